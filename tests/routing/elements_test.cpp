// Set-up errors of abstraction and reservoir elements and of their rule tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/fileptr.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::RoutingWorld;
using test::ScratchDir;

// Each case sets up one abstraction (AL) or one reservoir (SP) from its element text and control
// file, then compares the thrown code and the text the world collected in w.out. A new scratch
// directory and a new world per case keep files and messages of one case out of the next.
TEST(ElementSetUp, ErrorsNameTheElementAndTheLine) {
    struct Case {
        const char* what;
        bool reservoir;
        const char* element;
        const char* control;  // rule sections
        int code;
        const char* message;
        bool exact;
    };
    // Two daily records: four date fields, then two value columns. These are columns 0 and 1 for
    // from_file, so column = 5 has to fail. late.txt begins one day later, on 2 March, so the
    // start date of 1 March used below is not in it.
    const char* input = "2001 3 1 24 1 2\n2001 3 2 24 1 2\n";
    // The file name has 1201 characters, one more than the limit. The string has to outlive the
    // table below, which keeps just the pointer from c_str().
    const std::string longName = " SP 4 (file = " + std::string(1201, 'r') + " V0 = 0 C0 = 0)";
    const Case cases[] = {
        {"unknown mode", false, " AL 1 = foo 1 2 3 mm", "", 44, "the modus \"foo\" is not supported for abstraction 1\n", true},
        {"mode with a bracket", false, " AL 1 (mode = intern) 1 2 3", "", 44, "for abstraction 1: three numbers", false},
        {"missing rule section", false, " AL 3 = extern_with_rule r3.out", "[routing_model]\n", 34,
         "section [abstraction_rule_abstraction_3] not found in control file\n", true},
        {"start date not in the input file", false,
         " AL 2 = from_file input_file = late.txt column = 0 output_file = a.out", "", 38,
         "starting date 1.3.2001, 24. h in late.txt not found.\n", true},
        {"input file column the file lacks", false,
         " AL 2 = from_file input_file = in.txt column = 5 output_file = a.out", "", 38,
         "the input file in.txt of abstraction 2 has 2 value columns; column 5 (counted from 0) is not among them\n",
         true},
        {"input file missing", false, " AL 2 = from_file input_file = none.txt column = 0 output_file = a.out", "",
         37, "error opening none.txt for abstraction 2\n", true},
        {"from_file without column", false, " AL 2 = from_file input_file = in.txt output_file = a.out", "", 44,
         "for abstraction 2: no \"column =\" found!\n", true},
        {"uncreatable output file", false, " AL 1 = extern nodir/a.out 0 1 1 mm", "", 37,
         "error opening nodir/a.out for abstraction 1\n", true},
        {"reservoir without file", true, " SP 4 (V0 = 1 C0 = 0)", "", 35, "for reservoir 4: no \"file =\" found!\n", true},
        {"reservoir without V0", true, " SP 4 (file = r4.out C0 = 0)", "", 35, "for reservoir 4: no \"V0 =\" found!\n", true},
        {"reservoir without C0", true, " SP 4 (file = r4.out V0 = 1 C0=0)", "", 35,
         "for reservoir 4: no \"C0 =\" found!\n", true},
        {"reservoir file name over 1200 characters", true, longName.c_str(), "", 35,
         "for reservoir 4: the name after \"file =\" is longer than 1200 characters\n", true},
        {"reservoir V0 unreadable", true, " SP 4 (file = r4.out V0 = x C0 = 0)", "", 35,
         "for reservoir 4: the value of \"V0 =\" cannot be read\n", true},
        {"uncreatable reservoir file", true, " SP 4 (file = nodir/r.out V0 = 0 C0 = 0)", "", 37,
         "error opening nodir/r.out for reservoir 4\n", true},
        {"missing reservoir rules", true, " SP 4 (file = r.out V0 = 0 C0 = 0)", "", 34,
         "section [abstraction_rule_reservoir_4] not found in control file\n", true},
        {"rule line with a word", true, " SP 4 (file = r.out V0 = 0 C0 = 0)",
         "[abstraction_rule_reservoir_4]\n2 365\n0 0\n100 abc\n", 34,
         "section [abstraction_rule_reservoir_4]: line 3 \"100 abc\" holds something other than numbers, blanks and "
         "tabs\n",
         true},
        {"rule section ends early", true, " SP 4 (file = r.out V0 = 0 C0 = 0)",
         "[abstraction_rule_reservoir_4]\n3\n0 0\n10 1\n", 34,
         "section [abstraction_rule_reservoir_4]: the control file ends before row 3 of 3\n", true},
        {"rule row too short", true, " SP 4 (file = r.out V0 = 0 C0 = 0)",
         "[abstraction_rule_reservoir_4]\n2 90 365\n0 0 0\n10\t1\n", 34,
         "section [abstraction_rule_reservoir_4]: line 3 \"10\t1\" holds 2 values, 3 needed\n", true},
        {"no rule rows", true, " SP 4 (file = r.out V0 = 0 C0 = 0)", "[abstraction_rule_reservoir_4]\n0 365\n", 34,
         "line 1 \"0 365\" must begin with the number of rows, a whole number of at least 1\n", false},
        {"rows not a whole number", false, " AL 1 = intern_with_rule",
         "[abstraction_rule_abstraction_1]\n1.5\n0 0\n", 34, "must begin with the number of rows", false},
        {"short cap line", false, " AL 1 = intern_with_rule",
         "[abstraction_rule_abstraction_1]\n1 90 365\n0 0 0\nTargetCap = 5\n", 34,
         "section [abstraction_rule_abstraction_1]: line 3 \"TargetCap = 5\" holds 1 values, 2 needed\n", true},
        {"header inside a line is no section", false, " AL 1 = intern_with_rule",
         "x [abstraction_rule_abstraction_1]\n1\n0 0\n", 34,
         "section [abstraction_rule_abstraction_1] not found in control file\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        test::WorkingDirectory cwd(dir.path());
        dir.write("in.txt", input);
        dir.write("late.txt", "2001 3 2 24 1 2\n2001 3 3 24 1 2\n");
        dir.write("c.cntrl", c.control);
        // Opened even when the control text is empty; the element cases then fail before a rule
        // section is looked for, or fail because it is not there.
        FilePtr control(std::fopen(dir.file("c.cntrl").c_str(), "r"));
        RoutingWorld w({9}, {1.0}, 100);
        RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0, 1440);
        (c.reservoir ? s.nSP : s.nAL) = 1;
        // The counts nAL and nSP must be set before this call, since the TG is made from them;
        // here exactly one of the two is 1.
        auto tg = w.Make(s);
        // A modifiable copy, because the set-up methods take the text by reference and cut their
        // element out of it.
        std::string text = c.element;
        // Both set-up stages run under one catch. A throw while the element is read skips the
        // rules, so a code 34 case has to get through the element text first.
        const int code = test::ThrownCode([&] {
            if (c.reservoir) {
                tg->SetSpeicherParams(control.get(), 1, text, 1);
                tg->InitReservoirRules(control.get());
            } else {
                tg->SetAblaufModus(control.get(), 1, text, 1, 2001, 3, 1, 24);
                tg->InitAbstractionRules(control.get());
            }
        });
        EXPECT_EQ(code, c.code);
        // An exact case demands that nothing else was printed, neither before nor after the
        // message. The others accept it anywhere in the output and show all of it on failure.
        if (c.exact)
            EXPECT_EQ(w.out.str(), c.message);
        else
            EXPECT_NE(w.out.str().find(c.message), std::string::npos) << w.out.str();
    }
}

