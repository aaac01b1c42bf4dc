// Regression regions: ranks, region centroids, the grids of the second and
// third region with their weights, and the hand-over to the run.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;

// Writes small zone and region grids with a control file, steps the settings object to its end and
// checks the region ranks, centroids, weight grids and error codes that result. WriteRun prepares
// the files, SettingsRun does the stepping, and Grid fetches a result from the run's table by
// name. Input rows and columns count from 0, result grids from 1. Cells are 1000 wide, so a
// distance of 3000 reaches 3 cells. This constant is the nodata value that AsciiGrid writes by
// default; in the zone grid it marks cells outside the catchment.
constexpr float N = -9999;
using Cells = std::vector<std::vector<float>>;

Cells Filled(float value, int rows, int cols) {
    return Cells(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols), value));
}

// A control file with the zone grid and the region grid as a standard grid.
std::string WriteRun(const ScratchDir& dir, const Cells& zones, const Cells& regions,
                     const std::string& distance = "3000\n", const std::string& regionFile = "regions.asc") {
    ControlSections s;
    // No elevation is set, so the zone grid also serves as the elevation model.
    s.zoneGrid = dir.write("zones.asc", AsciiGrid(zones)) + "\n";
    s.standardGrids = "1\n" + dir.write(regionFile, AsciiGrid(regions)) + " regression_regions 0\n";
    // An empty text leaves the distance section out of the control file altogether, which the
    // error cases use.
    s.regionTransitionDistance = distance;
    return dir.write("run.cntrl", s.Text());
}

// Index 0 means that no grid has the name, which gives a null pointer. The data belongs to the
// run, so the pointer must not be used after the run has ended.
float** Grid(SettingsRun& run, const std::string& name) {
    const int i = run->FindGrid(name);
    return i > 0 ? run.table[i].data : nullptr;
}

TEST(RegressionRegions, RanksFollowAscendingCodes) {
    // Stripes of codes 7, 3 and 5, two columns each; one cell of 7 outside the catchment.
    ScratchDir dir;
    Cells regions(4, {7, 7, 3, 3, 5, 5});
    Cells zones = Filled(1, 4, 6);
    // Takes one cell from region 7, which leaves it 7 cells while the other two have 8.
    zones[0][0] = N;
    SettingsRun run(WriteRun(dir, zones, regions));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    EXPECT_NE(run.out.str().find("ranking regions from " + dir.file("regions.asc") + " for defaults\n"),
              std::string::npos);
    ASSERT_EQ(run->RegionCount(), 3);
    EXPECT_EQ(run->LargestRegionCode(), 7);
    // The index is the code and the value its rank, with 0 for codes that do not occur: 3 gets
    // rank 1, 5 rank 2 and 7 rank 3. The map therefore has one entry more than the largest code.
    const std::vector<int> map = {0, 0, 0, 1, 0, 2, 0, 3};
    EXPECT_EQ(run->RegionCodeMap(), map);

    // Centroids in rank order: code 3, 5, 7.
    struct Centroid {
        double row, col, cells;
    } want[] = {{2.5, 3.5, 8}, {2.5, 5.5, 8}, {(1.0 + 2 * 2 + 3 * 2 + 4 * 2) / 7, (2.0 + 3 * 3) / 7, 7}};
    const std::vector<region_entry>& t = run->RegionTable();
    // Ranks start at 1, so three regions need four entries, and entry 0 stays empty.
    ASSERT_EQ(t.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(t[k].meanRowD, want[k - 1].row);
        EXPECT_DOUBLE_EQ(t[k].meanColumnD, want[k - 1].col);
        // The whole-number centroid is cut off and not rounded: 19 / 7 becomes 2 and 11 / 7
        // becomes 1.
        EXPECT_EQ(t[k].meanRow, static_cast<int>(want[k - 1].row));
        EXPECT_EQ(t[k].meanColumn, static_cast<int>(want[k - 1].col));
        EXPECT_EQ(t[k].cellCount, want[k - 1].cells);
    }
    EXPECT_EQ(t[0].cellCount, 0);

    RunSettings r;
    run->GetSettings(r);
    // The run gets pointers into the object's own tables and no copies, so they are usable only
    // until FreeMemory.
    EXPECT_EQ(r.regions, t.data());
    EXPECT_EQ(r.regionCount, 3);
    EXPECT_EQ(r.largestRegionCode, 7);
    EXPECT_EQ(r.regionCodeMap, run->RegionCodeMap().data());
    // The region grid holds nodata outside the catchment afterwards.
    EXPECT_EQ(Grid(run, "regression_regions")[1][1], N);

    // The destructor of SettingsRun calls this again, so a second call has to do no harm.
    run->FreeMemory();
    EXPECT_EQ(run->RegionCount(), 0);
    EXPECT_TRUE(run->RegionTable().empty());
    EXPECT_TRUE(run->RegionCodeMap().empty());
}

