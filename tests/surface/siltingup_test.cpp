/*
 * Checks the silting-up model on two levels: its cell functions alone against values worked out by
 * hand, and the whole model on small worlds against balances, messages and runs at other thread
 * counts. The model tests add land uses and inputs to a world, build, check the error code, set
 * grids and call RunTimeStep. Kinetic energy carries over from step to step, but the precipitation
 * grid is overwritten with the part that infiltrates, so rain must be written anew before each
 * step. With tracers, PostInit comes before the first step and CloseTracerStatistics before
 * FreeMemory.
 */
#include "surface/siltingup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>

#include "tests/surface/surface_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SiltingUpSection;
using test::SurfaceWorld;

// Shares of the seven grain classes, with clay at index 2. They have to add up to 1, so the third
// takes up the rounding with 0.3334.
const std::array<double, 7> kDefaultSoil = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};

TEST(SiltingUpCell, DefaultSoilGivesItsGrainDiameterCapacityAndDisposition) {
    const double Dg = siltingup::GrainDiameter(kDefaultSoil);
    EXPECT_NEAR(Dg, 10.4028, 1e-4);
    EXPECT_NEAR(siltingup::SealedCapacity(Dg, 0.3333), 4.37183, 1e-5);
    // The last argument is the days since tillage, which is 1 on the tillage day itself. The model
    // test for a freshly tilled cell expects the same 0.00180895 in its grid.
    EXPECT_NEAR(siltingup::Disposition(Dg, 0.3333, 1), 0.00180895, 1e-8);
    // A single class: clay alone has the diameter of the geometric mean of its bounds.
    EXPECT_NEAR(siltingup::GrainDiameter({0, 0, 1, 0, 0, 0, 0}), std::sqrt(0.04 * 2), 1e-12);
}

// Hourly steps: the intensity is the grid value itself, so 0.05 and 76.2
// fall on the class bounds.
TEST(SiltingUpCell, KineticEnergyAndRainPauseByIntensity) {
    // W is the input of the step, KE the energy that StepCell returns, and rainpause the pause it
    // leaves behind.
    struct Case {
        float W;
        double KE;
        float rainpause;  // from 1 day
    };
    // Up to 0.05 a step brings no energy and counts as dry, so the pause of 1 day grows by one
    // hour, 1/24 day. Between the bounds the energy is W x (11.89 + 8.73 x log10 W): for 10 the
    // logarithm is 1, which gives 10 x 20.62 = 206.2. At 76.2 the factor is the fixed 28.33. The
    // three wet cases set the pause back to 0.
    const Case cases[] = {
        {0.05f, 0, 1 + 1.0f / 24},
        {0.0f, 0, 1 + 1.0f / 24},
        {10, 10 * (11.89 + 8.73), 0},
        {76.2f, 76.2f * 28.33, 0},
        {20, 20 * (11.89 + 8.73 * std::log10(20.0)), 0},
    };
    const siltingup::CellSoil soil = siltingup::MakeCellSoil(kDefaultSoil);
    for (const Case& k : cases) {
        siltingup::CellState s;
        s.rainpause = 1;
        s.input = k.W;
        // The last three arguments are the step in minutes, the minimum rain pause in days and the
        // covered share of the soil. The tolerance grows with the energy, and the added 1 keeps it
        // above zero where no energy is expected.
        EXPECT_NEAR(siltingup::StepCell(s, soil, 1, 60, 3, 0), k.KE, 1e-3 * (1 + k.KE)) << k.W;
        EXPECT_FLOAT_EQ(s.rainpause, k.rainpause) << k.W;
    }
}

TEST(SiltingUpCell, DaysSinceTillage) {
    // A list holds one entry more than its count: the first is a tillage day from before the start
    // of the year. Day 250 of the previous year becomes 250 - 366 = -116, and -10000 stands for no
    // tillage at all.
    const int none[] = {-10000, 10000};
    const int twice[] = {250 - 366, 100, 250};
    struct Case {
        const int* list;
        int count, jd;
        double days;
    };
    // Without tillage, day 152 gives 152 + 10000 = 10152. Day 50 looks back to -116 and gives 166,
    // day 180 looks back to 100 and gives 80. The tillage day itself counts as 1, not 0.
    const Case cases[] = {
        {none, 1, 152, 10152}, {twice, 2, 100, 1}, {twice, 2, 50, 166}, {twice, 2, 300, 50}, {twice, 2, 250, 1},
        {twice, 2, 180, 80},
    };
    for (const Case& k : cases) EXPECT_EQ(siltingup::DaysSinceTillage(k.jd, k.count, k.list), k.days) << k.jd;
}