// Checks the layouts the rule reader has to accept: text after the section header, Windows line
// ends, tabs or several blanks between numbers, exponents, and a first line without day limits,
// which gives one column.
TEST(ElementSetUp, RuleTablesAsWritten) {
    ScratchDir dir;
    test::WorkingDirectory cwd(dir.path());
    dir.write("c.cntrl",
              "[routing_model]\n"
              "[abstraction_rule_reservoir_4]  reservoir four\n"
              "2\r\n"
              "0\t0\r\n"
              "1e6  11.5\r\n"
              "[abstraction_rule_reservoir_5]\n"
              "3 120 365\n"
              "1000 0 0\n"
              "1000 2 5\n"
              "2e5 10 20\n"
              "TargetCap = 1 2\n");
    FilePtr control(std::fopen(dir.file("c.cntrl").c_str(), "r"));
    RoutingWorld w({9}, {1.0}, 100);
    RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0, 1440);
    s.nSP = 2;
    auto tg = w.Make(s);
    // Reservoir 5 comes first here while section 4 comes first in the control file. So the tables
    // must be found by reservoir code, not by position. Each call below takes the next element
    // from the text, which makes 5 the first reservoir and 4 the second.
    std::string text = " SP 5 (file = r5.out V0 = 0 C0 = 0) SP 4 (file = r4.out V0 = 0 C0 = 0)";
    tg->SetSpeicherParams(control.get(), 1, text, 1);
    tg->SetSpeicherParams(control.get(), 2, text, 1);
    EXPECT_EQ(tg->ReservoirCode(1), 5);
    EXPECT_EQ(tg->ReservoirCode(2), 4);
    tg->InitReservoirRules(control.get());
    const RuleTable& a = tg->Reservoir(2).Rules();
    EXPECT_EQ(a.rows, 2);
    EXPECT_EQ(a.columns, 1);
    // The slope is the outflow difference over the volume difference of neighbouring rows: (11.5 -
    // 0) / (1e6 - 0).
    EXPECT_FLOAT_EQ(a.slope[1][1], 11.5f / 1e6f);
    EXPECT_EQ(a.slope[1][2], 0);
    const RuleTable& b = tg->Reservoir(1).Rules();
    EXPECT_EQ(b.columns, 2);
    EXPECT_EQ(b.dayLimits[1], 120);
    EXPECT_EQ(b.dayLimits[2], 365);
    // Rows 1 and 2 both have volume 1000, so the difference to divide by is zero; the slope must
    // come out as 0 instead of infinity.
    EXPECT_EQ(b.slope[1][1], 0);  // equal volumes
    // From row 2 to row 3 the second column rises from 5 to 20 while the volume rises from 1000 to
    // 2e5, hence 15 / 199000.
    EXPECT_FLOAT_EQ(b.slope[2][2], 15.0f / 199000);
    EXPECT_EQ(b.targetCap[1], -1);  // reservoirs have no cap
}

