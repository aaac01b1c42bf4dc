// The soil model's own zone table from "zonegrid_soilmodel".
#include <gtest/gtest.h>

#include <map>

#include "tests/soil/soil_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SoilSection;
using test::SoilWorld;
// Nodata value of the world's grids, used here for cells that belong to no subbasin.
constexpr float kNo = test::SubModelWorld::kNodata;

// A section whose block gives one column to every subbasin.
std::string Section(long largestCode) {
    SoilSection s;
    // The seven lines are the subbasin code and then one value for each parameter. The largest
    // code is the one listed because subbasins with smaller codes take over its column, and
    // because a listed code that lies on no cell is refused. For codes 1, 5 and 9 the block
    // therefore starts with 9.
    s.block = std::to_string(largestCode) + "\n0.5\n1\n0\n4\n0\n0.2\n";
    return s.Text();
}

// One zone grid and the table expected from it. The values are row-major like the run's zone grid.
// The expected codes sit in a std::map, so walking through it gives them in ascending order, which
// is also the order of the table.
struct TableCase {
    const char* name;
    int rows, cols;
    std::vector<int> inside;
    std::vector<float> values;
    std::map<int, int> cellsPerCode;  // code -> cells, in ascending order
    int largest;
};

// Builds the module for each grid and compares its zone table with the expected codes. Indices run
// from 1 in ascending code order, whatever order the cells have: 9, 5, 1 gives code 1 index 1,
// code 5 index 2 and code 9 index 3. Values are rounded first, so 3.4 and 2.6 are two cells of
// code 3.
TEST(SoilZoneTable, CodesSortedCountedAndMapped) {
    const TableCase cases[] = {
        {"descending codes", 1, 3, {1, 1, 1}, {9, 5, 1}, {{1, 1}, {5, 1}, {9, 1}}, 9},
        {"values rounded to one code", 1, 2, {1, 1}, {3.4f, 2.6f}, {{3, 2}}, 3},
        {"-0.4 is code 0, a subbasin like any other", 1, 3, {1, 1, 1}, {-0.4f, 0, 2}, {{0, 2}, {2, 1}}, 2},
        {"largest admissible code", 1, 2, {1, 1}, {32767, 1}, {{1, 1}, {32767, 1}}, 32767},
        {"nodata cells are no subbasin", 2, 2, {1, 1, 1, 1}, {4, kNo, kNo, 4}, {{4, 2}}, 4},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SoilWorld w(c.rows, c.cols, c.inside, c.values);
        w.AddStandIns();
        auto m = w.Build(dir, Section(c.largest));
        ASSERT_EQ(w.error, 0) << w.out.str();
        const ZoneTable& t = *m->GetZoneTable();
        ASSERT_EQ(t.count, static_cast<int>(c.cellsPerCode.size()));
        EXPECT_EQ(t.largest_code, c.largest);
        // The map is indexed by the code itself, from 0 to the largest, hence one entry more than
        // the largest code. The zones have one more than the count because entry 0 is the whole
        // area.
        EXPECT_EQ(t.code_map.size(), static_cast<std::size_t>(c.largest) + 1);
        EXPECT_EQ(t.zones.size(), c.cellsPerCode.size() + 1);
        int i = 0, total = 0;
        for (const auto& [code, cells] : c.cellsPerCode) {
            ++i;
            EXPECT_EQ(t.zones[i].code, code);
            EXPECT_EQ(t.code_map[code], i);
            EXPECT_EQ(t.zones[i].cell_count, cells);
            total += cells;
        }
        // A code without cells maps to 0. As many nonzero entries as subbasins means that no
        // unused code got an index.
        int mapped = 0;
        for (int v : t.code_map) mapped += v != 0;
        EXPECT_EQ(mapped, t.count);
        // Entry 0: the whole area, 1 km cells.
        EXPECT_EQ(t.zones[0].code, 1.0);
        EXPECT_EQ(t.zones[0].cell_count, 0);
        // Only cells with a code add to the area: the 2 x 2 grid with two nodata cells gives 2
        // km2, not 4.
        EXPECT_DOUBLE_EQ(t.zones[0].rel_area, total);
        EXPECT_NE(w.out.str().find("ranking zones from soilzones.asc for unsatzon_model\n"), std::string::npos);
    }
}

