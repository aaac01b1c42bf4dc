// Heads, conductivities and layer fluxes of a soil column, the two limiters,
// the water-content update and the water balance of an iterated substep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "soil/column_work.h"
#include "tests/soil/soil_column_fixture.h"

namespace tamsel {
namespace {

using test::LoamColumn;
using test::LoamKr;
using test::LoamTheta;
using test::kLoamKsat;
using test::kLoamLayers;
using test::kLoamRes;
using test::kLoamSat;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

TEST(DarcyFlux, HeadDifferenceOverHalfTheThicknesses) {
    struct Case {
        double k, h1, h2, d1, d2, expected;
    };
    const Case cases[] = {
        {1e-6, -0.5, -0.7, 0.2, 0.2, -1e-6},  // wetter above: downward
        {1e-6, -0.7, -0.5, 0.2, 0.2, 1e-6},   // wetter below: upward
        {2e-6, -0.5, -0.8, 0.1, 0.5, -2e-6 * 0.3 / 0.3},
    };
    for (const Case& c : cases) EXPECT_NEAR(DarcyFlux(c.k, c.h1, c.h2, c.d1, c.d2), c.expected, 1e-18);
    EXPECT_EQ(DarcyFlux(1e-6, -0.5, -0.5, 0.2, 0.2), 0.0);
}

TEST(BoundaryConductivity, RatioLimitHarmonicMeanAndMaximum) {
    struct Case {
        const char* what;
        int level;  // boundary 3 lies between layers 3 and 4 (0.2 m each)
        double kr1, kr2, ksat3, ksat4, maxratio, expected;
    };
    const double ks = kLoamKsat;
    const Case cases[] = {
        {"harmonic at b >= L - 1", 4, 1, 1, 1e-6, 1e-7, 1000, 2e-13 / 1.1e-6},
        {"harmonic at b = L", 3, 1, 1, 1e-6, 1e-7, 1000, 2e-13 / 1.1e-6},
        {"maximum above", 10, 1, 1, 1e-6, 1e-7, 1000, 1e-6},
        // maxratio 10 turns 1 and 0.001 into 1 and 0.1
        {"ratio limited below", 4, 1, 0.001, ks, ks, 10, 2 * ks * 0.1 * ks / (1.1 * ks)},
        {"ratio limited above", 4, 0.001, 1, ks, ks, 10, 2 * ks * 0.1 * ks / (1.1 * ks)},
        {"zero takes the other side", 4, 0, 0.5, ks, ks, 0, 0.5 * ks},
        {"both zero", 4, 0, 0, ks, ks, 10, 0},
    };
    for (const Case& c : cases) {
        soil_entry soil = test::LoamSoil();
        soil.ksat[3] = c.ksat3;
        soil.ksat[4] = c.ksat4;
        soil.maxratio = c.maxratio;
        const double k = BoundaryConductivity(soil, 3, c.level, c.kr1, c.kr2);
        EXPECT_NEAR(k, c.expected, 1e-9 * std::fabs(c.expected) + 1e-25) << c.what;
        EXPECT_TRUE(std::isfinite(k)) << c.what;
    }
}

// Unit gradient: a uniform unsaturated column drains at k_sat x Kr.
TEST(ComputeLayerFluxes, UnitGradientDrainsAtTheConductivity) {
    LoamColumn col(LoamTheta(1.2), 7, -1.2);
    for (int j = 8; j <= kLoamLayers; ++j) col.state.theta[U(j)] = kLoamSat;
    const double k = kLoamKsat * LoamKr(1.2);
    col.work.input_rate = k;
    col.StartFromTheta();
    ComputeHeadsAndConductivities(0, 1, col.soil, col.state, col.work);
    ComputeLayerFluxes(1, col.soil, col.settings, col.cell, col.river, col.state, col.work);
    for (int b = 0; b <= 5; ++b) EXPECT_NEAR(col.work.q[U(b)], -k, 1e-6 * k) << "boundary " << b;
    for (int b = 1; b <= 6; ++b) EXPECT_EQ(col.work.interflow_rate[U(b)], 0.0) << "equal k_sat, no interflow";
}

TEST(ComputeLayerFluxes, ClayBoundariesUseTheClayConductivity) {
    LoamColumn col(LoamTheta(1.2), 10, -1.7);
    col.settings.k_sat_clay = 1e-8;
    col.work.clay_layer = 2;
    col.StartFromTheta();
    ComputeHeadsAndConductivities(0, 1, col.soil, col.state, col.work);
    ComputeLayerFluxes(1, col.soil, col.settings, col.cell, col.river, col.state, col.work);
    const double kr = LoamKr(1.2);
    EXPECT_NEAR(col.work.q[1], -1e-8 * kr, 1e-6 * 1e-8 * kr);
    EXPECT_NEAR(col.work.q[2], -1e-8 * kr, 1e-6 * 1e-8 * kr);
    EXPECT_NEAR(col.work.q[3], -kLoamKsat * kr, 1e-6 * kLoamKsat * kr);
}

TEST(DepthRules, BottomsOfHeadsFluxesLimiterAndUpdate) {
    struct Case {
        const char* what;
        int level, root;
        std::vector<int> sinkLayers;
        int heads, fluxes, limiter, update;
    };
    const Case cases[] = {
        {"table in layer 1", 1, 0, {}, 3, 2, 6, 3},
        {"roots to layer 4", 1, 4, {}, 6, 4, 6, 6},
        {"sinks in layers 2 and 3", 1, 0, {2, 3}, 5, 3, 6, 5},
        {"sinks below the limiter start", 1, 0, {5, 6}, 3, 2, 8, 3},
        {"deep table", 9, 0, {}, 9, 9, 10, 10},
    };
    for (const Case& c : cases) {
        LoamColumn col;
        for (int l : c.sinkLayers) col.work.sink_rate[U(l)] = 1e-9;
        EXPECT_EQ(HeadRuleBottom(col.work, c.root, c.level), c.heads) << c.what;
        EXPECT_EQ(FluxRuleBottom(col.work, c.root, c.level), c.fluxes) << c.what;
        EXPECT_EQ(LimiterRuleBottom(col.work, c.root, c.level), c.limiter) << c.what;
        EXPECT_EQ(UpdateRuleBottom(col.work, c.root, c.level), c.update) << c.what;
    }
}

// Level 1, no roots, no river: heads of layers 1-3 only, fluxes at 1 and 2.
TEST(DepthRules, ShallowTableTouchesOnlyTheTopLayers) {
    LoamColumn col(kLoamSat, 1, -0.02);
    col.state.theta[1] = 0.35;
    for (int j = 1; j <= kLoamLayers; ++j) col.state.head[U(j)] = 99;
    col.work.input_rate = 1e-7;
    col.StartFromTheta();
    ComputeHeadsAndConductivities(0, 0, col.soil, col.state, col.work);
    for (int j = 1; j <= 3; ++j) EXPECT_NE(col.state.head[U(j)], 99) << j;
    for (int j = 4; j <= kLoamLayers; ++j) EXPECT_EQ(col.state.head[U(j)], 99) << j;
    ComputeLayerFluxes(0, col.soil, col.settings, col.cell, col.river, col.state, col.work);
    // a flux at boundary 3 would see the untouched head of layer 4
    EXPECT_LT(std::fabs(col.work.q[1]), 1e-4);
    EXPECT_LT(std::fabs(col.work.q[2]), 1e-4);
    for (int b = 3; b <= kLoamLayers; ++b) EXPECT_EQ(col.work.q[U(b)], 0.0) << b;
}

// The new heads of layers i and i + 1 after the substep, for the flux given.
void NewHeads(const LoamColumn& col, int i, double flux, double interflow, double& h1, double& h2) {
    const auto k = U(i);
    const double dt = col.work.substep_s;
    const double w1 = col.work.theta_start[k] + (flux - interflow - col.work.q[k - 1]) * dt / col.soil.thickness[k];
    const double w2 = col.work.theta_start[k + 1] +
                      (col.work.q[k + 1] - col.work.interflow_rate[k + 1] - flux) * dt / col.soil.thickness[k + 1];
    h1 = 0.5 * (col.state.geodetic[k - 1] + col.state.geodetic[k]) - col.soil.GetSuctionForTheta(i, w1);
    h2 = 0.5 * (col.state.geodetic[k] + col.state.geodetic[k + 1]) - col.soil.GetSuctionForTheta(i, w2);
}

TEST(LimitFluxByHeads, CrossingFluxIsScaledWithItsInterflow) {
    struct Case {
        const char* what;
        double suction3, suction4, flux, interflow;
        bool crosses;
    };
    const Case cases[] = {
        {"downward, heads cross", 1.2, 1.2, -1e-5, 1e-6, true},
        {"upward, heads cross", 2.6, 0.2, 5e-5, 1e-6, true},
        {"downward, small flux", 1.2, 1.2, -1e-9, 1e-7, false},
        {"upward, small flux", 2.6, 0.2, 1e-8, 0, false},
    };
    for (const Case& c : cases) {
        LoamColumn col(LoamTheta(1.2), 10, -1.7);
        col.state.theta[3] = LoamTheta(c.suction3);
        col.state.theta[4] = LoamTheta(c.suction4);
        col.StartFromTheta();
        ComputeHeadsAndConductivities(0, 0, col.soil, col.state, col.work);
        col.work.q[3] = c.flux;
        col.work.interflow_rate[3] = c.interflow;
        double h1, h2;
        NewHeads(col, 3, c.flux, c.interflow, h1, h2);
        const bool before = col.state.head[3] > col.state.head[4] ? h2 > h1 + 0.001 : h2 < h1 - 0.001;
        ASSERT_EQ(before, c.crosses) << c.what;

        const double limited = LimitFluxByHeads(3, col.soil, col.state, col.work);
        if (!c.crosses) {
            EXPECT_EQ(limited, c.flux) << c.what;
            EXPECT_EQ(col.work.interflow_rate[3], c.interflow) << c.what;
            continue;
        }
        const double f = limited / c.flux;
        EXPECT_GT(f, 0) << c.what;
        EXPECT_LT(f, 1) << c.what;
        EXPECT_NEAR(col.work.interflow_rate[3], f * c.interflow, 1e-15) << c.what;
        NewHeads(col, 3, limited, col.work.interflow_rate[3], h1, h2);
        EXPECT_LE(std::fabs(h2 - h1), 0.001) << c.what;
    }
}

// The head limiter's heads written out plainly: the flux after its cut at
// saturation and the two new heads at factor f.
struct PlainHeads {
    PlainHeads(const LoamColumn& column, int layer) : col(column), i(layer), k(static_cast<std::size_t>(layer)) {
        const SoilColumnWork& w = col.work;
        dt = w.substep_s;
        d1 = col.soil.thickness[k];
        d2 = col.soil.thickness[k + 1];
        above = w.q[k - 1];
        below = w.q[k + 1] - w.interflow_rate[k + 1];
        interflow = w.interflow_rate[k];
        flux = w.q[k];
        if (Upper(1) > col.soil.theta_sat[k] && flux > 0) {
            const double v = std::fabs((col.soil.theta_sat[k] - w.theta_start[k]) * d1 / dt) / flux;
            flux = v < 1 ? v * flux : 0;
        }
    }
    double Upper(double f) const { return col.work.theta_start[k] + (flux * f - interflow * f - above) * dt / d1; }
    double Lower(double f) const { return col.work.theta_start[k + 1] + (below - flux * f) * dt / d2; }
    double H1(double f) const {
        return 0.5 * (col.state.geodetic[k - 1] + col.state.geodetic[k]) - col.soil.GetSuctionForTheta(i, Upper(f));
    }
    double H2(double f) const {
        return 0.5 * (col.state.geodetic[k] + col.state.geodetic[k + 1]) - col.soil.GetSuctionForTheta(i, Lower(f));
    }
    const LoamColumn& col;
    int i;
    std::size_t k;
    double dt, d1, d2, above, below, interflow, flux;
};

// The halving written out plainly: the limiter must give the same bits,
// also where it takes its shortcut (heads that cross at every factor), for
// fluxes and interflows of every sign and size.
double PlainHalving(LoamColumn& col, int i, double& interflowOut) {
    const PlainHeads p(col, i);
    const std::size_t k = static_cast<std::size_t>(i);
    interflowOut = p.interflow;
    const bool down = col.state.head[k] > col.state.head[k + 1], up = col.state.head[k] < col.state.head[k + 1];
    double h1 = 0, h2 = 0;
    auto cross = [&](double f) {
        h1 = p.H1(f);
        h2 = p.H2(f);
        return (down && h2 > h1 + 0.001) || (up && h2 < h1 - 0.001);
    };
    if (!cross(1)) return p.flux;
    double f = 1, step = 0.5;
    bool crossing = true;
    for (int n = 0; n < 50; ++n) {
        f += crossing ? -step : step;
        crossing = cross(f);
        if (std::fabs(h2 - h1) <= 0.001) break;
        step /= 2;
    }
    interflowOut = p.interflow * f;
    return p.flux * f;
}

// Random columns for the limiter comparisons: layers 3 and 4 at random
// suctions, their heads computed, and a comparison of two doubles by bits.
struct RandomColumns {
    explicit RandomColumns(unsigned seed) : random(seed) {}
    double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); }
    double Sign() { return Uniform(0, 1) < 0.5 ? -1.0 : 1.0; }
    // a rate of either sign, 10^low .. 10^high m/s
    double Rate(double low, double high) { return Sign() * std::pow(10.0, Uniform(low, high)); }
    LoamColumn Next() {
        LoamColumn col(LoamTheta(1.2), 10, -1.7);
        col.state.theta[3] = LoamTheta(std::pow(10.0, Uniform(-2.5, 2)));
        col.state.theta[4] = LoamTheta(std::pow(10.0, Uniform(-2.5, 2)));
        col.StartFromTheta();
        ComputeHeadsAndConductivities(0, 0, col.soil, col.state, col.work);
        return col;
    }
    static bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    std::mt19937 random;
};

