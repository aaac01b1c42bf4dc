// The value of a meteorological variable at a map point, against the grid the
// interpolation step computes and against values worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "tests/control/settings_fixture.h"
#include "tests/meteo/meteo_fixture.h"

namespace tamsel {
namespace {

using test::MeteoSection;
using test::MeteoWorld;
using test::Station;
using test::StationText;

constexpr double kPi = 3.14159265358979323846;

// Ten significant digits are more than a float can hold, so a number that goes through a station
// file as text keeps its float precision.
std::string Text(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// The model's coordinate grids hold the lower-left corner of each cell.
void UseCornerCoordinates(MeteoWorld& w) {
    // Rows count from 1 at the north edge, so y falls as r grows. With 5 rows and 6 columns, cell
    // (2, 3) gets x = 3000, y = 5000 and height 200 + 37 * 15 = 755. No two cells share a height,
    // so a value taken with another cell's height shows up.
    for (int r = 1; r <= w.kRows; ++r) {
        for (int c = 1; c <= w.kCols; ++c) {
            w.coordX.data()[r][c] = 1000.0f + static_cast<float>(c - 1) * 1000.0f;
            w.coordY.data()[r][c] = 2000.0f + static_cast<float>(w.kRows - r) * 1000.0f;
            w.height.data()[r][c] = 200.0f + 37.0f * static_cast<float>(r * w.kCols + c);
        }
    }
}

// A 3 x 3 station lattice turned by 30 degrees over the grid, with distinct values.
std::vector<Station> Lattice() {
    // Station k = 3 * i + j: j steps 2600 along the turned axis, i steps 2300 at right angles to
    // it. The first station lies at (2700, 1800), the one for i = 1, j = 0 at about (1550, 3792).
    std::vector<Station> st;
    const double a = 30 * kPi / 180;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            st.push_back({250.0 + 40 * (3 * i + j), 1500 + j * 2600 * std::cos(a) - i * 2300 * std::sin(a) + 1200,
                          1800 + j * 2600 * std::sin(a) + i * 2300 * std::cos(a)});
    return st;
}

std::vector<std::string> Values(std::size_t n, double base) {
    std::vector<std::string> v;
    // The squared term bends the series, so it is not linear in k: base 3 starts with 3, 5, 7.6,
    // 8.1.
    for (std::size_t k = 0; k < n; ++k) v.push_back(Text(base + 1.7 * k + 0.3 * (k % 3) * (k % 3)));
    return v;
}

// The grid from InterpolateStep is the reference for ValueAtPoint, so changing one calculation
// without the other fails here. The comparison works because each query point is exactly the
// coordinate and height stored for the cell.
TEST(PointValue, AtACellCornerEqualsTheCellsInterpolatedValue) {
    struct Case {
        const char* what;
        int method;
        const char* ratio;
        const char* slope;
        const char* maxDistance;
    };
    // With the reach of 1600, cell (5, 1) at (1000, 2000) is about 1712 from its nearest station
    // at (2700, 1800), before any anisotropy is applied.
    const std::vector<Case> cases = {
        {"inverse distance", 1, "1", "0", "100000"},
        {"inverse distance, anisotropic", 1, "0.6", "25", "100000"},
        {"regression", 2, "1", "0", "100000"},
        {"inverse distance and regression", 3, "1", "0", "100000"},
        {"inverse distance and regression, stations out of reach of some cells", 3, "0.7", "-40", "1600"},
        {"nearest station", 4, "1", "0", "100000"},
        {"bilinear on a turned mesh", 5, "1", "0", "100000"},
    };
    // Three sections of the altitude law, no trend.
    const std::vector<float> law = {2, 0.01f, 400, 1, 0.0125f, 700, 0.5f, 0.0132f, -20000, 0, 0};
    for (const Case& k : cases) {
        MeteoWorld w(5, 6);
        UseCornerCoordinates(w);
        MeteoSection s;
        s.method = k.method;
        s.ratio = k.ratio;
        s.slope = k.slope;
        s.maxDistance = k.maxDistance;
        // The factor 1.5 has to be applied on both paths. The limits stay out of the way: the
        // largest station value, 17.8, becomes 26.7.
        s.scaling = "1.5";
        s.lowerLimit = "-100";
        s.lowerReplacement = "-100";
        s.upperLimit = "100";
        s.upperReplacement = "100";
        // The two scenario points sit on the corners of cells (5, 1) and (1, 6) and carry
        // different monthly values, so the change can vary over the grid and has to be evaluated
        // at the queried point.
        s.scenario = "1\n1\n2\n1000 2000 1 1 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n"
                     "6000 6000 1 1 -0.25 -0.25 -0.25 -0.25 -0.25 -0.25 -0.25 -0.25 -0.25 -0.25";
        const std::vector<Station> st = Lattice();
        s.stationLines = {w.Write("st.txt", StationText(st, {Values(st.size(), 3.0)}))};
        // The law lists intercept, gradient and upper bound for each section. Sections 1 and 2
        // both give 6 at 400; sections 2 and 3 give 9.75 and 9.74 at 700.
        s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, law))};
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << k.what << w.out.str();
        long h, d, mo, y;
        m->GetActualDate(&h, &d, &mo, &y);
        m->InterpolateStep(h, d, mo, y);
        // The caller supplies the working array, with one entry more than there are stations.
        std::vector<double> weights(st.size() + 1);
        for (int r = 1; r <= w.kRows; ++r) {
            for (int c = 1; c <= w.kCols; ++c) {
                const float x = w.coordX.data()[r][c], yy = w.coordY.data()[r][c];
                const float v = m->ValueAtPoint(weights.data(), x, yy, w.height.data()[r][c]);
                EXPECT_FLOAT_EQ(v, m->ResultGrid()[r][c]) << k.what << " cell " << r << "," << c;
            }
        }
        m->FreeMemory();
    }
}

