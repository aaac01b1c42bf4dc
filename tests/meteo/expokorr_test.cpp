// The radiation and temperature correction: sub-intervals, incidence and
// shadow against geometry worked out here, the temperature by exposure, and
// the module's grids over held and computing steps.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/sungeometry.h"
#include "meteo/expokorr.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SubModelWorld;

constexpr double kPi = 3.14159265358979323846;

TEST(RadiationCorrection, SubIntervalCentresSpreadOverTheStepsTheFactorIsHeldFor) {
    struct Case {
        const char* what;
        float stepEnd, hours;
        int steps, splits;
        std::vector<float> centres;
    };
    // The span starts at stepEnd - hours and lasts hours x steps; each centre lies half a part
    // after its part begins. The third case runs from 11 to 13 in four parts of 0.5 h, so the
    // first centre is 11.25 and the last ones lie beyond the end of the current step.
    const std::vector<Case> cases = {
        {"hourly step ending at 12, N = 4", 12, 1, 1, 4, {11.125f, 11.375f, 11.625f, 11.875f}},
        {"daily step ending at 24, N = 4", 24, 24, 1, 4, {3, 9, 15, 21}},
        {"hourly step held for two, N = 4", 12, 1, 2, 4, {11.25f, 11.75f, 12.25f, 12.75f}},
        {"one sub-interval", 18, 6, 1, 1, {15}},
    };
    for (const Case& k : cases) {
        const std::vector<float> got = SubIntervalCentres(k.stepEnd, k.hours, k.steps, k.splits);
        // The sizes must match before the loop, which indexes the expected centres by the length
        // of the result.
        ASSERT_EQ(got.size(), k.centres.size()) << k.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], k.centres[i]) << k.what << " " << i;
    }
}

TEST(RadiationCorrection, IncidenceCosineIsTheAngleBetweenSunAndSlopeNormal) {
    // The cosine as the dot product of the unit vectors (east, north, up).
    auto dot = [](double aspect, double slope, double azimuth, double zenith) {
        // Aspect and azimuth are both taken clockwise from north, so the sine goes to the east
        // component and the cosine to the north one. The normal leans towards the aspect, and
        // slope 0 leaves it pointing straight up.
        const double n[3] = {std::sin(slope) * std::sin(aspect), std::sin(slope) * std::cos(aspect), std::cos(slope)};
        const double s[3] = {std::sin(zenith) * std::sin(azimuth), std::sin(zenith) * std::cos(azimuth),
                             std::cos(zenith)};
        return n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
    };
    const double d = kPi / 180;
    // The 256 combinations include slopes turned away from the sun. For slope 80, aspect 0,
    // azimuth 180 and zenith 89 degrees the product is about -0.98, so the function has to return
    // negative cosines as they are and not cut them off at 0.
    const double slopes[] = {0, 10 * d, 35 * d, 80 * d};
    const double aspects[] = {0, 90 * d, 180 * d, 247 * d};
    const double azimuths[] = {20 * d, 135 * d, 180 * d, 300 * d};
    const double zeniths[] = {0, 30 * d, 75 * d, 89 * d};
    for (double s : slopes)
        for (double a : aspects)
            for (double az : azimuths)
                for (double z : zeniths)
                    EXPECT_NEAR(IncidenceCosine(a, s, az, z), dot(a, s, az, z), 1e-9)
                        << s << " " << a << " " << az << " " << z;
}

