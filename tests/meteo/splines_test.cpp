// The spline surface against natural cubic splines solved here from their
// defining equations: second derivatives zero at both ends, continuous first
// and second derivatives at every inner node.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "meteo/splines.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::OwnedGrid;
using test::ThrownCode;

constexpr double kGridNodata = -9999;

// The natural cubic spline through (xs, ys), xs increasing: the moments M
// from the full linear system by Gaussian elimination, the value from the
// piecewise cubic in moment form.
class NaturalSpline {
public:
    NaturalSpline(std::vector<double> xs, std::vector<double> ys) : x(std::move(xs)), y(std::move(ys)) {
        const std::size_t n = x.size();
        std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
        a[0][0] = 1;
        a[n - 1][n - 1] = 1;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
            a[i][i - 1] = h0;
            a[i][i] = 2 * (h0 + h1);
            a[i][i + 1] = h1;
            a[i][n] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
        }
        for (std::size_t c = 0; c < n; ++c) {
            std::size_t pivot = c;
            for (std::size_t r = c + 1; r < n; ++r)
                if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
            std::swap(a[c], a[pivot]);
            for (std::size_t r = 0; r < n; ++r) {
                if (r == c || a[r][c] == 0) continue;
                const double f = a[r][c] / a[c][c];
                for (std::size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
            }
        }
        for (std::size_t i = 0; i < n; ++i) moments.push_back(a[i][n] / a[i][i]);
    }
    double operator()(double t) const {
        std::size_t i = 0;
        while (i + 2 < x.size() && t > x[i + 1]) ++i;
        const double h = x[i + 1] - x[i], l = x[i + 1] - t, r = t - x[i];
        return moments[i] * l * l * l / (6 * h) + moments[i + 1] * r * r * r / (6 * h) +
               (y[i] / h - moments[i] * h / 6) * l + (y[i + 1] / h - moments[i + 1] * h / 6) * r;
    }
    double Moment(std::size_t i) const { return moments[i]; }

private:
    std::vector<double> x, y, moments;
};

// A mesh of m rows (row 1 north) and k columns and a grid of cells of size 1
// whose coordinates are given per cell.
struct SplineWorld {
    SplineWorld(int m, int k, int rows, int cols)
        : m(m), k(k), rows(rows), cols(cols), meshX(m, k, 0), meshY(m, k, 0), values(m, k, 0), second(m, k, 0),
          cellX(rows, cols, 0), cellY(rows, cols, 0), zone(rows, cols, 1), target(rows, cols, 0) {}
    std::unique_ptr<TSplines> Build() {
        return std::make_unique<TSplines>(meshX.data(), meshY.data(), cellX.data(), cellY.data(), m,
                                          meshX.data()[m][1], meshY.data()[m][1], 10.0, 10.0, -999.0, 0.0, 0.0, 1.0,
                                          k, rows, cols, kGridNodata, 0.0, 1.0, 0, zone.data(), &out);
    }
    int m, k, rows, cols;
    OwnedGrid meshX, meshY, values, second, cellX, cellY, zone, target;
    std::ostringstream out;
};

// The axis-parallel mesh of 3 columns (x 0, 10, 20) and 4 rows (y 30 to 0),
// and a grid whose cell (r, c) lies at x = c - 1, y = 33 - r: two rows north
// of the mesh and two columns east of it lie off the lattice.
SplineWorld AxisParallelMesh(double (*field)(double, double)) {
    SplineWorld w(4, 3, 33, 23);
    for (int i = 1; i <= 4; ++i) {
        for (int j = 1; j <= 3; ++j) {
            w.meshX.data()[i][j] = 10.0f * (j - 1);
            w.meshY.data()[i][j] = 10.0f * (4 - i);
            w.values.data()[i][j] = static_cast<float>(field(10.0 * (j - 1), 10.0 * (4 - i)));
        }
    }
    for (int r = 1; r <= w.rows; ++r) {
        for (int c = 1; c <= w.cols; ++c) {
            w.cellX.data()[r][c] = static_cast<float>(c - 1);
            w.cellY.data()[r][c] = static_cast<float>(33 - r);
        }
    }
    return w;
}

double Smooth(double x, double y) { return 5 + 3 * std::sin(0.15 * x) + 2 * std::cos(0.1 * y); }
double Linear(double x, double y) { return 3 + 0.5 * x - 0.25 * y; }