// The only station is far beyond the reach of 10, so inverse distance contributes nothing and the
// result rests on the law alone, or on nothing at all.
TEST(PointValue, InverseDistanceAndRegressionUseWhatIsThere) {
    struct Case {
        const char* what;
        float c1;  // the law's first intercept; below -N: no law
        const char* scaling;
        double expected;
    };
    // One station far away; the law 2 + 0.01 z at z = 500 gives 7.
    const std::vector<Case> cases = {
        {"regression alone, scaled and limited", 2, "20", 100},  // 140 is above the limit 100
        {"regression alone, scaled", 2, "2", 14},
        {"neither: missing, unscaled even with the scaling 0", -20000, "0", -10000},
    };
    // In the last case a scaled missing value would become 0 instead of -10000, which would pass
    // for a real temperature.
    for (const Case& k : cases) {
        MeteoWorld w;
        MeteoSection s;
        s.method = 3;
        s.maxDistance = "10";
        s.scaling = k.scaling;
        s.upperLimit = "100";
        s.upperReplacement = "100";
        // All three sections carry the same line, so the result at z = 500 does not depend on
        // which section is picked.
        const std::vector<float> law = {k.c1, 0.01f, 0, k.c1, 0.01f, 5000, k.c1, 0.01f, -20000, 0, 0};
        s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, law))};
        s.stationLines = {w.Write("st.txt", StationText({{300, 90000, 90000}}, {{"5"}}))};
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << w.out.str();
        double weights[2] = {};
        EXPECT_FLOAT_EQ(m->ValueAtPoint(weights, 1500, 2500, 500), static_cast<float>(k.expected)) << k.what;
        m->FreeMemory();
    }
}

TEST(PointValue, GradientFormsAndTheSplineMethodUseTheNearestStationsOrTheCellsElevation) {
    MeteoWorld w(5, 6);
    UseCornerCoordinates(w);
    const std::vector<Station> st = Lattice();
    std::vector<std::string> a, b;
    // Station k gets a = k + 1 and b = 0.001 (k + 1), so a result reveals which station it came
    // from.
    for (std::size_t k = 0; k < st.size(); ++k) {
        a.push_back(Text(1.0 + static_cast<double>(k)));
        b.push_back(Text(0.001 * static_cast<double>(k + 1)));
    }
    // A point inside cell (2, 3), away from its corner.
    const float px = 3000 + 400, py = 2000 + 3000 + 300, pz = 1234;
    const int row = 2, col = 3;
    const double cx = w.coordX.data()[row][col], cy = w.coordY.data()[row][col];
    std::size_t nearest = 0;
    // The distance is measured from the cell's stored coordinates, not from the point, and <= lets
    // the later station win a tie. From (3000, 5000) this finds index 4, about 807 away, so method
    // 7 expects 5 and method 8 expects 5 + 0.005 * 1234 = 11.17.
    for (std::size_t k = 1; k < st.size(); ++k)
        if (std::hypot(st[k].x - cx, st[k].y - cy) <= std::hypot(st[nearest].x - cx, st[nearest].y - cy)) nearest = k;
    struct Case {
        int method;
        double expected;
    };
    const double an = 1.0 + static_cast<double>(nearest), bn = 0.001 * static_cast<double>(nearest + 1);
    const std::vector<Case> cases = {
        {7, an},            // the station nearest the cell, not a spline value
        {8, an + bn * pz},  // the gradient law at the point's own elevation
    };
    for (const Case& k : cases) {
        MeteoSection s;
        s.method = k.method;
        s.stationLines = {w.Write("a.txt", StationText(st, {a}))};
        // Method 8 needs the second file for the gradients; method 7 runs on the first alone.
        if (k.method == 8) s.stationLines.push_back(w.Write("b.txt", StationText(st, {b})));
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << w.out.str();
        std::vector<double> weights(st.size() + 1);
        EXPECT_NEAR(m->ValueAtPoint(weights.data(), px, py, pz), k.expected, 1e-5) << k.method;
        m->FreeMemory();
    }
    // Method 6 with equal values at every station: a + b times the grid
    // elevation of the point's cell, whatever elevation is passed.
    MeteoSection s;
    // Equal values leave nothing to the spatial interpolation, so only the elevation matters: the
    // cell's 755 gives 1 + 7.55 = 8.55, whereas the passed 0 and 5000 would give 1 and 51.
    s.method = 6;
    s.stationLines = {w.Write("a.txt", StationText(st, {std::vector<std::string>(st.size(), "1")})),
                      w.Write("b.txt", StationText(st, {std::vector<std::string>(st.size(), "0.01")}))};
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    std::vector<double> weights(st.size() + 1);
    const double expected = 1 + 0.01 * w.height.data()[row][col];
    for (float z : {0.0f, 5000.0f}) EXPECT_NEAR(m->ValueAtPoint(weights.data(), px, py, z), expected, 1e-5) << z;
    m->FreeMemory();
}

