// Grids the settings object derives from the geometry: cell sizes, relative
// cell areas, coordinates, the maximum elevation, slope and aspect.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "tests/control/settings_fixture.h"
#include "tests/framework/grid_test_module.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::FileFloats;
using test::ScratchDir;
using test::SettingsRun;

// Marks cells without a value, both in the grids written here and in the ones expected back. A
// float holds -9999 exactly, so comparing with == is reliable.
constexpr float N = -9999;
constexpr double kPi = 3.14159265358979323846;

// Three rows of four columns; row 3 starts at column 2.
const std::vector<std::vector<float>> kZones = {
    {1, 1, 2, N},
    {1, 1, 2, 2},
    {N, 1, 2, 2},
};

// Takes rows and columns counted from 1, like the grids of the run, and shifts them to the
// zero-based kZones. It knows no other zone grid, so a test that passes its own zones to WriteRun
// cannot use it.
bool Valid(int r, int c) { return kZones[r - 1][c - 1] != N; }

// The default shape is that of kZones; a test with zones of another shape has to pass matching
// rows and columns.
std::vector<std::vector<float>> Filled(float value, int rows = 3, int cols = 4) {
    return std::vector<std::vector<float>>(rows, std::vector<float>(cols, value));
}

// Writes the zone grid first because the control file refers to it by path, then returns the path
// of the control file. The sections come by value, so setting the zone grid here leaves the
// caller's copy alone. The name of the zone file matters to the tests: the derived grids are
// stored under its stem.
std::string WriteRun(const ScratchDir& dir, ControlSections s, const std::string& zoneName = "zones.asc",
                     const std::vector<std::vector<float>>& zones = kZones, float cellSize = 1000) {
    s.zoneGrid = dir.write(zoneName, AsciiGrid(zones, cellSize)) + "\n";
    return dir.write("run.cntrl", s.Text());
}

// Index 0 stands for a name that is not in the table and becomes a null pointer here. Rows and
// columns of the returned grid count from 1.
float** Grid(SettingsRun& run, const std::string& name) {
    const int i = run->FindGrid(name);
    return i > 0 ? run.table[i].data : nullptr;
}

// Expects the same results for a zone file with and without an extension, as both must lead to
// names such as zones.$rca. With no grid given, both cell sizes fall back to the 1000 of the zone
// grid and the relative area to 1.
TEST(DerivedGeometry, WithoutGivenGridsEveryCellIsRegular) {
    for (const char* zoneName : {"zones.asc", "zones"}) {
        SCOPED_TRACE(zoneName);
        ScratchDir dir;
        SettingsRun run(WriteRun(dir, ControlSections{}, zoneName));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        struct Expected {
            const char* name;
            const char* file;
            // Lambdas without captures convert to this plain function pointer. The arguments are
            // row and column counted from 1.
            float (*value)(int r, int c);
        } grids[] = {
            {"RelCellArea", "zones.$rca", [](int, int) { return 1.0f; }},
            {"CellSizeX", "zones.$csx", [](int, int) { return 1000.0f; }},
            {"CellSizeY", "zones.$csy", [](int, int) { return 1000.0f; }},
            {"CoordX", "zones.$cx", [](int, int c) { return 1000.0f + (c - 1) * 1000.0f; }},
            {"CoordY", "zones.$cy", [](int r, int) { return 2000.0f + (3 - r) * 1000.0f; }},
        };
        // CoordX runs from 1000 in column 1 to 4000 in column 4. CoordY counts upwards from the
        // last row: 2000 in row 3, 4000 in row 1.
        for (const Expected& g : grids) {
            SCOPED_TRACE(g.name);
            float** data = Grid(run, g.name);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(run.table[run->FindGrid(g.name)].file_name, dir.file(g.file));
            // The 48 skipped bytes are the header of 12 floats with 4 bytes each; what remains are
            // the cell values.
            const std::vector<float> file = FileFloats(dir.file(g.file), 48);
            // An assertion rather than an expectation, because the loops below index into the
            // vector without checking its size.
            ASSERT_EQ(file.size(), 12u);
            for (int r = 1; r <= 3; ++r) {
                for (int c = 1; c <= 4; ++c) {
                    const float want = Valid(r, c) ? g.value(r, c) : N;
                    EXPECT_EQ(data[r][c], want) << r << "/" << c;
                    // The file holds the rows one after the other, row 1 first: row 2, column 3 is
                    // element (2 - 1) * 4 + 3 - 1 = 6.
                    EXPECT_EQ(file[static_cast<std::size_t>((r - 1) * 4 + c - 1)], want) << r << "/" << c;
                }
            }
        }
        // The default sections leave the radiation correction off, so the slope grids may appear
        // neither in the table nor on disk.
        EXPECT_EQ(run->RadiationCorrectionSwitch(), 0);
        EXPECT_EQ(run->FindGrid("slope_angle"), 0);
        EXPECT_EQ(run->FindGrid("slope_aspect"), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.file("zones.$sl")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("zones.$ex")));
        // Zone 1 has 2 + 2 + 1 cells and zone 2 has 1 + 2 + 2, each weighing 1, the regular
        // relative area.
        EXPECT_EQ(run->Zones().zones[1].weight_sum, 5);
        EXPECT_EQ(run->Zones().zones[2].weight_sum, 5);
    }
}

