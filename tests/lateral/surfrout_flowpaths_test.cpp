// Flow directions, flow weights and plan curvature of the surface routing.
#include <omp.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/lateral/surfrout_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SurfroutSection;
using test::SurfroutWorld;

constexpr double kA = 1000;  // the worlds' cell size, m

// One entry of 1 for each cell, row by row, so the whole rectangle belongs to the model. Tests
// that need several subbasins renumber cells with SetZone.
std::vector<int> AllInside(int rows, int cols) { return std::vector<int>(static_cast<std::size_t>(rows * cols), 1); }

// One cell's result of the direction search and the weights.
struct Routed {
    int type = 0;
    double slope = 0, aspect = 0;
    // The directions run clockwise from 1 = north through 3 = east, 5 = south and 7 = west to 8 =
    // north-west. Index 0 is unused, which keeps the numbers equal to the levels of the weights
    // stack.
    std::array<float, 9> w{};  // [1..8]
    // The number of the main direction, not a share of flow; 0 when the cell sends its water
    // nowhere.
    float main = 0;
    float surface = 0;  // level 9 of the velocity stack
    float stable = 0;   // level 0 of the weights
};

// The search must come first, because the slope, aspect and type it fills in are the input of the
// weights. The results are copied out of the stacks, so a Routed keeps its values when the same
// world is routed again. k is the step number, which matters only for the stability count.
Routed Route(surfaceroutingclass& m, SurfroutWorld& world, int r, int c, int k = 0) {
    Routed x;
    m.CalcSlopeAspect(r, c, x.slope, x.aspect, x.type);
    m.CalcFlowWeights(r, c, x.type, k, x.slope, x.aspect);
    float*** w = world.Stack("SurfaceRoutingWeights");
    float*** v = world.Stack("SurfaceRoutingVelocity");
    for (int d = 1; d <= 8; ++d) x.w[static_cast<std::size_t>(d)] = w[r][c][d];
    x.main = v[r][c][0];
    x.surface = v[r][c][9];
    x.stable = w[r][c][0];
    return x;
}

class SurfroutFlowpaths : public ::testing::Test {
protected:
    // A world with every input grid and the plan curvature given as curvature.
    std::unique_ptr<surfaceroutingclass> Build(SurfroutWorld& world, const std::string& flowPath,
                                               float curvature = 0) {
        world.AddInputs();
        // Tests that use this helper set their terrain after the model is built, so the curvature
        // here is the given constant and has no relation to that terrain. Its sign decides whether
        // methods 1 and 3 split the flow.
        world.AddGrid("Plancurvature", curvature);
        SurfroutSection s;
        s.flowPath = flowPath;
        auto m = world.Build(dir, s.Text());
        // An ASSERT needs a function returning void, so a failed set-up is only recorded here and
        // the test goes on.
        EXPECT_EQ(world.error, 0) << world.out.str();
        return m;
    }
    ScratchDir dir;
};

// z = 100 + row - column: every step north or east is 1 m lower.
double NorthEastPlane(int r, int c) { return 100.0 + r - c; }

