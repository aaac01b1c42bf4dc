// The surface routing's model step: sub steps, water balance, flow-time
// zones and the runoff concentration per subbasin.
#include <omp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "tests/lateral/surfrout_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SurfroutSection;
using test::SurfroutWorld;
using test::ThrownCode;

constexpr float kNodata = SurfroutWorld::kNodata;

// The worlds here have a few rows: a large team would only wait at the
// region ends. The thread test sets its own counts.
class SmallTeam : public ::testing::Environment {
public:
    void SetUp() override { omp_set_num_threads(2); }
};
const ::testing::Environment* const kSmallTeam = ::testing::AddGlobalTestEnvironment(new SmallTeam);

std::vector<int> AllInside(int rows, int cols) { return std::vector<int>(static_cast<std::size_t>(rows * cols), 1); }

// A plane tilted south and east with a river along its last row; with two
// subbasins the western half is subbasin 1, the eastern subbasin 2.
struct Plane {
    Plane(int rows, int cols, bool twoSubbasins, float cellsize = 10) : world(rows, cols, AllInside(rows, cols)) {
        world.cellsize = cellsize;
        world.AddInputs();
        world.SetElevation([](int r, int c) { return 100.0 - 2.0 * r - 0.7 * c; });
        for (int c = 1; c <= cols; ++c) {
            world.Grid("river_depth")[rows][c] = 1;
            world.Grid("river_width")[rows][c] = 5;
        }
        if (twoSubbasins) {
            for (int r = 1; r <= rows; ++r)
                for (int c = cols / 2 + 1; c <= cols; ++c) world.SetZone(r, c, 2);
            world.SetSubbasins({1, 2}, {0.5, 0.5}, rows * cols * 1.0);
        }
    }

    std::unique_ptr<surfaceroutingclass> Build(const ScratchDir& dir, SurfroutSection s, int tracers = 0,
                                               std::vector<tracer_info>* table = nullptr) {
        s.prefix = dir.file("");
        auto m = world.Build(dir, s.Text());
        EXPECT_EQ(world.error, 0) << world.out.str();
        std::vector<tracer_info> none(1);
        int error = -1;
        m->PostInit(&error, tracers, table ? table->data() : none.data(), world.stats.data(), kStatisticsTableSize);
        EXPECT_EQ(error, 0) << world.out.str();
        baseflow = world.Runoff(tracers);
        m->SetBaseflow(baseflow);
        return m;
    }

    // Cell sums weighted by 1 per cell.
    double Sum(const std::string& grid, bool riverOnly = false) {
        float** g = world.Grid(grid);
        double s = 0;
        for (int r = 1; r <= world.rows_; ++r)
            for (int c = 1; c <= world.cols_; ++c)
                if (!riverOnly || world.Grid("river_depth")[r][c] > 0) s += g[r][c];
        return s;
    }
    void Fill(const std::string& grid, float value) {
        float** g = world.Grid(grid);
        for (int r = 1; r <= world.rows_; ++r)
            for (int c = 1; c <= world.cols_; ++c) g[r][c] = value;
    }

    SurfroutWorld world;
    RunoffArrays baseflow = nullptr;
};

void Step(surfaceroutingclass& m, int k) { m.RunTimeStep(1 + k % 24, 1 + k / 24, 6, 2004); }