TEST(SiltingUpCell, EnergyRestartsAfterTheMinimumRainPause) {
    const siltingup::CellSoil soil = siltingup::MakeCellSoil(kDefaultSoil);
    siltingup::CellState s;
    s.ekin = 500;
    // Each step of 720 minutes adds half a day. The second brings the pause to exactly 1 day, and
    // reaching the minimum is enough; it need not be exceeded.
    siltingup::StepCell(s, soil, 1, 720, 1, 0);
    EXPECT_EQ(s.ekin, 500);  // half a day dry: below the pause of a day
    siltingup::StepCell(s, soil, 1, 720, 1, 0);
    EXPECT_EQ(s.ekin, 0);  // the pause reaches a day
    // A pause of 0 keeps only the step's own energy.
    s.ekin = 500;
    s.input = 10;
    // The old energy is dropped before the step's own is added: the 500 goes, then 10 x 20.62 =
    // 206.2 is halved by the cover of 0.5, leaving 103.1.
    siltingup::StepCell(s, soil, 1, 60, 0, 0.5);
    EXPECT_NEAR(s.ekin, 0.5 * 206.2, 1e-3);
}

class SiltingUp : public ::testing::Test {
protected:
    ScratchDir dir;
    SiltingUpSection Section() {
        SiltingUpSection s;
        s.prefix = dir.file("");
        return s;
    }
};