TEST_F(SurfroutFlowpaths, InteriorCellOfAPlaneFallingNorthEast) {
    // With cos 45 = 0.7071 the raw weights are 1 for the main direction and 0.7071 for each
    // neighbour. Their sum of 2.4142 turns them into 0.41421 and twice 0.29289, which add up to 1.
    const double c45 = std::cos(45 * 0.017453);
    const double mainShare = 1 / (1 + 2 * c45);
    const double sideShare = c45 / (1 + 2 * c45);
    struct Case {
        std::string method;
        float curvature;
        double ne, n, e;
    };
    // Methods 2 and 4 send everything one way. Methods 1 and 3 split at zero curvature but turn to
    // a single direction at 0.5. Methods 0 and 5 are expected to split like method 1.
    const std::vector<Case> cases = {
        {"1", 0, mainShare, sideShare, sideShare},  {"0", -0.5f, mainShare, sideShare, sideShare},
        {"5", 0, mainShare, sideShare, sideShare},  {"3", 0, mainShare, sideShare, sideShare},
        {"2", 0, 1, 0, 0},                          {"4", 0, 1, 0, 0},
        {"1", 0.5f, 1, 0, 0},                       {"3", 0.5f, 1, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("method " + k.method + ", curvature " + std::to_string(k.curvature));
        SurfroutWorld world(5, 5, AllInside(5, 5));
        auto m = Build(world, k.method, k.curvature);
        world.SetElevation(NorthEastPlane);
        // The 250 mm of silting show up as 0.25 m in the surface level alone: the cell lies at
        // 100, so 100.25 is expected, while slope and weights stay those of the bare plane.
        world.Grid("SurfStorSiltingUp")[3][3] = 250;
        const Routed x = Route(*m, world, 3, 3);
        EXPECT_EQ(x.type, surfaceroutingclass::kInteriorCell);
        EXPECT_DOUBLE_EQ(x.aspect, 45);
        // The cell lies at 100 and its north-east neighbour at 98, so the slope is 2 / 1414 =
        // 0.001414, against 1 / 1000 toward north or east. The diagonal length uses 1.414, and the
        // exact comparison would fail with a finer root of 2.
        EXPECT_DOUBLE_EQ(x.slope, 2 / (kA * 1.414));
        EXPECT_NEAR(x.w[2], k.ne, 1e-5);
        EXPECT_NEAR(x.w[1], k.n, 1e-5);
        EXPECT_NEAR(x.w[3], k.e, 1e-5);
        for (int d : {4, 5, 6, 7, 8}) EXPECT_EQ(x.w[static_cast<std::size_t>(d)], 0.0f) << d;
        EXPECT_EQ(x.main, 2.0f);
        EXPECT_FLOAT_EQ(x.surface, static_cast<float>(NorthEastPlane(3, 3) + 0.25));
    }
    // The published figures for the multiple-direction split.
    EXPECT_NEAR(mainShare, 0.41421, 1e-5);
    EXPECT_NEAR(sideShare, 0.29289, 1e-5);
}

// Steepest descent worked out by hand: orthogonal drops over a, diagonal
// drops over 1.414 a; the pit in the middle keeps its water.
TEST_F(SurfroutFlowpaths, SingleDirectionFollowsTheSteepestDescent) {
    // The diagonal length matters when directions compete. The cell at row 4, column 4 (36) drops
    // 1 to the south and 6 / 1.414 = 4.24 to the north-west, so direction 8 wins.
    const float dem[5][5] = {{50, 48, 47, 49, 52},
                             {46, 40, 44, 45, 51},
                             {43, 41, 30, 42, 53},
                             {47, 39, 38, 36, 54},
                             {55, 37, 56, 35, 57}};
    // Rows 2..4, columns 2..4: SE, S, SW / E, pit, W / NE, N, NW.
    const int expected[3][3] = {{4, 5, 6}, {3, 0, 7}, {2, 1, 8}};
    SurfroutWorld world(5, 5, AllInside(5, 5));
    auto m = Build(world, "2");
    world.SetElevation([&](int r, int c) { return dem[r - 1][c - 1]; });
    for (int r = 2; r <= 4; ++r) {
        for (int c = 2; c <= 4; ++c) {
            const Routed x = Route(*m, world, r, c);
            const int d = expected[r - 2][c - 2];
            EXPECT_EQ(x.main, static_cast<float>(d)) << r << "," << c;
            float sum = 0;
            for (int k = 1; k <= 8; ++k) sum += x.w[static_cast<std::size_t>(k)];
            // The pit at row 3, column 3 (30) has only higher neighbours, so its weights are all 0
            // and its main direction is 0.
            EXPECT_EQ(sum, d == 0 ? 0.0f : 1.0f) << r << "," << c;
            if (d > 0) {
                // A sum of 1 would also fit a split, so the whole weight has to be found in the
                // expected direction.
                EXPECT_EQ(x.w[static_cast<std::size_t>(d)], 1.0f) << r << "," << c;
            }
        }
    }
}

TEST_F(SurfroutFlowpaths, TiedSteepestDirectionsTakeTheAspectFromCentralDifferences) {
    // North-east and south-east fall alike; the aspect turns toward the south
    // because the north neighbour lies higher than the south one.
    const float dem[3][3] = {{12, 11, 5}, {13, 10, 7}, {12, 9, 5}};
    SurfroutWorld world(5, 5, AllInside(5, 5));
    auto m = Build(world, "1");
    // The 3 by 3 terrain is set into the middle of the grid, which makes its centre an interior
    // cell. The ring of 20 around it is not among that cell's neighbours.
    world.SetElevation([&](int r, int c) {
        if (r >= 2 && r <= 4 && c >= 2 && c <= 4) return static_cast<double>(dem[r - 2][c - 2]);
        return 20.0;
    });
    double slope = 0, aspect = 0;
    int type = 0;
    m->CalcSlopeAspect(3, 3, slope, aspect, type);
    EXPECT_EQ(type, surfaceroutingclass::kInteriorCell);
    EXPECT_DOUBLE_EQ(slope, 5 / (kA * 1.414));
    // West minus east is 13 - 7 = 6 and north minus south is 11 - 9 = 2, so the aspect leaves due
    // east by atan(2 / 6) = 18.43 degrees and becomes 108.43. The corner cells take no part in
    // this.
    EXPECT_NEAR(aspect, 90 + std::atan(1.0 / 3.0) * 180 / M_PI, 1e-9);

    // Sector 3 (east), deviating by theta toward the south-east: east takes
    // cos theta, south-east |cos theta sin phi|, north-east |cos theta cos phi|,
    // phi = 45 - |theta|, all divided by their sum.
    const double k = 0.017453;
    // Here theta is 18.43 and phi 26.57. The raw weights are 0.949 for east, 0.424 for south-east
    // and 0.849 for north-east; divided by their sum of 2.221 they give 0.427, 0.191 and 0.382.
    const double theta = aspect - 90, phi = 45 - theta;
    const double east = std::cos(theta * k), southEast = east * std::sin(phi * k), northEast = east * std::cos(phi * k);
    const double sum = east + southEast + northEast;
    m->CalcFlowWeights(3, 3, type, 0, slope, aspect);
    float*** w = world.Stack("SurfaceRoutingWeights");
    EXPECT_NEAR(w[3][3][3], east / sum, 1e-6);
    EXPECT_NEAR(w[3][3][4], southEast / sum, 1e-6);
    EXPECT_NEAR(w[3][3][2], northEast / sum, 1e-6);
    // The main direction is the sector of the aspect, east, although the two steepest drops lie
    // beside it.
    EXPECT_EQ(world.Stack("SurfaceRoutingVelocity")[3][3][0], 3.0f);
}

// The central-difference aspect in each of its branches: falling east-west
// (gx > 0), due south (gx = 0, north higher) and due north (gx = 0, south
// higher); the sector split follows the aspect found.
TEST_F(SurfroutFlowpaths, TiedDirectionsOfEveryOrientation) {
    struct Case {
        const char* what;
        float dem[3][3];
        double aspect;
        // Direction numbers: the sector holding the aspect, the neighbour on the side it leans to
        // and the one on the other side. For due north the pair is 2 and 8, as the numbering wraps
        // around.
        int sector, towards, away;
    };
    const double degrees = 180 / M_PI;
    // In each terrain two diagonals tie at a drop of 5 from the centre of 10, which forces the
    // central differences. In the first, the aspect is 270 - 18.43 = 251.57, nearest to west.
    const std::vector<Case> cases = {
        {"west, leaning south-west", {{5, 11, 13}, {7, 10, 13}, {5, 9, 13}}, 270 - std::atan(1.0 / 3.0) * degrees, 7,
         6, 8},
        {"due south", {{11, 12, 11}, {11, 10, 11}, {5, 9, 5}}, 180, 5, 4, 6},
        {"due north", {{5, 9, 5}, {11, 10, 11}, {11, 12, 11}}, 0, 1, 2, 8},
    };
    const double k = 0.017453;
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        SurfroutWorld world(5, 5, AllInside(5, 5));
        auto m = Build(world, "1");
        world.SetElevation([&](int r, int c) {
            if (r >= 2 && r <= 4 && c >= 2 && c <= 4) return static_cast<double>(x.dem[r - 2][c - 2]);
            return 20.0;
        });
        const Routed got = Route(*m, world, 3, 3);
        EXPECT_EQ(got.type, surfaceroutingclass::kInteriorCell);
        EXPECT_NEAR(got.aspect, x.aspect, 1e-9);
        // The deviation is signed: 251.57 lies in sector 7, centred on 270, which gives theta =
        // -18.43. Only its size enters phi.
        const double theta = x.aspect - 45.0 * (x.sector - 1), phi = 45 - std::fabs(theta);
        const double main = std::cos(theta * k);
        // An aspect exactly on a sector's centre gives both sides cos 45. It needs its own branch
        // because, with the rounded k, sin 45 and cos 45 differ by about 2e-5, and the shares
        // would miss the tolerance of 1e-6.
        const double towards = theta == 0 ? std::cos(45 * k) : main * std::sin(phi * k);
        const double away = theta == 0 ? std::cos(45 * k) : main * std::cos(phi * k);
        const double sum = main + towards + away;
        EXPECT_NEAR(got.w[static_cast<std::size_t>(x.sector)], main / sum, 1e-6);
        EXPECT_NEAR(got.w[static_cast<std::size_t>(x.towards)], towards / sum, 1e-6);
        EXPECT_NEAR(got.w[static_cast<std::size_t>(x.away)], away / sum, 1e-6);
        EXPECT_EQ(got.main, static_cast<float>(x.sector));
    }
}