TEST(RadiationCorrection, TemperatureByExposure) {
    struct Case {
        float factor, ssd, f;
        bool sunlit;
        double expected;
    };
    const float t = 12;
    // The rule is t + f x ln(factor) x ssd, with the logarithm held at -1.6094, which is ln(0.2),
    // for factors up to 0.2. The first two cases therefore both give about 10.07, while the factor
    // 1.8 warms the cell to about 12.44. In the last case the factor is 0, whose logarithm is not
    // finite, so the missing sun has to be handled before the logarithm matters.
    const std::vector<Case> cases = {
        {0.1f, 0.6f, 2, true, t - 1.6094 * 2 * 0.6},
        {0.2f, 0.6f, 2, true, t - 1.6094 * 2 * 0.6},   // 0.2 itself takes the floor
        {0.7f, 0.6f, 2, true, 2 * std::log(0.7) * 0.6 + t},
        {1.8f, 0.5f, 1.5f, true, 1.5 * std::log(1.8) * 0.5 + t},
        {0.0f, 0.6f, 2, false, t},                      // a step without sun
    };
    for (const Case& k : cases)
        EXPECT_NEAR(CorrectedTemperature(t, k.factor, k.ssd, k.f, k.sunlit), k.expected, 1e-5) << k.factor;
}

// A terrain of rows x cols cells, flat at 0 but for a wall of the given
// height across the grid; every cell in the catchment.
struct Terrain {
    // Rows and columns count from 1, so each grid has one spare row and column at index 0. The
    // zone value 1 lies above the nodata value -9999 that View passes on, which puts the cells in
    // the catchment.
    Terrain(int rows, int cols) : rows(rows), cols(cols), h(rows + 1, std::vector<float>(cols + 1, 0)),
                                  z(rows + 1, std::vector<float>(cols + 1, 1)),
                                  s(rows + 1, std::vector<float>(cols + 1, 0)) {
        // The pointer arrays refer to the buffers of h, z and s. Resizing those vectors would
        // leave the pointers dangling, and a copied Terrain would still point into the one it was
        // copied from.
        for (int r = 0; r <= rows; ++r) {
            hp.push_back(h[r].data());
            zp.push_back(z[r].data());
            sp.push_back(s[r].data());
        }
    }
    // The maximum is taken at the time of the call, so the wall must be in place first. The view
    // only borrows the arrays and must not outlive this object.
    ShadowTerrain View(float cellsize) {
        float highest = -1e10f;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) highest = std::max(highest, h[r][c]);
        return ShadowTerrain{hp.data(), zp.data(), -9999, rows, cols, cellsize, highest};
    }
    int rows, cols;
    std::vector<std::vector<float>> h, z, s;
    std::vector<float*> hp, zp, sp;
};

TEST(RadiationCorrection, AWallShadesTheCellsBehindItUpToItsShadowLength) {
    // Cells of 100 m, a wall of 100 m: at elevation e the cells 1..d behind
    // it are shaded while d x 100 x tan(e) stays below 100.
    const int n = 21, wall = 11;
    // Row numbers grow southwards and column numbers eastwards, so a step towards a southern sun
    // is dr = 1 and towards an eastern sun dc = 1.
    struct Case {
        const char* what;
        double azimuth;
        int dr, dc;  // one cell towards the sun
    };
    const std::vector<Case> cases = {
        {"sun in the south", kPi, 1, 0},
        {"sun in the north", 0, -1, 0},
        {"sun in the east", kPi / 2, 0, 1},
        {"sun in the west", 3 * kPi / 2, 0, -1},
    };
    for (double elevation : {0.25, 0.2, 0.35}) {
        // Counts the cells whose sun ray passes below the top of the wall. At 0.25 rad the ray
        // rises about 25.5 m per cell: 76.6 m after three cells, 102.1 m after four, so the reach
        // is 3. It is 4 at 0.2 and 2 at 0.35, so each shadow ends well inside the ten cells on
        // either side of the wall.
        int reach = 0;
        while ((reach + 1) * 100 * std::tan(elevation) < 100) ++reach;
        for (const Case& k : cases) {
            Terrain t(n, n);
            for (int i = 1; i <= n; ++i) {
                if (k.dr != 0)
                    t.h[wall][i] = 100;
                else
                    t.h[i][wall] = 100;
            }
            TraceTerrainShadow(t.View(100), k.azimuth, elevation, t.sp.data());
            for (int r = 1; r <= n; ++r) {
                for (int c = 1; c <= n; ++c) {
                    // Steps from the cell to the wall, towards the sun.
                    const int along = k.dr != 0 ? (wall - r) * k.dr : (wall - c) * k.dc;
                    // The wall itself has along = 0 and the cells on its sunny side have negative
                    // values, so both must stay lit. With the sun in the south at 0.25 rad, row 8
                    // is three steps from the wall and shaded, row 7 is four steps away and lit.
                    const bool shaded = along >= 1 && along <= reach;
                    EXPECT_EQ(t.s[r][c], shaded ? 1.0f : 0.0f)
                        << k.what << " at " << elevation << ": cell " << r << "," << c;
                }
            }
        }
    }
}

