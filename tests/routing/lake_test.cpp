// Lakes: reservoirs whose water is the ponding water of their cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::RoutingWorld;
using test::ScratchDir;

// Rows and columns count from 1. Elevation plus maxPonding / 1000 is the cell's rim, and a lake
// needs the same rim on all its cells: 100 m with 3000 mm and 102 m with 1000 mm both give 103 m.
// The zone is the subbasin code and must be 9, the TG's own, unless an error is wanted.
struct LakeCell {
    int row, col;
    float elevation, maxPonding;  // m, mm
    int zone = 9;
};

// A TG (code 9, or 3 and 9) on a small grid with lake 7 on the given cells.
class Lakes : public ::testing::Test {
protected:
    ScratchDir dir;
    // The lake writes its table under a relative name, so the tests have to run inside the scratch
    // directory. Declared after dir, whose path it needs.
    test::WorkingDirectory cwd{dir.path()};
    std::unique_ptr<RoutingWorld> w;
    std::unique_ptr<routingclass> tg;
    std::vector<std::vector<float>> qroutData;
    // Row pointers into qroutData, to be rebuilt whenever that is reassigned.
    std::vector<float*> qrout;

    // Builds world, grids, TG and lake anew and returns the code thrown by the lake's set-up, 0
    // for success. The default rule table gives no outflow for any volume up to 1e9 m3.
    int Make(int rows, int cols, const std::vector<LakeCell>& cells, float cellsize = 1000, int readGrids = 0,
             double v0 = 0, int tracers = 0, const std::string& rules = "2\n0 0\n1e9 0\n",
             const std::function<void()>& before = nullptr) {
        w = std::make_unique<RoutingWorld>(std::vector<int>{3, 9}, std::vector<double>{0.5, 0.5}, 10, rows, cols);
        w->SetTracers(tracers);
        w->AddLakeGrids(9, 200, 0);
        for (const LakeCell& c : cells) {
            w->Grid("lake_codes")[c.row][c.col] = 7;
            w->Grid("[elevation_model]")[c.row][c.col] = c.elevation;
            w->Grid("max_ponding_storage")[c.row][c.col] = c.maxPonding;
            w->Grid("zonegrid_soilmodel")[c.row][c.col] = static_cast<float>(c.zone);
        }
        // The last chance to change grids before the TG is made and the lake reads them.
        if (before) before();
        RoutedSubbasinSetup s = w->Setup(9, 0, 0, 0, 60);
        s.nSP = 1;
        s.cellsize = cellsize;
        s.lakeFlowControl = 1;
        s.lakeReadGrids = readGrids;
        tg = w->Make(s);
        // Row 0 is discharge and the others are tracers. Three entries per row leave index 0
        // unused for the two subbasins 3 and 9.
        qroutData.assign(static_cast<std::size_t>(tracers) + 1, std::vector<float>(3, 0.0f));
        qrout.clear();
        for (auto& row : qroutData) qrout.push_back(row.data());
        dir.write("c.cntrl", "[abstraction_rule_reservoir_7]\n" + rules);
        FilePtr control(std::fopen(dir.file("c.cntrl").c_str(), "r"));
        std::ostringstream element;
        element << " SP 7 (file = l7.out V0 = " << v0 << " C0 =";
        // One start concentration per tracer: 2.5, then 5. Without tracers a single 0 is written,
        // because a missing "C0 =" is an error.
        for (int t = 1; t <= tracers; ++t) element << " " << 2.5 * t;
        element << (tracers ? ")" : " 0)");
        std::string text = element.str();
        return test::ThrownCode([&] {
            tg->SetSpeicherParams(control.get(), 1, text, 1);
            tg->InitReservoirRules(control.get());
        });
    }
    SP_class& Lake() { return tg->Reservoir(1); }
    float& Ponding(int r, int c) { return w->Grid("ponding_storage")[r][c]; }
    // Sums the water actually lying on the lake's cells, with a as the cell area in m2. This gives
    // the tests a measure independent of the volume the lake itself reports.
    double GridVolume(double a) {
        double v = 0;
        for (int r = 1; r <= w->world.rows_; ++r)
            for (int c = 1; c <= w->world.cols_; ++c)
                if (w->Grid("lake_codes")[r][c] == 7) v += Ponding(r, c) / 1000.0 * a;
        return v;
    }
    // The volume below level h: every lake cell filled up to it.
    static double Volume(const std::vector<LakeCell>& cells, double a, double h) {
        double v = 0;
        // Cells whose bottom is above h add nothing. With bottoms at 100 and 102 m, h = 102.5
        // gives 2.5 + 0.5 = 3 m times the cell area.
        for (const LakeCell& c : cells) v += std::max(0.0, h - c.elevation) * a;
        return v;
    }
};

