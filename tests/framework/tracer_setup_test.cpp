/*
 * Checks how a submodel sets up its tracers after construction. PostInit works out the decay
 * factor for the module's time step, writes the header of a statistics file and registers a pair
 * of grids, storage and flux, in the shared memory grid table. The storage grid starts at zero or
 * is read from a stored file; failures come back as a number in error. CloseTracerStatistics gives
 * the table entries up again, so each test that calls PostInit ends with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/tracer.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::SubModelWorld;

class TracerModel : public teilmodellklasse {
public:
    TracerModel(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {}
    int FindGridIndex(const std::string& name) { return FindGrid(name); }
    void SetStorageReadCode(int code) { StorageReadCode = code; }
};

std::string Line(const std::string& text, int n) {
    std::istringstream in(text);
    std::string line;
    // The count is tested before the read, so once line n is in, no further getline replaces it.
    for (int i = 1; i <= n && std::getline(in, line); ++i) {
    }
    return line;
}

class TracerSetUp : public ::testing::Test {
protected:
    TracerSetUp() {
        // Entry 2 stands for the elevation model, so the tracer grids go to 3 and 4.
        world.grids[2].data = world.zoneRows.data();
        world.grids[2].internal_name = "[elevation_model]";
        std::filesystem::create_directories(dir.file("out"));
        tracers.resize(2);
        tracer_info& cl = tracers[1];
        cl.short_name = "cl_";
        cl.radioactive = 0;
        cl.half_time = -9999;
        // The path ends with a slash because file names are put straight behind it: cl_ plus inter
        // plus .sta gives out/cl_inter.sta, with the module name cut to five letters and the
        // extensions stat and grid to three.
        cl.path = dir.file("out") + "/";
        cl.statext = "stat";
        cl.gridext = "grid";
        cl.statcode = 1001;
        cl.gridcode = 0;
    }

    std::unique_ptr<TracerModel> Make(int timeStep = 1440, const std::string& name = "interception_model") {
        const std::string section = "[" + name + "]\n1\n" + std::to_string(timeStep) + "\n";
        SubModelArgs a = world.Args(name, dir.write("run.cntrl", section), &out);
        int error = -1;
        auto m = std::make_unique<TracerModel>(&error, a);
        // A function that returns a value cannot use the ASSERT macros, which leave with a plain
        // return.
        EXPECT_EQ(error, 0);
        return m;
    }

    ScratchDir dir;
    std::ostringstream out;
    // 2 x 3 cells, the corners of the second row outside the catchment.
    SubModelWorld world{2, 3, {1, 1, 1, 0, 1, 0}};
    std::vector<tracer_info> tracers;
};

TEST(TracerDecay, HalfLifeOfOneDayHalvesADailyStep) {
    EXPECT_NEAR(TracerDecayFactor(1440, 1), 0.5, 1e-9);
    // The half-life counts in days and the step in minutes: 60 minutes are 1/24 day, so one step
    // leaves 0.5^(1/24), about 0.9715, and 24 of them leave one half.
    EXPECT_NEAR(TracerDecayFactor(60, 1), std::pow(0.5, 1.0 / 24), 1e-9);
}

TEST_F(TracerSetUp, OneTracerGetsItsFileAndBothGrids) {
    auto m = Make();
    // Starts at -1 so that a 0 proves PostInit has written it.
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0) << out.str();

    const std::string statFile = dir.file("out") + "/cl_inter.sta";
    ASSERT_TRUE(std::filesystem::exists(statFile));
    EXPECT_EQ(Line(ReadFile(statFile), 2), "tracer concentration for tracer 1 (cl_) _submodel:interception_model");
    EXPECT_NE(world.stats[0].current, nullptr);  // the statistic entered itself

    const int stor = m->FindGridIndex("concstor_tracer_1_interception_model");
    const int flux = m->FindGridIndex("concflux_tracer_1_interception_model");
    EXPECT_EQ(stor, 3);
    EXPECT_EQ(flux, 4);
    const MemoryGrid& s = world.grids[3];
    const MemoryGrid& f = world.grids[4];
    EXPECT_EQ(s.file_name, dir.file("out") + "/cl_inter.gri");
    EXPECT_EQ(f.file_name, s.file_name);
    EXPECT_EQ(f.units_digit + f.tens_digit + f.min_flag + f.max_flag + f.thousands_digit, 0);
    // Storage carries nodata outside the catchment, whereas flux is zero there too. Rows and
    // columns count from 1.
    const float expected[2][3] = {{0, 0, 0}, {SubModelWorld::kNodata, 0, SubModelWorld::kNodata}};
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) {
            EXPECT_EQ(s.data[r][c], expected[r - 1][c - 1]) << r << "," << c;
            EXPECT_EQ(f.data[r][c], 0) << r << "," << c;
        }
    }
    const TracerRecord& rec = m->GetTracerRecord(1);
    EXPECT_EQ(rec.concstor_index, 3);
    EXPECT_EQ(rec.concflux_index, 4);
    EXPECT_EQ(rec.decay_factor, 1);  // not radioactive
    ASSERT_EQ(rec.zones.size(), 2u);
    EXPECT_EQ(rec.zones[1].code, 1);
    EXPECT_EQ(rec.zones[1].rel_area, 1);
    EXPECT_EQ(rec.zones[1].cell_count, 0);

    m->CloseTracerStatistics();
    // FindGrid returns 0 for a name that is not registered. Closing clears the names, the data
    // pointer and the statistics entry, so pointers taken from them before are no longer valid.
    EXPECT_EQ(m->FindGridIndex("concstor_tracer_1_interception_model"), 0);
    EXPECT_EQ(world.grids[3].internal_name, "");
    EXPECT_EQ(world.grids[4].internal_name, "");
    EXPECT_EQ(world.grids[3].data, nullptr);
    EXPECT_EQ(world.stats[0].current, nullptr);
}

TEST_F(TracerSetUp, DecayFactorStaysWithTheModule) {
    tracers[1].radioactive = 1;
    tracers[1].half_time = 1;
    // Neither time step used here gives this value, so an overwrite of the shared table would
    // show. Each module needs its own factor because the two steps differ in length.
    tracers[1].decay_factor = 0.125;
    auto daily = Make(1440);
    auto hourly = Make(60, "snow_model");
    int error = -1;
    daily->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0);
    hourly->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0);
    EXPECT_NEAR(daily->GetTracerRecord(1).decay_factor, 0.5, 1e-9);
    EXPECT_NEAR(hourly->GetTracerRecord(1).decay_factor, std::pow(0.5, 1.0 / 24), 1e-9);
    EXPECT_EQ(tracers[1].decay_factor, 0.125);  // the tracer table stays as read
    // The daily module already holds entries 3 and 4.
    EXPECT_EQ(hourly->FindGridIndex("concstor_tracer_1_snow_model"), 5);
    hourly->CloseTracerStatistics();
    daily->CloseTracerStatistics();
}

TEST_F(TracerSetUp, NoTracersSetsUpNothing) {
    auto m = Make();
    int error = -1;
    m->PostInit(&error, 0, nullptr, world.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->GetTracerCount(), 0);
    EXPECT_EQ(world.grids[3].internal_name, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
    m->CloseTracerStatistics();
}

TEST_F(TracerSetUp, FullGridTableIs12) {
    world.Occupy(3, gridmaxanzahl - 1);
    auto m = Make();
    out.str("");
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 12);
    EXPECT_EQ(out.str(), "kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n");
    m->CloseTracerStatistics();
}

// The flux grid goes right behind the storage grid; a grid registered there
// is not overwritten.
TEST_F(TracerSetUp, TakenEntryBehindTheFreeOneIs12) {
    // Entry 3 is free but 4 is not, so the pair does not fit there. Entries from 5 on are free,
    // but the set-up does not go on to them.
    world.Occupy(4, 4);
    auto m = Make();
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 12);
    EXPECT_EQ(world.grids[4].internal_name, "taken_4");
    m->CloseTracerStatistics();
}

TEST_F(TracerSetUp, StatisticsFileThatCannotBeCreatedReportsItsCode) {
    tracers[1].path = dir.file("missing_dir") + "/";
    auto m = Make();
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    // On its own, zonalstatistic throws 15 for a file it cannot open; here the code reaches the
    // caller as an error number.
    EXPECT_EQ(error, 15);
    m->CloseTracerStatistics();
}

TEST_F(TracerSetUp, StoredConcentrationsAreReadWithReadCode1) {
    // The file must exist before PostInit and bear the name the module builds for itself. With
    // read code 1 its values replace the zero start: 4.5 in the middle of the second row lands in
    // data[2][2].
    dir.write("out/cl_inter.gri",
              "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n"
              "1.5 2.5 3.5\n-9999 4.5 -9999\n");
    auto m = Make();
    m->SetStorageReadCode(1);
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0) << out.str();
    const MemoryGrid& s = world.grids[3];
    EXPECT_EQ(s.internal_name, "concstor_tracer_1_interception_model");
    EXPECT_FLOAT_EQ(s.data[1][1], 1.5f);
    EXPECT_FLOAT_EQ(s.data[1][3], 3.5f);
    EXPECT_FLOAT_EQ(s.data[2][2], 4.5f);
    m->CloseTracerStatistics();
}

TEST_F(TracerSetUp, MissingStoredConcentrationsFailTheSetUp) {
    auto m = Make();
    m->SetStorageReadCode(1);
    // Starts at 0 here, so that a nonzero value can only come from PostInit.
    int error = 0;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    EXPECT_NE(error, 0);
    EXPECT_EQ(world.grids[3].internal_name, "");
    m->CloseTracerStatistics();
}

}  // namespace
}  // namespace tamsel