TEST(LimitFluxByHeads, EqualsThePlainHalvingBitForBit) {
    RandomColumns columns(7);
    auto rate = [&] { return columns.Rate(-10, -4); };
    auto same = RandomColumns::Same;
    int unlimited = 0, halved = 0, stopped = 0;
    for (int n = 0; n < 20000; ++n) {
        LoamColumn col = columns.Next();
        col.work.q[2] = rate();
        col.work.q[3] = rate();
        col.work.q[4] = rate();
        col.work.interflow_rate[3] = columns.Uniform(0, 1) < 0.3 ? 0 : std::fabs(rate());
        col.work.interflow_rate[4] = columns.Uniform(0, 1) < 0.5 ? 0 : std::fabs(rate());
        double interflow = 0;
        const double expected = PlainHalving(col, 3, interflow);
        const double limited = LimitFluxByHeads(3, col.soil, col.state, col.work);
        ASSERT_TRUE(same(limited, expected)) << n << ": " << limited << " against " << expected;
        ASSERT_TRUE(same(col.work.interflow_rate[3], interflow)) << n;
        if (same(limited, col.work.q[3])) ++unlimited;
        else if (same(limited, col.work.q[3] * std::ldexp(1.0, -50))) ++stopped;
        else ++halved;
    }
    // every path is taken many times
    EXPECT_GT(unlimited, 1000);
    EXPECT_GT(halved, 1000);
    EXPECT_GT(stopped, 1000);
}

