// A run of the snow model and the snow evaporation, restarted from the state
// files written at its end, goes on as the run without the break would.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/surface/etp_world.h"
#include "tests/surface/snow_world.h"

namespace tamsel::test {
namespace {

constexpr int kRows = 2, kCols = 2;

// The two modules in one grid table, stepped daily in the run's order.
struct SnowAndEvaporation {
    // Reads the state files of stateDir when restart is set; every grid is
    // written under stateDir at the end of the run.
    SnowAndEvaporation(const std::string& stateDir, bool restart, int lastDay)
        : w(kRows, kCols, std::vector<int>(kRows * kCols, 1)), landuse(OneLanduseType()) {
        w.Set("temperature", -1);
        w.Set("temperature_night", -3);
        w.Set("precipitation", 0);
        int error = 0;
        etp = w.Build(EtpSection{}, error, &out);
        EXPECT_EQ(error, 0) << out.str();
        SnowKeys k;
        k.minutes = 1440;
        k.writeCode = 3;
        k.readCode = restart ? 1 : 0;
        SubModelArgs a = w.Args("snow_model", w.dir.write("snow.cntrl", SnowSection(k, stateDir)), &out);
        a.landuse = landuse.data();
        error = -1;
        snow = std::make_unique<schneemodellklasse>(&error, a);
        EXPECT_EQ(error, 0) << out.str();
        etp->SetSnowStorage(snow->GetSnowStorage());
        for (modelobject* m : {static_cast<modelobject*>(etp.get()), static_cast<modelobject*>(snow.get())})
            m->SetEndDate(2005, 1, lastDay, 24);
    }
    ~SnowAndEvaporation() { snow->FreeMemory(); }

    // One day: snow on odd days, and a demand the snow cover meets in part.
    void Step(int day) {
        w.Grid("precipitation")[1][1] = day % 2 ? 6.0f : 0.0f;
        w.Grid("precipitation")[2][2] = day % 2 ? 1.0f : 0.0f;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                w.Grid("pot_transpiration1")[r][c] = 0.4f;
                w.Grid("potential_evaporation")[r][c] = 0.3f;
            }
        snow->RunTimeStep(24, day, 1, 2005);
        solidBeforeEvaporation = w.At("snowstorage_solid");
        etp->CalcSnowEvaporation(24, day, 1, 2005);
        snow->WriteEndState();
    }

    float At(const char* grid, int r, int c) { return w.Grid(grid)[r][c]; }

    EtpWorld w;
    std::vector<landuse_entry> landuse;
    std::ostringstream out;
    std::unique_ptr<verdunstungsmodellklasse> etp;
    std::unique_ptr<schneemodellklasse> snow;
    float solidBeforeEvaporation = 0;
};

const char* const kState[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total"};

TEST(SnowRestart, EndStateHoldsTheSnowLeftByTheLastEvaporation) {
    ScratchDir files;
    const std::string dir = files.path().string();
    std::vector<float> end;
    {
        SnowAndEvaporation run(dir, false, 3);
        for (int d = 1; d <= 3; ++d) run.Step(d);
        ASSERT_GT(run.At("snow_evaporation", 1, 1), 0);
        ASSERT_GT(run.solidBeforeEvaporation, run.At("snowstorage_solid", 1, 1));
        for (const char* g : kState)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) end.push_back(run.At(g, r, c));
    }
    SnowAndEvaporation restart(dir, true, 4);
    std::size_t i = 0;
    for (const char* g : kState)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) EXPECT_EQ(restart.At(g, r, c), end[i++]) << g << " " << r << c;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            EXPECT_EQ(restart.At("snow_storage_total", r, c),
                      restart.At("snowstorage_solid", r, c) + restart.At("snowstorage_liquid", r, c));
}

TEST(SnowRestart, BrokenRunEqualsTheWholeRun) {
    constexpr int kFirst = 3, kLast = 6;
    ScratchDir wholeDir, brokenDir;
    SnowAndEvaporation whole(wholeDir.path().string(), false, kLast);
    for (int d = 1; d <= kLast; ++d) whole.Step(d);
    {
        SnowAndEvaporation first(brokenDir.path().string(), false, kFirst);
        for (int d = 1; d <= kFirst; ++d) first.Step(d);
    }
    SnowAndEvaporation second(brokenDir.path().string(), true, kLast);
    for (int d = kFirst + 1; d <= kLast; ++d) second.Step(d);
    for (const char* g : kState)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) EXPECT_EQ(second.At(g, r, c), whole.At(g, r, c)) << g << " " << r << c;
    EXPECT_GT(whole.At("snowstorage_solid", 1, 1), 0);
}

}  // namespace
}  // namespace tamsel::test
