/*
 * Builds a routed subbasin (TG) from a RoutedSubbasinSetup and checks the state it holds before
 * any routing step: array sizes, area data, lake grid links and start values of the flow queues.
 * The TGs read the soil model's zones, grids and area fractions through pointers into a
 * RoutingWorld, so that world has to outlive them. The tests set the channels with
 * SetChannelParams before they call CheckCatchmentArea or SetFlowArrays, which work on those
 * channels. CheckCatchmentArea also writes its result back to the shared fractions, which makes
 * the order in which several TGs are checked part of the result. The unit conversions at the end
 * need no TG.
 */
#include "routing/routingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::PlainChannel;
using test::RoutingWorld;

// Two tracers give three rows, with row 0 for the water, and four sub-intervals give five entries,
// so index 0 is extra. CheckCatchmentArea has not run here, so ChannelShare(0) is still the
// relative area 0.6 of subbasin 9; after the check it would be a share of the TG's own catchment.
TEST(RoutedSubbasin, EveryTgHasItsSubIntervalSums) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    w.SetTracers(2);
    auto tg = w.Make(w.Setup(9, 0, 0, 0, 60, 4));
    ASSERT_EQ(tg->TgSums().size(), 3u);
    for (const auto& row : tg->TgSums()) EXPECT_EQ(row.size(), 5u);
    EXPECT_EQ(tg->ChannelShare(0), 0.6f);
    EXPECT_EQ(tg->SourceCode(0), 9);
    EXPECT_EQ(tg->ModuleName(), "routingmodel");
}

// Code 5 lies between the existing codes 3 and 9 but names no zone. The constructor reports this
// through the error pointer and the output stream and does not throw, whereas RoutingWorld::Make
// turns a non-zero code into an exception; that is why the TG is built directly here.
TEST(RoutedSubbasin, UnknownTgCodeIsRefused) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    int error = 0;
    routingclass tg(&error, w.Setup(5, 0, 0, 0));
    EXPECT_EQ(error, 41);
    EXPECT_EQ(w.out.str(), "there is no subbasin with code 5\n");
}

// The zone table gives 0.6 * 10 = 6 km2 for subbasin 9 while the setup says 7.5.
// CheckCatchmentArea corrects the TG to 6, but the abstractions took their area and factor from
// the setup and must not follow the correction.
TEST(RoutedSubbasin, AbstractionsKeepTheControlFileArea) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0, 30);
    s.nAL = 2;
    s.areaTG = 7.5f;
    s.areaFactor = 0.5f;
    auto tg = w.Make(s);
    tg->CheckCatchmentArea();
    EXPECT_FLOAT_EQ(tg->AreaTG(), 6);
    for (int j = 1; j <= 2; ++j) {
        EXPECT_EQ(tg->Abstraction(j).GetTgArea(), 7.5f);
        EXPECT_EQ(tg->Abstraction(j).GetTgAreaFactor(), 0.5f);
        EXPECT_EQ(tg->Abstraction(j).GetTgCode(), 9);
        EXPECT_EQ(tg->Abstraction(j).GetTimeStep(), 30);
        EXPECT_EQ(tg->Abstraction(j).GetTargetIndex(), -1);
    }
}

