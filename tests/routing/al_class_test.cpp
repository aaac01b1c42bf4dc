/*
 * Drives the abstractions of one TG from element text to amounts and output files. A test first
 * calls Make to build the TG and open a control file, then Element to parse a text into
 * abstraction j; rule tables also need InitAbstractionRules before amounts are asked for.
 * CalcAbstraction returns mm and adds the amount to a running sum, through which the abstractions
 * of a TG share the same river water. StoreRecord collects output rows in memory, and
 * FlushOutputBuffers on the TG writes them out. Expected values are worked out by hand in m3/s and
 * converted with Mm.
 */
#include "routing/al_class.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "framework/interrupt.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::RoutingWorld;
using test::ScratchDir;

// One TG (code 9, 100 km2, daily steps) with n abstractions, set up from
// element texts; control holds the rule sections.
class Abstractions : public ::testing::Test {
protected:
    // Declaration order matters here: cwd needs the path of dir, and tg is built from w, so tg
    // must be destroyed before w. Being in the scratch directory lets element texts use bare names
    // such as a1.out.
    ScratchDir dir;
    test::WorkingDirectory cwd{dir.path()};
    RoutingWorld w{{9}, {1.0}, 100};
    std::unique_ptr<routingclass> tg;
    FilePtr control;

    // Has to run before Element or Al, since both dereference tg. The control file is written and
    // reopened for reading here, because rule sections are read from that handle. dt is in
    // minutes, 1440 being one day.
    void Make(int n, const std::string& controlText = "[routing_model]\n", float dt = 1440) {
        RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0, dt);
        s.areaTG = 100;
        s.nAL = n;
        tg = w.Make(s);
        dir.write("c.cntrl", controlText);
        control.reset(std::fopen(dir.file("c.cntrl").c_str(), "r"));
    }
    // The text is taken by value because SetAblaufModus cuts the parsed element out of the string
    // it is given; here that change is dropped. j is the 1-based position in the TG, while the
    // number after AL in the text is the abstraction's own code, and the two may differ.
    void Element(int j, std::string text, int year = 2001, int month = 3, int day = 1, int hour = 24) {
        tg->SetAblaufModus(control.get(), j, text, 1, year, month, day, hour);
    }
    AL_class& Al(int j) { return tg->Abstraction(j); }
    // Turns m3/s into mm over an area in km2 for a step of dt minutes. With the defaults, 1 m3/s
    // is 86400 m3 a day on 100 km2, so 1 * 0.06 * 1440 / 100 = 0.864 mm.
    static double Mm(double m3s, double area = 100, double dt = 1440) { return m3s * 0.06 * dt / area; }
};

TEST_F(Abstractions, FixedParametersKeepTheMinimumInTheRiver) {
    Make(3);
    // The three numbers are the minimum left in the river, the fraction taken of what lies above
    // it, and the upper limit.
    for (int j = 1; j <= 3; ++j) Element(j, " AL " + std::to_string(j) + " = intern 2 0.5 3 mm");
    struct Case {
        float avail;
        float amount;
    };
    // 10 mm gives (10 - 2) * 0.5 = 4, cut to the limit 3; 2.5 mm gives 0.25. At or below the
    // minimum of 2 the amount is 0, not negative.
    for (const Case c : {Case{10, 3}, Case{2.5f, 0.25f}, Case{1.5f, 0}, Case{2, 0}}) {
        SCOPED_TRACE(c.avail);
        double sum = 0;
        EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, c.avail, 2001, 3, 1, 24), c.amount, 1e-6);
        EXPECT_NEAR(sum, c.amount, 1e-6);
    }
    // Later abstractions of the TG see what the earlier ones left.
    double sum = 0;
    std::vector<float> got;
    for (int j = 1; j <= 3; ++j) got.push_back(Al(j).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24));
    // The fraction applies to the full 10 mm, not to the remainder, so each abstraction wants 3.
    // The third finds 10 - 6 = 4 mm left, of which 2 must stay, and gets 2. Had the fraction used
    // the remainder, the second would get 2.5.
    EXPECT_EQ(got, (std::vector<float>{3, 3, 2}));
    EXPECT_DOUBLE_EQ(sum, 8);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "intern"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // the control file only
}

