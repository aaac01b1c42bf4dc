// The zone grid, the zone table with the column ranges, and the standard and
// variable grid lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "control/defaultini.h"
#include "control/zonegrid.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::BinaryGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;

// The nodata value of every grid built here. PlainGrid also fills its spare row 0 and column 0
// with it, and Rank passes it on as the nodata argument. -9999 is exact in float, so comparing
// with == is reliable.
constexpr float N = -9999;

// Codes 7, 3 and 12 in that order of appearance; row 2 has cells in columns 4 and 9 only.
const std::vector<std::vector<float>> kZones = {
    {N, N, N, N, N, N, N, N, N, N},
    {N, N, N, 7, N, N, N, N, 3, N},
    {12, 7, 7, N, N, N, N, N, N, N},
    {N, N, N, N, N, N, N, N, N, 3},
};

// A 1-based float grid over plain storage.
struct PlainGrid {
    // One row and one column larger than the input; index 0 in both directions holds N, so the
    // 1-based loops can use r and c unchanged.
    std::vector<std::vector<float>> cells;
    std::vector<float*> rows;
    // The width comes from the first row, so there must be at least one row, and no later row may
    // be shorter than the first.
    explicit PlainGrid(const std::vector<std::vector<float>>& values) {
        const std::size_t cols = values[0].size();
        cells.assign(values.size() + 1, std::vector<float>(cols + 1, N));
        for (std::size_t r = 0; r < values.size(); ++r)
            for (std::size_t c = 0; c < cols; ++c) cells[r + 1][c + 1] = values[r][c];
        // The row pointers are taken only after cells has its final size. Resizing cells later
        // would leave them dangling, and a copy of a PlainGrid would still point into the storage
        // of the original.
        for (auto& row : cells) rows.push_back(row.data());
    }
    float** data() { return rows.data(); }
    // Without the spare row 0; Cols() leaves out column 0 in the same way.
    int Rows() const { return static_cast<int>(cells.size()) - 1; }
    int Cols() const { return static_cast<int>(cells[0].size()) - 1; }
};

// Everything one ranking call leaves behind: the thrown code, or 0 if nothing was thrown, the
// printed text, and the two results.
struct Ranked {
    int code = 0;
    std::string out;
    ZoneTable table;
    std::vector<ColumnRange> ranges;
};

// Ranks a grid given as plain nested vectors. Without weights each cell counts as 1; a weights
// grid has to be 1-based and of the same shape as values.
Ranked Rank(const std::vector<std::vector<float>>& values, float cellSize = 1000, float** weights = nullptr) {
    PlainGrid g(values);
    Ranked r;
    std::ostringstream out;
    // The call fills out, table and ranges by reference, so the message printed before a throw can
    // still be read afterwards.
    r.code = test::ThrownCode(
        [&] { RankZoneGrid(out, "z.asc", g.data(), weights, g.Cols(), g.Rows(), N, cellSize, r.table, r.ranges); });
    r.out = out.str();
    return r;
}