TEST(SoilZoneTable, DescendingCodesGiveTheTableOfTheEdgeCase) {
    ScratchDir dir;
    SoilWorld w(1, 3, {1, 1, 1}, {9, 5, 1});
    w.AddStandIns();
    auto m = w.Build(dir, Section(9));
    ASSERT_EQ(w.error, 0) << w.out.str();
    const ZoneTable& t = *m->GetZoneTable();
    // Ten entries for codes 0 to 9, with the indices 1, 2 and 3 at positions 1, 5 and 9.
    EXPECT_EQ(t.code_map, (std::vector<int>{0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    // Without weights every cell counts 1: the three subbasins share the area.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(t.zones[i].weight_sum, 1);
        EXPECT_EQ(t.zones[i].weight_sum2, 1);
        EXPECT_DOUBLE_EQ(t.zones[i].rel_area, 1.0 / 3.0);
    }
}

TEST(SoilZoneTable, WithoutWeightsTwelveCellsOfOneKilometreAreTwelveSquareKilometres) {
    ScratchDir dir;
    std::vector<float> values(12, 2);
    // The first five cells in row-major order, row 1 and the first cell of row 2, become code 1.
    // The other seven keep code 2.
    for (int k = 0; k < 5; ++k) values[static_cast<std::size_t>(k)] = 1;
    SoilWorld w(3, 4, std::vector<int>(12, 1), values);
    w.AddStandIns();
    auto m = w.Build(dir, Section(2));
    ASSERT_EQ(w.error, 0) << w.out.str();
    const ZoneTable& t = *m->GetZoneTable();
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.zones[1].weight_sum, t.zones[1].cell_count);
    EXPECT_EQ(t.zones[2].weight_sum, t.zones[2].cell_count);
    EXPECT_EQ(t.zones[1].cell_count, 5);
    EXPECT_EQ(t.zones[2].cell_count, 7);
    // For a subbasin rel_area is its share of the whole area, while in entry 0 it is the area in
    // km2.
    EXPECT_DOUBLE_EQ(t.zones[1].rel_area, 5.0 / 12.0);
    EXPECT_DOUBLE_EQ(t.zones[0].rel_area, 12.0);
}

TEST(SoilZoneTable, CellWeightsGiveTheAreaSumsAndRelativeAreas) {
    ScratchDir dir;
    SoilWorld w(1, 4, {1, 1, 1, 1}, {1, 1, 2, 2});
    // The weights have to be in the grid table before Build, since the constructor sums them up
    // while it makes the zone table.
    const int rel = w.AddGrid("RelCellArea", 1);
    float* row = w.grids[static_cast<std::size_t>(rel)].data[1];
    row[1] = 0.5f;
    row[2] = 1.0f;
    row[3] = 1.5f;
    row[4] = 1.0f;
    w.AddStandIns();
    auto m = w.Build(dir, Section(2));
    ASSERT_EQ(w.error, 0) << w.out.str();
    const ZoneTable& t = *m->GetZoneTable();
    // Code 1 has the weights 0.5 and 1.0, code 2 has 1.5 and 1.0. The shares follow from these
    // sums, 1.5 / 4 and 2.5 / 4, and not from the two cells that each code covers.
    EXPECT_DOUBLE_EQ(t.zones[1].weight_sum, 1.5);
    EXPECT_DOUBLE_EQ(t.zones[2].weight_sum, 2.5);
    EXPECT_DOUBLE_EQ(t.zones[2].weight_sum2, 2.5);
    EXPECT_DOUBLE_EQ(t.zones[1].rel_area, 1.5 / 4.0);
    EXPECT_DOUBLE_EQ(t.zones[2].rel_area, 2.5 / 4.0);
    // 1000 m x 1000 m x 4 weighted cells
    EXPECT_DOUBLE_EQ(t.zones[0].rel_area, 4.0);
}

TEST(SoilZoneTable, ACodeOutsideTheColumnRangesChangesNothing) {
    ScratchDir dir;
    // The cell at (1, 3) lies outside the run's valid columns of row 1.
    SoilWorld w(2, 3, {1, 1, 0, 1, 1, 1}, {1, 1, 50, 2, 2, 2});
    w.AddStandIns();
    auto m = w.Build(dir, Section(2));
    ASSERT_EQ(w.error, 0) << w.out.str();
    const ZoneTable& t = *m->GetZoneTable();
    ASSERT_EQ(t.count, 2);
    // Code 50 would have made it 50 and lengthened the code map with it.
    EXPECT_EQ(t.largest_code, 2);
    EXPECT_EQ(t.zones[1].cell_count, 2);
    EXPECT_EQ(t.zones[2].cell_count, 3);
    EXPECT_DOUBLE_EQ(t.zones[0].rel_area, 5.0);
}

// A zone grid that must be refused, with the expected error code and a part of the text in the
// output and in the log.
struct ErrorCase {
    const char* name;
    int cols;
    std::vector<float> values;
    int code;
    std::string message;
    std::string log;  // "" when nothing is logged
};

TEST(SoilZoneTable, RefusedTables) {
    std::vector<float> manyCodes(16001);
    // The codes 1 to 16001 all lie below 32767, so the range check passes and only their number is
    // too large.
    for (std::size_t k = 0; k < manyCodes.size(); ++k) manyCodes[k] = static_cast<float>(k + 1);
    // 8001 codes are few enough for the zone table but one more than the subbasins allowed, so the
    // second limit is reached on its own.
    std::vector<float> manySubbasins(manyCodes.begin(), manyCodes.begin() + 8001);
    const ErrorCase cases[] = {
        {"-0.6 rounds to -1", 2, {1, -0.6f}, 3,
         "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!\n",
         "soil.cntrl: unsatzon_model: wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!!\n"},
        {"32768", 2, {32768, 1}, 3, "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!\n",
         "wrong zone index"},
        {"16001 codes", 16001, manyCodes, 4, "too much zones in soilzones.asc, (max. 16000!)\n",
         "soil.cntrl: unsatzon_model: Zu viele Zonen in soilzones.asc, es duerfen maximal 16000 sein!\n"},
        {"8001 subbasins", 8001, manySubbasins, 4, "too much subbasins (8001) in unsatzon_model (max. 8000). Ende!\n",
         ""},
        {"only nodata", 2, {kNo, kNo}, 7, "all cells in soilzones.asc are NODATA!\n", ""},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The log is looked for as modell.log in the scratch directory, so the run has to work
        // from there.
        test::WorkingDirectory here(dir.path());
        SoilWorld w(1, c.cols, std::vector<int>(static_cast<std::size_t>(c.cols), 1), c.values);
        w.AddStandIns();
        auto m = w.Build(dir, Section(1));
        EXPECT_EQ(w.error, c.code) << w.out.str();
        EXPECT_NE(w.out.str().find(c.message), std::string::npos) << w.out.str();
        const std::string log = test::ReadFile(dir.file("modell.log"));
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        // Nothing after the table was read or set up.
        EXPECT_EQ(w.out.str().find("error in control file"), std::string::npos);
        // The precipitation grid was the last one added. A free entry right behind it shows that
        // no grid was registered before the refusal.
        EXPECT_EQ(w.FirstFree(), w.Find("precipitation") + 1);
        m->FreeMemory();
    }
}

// The counterpart of the case with 16001 codes: both end with error 4, so only the message tells
// which limit stopped the construction.
TEST(SoilZoneTable, ExactlySixteenThousandCodesAreAdmittedWhileBuilding) {
    // 16000 codes pass the build and are then refused as subbasins.
    std::vector<float> codes(16000);
    for (std::size_t k = 0; k < codes.size(); ++k) codes[k] = static_cast<float>(k);
    ScratchDir dir;
    SoilWorld w(1, 16000, std::vector<int>(16000, 1), codes);
    auto m = w.Build(dir, Section(1));
    EXPECT_EQ(w.error, 4);
    EXPECT_NE(w.out.str().find("too much subbasins (16000) in unsatzon_model (max. 8000). Ende!\n"), std::string::npos);
}

TEST(SoilZoneTable, MissingZoneGridIsError33) {
    ScratchDir dir;
    SoilWorld w(1, 2, {1, 1}, {1, 1});
    // Renaming keeps the entry in use, so only the look-up by name fails.
    w.grids[static_cast<std::size_t>(w.Find("zonegrid_soilmodel"))].internal_name = "other_zones";
    w.AddStandIns();
    auto m = w.Build(dir, Section(1));
    EXPECT_EQ(w.error, 33);
    EXPECT_NE(w.out.str().find("zonegrid_soilmodel not found in memory,\nThese data are needed within unsatzon_model"),
              std::string::npos)
        << w.out.str();
}

// The helper rounds the value to a code and looks the code up; 0 means no subbasin. With codes 1
// and 3 in the table, 2.6 rounds to 3 and gives index 2, whereas 2.4 rounds to the unused code 2
// and gives 0. Values beyond the map give 0 as well: 3.5 rounds to 4, and 1e30 would not even fit
// into an int.
TEST(SoilZoneTable, OneCodeHelperForEveryLookUp) {
    ZoneTable t;
    t.count = 2;
    t.largest_code = 3;
    t.code_map = {0, 1, 0, 2};
    const struct {
        float value;
        int index;
    } cases[] = {{1, 1}, {0.6f, 1}, {1.49f, 1}, {2.6f, 2}, {3.4f, 2}, {2.4f, 0}, {-0.4f, 0}, {-0.6f, 0},
                 {3.5f, 0}, {1e30f, 0}, {-1e30f, 0}, {kNo, 0}};
    for (const auto& c : cases) EXPECT_EQ(SubbasinIndexOf(t, c.value), c.index) << c.value;
}

}  // namespace
}  // namespace tamsel