// h2 - h1 at factor f, as the plain halving computes the heads.
double PlainHeadGap(const LoamColumn& col, int i, double f) {
    const PlainHeads p(col, i);
    return p.H2(f) - p.H1(f);
}

// Heads that cross by about the tolerance at the halving's first or last
// factors, or at one between them: where the limiter's shortcut and the
// halving could part, the limiter must still give the halving's bits.
TEST(LimitFluxByHeads, EqualsThePlainHalvingAtHeadsNearTheTolerance) {
    RandomColumns columns(11);
    auto rate = [&] { return columns.Rate(-9, -5); };
    auto same = RandomColumns::Same;
    const double factors[] = {0.5, std::ldexp(1.0, -50), std::ldexp(1.0, -49), 0.25, std::ldexp(1.0, -20)};
    // offsets from the tolerance: on it, within the rounding, about the margin
    const double offsets[] = {0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9, 1.5e-9, 5e-10, 1e-8, -1e-8};
    int reached = 0, stopped = 0, interflowAbove = 0;
    for (int n = 0; n < 6000; ++n) {
        LoamColumn col = columns.Next();
        const bool downward = col.state.head[3] > col.state.head[4];
        if (!downward && !(col.state.head[3] < col.state.head[4])) continue;
        col.work.q[2] = rate();
        col.work.q[3] = rate();
        col.work.q[4] = rate();
        col.work.interflow_rate[3] = columns.Uniform(0, 1) < 0.3 ? 0 : std::fabs(rate());
        col.work.interflow_rate[4] = columns.Uniform(0, 1) < 0.5 ? 0 : std::fabs(rate());
        // the lower start content that puts the gap at the target (the gap
        // rises with it)
        const double f = factors[n % 5];
        const double target = (downward ? 1 : -1) * (0.001 + offsets[(n / 5) % 11]);
        double lo = kLoamRes * 1.0001, hi = kLoamSat;
        col.work.theta_start[4] = lo;
        const double gapLo = PlainHeadGap(col, 3, f);
        col.work.theta_start[4] = hi;
        if (!(gapLo <= target && target <= PlainHeadGap(col, 3, f))) continue;
        for (int b = 0; b < 200; ++b) {
            col.work.theta_start[4] = 0.5 * (lo + hi);
            (PlainHeadGap(col, 3, f) < target ? lo : hi) = col.work.theta_start[4];
        }
        for (const double theta : {lo, hi}) {
            col.work.theta_start[4] = theta;
            const double q3 = col.work.q[3], interflow3 = col.work.interflow_rate[3];
            double interflow = 0;
            const double expected = PlainHalving(col, 3, interflow);
            const double limited = LimitFluxByHeads(3, col.soil, col.state, col.work);
            ASSERT_TRUE(same(limited, expected)) << n << ": " << limited << " against " << expected;
            ASSERT_TRUE(same(col.work.interflow_rate[3], interflow)) << n;
            ++reached;
            if (!same(limited, q3)) {
                if (same(limited, q3 * std::ldexp(1.0, -50))) ++stopped;
                if (interflow3 > std::fabs(q3)) ++interflowAbove;
            }
            col.work.q[3] = q3;
            col.work.interflow_rate[3] = interflow3;
        }
    }
    EXPECT_GT(reached, 2000);
    EXPECT_GT(stopped, 200);
    EXPECT_GT(interflowAbove, 200);
}