// An ASCII grid of the example as rows [1..rows][1..cols].
struct AsciiGridFile {
    explicit AsciiGridFile(const std::string& path) {
        std::ifstream in(path);
        std::string key;
        double v = 0;
        // The header is read as six pairs of key and value, matched by name, so their order does
        // not matter and other keys are skipped. The sizes have to be known before the cells are
        // allocated and read.
        for (int i = 0; i < 6; ++i) {
            in >> key >> v;
            if (key == "ncols") cols = static_cast<int>(v);
            if (key == "nrows") rows = static_cast<int>(v);
            if (key == "cellsize") cellsize = static_cast<float>(v);
            if (key == "NODATA_value") nodata = static_cast<float>(v);
        }
        // Row 0 and column 0 are padding filled with nodata, which lets the grid be indexed from 1
        // like the model's own grids.
        cells.assign(static_cast<std::size_t>(rows + 1), std::vector<float>(static_cast<std::size_t>(cols + 1), nodata));
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) in >> cells[r][c];
        // The row pointers are collected last, because assigning the cells again would invalidate
        // them.
        for (auto& row : cells) pointers.push_back(row.data());
    }
    int rows = 0, cols = 0;
    float cellsize = 0, nodata = 0;
    std::vector<std::vector<float>> cells;
    std::vector<float*> pointers;
};

// Cast shadow by a plain march from each cell centre towards the sun in
// tenth-of-a-cell steps over the terrain surface interpolated bilinearly
// between the cell centres; off the data the terrain does not block.
bool MarchedShadow(const AsciiGridFile& h, int r0, int c0, double azimuth, double elevation, float highest) {
    const double east = std::sin(azimuth), north = std::cos(azimuth);
    const double rise = std::tan(elevation) * h.cellsize;  // per cell of distance
    const double start = h.cells[r0][c0];
    // Interpolates between the four surrounding cell centres. It reports no height if one of the
    // four is off the grid or nodata, and such a point does not block the ray.
    auto at = [&](double row, double col, double& z) {
        const int r = static_cast<int>(std::floor(row)), c = static_cast<int>(std::floor(col));
        if (r < 1 || r + 1 > h.rows || c < 1 || c + 1 > h.cols) return false;
        const double fr = row - r, fc = col - c;
        const double v[4] = {h.cells[r][c], h.cells[r][c + 1], h.cells[r + 1][c], h.cells[r + 1][c + 1]};
        for (double x : v)
            if (x == h.nodata) return false;
        z = (1 - fr) * ((1 - fc) * v[0] + fc * v[1]) + fr * ((1 - fc) * v[2] + fc * v[3]);
        return true;
    };
    // The march ends because, for a sun above the horizon, the ray keeps rising until it hits
    // terrain, passes the highest elevation or leaves the grid. Starting at 0.1 keeps the ray from
    // being tested against its own starting point.
    for (double d = 0.1;; d += 0.1) {
        const double ray = start + d * rise;
        if (ray > highest) return false;
        // North is towards smaller row numbers, hence the minus sign for the row and the plus sign
        // for the column.
        const double row = r0 - d * north, col = c0 + d * east;  // centres at whole indices
        if (row < 1 || row > h.rows || col < 1 || col > h.cols) return false;
        double z = 0;
        if (at(row, col, z) && z > ray) return true;
    }
}

