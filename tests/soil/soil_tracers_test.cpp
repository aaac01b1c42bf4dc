// The soil model's tracers: set-up, start values, the cell hooks of the
// column loop, the subbasin concentrations, outputs and release.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "framework/tracer.h"
#include "soil/column_tracers.h"
#include "tests/soil/soil_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SoilSection;
using test::SoilWorld;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// A world of rows x cols cells of subbasin 1 with layers of 0.1 m, tracers
// "abc", "xyz", non-evaporating, max_conc 1000.
struct TracerWorld {
    // Members die in reverse order of declaration: the model goes first, while its tracer table,
    // its world and the scratch directory still exist. Keep m below the things it was built from.
    ScratchDir dir;
    std::unique_ptr<test::WorkingDirectory> here;
    SoilWorld w;
    SoilSection section;
    std::vector<tracer_info> table;
    std::unique_ptr<unsatzonmodellklasse> m;
    // First free slot of the grid table after Build and before PostInit, so the grids from this
    // index on are the ones PostInit registers.
    int freeBefore = 0;

    // Takes at most two tracers, since names holds an unused entry 0 and two names. Tests adjust
    // section, table and w between construction and Build or PostInit, depending on which of the
    // two reads the value.
    TracerWorld(int rows, int cols, int tracers = 1)
        : w(rows, cols, std::vector<int>(U(rows * cols), 1), std::vector<float>(U(rows * cols), 1)) {
        here = std::make_unique<test::WorkingDirectory>(dir.path());
        w.soil[1] = SoilWorld::Loam(10, std::vector<double>(10, 0.1));
        w.soil[1].Code = 1;
        w.AddStandIns();
        section.pointDir = dir.path().string() + "/";
        // Tracers count from 1, so the table has one entry more than there are tracers and entry 0
        // stays at its defaults.
        table.assign(U(tracers) + 1, tracer_info{});
        const char* names[] = {"", "abc", "xyz"};
        for (int t = 1; t <= tracers; ++t) {
            tracer_info& i = table[U(t)];
            i.short_name = names[t];
            i.max_conc = 1000;
            i.half_time = -9999;
            i.gwini = 1;
            i.soilini = 1;
            i.path = dir.path().string() + "/";
            i.statext = "sta";
            i.gridext = "asc";
            i.statcode = 2001;
            // PostInit needs a concflux grid for each tracer. Without this one it ends with code
            // 33, as the first case of Faults shows by renaming it.
            w.AddGrid("concflux_tracer_" + std::to_string(t) + "_input", 2);
        }
    }
    // Renders the section text at the moment of the call, so a later change to section has no
    // effect on the model.
    bool Build() {
        m = w.Build(dir, section.Text());
        freeBefore = w.FirstFree();
        return w.error == 0;
    }
    int PostInit() {
        // Starts at -1 so that a PostInit that leaves the code untouched cannot pass for success,
        // which is 0.
        int error = -1;
        m->PostInit(&error, static_cast<int>(table.size()) - 1, table.data(), w.stats.data(), kStatisticsTableSize);
        return error;
    }
    // Releases the model even when a test stops early at an ASSERT. The pointer is null if Build
    // did not run or the test has already released and reset the model itself, which keeps
    // FreeMemory from running twice.
    ~TracerWorld() {
        if (m) m->FreeMemory();
    }
    float*** Theta() { return w.Layered("theta"); }
    float** Level() { return w.Grid("groundwater_level"); }
};