TEST_F(SurfroutFlowpaths, RiverCellsGetNoWeights) {
    struct Case {
        float depth, width;
        int type;
    };
    // A cell is a river cell only when depth and width are both above 0; with either one at 0 it
    // is routed as an ordinary interior cell.
    for (const Case& k : std::vector<Case>{{1, 2, 1}, {0, 2, 2}, {1, 0, 2}}) {
        SurfroutWorld world(5, 5, AllInside(5, 5));
        auto m = Build(world, "1");
        world.SetElevation(NorthEastPlane);
        world.Grid("river_depth")[3][3] = k.depth;
        world.Grid("river_width")[3][3] = k.width;
        world.Grid("SurfStorSiltingUp")[3][3] = 100;
        const Routed x = Route(*m, world, 3, 3);
        EXPECT_EQ(x.type, k.type) << k.depth << " " << k.width;
        if (k.type != 1) continue;
        EXPECT_EQ(x.slope, 0);
        EXPECT_EQ(x.aspect, 0);
        for (int d = 1; d <= 8; ++d) EXPECT_EQ(x.w[static_cast<std::size_t>(d)], 0.0f);
        EXPECT_EQ(x.main, 0.0f);
        // The terrain and the 100 mm of silting would put the surface at 100.1, but a river cell
        // is given no surface level.
        EXPECT_EQ(x.surface, 0.0f);
    }
}