// Default soil on a tillage day, 900 of energy before, a pause of 3 days,
// half the soil covered, 20 mm in an hour.
TEST_F(SiltingUp, OneRainyHourOnAFreshlyTilledCell) {
    SurfaceWorld w(1, 1, {1});
    const int type = w.AddLanduse(-1, {100});
    w.AddSiltingUpInputs();
    auto m = w.BuildSiltingUp(dir, Section().Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    w.At("landuse1", 1, 1) = static_cast<float>(type);
    w.At("KineticEnergy", 1, 1) = 900;
    w.At("precipitation", 1, 1) = 20;
    // 10 April is day 31 + 28 + 31 + 10 = 100, the tillage day of the land use, so the days since
    // tillage are at their minimum of 1.
    m->RunTimeStep(12, 10, 4, 2003);  // day 100
    EXPECT_FLOAT_EQ(w.At("TimeSinceLastSoilTillage", 1, 1), 1);
    EXPECT_NEAR(w.At("SiltingUpDisposition", 1, 1), 0.00180895, 1e-8);
    // The rain carries 20 x (11.89 + 8.73 x log10 20) = 464.96. The cover keeps off half, so
    // 232.48 is added to the 900 from before, which gives 1132.48.
    EXPECT_NEAR(w.At("KineticEnergy", 1, 1), 900 + 0.5 * 464.96, 1e-2);
    EXPECT_NEAR(w.At("DirectRunoffSiltingUp", 1, 1), 7.8123, 1e-4);
    // The grid now holds what infiltrates: 20 - 7.8123 = 12.1877.
    EXPECT_NEAR(w.At("precipitation", 1, 1), 12.1877, 1e-4);
    EXPECT_EQ(w.At("RainPause", 1, 1), 0);
    m->FreeMemory();

    // The same rain in six steps of ten minutes brings the same energy.
    SurfaceWorld w6(1, 1, {1});
    // The same land use is added to a second new world in the same order, so the type number
    // obtained from the first world fits here too.
    w6.AddLanduse(-1, {100});
    w6.AddSiltingUpInputs();
    SiltingUpSection s6 = Section();
    s6.timeStep = 10;
    auto m6 = w6.BuildSiltingUp(dir, s6.Text());
    ASSERT_EQ(w6.error, 0) << w6.out.str();
    w6.At("landuse1", 1, 1) = static_cast<float>(type);
    w6.At("KineticEnergy", 1, 1) = 900;
    for (int step = 0; step < 6; ++step) {
        // A sixth of the rain in a sixth of an hour keeps the intensity at 20 mm per hour, so each
        // step adds 232.48 / 6, about 38.75.
        w6.At("precipitation", 1, 1) = 20.0f / 6;
        m6->RunTimeStep(11, 10, 4, 2003);
    }
    EXPECT_NEAR(w6.At("KineticEnergy", 1, 1) / (900 + 0.5 * 464.96), 1, 1e-5);
    m6->FreeMemory();
}

TEST_F(SiltingUp, TillageDaysOfTheLanduseSetTheDaysSince) {
    struct Case {
        long day, month;
        float tsbb;
    };
    // These dates are days 100, 50 and 300. The second falls before the first tillage of the year
    // and therefore counts from day 250 of the year before, 50 + 116 = 166.
    const Case cases[] = {{10, 4, 1}, {19, 2, 166}, {27, 10, 50}};
    SurfaceWorld w(1, 2, {1, 1});
    const int tilled = w.AddLanduse(-1, {100, 250});
    w.AddSiltingUpInputs();
    auto m = w.BuildSiltingUp(dir, Section().Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    w.At("landuse1", 1, 1) = static_cast<float>(tilled);
    for (const Case& k : cases) {
        m->RunTimeStep(12, k.day, k.month, 2003);
        EXPECT_EQ(w.At("TimeSinceLastSoilTillage", 1, 1), k.tsbb) << k.day << "." << k.month;
    }
    // Type 1 has no tillage: day 300 plus 10000.
    EXPECT_EQ(w.At("TimeSinceLastSoilTillage", 1, 2), 10300);
    m->FreeMemory();
}

// Each step: the input and the surface water equal what infiltrates plus the
// direct runoff; without surface routing no surface water is carried over.
TEST_F(SiltingUp, WaterBalanceWithAndWithoutSurfaceRouting) {
    for (bool routing : {false, true}) {
        SurfaceWorld w(3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 0});
        w.AddSiltingUpInputs();
        // Having this grid in the table at build time is what turns surface routing on.
        if (routing) w.AddGrid("SurfaceRoutingWeights", 0);
        auto m = w.BuildSiltingUp(dir, Section().Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        for (int step = 0; step < 8; ++step) {
            for (int r = 1; r <= 3; ++r) {
                for (int c = 1; c <= 3; ++c) {
                    w.At("precipitation", r, c) = static_cast<float>((step * 7 + r * 3 + c * 5) % 11) * 4.5f;
                    // Written in both modes. With routing it counts as water on the surface;
                    // without it the model has to disregard it, which the S of 0 below expresses.
                    w.At("SurfStorSiltingUp", r, c) = static_cast<float>(r + c);
                }
            }
            // The rain is copied because the step overwrites its grid. The index r x 4 + c runs
            // from 5 to 15 and so fits into 16 elements.
            std::vector<float> input(16);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c) input[static_cast<std::size_t>(r * 4 + c)] = w.At("precipitation", r, c);
            m->RunTimeStep(12, 1 + step, 7, 2003);
            for (int r = 1; r <= 3; ++r) {
                for (int c = 1; c <= 3; ++c) {
                    if (r == 3 && c == 3) continue;
                    const float S = routing ? static_cast<float>(r + c) : 0.0f;
                    const float in = input[static_cast<std::size_t>(r * 4 + c)];
                    EXPECT_NEAR(in + S, w.At("precipitation", r, c) + w.At("DirectRunoffSiltingUp", r, c), 1e-5)
                        << routing << " step " << step;
                    // After the step this grid holds the water that was on offer, input plus
                    // surface water, and not what remained of it.
                    EXPECT_FLOAT_EQ(w.At("SurfStorSiltingUp", r, c), in + S) << routing << " step " << step;
                }
            }
        }
        EXPECT_EQ(m->GetSurfaceRoutingFlag(), routing);
        m->FreeMemory();
    }
}

// The soil under a missing lowest layer is covered by the layer above.
TEST_F(SiltingUp, TheLowestPresentLayerCoversTheSoil) {
    SurfaceWorld one(1, 1, {1});
    one.AddSiltingUpInputs();
    SurfaceWorld two(1, 1, {1});
    two.SetLayers(2);
    two.AddSiltingUpInputs();
    auto m1 = one.BuildSiltingUp(dir, Section().Text());
    auto m2 = two.BuildSiltingUp(dir, Section().Text());
    ASSERT_EQ(one.error, 0) << one.out.str();
    ASSERT_EQ(two.error, 0) << two.out.str();
    one.At("vegetation_coverage_degree1", 1, 1) = 0.3f;
    two.At("vegetation_coverage_degree1", 1, 1) = 0.3f;
    // Layer 2 is the lowest, and without data there the cover has to come from layer 1, which is
    // 0.3 in both worlds. Using the nodata value as a cover would change the energy and with it
    // the runoff.
    two.At("landuse2", 1, 1) = SurfaceWorld::kNodata;
    two.At("vegetation_coverage_degree2", 1, 1) = SurfaceWorld::kNodata;
    const float rain[] = {30, 5, 0, 45, 12};
    for (int step = 0; step < 5; ++step) {
        one.At("precipitation", 1, 1) = two.At("precipitation", 1, 1) = rain[step];
        m1->RunTimeStep(12, 1 + step, 7, 2003);
        m2->RunTimeStep(12, 1 + step, 7, 2003);
        for (const char* g : {"KineticEnergy", "DirectRunoffSiltingUp", "precipitation"})
            EXPECT_EQ(one.At(g, 1, 1), two.At(g, 1, 1)) << g << " step " << step;
    }
    // Agreement on nothing but zeros would prove little, so the rain must have left some energy.
    EXPECT_GT(one.At("KineticEnergy", 1, 1), 0);
    m1->FreeMemory();
    m2->FreeMemory();
}

TEST_F(SiltingUp, TracersLeaveWithTheDirectRunoff) {
    SurfaceWorld w(1, 1, {1});
    w.AddSiltingUpInputs();
    w.AddGrid("concflux_tracer_1_input", 0.8f);
    w.AddGrid("concflux_tracer_2_input", 0.3f);
    auto m = w.BuildSiltingUp(dir, Section().Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // Tracer 1 is stored as a mass and tracer 2 as a concentration, which is why their concstor
    // grids are checked differently below.
    auto tracers = w.Tracers(dir, {0, 1});
    int error = -1;
    m->PostInit(&error, 2, tracers.data(), w.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0) << w.out.str();
    float** mass = w.Grid("concstor_tracer_1_SiltingUpModel");
    float** out1 = w.Grid("concflux_tracer_1_SiltingUpModel");
    float** conc = w.Grid("concstor_tracer_2_SiltingUpModel");
    float** out2 = w.Grid("concflux_tracer_2_SiltingUpModel");
    w.At("precipitation", 1, 1) = 40;
    // High energy from earlier rain has sealed the soil, so that this rain yields runoff. Without
    // runoff the tracer checks would compare zeros.
    w.At("KineticEnergy", 1, 1) = 2000;
    m->RunTimeStep(12, 1, 7, 2003);
    const double qdsu = w.At("DirectRunoffSiltingUp", 1, 1);
    ASSERT_GT(qdsu, 0);
    // 0.8 x 40 = 32 of the tracer falls. The runoff takes the same share of the 32 as it takes of
    // the 40, so it leaves at a concentration of 0.8, and 32 - 0.8 x qdsu stays in the mass grid.
    const double fallen = 0.8 * 40;
    // The runoff takes its share of the mass; the rest stays.
    EXPECT_NEAR(out1[1][1] * qdsu, fallen * qdsu / 40, 1e-4);
    EXPECT_NEAR(mass[1][1] + out1[1][1] * qdsu, fallen, 1e-4);
    EXPECT_FLOAT_EQ(conc[1][1], 0.3f);
    EXPECT_FLOAT_EQ(out2[1][1], conc[1][1]);
    m->CloseTracerStatistics();
    m->FreeMemory();
}

TEST_F(SiltingUp, AWordAmongTheRainPausesStopsTheConstruction) {
    SurfaceWorld w(1, 1, {1});
    w.SetSubbasins({1, 8}, {0.5, 0.5}, 2);
    w.AddSiltingUpInputs();
    SiltingUpSection s = Section();
    // The first row lists the subbasin codes and the second a pause for each. The x belongs to
    // code 8, and the message names that code, not the position in the row.
    s.block = "1 8\n0.5 x\n";
    auto m = w.BuildSiltingUp(dir, s.Text());
    EXPECT_EQ(w.error, 10);
    EXPECT_NE(w.out.str().find("error reading ParA[8] for SiltingUpModel (minimum rainpause)"), std::string::npos)
        << w.out.str();
}

TEST_F(SiltingUp, ReadCodeOneNeedsTheStateGrids) {
    SurfaceWorld w(1, 1, {1});
    w.AddSiltingUpInputs();
    SiltingUpSection s = Section();
    // With this code the model expects to read its state grids, and the new scratch directory
    // holds none.
    s.readCode = 1;
    auto m = w.BuildSiltingUp(dir, s.Text());
    EXPECT_EQ(w.error, 21) << w.out.str();
}

TEST_F(SiltingUp, StatisticsHeadersAndGrids) {
    SurfaceWorld w(1, 1, {1});
    w.AddSiltingUpInputs();
    const int first = FirstFreeGridEntry(w.grids.data());
    SiltingUpSection s = Section();
    s.statcode = 2001;
    auto m = w.BuildSiltingUp(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    const char* names[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                           "DirectRunoffSiltingUp"};
    // The five grids occupy consecutive entries in this order, starting at the first one that was
    // free before the build.
    for (int g = 0; g < 5; ++g) EXPECT_EQ(w.grids[static_cast<std::size_t>(first + g)].internal_name, names[g]);
    const std::pair<const char*, const char*> files[] = {
        {"sdisp.sta", "Silting_up_disposition__submodel:SiltingUpModel"},
        {"qdsu.sta", "Direct_Discharge_Silting_Up_submodel:SiltingUpModel"}};
    for (const auto& [file, title] : files) {
        const std::string text = test::ReadFile(dir.file(file));
        const std::size_t line = text.find('\n') + 1;
        EXPECT_EQ(text.substr(line, text.find('\n', line) - line), title) << file;
    }
    m->FreeMemory();
    EXPECT_EQ(w.Find("KineticEnergy"), 0);
}

// The cell loop runs in parallel: grids and statistics files do not depend
// on the thread count.
TEST_F(SiltingUp, OneAndEightThreadsGiveTheSameFiles) {
    auto run = [&](int threads, const std::string& sub) {
        // The directory has to exist before the build, as the prefixes below point the model and
        // tracer statistics into it. Separate directories keep the two runs from writing to the
        // same files.
        std::filesystem::create_directories(dir.file(sub));
        SurfaceWorld w(30, 40, std::vector<int>(1200, 1));
        w.AddSiltingUpInputs();
        auto tracers = w.Tracers(dir, {0});
        tracers[1].path = dir.file(sub) + "/";
        tracers[1].statcode = 2001;
        w.AddGrid("concflux_tracer_1_input", 0.5f);
        SiltingUpSection s;
        s.prefix = dir.file(sub) + "/";
        s.statcode = 2001;
        auto m = w.BuildSiltingUp(dir, s.Text());
        // EXPECT is used here because an ASSERT returns without a value, which does not compile in
        // a lambda that returns a vector.
        EXPECT_EQ(w.error, 0) << w.out.str();
        int error = -1;
        m->PostInit(&error, 1, tracers.data(), w.stats.data(), kStatisticsTableSize);
        EXPECT_EQ(error, 0) << w.out.str();
        omp_set_num_threads(threads);
        // Starting energies of 0, 600, 1200, 1800 and 2400 give neighbouring cells different
        // degrees of sealing.
        for (int r = 1; r <= 30; ++r)
            for (int c = 1; c <= 40; ++c) w.At("KineticEnergy", r, c) = static_cast<float>((r * c) % 5) * 600;
        std::vector<float> grids;
        double runoff = 0;
        for (int step = 0; step < 6; ++step) {
            for (int r = 1; r <= 30; ++r)
                for (int c = 1; c <= 40; ++c)
                    w.At("precipitation", r, c) = static_cast<float>((r * 13 + c * 7 + step * 5) % 17) * 4.0f;
            m->RunTimeStep(12, 1 + step, 7, 2003);
            for (int r = 1; r <= 30; ++r)
                for (int c = 1; c <= 40; ++c)
                    for (const char* g : {"KineticEnergy", "DirectRunoffSiltingUp", "precipitation",
                                          "concflux_tracer_1_SiltingUpModel"})
                        grids.push_back(w.At(g, r, c));
            // One sampled cell is enough to show that the runs compare real runoff and not zeros.
            runoff += w.At("DirectRunoffSiltingUp", 15, 20);
        }
        EXPECT_GT(runoff, 0);
        // The statistics are flushed and closed before the lambda returns, because the files are
        // read once both runs are over.
        m->FlushStatistics();
        m->CloseTracerStatistics();
        m->FreeMemory();
        return grids;
    };
    const std::vector<float> one = run(1, "one");
    const std::vector<float> eight = run(8, "eight");
    omp_set_num_threads(omp_get_num_procs());
    // The comparison is exact and covers 6 steps x 1200 cells x 4 grids = 28800 values.
    EXPECT_EQ(one, eight);
    for (const char* f : {"sdisp.sta", "qdsu.sta", "tr1Silti.sta"})
        EXPECT_EQ(test::ReadFile(dir.file(std::string("one/") + f)), test::ReadFile(dir.file(std::string("eight/") + f)))
            << f;
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Faults inside the parallel cell loop end the step with their code, at any
// thread count: a day of the year beyond 366, a soil type without a record.
TEST_F(SiltingUp, FaultsInTheCellLoopEndTheStep) {
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        SurfaceWorld w(4, 5, std::vector<int>(20, 1));
        w.AddSiltingUpInputs();
        auto m = w.BuildSiltingUp(dir, Section().Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        // Day 400 of January is day 400 of the year. OpenMP does not let an exception leave a
        // parallel region, so a fault has to be carried out of the cell loop before its code can
        // arrive here.
        EXPECT_EQ(test::ThrownCode([&] { m->RunTimeStep(12, 400, 1, 2003); }), 150) << threads;
        // Both cells are faulty, but row 3 comes before row 4. Type 7 is to be reported and type 9
        // not, whichever thread meets its cell first.
        w.At("soil_types", 3, 2) = 7;
        w.At("soil_types", 4, 4) = 9;
        // Clears the text of the first fault, so that the searches below see only the message of
        // the second.
        w.out.str("");
        EXPECT_EQ(test::ThrownCode([&] { m->RunTimeStep(12, 1, 7, 2003); }), 110) << threads;
        EXPECT_EQ(w.out.str().find("soil type 9"), std::string::npos) << w.out.str();
        EXPECT_NE(w.out.str().find("soil type 7 at row 3, column 2 is not in the soil table (1 types) for SiltingUpModel"),
                  std::string::npos)
            << w.out.str();
        m->FreeMemory();
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Room for only part of the five grids: the table counts as full.
TEST(SiltingUpGridTable, RoomForPartOfTheGridsIsAFullTable) {
    test::ScratchDir dir;
    test::SurfaceWorld w(1, 1, {1});
    w.AddSiltingUpInputs();
    // The model needs five grids and finds fewer free entries, so the build has to end with code
    // 12 even though the first grids would still fit.
    w.Occupy(FirstFreeGridEntry(w.grids.data()), gridmaxanzahl - 3);
    test::SiltingUpSection s;
    s.prefix = dir.file("");
    auto m = w.BuildSiltingUp(dir, s.Text());
    EXPECT_EQ(w.error, 12);
    EXPECT_NE(w.out.str().find("no free grid anymore, allowed number of grids is 500!\n"), std::string::npos)
        << w.out.str();
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Without surface routing no water stays at the surface, so no tracer mass
// does either: steady rain of one concentration leaves with that
// concentration in every step, never more.
TEST(SiltingUpTracers, SteadyRainKeepsTheRunoffConcentration) {
    test::ScratchDir dir;
    test::SurfaceWorld w(1, 1, {1});
    w.AddSiltingUpInputs();
    w.AddGrid("concflux_tracer_1_input", 0.8f);
    test::SiltingUpSection s;
    s.prefix = dir.file("");
    auto m = w.BuildSiltingUp(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    auto tracers = w.Tracers(dir, {0});
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), w.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0) << w.out.str();
    w.At("KineticEnergy", 1, 1) = 2000;
    for (int step = 0; step < 4; ++step) {
        w.At("precipitation", 1, 1) = 40;
        m->RunTimeStep(12, 1 + step, 7, 2003);
        ASSERT_GT(w.At("DirectRunoffSiltingUp", 1, 1), 0) << step;
        // If the mass that stays behind were carried along, the concentration would climb. With
        // half of the first 32 leaving, the second step would hold 16 + 32 = 48 in 40 of water, a
        // concentration of 1.2 instead of 0.8.
        EXPECT_NEAR(w.At("concflux_tracer_1_SiltingUpModel", 1, 1), 0.8, 1e-6) << "step " << step;
    }
    m->CloseTracerStatistics();
    m->FreeMemory();
}

}  // namespace
}  // namespace tamsel