// An interflow above the flux turns the upper head against the lower one as
// the factor falls: heads that cross at the first and last factors may part
// in between, and only the halving finds where.
TEST(LimitFluxByHeads, EqualsThePlainHalvingWhereTheInterflowExceedsTheFlux) {
    RandomColumns columns(5);
    auto same = RandomColumns::Same;
    int halved = 0;
    for (int n = 0; n < 20000; ++n) {
        LoamColumn col = columns.Next();
        col.work.q[2] = columns.Rate(-9, -3);
        col.work.q[3] = columns.Rate(-8, -3);
        col.work.q[4] = columns.Rate(-9, -3);
        col.work.interflow_rate[3] = std::fabs(col.work.q[3]) * columns.Uniform(1, 5);
        const double q3 = col.work.q[3];
        double interflow = 0;
        const double expected = PlainHalving(col, 3, interflow);
        const double limited = LimitFluxByHeads(3, col.soil, col.state, col.work);
        ASSERT_TRUE(same(limited, expected)) << n << ": " << limited << " against " << expected;
        ASSERT_TRUE(same(col.work.interflow_rate[3], interflow)) << n;
        if (!same(limited, q3) && !same(limited, q3 * std::ldexp(1.0, -50))) ++halved;
    }
    EXPECT_GT(halved, 500);
}

