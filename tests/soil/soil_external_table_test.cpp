// The soil model moved to an external groundwater table and its pumping
// limit, through the module's grids.
#include <gtest/gtest.h>

#include <vector>

#include "control/irrigation_table.h"
#include "soil/external_gwtable.h"
#include "tests/soil/soil_column_fixture.h"
#include "tests/soil/soil_world.h"

namespace tamsel {
namespace {

using test::kLoamLayers;
using test::kLoamSat;
using test::LoamThickness;
using test::ScratchDir;
using test::SoilSection;
using test::SoilWorld;
constexpr float kNo = test::SubModelWorld::kNodata;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Two soil cells and a cell outside the catchment in one row.
SoilWorld Row() {
    SoilWorld w(1, 3, {1, 1, 0}, {1, 1, kNo});
    w.AddStandIns();
    return w;
}

SoilSection Section(const ScratchDir& dir) {
    SoilSection s;
    s.pointDir = dir.path().string() + "/";
    return s;
}

// Level 6, table at -0.9 m: layers 1-5 in equilibrium with it, layer 6 at
// 0.40, layers 7-10 saturated.
void SetColumn(SoilWorld& w, int col, float level = 6) {
    const float start[] = {0, 0.2545871f, 0.2639329f, 0.2860904f, 0.3222961f, 0.3754163f, 0.40f};
    float* theta = w.Layered("theta")[1][col];
    for (int j = 1; j <= kLoamLayers; ++j) theta[j] = j <= 6 ? start[j] : static_cast<float>(kLoamSat);
    w.Grid("groundwater_level")[1][col] = level;
    w.Grid("groundwater_distance")[1][col] = -0.9f;
    w.Grid("baseflow")[1][col] = 1e-8f;
}

double Water(const float* theta) {
    double sum = 0;
    for (int j = 1; j <= kLoamLayers; ++j) sum += LoamThickness(j) * theta[j];
    return sum;
}

double Drainable() { return kLoamSat - test::LoamTheta(3.45); }

TEST(SoilExternalTable, TheModuleMovesEveryColumnAsASingleColumnIs) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w = Row();
    auto m = w.Build(dir, Section(dir).Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_FALSE(m->ExternalTableApplied());
    for (int c = 1; c <= 2; ++c) SetColumn(w, c);
    float** table = w.Grid("GWTableExtern");
    float** balance = w.Grid("Balance");

    struct Case {
        const char* what;
        float b1, b2;          // external tables of the two soil cells
        double balance1, balance2;
        float level1, level2;
    };
    const double D = Drainable();
    const Case cases[] = {
        // two layers down, and rising from layer 6 to layer 4
        {"first table", -1.3f, -0.5f, -1000 * 0.4 * D,
         1000 * (0.2 * (kLoamSat - 0.40) + 0.2 * (kLoamSat - test::LoamTheta(0.2)) +
                 0.1 * (kLoamSat - test::LoamTheta(0.4))),
         8, 4},
        // from -1.3 m below the profile, and the table where it already is
        {"second table", -2.5f, -0.5f, -1000 * (0.1 + 0.2 + 0.2) * D, 0, 10, 4},
        // no external value: the column stays
        {"no value", kNo, -0.5f, 0, 0, 10, 4},
    };
    for (const Case& k : cases) {
        table[1][1] = k.b1;
        table[1][2] = k.b2;
        // The kernel on copies of each column is the reference.
        std::vector<std::vector<float>> theta(3);
        std::vector<float> level(3), distance(3), ext(3), kernelBalance(3, 0);
        for (int c = 1; c <= 2; ++c) {
            const float* t = w.Layered("theta")[1][c];
            theta[U(c)].assign(t, t + kLoamLayers + 1);
            level[U(c)] = w.Grid("groundwater_level")[1][c];
            distance[U(c)] = w.Grid("groundwater_distance")[1][c];
            ext[U(c)] = table[1][c];
            if (ext[U(c)] > kNo)
                kernelBalance[U(c)] = static_cast<float>(
                    ApplyExternalTableToColumn(w.soil[1], theta[U(c)].data(), w.Layered("geodetic_heads")[1][c],
                                               level[U(c)], distance[U(c)], ext[U(c)]));
        }
        const double before1 = Water(w.Layered("theta")[1][1]);
        const double before2 = Water(w.Layered("theta")[1][2]);

        m->ApplyExternalGWTable(60);
        EXPECT_TRUE(m->ExternalTableApplied()) << k.what;

        for (int c = 1; c <= 2; ++c) {
            const float* t = w.Layered("theta")[1][c];
            for (int j = 1; j <= kLoamLayers; ++j) EXPECT_EQ(t[j], theta[U(c)][U(j)]) << k.what << " cell " << c;
            EXPECT_EQ(w.Grid("groundwater_level")[1][c], level[U(c)]) << k.what;
            EXPECT_EQ(w.Grid("groundwater_distance")[1][c], distance[U(c)]) << k.what;
            EXPECT_EQ(table[1][c], ext[U(c)]) << k.what;
            EXPECT_EQ(balance[1][c], kernelBalance[U(c)]) << k.what;
        }
        EXPECT_NEAR(balance[1][1], 1000 * (Water(w.Layered("theta")[1][1]) - before1), 1e-4) << k.what;
        EXPECT_NEAR(balance[1][2], 1000 * (Water(w.Layered("theta")[1][2]) - before2), 1e-4) << k.what;
        EXPECT_NEAR(balance[1][1], k.balance1, 1e-3) << k.what;
        EXPECT_NEAR(balance[1][2], k.balance2, 1e-3) << k.what;
        EXPECT_EQ(w.Grid("groundwater_level")[1][1], k.level1) << k.what;
        EXPECT_EQ(w.Grid("groundwater_level")[1][2], k.level2) << k.what;
        // A column moved to a table computes no base flow of that step.
        if (k.b1 > kNo) {
            EXPECT_EQ(w.Grid("baseflow")[1][1], 0.0f) << k.what;
        }
        // Outside the soil model's cells everything is nodata.
        EXPECT_EQ(balance[1][3], kNo) << k.what;
        EXPECT_EQ(w.Grid("groundwater_distance")[1][3], kNo) << k.what;
        EXPECT_EQ(w.Grid("baseflow")[1][3], kNo) << k.what;
    }
    // Cut to the profile bottom on the second table.
    EXPECT_NEAR(w.Grid("groundwater_distance")[1][1], -1.8, 1e-6);

    // Without an irrigation table there is no pumping limit to compute.
    m->ComputeMaxPumping();
    EXPECT_EQ(w.Find("Max_Pumping"), 0);
    m->FreeMemory();
}

TEST(SoilExternalTable, SwitchedOffTheModuleLeavesTheTableAlone) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w = Row();
    const int index = w.AddGrid("GWTableExtern", -1.3f);
    SoilSection s = Section(dir);
    s.method = 0;
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    m->ApplyExternalGWTable(60);
    m->ComputeMaxPumping();
    EXPECT_FALSE(m->ExternalTableApplied());
    EXPECT_EQ(w.grids[U(index)].data[1][1], -1.3f);
}

TEST(SoilExternalTable, PumpingLimitFromTheTableLayerDown) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w = Row();
    w.AddGrid("irrigation_codes", 1);
    std::vector<irrigation_entry> irrigation(2);
    irrigation[0].code = 1;
    irrigation[1].psi_dry = 3.45;
    irrigation[1].psi_wet = 0.3;
    auto m = w.Build(dir, Section(dir).Text(), irrigation.data());
    ASSERT_EQ(w.error, 0) << w.out.str();
    SetColumn(w, 1, 6);
    SetColumn(w, 2, 10);
    m->ComputeMaxPumping();
    float** pumping = w.Grid("Max_Pumping");
    // Layers 6 to 9 of 0.2 m, taken as saturated, drained to 3.45 m suction.
    EXPECT_NEAR(pumping[1][1], 1000 * 4 * 0.2 * Drainable(), 1e-3);
    EXPECT_NEAR(pumping[1][1], 213.383, 1e-3);
    EXPECT_EQ(pumping[1][2], 0.0f);
    EXPECT_EQ(pumping[1][3], kNo);
    m->FreeMemory();
}

}  // namespace
}  // namespace tamsel
