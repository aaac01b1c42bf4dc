/*
 * Checks the command-line program from outside and its signal handlers from inside. The outer
 * tests write a control file and zone grid to a scratch folder, start the program there through
 * RunTamsel, and compare its output and exit status. The signal tests publish a run object, or
 * null, through the global CurrentApplication, raise a signal and read what reached file
 * descriptor 1. That pointer and the installed handlers belong to the whole process, so tests that
 * change them in the parent put them back, and cases that end the process do so in a child.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>

#include "app/modapuzr.h"
#include "app/program.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::RunTamsel;

// Each model section carries 0 as its first value, which leaves the sub-models switched off. The
// error cases derive their input from this text by replacing exact fragments such as "0 start
// hour" or "[snow_model]\n0\n", so a change of wording or line breaks here also has to be made in
// those fragments.
const std::string kMinimalControl =
    std::string("[output_interval]\n1\n0\n0\n60\n"
    "[output_list]\n0\n"
    "[coordinates]\n49.6\n6.1\n15\n0\n"
    "[meteo_data_count]\n0\n"
    "[meteo_names]\n"
    "[model_time]\n0 start hour\n1\n1\n2004\n24\n31\n12\n2004\n"
    "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n0\n") +
    test::VariableGridsSection() +
    // parameter tables
    "[landuse_table]\n1\n1 grass 0.2 80 80 70 60 55 50 50 55 60 70 80 80 110 140 250 300 1 2 3 2 0.02 0.03 0.04 0.03 0.8 0.9 0.95 0.9 0.2 0.3 0.4 0.3 1 3.45\n"
    "[soil_table]\n1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 0.1 1000 1\n"
    "[radiation_correction]\n0\n60\n[evapotranspiration]\n0\n60\n[snow_model]\n0\n60\n"
    "[interception_model]\n0\n60\n[SiltingUpModel]\n0\n60\n[unsatzon_model]\n0\n60\n"
    "[SurfaceRoutingModel]\n0\n60\n[irrigation]\n0\n60\n[groundwater_flow]\n0\n60\n[routing_model]\n0\n60\n"
    // tracer table
    "[substance_transport]\n0\n"
    // precipitation correction
    "[precipitation_correction]\n0\n0\n1\n0\n1\n0\n";

// Two zones in a 3 by 2 grid: code 3 covers two cells, code 7 three, and the first cell of the
// second row is nodata.
const char* kZones = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                     "3 3 7\n-9999 7 7\n";

// Changes the first occurrence only. If the fragment is absent, find returns npos and
// std::string::replace throws std::out_of_range, so a stale pattern stops the test instead of
// letting it run on an unchanged control file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The minimal control file in dir, its zone grid and elevation model named by
// their full path, for runs built inside the test process.
std::string ControlInDir(const test::ScratchDir& dir) {
    // The line breaks on both sides make the pattern match a whole line. After the inner Replace
    // the first entry reads as a full path, where a slash and not a line break precedes the file
    // name, so the outer Replace finds the second entry.
    const std::string zones = "\n" + dir.write("zones.asc", kZones) + "\n";
    return dir.write("a.cntrl", Replace(Replace(kMinimalControl, "\nzones.asc\n", zones), "\nzones.asc\n", zones));
}

// The run object as the program entry builds it for one control file.
std::unique_ptr<ModellApplication> BuildRun(std::ostream* out, const std::string& control) {
    // The arguments must be writable character arrays, so the literal and the path are copied into
    // locals, and a null pointer closes the list as in main. These copies last only until this
    // function returns.
    char arg0[] = "tamselrun";
    std::string arg1 = control;
    char* argv[] = {arg0, arg1.data(), nullptr};
    return std::make_unique<ModellApplication>(out, 2, argv, 1);
}

TEST(ProgramEntry, NoArgumentShowsUsageAndExitsTwo) {
    test::ScratchDir dir;
    const auto r = RunTamsel("", dir.path().string());
    EXPECT_EQ(r.status, 2);
    // The opening rule has 76 dashes and the closing one 75. The search for a line break, 75
    // dashes and a line break therefore cannot stop at the opening rule, whose 76th dash stands
    // where the line break would have to be.
    const std::string banner = "\n" + std::string(76, '-') + "\nTamsel-Ovo \nVersion: ";
    ASSERT_EQ(r.output.rfind(banner, 0), 0u) << r.output;
    const std::size_t closing = r.output.find("\n" + std::string(75, '-') + "\n");
    ASSERT_NE(closing, std::string::npos);
    const std::string version = r.output.substr(banner.size(), r.output.find('\n', banner.size()) - banner.size());
    EXPECT_EQ(version.find('$'), std::string::npos);
    // The closing rule is 1 + 75 + 1 = 77 characters long with its two line breaks, so this is the
    // text that starts on the following line.
    const std::string rest = r.output.substr(closing + 77);
    ASSERT_EQ(rest.rfind("file modapuzr, compiled at ", 0), 0u) << rest;
    EXPECT_NE(rest.find("\n\nusage: tamselrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n"
                        "exceptions in ModellApplication::init() caught!\n"
                        "Execption 2 caught at top level!\n"
                        "Program aborted with exit code 2\n"),
              std::string::npos)
        << rest;
}

TEST(ProgramEntry, TwoControlFilesRunTwiceAndEndWithTheFinalLines) {
    test::ScratchDir dir;
    dir.write("a.cntrl", kMinimalControl);
    dir.write("zones.asc", kZones);
    const auto r = RunTamsel("a.cntrl a.cntrl", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    std::size_t runs = 0;
    // Searching again from p + 1 counts each occurrence once. The same control file is named
    // twice, so two completed runs are expected.
    for (std::size_t p = r.output.find("reached end of simulation sucessfully\n"); p != std::string::npos;
         p = r.output.find("reached end of simulation sucessfully\n", p + 1))
        ++runs;
    EXPECT_EQ(runs, 2u);
    const std::string tail = "deleting modules...exitcode 0\no.k.\n\nthe end.\n";
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
    EXPECT_NE(r.output.find("reached end of simulation sucessfully\nif () free memory ...o.k.\n\ndeleting modules..."),
              std::string::npos);
}

TEST(ProgramEntry, ControlFileErrorsEndWithTheirCodes) {
    struct Case {
        std::string name;
        std::string content;  // empty: file does not exist
        int status;
        std::vector<std::string> expected;
    };
    // Each entry spoils one thing in the minimal file: a section name, a value, or the order of
    // the output list, where code 7 comes twice. The expected pieces are searched for separately,
    // so their order in the output is not checked unless they are joined in one string.
    const std::vector<Case> cases = {
        {"missing.cntrl", "", 28, {"error opening missing.cntrl\n", "Execption 28 caught at top level!\n"}},
        {"nocoord.cntrl",
         Replace(kMinimalControl, "[coordinates]", "[koordinaten]"),
         17,
         {"error in control file, [coordinates](EOF)not found!\n",
          "exceptions in ModellApplication::init() caught!\nExecption 17 caught at top level!\n"
          "Program aborted with exit code 17\n"}},
        {"badhour.cntrl",
         Replace(kMinimalControl, "0 start hour", "abc"),
         17,
         {"--> In .\n", "  Next line in Tamsel control file: abc\n",
          "error in control file, starting hour in defaultsnot found!\n"}},
        {"badinterval.cntrl",
         Replace(kMinimalControl, "[output_interval]\n1\n", "[output_interval]\nx\n"),
         17,
         {"error in control file, output controlnot found!\n"}},
        {"nosnow.cntrl",
         Replace(kMinimalControl, "[snow_model]", "[snowmodel]"),
         17,
         {"error in control file, [snow_model](EOF)not found!\n"
          "exceptions in ModellApplication::init() caught!\nExecption 17 caught at top level!\n"}},
        // Switched on, the snow model needs its whole section.
        {"snowon.cntrl",
         Replace(kMinimalControl, "[snow_model]\n0\n", "[snow_model]\n1\n"),
         17,
         {"error in control file, Methode fuer snow_modelnot found!\n",
          "Execption 17 caught at top level!\n"}},
        {"order.cntrl",
         Replace(kMinimalControl, "[output_list]\n0\n", "[output_list]\n3\n3\n7\n7\n"),
         97,
         {"\nError in control file: order of subbasin codes in output_list!\n"}},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps files of an earlier case out of sight. For
        // missing.cntrl only the zone grid is written.
        test::ScratchDir dir;
        if (!c.content.empty()) dir.write(c.name, c.content);
        dir.write("zones.asc", kZones);
        const auto r = RunTamsel(c.name, dir.path().string());
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        for (const auto& e : c.expected) EXPECT_NE(r.output.find(e), std::string::npos) << c.name << ": " << e;
        // Only an unreadable value shows the read diagnostics.
        const bool unreadable = c.name == "badhour.cntrl" || c.name == "snowon.cntrl";
        EXPECT_EQ(r.output.find("--> In ."), unreadable ? r.output.find("--> In .") : std::string::npos)
            << c.name;
    }
}

TEST(ProgramEntry, ExitStatusKeepsErrorsNonZero) {
    // An exit status has eight bits. 311 becomes 311 - 256 = 55 and 1004 becomes 1004 - 768 = 236,
    // but 256 would wrap to 0 and look like success, so it is reported as 255.
    const std::pair<int, int> cases[] = {{0, 0}, {2, 2}, {17, 17}, {99, 99}, {311, 55}, {256, 255}, {1004, 236}};
    for (auto [code, status] : cases) EXPECT_EQ(ExitStatusFor(code), status) << code;
    EXPECT_EQ(BuildVersionText("no keywords here "), "no keywords here ");
    // Only the dollar signs go. The blanks on both sides of the second one stay, which gives two
    // blanks before the x.
    EXPECT_EQ(BuildVersionText("$Revision: 12 $ x"), "Revision: 12  x");
}

// Captures what the signal handlers write straight to file descriptor 1.
class StdoutCapture {
public:
    StdoutCapture() : path_(dir_.file("stdout.txt")) {
        // Text still held in the stdio buffer has to go out before the descriptor is swapped, or
        // it would land in the capture file.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Has to be called once for each capture, since only this puts the old descriptor back. The
    // flush comes before the switch so that buffered text still reaches the file, and the file is
    // read after the switch.
    std::string Finish() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        return test::ReadFile(path_);
    }

private:
    // Declared before path_, because members are initialised in this order and path_ is built from
    // the folder.
    test::ScratchDir dir_;
    std::string path_;
    int saved_ = -1;
};

TEST(Signals, SecondInterruptWhilePendingPrintsNothing) {
    test::ScratchDir dir;
    std::ostringstream out;
    auto app = BuildRun(&out, ControlInDir(dir));
    // The handler finds the run object through this pointer. It is set after construction and
    // cleared again before the object is destroyed, so that no handler can reach a dead object.
    CurrentApplication.store(app.get());
    StdoutCapture capture;
    std::signal(SIGINT, &OnInterrupt);
    std::raise(SIGINT);
    // Were SIGINT back at its default action here, this raise would end the test process. Reaching
    // the next line shows that the signal is ignored.
    std::raise(SIGINT);  // the handler switched itself off
    std::signal(SIGINT, &OnInterrupt);
    std::raise(SIGINT);  // armed again, but a request is still pending
    const std::string written = capture.Finish();
    CurrentApplication.store(nullptr);
    std::signal(SIGINT, SIG_DFL);
    EXPECT_EQ(app->CtrlCState, 1);
    // Three signals, one message: the second was ignored, and the third found CtrlCState already
    // at 1.
    EXPECT_EQ(written, "\nCntr-C pressed! please wait...\n\n");
    app->ClearMemory();
}

TEST(Signals, InterruptWithoutRunObjectIsHarmless) {
    CurrentApplication.store(nullptr);
    StdoutCapture capture;
    std::signal(SIGINT, &OnInterrupt);
    std::raise(SIGINT);
    EXPECT_EQ(capture.Finish(), "");
    std::signal(SIGINT, SIG_DFL);
}

TEST(Signals, FloatingPointErrorWhileTheFirstControlFileIsReadEndsWith105) {
    // The control file is a pipe that the test holds open without writing,
    // so the program waits inside its first control file, before any run
    // object exists, when the signal comes.
    test::ScratchDir dir;
    const std::string fifo = dir.file("run.cntrl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sends both output streams into the pipe and then becomes the program. If execl
    // fails, _exit leaves with 127 without running the test framework's own cleanup in the child.
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::execl(TAMSELRUN_PATH, TAMSELRUN_PATH, fifo.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // returns once the program has opened it
    ASSERT_GE(writer, 0);
    ::kill(child, SIGFPE);
    std::string text;
    char buf[4096];
    // read returns 0 only when every write end is closed. The parent has therefore closed its own
    // copy above, and the loop ends when the program ends. Reading before waitpid also keeps the
    // program from blocking on a full pipe.
    for (ssize_t n; (n = ::read(output[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(writer);
    ::close(output[0]);
    // A child killed by the signal itself would mean that no handler was installed while the
    // control file was being read, so this is told apart from a normal exit with a wrong code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << text;
    EXPECT_EQ(WEXITSTATUS(status), 105);
    EXPECT_NE(text.find("compiling symbols in control file " + fifo + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("floating point error\n"), std::string::npos) << text;
}

TEST(SignalsDeathTest, FloatingPointErrorReportsAndEndsWith105) {
    test::ScratchDir dir;
    const std::string path = dir.file("fpe.txt");
    // The statement runs in a child process, so its redirected descriptor and its handler do not
    // touch the parent. EXPECT_EXIT matches standard error only, which is why the report goes
    // through a file that the parent reads afterwards.
    EXPECT_EXIT(
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            CurrentApplication.store(nullptr);
            std::signal(SIGFPE, [](int) { OnFloatingPointError(); });
            std::raise(SIGFPE);
        },
        ::testing::ExitedWithCode(105), "");
    EXPECT_EQ(test::ReadFile(path), "floating point error\n");
}

// Meant for the child of a death test: it leaves standard output redirected and relies on the
// handler to end the process. The run writes to a string stream, so the file receives only what
// goes to descriptor 1.
void RaiseFpeDuringRun(const std::string& control, const std::string& outputPath) {
    std::ostringstream out;
    auto app = BuildRun(&out, control);
    CurrentApplication.store(app.get());
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    std::signal(SIGFPE, [](int) { OnFloatingPointError(); });
    std::raise(SIGFPE);
}

TEST(SignalsDeathTest, FloatingPointErrorDuringARunReportsAndEndsWith105) {
    test::ScratchDir dir;
    const std::string control = ControlInDir(dir);
    const std::string path = dir.file("fpe.txt");
    EXPECT_EXIT(RaiseFpeDuringRun(control, path), ::testing::ExitedWithCode(105), "");
    EXPECT_EQ(test::ReadFile(path), "floating point error\n");
}

}  // namespace
}  // namespace tamsel
