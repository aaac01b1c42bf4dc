/*
 * Runs registered grids through simulated dates and checks which output files appear, what they
 * are called and what they hold. A test registers a grid with an output code, sets date and cells
 * for each step and calls OutputGrid or OutputLayeredGrid, then reads the files back. Sums and
 * step counts build up in the grid's table entry from call to call, so steps come in order of date
 * and the end of the run must be set before the step that reaches it. Cells often hold the step
 * number, which keeps sums and means easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "framework/dates.h"
#include "tests/framework/grid_test_module.h"

namespace tamsel {
namespace {

using test::FileFloats;
using test::GridModule;
using test::ScratchDir;

using test::ThrownCode;

// The set is compared as a whole, so a file too many fails a test just like a missing one.
std::set<std::string> FilesIn(const ScratchDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
}

// 4 x 2 cells: row 1 is catchment except column 2, row 2 has no catchment cell.
class GridOutputTest : public ::testing::Test {
protected:
    // Column 2 of row 1 lies within the row's column range but outside the catchment, which
    // separates the two tests a cell has to pass.
    GridOutputTest() {
        m.SetZones({1, 0, 1, 1,  //
                    0, 0, 0, 0});
        data = m.NewGrid(0);
    }
    std::string Path(const std::string& name) const { return dir.file(name); }
    // One output call per day at hour 24 from the start to the end date,
    // which is also the end of the run; step i (from 1) sets every cell to i.
    int RunDaily(int index, long y0, long m0, long d0, long y1, long m1, long d1,
                 const std::function<void(int)>& before = nullptr) {
        m.SetEndDate(y1, m1, d1, 24);
        int i = 0;
        long y = y0, mo = m0, d = d0;
        for (;;) {
            ++i;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) data[r][c] = static_cast<float>(i);
            m.SetDate(24, d, mo, y);
            // The hook runs after the cells and the date are set and before the output, so it can
            // replace values of the step.
            if (before) before(i);
            m.OutputGrid(index);
            // Leaving after the output includes the end date itself; January to March 2004 gives
            // 31 + 29 + 31 = 91 steps. The end must not lie before the start, or the loop would
            // not stop.
            if (y == y1 && mo == m1 && d == d1) return i;
            if (++d > DaysInMonth(mo, y)) {
                d = 1;
                if (++mo > 12) {
                    mo = 1;
                    ++y;
                }
            }
        }
    }
    float At(const std::string& name, int r, int c) {
        // The 48 bytes skipped are the header. A file that is too short throws at v.at instead of
        // giving a wrong value.
        const std::vector<float> v = FileFloats(Path(name), 48);
        return v.at(static_cast<std::size_t>((r - 1) * 4 + c - 1));
    }

    ScratchDir dir;
    std::ostringstream out;
    GridModule m{&out, 4, 2};
    float** data = nullptr;
};

TEST_F(GridOutputTest, FilesWrittenOverAQuarterOfDailySteps) {
    struct Case {
        int code;
        std::set<std::string> files;
        double stepsLeft;  // steps since the last sum or mean was written
    };
    // The digits of a code act independently: units for the grid itself, tens for sums and means,
    // hundreds for the extremes. Steps are counted even when no sum is due, so code 1 ends with
    // 91, while code 0 counts nothing.
    const Case cases[] = {
        {0, {}, 0},
        {1, {"rain.grd"}, 91},
        {3, {"rain.grd"}, 91},
        {11, {"rain.grd", "rain.sum"}, 0},
        {20, {}, 91},  // the year is not complete at the end of the run
        {30, {"rain_0401.sum", "rain_0402.sum", "rain_0403.sum"}, 0},
        {70, {"rain_0401.mit", "rain_0402.mit", "rain_0403.mit"}, 0},
        {50, {"rain.mit"}, 0},
        {90, {}, 91},
        {300, {"rain.min", "rain.max"}, 91},
        {9, {}, 91},
    };
    for (const Case& c : cases) {
        // Each case gets an empty directory, so files of earlier codes cannot hide a missing one.
        ScratchDir run;
        m.RegisterGrid(3, run.file("rain.grd"), data, nullptr, 1, "rain", c.code);
        RunDaily(3, 2004, 1, 1, 2004, 3, 31);
        EXPECT_EQ(FilesIn(run), c.files) << c.code;
        EXPECT_EQ(m.Entry(3).steps_accumulated, c.stepsLeft) << c.code;
        m.UnregisterGrid(3);
    }
}

TEST_F(GridOutputTest, MonthlySumsFollowTheCalendar) {
    m.RegisterGrid(3, Path("rain.grd"), data, nullptr, 1, "rain", 30);
    RunDaily(3, 2004, 1, 1, 2004, 3, 31);
    // Steps 1..31 in January, 32..60 in February 2004 (29 days), 61..91 in March.
    EXPECT_EQ(At("rain_0401.sum", 1, 1), 496);
    // First plus last step times the days, halved: 92 * 29 / 2 = 1334, and 152 * 31 / 2 = 2356 for
    // March. A sum not cleared at the end of a month would be larger.
    EXPECT_EQ(At("rain_0402.sum", 1, 1), (32 + 60) * 29 / 2);
    EXPECT_EQ(At("rain_0403.sum", 1, 4), (61 + 91) * 31 / 2);
    EXPECT_EQ(At("rain_0402.sum", 1, 2), -9999);  // outside the catchment
    EXPECT_EQ(At("rain_0402.sum", 2, 1), -9999);  // no catchment in the row
    EXPECT_EQ(FileFloats(Path("rain_0402.sum"))[6], 3);  // three cells counted

    m.RegisterGrid(4, Path("t.grd"), data, nullptr, 1, "t", 70);
    RunDaily(4, 2003, 2, 1, 2003, 2, 28);
    EXPECT_EQ(At("t_0302.mit", 1, 1), 14.5f);  // mean of 1..28
}

TEST_F(GridOutputTest, YearlyMeanRestartsAfterTheLastStepOfDecember) {
    m.RegisterGrid(3, Path("t.grd"), data, nullptr, 1, "t", 60);
    RunDaily(3, 2005, 1, 1, 2006, 1, 2);
    // (1 + 365) / 2 = 183. The file name has month 00 for a whole year. Steps 366 and 367 fall in
    // January 2006 and must be the only ones left in the sum.
    EXPECT_EQ(At("t_0500.mit", 1, 3), 183);  // mean of 1..365
    EXPECT_EQ(m.Entry(3).steps_accumulated, 2);
    EXPECT_EQ(m.Entry(3).sum[1][3], 366 + 367);
}

TEST_F(GridOutputTest, ExtremesAndTheEndOfTheRun) {
    m.RegisterGrid(3, Path("rain.grd"), data, nullptr, 1, "rain", 313);
    // Cell (1, 1) goes up and down so that its extremes are neither the first nor the last step.
    // The hook also sees that rain.grd is still missing before the last output call.
    const int steps = RunDaily(3, 2004, 2, 1, 2004, 2, 10, [&](int i) {
        data[1][1] = static_cast<float>(i % 4);  // 1 2 3 0 1 2 3 0 1 2
        EXPECT_FALSE(std::filesystem::exists(Path("rain.grd"))) << i;
    });
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(At("rain.min", 1, 1), 0);
    EXPECT_EQ(At("rain.max", 1, 1), 3);
    EXPECT_EQ(At("rain.min", 1, 3), 1);
    EXPECT_EQ(At("rain.max", 1, 3), 10);
    EXPECT_EQ(At("rain.min", 1, 2), -9999);
    EXPECT_EQ(At("rain.sum", 1, 4), 55);
    EXPECT_EQ(At("rain.grd", 1, 4), 10);
}

TEST_F(GridOutputTest, EndingTheRunEarlyWritesTheEndOutputsAtOnce) {
    m.RegisterGrid(3, Path("rain.grd"), data, nullptr, 1, "rain", 353);
    m.SetEndDate(2004, 12, 31, 24);
    m.SetDate(24, 5, 6, 2004);
    data[1][1] = 4;
    m.OutputGrid(3);
    EXPECT_TRUE(FilesIn(dir).empty());
    m.SetDate(24, 6, 6, 2004);
    // Moving the end date to the current step must take effect in the very next call. The mean
    // covers two steps of 4 and stays 4.
    m.SetEndDate(2004, 6, 6, 24);  // the user ends the run here
    m.OutputGrid(3);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"rain.grd", "rain.mit", "rain.min", "rain.max"}));
    EXPECT_EQ(At("rain.mit", 1, 1), 4);
}

TEST_F(GridOutputTest, DailyCodesWriteAtTheLastStepOfTheDay) {
    struct Case {
        float minutesToEnd;
        int firstHour;
        std::set<std::string> files;
    };
    // With 0 minutes to the end of the interval the hours run from 1 to 24, with 60 from 0 to 23.
    // The last step of the day is therefore hour 24 or 23, and the file extension follows it.
    const Case cases[] = {
        {0, 1, {"rain_0101.024", "rain_0102.024"}},
        {60, 0, {"rain_0101.023", "rain_0102.023"}},
    };
    for (const Case& c : cases) {
        ScratchDir run;
        m.SetHourShift(c.minutesToEnd);
        m.SetEndDate(2004, 12, 31, 24);
        m.RegisterGrid(3, run.file("rain.grd"), data, nullptr, 1, "rain", 45);
        for (long day = 1; day <= 2; ++day) {
            for (int h = c.firstHour; h < c.firstHour + 24; ++h) {
                m.SetDate(h, day, 1, 2004);
                data[1][1] = 1;
                m.OutputGrid(3);
            }
        }
        std::set<std::string> expected = c.files;
        expected.insert({"rain_0401.01s", "rain_0401.02s"});
        EXPECT_EQ(FilesIn(run), expected) << c.minutesToEnd;
        // 24 steps of 1; a result of 48 would mean that the first day's sum was not cleared.
        EXPECT_EQ(FileFloats(run.file("rain_0401.02s"), 48)[0], 24);
        m.UnregisterGrid(3);
    }
}

TEST_F(GridOutputTest, DateStampedNamesLandNextToTheirSource) {
    m.SetEndDate(2004, 12, 31, 24);
    std::filesystem::create_directories(Path("out"));
    m.RegisterGrid(3, Path("out/rain.grd"), data, nullptr, 1, "rain", 42);
    m.SetDate(12, 15, 3, 2004);
    m.OutputGrid(3);
    // Units 2 write at noon already, while the daily sum checked below waits for hour 24.
    EXPECT_TRUE(std::filesystem::exists(Path("out/rain_0315.012")));
    EXPECT_EQ(std::filesystem::file_size(Path("out/rain_0315.012")), 48u + 4u * 8u);
    m.SetDate(24, 15, 3, 2004);
    m.OutputGrid(3);
    EXPECT_TRUE(std::filesystem::exists(Path("out/rain_0403.15s")));
}

class VegetationPeriodTest : public GridOutputTest {
protected:
    VegetationPeriodTest() {
        // (1,1) in the period, (1,3) in it with a duration of 0, (1,4) not yet started.
        start = m.NewGrid(0);
        stop = m.NewGrid(0);
        duration = m.NewGrid(3);
        start[1][4] = -1;
        duration[1][3] = 0;
        // The output finds these grids by their names, whose last digit is the layer.
        m.RegisterGrid(2, "vs.grd", start, nullptr, 1, "VegetationStart1", 0);
        m.RegisterGrid(3, "ve.grd", stop, nullptr, 1, "VegetationStop1", 0);
        m.RegisterGrid(4, "vd.grd", duration, nullptr, 1, "VegetationDuration1", 0);
        m.SetEndDate(2005, 12, 31, 24);
    }
    void Steps(int n, bool endAtLast) {
        for (int i = 1; i <= n; ++i) {
            for (int c = 1; c <= 4; ++c) data[1][c] = 2;
            m.SetDate(24, static_cast<long>(i), 7, 2005);
            // The flag goes up just before the last call, so that call adds its step and then
            // writes the period's file. n is a day of July and must not exceed 31.
            if (endAtLast && i == n) m.Entry(5).vegetation_end_flag = 1;
            m.OutputGrid(5);
        }
    }
    float** start = nullptr;
    float** stop = nullptr;
    float** duration = nullptr;
};

TEST_F(VegetationPeriodTest, MeanOverThePeriodWithNodataForAnEmptyPeriod) {
    m.RegisterGrid(5, Path("et.grd"), data, nullptr, 1, "et", 2000);
    Steps(3, true);
    const std::string name = "et_0005_vegper.mit";
    EXPECT_EQ(FilesIn(dir), std::set<std::string>{name});
    EXPECT_EQ(At(name, 1, 1), 2);       // 6 / 3
    EXPECT_EQ(At(name, 1, 3), -9999);   // a duration of 0 has no mean
    EXPECT_EQ(At(name, 1, 4), 0);       // outside its period, nothing added
    EXPECT_EQ(m.Entry(5).vegetation_end_flag, 0);
}

TEST_F(VegetationPeriodTest, SumAndResetOfALayerGrid) {
    start[1][4] = 0;
    m.RegisterGrid(6, "vs2.grd", start, nullptr, 1, "VegetationStart2", 0);
    m.RegisterGrid(7, "ve2.grd", stop, nullptr, 1, "VegetationStop2", 0);
    m.RegisterGrid(8, "vd2.grd", duration, nullptr, 1, "VegetationDuration2", 0);
    m.RegisterGrid(5, Path("et_Layer_2.grd"), data, nullptr, 1, "et2", 1000);
    Steps(2, true);
    // Two steps of 2. The duration of 0 at this cell does not matter, because a sum is not divided
    // by it.
    EXPECT_EQ(At("et_Layer_2_0005_vegper.sum", 1, 3), 4);
    EXPECT_EQ(m.Entry(5).vegetation_start, start);

    m.Entry(5).vegetation_reset_flag = 1;
    // Without the reset this single step would leave a value above 0 in the cell.
    Steps(1, false);
    EXPECT_EQ(m.Entry(5).vegetation[1][1], 0);  // the step's value is added before the reset
    EXPECT_EQ(m.Entry(5).vegetation[1][2], -9999);
    EXPECT_EQ(m.Entry(5).vegetation_reset_flag, 0);
}

TEST_F(VegetationPeriodTest, MissingVegetationGridsOfTheLayer) {
    m.RegisterGrid(5, Path("et_Layer_3.grd"), data, nullptr, 1, "et3", 1000);
    m.SetDate(24, 1, 7, 2005);
    // The fixture has vegetation grids for layer 1 alone; the gap shows at the first output call,
    // not when the grid is registered.
    EXPECT_EQ(ThrownCode([&] { m.OutputGrid(5); }), 33);
    EXPECT_NE(out.str().find("VegetationStart3 not found in memory"), std::string::npos);
}

TEST_F(GridOutputTest, LayeredGridsWriteTheirLayersToo) {
    const int L = 2;
    float*** layers = m.matrix3d(1, 2, 1, 4, L);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= L; ++k) layers[r][c][k] = static_cast<float>(10 * c + k);
    m.SetEndDate(2004, 12, 31, 24);
    m.SetDate(12, 15, 3, 2004);

    m.RegisterGrid(3, Path("soilmoist.grd"), data, layers, L, "soilmoist", 12);
    // Two files come out: the plain grid under its full name, and the stack under a shorter one
    // that starts with "soil".
    m.OutputLayeredGrid(3);
    EXPECT_EQ(std::filesystem::file_size(Path("soilmoist_0315.012")), 48u + 4u * 8u);
    EXPECT_EQ(std::filesystem::file_size(Path("soil0315.012")), 48u + 4u * 8u * 3u);
    EXPECT_EQ(data[1][3], 31);  // layer 1 copied into the grid for its sum
    EXPECT_EQ(data[1][2], 0);   // outside the catchment: not copied

    // Units 1: the layered file replaces the plain one of the same name.
    m.RegisterGrid(4, Path("stack.grd"), data, layers, L, "stack", 1);
    m.OutputLayeredGrid(4);
    // Three layers give 144 bytes, where the plain grid would have 80.
    EXPECT_EQ(std::filesystem::file_size(Path("stack.grd")), 48u + 4u * 8u * 3u);
    m.free_matrix3d(layers, 1, 2, 1, 4, L);

    // A stack of layer 0 only has no layer 1 to copy into the grid.
    float*** top = m.matrix3d(1, 2, 1, 4, 0);
    for (int c = 1; c <= 4; ++c) top[1][c][0] = 7;
    data[1][1] = 5;
    m.RegisterGrid(5, Path("top.grd"), data, top, 0, "top", 11);
    m.OutputLayeredGrid(5);
    EXPECT_EQ(data[1][1], 5);
    EXPECT_EQ(std::filesystem::file_size(Path("top.grd")), 48u + 4u * 8u);
    // The 7 comes from the stack; the plain grid holds 5 in this cell.
    EXPECT_EQ(FileFloats(Path("top.grd"), 48)[0], 7);
    m.free_matrix3d(top, 1, 2, 1, 4, 0);
}

}  // namespace
}  // namespace tamsel
