// The station-mesh methods of a meteorological variable: the mesh estimate,
// bilinear interpolation (methods 5, 6) and the spline surface (7, 8),
// against fields whose values the test knows everywhere.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "tests/meteo/meteo_fixture.h"

namespace tamsel {
namespace {

using test::MeteoProbe;
using test::MeteoSection;
using test::MeteoWorld;
using test::Station;
using test::StationText;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMissing = -10000.0;  // -1 - nodata for the sections' nodata 9999
// Also lies below the -9999 cut in Idw, so the reference calculation leaves out the same stations
// as the variable under test.
constexpr double kAbsent = -20000.0;   // a station value outside the nodata bound

struct Node {
    double x, y;
};

using Field = double (*)(double, double);

// rows x cols stations from (ox, oy), rowSpacing apart along a row that runs
// in the direction angle (degrees), colSpacing apart along the columns at
// angle + 90. Listed row by row from the south-west.
std::vector<Node> Mesh(double ox, double oy, int rows, int cols, double rowSpacing, double colSpacing,
                       double angle) {
    const double a = angle * kPi / 180;
    std::vector<Node> nodes;
    // Node (i, j) lands at index i * cols + j. The tests rely on this when they blank a station:
    // in a mesh of 3 columns, index 4 is the second node of the second row, and its station
    // number, counted from 1, is 5.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            nodes.push_back({ox + j * rowSpacing * std::cos(a) - i * colSpacing * std::sin(a),
                             oy + j * rowSpacing * std::sin(a) + i * colSpacing * std::cos(a)});
    return nodes;
}

std::string Text(double v) {
    char b[40];
    // Ten significant digits keep the rounding of station values and coordinates far below the
    // tolerances of the comparisons, so the expected fields can be computed from the unrounded
    // doubles.
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// Station rows of one file: one row per step of the given values.
std::vector<std::vector<std::string>> Rows(const std::vector<std::vector<double>>& steps) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& step : steps) {
        std::vector<std::string> r;
        for (double v : step) r.push_back(Text(v));
        rows.push_back(r);
    }
    return rows;
}

std::vector<double> Sample(const std::vector<Node>& nodes, Field f) {
    // Values follow the order of the nodes. Build, Idw and the tests pair a value with its station
    // by index alone, so neither list may be reordered on its own.
    std::vector<double> v;
    for (const Node& n : nodes) v.push_back(f(n.x, n.y));
    return v;
}

// A variable on the stations with one station file per entry of files, each
// a list of steps.
std::unique_ptr<meteointerpol> Build(MeteoWorld& w, MeteoSection s, const std::vector<Node>& nodes,
                                     const std::vector<std::vector<std::vector<double>>>& files, int* code) {
    std::vector<Station> st;
    for (const Node& n : nodes) st.push_back({300, n.x, n.y});
    // The section arrives by value, so the caller's copy keeps its own station lines. They are
    // replaced by one line per entry of files: methods 5 and 7 are built with one file, methods 6
    // and 8 with a second one for the gradients.
    s.stationLines.clear();
    // Every file lists the same stations in the same order, with the file index in its name so
    // that the second does not overwrite the first.
    for (std::size_t f = 0; f < files.size(); ++f)
        s.stationLines.push_back(w.Write("st" + std::to_string(f) + ".txt", StationText(st, Rows(files[f]))));
    return w.Build(s.Text("temperature"), code);
}

// Advances the variable by one time step. Build has already loaded the first step, so the loaded
// values are interpolated before the next ones are read; the other order would skip the first
// step. After the call the result grid belongs to the step just interpolated, while the station
// values are already those of the following one.
void Step(meteointerpol& m) {
    long h, d, mo, y;
    m.GetActualDate(&h, &d, &mo, &y);
    m.InterpolateStep(h, d, mo, y);
    m.ReadNextStep();
}

