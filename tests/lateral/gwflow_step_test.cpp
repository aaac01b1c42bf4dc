// The groundwater step against closed forms and direct solutions: the face
// transmissivities, steady and transient heads, leakage, the sweep controls,
// the water balance over many steps and the thread independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lateral/gwflow_cell.h"
#include "tests/lateral/gw_world.h"

namespace tamsel {
namespace {

using test::GwSection;
using test::GwWorld;
using test::ScratchDir;

// The GwStep tests build a small world of grids, overwrite the ones that matter to the case, let
// the world build the groundwater module from a GwSection, call the module and read heads, fluxes
// and text back. World and module share the grids, which are indexed from 1, so a head written
// after Build is what the next step starts from. Expected values come from hand-worked cases,
// steady-flow formulas, a separate tridiagonal solver or a sum over the cells. Build must leave
// error 0 before the results of a step mean anything.
constexpr float kNodata = test::SubModelWorld::kNodata;
constexpr double kPi = 3.14159265358979323846;

// The flags run row by row, so entry (r - 1) * cols + c - 1 belongs to cell (r, c); a 1 puts the
// cell inside the model area.
std::vector<int> AllInside(int rows, int cols) { return std::vector<int>(static_cast<std::size_t>(rows * cols), 1); }

// The function takes the transmissivity and conductivity of both cells at a face. A negative
// transmissivity stands for a head below the layer's bottom, and the conductivity then decides
// whether the dry cell can still take in water from its wet neighbour.
TEST(GwCell, FaceTransmissivity) {
    struct Case {
        const char* what;
        double u, kOwn, v, kNeighbour, expected;
    };
    // The first row gives 2 * 1e-3 * 4e-3 / 5e-3 = 1.6e-3, below the plain mean of 2.5e-3, because
    // the tighter cell governs the flow. A dry cell that conducts borrows the wet side's value, so
    // it can be wetted again; without conductivity the face is closed.
    const Case cases[] = {
        {"harmonic mean", 1e-3, 1e-4, 4e-3, 4e-4, 2 * 1e-3 * 4e-3 / (1e-3 + 4e-3)},
        {"equal cells", 2e-3, 1e-4, 2e-3, 1e-4, 2e-3},
        {"no neighbour", 2e-3, 1e-4, 0, 0, 0},
        {"own cell dry, neighbour wet", -5e-4, 1e-4, 3e-3, 1e-4, 3e-3},
        {"own cell dry and not conducting", -5e-4, 0, 3e-3, 1e-4, 0},
        {"neighbour dry, own wet", 3e-3, 1e-4, -5e-4, 1e-4, 3e-3},
        {"neighbour dry and not conducting", 3e-3, 1e-4, -5e-4, 0, 0},
        {"both dry", -1e-4, 1e-4, -2e-4, 1e-4, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FaceTransmissivity(c.u, c.kOwn, c.v, c.kNeighbour), c.expected, 1e-15) << c.what;
}

TEST(GwCell, LeakageCountsAtMostOneMetre) {
    struct Case {
        double lower, upper, expected;
    };
    // The head difference is lower minus upper, cut to the range -1 to 1. With 12 below 10 the 2 m
    // count as 1, giving 2e-6, while 10.5 below 10 gives 1e-6. A positive rate means water rising
    // into the upper layer.
    const Case cases[] = {{12, 10, 1}, {10, 12, -1}, {10.5, 10, 0.5}, {7, 10, -1}, {10, 10, 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(LeakageRate(2e-6, c.lower, c.upper), 2e-6 * c.expected);
}

TEST(GwStep, TransmissivitiesOfTheGrid) {
    // 2 x 3, cell (2, 3) outside. Heads 95, top 100, thickness 10: 5 m wet.
    ScratchDir dir;
    GwWorld world(2, 3, {1, 1, 1, 1, 1, 0});
    // The distance is negative downwards, so the surface at 100 gives a head of 95.
    world.Fill("groundwater_distance", -5);
    // The raised conductivities make the two directions and the neighbouring faces differ, so a
    // swapped index or a mix-up of x and y shows in the results.
    world.Grid("gw_k_x_1")[1][2] = 4e-4f;
    world.Grid("gw_k_y_1")[1][1] = 3e-4f;
    auto gw = world.Build(dir, GwSection{});
    ASSERT_EQ(world.error, 0) << world.out.str();
    float** h = world.Grid("gw_head_1");
    h[2][2] = 85;  // below the bottom at 90
    gw->CalcTransmissivities();
    float** tx = world.Grid("gw_transmissivity_x_1");
    float** ty = world.Grid("gw_transmissivity_y_1");
    // These are the transmissivities along the row, 5e-4 for the plain cells and 2e-3 for cell (1,
    // 2). Their harmonic mean is 8e-4 on both of its faces.
    const double u = 5 * 1e-4, v = 5 * 4e-4;
    EXPECT_NEAR(tx[1][1], 2 * u * v / (u + v), 1e-9);
    EXPECT_NEAR(tx[1][2], 2 * v * u / (v + u), 1e-9);
    EXPECT_EQ(tx[1][3], 0);  // last column
    // The y entry of a cell belongs to the face towards the next row, here between 1.5e-3 and
    // 5e-4, which gives 7.5e-4.
    EXPECT_NEAR(ty[1][1], 2 * (5 * 3e-4) * u / (5 * 3e-4 + u), 1e-9);
    EXPECT_NEAR(tx[2][1], u, 1e-9);  // the dry neighbour takes this cell's value
    // Cell (1, 2) has the raised conductivity in x only. Its face to the dry cell below uses the y
    // value, so 5 * 1e-4 is expected and not 5 * 4e-4.
    EXPECT_NEAR(ty[1][2], 5 * 1e-4, 1e-9);
    EXPECT_EQ(tx[2][2], 0);  // beside the cell outside
    EXPECT_EQ(ty[1][3], 0);
    EXPECT_EQ(tx[2][3], 0);
}

// A row of n cells, confined (top 0, thickness 10): T = 10 K.
struct Row {
    ScratchDir dir;
    GwWorld world;
    // With the surface at 0 and a distance of 15 the head starts above the layer's top. As long as
    // heads stay above 0 the wet thickness is the full layer and the transmissivity does not
    // change with the head, which the closed forms rely on.
    explicit Row(int n, int rows = 1) : world(rows, n, AllInside(rows, n)) {
        world.Fill("[elevation_model]", 0);
        world.Fill("groundwater_distance", 15);
    }
};

// With heads fixed at both ends and uniform recharge the steady profile is a straight line plus a
// parabola. At column 6, x = 5000 m, that is 10 + 5 + 1.6e-9 * 5000 * 5000 / 0.02 = 17 m.
TEST(GwStep, SteadyRowWithRechargeMatchesTheParabola) {
    const int n = 11;
    Row row(n);
    GwWorld& w = row.world;
    // The fixed heads act at the centres of the end cells, so the length is n - 1 cell widths,
    // 10000 m, and not n.
    const double K = 1e-3, T = 10 * K, dx = 1000, L = (n - 1) * dx, N = 1.6e-9;
    w.Fill("gw_k_x_1", static_cast<float>(K));
    w.Fill("gw_k_y_1", static_cast<float>(K));
    // Without storage the step equation has no memory of the old heads, so one daily step gives
    // the steady state directly.
    w.Fill("gw_storage_coeff_1", 0);
    w.Fill("gw_boundary_fix_q_1", static_cast<float>(N));
    w.Grid("gw_boundary_fix_h_1")[1][1] = 10;
    w.Grid("gw_boundary_fix_h_1")[1][n] = 20;
    GwSection s;
    s.maxiter = 5000;
    // The threshold is far below the 1e-4 m allowed in the comparison, so an early end of the
    // sweeps cannot pass for a solution.
    s.maxerror = "1e-10";
    auto gw = w.Build(row.dir, s);
    ASSERT_EQ(w.error, 0) << w.out.str();
    gw->RunTimeStep(24, 1, 1, 2000);
    float** h = w.Grid("gw_head_1");
    for (int c = 1; c <= n; ++c) {
        const double x = (c - 1) * dx;
        // Central differences reproduce a quadratic profile exactly at the cell centres. The
        // tolerance therefore covers float rounding and the end of the iteration, not a grid
        // error.
        EXPECT_NEAR(h[1][c], 10 + 10 * x / L + N * x * (L - x) / (2 * T), 1e-4) << "column " << c;
    }
    // The fixed heads stay and their faces carry the transmissivity.
    EXPECT_EQ(h[1][1], 10);
    EXPECT_NEAR(w.Grid("gw_transmissivity_x_1")[1][1], T, 1e-9);
}

// Thiem's formula gives the head difference between two radii around a well in steady confined
// flow. Taking a difference removes the fixed head at the edge from the comparison.
TEST(GwStep, PumpingWellFollowsThiem) {
    const int n = 101, centre = 51;
    Row row(n, n);
    GwWorld& w = row.world;
    const double K = 1e-3, T = 100 * K, Q = 0.45;
    w.Fill("aquifer_thickness_1", 100);
    w.Fill("groundwater_distance", 50);
    w.Fill("gw_k_x_1", static_cast<float>(K));
    w.Fill("gw_k_y_1", static_cast<float>(K));
    w.Fill("gw_storage_coeff_1", 0);
    float** fh = w.Grid("gw_boundary_fix_h_1");
    // The outer ring of cells holds the head at 50, 50 cells away from the well on each axis, and
    // supplies the pumped water.
    for (int i = 1; i <= n; ++i) fh[1][i] = fh[n][i] = fh[i][1] = fh[i][n] = 50;
    // The boundary flux is a rate per area, so the 0.45 m3/s are spread over the 1 km2 cell as
    // 4.5e-7 m/s; the minus sign takes water out.
    w.Grid("gw_boundary_fix_q_1")[centre][centre] = static_cast<float>(-Q / (1000.0 * 1000.0));
    GwSection s;
    s.maxiter = 4000;
    // Confined cells count 1/50 of their change: sweeps end below 5e-5 m.
    s.maxerror = "1e-6";
    // For a square grid with 100 intervals the classical best factor is 2 / (1 + sin(pi / 100)),
    // about 1.94. Plain sweeps with factor 1 would need far more passes on a grid of this size.
    s.sor = "1.94";
    auto gw = w.Build(row.dir, s);
    ASSERT_EQ(w.error, 0) << w.out.str();
    gw->RunTimeStep(24, 1, 1, 2000);
    float** h = w.Grid("gw_head_1");
    // The radii are 20 and 5 cells, hence the logarithm of 4, and the expected difference is about
    // 0.993 m. Both points keep some distance from the well cell and from the square edge, where
    // the flow is less radial; the 2 percent cover what remains.
    const double expected = Q / (2 * kPi * T) * std::log(4.0);
    EXPECT_NEAR(h[centre][centre + 20] - h[centre][centre + 5], expected, 0.02 * expected);
    // Staying below the limit shows that the error threshold ended the sweeps and not maxiter.
    EXPECT_LT(gw->GetSweepCount(), 4000);
}

// The implicit system of one step on a closed row, solved directly.
std::vector<double> DirectRowSolve(const std::vector<double>& h0, const std::vector<double>& T,
                                   const std::vector<double>& fq, double S, double alpha, double area,
                                   double seconds) {
    const std::size_t n = h0.size();
    std::vector<double> c(n, 0.0);  // face i between cells i and i + 1
    // The last entry keeps its 0, which closes the row at its east end; the west end is closed by
    // the index test below.
    for (std::size_t i = 0; i + 1 < n; ++i) c[i] = 2 * T[i] * T[i + 1] / (T[i] + T[i + 1]);
    std::vector<double> a(n), b(n), d(n), rhs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double west = i > 0 ? c[i - 1] : 0, east = c[i];
        const double P = west + east;
        // The diagonal holds the storage term and the implicit share of the face conductances.
        // With positive storage it exceeds the sum of the off-diagonal sizes, so the elimination
        // below needs no pivoting.
        b[i] = S * area / seconds + alpha * P;
        a[i] = -alpha * west;
        d[i] = -alpha * east;
        const double neighbours = (i > 0 ? west * h0[i - 1] : 0) + (i + 1 < n ? east * h0[i + 1] : 0);
        // The part weighted with 1 - alpha is the net inflow computed from the old heads. It
        // vanishes for alpha 1 and carries half the flow for alpha 0.5.
        rhs[i] = S * area / seconds * h0[i] + fq[i] * area + (1 - alpha) * (neighbours - P * h0[i]);
    }
    // Forward elimination removes the lower diagonal. It must run from the first row on, since
    // each row uses the already changed diagonal and right side of the row before.
    for (std::size_t i = 1; i < n; ++i) {
        const double m = a[i] / b[i - 1];
        b[i] -= m * d[i - 1];
        rhs[i] -= m * rhs[i - 1];
    }
    std::vector<double> h(n);
    h[n - 1] = rhs[n - 1] / b[n - 1];
    // The test happens before the decrement, so the unsigned index starts at n - 2, ends at 0 and
    // does not wrap inside the body.
    for (std::size_t i = n - 1; i-- > 0;) h[i] = (rhs[i] - d[i] * h[i + 1]) / b[i];
    return h;
}

TEST(GwStep, TransientRowEqualsTheDirectSolution) {
    const int n = 7;
    const double K[] = {1e-2, 3e-2, 2e-2, 5e-2, 1e-2, 4e-2, 2e-2};
    const double elevation[] = {100, 103, 101, 98, 104, 99, 102};
    const double fq[] = {0, 1e-6, 0, 0, -5e-7, 0, 2e-7};
    const double S = 0.1;
    // Alpha 1 is the fully implicit step and 0.5 the Crank-Nicolson weighting; the second also
    // tests the terms built from the old heads.
    for (const char* alpha : {"1", "0.5"}) {
        ScratchDir dir;
        GwWorld w(1, n, AllInside(1, n));
        std::vector<double> h0, T, q;
        for (int c = 1; c <= n; ++c) {
            w.Grid("[elevation_model]")[1][c] = static_cast<float>(elevation[c - 1]);
            w.Grid("gw_k_x_1")[1][c] = static_cast<float>(K[c - 1]);
            w.Grid("gw_boundary_fix_q_1")[1][c] = static_cast<float>(fq[c - 1]);
            // 2 m below the top of a 10 m layer: 8 m wet.
            h0.push_back(static_cast<float>(elevation[c - 1] - 2));
            // The wet thickness is taken from the heads at the start and held through the step, as
            // the direct solution has to be linear. The values pass through float to carry the
            // same rounding as the grids.
            T.push_back(8 * static_cast<double>(static_cast<float>(K[c - 1])));
            q.push_back(static_cast<float>(fq[c - 1]));
        }
        w.Fill("gw_storage_coeff_1", static_cast<float>(S));
        GwSection s;
        s.alpha = alpha;
        s.maxiter = 2000;
        auto gw = w.Build(dir, s);
        ASSERT_EQ(w.error, 0) << w.out.str();
        gw->RunTimeStep(24, 1, 1, 2000);
        const std::vector<double> expected = DirectRowSolve(h0, T, q, S, std::stod(alpha), 1e6, 86400);
        float** h = w.Grid("gw_head_1");
        float** baseflow = w.Grid("baseflow");
        for (int c = 1; c <= n; ++c) {
            EXPECT_NEAR(h[1][c], expected[static_cast<std::size_t>(c - 1)], 1e-4) << "alpha " << alpha << " col " << c;
            // Positive where the head fell.
            EXPECT_NEAR(baseflow[1][c], (h0[static_cast<std::size_t>(c - 1)] - h[1][c]) * S / 86400, 1e-12);
        }
        // The pumped cell between lower ones falls, the low cell between higher ones rises.
        EXPECT_GT(baseflow[1][5], 0);
        EXPECT_LT(baseflow[1][4], 0);
    }
}

// The heads are written after Build, and the single sweep leaves the step no room to iterate. The
// expected leakage follows from the heads as they stood before the step.
TEST(GwStep, LeakageFromThePreviousHeads) {
    struct Case {
        float upper, lower;
        double expected;  // leakage of layer 1 in units of the coefficient
    };
    const Case cases[] = {{10, 12, 1}, {12, 10, -1}, {10, 10.5f, 0.5}, {10, 10, 0}};
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld w(1, 2, {1, 1}, 2);
        w.Fill("gw_kolmation_1", 3e-7f);
        auto gw = w.Build(dir, [] {
            GwSection s;
            s.layers = 2;
            s.maxiter = 1;
            return s;
        }());
        ASSERT_EQ(w.error, 0) << w.out.str();
        w.Grid("gw_head_1")[1][1] = c.upper;
        w.Grid("gw_head_2")[1][1] = c.lower;
        gw->RunTimeStep(24, 1, 1, 2000);
        EXPECT_NEAR(w.Grid("gw_leakage_1")[1][1], 3e-7 * c.expected, 1e-13) << c.lower - c.upper;
        // The lowest layer has no layer beneath it to exchange with, so its leakage stays 0.
        EXPECT_EQ(w.Grid("gw_leakage_2")[1][1], 0);
    }
}

TEST(GwStep, SweepControls) {
    struct Case {
        int maxiter;
        const char* sor;
        const char* line;  // what the output step prints for layer 1
    };
    // A limit of 0 or below still yields one sweep, and a relaxation setting of "0" is printed as
    // 1 after that sweep.
    const Case cases[] = {
        {1, "1", "GWlevel 1, Steps 1 err "},
        {0, "1", "GWlevel 1, Steps 1 err "},
        {-3, "1.5", "GWlevel 1, Steps 1 err "},
        {1, "0", "GWlevel 1, Steps 1 err "},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld w(3, 3, AllInside(3, 3));
        // The raised cell starts with a higher head than its neighbours. The sweep has something
        // to change, so the count of 1 comes from the limit and not from equal heads.
        w.Grid("[elevation_model]")[2][2] = 104;
        GwSection s;
        s.maxiter = c.maxiter;
        s.sor = c.sor;
        auto gw = w.Build(dir, s);
        ASSERT_EQ(w.error, 0) << w.out.str();
        gw->RunTimeStep(24, 1, 1, 2000);
        const std::string out = w.out.str();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(gw->GetSweepCount(), 1);
        const std::string sorText = std::string(", SOR ") + (std::string(c.sor) == "0" ? "1" : c.sor) + ", osc. at 0";
        EXPECT_NE(out.find(sorText), std::string::npos) << out;
        if (std::string(c.sor) == "0") {
            // The first sweep of a step relaxes with 1 in every cell.
            EXPECT_EQ(gw->GetRelaxedCells(), 9);
            EXPECT_DOUBLE_EQ(gw->GetRelaxationSum(), 9);
        }
    }
}

TEST(GwStep, ConvergenceEndsTheSweeps) {
    ScratchDir dir;
    GwWorld w(1, 2, {1, 1});
    GwSection s;
    s.maxiter = 50;
    s.maxerror = "1e-3";
    auto gw = w.Build(dir, s);
    ASSERT_EQ(w.error, 0) << w.out.str();
    gw->RunTimeStep(24, 1, 1, 2000);
    // Equal heads and no sources: the first sweep changes nothing.
    EXPECT_EQ(gw->GetSweepCount(), 1);
}

// With neither storage nor conductance the diagonal of the head equation is 0 while the recharge
// keeps the right side above 0, so a plain division would give infinity. The cell has to keep its
// starting head of 100 - 2 = 98 and report no base flow.
TEST(GwStep, CellWithoutStorageOrConductanceKeepsAFiniteHead) {
    ScratchDir dir;
    GwWorld w(2, 2, AllInside(2, 2));
    w.Fill("gw_storage_coeff_1", 0);
    w.Fill("gw_k_x_1", 0);
    w.Fill("gw_k_y_1", 0);
    w.Fill("gw_boundary_fix_q_1", 1e-6f);
    for (const char* alpha : {"1", "0"}) {
        GwSection s;
        s.alpha = alpha;
        s.maxiter = 3;
        auto gw = w.Build(dir, s);
        ASSERT_EQ(w.error, 0) << w.out.str();
        gw->RunTimeStep(24, 1, 1, 2000);
        for (int r = 1; r <= 2; ++r) {
            for (int c = 1; c <= 2; ++c) {
                EXPECT_TRUE(std::isfinite(w.Grid("gw_head_1")[r][c]));
                EXPECT_EQ(w.Grid("gw_head_1")[r][c], 98);
                EXPECT_EQ(w.Grid("baseflow")[r][c], 0);
            }
        }
        gw->FreeMemory();
    }
}

TEST(GwStep, OscillationCount) {
    ScratchDir dir;
    GwWorld w(1, 6, AllInside(1, 6));
    GwSection s;
    // The error threshold also serves as the smallest reversal that counts. The fourth cell turns
    // back by 0.005 and is left out.
    s.maxerror = "0.01";
    auto gw = w.Build(dir, s);
    ASSERT_EQ(w.error, 0) << w.out.str();
    // These three grids merely lend their storage; the function gets all its heads as arguments,
    // whatever the grids are called.
    float** h = w.Grid("[elevation_model]");
    float** h0 = w.Grid("groundwater_recharge");
    float** hp = w.Grid("soil_types");
    struct Cell {
        // The fields stand in order of time, oldest first, while CountOscillations takes the
        // newest heads first.
        float hp, h0, h;
    };
    // Rose then fell, fell then rose, rose twice, below the threshold, reversed by 0.3.
    const Cell cells[] = {{10, 11, 10.5f}, {10, 9, 9.2f}, {10, 11, 12}, {10, 10.005f, 10}, {10, 10.5f, 10.2f},
                          {10, 10, 10}};
    for (int c = 1; c <= 6; ++c) {
        hp[1][c] = cells[c - 1].hp;
        h0[1][c] = cells[c - 1].h0;
        h[1][c] = cells[c - 1].h;
    }
    EXPECT_EQ(gw->CountOscillations(h, h0, hp), 3);
    // A reversal is measured by the last change: 10, 11, 10.5 adds 0.5, and 10, 9, 9.2 adds 0.2.
    // The cell that rose twice and the one at rest add nothing.
    EXPECT_NEAR(gw->GetOscillationSum(), 0.5 + 0.2 + 0.3, 1e-5);
    EXPECT_NEAR(gw->GetOscillationMaximum(), 0.5, 1e-6);
}

// Two layers with leakage, recharge into the lower one, no fixed heads: the
// water the recharge brings is what the lower layer stores plus what the top
// layer hands to the soil model as negative base flow.
void CheckWaterBalance(bool rowVaryingCells) {
    ScratchDir dir;
    // 4 x 5, cell (4, 5) outside.
    GwWorld w(4, 5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 2);
    if (rowVaryingCells) {
        w.AddGrid("RelCellArea", 1);
        w.AddGrid("CellSizeX", 1000);
        w.AddGrid("CellSizeY", 1000);
        // Widths grow from 1250 m in row 1 to 2000 m in row 4, so a balance that used one area for
        // the whole grid would miss. Row and column 0 are filled as well.
        for (int r = 0; r <= 4; ++r)
            for (int c = 0; c <= 5; ++c) w.Grid("CellSizeX")[r][c] = static_cast<float>(1000 * (1 + 0.25 * r));
    }
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c) {
            w.Grid("[elevation_model]")[r][c] = static_cast<float>(10 + 0.3 * r - 0.2 * c);
            w.Grid("gw_k_x_2")[r][c] = static_cast<float>(1e-4 * (1 + 0.5 * ((r + c) % 3)));
        }
    }
    w.Fill("groundwater_distance", -1);
    w.Fill("aquifer_thickness_1", 5);
    w.Fill("gw_storage_coeff_2", 0.001f);
    w.Fill("gw_kolmation_1", 3e-8f);
    float** fq = w.Grid("gw_boundary_fix_q_2");
    fq[1][1] = 1e-7f;
    fq[2][4] = 2e-7f;
    fq[4][2] = 1.5e-7f;
    GwSection s;
    s.layers = 2;
    s.maxiter = 400;
    auto gw = w.Build(dir, s);
    ASSERT_EQ(w.error, 0) << w.out.str();
    const double seconds = 86400;
    float** S1 = w.Grid("gw_storage_coeff_1");
    float** S2 = w.Grid("gw_storage_coeff_2");
    float** top2 = w.Grid("aquifer_upper_limit2");
    for (int step = 1; step <= 20; ++step) {
        gw->RunTimeStep(24, step, 1, 2000);
        float** h = w.Grid("gw_head_2");
        // After the step this grid holds the heads the step began with, so the difference to
        // gw_head_2 is the change of this one step.
        float** h0 = w.Grid("gw_head_old_2");
        float** baseflow = w.Grid("baseflow");
        double in = 0, stored = 0, toSoil = 0;
        for (int r = 1; r <= 4; ++r) {
            for (int c = 1; c <= 5; ++c) {
                if (!w.Inside(r, c)) continue;
                // The area turns rates into volumes. With equal cells the three sources bring
                // 4.5e-7 * 1e6 * 86400 = 38880 m3 a day, with the varying widths 62640 m3.
                const double area = (rowVaryingCells ? w.Grid("CellSizeX")[r][c] : 1000.0) * 1000.0;
                in += fq[r][c] * area * seconds;
                // The head at the start of the step selects the coefficient: at or above the
                // layer's top the confined one of layer 2 applies, below it the one of layer 1.
                const double S = h0[r][c] >= top2[r][c] ? S2[r][c] : S1[r][c];
                stored += S * (static_cast<double>(h[r][c]) - h0[r][c]) * area;
                toSoil += baseflow[r][c] * area * seconds;
            }
        }
        // Water handed to the soil is negative base flow, so subtracting it adds that volume to
        // the storage. The tolerance is relative to the inflow of the step.
        ASSERT_NEAR(stored - toSoil, in, 1e-4 * in) << "step " << step << (rowVaryingCells ? " row-varying" : "");
        // The leakage reached the top layer.
        if (step == 20) {
            // Without this check the balance would also close if the lower layer stored nearly
            // everything and the leakage hardly worked.
            EXPECT_LT(toSoil, -0.1 * in);
        }
    }
}

TEST(GwStep, WaterBalanceOverTwentySteps) { CheckWaterBalance(false); }
TEST(GwStep, WaterBalanceOverTwentyStepsWithRowVaryingCells) { CheckWaterBalance(true); }

// The step, run as the run object runs it: in one of two parallel sections.
struct TeamRun {
    std::string out;
    std::vector<float> heads, baseflow;
    std::string pointFile;
};

TeamRun RunInTeam(int threads) {
    ScratchDir dir;
    GwWorld w(3, 4, AllInside(3, 4), 2);
    w.Grid("[elevation_model]")[2][3] = 103;
    w.Fill("gw_kolmation_1", 1e-6f);
    w.Grid("gw_boundary_fix_q_2")[3][1] = 1e-7f;
    GwSection s;
    s.layers = 2;
    s.maxiter = 20;
    s.control = "2 2";
    s.pointFile = dir.file("point.txt");
    auto gw = w.Build(dir, s);
    // An ASSERT macro returns without a value, which a function with a result does not allow, so
    // EXPECT is used here.
    EXPECT_EQ(w.error, 0) << w.out.str();
    gw->SetInitialized(1);
    // The set-up text is dropped, leaving in the buffer what the steps print.
    w.out.str("");
    for (int step = 1; step <= 3; ++step) {
#pragma omp parallel sections num_threads(threads)
        {
#pragma omp section
            // The empty second section gives the team its second task. The barrier at the end of
            // the sections makes each step finish before the loop starts the next one.
            gw->RunTimeStep(24, step, 1, 2000);
#pragma omp section
            {
            }
        }
    }
    // The point file is read back further down, so buffered output has to reach it first.
    gw->FlushOutputs();
    TeamRun run;
    run.out = w.out.str();
    for (const char* name : {"gw_head_1", "gw_head_2"})
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) run.heads.push_back(w.Grid(name)[r][c]);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) run.baseflow.push_back(w.Grid("baseflow")[r][c]);
    run.pointFile = test::ReadFile(s.pointFile);
    // Heads, base flow and file content are copied into the result before the module gives up its
    // memory.
    gw->FreeMemory();
    return run;
}