TEST(NaturalSplineReference, ClosedFormOfThreeEquallySpacedPoints) {
    // M1 = 6 (0 - 2 + 0) / 4 = -3, so S(0.5) = 0.5 + (3 / 8) (3 / 6) = 0.6875.
    const NaturalSpline s({0, 1, 2}, {0, 1, 0});
    EXPECT_NEAR(s.Moment(1), -3.0, 1e-12);
    EXPECT_NEAR(s(0.5), 0.6875, 1e-12);
}

TEST(SplineCurve, FollowsTheNaturalSplineAndIsMissingFromItsLastNodeOn) {
    SplineWorld w = AxisParallelMesh(Smooth);
    auto s = w.Build();
    const std::vector<double> xs = {-2, 0.5, 3, 7.25, 9};
    const std::vector<double> ys = {1.5, -0.75, 2.25, 4, 0.5};
    // 1-based arrays with room for the entry after the last node.
    std::vector<double> x = {0, -2, 0.5, 3, 7.25, 9, 0};
    std::vector<float> y = {0, 1.5f, -0.75f, 2.25f, 4, 0.5f, -1e30f};
    std::vector<double> second(7, 0.0);
    s->SplineCoefficients(x.data(), y.data(), 1, 5, second.data(), 1e30, 1e30);
    second[6] = -1e30;
    const NaturalSpline reference(xs, ys);
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(second[i + 1], reference.Moment(i), 1e-9) << i;
    long low = 1, high = 1;
    for (double t = -2; t < 9; t += 0.37) {
        float v = 0;
        ASSERT_TRUE(s->SplineValue(x.data(), y.data(), low, high, second.data(), t, -1e30, kGridNodata, 5, v)) << t;
        EXPECT_NEAR(v, reference(t), 1e-6) << t;
    }
    // Below the first node, on the last node and beyond it: missing.
    for (double t : {-2.5, 9.0, 12.0}) {
        float v = 0;
        EXPECT_FALSE(s->SplineValue(x.data(), y.data(), low, high, second.data(), t, -1e30, kGridNodata, 5, v)) << t;
        EXPECT_EQ(v, static_cast<float>(kGridNodata)) << t;
    }
    // Fitted from the other end the curve is the same.
    std::vector<double> rx = {0, 9, 7.25, 3, 0.5, -2};
    std::vector<float> ry = {0, 0.5f, 4, 2.25f, -0.75f, 1.5f};
    std::vector<double> rsecond(6, 0.0);
    s->SplineCoefficients(rx.data(), ry.data(), 1, 5, rsecond.data(), 1e30, 1e30);
    for (std::size_t i = 1; i <= 5; ++i) EXPECT_NEAR(rsecond[i], second[6 - i], 1e-9) << i;
}

