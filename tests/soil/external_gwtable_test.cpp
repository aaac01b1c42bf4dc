// Soil columns moved to an external groundwater table, and the pumping limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/external_gwtable.h"
#include "tests/soil/soil_column_fixture.h"

namespace tamsel {
namespace {

using test::LoamTheta;
using test::LoamThickness;
using test::kLoamLayers;
using test::kLoamSat;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The drainable porosity of loam: saturation less the content at 3.45 m.
double Drainable() { return kLoamSat - LoamTheta(3.45); }

// Level 6, table at -0.9 m: layers 1-5 in equilibrium with it, layer 6 at
// 0.40, layers 7-10 saturated.
struct Column {
    std::vector<float> theta = std::vector<float>(kLoamLayers + 1, 0.0f);
    std::vector<float> geodetic = std::vector<float>(kLoamLayers + 1, 0.0f);
    float level = 6, distance = -0.9f;

    Column() {
        const float start[] = {0, 0.2545871f, 0.2639329f, 0.2860904f, 0.3222961f, 0.3754163f, 0.40f};
        for (int j = 1; j <= kLoamLayers; ++j) {
            theta[U(j)] = j <= 6 ? start[j] : static_cast<float>(kLoamSat);
            geodetic[U(j)] = static_cast<float>(geodetic[U(j - 1)] - LoamThickness(j));
        }
    }
    double Water() const {
        double sum = 0;
        for (int j = 1; j <= kLoamLayers; ++j) sum += LoamThickness(j) * theta[U(j)];
        return sum;
    }
};

TEST(ApplyExternalTable, FallingAndRisingTables) {
    const soil_entry soil = test::LoamSoil();
    const double D = Drainable();
    struct Case {
        const char* what;
        double b, balance;
        int level;
        double table;  // as written back
    };
    const Case cases[] = {
        {"at the table", -0.9, 0, 6, -0.9},
        {"within the layer", -0.95, -1000 * 0.05 * D, 6, -0.95},  // -13.336 mm
        {"two layers down", -1.3, -1000 * (0.1 + 0.2 + 0.1) * D, 8, -1.3},  // -106.692 mm
        {"below the profile", -2.5, -1000 * (0.1 + 0.2 + 0.2 + 0.2 + 0.2) * D, 10, -1.8},
        // layers 6 and 5 fill up, layer 4 from its bottom at -0.6 m to -0.5 m: +27.687 mm
        {"rising two layers", -0.5,
         1000 * (0.2 * (kLoamSat - 0.40) + 0.2 * (kLoamSat - LoamTheta(0.2)) + 0.1 * (kLoamSat - LoamTheta(0.4))),
         4, -0.5},
        {"rising within the layer", -0.85, 1000 * 0.05 * (kLoamSat - 0.40), 6, -0.85},
    };
    for (const Case& c : cases) {
        Column col;
        const double before = col.Water();
        float table = static_cast<float>(c.b);
        const double balance =
            ApplyExternalTableToColumn(soil, col.theta.data(), col.geodetic.data(), col.level, col.distance, table);
        EXPECT_NEAR(balance, c.balance, 1e-3) << c.what;
        EXPECT_NEAR(balance, 1000 * (col.Water() - before), 1e-4) << c.what;
        EXPECT_EQ(col.level, c.level) << c.what;
        EXPECT_NEAR(table, c.table, 1e-6) << c.what;
        EXPECT_NEAR(col.distance, c.table, 1e-6) << c.what;
        for (int j = 1; j <= kLoamLayers; ++j) EXPECT_LE(col.theta[U(j)], static_cast<float>(kLoamSat)) << c.what;
    }
}

// A flood table above a column whose table is in layer 1 fills that layer to
// saturation and no further, and the table stands at the surface.
TEST(ApplyExternalTable, FloodTableStopsAtSaturation) {
    const soil_entry soil = test::LoamSoil();
    Column col;
    for (int j = 1; j <= kLoamLayers; ++j) col.theta[U(j)] = static_cast<float>(kLoamSat);
    col.theta[1] = 0.3f;
    col.level = 1;
    col.distance = -0.03f;
    const double before = col.Water();
    float table = 1.0f;
    const double balance =
        ApplyExternalTableToColumn(soil, col.theta.data(), col.geodetic.data(), col.level, col.distance, table);
    EXPECT_EQ(col.theta[1], static_cast<float>(kLoamSat));
    EXPECT_NEAR(balance, 1000 * 0.05 * (kLoamSat - 0.3), 1e-4);
    EXPECT_NEAR(balance, 1000 * (col.Water() - before), 1e-4);
    EXPECT_EQ(col.distance, 0.0f);
    EXPECT_EQ(col.level, 1);
}

// A one-row grid: a cell outside the catchment, one without an external value,
// one moved to it.
struct Grid {
    static constexpr int kCols = 3;
    static constexpr float kNodata = -9999;
    std::vector<Column> columns = std::vector<Column>(kCols + 1);
    std::vector<float> soil = {0, 1, 1, 1}, level = std::vector<float>(kCols + 1, 6);
    std::vector<float> distance = std::vector<float>(kCols + 1, -0.9f), baseflow = std::vector<float>(kCols + 1, 1e-8f);
    std::vector<float> external = {0, -1.3f, kNodata, -1.3f}, balance = std::vector<float>(kCols + 1, 5);
    std::vector<float> pumping = std::vector<float>(kCols + 1, 7);
    std::vector<float*> thetaCells, geodeticCells;
    std::vector<float*> rows[7];
    std::vector<float**> layeredRows[2];
    SoilStateGrids grids;
    std::vector<soil_entry> table = {soil_entry{}, test::LoamSoil()};