TEST_F(SurfroutFlowpaths, BorderCellsWeightTheirLowerNeighboursOfTheOwnSubbasinByDrop) {
    // Columns 4 and 5 form subbasin 2, lower than everything of subbasin 1.
    const float dem[3][5] = {{11, 9, 10, 6, 6}, {12, 8, 7, 5, 5}, {13, 12, 11, 5, 5}};
    SurfroutWorld world(3, 5, AllInside(3, 5));
    for (int r = 1; r <= 3; ++r)
        for (int c = 4; c <= 5; ++c) world.SetZone(r, c, 2);
    auto m = Build(world, "1");
    world.SetElevation([&](int r, int c) { return dem[r - 1][c - 1]; });
    // The cell lies at 10. East (6) and south-east (5) drop furthest but belong to subbasin 2, so
    // only west, south-west and south count.
    const Routed x = Route(*m, world, 1, 3);
    EXPECT_EQ(x.type, surfaceroutingclass::kBorderCell);
    // Drops of 1, 2 / 1.4142135 and 3 sum to 5.414, giving shares of 0.185, 0.261 and 0.554; the
    // largest, south, is the main direction. The diagonal here needs the finer root of 2: with the
    // slope's 1.414 the shares would be off by more than the tolerance.
    const double w = 1, sw = 2 / 1.4142135, s = 3;
    const double sum = w + sw + s;
    EXPECT_NEAR(x.w[7], w / sum, 1e-6);
    EXPECT_NEAR(x.w[6], sw / sum, 1e-6);
    EXPECT_NEAR(x.w[5], s / sum, 1e-6);
    for (int d : {1, 2, 3, 4, 8}) EXPECT_EQ(x.w[static_cast<std::size_t>(d)], 0.0f) << d;
    EXPECT_EQ(x.main, 5.0f);

    // A first-row cell stays a border cell although every neighbour inside
    // the grid is present.
    const Routed top = Route(*m, world, 1, 2);
    EXPECT_EQ(top.type, surfaceroutingclass::kBorderCell);
    // From 9 the cell drops 1 to the south and 2 to the south-east. Over the longer diagonal that
    // is still 1.414, so direction 4 takes 0.586 and becomes the main one.
    const double south = 1, southEast = 2 / 1.4142135;
    EXPECT_NEAR(top.w[5], south / (south + southEast), 1e-6);
    EXPECT_NEAR(top.w[4], southEast / (south + southEast), 1e-6);
    EXPECT_EQ(top.main, 4.0f);
    EXPECT_EQ(Route(*m, world, 3, 2).type, surfaceroutingclass::kBorderCell);
    // Off the border, with every neighbour present, the cell is interior even
    // next to another subbasin; its two side shares lie higher and go.
    const Routed inner = Route(*m, world, 2, 2);
    EXPECT_EQ(inner.type, surfaceroutingclass::kInteriorCell);
    // The split around east would also serve north-east (10) and south-east (11), but both lie
    // above this cell's 8. Their shares are removed and the rest is scaled back to a sum of 1.
    EXPECT_EQ(inner.w[3], 1.0f);
    EXPECT_EQ(inner.main, 3.0f);
}