TEST(GwStep, PrintsOnlyOutsideATeamAndGivesTheSameResultsInOne) {
    // With dynamic adjustment on, the runtime could supply fewer threads than requested, and the
    // run with two threads might not form a team at all.
    omp_set_dynamic(0);
    // A region with one thread is not an active parallel region, so this run counts as outside a
    // team and prints.
    const TeamRun alone = RunInTeam(1);
    EXPECT_NE(alone.out.find("    groundwater_flow 1.1.2000 24. h (time of meteo data)\n"), std::string::npos)
        << alone.out;
    EXPECT_NE(alone.out.find("GWlevel 1, Steps "), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find("GWlevel 2, Steps "), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find(", SOR 1, osc. at 0 points (av: 0, max 0)\n"), std::string::npos) << alone.out;
    const TeamRun two = RunInTeam(2);
    EXPECT_EQ(two.out.find("GWlevel"), std::string::npos) << two.out;
    EXPECT_EQ(two.out.find("groundwater_flow"), std::string::npos) << two.out;
    const TeamRun four = RunInTeam(4);
    // The floats are compared for exact equality, so the order of the updates and sums must not
    // depend on the number of threads.
    EXPECT_EQ(four.heads, alone.heads);
    EXPECT_EQ(four.baseflow, alone.baseflow);
    EXPECT_EQ(four.pointFile, alone.pointFile);
    EXPECT_EQ(std::count(alone.pointFile.begin(), alone.pointFile.end(), '\n'), 4);
}

}  // namespace
}  // namespace tamsel
