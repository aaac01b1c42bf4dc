// The routing module's initialisation and step driver: internal inflows
// and their abstractions, the initialization passes, the observed-discharge
// ring and the goodness-of-fit report.
#include "routing/abfluss.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/routing/routing_steps.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::Channel;
using test::RoutedRun;
using test::RoutingControl;
using test::RoutingModuleWorld;
using test::StepDate;

// For tests that do not check the channel's shape. With storage constants of 2 and 4 hours it
// settles well within the 150 steps of the longest run.
const std::string kChannel = Channel(2, 4, 5, 50, 1, 30, 15, 0.001, 5000, 4);

// The descriptor "1 1" ties zone 1 to the first value column of the observed file. A test that
// needs more columns replaces the list afterwards.
RoutingControl Control(const std::string& descriptions, int dt = 60) {
    RoutingControl c;
    c.dt = std::to_string(dt);
    c.descriptors = {"1 1"};
    c.descriptions = descriptions;
    return c;
}

TEST(RoutingInitialisation, InitializationPassesFollowTheTravelTimesAtTheLowestFlow) {
    RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
    RoutedRun run(w, Control("TG 2 (area = 6, factor = 1)\n   OL 1 " + kChannel + "\nTG 3 (area = 10, factor = 1)\n   OL 2 " +
                             Channel(2, 4, 3, 50, 1, 30, 15, 0.0002, 20000, 6) + "\n"),
                  60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    long hours = 0;
    // Row 1 of the table holds the lowest flow. Each TG's travel time is cut to whole hours before
    // adding: 3.7 and 25.6 hours would count as 3 + 25 = 28 passes at a step of 60 minutes, not
    // 29.
    for (int k = 1; k <= 2; ++k) hours += static_cast<long>(std::floor(run.r->Tg(k).Table(1).t[1]));
    const int passes = std::max(1, static_cast<int>(std::ceil(hours / 60.0 * 60)));
    // With a result of 1, the lower limit could hide a wrong sum.
    ASSERT_GT(passes, 1);
    // Drops what was printed while the control was read, so the comparison sees the output of Init
    // alone, with one dot per pass.
    w.out.str("");
    run.Init();
    EXPECT_EQ(w.out.str(), "checking connection of internal inflows and abstractions\n"
                           "routing the initialization discharges (" + std::to_string(passes) + " times)\n" +
                               std::string(static_cast<std::size_t>(passes), '.') + "\n");
    EXPECT_EQ(run.r->InitializationPasses(), passes);
}

TEST(RoutingInitialisation, WithLakeGridsReadNoPassRuns) {
    RoutingModuleWorld w({1, 2}, {0.5, 0.5}, 10);
    w.world.AddGrid("lake_codes", -1);
    RoutingControl c = Control("TG 2 (area = 10, factor = 1)\n   OL 1 " + kChannel + "\n");
    c.rules = "[lake_model]\n0  flow control\n7\n7\n7\n1  readgrids\n";
    RoutedRun run(w, c, 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    w.out.str("");
    run.Init();
    EXPECT_EQ(w.out.str(), "checking connection of internal inflows and abstractions\n");
    // Routed all the same, from the storages as they are.
    run.Runoff(2) = 1;
    run.Step();
    // Subbasin 1 has no runoff and its channel is empty, so only subbasin 2 adds water: 1 mm on
    // its half of the area is 0.5 mm over the TG.
    EXPECT_NEAR(run.Flow(2), 0.5, 1e-6);
}

// The first case depends on order: the AL of TG 1 takes the inflow, and that of TG 2, described
// second, finds it occupied.
TEST(RoutingInitialisation, InternalAbstractionsAndInflowsPairOneToOne) {
    const std::string head = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    const std::string zl = "   ZL 1 mode = intern " + kChannel + "\n";
    const std::string al = "   AL 1 = intern 0 0.5 10 mm\n";
    struct Case {
        const char* what;
        std::string descriptions;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"two abstractions for one inflow",
         "TG 1 (area = 3, factor = 1)\n" + al + "TG 2 (area = 3, factor = 1)\n" + al + "TG 3 (area = 4, factor = 1)\n" + zl,
         300,
         head + "in routing description 2 for TG 2:\nInflow 1 is already connected to an internal abstraction.\n"
                "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
        {"abstraction and inflow in one TG", "TG 1 (area = 3, factor = 1)\n" + zl + al, 301,
         head + "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
                "routing-subbasin TG 1.\nthis is not allowed\n"},
        {"inflow without abstraction", "TG 3 (area = 4, factor = 1)\n" + zl, 302,
         head + "in routing description 1 for TG 3:\nInternal Inflow ZL 1 has no conenction to an internal "
                "abstraction.\nthis is not allowed\n"},
        {"abstraction without inflow", "TG 1 (area = 3, factor = 1)\n" + al, 303,
         head + "in routing description 1 for TG 1:\nInternal abstraction AL 1 is not connected to any internal "
                "inflow.\n"},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
        RoutedRun run(w, Control(c.descriptions), 60);
        // The descriptions themselves are read without error; the pairing is checked later, in
        // InitRouting.
        ASSERT_TRUE(run.Ok()) << c.what << "\n" << w.out.str();
        // The two calls of RoutedRun::Init are made separately here, so InitRouting alone runs
        // inside the lambda that catches the code.
        run.r->SetRunoffArrays(run.Qg);
        w.out.str("");
        EXPECT_EQ(test::ThrownCode([&] { run.r->InitRouting(); }), c.code) << c.what;
        // Compared letter for letter: a message reworded in the module has to be reworded here
        // too.
        EXPECT_EQ(w.out.str(), "checking connection of internal inflows and abstractions\n" + c.message) << c.what;
    }
}

// An observed file with one value column, records from the model start on.
void WriteObserved(RoutingModuleWorld& w, const std::vector<double>& values, int dt) {
    // The last header line carries a date before the model start. The reader has to pass over it,
    // so that step 1 gets the first entry of values.
    std::string text = "observed specific discharge\nYY MM DD HH q1\n2000 12 31 24 -1\n";
    StepDate date(dt);
    for (double v : values) {
        char value[32];
        std::snprintf(value, sizeof value, "%g", v);
        // With dt = 60 the first record is hour 24 of 1 January and the second hour 1 of 2
        // January, the same dates that RoutedRun gives to its steps.
        text += date.Record() + " " + value + "\n";
        date.Next();
    }
    w.dir.write("observed.txt", text);
}

// One fit value of zone column 1 in the report: the line of label at shift s.
double ReportValue(const std::string& report, const std::string& label, int s) {
    // The leading newline ties the label to the start of a line, and the tabs keep shift 1 from
    // matching 10. A missing line gives -1e9, which fails the comparison instead of throwing.
    const std::string key = "\n" + label + "\t" + std::to_string(s) + "\t";
    const std::size_t at = report.find(key);
    if (at == std::string::npos) return -1e9;
    return std::stod(report.substr(at + key.size()));
}

std::string FourDecimals(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

TEST(RoutingFit, ShiftedSeriesAgainstTheRecomputedMeasures) {
    // The annual flows of the Nile at Aswan, 1871-1970 (10^8 m3).
    const std::vector<double> nile = {
        1120, 1160, 963,  1210, 1160, 1160, 813,  1230, 1370, 1140, 995,  935,  1110, 994,  1020, 960,  1180,
        799,  958,  1140, 1100, 1210, 1150, 1250, 1260, 1220, 1030, 1100, 774,  840,  874,  694,  940,  833,
        701,  916,  692,  1020, 1050, 969,  831,  726,  456,  824,  702,  1120, 1100, 832,  764,  821,  768,
        845,  864,  862,  698,  845,  744,  796,  1040, 759,  781,  865,  845,  944,  984,  897,  822,  1010,
        771,  676,  649,  846,  812,  742,  801,  1040, 860,  874,  848,  890,  744,  749,  838,  1050, 918,
        986,  797,  923,  975,  815,  1020, 906,  901,  1170, 912,  746,  919,  718,  714,  740};
    ASSERT_EQ(nile.size(), 100u);
    RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
    WriteObserved(w, nile, 1440);
    // The TG takes in subbasin 2 only, so zone 1 is not routed and its simulated flow is exactly
    // the runoff set below.
    RoutedRun run(w, Control("TG 3 (area = 7, factor = 1)\n   OL 2 " + kChannel + "\n", 1440), 1440);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    const int steps = 98;
    // Step k is simulated with the observed value of step k - 1, the first one being repeated. The
    // series therefore fits perfectly at shift -1 and nowhere else.
    auto simulated = [&](int k) { return nile[static_cast<std::size_t>(std::max(k - 2, 0))]; };
    run.Runoff(1) = static_cast<float>(simulated(0));
    run.Init();
    for (int k = 1; k <= steps; ++k) {
        run.Runoff(1) = static_cast<float>(simulated(k));
        run.Step();
        EXPECT_DOUBLE_EQ(run.r->Statistics()->ObservedEntry().current[1], nile[static_cast<std::size_t>(k - 1)]) << k;
    }
    run.r->SetInitialized(1);
    // Comes before the file is read, as the fit report must be complete by then.
    run.r->FreeMemory();
    const std::string report = test::ReadFile(w.dir.file("routed.sta"));

    for (const char* label : {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"})
        EXPECT_EQ(FourDecimals(ReportValue(report, label, -1)), "1.0000") << label;
    for (int shift : {0, 1}) {
        for (int logarithmic = 0; logarithmic <= 1; ++logarithmic) {
            std::vector<double> o, d;
            for (int k = 1; k <= steps; ++k) {
                // At shift 0, step 3 compares the observed 963 with the simulated 1160. 98 steps
                // keep shift 1 within the data, the last index used being 98.
                const double obs = nile[static_cast<std::size_t>(std::min(k - 1 + shift, 99))];
                const double sim = simulated(k);
                o.push_back(logarithmic ? std::log(obs) : obs);
                d.push_back((logarithmic ? std::log(sim) : sim) - o.back());
            }
            const double n = static_cast<double>(o.size());
            double mo = 0, md = 0;
            for (std::size_t i = 0; i < o.size(); ++i) {
                mo += o[i] / n;
                md += d[i] / n;
            }
            // sq sums the raw differences and vd those around their mean. A simulation that is too
            // high by a constant 10 would have vd = 0 and a coefficient of 1, while its R-square
            // stays below 1.
            double vo = 0, vd = 0, sq = 0;
            for (std::size_t i = 0; i < o.size(); ++i) {
                vo += (o[i] - mo) * (o[i] - mo) / (n - 1);
                vd += (d[i] - md) * (d[i] - md) / (n - 1);
                sq += d[i] * d[i] / (n - 1);
            }
            const std::string r2 = logarithmic ? "log. R-square" : "lin. R-square";
            const std::string cv = logarithmic ? "coeff.var.log" : "coeff.var.lin";
            // The report writes the labels of the unshifted line in capitals, and the search is
            // case-sensitive.
            const std::string r2Label = shift == 0 ? (logarithmic ? "LOG. R-SQUARE" : "LIN. R-SQUARE") : r2;
            const std::string cvLabel = shift == 0 ? (logarithmic ? "COEFF.VAR.LOG" : "COEFF.VAR.LIN") : cv;
            EXPECT_EQ(FourDecimals(ReportValue(report, r2Label, shift)), FourDecimals(1 - sq / vo)) << r2 << shift;
            EXPECT_EQ(FourDecimals(ReportValue(report, cvLabel, shift)), FourDecimals(1 - vd / vo)) << cv << shift;
        }
    }
}

TEST(RoutingFit, ShortObservedFileRepeatsItsLastRecordThenStops) {
    RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
    std::vector<double> values;
    for (int i = 1; i <= 15; ++i) values.push_back(i);
    WriteObserved(w, values, 60);
    StepDate fifteenth(60);
    // 14 steps on from hour 24 of 1 January lead to hour 14 of 2 January, the date of the last
    // record.
    for (int i = 1; i < 15; ++i) fifteenth.Next();
    RoutedRun run(w, Control("TG 3 (area = 7, factor = 1)\n   OL 2 " + kChannel + "\n"), 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Init();
    const std::string since = "end of discharge file reached since " + std::to_string(fifteenth.day) + "." +
                              std::to_string(fifteenth.month) + "." + std::to_string(fifteenth.year) + ", " +
                              std::to_string(fifteenth.hour) + ". h...\n";
    for (int k = 1; k <= 20; ++k) {
        w.out.str("");
        run.Step();
        const std::string text = w.out.str();
        // The file is read ahead of the current step: with 15 records its end is met at step 5,
        // ten steps before the last record is due. From step 15 on the message with the date takes
        // over.
        EXPECT_EQ(text.find("end of discharge file reached!\n") != std::string::npos, k >= 5 && k <= 14) << k << text;
        EXPECT_EQ(text.find(since) != std::string::npos, k >= 15) << k << text;
        // The count of fitted steps stops at 13, although observed values are still supplied after
        // that.
        EXPECT_EQ(run.r->FitSteps(), std::min(k, 13)) << k;
        // Each step's own record, the last one repeated, then nothing.
        const float expected = k <= 15 ? static_cast<float>(k) : k <= 24 ? 15.0f : 0.0f;
        // Row 10 is the current step's place in the ring. Steps 16 to 20 see the 15 of the last
        // record again.
        EXPECT_FLOAT_EQ(run.r->ObservedRow(10)[1], expected) << k;
    }
}

TEST(RoutingFit, TimeOffsetLeavesTheFirstStepsOut) {
    RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
    WriteObserved(w, std::vector<double>(40, 2.0), 60);
    RoutingControl c = Control("TG 3 (area = 7, factor = 1)\n   OL 2 " + kChannel + "\n");
    c.offset = "5";
    RoutedRun run(w, c, 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Init();
    for (int k = 1; k <= 12; ++k) {
        // The dry step must lie after the offset of 5, or it would be left out of both tables
        // anyway.
        run.Runoff(1) = k == 8 ? 0.0f : 1.0f;
        run.Step();
    }
    // Steps 6 to 12 count, which makes 7 in the linear table. The logarithmic one has 6, since
    // step 8 has no logarithm.
    EXPECT_EQ(run.r->FitRecord(0, 10, 1)[0], 12 - 5);
    // A routed flow of 0 counts in the linear table only.
    EXPECT_EQ(run.r->FitRecord(1, 10, 1)[0], 12 - 5 - 1);
    EXPECT_EQ(run.r->FitRecord(0, 10, 2)[0], 0);  // no observed column
}

TEST(RoutingFit, ListedZonesGetTheirObservedValuesAtTheirListPlaces) {
    RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
    // Slot 0 is unused; place 1 belongs to zone 3, place 3 to zone 1. The reversed order shows
    // whether values are stored by list place or by zone number.
    w.outputList = {0, 3, 2, 1};
    std::string text = "observed\n";
    StepDate date(60);
    for (int i = 1; i <= 5; ++i) {
        // The second column is ten times the first, so a mixed-up column shows at once: step 2
        // must give 20 for zone 3 and 2 for zone 1.
        text += date.Record() + " " + std::to_string(i) + " " + std::to_string(10 * i) + "\n";
        date.Next();
    }
    w.dir.write("observed.txt", text);
    RoutingControl c = Control("TG 3 (area = 10, factor = 1)\n   OL 1 " + kChannel + "\n");
    c.statistics = "routed.sta 5001";
    c.descriptors = {"1 1", "3 2"};
    RoutedRun run(w, c, 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Init();
    for (int k = 1; k <= 3; ++k) {
        run.Step();
        const double* observed = run.r->Statistics()->ObservedEntry().current;
        EXPECT_DOUBLE_EQ(observed[1], 10 * k) << k;  // zone 3
        EXPECT_DOUBLE_EQ(observed[2], 0) << k;       // zone 2 has no column
        EXPECT_DOUBLE_EQ(observed[3], k) << k;       // zone 1
    }
}

TEST(RoutingFit, ObservedInputWithoutAnObservedFileRoutesTheRunoff) {
    // Method 2 without its file routes as method 1; with the file the gauged
    // source's channel takes the observed value.
    struct Case {
        const char* what;
        std::string method;
        bool file;
    };
    const std::vector<Case> cases = {{"method 1", "1", false}, {"method 2, no file", "2", false}, {"method 2", "2", true}};
    std::vector<std::vector<float>> flows;
    for (const Case& c : cases) {
        RoutingModuleWorld w({1, 2, 3}, {0.3, 0.3, 0.4}, 10);
        // 160 records reach beyond the 150 steps, so the observed input stays at 7 mm to the end.
        if (c.file) WriteObserved(w, std::vector<double>(160, 7.0), 60);
        RoutingControl control = Control("TG 3 (area = 10, factor = 1)\n   OL 1 " + kChannel + "\n");
        control.method = c.method;
        RoutedRun run(w, control, 60);
        ASSERT_TRUE(run.Ok()) << c.what << "\n" << w.out.str();
        run.Runoff(1) = 2;
        run.Runoff(3) = 1;
        run.Init();
        flows.emplace_back();
        for (int k = 1; k <= 150; ++k) {
            run.Step();
            flows.back().push_back(run.Flow(3));
        }
    }
    // Exact equality of the floats is meant: without the file, method 2 must take the same path as
    // method 1.
    EXPECT_EQ(flows[0], flows[1]);
    // Settled: the own share 0.4 of 1 mm and the channel's 0.3 / 0.7 of its
    // input, 2 mm routed or 7 mm observed.
    EXPECT_NEAR(flows[0].back(), 1 * 0.4 / 0.7 + 2 * 0.3 / 0.7, 1e-3);
    // The weights are areas, 4 km2 of the TG's own and 3 km2 upstream out of 7. That gives 1.0 /
    // 0.7 = 1.429 mm with the runoff and 2.5 / 0.7 = 3.571 mm with the observed value.
    EXPECT_NEAR(flows[2].back(), 1 * 0.4 / 0.7 + 7 * 0.3 / 0.7, 1e-3);
}

}  // namespace
}  // namespace tamsel