// The three grids are tied together by area = x * y / (cs * cs), so two given grids fix the third.
// One given size leaves the other at cs. An area alone is split evenly: 4 gives 2 * cs on both
// sides. Area 2 with y = 4000 gives x = 2 * 1000 * 1000 / 4000 = 500.
TEST(DerivedGeometry, GivenGridsDecideTheOthers) {
    const float cs = 1000;
    struct Case {
        const char* label;
        float x, y, area;  // given values, 0 for a grid not given
        float wantX, wantY, wantArea;
    } cases[] = {
        {"y alone", 0, 2 * cs, 0, cs, 2 * cs, 2},
        {"x alone", 0.5f * cs, 0, 0, 0.5f * cs, cs, 0.5f},
        {"x and y", 2 * cs, 2 * cs, 0, 2 * cs, 2 * cs, 4},
        {"area alone", 0, 0, 4, 2 * cs, 2 * cs, 4},
        {"area and y", 0, 4 * cs, 2, 0.5f * cs, 4 * cs, 2},
        {"area and x", 4 * cs, 0, 2, 4 * cs, 0.5f * cs, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        ControlSections s;
        int count = 0;
        std::string lines;
        // Values outside the catchment too, which the check must replace by nodata.
        for (auto [name, value] : {std::pair{"CellSizeX", k.x}, {"CellSizeY", k.y}, {"RelCellArea", k.area}}) {
            // Leaves out the grids the case does not give, so that the run has to derive them.
            if (value == 0) continue;
            ++count;
            lines += dir.write(std::string(name) + ".asc", AsciiGrid(Filled(value))) + " " + name + " 0\n";
        }
        // The section starts with the number of grids, which is known only after the loop.
        s.standardGrids = std::to_string(count) + "\n" + lines;
        SettingsRun run(WriteRun(dir, s));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        float** x = Grid(run, "CellSizeX");
        float** y = Grid(run, "CellSizeY");
        float** area = Grid(run, "RelCellArea");
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                // Derived values come from divisions or a root, so the comparison allows for float
                // rounding.
                EXPECT_FLOAT_EQ(x[r][c], Valid(r, c) ? k.wantX : N) << r << "/" << c;
                EXPECT_FLOAT_EQ(y[r][c], Valid(r, c) ? k.wantY : N) << r << "/" << c;
                EXPECT_FLOAT_EQ(area[r][c], Valid(r, c) ? k.wantArea : N) << r << "/" << c;
            }
        }
        // The zones are weighted by the relative areas the modules use.
        EXPECT_FLOAT_EQ(run->Zones().zones[1].weight_sum, 5 * k.wantArea);
        // Entry 0 covers the whole catchment of ten cells. For "y alone" the area is 2, giving 10
        // for each zone and 20 here.
        EXPECT_DOUBLE_EQ(run->Zones().zones[0].rel_area, 10 * k.wantArea);
        // Values derived from one another agree, so the consistency warning must stay away,
        // including for the outer cells that were filled too.
        EXPECT_EQ(run.out.str().find("differs from"), std::string::npos);
    }
}