// The expected result for kZones, shared by the direct call and the staged runs so that both are
// held to the same table. A failed ASSERT leaves only this helper; the calling test carries on.
void ExpectFixtureTable(const ZoneTable& t, const std::vector<ColumnRange>& ranges) {
    ASSERT_EQ(t.count, 3);
    EXPECT_EQ(t.largest_code, 12);
    ASSERT_EQ(t.code_map.size(), 13u);
    // The map is indexed by zone code, hence 13 entries for codes 0 to 12. Ranks follow ascending
    // code and not the order of appearance: 3 becomes 1, 7 becomes 2, 12 becomes 3, and an unused
    // code gives 0.
    for (int c = 0; c <= 12; ++c) EXPECT_EQ(t.code_map[c], c == 3 ? 1 : c == 7 ? 2 : c == 12 ? 3 : 0) << c;
    ASSERT_EQ(t.zones.size(), 4u);
    // Indexed by rank, with a dummy at 0. The counts 2, 3 and 1 add up to the 6 cells that the
    // relative areas are divided by.
    const double codes[] = {0, 3, 7, 12}, cells[] = {0, 2, 3, 1};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(t.zones[i].code, codes[i]);
        EXPECT_EQ(t.zones[i].cell_count, cells[i]);
        EXPECT_EQ(t.zones[i].weight_sum, cells[i]);
        EXPECT_EQ(t.zones[i].weight_sum2, cells[i]);
        EXPECT_DOUBLE_EQ(t.zones[i].rel_area, cells[i] / 6.0);
    }
    // Entry 0 is no zone. Its code, count and sums stay 0, and only rel_area is used, for the area
    // of the whole catchment.
    EXPECT_EQ(t.zones[0].weight_sum, 0);
    EXPECT_EQ(t.zones[0].cell_count, 0);
    EXPECT_EQ(t.zones[0].code, 0);
    EXPECT_EQ(t.zones[0].weight_sum2, 0);
    EXPECT_DOUBLE_EQ(t.zones[0].rel_area, 6.0);  // 6 cells of 1 km2

    ASSERT_EQ(ranges.size(), 5u);
    // Columns are 1-based and both ends belong to the range. Row 1 has no cell and gets 0 to -1,
    // so a loop from first to last does not run. Row 2 gets 4 to 9 although columns 5 to 8 are
    // nodata: a range gives the outermost cells only, and the zone grid still has to be checked
    // inside it.
    const int first[] = {0, 0, 4, 1, 10}, last[] = {0, -1, 9, 3, 10};
    for (int r = 0; r <= 4; ++r) {
        EXPECT_EQ(ranges[r].first, first[r]) << "row " << r;
        EXPECT_EQ(ranges[r].last, last[r]) << "row " << r;
    }
}

TEST(RankZones, CodesCountsAreaAndColumnRanges) {
    const Ranked r = Rank(kZones);
    ASSERT_EQ(r.code, 0) << r.out;
    ExpectFixtureTable(r.table, r.ranges);
}