TEST_F(SurfroutFlowpaths, InteriorCellsSendNothingIntoAnotherSubbasin) {
    // The plane falls north-east; the north-east neighbour belongs to subbasin 2.
    struct Case {
        std::string method;
        double n, e;
        int main;
        int type;
    };
    // Method 1 loses its north-east share, and the two side shares of 0.293 are scaled to 0.5
    // each; the main direction stays 2 although its weight is 0. Method 2 loses its only target,
    // so the cell changes to type 3 and splits over its lower neighbours, where equal drops of 1
    // give 0.5 each and the first, north, is the main direction.
    for (const Case& k : std::vector<Case>{{"1", 0.5, 0.5, 2, 2}, {"2", 0.5, 0.5, 1, 3}}) {
        SCOPED_TRACE(k.method);
        SurfroutWorld world(5, 5, AllInside(5, 5));
        world.SetZone(2, 4, 2);
        auto m = Build(world, k.method);
        world.SetElevation(NorthEastPlane);
        const Routed x = Route(*m, world, 3, 3);
        EXPECT_EQ(x.type, k.type);
        EXPECT_EQ(x.w[2], 0.0f);
        EXPECT_NEAR(x.w[1], k.n, 1e-6);
        EXPECT_NEAR(x.w[3], k.e, 1e-6);
        EXPECT_EQ(x.main, static_cast<float>(k.main));
    }
}