    Grid() {
        for (auto& c : columns) {
            thetaCells.push_back(c.theta.data());
            geodeticCells.push_back(c.geodetic.data());
        }
        float* data[] = {soil.data(), level.data(), distance.data(), baseflow.data(),
                         external.data(), balance.data(), pumping.data()};
        for (int i = 0; i < 7; ++i) rows[i] = {nullptr, data[i]};
        layeredRows[0] = {nullptr, thetaCells.data()};
        layeredRows[1] = {nullptr, geodeticCells.data()};
        grids.soil_types = rows[0].data();
        grids.level = rows[1].data();
        grids.distance = rows[2].data();
        grids.baseflow = rows[3].data();
        grids.external_table = rows[4].data();
        grids.balance = rows[5].data();
        grids.max_pumping = rows[6].data();
        grids.theta = layeredRows[0].data();
        grids.geodetic = layeredRows[1].data();
    }
    static bool Valid(int, int c) { return c != 1; }
};

TEST(ApplyExternalGWTable, GridCellsAndTheAppliedFlag) {
    Grid g;
    bool applied = false;
    EXPECT_TRUE(ApplyExternalGWTable(g.grids, g.table, 1, Grid::kCols, Grid::kNodata, Grid::Valid, applied));
    EXPECT_TRUE(applied);
    // outside the catchment
    EXPECT_EQ(g.balance[1], Grid::kNodata);
    EXPECT_EQ(g.baseflow[1], Grid::kNodata);
    EXPECT_EQ(g.distance[1], Grid::kNodata);
    EXPECT_EQ(g.columns[1].theta[6], 0.40f);
    // no external value: nothing moves
    EXPECT_EQ(g.balance[2], 0.0f);
    EXPECT_EQ(g.baseflow[2], 1e-8f);
    EXPECT_EQ(g.distance[2], -0.9f);
    EXPECT_EQ(g.level[2], 6);
    EXPECT_EQ(g.columns[2].theta[6], 0.40f);
    // moved: drained by two layers, no base flow of its own
    EXPECT_NEAR(g.balance[3], -1000 * 0.4 * Drainable(), 1e-3);
    EXPECT_EQ(g.baseflow[3], 0.0f);
    EXPECT_EQ(g.level[3], 8);
    EXPECT_NEAR(g.distance[3], -1.3, 1e-6);

    // the flag stays set; a later call is not the first
    g.external[3] = -1.3f;
    EXPECT_FALSE(ApplyExternalGWTable(g.grids, g.table, 1, Grid::kCols, Grid::kNodata, Grid::Valid, applied));
    EXPECT_TRUE(applied);
    EXPECT_EQ(g.balance[3], 0.0f);
}

TEST(ComputeMaxPumping, DrainableWaterFromTheTableLayerDown) {
    const soil_entry soil = test::LoamSoil();
    // layers 6-9 of 0.2 m; the bottom layer is not counted: 213.383 mm
    EXPECT_NEAR(MaxPumpingOfColumn(soil, 6), 1000 * 4 * 0.2 * Drainable(), 1e-3);
    EXPECT_NEAR(MaxPumpingOfColumn(soil, 6), 213.383, 1e-3);
    EXPECT_EQ(MaxPumpingOfColumn(soil, 10), 0.0);

    Grid g;
    g.level[3] = 10;
    ComputeMaxPumping(g.grids, g.table, 1, Grid::kCols, Grid::kNodata, Grid::Valid);
    EXPECT_EQ(g.pumping[1], Grid::kNodata);
    EXPECT_NEAR(g.pumping[2], 213.383, 1e-3);
    EXPECT_EQ(g.pumping[3], 0.0f);
}

}  // namespace
}  // namespace tamsel