// Rotation by -slope about the grid origin, as a matrix.
Node Rotate(double x, double y, double slope) {
    // The origin is (1000, 2000). With a slope of 30 degrees, a point offset by (2598, 1500) from
    // it turns to an offset of about (3000, 0): a mesh row running at 30 degrees becomes parallel
    // to the x axis.
    const double dx = x - 1000, dy = y - 2000;
    return {1000 + dx * std::cos(slope) + dy * std::sin(slope), 2000 - dx * std::sin(slope) + dy * std::cos(slope)};
}

// Inverse distance with power 2 in the frame turned by slope, x distances
// scaled by ratio; kMissing without a valid station within dmax.
double Idw(const std::vector<Node>& nodes, const std::vector<double>& values, double x, double y, double slope = 0,
           double ratio = 1, double dmax = 1e5) {
    const Node p = Rotate(x, y, slope);
    double sw = 0, swv = 0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        // Skips stations without a value. The cut is fixed at -9999, so it suits values given as
        // kAbsent but not a section with a smaller nodata bound.
        if (values[k] < -9999) continue;
        const Node q = Rotate(nodes[k].x, nodes[k].y, slope);
        double d2 = std::pow((q.x - p.x) * ratio, 2) + std::pow(q.y - p.y, 2);
        // A station exactly on the point gets weight 1 instead of a division by zero. It dominates
        // without being the only one: a station 4000 m away still adds a weight of 1 / 16000000,
        // so the result is close to the station's value but not equal to it.
        if (d2 == 0) d2 = 1;
        // The radius applies to the distance after turning and scaling, and a station at exactly
        // dmax still counts.
        if (d2 > dmax * dmax) continue;
        sw += 1 / d2;
        swv += values[k] / d2;
    }
    // The weight sum stays 0 only when no station passed both checks. The constant is returned
    // unchanged, which lets callers compare the result with kMissing exactly.
    return sw == 0 ? kMissing : swv / sw;
}

void ExpectClose(double actual, double expected, const std::string& what, double relative = 1e-5) {
    // The tolerance is relative for values above 1 in magnitude and absolute below, so expected
    // values near 0 do not demand an impossible precision. At 1e-5, an expected 10 may differ by
    // 0.0001 and an expected 0.003 by 0.00001.
    EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::fabs(expected))) << what;
}

std::string Where(int r, int c) { return std::to_string(r) + "," + std::to_string(c); }

// Builds a variable on a 4 x 4 mesh for each case and checks what the estimate leaves behind:
// slope, ratio, the rotated coordinate grid and the reported distances. No step is interpolated,
// so the constant station value of 1 plays no part.
TEST(MeshEstimate, DirectionSpacingAndFrameOfTurnedAndAxisParallelMeshes) {
    struct Case {
        const char* what;
        double angle, rowSpacing, colSpacing;
        // The expected slope of the frame, which need not equal the angle of the rows: rows at 120
        // degrees give 30, because the columns then define the horizontal direction. The reported
        // distances swap with it, 4000 m horizontally and 3000 m vertically.
        double slope;  // degrees
        // The ratio is expected to be 0.995 in a turned frame and exactly 1 in an axis-parallel
        // one; the test below uses ratio < 1 as the mark of a turned frame.
        float ratio;
        const char* spacing;  // the two mean-distance lines
    };
    const std::vector<Case> cases = {
        {"turned by 30 degrees, closer along its rows", 30, 3000, 4000, 30, 0.995f,
         "avg. horizontal distance: 3000 m\navg. vertical   distance: 4000 m\n"},
        {"axis-parallel, closer along its rows", 0, 3000, 4000, 0, 1,
         "avg. horizontal distance: 3000 m\navg. vertical   distance: 4000 m\n"},
        {"axis-parallel, closer along its columns", 0, 4000, 3000, 0, 1,
         "avg. horizontal distance: 4000 m\navg. vertical   distance: 3000 m\n"},
        // Rows at 120 degrees fold to -60 (bin 12); the frame turns by 30,
        // which lays the columns east-west.
        {"dominant direction 120 degrees", 120, 3000, 4000, 30, 0.995f,
         "avg. horizontal distance: 4000 m\navg. vertical   distance: 3000 m\n"},
    };
    for (const Case& c : cases) {
        MeteoWorld w(6, 6);
        MeteoSection s;
        s.method = 5;
        // Slope and ratio are set to values that no case expects, so a section value that survived
        // the estimate would fail the checks below.
        s.slope = "10";  // replaced by the estimate
        s.ratio = "0.5";
        const std::vector<Node> nodes = Mesh(2000, 3000, 4, 4, c.rowSpacing, c.colSpacing, c.angle);
        int code = 0;
        auto m = Build(w, s, nodes, {{Sample(nodes, [](double, double) { return 1.0; })}}, &code);
        ASSERT_EQ(code, 0) << c.what << w.out.str();
        EXPECT_NEAR(m->AnisotropySlope(), c.slope * kPi / 180, 1e-6) << c.what;
        EXPECT_FLOAT_EQ(m->AnisotropyRatio(), c.ratio) << c.what;
        MeteoProbe probe(w);
        // The rotated x coordinates are expected to be registered only for a turned frame; Find
        // gives 0 for a name that is not registered.
        EXPECT_EQ(probe.Find("CoordXRot_temperature") > 0, c.ratio < 1) << c.what;
        const std::string lines = "calculating average horizontal and vertical distance to the next station...\n" +
                                  std::string(c.spacing) + "choosing look-up-stations..." + std::string(6, '.') + "\n";
        EXPECT_NE(w.out.str().find(lines), std::string::npos)
            << c.what << "\n" << w.out.str();
        m->FreeMemory();
    }
}