TEST(PointValue, AListedGridIsReadOnceForThePointAndTheStep) {
    MeteoWorld w;
    const std::string grid = w.Write("g1.asc", test::AsciiGrid({{1, 2, 3}, {4, 5, 6}}));
    MeteoSection s;
    s.method = 9;
    // Five header lines come before the first entry, which is a date and hour followed by the
    // grid's path.
    s.stationLines = {w.Write("list.txt", "h1\nh2\nh3\nh4\nh5\n2004 1 1 0 " + grid + "\n")};
    s.scaling = "2";
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    double weights[1] = {};
    struct Probe {
        const char* what;
        float x, y;
        double expected;
    };
    const std::vector<Probe> probes = {
        {"cell (1, 3)", 3500, 3500, 6},
        {"west and south of the grid: the last row's first cell", -5000, -7000, 8},
        {"east and north of the grid: the first row's last cell", 90000, 90000, 6},
    };
    // The points are queried before the file is replaced, so the grid must be in memory by then.
    // Points outside are clamped to the edge cell: 4 in the last row's first cell, times 2, gives
    // 8.
    for (const Probe& p : probes) EXPECT_FLOAT_EQ(m->ValueAtPoint(weights, p.x, p.y, 0), p.expected) << p.what;
    // The step takes the grid it has: another file under the name is not read.
    w.Write("g1.asc", test::AsciiGrid({{50, 50, 50}, {50, 50, 50}}));
    long h, d, mo, y;
    m->GetActualDate(&h, &d, &mo, &y);
    m->InterpolateStep(h, d, mo, y);
    // A reread would give 100 here. Scaling the stored grid in place during the point queries
    // would give 4 or more.
    EXPECT_FLOAT_EQ(m->ResultGrid()[1][1], 2);  // scaled once
    EXPECT_FLOAT_EQ(m->ResultGrid()[2][3], 12);
    m->FreeMemory();
}

TEST(PointValue, SetsTheScenarioValuesOfTheVariablesDay) {
    // 15 March 2003: (27/28) of March's value and (1/28) of February's.
    MeteoWorld w;
    w.startYear = w.endYear = 2003;
    MeteoSection s;
    s.method = 4;
    // After the coordinates come twelve monthly values, January to December. February's 1, March's
    // 2 and April's 4 differ, so blending March with the wrong neighbour changes the result.
    s.scenario = "1\n2\n1\n0 0 3 1 2 4 1 1 1 1 1 1 1 9";
    s.stationLines = {w.Write("st.txt", "s\nYY MM DD HH 300\nYY MM DD HH 1500\nYY MM DD HH 2500\nline 5\n"
                                        "2003 3 15 0 10\n")};
    MeteoArgs a = w.Args(s.Text("temperature"));
    a.startDay = 15;
    a.startMonth = 3;
    int code = 0;
    auto m = w.Build(a, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    double weights[2] = {};
    // This is 55/28, about 1.964, so the station's 10 becomes about 19.64.
    const double change = 27.0 / 28.0 * 2.0 + 1.0 / 28.0 * 1.0;
    EXPECT_NEAR(m->ValueAtPoint(weights, 2500, 2500, 0), 10 * change, 1e-5);
    // The entry is read after ValueAtPoint, with no InterpolateStep in this test, so the step
    // cannot be what filled it.
    EXPECT_NEAR(m->ScenarioEntry(1, 15), change, 1e-6);
    m->FreeMemory();
}

}  // namespace
}  // namespace tamsel