// On a rough terrain with three subbasins, every method: a cell's weights sum
// to 1 or are all 0, and none goes uphill or into another subbasin.
TEST_F(SurfroutFlowpaths, WeightsSumToOneOrZeroAndStayInTheSubbasinDownhill) {
    const int rows = 9, cols = 10;
    // The fixed seed gives every method and curvature the same terrain. The noise of up to 3
    // outweighs the plane's fall of 1 per row and 0.5 per column, so pits and uphill neighbours
    // occur.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(0, 3);
    // One row and one column more than the grid, because cells are counted from 1.
    std::vector<double> z(static_cast<std::size_t>((rows + 1) * (cols + 1)));
    for (double& v : z) v = noise(random);
    for (const char* method : {"1", "2", "3", "4"}) {
        for (float curvature : {-1.0f, 1.0f}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(curvature));
            SurfroutWorld world(rows, cols, AllInside(rows, cols));
            // The subbasins are 1, 2 and 3; number 2 consists of two patches that meet only at a
            // corner.
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) world.SetZone(r, c, static_cast<float>(1 + (c > 4) + (r > 6)));
            auto m = Build(world, method, curvature);
            world.SetElevation([&](int r, int c) { return 100 - r - 0.5 * c + z[static_cast<std::size_t>(r * (cols + 1) + c)]; });
            float** depth = world.Grid("SurfaceRoutingTotalInput");
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) depth[r][c] = static_cast<float>(z[static_cast<std::size_t>(r * (cols + 1) + c)] / 2);
            // Methods 3 and 4 route over the water surface, so downhill has to be judged with the
            // depth added; the other two see the bare terrain.
            const bool withDepth = method[0] == '3' || method[0] == '4';
            float** elevation = world.grids[static_cast<std::size_t>(world.elevation)].data;
            auto surface = [&](int r, int c) {
                return static_cast<double>(elevation[r][c]) + (withDepth ? static_cast<double>(depth[r][c]) : 0.0);
            };
            for (int r = 1; r <= rows; ++r) {
                for (int c = 1; c <= cols; ++c) {
                    const Routed x = Route(*m, world, r, c);
                    double sum = 0;
                    for (int d = 1; d <= 8; ++d) {
                        const float w = x.w[static_cast<std::size_t>(d)];
                        sum += w;
                        if (w == 0) continue;
                        const int nr = r + surfrout::kRowOffset[d], nc = c + surfrout::kColumnOffset[d];
                        // Stops the test before a neighbour outside the grid is read in the checks
                        // below.
                        ASSERT_TRUE(nr >= 1 && nr <= rows && nc >= 1 && nc <= cols);
                        EXPECT_EQ(world.zoneRows[static_cast<std::size_t>(nr)][nc],
                                  world.zoneRows[static_cast<std::size_t>(r)][c])
                            << r << "," << c << " toward " << d;
                        EXPECT_LE(surface(nr, nc), surface(r, c)) << r << "," << c << " toward " << d;
                    }
                    // A cell without outflow gives exactly 0, since nothing is added up. The
                    // tolerance is for the rounding of shares stored as float.
                    EXPECT_TRUE(sum == 0 || std::fabs(sum - 1) < 1e-6) << r << "," << c << ": " << sum;
                }
            }
        }
    }
}

TEST_F(SurfroutFlowpaths, StabilityCountsWeightsThatMovedByAtMostOneHundredth) {
    SurfroutWorld world(5, 5, AllInside(5, 5));
    auto m = Build(world, "1");
    world.SetElevation(NorthEastPlane);
    // Step 0 has nothing to compare with and leaves the count at 0. The same terrain in step 1
    // then leaves all eight weights unchanged, zeros included.
    EXPECT_EQ(Route(*m, world, 3, 3, 0).stable, 0.0f);
    EXPECT_EQ(Route(*m, world, 3, 3, 1).stable, 8.0f);
    // Turned toward the east the plane shifts the split by one direction:
    // north, north-east, east and south-east change, the other four stay 0.
    world.SetElevation([](int r, int c) { return 100.0 + 0.3 * r - c; });
    const Routed turned = Route(*m, world, 3, 3, 2);
    EXPECT_EQ(turned.main, 3.0f);
    EXPECT_EQ(turned.stable, 4.0f);
    // Back at 8, so each count starts afresh and compares with the step just before, not with the
    // first one.
    EXPECT_EQ(Route(*m, world, 3, 3, 3).stable, 8.0f);
}

