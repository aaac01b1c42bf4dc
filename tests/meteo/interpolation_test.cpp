// The interpolation step of a meteorological variable and its methods,
// checked against weights, rotations and laws computed here.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "tests/control/settings_fixture.h"
#include "tests/meteo/meteo_fixture.h"

namespace tamsel {
namespace {

using test::MeteoProbe;
using test::MeteoSection;
using test::MeteoWorld;
using test::Station;
using test::StationText;

constexpr double kMissing = -10000.0;  // -1 - nodata for the sections' nodata 9999

// Station values as given; a value outside the nodata bound is kMissing.
struct Point {
    double x, y, value;
};

// Weighted mean with weights d^-p of the stations within dmax; a station on
// the point counts at distance 1. kMissing without one.
double ExpectedIdw(const std::vector<Point>& st, double x, double y, double p, double dmax, double xScale = 1.0) {
    double sw = 0, swv = 0;
    for (const Point& s : st) {
        // The test values -10000 and -20000 lie below the bound and drop out; -9999 itself would
        // still count.
        if (s.value < -9999) continue;
        double d = std::hypot((s.x - x) * xScale, s.y - y);
        // Done before the radius test, because 0^-p would be infinite. From here on the station is
        // treated as lying at distance 1.
        if (d == 0) d = 1;
        // A station exactly at dmax still counts.
        if (d > dmax) continue;
        sw += std::pow(d, -p);
        swv += std::pow(d, -p) * s.value;
    }
    return sw == 0 ? kMissing : swv / sw;
}

// All stations get the same first member, 300, so the positions and values of the points are what
// tells them apart.
std::vector<Station> Positions(const std::vector<Point>& st) {
    std::vector<Station> out;
    for (const Point& s : st) out.push_back({300, s.x, s.y});
    return out;
}

// One data row, with the values in the order of Positions. std::to_string keeps six decimals, so a
// finer value would reach the file rounded while the expectation uses the full one.
std::vector<std::string> Values(const std::vector<Point>& st) {
    std::vector<std::string> out;
    for (const Point& s : st) out.push_back(std::to_string(s.value));
    return out;
}

// Writes stations and data rows to one text file and builds the variable from it. The section is
// taken by value, so the caller can go on using its own copy. The file is named after the
// variable, which keeps two variables in one world from overwriting each other's data. Callers
// check *code before they use the result.
std::unique_ptr<meteointerpol> Build(MeteoWorld& w, MeteoSection s, const std::vector<Station>& st,
                                     const std::vector<std::vector<std::string>>& rows, int* code,
                                     const std::string& name = "temperature") {
    s.stationLines = {w.Write(name + ".txt", StationText(st, rows))};
    return w.Build(s.Text(name), code, name);
}

// Computes the step for the date the object itself holds, so its date always agrees with the one
// passed. It reads no data: ReadNextStep has to come first when the next row is wanted.
void Step(meteointerpol& m) {
    long h, d, mo, y;
    m.GetActualDate(&h, &d, &mo, &y);
    m.InterpolateStep(h, d, mo, y);
}

// The tolerance is relative above 1 and absolute below it: 2e-5 for an expected 20, but 1e-6 for
// 0.01, so that values near zero do not demand an impossible precision.
void ExpectRelative(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << what;
}

TEST(InverseDistance, RadiusPowersAndStationsOnThePoint) {
    struct Case {
        // The power is given twice: as the text the section receives and as the number the result
        // must follow. They differ where a power close to 1 or 2 is handled as exactly 1 or 2.
        const char* what;
        const char* power;
        double p;  // the power the value must follow
        const char* dmax;
        std::vector<Point> stations;
    };
    const double x = 5000, y = 5000;
    const std::vector<Point> near99far101 = {{x + 99, y, 10}, {x, y + 101, 20}};
    // Unequal distances make the power visible. With power 1 the weights are 1/10 and 1/90 and the
    // mean is 11.0; with 1.0005 it would be about 10.9990, far outside the tolerance of about
    // 1.1e-5.
    const std::vector<Point> at10and90 = {{x - 10, y, 10}, {x, y - 90, 20}};
    const std::vector<Case> cases = {
        {"power 2, radius 100: 99 in, 101 out", "2", 2, "100", near99far101},
        {"power 2.0005 takes the power-2 mode and limit", "2.0005", 2, "100", near99far101},
        {"power 2, both in reach", "2", 2, "150", near99far101},
        {"power 1.999 is the general power", "1.999", 1.999, "100", at10and90},
        {"power 1.0005 takes the power-1 mode", "1.0005", 1, "100", at10and90},
        {"fractional power 1.5", "1.5", 1.5, "100", at10and90},
        {"a station on the point weighs 1 against 2 at distance 0.5", "1", 1, "100",
         {{x, y, 10}, {x + 0.5, y, 20}}},
        {"a station on the point with power 2", "2", 2, "100", {{x, y, 10}, {x + 3, y + 4, 20}}},
        {"every station beyond the radius", "2", 2, "5", at10and90},
        {"no valid value", "1.5", 1.5, "1000", {{x - 10, y, -20000}, {x, y - 90, -20000}}},
    };
    for (const Case& c : cases) {
        MeteoWorld w;
        MeteoSection s;
        s.idwWeight = c.power;
        s.maxDistance = c.dmax;
        int code = 0;
        auto m = Build(w, s, Positions(c.stations), {Values(c.stations)}, &code);
        ASSERT_EQ(code, 0) << c.what << w.out.str();
        // Working space for the call, one entry longer than the station list. The test does not
        // read it back.
        std::vector<double> weights(c.stations.size() + 1);
        const double expected = ExpectedIdw(c.stations, x, y, c.p, std::stod(c.dmax));
        ExpectRelative(m->IdwValue(0, weights.data(), x, y), expected, c.what);
        // Without anisotropy the rotated form is the same value.
        EXPECT_EQ(m->IdwAnisoValue(0, weights.data(), x, y), m->IdwValue(0, weights.data(), x, y)) << c.what;
        m->FreeMemory();
    }
    // The two closed forms the table rests on.
    EXPECT_DOUBLE_EQ(ExpectedIdw({{x, y, 10}, {x + 0.5, y, 20}}, x, y, 1, 100), (10.0 + 2 * 20.0) / 3);
    EXPECT_DOUBLE_EQ(ExpectedIdw(near99far101, x, y, 2, 100), 10.0);
}

TEST(InverseDistance, NoStationLinesFollowTheSwitchInRowOrder) {
    // One station at the centre of cell (1, 1); radius 1100 reaches the
    // centres of (1, 2) and (2, 1) but not the diagonal ones.
    for (int on : {0, 1}) {
        // A new world for each switch setting, so that neither output nor grid values carry over
        // from the run before.
        MeteoWorld w;
        MeteoSection s;
        s.maxDistance = "1100";
        int code = 0;
        auto m = Build(w, s, {{300, 1500, 3500}}, {{"7"}, {"8"}}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        m->SetNoStationWarning(on);
        // Drops what Build printed, so the comparison below sees the output of the step alone.
        w.out.str("");
        Step(*m);
        const std::string progress = "         temperature 1.1.2004 0. h \n";
        // Row 1 has y=3500 and comes first. Its third cell is 2000 from the station; in row 2 the
        // cells at x=2500 and x=3500 are about 1414 and 2236 away. All three exceed 1100, while
        // the cells at distance 1000 get no line.
        const std::string expected = progress + (on ? "bei x=3500, y=3500 no station within the specified search radius!\n"
                                          "bei x=2500, y=2500 no station within the specified search radius!\n"
                                          "bei x=3500, y=2500 no station within the specified search radius!\n"
                                        : "");
        EXPECT_EQ(w.out.str(), expected);
        float** g = m->ResultGrid();
        EXPECT_EQ(g[1][1], 7.0f);
        EXPECT_EQ(g[1][2], 7.0f);
        EXPECT_EQ(g[2][1], 7.0f);
        // Out of reach: the missing value, then the lower limit's replacement.
        EXPECT_EQ(g[1][3], -1000.0f);
        m->FreeMemory();
    }
}

// Rotation by -slope written as a matrix, independent of the polar form.
void Rotate(double x, double y, double slope, double& rx, double& ry) {
    const double dx = x - 1000, dy = y - 2000;
    rx = 1000 + dx * std::cos(slope) + dy * std::sin(slope);
    ry = 2000 - dx * std::sin(slope) + dy * std::cos(slope);
}

TEST(InverseDistance, AnisotropyWorksInTheRotatedAndScaledFrame) {
    const std::vector<Point> st = {{1200, 2300, 4}, {3700, 3900, 12}, {2600, 2100, 7}, {1100, 3800, 1}};
    MeteoWorld w(4, 5);
    MeteoSection s;
    s.slope = "30";
    s.ratio = "0.5";
    s.idwWeight = "1.5";
    s.maxDistance = "1200";
    int code = 0;
    auto m = Build(w, s, Positions(st), {Values(st)}, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    MeteoProbe probe(w);
    const int gx = probe.Find("CoordXRot_temperature");
    const int gy = probe.Find("CoordYRot_temperature");
    ASSERT_GT(gx, 0);
    // The y grid directly follows the x grid in the table, so one index is enough to reach both.
    EXPECT_EQ(gy, gx + 1);
    EXPECT_EQ(m->RotatedGridIndexX(), gx);
    EXPECT_EQ(w.table[gx].file_name, "CoordXRot_temperature");
    EXPECT_EQ(w.table[gx].units_digit, 0);
    const double slope = 30 * 3.14159265358979323846 / 180;
    std::vector<Point> rotated;
    for (const Point& p : st) {
        double rx, ry;
        Rotate(p.x, p.y, slope, rx, ry);
        rotated.push_back({rx, ry, p.value});
    }
    Step(*m);
    int missing = 0;
    for (int r = 1; r <= w.kRows; ++r) {
        for (int c = 1; c <= w.kCols; ++c) {
            double rx, ry;
            Rotate(w.coordX.data()[r][c], w.coordY.data()[r][c], slope, rx, ry);
            EXPECT_NEAR(w.table[gx].data[r][c], rx, 1e-3);
            EXPECT_NEAR(w.table[gy].data[r][c], ry, 1e-3);
            // The rotated x axis is scaled by the ratio 0.5 before the radius applies, so stations
            // up to 2400 away along that axis still count, against 1200 across it.
            const double expected = ExpectedIdw(rotated, rx, ry, 1.5, 1200, 0.5);
            // An exact comparison is enough: ExpectedIdw returns the constant unchanged, and a
            // mean of the station values 1 to 12 cannot reach it.
            if (expected == kMissing) {
                ++missing;
                EXPECT_EQ(m->ResultGrid()[r][c], -1000.0f) << r << "," << c;
            } else {
                ExpectRelative(m->ResultGrid()[r][c], expected, std::to_string(r) + "," + std::to_string(c));
            }
        }
    }
    EXPECT_GT(missing, 0);  // the radius cuts somewhere, so the frame matters there too
    m->FreeMemory();
    // FreeMemory must also take the rotated grids out of the table; Find gives 0 for a name that
    // is not there.
    EXPECT_EQ(probe.Find("CoordXRot_temperature"), 0);
}

TEST(InverseDistance, AnisotropyValuesAreCheckedForTheMethodsThatUseThem) {
    struct Case {
        int method;
        const char* slope;
        const char* ratio;
        int code;
        const char* message;
    };
    const char* slopeText = "anisotropy slope has to range from -90 to +90 degree \n";
    const char* ratioText = "ratio of anisotropy has to range from +1 to >0 liegen\n";
    // Methods 1, 3 and 4 reject a bad slope or ratio, while 2 and 9 accept the same values because
    // they do not use them. The limits -90, 90 and ratio 1 are allowed; ratio 0 is not.
    const std::vector<Case> cases = {
        {1, "91", "0.5", 54, slopeText}, {1, "-91", "1", 54, slopeText}, {4, "91", "1", 54, slopeText},
        {1, "0", "0", 54, ratioText},    {1, "0", "1.2", 54, ratioText}, {3, "10", "-0.5", 54, ratioText},
        {1, "90", "0.5", 0, ""},         {1, "-90", "1", 0, ""},         {2, "91", "1.2", 0, ""},
        {9, "91", "0", 0, ""},
    };
    for (const Case& c : cases) {
        MeteoWorld w;
        MeteoSection s;
        s.method = c.method;
        s.slope = c.slope;
        s.ratio = c.ratio;
        // Methods 2 and 3 need a regression file as well. Without it Build could fail for a reason
        // other than the anisotropy values.
        if (c.method == 2 || c.method == 3)
            s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, {1}))};
        // Method 9 reads a list of grid files in place of station columns. Five lines stand before
        // the first dated row.
        if (c.method == 9) {
            w.Write("g.asc", test::AsciiGrid({{1, 2, 3}, {4, 5, 6}}));
            w.Write("list.txt", "1\n2\n3\n4\n5\n2004 1 1 0 " + w.Path("g.asc") + "\n");
        }
        s.stationLines = {c.method == 9 ? w.Path("list.txt")
                                        : w.Write("st.txt", StationText({{1, 1500, 2500}}, {{"1"}}))};
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        const std::string what = std::string("method ") + std::to_string(c.method) + " slope " + c.slope + " b/a " +
                                 c.ratio;
        EXPECT_EQ(code, c.code) << what << w.out.str();
        if (c.code != 0) {
            EXPECT_NE(w.out.str().find(c.message), std::string::npos) << what;
        }
        MeteoProbe probe(w);
        // A rejected section may leave no object to free. The table is checked below in either
        // case, so a failed Build must not leave rotated grids behind.
        if (m) {
            // Rotated grids only where the ratio is below 1 for a method that uses it.
            const bool rotated = c.method != 2 && c.method != 9 && std::stod(c.ratio) < 1;
            EXPECT_EQ(probe.Find("CoordXRot_temperature") > 0, rotated) << what;
            m->FreeMemory();
        }
        EXPECT_EQ(probe.Find("CoordXRot_temperature"), 0) << what;
    }
}

TEST(NearestStation, TakesTheNearestValidStationAndTheLaterOfEqualOnes) {
    const std::vector<Point> st = {{1210, 2330, 1}, {3770, 3910, 2}, {2640, 2180, 3},
                                   {1130, 3870, -20000}, {3333, 2222, 5}, {2000, 3000, 6}};
    MeteoWorld w(4, 5);
    MeteoSection s;
    s.method = 4;
    int code = 0;
    auto m = Build(w, s, Positions(st), {Values(st)}, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    Step(*m);
    for (int r = 1; r <= w.kRows; ++r) {
        for (int c = 1; c <= w.kCols; ++c) {
            const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c];
            double best = 1e300, value = 0;
            for (const Point& p : st) {
                if (p.value < -9999) continue;
                const double d = std::hypot(p.x - x, p.y - y);
                // The search here keeps the first of two equal stations, while the method takes
                // the later one. A tie would therefore make the expectation wrong, so the
                // coordinates are chosen to avoid it and this line proves it.
                ASSERT_NE(d, best) << "the fixture must be free of ties";
                if (d < best) best = d, value = p.value;
            }
            EXPECT_EQ(m->ResultGrid()[r][c], static_cast<float>(value)) << r << "," << c;
        }
    }
    // A point halfway between stations 3 and 6 in the list, with a third
    // one nearer to neither: the later one wins.
    std::vector<double> weights(st.size() + 1);
    // The point is (2320, 2590). Its offsets to the two stations are 320 and 410 in size, whole
    // numbers, so the two distances are exactly equal at about 520.1. The next station, number 5,
    // is about 1078 away. A result of 3 would mean the earlier station won.
    EXPECT_EQ(m->ThiessenValue(0, weights.data(), (2640 + 2000) / 2.0, (2180 + 3000) / 2.0), 6.0f);
    m->FreeMemory();
}

TEST(Regression, SectionsAndTrendFollowTheLaw) {
    struct Case {
        const char* what;
        float h1, h2, t0;
        double z;
        int section;  // the section whose intercept and gradient apply
    };
    // Entry 0 is a filler, so that the index is the section number 1 to 3, as in RegressionParams.
    const float c[4] = {0, 1.5f, 2.5f, 4.0f}, g[4] = {0, 0.002f, 0.001f, -0.0005f};
    const float tx = 0.0001f, ty = -0.0002f;
    const double x = 31000, y = 52000;
    // A t0 of -20000 lies below the nodata bound and switches the trend off. The two cases with h1
    // > h2 fix the order of the checks: at z=1000 the height is both below h1=1500 and above
    // h2=500, and section 3 wins, so the upper bound is decided first.
    const std::vector<Case> cases = {
        {"lower bound belongs to section 2", 500, 1500, -20000, 500, 2},
        {"upper bound belongs to section 2", 500, 1500, -20000, 1500, 2},
        {"below the lower bound", 500, 1500, -20000, 499.9, 1},
        {"above the upper bound", 500, 1500, -20000, 1500.1, 3},
        {"h1 > h2: above h2 but below h1 is section 3", 1500, 500, -20000, 1000, 3},
        {"h1 > h2: below both is section 1", 1500, 500, -20000, 400, 1},
        {"trend in section 1", 500, 1500, 3, 200, 1},
        {"trend in section 2", 500, 1500, 3, 800, 2},
        {"trend in section 3", 500, 1500, 3, 2000, 3},
    };
    for (const Case& k : cases) {
        RegressionParams p;
        for (int i = 1; i <= 3; ++i) p.c[i] = c[i], p.g[i] = g[i];
        p.h1 = k.h1;
        p.h2 = k.h2;
        p.t0 = k.t0;
        p.tx = tx;
        p.ty = ty;
        double expected = c[k.section] + static_cast<double>(g[k.section]) * k.z;
        if (k.t0 > -9999) {
            const double base = k.t0 + static_cast<double>(tx) * x + static_cast<double>(ty) * y;
            // The trend replaces the intercept of section 1; the other sections keep their offset
            // from it. At z=800 the base is 3 + 3.1 - 10.4 = -4.3, and -4.3 - 1.5 + 2.5 + 0.8
            // gives -2.5. In section 1 both intercepts cancel out.
            expected = base - c[1] + c[k.section] + static_cast<double>(g[k.section]) * k.z;
        }
        ExpectRelative(RegressionLaw(p, 9999, x, y, k.z), expected, k.what);
    }
    RegressionParams invalid;
    invalid.c[1] = -10000;
    EXPECT_EQ(RegressionLaw(invalid, 9999, x, y, 100), -10000.0f);
}

// Two regions, codes 5 (columns 1 and 2) and 9 (column 3); cell (1, 2) lies
// in the transition, with weight 0.3 of region 9.
struct RegionWorld {
    RegionWorld()
        : codes(2, 3, 5), weights1(2, 3, 1), codes2(2, 3, 0), weights2(2, 3, 0), codeMap(10, 0), table(3) {
        for (int r = 1; r <= 2; ++r) codes.data()[r][3] = 9;
        // The two weights of cell (1, 2) add up to 1. In the other cells region 1's weight stays 1
        // and the second layer is 0.
        weights1.data()[1][2] = 0.7f;
        codes2.data()[1][2] = 9;
        weights2.data()[1][2] = 0.3f;
        // Maps a region code to its row in the table; 0 marks a code that is no region. The vector
        // has ten entries so that the largest code, 9, is a valid index.
        codeMap[5] = 1;
        codeMap[9] = 2;
        // Row 0 stays unused. The last three numbers follow from the layout: mean row 1.5 and mean
        // column 1.5 over four cells for region 5, then row 1.5 and column 3 over two cells for
        // region 9.
        table[1] = {1, 1, 1.5, 1.5, 4};
        table[2] = {1, 3, 1.5, 3, 2};
        w.Register(6, "regression_regions", codes.data());
        w.Register(7, "regression_weights1", weights1.data());
        w.Register(8, "regression_regions2", codes2.data());
        w.Register(9, "regression_weights2", weights2.data());
    }
    // The arguments point into table and codeMap, so this object must outlive the variable built
    // from them, and neither vector may be resized meanwhile.
    MeteoArgs Args(const MeteoSection& s) {
        MeteoArgs a = w.Args(s.Text("temperature"));
        a.regions = table.data();
        a.regionCount = 2;
        a.largestRegionCode = 9;
        a.regionCodeMap = codeMap.data();
        return a;
    }
    MeteoWorld w;
    test::OwnedGrid codes, weights1, codes2, weights2;
    std::vector<int> codeMap;
    std::vector<region_entry> table;
};

TEST(Regression, RegionsAreBlendedAndOneInvalidLawGivesMissing) {
    RegionWorld rw;
    MeteoWorld& w = rw.w;
    // Region 5: 1 + 0.01 z below 500 m; region 9: 10 in the first step, no law in the second.
    const std::vector<float> lawA = {1, 0.01f, 500, 2, 0.005f, 1500, 3, 0.001f, -20000, 0, 0};
    std::vector<float> lawB = {10, 0, 500, 10, 0, 1500, 10, 0, -20000, 0, 0};
    std::string b = test::RegressionRecord(2004, 1, 1, 0, lawB);
    // An invalid first intercept takes the law of region 9 away for the second hour.
    lawB[0] = -20000;
    b += test::RegressionRecord(2004, 1, 1, 1, lawB);
    MeteoSection s;
    s.method = 2;
    // One file for each region, in the order of the region table: a.bin belongs to region 5 and
    // b.bin to region 9.
    s.regressionLines = {w.Write("a.bin", test::RegressionRecord(2004, 1, 1, 0, lawA) +
                                              test::RegressionRecord(2004, 1, 1, 1, lawA)),
                         w.Write("b.bin", b)};
    int code = 0;
    auto m = w.Build(rw.Args(s), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    Step(*m);
    float** g = m->ResultGrid();
    // With 300 m in the cells this is 4, so the blend in cell (1, 2) is 0.7 * 4 + 0.3 * 10 = 5.8.
    const float a = 1 + 0.01f * 300;
    EXPECT_FLOAT_EQ(g[1][1], a);
    EXPECT_FLOAT_EQ(g[1][2], 0.7f * a + 0.3f * 10);
    EXPECT_FLOAT_EQ(g[1][3], 10);
    m->ReadNextStep();
    Step(*m);
    // Region 9 has no law now: its own cells keep their value, the blend is missing.
    EXPECT_FLOAT_EQ(g[1][1], a);
    // Asked directly, the law gives the plain missing value; the limits are applied later, within
    // the step.
    EXPECT_EQ(m->RegressionValue(1, 2, 2500, 3500, 300), -10000.0f);
    EXPECT_EQ(g[1][2], -1000.0f);  // missing, then the lower limit's replacement
    EXPECT_FLOAT_EQ(g[1][3], 10);
    // A point outside every region takes the layers at the nearest region's mean cell.
    rw.codes.data()[2][1] = -9999;
    EXPECT_FLOAT_EQ(m->RegressionValue(2, 1, 1500, 2500, 300), a);
    m->FreeMemory();
}

TEST(Regression, UnknownRegionCodeInARegionGridIsError3) {
    RegionWorld rw;
    // Code 7 is below the largest code, so a range check alone would let it pass; its entry in
    // codeMap is 0. The cell's second weight is 0, yet the code is still reported.
    rw.codes2.data()[2][2] = 7;  // not a region of the table
    MeteoSection s;
    s.method = 2;
    s.regressionLines = {rw.w.Write("a.bin", test::RegressionRecord(2004, 1, 1, 0, {1})),
                         rw.w.Write("b.bin", test::RegressionRecord(2004, 1, 1, 0, {1}))};
    int code = 0;
    auto m = rw.w.Build(rw.Args(s), &code);
    EXPECT_EQ(code, 3);
    EXPECT_NE(rw.w.out.str().find("(regression_regions2) for temperature: region code 7 in row 2, column 2 is not in "
                                  "the region table\n"),
              std::string::npos)
        << rw.w.out.str();
}

TEST(Regression, InverseDistancePlusRegressionUsesWhatIsThere) {
    MeteoWorld w;
    const std::vector<float> law = {2, 0.01f, 5000, 2, 0.01f, 6000, 2, 0.01f, -20000, 0, 0};  // 5 at 300 m
    MeteoSection s;
    s.method = 3;
    s.maxDistance = "10";  // reaches only the cell the station stands in
    s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, law) +
                                              test::RegressionRecord(2004, 1, 1, 1, law))};
    int code = 0;
    auto m = Build(w, s, {{300, 1500, 3500}}, {{"9"}, {"-20000"}}, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    m->SetNoStationWarning(1);
    Step(*m);
    float** g = m->ResultGrid();
    const float r = 2 + 0.01f * 300;
    // Both parts count half: 0.5 * 5 + 0.5 * 9 = 7. The cells without a station in reach take the
    // full regression value 5, not half of it.
    EXPECT_FLOAT_EQ(g[1][1], static_cast<float>(r * 0.5) + 0.5f * 9);
    for (int c = 2; c <= 3; ++c) EXPECT_FLOAT_EQ(g[1][c], r) << c;
    EXPECT_FLOAT_EQ(g[2][1], r);
    // The message appears although the cell does get a value from the regression.
    EXPECT_NE(w.out.str().find("x=2500, y=3500 no station within the specified search radius!\n"),
              std::string::npos);
    // No valid station at all: the regression alone everywhere.
    m->ReadNextStep();
    Step(*m);
    EXPECT_FLOAT_EQ(g[1][1], r);
    m->FreeMemory();
}

