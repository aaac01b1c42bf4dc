/*
 * Checks the discharge tables that routing builds for each channel leading to a subbasin's outlet.
 * The first tests call the Manning solver directly. The rest set up a channel with
 * SetChannelParams, which fills a table counted from row 1, and then read it through Table,
 * through single getters or through the text file that WriteWqTables puts in the working
 * directory. SetChannelParams must therefore come before either kind of reading. Refused settings
 * are checked by the thrown code together with the message left in the world's output stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "routing/routingclass.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::PlainChannel;
using test::RoutingWorld;
using test::ScratchDir;
using test::WorkingDirectory;

// Splits at newlines and drops them, so a newline at the end of the text adds no empty entry.
// Blank lines inside the text stay as empty strings, which keeps index n equal to line n of the
// file, counted from 0.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Normal depth of a rectangular channel by bisection: Q = k b d R^(2/3) sqrt(S).
double NormalDepth(double q, double b, double k, double slope) {
    // The flow rises with the depth, so exactly one depth carries q and halving the bracket closes
    // in on it.
    auto flow = [&](double d) { return k * b * d * std::pow(b * d / (b + 2 * d), 2.0 / 3.0) * std::sqrt(slope); };
    // The upper bound doubles until it carries at least q, so the wanted depth lies between lo and
    // hi before the halving starts.
    double lo = 0, hi = 1;
    while (flow(hi) < q) hi *= 2;
    // 200 halvings are more than a double can resolve, so the result is limited by rounding and
    // not by the loop count.
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (flow(mid) < q ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The solver returns depth, hydraulic radius and velocity through its reference arguments. They
// are checked against each other in every case, and against an independent bisection where the
// velocity is high enough.
TEST(ManningSolver, DepthAndVelocityOfARectangularSection) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    auto tg = w.Make(w.Setup(9, 0, 0, 0));
    struct Case {
        float q, width, coefficient, slope;
    };
    const Case cases[] = {
        {1, 5, 30, 0.001f},  {10, 10, 25, 0.002f},   {100, 20, 35, 0.0005f}, {0.01f, 2, 20, 0.01f},
        {500, 50, 40, 0.001f}, {0.5f, 1, 15, 0.05f}, {2000, 80, 30, 0.0002f}, {3, 0.5f, 40, 0.02f},
    };
    int checkedDepths = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Q " << c.q << " b " << c.width << " k " << c.coefficient);
        // v goes in as a starting value and comes back as the result; it must not be 0 here, as
        // the next test shows.
        float d = 0, R = 0, v = 1.0f;
        // The solver takes the square root of the slope, not the slope itself.
        const float s = std::sqrt(c.slope);
        tg->SolveManning(c.q, c.width, d, R, v, c.coefficient, s, 0.005f, 50);
        EXPECT_NEAR(v, c.coefficient * s * std::pow(R, 0.66667), 1e-5 * v);
        EXPECT_NEAR(R, d * c.width / (2 * d + c.width), 1e-6 * R);
        // The velocity from Q / area and the one from Manning's formula need only agree within the
        // absolute tolerance of 0.005 m/s handed to the solver; 1e-6 is room for float rounding.
        EXPECT_LE(std::fabs(c.q / (d * c.width) - v), 0.005 + 1e-6);
        // The tolerance is absolute, so its relative effect grows as the flow slows. At 0.5 m/s,
        // 0.005 is 1 %, which is the bound used for the depth below; slower cases could miss it
        // without breaking the solver's own rule.
        if (v >= 0.5f) {
            ++checkedDepths;
            EXPECT_NEAR(d, NormalDepth(c.q, c.width, c.coefficient, c.slope), 0.01 * d);
        }
    }
    // Keeps the depth comparison from being skipped unnoticed if the cases or the velocities
    // change.
    EXPECT_GE(checkedDepths, 4);
}

// The discharge is 5 here, but the velocity handed in is 0. The solver must then set depth and
// radius to 0 too, overwriting the 1 they held, instead of dividing by a zero velocity.
TEST(ManningSolver, NoFlowGivesNoDepthAndNoVelocity) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    auto tg = w.Make(w.Setup(9, 0, 0, 0));
    float d = 1, R = 1, v = 0;
    tg->SolveManning(5, 10, d, R, v, 30, 0.03f, 0.005f, 50);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(R, 0);
    EXPECT_EQ(v, 0);
}

// Each test runs inside its own scratch directory, since the tables are written and read under
// bare file names.
class WqTable : public ::testing::Test {
protected:
    // Must be declared before cwd: members are built in this order, and cwd takes its path from
    // dir. Destruction runs the other way round, so cwd goes first.
    ScratchDir dir;
    WorkingDirectory cwd{dir.path()};
};

TEST_F(WqTable, RowsFileAndRowLookUp) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    auto tg = w.Make(w.Setup(9, 1, 0, 0, 60, 2));
    // Three intervals between 1 and 1000 l/s/km2 give four rows, spaced by the constant factor
    // 1000^(1/3) = 10.
    tg->SetChannelParams(1, 3, {0}, 2, 0, PlainChannel(), 1, 1000, 3);
    const wqtab& t = tg->Table(1);
    // The leading 0 only fills index 0, because table rows count from 1.
    const double rows[] = {0, 1, 10, 100, 1000};
    for (int r = 1; r <= 4; ++r) {
        EXPECT_NEAR(t.q_spec[r], rows[r], 1e-4 * rows[r]);
        EXPECT_NEAR(t.q_mm[r], rows[r] * 0.0036, 1e-6 * rows[r]);  // 1 l/s/km2 is 0.0036 mm per hour
        // Litres become m3 and the specific discharge is multiplied by the 4 km2 catchment: row 4
        // gives 1000 / 1000 * 4 = 4 m3/s.
        EXPECT_NEAR(t.Q[r], rows[r] / 1000 * 4, 1e-6 * rows[r]);
        // Travel time in hours over the 5000 m channel at the row's mean velocity.
        EXPECT_NEAR(t.t[r], 5000 / t.v[r] / 3600.0, 1e-4 * t.t[r]);
    }
    tg->WriteWqTables();
    const std::vector<std::string> lines = Lines(test::ReadFile("wq_table.001"));
    // 19 lines of title and parameters, 4 of table heading with its two rules, and 4 rows. The
    // rows therefore start at index 23.
    ASSERT_EQ(lines.size(), 19u + 4u + 4u);
    EXPECT_EQ(lines[0], "waterlevel-discharge-table for the channel of subbasin 3 to the outlet of subbasin 9");
    // The file prints the number of rows, 4, although 3 intervals were asked for.
    EXPECT_EQ(lines[15], "intervals for w-q-table[-]        :       4");
    // rfind with position 0 tests only the start of the line, so the computed hydraulic columns
    // after it stay out of this check.
    EXPECT_EQ(lines[23].rfind("  1  0.004    1.0", 0), 0u) << lines[23];
    EXPECT_EQ(lines[26].rfind("  4  3.600 1000.0", 0), 0u) << lines[26];

    struct Row {
        float mm;
        int row;
    };
    // 0, 0.5, 50, 5000 and 10^6 l/s/km2 in mm per hourly step, and no number.
    const Row lookups[] = {{0, 1}, {0.0018f, 1}, {0.18f, 2}, {18, 4}, {3600, 4}, {NAN, 1}, {1e30f, 4}, {-5, 1}};
    // The look-up picks the highest row whose discharge does not exceed the value, held within
    // rows 1 to 4: 0.18 mm is 50 l/s/km2, between 10 and 100, hence row 2. Values below the table,
    // negative ones and NaN end in row 1, values above it in row 4.
    for (const Row& l : lookups) EXPECT_EQ(tg->GetWqTableRow(1, l.mm), l.row) << l.mm;
}

// Pins spacing, trailing blanks and spelling of the header, which a reader of the file may depend
// on. Changing any character of the output breaks this test.
TEST_F(WqTable, FileTextByteForByte) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    auto tg = w.Make(w.Setup(9, 1, 0, 0, 60, 2));
    tg->SetChannelParams(1, 3, {0}, 2, 0, PlainChannel(), 1, 1000, 3);
    tg->WriteWqTables();
    const wqtab& t = tg->Table(1);
    char counts[200];
    // These two counts follow from the computed travel times, so they are taken from the table
    // rather than written as literals. The printed total is two above n_elements.
    std::snprintf(counts, sizeof counts,
                  "number of sub-channels            : %7.0f\ntotal number of storage elements  : %7d  \n", t.n_sc,
                  t.n_elements + 2);
    const std::string expected =
        "waterlevel-discharge-table for the channel of subbasin 3 to the outlet of subbasin 9\n"
        "input parameters from the control file:\n"
        "------------------------------------------\n"
        "storage constant mean channel [h] :    2.00\n"
        "storage constant flood plain [h]  :    4.00\n"
        "width of the mean channel [m]     :    5.00\n"
        "width of flood plains  [m]        :   50.00\n"
        "depth of mean channel  [m]        :    1.00\n"
        "Manning-coef. mean chan[m^(1/3)/s]:   30.00\n"
        "Manning-ceof. flood pl.[m^(1/3)/s]:   15.00\n"
        "slope angle            [1/1]      :  0.0010\n"
        "channel length         [m]        :  5000.0\n"
        "catchment area         [km^2]     :    4.00\n"
        "min. spec. discharge   [l/s/km^2] :     1.0\n"
        "max. spec. discharge   [l/s/km^2] :  1000.0\n"
        "intervals for w-q-table[-]        :       4\n"
        "sub-intervals (time)   [-]        :       2  \n" +
        std::string(counts) + std::string(79, '-') + "\n" +
        "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
        "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n" +
        std::string(79, '-') + "\n";
    const std::string text = test::ReadFile("wq_table.001");
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    char row[200];
    std::snprintf(row, sizeof row, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", 4,
                  t.q_mm[4], t.q_spec[4], t.Q[4], t.dm[4], t.df[4], t.v[4], t.vm[4], t.vf[4], t.t[4], t.delta[4],
                  t.QfQ[4]);
    // Compares the end of the file, so row 4 must be the last text in it, with nothing after its
    // newline.
    EXPECT_EQ(text.substr(text.size() - std::string(row).size()), row);
}

// Zero, negative and NaN inputs must be replaced by usable values instead of being refused. Each
// case spoils a plain channel and looks at one printed line.
TEST_F(WqTable, DefaultsForMissingValues) {
    struct Case {
        const char* what;
        void (*clear)(ChannelValues&);
        // Index into the lines of the file, counted from 0.
        int line;
        const char* printed;
    };
    const Case cases[] = {
        {"storage constants", [](ChannelValues& v) { v.storageMean = 0; v.storageFlood = -2; }, 3,
         "storage constant mean channel [h] :    0.01"},
        {"flood storage", [](ChannelValues& v) { v.storageFlood = NAN; }, 4, "storage constant flood plain [h]  :    0.01"},
        {"mean width", [](ChannelValues& v) { v.widthMean = 0; }, 5, "width of the mean channel [m]     :    0.10"},
        {"flood width", [](ChannelValues& v) { v.widthFlood = -1; }, 6, "width of flood plains  [m]        :    0.10"},
        {"depth", [](ChannelValues& v) { v.depthMean = 0; }, 7, "depth of mean channel  [m]        :    0.10"},
        {"mean coefficient", [](ChannelValues& v) { v.manningMean = 0; }, 8, "Manning-coef. mean chan[m^(1/3)/s]:    1.00"},
        {"flood coefficient", [](ChannelValues& v) { v.manningFlood = 0; }, 9, "Manning-ceof. flood pl.[m^(1/3)/s]:    1.00"},
        {"slope", [](ChannelValues& v) { v.slope = 0; }, 10, "slope angle            [1/1]      :  0.0010"},
        {"slope not a number", [](ChannelValues& v) { v.slope = NAN; }, 10, "slope angle            [1/1]      :  0.0010"},
        {"length", [](ChannelValues& v) { v.length = 0; }, 11, "channel length         [m]        :     1.0"},
        {"area", [](ChannelValues& v) { v.area = 0; }, 12, "catchment area         [km^2]     :    0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
        auto tg = w.Make(w.Setup(9, 1, 0, 0, 60, 1));
        ChannelValues v = PlainChannel();
        c.clear(v);
        // ThrownCode gives 0 when nothing is thrown; the assertion stops here because there would
        // be no table to read.
        ASSERT_EQ(test::ThrownCode([&] { tg->SetChannelParams(1, 3, {0}, 1, 0, v, 1, 1000, 3); }), 0) << w.out.str();
        tg->WriteWqTables();
        EXPECT_EQ(Lines(test::ReadFile("wq_table.001"))[static_cast<std::size_t>(c.line)], c.printed);
    }
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    auto tg = w.Make(w.Setup(9, 1, 0, 0, 60, 1));
    ChannelValues v = PlainChannel();
    v.storageMean = v.storageFlood = v.area = v.slope = 0;
    tg->SetChannelParams(1, 3, {0}, 1, 0, v, 1, 1000, 3);
    // exp(-100): the storage passes its share on at once.
    EXPECT_EQ(tg->Kh(1), static_cast<float>(std::exp(-100.0)));
    // The default constant is 0.01 h and the step is 1 h, so the exponent is -1 / 0.01 = -100.
    EXPECT_EQ(tg->Kv(1), static_cast<float>(std::exp(-100.0)));
    // The file shows this area as 0.00 because it prints two decimals; the value in use is small
    // but above 0.
    EXPECT_EQ(tg->ChannelArea(1), 1e-6f);
    // The default is the rounded root 0.0316 itself, not sqrt(0.001) = 0.0316228, and the exact
    // comparison would notice the difference.
    EXPECT_EQ(tg->SqrtSlope(1), 0.0316f);
    EXPECT_NEAR(tg->Table(1).Q[4], 1e-6, 1e-9);  // 1000 l/s/km2 on 1e-6 km2
}

// Storage constants are hours; the recession factor belongs to one model step.
TEST_F(WqTable, RecessionFactorsFollowTheStepLength) {
    struct Case {
        float dt, k, factor;
    };
    // The factor is exp(-dt / k) with dt turned from minutes into hours: 15 min and 0.5 h give
    // exp(-0.25 / 0.5) = 0.606531, and a daily step with 24 h gives exp(-1) = 0.367879.
    const Case cases[] = {{1440, 24, 0.367879f}, {60, 24, 0.959189f}, {60, 1, 0.367879f}, {15, 0.5f, 0.606531f}};
    for (const Case& c : cases) {
        RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
        auto tg = w.Make(w.Setup(9, 1, 0, 0, c.dt, 1));
        ChannelValues v = PlainChannel();
        v.storageMean = c.k;
        v.storageFlood = c.k;
        tg->SetChannelParams(1, 3, {0}, 1, 0, v, 1, 1000, 3);
        EXPECT_NEAR(tg->Kh(1), c.factor, 1e-6) << c.dt << " " << c.k;
        EXPECT_NEAR(tg->Kv(1), c.factor, 1e-6);
        tg->WriteWqTables();
        char line[80];
        // The file keeps the constant in hours as it was given, not the factor derived from it.
        std::snprintf(line, sizeof line, "storage constant mean channel [h] : %7.2f", c.k);
        EXPECT_EQ(Lines(test::ReadFile("wq_table.001"))[3], line);
    }
}

// Checks the split of the flow between mean channel and flood plain row by row, then how the
// travel times of the whole table set the number of sub-channels and storage elements.
TEST_F(WqTable, FloodPlainSplitAndSubChannels) {
    struct Case {
        float bm, bf, T, nm, nf, L, area, qmax, dt;
        int nSub;
    };
    const Case cases[] = {
        {5, 50, 100, 30, 15, 5000, 4, 1000, 60, 2},       // always below bank depth
        {5, 500, 0.3f, 30, 5, 5000, 4, 1000, 60, 2},      // slowest at qmin
        {2, 2000, 0.2f, 40, 3, 20000, 50, 3000, 60, 2},   // slowest inside the table
        {10, 1000, 0.5f, 30, 2, 10000, 100, 2000, 60, 3}, // slowest inside, qmin slower than qmax
        {3, 300, 0.4f, 35, 8, 8000, 20, 500, 15, 4},
        {20, 100, 2, 30, 10, 100, 500, 1000, 1440, 1},    // short reach in a daily step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bm " << c.bm << " bf " << c.bf << " T " << c.T << " dt " << c.dt);
        RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
        auto tg = w.Make(w.Setup(9, 1, 0, 0, c.dt, c.nSub));
        ChannelValues v = PlainChannel();
        v.widthMean = c.bm;
        v.widthFlood = c.bf;
        v.depthMean = c.T;
        v.manningMean = c.nm;
        v.manningFlood = c.nf;
        v.length = c.L;
        v.area = c.area;
        tg->SetChannelParams(1, 3, {0}, c.nSub, 0, v, 1, c.qmax, 8);
        const wqtab& t = tg->Table(1);
        for (int r = 1; r <= 9; ++r) {
            SCOPED_TRACE(r);
            // Up to bank depth the flood plain carries nothing, so the two-part checks below would
            // have no meaning.
            if (t.dm[r] <= c.T) {
                EXPECT_EQ(t.QfQ[r], 0);
                EXPECT_EQ(t.vf[r], 0);
                continue;
            }
            // Both parts carry the whole discharge and end at one water level.
            const double Qf = t.QfQ[r] * t.Q[r];
            // QfQ is the flood plain's share of the discharge; the mean channel carries the rest.
            const double Qm = t.Q[r] - Qf;
            // The solver leaves a velocity error of up to 0.005 m/s. Multiplied by the
            // cross-section it becomes a discharge error, hence a bound that grows with depth and
            // width.
            EXPECT_NEAR(t.vm[r] * t.dm[r] * c.bm, Qm, 0.006 * t.dm[r] * c.bm + 1e-6);
            EXPECT_NEAR(t.vf[r] * t.df[r] * c.bf, Qf, 0.006 * t.df[r] * c.bf + 1e-6);
            // The flood plain begins at bank depth, so one common water level means the two depths
            // differ by just that depth.
            EXPECT_NEAR(t.dm[r] - t.df[r], c.T, 0.01 + 1e-6);
            // The row's velocity is the mean of both parts weighted by their discharge, not by
            // their area.
            EXPECT_NEAR(t.v[r], (Qm * t.vm[r] + Qf * t.vf[r]) / t.Q[r], 1e-4 * t.v[r]);
        }
        // The smallest number of sub-channels whose reaches differ by at
        // most one step between qmin and qmax.
        const double spread = static_cast<double>(t.t[1]) - t.t[9];
        const double step = c.dt / 60.0;
        const int n = static_cast<int>(t.n_sc);
        EXPECT_EQ(static_cast<float>(n), t.n_sc);
        EXPECT_GE(n, 1);
        EXPECT_LE(spread / n, step);
        // With one sub-channel fewer the spread per sub-channel must exceed a step, which proves n
        // is the smallest. A spread of 2.5 h at hourly steps gives n = 3: 2.5 / 3 fits, 2.5 / 2
        // does not.
        if (n > 1) {
            EXPECT_GT(spread / (n - 1), step);
        }
        int largest = 0;
        for (int r = 1; r <= 9; ++r) {
            // Travel time of one sub-channel in sub-intervals, cut down to a whole number: 5 h at
            // hourly steps with 2 sub-intervals and 3 sub-channels is 10 / 3, so 3.
            EXPECT_EQ(t.delta[r], static_cast<int>(t.t[r] * 60 / c.dt * c.nSub / n));
            // All rows are searched because the slowest one may lie inside the table, not at
            // either end.
            largest = std::max(largest, t.delta[r]);
        }
        EXPECT_EQ(t.largest_delta, largest);
        // Each sub-channel needs room for one step's sub-intervals plus the longest delay: with 2
        // sub-intervals, delay 3 and 3 sub-channels, (2 + 3) * 3 = 15.
        EXPECT_EQ(t.n_elements, (c.nSub + largest) * n);
        // The argument acts as a running maximum: the larger of it and the table's element count
        // comes back.
        EXPECT_EQ(tg->GetMaxStorageElements(0), t.n_elements);
        EXPECT_EQ(tg->GetMaxStorageElements(100000), 100000);
    }
}

TEST_F(WqTable, FirstLinesAndNamesOfSummedTributariesAndInflows) {
    RoutingWorld w({1, 2, 3, 4, 5}, {0.2, 0.2, 0.2, 0.2, 0.2}, 10);
    // One plain tributary, two summed ones and one inflow; the channels are numbered in that
    // order, 1 to 4.
    RoutedSubbasinSetup s = w.Setup(5, 1, 2, 1);
    auto tg = w.Make(s);
    tg->SetChannelParams(1, 4, {0}, 1, 0, PlainChannel(), 1, 1000, 3);
    // The list starts with its own length: 2 more subbasins, namely 2 and 3, which join subbasin 1
    // in the title.
    tg->SetChannelParams(2, 1, {2, 2, 3}, 1, 0, PlainChannel(), 1, 1000, 3);
    tg->SetChannelParams(3, 2, {0}, 1, 0, PlainChannel(), 1, 1000, 3);
    tg->SetInflowMode(4, 2, 1, "", 0, 1.5f, 0, 2001, 1, 1, 24);
    tg->SetChannelParams(4, 2, {0}, 1, 0, PlainChannel(), 1, 1000, 3);
    // A directory where a table goes: reported, and the others are written.
    std::filesystem::create_directory("wq_table.004");
    tg->WriteWqTables();
    EXPECT_EQ(w.out.str(), "error opening file wq_table.004 (check user rights or disk space)\n");
    // The file's number is the source subbasin's place in the world's list, not the channel
    // number: channel 2 starts at subbasin 1 and writes 001.
    EXPECT_EQ(Lines(test::ReadFile("wq_table.001"))[0],
              "waterlevel-discharge-table for the channel of subbasins 1, 2 and 3 to the outlet of subbasin 5");
    EXPECT_EQ(Lines(test::ReadFile("wq_table.002"))[0],
              "waterlevel-discharge-table for the channel of subbasins 2 and 0 to the outlet of subbasin 5");
    EXPECT_EQ(Lines(test::ReadFile("wq_tabZL.007"))[0],
              "waterlevel-discharge-table for the channel of inflow 2 to the outlet of subbasin 5");
    EXPECT_EQ(tg->SumtribList(2), (std::vector<int>{2, 2, 3}));
    // A plain tributary keeps no list.
    EXPECT_TRUE(tg->SumtribList(1).empty());
}

TEST_F(WqTable, SummedTributariesOfThreeSubbasins) {
    RoutingWorld w({3, 4, 5, 9}, {0.1, 0.2, 0.3, 0.4}, 10);
    auto tg = w.Make(w.Setup(9, 0, 1, 0));
    tg->SetChannelParams(1, 3, {2, 4, 5}, 1, 0, PlainChannel(), 1, 1000, 3);
    tg->WriteWqTables();
    EXPECT_EQ(Lines(test::ReadFile("wq_table.001"))[0],
              "waterlevel-discharge-table for the channel of subbasins 3, 4 and 5 to the outlet of subbasin 9");
}

// Settings that cannot give a table must end in an exception with a fixed code and a message. Code
// 17 covers the discharge range and travel times, 41 a source that is not among the subbasins.
TEST_F(WqTable, RefusedSettings) {
    struct Case {
        const char* what;
        int code;
        float qmin, qmax, nWq, area;
        int source;
        const char* message;
    };
    const Case cases[] = {
        {"qmin 0", 17, 0, 1000, 3, 4, 3, "(qmin 0, qmax 1000, intervals 3)"},
        {"qmax below qmin", 17, 10, 5, 3, 4, 3, "(qmin 10, qmax 5, intervals 3)"},
        {"no interval", 17, 1, 1000, 0.5f, 4, 3, "intervals 0.5)"},
        // 1e-30 l/s/km2 on a micro-catchment carries no water at all.
        {"no finite travel time", 17, 1e-30f, 1000, 3, 1e-20f, 3, "no finite travel time at 1e-30 l/s/km2"},
        {"travel time of ages", 17, 1e-12f, 1000, 3, 1e-6f, 3, "too long for its storage elements"},
        {"tributary without subbasin", 41, 1, 1000, 3, 4, 7,
         "there cant be a tributary with code 7 for no subbasin (according to zones)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
        auto tg = w.Make(w.Setup(9, 1, 0, 0));
        ChannelValues v = PlainChannel();
        v.area = c.area;
        EXPECT_EQ(test::ThrownCode([&] { tg->SetChannelParams(1, c.source, {0}, 1, 0, v, c.qmin, c.qmax, c.nWq); }),
                  c.code);
        // Only a part of the message is looked for, so its other wording may change.
        EXPECT_NE(w.out.str().find(c.message), std::string::npos) << w.out.str();
    }
}

// The message must let a user find the faulty channel, so it has to name subbasin, channel and
// qmin. The discharge is 1e-30 / 1000 * 1e-20 = 1e-53 m3/s, far below the smallest positive float.
TEST(WqTableMessages, NoFiniteTravelTimeNamesSubbasinChannelAndQmin) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    auto tg = w.Make(w.Setup(9, 1, 0, 0));
    ChannelValues v = PlainChannel();
    v.area = 1e-20f;
    EXPECT_EQ(test::ThrownCode([&] { tg->SetChannelParams(1, 3, {0}, 1, 0, v, 1e-30f, 1000, 3); }), 17);
    EXPECT_NE(w.out.str().find("subbasin 9, channel 1"), std::string::npos) << w.out.str();
    EXPECT_NE(w.out.str().find("qmin 1e-30"), std::string::npos) << w.out.str();
}

}  // namespace
}  // namespace tamsel