// The xy term makes this a field that bilinear interpolation reproduces exactly on an
// axis-parallel mesh, but plain linear interpolation would not. On a turned mesh the term brings
// in squares of the frame coordinates, so the test with the turned mesh uses a linear field
// instead.
double Bilinear(double x, double y) { return 2 + 0.001 * x - 0.0005 * y + 1e-7 * x * y; }
double Gradient(double x, double y) { return 0.004 - 1e-6 * x + 2e-7 * y; }

// A 3 x 3 mesh over an 8 x 8 grid (cell centres 1500..8500, 2500..9500):
// the eighth column lies east of the mesh, the southern mesh row on the
// centres of the last grid row.
std::vector<Node> ThreeByThree() { return Mesh(1200, 2500, 3, 3, 3600, 3800, 0); }

// Runs three steps through one variable: complete values, a missing centre station, and complete
// values raised by 1. The third step shows that the fallback of the second does not stick and that
// the new values are really used.
TEST(BilinearMethod, ReproducesABilinearFieldInsideAndFallsBackAtTheBorderAndForAMissingCorner) {
    MeteoWorld w(8, 8);
    const std::vector<Node> nodes = ThreeByThree();
    const std::vector<double> f = Sample(nodes, Bilinear);
    std::vector<double> centreMissing = f;
    // Index 4 is the centre of the 3 x 3 mesh, at (4800, 6300). Without it no cell has four valid
    // corners, so the whole grid must fall back to inverse distance.
    centreMissing[4] = kAbsent;
    std::vector<double> raised = f;
    for (double& v : raised) v += 1;
    MeteoSection s;
    s.method = 5;
    int code = 0;
    auto m = Build(w, s, nodes, {{f, centreMissing, raised}}, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    // A cell due west of its nearest station takes it as south-east corner.
    EXPECT_EQ(m->Corner(0, 8, 4, 4), 2);
    // The cell in row 8, column 4 has its centre at (4500, 2500). It lies between station 1 at
    // (1200, 2500) and station 2 at (4800, 2500), which are its south-west and south-east corners.
    EXPECT_EQ(m->Corner(0, 8, 4, 3), 1);
    const std::vector<std::vector<double>> steps = {f, centreMissing, raised};
    for (int h = 0; h < 3; ++h) {
        Step(*m);
        for (int r = 1; r <= w.kRows; ++r) {
            for (int c = 1; c <= w.kCols; ++c) {
                const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c];
                // Every cell's four corners include the centre station.
                const bool bilinear = x < 8400 && h != 1;
                // Cells outside the mesh or without all corners are compared with inverse distance
                // over the stations still valid in this step, with slope 0 and ratio 1 because the
                // mesh is axis-parallel.
                const double expected = bilinear ? Bilinear(x, y) + (h == 2 ? 1 : 0) : Idw(nodes, steps[h], x, y);
                ExpectClose(m->ResultGrid()[r][c], expected, "hour " + std::to_string(h) + " " + Where(r, c));
            }
        }
    }
    m->FreeMemory();
}