TEST(ValueTail, ScalesLimitsAndAddsTheScenarioOnceToEachNewValue) {
    // Method 4 with equal values: every cell takes the value of the step.
    MeteoWorld w;
    MeteoSection s;
    s.method = 4;
    s.scaling = "2";
    s.lowerLimit = "0";
    s.lowerReplacement = "0";
    s.upperLimit = "100";
    s.upperReplacement = "100";
    // The second line picks how the change is applied: 1 adds it here, 2 multiplies in the tests
    // below. Twelve equal monthly values make the change independent of the date.
    s.scenario = "1\n1\n1\n1500 2500 5 5 5 5 5 5 5 5 5 5 5 5";
    const std::vector<Station> st = {{300, 1200, 2300}, {300, 3700, 3900}};
    struct Row {
        const char* values[2];
        float expected;  // in every cell
    };
    const std::vector<Row> rows = {
        {{"-1.5", "-1.5"}, 0 + 5},      // -3 is below the lower limit
        {{"125", "125"}, 100 + 5},      // 250 above the upper limit; the change may leave the range
        {{"25", "25"}, 50 + 5},         // 50 stays
        {{"-20000", "-20000"}, 50 + 5}, // no valid value: the cell keeps its value as it stands
        {{"10", "30"}, 0},              // nearest station (checked apart)
    };
    std::vector<std::vector<std::string>> data;
    for (const Row& r : rows) data.push_back({r.values[0], r.values[1]});
    int code = 0;
    auto m = Build(w, s, st, data, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    // The steps build on each other: the row without valid values expects the 55 left by the row
    // before it. Adding the change again would give 60. The last row is left out because its two
    // stations differ.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (i > 0) m->ReadNextStep();
        Step(*m);
        for (int r = 1; r <= w.kRows; ++r)
            for (int c = 1; c <= w.kCols; ++c)
                EXPECT_NEAR(m->ResultGrid()[r][c], rows[i].expected, 1e-5) << "step " << i << " " << r << "," << c;
    }
    // Entry 15 follows the fourteen numbers given for the point and holds the change for the day
    // of the step.
    EXPECT_NEAR(m->ScenarioEntry(1, 15), 5, 1e-5);
    m->ReadNextStep();
    Step(*m);
    EXPECT_NEAR(m->ResultGrid()[2][1], 2 * 10 + 5, 1e-5);  // (1500, 2500) is nearest to the first station
    // Cell (1, 3) lies at (3500, 3500), about 447 from the second station and about 2594 from the
    // first, so it takes 30 and becomes 65.
    EXPECT_NEAR(m->ResultGrid()[1][3], 2 * 30 + 5, 1e-5);
    m->FreeMemory();
}