// Both ends of the code range. -0.5 would become 0 if cut to an integer, so it is rejected only if
// the test is made on the float value.
TEST(RankZones, CodeLimits) {
    struct Case {
        float value;
        int code;
    } cases[] = {{0, 0}, {32767, 0}, {32768, 3}, {-1, 3}, {-0.5f, 3},
                 // below the nodata value: a code too, not a cell outside the catchment
                 {N - 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The 5 next to the tested value keeps the grid from being all nodata. It also fixes the
        // largest code: 5 when the value is 0, 32767 when the value is 32767.
        const Ranked r = Rank({{5, c.value}});
        EXPECT_EQ(r.code, c.code);
        if (c.code == 3) {
            EXPECT_EQ(r.out, "invalid zone code in z.asc!\n (codes has to be between 0 and 32767)!\n");
        } else {
            EXPECT_EQ(r.table.largest_code, std::max(5, static_cast<int>(c.value)));
        }
    }
}

// Two ways to end with code 7: no cell has a zone, or the cells have zones but their weights add
// up to 0, which leaves no total to divide the zone areas by.
TEST(RankZones, NoZone) {
    const Ranked empty = Rank({{N, N}, {N, N}});
    EXPECT_EQ(empty.code, 7);
    EXPECT_EQ(empty.out, "all cells in the zone grid z.asc are NODATA!\n");

    PlainGrid zero({{0, 0}});
    const Ranked weightless = Rank({{1, 2}}, 1000, zero.data());
    EXPECT_EQ(weightless.code, 7);
}

TEST(RankZones, AtMost16000Zones) {
    std::vector<float> row;
    // The codes run down from 16000 to 1, so the table comes out right only if it is sorted; after
    // that rank and code are equal.
    for (int c = 0; c < 16000; ++c) row.push_back(static_cast<float>(16000 - c));
    const Ranked full = Rank({row});
    ASSERT_EQ(full.code, 0);
    EXPECT_EQ(full.table.count, 16000);
    EXPECT_EQ(full.table.zones[1].code, 1);
    EXPECT_EQ(full.table.code_map[16000], 16000);

    // 20000 is a valid code, so code 4 comes from the number of zones, now 16001, and not from the
    // range check that gives code 3.
    row.push_back(20000);
    const Ranked over = Rank({row});
    EXPECT_EQ(over.code, 4);
    EXPECT_EQ(over.out, "too much zones in z.asc, (max. 16000)!\n");
}

TEST(RankZones, AreaOfHundredMetreCells) {
    // 2500 cells of 100 m by 100 m are 0.01 km2 each, together 25 km2.
    const Ranked r = Rank(std::vector<std::vector<float>>(50, std::vector<float>(50, 1)), 100);
    ASSERT_EQ(r.code, 0);
    EXPECT_DOUBLE_EQ(r.table.zones[0].rel_area, 25.0);
    EXPECT_EQ(r.table.zones[1].cell_count, 2500);
}

TEST(RankZones, RelativeCellAreaWeightsTheZones) {
    // Zone 1 has two cells of 0.5 and so the weight 1.0; zone 2 has one cell of 2.0. The total is
    // 3.0, which gives zone 1 a share of 1/3 although it has two of the three cells. These weights
    // add up without rounding, so the sums can be compared exactly.
    PlainGrid weights({{0.5f, 0.5f, 2.0f}});
    const Ranked r = Rank({{1, 1, 2}}, 1000, weights.data());
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.table.zones[1].weight_sum, 1.0);
    EXPECT_EQ(r.table.zones[1].cell_count, 2);
    EXPECT_EQ(r.table.zones[2].weight_sum, 2.0);
    EXPECT_DOUBLE_EQ(r.table.zones[1].rel_area, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(r.table.zones[0].rel_area, 3.0);
}

// ---- through the staged initialisation ----

std::string Catchment(const ScratchDir& dir, ControlSections s, const std::string& zoneFile = "zones.asc",
                      const std::string& zoneContent = AsciiGrid(kZones)) {
    // Writes the zone grid and a control file that uses it, and returns the path of the control
    // file. The sections come in by value, so the caller's copy keeps its own zoneGrid and
    // elevation.
    dir.write(zoneFile, zoneContent);
    s.zoneGrid = dir.file(zoneFile) + "\n";
    // The elevation model is the same file as the zone grid, so the two always agree in size and
    // position.
    s.elevation = dir.file(zoneFile) + "\n";
    return dir.write("run.cntrl", s.Text());
}

TEST(ZoneGrid, AsciiAndBinaryTwinsGiveTheSameTable) {
    // One directory for each run, because Catchment always writes run.cntrl and two of the runs
    // also use the name zones.asc.
    ScratchDir ascii, binary, upper;
    SettingsRun a(Catchment(ascii, ControlSections{}, "zones.asc", AsciiGrid(kZones)));
    SettingsRun b(Catchment(binary, ControlSections{}, "zones.bin", BinaryGrid(kZones)));
    std::string shouting = AsciiGrid(kZones);
    // Only the first header word changes, and its length stays the same; the keyword has to be
    // recognised in capitals too.
    shouting.replace(0, 5, "NCOLS");
    SettingsRun u(Catchment(upper, ControlSections{}, "zones.asc", shouting));
    ASSERT_EQ(a.Steps(), 0) << a.out.str();
    ASSERT_EQ(b.Steps(), 0) << b.out.str();
    ASSERT_EQ(u.Steps(), 0) << u.out.str();
    ExpectFixtureTable(u->Zones(), u->ValidColumns());
    EXPECT_NE(a.out.str().find("ranking zones from " + ascii.file("zones.asc") + " for defaults\n"),
              std::string::npos);
    ExpectFixtureTable(a->Zones(), a->ValidColumns());
    ExpectFixtureTable(b->Zones(), b->ValidColumns());
    // The zone grid is entry 1 and the elevation model entry 2. The grids from the control file
    // lists therefore start at entry 3, which the later tests rely on.
    EXPECT_EQ(a.table[1].internal_name, "[zone_grid]");
    EXPECT_EQ(a.table[2].internal_name, "[elevation_model]");
    EXPECT_NE(a.table[2].data, nullptr);
    RunSettings sa, sb;
    a->GetSettings(sa);
    b->GetSettings(sb);
    EXPECT_EQ(sa.ncols, 10);
    EXPECT_EQ(sa.nrows, 4);
    EXPECT_EQ(sa.ncols, sb.ncols);
    EXPECT_EQ(sa.nrows, sb.nrows);
    EXPECT_EQ(sa.xllcorner, sb.xllcorner);
    EXPECT_EQ(sa.yllcorner, sb.yllcorner);
    EXPECT_EQ(sa.cellsize, sb.cellsize);
    EXPECT_EQ(sa.nodata, sb.nodata);
    // The tables could agree while single cells differ, so the grids themselves are compared as
    // well.
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 10; ++c) EXPECT_EQ(a->ZoneGrid()[r][c], b->ZoneGrid()[r][c]);
}