TEST(BilinearMethod, TurnedMeshReproducesALinearFieldInsideItsFrame) {
    MeteoWorld w(12, 12);
    // Stations on a mesh turned by 30 degrees about the grid origin.
    std::vector<Node> nodes;
    const double slope = 30 * kPi / 180;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 7; ++j) {
            // Offsets in the turned frame, where the mesh is a plain rectangle. The next lines
            // turn them back by +30 degrees, the inverse of Rotate, to get map coordinates.
            const double rx = -1000 + 3000 * j, ry = -7000 + 4000 * i;
            nodes.push_back({1000 + rx * std::cos(slope) - ry * std::sin(slope),
                             2000 + rx * std::sin(slope) + ry * std::cos(slope)});
        }
    }
    auto linear = [](double x, double y) { return 4 + 0.0007 * x + 0.0003 * y; };
    MeteoSection s;
    s.method = 5;
    int code = 0;
    auto m = Build(w, s, nodes, {{Sample(nodes, linear)}}, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    // Stops the test on a wrong slope, because the expectations below are themselves computed with
    // the estimated slope.
    ASSERT_NEAR(m->AnisotropySlope(), slope, 1e-6);
    Step(*m);
    int inside = 0, outside = 0;
    for (int r = 1; r <= w.kRows; ++r) {
        for (int c = 1; c <= w.kCols; ++c) {
            const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c];
            // Whether a cell lies in the mesh is decided in the turned frame. The north-western
            // cell, offset by (500, 11500) from the origin, turns to a y offset of about 9709 and
            // so lies beyond the northern mesh edge at 9000.
            const Node p = Rotate(x, y, m->AnisotropySlope());
            // Strictly inside the mesh, whose frame coordinates run from
            // -1000 to 17000 and -7000 to 9000 about the origin.
            const bool in = p.x - 1000 > -999 && p.x - 1000 < 16999 && p.y - 2000 > -6999 && p.y - 2000 < 8999;
            // The fallback must measure distances in the same turned frame and with x distances
            // scaled by 0.995, so the estimated anisotropy reaches inverse distance as well.
            const double expected =
                in ? linear(x, y) : Idw(nodes, Sample(nodes, linear), x, y, m->AnisotropySlope(), 0.995);
            ExpectClose(m->ResultGrid()[r][c], expected, Where(r, c), 1e-4);
            ++(in ? inside : outside);
        }
    }
    // Both kinds of cell must occur, otherwise one branch of the expectation would go untested
    // without notice.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    m->FreeMemory();
}