// A zero size inside the catchment ends the run with code 64 and a message naming direction, cell
// and file. The same zero at row 3, column 1 lies outside the catchment and must do no harm.
TEST(DerivedGeometry, ZeroCellSizeIsRefused) {
    struct Case {
        const char* name;
        int row, col;
        int code;
        const char* message;
    } cases[] = {
        {"CellSizeY", 2, 3, 64, "cell size in y direction is zero at row 2, column 3,\nread from file "},
        {"CellSizeX", 3, 2, 64, "cell size in x direction is zero at row 3, column 2,\nread from file "},
        {"CellSizeY", 3, 1, 0, nullptr},  // outside the catchment
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.row) + "/" + std::to_string(k.col));
        ScratchDir dir;
        auto values = Filled(1000);
        // Row and column count from 1, as in the message, and are shifted to the zero-based
        // vector.
        values[static_cast<std::size_t>(k.row - 1)][static_cast<std::size_t>(k.col - 1)] = 0;
        const std::string file = dir.write("sizes.asc", AsciiGrid(values));
        ControlSections s;
        s.standardGrids = "1\n" + file + " " + k.name + " 0\n";
        SettingsRun run(WriteRun(dir, s));
        EXPECT_EQ(run.Steps(), k.code) << run.out.str();
        // The case that succeeds has no message, and adding a null pointer to a string is
        // undefined, so it must be skipped.
        if (k.message) {
            EXPECT_NE(run.out.str().find(k.message + file + "\n"), std::string::npos) << run.out.str();
        }
    }
}

// Sizes of 1000 by 1000 give a relative area of 1, while the given area grid says 2. The run must
// warn and still go on with the given area.
TEST(DerivedGeometry, InconsistentGivenGridsOnlyWarn) {
    ScratchDir dir;
    // One file serves as both size grids, which is why the warning names it twice.
    const std::string sizes = dir.write("sizes.asc", AsciiGrid(Filled(1000)));
    const std::string area = dir.write("area.asc", AsciiGrid(Filled(2)));
    ControlSections s;
    s.standardGrids = "3\n" + sizes + " CellSizeX 0\n" + sizes + " CellSizeY 0\n" + area + " RelCellArea 0\n";
    SettingsRun run(WriteRun(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // The text is compared as it stands and nothing here formats it, so the output has to contain
    // both percent signs.
    const std::string warning = "Cell size Y (1000, from " + sizes + ") times\ncell size X (1000, from " + sizes +
                                ") \ndivided by the mean cell area is 1 and differs from \nthe relative grid cell "
                                "size 2 (from " + area + ") by more than 0.001%%\n";
    const std::string out = run.out.str();
    int count = 0;
    // Resumes one character after the last hit, so warnings that follow each other directly are
    // counted separately.
    for (std::size_t p = out.find(warning); p != std::string::npos; p = out.find(warning, p + 1)) ++count;
    EXPECT_EQ(count, 10) << out;  // once per catchment cell
    EXPECT_FLOAT_EQ(Grid(run, "RelCellArea")[1][1], 2.0f);
}

TEST(DerivedGeometry, CoordinatesAddUpTheCellSizes) {
    // A full catchment with cells twice as wide and half as high as the grid says.
    ScratchDir dir;
    // With a catchment that fills the whole grid the expected values need no nodata case.
    const auto zones = Filled(1, 3, 4);
    const std::string wide = dir.write("wide.asc", AsciiGrid(Filled(2000)));
    const std::string low = dir.write("low.asc", AsciiGrid(Filled(500)));
    const std::string given = dir.write("coords.asc", AsciiGrid(Filled(7)));
    ControlSections s;
    s.standardGrids = "3\n" + wide + " CellSizeX 0\n" + low + " CellSizeY 0\n" + given + " CoordX 0\n";
    SettingsRun run(WriteRun(dir, s, "zones.asc", zones));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();

    // The given CoordX is found by name; the computed one is still written.
    EXPECT_EQ(run->FindGrid("CoordX"), 5);
    // No computed coordinate is 7, so this value proves that the lookup returned the given grid.
    // The index repeats the position asserted just above; a further grid entering the table
    // earlier would shift both.
    EXPECT_EQ(run.table[5].data[1][1], 7.0f);
    // The computed CoordX can be checked through its file only, since a lookup by name leads to
    // the given grid.
    const std::vector<float> x = FileFloats(dir.file("zones.$cx"), 48);
    const std::vector<float> y = FileFloats(dir.file("zones.$cy"), 48);
    ASSERT_EQ(x.size(), 12u);
    ASSERT_EQ(y.size(), 12u);
    float** coordY = Grid(run, "CoordY");
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            const std::size_t i = static_cast<std::size_t>((r - 1) * 4 + c - 1);
            // Column 1 starts at the regular 1000 and each further column adds a width of 2000, up
            // to 7000 in column 4.
            EXPECT_EQ(x[i], 1000.0f + (c - 1) * 2000.0f) << r << "/" << c;
            // The western column keeps the regular y; the others grow by the
            // half-height cells below them.
            const float wantY = c == 1 ? 2000.0f + (3 - r) * 1000.0f : 2000.0f + (3 - r) * 500.0f;
            // In row 1 this means 4000 in column 1, but 2000 + 2 * 500 = 3000 in columns 2 to 4.
            EXPECT_EQ(y[i], wantY) << r << "/" << c;
            EXPECT_EQ(coordY[r][c], wantY) << r << "/" << c;
        }
    }
    // The relative area the two sizes give.
    EXPECT_FLOAT_EQ(Grid(run, "RelCellArea")[2][2], 1.0f);
}