TEST_F(SurfroutFlowpaths, WaterDepthRaisesTheSurfaceForMethodsThreeAndFour) {
    // A flat terrain: only the water depth makes a slope, toward the east.
    for (const char* method : {"1", "3", "4"}) {
        SCOPED_TRACE(method);
        SurfroutWorld world(5, 5, AllInside(5, 5));
        auto m = Build(world, method);
        world.SetElevation([](int, int) { return 50.0; });
        float** depth = world.Grid("SurfaceRoutingTotalInput");
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) depth[r][c] = 0.1f * static_cast<float>(6 - c);
        const Routed x = Route(*m, world, 3, 3);
        if (method[0] == '1') {
            EXPECT_EQ(x.main, 0.0f);
            continue;
        }
        EXPECT_EQ(x.main, 3.0f);
        // Only a positive share is asked for, because method 3 splits the flow at zero curvature
        // while method 4 sends all of it east.
        EXPECT_GT(x.w[3], 0.0f);
    }
}

TEST_F(SurfroutFlowpaths, PlanCurvatureOfAQuadraticSurface) {
    const double alpha = 2e-6, beta = 1e-6, gamma = 0.5e-6, delta = 0.02, epsilon = -0.01;
    const int n = 7;
    auto x = [](int c) { return (c - 4) * kA; };  // east
    // Rows are counted southward, so y has to fall as r grows.
    auto y = [](int r) { return (4 - r) * kA; };  // north
    auto surface = [&](int r, int c) {
        return 100 + alpha * x(c) * x(c) + beta * y(r) * y(r) + gamma * x(c) * y(r) + delta * x(c) + epsilon * y(r);
    };
    SurfroutWorld world(n, n, AllInside(n, n));
    // The terrain must be in place before the model is built: no plan curvature is given here, so
    // it is derived from the elevation during the build.
    world.SetElevation(surface);
    world.AddInputs();
    auto m = world.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    float** pc = world.Grid("Plancurvature");
    for (int r = 2; r < n; ++r) {
        for (int c = 2; c < n; ++c) {
            const double zx = 2 * alpha * x(c) + gamma * y(r) + delta;
            const double zy = 2 * beta * y(r) + gamma * x(c) + epsilon;
            // With zxx = 2 alpha, zxy = gamma and zyy = 2 beta this is (zxx zy^2 - 2 zxy zx zy +
            // zyy zx^2) / (zx^2 + zy^2). At the centre zx = 0.02 and zy = -0.01 give 1.4e-9 / 5e-4
            // = 2.8e-6. Over the interior cells zx stays above 0.01, so the divisor is never 0.
            const double expected =
                (2 * alpha * zy * zy - 2 * gamma * zx * zy + 2 * beta * zx * zx) / (zx * zx + zy * zy);
            EXPECT_NEAR(pc[r][c], expected, 1e-3 * std::fabs(expected)) << r << "," << c;
        }
    }
    // Border cells, row by row: the corner takes its one interior neighbour,
    // the next cell the corner just filled as well.
    EXPECT_FLOAT_EQ(pc[1][1], pc[2][2]);
    // This holds only if the border is filled one cell after another in row order; another order
    // would change the mean.
    EXPECT_FLOAT_EQ(pc[1][2], (pc[1][1] + pc[2][2] + pc[2][3]) / 3);
    for (int c = 1; c <= n; ++c) EXPECT_NE(pc[n][c], SurfroutWorld::kNodata) << c;

    // A flat terrain has no curvature anywhere.
    SurfroutWorld flat(n, n, AllInside(n, n));
    // Both gradients are 0 here, so the quotient above would be 0 / 0; the expected result is 0,
    // not an undefined value.
    flat.SetElevation([](int, int) { return 20.0; });
    flat.AddInputs();
    auto f = flat.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(flat.error, 0) << flat.out.str();
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) EXPECT_EQ(flat.Grid("Plancurvature")[r][c], 0.0f) << r << "," << c;
}