// The first file holds the intercepts and the second the gradients. They are interpolated
// separately and joined per cell as intercept + gradient * elevation, and each falls back to
// inverse distance on its own.
TEST(BilinearMethod, GradientFormAddsTheSecondFileTimesElevation) {
    const std::vector<Node> nodes = ThreeByThree();
    const std::vector<double> a = Sample(nodes, Bilinear), b = Sample(nodes, Gradient);
    const std::vector<double> zero(nodes.size(), 0.0);
    {
        MeteoWorld w(8, 8);
        // The elevation differs along rows and columns, from 248 in cell (1, 1) to 584 in cell (8,
        // 8), so a swapped index or an elevation taken from another cell shows up in the sum.
        for (int r = 1; r <= w.kRows; ++r)
            for (int c = 1; c <= w.kCols; ++c) w.height.data()[r][c] = static_cast<float>(200 + 37 * r + 11 * c);
        MeteoSection s;
        s.method = 6;
        int code = 0;
        // The second step: every intercept is 0, the gradient term stays.
        auto m = Build(w, s, nodes, {{a, zero}, {b, b}}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        for (int h = 0; h < 2; ++h) {
            Step(*m);
            for (int r = 1; r <= w.kRows; ++r) {
                for (int c = 1; c <= w.kCols; ++c) {
                    const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c], z = w.height.data()[r][c];
                    const bool inside = x < 8400;
                    // In the second step the stations report 0 as a valid intercept. It must not
                    // be treated as missing: the result is then the gradient term alone.
                    const double intercept = h == 1 ? 0 : inside ? Bilinear(x, y) : Idw(nodes, a, x, y);
                    const double gradient = inside ? Gradient(x, y) : Idw(nodes, b, x, y);
                    ExpectClose(m->ResultGrid()[r][c], intercept + gradient * z,
                                "hour " + std::to_string(h) + " " + Where(r, c));
                }
            }
        }
        m->FreeMemory();
    }
    {
        // The gradient's centre station is missing and its fallback reaches
        // only cells next to a station: elsewhere the sum is missing.
        MeteoWorld w(8, 8);
        std::vector<double> gap = b;
        gap[4] = kAbsent;
        MeteoSection s;
        s.method = 6;
        s.maxDistance = "1500";
        // The lower limit is put far below kMissing so that the limit does not replace the missing
        // value the test looks for.
        s.lowerLimit = s.lowerReplacement = "-1e9";
        int code = 0;
        auto m = Build(w, s, nodes, {{a}, {gap}}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        Step(*m);
        int missing = 0;
        for (int r = 1; r <= w.kRows; ++r) {
            for (int c = 1; c <= w.kCols; ++c) {
                const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c];
                // Inside the mesh the intercept comes from its four corners and does not depend on
                // the radius of 1500 m; only cells east of the mesh need a station within reach.
                const double intercept = x < 8400 ? Bilinear(x, y) : Idw(nodes, a, x, y, 0, 1, 1500);
                // Every cell has the missing centre station among its corners, so the gradient is
                // inverse distance everywhere, even where the intercept is still bilinear.
                const double gradient = Idw(nodes, gap, x, y, 0, 1, 1500);
                // One missing part makes the sum missing. Otherwise kMissing would enter the sum
                // as if it were a number.
                const bool none = intercept == kMissing || gradient == kMissing;
                missing += none;
                // The height grid is left as the fixture supplies it here, and 300 is the
                // elevation expected in every cell.
                ExpectClose(m->ResultGrid()[r][c], none ? kMissing : intercept + gradient * 300, Where(r, c));
            }
        }
        EXPECT_GT(missing, 0);
        m->FreeMemory();
    }
}

// A 3 x 4 mesh whose nodes lie on cell centres of a 9 x 9 grid (centres
// 1500..9500, 2500..10500): the lattice nodes are the cells themselves, the
// ninth column lies on the eastern mesh column, where the splines end.
std::vector<Node> OnCellCentres() { return Mesh(1500, 2500, 4, 3, 4000, 3000, 0); }

// Both spline fields are linear, so the fitted surface should match them between the stations as
// well as at the stations.
double Plane(double x, double y) { return 4 + 0.0007 * x - 0.0003 * y; }
double Lapse(double x, double y) { return -0.0065 + 2e-7 * x + 1e-7 * y; }

