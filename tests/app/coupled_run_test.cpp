// Coupled runs of the program itself, with a stand-in for the external model.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/control/settings_fixture.h"
#include "tests/support/external_model.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::GridRows;
using test::ScratchDir;

constexpr float kNodata = -9999;
// The two nodata cells lie in opposite corners to show the masking: the external grid has 5 and 10
// there, which must not reach the sum handed back.
const GridRows kZones = {
    {kNodata, 1, 1},
    {2, 2, kNodata},
};

// "[radiation_correction]" and "[irrigation]" come with the settings sections.
const char* kModules[] = {"evapotranspiration", "snow_model",          "interception_model", "SiltingUpModel",
                          "unsatzon_model",     "SurfaceRoutingModel", "groundwater_flow",   "routing_model"};

// A run without meteorological variables (one step), every module off, the
// grid "gw_level" coupled in and its sum handed out. Names are relative to dir.
std::string WriteCoupledRun(const ScratchDir& dir, const std::string& readName = "gw_level") {
    dir.write("zones.asc", test::AsciiGrid(kZones));
    test::ControlSections s;
    // The variable grid keeps the name "gw_level" whatever readName is, so a test can make the
    // coupling ask for a name that no grid has.
    s.variableGrids = "1\ngw_state.grd gw_level 0 0\n0\n0\n";
    std::string text = s.Text();
    for (const char* m : kModules) text += std::string("[") + m + "]\n0 method\n60 time step\n";
    text += "[ExternalCoupling]\n1 switch\next.sem\n1000   wait (clock ticks)\nI\n60\n"
            "1\ngw.grd " + readName + " 0 0\n1\ngw_sum.grd gw_level Sum\n0\ntamsel.sem\ngo\n";
    return dir.write("run.cntrl", text);
}

const test::GridGeometry kGeometry = {1000, 2000, 1000, kNodata};

TEST(CoupledRun, OneStepReadsTheExternalGridAndHandsBackItsSum) {
    ScratchDir dir;
    WriteCoupledRun(dir);
    test::ExternalModel external(dir.file("ext.sem"), dir.file("tamsel.sem"), kGeometry);
    // The delivery comes first because RunTamsel returns only after the program has ended; nothing
    // on this thread could answer it during the run.
    external.Deliver({{dir.file("gw.grd"), {{5, 6, 7}, {8, 9, 10}}}});
    const auto r = test::RunTamsel("run.cntrl", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("waiting for external synchronisation file ext.sem...found it! \n"), std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("gw.grd")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ext.sem")));
    EXPECT_EQ(external.AwaitModel(std::chrono::milliseconds(0)), std::optional<std::string>("go"));
    // After one step the sum is the delivered grid itself, with the two cells outside the zones
    // turned into nodata.
    EXPECT_EQ(external.Output(dir.file("gw_sum.grd")), (GridRows{{kNodata, 6, 7}, {8, 9, kNodata}}));
}

TEST(CoupledRun, WrongInternalNameAbortsWith1004) {
    ScratchDir dir;
    WriteCoupledRun(dir, "GW_level");
    const auto r = test::RunTamsel("run.cntrl", dir.path().string());
    // An exit status keeps only the low eight bits, so 1004 arrives as 236; the full code is
    // checked in the output.
    EXPECT_EQ(r.status, 1004 % 256);
    EXPECT_NE(r.output.find("with internal name \"GW_level\"\npossible reason: internal name of the grid is wrong "
                            "(case sensitive!)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Program aborted with exit code 1004\n"), std::string::npos) << r.output;
}

// The program as a child process whose output is read as it comes.
class Child {
public:
    Child(const std::string& workdir, const std::string& input) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The input is opened before chdir, so a relative path would still refer to the
            // parent's directory.
            const int in = ::open(input.c_str(), O_RDONLY);
            // _exit ends the forked copy without running the test program's exit handlers or
            // flushing its buffers a second time.
            if (in < 0 || ::chdir(workdir.c_str()) != 0) ::_exit(127);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::execl(TAMSELRUN_PATH, "tamselrun", "run.cntrl", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has given up its own write end, so reads reach end of file once the child has
        // ended.
        fd_ = out[0];
    }
    ~Child() {
        if (fd_ >= 0) ::close(fd_);
        // A negative status_ means Wait has not reaped the child, as after a failed ASSERT;
        // killing and reaping it here keeps it from outliving the test.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Reads until the text has come or the output ends; false on a timeout.
    bool ReadUntil(const std::string& text, std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        // Searching all the output so far finds a text split over two reads, and one that an
        // earlier call has already read.
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return output.find(text) != std::string::npos;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The exit status, or 128 + signal.
    int Wait() {
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

    std::string output;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
};

TEST(CoupledRun, CtrlCWhileWaitingShowsTheWaitMenuAndOptionTwoExits98) {
    ScratchDir dir;
    WriteCoupledRun(dir);  // the external model never answers
    Child child(dir.path().string(), dir.write("answers.txt", "2\n"));
    // SIGINT has to wait for this message; sent earlier, it would reach the program outside the
    // wait whose menu is tested.
    ASSERT_TRUE(child.ReadUntil("waiting for external synchronisation file ext.sem...", std::chrono::seconds(30)))
        << child.output;
    child.Signal(SIGINT);
    const std::string menu = "\n\nCtrl-C pressed while waiting for ext.sem\nCancel the model? \n0 = no (continue)\n"
                             "2 = cancel now without saving buffers!\n\nchoose one of the above options: ";
    EXPECT_TRUE(child.ReadUntil(menu, std::chrono::seconds(30))) << child.output;
    // This text never comes: the call reads on to the end of the output, or for ten seconds, so
    // that the comparisons below see whatever followed the menu.
    child.ReadUntil("output ends here", std::chrono::seconds(10));
    // Death by the signal itself would give 128 + 2 = 130, so 98 shows that the program handled
    // SIGINT and took the answer.
    EXPECT_EQ(child.Wait(), 98) << child.output;
    EXPECT_NE(child.output.find("\nCntr-C pressed! please wait...\n\n"), std::string::npos) << child.output;
    // Nothing follows the answer.
    EXPECT_EQ(child.output.substr(child.output.size() - menu.size()), menu);
}

}  // namespace
}  // namespace tamsel