TEST_F(SurfroutFlowpaths, FillFromNeighboursTakesTheMeanOfTheCellsWithData) {
    SurfroutWorld world(3, 3, AllInside(3, 3));
    auto m = Build(world, "1");
    float** g = world.Grid("Plancurvature");
    const float nd = SurfroutWorld::kNodata;
    const float values[3][3] = {{1, nd, 3}, {nd, nd, 8}, {nd, nd, nd}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) g[r][c] = values[r - 1][c - 1];
    // The neighbours with data are 1, 3 and 8, so the mean is 12 / 3 = 4; cells without data count
    // neither in the sum nor in the number.
    m->FillFromNeighbours(2, 2, g);
    EXPECT_FLOAT_EQ(g[2][2], 4.0f);
    m->FillFromNeighbours(3, 1, g);  // only the cell just filled
    EXPECT_FLOAT_EQ(g[3][1], 4.0f);
    g[2][2] = nd;
    g[3][1] = nd;
    g[1][1] = nd;
    g[1][3] = nd;
    g[2][3] = nd;
    m->FillFromNeighbours(2, 2, g);  // no neighbour with data
    // With nothing to average, the cell keeps its no-data value.
    EXPECT_EQ(g[2][2], nd);
}

// The weights of every cell, computed as the step's parallel loop will.
std::vector<float> WeightsAtThreads(const ScratchDir& dir, int threads) {
    const int rows = 24, cols = 30;
    SurfroutWorld world(rows, cols, AllInside(rows, cols));
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) world.SetZone(r, c, static_cast<float>(1 + (c > 15)));
    // Set before the build, since the plan curvature is derived from it. The waves give slopes in
    // varying directions and curvatures of both signs.
    world.SetElevation([](int r, int c) { return 200 - 2.0 * r - c + 3 * std::sin(0.7 * r) * std::cos(0.45 * c); });
    world.AddInputs();
    SurfroutSection s;
    s.flowPath = "3";
    auto m = world.Build(dir, s.Text());
    EXPECT_EQ(world.error, 0) << world.out.str();
    float** depth = world.Grid("SurfaceRoutingTotalInput");
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) depth[r][c] = 0.01f * static_cast<float>((r * 7 + c * 3) % 11);
    world.Grid("river_depth")[12][15] = world.Grid("river_width")[12][15] = 1;
    // The second round fills the stability count by comparing with the first. The parallel loop
    // ends with a barrier, so no cell starts round 1 before all have finished round 0.
    for (int k = 0; k < 2; ++k) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                // Declared inside the loop, so each thread works on its own copies.
                double slope = 0, aspect = 0;
                int type = 0;
                m->CalcSlopeAspect(r, c, slope, aspect, type);
                m->CalcFlowWeights(r, c, type, k, slope, aspect);
            }
        }
    }
    std::vector<float> all;
    for (const char* name : {"SurfaceRoutingWeights", "SurfaceRoutingVelocity"}) {
        float*** stack = world.Stack(name);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                for (int level = 0; level <= 10; ++level) all.push_back(stack[r][c][level]);
    }
    m->FreeMemory();
    return all;
}

TEST_F(SurfroutFlowpaths, TheSameWeightsAtOneAndManyThreads) {
    const std::vector<float> one = WeightsAtThreads(dir, 1);
    // The vectors are compared without a tolerance: the order in which threads take the rows must
    // not change a single value, in the weights, the main directions, the surface levels or the
    // stability counts.
    for (int threads : {2, 4, 8}) EXPECT_EQ(WeightsAtThreads(dir, threads), one) << threads << " threads";
}

}  // namespace
}  // namespace tamsel