// Links a lake to grids by name. Two names are variants: "ponding_storage_top" serves as the
// ponding grid, and "snowcover_outflow" is taken as water input although "precipitation" is
// registered too.
TEST(RoutedSubbasin, LakesLinkTheSoilModelGrids) {
    RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
    w.SetTracers(2);
    for (const char* name : {"lake_codes", "ponding_storage_top", "max_ponding_storage", "zonegrid_soilmodel",
                             "[elevation_model]", "real_transpiration1", "snowcover_outflow", "precipitation",
                             "baseflow"})
        w.world.AddGrid(name);
    // AddGrid returns the position in the grid list, which is used further down to compare the
    // layered pointers of the tracer grids.
    const int t1 = w.world.AddGrid("concstor_tracer_1_unsatzon_model", 0, 3);
    const int t2 = w.world.AddGrid("concstor_tracer_2_unsatzon_model", 0, 3);
    RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0);
    s.nSP = 1;
    s.lakeFlowControl = 1;
    s.lakeReadGrids = 1;
    auto tg = w.Make(s);
    const SP_class& lake = tg->Reservoir(1);
    EXPECT_TRUE(lake.IsLake());
    // Gives null for a name that is not registered, so an expectation built on it has a meaning
    // only for grids added above.
    auto data = [&](const char* name) {
        for (const MemoryGrid& g : w.world.grids)
            if (g.internal_name == name) return g.data;
        return static_cast<float**>(nullptr);
    };
    EXPECT_EQ(lake.Lake().ponding, data("ponding_storage_top"));
    EXPECT_EQ(lake.Lake().waterInput, data("snowcover_outflow"));
    EXPECT_EQ(lake.Lake().baseflow, data("baseflow"));
    // None of the grids added above supplies qDown, and its absence is no error: the link stays
    // null and the set-up succeeds.
    EXPECT_EQ(lake.Lake().qDown, nullptr);
    EXPECT_EQ(lake.Lake().readGrids, 1);
    // Three entries for two tracers: the index is the tracer number, so the tracer links start at
    // 1. The lake's content has the same length, with the water at 0.
    ASSERT_EQ(lake.Lake().tracerStorage.size(), 3u);
    EXPECT_EQ(lake.Lake().tracerStorage[1], w.world.grids[static_cast<std::size_t>(t1)].layered);
    EXPECT_EQ(lake.Lake().tracerStorage[2], w.world.grids[static_cast<std::size_t>(t2)].layered);
    EXPECT_EQ(lake.Content().size(), 3u);
}

// A lake whose grids are incomplete must end the set-up with code 33 and a message naming the grid
// and the module.
TEST(RoutedSubbasin, LakeWithoutItsGridsStopsTheSetUp) {
    struct Case {
        std::vector<std::string> grids;
        const char* missing;
    };
    // The cases below cut this list by position, so the order matters: "lake_codes" has to stay
    // first, "precipitation" last but one and the tracer grid last.
    const std::vector<std::string> all = {"lake_codes", "ponding_storage", "max_ponding_storage", "zonegrid_soilmodel",
                                          "[elevation_model]", "real_transpiration1", "precipitation",
                                          "concstor_tracer_1_unsatzon_model"};
    // The third case removes both the precipitation and the tracer grid, yet expects the message
    // on the water input. That message lists three names because one of them is enough.
    const Case cases[] = {
        {{all.begin() + 1, all.end()}, "lake_codes not found in memory"},
        {{all.begin(), all.end() - 1}, "concstor_tracer_1_unsatzon_model not found in memory"},
        {{all.begin(), all.end() - 2}, "throughfall0, snowcover_outflow or precipitation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        RoutingWorld w({3, 9}, {0.4, 0.6}, 10);
        w.SetTracers(1);
        for (const std::string& g : c.grids) w.world.AddGrid(g);
        RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0);
        s.nSP = 1;
        s.lakeFlowControl = 1;
        // Starts at 0 so that the 33 has to come from the constructor.
        int error = 0;
        routingclass tg(&error, s);
        EXPECT_EQ(error, 33);
        EXPECT_NE(w.out.str().find(c.missing), std::string::npos) << w.out.str();
        EXPECT_NE(w.out.str().find("routingmodel"), std::string::npos);
    }
}