// Checks the intercept surface alone (method 7) and with the gradient surface times elevation
// (method 8). The third case shrinks the radius to 500 m, which must change nothing in the first
// eight columns because the surface needs no search radius there.
TEST(SplineMethods, LinearFieldsInsideAndInverseDistanceWhereTheSurfaceEnds) {
    const std::vector<Node> nodes = OnCellCentres();
    const std::vector<double> a = Sample(nodes, Plane), b = Sample(nodes, Lapse);
    struct Case {
        int method;
        const char* dmax;
    };
    for (const Case& k : {Case{7, "100000"}, Case{8, "100000"}, Case{8, "500"}}) {
        MeteoWorld w(9, 9);
        for (int r = 1; r <= w.kRows; ++r)
            for (int c = 1; c <= w.kCols; ++c) w.height.data()[r][c] = static_cast<float>(150 + 41 * r + 13 * c);
        MeteoSection s;
        s.method = k.method;
        s.maxDistance = k.dmax;
        s.lowerLimit = s.lowerReplacement = "-1e9";
        int code = 0;
        auto m = k.method == 7 ? Build(w, s, nodes, {{a}}, &code) : Build(w, s, nodes, {{a}, {b}}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        EXPECT_EQ(m->MeshRows(), 4);
        EXPECT_EQ(m->MeshColumns(), 3);
        // Columns west to east, each north to south.
        EXPECT_EQ(m->MeshStation(1, 1), 10);
        EXPECT_EQ(m->MeshStation(4, 3), 3);
        Step(*m);
        const double dmax = std::stod(k.dmax);
        for (int r = 1; r <= w.kRows; ++r) {
            for (int c = 1; c <= w.kCols; ++c) {
                const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c], z = w.height.data()[r][c];
                double expected = 0;
                // The ninth column, at x = 9500, lies exactly on the eastern mesh column and
                // already counts as outside the surface.
                if (c < 9) {
                    expected = k.method == 7 ? Plane(x, y) : Plane(x, y) + Lapse(x, y) * z;
                } else {
                    // With a radius of 500 m only the rows at y = 2500, 5500 and 8500 have a
                    // station in reach, as these cells hold one themselves; the other six cells of
                    // the column are missing.
                    const double u = Idw(nodes, a, x, y, 0, 1, dmax), t = Idw(nodes, b, x, y, 0, 1, dmax);
                    expected = k.method == 7 ? u : (u == kMissing || t == kMissing ? kMissing : u + t * z);
                }
                ExpectClose(m->ResultGrid()[r][c], expected,
                            "method " + std::to_string(k.method) + " dmax " + k.dmax + " " + Where(r, c));
            }
        }
        m->FreeMemory();
    }
}

// All other stations report 5, so both the mesh methods and their fallback must give 5 everywhere.
// Taking the stored -1000 for a measurement would pull the cells around station 5 far away from
// that.
TEST(MeshMethods, AMissingStationIsNotFittedWhateverTheNodataBound) {
    // With nodata 999 a missing value is stored as -1000, far above -9999.
    const std::vector<Node> nodes = OnCellCentres();
    std::vector<double> values(nodes.size(), 5.0);
    values[4] = -5000;
    for (int method : {5, 7}) {
        MeteoWorld w(9, 9);
        MeteoSection s;
        s.method = method;
        s.nodata = "999";
        s.lowerLimit = s.lowerReplacement = "-1e9";
        int code = 0;
        auto m = Build(w, s, nodes, {{values}}, &code);
        ASSERT_EQ(code, 0) << w.out.str();
        // Station values count from 1, so index 4 of the test's list is values[5]. The -5000 from
        // the file has become -1 - 999 = -1000.
        EXPECT_EQ(m->Station(0).values[5], -1000);
        Step(*m);
        for (int r = 1; r <= w.kRows; ++r)
            for (int c = 1; c <= w.kCols; ++c)
                EXPECT_NEAR(m->ResultGrid()[r][c], 5.0, 1e-5) << "method " << method << " " << Where(r, c);
        m->FreeMemory();
    }
}