// 48 steps, 12 of them with direct runoff: what the soil gave is what reached
// the rivers plus what is still on the land, in each subbasin and in all.
TEST(SurfroutStep, WaterBalanceOverFortyEightSteps) {
    for (const char* flowPath : {"1", "3", "4"}) {
        SCOPED_TRACE(flowPath);
        ScratchDir dir;
        Plane plane(7, 8, true);
        SurfroutSection s;
        s.flowPath = flowPath;
        // Four sub steps of 1000 s overrun the step: kept fluxes ask more
        // than some cells hold.
        s.minSubStep = "1000";
        s.maxSubStep = "1000";
        auto m = plane.Build(dir, s);
        plane.baseflow[0][1] = 0.3f;
        plane.baseflow[0][2] = 0.2f;
        double given = 0, reached = 0;
        const double start = plane.Sum("SurfStorSiltingUp");
        for (int k = 0; k < 48; ++k) {
            plane.Fill("directflow", k < 12 ? 4.0f + static_cast<float>(k % 3) : 0.0f);
            plane.Fill("interflow", 0.5f);
            given += plane.Sum("directflow");
            Step(*m, k);
            const double river = plane.Sum("directflow", true);
            reached += river;
            EXPECT_EQ(plane.Sum("directflow") - river, 0) << k;
            // Every cell is in zone 1: each subbasin releases its river
            // cells' runoff over its whole weight (28 cells).
            RunoffArrays qd = m->GetQD(), qii = m->GetQIi(), qg = m->GetQgArrays();
            for (int j = 1; j <= 2; ++j) {
                double own = 0;
                for (int c = 1; c <= 8; ++c)
                    if ((c <= 4) == (j == 1)) own += plane.world.Grid("directflow")[7][c];
                EXPECT_NEAR(qd[0][j], own / 28, 1e-6 * (1 + own)) << k << " " << j;
                EXPECT_EQ(qg[0][j], qd[0][j] + qii[0][j] + plane.baseflow[0][j]);
            }
        }
        const double change = plane.Sum("SurfStorSiltingUp") - start;
        EXPECT_GT(reached, 0.5 * given);
        EXPECT_NEAR(given, reached + change, 1e-5 * given);
        m->FreeMemory();
    }
}

// The interflow store after n steps of 1 mm from a cold start: 1 - u^n,
// u = exp(-60 / 360).
TEST(SurfroutStep, InterflowPassesTheLinearStorage) {
    ScratchDir dir;
    Plane plane(3, 3, false);
    auto m = plane.Build(dir, SurfroutSection{});
    const double u = std::exp(-1.0 / 6);
    ASSERT_NEAR(u, 0.846482, 1e-6);
    plane.Fill("interflow", 1);
    for (int n = 1; n <= 6; ++n) {
        Step(*m, n);
        EXPECT_NEAR(m->GetQI()[0][1], 1, 1e-6);
        EXPECT_NEAR(m->GetQIi()[0][1], 1 - std::pow(u, n), 1e-6) << n;
    }
    m->FreeMemory();
}

TEST(SurfroutStep, SubStepLengthFromTheStableStep) {
    const struct {
        const char* what;
        const char *minSub, *maxSub;
        float rain;
        int count;
        double length;
    } cases[] = {
        {"nothing moves: the step, cut to the maximum", "10", "1000", 0, 4, 1000},
        {"nothing moves, the maximum above the step", "10", "5000", 0, 1, 3600},
        {"the step minus half the minimum is 0 or less", "7200", "9000", 3, 0, 0},
        // Eleven lengths of 3600 / 11 s add up to a hair below the step.
        {"no minimum, a step's eleventh", "0", "327.27272727272725", 0, 11, 3600.0 / 11},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        Plane plane(3, 4, false);
        SurfroutSection s;
        s.minSubStep = k.minSub;
        s.maxSubStep = k.maxSub;
        auto m = plane.Build(dir, s);
        plane.Fill("directflow", k.rain);
        Step(*m, 0);
        EXPECT_EQ(m->GetSubStepCount(), k.count);
        if (k.count > 0) {
            EXPECT_EQ(m->GetSubStepLength(), k.length);
        }
        if (k.rain == 0) {
            EXPECT_EQ(m->GetStableTimeStep(), 1e36f);
        }
        // Without a sub step no water reaches the river.
        EXPECT_EQ(m->GetQD()[0][1], 0.0f);
        EXPECT_NEAR(plane.Sum("SurfStorSiltingUp"), 12 * k.rain, 1e-4);
        m->FreeMemory();
    }
}