TEST(RadiationCorrection, LuxembourgShadowAgreesWithAnIndependentRayMarch) {
    const AsciiGridFile heights(test::SourceDir() + "/examples/elevation.asc");
    const AsciiGridFile zones(test::SourceDir() + "/examples/zones.asc");
    // The loops run over the size of the zone grid but also index the elevations, so the two grids
    // have to match in size. A grid file that could not be read leaves 0 rows and stops the test
    // here.
    ASSERT_EQ(heights.rows, 87);
    ASSERT_EQ(zones.cols, heights.cols);
    float highest = -1e10f;
    // Only catchment cells count towards the maximum. The same value goes to the traced shadow and
    // to the march, so both give up on a ray at the same height.
    for (int r = 1; r <= zones.rows; ++r)
        for (int c = 1; c <= zones.cols; ++c)
            if (zones.cells[r][c] > zones.nodata) highest = std::max(highest, heights.cells[r][c]);
    struct Sun {
        double azimuth, elevation;
    };
    const std::vector<Sun> suns = {{2.1, 0.05}, {4.3, 0.05}, {3.0, 0.08}, {1.2, 0.04}};
    int agree = 0, cells = 0, shadedMarched = 0, shadedBoth = 0;
    for (const Sun& sun : suns) {
        std::vector<std::vector<float>> shadow(static_cast<std::size_t>(zones.rows + 1),
                                               std::vector<float>(static_cast<std::size_t>(zones.cols + 1), 0));
        std::vector<float*> sp;
        for (auto& row : shadow) sp.push_back(row.data());
        const ShadowTerrain t{const_cast<float**>(heights.pointers.data()), const_cast<float**>(zones.pointers.data()),
                              zones.nodata, zones.rows, zones.cols, zones.cellsize, highest};
        TraceTerrainShadow(t, sun.azimuth, sun.elevation, sp.data());
        for (int r = 1; r <= zones.rows; ++r) {
            for (int c = 1; c <= zones.cols; ++c) {
                // Cells without an elevation cast no ray in either computation.
                if (!(zones.cells[r][c] > zones.nodata) || heights.cells[r][c] == heights.nodata) continue;
                const bool marched = MarchedShadow(heights, r, c, sun.azimuth, sun.elevation, highest);
                ++cells;
                shadedMarched += marched ? 1 : 0;
                agree += (shadow[r][c] >= 0.5f) == marched ? 1 : 0;
                shadedBoth += (shadow[r][c] >= 0.5f) && marched ? 1 : 0;
            }
        }
    }
    const double share = static_cast<double>(agree) / cells;
    std::printf("Luxembourg cast shadow: %d of %d cells agree (%.1f %%); of %d cells the march shades, %d shaded "
                "here too\n",
                agree, cells, 100 * share, shadedMarched, shadedBoth);
    // Agreement alone proves little when most cells are lit: if the march shaded 4 percent of
    // them, a tracer that found no shadow would still agree on 96 percent. So the march must shade
    // more than a fiftieth of the cells, and more than 70 percent of those must be shaded by the
    // tracer too.
    EXPECT_GT(shadedMarched, cells / 50);  // the suns are low enough to cast shadows
    EXPECT_GT(share, 0.95);
    EXPECT_GT(shadedBoth, shadedMarched * 7 / 10);
}