TEST(UpdateTheta, IterateIsTheMeanThenTheRunningMean) {
    LoamColumn col(0.3, 10, -1.7);
    col.StartFromTheta();
    const double dt = col.work.substep_s, d = col.soil.thickness[1];
    // infiltration rates giving new contents 0.31, 0.32, ... in iterations 1-5
    std::vector<double> fresh;
    double previous = 0.3, iterate = 0;
    for (int r = 1; r <= 5; ++r) {
        const double target = 0.3 + 0.01 * r;
        col.work.q[0] = -(target - 0.3) * d / dt;
        const double change = UpdateTheta(r, 0, col.soil, col.state, col.work);
        const double updated = col.work.theta_start[1] + (-col.work.q[0]) * dt / d;
        EXPECT_NEAR(col.state.theta[1], target, 1e-12) << r;
        EXPECT_NEAR(change, std::fabs(updated - previous), 1e-12) << r;
        if (r <= 3)
            iterate = (previous + updated) / 2;
        else
            iterate = ((r - 3) * iterate + updated) / (r - 2);
        EXPECT_NEAR(col.work.theta_iter[1], iterate, 1e-12) << r;
        previous = updated;
    }
    // iteration 3 averages 0.32 and 0.33; 4 that mean with 0.34; 5 the mean of 4 twice with 0.35
    EXPECT_NEAR(col.work.theta_iter[1], (2 * (0.325 + 0.34) / 2 + 0.35) / 3, 1e-12);
}