// The zone grid gives 0.5 * 10 = 5 km2. A difference of 0.0011 km2 is reported and the area
// replaced by 5, while one of 0.001 km2 is tolerated and the control file's value kept. The factor
// 0.8 does not enter the comparison: 5.0011 is still set against 5, not against 4.
TEST(CatchmentArea, ControlFileAreaAgainstTheZoneGrid) {
    struct Case {
        float areaTG, factor;
        double total;
        const char* message;
        float after;
    };
    const Case cases[] = {
        {5.0011f, 1, 10, "Basin 9: area in contr.file: 5.0011 <-> zone-grid 5 (adjusted to the latter)\n", 5},
        {4.9989f, 1, 10, "Basin 9: area in contr.file: 4.9989 <-> zone-grid 5 (adjusted to the latter)\n", 5},
        {5.001f, 1, 10, "", 5.001f},
        {4.999f, 1, 10, "", 4.999f},
        {5.0011f, 0.8f, 10, "Basin 9: area in contr.file: 5.0011 <-> zone-grid 5 (adjusted to the latter)\n", 5},
        {123, 1, 0, "", 123},  // no total area, nothing to check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.areaTG);
        RoutingWorld w({3, 9}, {0.5, 0.5}, c.total);
        RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0);
        s.areaTG = c.areaTG;
        s.areaFactor = c.factor;
        auto tg = w.Make(s);
        tg->CheckCatchmentArea();
        EXPECT_EQ(w.out.str(), c.message);
        EXPECT_FLOAT_EQ(tg->AreaTG(), c.after);
        EXPECT_FLOAT_EQ(tg->ChannelShare(0), c.factor);
        // Without tributaries the fraction in row 0 stays as it was, and row 1 takes the area
        // factor. Both hold even with a total area of 0, where the comparison is skipped.
        EXPECT_FLOAT_EQ(w.Abfrel(0, 9), 0.5f);
        EXPECT_FLOAT_EQ(w.Abfrel(1, 9), c.factor);
    }
}

// Subbasin 1 drains into 2, 2 into 3; 3 and the summed tributary 4 & 5 into 6.
TEST(CatchmentArea, DrainageFractionsAccumulateDownTheNetwork) {
    // With 20 km2 in total, TG 2 gets 0.1 + 0.15 = 0.25, or 5 km2, and TG 3 adds its own 0.25 to
    // whatever fraction is stored for subbasin 2.
    RoutingWorld w({1, 2, 3, 4, 5, 6}, {0.1, 0.15, 0.25, 0.05, 0.2, 0.25}, 20);
    // Makes a TG with one tributary. The list {0} says that no further subbasins are summed into
    // the channel; {1, 5} below adds one, subbasin 5.
    auto make = [&](int tg, int source, float area) {
        RoutedSubbasinSetup s = w.Setup(tg, 1, 0, 0);
        s.areaTG = area;
        auto t = w.Make(s);
        t->SetChannelParams(1, source, {0}, 1, 0, PlainChannel(), 1, 1000, 3);
        return t;
    };
    struct Order {
        bool upstreamFirst;
        float area3;
    };
    // Checked first, TG 3 sees the bare 0.15 of subbasin 2 and gets 0.4, or 8 km2; checked after
    // TG 2 it sees 0.25 and gets 0.5, or 10 km2. The upstream-first order has to be the last pass,
    // because TG 6 below builds on the fractions it leaves behind.
    for (const Order& o : {Order{false, 8}, Order{true, 10}}) {
        SCOPED_TRACE(o.upstreamFirst);
        RoutingWorld fresh({1, 2, 3, 4, 5, 6}, {0.1, 0.15, 0.25, 0.05, 0.2, 0.25}, 20);
        // CheckCatchmentArea changed the fractions in the pass before, so they are set back to the
        // plain relative areas. The TGs are built on w, not on fresh, which just supplies the
        // values.
        w.abfrelData = fresh.abfrelData;
        w.out.str("");
        auto tg2 = make(2, 1, 5);
        auto tg3 = make(3, 2, 10);
        if (o.upstreamFirst) {
            tg2->CheckCatchmentArea();
            tg3->CheckCatchmentArea();
        } else {
            tg3->CheckCatchmentArea();
            tg2->CheckCatchmentArea();
        }
        EXPECT_FLOAT_EQ(tg2->AreaTG(), 5);
        EXPECT_FLOAT_EQ(tg3->AreaTG(), o.area3);
        const double fraction3 = o.area3 / 20.0;
        EXPECT_FLOAT_EQ(w.Abfrel(0, 3), fraction3);
        // The shares are parts of the TG's whole catchment: 0.25 / 0.4 = 0.625 for its own area
        // and 0.375 for the tributary in the first pass, 0.5 each in the second.
        EXPECT_FLOAT_EQ(tg3->ChannelShare(0), 0.25 / fraction3);
        EXPECT_FLOAT_EQ(tg3->ChannelShare(1), (fraction3 - 0.25) / fraction3);
    }
    // TG 6 collects 0.25 of its own, 0.5 through 3 and 0.05 + 0.2 through 4 & 5, together 1. The
    // factor 2 scales the shares to 0.5, 1 and 0.5 but neither the stored fraction nor the area,
    // which is corrected from 12 to 20 km2.
    RoutedSubbasinSetup s = w.Setup(6, 1, 1, 0);
    s.areaTG = 12;
    s.areaFactor = 2;
    auto tg6 = w.Make(s);
    tg6->SetChannelParams(1, 3, {0}, 1, 0, PlainChannel(), 1, 1000, 3);
    tg6->SetChannelParams(2, 4, {1, 5}, 1, 0, PlainChannel(), 1, 1000, 3);
    tg6->CheckCatchmentArea();
    // 3 now stands for 1, 2 and 3: the whole catchment drains to 6.
    const double S = 1.0;
    EXPECT_FLOAT_EQ(w.Abfrel(0, 6), S);
    EXPECT_FLOAT_EQ(tg6->ChannelShare(0), 0.25 / S * 2);
    EXPECT_FLOAT_EQ(tg6->ChannelShare(1), 0.5 / S * 2);
    EXPECT_FLOAT_EQ(tg6->ChannelShare(2), 0.25 / S * 2);
    EXPECT_FLOAT_EQ(tg6->AreaTG(), static_cast<float>(S * 20));
}

