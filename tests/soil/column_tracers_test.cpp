// The tracers of one soil column carried with the water of a substep, and
// the mixing of the runoff concentrations.
#include "soil/column_tracers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "framework/tracer.h"
#include "tests/soil/soil_column_fixture.h"

namespace tamsel {
namespace {

using test::kLoamLayers;
using test::LoamColumn;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// A loam column whose water moves by the fluxes a test sets: each substep
// starts from the water contents the last one left, and the new contents
// follow the fluxes exactly, so the water balance is closed by construction.
struct TracerColumn {
    LoamColumn col;
    std::vector<double> store = std::vector<double>(U(kLoamLayers) + 1, 0.0);
    SoilTracerWork tw;
    TracerCellRunoff runoff;
    TracerKind kind;
    int n = kLoamLayers;

    TracerColumn(double theta, double level, double substepSeconds) : col(theta, level) {
        tw.Resize(n);
        col.work.substep_s = substepSeconds;
        col.work.substep_ms = substepSeconds * 1000;
    }
    double Dz(int k) const { return col.soil.thickness[U(k)]; }
    // Concentration c in every layer (as mass for a non-evaporating tracer).
    void Fill(double c) {
        for (int k = 1; k <= n; ++k)
            store[U(k)] = kind.evaporating ? c : c * col.state.theta[U(k)] * 1000 * Dz(k);
    }
    double Mass() const { return std::accumulate(store.begin(), store.end(), 0.0); }
    // The water of a substep: the start contents, then the new ones from
    // the fluxes already set in the work record.
    void Water() {
        SoilColumnWork& w = col.work;
        for (int j = 1; j <= n; ++j) {
            const auto k = U(j);
            w.theta_start[k] = col.state.theta[k];
            const double change = w.q[k] - w.q[k - 1] - w.interflow_rate[k] - w.gw_release_rate[k] -
                                  w.sink_rate[k] + w.source_rate[k] + w.gw_fill_rate[k];
            col.state.theta[k] = w.theta_start[k] + change * w.substep_s / Dz(j);
        }
    }
    void Transport(double directRunoffRate, double riverConc = 0, const TracerGroundwater& gw = {}) {
        TracerTransport(1, 1, 1, kind, col.soil, col.state, col.work, directRunoffRate, riverConc, gw, store.data(),
                        tw, runoff, TracerFpeReport{});
    }
};

TEST(SoilTracerDecay, FactorOfOneHourForAHalfLifeOfOneDay) {
    // exp(-(60 / 60 / 24) / (1.442695041111 x 1)) = 0.9715319...
    const double factor = TracerDecayFactor(60, 1);
    EXPECT_NEAR(factor, std::exp(-1.0 / 24 * std::log(2.0)), 1e-9);
    EXPECT_NEAR(factor, 0.9715319, 5e-8);
    EXPECT_NEAR(std::pow(SubstepDecay(factor, 6), 6), factor, 1e-15);
    EXPECT_EQ(SubstepDecay(factor, 1), factor);
}

// The column drains towards layer 10, the table layer, whose bottom is
// closed: the tracer moves with the water and none is lost.
TEST(SoilTracerTransport, ADrainingColumnKeepsItsMass) {
    for (const double level : {10.0, 7.0}) {
        SCOPED_TRACE(level);
        TracerColumn t(test::LoamTheta(0.1), level, 3600);
        t.Fill(1);
        const double before = t.Mass();
        for (int step = 1; step <= 24; ++step) {
            for (int j = 1; j < t.n; ++j) t.col.work.q[U(j)] = -2e-8 * (1 + 0.1 * j);
            t.col.work.q[U(t.n)] = 0;
            t.Water();
            t.Transport(0);
        }
        EXPECT_GT(t.col.state.theta[10], test::LoamTheta(0.1) + 0.01);
        EXPECT_NEAR(t.Mass(), before, 1e-5 * before);
        // The mixed saturated zone holds one concentration.
        const auto conc = [&](int k) { return t.store[U(k)] / (t.col.state.theta[U(k)] * 1000 * t.Dz(k)); };
        if (level == 7.0) {
            EXPECT_NEAR(conc(8), conc(10), 1e-12);
        }
    }
}

// 30 mm per step at concentration 2, of which 10 mm infiltrate and 20 run
// off; with ponding a pond of capacity 5 mm keeps its share. The tracer
// that stays in the column is what came in less what left with the direct
// runoff, and the runoff of the first step carries the input concentration.
TEST(SoilTracerTransport, InputLessDirectRunoffStaysInTheColumn) {
    for (const double capacity : {-1.0, 5.0, 1000.0}) {
        SCOPED_TRACE(capacity);
        TracerColumn t(0.25, 10, 3600);
        t.Fill(0.5);
        const double ms = t.col.work.substep_ms;
        const double before = t.Mass();
        double input = 0, pond = 0, firstConcentration = 0;
        for (int step = 1; step <= 6; ++step) {
            const bool ponding = capacity >= 0;
            const double offered = 30 + (ponding ? pond : 0);
            TracerSurfaceInput(t.kind, t.store[0], ponding, pond, 30, 2, 0, 0);
            input += 30 * 2;
            const double infiltration = 10;
            t.col.work.q[0] = -infiltration / ms;
            for (int j = 1; j < t.n; ++j) t.col.work.q[U(j)] = -infiltration / ms * (1 - 0.1 * j);
            t.Water();
            const double surface = offered - infiltration;
            t.Transport(surface / ms);
            double leaving = surface;
            if (ponding) {
                pond = std::min(surface, capacity);
                leaving = surface - pond;
            }
            const double qdBefore = t.runoff.qd_amount;
            TracerDirectRunoff(t.kind, t.store[0], surface, leaving, 0, 0, t.runoff);
            if (step == 1 && leaving > 0) firstConcentration = (t.runoff.qd_amount - qdBefore) / leaving;
            if (ponding && pond > 0) {
                EXPECT_NEAR(t.store[0] / pond, 2, 1e-9) << step;
            }
        }
        EXPECT_NEAR(t.Mass() - before, input - t.runoff.qd_amount, 1e-5 * input);
        if (capacity < 1000) {
            EXPECT_NEAR(firstConcentration, 2, 1e-9);
        } else {
            EXPECT_EQ(t.runoff.qd_amount, 0);
        }
    }
}

// Half-life of one day, hourly steps: a column that takes 0.5 mm of
// tracer-free water per step keeps half its tracer after a day, whatever
// the substep count; a pond keeps its water and half its tracer too.
TEST(SoilTracerTransport, DecayOverOneDay) {
    const double factor = TracerDecayFactor(60, 1);
    for (const int substeps : {1, 6}) {
        SCOPED_TRACE(substeps);
        TracerColumn t(0.2, 10, 3600.0 / substeps);
        t.kind.decay = SubstepDecay(factor, substeps);
        t.Fill(1);
        const double before = t.Mass();
        for (int i = 0; i < 24 * substeps; ++i) {
            TracerSurfaceInput(t.kind, t.store[0], false, 0, 0.5 / substeps, 0, 0, 0);
            t.col.work.q[0] = -0.5 / substeps / t.col.work.substep_ms;
            t.col.work.q[1] = t.col.work.q[0];
            t.Water();
            t.Transport(0);
            TracerDirectRunoff(t.kind, t.store[0], 0, 0, 0, 0, t.runoff);
        }
        EXPECT_NEAR(t.Mass() / before, 0.5, 1e-5);
    }
    TracerColumn t(test::kLoamSat, 1, 3600);
    t.kind.decay = factor;
    t.store[0] = 10 * 3;  // a 10 mm pond at concentration 3
    const double pond = 10;
    for (int step = 1; step <= 24; ++step) {
        TracerSurfaceInput(t.kind, t.store[0], true, pond, 0, 0, 0, 0);
        t.Water();
        t.Transport(pond / t.col.work.substep_ms);
        TracerDirectRunoff(t.kind, t.store[0], pond, 0, 0, 0, t.runoff);
    }
    EXPECT_NEAR(t.store[0] / 30, 0.5, 1e-5);
    EXPECT_EQ(t.runoff.qd_amount, 0);
}

TEST(SoilTracerTransport, RulesOfOneLayer) {
    // Layer 1 (0.05 m) at concentration 50 drains 1e-7 m/s for 3600 s into
    // layer 2, which starts without tracer.
    const double flux = 1e-7, seconds = 3600;
    const struct {
        const char* name;
        bool evaporating;
        double maxConc;
        double thetaStart;
        double thetaNew;  // layer 1 after the substep, when there is no flux
        double expectedInLayer2;
    } cases[] = {
        {"a flux above max_conc carries max_conc", false, 5, 0.3, -1, 5 * flux * seconds * 1000},
        {"max_conc 0 sets no limit", false, 0, 0.3, -1, 50 * 0.3 * 1000 * 0.05 * (flux * seconds / 0.05) / 0.3},
        {"theta 0.001 releases nothing", false, 0, 0.001, -1, 0},
        {"evaporating: concentration x flux", true, 5, 0.3, -1, 50 * flux * seconds * 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracerColumn t(0.3, 10, seconds);
        t.kind.evaporating = c.evaporating;
        t.kind.max_conc = c.maxConc;
        t.col.state.theta[1] = c.thetaStart;
        t.store[1] = c.evaporating ? 50 : 50 * c.thetaStart * 1000 * 0.05;
        t.col.work.q[1] = -flux;
        t.Water();
        const double water2 = t.col.state.theta[2] * 1000 * t.Dz(2);
        t.Transport(0);
        const double inLayer2 = c.evaporating ? t.store[2] * water2 : t.store[2];
        EXPECT_NEAR(inLayer2, c.expectedInLayer2, 1e-9 * std::max(1.0, c.expectedInLayer2));
    }
}

TEST(SoilTracerTransport, UptakeLeavesTheTracerBehind) {
    // Uptake took layer 1 from 0.3 to 0.25 before the iteration, which starts
    // from 0.25: a non-evaporating tracer keeps its mass (its concentration
    // rises by 0.3 / 0.25), an evaporating one its concentration.
    for (const bool evaporating : {false, true}) {
        TracerColumn t(0.25, 10, 3600);
        t.kind.evaporating = evaporating;
        const double mass = 4 * 0.3 * 1000 * 0.05;
        t.store[1] = evaporating ? 4 : mass;
        t.Water();
        t.Transport(0);
        if (evaporating) {
            EXPECT_DOUBLE_EQ(t.store[1], 4);
        } else {
            EXPECT_DOUBLE_EQ(t.store[1], mass);
            EXPECT_NEAR(TracerLayerConcentration(false, t.store[1], 0.25, 0.05, 0.00001, 1e9), 4 * 0.3 / 0.25, 1e-12);
        }
    }
}

TEST(SoilTracerTransport, InterflowAndScaledOutflow) {
    // Layer 3 (0.2 m at 0.1) holds 0.02 m of water but loses 4e-6 m/s to
    // interflow and 4e-6 m/s downward over 3600 s (0.0288 m): the outflows
    // are scaled to what the layer holds, the rest passes through with the
    // water from above, and the mass stays closed once the interflow's
    // tracer is counted.
    TracerColumn t(0.3, 10, 3600);
    t.col.state.theta[3] = 0.1;
    t.Fill(1);
    const double before = t.Mass();
    t.col.work.q[2] = -3e-6;
    t.col.work.q[3] = -4e-6;
    t.col.work.interflow_rate[3] = 4e-6;
    t.Water();
    t.Transport(0);
    EXPECT_GT(t.runoff.qi_amount, 0);
    EXPECT_GE(t.store[3], 0);
    EXPECT_NEAR(t.Mass() + t.runoff.qi_amount, before, 1e-9 * before);
}

TEST(SoilTracerTransport, WithoutDirectRunoffNothingLeavesThePool) {
    TracerCellRunoff runoff;
    runoff.qd_amount = 7;
    double pool = 3;
    const TracerKind kind;
    TracerDirectRunoff(kind, pool, 0, 0, 0, 0, runoff);
    EXPECT_EQ(runoff.qd_amount, 7);
    EXPECT_EQ(pool, 3);
    float qd = 0, qi = 0;
    TracerCellConcentrations(kind, runoff, 0, qd, qi);
    EXPECT_EQ(qd, 7.0f);
}

TEST(SoilTracerTransport, GroundwaterBelowTheTableAndMixing) {
    // Layers below the table take the groundwater concentration; after the
    // substep the saturated zone and 1 m of aquifer mix to one concentration.
    TracerColumn t(test::kLoamSat, 8, 3600);
    for (int k = 1; k <= 8; ++k) t.store[U(k)] = 0;
    TracerGroundwaterBelowTable(t.kind, 2, 8, t.col.soil, t.n, t.store.data());
    EXPECT_EQ(t.store[8], 0);
    EXPECT_NEAR(t.store[9], 2 * test::kLoamSat * 1000 * 0.2, 1e-9);
    double cg = 2;
    TracerGroundwater gw{&cg, 1.0};
    t.Water();
    t.Transport(0, 0, gw);
    // Layers 8..10 hold 0.6 m of soil: 0.4 of it at concentration 2 and
    // the aquifer's 1 m at 2; 0.2 m without tracer.
    const double expected = 2 * (0.4 + 1.0) / (0.6 + 1.0);
    EXPECT_NEAR(cg, expected, 1e-12);
    EXPECT_NEAR(t.store[8] / (test::kLoamSat * 1000 * 0.2), expected, 1e-12);
}

TEST(SoilTracerSurface, InputIntoThePool) {
    const struct {
        bool evaporating, ponding;
        double pool, pond, input, conc, expected;
    } cases[] = {
        {false, false, 1, 0, 30, 2, 61},  {false, true, 1, 5, 30, 2, 61},
        {true, false, 7, 0, 30, 2, 2},    {true, true, 6, 10, 30, 2, (6 * 10 + 2 * 30) / 40.0},
        {true, true, 6, 0, 0, 2, 0},
    };
    for (const auto& c : cases) {
        TracerKind kind;
        kind.evaporating = c.evaporating;
        double pool = c.pool;
        TracerSurfaceInput(kind, pool, c.ponding, c.pond, c.input, c.conc, 0, 0);
        EXPECT_DOUBLE_EQ(pool, c.expected) << c.evaporating << c.ponding;
    }
}

TEST(SoilTracerSubbasin, MixedConcentrations) {
    EXPECT_DOUBLE_EQ(TotalRunoffConcentration(2, 1, 3, 4, 5, 0.5), (2 * 1 + 3 * 4 + 5 * 0.5) / 10.0);
    EXPECT_EQ(TotalRunoffConcentration(0, 1, 0, 4, 0, 0.5), 0);
    // A storage of 4 mm at 3 takes 2 mm at 1 with e = 0.25: new content
    // 2 x 0.75 + 4 x 0.25 = 2.5.
    EXPECT_DOUBLE_EQ(StorageConcentration(1, 2, 3, 4, 2.5, 0.25), (1 * 2 * 0.75 + 3 * 4 * 0.25) / 2.5);
    EXPECT_EQ(StorageConcentration(1, 2, 3, 4, 0, 0.25), 0);
    TracerBaseflowSum evaporating, mass;
    for (TracerBaseflowSum* s : {&evaporating, &mass}) {
        s->Add(s == &evaporating, 2, 1, 1);
        s->Add(s == &evaporating, 5, 3, 2);
        s->Add(s == &evaporating, 100, 0, 1);  // no base flow: not counted
    }
    EXPECT_DOUBLE_EQ(evaporating.Mean(), (2 * 1 + 5 * 6) / 7.0);
    EXPECT_DOUBLE_EQ(mass.Mean(), (2 + 5 * 2) / 3.0);
    EXPECT_EQ(TracerBaseflowSum{}.Mean(), 0);
}

TEST(SoilTracerOutputs, DryLayers) {
    EXPECT_EQ(TracerLayerConcentration(false, 1, 0.00005, 0.05, 0.0001, 99999.0), 99999.0);
    EXPECT_EQ(TracerLayerConcentration(false, 1, 0.000005, 0.05, 0.00001, 1e9), 1e9);
    EXPECT_DOUBLE_EQ(TracerLayerConcentration(false, 15, 0.3, 0.1, 0.00001, 1e9), 0.5);
    EXPECT_EQ(TracerLayerConcentration(true, 0.7, 0, 0.1, 0.00001, 1e9), 0.7);
}

}  // namespace
}  // namespace tamsel