// Compares floats exactly, without a tolerance: weights that do not sum to precisely 1 must not
// disturb a field of equal values.
TEST(MeshMethods, EqualStationValuesGiveThatValueAndNoValidStationKeepsTheGrid) {
    // Every station reports 5.3, then none reports a value. The eastern grid
    // column falls back to inverse distance, which with the small radius
    // reaches only the cells the eastern stations stand in.
    const std::vector<Node> nodes = OnCellCentres();
    const std::vector<double> equal(nodes.size(), 5.3), absent(nodes.size(), kAbsent);
    for (int method : {5, 7}) {
        for (const char* dmax : {"100000", "500"}) {
            MeteoWorld w(9, 9);
            MeteoSection s;
            s.method = method;
            s.maxDistance = dmax;
            // A scaling other than 1 makes repeated scaling visible: 5.3 becomes 10.6 in the first
            // step and would become 21.2 if the kept grid were scaled again in the second.
            s.scaling = "2";
            s.lowerLimit = s.lowerReplacement = "-1e9";
            int code = 0;
            auto m = Build(w, s, nodes, {{equal, absent}}, &code);
            ASSERT_EQ(code, 0) << w.out.str();
            const std::string what = "method " + std::to_string(method) + " dmax " + dmax;
            Step(*m);
            std::vector<float> first;
            int missing = 0;
            for (int r = 1; r <= w.kRows; ++r) {
                for (int c = 1; c <= w.kCols; ++c) {
                    const double x = w.coordX.data()[r][c], y = w.coordY.data()[r][c];
                    // Idw serves here only to tell whether any station is within the radius; its
                    // value is not compared.
                    const bool reached = c < 9 || Idw(nodes, equal, x, y, 0, 1, std::stod(dmax)) != kMissing;
                    missing += !reached;
                    // Scaling applies to unreached cells too, so they hold -20000 rather than
                    // -10000.
                    const float expected = reached ? 5.3f * 2.0f : -10000.0f * 2.0f;
                    EXPECT_EQ(m->ResultGrid()[r][c], expected) << what << " " << Where(r, c);
                    first.push_back(m->ResultGrid()[r][c]);
                }
            }
            // Guards the setup: the small radius must leave some cells unreached and the large one
            // none. The conversion to std::string makes this compare the text and not two
            // pointers.
            EXPECT_EQ(missing > 0, std::string(dmax) == "500") << what;
            // No valid value: every cell keeps its value as it stands, not scaled again.
            Step(*m);
            for (int r = 1; r <= w.kRows; ++r)
                for (int c = 1; c <= w.kCols; ++c)
                    EXPECT_EQ(m->ResultGrid()[r][c], first[static_cast<std::size_t>((r - 1) * w.kCols + c - 1)])
                        << what << " " << Where(r, c);
            m->FreeMemory();
        }
    }
}

// Each case must end with code 70, a message that directly follows the common heading, and no grid
// left under the variable's name.
TEST(MeshMethods, StationsThatFormNoUsableMeshAreError70) {
    struct Case {
        const char* what;
        int method;
        std::vector<Node> nodes;
        const char* message;
    };
    std::vector<Node> unequal = OnCellCentres();
    // Index 2 is the last node of the southern row, so the columns from west to east keep 4, 4 and
    // 3 stations.
    unequal.erase(unequal.begin() + 2);  // the south-eastern station
    std::vector<Node> beside = OnCellCentres();
    // The mesh itself stays regular and only moves 100 km east, so the failure comes from its
    // position relative to the catchment.
    for (Node& n : beside) n.x += 100000;
    const std::string head = "Error converting the station coordinates into a grid:\n";
    const std::vector<Case> cases = {
        {"one station", 5, {{3000, 4000}},
         "the stations of temperature form no mesh: no station has a neighbour eastwards and no station has a "
         "neighbour northwards; interpolation method 5 needs at least two stations in each direction\n"},
        {"one mesh row", 7, Mesh(1500, 2500, 1, 3, 4000, 3000, 0),
         "the stations of temperature form no mesh: no station has a neighbour northwards; interpolation method 7 "
         "needs at least two stations in each direction\n"},
        {"columns of 4, 4 and 3 stations", 7, unequal,
         "The actual version of Tamsel-Ovo accepts only station meshs\nwith an equal number of more or less equally "
         "spaced stations\nin each column, whereas the total number of both, rows \nand columns, are each virtually "
         "unlimited\n\n"},
        {"a mesh beside the catchment", 8, beside,
         "the lattice of the spline surface covers no valid cell of the catchment; the station mesh lies outside "
         "it\n"},
    };
    for (const Case& c : cases) {
        MeteoWorld w(9, 9);
        MeteoSection s;
        s.method = c.method;
        const std::vector<double> v(c.nodes.size(), 1.0);
        int code = 0;
        auto m = c.method == 8 ? Build(w, s, c.nodes, {{v}, {v}}, &code) : Build(w, s, c.nodes, {{v}}, &code);
        EXPECT_EQ(code, 70) << c.what;
        EXPECT_NE(w.out.str().find(head + c.message), std::string::npos) << c.what << "\n" << w.out.str();
        MeteoProbe probe(w);
        EXPECT_EQ(probe.Find("temperature"), 0) << c.what;  // nothing left registered
    }
}