TEST_F(Abstractions, LimitsInCubicMetresConvertWithTheCheckedArea) {
    Make(2);
    // Commas, brackets and both spellings of the unit, m3/s and m^3/s, have to be accepted.
    // Minimum and limit are both 1 m3/s here, so the limit of 0.864 mm decides.
    Element(1, " AL 1 (abstraction = extern a1.out 1, 1, 1 m3/s)");
    Element(2, " AL 2 = extern a2.out 1 0.5 100 m^3/s");
    double sum = 0;
    EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), 0.864, 1e-6);
    // the fraction stays a fraction
    sum = 0;
    // Only the minimum and the limit are converted: (10 - 0.864) * 0.5 = 4.568 mm, far under the
    // limit of 86.4 mm.
    EXPECT_NEAR(Al(2).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), (10 - Mm(1)) * 0.5, 1e-5);

    tg->PassCheckedArea();  // nothing changed yet
    sum = 0;
    EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), 0.864, 1e-6);
    // Halving the area doubles the depth of the same flow: 1 m3/s becomes 1.728 mm, so the limits
    // must be converted again when the area changes.
    Al(1).SetCheckedArea(50);
    sum = 0;
    EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), Mm(1, 50), 1e-6);
}

TEST_F(Abstractions, RuleTableByFlowAndDayOfYear) {
    // The first line of a section holds the number of flow rows and then the last day of each
    // column. Each row that follows has a flow in m3/s and one amount per column, also in m3/s.
    // TargetCap has one value per column.
    const std::string rules =
        "[abstraction_rule_abstraction_1]\n"
        "3 90 181 273 365\n"
        "1 0 0 0 0\n"
        "5 2 20 0 0\n"
        "10 4 40 0 0\n"
        "[abstraction_rule_abstraction_2]\n"
        "3 59 60 365\n"
        "1 1 2 3\n"
        "5 1 2 3\n"
        "10 1 2 3\n"
        "TargetCap = 5 5 5\n";
    Make(2, rules);
    Element(1, " AL 1 = extern_with_rule r1.out");
    Element(2, " AL 2 = intern_with_rule");
    tg->InitAbstractionRules(control.get());

    struct Case {
        double q;  // m3/s
        int month, day;
        double v;  // m3/s
    };
    // Amounts are interpolated between rows: 3 lies halfway between 1 and 5, giving 1, and 7.5
    // halfway between 5 and 10, giving 3. Below the first row nothing is taken, and above the last
    // its amount holds, so 12 gives 4. The day limits are inclusive: 31 March is day 90 and still
    // in column 1.
    const Case cases[] = {
        {0.5, 3, 31, 0}, {1, 3, 31, 0}, {3, 3, 31, 1}, {7.5, 3, 31, 3}, {12, 3, 31, 4},
        {3, 4, 1, 10}, {12, 4, 1, 40},  // 1 April is day 91: column 2
        {3, 3, 30, 1}, {12, 12, 31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q << " on " << c.day << "." << c.month);
        EXPECT_NEAR(Al(1).AbstractionByRule(c.q, nullptr, 2001, c.month, c.day, 24), Mm(c.v), 1e-6);
    }
    // 1 March is day 60 in leap years too: column 2 of limits 59, 60, 365.
    for (int year : {2003, 2004})
        EXPECT_NEAR(Al(2).AbstractionByRule(7, nullptr, year, 3, 1, 24), Mm(2), 1e-6) << year;
    EXPECT_NEAR(Al(2).AbstractionByRule(7, nullptr, 2004, 2, 28, 24), Mm(1), 1e-6);

    // Cap at the receiving TG: 4 m3/s there already, at most 5.
    std::vector<float> target(4, 0.0f);
    // The abstraction reads the target's flow from index 3, the index later passed to
    // ConnectTarget, so the vector needs at least four entries.
    float* qrout[] = {target.data()};
    target[3] = static_cast<float>(Mm(4, 20));
    EXPECT_NEAR(Al(2).AbstractionByRule(7, qrout, 2001, 6, 1, 24), Mm(3), 1e-6);  // no target yet
    // The target's flow is in mm on its own area, here 40 / 2 = 20 km2, as in the Mm calls around
    // it. 1 June falls in column 3, where the rule wants 3 m3/s; with 4 already there and a cap of
    // 5, only 1 is left.
    Al(2).ConnectTarget(3, 12, 40, 2);
    EXPECT_NEAR(Al(2).AbstractionByRule(7, qrout, 2001, 6, 1, 24), Mm(1), 1e-5);
    target[3] = static_cast<float>(Mm(6, 20));
    // With 6 m3/s already above the cap of 5, the result is clamped to 0 and does not turn
    // negative.
    EXPECT_EQ(Al(2).AbstractionByRule(7, qrout, 2001, 6, 1, 24), 0);
    // without a TargetCap line nothing is capped
    Al(1).ConnectTarget(3, 12, 40, 2);
    EXPECT_NEAR(Al(1).AbstractionByRule(12, qrout, 2001, 3, 1, 24), Mm(4), 1e-6);

    // A rule amount never exceeds what the earlier abstractions left.
    const float avail = static_cast<float>(Mm(12));
    double sum = 0;
    EXPECT_NEAR(Al(1).CalcAbstraction(qrout, sum, avail, 2001, 3, 1, 24), Mm(4), 1e-5);
    sum = 9;
    EXPECT_NEAR(Al(1).CalcAbstraction(qrout, sum, avail, 2001, 3, 1, 24), avail - 9, 1e-5);
}