TEST(SurfroutStep, ASubStepAsShortAsTheCrossingTime) {
    ScratchDir dir;
    Plane plane(4, 4, false);
    SurfroutSection s;
    s.minSubStep = "1";
    s.maxSubStep = "3600";
    auto m = plane.Build(dir, s);
    plane.Fill("directflow", 20);
    Step(*m, 0);
    const double tmin = m->GetStableTimeStep();
    ASSERT_LT(tmin, 3600);
    // Velocities after the last sub step; the length came from those of the first.
    EXPECT_GT(m->GetSubStepCount(), 1);
    EXPECT_NEAR(m->GetSubStepLength() * m->GetSubStepCount(), 3600, 1e-6);
    m->FreeMemory();
}

// The flow-time distribution in "modell.log" and the errors of a zone grid
// that leaves a subbasin or its first zone empty.
TEST(SurfroutStep, FlowTimeZonesAndTheirLog) {
    const struct {
        const char* what;
        std::vector<float> zones;  // flow-time zones of the four cells
        bool emptySubbasin;
        int code;
        std::string text;  // in the output, or the log line for code 0
    } cases[] = {
        {"2, 1 and 1 cells in zones 1, 2, 3", {1, 1, 2, 3}, false, 0,
         "Fliesszeitverteilung:\nTG\t   7\t(  3\tZonen):\t0.500\t0.250\t0.250\n"},
        {"a subbasin without cells", {1, 1, 2, 3}, true, 6, "all cells in flow_times.asc, subbasin 7 are NODATA!\n"},
        {"zone 1 empty", {2, 2, 3, 3}, false, 61,
         "Error in flow-travel-time grid: the first time zone of subbasin 1 has no cells!\n"},
        {"a cell in zone 0", {1, 0, 2, 3}, false, 6,
         "error in flow-travel-time grid flow_times.asc: cell row 1, column 2 is in flow-time zone 0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        SurfroutWorld world(1, 4, AllInside(1, 4));
        world.AddInputs();
        for (int c = 1; c <= 4; ++c) {
            world.SetZone(1, c, 7);
            world.Grid("flow_times")[1][c] = k.zones[static_cast<std::size_t>(c - 1)];
        }
        if (k.emptySubbasin) {
            world.SetSubbasins({5, 7}, {1, 0}, 4);
            for (int c = 1; c <= 4; ++c) world.SetZone(1, c, 5);
        } else {
            world.SetSubbasins({7}, {1}, 4);
        }
        SurfroutSection s;
        s.prefix = dir.file("");
        auto m = world.Build(dir, s.Text());
        ASSERT_EQ(world.error, 0) << world.out.str();
        std::vector<tracer_info> none(1);
        int error = -1;
        world.out.str("");
        const int code = ThrownCode([&] { m->PostInit(&error, 0, none.data(), world.stats.data(), kStatisticsTableSize); });
        EXPECT_EQ(code, k.code) << world.out.str();
        if (k.code == 0) {
            EXPECT_EQ(test::ReadFile(dir.file("modell.log")), k.text);
            EXPECT_EQ(world.out.str(), "looking for longest flow travel time\n.\n");
            // Zone l holds the weight of zones l..3 before the first step.
            const auto& water = m->GetDirectRunoffZones()[0][1];
            EXPECT_EQ(water[1].RelCellSum, 4);
            EXPECT_EQ(water[2].RelCellSum, 2);
            EXPECT_EQ(water[3].RelCellSum, 1);
        } else {
            EXPECT_NE(world.out.str().find(k.text), std::string::npos) << world.out.str();
        }
        m->FreeMemory();
    }
}

TEST(SurfroutStep, WithoutALogFileTheZonesAreStillBuilt) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    std::filesystem::create_directory(dir.file("modell.log"));  // cannot be opened as a file
    Plane plane(2, 2, false);
    auto m = plane.Build(dir, SurfroutSection{});
    EXPECT_NE(plane.world.out.str().find("warning: error opening log-file modell.log\n"), std::string::npos);
    EXPECT_EQ(m->GetZoneCounts()[1], 1);
    m->FreeMemory();
}