TEST(Interflow, SlopeFallingConductivityDrainsAndThresholds) {
    struct Case {
        const char* what;
        bool falling;      // k_sat of layer 4 below that of layer 3
        bool dry;          // head of layer 3 3.45 m below its bottom
        bool drains;       // drains in layer 3
        double spacing;
        bool interflow;    // slope interflow expected
        bool drain;        // drain flow expected
        double tangent = 0.3;
    };
    const Case cases[] = {
        {"falling k_sat", true, false, false, 0, true, false},
        {"equal k_sat", false, false, false, 0, false, false},
        {"too dry", true, true, true, 10, false, false},
        {"drains", false, false, true, 10, false, true},
        {"drains and slope", true, false, true, 10, true, true},
        {"spacing 0", false, false, true, 0, false, false},
        {"negative spacing", true, false, true, -5, true, false},
        // a cell without terrain has a nodata slope: no interflow, not a negative one
        {"nodata slope", true, false, false, 0, false, false, -174.5},
        {"steep slope", true, false, false, 0, true, false, 3.0},
    };
    for (const Case& c : cases) {
        LoamColumn col(LoamTheta(1.2), 10, -1.7);
        if (c.falling) col.soil.ksat[4] = 0.5 * kLoamKsat;
        col.cell.channel_density = 2;
        col.cell.tangens_beta = c.tangent;
        if (c.drains) {
            col.settings.drainage = true;
            col.cell.drainage_level = 3;
            col.cell.drain_spacing = c.spacing;
        }
        col.StartFromTheta();
        ComputeHeadsAndConductivities(0, 0, col.soil, col.state, col.work);
        if (c.dry) col.state.head[3] = col.state.geodetic[3] - 3.45;
        ComputeLayerFluxes(0, col.soil, col.settings, col.cell, col.river, col.state, col.work);
        const double kr = LoamKr(1.2), d = 0.2;
        // the slope's tangent counts up to 1
        const double slope = c.interflow ? kr * kLoamKsat * d * 2 * std::min(c.tangent, 1.0) : 0;
        const double drain = c.drain ? 2 * kr * kLoamKsat * d / 10 * col.settings.cellsize / 10 : 0;
        EXPECT_NEAR(col.work.interflow_rate[3], slope + drain, 1e-6 * (slope + drain) + 1e-25) << c.what;
        EXPECT_NEAR(col.work.drainage_rate, drain, 1e-6 * drain + 1e-25) << c.what;
        EXPECT_TRUE(std::isfinite(col.work.interflow_rate[3])) << c.what;
    }
}

TEST(Interflow, NoneAtOrBelowTheTableLayer) {
    LoamColumn col(LoamTheta(1.2), 3, -0.3);
    for (int j = 4; j <= kLoamLayers; ++j) col.state.theta[U(j)] = kLoamSat;
    for (int j = 2; j <= kLoamLayers; ++j) col.soil.ksat[U(j)] = col.soil.ksat[U(j - 1)] * 0.5;
    col.cell.channel_density = 2;
    col.cell.tangens_beta = 0.3;
    col.StartFromTheta();
    ComputeHeadsAndConductivities(0, 0, col.soil, col.state, col.work);
    ComputeLayerFluxes(0, col.soil, col.settings, col.cell, col.river, col.state, col.work);
    EXPECT_GT(col.work.interflow_rate[1], 0);
    EXPECT_GT(col.work.interflow_rate[2], 0);
    for (int j = 3; j <= kLoamLayers; ++j) EXPECT_EQ(col.work.interflow_rate[U(j)], 0.0) << j;
}

// A cell whose slope grid holds nodata (no height of its own or of a
// neighbour) carries -9999 degrees into the soil: it must drain nothing
// sideways, never feed the layer a negative interflow.
TEST(Interflow, NoneFromASlopeBelowZero) {
    const double nodataSlope = -9999 * 3.14159265358979 / 180;
    for (double slope : {nodataSlope, -0.2, 0.0}) {
        LoamColumn col(LoamTheta(1.2), 10, -1.7);
        for (int j = 2; j <= kLoamLayers; ++j) col.soil.ksat[U(j)] = col.soil.ksat[U(j - 1)] * 0.5;
        col.cell.channel_density = 1;
        col.cell.tangens_beta = slope;
        const double start = col.Water();
        col.StartFromTheta();
        double error = 0;
        int i = 0;
        do {
            ComputeHeadsAndConductivities(i, 0, col.soil, col.state, col.work);
            ComputeLayerFluxes(0, col.soil, col.settings, col.cell, col.river, col.state, col.work);
            LimitFluxesToStorage(10, 0, col.soil, col.settings, col.state, col.work);
            ++i;
            error = UpdateTheta(i, 0, col.soil, col.state, col.work);
        } while (error > 1e-5 && i < 100);
        for (int j = 1; j <= kLoamLayers; ++j) {
            EXPECT_EQ(col.work.interflow_rate[U(j)], 0.0) << slope << " layer " << j;
            EXPECT_LE(col.state.theta[U(j)], kLoamSat) << slope << " layer " << j;
        }
        // no input and no interflow: the closed column keeps its water
        EXPECT_NEAR(col.Water() - start, 0, 1e-12) << slope;
    }
}

