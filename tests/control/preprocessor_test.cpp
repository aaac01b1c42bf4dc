// The control-file preprocessor: symbols, comments, joins and the copy's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "control/defaultini.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;
using test::ScratchDir;

// Runs small control texts through defaultini::CompileSymbols in a scratch directory and checks
// the copy it writes, the code it throws and the text it prints. Preprocess writes the control
// file, catches the code and gathers the outcome in one Preprocessed value for the tests to
// compare. The cases fix the rules for symbols, double-slash joins, comments, length limits and
// the refusal of unusable files. Tests of a missing file or a directory build the object
// themselves, since they have no text to write, and the naming rule is tested without files.
struct Preprocessed {
    int code = 0;  // thrown error, 0 for none
    std::string copy;
    std::string console;
    // Filled by CompileSymbols through a reference; it leads to the copy on disk.
    std::string copyName;
};

Preprocessed Preprocess(const ScratchDir& dir, const std::string& controlText, const std::string& name = "run.cntrl") {
    const std::string path = dir.write(name, controlText);
    std::ostringstream out;
    int error = 0;
    // The last argument is the grid table, which SettingsRun does supply; here only the symbols
    // are compiled, so none is given.
    defaultini d(&error, &out, path, 2, nullptr);
    Preprocessed r;
    // The lambda captures by reference, so messages printed to out before a throw are still there
    // to be checked.
    r.code = test::ThrownCode([&] { d.CompileSymbols(path, r.copyName); });
    r.console = out.str();
    // A refused run may leave no copy; the text then stays empty instead of the read failing.
    if (std::filesystem::exists(r.copyName)) r.copy = ReadFile(r.copyName);
    return r;
}

TEST(Preprocessor, LinesOfTheCopy) {
    ScratchDir dir;
    // Put before every case line. Definition lines starting in the first column leave nothing in
    // the copy, so the expected text holds the case line alone.
    const std::string defs = "$set $path = /data/\n$set $n = 5\n";
    struct Case {
        const char* line;
        const char* copied;
    } cases[] = {
        {"12.5 # note", "12.5\n"},
        {"12.5# note", "12.5\n"},  // the character before "#" stays
        {"# note", ""},
        {"   # indented note", ""},
        {"$path//basin.grd", "/data/basin.grd\n"},
        {"$path basin.grd", "/data/ basin.grd\n"},
        {"$n//0 ; value", "50 ; value\n"},
        {"a//b//c", "abc\n"},
        {"", "\n"},
        {"x\t$n", "x\t5\n"},
        {"plain line", "plain line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // All cases share one directory and file name, so a run has to replace the earlier copy
        // and not add to it.
        const Preprocessed r = Preprocess(dir, defs + c.line + "\n");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.copy, c.copied);
    }
}