// A high sun's rays run in parallel: the same shadow at 1 and at many
// threads, on the example's terrain, for every quarter of the sky.
TEST(RadiationCorrection, HighSunShadowIsTheSameAtOneAndManyThreads) {
    const AsciiGridFile heights(test::SourceDir() + "/examples/elevation.asc");
    const AsciiGridFile zones(test::SourceDir() + "/examples/zones.asc");
    float highest = -1e10f;
    for (int r = 1; r <= zones.rows; ++r)
        for (int c = 1; c <= zones.cols; ++c)
            if (zones.cells[r][c] > zones.nodata) highest = std::max(highest, heights.cells[r][c]);
    // The cell size of 50 replaces the one in the file while the heights stay as they are, so the
    // same differences in height act over a different distance.
    const ShadowTerrain t{const_cast<float**>(heights.pointers.data()), const_cast<float**>(zones.pointers.data()),
                          zones.nodata, zones.rows, zones.cols, 50, highest};  // 50 m cells: steep, long shadows
    int shaded = 0;
    for (double azimuth : {0.4, 2.0, 3.5, 5.5})
        for (double elevation : {0.31, 0.6}) {
            std::vector<std::vector<float>> shadow[2];
            for (int k = 0; k < 2; ++k) {
                // The thread count is a setting of the whole process, so it is put back to the
                // number of processors after the loops; otherwise later tests would run with 8
                // threads.
                omp_set_num_threads(k == 0 ? 1 : 8);
                shadow[k].assign(static_cast<std::size_t>(zones.rows + 1),
                                 std::vector<float>(static_cast<std::size_t>(zones.cols + 1), 0));
                std::vector<float*> sp;
                for (auto& row : shadow[k]) sp.push_back(row.data());
                TraceTerrainShadow(t, azimuth, elevation, sp.data());
            }
            // The comparison is exact, with no tolerance, so even a single cell that depended on
            // the order of the threads would fail.
            EXPECT_EQ(shadow[0], shadow[1]) << azimuth << " " << elevation;
            for (const auto& row : shadow[0]) shaded += static_cast<int>(std::count(row.begin(), row.end(), 1.0f));
        }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_GT(shaded, 100);  // the suns cast shadows to compare
}

// ---- the module ----

struct ModuleWorld {
    ModuleWorld(int rows, int cols, const std::vector<int>& inside) : world(rows, cols, inside) {}
    SubModelWorld world;
    ScratchDir dir;
    std::ostringstream out;
    int elevation = 0, aspect = 0, slope = 0, temperature = 0, sunshine = 0;

    // The module is handed these grids through the world, so they have to be added before it is
    // constructed. Temperature and sunshine duration are left to the tests that use them.
    void AddTerrain(float aspectValue, float slopeValue) {
        elevation = world.AddGrid("[elevation_model]", 300);
        aspect = world.AddGrid("slope_aspect", aspectValue);
        slope = world.AddGrid("slope_angle", slopeValue);
    }
    float** Grid(int index) { return world.grids[static_cast<std::size_t>(index)].data; }
    // The values stand in a fixed order: flow control, time step in minutes, method, then the
    // temperature file with its code and the factor 1.5, the factor and shadow files with their
    // codes, the number of steps a factor is held for, and the number of sub-intervals.
    std::string Section(int method, int timestep, int n, int splits) {
        return dir.write("r.cntrl", "[radiation_correction]\n1\n" + std::to_string(timestep) + "\n" +
                                        std::to_string(method) + "\ntkorr.asc\n0\n1.5\nexkorr.asc\n0\nshadow.asc\n0\n" +
                                        std::to_string(n) + "\n" + std::to_string(splits) + "\n");
    }
    // The search starts at entry 1, so 0 can stand for a name that is not there. The tests rely on
    // this to see that FreeMemory has given the entries up.
    int Find(const std::string& name) const {
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (world.grids[static_cast<std::size_t>(i)].internal_name == name) return i;
        return 0;
    }
};