// The table runs from the rim downwards in steps of 1 cm for the first 4 m, 2 cm for the next 10 m
// and 5 cm below that. p1, p2 and p3 are the row counts of these parts: a depth of 20 m gives 400,
// 500 and 120 rows for 4 + 10 + 6 m.
TEST_F(Lakes, LevelVolumeTableInThreeResolutions) {
    struct Case {
        const char* what;
        std::vector<LakeCell> cells;
        float cellsize;
        int p1, p2, p3;
        double top;
    };
    const Case cases[] = {
        {"3 m deep", {{1, 1, 100, 3000}, {1, 2, 102, 1000}}, 1000, 300, 0, 0, 103},
        {"20 m deep", {{1, 1, 100, 20000}, {1, 2, 110, 10000}}, 1000, 400, 500, 120, 120},
        {"9 m deep", {{1, 1, 91, 9000}, {2, 2, 99.5f, 500}}, 1000, 400, 250, 0, 100},
        {"12.5 m cells", {{1, 1, 100, 3000}, {2, 1, 102, 1000}}, 12.5f, 300, 0, 0, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Make(2, 2, c.cells, c.cellsize), 0) << w->out.str();
        const std::vector<double>& levels = Lake().TableLevels();
        const std::vector<double>& volumes = Lake().TableVolumes();
        ASSERT_EQ(levels.size(), static_cast<std::size_t>(c.p1 + c.p2 + c.p3));
        const double a = static_cast<double>(c.cellsize) * c.cellsize;
        // The depth covered by the 1 cm rows, where the 2 cm rows begin.
        const double e1 = c.p1 == 400 ? 4 : c.p1 * 0.01;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const auto k = static_cast<int>(i);
            // The later conditions override the earlier ones. For the lake 20 m deep, row 400 is
            // at 120 - 4 = 116 m and row 900 at 120 - 14 = 106 m. The bottom itself gets no row:
            // the last one, 1019, is at 100.05 m.
            double h = c.top - k * 0.01;
            if (k >= c.p1) h = c.top - e1 - (k - c.p1) * 0.02;
            if (k >= c.p1 + c.p2) h = c.top - e1 - 10 - (k - c.p1 - c.p2) * 0.05;
            ASSERT_NEAR(levels[i], h, 1e-9) << i;
            ASSERT_NEAR(volumes[i], Volume(c.cells, a, h), 1e-9 * Volume(c.cells, a, c.top)) << i;
        }
    }
    // 12.5 m cells hold 156.25 m2 each
    EXPECT_NEAR(Lake().TableVolumes()[0], 156.25 * (3 + 1), 1e-9);
}