// The maximum covers catchment cells only: 80 wins although 900 and 990 stand in cells outside.
// When each height is below -9999, the result stays at -9999 instead of taking the largest height,
// -10000.5.
TEST(DerivedGeometry, MaximumElevation) {
    struct Case {
        const char* label;
        std::vector<std::vector<float>> heights;
        float want;
    } cases[] = {
        // Row 3 begins at column 2: its first cell is no part of any range.
        {"outside the ranges", {{10, 20, 30, 900}, {40, 50, 60, 70}, {990, 80, 65, 61}}, 80},
        {"all below -9999", Filled(-10000.5f), -9999},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        ControlSections s;
        s.elevation = dir.write("heights.asc", AsciiGrid(k.heights)) + "\n";
        SettingsRun run(WriteRun(dir, s));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        EXPECT_EQ(run->GetMaxElevation(), k.want);
    }
}

// ---- slope and aspect ----

// Downslope direction clockwise from north for the gradient (east, north), 0 when flat.
double AspectOf(double east, double north) {
    // Flat ground needs its own case: negating two zeros gives atan2(-0.0, -0.0), which is -180
    // degrees and would end up as 180.
    if (east == 0 && north == 0) return 0;
    // Both parts are negated because the slope faces against the gradient, and east comes first so
    // that the angle counts clockwise from north. Ground rising to the east gives atan2(-0.1,
    // -0.0), which is -90 degrees.
    const double a = std::atan2(-east, -north) * 180 / kPi;
    // Moves the negative half of the circle to 180..360, so that -90 becomes 270, west.
    return a < 0 ? a + 360 : a;
}

// The length of the gradient is the tangent of the steepest slope: 0.4 and 0.3 give 0.5 and thus
// about 26.57 degrees.
double SlopeOf(double east, double north) { return std::atan(std::hypot(east, north)) * 180 / kPi; }

