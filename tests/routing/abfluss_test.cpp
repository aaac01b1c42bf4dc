/*
 * Builds the routing model from control-file text and checks the network it derives, its output
 * files, its printed messages and the error codes of refused input. Most tests put a small basin
 * of subbasins into a scratch directory, write what the module is to read there and then construct
 * it through Make, which leaves a failure's code in the world's error member and its text in out.
 * Files, grids and tracers therefore have to be in place before Make. Tests that expect several
 * outcomes build a fresh world per case, so that text and error codes do not mix. The last test
 * runs the whole program on an altered example catchment instead.
 */
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ChannelText;
using test::ReadFile;
using test::RoutingControl;
using test::RoutingModuleWorld;

// Subbasins 3, 4, 5, 7 and 9 of a 100 km2 basin: 3 drains into 7 on its
// own, 4 and 5 together; 7 drains into 9.
class RoutingNetwork : public ::testing::Test {
protected:
    // The fractions add up to 1 and make areas of 10, 15, 15, 20 and 40 km2. The module's arrays
    // address subbasins by their 1-based position in this list, not by code: subbasin 7 is index 4
    // and subbasin 9 index 5.
    RoutingNetwork() : w({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100) {}

    // One element of each kind that the counting has to tell apart: a single tributary, a joined
    // one, an inflow and a reservoir. The area of 60 is 20 for subbasin 7 itself plus 10 + 15 + 15
    // from its tributaries; another value would trigger the adjustment to the zone grid.
    static std::string Tg7() {
        return "TG 7 (area = 60, factor = 1)\n"
               "   OL 3 " + ChannelText() + "\n"
               "   SUMTRIB 4 & 5 " + ChannelText() + "\n"
               "   ZL 1 mode = constant 2.5 " + ChannelText() + "\n"
               "   SP 1 (file = res1.out V0 = 0 C0 = 0)\n";
    }
    // Takes subbasin 7 as its source, so it relies on the result of Tg7() and reaches the full 100
    // km2: 40 of its own and the 60 that arrive from there.
    static std::string Tg9() { return "TG 9 (area = 100, factor = 1)\n   OL 7 " + ChannelText() + "\n"; }

    // The working input that other tests copy and alter. The rule section belongs to reservoir 1,
    // which Tg7() names in its SP element.
    RoutingControl Control() const {
        RoutingControl c;
        c.descriptions = Tg7() + Tg9();
        c.rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 11.574\n";
        return c;
    }
    // Records from the model start on, one per hour, value columns a and b.
    void WriteObserved(int records, const std::string& name = "observed.txt") {
        std::string text = "observed specific discharge\nYY MM DD HH q7 q9\n";
        // One hour ahead of the model start. Its 9 9 must not turn up in the ring, which would
        // happen if the reader took the first line instead of searching for the start date.
        text += "2000 12 31 23 9 9\n";
        for (int i = 0; i < records; ++i) {
            const int hour = 24 + i;  // the hours past the first day are a fixture's freedom
            text += "2001 1 1 " + std::to_string(hour) + " " + std::to_string(i + 1) + " " +
                    std::to_string(10 * (i + 1)) + "\n";
        }
        // The module looks for this file while it is constructed, so a test calls this before
        // Make.
        w.dir.write(name, text);
    }

    // A member of the fixture, so GoogleTest gives each test its own directory, output stream and
    // module.
    RoutingModuleWorld w;
};

// Follows one good network through construction: the printed counts first, then the parsed
// elements, the accumulated fractions, the target table and finally the files on disk.
TEST_F(RoutingNetwork, ConstructionCountsParsesAndChecksTheNetwork) {
    WriteObserved(12);
    abflussmodellklasse& r = w.Make(Control());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // The four tributaries are 3, 4, 5 and 7. Subbasins 3 and 7 have a channel of their own, while
    // 4 and 5 are joined at the start of one channel, hence 2 and 2. That makes three channels;
    // the inflow's channel is not part of this total.
    const std::string text = w.out.str();
    EXPECT_NE(text.find("number inbetween areas (routings)    : 2\n"
                        "number tributaries  total      (OL)  : 4\n"
                        " - flowing into another at the end   : 2\n"
                        " - flowing into another at the start : 2\n"
                        "so the total of routingchannels is   : 3\n"
                        "number of inflows              (ZL)  : 1\n"
                        "number of abstractions         (AL)  : 0\n"
                        "number reservoirs              (SP)  : 1\n"
                        "WARNING --> no LAKE-grid was found in routing_model\n"
                        "Lake modelling is switched off for routing_model.\n"
                        "routing description 1\n"
                        "routing description 2\n"),
              std::string::npos)
        << text;
    // This word starts the message about an adjusted area. The descriptions say 60 and 100, which
    // agree with the zone grid, so it must be absent.
    EXPECT_EQ(text.find("Basin "), std::string::npos) << text;

    ASSERT_EQ(r.TgCount(), 2);
    const routingclass& tg7 = r.Tg(1);
    EXPECT_EQ(tg7.TgCode(), 7);
    // The inflow's channel counts here, unlike in the printed total: OL 3, the joined tributary
    // and ZL 1.
    EXPECT_EQ(tg7.ChannelCount(), 3);
    EXPECT_EQ(tg7.SourceCode(1), 3);
    EXPECT_EQ(tg7.SourceCode(2), 4);
    // The first joined code, 4, is the channel's source code. The list holds the number of codes
    // behind it and then those codes, so "4 & 5" gives 1 and 5.
    EXPECT_EQ(tg7.SumtribList(2), (std::vector<int>{1, 5}));
    EXPECT_EQ(tg7.InflowNumber(1), 1);
    EXPECT_EQ(tg7.InflowMode(1), 1);
    EXPECT_FLOAT_EQ(tg7.InflowValue(0, 1), 2.5f);
    EXPECT_EQ(r.Tg(2).SourceCode(1), 7);
    ASSERT_EQ(tg7.ReservoirCount(), 1);
    EXPECT_EQ(tg7.ReservoirCode(1), 1);
    EXPECT_TRUE(std::filesystem::exists(w.dir.file("res1.out")));
    // Storage constants arrive as recession factors of 2 and 4 hours.
    EXPECT_NEAR(tg7.Kh(1), std::exp(-0.5), 1e-6);
    EXPECT_NEAR(tg7.Kv(1), std::exp(-0.25), 1e-6);

    // Drainage fractions accumulate down the network.
    float** abfrel = r.GetAbfrel();
    // Index 4 is subbasin 7: its own 0.2 plus 0.1 + 0.15 + 0.15 gives 0.6. Index 5 adds that to
    // its own 0.4 and reaches 1, and index 1 has no tributary and keeps 0.1.
    EXPECT_FLOAT_EQ(abfrel[0][4], 0.6f);
    EXPECT_FLOAT_EQ(abfrel[0][5], 1.0f);
    EXPECT_FLOAT_EQ(abfrel[0][1], 0.1f);

    // Tributaries in the order of the descriptions, each with its TG.
    int** target = r.GetRoutingTarget();
    // Row 0 lists the indices of the subbasins that flow into another one, from entry 1 on, and is
    // filled up with zeros. Subbasin 9 is the outlet and does not appear.
    const std::vector<int> list(target[0] + 1, target[0] + 11);
    EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
    // Row 1 gives the index of the receiving subbasin: 3, 4 and 5 flow into index 4, which is
    // subbasin 7, and that one into index 5. The outlet has 0.
    EXPECT_EQ((std::vector<int>(target[1], target[1] + 6)), (std::vector<int>{0, 4, 4, 4, 5, 0}));
    // Row 2 gives the number of the description that routes a subbasin: 1 for subbasin 7 and 2 for
    // subbasin 9, with 0 for those that have no TG.
    EXPECT_EQ((std::vector<int>(target[2], target[2] + 6)), (std::vector<int>{0, 0, 0, 0, 1, 2}));

    // The numbers agree with subbasin indices, not with a running channel number: 3 is 1, 4 is 2
    // and 7 is 4. The inflow comes behind the five subbasins and so has 6.
    for (const char* f : {"wq_table.001", "wq_table.002", "wq_tabZL.006", "wq_table.004"})
        EXPECT_TRUE(std::filesystem::exists(w.dir.file(f))) << f;
    // rfind with position 0 can match at the very start of the text and nowhere else, so this
    // tests that the file begins with the title.
    EXPECT_EQ(ReadFile(w.dir.file("wq_table.002")).rfind(
                  "waterlevel-discharge-table for the channel of subbasins 4 and 5 to the outlet of subbasin 7\n", 0),
              0u);

    // Measure 1 of "[output_interval]"; the column values are the checked areas.
    EXPECT_EQ(r.OutputMeasure(), 1);
    // The module still exists here and has routed no step, so the header has to be on disk once
    // construction is done.
    const std::string stats = ReadFile(w.dir.file("routed.sta"));
    EXPECT_EQ(stats, "YY\tMM\tDD\tHH\t\"3\"\t\"4\"\t\"5\"\t\"7\"\t\"9\"\n"
                     "routed discharge [ m3 per sec ] _submodel:routing_model\n"
                     "--\t--\t--\t--\t0.1000000\t0.1500000\t0.1500000\t0.6000000\t1.0000000\n");
    EXPECT_EQ(r.StatCode(), 2001);
    EXPECT_GT(r.ObservedEntry(), 0);
}

// Every case changes one thing of the working network.
TEST_F(RoutingNetwork, RefusedDescriptions) {
    // The field what labels a failure in the test log. The message is searched for as a part of
    // the output, so other printed lines do not disturb the comparison.
    struct Case {
        const char* what;
        std::string descriptions;
        int code;
        std::string message;
    };
    const std::string ch = ChannelText();
    const std::string tg9 = Tg9();
    // Faults of inflows end with 42, those of subbasins and tributaries with 41. The case of ten
    // joined codes repeats 4 and 5 on purpose: it expects the message about the number of codes,
    // so that check has to come before the one for a subbasin used twice. Cycles are printed in
    // the direction of flow: if 7 takes 9, 9 takes 5 and 5 takes 7, the water runs 7 -> 5 -> 9 ->
    // 7.
    const std::vector<Case> cases = {
        {"tributary into itself",
         "TG 7 (area = 60, factor = 1)\n OL 7 " + ch + "\n" + tg9, 41,
         "subbasin 7: code of tributary 1 (7) is equal to subbasin code!\nIt is not allowed to rout the outflow of "
         "a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
        {"no such TG", "TG 8 (area = 60, factor = 1)\n OL 3 " + ch + "\n" + tg9, 41,
         "there is no subbasin with code 8\n"},
        {"TG beyond the largest code", "TG 12 (area = 60, factor = 1)\n OL 3 " + ch + "\n", 41,
         "there is no subbasin with code 12\n"},
        {"inflow number above the count",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\n ZL 3 mode = constant 2 " + ch + "\n" + tg9, 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1..3! in routing_model\n"},
        {"unknown inflow mode",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\n ZL 1 mode = steady 2 " + ch + "\n" + tg9, 42,
         "the modus \"steady\" is not supported for inflow 1\n"},
        {"inflow number 0",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\n ZL 0 mode = constant 2 " + ch + "\n" + tg9, 42,
         "inflow number 0 is not allowed"},
        {"one inflow number twice",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\n ZL 1 mode = constant 2 " + ch + "\n" +
             "TG 9 (area = 100, factor = 1)\n OL 7 " + ch + "\n ZL 1 mode = constant 2 " + ch + "\n",
         42, "inflow number 1 is already used in routing description 1"},
        {"area factor 0", "TG 7 (area = 60, factor = 0)\n OL 3 " + ch + "\n" + tg9, 41,
         "the area factor of subbasin 7 is 0; it must be above 0\n"},
        {"joined code outside the zone table",
         "TG 7 (area = 60, factor = 1)\n SUMTRIB 4 & 6 " + ch + "\n" + tg9, 41,
         "there cant be a tributary with code 6 for no subbasin (according to zones)\n"},
        {"joined code of the TG itself",
         "TG 7 (area = 60, factor = 1)\n SUMTRIB 4 & 7 " + ch + "\n" + tg9, 41,
         "subbasin 7: code of tributary 1 (7) is equal to subbasin code!"},
        {"ten joined codes",
         "TG 7 (area = 60, factor = 1)\n SUMTRIB 3 & 4 & 5 & 4 & 5 & 4 & 5 & 4 & 5 & 4 & 5 " + ch + "\n" + tg9, 41,
         "joins 10 codes with \"&\"; at most 9 are possible\n"},
        {"summed tributary without \"(\"",
         "TG 7 (area = 60, factor = 1)\n SUMTRIB 4 & 5 kh = 1\n" + tg9, 41, "needs a \"(\" behind its codes\n"},
        {"one subbasin feeding two channels",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\nTG 9 (area = 100, factor = 1)\n OL 3 " + ch + "\n", 41,
         "subbasin 3 already flows into a channel of routing description 1; in routing description 2 it cannot "
         "be the source of another channel\n"},
        {"one subbasin in one summed tributary twice",
         "TG 7 (area = 60, factor = 1)\n SUMTRIB 4 & 4 " + ch + "\n" + tg9, 41,
         "subbasin 4 already flows into a channel of routing description 1"},
        {"one subbasin routed twice",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\nTG 7 (area = 60, factor = 1)\n OL 4 " + ch + "\n", 41,
         "subbasin 7 is already routed in routing description 1; routing description 2 cannot route it again\n"},
        {"two TGs draining into each other",
         "TG 7 (area = 60, factor = 1)\n OL 9 " + ch + "\nTG 9 (area = 100, factor = 1)\n OL 7 " + ch + "\n", 41,
         "route subbasins into each other in a cycle: 7 -> 9 -> 7\n"},
        {"a cycle through three TGs below a tributary",
         "TG 7 (area = 60, factor = 1)\n OL 3 " + ch + "\n OL 9 " + ch + "\nTG 9 (area = 100, factor = 1)\n OL 5 " + ch +
             "\nTG 5 (area = 100, factor = 1)\n OL 7 " + ch + "\n",
         41, "route subbasins into each other in a cycle: 7 -> 5 -> 9 -> 7\n"},
        {"elements without any TG", "OL 3 " + ch + "\n", 41,
         "routing description 1 does not begin with \"TG\" and the code of its subbasin\n"},
        {"elements before the first TG", "OL 3 " + ch + "\n" + tg9, 41,
         "routing description 1 does not begin with \"TG\" and the code of its subbasin\n"},
        {"a channel value short at the end of the text",
         "TG 7 (area = 60, factor = 1)\n OL 3 (kh = 2, kv = 4)\n", 41,
         "routing description 1: channel value 3 of OL 3 is not found behind a \"=\"\n"},
    };
    for (const Case& c : cases) {
        // A fresh world per case, because the error code and the output of a refused construction
        // would otherwise carry over. The fixture's own world stays unused here.
        RoutingModuleWorld world({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100);
        // No rule section is set, since none of the descriptions above contains a reservoir.
        RoutingControl control;
        control.descriptions = c.descriptions;
        world.Make(control);
        EXPECT_EQ(world.error, c.code) << c.what << "\n" << world.out.str();
        EXPECT_NE(world.out.str().find(c.message), std::string::npos) << c.what << "\n" << world.out.str();
    }
}

TEST_F(RoutingNetwork, RefusedSettingsAndEndsOfFile) {
    struct Case {
        const char* what;
        RoutingControl control;
        int code;
        std::string message;
    };
    // Returns a changed copy of the working input. Control() builds a new object per call, so one
    // case's change cannot reach the next.
    auto with = [&](auto change) {
        RoutingControl c = Control();
        change(c);
        return c;
    };
    // The opening text has 29 characters, which makes a line of 1329 and passes the limit of 1200.
    // The message is expected to repeat the beginning of the line.
    const std::string longLine = "TG 7 (area = 60, factor = 1) " + std::string(1300, 'x') + "\n";
    // The four settings are qmin, qmax, n_wq and n_sub in that order, as the messages print them.
    // A faulty setting or descriptor gives 17 and a line that is too long gives 40.
    const std::vector<Case> cases = {
        {"three values on line 3", with([](RoutingControl& c) { c.settings = "1 1000 20"; }), 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   \n"
         "not found in control file\n"},
        {"qmin 0", with([](RoutingControl& c) { c.settings = "0 1000 20 4"; }), 17,
         "qmin 0, qmax 1000, n_wq 20, n_sub 4"},
        {"qmax below qmin", with([](RoutingControl& c) { c.settings = "10 5 20 4"; }), 17,
         "qmin 10, qmax 5, n_wq 20, n_sub 4"},
        {"no interval", with([](RoutingControl& c) { c.settings = "1 1000 0.5 4"; }), 17, "n_wq 0.5"},
        {"n_sub 0", with([](RoutingControl& c) { c.settings = "1 1000 20 0"; }), 17, "n_sub 0"},
        {"a line too long", with([&](RoutingControl& c) { c.descriptions = longLine + Tg9(); }), 40,
         "string is too long (max. 1200 chars):\nTG 7 (area = 60, factor = 1) xxx"},
        {"descriptions as the last lines", with([](RoutingControl& c) { c.after = ""; }), 38,
         "error reading a routing description from control file! (eof reached).\n"},
        {"the end of the file after \"Zeitoffset\"", with([](RoutingControl& c) {
             // With no description at all the file ends before the first one is read. The text
             // printed is the same as in the case before, so the code, 35 against 38, is what
             // tells the two apart.
             c.descriptions = "";
             c.after = "";
         }),
         35, "error reading a routing description from control file! (eof reached).\n"},
        {"no code behind a descriptor",
         with([](RoutingControl& c) { c.descriptors = {"x 1"}; }), 17,
         "error reading a subbasin index for column indexing in routing model\n"},
        {"no column behind a descriptor", with([](RoutingControl& c) { c.descriptors = {"7"}; }), 17,
         "error reading a column number for column indexing in routing model\n"},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld world({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100);
        // An empty "after" marks the cases that run into the end of the file. For these the text
        // is cut at the next section's heading, since the lines from there on would otherwise
        // still be there to read.
        std::string text = c.control.Text();
        // The last two cases end the file inside or right after the section.
        if (c.control.after.empty()) text = text.substr(0, text.find("[output_interval]"));
        // Passes the finished text instead of the control object, because the cut cannot be
        // expressed through the object's fields.
        world.Make(text);
        EXPECT_EQ(world.error, c.code) << c.what << "\n" << world.out.str();
        EXPECT_NE(world.out.str().find(c.message), std::string::npos) << c.what << "\n" << world.out.str();
    }
}

TEST_F(RoutingNetwork, DescriptorsLayOutTheHeader) {
    WriteObserved(12);
    // N = 0: the descriptions follow "Zeitoffset" on line 8; nothing observed.
    RoutingControl c = Control();
    // Without descriptors no subbasin is tied to an observed column, although the file exists and
    // has two, so the loop below expects 0 for all five.
    c.descriptors = {};
    abflussmodellklasse& none = w.Make(c);
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(none.TgCount(), 2);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(none.ObservedColumn(i), 0);

    // Columns as given; beyond the file's two, below 1, or for a code that is
    // no subbasin (6) or beyond the largest (40): nothing.
    RoutingModuleWorld v({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100);
    // The second world has a directory of its own, so the observed file has to be copied into it.
    v.dir.write("observed.txt", ReadFile(w.dir.file("observed.txt")));
    // Each entry is a subbasin code and a column number; the words behind "7 2" check that further
    // text on the line is ignored.
    c.descriptors = {"7 2  gauge of 7", "9 3", "3 -1", "6 1", "40 1", "4 1"};
    abflussmodellklasse& some = v.Make(c);
    ASSERT_EQ(v.error, 0) << v.out.str();
    EXPECT_EQ(some.TgCount(), 2);
    EXPECT_EQ(some.ObservedColumnCount(), 2);
    // By index: subbasin 4 gets column 1 and subbasin 7 column 2. Subbasin 9 asks for column 3 of
    // two and subbasin 3 for -1, so both stay at 0, as does subbasin 5, which has no descriptor.
    EXPECT_EQ((std::vector<int>{some.ObservedColumn(1), some.ObservedColumn(2), some.ObservedColumn(3),
                                some.ObservedColumn(4), some.ObservedColumn(5)}),
              (std::vector<int>{0, 1, 0, 2, 0}));
}

TEST_F(RoutingNetwork, ObservedRingStartsAtTheStartDate) {
    WriteObserved(12);
    abflussmodellklasse& r = w.Make(Control());
    ASSERT_EQ(w.error, 0) << w.out.str();
    ASSERT_TRUE(r.ObservedOpen());
    // The ten rows from 11 to 20 are filled at the start, and twelve records are enough for them,
    // so no read went past the end.
    EXPECT_EQ(r.EndOfDataCounter(), 0);
    // Rows 11..20 hold records 0..9 from the start, rows 0..10 record 0.
    for (int row = 0; row <= 20; ++row) {
        // Row 11 holds the start record and row 20 the ninth after it. The rows before 11 have no
        // earlier data and repeat record 0.
        const int record = row <= 11 ? 0 : row - 11;
        // Value columns count from 1. Row 20, for instance, holds record 9 and so the values 10
        // and 100.
        EXPECT_EQ(r.ObservedRow(row)[1], record + 1) << row;
        EXPECT_EQ(r.ObservedRow(row)[2], 10 * (record + 1)) << row;
    }
}

TEST_F(RoutingNetwork, ShortObservedFileRepeatsItsLastRecord) {
    // Four records for ten rows leave six rows without data, which is the 6 expected of the
    // counter below.
    WriteObserved(4);
    abflussmodellklasse& r = w.Make(Control());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // Records 0..3 in rows 11..14; the reader then stands past the end.
    EXPECT_EQ(r.EndOfDataCounter(), 6);
    // Record 3 is the last one and carries the value 4, so the remaining rows repeat 4 instead of
    // holding zero or a missing value.
    for (int row = 15; row <= 20; ++row) EXPECT_EQ(r.ObservedRow(row)[1], 4) << row;
}

TEST_F(RoutingNetwork, WithoutObservationsNoFitReport) {
    struct Case {
        const char* what;
        bool write;
        bool withStart;
        std::string lines;
    };
    // The second case has a readable file whose dates miss the start, the third differs from it in
    // the date of its last line alone. Both of the first two must end in the same state: no
    // comparison, but a model that runs.
    const std::vector<Case> cases = {
        {"missing file", false, false,
         "error opening observed.txt\nRouting will be done without comparison to observed discharge data!\n"},
        {"no record at the start", true, false,
         "start date 1.1.2001, 24. h not found in observed.txt\n"
         "Routing will be done without comparison to observed discharge data!\n"},
        {"a record at the start", true, true, ""},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld world({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100);
        if (c.write)
            world.dir.write("observed.txt", std::string("q\n2000 1 1 24 3 4\n") +
                                                (c.withStart ? "2001 1 1 24 5 6\n" : "2000 1 2 24 5 6\n"));
        RoutingControl control = Control();
        abflussmodellklasse& r = world.Make(control);
        ASSERT_EQ(world.error, 0) << c.what << world.out.str();
        const std::string text = world.out.str();
        if (!c.lines.empty()) {
            const std::size_t at = text.find(c.lines);
            EXPECT_NE(at, std::string::npos) << c.what << "\n" << text;
            // Searches behind the first hit, so that the notice is shown to appear once and not
            // once per failed step.
            EXPECT_EQ(text.find("Routing will be done", at + c.lines.size()), std::string::npos) << c.what;
            EXPECT_FALSE(r.ObservedOpen()) << c.what;
            // Without usable observations the counter stands at the full ten rows, in line with
            // the 6 it shows after four records.
            EXPECT_EQ(r.EndOfDataCounter(), 10) << c.what;
        }
        // The closing statistics are written at the release if this flag is set. Without it the
        // R-SQUARE check below could not tell the cases apart.
        r.SetInitialized(1);
        r.FreeMemory();
        const std::string stats = ReadFile(world.dir.file("routed.sta"));
        // Compares two truth values: the fit report has to be present with a start record and
        // absent without one.
        EXPECT_EQ(stats.find("R-SQUARE") != std::string::npos, c.withStart) << c.what << "\n" << stats;
    }
}

TEST_F(RoutingNetwork, OutputMeasureNamesTheStatistics) {
    struct Case {
        const char* measure;
        int value;
        const char* title;
    };
    // A number without a meaning, 2, is kept and named as unknown in the title. Text that is no
    // number, "x", ends up as 0 and takes that title.
    const Case cases[] = {
        {"0", 0, "routed discharge [mm per subbasin] _submodel:routing_model\n"},
        {"1", 1, "routed discharge [ m3 per sec ] _submodel:routing_model\n"},
        {"2", 2, "routed discharge (unknown measure)_submodel:routing_model\n"},
        {"x", 0, "routed discharge [mm per subbasin] _submodel:routing_model\n"},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld world({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100);
        RoutingControl control = Control();
        control.measure = c.measure;
        abflussmodellklasse& r = world.Make(control);
        ASSERT_EQ(world.error, 0) << world.out.str();
        EXPECT_EQ(r.OutputMeasure(), c.value) << c.measure;
        const std::string stats = ReadFile(world.dir.file("routed.sta"));
        // The leading line break ties the title to the start of a line behind the column header.
        EXPECT_NE(stats.find("\n" + std::string(c.title)), std::string::npos) << stats;
    }
}

TEST_F(RoutingNetwork, TracersDecayPerStepAndPerSubInterval) {
    // The tracers below have the path out/, so the directory is created before the module opens
    // its files there.
    std::filesystem::create_directories(w.dir.file("out"));
    // Tracers count from 1; entry 0 is a filler, which is why two tracers need three entries.
    w.tracers.assign(3, tracer_info());
    const char* names[] = {"", "sal", "tri"};
    // The second tracer is marked radioactive but has a half-life of 0, which must not lead to a
    // division by zero.
    const double halfLives[] = {0, 1, 0};
    for (int t = 1; t <= 2; ++t) {
        w.tracers[t].short_name = names[t];
        w.tracers[t].radioactive = 1;
        w.tracers[t].half_time = halfLives[t];
        w.tracers[t].path = "out/";
        w.tracers[t].statext = "stat";
        w.tracers[t].statcode = 1001;
    }
    RoutingControl c = Control();
    // A step of 1440 minutes is one day, the same length as the first tracer's half-life. With
    // n_sub = 24 a sub-interval is one hour.
    c.dt = "1440";
    c.settings = "1 1000 20 24";
    // The reservoir starts with a concentration of each tracer.
    c.descriptions.replace(c.descriptions.find("C0 = 0"), 6, "C0 = 0 0");
    abflussmodellklasse& r = w.Make(c);
    ASSERT_EQ(w.error, 0) << w.out.str();
    // A half-life of one day halves in one daily step; 24 sub-intervals make it.
    EXPECT_NEAR(r.StepDecay(1), 0.5, 1e-9);
    // The sub-interval factor is the 24th root of the step factor: applied 24 times it gives 0.5
    // again. The literal on the next line checks the formula against a number worked out
    // separately.
    EXPECT_NEAR(r.SubIntervalDecay(1), std::pow(0.5, 1.0 / 24), 1e-9);
    EXPECT_NEAR(r.SubIntervalDecay(1), 0.971532, 1e-6);
    // A half-life of 0 gives the factor 0 for both the step and the sub-interval.
    EXPECT_EQ(r.StepDecay(2), 0);
    EXPECT_EQ(r.SubIntervalDecay(2), 0);
    EXPECT_EQ(w.tracers[1].decay_factor, 0);  // the table stays as read
    const std::string sal = ReadFile(w.dir.file("out/salrouti.sta"));
    EXPECT_NE(sal.find("\ntracer concentration for tracer 1 (sal) _submodel:routing_model\n"), std::string::npos)
        << sal;
    EXPECT_TRUE(std::filesystem::exists(w.dir.file("out/trirouti.sta")));
}

TEST_F(RoutingNetwork, ReleasePrintsEveryElementOfTheTg) {
    abflussmodellklasse& r = w.Make(Control());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // Drops the text of the construction, so that the release can be compared as a whole and not
    // just searched.
    w.out.str("");
    r.FreeMemory();
    // Without reservoirs no line ends before " Rest...".
    EXPECT_EQ(w.out.str(),
              " free memory TG 7\n, OL 1 (Subb. 3), OL 2 (Subb. 4, 5),(only ZL's) \n --> ZLs... 1,\n --> SPs... 1 \n"
              " Rest... ok\n"
              " free memory TG 9\n, OL 1 (Subb. 7) Rest... ok\n");
    // Without the initialised flag nothing is written at the release.
    EXPECT_EQ(ReadFile(w.dir.file("routed.sta")).find("R-SQUARE"), std::string::npos);
}

TEST_F(RoutingNetwork, AbstractionsTakeTheCheckedArea) {
    RoutingControl c = Control();
    // 50 km2 in the description; the zone grid gives 60.
    c.descriptions = "TG 7 (area = 50, factor = 1)\n   OL 3 " + ChannelText() + "\n   SUMTRIB 4 & 5 " + ChannelText() +
                     "\n   AL 1 = extern a1.out 0 0.5 10 mm\n   SP 1 (file = res1.out V0 = 0 C0 = 0)\n" + Tg9();
    // The grid's area is 20 + 10 + 15 + 15 = 60 km2. The module prints the difference, goes on
    // with the grid's value and reports no error.
    abflussmodellklasse& r = w.Make(c);
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_NE(w.out.str().find("Basin 7: area in contr.file: 50 <-> zone-grid 60 (adjusted to the latter)\n"),
              std::string::npos)
        << w.out.str();
    const routingclass& tg7 = r.Tg(1);
    ASSERT_EQ(tg7.AbstractionCount(), 1);
    EXPECT_EQ(tg7.AbstractionCode(1), 1);
    EXPECT_FLOAT_EQ(tg7.AreaTG(), 60);
    // The abstraction was read from the same description that says 50. It must work with the
    // corrected area, so the correction has to reach it as well as the TG.
    EXPECT_FLOAT_EQ(tg7.Abstraction(1).GetTgArea(), 60);
    EXPECT_EQ(tg7.ReservoirCode(1), 1);
    w.out.str("");
    r.FreeMemory();
    // This variant has an abstraction and no inflow, so the line for ALs appears and neither the
    // one for ZLs nor the remark about them does.
    EXPECT_EQ(w.out.str().rfind(" free memory TG 7\n, OL 1 (Subb. 3), OL 2 (Subb. 4, 5)\n --> ALs... 1,\n --> SPs... 1 \n"
                                " Rest... ok\n",
                                0),
              0u)
        << w.out.str();
}

TEST_F(RoutingNetwork, LakeSwitchesOnlyWithALakeGrid) {
    struct Case {
        const char* what;
        bool grid;
        std::string section;
        int code, flowControl, readGrids;
    };
    // The lines between the two switches hold 7, a value neither switch expects, so reading a
    // wrong line would show. A missing section is an error when the grid exists and does not
    // matter otherwise.
    const std::vector<Case> cases = {
        {"lines 1 and 5", true, "[lake_model]\n0  flow control\n7\n7\n7\n1  readgrids\n", 0, 0, 1},
        {"no section", true, "", 17, 0, 0},
        {"no grid, no section needed", false, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld world({3, 4, 5, 7, 9}, {0.1, 0.15, 0.15, 0.2, 0.4}, 100);
        // The grid has to be in the world before Make, because the module decides on lake
        // modelling during construction.
        if (c.grid) world.world.AddGrid("lake_codes", -1);
        RoutingControl control;
        control.descriptions = Tg9();
        // The rules field carries the lake section here. That is possible because Tg9() has no
        // reservoir and needs no rules of its own.
        control.rules = c.section;
        abflussmodellklasse& r = world.Make(control);
        EXPECT_EQ(world.error, c.code) << c.what << "\n" << world.out.str();
        EXPECT_EQ(world.out.str().find("WARNING --> no LAKE-grid") == std::string::npos, c.grid) << c.what;
        // After a refused construction there are no switches or descriptions to compare.
        if (c.code) continue;
        EXPECT_EQ(r.LakeFlowControl(), c.flowControl) << c.what;
        EXPECT_EQ(r.LakeReadGrids(), c.readGrids) << c.what;
        EXPECT_EQ(r.TgCount(), 1) << c.what;
    }
}

TEST_F(RoutingNetwork, RunoffArraysAndTheInitialisation) {
    abflussmodellklasse& r = w.Make(Control());
    ASSERT_EQ(w.error, 0) << w.out.str();
    w.out.str("");
    // This call comes after construction, so the error arrives as an exception here and not
    // through the world's error member.
    EXPECT_EQ(test::ThrownCode([&] { r.SetRunoffArrays(nullptr); }), 43);
    EXPECT_EQ(w.out.str(),
              "No valid discharges for discharge routing!\nYou have to run the model including at least "
              "precipitation interpolation and soil model\nif discharges are wished.\n");
    // Subbasins 1..5 and inflow 1 behind them.
    r.SetRunoffArrays(w.world.Runoff(0));
    ASSERT_NE(r.FlowArray(), nullptr);
    w.out.str("");
    // The initialisation routes the first discharges and so needs the runoff arrays handed over
    // just before.
    r.InitRouting();
    EXPECT_EQ(w.out.str().rfind("checking connection of internal inflows and abstractions\n"
                                "routing the initialization discharges (", 0),
              0u)
        << w.out.str();
    EXPECT_NE(r.GetMaxIrrig(), nullptr);
    EXPECT_NE(r.GetMaxIrrigFromReservoirs(), nullptr);
    // Compares pointers: the TG uses the module's own array, so a value written there is seen by
    // both.
    EXPECT_EQ(r.Tg(1).MaxIrrig(), r.GetMaxIrrig());
}

TEST(RoutingModule, OffReadsOnlyTheSectionHead) {
    RoutingModuleWorld w({3}, {1}, 10);
    // The last line could not be read as settings; an active module would refuse it with 17.
    // Getting through without an error shows that reading stops at the method 0.
    abflussmodellklasse& r = w.Make("[routing_model]\n0\n60\n%%% not a routing setting\n");
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.out.str(), "initializing module routing_model\n");
    EXPECT_EQ(r.GetAbfrel(), nullptr);
    EXPECT_EQ(r.GetRoutingTarget(), nullptr);
    // An active module ends with 43 on a null pointer. Switched off, it accepts the call, and the
    // two calls after it do nothing visible either.
    r.SetRunoffArrays(nullptr);
    r.InitRouting();
    r.FreeMemory();
    EXPECT_EQ(w.out.str(), "initializing module routing_model\n");
}

TEST(RoutingModule, CountSubstringCountsOverlapsCaseSensitively) {
    RoutingModuleWorld w({3}, {1}, 10);
    // The counting needs no network, so a switched-off module is enough to call it on.
    abflussmodellklasse& r = w.Make("[routing_model]\n0\n60\n");
    struct Case {
        const char* text;
        const char* pattern;
        int n;
    };
    // The search moves on by one character after a hit, not by the pattern's length: "aa" is found
    // in "aaaa" at positions 0, 1 and 2. The lower-case "ol" does not count.
    const Case cases[] = {
        {"aaaa", "aa", 3}, {"OL 3 ol 4 OL", "OL", 2}, {"", "OL", 0}, {"SPSP", "SPS", 1}, {"& 4 & 5 &", "&", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(r.CountSubstring(c.text, c.pattern), c.n) << c.text;
}

TEST(RoutingModule, TwoTgLinesInARowGiveADescriptionWithoutChannels) {
    RoutingModuleWorld w({3, 7}, {0.5, 0.5}, 10);
    RoutingControl c;
    c.descriptors = {};
    // A description ends where the next "TG" begins, so the first one is left without elements.
    // The second has its tributary on the same line as its TG, which is allowed too.
    c.descriptions = "TG 3 (area = 5, factor = 1)\nTG 7 (area = 10, factor = 1) OL 3 " + ChannelText() + "\n";
    abflussmodellklasse& r = w.Make(c);
    ASSERT_EQ(w.error, 0) << w.out.str();
    ASSERT_EQ(r.TgCount(), 2);
    EXPECT_EQ(r.Tg(1).ChannelCount(), 0);
    EXPECT_EQ(r.Tg(2).ChannelCount(), 1);
    // A TG without channels has all of its area for itself.
    EXPECT_FLOAT_EQ(r.Tg(1).ChannelShare(0), 1);
}

TEST(RoutingModule, AreaFactorDividesTheShares) {
    RoutingModuleWorld w({3, 7}, {0.5, 0.5}, 10);
    RoutingControl c;
    c.descriptors = {};
    c.descriptions = "TG 7 (area = 10, factor = 2) OL 3 " + ChannelText() + "\n";
    abflussmodellklasse& r = w.Make(c);
    ASSERT_EQ(w.error, 0) << w.out.str();
    // Subbasin 7 and its tributary each make up half of the 10 km2. With the factor 2 both shares
    // come out as 1 instead of 0.5, and together they add up to 2.
    EXPECT_FLOAT_EQ(r.Tg(1).ChannelShare(0), 1);
    EXPECT_FLOAT_EQ(r.Tg(1).ChannelShare(1), 1);
    // The second index is the subbasin's position, 2 for subbasin 7 in this basin; the entry holds
    // the factor from the description.
    EXPECT_FLOAT_EQ(r.GetAbfrel()[1][2], 2);
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

TEST(RoutingRun, WithoutTheSoilModelThereIsNothingToRoute) {
    test::ScratchDir dir;
    // Reopening the unnamed namespace continues the same one within this source file, so the using
    // declarations at the top still cover ReadFile and ChannelText.
    std::string control = ReadFile(test::CopyExampleCatchment(dir));
    const std::string soil = "[unsatzon_model]\n1       method";
    // Stops the test if the example's text has changed. Otherwise replace would get npos as its
    // position and throw std::out_of_range.
    ASSERT_NE(control.find(soil), std::string::npos);
    control.replace(control.find(soil), soil.size(), "[unsatzon_model]\n0       method");
    // the surface routing routes the soil model's runoff: off with it
    const std::string surface = "[SurfaceRoutingModel]\n1       method";
    ASSERT_NE(control.find(surface), std::string::npos);
    control.replace(control.find(surface), surface.size(), "[SurfaceRoutingModel]\n0       method");
    const std::string head = "[routing_model]\n1       method\n";
    const std::size_t at = control.find(head);
    ASSERT_NE(at, std::string::npos);
    // Puts a complete set of routing settings behind the section's head. The example's former
    // lines stay in the text behind the last line inserted here.
    control.replace(at, head.size(),
                    "[routing_model]\n1       method\n60\n1 1000 20 4\nrouted.sta 2001\nobserved.txt\n0\n0\n"
                    "TG 2 (area = 2, factor = 1) OL 1 " + ChannelText() + "\nend of the descriptions\n"
                    "remainder of the routing section:\n");
    dir.write("run.cntrl", control);
    // Runs the program itself, so the error code has to come out as the exit status, along with
    // the printed text.
    const auto r = test::RunTamsel("run.cntrl", dir.path().string());
    EXPECT_EQ(r.status, 43) << r.output;
    const std::size_t counts = r.output.find("number inbetween areas (routings)    : 1\n");
    EXPECT_NE(counts, std::string::npos) << r.output;
    const std::size_t message = r.output.find(
        "No valid discharges for discharge routing!\nYou have to run the model including at least precipitation "
        "interpolation and soil model\nif discharges are wished.\n");
    EXPECT_NE(message, std::string::npos) << r.output;
    // The counts are printed during construction. Their place before the message shows that the
    // routing input was read in full and that the run ended later, for want of runoff.
    EXPECT_LT(counts, message);
    EXPECT_NE(r.output.find("routing description 1\n"), std::string::npos) << r.output;
    // Searches from the message on, so the line about the exit code has to follow the explanation.
    EXPECT_NE(r.output.find("Program aborted with exit code 43\n", message), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tamsel
