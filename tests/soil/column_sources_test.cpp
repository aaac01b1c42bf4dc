// Root water uptake and soil evaporation, macropores, the river exchange and
// the groundwater recharge of a soil column.
#include <gtest/gtest.h>

#include <cmath>

#include "soil/column_work.h"
#include "tests/soil/soil_column_fixture.h"

namespace tamsel {
namespace {

using test::LoamColumn;
using test::LoamTheta;
using test::kLoamLayers;
using test::kLoamRes;
using test::kLoamSat;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

RootParameters Roots(double rootDist = 0, double hDry = 3.45, double tWet = 0.95, double limitWet = 0) {
    return {rootDist, hDry, tWet, limitWet};
}

// With RootDist 0 the weights are (d/R)(1 - c/R) normalised: for R = 0.3 m
// over 0.05, 0.15 and 0.1 m they are 11/36, 21/36 and 4/36.
TEST(RootWaterUptake, RootDepthAndWeights) {
    struct Case {
        double depth, expectedDepth;
        int layers;
        std::vector<double> weights;
    };
    const Case cases[] = {
        {0.3, 0.3, 3, {11.0 / 36, 21.0 / 36, 4.0 / 36}},
        {0.04, 0.05, 1, {1}},
        {0.06, 0.06, 2, {35.0 / 36, 1.0 / 36}},
        {0.2, 0.2, 2, {0.05 / 0.2 * (1 - 0.025 / 0.2) / 0.5, 0.15 / 0.2 * (1 - 0.125 / 0.2) / 0.5}},
        {5.0, 1.8, 10, {}},
    };
    for (const Case& c : cases) {
        LoamColumn col(LoamTheta(1.2));
        double depth = c.depth;
        const double pot = 1e-7;
        const int roots = RootWaterUptake(Roots(), col.soil, depth, 1.0, pot, 0, 11, col.state, col.work);
        EXPECT_EQ(roots, c.layers) << c.depth;
        EXPECT_NEAR(depth, c.expectedDepth, 1e-12) << c.depth;
        double sum = 0;
        for (int i = 1; i <= kLoamLayers; ++i) {
            sum += col.work.uptake_rate[U(i)];
            if (i > roots) {
                EXPECT_EQ(col.work.uptake_rate[U(i)], 0.0) << c.depth << " layer " << i;
            }
            if (U(i) <= c.weights.size()) {
                EXPECT_NEAR(col.work.uptake_rate[U(i)] / pot, c.weights[U(i - 1)], 1e-6) << c.depth << " layer " << i;
            }
            EXPECT_EQ(col.work.etr_rate[U(i)], col.work.uptake_rate[U(i)]);
        }
        EXPECT_NEAR(sum, pot, 1e-15) << c.depth;
    }
}

// The stress factor of a single root layer (R = 0.04 m), seen in its uptake.
TEST(RootWaterUptake, WetAndDryStress) {
    const double thetaDry = LoamTheta(3.45);  // 0.1632712
    const double fallback = (2 * kLoamRes + kLoamSat) / 3;
    struct Case {
        const char* what;
        double theta, hDry, limitWet, factor;
    };
    const Case cases[] = {
        {"at the wet threshold", 0.95 * kLoamSat, 3.45, 0, 1},
        {"saturated", kLoamSat, 3.45, 0, 0},
        {"half way to saturation", 0.975 * kLoamSat, 3.45, 0, 0.5},
        {"half way to saturation, limit 0.4", 0.975 * kLoamSat, 3.45, 0.4, 0.7},
        {"half way to the dry point", (kLoamRes + thetaDry) / 2, 3.45, 0, 0.5},
        {"at the dry point", thetaDry, 3.45, 0, 1},
        {"residual", kLoamRes, 3.45, 0, 0},
        {"dry point at residual: the fallback", (kLoamRes + fallback) / 2, 150, 0, 0.5},
    };
    for (const Case& c : cases) {
        LoamColumn col(LoamTheta(1.2));
        col.state.theta[1] = c.theta;
        double depth = 0.04;
        const double pot = 1e-7;
        RootWaterUptake(Roots(0, c.hDry, 0.95, c.limitWet), col.soil, depth, 1.0, pot, 0, 11, col.state, col.work);
        EXPECT_NEAR(col.work.uptake_rate[1] / pot, c.factor, 1e-6) << c.what;
    }
}

// A stressed layer passes its share down as long as that at most triples the
// next layer's; at the table layer it stays unmet.
TEST(RootWaterUptake, RemovedShareGoesDown) {
    struct Case {
        const char* what;
        double depth;
        int level;
        double second, unmet;  // share of layer 2, share not taken
    };
    const Case cases[] = {
        {"passed on", 0.3, 11, 32.0 / 36, 0},
        {"next layer tripled", 0.06, 11, 3.0 / 36, 33.0 / 36},
        {"layer 1 holds the table", 0.06, 1, 1.0 / 36, 35.0 / 36},
    };
    for (const Case& c : cases) {
        LoamColumn col(LoamTheta(1.2));
        col.state.theta[1] = kLoamRes;
        double depth = c.depth;
        const double pot = 1e-7, dt = col.work.substep_s;
        // the unmet demand comes back as soil evaporation
        const double potEvap = 1e-6;
        RootWaterUptake(Roots(), col.soil, depth, 1.0, pot, potEvap, c.level, col.state, col.work);
        EXPECT_EQ(col.work.uptake_rate[1], 0.0) << c.what;
        EXPECT_NEAR(col.work.uptake_rate[2] / pot, c.second, 1e-9) << c.what;
        const double a = (kLoamSat - kLoamRes) / kLoamSat;
        const double e = (pot * c.unmet + potEvap) * (1 - a * a);
        ASSERT_GT(kLoamRes, e * dt / 0.05) << c.what;
        EXPECT_NEAR(col.work.evap_rate[1], e, 1e-15) << c.what;
    }
}

TEST(RootWaterUptake, SoilEvaporationFromLayerOne) {
    struct Case {
        const char* what;
        double theta1, coverage, potEvap, expected;
    };
    const double dt = 600, d1 = 0.05;
    const double a = (kLoamSat - 0.3) / kLoamSat;
    const Case cases[] = {
        {"moist", 0.3, 0.5, 1e-7, 1e-7 * (1 - a * a)},
        {"saturated", kLoamSat, 0.5, 1e-7, 1e-7},
        // the demand would take more than the layer holds: the bare share of it
        {"dry", 0.08, 0.5, 1e-4, 0.5 * 0.08 * d1 / dt},
    };
    for (const Case& c : cases) {
        LoamColumn col(0.3);
        col.state.theta[1] = c.theta1;
        double depth = 0.04;
        RootWaterUptake(Roots(), col.soil, depth, c.coverage, 0, c.potEvap, 11, col.state, col.work);
        EXPECT_NEAR(col.work.evap_rate[1], c.expected, 1e-9 * c.expected) << c.what;
        EXPECT_EQ(col.work.etr_rate[0], col.work.evap_rate[1]) << c.what;
    }
}

TEST(MacroporeInfiltration, ThresholdCapacitiesAndFill) {
    LoamColumn col(0.2);
    const double dt = col.work.substep_ms;
    col.soil.PMacroThresh = 1e-7;
    col.soil.MacroCapacity = 10 / dt;  // 10 mm in the substep
    col.soil.MacroDepth = 0.25;        // layer centres 0.025 and 0.125 m above it, 0.3 m below
    col.soil.CapacityRedu = 1;

    double rate = col.soil.PMacroThresh;
    EXPECT_EQ(MacroporeInfiltration(dt, rate, col.soil, col.state, col.work), 0.0);
    EXPECT_EQ(rate, col.soil.PMacroThresh);
    EXPECT_EQ(col.state.theta[1], 0.2);

    // the deepest macropore layer has 2 mm of free pores: it fills exactly
    col.state.theta[2] = kLoamSat - 0.002 / 0.15;
    rate = col.soil.PMacroThresh + 2 * col.soil.MacroCapacity;
    const double before = rate;
    const double taken = MacroporeInfiltration(dt, rate, col.soil, col.state, col.work);
    EXPECT_NEAR(taken, 10, 1e-9);
    EXPECT_EQ(col.state.theta[2], kLoamSat);
    EXPECT_NEAR(col.state.theta[1], 0.2 + 0.008 / 0.05, 1e-12);
    EXPECT_EQ(col.state.theta[3], 0.2);
    EXPECT_NEAR(rate, before - 10 / dt, 1e-18);
}

TEST(MacroporeInfiltration, CapacityFallsWithDepth) {
    LoamColumn col(0.2);
    const double dt = col.work.substep_ms;
    col.soil.PMacroThresh = 0;
    col.soil.MacroCapacity = 1 / dt;
    col.soil.MacroDepth = 0.35;
    col.soil.CapacityRedu = 0.5;
    double rate = 1;
    const double taken = MacroporeInfiltration(dt, rate, col.soil, col.state, col.work);
    const double cap[] = {0, std::pow(0.5, 0.025) / dt, std::pow(0.5, 0.125) / dt, std::pow(0.5, 0.3) / dt};
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(col.work.macro_capacity[U(j)], cap[j], 1e-15) << j;
    EXPECT_EQ(col.work.macro_capacity[4], 0.0);
    // the inflow is the capacity at the surface: the deepest layer takes its own,
    // the next the rest
    EXPECT_NEAR(taken, 1.0, 1e-9);
    EXPECT_NEAR(col.state.theta[3], 0.2 + cap[3] * dt / 1000 / 0.2, 1e-12);
    EXPECT_NEAR(col.state.theta[2], 0.2 + (1 - cap[3] * dt) / 1000 / 0.15, 1e-12);
    EXPECT_EQ(col.state.theta[1], 0.2);
}

// A column at level 6 with the table at -0.9 m in a 0.2 m layer; a river of
// 5 m width, 2 m3/s at 1 m/s (0.4 m deep), on a 100 m cell.
LoamColumn RiverColumn(double riverDepth, double kolmation) {
    LoamColumn col(0.3, 6, -0.9);
    col.state.theta[6] = 0.40;
    for (int j = 7; j <= kLoamLayers; ++j) col.state.theta[U(j)] = kLoamSat;
    col.settings.groundwater_module = true;
    col.settings.surface_water_interaction = 2;
    col.cell.river_depth = riverDepth;
    col.cell.river_width = 5;
    col.cell.kolmation = kolmation;
    col.cell.linked_subbasin = 3;
    col.river = {2, 1, 2};
    col.StartFromTheta();
    col.state.head[6] = -0.9;
    return col;
}

TEST(RiverSoilExchange, InfiltrationFromALinkedRiver) {
    struct Case {
        const char* what;
        int link;
        double remaining, expected;  // m3/s left in the river, expected rate
    };
    // table at the bed: the water depth alone drives the inflow
    const double Q = 5 * 1e-5 * 0.4 * 100;
    const Case cases[] = {
        {"table at the bed", 3, 2, Q / 1e4},
        {"river nearly used up", 3, 1e-3, 1e-3 / 1e4},
        {"river drawn below 0", 3, -0.5, 0},
        {"no valid link", 0, 2, 0},
    };
    for (const Case& c : cases) {
        LoamColumn col = RiverColumn(0.9, 1e-5);
        col.cell.linked_subbasin = c.link;
        col.river.remaining = c.remaining;
        RiverSoilExchange(col.soil, col.settings, col.cell, col.river, col.state, col.work);
        EXPECT_EQ(col.work.river_exfiltration, 0.0) << c.what;
        EXPECT_NEAR(col.work.river_infiltration, c.expected, 1e-15) << c.what;
        EXPECT_NEAR(col.work.source_rate[6], c.expected, 1e-15) << c.what;
        EXPECT_EQ(col.work.river_record, c.expected > 0 ? 3 : 0) << c.what;
        for (int j = 1; j <= kLoamLayers; ++j) EXPECT_EQ(col.work.sink_rate[U(j)], 0.0) << c.what;
    }
}

TEST(RiverSoilExchange, ExfiltrationFromTheLayersAboveTheBed) {
    const double drainable = 0.40 - LoamTheta(3.45);
    const double dt = 600;
    // bed at -1.5 m in layer 9: layers 6, 7 and 8 give, 6 only above its bottom
    const double most[] = {0.1 * drainable / dt, 0.2 * drainable / dt, 0.2 * drainable / dt};
    struct Case {
        const char* what;
        double kolmation, sink6, sink7, sink8;
    };
    const double small = 1e-5 * 0.6 * 5 / 100;
    const Case cases[] = {
        {"small", 1e-5, small, 0, 0},
        {"limited by the layers", 1e-2, most[0], most[1], most[2]},
    };
    for (const Case& c : cases) {
        LoamColumn col = RiverColumn(1.5, c.kolmation);
        RiverSoilExchange(col.soil, col.settings, col.cell, col.river, col.state, col.work);
        EXPECT_NEAR(col.work.sink_rate[6], c.sink6, 1e-15) << c.what;
        EXPECT_NEAR(col.work.sink_rate[7], c.sink7, 1e-15) << c.what;
        EXPECT_NEAR(col.work.sink_rate[8], c.sink8, 1e-15) << c.what;
        EXPECT_NEAR(col.work.river_exfiltration, c.sink6 + c.sink7 + c.sink8, 1e-15) << c.what;
        EXPECT_EQ(col.work.river_infiltration, 0.0) << c.what;
    }
}

TEST(RiverSoilExchange, LinkValuesNameOnlySubbasinsOfTheTable) {
    // codes 0, 1, 5 and 9: code 0 is a subbasin, yet no river link
    ZoneTable zones;
    zones.count = 4;
    zones.largest_code = 9;
    zones.code_map.assign(10, 0);
    zones.code_map[0] = 1;
    zones.code_map[1] = 2;
    zones.code_map[5] = 3;
    zones.code_map[9] = 4;
    const struct {
        float link;
        int index;
    } cases[] = {
        {1, 2}, {5, 3}, {4.6f, 3}, {9, 4}, {9.4f, 4}, {0, 0}, {0.4f, 0}, {-9999, 0}, {3, 0},
        {10, 0}, {9.6f, 0}, {32767, 0}, {1e9f, 0}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(RiverLinkIndex(zones, c.link), c.index) << "link " << c.link;
}

TEST(RiverSoilExchange, GatesOfLakesAndSettings) {
    struct Case {
        const char* what;
        int interaction, lakeControl;
        bool lake;
        double pond;
        bool exchanges;
    };
    const Case cases[] = {
        {"plain river cell", 2, 0, false, 0, true},
        {"ponded lake", 2, 1, true, 1.0, false},
        {"lake nearly dry", 2, 1, true, 0.99, true},
        {"lake without control", 2, 0, true, 5, true},
        {"unknown lake control", 2, 2, false, 0, false},
        {"no interaction", 0, 0, false, 0, false},
        {"exfiltration only", 1, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        LoamColumn col = RiverColumn(0.9, 1e-5);
        col.settings.surface_water_interaction = c.interaction;
        col.settings.lake_flow_control = c.lakeControl;
        col.cell.lake_cell = c.lake;
        col.cell.ponding_storage = c.pond;
        RiverSoilExchange(col.soil, col.settings, col.cell, col.river, col.state, col.work);
        EXPECT_EQ(col.work.river_infiltration > 0, c.exchanges) << c.what;
    }
}

TEST(GroundwaterRecharge, TableMovingWithinItsLayer) {
    // layer 6 from -0.8 to -1.0 m: saturated below the table, 0.30 above it
    const double u = 0.30;
    struct Case {
        const char* what;
        double z0t, z, baseflow, expected;
    };
    const double ms = 600000;
    const Case cases[] = {
        {"rising", -0.9, -0.85, 0, 0.05 * (kLoamSat - u) * 1000},
        {"falling", -0.9, -0.95, 0, -0.05 * (kLoamSat - u) * 1000},
        {"rising with base flow", -0.9, -0.85, 1e-8, 0.05 * (kLoamSat - u) * 1000 + 1e-8 * ms},
        {"still", -0.9, -0.9, 0, 0},
    };
    for (const Case& c : cases) {
        LoamColumn col(0.3, 6, -0.9);
        auto layer = [&](double table) { return ((table + 1.0) * kLoamSat + (-0.8 - table) * u) / 0.2; };
        col.work.theta_start[6] = layer(c.z0t);
        col.state.theta[6] = layer(c.z);
        const double G = GroundwaterRecharge(c.z, 6, 6, c.z0t, false, c.baseflow, col.soil, col.settings,
                                             col.state, col.work);
        EXPECT_NEAR(G, c.expected, 1e-9) << c.what;
    }
}

TEST(GroundwaterRecharge, AfterAnExternalTableTheFluxIntoTheTableLayer) {
    LoamColumn col(0.3, 6, -0.9);
    col.work.q[5] = -2e-7;
    EXPECT_NEAR(GroundwaterRecharge(-0.9, 6, 6, -0.9, true, 1e-8, col.soil, col.settings, col.state, col.work),
                2e-7 * col.work.substep_ms, 1e-12);
    col.work.q[0] = -2e-7;
    EXPECT_EQ(GroundwaterRecharge(-0.01, 1, 1, -0.01, true, 0, col.soil, col.settings, col.state, col.work), 0.0);
}

}  // namespace
}  // namespace tamsel