// The third cell's bottom at 101.004 m lies between two table rows, so the look-ups also cover an
// interval in which the true curve bends.
TEST_F(Lakes, TableFileAndLookUps) {
    const std::vector<LakeCell> cells = {{1, 1, 100, 3000}, {1, 2, 102, 1000}, {2, 1, 101.004f, 1996}};
    ASSERT_EQ(Make(2, 2, cells), 0) << w->out.str();
    int r0, c0, r1, c1;
    // The box spans first row and column to last row and column, ends included. It also encloses
    // (2, 2), which is not part of the lake.
    Lake().LakeBox(r0, c0, r1, c1);
    EXPECT_EQ(std::vector<int>({r0, c0, r1, c1}), std::vector<int>({1, 1, 2, 2}));

    // The lake code is padded to two digits in the file name but not in the title line.
    std::istringstream file(test::ReadFile(dir.file("W_V_Table_07.dat")));
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "waterlevel-volume-table lake 7");
    std::getline(file, line);
    EXPECT_EQ(line, "Level[m a.s.l.]\tVolume[m^3]");
    std::getline(file, line);
    EXPECT_EQ(line, "103\t5.996e+06");  // 3 + 1 + 1.996 m on 1 km2 cells
    // Starts at 1 because the first data row has been read already. 3 m in steps of 1 cm make 300.
    int rows = 1;
    while (std::getline(file, line)) ++rows;
    EXPECT_EQ(rows, 300);

    const std::vector<double>& levels = Lake().TableLevels();
    const std::vector<double>& volumes = Lake().TableVolumes();
    const std::size_t n = levels.size();
    // Goes from volume to level and back at the highest row, at three volumes between, and at the
    // lowest row, where an index could run off the table.
    for (double v : {volumes[0], 5.5e6, 2.0e6, 1.0e6 + 3, volumes[n - 1]}) {
        SCOPED_TRACE(v);
        const double h = Lake().LevelFromVolume(v);
        EXPECT_NEAR(Lake().VolumeFromLevel(h), v, 1e-6 * v);
        EXPECT_NEAR(Volume(cells, 1e6, h), v, 0.01 * 3e6);  // the table is 1 cm fine
    }
    // below the lowest row: the line through the last two
    const double v = volumes[n - 1] / 3;
    // The last rows are 100.02 m with 20000 m3 and 100.01 m with 10000 m3. A third of the lowest
    // volume, about 3333 m3, therefore lies near 100.0033 m, still above the bottom.
    const double expected = ((volumes[n - 2] - v) * levels[n - 1] + (v - volumes[n - 1]) * levels[n - 2]) /
                            (volumes[n - 2] - volumes[n - 1]);
    EXPECT_NEAR(Lake().LevelFromVolume(v), expected, 1e-9);
    EXPECT_LT(Lake().LevelFromVolume(v), levels[n - 1]);
    // above the highest: the first two
    const double up = volumes[0] * 1.1;
    EXPECT_NEAR(Lake().LevelFromVolume(up),
                ((volumes[0] - up) * levels[1] + (up - volumes[1]) * levels[0]) / (volumes[0] - volumes[1]), 1e-9);
}

TEST_F(Lakes, LevelWrittenIntoThePondingGrids) {
    const std::vector<LakeCell> cells = {{1, 1, 100, 3000}, {1, 2, 102, 1000}, {2, 2, 101.004f, 1996}};
    // The V0 of 1.5e6 m3 already wets cell (2, 2), so the first case below, with less water, must
    // also clear a cell that was wet.
    ASSERT_EQ(Make(2, 2, cells, 1000, 0, 1.5e6, 2), 0) << w->out.str();
    Ponding(2, 1) = 77;  // not a lake cell
    struct Case {
        double volume, level;  // closed forms of the three cells' volume
    };
    // The levels are worked out by hand. In the second case 1.004e6 m3 fill the deepest cell up to
    // 101.004 m, and the remaining 2e5 m3 spread over two cells of 1 km2 and add 0.1 m.
    const Case cases[] = {
        {0.5e6, 100.5},
        {1.004e6 + 2e5, 101.004 + 0.1},
        {1.004e6 + 2 * 0.996e6 + 3 * 0.5e6, 102.5},
        {0, 100},
    };
    float*** c1 = w->Layers("concstor_tracer_1_unsatzon_model");
    float*** c2 = w->Layers("concstor_tracer_2_unsatzon_model");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        Lake().SetLakeLevel(c.volume);
        for (const LakeCell& cell : cells) {
            const double z = cell.elevation;
            // A level equal to the bottom counts as dry, so volume 0, with its level of 100 m,
            // leaves even the deepest cell without water or tracer.
            const bool wet = c.level > z;
            EXPECT_NEAR(Ponding(cell.row, cell.col), wet ? (c.level - z) * 1000 : 0, 2e-3);
            EXPECT_EQ(c1[0][cell.row][cell.col], wet ? 2.5f : 0.0f);
            EXPECT_EQ(c2[0][cell.row][cell.col], wet ? 5.0f : 0.0f);
        }
        EXPECT_NEAR(GridVolume(1e6), c.volume, 1e-6 * 3e6);
        // The 77 on a cell outside the lake must survive each change of level.
        EXPECT_EQ(Ponding(2, 1), 77);
        std::vector<double> got;
        EXPECT_NEAR(Lake().LakeVolumeFromGrids(got), c.volume, 1e-6 * 3e6);
        ASSERT_EQ(got.size(), 3u);
        // An empty lake must return concentration 0, although there is no volume to divide the
        // tracer mass by.
        EXPECT_NEAR(got[1], c.volume > 0 ? 2.5 : 0, 1e-6);
        EXPECT_NEAR(got[2], c.volume > 0 ? 5 : 0, 1e-6);
    }
}