class FlowArrays : public ::testing::Test {
protected:
    // Subbasins 3, 4, 5 and 9; TG 9 with the tributary 3, the summed
    // tributary 4 & 5 and a constant inflow 1 of 2 m3/s.
    RoutingWorld w{{3, 4, 5, 9}, {0.2, 0.2, 0.2, 0.4}, 10};
    // Set by Build, as are qrout and ring; a test has to call it first. Index 1 to 4 in qrout,
    // queues and columns stands for subbasins 3, 4, 5 and 9, and index 5 for the inflow.
    std::unique_ptr<routingclass> tg;
    float** qrout = nullptr;
    std::vector<std::vector<float>> ringData = std::vector<std::vector<float>>(21, std::vector<float>(3, 0.0f));
    std::vector<float*> ring;
    std::vector<int> columns = std::vector<int>(6, 0);
    TransQueues queues;

    // Sets up the three channels and gives each subbasin its own water and tracer start value, so
    // that a queue filled from the wrong column shows. The first channel is 60 km long to get a
    // longer delay table than the others. Build appends to ring, so a test that calls it again
    // clears ring first.
    void Build(int observedSwitch, int nSub) {
        w.SetTracers(1);
        tg = w.Make(w.Setup(9, 1, 1, 1, 60, nSub));
        ChannelValues far = PlainChannel();
        far.length = 60000;
        ChannelValues zl = PlainChannel();
        zl.area = 50;
        tg->SetChannelParams(1, 3, {0}, nSub, observedSwitch, far, 1, 1000, 3);
        tg->SetChannelParams(2, 4, {1, 5}, nSub, observedSwitch, PlainChannel(), 1, 1000, 3);
        tg->SetInflowMode(3, 1, 1, "", 0, 2, 0, 2001, 1, 1, 24);
        tg->SetChannelParams(3, 1, {0}, nSub, observedSwitch, zl, 1, 1000, 3);
        qrout = w.world.Runoff(1, 1);
        for (int i = 1; i <= 4; ++i) {
            qrout[0][i] = 0.5f * i;
            qrout[1][i] = 10.0f + i;
        }
        for (auto& row : ringData) ring.push_back(row.data());
    }
    // L is the queue's index and k the local channel whose table sets its length: sub-intervals
    // plus delay elements, and one unused place at index 0, which is not checked.
    void ExpectQueue(int L, int k, float water, float tracer) {
        const std::size_t size = static_cast<std::size_t>(tg->SubIntervals() + tg->Table(k).n_elements) + 1;
        const std::vector<float>& q0 = queues[0][static_cast<std::size_t>(L)];
        const std::vector<float>& q1 = queues[1][static_cast<std::size_t>(L)];
        ASSERT_EQ(q0.size(), size) << L;
        ASSERT_EQ(q1.size(), size) << L;
        for (std::size_t i = 1; i < size; ++i) {
            EXPECT_EQ(q0[i], water) << L << " " << i;
            EXPECT_EQ(q1[i], tracer) << L << " " << i;
        }
    }
};