TEST(SplineSurface, LatticeNodesFollowTheTensorProductOfNaturalSplines) {
    SplineWorld w = AxisParallelMesh(Smooth);
    auto s = w.Build();
    EXPECT_EQ(s->LatticeRows(), 31);
    EXPECT_EQ(s->LatticeColumns(), 21);
    s->FitColumnSplines(w.values.data(), w.second.data());
    s->ComputeLattice(w.values.data(), w.second.data(), w.target.data());
    const std::vector<double> ys = {0, 10, 20, 30}, xs = {0, 10, 20};
    int compared = 0;
    for (int r = 1; r <= w.rows; ++r) {
        for (int c = 1; c <= w.cols; ++c) {
            const double x = c - 1, y = 33 - r;
            const float v = w.target.data()[r][c];
            // The splines end on the northern row and the eastern column.
            if (x >= 20 || y >= 30) {
                EXPECT_EQ(v, static_cast<float>(kGridNodata)) << x << "," << y;
                continue;
            }
            std::vector<double> atY;
            for (double cx : xs) {
                std::vector<double> column;
                for (double my : ys) column.push_back(static_cast<float>(Smooth(cx, my)));
                atY.push_back(NaturalSpline(ys, column)(y));
            }
            EXPECT_NEAR(v, NaturalSpline(xs, atY)(x), 1e-4) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 20 * 30);
}

TEST(SplineSurface, ReproducesALinearFieldAndSplitsAtAMissingValue) {
    SplineWorld w = AxisParallelMesh(Linear);
    auto s = w.Build();
    s->FitColumnSplines(w.values.data(), w.second.data());
    s->ComputeLattice(w.values.data(), w.second.data(), w.target.data());
    for (int r = 1; r <= w.rows; ++r) {
        for (int c = 1; c <= w.cols; ++c) {
            const double x = c - 1, y = 33 - r;
            if (x < 20 && y < 30) {
                EXPECT_NEAR(w.target.data()[r][c], Linear(x, y), 1e-5) << x << "," << y;
            }
        }
    }
    // The middle column misses its value at y = 20: its spline keeps the run
    // y 0..10 only, which is a straight line, and the row splines north of
    // y = 10 have no run of two columns.
    w.values.data()[2][2] = -1000;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 3; ++j)
            if (!(i == 2 && j == 2)) w.values.data()[i][j] = static_cast<float>(Smooth(10.0 * (j - 1), 10.0 * (4 - i)));
    s->FitColumnSplines(w.values.data(), w.second.data());
    EXPECT_EQ(w.second.data()[2][2], static_cast<float>(kGridNodata));
    s->ComputeLattice(w.values.data(), w.second.data(), w.target.data());
    const std::vector<double> ys = {0, 10, 20, 30}, xs = {0, 10, 20};
    for (int r = 1; r <= w.rows; ++r) {
        for (int c = 1; c <= w.cols; ++c) {
            const double x = c - 1, y = 33 - r;
            if (x >= 20 || y >= 30 || y < 0) continue;
            const float v = w.target.data()[r][c];
            if (y >= 10) {
                EXPECT_EQ(v, static_cast<float>(kGridNodata)) << x << "," << y;
                continue;
            }
            std::vector<double> atY;
            for (double cx : xs) {
                if (cx == 10) {
                    const double south = static_cast<float>(Smooth(10, 0)), north = static_cast<float>(Smooth(10, 10));
                    atY.push_back(south + (north - south) * y / 10);
                    continue;
                }
                std::vector<double> column;
                for (double my : ys) column.push_back(static_cast<float>(Smooth(cx, my)));
                atY.push_back(NaturalSpline(ys, column)(y));
            }
            EXPECT_NEAR(v, NaturalSpline(xs, atY)(x), 1e-4) << x << "," << y;
        }
    }
}

TEST(SplineSurface, AMissingMeshYStandsInForTheRowsAboveTheSouthWestNode) {
    // Mean north spacing 10 and no turn: the north-western y becomes
    // 0 + (4 - 1) * 10, which is where that station lies.
    SplineWorld whole = AxisParallelMesh(Smooth);
    SplineWorld gap = AxisParallelMesh(Smooth);
    gap.meshY.data()[1][1] = static_cast<float>(kGridNodata);
    for (SplineWorld* w : {&whole, &gap}) {
        auto s = w->Build();
        s->FitColumnSplines(w->values.data(), w->second.data());
        s->ComputeLattice(w->values.data(), w->second.data(), w->target.data());
    }
    EXPECT_EQ(whole.target.storage, gap.target.storage);
}

TEST(SplineSurface, EqualAbscissaeEndWith82OnStandardOutput) {
    SplineWorld w = AxisParallelMesh(Smooth);
    w.meshY.data()[3][1] = 20;  // the same y as the station north of it
    auto s = w.Build();
    testing::internal::CaptureStdout();
    const int code = ThrownCode([&] { s->FitColumnSplines(w.values.data(), w.second.data()); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 82);
    EXPECT_EQ(printed,
              "The two input coordinates 20 (index 2) \nand 20 (index 3) for the 1-D-Splineevaluation are the same!\n");
}

TEST(SplineSurface, ALatticeBesideTheCatchmentIsError70) {
    SplineWorld w = AxisParallelMesh(Smooth);
    for (int r = 1; r <= w.rows; ++r)
        for (int c = 1; c <= w.cols; ++c) w.cellX.data()[r][c] += 100;
    EXPECT_EQ(ThrownCode([&] { w.Build(); }), 70);
    EXPECT_NE(w.out.str().find("Error converting the station coordinates into a grid:\nthe lattice of the spline "
                               "surface covers no valid cell of the catchment"),
              std::string::npos)
        << w.out.str();
}

}  // namespace
}  // namespace tamsel