TEST(Preprocessor, CommentLineBetweenTableEntriesLeavesNoLine) {
    ScratchDir dir;
    const Preprocessed r = Preprocess(dir, "[soil_table]\n2\n1 loam\n# a comment\n2 sand # coarse\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.copy, "[soil_table]\n2\n1 loam\n2 sand\n");
}

TEST(Preprocessor, FileWithoutSymbolsIsCopiedMinusCommentsAndJoins) {
    ScratchDir dir;
    const Preprocessed r = Preprocess(dir, "[a]\n1 one // two\n\n  indented\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.copy, "[a]\n1 one  two\n\n  indented\n");
}

// A symbol name runs on to the next blank or join: $pathx is not $path plus x, and the semicolon
// in "$path;" belongs to the name. A lone $ counts as an undefined symbol too.
TEST(Preprocessor, UndefinedSymbolStopsWith17) {
    ScratchDir dir;
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"$set $path = /data/\n[x]\n$pathx\n", 3},
        {"$set $path = /data/\n$path;\n", 2},
        {"no symbols here\ncost 5 $\n", 2},
        // a value may only use symbols of earlier lines
        {"$set $b = $a//0\n$set $a = 5\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Preprocessed r = Preprocess(dir, c.text);
        EXPECT_EQ(r.code, 17);
        EXPECT_NE(r.console.find("\npossible error in control file!\n\nundefied symbol at line " +
                                 std::to_string(c.line) + ":\n"),
                  std::string::npos)
            << r.console;
    }
}

TEST(Preprocessor, SelfReferentialSymbolEndsWith17) {
    ScratchDir dir;
    // The circle is found for a bare reference, for one followed by a join and for one behind a
    // valid symbol. Reporting it keeps the replacement from going on without end.
    for (const char* text : {"$set $a = $a\nx\n", "$set $a = $a//x\n", "$set $b = 1\n$set $a = $b//$a\n"}) {
        SCOPED_TRACE(text);
        const Preprocessed r = Preprocess(dir, text);
        EXPECT_EQ(r.code, 17);
        EXPECT_NE(r.console.find("symbol $a refers to itself at line"), std::string::npos) << r.console;
    }
    // A second definition of the same name refers to the first one: no circle.
    const Preprocessed ok = Preprocess(dir, "$set $a = 1\n$set $a = $a//0\nv $a\n");
    EXPECT_EQ(ok.code, 0);
    // The first definition wins: the second $a would be 10, but the line still gets 1.
    EXPECT_EQ(ok.copy, "v 1\n");
}

// Definitions are collected before the other lines are replaced, so the first line can already use
// $b, which is 5 joined with 0. The later $a = 9 changes nothing, as the first value stays in
// force. The indented definition does define $c, but its line stays in the copy, without its
// comment and with the name $c unreplaced.
TEST(Preprocessor, DefinitionsUseEarlierSymbolsAndLaterLinesUseAll) {
    ScratchDir dir;
    const Preprocessed r = Preprocess(dir,
                               "early $b\n"
                               "$set $a = 5\n"
                               "$set $b = $a//0\n"
                               "  $set $c = 7 # indented definition\n"
                               "$set $a = 9\n"
                               "$a $b $c\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.copy, "early 50\n  $set $c = 7\n5 50 7\n");
}

// Two symbols with the same text may mean two outputs to one file, so this is reported but does
// not stop the run: the code stays 0.
TEST(Preprocessor, DuplicateValueWarning) {
    ScratchDir dir;
    const std::string warning = "\n------------------------ WARNING --------------------------\n";
    const Preprocessed files = Preprocess(dir, "$set $a = a.grd\n$set $b = a.grd\n");
    EXPECT_EQ(files.code, 0);
    EXPECT_NE(files.console.find(warning + "\npossible error in control file!\n\ncontent of symbol $a is the same as "
                                           "symbol $b, \n (what is: a.grd).\nthis may leed to collusions!\n"),
              std::string::npos)
        << files.console;

    // The check compares values and not names, so a repeated definition of one symbol warns as
    // well.
    const Preprocessed twice = Preprocess(dir, "$set $a = a.grd\n$set $a = a.grd\n");
    EXPECT_NE(twice.console.find("content of symbol $a is the same as symbol $a"), std::string::npos);

    // Equal numbers are no sign of a shared file and stay quiet. The value nan.grd is quiet too,
    // although it looks like a file name, and the last pair simply differs.
    for (const char* quiet : {"$set $a = 5\n$set $b = 5\n", "$set $a = nan.grd\n$set $b = nan.grd\n",
                              "$set $a = 1.5e3\n$set $b = 1.5e3\n", "$set $a = x.grd\n$set $b = y.grd\n"}) {
        SCOPED_TRACE(quiet);
        const Preprocessed r = Preprocess(dir, quiet);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.console.find("WARNING"), std::string::npos);
    }
}

TEST(Preprocessor, FinalLineEndMakesNoDifference) {
    ScratchDir dir;
    const Preprocessed with = Preprocess(dir, "$set $a = 1\nv $a\nlast");
    const Preprocessed without = Preprocess(dir, "$set $a = 1\nv $a\nlast\n");
    // The last line gets a line end in the copy even where the control file has none.
    EXPECT_EQ(with.copy, "v 1\nlast\n");
    EXPECT_EQ(with.copy, without.copy);
}

// The part from the last dot of the file name is replaced, or the ending is added if there is
// none. Dots in directory names do not count, and both slash and backslash separate directories. A
// leading dot is kept as part of the name only when no directory precedes it: .cntrl becomes
// .cntrl.$$$, but dir/.cntrl becomes dir/.$$$.
TEST(Preprocessor, CopyName) {
    struct Case {
        const char* path;
        const char* copy;
    } cases[] = {
        {"basin.ctl", "basin.$$$"},
        {"basin", "basin.$$$"},
        {"run/ctl/basin.ctl", "run/ctl/basin.$$$"},
        {"data.v2/basin", "data.v2/basin.$$$"},
        {"D:\\runs.v1\\basin", "D:\\runs.v1\\basin.$$$"},
        {"run\\ctl/basin.a.ctl", "run\\ctl/basin.a.$$$"},
        {".cntrl", ".cntrl.$$$"},
        {"./basin", "./basin.$$$"},
        {"dir/.cntrl", "dir/.$$$"},
        {"../runs/basin.cntrl", "../runs/basin.$$$"},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultini::PreprocessedCopyName(c.path), c.copy) << c.path;
}

TEST(Preprocessor, ControlFileNamedLikeItsCopyIsRefused) {
    ScratchDir dir;
    const std::string text = "[output_interval]\n$set $a = 1\n";
    // For this name the copy would be the control file itself, so opening it for writing would
    // destroy the input.
    const Preprocessed r = Preprocess(dir, text, "x.$$$");
    EXPECT_EQ(r.code, 28);
    EXPECT_NE(r.console.find("error opening " + dir.file("x.$$$")), std::string::npos) << r.console;
    // The refusal has to come before anything is written; the input is still complete.
    EXPECT_EQ(ReadFile(dir.file("x.$$$")), text);
}

TEST(Preprocessor, MissingControlFile) {
    ScratchDir dir;
    std::ostringstream out;
    int error = 0;
    std::string copy;
    defaultini d(&error, &out, dir.file("none.cntrl"), 2, nullptr);
    EXPECT_EQ(test::ThrownCode([&] { d.CompileSymbols(dir.file("none.cntrl"), copy); }), 28);
    EXPECT_NE(out.str().find("compiling symbols in control file " + dir.file("none.cntrl") + "\nerror opening " +
                             dir.file("none.cntrl") + "\n"),
              std::string::npos)
        << out.str();
}

// The limit of 1200 characters holds for a line after comments are cut and symbols replaced, not
// for the line as read. The case with 1180 letters has 1208 characters in the file and 1188 in the
// copy, so it passes; 1000 letters plus a symbol of 299 give 1299 and are refused.
TEST(Preprocessor, LongLinesAreReadWhole) {
    ScratchDir dir;
    // The undefined symbol at the far end would raise code 17 if the line were read in pieces or
    // symbols were looked up before the comment is cut.
    const std::string longComment = "# " + std::string(5000, 'c') + " $undefined\n";
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::string copy;
    } cases[] = {
        {"1200 characters are copied whole", std::string(1200, 'a') + "\n", 0, std::string(1200, 'a') + "\n"},
        {"1201 characters are refused", std::string(1201, 'a') + "\n", 17, ""},
        {"a long comment line is dropped whole", "1\n" + longComment + "2\n", 0, "1\n2\n"},
        {"a long comment after a value leaves the value", "5 " + longComment, 0, "5\n"},
        {"a line over 1200 characters that expands to fewer is substituted whole",
         "$set $catchment_directory = d/\n" + std::string(1180, 'x') + " $catchment_directory//a.grd\n", 0,
         std::string(1180, 'x') + " d/a.grd\n"},
        // growing past the limit through a symbol
        {"expansion over the limit", "$set $a = " + std::string(299, 'b') + "\n" + std::string(1000, 'a') + "$a\n",
         17, ""},
        {"symbol value over its limit", "$set $a = " + std::string(300, 'b') + "\n", 17, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Preprocessed r = Preprocess(dir, c.text);
        EXPECT_EQ(r.code, c.code) << r.console;
        // After an error the content of the copy is not part of the contract, so only good runs
        // compare it.
        if (c.code == 0) {
            EXPECT_EQ(r.copy, c.copy);
        }
    }
    const Preprocessed refused = Preprocess(dir, "1\n" + std::string(1201, 'a') + "\n");
    EXPECT_NE(refused.console.find("error in control file, line 2 is longer than 1200 characters\n"),
              std::string::npos)
        << refused.console;
}

TEST(Preprocessor, DirectoryAsControlFileIsRefusedAndNothingIsWritten) {
    ScratchDir dir;
    const std::string control = dir.file("run.cntrl");
    // Some systems let a directory be opened for reading and fail only later, so it needs a check
    // and a message of its own.
    std::filesystem::create_directory(control);
    std::ostringstream out;
    int error = 0;
    std::string copy;
    defaultini d(&error, &out, control, 2, nullptr);
    EXPECT_EQ(test::ThrownCode([&] { d.CompileSymbols(control, copy); }), 28);
    EXPECT_NE(out.str().find("error opening " + control + " (a directory, not a control file)\n"),
              std::string::npos)
        << out.str();
    // The copy's name would be free here, so an empty copy would appear if the output were opened
    // before the input is checked.
    EXPECT_FALSE(std::filesystem::exists(dir.file("run.$$$")));
}

}  // namespace
}  // namespace tamsel