TEST_F(Lakes, SetUpErrors) {
    struct Case {
        const char* what;
        std::vector<LakeCell> cells;
        int code;
        const char* message;
    };
    // The rims may differ by 0.01 m but not by 0.02 m. A depth needs at least two 1 cm rows, since
    // the look-ups draw a line through two of them: 19 mm fails, 20 mm passes.
    const Case cases[] = {
        {"DEM + MAXPOND 0.02 m apart", {{1, 1, 100, 3000}, {2, 2, 102, 1020}}, 213,
         "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization for lake 7.\n"
         "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
         "Value at row 2, col 2 is 102\nbut first value of dhm for this lake was 103\n\n\n"
         "=======================================\n\n"},
        {"a cell in another subbasin", {{1, 1, 100, 3000}, {1, 2, 102, 1000, 3}}, 224,
         " error in routing description or LAKE grid:\n Lake 7 must be located completely within subbasin 9.\n"},
        {"no cell", {}, 213, "No cell of the grid lake_codes carries the code of this lake."},
        {"no ponding", {{1, 1, 100, 0}, {1, 2, 100, 0}}, 213, "gives fewer than two rows"},
        {"less than 2 cm", {{1, 1, 100, 19}}, 213, "Its depth range of 0.019 m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Make(2, 2, c.cells), c.code);
        EXPECT_NE(w->out.str().find(c.message), std::string::npos) << w->out.str();
    }
    // 0.01 m apart is accepted; 2 cm of depth give two rows
    EXPECT_EQ(Make(2, 2, {{1, 1, 100, 3000}, {2, 2, 102, 1009}}), 0) << w->out.str();
    EXPECT_EQ(Make(2, 2, {{1, 1, 100, 20}}), 0) << w->out.str();
    EXPECT_EQ(Lake().TableLevels().size(), 2u);
    // the table file cannot be written
    std::filesystem::remove(dir.path() / "W_V_Table_07.dat");
    // A directory under the table's name makes opening it for writing fail. The table left by the
    // last successful set-up has to be removed first, or the directory could not be created.
    std::filesystem::create_directory(dir.path() / "W_V_Table_07.dat");
    EXPECT_EQ(Make(2, 2, {{1, 1, 100, 3000}}), 225);
    EXPECT_NE(w->out.str().find("error opening W_V_Table_07.dat for writing the waterlevel-volume-relation to disk.\n"),
              std::string::npos);
}

TEST_F(Lakes, StartContentFromTheGridsOrIntoThem) {
    const std::vector<LakeCell> cells = {{1, 1, 100, 3000}, {1, 2, 102, 1000}};
    // readgrids: the level of the first wet cell gives the volume
    ASSERT_EQ(Make(2, 2, cells, 1000, 1, 5e5, 1, "2\n0 0\n1e9 0\n", [&] {
                  // Water 500 mm deep on a bottom at 102 m means a level of 102.5 m. Applied to
                  // both cells this is 2.5 + 0.5 = 3 m on 1 km2, or 3e6 m3. So the V0 of 5e5 is
                  // not used, and the concentration is the grid's 4 instead of C0.
                  w->Grid("ponding_storage")[1][2] = 500;
                  w->Layers("concstor_tracer_1_unsatzon_model")[0][1][2] = 4;
              }),
              0);
    EXPECT_NEAR(Lake().Content()[0], Volume(cells, 1e6, 102.5), 1e-6 * 3e6);
    EXPECT_EQ(Lake().Content()[1], 4);
    // without readgrids V0 is written into the grids
    ASSERT_EQ(Make(2, 2, cells, 1000, 0, 5e5, 1), 0);
    EXPECT_EQ(Lake().Content()[0], 5e5);
    // 5e5 m3 on one cell of 1 km2 is 500 mm. The level of 100.5 m stays below the second bottom at
    // 102 m, so that cell remains dry.
    EXPECT_NEAR(Ponding(1, 1), 500, 1e-3);
    EXPECT_EQ(Ponding(1, 2), 0);
    EXPECT_EQ(w->Layers("concstor_tracer_1_unsatzon_model")[0][1][1], 2.5f);
}

TEST_F(Lakes, WaterOfTheGridsBalancesOverARun) {
    // Bottoms between the table's rows: a level from the table would put
    // more or less water on the cells than the lake holds.
    std::vector<LakeCell> cells = {{1, 1, 100, 3000}, {1, 2, 100.503f, 0}, {2, 1, 101.007f, 0}, {2, 2, 101.5f, 0}};
    // Derives the ponding depth from a common rim of 103 m, as the set-up demands.
    for (LakeCell& c : cells) c.maxPonding = (103 - c.elevation) * 1000;
    // The rule line rises to 10 m3/s at 1e7 m3, so the lake loses about 1 m3/s at its start volume
    // of 1e6 m3 and gains 4. It keeps rising during the run and wets a third cell on the way.
    ASSERT_EQ(Make(2, 2, cells, 1000, 0, 1e6, 1, "2\n0 0\n1e7 10\n"), 0) << w->out.str();
    qroutData[1][1] = 1;  // concentration of the inflow at the TG (index 2 is code 9)
    qroutData[1][2] = 1;
    const float inflow[] = {4};
    float*** conc = w->Layers("concstor_tracer_1_unsatzon_model");
    // Volume times concentration, cell by cell from the grids, so water and tracer are both
    // checked where they are stored.
    auto tracerMass = [&] {
        double m = 0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) m += Ponding(r, c) / 1000.0 * 1e6 * conc[0][r][c];
        return m;
    };
    double wetArea = 0;
    for (int step = 1; step <= 150; ++step) {
        const double before = GridVolume(1e6);
        const double massBefore = tracerMass();
        // The day stays between 1 and 28, which is valid in any month. The 60 is the step in
        // minutes, so 4 m3/s bring 14400 m3.
        Lake().CalcBalance(qrout.data(), inflow, 2001, 5, 1 + step % 28, 60, 0, 0, 24);
        const double after = GridVolume(1e6);
        const double out = Lake().Outflow() * 3600;
        ASSERT_NEAR(after, before + 14400 - out, 0.5) << step;
        ASSERT_NEAR(Lake().Content()[0], after, 0.5) << step;
        // Content()[1] is read after the step, so the outflow is taken to leave with the
        // concentration reached by mixing in the inflow.
        ASSERT_NEAR(tracerMass(), massBefore + 14400 * 1.0 - out * Lake().Content()[1], 1e-5 * massBefore) << step;
        if (step > 1) {
            ASSERT_NEAR(Lake().Error().m3, 0, 0.5) << step;
        }
        wetArea = Lake().LakeArea();
    }
    EXPECT_GT(Lake().Content()[0], 1.6e6);  // the level passed the bottom at 101.007 m
    // Three wet cells of 1 km2. The fourth bottom, at 101.5 m, would need about 2.99e6 m3 to be
    // reached.
    EXPECT_EQ(wetArea, 3e6);
}