TEST(ZoneGrid, ZoneGridAndOtherGridsShareOneParser) {
    // The same file as zone grid and as elevation model: every spelling of a
    // number, and a number glued to the next word, reads alike in both.
    ScratchDir dir;
    // Has to give the same cells as kZones: +7 and 0007 are 7, 1.2E1 is 12, 3.0 is 3, and -9.999e3
    // must equal the nodata value exactly. Line ends are mixed, tabs occur between numbers, and
    // the last line has no line end.
    const std::string text =
        "ncols 10\r\nnrows 4\r\nxllcorner 1000\r\nyllcorner 2000\r\ncellsize 1000\r\nNODATA_value -9999\r\n"
        "-9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999\r\n"
        "-9999\t-9999 -9999 +7 -9.999e3 -9999 -9999 -9999 3.0 -9999\r\n"
        "1.2E1 7 0007 -9999 -9999 -9999 -9999 -9999 -9999 -9999\n"
        "-9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999 3";
    SettingsRun run(Catchment(dir, ControlSections{}, "zones.asc", text));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    ExpectFixtureTable(run->Zones(), run->ValidColumns());
    float** zone = run.table[1].data;
    float** heights = run.table[2].data;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 10; ++c) EXPECT_EQ(zone[r][c], heights[r][c]) << r << "," << c;
}