// The control file has no transition distance section either; without a region grid that is no
// error.
TEST(RegressionRegions, WithoutRegionGridNothingIsBuilt) {
    ScratchDir dir;
    ControlSections s;
    s.zoneGrid = dir.write("zones.asc", AsciiGrid(Filled(1, 2, 2))) + "\n";
    SettingsRun run(dir.write("run.cntrl", s.Text()));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    RunSettings r;
    run->GetSettings(r);
    EXPECT_EQ(r.regions, nullptr);
    EXPECT_EQ(r.regionCodeMap, nullptr);
    EXPECT_EQ(r.regionCount, 0);
    EXPECT_EQ(run->FindGrid("regression_weights1"), 0);
}

TEST(RegressionRegions, TwoRegionsShareTheWeightNearTheirBorder) {
    // Region 1 in columns 1..5, region 2 in columns 6..10; v = 3 cells.
    ScratchDir dir;
    Cells regions(3, std::vector<float>(10, 1));
    for (auto& row : regions)
        for (int c = 5; c < 10; ++c) row[static_cast<std::size_t>(c)] = 2;
    SettingsRun run(WriteRun(dir, Filled(1, 3, 10), regions));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    float** w1 = Grid(run, "regression_weights1");
    float** r2 = Grid(run, "regression_regions2");
    float** w2 = Grid(run, "regression_weights2");
    ASSERT_TRUE(w1 && r2 && w2);
    EXPECT_EQ(run->FindGrid("regression_regions3"), 0);
    EXPECT_EQ(run->FindGrid("regression_weights3"), 0);
    // The distance of 3000 divided by the cell size of 1000.
    const double v = 3;
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 10; ++c) {
            SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
            const int d = c <= 5 ? 6 - c : c - 5;  // cells to the nearest cell of the other region
            // The own weight grows from 0.5 at the border: with v = 3 it is 2/3 at one cell, 5/6
            // at two and 1 from three cells on.
            EXPECT_FLOAT_EQ(w1[r][c], static_cast<float>(std::min(1.0, d / (2 * v) + 0.5)));
            // The other region is still named at exactly v cells, although its weight is 0 there;
            // beyond that the code is 0.
            EXPECT_EQ(r2[r][c], d <= v ? (c <= 5 ? 2.0f : 1.0f) : 0.0f);
            // Compared without tolerance: the two stored float values have to add up to exactly 1.
            EXPECT_EQ(w1[r][c] + w2[r][c], 1.0f);
        }
    }
    EXPECT_FLOAT_EQ(w1[2][5], static_cast<float>(1 / (2 * v) + 0.5));
    // The new grids are stored beside the region grid, with the extension replaced by a short
    // ending for each grid.
    for (const char* f : {"regions.$w1", "regions.$r2", "regions.$w2"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
    EXPECT_FALSE(std::filesystem::exists(dir.file("regions.$r3")));
    EXPECT_NE(run.out.str().find("generating region weight grids\n...\n"), std::string::npos);
}

// Four blocks of regions 1 to 4 meeting in the middle, with a hole outside the catchment.
Cells Blocks(int rows, int cols) {
    Cells regions(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(cols)));
    // The lower half adds 2 and the right half adds 1, so the codes are 1 and 2 above, 3 and 4
    // below.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            regions[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                static_cast<float>(1 + (r >= rows / 2 ? 2 : 0) + (c >= cols / 2 ? 1 : 0));
    return regions;
}