TEST(SoilTracerSetUp, GridsStatisticsAndPointFile) {
    TracerWorld t(2, 3);
    t.section.control = "2 3";
    t.table[1].radioactive = 1;
    t.table[1].half_time = 1;
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
    EXPECT_EQ(t.w.NamesFrom(t.freeBefore),
              (std::vector<std::string>{"concstor_tracer_1_unsatzon_model", "_CONC_QD_1_", "_CONC_QI_1_"}));
    const MemoryGrid& store = t.w.grids[U(t.freeBefore)];
    EXPECT_EQ(store.file_name, t.dir.file("abcunsat.asc"));
    EXPECT_EQ(store.keep_2d_data, 1);
    EXPECT_EQ(store.layers, 10);
    EXPECT_EQ(t.w.grids[U(t.freeBefore + 1)].file_name, "_CONC_QD_1_");
    const std::string statistics = test::ReadFile(t.dir.file("abcunsat.sta"));
    EXPECT_NE(statistics.find("tracer concentration for tracer 1 (abc) _submodel:unsatzon_model\n"),
              std::string::npos)
        << statistics;
    EXPECT_EQ(test::ReadFile(t.dir.file("abcpoint.sta")),
              "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (abc) [2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]"
              "\t[9]\t[10]\t\n");
    // The module's own factor for its 60-minute step; the table stays as read.
    EXPECT_NEAR(t.m->GetTracerRecord(1).decay_factor, 0.9715319, 5e-8);
    // A half-life of one day with 24 steps a day gives 0.5^(1/24) = 0.97153. That factor lands in
    // the model's own record, while the caller's entry keeps its zero.
    EXPECT_EQ(t.table[1].decay_factor, 0);
    EXPECT_EQ(t.m->GetQg() != nullptr, true);
    // Integer division: eleven 4-byte values and 32 bytes make 76 per row, and 262143 / 76 gives
    // 3449 rows. Ten layers take eleven values because they are indexed from 1.
    EXPECT_EQ(t.m->GetTracerPointBuffer(1).capacity, 262143 / (11 * 4 + 32));
}

// The soil model keeps the tracer's extensions whole, however long.
TEST(SoilTracerSetUp, LongExtensionsStayWhole) {
    TracerWorld t(1, 1);
    t.section.control = "1 1";
    // Four letters where the other tests use three. statext ends both the statistic and the point
    // file, gridext the layer stack, so the three names below cover both fields.
    t.table[1].statext = "stat";
    t.table[1].gridext = "grid";
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
    EXPECT_EQ(t.w.grids[U(t.freeBefore)].file_name, t.dir.file("abcunsat.grid"));
    EXPECT_TRUE(std::filesystem::exists(t.dir.file("abcunsat.stat")));
    EXPECT_TRUE(std::filesystem::exists(t.dir.file("abcpoint.stat")));
}

TEST(SoilTracerSetUp, Faults) {
    const struct {
        const char* name;
        // Runs before Build, so it can alter the section and the table as well as the world's
        // grids.
        std::function<void(TracerWorld&)> change;
        int code;
        std::string message;
    } cases[] = {
        {"no concflux input",
         [](TracerWorld& t) { t.w.grids[U(t.w.Find("concflux_tracer_1_input"))].internal_name = "other"; }, 33,
         "Wether concflux_tracer_1_interception_model, concflux_tracer_1_snow_model, concflux_tracer_1_irrigation "
         "or concflux_tracer_1_input \nwhere found in memory,\n"},
        {"a point file that cannot be made",
         [](TracerWorld& t) {
             // The control point is what makes the model open a point file, and the path then
             // leads into a directory that does not exist.
             t.section.control = "1 1";
             t.table[1].path = t.dir.file("missing/");
             t.table[1].statcode = 0;
         },
         61, "error opening tracer concentration file "},
        {"no free grid", [](TracerWorld&) {}, 12, "kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracerWorld t(1, 1);
        c.change(t);
        ASSERT_TRUE(t.Build()) << t.w.out.str();
        // The table is filled after Build, because the model's own grids need free slots there.
        // PostInit is then the first to find none.
        if (c.code == 12) t.w.Occupy(t.w.FirstFree(), gridmaxanzahl - 1);
        EXPECT_EQ(t.PostInit(), c.code);
        EXPECT_NE(t.w.out.str().find(c.message), std::string::npos) << t.w.out.str();
    }
}

TEST(SoilTracerSetUp, WithTheGroundwaterModule) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present);
        TracerWorld t(1, 1);
        t.table[1].gwini = 1.5;
        for (const char* g : {"aquifer_thickness_1", "gw_storage_coeff_1"}) t.w.AddGrid(g, 1);
        // The grid starts at 0, so the 1.5 expected below can come from nowhere but PostInit,
        // which takes it from gwini.
        if (present) t.w.AddGrid("concstor_tracer_1_layer_1_groundwater_flow", 0);
        ASSERT_TRUE(t.Build()) << t.w.out.str();
        // Switched on directly in the built model; PostInit is the call that asks for the
        // groundwater grids.
        t.m->GroundwaterOn = 1;
        EXPECT_EQ(t.PostInit(), present ? 0 : 33);
        if (present) {
            // The groundwater's top layer starts at the table layer's concentration.
            EXPECT_NEAR(t.w.Grid("concstor_tracer_1_layer_1_groundwater_flow")[1][1], 1.5, 1e-6);
        } else {
            EXPECT_NE(t.w.out.str().find("concstor_tracer_1_layer_1_groundwater_flow not found in memory"),
                      std::string::npos);
        }
    }
}