// One substep iterated as the cell loop does, for a column taking river water
// and one giving it, both with interflow.
struct SubstepResult {
    double storageChange, boundaryWater, interflow, source, sink;
    bool limited;
};

SubstepResult IterateSubstep(LoamColumn& col) {
    col.StartFromTheta();
    const double start = col.Water();
    double tolerance = 1e-5, error = 0;
    int i = 0;
    int passes = 0;
    do {
        ComputeHeadsAndConductivities(i, 0, col.soil, col.state, col.work);
        ComputeLayerFluxes(0, col.soil, col.settings, col.cell, col.river, col.state, col.work);
        passes = LimitFluxesToStorage(10, 0, col.soil, col.settings, col.state, col.work);
        ++i;
        if (i > 20) tolerance = 5e-5;
        error = UpdateTheta(i, 0, col.soil, col.state, col.work);
    } while (error > tolerance && i < 100);
    SubstepResult r{};
    r.storageChange = col.Water() - start;
    for (int j = 1; j <= kLoamLayers; ++j) {
        r.interflow += col.work.interflow_rate[U(j)];
        r.source += col.work.source_rate[U(j)];
        r.sink += col.work.sink_rate[U(j)];
    }
    r.boundaryWater = (-col.work.q[0] - r.interflow - r.sink + r.source) * col.work.substep_s;
    r.limited = passes <= 10;
    return r;
}

TEST(Substep, WaterBalanceClosesWithRiverAndInterflow) {
    struct Case {
        const char* what;
        double riverDepth, kolmation, input;
        bool takes;
    };
    const Case cases[] = {
        {"takes river water", 0.5, 1e-5, 1e-7, true},
        {"gives river water", 1.5, 1e-2, 1e-7, false},
        {"takes river water, heavy rain", 0.5, 1e-4, 5e-5, true},
    };
    for (const Case& c : cases) {
        LoamColumn col(0.3, 6, -0.9);
        const double start[] = {0, 0.2545871, 0.2639329, 0.2860904, 0.3222961, 0.3754163, 0.40};
        for (int j = 1; j <= 6; ++j) col.state.theta[U(j)] = start[j];
        for (int j = 7; j <= kLoamLayers; ++j) col.state.theta[U(j)] = kLoamSat;
        for (int j = 2; j <= kLoamLayers; ++j) col.soil.ksat[U(j)] = col.soil.ksat[U(j - 1)] * 0.8;
        col.settings.groundwater_module = true;
        col.settings.surface_water_interaction = 2;
        col.cell.channel_density = 1;
        col.cell.tangens_beta = 0.2;
        col.cell.river_depth = c.riverDepth;
        col.cell.river_width = 5;
        col.cell.kolmation = c.kolmation;
        col.cell.linked_subbasin = 2;
        col.river = {2, 1, 2};
        col.work.input_rate = c.input;
        const SubstepResult r = IterateSubstep(col);
        EXPECT_NEAR(r.storageChange, r.boundaryWater, 1e-12) << c.what;
        EXPECT_GT(r.interflow, 0) << c.what;
        if (c.takes) {
            EXPECT_GT(r.source, 0) << c.what;
            EXPECT_EQ(r.sink, 0) << c.what;
        } else {
            EXPECT_GT(r.sink, 0) << c.what;
            EXPECT_EQ(r.source, 0) << c.what;
        }
        EXPECT_NEAR(col.work.river_infiltration, r.source, 1e-18) << c.what;
        EXPECT_NEAR(col.work.river_exfiltration, r.sink, 1e-18) << c.what;
        EXPECT_TRUE(r.limited) << c.what;
        if (r.limited)
            for (int j = 1; j <= kLoamLayers; ++j) {
                EXPECT_GE(col.state.theta[U(j)], kLoamRes) << c.what << " layer " << j;
                EXPECT_LE(col.state.theta[U(j)], kLoamSat) << c.what << " layer " << j;
            }
    }
}