// 0 and 5 are valid zone codes, so as nodata values they could not be told apart from a zone.
TEST(ZoneGrid, NodataMustBeNegative) {
    struct Case {
        const char* file;
        std::string content;
    } cases[] = {
        {"zero.asc", AsciiGrid({{1, 0}}, 1000, 0)},
        {"positive.bin", BinaryGrid({{1, 2}}, 1000, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        SettingsRun run(Catchment(dir, ControlSections{}, c.file, c.content));
        EXPECT_EQ(run.Steps(), 22);
        const std::string out = run.out.str();
        EXPECT_NE(out.find("error reading " + dir.file(c.file) + ": the nodata value"), std::string::npos) << out;
        EXPECT_NE(out.find("zone codes are 0..32767 and the nodata value must be negative\n"), std::string::npos);
    }
}

TEST(ZoneGrid, ReadErrors) {
    ScratchDir dir;
    std::string truncated = BinaryGrid(kZones);
    // Drops the last four bytes, so the file ends before its data are complete.
    truncated.resize(truncated.size() - 4);
    // The message is searched for with the path directly behind it. The header cases therefore
    // match only a text without the word grid, which tells a bad header from missing cells.
    struct Case {
        const char* file;
        std::string content;
        int code;
        std::string message;
    } cases[] = {
        {"short.bin", truncated, 22, "error reading grid "},
        {"short.asc", AsciiGrid(kZones).substr(0, 150), 22, "error reading grid "},
        {"header.asc", "ncols 3\nnrows\n", 22, "error reading "},
        {"header.bin", std::string(20, '\0'), 22, "error reading "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SettingsRun run(Catchment(dir, ControlSections{}, c.file, c.content));
        EXPECT_EQ(run.Steps(), c.code);
        EXPECT_NE(run.out.str().find(c.message + dir.file(c.file)), std::string::npos) << run.out.str();
    }
    // Catchment is not used here because it would create the file. A file that cannot be opened
    // gives 21, one that cannot be read gives 22.
    ControlSections s;
    s.zoneGrid = dir.file("missing.asc") + "\n";
    SettingsRun missing(dir.write("missing.cntrl", s.Text()));
    EXPECT_EQ(missing.Steps(), 21);
    EXPECT_NE(missing.out.str().find("error opening " + dir.file("missing.asc") + "\n"), std::string::npos);
}

TEST(ZoneGrid, StandardGridWeightsTheZones) {
    ScratchDir dir;
    dir.write("area.asc", AsciiGrid(std::vector<std::vector<float>>(4, std::vector<float>(10, 0.5f))));
    ControlSections s;
    // A list starts with its count; each line then holds path, internal name and fill code, and
    // text after that is ignored.
    s.standardGrids = "1     grids\n" + dir.file("area.asc") + " RelCellArea 0   relative cell area\n";
    SettingsRun run(Catchment(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // the land-use and albedo grids; the given relative area is not computed
    // again; the vegetation grids
    EXPECT_EQ(run->GridCount(), 1 + 2 + 4 + 10);
    EXPECT_EQ(run.table[3].internal_name, "RelCellArea");
    // The internal name alone makes this grid the relative cell area; the pointer shows that the
    // table entry itself is used and not a copy.
    EXPECT_EQ(run->RelativeCellArea(), run.table[3].data);
    // Rank 2 is code 7 with three cells of 0.5, so 1.5. All six cells together give 3 km2.
    EXPECT_EQ(run->Zones().zones[2].weight_sum, 1.5);
    EXPECT_EQ(run->Zones().zones[2].cell_count, 3);
    EXPECT_DOUBLE_EQ(run->Zones().zones[0].rel_area, 3.0);
}

// Runs a block in another working directory (the hole filling writes its
// log into the working directory).
struct InDirectory {
    // Set before the constructor body runs, so it holds the directory from before the change.
    std::filesystem::path back = std::filesystem::current_path();
    explicit InDirectory(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    // Also runs when a failed ASSERT leaves the test early, so later tests in the same process
    // start from the old directory.
    ~InDirectory() { std::filesystem::current_path(back); }
};

TEST(ZoneGrid, FillCodeOfTheListLineReachesTheReader) {
    ScratchDir dir;
    // Declared after dir and so destroyed before it: the working directory is left before dir goes
    // away.
    InDirectory here(dir.path());
    // A hole at row 3, column 2 (zone 7) in a grid of 2.
    std::vector<std::vector<float>> values(4, std::vector<float>(10, 2.0f));
    values[2][1] = N;
    dir.write("holes.asc", AsciiGrid(values));
    ControlSections s;
    // The same file is read four times, with fill code 1 and 0 in each list. The entries 3 to 6
    // are filled, kept, vfilled and vkept.
    s.standardGrids = "2\n" + dir.file("holes.asc") + " filled 1\n" + dir.file("holes.asc") + " kept 0\n";
    s.variableGrids = "2\n" + dir.file("holes.asc") + " vfilled 1 0\n0\n1\n" + dir.file("holes.asc") +
                      " vkept 0 0\n0\n1\n";
    SettingsRun run(Catchment(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    for (int i = 3; i <= 6; ++i) {
        SCOPED_TRACE(run.table[i].internal_name);
        const bool filled = run.table[i].internal_name.find("filled") != std::string::npos;
        // All other cells are 2, so any averaging of neighbours gives exactly 2; with fill code 0
        // the hole stays nodata.
        EXPECT_EQ(run.table[i].data[3][2], filled ? 2.0f : N);
    }
}

TEST(ZoneGrid, VariableGridsReadOrCreated) {
    ScratchDir dir;
    std::vector<std::vector<float>> values(4, std::vector<float>(10, 2.5f));
    dir.write("given.asc", AsciiGrid(values));
    ControlSections s;
    // Each item takes three lines. The last number decides where the values come from: 1 reads the
    // file, 0 creates the grid from the default value at the end of the first line, here 5 for
    // soil_storage.
    s.variableGrids = "3   variable grids\n" +                                     //
                      dir.file("created.grd") + " soil_storage 0 5   default 5\n0\n0\n" +  //
                      dir.file("given.asc") + " given 0 1\n0\n1\n" +                       //
                      dir.file("other.grd") + " soil_storage_2 0 1\n0\n0\n";
    SettingsRun run(Catchment(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    EXPECT_EQ(run->VariableGridCount(), 3 + 2);  // and the land-use and albedo grids
    EXPECT_EQ(run->GridCount(), 3 + 2 + 5 + 10);  // with the five derived geometry and ten vegetation grids
    EXPECT_EQ(run.table[3].internal_name, "soil_storage");
    // The grid is found by its full internal name, so soil_storage_2 is not taken for it.
    EXPECT_EQ(run->SoilStorage(), run.table[3].data);
    float** created = run.table[3].data;
    float** given = run.table[4].data;
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 10; ++c) {
            // A created grid gets the default only where the zone grid has a zone and nodata
            // elsewhere. A grid that was read keeps its values outside the catchment too.
            EXPECT_EQ(created[r][c], kZones[r - 1][c - 1] > N ? 5.0f : N) << r << "/" << c;
            EXPECT_EQ(given[r][c], 2.5f);
        }
    }
}

TEST(ZoneGrid, UnreadableGridListLines) {
    ScratchDir dir;
    const std::string standardItem =
        "error in control file, \nFehler beim Lesen des Standard-Gridnamens oder des Groessenbezeichners 1 in\n"
        "defaultsnot found!\n";
    const std::string variableItem =
        "error in control file, \nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue (which "
        "is new in version 7.7) in defaultsnot found!\n";
    // Each case spoils one list and leaves the other empty. A name of 101 characters is one over
    // the limit and adds a line before the usual message. In the variable item without a default
    // value, the zeros on the next lines must not be taken for it.
    struct Case {
        std::string standard, variable, message;
    } cases[] = {
        {"1\n" + dir.file("zones.asc") + " name_without_fill_code\n", "0\n", standardItem},
        {"1\n" + dir.file("zones.asc") + " " + std::string(101, 'n') + " 0\n", "0\n",
         "[standard_grids], grid 1: internal name longer than 100 characters\n" + standardItem},
        {"0\n", "1\n" + dir.file("v.grd") + " v 0\n0\n0\n", variableItem},
        {"0\n", "1\n" + dir.file("v.grd") + " " + std::string(101, 'n') + " 0 1\n0\n0\n",
         "[variable_grids], grid 1: internal name longer than 100 characters\n" + variableItem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ControlSections s;
        s.standardGrids = c.standard;
        s.variableGrids = c.variable;
        SettingsRun run(Catchment(dir, s));
        EXPECT_EQ(run.Steps(), 17);
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
    }
}

TEST(ZoneGrid, MoreGridsThanTheTableHolds) {
    ScratchDir dir;
    {
        ControlSections s;
        // Entries 1 and 2 are already in use, so 498 more would need entry 500, which is refused.
        // The count alone is enough: no item lines follow, and entry 3 is still empty.
        s.standardGrids = "498\n";
        SettingsRun run(Catchment(dir, s));
        EXPECT_EQ(run.Steps(), 12);
        EXPECT_NE(run.out.str().find("no free grid in memory,(max. 500)!\n"), std::string::npos);
        EXPECT_TRUE(run.table[3].file_name.empty());
    }
    {
        // 497 standard grids fill the table up to entry 499; one variable grid more is too many.
        ControlSections s;
        s.standardGrids = "497\n";
        // The grids g1 to g497 go into entries 3 to 499, all read from the same small file.
        for (int j = 1; j <= 497; ++j) s.standardGrids += dir.file("zones.asc") + " g" + std::to_string(j) + " 0\n";
        s.variableGrids = "1\n" + dir.file("v.grd") + " v 0 1\n0\n0\n";
        SettingsRun run(Catchment(dir, s));
        EXPECT_EQ(run.Steps(), 12);
        // The variable list asks for only one grid, so this error comes from the search for a free
        // entry and has a different text from the check of the count.
        EXPECT_NE(run.out.str().find("no free grid found in memory (an Position 500)\n"), std::string::npos);
        EXPECT_EQ(run.table[499].internal_name, "g497");
        EXPECT_TRUE(run.table[500].file_name.empty());
        EXPECT_EQ(run.table[500].data, nullptr);
    }
    {
        ControlSections s;
        // One item follows although 498 are announced. Entry 3 stays unnamed, so the count is
        // refused before that item is stored.
        s.variableGrids = "498\n" + dir.file("v.grd") + " v 0 1\n0\n0\n";
        SettingsRun run(Catchment(dir, s));
        EXPECT_EQ(run.Steps(), 12);
        EXPECT_NE(run.out.str().find("no free grid in memory,(max. 500)!\n"), std::string::npos);
        EXPECT_TRUE(run.table[3].internal_name.empty());
    }
}

// ---- the example catchment ----

std::map<int, int> CountCodes(const std::string& ascFile) {
    // Counts the cells of each code straight from the text file, so the expected numbers do not
    // depend on the grid reader being tested. The header must have six pairs of name and value
    // with nodata as the last.
    std::ifstream f(ascFile);
    std::string key;
    double v = 0;
    for (int i = 0; i < 6; ++i) f >> key >> v;
    const double nodata = v;  // the last header line
    std::map<int, int> counts;
    // Stops at the end of the file or at the first word that is not a number.
    while (f >> v) {
        if (v != nodata) ++counts[static_cast<int>(v)];
    }
    return counts;
}

TEST(ZoneGrid, LuxembourgCantons) {
    ScratchDir dir;
    test::CopyExampleCatchment(dir);
    const std::map<int, int> counts = CountCodes(dir.file("zones.asc"));
    ASSERT_EQ(counts.size(), 12u);

    // The control file is opened by its bare name, so the run has to start in its directory.
    InDirectory here(dir.path());
    SettingsRun run("luxembourg.cntrl");
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    const ZoneTable& t = run->Zones();
    ASSERT_EQ(t.count, 12);
    int i = 0, total = 0;
    // The map goes through the codes in ascending order, the same order as the ranks, so i is the
    // expected rank of each code.
    for (const auto& [code, cells] : counts) {
        ++i;
        EXPECT_EQ(t.zones[i].code, code);
        EXPECT_EQ(t.code_map[code], i);
        // 1 km cells: the area in km2 is the cell count
        EXPECT_EQ(t.zones[i].cell_count, cells);
        // The share of a zone times the total area in entry 0 gives back its area in km2.
        EXPECT_DOUBLE_EQ(t.zones[i].rel_area * t.zones[0].rel_area, cells);
        total += cells;
    }
    EXPECT_EQ(total, 2564);
    EXPECT_DOUBLE_EQ(t.zones[0].rel_area, 2564.0);

    // one month of the run is enough to see it start and end
    std::string control = test::ReadFile(dir.file("luxembourg.cntrl"));
    const std::string end = "31      end day\n12      end month\n2015    end year";
    // The text must match down to the spaces. Without this check a changed control file would make
    // replace throw instead of giving a clear failure.
    ASSERT_NE(control.find(end), std::string::npos);
    control.replace(control.find(end), end.size(), "31      end day\n1       end month\n2012    end year");
    dir.write("luxembourg.cntrl", control);
    // Runs the program as a separate process. The message shows that the initialisation was
    // completed, and status 0 that the shortened run also came to its end.
    const test::ProcessResult p = test::RunTamsel("luxembourg.cntrl", dir.path().string());
    EXPECT_EQ(p.status, 0) << p.output;
    EXPECT_NE(p.output.find("end of initialization reached...\n"), std::string::npos);
}

}  // namespace
}  // namespace tamsel
