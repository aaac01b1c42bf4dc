/*
 * Exercises a module's grid table: grids are registered under an index, looked up by internal
 * name, required with an error report, and removed. Registration also decodes a write code into
 * digits, flags and derived grids, which the tests read back through Entry. The last tests leave
 * the table aside and check running weighted statistics, fed between a reset and a read, and the
 * file names of derived grids. Failures appear as thrown integer codes plus text in the shared
 * stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/framework/grid_test_module.h"

namespace tamsel {
namespace {

using test::GridModule;

class GridTableTest : public ::testing::Test {
protected:
    // The order matters: the module takes the address of out, and data is allocated by the module,
    // so the members must be initialised in this sequence.
    std::ostringstream out;
    GridModule m{&out, 3, 2};
    float** data = m.NewGrid(1);
};

using test::ThrownCode;

TEST_F(GridTableTest, LookupsFollowRegistrationOrderAndStopAtGaps) {
    m.RegisterGrid(1, "a.grd", data, nullptr, 1, "a", 0);
    m.RegisterGrid(2, "b.grd", data, nullptr, 1, "b", 0);
    m.RegisterGrid(3, "c.grd", data, nullptr, 1, "c", 0);
    EXPECT_EQ(m.FindGrid("a"), 1);
    EXPECT_EQ(m.FindGrid("c"), 3);
    EXPECT_EQ(m.RequireGrid("c"), 3);
    // Names are compared with case, and 0 stands for not found.
    EXPECT_EQ(m.FindGrid("C"), 0);

    // An entry with a name but no data yet ends FindGrid's scan, not RequireGrid's.
    m.RegisterGrid(2, "b.grd", nullptr, nullptr, 1, "b", 0);
    EXPECT_EQ(m.FindGrid("c"), 0);
    EXPECT_EQ(m.RequireGrid("c"), 3);

    // A removed entry hides everything behind it.
    m.UnregisterGrid(2);
    EXPECT_EQ(m.FindGrid("c"), 0);
    EXPECT_EQ(ThrownCode([&] { m.RequireGrid("c"); }), 33);
    EXPECT_EQ(m.Entry(2).layers, 0);
    EXPECT_EQ(m.FindGrid("a"), 1);
}

TEST_F(GridTableTest, RequireGridReportsTheMissingGrid) {
    m.RegisterGrid(1, "a.grd", data, nullptr, 1, "a", 0);
    EXPECT_EQ(ThrownCode([&] { m.RequireGrid("albedo"); }), 33);
    EXPECT_EQ(out.str(),
              "\n---------------- !!! ERROR !!!  --------------------------\n"
              "albedo not found in memory,\nThese data are needed within grid_test \n"
              "if they are interpolated data, please specify an interpolator for\n"
              "albedo in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n\n");
}

TEST_F(GridTableTest, RequireOneOfTakesTheFirstNameInArgumentOrder) {
    // Slots 1 to 40 are filled without a gap so that the scan reaches slot 40. There name1 beats
    // name2 in slot 3, because argument order decides, not table position.
    for (int i = 1; i <= 40; ++i) m.RegisterGrid(i, "g.grd", data, nullptr, 1, "g" + std::to_string(i), 0);
    m.RegisterGrid(40, "x.grd", data, nullptr, 1, "name1", 0);
    m.RegisterGrid(3, "y.grd", data, nullptr, 1, "name2", 0);
    EXPECT_EQ(m.RequireOneOf3Grids("name1", "name2", "name3"), 40);
    EXPECT_EQ(m.RequireOneOf3Grids("name3", "name2", "name1"), 3);
    EXPECT_EQ(m.RequireOneOf4Grids("n", "o", "p", "name1"), 40);

    EXPECT_EQ(ThrownCode([&] { m.RequireOneOf3Grids("t1", "t2", "t3"); }), 33);
    EXPECT_EQ(out.str(),
              "\n---------------- !!! ERROR !!!  ------------------------------------\n"
              "Wether t1, t2 or t3 \nwhere found in memory,\n"
              "One of these data sets has to be present within grid_test \n"
              "If the data are to be interpolated, please specify an interpolatior for\n"
              "t1, t2 or t3 in the control file,\n"
              "or read it as a standard grid \n"
              "-----------------------------------------------------------------------\n\n");
    out.str("");
    EXPECT_EQ(ThrownCode([&] { m.RequireOneOf4Grids("t1", "t2", "t3", "t4"); }), 33);
    EXPECT_NE(out.str().find("Wether t1, t2, t3 or t4 \nwhere"), std::string::npos);
    EXPECT_NE(out.str().find("\nt1, t2, t3 or t4 in the control file,\n"), std::string::npos);
}

TEST_F(GridTableTest, WriteCodeDigitsAndDerivedGrids) {
    struct Case {
        int code, units, tens, minFlag, maxFlag, thousands;
    };
    // The hundreds digit selects the extremes: 1 gives the minimum, 2 the maximum, 3 both, and 0
    // or 4 neither. 12345 splits into units 5, tens 4, hundreds 3 and thousands 2; its leading 1
    // is ignored, so it expects the same as 2345.
    const Case cases[] = {
        {1234, 4, 3, 0, 1, 1}, {12345, 5, 4, 1, 1, 2}, {2345, 5, 4, 1, 1, 2}, {100, 0, 0, 1, 0, 0},
        {300, 0, 0, 1, 1, 0},  {400, 0, 0, 0, 0, 0},   {11, 1, 1, 0, 0, 0},   {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The slot is registered again without being removed first, so a registration must also
        // drop the derived grids of the previous code: 300 sets both extremes and the following
        // 400 expects none.
        m.RegisterGrid(5, "out/et.grd", data, nullptr, 1, "et", c.code);
        const MemoryGrid& e = m.Entry(5);
        EXPECT_EQ(e.units_digit, c.units) << c.code;
        EXPECT_EQ(e.tens_digit, c.tens) << c.code;
        EXPECT_EQ(e.min_flag, c.minFlag) << c.code;
        EXPECT_EQ(e.max_flag, c.maxFlag) << c.code;
        EXPECT_EQ(e.thousands_digit, c.thousands) << c.code;
        EXPECT_EQ(e.sum != nullptr, c.tens != 0) << c.code;
        EXPECT_EQ(e.minimum != nullptr, c.minFlag == 1) << c.code;
        EXPECT_EQ(e.maximum != nullptr, c.maxFlag == 1) << c.code;
        EXPECT_EQ(e.vegetation != nullptr, c.thousands != 0) << c.code;
        EXPECT_EQ(e.sum_file_name, c.tens ? "out/et.grd" : "") << c.code;
        if (e.sum) {
            EXPECT_EQ(e.sum[2][3], 0.0);
        }
    }
    m.UnregisterGrid(5);
    m.UnregisterGrid(5);  // twice is harmless
    const MemoryGrid& e = m.Entry(5);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.internal_name, "");
    EXPECT_EQ(e.units_digit, 0);
    EXPECT_EQ(e.tens_digit, 0);  // the last code registered was 0
}

TEST_F(GridTableTest, UnregisterKeepsTheDigitsButReleasesTheGrids) {
    // Code 2335 leaves tens 3 and thousands 2 behind after removal, although the sum and
    // vegetation grids are gone. Whether a derived grid exists must therefore be judged by its
    // pointer, not by its digit.
    m.RegisterGrid(4, "et.grd", data, nullptr, 1, "et", 2335);
    m.UnregisterGrid(4);
    const MemoryGrid& e = m.Entry(4);
    EXPECT_EQ(e.units_digit, 0);
    EXPECT_EQ(e.tens_digit, 3);
    EXPECT_EQ(e.thousands_digit, 2);
    EXPECT_EQ(e.sum, nullptr);
    EXPECT_EQ(e.minimum, nullptr);
    EXPECT_EQ(e.maximum, nullptr);
    EXPECT_EQ(e.vegetation, nullptr);
    EXPECT_EQ(e.steps_accumulated, 0);
    m.UnregisterGrid(501);
    m.UnregisterGrid(-1);
}

TEST_F(GridTableTest, RegistrationOutsideTheTableIsRefused) {
    // Usable slots run from 1 to 499; 500 is already refused, and the report is the same for
    // indices that are too large or too small.
    for (int index : {500, 505, 0, -3}) {
        out.str("");
        EXPECT_EQ(ThrownCode([&] { m.RegisterGrid(index, "x.grd", data, nullptr, 1, "x", 1); }), 12) << index;
        EXPECT_EQ(out.str(), "no free grid in memory,(max. 500)!\n") << index;
    }
    m.RegisterGrid(499, "x.grd", data, nullptr, 1, "x", 1);
    EXPECT_EQ(m.Entry(499).internal_name, "x");
}

struct Stats {
    float count, min, max, sum, mean, sd;
};

// Reading does not end an accumulation: WeightedStatistics reads several times and then adds
// another value.
Stats Get(GridModule& m) {
    Stats s{};
    m.GetGridStatistics(s.count, s.min, s.max, s.sum, s.mean, s.sd);
    return s;
}

TEST_F(GridTableTest, WeightedStatistics) {
    m.ResetGridStatistics(-9999);
    // Values close to the no-data value count as missing too: -9998.5 is skipped, while -9997.5
    // below is counted. With nothing counted, mean and deviation return the no-data value.
    for (double v : {-9999.0, -9998.5}) m.AddGridStatistics(v, 1);
    EXPECT_EQ(Get(m).count, 0);
    EXPECT_EQ(Get(m).mean, -9999);
    EXPECT_EQ(Get(m).sd, -9999);
    m.AddGridStatistics(-9997.5, 1);
    EXPECT_EQ(Get(m).count, 1);
    EXPECT_EQ(Get(m).min, -9997.5f);

    m.ResetGridStatistics(-9999);
    // Weights scale count and sum but not the extremes: the count is 3 * 0.5 = 1.5, the sum 6 *
    // 0.5 = 3, and the mean 3 / 1.5 = 2.
    for (double v : {3.0, 1.0, 2.0}) m.AddGridStatistics(v, 0.5f);
    Stats s = Get(m);
    EXPECT_FLOAT_EQ(s.count, 1.5f);
    EXPECT_FLOAT_EQ(s.min, 1);
    EXPECT_FLOAT_EQ(s.max, 3);
    EXPECT_FLOAT_EQ(s.sum, 3);
    EXPECT_FLOAT_EQ(s.mean, 2);
    EXPECT_EQ(s.sd, -9999);  // a weighted count of 1.5 is not above 2

    m.ResetGridStatistics(-9999);
    for (int i = 0; i < 3; ++i) m.AddGridStatistics(5, 1);
    EXPECT_EQ(Get(m).sd, 0);

    m.ResetGridStatistics(-9999);
    m.AddGridStatistics(5, 1);
    m.AddGridStatistics(7, 1);
    EXPECT_EQ(Get(m).sd, -9999);

    // Negative values: the first counted value sets both extremes.
    m.ResetGridStatistics(-9999);
    for (double v : {-4.0, -2.0, -8.0}) m.AddGridStatistics(v, 1);
    s = Get(m);
    EXPECT_EQ(s.min, -8);
    EXPECT_EQ(s.max, -2);
    EXPECT_FLOAT_EQ(s.sd, 3.0550504f);  // sample standard deviation of -4, -2, -8
}

TEST_F(GridTableTest, StandardDeviationOfAMillionCellsStaysAccurate) {
    // Large mean, small spread: the case where single precision loses the variance.
    const long n = 1000003;
    m.ResetGridStatistics(-9999);
    long double sum = 0, sumSq = 0;
    for (long i = 0; i < n; ++i) {
        // Cycles through 999.3, 1000.3 and 1001.3. The squares add up to about 1e12, where
        // neighbouring floats lie 65536 apart, while the squared deviations total only about
        // 667000.
        const double v = 1000.3 + static_cast<double>(i % 3) - 1.0;
        m.AddGridStatistics(v, 1);
        sum += v;
    }
    const long double mean = sum / n;
    // A second pass over deviations from the mean gives the reference value without subtracting
    // two huge sums.
    for (long i = 0; i < n; ++i) {
        const long double d = 1000.3L + static_cast<long double>(i % 3) - 1.0L - mean;
        sumSq += d * d;
    }
    const double trueSd = static_cast<double>(std::sqrt(sumSq / (n - 1)));
    const Stats s = Get(m);
    EXPECT_NEAR(s.sd, trueSd, 0.001 * trueSd);
    EXPECT_NEAR(s.mean, 1000.3, 1e-3);
    EXPECT_EQ(s.count, static_cast<float>(n));
}

TEST(DerivedGridFileName, DirectoryBaseAndSuffix) {
    struct Case {
        const char* name;
        const char* suffix;
        std::size_t maxBase;
        const char* expected;
    };
    // The directory is kept, the base is cut at its first dot, and the suffix is appended. maxBase
    // limits the base without its directory: soilmoist becomes soil, while et in d/et is shorter
    // than 4 and stays whole.
    const Case cases[] = {
        {"../out/rain.grd", "_0315.012", std::string::npos, "../out/rain_0315.012"},
        {"out\\rain.grd", "_0315.012", std::string::npos, "out\\rain_0315.012"},
        {"out\\rain.grd", ".sum", std::string::npos, "out\\rain.sum"},
        {"rain", "_0315.012", std::string::npos, "rain_0315.012"},
        {"rain.2004.grd", ".sum", std::string::npos, "rain.sum"},
        {"run.v2/rain", ".sum", std::string::npos, "run.v2/rain.sum"},  // the dot belongs to the directory
        {"out/.rain", ".sum", std::string::npos, "out/.sum"},
        {"soilmoist.grd", "0315.012", 4, "soil0315.012"},
        {"d/et.grd", "0315.012", 4, "d/et0315.012"},
    };
    for (const Case& c : cases) EXPECT_EQ(DerivedGridFileName(c.name, c.suffix, c.maxBase), c.expected) << c.name;
}

}  // namespace
}  // namespace tamsel