// The tracer's groundwater grid is looked for before the aquifer's grids.
TEST(SoilTracerSetUp, TheGroundwaterTracerGridIsRequiredFirst) {
    TracerWorld t(1, 1);
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    t.m->GroundwaterOn = 1;
    EXPECT_EQ(t.PostInit(), 33);
    const std::string out = t.w.out.str();
    EXPECT_NE(out.find("concstor_tracer_1_layer_1_groundwater_flow not found in memory"), std::string::npos) << out;
    // Both the tracer grid and the aquifer grids are absent here. The missing second message shows
    // that PostInit stops at the first grid it cannot find.
    EXPECT_EQ(out.find("aquifer_thickness_1 not found in memory"), std::string::npos) << out;
}

// Read code 1: the state files, a 9-layer tracer stack.
TEST(SoilTracerSetUp, AStackOfTheWrongLayerCount) {
    TracerWorld t(1, 1);
    t.section.readCode = 1;
    // The other state files are complete and have ten layers, which leaves the tracer stack as the
    // cause of code 13. Build succeeds, so the layer count of that stack is checked in PostInit.
    for (const char* stack : {"grid4.asc", "grid5.asc", "grid6.asc"})
        t.w.WriteStack(t.dir, stack, 10, [](int, int, int) { return 0.3f; });
    for (const char* grid : {"grid8.asc", "grid9.asc", "grid11.asc", "grid17.asc"})
        t.w.WriteGrid(t.dir, grid, [](int, int) { return 2.0f; });
    t.w.WriteStack(t.dir, "abcunsat.asc", 9, [](int, int, int) { return 1.0f; });
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    EXPECT_EQ(t.PostInit(), 13);
    EXPECT_NE(t.w.out.str().find("wrong number of levels in stack " + t.dir.file("abcunsat.asc") +
                                 " (there are 9 levels, it must be 10\n"),
              std::string::npos)
        << t.w.out.str();
}