// Difference of two directions in degrees, folded into -180..180.
double AngleDifference(double a, double b) {
    // fmod keeps the sign and leaves the result strictly between -360 and 360, so a single
    // correction is enough. Directions 359 and 1 differ by 358, which becomes -2.
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

// On a plane the differences between neighbours equal the true gradient at each cell, so the
// analytic slope and aspect are the expected values. The planes include flat ground, slopes along
// one axis and tilted ones with different signs.
TEST(Topography, PlanesGiveTheirSlopeAndAspect) {
    const int rows = 6, cols = 7;
    const float cs = 100;
    struct Plane {
        double east, north;  // height gain per map unit
    } planes[] = {{0.1, 0.2}, {0, 0}, {0, 0.3}, {0.3, 0}, {-0.3, 0}, {-0.1, 0.25}, {0.2, -0.1}, {-0.4, -0.3}};
    for (const Plane& p : planes) {
        SCOPED_TRACE(std::to_string(p.east) + " " + std::to_string(p.north));
        ScratchDir dir;
        std::vector<std::vector<float>> heights(rows, std::vector<float>(cols));
        // East grows with the column and north with the distance from the last row. For the plane
        // 0.1, 0.2 the first cell is 500 + 10 + 100 = 610. The base of 500 keeps the heights
        // positive: the plane -0.4, -0.3 goes down to 500 - 280 - 150 = 70.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                heights[r - 1][c - 1] = static_cast<float>(500 + p.east * cs * c + p.north * cs * (rows - r));
        ControlSections s;
        s.elevation = dir.write("heights.asc", AsciiGrid(heights, cs)) + "\n";
        // The leading 1 turns the radiation correction on, without which no slope or aspect is
        // derived.
        s.radiationCorrection = "1\n60\n";
        SettingsRun run(WriteRun(dir, s, "zones.asc", Filled(1, rows, cols), cs));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        float** slope = Grid(run, "slope_angle");
        float** aspect = Grid(run, "slope_aspect");
        ASSERT_NE(slope, nullptr);
        ASSERT_NE(aspect, nullptr);
        // The slope files take their stem from the elevation grid, unlike the cell size and
        // coordinate files, which follow the zone grid.
        EXPECT_EQ(run.table[run->FindGrid("slope_angle")].file_name, dir.file("heights.$sl"));
        const std::vector<float> slopeFile = FileFloats(dir.file("heights.$sl"), 48);
        const std::vector<float> aspectFile = FileFloats(dir.file("heights.$ex"), 48);
        ASSERT_EQ(slopeFile.size(), static_cast<std::size_t>(rows * cols));
        ASSERT_EQ(aspectFile.size(), static_cast<std::size_t>(rows * cols));
        // Border cells take the mean of their neighbours, which on a plane is the plane's value.
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                const std::size_t i = static_cast<std::size_t>((r - 1) * cols + c - 1);
                EXPECT_NEAR(slope[r][c], SlopeOf(p.east, p.north), 1e-4) << r << "/" << c;
                // Compares on the circle, since 359.9999 and 0 degrees are nearly the same
                // direction.
                EXPECT_NEAR(AngleDifference(aspect[r][c], AspectOf(p.east, p.north)), 0, 1e-4) << r << "/" << c;
                // Exact comparison is right here: the file holds the same floats as the grid in
                // memory.
                EXPECT_EQ(slopeFile[i], slope[r][c]);
                EXPECT_EQ(aspectFile[i], aspect[r][c]);
            }
        }
        EXPECT_NE(run.out.str().find("calculating the lokal topography (aspect, slope ...).. \n"), std::string::npos);
    }
}

// Tells three situations apart: a cell that can be computed without its own height, one that takes
// the mean of its neighbours, and one that stays nodata.
TEST(Topography, MissingHeights) {
    // A plane rising to the east; heights missing at (3, 3), (4, 3) and (3, 6).
    const int rows = 6, cols = 7;
    ScratchDir dir;
    std::vector<std::vector<float>> heights(rows, std::vector<float>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) heights[r][c] = 100.0f * c;
    // The pairs count from 1 and are shifted to the zero-based vector.
    for (auto [r, c] : {std::pair{3, 3}, {4, 3}, {3, 6}}) heights[r - 1][c - 1] = N;
    ControlSections s;
    s.elevation = dir.write("heights.asc", AsciiGrid(heights)) + "\n";
    s.radiationCorrection = "1\n";
    SettingsRun run(WriteRun(dir, s, "zones.asc", Filled(1, rows, cols)));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    float** slope = Grid(run, "slope_angle");
    float** aspect = Grid(run, "slope_aspect");
    // Each column rises by 100 over a cell of 1000, a gradient of 0.1 or about 5.71 degrees.
    const double want = SlopeOf(0.1, 0);
    // Own height missing and a neighbour's too: nothing to compute and no fill.
    for (auto [r, c] : {std::pair{3, 3}, {4, 3}}) {
        // The two cells lie one above the other, so each lacks the height of the other as well as
        // its own.
        EXPECT_EQ(slope[r][c], N) << r << "/" << c;
        EXPECT_EQ(aspect[r][c], N) << r << "/" << c;
    }
    // Own height missing, all four neighbours there: computed.
    EXPECT_NEAR(slope[3][6], want, 1e-4);
    // The ground rises to the east, so it faces west.
    EXPECT_NEAR(aspect[3][6], 270, 1e-4);
    // Next to a missing height: the mean of the valid neighbours.
    for (auto [r, c] : {std::pair{2, 3}, {3, 2}, {3, 4}, {5, 3}, {3, 5}, {3, 7}, {1, 1}}) {
        // Covers a gap on each side, (2, 3) above it, (5, 3) below it and (3, 2) and (3, 4) beside
        // it, as well as the border cell (3, 7) and the corner (1, 1).
        EXPECT_NEAR(slope[r][c], want, 1e-4) << r << "/" << c;
        EXPECT_NEAR(aspect[r][c], 270, 1e-4) << r << "/" << c;
    }
}