TEST_F(Abstractions, OutputFileHeaderRecordsAndFlushes) {
    Make(1);
    Element(1, " AL 3 = extern a3.out 0 1 100 mm");
    EXPECT_EQ(test::ReadFile(dir.file("a3.out")),
              "abstraction_3\nYY\tMM\tDD\tHH\tm^3/s\nYY\tMM\tDD\tHH\t----------\n");
    // One record counts as 4 bytes per value plus 32 for the date, so 262143 / 36 gives 7281
    // records.
    EXPECT_EQ(Al(1).GetCapacity(), 7281);
    const std::string header = test::ReadFile(dir.file("a3.out"));
    w.out.str("");

    std::string expected = header;
    // 10000 records exceed the capacity once but not twice, so storing them must cause exactly one
    // flush. The day stays within 1 to 28, and the values are whole numbers that %g prints in
    // full.
    for (int i = 1; i <= 10000; ++i) {
        const float value = i == 1 ? 0.5f : static_cast<float>(i);
        const int day = i == 1 ? 5 : 1 + i % 28;
        Al(1).StoreRecord(2001, 3, day, 24, &value);
        char line[64];
        std::snprintf(line, sizeof line, "2001\t 3\t%2d\t24\t%g\n", day, static_cast<double>(value));
        expected += line;
    }
    EXPECT_EQ(w.out.str(), "flushing to disk: a3.out (262143 buffersize)\n");
    tg->FlushOutputBuffers();
    tg->FlushOutputBuffers();  // nothing left to write
    const std::string text = test::ReadFile(dir.file("a3.out"));
    EXPECT_EQ(text.substr(header.size(), 18), "2001\t 3\t 5\t24\t0.5\n");
    EXPECT_EQ(text, expected);
    // The rest goes out with the first explicit call. The second finds an empty buffer and must
    // print no message, and the file must hold the rows of both flushes behind the header in their
    // original order.
    EXPECT_EQ(w.out.str(), "flushing to disk: a3.out (262143 buffersize)\nflushing to disk: a3.out (262143 buffersize)\n");
}