TEST(RadiationCorrection, ModuleOnRegistersItsGridsInOrderAndRefusesNoSubIntervals) {
    ModuleWorld m(3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 0});
    m.AddTerrain(180, 20);
    m.temperature = m.world.AddGrid("temperature", 5);
    // Starting from -1 makes the check for 0 show that the constructor really set the value.
    int error = -1;
    expokorrklasse r(&error, m.world.Args("radiation_correction", m.Section(2, 1440, 1, 24), &m.out));
    ASSERT_EQ(error, 0) << m.out.str();
    const int first = m.Find("radiation_correction");
    // The four grids must take consecutive entries behind the inputs, in this order: factor,
    // shadow, corrected temperature, night temperature.
    ASSERT_GT(first, m.temperature);
    EXPECT_EQ(m.Find("Shadow"), first + 1);
    EXPECT_EQ(m.Find("corr_temperature"), first + 2);
    EXPECT_EQ(m.Find("temperature_night"), first + 3);
    EXPECT_EQ(m.world.grids[static_cast<std::size_t>(first)].file_name, "exkorr.asc");
    // The flow control 1 hands the factor grid on.
    EXPECT_EQ(r.GetRadiationCorrection(), m.Grid(first));
    r.FreeMemory();
    for (const char* name : {"radiation_correction", "Shadow", "corr_temperature", "temperature_night"})
        EXPECT_EQ(m.Find(name), 0) << name;

    for (int splits : {0, -2}) {
        ModuleWorld z(2, 2, {1, 1, 1, 1});
        z.AddTerrain(0, 0);
        int e = -1;
        expokorrklasse refused(&e, z.world.Args("radiation_correction", z.Section(1, 60, 1, splits), &z.out));
        EXPECT_EQ(e, 17) << splits;
        EXPECT_NE(z.out.str().find("[radiation_correction]: the number of splittings must be 1 or more"),
                  std::string::npos)
            << z.out.str();
    }
}

TEST(RadiationCorrection, FlatTerrainGetsTheFactorOneInEveryLitCell) {
    struct Case {
        long day, month;
        int timestep, splits;
        long hour;
    };
    // The cases cover a long and a short day in daily steps and one hour ending at noon, with 24,
    // 7 and 4 sub-intervals, so the factor must not depend on how the sun's path is divided.
    const std::vector<Case> cases = {{21, 6, 1440, 24, 24}, {21, 12, 1440, 7, 24}, {1, 3, 60, 4, 12}};
    for (const Case& k : cases) {
        ModuleWorld m(3, 4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0});
        m.AddTerrain(0, 0);
        // A catchment cell without an elevation, so without slope and aspect:
        // it counts as horizontal and casts no ray from a height it lacks.
        for (int g : {m.elevation, m.slope, m.aspect}) m.Grid(g)[2][2] = SubModelWorld::kNodata;
        int error = -1;
        expokorrklasse r(&error, m.world.Args("radiation_correction", m.Section(1, k.timestep, 1, k.splits), &m.out));
        ASSERT_EQ(error, 0) << m.out.str();
        r.RunTimeStep(k.hour, k.day, k.month, 2005);
        float** f = r.GetRadiationCorrection();
        ASSERT_NE(f, nullptr);
        for (int row = 1; row <= 3; ++row)
            for (int c = 1; c <= 4; ++c) {
                // The last two cells of row 3 lie outside the catchment and are not checked. Cell
                // 2,2 is inside and is checked although its terrain values are nodata.
                if (row == 3 && c > 2) continue;
                EXPECT_EQ(f[row][c], 1.0f) << k.day << "." << k.month << " cell " << row << "," << c;
                EXPECT_EQ(r.ShadowGrid()[row][c], 0.0f);
            }
        r.FreeMemory();
    }
}

// A hilly terrain with slopes and aspects that follow it, for the full step.
void Hills(ModuleWorld& m, int rows, int cols) {
    float** h = m.Grid(m.elevation);
    float** a = m.Grid(m.aspect);
    float** s = m.Grid(m.slope);
    // The heights are finished before the second pass, because the slope and aspect of a cell need
    // the heights of its neighbours on both sides.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            h[r][c] = static_cast<float>(400 + 250 * std::sin(r * 0.45) * std::cos(c * 0.3) + 3 * r);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            const double east = (h[r][std::min(c + 1, cols)] - h[r][std::max(c - 1, 1)]) / 2000.0;
            const double north = (h[std::max(r - 1, 1)][c] - h[std::min(r + 1, rows)][c]) / 2000.0;
            s[r][c] = static_cast<float>(std::atan(std::hypot(east, north)) * 180 / kPi);
            // The negated gradient points downhill, and adding 360 before fmod brings the angle
            // into 0 to 360. Ground that rises only to the east gives -90 and thus 270, a slope
            // facing west.
            a[r][c] = static_cast<float>(std::fmod(std::atan2(-east, -north) * 180 / kPi + 360, 360));
        }
    }
}