TEST_F(Lakes, BalanceTermsOfTheLakeCells) {
    const std::vector<LakeCell> cells = {{1, 1, 100, 3000}, {1, 2, 102, 1000}};
    // 2e6 m3 fill the first cell exactly to 102 m, the bottom of the second, which therefore
    // counts as dry.
    ASSERT_EQ(Make(2, 2, cells, 1000, 0, 2e6), 0);
    w->Grid("precipitation")[1][1] = 10;
    w->Grid("real_transpiration1")[1][1] = 4;
    w->Grid("precipitation")[1][2] = 99;  // a dry cell counts nothing
    const float inflow[] = {0};
    // 1000 and 500 are volumes in m3 taken out during the step; the first is reported as
    // irrigation.
    Lake().CalcBalance(qrout.data(), inflow, 2001, 5, 1, 60, 1000, 500, 24);
    EXPECT_DOUBLE_EQ(Lake().Precipitation().m3, 1e4);
    EXPECT_DOUBLE_EQ(Lake().Evaporation().m3, 4e3);
    EXPECT_DOUBLE_EQ(Lake().Groundwater().m3, 0);  // no "q_down"
    // 10 mm and 4 mm on 1 km2 are 1e4 and 4e3 m3, so the change is 10000 - 4000 - 1500 = 4500 m3.
    EXPECT_DOUBLE_EQ(Lake().VolumeChange().m3, 1e4 - 4e3 - 1500);
    EXPECT_EQ(Lake().LakeArea(), 1e6);
    EXPECT_DOUBLE_EQ(Lake().Precipitation().mm, 10);
    EXPECT_DOUBLE_EQ(Lake().Irrigation().m3s, 1000.0 / 3600);
    // The content follows the ponding water, which this test does not raise for the rain or lower
    // for the transpiration. So only the 1500 m3 taken out are missing here, unlike in the volume
    // change above.
    EXPECT_NEAR(Lake().Content()[0], 2e6 - 1500, 1);
}

}  // namespace
}  // namespace tamsel