TEST_F(Abstractions, TracerNamesHeadTheirColumns) {
    w.SetTracers(2);
    // Tracers are counted from 1. Every record then carries the water value followed by one value
    // per tracer, three in all, which also lowers the capacity to 262143 / 44 = 5957.
    w.tracers[1].short_name = "o18";
    w.tracers[2].short_name = "h3_";
    Make(2);
    Element(1, " AL 4 = extern_with_rule a4.out");
    Element(2, " AL 5 = intern 0 1 1 mm");
    EXPECT_EQ(test::ReadFile(dir.file("a4.out")),
              "abstraction_4\nYY\tMM\tDD\tHH\tm^3/s\to18\th3_\nYY\tMM\tDD\tHH\t----------\t----------\t----------\n");
    EXPECT_EQ(Al(1).GetCapacity(), 262143 / (4 * 3 + 32));
    const float values[] = {1.25f, 3, 4};
    Al(2).StoreRecord(2001, 3, 1, 24, values);  // intern: no file, nothing kept
    EXPECT_EQ(Al(2).GetStoredRecords(), 0);
    Al(1).StoreRecord(1999, 12, 31, 6, values);
    tg->FlushOutputBuffers();
    const std::string text = test::ReadFile(dir.file("a4.out"));
    EXPECT_EQ(text.substr(text.find("1999")), "1999\t12\t31\t 6\t1.25\t3\t4\n");
}

TEST_F(Abstractions, InterruptsComeBackAfterEveryFlush) {
    Make(1);
    std::filesystem::create_directory(dir.path() / "sub");
    Element(1, " AL 1 = extern sub/a1.out 0 1 1 mm", 2001);
    SetInterruptHandler([](int) {});
    ArmInterruptHandler();
    // Read after arming, so that it is the handler a flush has to put back.
    const test::SignalHandler armed = test::CurrentSigintHandler();
    const float v = 1;
    Al(1).StoreRecord(2001, 3, 1, 24, &v);
    tg->FlushOutputBuffers();
    EXPECT_EQ(test::CurrentSigintHandler(), armed);
    Al(1).StoreRecord(2001, 3, 2, 24, &v);
    // Without its directory the file cannot be opened, which forces the error path. The first
    // flush has emptied the buffer, so the one record still stored afterwards is the second.
    std::filesystem::remove_all(dir.path() / "sub");
    w.out.str("");
    EXPECT_EQ(test::ThrownCode([&] { tg->FlushOutputBuffers(); }), 61);
    EXPECT_EQ(w.out.str(), "flushing to disk: sub/a1.out (262143 buffersize)\nerror opening reservoir file sub/a1.out\n");
    EXPECT_EQ(test::CurrentSigintHandler(), armed);
    EXPECT_EQ(Al(1).GetStoredRecords(), 1);  // kept for a later try
    // The signal handler belongs to the whole process, so it is reset here to keep it from
    // reaching later tests.
    SetInterruptHandler(nullptr);
    ArmInterruptHandler();
}

TEST_F(Abstractions, AmountsFromAFile) {
    dir.write("in.txt", "abstraction input\nYY MM DD HH Q1 Q2\n"
                        "2001 2 28 24 9 9\n"
                        "2001 3 1 24 0.5 7\n"
                        "2001 3 2 24 -3 8\n"
                        "2001 3 3 24 2 50\n");
    Make(1);
    // Columns count from 0 after the four date fields, so column 1 is Q2. The -3 in Q1 must have
    // no effect, and the closing bracket must not become part of the output name. Reading starts
    // at 1 March, past the two heading lines and the February row.
    Element(1, " AL 2 = from_file input_file = in.txt column = 1 output_file = a2.out)", 2001, 3, 1, 24);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "a2.out"));
    struct Step {
        int year, month, day;
        float avail;
        double m3s;  // abstracted
    };
    // The steps must stay in this order, because one abstraction moves forward through the file
    // from call to call. On the last day 100 mm is about 116 m3/s, enough for the 50 to be taken
    // in full.
    const Step steps[] = {
        {0, 0, 0, 100, 7},       // initialisation passes stay on the start record
        {0, 0, 0, 100, 7},
        {2001, 3, 1, 100, 7},
        {2001, 3, 2, 100, 8},
        {2001, 3, 3, static_cast<float>(Mm(10)), 10},  // limited to what the river holds
        {2001, 3, 4, 100, 50},    // past the file's end the last record stays
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.day);
        double sum = 0;
        EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, s.avail, s.year, s.month, s.day, 24), Mm(s.m3s), 1e-5);
    }
}

