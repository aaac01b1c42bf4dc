// The soil model's initial state: built above a groundwater layer or read
// from state grids, the derived grids, the logged soil water and the lakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "control/irrigation_table.h"
#include "framework/lake_cell.h"
#include "soil/soil_state.h"
#include "tests/soil/soil_column_fixture.h"
#include "tests/soil/soil_world.h"

namespace tamsel {
namespace {

using test::LoamTheta;
using test::ScratchDir;
using test::SoilSection;
using test::SoilWorld;
// Serves both as a cell value without data and as the result expected where a quantity is
// undefined.
constexpr float kNo = test::SubModelWorld::kNodata;

// Two cells of subbasin 1 in a row.
SoilWorld Row(int cells = 2, int layers = 10) {
    SoilWorld w(1, cells, std::vector<int>(static_cast<std::size_t>(cells), 1),
                std::vector<float>(static_cast<std::size_t>(cells), 1.0f), layers);
    w.AddStandIns();
    return w;
}

// Sends the point files to the scratch directory. The other settings keep the fixture's defaults
// until a test changes them, which has to happen before Text() is taken.
SoilSection Section(const ScratchDir& dir) {
    SoilSection s;
    s.pointDir = dir.path().string() + "/";
    return s;
}

// The state files of read codes 1 and 3, from a column of theta everywhere.
void WriteStateFiles(const SoilWorld& w, const ScratchDir& dir, float theta = 0.3f, float level = 10,
                     float baseflowMm = 0, int layers = 10) {
    // Each state has its own file number: grid4 the theta stack, grid6 the geodetic heads, grid8
    // the groundwater distance, grid11 the groundwater level and grid17 the baseflow in mm per
    // time step. Values differ by layer, such as -0.2 * k in grid6, so a mixed-up layer shows. A
    // test may write one of these files again afterwards, before Build.
    w.WriteStack(dir, "grid4.asc", layers, [&](int, int, int) { return theta; });
    w.WriteStack(dir, "grid5.asc", layers, [&](int, int, int k) { return -0.1f * static_cast<float>(k); });
    w.WriteStack(dir, "grid6.asc", layers, [&](int, int, int k) { return -0.2f * static_cast<float>(k); });
    w.WriteGrid(dir, "grid8.asc", [](int, int) { return -1.7f; });
    w.WriteGrid(dir, "grid9.asc", [&](int, int) { return theta; });
    w.WriteGrid(dir, "grid11.asc", [&](int, int) { return level; });
    w.WriteGrid(dir, "grid17.asc", [&](int, int) { return baseflowMm; });
}

// Interpolation of the closed form between the two table heads around h.
double TableTheta(double h, double below, double above) {
    // Linear in the head. For h = 0.875 between 0.8 and 1.2 the weight of the upper point is 0.075
    // / 0.4 = 0.1875. The model reads its curve from a table, so between table heads the closed
    // form alone would not match within 1e-6.
    return LoamTheta(below) + (h - below) / (above - below) * (LoamTheta(above) - LoamTheta(below));
}

TEST(SoilInitialState, BuiltAboveTheGroundwaterLayerFollowsTheEquilibriumProfile) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w = Row(1);
    // Build reports a refusal through w.error and w.out instead of throwing it at the test, so the
    // error is asserted before any grid is read.
    auto m = w.Build(dir, Section(dir).Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    const float* theta = w.Layered("theta")[1][1];
    // Layer centres at -0.025, -0.125, -0.3, -0.5, -0.7; layer 6's at -0.9.
    EXPECT_NEAR(theta[1], TableTheta(0.875, 0.8, 1.2), 1e-6);
    // The suction of a layer is its height above the centre of layer 6: 0.9 - 0.125 = 0.775 here,
    // and 0.9 - 0.025 = 0.875 for layer 1.
    EXPECT_NEAR(theta[2], TableTheta(0.775, 0.6, 0.8), 1e-6);
    // The fixed numbers hold the result down where the two checks above would follow a change in
    // LoamTheta or TableTheta.
    EXPECT_NEAR(theta[1], 0.2545871, 1e-6);
    EXPECT_NEAR(theta[2], 0.2639329, 1e-6);
    EXPECT_NEAR(theta[3], LoamTheta(0.6), 1e-6);
    EXPECT_NEAR(theta[4], LoamTheta(0.4), 1e-6);
    EXPECT_NEAR(theta[5], LoamTheta(0.2), 1e-6);
    // From the groundwater layer downwards the suction is zero, so the content is the saturated
    // 0.43.
    for (int k = 6; k <= 10; ++k) EXPECT_NEAR(theta[k], 0.43, 1e-6) << k;
    EXPECT_NEAR(theta[0], 0.43, 1e-6);
    // In equilibrium the heads above the table stand at the centre of layer 6.
    for (int k = 1; k <= 6; ++k) EXPECT_NEAR(w.Layered("hydraulic_heads")[1][1][k], -0.9, 1e-5) << k;
    // The geodetic head is that of the layer's lower boundary: 0.05 + 0.15 + 8 * 0.2 = 1.8 m for
    // layer 10.
    EXPECT_NEAR(w.Layered("geodetic_heads")[1][1][10], -1.8, 1e-6);
    EXPECT_EQ(w.Grid("groundwater_level")[1][1], 6.0f);
    // The table stands at the top of layer 6: 0.05 + 0.15 + 3 * 0.2 = 0.8 m below the surface.
    EXPECT_NEAR(w.Grid("groundwater_distance")[1][1], -0.8, 1e-6);
    EXPECT_NEAR(w.Grid("Theta_in_GWLEVEL")[1][1], 0.3754163, 1e-6);
    EXPECT_EQ(w.Grid("baseflow")[1][1], 0.0f);
    m->FreeMemory();
}

TEST(SoilInitialState, TheGroundwaterLayerFromIniGwLevelOrTheTableRead) {
    // With read code 0 the layer follows from ini_gw_level and the distance is the top of that
    // layer, for example 0.05 + 0.15 + 2 * 0.2 = 0.6 m for layer 5. With read code 2 the distance
    // is read and kept, and the layer is the one containing it: 0.5 m lies between 0.4 and 0.6, in
    // layer 4. A table below the profile gives the last layer but keeps its distance of -5. Level
    // and distance are not compared where an error code is expected.
    const struct {
        const char* name;
        int readCode;
        const char* iniGwLevel;
        float distanceRead;
        int layers;
        int code;
        float level, distance;
    } cases[] = {
        {"ini_gw_level 3: i = 4", 0, "3", 0, 10, 0, 5, -0.6f},
        {"1.1: i = 9, only layer 10 saturated", 0, "1.1", 0, 10, 0, 10, -1.6f},
        {"1: layer 11 would be needed", 0, "1", 0, 10, 17, 0, 0},
        {"0.5", 0, "0.5", 0, 10, 17, 0, 0},
        {"one layer", 0, "2", 0, 1, 13, 0, 0},
        {"table inside layer 1: all saturated", 2, "2", -0.03f, 10, 0, 1, -0.03f},
        {"table in layer 4", 2, "2", -0.5f, 10, 0, 4, -0.5f},
        {"table below the profile", 2, "2", -5.0f, 10, 0, 10, -5.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        SoilWorld w = Row(1, c.layers);
        SoilSection s = Section(dir);
        s.readCode = c.readCode;
        s.iniGwLevel = c.iniGwLevel;
        // Written for every case, though only read code 2 takes its distance from it.
        w.WriteGrid(dir, "grid8.asc", [&](int, int) { return c.distanceRead; });
        auto m = w.Build(dir, s.Text());
        ASSERT_EQ(w.error, c.code) << w.out.str();
        if (c.code == 17) {
            // The message repeats the value as the control file gives it, so the text of the case
            // can be compared directly.
            EXPECT_NE(w.out.str().find(std::string("must be above 1 (it is ") + c.iniGwLevel + ")"),
                      std::string::npos) << w.out.str();
        }
        if (c.code == 13) {
            EXPECT_NE(w.out.str().find("(there are 1)"), std::string::npos) << w.out.str();
        }
        if (c.code == 0) {
            EXPECT_EQ(w.Grid("groundwater_level")[1][1], c.level);
            EXPECT_NEAR(w.Grid("groundwater_distance")[1][1], c.distance, 1e-6);
        }
        m->FreeMemory();
    }
}

TEST(SoilInitialState, ReadFromTheStateGrids) {
    // A valid state in two time steps, then one fault each. A stack must have as many layers as
    // the model, and a groundwater level must lie in 1..10, so 0 and 11 are the nearest values
    // outside.
    const struct {
        const char* name;
        int stackLayers;
        float level;
        const char* timeStep;
        int code;
        const char* message;
    } cases[] = {
        {"60 minutes", 10, 10, "60", 0, ""},
        {"30 minutes", 10, 10, "30", 0, ""},
        {"a 9-layer theta stack", 9, 10, "60", 13,
         "grid4.asc (there are 9 level, it must be 10\n"},
        {"level 0", 10, 0, "60", 13, "groundwater level 0 of cell row 1, column 2 in "},
        {"level 11", 10, 11, "60", 13, "must lie in the layers 1..10\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        SoilWorld w = Row(2);
        WriteStateFiles(w, dir, 0.3f, 10, 6.0f);
        // These two files replace the uniform ones just written. Theta now differs by layer, and
        // the level under test stands in column 2 only, so the message has to name that cell and
        // not the first one.
        w.WriteStack(dir, "grid4.asc", c.stackLayers, [](int, int, int k) { return 0.2f + 0.01f * k; });
        w.WriteGrid(dir, "grid11.asc", [&](int, int col) { return col == 2 ? c.level : 10.0f; });
        SoilSection s = Section(dir);
        s.readCode = 3;
        std::string text = s.Text();
        // Both time steps have two digits, so exactly the number is exchanged. Should the text be
        // absent, replace throws out_of_range and the test fails.
        text.replace(text.find("60   time step"), 2, c.timeStep);
        auto m = w.Build(dir, text);
        ASSERT_EQ(w.error, c.code) << w.out.str();
        if (c.code != 0) {
            EXPECT_NE(w.out.str().find(c.message), std::string::npos) << w.out.str();
        } else {
            // Dividing mm by milliseconds gives m/s: 6 mm in 60 minutes is 6 / 3600000 = 1.67e-6
            // m/s, and in 30 minutes twice that.
            const double ms = std::atof(c.timeStep) * 60000;
            EXPECT_FLOAT_EQ(w.Grid("baseflow")[1][2], static_cast<float>(6 / ms));
            // Layer 7 was written as 0.2 + 0.01 * 7, so a shift by one layer would show.
            EXPECT_FLOAT_EQ(w.Layered("theta")[1][1][7], 0.27f);
            EXPECT_FLOAT_EQ(w.Layered("geodetic_heads")[1][1][3], -0.6f);
            EXPECT_FLOAT_EQ(w.Grid("groundwater_distance")[1][1], -1.7f);
        }
        m->FreeMemory();
    }
}

TEST(SoilInitialState, SlopeDrainsAndIrrigationThresholds) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w = Row(2);
    // Each property is set in one of the two cells, which leaves the other to show the result
    // without it: slope, roots and irrigation in column 1, a drain in column 2.
    w.Grid("slope_angle")[1][1] = 30;
    w.AddGrid("drainage_depth", 0.005f);
    w.Grid("drainage_depth")[1][2] = 0.405f;
    w.AddGrid("drainage_distance", 10);
    w.AddGrid("irrigation_codes", 1);
    w.Grid("irrigation_codes")[1][2] = 0;  // not irrigated
    w.Grid("root_depth1")[1][1] = 0.4f;
    // The entries are indexed by irrigation code. Entry 0 keeps its zeros and serves the cells
    // that are not irrigated.
    std::vector<irrigation_entry> irrigation(2);
    irrigation[0].code = 1;
    irrigation[1].psi_dry = 3.45;
    irrigation[1].psi_wet = 0.3;
    SoilSection s = Section(dir);
    s.drainage = 1;
    auto m = w.Build(dir, s.Text(), irrigation.data());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // The grid holds the slope angle in radians, 30 * pi / 180, and not its tangent, which would
    // be 0.577.
    EXPECT_NEAR(w.Grid("tangens_beta")[1][1], 0.5235988, 1e-7);
    EXPECT_EQ(w.Grid("tangens_beta")[1][2], 0.0f);
    // A drain depth of 0.005 m counts as no drain. The depth 0.405 m is within 1 cm of the lower
    // boundary of layer 3 at 0.4 m and is still given to that layer.
    EXPECT_EQ(w.Grid("drainage_level")[1][1], 0.0f);
    EXPECT_EQ(w.Grid("drainage_level")[1][2], 3.0f);
    // The thresholds are suctions in m and are turned into water contents by the retention curve.
    // The larger suction, psi_dry, gives the lower content.
    EXPECT_NEAR(w.Grid("SBLOW_grid")[1][1], LoamTheta(3.45), 1e-6);
    EXPECT_NEAR(w.Grid("SBLOW_grid")[1][1], 0.1632712, 1e-6);
    EXPECT_NEAR(w.Grid("SBHIGH_grid")[1][1], 0.3464363, 1e-6);
    // Without irrigation the thresholds of entry 0 are 0 m: saturation.
    EXPECT_NEAR(w.Grid("SBLOW_grid")[1][2], LoamTheta(0), 1e-6);
    EXPECT_NEAR(w.Grid("SBHIGH_grid")[1][2], LoamTheta(0), 1e-6);
    // The mean water content of the top 0.4 m and its closed-form suction.
    const float* theta = w.Layered("theta")[1][1];
    // The weights are the thicknesses of the first three layers, which together fill the 0.4 m of
    // roots exactly.
    const double mean = (0.05 * theta[1] + 0.15 * theta[2] + 0.2 * theta[3]) / 0.4;
    // It lies between the table's points at 0.6 and 0.8 m.
    ASSERT_LT(mean, LoamTheta(0.6));
    ASSERT_GT(mean, LoamTheta(0.8));
    const double suction = 0.6 + 0.2 * (LoamTheta(0.6) - mean) / (LoamTheta(0.6) - LoamTheta(0.8));
    // The grid holds a suction in m, about 0.70, and not a water content. The relative saturation,
    // mean / 0.43, is in SB_1_grid.
    EXPECT_NEAR(w.Grid("MeanThetaInRootZone")[1][1], suction, 1e-3);
    EXPECT_NEAR(w.Grid("MeanThetaInRootZone")[1][1], 0.6967, 1e-3);
    EXPECT_NEAR(w.Grid("SB_1_grid")[1][1], mean / 0.43, 1e-6);
    // Without roots the root zone is layer 1.
    EXPECT_NEAR(w.Grid("MeanThetaInRootZone")[1][2], 0.875, 1e-3);
    // The suction falls back to layer 1 when there are no roots, but the relative saturation
    // becomes nodata.
    EXPECT_EQ(w.Grid("SB_1_grid")[1][2], kNo);
    m->FreeMemory();
}

TEST(SoilInitialState, AnIrrigationOrSoilCodeOutsideItsTableIsRefused) {
    std::vector<irrigation_entry> irrigation(2);
    irrigation[0].code = 1;
    // Both kinds of code go through the same setup. The value 2 is one above the highest code of
    // either table, and it stands in the second cell so that the column in the message is tested
    // too.
    for (const char* grid : {"irrigation_codes", "soil_types"}) {
        SCOPED_TRACE(grid);
        ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        SoilWorld w = Row(2);
        w.AddGrid("irrigation_codes", 1);
        w.Grid(grid)[1][2] = 2;
        auto m = w.Build(dir, Section(dir).Text(), irrigation.data());
        EXPECT_EQ(w.error, 13);
        EXPECT_NE(w.out.str().find(" 2 of cell row 1, column 2 in unsatzon_model is not in the"), std::string::npos)
            << w.out.str();
        m->FreeMemory();
    }
}

TEST(SoilInitialState, SoilWaterAtModelStartInTheLog) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w = Row(2);
    SoilSection s = Section(dir);
    // The control point adds the first of the two log lines; with no point set only the mean is
    // logged, as the next test expects.
    s.control = "1 1";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    double water = 0;
    // Theta times thickness in m, summed over the layers, gives m of water. The log prints it in
    // mm for the point and in m^3/m^2 for the mean; the cells are alike, so both lines come from
    // one number.
    for (int k = 1; k <= 10; ++k) water += w.Layered("theta")[1][1][k] * w.soil[1].thickness[static_cast<std::size_t>(k)];
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "soil water content (for control point r=1 c=1) at model-start: %lf mm\n"
                  "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  water * 1000, water);
    // The whole file is compared, so any further line in the log would fail here.
    EXPECT_EQ(test::ReadFile(dir.file("modell.log")), expected);
    EXPECT_NE(std::string(expected).find("0.679080 m^3/m^2"), std::string::npos);
    EXPECT_NEAR(water * 1000, 679.080, 5e-4);
    m->FreeMemory();
}

TEST(SoilInitialState, TheMeanSoilWaterWeighsTheCellsSubbasinZeroIncluded) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    // One cell of code 0 read at 0.1, one of code 1 at 0.4; weights 1 and 3.
    SoilWorld w(1, 2, {1, 1}, {0, 1}, 2);
    w.AddStandIns();
    w.AddGrid("RelCellArea", 1);
    w.Grid("RelCellArea")[1][2] = 3;
    // Two layers of 0.5 m make a column of 1 m, so its water in m equals its theta. The entry is
    // replaced as a whole, which is why its code is set again.
    w.soil[1] = SoilWorld::Loam(2, {0.5, 0.5});
    w.soil[1].Code = 1;
    WriteStateFiles(w, dir, 0.3f, 1, 0, 2);
    // Column 1 gets 0.1 and column 2 gets 0.4. The weighted mean is (0.1 + 1.2) / 4 = 0.325, while
    // a plain mean would be 0.25.
    w.WriteStack(dir, "grid4.asc", 2, [](int, int c, int) { return c == 1 ? 0.1f : 0.4f; });
    SoilSection s = Section(dir);
    s.readCode = 3;
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    char expected[128];
    std::snprintf(expected, sizeof expected, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  (1 * 0.1 + 3 * 0.4) / 4);
    EXPECT_EQ(test::ReadFile(dir.file("modell.log")), expected);
    m->FreeMemory();
}

TEST(SoilColumnStart, LayerMoistureIntegral) {
    const soil_entry soil = SoilWorld::Loam(4, {0.5, 0.5, 0.5, 0.5});
    // Element 0 is a filler, since layers count from 1.
    const float wet[] = {0, 0.3f, 0.3f, 0.3f, 0.3f};
    const float saturated[] = {0, 0.43f, 0.43f, 0.43f, 0.43f};
    const float layered[] = {0, 0.1f, 0.2f, 0.3f, 0.4f};
    // Mode 1 gives the water between the two depths in m, mode 0 its ratio to the water at
    // saturation. From 0.25 to 1.25 m half of layer 1, all of layer 2 and half of layer 3 count:
    // 0.025 + 0.1 + 0.075 = 0.2 m, or 0.2 / 0.43 = 0.465. A bottom of 9999 is cut at the 2 m of
    // the profile. An empty range gives 0 inside the profile, but nodata at depth 0, as does a
    // negative top.
    const struct {
        double top, bottom;
        const float* theta;
        int mode;
        double expected;
    } cases[] = {
        {0, 9999, wet, 1, 0.6},
        {0, 9999, saturated, 0, 1},
        {0, 2, wet, 1, 0.6},
        {0.25, 1.25, layered, 1, 0.25 * 0.1 + 0.5 * 0.2 + 0.25 * 0.3},
        {0.25, 1.25, layered, 0, (0.25 * 0.1 + 0.5 * 0.2 + 0.25 * 0.3) / 0.43},
        {1, 1, wet, 1, 0},
        {0, 0, wet, 1, kNo},
        {-0.001, 1, wet, 1, kNo},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(LayerMoistureIntegral(c.top, c.bottom, soil, 4, c.theta, c.mode, kNo), c.expected, 1e-6)
            << c.top << " " << c.bottom << " mode " << c.mode;
}

TEST(SoilColumnStart, DrainLayer) {
    // Depths of the layers' lower boundaries, negative downwards, with element 0 as filler.
    const float geo[] = {0, -0.05f, -0.2f, -0.4f, -0.6f};
    // Up to 0.01 m there is no drain. A depth 1 cm past a boundary still belongs to the layer
    // above it, so 0.41 gives 3 and 0.42 gives 4. A drain below the profile goes to the last
    // layer.
    const struct {
        double depth;
        int level;
    } cases[] = {{0.005, 0}, {0.01, 0}, {0.011, 1}, {0.405, 3}, {0.41, 3}, {0.42, 4}, {3.0, 4}};
    for (const auto& c : cases) EXPECT_EQ(DrainageLevelOf(c.depth, geo, 4), c.level) << c.depth;
}

TEST(SoilLakes, LakeCellTest) {
    // Code 0 is a lake just as 3 is; negative codes, nodata and NaN are not.
    float row[] = {0, -1, kNo, 0, 3, std::nanf("")};
    // Open water needs a lake code and ponding above 0. Column 3 is therefore a dry lake cell, and
    // the ponding of 5 in columns 1, 2 and 5 changes nothing because they are no lakes.
    float pond[] = {0, 5, 5, 0, 2, 5};
    float* lake[] = {nullptr, row};
    float* ponding[] = {nullptr, pond};
    const bool lakes[] = {false, false, true, true, false};
    const bool open[] = {false, false, false, true, false};
    for (int c = 1; c <= 5; ++c) {
        EXPECT_EQ(IsLakeCell(lake, 1, c), lakes[c - 1]) << c;
        EXPECT_EQ(IsOpenWaterLakeCell(lake, ponding, 1, c), open[c - 1]) << c;
        // Without a lake grid no cell is a lake.
        EXPECT_FALSE(IsLakeCell(nullptr, 1, c));
    }
}

// Cells with lake codes -1, nodata, 0; theta read at 0.3 everywhere.
struct LakeCase {
    ScratchDir dir;
    // Created in the constructor body, once dir exists. Members are destroyed in reverse order, so
    // this object goes before dir, and m goes before the w it was built on.
    std::unique_ptr<test::WorkingDirectory> here;
    SoilWorld w = Row(3);
    std::unique_ptr<unsatzonmodellklasse> m;

    LakeCase(const std::string& lakeSection, int pond, bool lakeGrid = true) {
        here = std::make_unique<test::WorkingDirectory>(dir.path());
        if (lakeGrid) {
            // Filled with 0, so column 3 remains the only lake cell after the two assignments
            // below.
            w.AddGrid("lake_codes", 0);
            w.Grid("lake_codes")[1][1] = -1;
            w.Grid("lake_codes")[1][2] = kNo;
        }
        w.AddGrid("max_ponding_storage", 0.5f);
        w.AddGrid("drainage_depth", 0.3f);
        w.AddGrid("drainage_distance", 10);
        // Slope and elevation are set in the lake cell alone, where method 2 is expected to change
        // them.
        w.Grid("slope_angle")[1][3] = 10;
        w.Grid("dem")[1][3] = 100;
        WriteStateFiles(w, dir, 0.3f, 10);
        w.WriteGrid(dir, "grid20.asc", [](int, int) { return 0.0f; });
        SoilSection s = Section(dir);
        s.readCode = 3;
        s.pond = pond;
        s.drainage = 1;
        // The lake section follows the soil section in the same control text. An empty string
        // leaves it out.
        m = w.Build(dir, s.Text() + lakeSection);
    }
    // Runs even when an assertion leaves the test early.
    ~LakeCase() { m->FreeMemory(); }
};

TEST(SoilLakes, LakeCellsBecomeSaturatedColumns) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        LakeCase l("[lake_model]\n1\n" + std::to_string(method) + "\n", 1);
        ASSERT_EQ(l.w.error, 0) << l.w.out.str();
        EXPECT_EQ(l.m->GetLakeFlowControl(), 1);
        for (int c = 1; c <= 3; ++c) {
            // Columns 1 and 2, with codes -1 and nodata, keep the state read from the files.
            const bool lake = c == 3;
            const float* theta = l.w.Layered("theta")[1][c];
            // Saturation is set in layers 1 to 9; the last layer keeps the 0.3 that was read. The
            // table moves to the surface, level 1 at distance 0.
            for (int k = 1; k <= 9; ++k) EXPECT_FLOAT_EQ(theta[k], lake ? 0.43f : 0.3f) << c << " " << k;
            EXPECT_FLOAT_EQ(theta[10], 0.3f);
            EXPECT_EQ(l.w.Grid("groundwater_level")[1][c], lake ? 1.0f : 10.0f);
            EXPECT_FLOAT_EQ(l.w.Grid("groundwater_distance")[1][c], lake ? 0.0f : -1.7f);
        }
        const bool adjusted = method == 2;
        // Only method 2 changes the terrain: the bed is lowered by the maximum ponding, 100 - 0.5
        // = 99.5, and the slope becomes 0.
        EXPECT_FLOAT_EQ(l.w.Grid("dem")[1][3], adjusted ? 99.5f : 100.0f);
        EXPECT_FLOAT_EQ(l.w.Grid("slope_angle")[1][3], adjusted ? 0.0f : 10.0f);
        // The drain at 0.3 m lies in layer 2, because the heads read from grid6 put the boundaries
        // at 0.2 and 0.4 m. Method 2 marks the cell with -1 instead.
        EXPECT_EQ(l.w.Grid("drainage_level")[1][3], adjusted ? -1.0f : 2.0f);
        // the slope in radians was taken before
        EXPECT_NEAR(l.w.Grid("tangens_beta")[1][3], 10 * 3.141592653 / 180, 1e-6);
    }
}