// The direct runoff and the interflow of one step in zones 1..3, from a cold
// start, are released over three steps by the zones' shares, each step
// divided by the subbasin's whole weight: the subbasin gives what its cells
// gave (8 mm over it), not more because the later zones have not
// contributed yet.
TEST(SurfroutStep, RunoffTravelsThroughTheFlowTimeZonesOverTheWholeWeight) {
    struct Case {
        const char* grid;  // every cell is a river cell: direct runoff reaches the zones at once
        bool interflow;
    };
    for (const Case& k : {Case{"directflow", false}, Case{"interflow", true}}) {
        SCOPED_TRACE(k.grid);
        ScratchDir dir;
        Plane plane(1, 4, false);
        std::vector<float> zones = {1, 1, 2, 3};
        for (int c = 1; c <= 4; ++c) plane.world.Grid("flow_times")[1][c] = zones[static_cast<std::size_t>(c - 1)];
        auto m = plane.Build(dir, SurfroutSection{});
        plane.Fill(k.grid, 8);
        const double expected[] = {16.0 / 4, 8.0 / 4, 8.0 / 4, 0};
        double released = 0;
        for (int s = 0; s < 4; ++s) {
            Step(*m, s);
            const double q = k.interflow ? m->GetQI()[0][1] : m->GetQD()[0][1];
            EXPECT_NEAR(q, expected[s], 1e-6) << s;
            released += q;
            plane.Fill(k.grid, 0);
        }
        EXPECT_NEAR(released, 8, 1e-6);
        m->FreeMemory();
    }
}

// A glacier subbasin's total runoff is what the snow model wrote into it.
TEST(SurfroutStep, GlacierSubbasinKeepsTheSnowModelsRunoff) {
    ScratchDir dir;
    Plane plane(4, 4, true);
    const int ice = plane.world.AddGrid("ice_firn", kNodata);
    plane.world.grids[static_cast<std::size_t>(ice)].data[2][1] = 1;
    auto m = plane.Build(dir, SurfroutSection{});
    plane.baseflow[0][1] = 0.4f;
    plane.baseflow[0][2] = 0.4f;
    for (int k = 0; k < 3; ++k) {
        plane.Fill("directflow", 3);
        plane.Fill("interflow", 1);
        m->GetQgArrays()[0][1] = 2.5f + k;  // the snow model's glacier outflow
        Step(*m, k);
        RunoffArrays qg = m->GetQgArrays();
        EXPECT_EQ(qg[0][1], 2.5f + k);
        EXPECT_EQ(qg[0][2], m->GetQD()[0][2] + m->GetQIi()[0][2] + plane.baseflow[0][2]);
        EXPECT_GT(m->GetQD()[0][1], 0);
    }
    m->FreeMemory();
}

// One row per statistic and step, and the rows of QGSR carry Qg.
TEST(SurfroutStep, StatisticsWriteOneRowPerStep) {
    ScratchDir dir;
    Plane plane(3, 3, false);
    SurfroutSection s;
    s.statcode = 1001;
    auto m = plane.Build(dir, s);
    plane.baseflow[0][1] = 0.25f;
    for (int k = 0; k < 5; ++k) {
        plane.Fill("directflow", 2);
        Step(*m, k);
    }
    m->FlushStatistics();
    for (const char* label : {"QDSR", "QISR", "QBSR", "QGSR"}) {
        const std::string text = test::ReadFile(dir.file(std::string(label) + ".sta"));
        int rows = 0;
        std::size_t at = 0;
        while ((at = text.find("\n2004", at)) != std::string::npos) {
            ++rows;
            ++at;
        }
        EXPECT_EQ(rows, 5) << label << "\n" << text;
    }
    EXPECT_NE(test::ReadFile(dir.file("QBSR.sta")).find("0.25"), std::string::npos);
    m->FreeMemory();
}