TEST(RegressionRegions, ThreeOrMoreRegionsSumToOne) {
    const int rows = 12, cols = 12;
    ScratchDir dir;
    Cells zones = Filled(1, rows, cols);
    // One hole lies in a corner and one next to the point where the four blocks meet, so nodata is
    // also tried where several regions are in reach.
    zones[0][0] = zones[5][6] = N;
    SettingsRun run(WriteRun(dir, zones, Blocks(rows, cols), "4000\n"));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    float** regions = Grid(run, "regression_regions");
    // Index 0 is left empty so that k counts the regions of a cell from 1. In the codes below, 1
    // is the cell's own region.
    float* const* w[] = {nullptr, Grid(run, "regression_weights1"), Grid(run, "regression_weights2"),
                         Grid(run, "regression_weights3")};
    float* const* codes[] = {nullptr, regions, Grid(run, "regression_regions2"), Grid(run, "regression_regions3")};
    // Stops here if a grid is missing, since the loops below read through these pointers.
    ASSERT_TRUE(w[1] && w[2] && w[3] && codes[2] && codes[3]);
    int triple = 0;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
            if (zones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] == N) {
                for (int k = 1; k <= 3; ++k) EXPECT_EQ(w[k][r][c], N);
                continue;
            }
            double sum = 0;
            for (int k = 1; k <= 3; ++k) {
                EXPECT_GE(w[k][r][c], 0.0f);
                EXPECT_LE(w[k][r][c], 1.0f);
                sum += w[k][r][c];
            }
            // The weights are stored as float, so their sum may miss 1 by rounding.
            EXPECT_NEAR(sum, 1.0, 1e-6);
            // Further regions are other regions, or 0 with no weight.
            for (int k = 2; k <= 3; ++k) {
                EXPECT_NE(codes[k][r][c], regions[r][c]);
                if (codes[k][r][c] == 0) {
                    EXPECT_EQ(w[k][r][c], 0.0f);
                }
            }
            if (codes[3][r][c] > 0) {
                // Counts the cells with three regions; without one the checks for a third region
                // would pass unused.
                ++triple;
                EXPECT_NE(codes[3][r][c], codes[2][r][c]);
            }
        }
    }
    EXPECT_GT(triple, 0);
    // Far from every border a cell keeps its own region alone.
    EXPECT_EQ(w[1][1][2], 1.0f);
    EXPECT_EQ(codes[2][1][2], 0.0f);
}

TEST(RegressionRegions, ThreeRegionWeightsFromTheNearestCells) {
    // One row of regions 2 | 1 1 | 3 3 with v = 3 cells. Worked by hand: the
    // cell's own share uses L = v - min(d2, d3), the others D = d + v, with
    // k = (0.9 - 0.5 cos(m / v * pi / 2)) / (2 v) taken off each inverse;
    // here m = L = 2, so cos(pi / 3) = 0.5 and k = 13 / 120.
    ScratchDir dir;
    SettingsRun run(WriteRun(dir, Filled(1, 1, 5), Cells{{2, 1, 1, 3, 3}}));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    float* const* w[] = {nullptr, Grid(run, "regression_weights1"), Grid(run, "regression_weights2"),
                         Grid(run, "regression_weights3")};
    float** r2 = Grid(run, "regression_regions2");
    float** r3 = Grid(run, "regression_regions3");
    ASSERT_TRUE(w[1] && w[2] && w[3] && r2 && r3);
    // The second and third region are not sorted by distance: column 4 names region 2 at three
    // cells before region 1 at one cell. In column 2, L = 2 and D = 4 and 5; over 120 the inverses
    // are 60, 30 and 24, less 13 each gives 47, 17 and 11, and dividing by their sum 75 makes the
    // weights add up to 1.
    struct Case {
        int col;
        float region2, region3;
        double w1, w2, w3;
    } cases[] = {
        // d2 = 1, d3 = 2: q = 1/2 - k, 1/4 - k, 1/5 - k = 47, 17, 11 (/120)
        {2, 2, 3, 47.0 / 75, 17.0 / 75, 11.0 / 75},
        // d2 = 2, d3 = 1
        {3, 2, 3, 47.0 / 75, 11.0 / 75, 17.0 / 75},
        // d2 = 1, d3 = 3: q3 = 1/6 - k = 7/120
        {1, 1, 3, 47.0 / 71, 17.0 / 71, 7.0 / 71},
        // d2 = 3 (region 2), d3 = 1 (region 1)
        {4, 2, 1, 47.0 / 71, 7.0 / 71, 17.0 / 71},
        // only region 1 in reach, nearest at 2 cells: 2 / (2 v) + 0.5
        {5, 1, 0, 5.0 / 6, 1.0 / 6, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.col);
        EXPECT_EQ(r2[1][k.col], k.region2);
        EXPECT_EQ(r3[1][k.col], k.region3);
        EXPECT_NEAR(w[1][1][k.col], k.w1, 1e-6);
        EXPECT_NEAR(w[2][1][k.col], k.w2, 1e-6);
        EXPECT_NEAR(w[3][1][k.col], k.w3, 1e-6);
    }
}

