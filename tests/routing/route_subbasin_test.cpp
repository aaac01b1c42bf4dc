// The routing of routed subbasins step by step: channel storages against
// their closed forms, the translation queue, leakage, internal inflows,
// reservoir water for irrigation and the water balance of a whole network.
#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/routing/routing_steps.h"
#include "tests/routing/routing_world.h"

namespace tamsel {
namespace {

using test::Channel;
using test::RoutedRun;
using test::RoutingControl;
using test::RoutingModuleWorld;
using test::RoutingWater;

// No delay (1 m long) and no flood plain (1000 m deep).
std::string ShortChannel(double K, double area) { return Channel(K, K, 5, 50, 1000, 30, 15, 0.001, 1, area); }

// Sets just what these tests vary: the step in minutes, the number of sub-intervals and the TG
// descriptions. The flow table keeps its range of 1 to 1000 in 20 intervals, and the descriptor
// list is emptied, so no zone is tied to an observed column.
RoutingControl Control(const std::string& descriptions, int dt, int nSub) {
    RoutingControl c;
    c.dt = std::to_string(dt);
    c.settings = "1 1000 20 " + std::to_string(nSub) + "   qmin, qmax, intervals, sub-intervals";
    c.descriptors = {};
    c.descriptions = descriptions;
    return c;
}

// A linear storage keeps the fraction k = exp(-dt / K) of its water over a step, so 1 mm put in
// during step 1 leaves as (1 - k), (1 - k) k, (1 - k) k^2 and so on. With dt in minutes and K in
// hours, 60 and 2 give exp(-0.5), 1440 and 24 give exp(-1).
TEST(RoutedChannel, UnitPulseLeavesAsALinearStorage) {
    struct Case {
        int dt;
        double K;
        double k;
    };
    for (const Case& c : {Case{60, 2, std::exp(-0.5)}, Case{1440, 24, std::exp(-1.0)}}) {
        // The whole area belongs to subbasin 1 and none to subbasin 2, so the flow at 2 is the
        // channel's outflow without runoff of its own mixed in.
        RoutingModuleWorld w({1, 2}, {1.0, 0.0}, 100);
        RoutedRun run(w, Control("TG 2 (area = 100, factor = 1)\n   OL 1 " + ShortChannel(c.K, 100) + "\n", c.dt, 1),
                      c.dt);
        ASSERT_TRUE(run.Ok()) << w.out.str();
        run.Init();
        double volume = 0;
        for (int n = 1; n <= 60; ++n) {
            run.Runoff(1) = n == 1 ? 1.0f : 0.0f;
            run.Step();
            const double out = run.Flow(2);
            // For K = 2, k is 0.6065: step 1 gives 0.3935 mm and step 2 gives 0.2387 mm.
            EXPECT_NEAR(out, (1 - c.k) * std::pow(c.k, n - 1), 1e-6) << "dt " << c.dt << ", step " << n;
            volume += out;
        }
        // After 60 steps the storage still holds k^60, at most exp(-30), so the outflows add up to
        // the whole pulse within float rounding.
        EXPECT_NEAR(volume, 1.0, 1e-5) << "dt " << c.dt;
    }
}

TEST(RoutedChannel, WithoutStorageTheChannelOnlyDelays) {
    RoutingModuleWorld w({1, 2}, {1.0, 0.0}, 500);
    RoutedRun run(w,
                  Control("TG 2 (area = 500, factor = 1)\n   OL 1 " +
                              Channel(0, 0, 3, 50, 0.5, 25, 10, 0.0005, 5000, 500) + "\n",
                          60, 4),
                  60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    const wqtab& table = run.r->Tg(1).Table(1);
    EXPECT_EQ(table.n_sc, 4);
    EXPECT_EQ(table.delta[1], 4);
    EXPECT_EQ(table.largest_delta, 6);
    // The flows drawn below must meet one delay only. A row with another delay, such as the 4 of
    // row 1, would change the queue during the run, and the comparison with the input of six steps
    // earlier would no longer hold.
    for (int row = 3; row <= 9; ++row) EXPECT_EQ(table.delta[static_cast<std::size_t>(row)], 6) << row;

    // l/s/km2 in mm per hour step.
    const double toMm = 0.0036;
    const double initial = 3 * toMm;
    // Has to be set before Init, which fills the queue with it: 3 * 0.0036 = 0.0108 mm, handed out
    // again during the first six steps.
    run.Runoff(1) = static_cast<float>(initial);
    run.Init();
    const double before = RoutingWater(*run.r);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> specific(3, 10);
    std::vector<double> in;
    double volumeIn = 0, volumeOut = 0;
    for (int n = 1; n <= 100; ++n) {
        const auto q = static_cast<float>(specific(random) * toMm);
        // Kept after the rounding to float, as the channel receives it, so the later comparison is
        // free of that conversion error.
        in.push_back(q);
        run.Runoff(1) = q;
        run.Step();
        // 4 sub-channels of 6 sub-intervals: 24 sub-intervals, 6 steps.
        const double expected = n > 6 ? in[static_cast<std::size_t>(n - 7)] : static_cast<float>(initial);
        EXPECT_NEAR(run.Flow(2), expected, 1e-6 * expected) << n;
        volumeIn += q * 500.0 * 1000;
        volumeOut += run.Flow(2) * 500.0 * 1000;
    }
    // mm times km2 times 1000 gives m3. What went in and did not come out must lie in the queue;
    // its content was first taken after Init, so the initial filling does not count as inflow.
    EXPECT_NEAR(volumeIn - volumeOut, RoutingWater(*run.r) - before, 1e-6 * volumeIn);
}

// When the delay changes between two steps, the queue has too many or too few waiting values. The
// reserve books the difference, positive for values taken out and negative for values put in, so
// no water appears or vanishes.
TEST(RoutedChannel, TranslationReserveKeepsWhatTheQueueChanges) {
    // One sub-channel whose delay falls from 11 to 2 sub-intervals as the
    // flow rises; no storage, so what leaves is what the queue hands on.
    const std::string channel = Channel(0, 0, 5, 50, 1, 30, 15, 0.001, 800, 100);
    struct Case {
        const char* what;
        float start, queued, next;  // mm per step: initial flow, queued value, new flow
    };
    const std::vector<Case> cases = {
        {"shorter delay, new above queued", 0.02f, 0.02f, 2.0f},
        {"shorter delay, new below queued", 0.02f, 5.0f, 2.0f},
        {"longer delay, queued below new", 2.0f, 0.01f, 0.02f},
        {"longer delay, queued above new", 2.0f, 2.0f, 0.02f},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld world({1, 2}, {1.0, 0.0}, 100);
        RoutedRun run(world, Control("TG 2 (area = 100, factor = 1)\n   OL 1 " + channel + "\n", 60, 10), 60);
        ASSERT_TRUE(run.Ok()) << world.out.str();
        routingclass& tg = run.r->Tg(1);
        wqtab& table = tg.Table(1);
        // The positions changed below, 11 upwards, follow the 10 sub-intervals of the first
        // sub-channel. Further sub-channels would have blocks of their own in the same queue.
        ASSERT_EQ(table.n_sc, 1);
        const int d0 = table.delta[static_cast<std::size_t>(tg.GetWqTableRow(1, c.start))];
        const int d1 = table.delta[static_cast<std::size_t>(tg.GetWqTableRow(1, c.next))];
        ASSERT_NE(d0, d1) << c.what;
        run.Runoff(1) = c.start;
        run.Init();
        ASSERT_EQ(table.fillpos[1], 10 + d0) << c.what;
        ASSERT_FLOAT_EQ(table.Qreserve[0][1], 0) << c.what;
        std::vector<float>& queue = run.r->Queues()[0][1];
        // Overwrites the waiting values so they can differ from the flow that set the delay. The
        // water content is measured after this, because the change adds or removes water that no
        // inflow accounts for.
        for (int m = 11; m <= table.fillpos[1]; ++m) queue[static_cast<std::size_t>(m)] = c.queued;
        const double before = test::ChannelWater(*run.r, tg, 1);

        run.Runoff(1) = c.next;
        run.Step();
        const double reserve = table.Qreserve[0][1];
        // With delays of 11 and 2 sub-intervals, nine waiting values drop out: 9 * 0.02 = 0.18
        // goes into the reserve in the first case and 9 * 5 = 45 in the second.
        if (d1 < d0) {
            // Every replaced queued value, whatever the new one.
            EXPECT_NEAR(reserve, (d0 - d1) * static_cast<double>(c.queued), 1e-6) << c.what;
        } else {
            // The gap of a longer delay is filled with the smaller of the two flows and the
            // reserve is charged for it. From 2 to 11 sub-intervals, nine values of 0.01 leave it
            // at -0.09 and nine of 0.02 at -0.18.
            const double fill = std::min(c.queued, c.next);
            EXPECT_NEAR(reserve, -(d1 - d0) * fill, 1e-6) << c.what;
            EXPECT_LT(reserve, 0) << c.what;
        }
        // Queue, reserve and outflow together hold what they held and got.
        const double in = c.next * 100.0 * 1000;
        const double out = run.Flow(2) * 100.0 * 1000;
        EXPECT_NEAR(test::ChannelWater(*run.r, tg, 1) - before, in - out, 1e-6 * (in + before)) << c.what;
    }
}

TEST(RoutedChannel, ConstantRunoffSettlesToItselfOnFloodPlains) {
    // 1 mm per hour on every subbasin: 50 km2 give 13.8889 m3/s at the outlet.
    RoutingModuleWorld w({1, 2, 3, 4, 5}, {0.2, 0.2, 0.2, 0.2, 0.2}, 50);
    const std::string flood = Channel(2, 10, 3, 50, 0.5, 25, 10, 0.0005, 5000, 30);
    RoutingControl c = Control("TG 4 (area = 40, factor = 1)\n   OL 1 " + flood + "\n   SUMTRIB 2 & 3 " + flood +
                                   "\nTG 5 (area = 50, factor = 1)\n   OL 4 " + flood + "\n",
                               60, 4);
    RoutedRun run(w, c, 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Init();
    // Set after Init, so the channels have to fill up first. 400 hourly steps are long against
    // storage constants of 2 and 10 hours; once settled, storage and delay no longer show in the
    // flow.
    for (int code : {1, 2, 3, 4, 5}) run.Runoff(code) = 1;
    for (int n = 1; n <= 400; ++n) run.Step();
    // The flood plains are in use.
    EXPECT_GT(run.r->Tg(2).Table(1).qvzuq[1], 0.1f);
    for (int code : {4, 5}) EXPECT_NEAR(run.Flow(code), 1.0, 1e-5) << code;
    run.r->FlushOutputs();
    const std::string stats = test::ReadFile(w.dir.file("routed.sta"));
    // The file ends with a newline, so the search starts before it and finds the one ahead of the
    // last row. The text after that row's last tab is the outlet's flow.
    const std::string row = stats.substr(stats.rfind('\n', stats.size() - 2) + 1);
    EXPECT_NEAR(std::stod(row.substr(row.rfind('\t') + 1)), 13.8889, 1e-4) << row;
}

// The leakage goes in as m3/s and the step turns it into mm over the source's own area: 3600 m3
// are 0.036 mm over 100 km2, but 0.072 mm over one tributary of 50 km2.
TEST(RoutedChannel, LeakageLeavesTheSourceThatLostIt) {
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::vector<double> rel;
        std::string description;
        int leaking;    // code of the source that loses 1 m3/s
        double leakMm;  // mm per sub-interval over that source
    };
    const std::vector<Case> cases = {
        {"tributary of 100 km2", {1, 2}, {1.0, 0.0}, "TG 2 (area = 100, factor = 1)\n   OL 1 " + ShortChannel(0, 100) + "\n",
         1, 0.036},
        {"one of two 50 km2 summed tributaries", {1, 2, 3}, {0.5, 0.5, 0.0},
         "TG 3 (area = 100, factor = 1)\n   SUMTRIB 1 & 2 " + ShortChannel(0, 100) + "\n", 2, 0.072},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld w(c.codes, c.rel, 100);
        RoutedRun run(w, Control(c.description, 60, 4), 60);
        ASSERT_TRUE(run.Ok()) << w.out.str();
        const int tg = c.codes.back();
        for (int code : c.codes) run.Runoff(code) = code == tg ? 0.0f : 1.0f;
        run.Init();
        run.Step();
        EXPECT_NEAR(run.Flow(tg), 1.0, 1e-6) << c.what;

        // Bound to the TG alone, the record keeps the leakage it converted.
        std::vector<RiverflowRecord> records(c.codes.size() + 1);
        run.r->Tg(1).SetRiverflowTable(records.data(), 1);
        // Records are indexed by zone with slot 0 unused, hence one more than there are codes.
        // Binding the table to the TG already fills in the source's channel and flow, before
        // another step runs.
        RiverflowRecord& r = records[static_cast<std::size_t>(run.Index(c.leaking))];
        EXPECT_EQ(r.routing_tg, 1) << c.what;
        EXPECT_EQ(r.routing_channel, 1) << c.what;
        EXPECT_DOUBLE_EQ(r.channel_area, 100) << c.what;
        // This is the flow of the whole channel, also where two tributaries are summed: 1 mm over
        // 100 km2 in an hour is 27.78 m3/s.
        EXPECT_NEAR(r.flowm3s, 1.0 * 100 * 16.6666667 / 60, 1e-4) << c.what;
        r.river_infiltration = 1;
        run.Step();
        EXPECT_NEAR(r.river_infiltration, c.leakMm, 1e-9) << c.what;
        // 3600 m3 are 0.036 mm over the 100 km2 the TG's flow refers to.
        EXPECT_NEAR(run.Flow(tg), 1.0 - 0.036, 1e-6) << c.what;

        // Bound to the module, the step refreshes the record and clears it.
        run.r->SetRiverflowTable(records.data());
        // Must be set again, as the previous step left the value in mm. The module's step uses it
        // and resets it to 0, so a lasting leak has to be written before each step.
        r.river_infiltration = 1;
        run.Step();
        EXPECT_EQ(r.river_infiltration, 0) << c.what;
        EXPECT_FLOAT_EQ(static_cast<float>(r.flow_mm[0]), run.r->FlowArray()[0][run.Index(c.leaking)]) << c.what;
    }
}

TEST(RoutedChannel, InternalAbstractionFeedsItsInflowOnceWithItsConcentrations) {
    const std::string source = "TG 1 (area = 10, factor = 1)\n   AL 1 = intern 0 0.5 1000 mm\n";
    const std::string target = "TG 3 (area = 10, factor = 1)\n   ZL 1 mode = intern " + ShortChannel(0, 25) + "\n";
    std::vector<std::vector<double>> flow(2), concentration(2);
    for (int swapped = 0; swapped <= 1; ++swapped) {
        RoutingModuleWorld w({1, 3}, {0.5, 0.5}, 20);
        w.tracers.resize(2);
        RoutedRun run(w, Control(swapped ? target + source : source + target, 60, 2), 60, 1);
        ASSERT_TRUE(run.Ok()) << w.out.str();
        run.Runoff(1) = 1;
        run.Runoff(1, 1) = 5;
        // Stays constant and gets no tracer, so the flow at TG 3 varies through the inflow alone
        // and the two orders of description differ by a shift of one step.
        run.Runoff(3) = 0.2f;
        run.Init();
        for (int n = 1; n <= 5; ++n) {
            const double rn = 1 + 0.1 * n;
            run.Runoff(1) = static_cast<float>(rn);
            run.Step();
            flow[static_cast<std::size_t>(swapped)].push_back(run.Flow(3));
            concentration[static_cast<std::size_t>(swapped)].push_back(run.Flow(3, 1));
            if (swapped) continue;
            // Half of TG 1's flow, in m3/s, over the inflow channel's 25 km2.
            const double m3s = routingclass::MmToM3s(0.5 * rn, 10, 60);
            EXPECT_NEAR(run.r->FlowArray()[0][3], routingclass::M3sToMm(m3s, 25, 60), 1e-6) << n;
            EXPECT_NEAR(run.Flow(3), 0.2 + 0.5 * rn, 1e-5) << n;
            EXPECT_NEAR(run.Flow(3, 1), 5 * 0.5 * rn / (0.2 + 0.5 * rn), 1e-5) << n;
        }
    }
    // Routed first, the inflow takes the previous step's water, converted once.
    EXPECT_NEAR(flow[1][0], 0.2 + 0.5 * 1.0, 1e-5);
    for (std::size_t n = 1; n < 5; ++n) {
        EXPECT_NEAR(flow[1][n], flow[0][n - 1], 1e-5) << n;
        EXPECT_NEAR(concentration[1][n], concentration[0][n - 1], 1e-5) << n;
    }
}

TEST(RoutedChannel, ReservoirWaterForIrrigationIsCountedOverTheOwnArea) {
    // 30 km2 upstream of a TG of 10 km2 of its own.
    RoutingModuleWorld w({1, 2}, {0.75, 0.25}, 40);
    RoutingControl c = Control("TG 2 (area = 40, factor = 1)\n   OL 1 " + ShortChannel(2, 30) +
                                   "\n   SP 1 (file = res1.out V0 = 50000 C0 = 0)\n",
                               60, 1);
    c.rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 11.574\n";
    RoutedRun run(w, c, 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    for (int code : {1, 2}) run.Runoff(code) = 0.5f;
    run.Init();
    // One entry per zone after the unused slot 0. The module is handed the bare pointer, so the
    // vector must outlive the steps below.
    std::vector<zone_entry> demand(3);
    run.r->SetIrrigationDemand(demand.data());
    run.Step();
    const SP_class& reservoir = run.r->Tg(1).Reservoir(1);
    float** offer = run.r->GetMaxIrrigFromReservoirs();
    // The divisor is the 10 km2 of subbasin 2, not the 40 km2 draining through it: 50000 m3 would
    // be offered as 5 mm, not as 1.25 mm.
    EXPECT_NEAR(offer[0][2], reservoir.Content()[0] / (1000 * 10.0), 1e-6);

    // The irrigation booked 0.5 mm over the 10 km2.
    offer[0][2] = 0.5f;
    // The offer array works both ways: the amount taken is written into it between steps and the
    // next step books it, here 0.5 * 10 * 1000 = 5000 m3.
    run.Step();
    EXPECT_NEAR(reservoir.Irrigation().m3, 0.5 * 10 * 1000, 1e-8 * 5000);
}

TEST(RoutedNetwork, WaterBalanceClosesThroughChannelsReservoirAndAbstractions) {
    // 1 and the summed 2 & 3 (leaking) with an inflow into 4, 4 into 5 (an
    // abstraction), 5 into 6 (a reservoir with an abstraction of its own).
    RoutingModuleWorld w({1, 2, 3, 4, 5, 6}, {0.2, 0.15, 0.15, 0.2, 0.1, 0.2}, 60);
    const std::string flood = Channel(2, 10, 3, 50, 0.3, 25, 10, 0.0005, 8000, 20);
    RoutingControl c = Control("TG 4 (area = 42, factor = 1)\n   OL 1 " + flood + "\n   SUMTRIB 2 & 3 " + flood +
                                   "\n   ZL 1 mode = constant 0.5 " + Channel(1, 3, 3, 50, 0.3, 25, 10, 0.0005, 3000, 5) +
                                   "\nTG 5 (area = 54, factor = 1)\n   OL 4 " + flood +
                                   "\n   AL 1 = extern al1.out 0 0.3 2 mm\n"
                                   "TG 6 (area = 60, factor = 1)\n   OL 5 " + flood +
                                   "\n   AL 2 = extern al2.out 0 0.2 5 mm\n   SP 1 (file = res1.out V0 = 100000 C0 = 0)\n",
                               60, 4);
    c.rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 11.574\n";
    RoutedRun run(w, c, 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    std::vector<RiverflowRecord> records(7);
    run.Init();
    run.r->SetRiverflowTable(records.data());
    const double start = RoutingWater(*run.r);

    const std::vector<int> codes = {1, 2, 3, 4, 5, 6};
    const std::vector<double> rel = {0.2, 0.15, 0.15, 0.2, 0.1, 0.2};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> runoff(0.2, 2.0);
    double in = 0, out = 0, abstracted = 0, leaked = 0;
    const double outletArea = run.r->Tg(3).ConversionArea();
    for (int n = 1; n <= 700; ++n) {
        const bool wet = n <= 200;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            // 1 mm on subbasin 1 is 60 * 0.2 * 1000 = 12000 m3. The sum below reads the value back
            // from the array, so it counts the same float that is routed.
            run.Runoff(codes[i]) = wet ? static_cast<float>(runoff(random)) : 0.0f;
            in += run.Runoff(codes[i]) * 60 * rel[i] * 1000;
        }
        in += 0.5 * 3600;
        if (wet) {
            // Renewed in each wet step because the step clears it. Each source loses 0.05 m3/s, or
            // 180 m3 an hour; in the 500 dry steps the network drains without leakage.
            for (int code : {2, 3}) records[static_cast<std::size_t>(run.Index(code))].river_infiltration = 0.05;
            leaked += 2 * 0.05 * 3600;
        }
        run.Step();
        out += run.Flow(6) * outletArea * 1000;
        // TGs are numbered in the order of their descriptions, so 2 and 3 are TG 5 and TG 6, the
        // two with an AL element.
        for (int k : {2, 3}) abstracted += run.r->Tg(k).GetAbstractionSum() * run.r->Tg(k).ConversionArea() * 1000;
    }
    // Without this, the balance could close even if the abstractions took next to nothing.
    EXPECT_GT(abstracted, 0.05 * in);
    const double stored = RoutingWater(*run.r) - start;
    EXPECT_NEAR(in - out - abstracted - leaked - stored, 0.0, 1e-6 * in)
        << "in " << in << " out " << out << " abstracted " << abstracted << " leaked " << leaked << " stored "
        << stored;
}

}  // namespace
}  // namespace tamsel