// Requires bit-identical results whatever the thread count, for all four mesh methods, on a turned
// mesh with a gap and a radius of 9000 m.
TEST(MeshMethods, SameGridsAtOneAndFourThreads) {
    std::vector<Node> nodes;
    const double slope = 30 * kPi / 180;
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 6; ++j) {
            const double rx = 2000 + 6000 * j, ry = -9000 + 7000 * i;
            nodes.push_back({1000 + rx * std::cos(slope) - ry * std::sin(slope),
                             2000 + rx * std::sin(slope) + ry * std::cos(slope)});
        }
    }
    unsigned seed = 777;
    // A small congruential generator with a fixed seed gives the same values in every run. The
    // unsigned product wraps around by definition, the shift drops the low bits, which vary least,
    // and the result lies in [0, 1).
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % 100000) / 100000.0;
    };
    std::vector<double> a, b;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        // Intercepts fall in [-5, 15) and gradients in [-0.005, 0.005). The two draws alternate,
        // so changing one list also changes the other.
        a.push_back(20 * next() - 5);
        b.push_back(0.01 * next() - 0.005);
    }
    a[7] = kAbsent;  // a gap in the mesh
    for (int method : {5, 6, 7, 8}) {
        std::vector<std::vector<float>> grids;
        for (int threads : {1, 4}) {
            // Set before Build, so the setup of the mesh runs with this thread count as well as
            // the interpolation.
            omp_set_num_threads(threads);
            // Dynamic scheduling in chunks of one affects loops that take their schedule at run
            // time. It hands rows to threads in varying order, so a result that depends on that
            // order is more likely to show.
            omp_set_schedule(omp_sched_dynamic, 1);
            MeteoWorld w(41, 37);
            for (int r = 1; r <= w.kRows; ++r)
                for (int c = 1; c <= w.kCols; ++c) w.height.data()[r][c] = static_cast<float>(100 + 7 * r + 5 * c);
            MeteoSection s;
            s.method = method;
            s.maxDistance = "9000";
            int code = 0;
            auto m = method == 6 || method == 8 ? Build(w, s, nodes, {{a}, {b}}, &code)
                                                : Build(w, s, nodes, {{a}}, &code);
            ASSERT_EQ(code, 0) << w.out.str();
            Step(*m);
            std::vector<float> g;
            // Grid cells count from 1, so each row is copied from column 1 to kCols, leaving out
            // column 0.
            for (int r = 1; r <= w.kRows; ++r)
                g.insert(g.end(), m->ResultGrid()[r] + 1, m->ResultGrid()[r] + 1 + w.kCols);
            grids.push_back(g);
            m->FreeMemory();
        }
        // The thread count is a setting that outlives this test, so it is raised again for
        // whatever runs next in the same process.
        omp_set_num_threads(omp_get_num_procs());
        // A byte comparison is stricter than comparing floats: it tells 0 from -0, and it accepts
        // a NaN only where both runs produced the same bits.
        EXPECT_EQ(std::memcmp(grids[0].data(), grids[1].data(), grids[0].size() * sizeof(float)), 0) << method;
    }
}

}  // namespace
}  // namespace tamsel