// Slope and aspect are decided separately: a given grid is kept and its file is not written, while
// the missing one is still derived. A switch that cannot be read as a number counts as off, but a
// missing section ends the run with code 17.
TEST(Topography, SwitchAndGivenGrids) {
    struct Case {
        const char* label;
        std::string radiation;  // section lines, or "none" for a file without the section
        std::string given;      // standard grids named after the 7.0 grid
        int code;
        bool angleFile, aspectFile;
    } cases[] = {
        {"switch off", "0\n60\n", "", 0, false, false},
        {"unreadable switch", "on\n60\n", "", 0, false, false},
        {"no section", "none", "", 17, false, false},
        {"slope given", "1\n60\n", "slope_angle", 0, false, true},
        {"both given", "1\n60\n", "both", 0, false, false},
        {"nothing given", "1\n60\n", "", 0, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        // The heights are level, so no computed slope or aspect is 7 and the value marks a given
        // grid.
        const std::string seven = dir.write("seven.asc", AsciiGrid(Filled(7)));
        ControlSections s;
        if (k.given == "slope_angle") s.standardGrids = "1\n" + seven + " slope_angle 0\n";
        if (k.given == "both") s.standardGrids = "2\n" + seven + " slope_angle 0\n" + seven + " slope_aspect 0\n";
        s.elevation = dir.write("heights.asc", AsciiGrid(Filled(300))) + "\n";
        s.radiationCorrection = k.radiation;
        s.zoneGrid = dir.write("zones.asc", AsciiGrid(kZones)) + "\n";
        std::string text = s.Text();
        // Cuts the section out of the finished text. The string must match the fixture's layout
        // exactly: if it is not found, erase throws out_of_range.
        if (k.radiation == "none") {
            const std::string section = "[radiation_correction]\n" + s.radiationCorrection;
            text.erase(text.find(section), section.size());
        }
        SettingsRun run(dir.write("run.cntrl", text));
        ASSERT_EQ(run.Steps(), k.code) << run.out.str();
        // The failed run derives nothing, so the checks on files and grids below do not apply.
        if (k.code != 0) {
            EXPECT_NE(run.out.str().find("error in control file, [radiation_correction](EOF)not found!\n"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(std::filesystem::exists(dir.file("heights.$sl")), k.angleFile);
        EXPECT_EQ(std::filesystem::exists(dir.file("heights.$ex")), k.aspectFile);
        if (!k.given.empty()) {
            EXPECT_EQ(Grid(run, "slope_angle")[2][2], 7.0f);  // a given grid stays as read
            // With only the slope given, the aspect is computed from level heights and is
            // therefore 0.
            EXPECT_EQ(Grid(run, "slope_aspect")[2][2], k.given == "both" ? 7.0f : 0.0f);
        }
        // One announcement covers both grids; it appears as soon as either of them is computed.
        const bool computed = k.angleFile || k.aspectFile;
        EXPECT_EQ(run.out.str().find("calculating the lokal topography") != std::string::npos, computed);
        if (k.radiation[0] != '1') {
            EXPECT_EQ(run->FindGrid("slope_aspect"), 0);
        }
    }
}

// ---- the example catchment ----

// The cells of an ASCII grid, read as the model reads them (single precision), [1..rows][1..cols].
struct AsciiCells {
    // Stay 0 until the header is read; the first index of v is the row.
    int rows = 0, cols = 0;
    float cellSize = 0, nodata = 0;
    std::vector<std::vector<float>> v;
    explicit AsciiCells(const std::string& path) {
        std::ifstream f(path);
        std::string key;
        float header[6] = {};
        // Each header entry is a keyword followed by its number. The keyword is dropped, so the
        // entries are told apart by their order alone.
        for (float& h : header) f >> key >> h;
        cols = static_cast<int>(header[0]);
        rows = static_cast<int>(header[1]);
        cellSize = header[4];
        nodata = header[5];
        // One extra row and column, filled with nodata, let the cells be indexed from 1 like the
        // grids of the run.
        v.assign(static_cast<std::size_t>(rows) + 1, std::vector<float>(static_cast<std::size_t>(cols) + 1, nodata));
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) f >> v[r][c];
    }
};

std::string CopyExample(const ScratchDir& dir) { return test::CopyExampleCatchment(dir); }

TEST(ExampleGeometry, GridsNextToTheZoneGrid) {
    ScratchDir dir;
    // With the radiation correction off no slope grids are derived.
    std::string control = test::ReadFile(CopyExample(dir));
    // Must match the text of the example exactly, because replace throws out_of_range when find
    // fails.
    const std::string on = "[radiation_correction]\n1";
    control.replace(control.find(on), on.size(), "[radiation_correction]\n0");
    dir.write("luxembourg.cntrl", control);
    // Has to come before the run, which receives the control file as a relative name.
    test::WorkingDirectory here(dir.path());
    SettingsRun run("luxembourg.cntrl");
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    const AsciiCells zones(dir.file("zones.asc"));
    struct Expected {
        const char* file;
        float (*value)(int r, int c);
    } grids[] = {
        {"zones.$rca", [](int, int) { return 1.0f; }},
        {"zones.$csx", [](int, int) { return 1000.0f; }},
        {"zones.$csy", [](int, int) { return 1000.0f; }},
        {"zones.$cx", [](int, int c) { return 263000.0f + (c - 1) * 1000.0f; }},
        {"zones.$cy", [](int r, int) { return 5479000.0f + (87 - r) * 1000.0f; }},
    };
    for (const Expected& g : grids) {
        SCOPED_TRACE(g.file);
        // Read without skipping, so the 12 header floats stand in front of the cells: columns
        // first, then rows.
        const std::vector<float> header = FileFloats(dir.file(g.file));
        ASSERT_EQ(header.size(), 12u + 62u * 87u);
        EXPECT_EQ(header[0], 62);
        EXPECT_EQ(header[1], 87);
        int inside = 0;
        for (int r = 1; r <= zones.rows; ++r) {
            for (int c = 1; c <= zones.cols; ++c) {
                const bool valid = zones.v[r][c] != zones.nodata;
                inside += valid;
                // Coordinates reach 5479000 + 86 * 1000 = 5565000 in row 1. Whole numbers of this
                // size are exact in a float, so equality holds. The assertion stops at the first
                // wrong cell instead of reporting thousands.
                ASSERT_EQ(header[12 + static_cast<std::size_t>((r - 1) * 62 + c - 1)], valid ? g.value(r, c) : N)
                    << r << "/" << c;
            }
        }
        EXPECT_EQ(inside, 2564);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("elevation.$sl")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("elevation.$ex")));
}

TEST(ExampleGeometry, SlopeAndAspectAgreeWithTheCentralDifferences) {
    ScratchDir dir;
    // The example runs the radiation correction, which derives slope and aspect.
    CopyExample(dir);
    test::WorkingDirectory here(dir.path());
    SettingsRun run("luxembourg.cntrl");
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    float** slope = Grid(run, "slope_angle");
    float** aspect = Grid(run, "slope_aspect");
    ASSERT_NE(slope, nullptr);
    ASSERT_NE(aspect, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.file("elevation.$sl")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("elevation.$ex")));

    // The gradient from the two neighbours on each axis, in double precision.
    // Cells outside the catchment are written as nodata.
    const AsciiCells e(dir.file("elevation.asc"));
    const AsciiCells zones(dir.file("zones.asc"));
    int compared = 0;
    // Leaves out the border, where a neighbour on one side is missing.
    for (int r = 2; r < e.rows; ++r) {
        for (int c = 2; c < e.cols; ++c) {
            if (zones.v[r][c] == zones.nodata) continue;
            const float n = e.v[r - 1][c], s = e.v[r + 1][c], w = e.v[r][c - 1], east = e.v[r][c + 1];
            if (n == e.nodata || s == e.nodata || w == e.nodata || east == e.nodata) continue;
            // Converts before subtracting, so the difference is taken in double. The neighbours
            // lie two cells apart: 40 units of height over cells of 1000 give 0.02.
            const double gx = (static_cast<double>(east) - w) / (2.0 * e.cellSize);
            const double gy = (static_cast<double>(n) - s) / (2.0 * e.cellSize);
            // Level cells have no direction worth comparing.
            if (gx == 0 && gy == 0) continue;
            ++compared;
            ASSERT_NEAR(slope[r][c], SlopeOf(gx, gy), 1e-4) << r << "/" << c;
            ASSERT_NEAR(AngleDifference(aspect[r][c], AspectOf(gx, gy)), 0, 1e-4) << r << "/" << c;
        }
    }
    // Guards against a test that passes because the conditions above skipped nearly every cell.
    EXPECT_GT(compared, 1500);
}

}  // namespace
}  // namespace tamsel