TEST(SoilLakes, SwitchedOffOrWithoutALakeGrid) {
    {
        // With no lake grid a missing [lake_model] section is no error, only a warning. With the
        // grid present the same omission ends in code 17, as in the next test.
        LakeCase l("", 1, false);
        ASSERT_EQ(l.w.error, 0) << l.w.out.str();
        EXPECT_NE(l.w.out.str().find("WARNING --> no LAKE-grid was found in unsatzon_model\nLake modelling is "
                                     "switched off for unsatzon_model.\n"),
                  std::string::npos);
        EXPECT_EQ(l.m->GetLakeFlowControl(), 0);
    }
    {
        // A first value of 0 ends the reading of the section, so the line after it does not matter
        // and pond_use may be 0. The lake cell keeps the theta that was read.
        LakeCase l("[lake_model]\n0\nnot read\n", 0);
        ASSERT_EQ(l.w.error, 0) << l.w.out.str();
        EXPECT_FLOAT_EQ(l.w.Layered("theta")[1][3][1], 0.3f);
    }
}

TEST(SoilLakes, Faults) {
    const std::string pondText =
        "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
        "[lake_model].\npond_use must be set in unsatzon_model\nfor using the [lake_model]\n\n"
        "=======================================\n\n";
    // A pond_use of 2 is refused like 0, both with 212, while a method outside 1 and 2 gives 211.
    // A section that is absent or cannot be read gives 17. Each message is searched for as a part
    // of the output.
    const struct {
        const char* name;
        const char* section;
        int pond;
        int code;
        std::string message;
    } cases[] = {
        {"pond_use 0", "[lake_model]\n1\n1\n", 0, 212, pondText},
        {"pond_use 2", "[lake_model]\n1\n1\n", 2, 212, pondText},
        {"method 3", "[lake_model]\n1\n3\n", 1, 211,
         "\n\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization method for "
         "[lake_model].\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\nIn either "
         "case, theta_soil will be set to saturation,\nif the cell is marked as lake and POND is > 0. Also, the "
         "groudwater level\nwill be set to 0.\n\n=======================================\n\n"},
        {"no section", "", 1, 17, "[lake_model]"},
        {"unreadable method", "[lake_model]\n1\nx\n", 1, 17, "initialization method for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LakeCase l(c.section, c.pond);
        EXPECT_EQ(l.w.error, c.code) << l.w.out.str();
        EXPECT_NE(l.w.out.str().find(c.message), std::string::npos) << l.w.out.str();
    }
}

}  // namespace
}  // namespace tamsel