TEST(ValueTail, ScenarioValueOfTheDayLiesBetweenTheMidMonthValues) {
    struct Case {
        long day, month, year;
        double expected;
    };
    // February 1.0, March 2.0, April 4.0; multiplied into the value 1.
    const std::vector<Case> cases = {
        {15, 3, 2003, (15 + 28 - 16) / 28.0 * 2.0 + (16 - 15) / 28.0 * 1.0},
        {15, 3, 2004, (15 + 29 - 16) / 29.0 * 2.0 + (16 - 15) / 29.0 * 1.0},
        {16, 3, 2003, (16 - 15) / 31.0 * 4.0 + (31 - 16 + 15) / 31.0 * 2.0},
        {31, 3, 2003, (31 - 15) / 31.0 * 4.0 + (31 - 31 + 15) / 31.0 * 2.0},
        {1, 1, 2003, (1 + 31 - 16) / 31.0 * 3.0 + (16 - 1) / 31.0 * 9.0},  // December precedes January
    };
    for (const Case& k : cases) {
        MeteoWorld w;
        // Start and end year have to follow the case, as the data file holds a single row with
        // that date.
        w.startYear = k.year;
        w.endYear = k.year;
        MeteoSection s;
        s.method = 4;
        s.scenario = "1\n2\n1\n0 0 3 1 2 4 1 1 1 1 1 1 1 9";
        // Written out by hand because the row needs the date of the case. Its value is 1, so the
        // multiplied result is the factor itself.
        s.stationLines = {w.Write("st.txt", "s\nYY MM DD HH 300\nYY MM DD HH 1500\nYY MM DD HH 2500\nline 5\n" +
                                                std::to_string(k.year) + " " + std::to_string(k.month) + " " +
                                                std::to_string(k.day) + " 0 1\n")};
        MeteoArgs a = w.Args(s.Text("temperature"));
        a.startDay = k.day;
        a.startMonth = k.month;
        int code = 0;
        auto m = w.Build(a, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        Step(*m);
        EXPECT_NEAR(m->ScenarioEntry(1, 15), k.expected, 1e-6) << k.day << "." << k.month << "." << k.year;
        EXPECT_NEAR(m->ResultGrid()[1][1], k.expected, 1e-6);
        m->FreeMemory();
    }
}

TEST(GridList, WritesTheListedGridsOneEachStepThroughTheTail) {
    MeteoWorld w;
    w.Write("g1.asc", test::AsciiGrid({{1, 2, 3}, {-1, 60, 5}}));
    w.Write("g2.asc", test::AsciiGrid({{7, 8, 9}, {10, 11, 12}}));
    MeteoSection s;
    s.method = 9;
    s.stationLines = {w.Write("list.txt", "h1\nh2\nh3\nh4\nh5\n2004 1 1 0 " + w.Path("g1.asc") + "\n2004 1 1 1 " +
                                              w.Path("g2.asc") + "\n")};
    s.resultGrid = w.Path("r.asc");
    s.writeCode = 2;
    s.scaling = "2";
    s.lowerLimit = "0";
    s.lowerReplacement = "0";
    s.upperLimit = "100";
    s.upperReplacement = "100";
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    // Twice the listed values, then the limits: -1 becomes -2 and is replaced by 0, and 60 becomes
    // 120 and is replaced by 100.
    const std::vector<std::vector<float>> expected[2] = {{{2, 4, 6}, {0, 100, 10}}, {{14, 16, 18}, {20, 22, 24}}};
    for (int step = 0; step < 2; ++step) {
        if (step > 0) m->ReadNextStep();
        Step(*m);
        m->WriteResultGrid();
        // Each step writes a file of its own; the ending carries the hour, 000 and then 001.
        const std::string bytes = test::ReadFile(w.Path(step == 0 ? "r_0101.000" : "r_0101.001"));
        // Twelve floats of header come before the 2 x 3 cells, which follow row by row.
        ASSERT_EQ(bytes.size(), (12 + 6) * sizeof(float)) << step;
        std::vector<float> cells(6);
        // Copied rather than cast, since the bytes of a string need not be aligned for float.
        std::memcpy(cells.data(), bytes.data() + 12 * sizeof(float), cells.size() * sizeof(float));
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(cells[static_cast<std::size_t>(3 * r + c)], expected[step][r][c]);
    }
    m->FreeMemory();
}

TEST(InterpolationStep, SecondVariableOneHourOffFailsWith52BeforeAnyCell) {
    MeteoWorld w;
    MeteoSection s;
    int code = 0;
    auto first = Build(w, s, {{300, 1500, 2500}}, {{"1"}, {"2"}}, &code, "temperature");
    ASSERT_EQ(code, 0) << w.out.str();
    // The second row is dated hour 2, while the first variable goes on to hour 1. The first rows
    // agree, so the error can only come with the second step.
    const std::string rows = "2004 1 1 0 3\n2004 1 1 2 4\n";
    s.stationLines = {w.Write("wind.txt", "s\nYY MM DD HH 300\nYY MM DD HH 1500\nYY MM DD HH 2500\nline 5\n" + rows)};
    auto second = w.Build(s.Text("wind_speed"), &code, "wind_speed");
    ASSERT_EQ(code, 0) << w.out.str();
    Step(*first);
    // Called with the first variable's date instead of through Step, which would pass the second
    // variable its own date and so never show a difference.
    second->InterpolateStep(0, 1, 1, 2004);
    first->ReadNextStep();
    second->ReadNextStep();
    Step(*first);
    w.out.str("");
    EXPECT_EQ(test::ThrownCode([&] { second->InterpolateStep(1, 1, 1, 2004); }), 52);
    EXPECT_EQ(w.out.str(), "-----------------------------------------------------------------------------\n"
                           "error in date columns of wind_speed\n\n"
                           "first Meteo data set (this is the set from which data is get:\n1.1.2004 1. h\n\n"
                           "but in wind_speed:\n1.1.2004 2. h\n\n"
                           "-----------------------------------------------------------------------------\n");
    // A step that had computed any cell before checking the date would show 4 here.
    EXPECT_EQ(second->ResultGrid()[1][1], 3.0f);  // still the first step's value
    second->FreeMemory();
    first->FreeMemory();
}

TEST(InterpolationStep, ProgressLineCarriesTheScenarioNote) {
    for (int use : {0, 1}) {
        MeteoWorld w;
        MeteoSection s;
        s.scenario = use ? "1\n2\n1\n0 0 1 1 1 1 1 1 1 1 1 1 1 1" : "0";
        int code = 0;
        auto m = Build(w, s, {{300, 1500, 2500}}, {{"1"}}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        w.out.str("");
        Step(*m);  // hour 0 with output interval 24
        EXPECT_EQ(w.out.str(), use ? "         temperature 1.1.2004 0. h using scenarios!\n"
                                   : "         temperature 1.1.2004 0. h \n");
        m->FreeMemory();
    }
}

TEST(InterpolationStep, SameGridsAndMessagesAtOneAndFourThreadsUnderADynamicSchedule) {
    for (int method : {1, 3, 4}) {
        MeteoWorld w(61, 47);
        std::vector<Point> st;
        // A generator of its own gives the same stations in each run. Unsigned overflow wraps by
        // definition, and the low eight bits are dropped because they repeat after short periods.
        unsigned seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<double>((seed >> 8) % 100000) / 100000.0;
        };
        // Braces evaluate from left to right, so x, y and value are drawn in a fixed order. The
        // ranges cover the 47 by 61 cells of 1000, and the values from -5 to 15 are all valid.
        for (int i = 0; i < 40; ++i) st.push_back({1000 + 47000 * next(), 2000 + 61000 * next(), 20 * next() - 5});
        MeteoSection s;
        s.method = method;
        s.slope = "35";
        s.ratio = method == 4 ? "1" : "0.6";
        s.idwWeight = "1.7";
        s.maxDistance = "9000";
        // With t0 at 0 the trend is active here, so each cell's regression also depends on its x
        // and y.
        if (method == 3)
            s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, {1, 0.01f, 5000, 1, 0, 6000,
                                                                                         1, 0, 0, 1e-4f, 2e-5f}))};
        int code = 0;
        auto m = Build(w, s, Positions(st), {Values(st)}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        m->SetNoStationWarning(1);
        std::vector<std::vector<float>> grids;
        std::vector<std::string> outputs;
        // No ReadNextStep between the runs: both compute the same step from the same data.
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            // Applies to loops that take their schedule at run time. Chunks of one iteration are
            // handed out as threads become free, so the order of the work changes from run to run.
            omp_set_schedule(omp_sched_dynamic, 1);
            w.out.str("");
            Step(*m);
            outputs.push_back(w.out.str());
            std::vector<float> g;
            // Columns count from 1, so each row is copied from its second element on.
            for (int r = 1; r <= w.kRows; ++r) g.insert(g.end(), m->ResultGrid()[r] + 1, m->ResultGrid()[r] + 1 + w.kCols);
            grids.push_back(g);
            // Overwrite so that the next run must compute every cell again.
            for (int r = 1; r <= w.kRows; ++r)
                for (int c = 1; c <= w.kCols; ++c) m->ResultGrid()[r][c] = 0;
        }
        // The thread count would otherwise stay at 4 for the tests that follow.
        omp_set_num_threads(omp_get_num_procs());
        // Must hold before memcmp, which reads the length of the first grid from both.
        ASSERT_EQ(grids[0].size(), grids[1].size());
        // Compared bit by bit: even a last-digit difference from another order of summation would
        // fail.
        EXPECT_EQ(std::memcmp(grids[0].data(), grids[1].data(), grids[0].size() * sizeof(float)), 0) << method;
        EXPECT_EQ(outputs[0], outputs[1]) << method;
        // Makes sure there were messages whose order could differ. Method 4 has no search radius
        // and prints none.
        if (method != 4) {
            EXPECT_NE(outputs[0].find("no station within"), std::string::npos) << method;
        }
        m->FreeMemory();
    }
}

}  // namespace
}  // namespace tamsel