// Input-file abstractions name paths of up to 1200 characters, longer than
// the 256 of an extern output name.
TEST_F(Abstractions, PathsOfInputFileAbstractions) {
    // 302 characters in total, over 256 but under 1200. It is split into folders of 100 because
    // common file systems limit a single name to about 255.
    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    std::filesystem::create_directories(dir.path() / deep);
    dir.write(deep + "/in.txt", "2001 3 1 24 4\n2001 3 2 24 1\n");
    Make(3);
    Element(1, " AL 2 = from_file input_file = " + deep + "/in.txt column = 0 output_file = " + deep + "/a2.out");
    EXPECT_EQ(Al(1).GetOutputFile(), deep + "/a2.out");
    double sum = 0;
    EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), Mm(4), 1e-6);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / deep / "a2.out"));

    // One character over the limit. The error is raised while the element is parsed, and its
    // message names the code from the text, 3, not the position 2.
    const std::string tooLong(1201, 'x');
    EXPECT_EQ(test::ThrownCode([&] {
                  Element(2, " AL 3 = from_file input_file = " + tooLong + " column = 0 output_file = a3.out");
              }),
              44);
    EXPECT_NE(w.out.str().find("for abstraction 3: the input file name is longer than 1200 characters\n"),
              std::string::npos)
        << w.out.str();
    EXPECT_EQ(test::ThrownCode([&] { Element(3, " AL 4 = extern " + deep + "/x.out 0 1 1 mm"); }), 44);
    EXPECT_NE(w.out.str().find("for abstraction 4: the output file name is longer than 256 characters\n"),
              std::string::npos);
}

TEST_F(Abstractions, NegativeFileValuesAbstractNothing) {
    dir.write("in.txt", "2001 3 1 24 -3\n2001 3 2 24 1\n");
    Make(1);
    Element(1, " AL 2 = from_file input_file = in.txt column = 0 output_file = a2.out", 2001, 3, 1, 24);
    double sum = 0;
    // The next day's positive value is then taken as usual, so a negative entry affects only its
    // own step.
    EXPECT_EQ(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), 0);
    EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 2, 24), Mm(1), 1e-6);
}

TEST_F(Abstractions, ElementTextLosesTheElement) {
    Make(2);
    std::string text = " AL 1 (mode = intern 1 0.5 2 m3/s) AL 2 (mode = extern_with_rule b.out) SP 3 (file = s.out V0 = 0 C0 = 0)";
    // Parsing removes the element with its brackets and leaves the rest unchanged, so the next
    // call finds AL 2 at the front. Elements therefore have to be parsed in the order of the text.
    tg->SetAblaufModus(control.get(), 1, text, 1, 2001, 3, 1, 24);
    EXPECT_EQ(text, " AL 2 (mode = extern_with_rule b.out) SP 3 (file = s.out V0 = 0 C0 = 0)");
    tg->SetAblaufModus(control.get(), 2, text, 1, 2001, 3, 1, 24);
    EXPECT_EQ(text, " SP 3 (file = s.out V0 = 0 C0 = 0)");
    EXPECT_EQ(tg->AbstractionCode(1), 1);
    EXPECT_EQ(tg->AbstractionCode(2), 2);
    EXPECT_EQ(Al(1).GetMode(), AL_class::kIntern);
    EXPECT_EQ(Al(2).GetMode(), AL_class::kExternWithRule);
    EXPECT_EQ(Al(2).GetOutputFile(), "b.out");
    // a unit word left out means mm, and the next element stays
    text = " AL 1 = intern 1 0.5 2 AL 2 = intern 1 1 1 mm";
    // Parsing into position 1 again replaces its earlier settings. (10 - 1) * 0.5 = 4.5 is cut to
    // 2 mm; had the m3/s of the first text remained in force, the limit would be 1.728 mm.
    tg->SetAblaufModus(control.get(), 1, text, 1, 2001, 3, 1, 24);
    EXPECT_EQ(text, " AL 2 = intern 1 1 1 mm");
    double sum = 0;
    EXPECT_NEAR(Al(1).CalcAbstraction(nullptr, sum, 10, 2001, 3, 1, 24), 2, 1e-6);
}

}  // namespace
}  // namespace tamsel