struct TracerPlane : Plane {
    explicit TracerPlane(bool radioactive) : Plane(3, 3, false), table(2) {
        for (const char* name : {"_CONC_QD_1_", "_CONC_QI_1_"}) world.AddGrid(name, 0);
        table[1].short_name = "cl_";
        table[1].radioactive = radioactive;
        table[1].half_time = radioactive ? 1.0 : -9999;
        table[1].evaporating = 1;
    }
    std::vector<tracer_info> table;
};

// The take-over: a tracer that does not decay keeps the new runoff's
// concentration; a decaying one loses one step's decay.
TEST(SurfroutStep, TakeOverOfTheRunoffConcentration) {
    for (bool radioactive : {false, true}) {
        SCOPED_TRACE(radioactive);
        ScratchDir dir;
        TracerPlane plane(radioactive);
        for (tracer_info& t : plane.table) t.path = dir.file("") + "/";
        SurfroutSection s;
        s.minSubStep = "7200";  // no sub step: the taken-over water stays
        s.maxSubStep = "9000";
        auto m = plane.Build(dir, s, 1, &plane.table);
        plane.Fill("directflow", 4);
        plane.Fill("_CONC_QD_1_", 3);
        Step(*m, 0);
        const double factor = radioactive ? std::exp(-(60.0 / 60 / 24) / (1.442695041111 * 1.0)) : 1.0;
        // The collection hands the concentration to the silting-up storage.
        float** G = plane.world.Grid("concstor_tracer_1_SiltingUpModel");
        EXPECT_NEAR(G[2][2], 3 * factor, 1e-6);
        EXPECT_EQ(plane.world.Grid("_CONC_QD_1_")[2][2], 0.0f);
        m->CloseTracerStatistics();
        m->FreeMemory();
    }
}

// A cell whose outflow would take more than it holds gives what it holds:
// it ends with storage and concentration 0.
TEST(SurfroutStep, ACellDrainingAllItHoldsEndsEmpty) {
    ScratchDir dir;
    TracerPlane plane(false);
    for (tracer_info& t : plane.table) t.path = dir.file("") + "/";
    SurfroutSection s;
    s.maxSubStep = "1000";  // four sub steps take more than one step's water
    s.concentration = "1";
    auto m = plane.Build(dir, s, 1, &plane.table);
    float** df = plane.world.Grid("directflow");
    df[1][1] = 10;  // the highest cell; nobody drains into it
    plane.Fill("_CONC_QD_1_", 2);
    Step(*m, 0);
    EXPECT_EQ(plane.world.Grid("SurfStorSiltingUp")[1][1], 0.0f);
    EXPECT_EQ(plane.world.Grid("concstor_tracer_1_SiltingUpModel")[1][1], 0.0f);
    m->CloseTracerStatistics();
    m->FreeMemory();
}

// With silting-up on it takes the water left on the land into its input, so
// the take-over replaces the storage; without it the storage keeps it.
TEST(SurfroutStep, LeftWaterStaysOnlyWithoutSiltingUp) {
    for (bool silting : {false, true}) {
        SCOPED_TRACE(silting);
        ScratchDir dir;
        Plane plane(2, 2, false);
        if (silting) plane.world.AddGrid("DirectRunoffSiltingUp", 0);
        SurfroutSection s;
        s.minSubStep = "7200";
        s.maxSubStep = "9000";
        auto m = plane.Build(dir, s);
        plane.Fill("SurfStorSiltingUp", 5);
        plane.Fill("directflow", 2);
        Step(*m, 0);
        EXPECT_EQ(plane.world.Grid("SurfStorSiltingUp")[1][1], silting ? 2.0f : 7.0f);
        m->FreeMemory();
    }
}