TEST(SoilTracerSetUp, StartValues) {
    // Cell 1: table in layer 4, theta 0.3; cell 2: table in layer 3, which
    // holds no water. soilini 0.5 above the table, gwini 1.5 from it down.
    const struct {
        bool evaporating;
        double maxConc;
        // An ordinary tracer is stored as concentration times mm of water: 0.3 x 1000 x 0.1 m = 30
        // mm, hence 0.5 x 30 = 15 above the table and 1.5 x 30 = 45 below. An evaporating one is
        // stored as the plain concentration.
        double above, below;  // layers of cell 1
        // max_conc caps this value alone: with 1.2 it falls from 1.5 to 1.2 while the layers keep
        // 45. A maximum of 0 means no cap.
        double conc1;         // the 2-D value of cell 1
    } cases[] = {
        {false, 1000, 0.5 * 0.3 * 1000 * 0.1, 1.5 * 0.3 * 1000 * 0.1, 1.5},
        {false, 1.2, 15, 45, 1.2},
        {false, 0, 15, 45, 1.5},
        {true, 1000, 0.5, 1.5, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.evaporating << " " << c.maxConc);
        TracerWorld t(1, 2);
        t.table[1].evaporating = c.evaporating;
        t.table[1].max_conc = c.maxConc;
        t.table[1].soilini = 0.5;
        t.table[1].gwini = 1.5;
        ASSERT_TRUE(t.Build()) << t.w.out.str();
        // The water contents have to be in place before PostInit, which multiplies the start
        // concentrations by them.
        for (int col = 1; col <= 2; ++col)
            for (int k = 1; k <= 10; ++k) t.Theta()[1][col][k] = 0.3f;
        // The level is a layer index. Layer 4 itself already counts as groundwater, so layers 1 to
        // 3 get soilini and 4 to 10 get gwini.
        t.Level()[1][1] = 4;
        t.Level()[1][2] = 3;
        t.Theta()[1][2][3] = 0;
        ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
        float*** store = t.m->GetTracerStorage(1);
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(store[1][1][k], c.above, 1e-4) << k;
        for (int k = 4; k <= 10; ++k) EXPECT_NEAR(store[1][1][k], c.below, 1e-4) << k;
        EXPECT_NEAR(t.m->GetTracerGrid(1)[1][1], c.conc1, 1e-6);
        if (!c.evaporating) {
            // The table layer of cell 2 has no water to divide by, and the value becomes 0 instead
            // of infinity or NaN.
            EXPECT_EQ(t.m->GetTracerGrid(1)[1][2], 0.0f);
        }
    }
}

TEST(SoilTracerSetUp, InitialTotalRunoffConcentration) {
    // Base flows 2 and 6 mm (weights 1 and 3); the first cell's table layer
    // holds no water, so no concentration: (1 x 2 x 0 + 3 x 6 x 1) / 20.
    TracerWorld t(1, 2);
    t.w.AddGrid("RelCellArea", 1);
    t.w.Grid("RelCellArea")[1][2] = 3;
    t.section.readCode = 2;
    t.section.block = "1\n0.5\n1\n0\n1\n10\n0.2\n";
    // The file holds logarithms, so the exponentials are 0.2 and 0.6, in the same 1 to 3 ratio as
    // the base flows of 2 and 6 mm.
    t.w.WriteGrid(t.dir, "grid8.asc", [](int, int c) { return c == 1 ? std::log(0.2f) : std::log(0.6f); });
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    t.Theta()[1][1][static_cast<int>(t.Level()[1][1])] = 0;
    ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
    EXPECT_EQ(t.m->GetTracerGrid(1)[1][1], 0.0f);
    EXPECT_NEAR(t.m->GetTracerGrid(1)[1][2], 1, 1e-6);
    // The area mean of the water, (1 x 2 + 3 x 6) / 4 = 5. The dry cell's 2 mm still count in the
    // divisor of the concentration, which gives 0.9 and not 1.
    EXPECT_NEAR(t.m->GetQg()[0][1], 5, 1e-5);
    EXPECT_NEAR(t.m->GetQg()[1][1], 18.0 / 20, 1e-6);
}