// Follows one text with both kinds of element through set-up, storing and flushing, and pins the
// order in which their output files are flushed.
TEST(ElementSetUp, SubIntervalsAndFlushOrder) {
    ScratchDir dir;
    test::WorkingDirectory cwd(dir.path());
    // The smallest table accepted: one row, no day limits. Without this section InitReservoirRules
    // would throw.
    dir.write("c.cntrl", "[abstraction_rule_reservoir_2]\n1\n0 0\n");
    FilePtr control(std::fopen(dir.file("c.cntrl").c_str(), "r"));
    RoutingWorld w({9}, {1.0}, 100);
    w.SetTracers(1);
    RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0, 1440, 1);
    s.nAL = 1;
    s.nSP = 1;
    auto tg = w.Make(s);
    std::string text = " AL 1 = extern a.out 0 1 1 mm SP 2 (file = r.out V0 = 0 C0 = 3)";
    // The 4 is the number of sub-intervals. The call removes " AL 1 ..." from the text and leaves
    // the SP part for the reservoir call.
    tg->SetAblaufModus(control.get(), 1, text, 4, 2001, 1, 1, 24);
    // a TG without channels takes the element's sub-intervals
    ASSERT_EQ(tg->TgSums().size(), 2u);
    // Five entries for four sub-intervals; the two rows are the discharge and the one tracer.
    for (const auto& row : tg->TgSums()) EXPECT_EQ(row.size(), 5u);
    // The reservoir is passed as number 2, following the abstraction's 1, yet below it is read
    // back as Reservoir(1).
    tg->SetSpeicherParams(control.get(), 2, text, 4);
    EXPECT_EQ(text, "");
    tg->InitReservoirRules(control.get());
    // Index 0 of the content is the volume, so the first tracer, started from C0 = 3, is at index
    // 1.
    EXPECT_EQ(tg->Reservoir(1).Content()[1], 3);
    const float values[] = {1, 2};
    tg->Abstraction(1).StoreRecord(2001, 1, 1, 24, values);
    tg->Reservoir(1).StoreRecord(2001, 1, 1, 24);
    // Drops what set-up has printed, so that the comparison below sees the flush messages alone.
    // They must name the abstraction's file before the reservoir's.
    w.out.str("");
    tg->FlushOutputBuffers();
    EXPECT_EQ(w.out.str(), "flushing to disk: a.out (262143 buffersize)\nflushing to disk: r.out (262143 buffersize)\n");
}

}  // namespace
}  // namespace tamsel