TEST(RadiationCorrection, HeldStepsKeepTheFactorAndCorrectTheCurrentTemperature) {
    const int rows = 8, cols = 8;
    ModuleWorld m(rows, cols, std::vector<int>(rows * cols, 1));
    m.AddTerrain(0, 0);
    Hills(m, rows, cols);
    m.temperature = m.world.AddGrid("temperature", 10);
    m.sunshine = m.world.AddGrid("sunshine_duration", 0.5f);
    int error = -1;
    expokorrklasse r(&error, m.world.Args("radiation_correction", m.Section(2, 1440, 3, 24), &m.out));
    ASSERT_EQ(error, 0) << m.out.str();
    float** factor = m.Grid(m.Find("radiation_correction"));
    float** t = m.Grid(m.temperature);
    std::vector<std::vector<float>> computed;
    for (int step = 1; step <= 4; ++step) {
        // The input temperature changes with each step, so a corrected temperature kept from an
        // earlier step would fail even while the factor is held.
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) t[i][j] = 10.0f + static_cast<float>(step) + 0.1f * static_cast<float>(i);
        // The step number also serves as the month, so the date moves from January to April. A
        // factor computed anew in step 2 or 3 would differ, which makes the comparison of the held
        // steps meaningful.
        r.RunTimeStep(24, 15, step, 2005);
        std::vector<float> now;
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) {
                now.push_back(factor[i][j]);
                // The expected value uses the factor in the grid at this step, the sunshine
                // duration 0.5 set above and the 1.5 written by Section.
                EXPECT_NEAR(r.CorrectedTemperatureGrid()[i][j],
                            CorrectedTemperature(t[i][j], factor[i][j], 0.5f, 1.5f, true), 1e-5)
                    << "step " << step << " cell " << i << "," << j;
            }
        computed.push_back(now);
    }
    EXPECT_EQ(computed[1], computed[0]);  // held
    EXPECT_EQ(computed[2], computed[0]);
    EXPECT_NE(computed[3], computed[0]);  // computed again at the fourth step, a later day
    // At least one cell must differ from 1 by more than 0.05; a factor of 1 everywhere would leave
    // the temperatures uncorrected and the test would show little.
    bool exposed = false;
    for (float f : computed[0]) exposed = exposed || std::fabs(f - 1) > 0.05f;
    EXPECT_TRUE(exposed);
    r.FreeMemory();
}

TEST(RadiationCorrection, SameGridsAtOneAndManyThreads) {
    const int rows = 40, cols = 37;
    std::vector<int> inside(rows * cols, 1);
    for (int c = 0; c < 5; ++c) inside[static_cast<std::size_t>(c)] = 0;
    std::vector<std::vector<float>> results[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        // The count is set before the module is built, so its construction and its time step both
        // run with it.
        omp_set_num_threads(threads[k]);
        ModuleWorld m(rows, cols, inside);
        m.AddTerrain(0, 0);
        Hills(m, rows, cols);
        int error = -1;
        expokorrklasse r(&error, m.world.Args("radiation_correction", m.Section(1, 1440, 1, 24), &m.out));
        ASSERT_EQ(error, 0) << m.out.str();
        r.RunTimeStep(24, 15, 1, 2005);
        for (float** g : {r.GetRadiationCorrection(), r.ShadowGrid()}) {
            std::vector<float> cells;
            // The values are copied before FreeMemory, since the pointers lead into the module's
            // grids. The first five cells of row 1, outside the catchment, are compared as well.
            for (int i = 1; i <= rows; ++i)
                for (int j = 1; j <= cols; ++j) cells.push_back(g[i][j]);
            results[k].push_back(cells);
        }
        r.FreeMemory();
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace tamsel