// A land-use day out of range inside the velocity region ends the step with
// the land-use code, after the region.
TEST(SurfroutStep, AnErrorInTheVelocityRegionLeavesTheStep) {
    ScratchDir dir;
    Plane plane(3, 3, false);
    std::vector<landuse_entry> landuse(2);
    landuse[0].Code = 1;
    landuse[1].Code = 1;
    landuse[1].SR_cultivation = 1;
    plane.world.landuse = landuse.data();
    plane.Fill("landuse1", 1);
    auto m = plane.Build(dir, SurfroutSection{});
    plane.Fill("directflow", 1);
    EXPECT_EQ(ThrownCode([&] { m->RunTimeStep(1, 40, 12, 2004); }), 150);
    m->FreeMemory();
}

// A hole in the elevation model takes the land-use days at the fix points'
// reference altitude, not at the nodata value.
TEST(SurfroutStep, ElevationHoleTakesTheReferenceAltitude) {
    ScratchDir dir;
    Plane plane(3, 3, false);
    std::vector<landuse_entry> landuse(2);
    landuse[0].Code = 1;
    landuse_entry& e = landuse[1];
    e.Code = 1;
    e.Method = 2;
    e.FixPointCount = 2;
    e.JulDays = {-166, 100, 200};
    e.AltDep = {0, 0.01f, 0.01f};  // days per m above 400 m
    e.SR_ResidCovrg = {0.3f, 0.3f, 0.3f};
    e.SR_cultivation = 1;
    e.SR_K_ST = 10;
    e.SR_rough_coeff1 = e.SR_rough_coeff2 = {0, 0.0198f, 0.712f, 0.142f};
    plane.world.landuse = landuse.data();
    plane.Fill("landuse1", 1);
    plane.world.Grid("[elevation_model]")[2][2] = kNodata;
    auto m = plane.Build(dir, SurfroutSection{});
    plane.Fill("directflow", 1);
    EXPECT_EQ(ThrownCode([&] { Step(*m, 0); }), 0) << plane.world.out.str();
    m->FreeMemory();
}

// Everything the step writes is the same with one thread and with four.
TEST(SurfroutStep, SameResultsAtOneAndFourThreads) {
    struct Result {
        std::vector<float> cells;
        std::vector<float> qg;
        std::string statistics;
    };
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        omp_set_schedule(omp_sched_dynamic, 1);
        ScratchDir dir;
        Plane plane(9, 10, true);
        SurfroutSection s;
        s.flowPath = "3";
        s.statcode = 1001;
        s.maxSubStep = "700";
        auto m = plane.Build(dir, s);
        Result out;
        for (int k = 0; k < 8; ++k) {
            plane.Fill("directflow", k < 4 ? 6.0f : 0.0f);
            plane.Fill("interflow", 0.3f);
            Step(*m, k);
            for (int j = 1; j <= 2; ++j) out.qg.push_back(m->GetQgArrays()[0][j]);
        }
        for (const char* stack : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights"})
            for (int r = 1; r <= 9; ++r)
                for (int c = 1; c <= 10; ++c)
                    for (int l = 0; l <= 9; ++l) out.cells.push_back(plane.world.Stack(stack)[r][c][l]);
        for (int r = 1; r <= 9; ++r)
            for (int c = 1; c <= 10; ++c) out.cells.push_back(plane.world.Grid("SurfStorSiltingUp")[r][c]);
        m->FlushStatistics();
        for (const char* label : {"QDSR", "QISR", "QBSR", "QGSR"})
            out.statistics += test::ReadFile(dir.file(std::string(label) + ".sta"));
        m->FreeMemory();
        return out;
    };
    const int before = omp_get_max_threads();
    const Result one = run(1), four = run(4);
    omp_set_num_threads(before);
    ASSERT_EQ(one.cells.size(), four.cells.size());
    for (std::size_t i = 0; i < one.cells.size(); ++i)
        ASSERT_EQ(std::memcmp(&one.cells[i], &four.cells[i], sizeof(float)), 0) << i;
    EXPECT_EQ(one.qg, four.qg);
    EXPECT_EQ(one.statistics, four.statistics);
    EXPECT_GT(one.statistics.size(), 0u);
}

}  // namespace
}  // namespace tamsel