// The limiter brings an overfilled and an overdrawn layer back to their
// bounds by moving the fluxes, cutting the river source and the interflow.
TEST(LimitFluxesToStorage, BringsLayersBackWithinTheirBounds) {
    struct Case {
        const char* what;
        double theta2, q1, q2, source2, interflow2;
    };
    const Case cases[] = {
        {"inflow from both sides", 0.42, -2e-5, 2e-5, 0, 0},
        {"river source overfills", 0.42, -1e-6, 0, 5e-5, 0},
        {"outflow on both sides", 0.09, 2e-5, -2e-5, 0, 0},
        {"interflow overdraws", 0.09, 0, 0, 0, 5e-5},
        {"outflow up, inflow below", 0.09, 2e-5, 1e-6, 0, 0},
        {"inflow above, outflow below", 0.09, -1e-6, -3e-5, 0, 1e-6},
    };
    for (const Case& c : cases) {
        LoamColumn col(0.3, 10, -1.7);
        col.state.theta[2] = c.theta2;
        col.settings.groundwater_module = true;
        col.settings.surface_water_interaction = 2;
        col.StartFromTheta();
        col.work.q[0] = -1e-7;
        col.work.q[1] = c.q1;
        col.work.q[2] = c.q2;
        col.work.source_rate[2] = c.source2;
        col.work.river_infiltration = c.source2;
        col.work.interflow_rate[2] = c.interflow2;
        const double start = col.Water();
        const int passes = LimitFluxesToStorage(10, 0, col.soil, col.settings, col.state, col.work);
        EXPECT_LE(passes, 10) << c.what;
        UpdateTheta(1, 0, col.soil, col.state, col.work);
        double boundary = -col.work.q[0], source = 0;
        for (int j = 1; j <= kLoamLayers; ++j) {
            boundary += col.work.source_rate[U(j)] - col.work.interflow_rate[U(j)] - col.work.sink_rate[U(j)];
            source += col.work.source_rate[U(j)];
            EXPECT_GE(col.state.theta[U(j)], kLoamRes) << c.what << " layer " << j;
            EXPECT_LE(col.state.theta[U(j)], kLoamSat) << c.what << " layer " << j;
        }
        EXPECT_NEAR(col.Water() - start, boundary * col.work.substep_s, 1e-12) << c.what;
        EXPECT_NEAR(col.work.river_infiltration, source, 1e-18) << c.what;
    }
}

// Every bit the limiter leaves in the work record.
std::vector<double> LimiterBits(const SoilColumnWork& w) {
    std::vector<double> bits;
    for (const std::vector<double>* a : {&w.q, &w.interflow_rate, &w.sink_rate, &w.source_rate, &w.theta_prov})
        bits.insert(bits.end(), a->begin(), a->end());
    bits.push_back(w.river_infiltration);
    bits.push_back(w.river_exfiltration);
    return bits;
}

// A pass depends on the fluxes and on nothing a pass changes besides them,
// so the limiter stops once one leaves them as they were. Its results must
// be those of every pass run on its own: also where a layer stays a rounding
// above saturation and the cut, too small to move its source, still moves
// the river total (rate - left leaves that a rounding below the source).
TEST(LimitFluxesToStorage, StoppingEarlyGivesTheBitsOfEveryPass) {
    const double S = std::ldexp(1.0 + std::ldexp(3.0, -52), -11);
    const double R = std::ldexp(1.0 - std::ldexp(3.0, -53), -11);
    const double I = S - 2.5e-5;
    int stalls = 0;
    for (int i = -12; i <= 12; ++i) {
        LoamColumn col(0.3, 10, -1.7);
        col.settings.groundwater_module = true;
        col.settings.surface_water_interaction = 2;
        col.StartFromTheta();
        SoilColumnWork& w = col.work;
        w.q[0] = w.q[1] = 1e-7;
        for (int b = 2; b <= 10; ++b) w.q[U(b)] = -1e-7;
        w.interflow_rate[2] = I;
        w.source_rate[2] = S;
        w.river_infiltration = R;
        // layer 2 just full: net inflow over the substep fills it to saturation
        const double net = ((w.q[2] - w.q[1]) - I) + S;
        double theta = kLoamSat - net * w.substep_s / col.soil.thickness[2];
        for (int k = 0; k < std::abs(i); ++k) theta = std::nextafter(theta, i > 0 ? 1.0 : 0.0);
        w.theta_start[2] = w.theta_iter[2] = w.theta_prov[2] = theta;

        // one pass per call: the passes without the stop (the source stays
        // above 0, so the depth of the passes does not move between calls)
        SoilColumnWork each = w;
        int passes = 0;
        bool inside = false;
        while (passes < 10 && !inside) {
            ++passes;
            inside = LimitFluxesToStorage(1, 0, col.soil, col.settings, col.state, each) == 1;
        }
        const int stopped = LimitFluxesToStorage(10, 0, col.soil, col.settings, col.state, w);
        stalls += !inside;
        EXPECT_EQ(stopped, inside ? passes : 11) << i;
        const std::vector<double> a = LimiterBits(w), b = LimiterBits(each);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << i;
    }
    EXPECT_GT(stalls, 0);  // the case stops early
}

}  // namespace
}  // namespace tamsel