TEST(RegressionRegions, FractionalValuesCountByTheirTruncatedCode) {
    // The same regions written as whole and as fractional values give the same ranks and grids.
    const Cells whole = {{1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}};
    // Values such as 1.7 and 2.9 would change their region if they were rounded instead of cut
    // off.
    const Cells fractional = {{1.2f, 1.7f, 1.4f, 2.9f, 2.1f, 2.5f}, {1.5f, 1.1f, 1.9f, 2.3f, 2.8f, 2.2f}};
    std::vector<float> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        ScratchDir dir;
        SettingsRun run(WriteRun(dir, Filled(1, 2, 6), pass == 0 ? whole : fractional));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        ASSERT_EQ(run->RegionCount(), 2);
        EXPECT_EQ(run->RegionCodeMap(), (std::vector<int>{0, 1, 2}));
        for (const char* name : {"regression_weights1", "regression_regions2", "regression_weights2"}) {
            float** g = Grid(run, name);
            ASSERT_NE(g, nullptr) << name;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 6; ++c) results[pass].push_back(g[r][c]);
        }
    }
    // Exact equality: the fraction must not reach the weights either.
    EXPECT_EQ(results[0], results[1]);
}

// A cell's result must not depend on how the work is shared among threads, so the grids and the
// console text are compared exactly. The grid has 2000 cells, which gives eight threads enough to
// do.
TEST(RegressionRegions, SameGridsWithOneAndEightThreads) {
    const int rows = 40, cols = 50;
    Cells regions(rows, std::vector<float>(cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            regions[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                static_cast<float>(1 + (r / 7 * 3 + c / 9 + (r * c) % 5 / 4) % 6);
    // Codes run from 1 to 6 in blocks of 7 rows and 9 columns. The term with the remainder adds 1
    // only where r * c leaves 4, which scatters single cells and makes many short borders.
    Cells zones = Filled(1, rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (c + r < 6 || (r > 30 && c > 44)) zones[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = N;
    const char* names[] = {"regression_weights1", "regression_regions2", "regression_weights2",
                           "regression_regions3", "regression_weights3"};
    std::vector<std::vector<float>> results[2];
    std::string outputs[2];
    // The thread count outlasts this test, so it is put back after both passes.
    const int before = omp_get_max_threads();
    for (int pass = 0; pass < 2; ++pass) {
        omp_set_num_threads(pass == 0 ? 1 : 8);
        ScratchDir dir;
        SettingsRun run(WriteRun(dir, zones, regions, "5000\n"));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        for (const char* name : names) {
            float** g = Grid(run, name);
            ASSERT_NE(g, nullptr) << name;
            std::vector<float> cells;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) cells.push_back(g[r][c]);
            results[pass].push_back(cells);
        }
        outputs[pass] = run.out.str();
        const std::string dirName = dir.path().string();
        // Each pass has its own scratch directory, so its name is taken out of the output before
        // the comparison. The search goes on at p because erasing moves the following text there.
        for (std::size_t p = outputs[pass].find(dirName); p != std::string::npos;
             p = outputs[pass].find(dirName, p))
            outputs[pass].erase(p, dirName.size());
    }
    omp_set_num_threads(before);
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t g = 0; g < results[0].size(); ++g) {
        SCOPED_TRACE(names[g]);
        ASSERT_EQ(results[0][g].size(), results[1][g].size());
        for (std::size_t i = 0; i < results[0][g].size(); ++i) ASSERT_EQ(results[0][g][i], results[1][g][i]) << i;
    }
    // Message order counts as well, not just the grids.
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Covers the ends of the allowed range: a single region, the largest code 32767 and a transition
// distance of zero.
TEST(RegressionRegions, SmallestAndLargestCodes) {
    struct Case {
        const char* label;
        std::vector<float> codes;  // one row
        std::string distance;
        int count;
    } cases[] = {
        {"one region", {4, 4, 4}, "3000\n", 1},
        {"codes 1 and 32767", {1, 1, 32767, 32767}, "3000\n", 2},
        {"no transition", {1, 2, 1, 2}, "0\n", 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        const int cols = static_cast<int>(k.codes.size());
        SettingsRun run(WriteRun(dir, Filled(1, 1, cols), Cells{k.codes}, k.distance));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        ASSERT_EQ(run->RegionCount(), k.count);
        const int largest = static_cast<int>(*std::max_element(k.codes.begin(), k.codes.end()));
        // The map is sized by the largest code and not by the number of regions: 32767 needs 32768
        // entries for only two ranks.
        ASSERT_EQ(run->RegionCodeMap().size(), static_cast<std::size_t>(largest) + 1);
        // Ranks ascend with the codes, so the largest code has the last rank, which equals the
        // count.
        EXPECT_EQ(run->RegionCodeMap()[static_cast<std::size_t>(largest)], k.count);
        // A single region has no neighbour to share with, so only its own weight grid is made.
        EXPECT_EQ(run->FindGrid("regression_regions2") > 0, k.count > 1);
        float** w1 = Grid(run, "regression_weights1");
        if (k.distance == "0\n") {
            // Treated as 0.01: the window is the cell alone.
            EXPECT_EQ(run->TransitionDistance(), 0.01);
            // Neighbouring cells differ in region here, yet none is within reach, so the own
            // region keeps the full weight.
            for (int c = 1; c <= cols; ++c) EXPECT_EQ(w1[1][c], 1.0f) << c;
            for (int c = 1; c <= cols; ++c) EXPECT_EQ(Grid(run, "regression_regions2")[1][c], 0.0f) << c;
        }
        if (k.count == 1) {
            for (int c = 1; c <= cols; ++c) EXPECT_EQ(w1[1][c], 1.0f) << c;
        }
    }
}

TEST(RegressionRegions, FileNamesWithoutExtension) {
    ScratchDir dir;
    SettingsRun run(WriteRun(dir, Filled(1, 1, 4), Cells{{1, 1, 2, 2}}, "3000\n", "regions"));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // With no extension to replace, the endings are added to the name, and the first weight grid
    // gets $rw1 where a name with an extension gets $w1.
    for (const char* f : {"regions.$rw1", "regions.$r2", "regions.$w2"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
    // The table has to carry the same name as the file on disk.
    EXPECT_EQ(run.table[run->FindGrid("regression_weights1")].file_name, dir.file("regions.$rw1"));
}

TEST(RegressionRegions, Errors) {
    const std::string invalid = "!\n (codes has to be between 1 and 32767)!\n";
    // Codes 1 to 31, one more than the limit. With the last cell outside the catchment 30 remain,
    // which is allowed.
    std::vector<float> many;
    for (int c = 1; c <= 31; ++c) many.push_back(static_cast<float>(c));
    struct Case {
        // Also steers the test: the text "31 regions" is compared below to keep the last cell
        // inside, so the label cannot be changed alone.
        const char* label;
        std::vector<float> codes;  // one row, the zone grid valid in every cell but the last
        std::string distance;      // "none" for a file without the section
        int code;
        std::string message;       // after the region grid's file name, or the whole text
    } cases[] = {
        {"nodata inside", {1, N, 2, 2}, "3000\n", 3, invalid},
        {"code 0", {1, 0, 2, 2}, "3000\n", 3, invalid},
        {"code 32768", {1, 32768, 2, 2}, "3000\n", 3, invalid},
        {"nodata outside", {1, 2, 2, N}, "3000\n", 0, ""},
        {"31 regions", many, "3000\n", 4, ", (max. 30)!\n"},
        {"30 regions and one outside", many, "3000\n", 0, ""},
        {"no distance section", {1, 2, 2, 2}, "none", 17,
         "error in control file, [region_transition_distance](EOF)not found!\n"},
        {"unreadable distance", {1, 2, 2, 2}, "far\n", 17,
         "error in control file, transition distance (if using a region grid) defaultsnot found!\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        const int cols = static_cast<int>(k.codes.size());
        Cells zones = Filled(1, 1, cols);
        // The last cell lies outside the catchment except where all 31 must count.
        if (std::string(k.label) != "31 regions") zones[0][static_cast<std::size_t>(cols - 1)] = N;
        std::string control = WriteRun(dir, zones, Cells{k.codes}, k.distance == "none" ? "" : k.distance);
        SettingsRun run(control);
        EXPECT_EQ(run.Steps(), k.code) << run.out.str();
        // Codes 3 and 4 name the region grid's file, so the expected text is put together from the
        // head, the path and the message. The distance errors hold no path and are searched as
        // they stand.
        if (k.code == 3 || k.code == 4) {
            const std::string head = k.code == 3 ? "invalid region code in " : "too much zones in ";
            EXPECT_NE(run.out.str().find(head + dir.file("regions.asc") + k.message), std::string::npos)
                << run.out.str();
        } else if (k.code != 0) {
            EXPECT_NE(run.out.str().find(k.message), std::string::npos) << run.out.str();
        }
    }
}

}  // namespace
}  // namespace tamsel