TEST(SoilTracerStorage, OneBlockPerTracerAndWaterReadBack) {
    std::string saved;
    {
        TracerWorld t(1, 1, 2);
        ASSERT_TRUE(t.Build()) << t.w.out.str();
        ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
        // 0.625 is 5/8, exact in binary, so writing it as text and reading it back loses nothing.
        // Tracer 2 is used to show that the blocks are not mixed up.
        t.m->GetQDd()[2][1] = 0.625f;
        // The release writes the state of an initialised run, so this has to come before
        // FreeMemory, and storage.ini is read after it.
        t.m->SetInitialized(1);
        t.m->FreeMemory();
        t.m.reset();
        saved = test::ReadFile(t.dir.file("storage.ini"));
    }
    EXPECT_NE(saved.find("2 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("1 (0=runoff, 1...9 = tracers)\n"), std::string::npos);
    EXPECT_NE(saved.find("2 (0=runoff, 1...9 = tracers)\n"), std::string::npos);
    EXPECT_NE(saved.find("0.625 (QDd[2][1])\n"), std::string::npos);

    TracerWorld t(1, 1, 2);
    t.section.readCode = 1;
    // The second world has its own scratch directory, so the saved text must be put there before
    // the model reads its state.
    t.dir.write("storage.ini", saved);
    for (const char* stack : {"grid4.asc", "grid5.asc", "grid6.asc"})
        t.w.WriteStack(t.dir, stack, 10, [](int, int, int) { return 0.3f; });
    for (const char* grid : {"grid8.asc", "grid9.asc", "grid11.asc", "grid17.asc"})
        t.w.WriteGrid(t.dir, grid, [](int, int) { return 2.0f; });
    // Each layer holds its own number, so a stack read with shifted or reversed layers would not
    // give 7 in layer 7.
    for (const char* stack : {"abcunsat.asc", "xyzunsat.asc"})
        t.w.WriteStack(t.dir, stack, 10, [](int, int, int k) { return static_cast<float>(k); });
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
    EXPECT_FLOAT_EQ(t.m->GetQDd()[2][1], 0.625f);
    EXPECT_EQ(t.m->GetTracerStorage(2)[1][1][7], 7.0f);
}

// Two cells of subbasin 1, weights 1 and 3, one flow-time zone.
struct SubbasinCase {
    TracerWorld t{1, 2};
    // With weights 1 and 3, area means divide by 4. A mean that forgets the weights gives a
    // different result in the tests below.
    explicit SubbasinCase(int statcode) {
        t.table[1].statcode = statcode;
        t.section.control = "1 2";
        t.w.AddGrid("RelCellArea", 1);
        t.w.Grid("RelCellArea")[1][2] = 3;
    }
};

// Follows the order of a step: reset, add each cell to its zone, set the water flows, mix the
// direct runoff and interflow, then let the step end add base flow and total. Both statistic codes
// must lead to the same total.
TEST(SoilTracerSubbasin, TotalRunoffMixesItsThreeFlows) {
    double qg[2] = {0, 0};
    for (const int statcode : {2001, 1000}) {
        SCOPED_TRACE(statcode);
        SubbasinCase s(statcode);
        TracerWorld& t = s.t;
        ASSERT_TRUE(t.Build()) << t.w.out.str();
        ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
        const struct {
            // The masses are water times concentration: cell 1 has direct runoff at 4 / 2 = 2 and
            // interflow at 3 / 1 = 3, cell 2 direct runoff at 6 / 6 = 1 and no interflow.
            float qd, qi, qb, massQD, massQI, tableConc;
        } cells[] = {{2, 1, 0.5f, 4, 3, 0.8f}, {6, 0, 1.5f, 6, 0, 1.6f}};
        float*** store = t.m->GetTracerStorage(1);
        for (int col = 1; col <= 2; ++col) {
            const auto& c = cells[col - 1];
            t.w.Grid("directflow")[1][col] = c.qd;
            t.w.Grid("interflow")[1][col] = c.qi;
            t.w.Grid("baseflow")[1][col] = c.qb;
            t.w.Grid("_CONC_QD_1_")[1][col] = c.massQD;
            t.w.Grid("_CONC_QI_1_")[1][col] = c.massQI;
            t.Level()[1][col] = 5;
            // Stores the amount that reads back as tableConc when divided by the layer's water.
            // Level 5 above makes this the table layer, which supplies the base flow
            // concentration.
            store[1][col][5] = c.tableConc * t.Theta()[1][col][5] * 1000 * 0.1f;
        }
        t.m->ResetTracerStep();
        t.m->TracerCellToZones(1, 1, 1, 1, 1);
        t.m->TracerCellToZones(1, 2, 1, 1, 3);
        // The water as the step leaves it: QD 5 mm into a storage that
        // was 1 mm at concentration 2, e = 0.5; QI 0.25 into 0; QB 1.25.
        RunoffArrays qd = t.m->GetQD(), qi = t.m->GetQI(), qbb = t.m->GetQBb();
        RunoffArrays qdd = t.m->GetQDd(), qii = t.m->GetQIi();
        // The concentration left in the storage by the step before. TracerRunoffConcentrations
        // reads it for the old 1 mm and then overwrites it with the new mix, so it must be set
        // before the call.
        qdd[1][1] = 2;
        qd[0][1] = 5;
        qdd[0][1] = 5 * 0.5f + 1 * 0.5f;
        qi[0][1] = 0.25f;
        qii[0][1] = 0.25f * 0.5f;
        qbb[0][1] = 1.25f;
        t.m->TracerRunoffConcentrations(1, 0.5, 0.5, 1, 0);
        // Weighted by water as well as area: (4 + 18) / (2 + 18) = 1.1.
        const double cqd = (1 * 4 + 3 * 6) / (1 * 2 + 3 * 6.0);
        EXPECT_NEAR(qd[1][1], cqd, 1e-6);
        EXPECT_NEAR(qi[1][1], 3, 1e-6);
        // Half of the new 5 mm at 1.1 and half of the old 1 mm at 2: (2.75 + 1) / 3 = 1.25.
        const double cqdd = (cqd * 5 * 0.5 + 2 * 1 * 0.5) / 3.0;
        EXPECT_NEAR(qdd[1][1], cqdd, 1e-6);
        EXPECT_NEAR(qii[1][1], 3, 1e-6);
        t.m->TracerStepEnd(2004, 1, 1, 1);
        // Weighted by area alone: (0.8 + 4.8) / 4 = 1.4. Weighting by base flow too would give
        // 1.52.
        const double cqbb = (1 * 0.8 + 3 * 1.6) / 4;
        EXPECT_NEAR(qbb[1][1], cqbb, 1e-5);
        // The three flows mixed by their water: (3.75 + 0.375 + 1.75) / 4.375 = 1.343.
        const double mix = (3 * cqdd + 0.125 * 3 + 1.25 * cqbb) / (3 + 0.125 + 1.25);
        const float total = t.m->GetQg()[1][1];
        EXPECT_NEAR(total, mix, 1e-5 * mix);
        qg[statcode == 1000] = total;
        const zonalstatistic* statistic = t.m->GetTracerRecord(1).statistics.get();
        if (statcode == 2001) {
            EXPECT_NEAR(statistic->ZoneSum(1), total, 1e-6);
        }
    }
    EXPECT_EQ(qg[0], qg[1]);
}

TEST(SoilTracerOutputs, DryLayersInTheGridAndThePointRows) {
    SubbasinCase s(0);
    TracerWorld& t = s.t;
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
    float*** store = t.m->GetTracerStorage(1);
    for (int col = 1; col <= 2; ++col)
        for (int k = 1; k <= 10; ++k) {
            t.Theta()[1][col][k] = 0.25f;
            // 25 mm of water at concentration 2, an amount of 50 in each layer.
            store[1][col][k] = 2 * 0.25f * 1000 * 0.1f;
        }
    // Amounts stay at 50 while the water shrinks to 0.005 mm here and 0.0005 mm below. Plain
    // division would give 10000 and 100000; the outputs show the markers 99999 and 1e9 instead.
    t.Theta()[1][1][1] = 0.00005f;
    t.Theta()[1][2][2] = 0.000005f;
    t.m->TracerPointRows(2004, 1, 1, 1);
    t.m->TracerStepEnd(2004, 1, 1, 1);
    EXPECT_EQ(t.m->GetTracerGrid(1)[1][1], 99999.0f);
    // The dry second layer of this cell leaves its grid value at 2, whereas the dry first layer of
    // cell 1 marks that cell.
    EXPECT_NEAR(t.m->GetTracerGrid(1)[1][2], 2, 1e-5);
    // Refers to a buffer inside the model, so it must not be used after the model is released.
    const PointOutputBuffer& points = t.m->GetTracerPointBuffer(1);
    ASSERT_EQ(points.count, 1);
    EXPECT_EQ(points.rows[1].values[2], 1e9f);
    EXPECT_NEAR(points.rows[1].values[3], 2, 1e-5);
    // The release flushes the rows of an initialised run.
    t.m->SetInitialized(1);
    t.m->FreeMemory();
    t.m.reset();
    const std::string file = test::ReadFile(t.dir.file("abcpoint.sta"));
    EXPECT_NE(file.find("\n2004\t1\t1\t1\t2\t1e+09\t2\t"), std::string::npos) << file;
    EXPECT_EQ(t.w.Find("concstor_tracer_1_unsatzon_model"), 0);
    EXPECT_EQ(t.w.Find("_CONC_QD_1_"), 0);
    EXPECT_EQ(t.w.Find("_CONC_QI_1_"), 0);
}

// A tracer point file that cannot take its rows stops the release with 61,
// and the release still ends: the module's grids leave the table.
TEST(SoilTracerOutputs, AFailedTracerFlushStillReleasesTheModule) {
    SubbasinCase s(0);
    TracerWorld& t = s.t;
    ASSERT_TRUE(t.Build()) << t.w.out.str();
    ASSERT_EQ(t.PostInit(), 0) << t.w.out.str();
    t.m->TracerPointRows(2004, 1, 1, 1);
    t.m->SetInitialized(1);
    // A directory under the file's name makes opening it for writing fail.
    std::filesystem::remove(t.dir.file("abcpoint.sta"));
    std::filesystem::create_directory(t.dir.file("abcpoint.sta"));
    EXPECT_EQ(test::ThrownCode([&] { t.m->FreeMemory(); }), 61);
    EXPECT_NE(t.w.out.str().find("\nerror opening file " + t.dir.file("abcpoint.sta")), std::string::npos);
    for (const char* g : {"theta", "directflow", "concstor_tracer_1_unsatzon_model"}) EXPECT_EQ(t.w.Find(g), 0) << g;
    // Without this the destructor of TracerWorld would call FreeMemory a second time, and an
    // exception leaving a destructor ends the whole program.
    t.m.reset();
}

// Every cell of a 5 x 7 world runs the hooks of three substeps with fluxes
// of its own: the stores do not depend on the thread count, and no thread
// writes the floating-point flag while nothing is pending.
std::vector<float> RunCells(int threads, std::string* console, int flag) {
    TracerWorld t(5, 7);
    // A function that returns a value cannot use ASSERT macros, so failures come back as an empty
    // vector, which the caller checks.
    if (!t.Build()) return {};
    t.table[1].radioactive = 1;
    t.table[1].half_time = 2;
    if (t.PostInit() != 0) return {};
    t.m->FpeFlag = flag;
    const int n = 10;
    // The setting outlasts this function, so each call sets its own count.
    omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
    for (int row = 1; row <= 5; ++row) {
        // State, work arrays and tracer work belong to one row's iteration. The threads share the
        // model and its grids, in which each iteration handles the cells of its own row.
        SoilColumnState s;
        s.Resize(n);
        SoilColumnWork w;
        w.Resize(n, 1);
        SoilTracerWork tw = t.m->MakeTracerWork();
        for (int col = 1; col <= 7; ++col) {
            t.m->TracerCellStart(tw);
            // Three substeps of 1200 s fill the 60-minute step. Dividing mm by substep_ms gives
            // m/s: 0.3 mm / 1.2e6 = 2.5e-7 m/s.
            w.substeps = 3;
            w.substep_s = 1200;
            w.substep_ms = 1.2e6;
            for (int k = 1; k <= n; ++k) s.theta[U(k)] = t.Theta()[row][col][k];
            s.level = 9;
            for (int sub = 0; sub < 3; ++sub) {
                const double input = 0.5 * row + 0.1 * col;
                t.m->TracersBeforeSubstep(row, col, s, false, 0, input, 0, tw);
                w.ClearFluxes();
                // Half of the input infiltrates, and downward flow is negative. The other half
                // goes to the direct runoff hook below.
                w.q[0] = -input / 2 / w.substep_ms;
                // Each face passes 5 % of q[0] less than the one above. With 0.3 mm entering,
                // layers 1 to 9 each gain 0.015 mm before interflow, and layer 10 keeps the 0.165
                // mm that reach it.
                for (int k = 1; k < n; ++k) w.q[U(k)] = w.q[0] * (1 - 0.05 * k);
                w.interflow_rate[3] = 1e-8 * col;
                for (int k = 1; k <= n; ++k) {
                    // The old water content must be saved before the next line changes it, since
                    // the transport hook receives the start and end contents together with the
                    // fluxes.
                    w.theta_start[U(k)] = s.theta[U(k)];
                    s.theta[U(k)] += (w.q[U(k)] - w.q[U(k - 1)] - w.interflow_rate[U(k)]) * w.substep_s / 0.1;
                }
                t.m->TracersTransport(row, col, s, w, input / 2 / w.substep_ms, tw);
                t.m->TracersDirectRunoff(row, col, input / 2, input / 2, 0, tw);
            }
            // Closes the cell once, after its last substep, as the counterpart of TracerCellStart.
            // The work object is then reused for the next column.
            t.m->TracerCellEnd(row, col, 0.1, tw);
        }
    }
    std::vector<float> out;
    float*** store = t.m->GetTracerStorage(1);
    for (int row = 1; row <= 5; ++row)
        for (int col = 1; col <= 7; ++col) {
            // Index 0 is the store above the layers, so it is compared along with them.
            for (int k = 0; k <= n; ++k) out.push_back(store[row][col][k]);
            out.push_back(t.w.Grid("_CONC_QD_1_")[row][col]);
            out.push_back(t.w.Grid("_CONC_QI_1_")[row][col]);
        }
    // The flag goes in last, where the caller reads it with back().
    out.push_back(static_cast<float>(t.m->FpeFlag));
    *console = t.w.out.str();
    return out;
}

TEST(SoilTracerColumnHooks, OneAndEightThreadsGiveTheSameStores) {
    std::string console1, console8;
    const std::vector<float> one = RunCells(1, &console1, 0);
    const std::vector<float> eight = RunCells(8, &console8, 0);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), eight.size());
    // Compares bits and not values, so even a difference in rounding or in the sign of a zero
    // fails.
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0);
    EXPECT_EQ(one.back(), 0.0f);
    EXPECT_EQ(console8.find("fpe in"), std::string::npos);
    // A pending report is written once, by one thread.
    std::string pending;
    const std::vector<float> reported = RunCells(4, &pending, 1);
    // The flag moves from 1, pending, to 2 once the report is written, which keeps the other cells
    // and threads from repeating it.
    EXPECT_EQ(reported.back(), 2.0f);
    const std::size_t at = pending.find("fpe in i1: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(pending.find("fpe in i1: ", at + 1), std::string::npos);
}

}  // namespace
}  // namespace tamsel