TEST_F(FlowArrays, QueuesHoldTheInitialFlow) {
    Build(0, 3);
    // If both tables had the same length, a queue sized from the wrong channel would pass
    // unnoticed.
    ASSERT_GT(tg->Table(1).n_elements, tg->Table(2).n_elements);
    tg->SetFlowArrays(qrout, nullptr, &queues, nullptr, nullptr);
    ExpectQueue(1, 1, 0.5f, 11);
    ExpectQueue(2, 2, 1.0f, 12);
    // Subbasins 4 and 5 share the summed channel, so both queues have the length of table 2, but
    // each keeps the runoff of its own subbasin.
    ExpectQueue(3, 2, 1.5f, 13);
    // 2 m3/s over the inflow channel's 50 km2 in an hour.
    EXPECT_FLOAT_EQ(qrout[0][5], 2 * 3600 / 50e6 * 1000);
    // SetFlowArrays itself writes the converted inflow, 0.144 mm, to qrout; its tracer
    // concentration starts at 0.
    ExpectQueue(5, 3, qrout[0][5], 0);
    EXPECT_TRUE(queues[0][4].empty());  // the TG's own subbasin has no queue
}

TEST_F(FlowArrays, ObservedDischargeFillsTheQueuesOfGaugedSources) {
    struct Case {
        int observedSwitch;
        float observed;
        float queued;
    };
    // A missing observation (negative) leaves the routed start.
    const Case cases[] = {{1, 0.75f, 0.75f}, {0, 0.75f, 0.5f}, {1, -1, 0.5f}, {1, 0, 0}};
    // An observation replaces the water only, so the tracer stays at 11 in every case. It counts
    // when the channel's switch is on, and an observed 0 is a valid value that fills the queue
    // with 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.observedSwitch << " " << c.observed);
        queues.clear();
        ring.clear();
        Build(c.observedSwitch, 2);
        ringData[10][2] = c.observed;
        // The start value is read from row 10; the 99 would show up if the neighbouring row were
        // taken.
        ringData[9][2] = 99;
        columns[1] = 2;  // subbasin 3 is gauged in column 2
        tg->SetFlowArrays(qrout, nullptr, &queues, ring.data(), columns.data());
        ExpectQueue(1, 1, c.queued, 11);
        // Subbasin 4 has column 0, so it is ungauged and keeps its runoff even with the switch on.
        ExpectQueue(2, 2, 1.0f, 12);
        // Without a ring nothing is observed.
        queues.clear();
        tg->SetFlowArrays(qrout, nullptr, &queues, nullptr, columns.data());
        ExpectQueue(1, 1, 0.5f, 11);
    }
}

// An example of the first row: 2 m3/s over 1440 minutes are 172800 m3, which spread over 100 km2
// give 1.728 mm.
TEST(Conversions, CubicMetresPerSecondAndMillimetresPerStep) {
    struct Case {
        double q, area, dt, mm;
    };
    const Case cases[] = {{2, 100, 1440, 1.728}, {1, 1, 60, 3.6}, {10, 360, 60, 0.1}, {0, 5, 60, 0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(routingclass::M3sToMm(c.q, c.area, c.dt), c.mm, 1e-12);
        // a depth over an area in a step is a volume per second
        EXPECT_NEAR(routingclass::MmToM3s(c.mm, c.area, c.dt), c.mm / 1000 * c.area * 1e6 / (c.dt * 60), 1e-7);
        // The tolerance scales with the flow, so a flow of 0 has to come back as exactly 0.
        EXPECT_NEAR(routingclass::MmToM3s(routingclass::M3sToMm(c.q, c.area, c.dt), c.area, c.dt), c.q, 1e-7 * c.q);
    }
}

}  // namespace
}  // namespace tamsel
