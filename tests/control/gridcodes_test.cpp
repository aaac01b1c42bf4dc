// The grid code checks of the settings object: codes become table indices,
// codes without a table entry end the run, the land-use layer grids and the
// glacier subbasins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;

// Both the nodata value of the grids by default and the placeholder that WithNodata exchanges for
// another one.
constexpr float N = -9999;
using Values = std::vector<std::vector<float>>;

// Two rows of three columns; row 2, column 1 lies outside the catchment.
const Values kZones = {{1, 1, 2}, {N, 2, 2}};

// The rule printed above and below the error messages, matched here at its full length.
const std::string kRule(71, '-');

// The name serves twice: as the stem of the file and as the name under which the run looks the
// grid up.
struct GridFile {
    std::string name;
    Values values;
};

// With another nodata value, the cells holding N hold that value.
Values WithNodata(Values v, float noData) {
    // Works on its own copy, so the expected values of a test can be reused for several nodata
    // values.
    for (auto& row : v)
        for (float& x : row)
            if (x == N) x = noData;
    return v;
}

// The run with the given grids as standard grids (read without filling).
std::string WriteRun(const ScratchDir& dir, ControlSections s, const std::vector<GridFile>& grids,
                     const std::string& extraSections = "", float noData = N) {
    // The zone grid gets the same nodata value as the others, so a run never mixes two of them.
    s.zoneGrid = dir.write("zones.asc", AsciiGrid(WithNodata(kZones, noData), 1000, noData)) + "\n";
    s.standardGrids = std::to_string(grids.size()) + "\n";
    for (const GridFile& g : grids) {
        s.standardGrids += dir.write(g.name + ".asc", AsciiGrid(WithNodata(g.values, noData), 1000, noData)) + " " +
                           g.name + " 0\n";
        // A given land-use grid takes the place of the one the fixture has created; a run without
        // either ends with code 33.
        if (g.name == "landuse") s.landuseGrid.clear();
    }
    return dir.write("run.cntrl", s.Text() + extraSections);
}

// One-line entries of the fixture's land-use and soil types under other codes.
std::string LanduseTable(const std::vector<int>& codes) {
    // Drops the count line, "1" and its line break, to keep the entry itself.
    const std::string line = ControlSections{}.landuseTable.substr(2);  // "1 grass ..."
    std::string t = std::to_string(codes.size()) + "\n";
    // Cuts the seven characters "1 grass" and puts the new code and name in front of the rest, so
    // code 10 becomes "10 type10" with unchanged parameters. The cut depends on the length of the
    // fixture's name.
    for (int c : codes) t += std::to_string(c) + " type" + std::to_string(c) + line.substr(7);
    return t;
}
std::string SoilTable(const std::vector<int>& codes) {
    const std::string line = ControlSections{}.soilTable.substr(2);  // "1 loam ..."
    std::string t = std::to_string(codes.size()) + "\n";
    // Six characters here, the length of "1 loam".
    for (int c : codes) t += std::to_string(c) + " soil" + std::to_string(c) + line.substr(6);
    return t;
}
// Irrigation types without events.
std::string IrrigationTable(const std::vector<int>& codes) {
    std::string t = std::to_string(codes.size()) + "\n";
    for (int c : codes) t += std::to_string(c) + " field" + std::to_string(c) + " 3 1 -20 -60\n";
    return t;
}

float** Grid(SettingsRun& run, const std::string& name) {
    // The lookup returns 0 for an unknown name, so entry 0 is never handed out as a grid.
    const int i = run->FindGrid(name);
    return i > 0 ? run.table[i].data : nullptr;
}

void ExpectGrid(float** grid, const Values& want) {
    // A failed assertion leaves only this function, and the calling test goes on. It keeps the
    // loops from reading through a null pointer.
    ASSERT_NE(grid, nullptr);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(grid[r][c], want[r - 1][c - 1]) << "row " << r << ", column " << c;
}

// Each text must follow the one before it in out.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
    std::size_t from = 0;
    for (const std::string& t : texts) {
        const std::size_t at = out.find(t, from);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << t << "\n" << out;
        // Continues behind the text just found, so two expected texts cannot be satisfied by the
        // same place. An empty list passes.
        from = at + t.size();
    }
}

enum class Kind { Landuse, Soil, Irrigation };

// Replaces only the table of the chosen kind and leaves the fixture's defaults in the other
// sections.
ControlSections Tables(Kind kind, const std::vector<int>& codes) {
    ControlSections s;
    if (kind == Kind::Landuse) s.landuseTable = LanduseTable(codes);
    if (kind == Kind::Soil) s.soilTable = SoilTable(codes);
    if (kind == Kind::Irrigation) {
        // Irrigation has to be switched on as well, since the run otherwise leaves its table empty
        // and its grid unchecked.
        s.irrigation = "1\n60\n";
        s.irrigationTable = IrrigationTable(codes);
    }
    return s;
}

const char* GridName(Kind kind) {
    return kind == Kind::Landuse ? "landuse" : kind == Kind::Soil ? "soil_types" : "irrigation_codes";
}

// Printed when replacing begins, after the check of the codes. Its absence shows that a run ended
// before it changed a grid.
const char* ReplacementLine(Kind kind) {
    return kind == Kind::Landuse ? "2.:replacing codes in land use grid "
           : kind == Kind::Soil  ? "2.:replacing soil type codes "
                                 : "2.:replacing codes in irrigation grid ";
}

// A code is replaced by the position of its entry in the table, counted from 1. With the codes 10,
// 20 and 30 a cell of 30 becomes 3. The cases differ in what must not happen: a second
// replacement, a lookup outside the catchment or a change to cells without irrigation.
TEST(GridCodes, CodesBecomeTableIndices) {
    struct Case {
        const char* label;
        Kind kind;
        std::vector<int> codes;
        Values grid, want;
        std::vector<std::string> lines;
    } cases[] = {
        {"land use 10 20 30", Kind::Landuse, {10, 20, 30}, {{10, 20, 30}, {N, 30, 10}}, {{1, 2, 3}, {N, 3, 1}},
         {"1.: checking codes in land use grid\n", "2.:replacing codes in land use grid ", "landuse.asc\n",
          "10 replaced by 1 ...\n", "20 replaced by 2 ...\n", "30 replaced by 3 ...\n"}},
        // Replaced against the unchanged copy: a 1 turned into 2 is not turned back.
        {"land use swapped", Kind::Landuse, {2, 1}, {{1, 2, 1}, {N, 2, 1}}, {{2, 1, 2}, {N, 1, 2}},
         {"2 replaced by 1 ...\n", "1 replaced by 2 ...\n"}},
        // Outside the catchment a code without entry passes, one with an entry is replaced.
        {"outside the catchment", Kind::Landuse, {10, 20}, {{10, 10, 20}, {20, 20, 10}}, {{1, 1, 2}, {2, 2, 1}}, {}},
        {"codes equal to their index", Kind::Soil, {1, 2}, {{1, 1, 2}, {77, 2, 2}}, {{1, 1, 2}, {77, 2, 2}},
         {"1.: checking soil type codes\n", "2.:replacing soil type codes ", "soil_types.asc\n"}},
        {"soil", Kind::Soil, {5, 1}, {{5, 1, 5}, {N, 1, 1}}, {{1, 2, 1}, {N, 2, 2}},
         {"1.: checking soil type codes\n", "5 replaced by 1 ...\n", "1 replaced by 2 ...\n"}},
        // Cells of 0 or below are not irrigated: not looked up, not replaced.
        {"irrigation", Kind::Irrigation, {4, 9}, {{9, 0, 4}, {N, -1, 9}}, {{2, 0, 1}, {N, -1, 2}},
         {"1.: checking codes in irrigation grid\n", "2.:replacing codes in irrigation grid ",
          "irrigation_codes.asc\n", "4 replaced by 1 ...\n", "9 replaced by 2 ...\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        SettingsRun run(WriteRun(dir, Tables(k.kind, k.codes), {{GridName(k.kind), k.grid}}));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        // After a successful check the land-use grid is found under the name of its first layer,
        // while the other two grids keep their names.
        ExpectGrid(Grid(run, k.kind == Kind::Landuse ? "landuse1" : GridName(k.kind)), k.want);
        ExpectInOrder(run.out.str(), k.lines);
        // Both codes already equal their positions, so no replacement may be reported.
        if (k.codes == std::vector<int>{1, 2}) {
            EXPECT_EQ(run.out.str().find(" replaced by "), std::string::npos) << run.out.str();
        }
    }
}

// Checking covers the whole grid before replacing starts. An unknown code in the last cell must
// therefore leave the earlier cells as read, for example 10 and 20 instead of 1 and 2.
TEST(GridCodes, CodeWithoutTableEntryEndsTheRunUnchanged) {
    // Created before the cases because their messages contain full paths. The cases share the
    // directory and overwrite each other's control file.
    ScratchDir dir;
    const std::string head = "\n\n" + kRule + "\n";
    const std::string tail = " \n" + kRule + "\n\n";
    struct Case {
        const char* label;
        Kind kind;
        std::vector<int> codes;
        Values grid;  // the failing cell last: nothing may be replaced before
        int code;
        std::string message;
    } cases[] = {
        {"land use", Kind::Landuse, {10, 20}, {{10, 20, 10}, {N, 20, 25}}, 31,
         head + "land use 25 in grid " + dir.file("landuse.asc") +
             " (landuse)\nis not present in the land use table in the control file" + tail},
        {"soil", Kind::Soil, {3}, {{3, 3, 3}, {N, 3, 4}}, 32,
         head + "soil type 4 in grid " + dir.file("soil_types.asc") +
             " (soil_types)\nis not present in the control file" + tail},
        {"irrigation", Kind::Irrigation, {3}, {{3, 0, 3}, {N, 3, 8}}, 31,
         head + "irrigation type 8 in grid " + dir.file("irrigation_codes.asc") +
             " (irrigation_codes)\nis not present in the irrigation table in the control file" + tail},
        // Every module indexes its table by the cell value.
        {"land use with a fraction", Kind::Landuse, {10, 20}, {{10, 20, 10}, {N, 20, 10.5f}}, 31,
         head + "land use 10.5 in grid " + dir.file("landuse.asc") +
             " (landuse), row 2, column 3\nis not a whole number: the cells of this grid must hold the codes of "
             "its table" + tail},
        {"soil with a fraction", Kind::Soil, {3}, {{3, 3, 3}, {N, 3, 3.25f}}, 32,
         head + "soil type 3.25 in grid " + dir.file("soil_types.asc") + " (soil_types), row 2, column 3\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        SettingsRun run(WriteRun(dir, Tables(k.kind, k.codes), {{GridName(k.kind), k.grid}}));
        EXPECT_EQ(run.Steps(), k.code);
        EXPECT_NE(run.out.str().find(k.message), std::string::npos) << run.out.str();
        EXPECT_EQ(run.out.str().find(ReplacementLine(k.kind)), std::string::npos);
        // The search uses the original name even for land use, since the run ends before the grid
        // becomes layer one.
        const int index = run->FindGrid(GridName(k.kind));
        ASSERT_GT(index, 0);
        ExpectGrid(run.table[index].data, k.grid);
    }
}

// The grid holds 5 and 7, which have no entry, and 3, which would become 1. With irrigation off
// none of this may be noticed or changed.
TEST(GridCodes, IrrigationOffLeavesGridAndTableAlone) {
    ScratchDir dir;
    ControlSections s;
    s.irrigationTable = IrrigationTable({3});
    const Values grid = {{3, 5, 3}, {N, 7, 3}};
    SettingsRun run(WriteRun(dir, s, {{"irrigation_codes", grid}}));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    ExpectGrid(Grid(run, "irrigation_codes"), grid);
    EXPECT_TRUE(run->IrrigationTable().empty());
    RunSettings r;
    run->GetSettings(r);
    // The settings passed on carry a null pointer instead of an empty table.
    EXPECT_EQ(r.irrigation, nullptr);
    EXPECT_EQ(run.out.str().find("irrigation grid"), std::string::npos);
}

TEST(LanduseLayers, WithoutMultilayerTableTheGridIsLayerOne) {
    ScratchDir dir;
    // The fixture's created land-use grid; no soil or irrigation grid.
    SettingsRun run(WriteRun(dir, ControlSections{}, {}));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // The grid is renamed, not copied: the old name is gone and the entry keeps the file name from
    // the control file.
    EXPECT_EQ(run->FindGrid("landuse"), 0);
    const int index = run->FindGrid("landuse1");
    ASSERT_GT(index, 0);
    EXPECT_EQ(run.table[index].file_name, "landuse.grd");
    EXPECT_EQ(run->LanduseLayerCount(), 1);
    // One slot more than there are layers. Slot 0 holds the land-use grid itself and the layers
    // start at 1, so with a single layer both slots point to the same data.
    ASSERT_EQ(run->LanduseLayers().size(), 2u);
    EXPECT_EQ(run->LanduseLayers()[0], run.table[index].data);
    EXPECT_EQ(run->LanduseLayers()[1], run.table[index].data);
    ExpectGrid(run.table[index].data, {{1, 1, 1}, {N, 1, 1}});
    EXPECT_EQ(run.out.str().find("soil type codes"), std::string::npos);
}

// Land use is required with and without a multilayer table; both ways must end with the same code
// and message.
TEST(LanduseLayers, RunWithoutLanduseGridEndsWith33) {
    struct Case {
        const char* label;
        std::string multilayer;
    } cases[] = {
        {"single layer", ""},
        {"multilayer", "[multilayer_landuse]\n1\n1 plain { Landuse_Layers = 1; }\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        ControlSections s;
        // Removes the fixture's own grid; no standard grid is passed to replace it.
        s.landuseGrid.clear();
        SettingsRun run(WriteRun(dir, s, {}, k.multilayer));
        EXPECT_EQ(run.Steps(), 33);
        EXPECT_NE(run.out.str().find("landuse not found in memory,\nThese data are needed within defaults \n"),
                  std::string::npos)
            << run.out.str();
    }
}

// Multilayer types 5 and 6 over land-use types coded 2, 1 and 30; type 6 has
// no second layer.
const std::string kTwoLayers =
    "[multilayer_landuse]\n2\n"
    "5 orchard { Landuse_Layers = 1, 2; }\n"
    "6 field { Landuse_Layers = 30, -9999; }\n";

// Two translations follow each other. Grid codes 5 and 6 become the multilayer positions 1 and 2,
// and the layer codes 2, 1 and 30 become the land-use positions 1, 2 and 3. Type 5 with layers 1,
// 2 thus ends as 2, 1, and type 6 as 3 with its second layer missing.
TEST(LanduseLayers, MultilayerTypesGiveOneGridPerLayer) {
    // A missing layer is marked with the grid's own nodata value.
    for (float noData : {N, -1.0f}) {
        SCOPED_TRACE(noData);
        ScratchDir dir;
        ControlSections s;
        s.landuseTable = LanduseTable({2, 1, 30});
        SettingsRun run(WriteRun(dir, s, {{"landuse", {{5, 6, 5}, {N, 6, 5}}}}, kTwoLayers, noData));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        ExpectInOrder(run.out.str(),
                      {"1.: checking codes in land use grid\n", "5 replaced by 1 ...\n", "6 replaced by 2 ...\n",
                       // land-use codes 2 and 1 swap their indices, translated once each
                       "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 2 to 1\n",
                       "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 1 to 2\n",
                       "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 30 to 3\n"});
        // The mark for a missing layer is no code, so it must not be looked up or reported as
        // replaced.
        EXPECT_EQ(run.out.str().find("changed Layer-Code #2 from -9999"), std::string::npos);
        const int landuse = run->FindGrid("landuse");
        ASSERT_GT(landuse, 0);
        // Unlike the single-layer run, the original grid stays in the table under its name and
        // holds multilayer positions, not land-use positions.
        ExpectGrid(run.table[landuse].data, WithNodata({{1, 2, 1}, {N, 2, 1}}, noData));
        EXPECT_EQ(run->LanduseLayerCount(), 2);
        ASSERT_EQ(run->LanduseLayers().size(), 3u);
        EXPECT_EQ(run->LanduseLayers()[0], run.table[landuse].data);
        // The empty first element lets the layer number serve as index.
        const Values want[] = {{}, {{2, 3, 2}, {N, 3, 2}}, {{1, N, 1}, {N, N, 1}}};
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE(k);
            const std::string name = "landuse" + std::to_string(k);
            const int index = run->FindGrid(name);
            ASSERT_GT(index, 0);
            // A layer grid is made in memory and has no input file, so its own name takes that
            // place.
            EXPECT_EQ(run.table[index].file_name, name);
            EXPECT_EQ(run.table[index].units_digit, 0);
            EXPECT_EQ(run->LanduseLayers()[static_cast<std::size_t>(k)], run.table[index].data);
            ExpectGrid(run.table[index].data, WithNodata(want[k], noData));
        }
        const multilayer_landuse_entry* t = run->MultilayerTable();
        // The first element is 2 for both types, and the translated layers follow from element 1.
        // The missing layer stays -9999 in the table even when the grids use -1 as nodata.
        EXPECT_EQ(t[1].Landuse_Layers, (std::vector<int>{2, 2, 1}));
        EXPECT_EQ(t[2].Landuse_Layers, (std::vector<int>{2, 3, -9999}));
    }
}

// Three different mistakes share one code, so only the message tells them apart. The second names
// the line of the table, 2, whereas the third names the type's code, 6.
TEST(LanduseLayers, MultilayerErrorsAre311) {
    ScratchDir dir;
    const std::string head = "\n\n" + kRule + "\n";
    struct Case {
        const char* label;
        Values grid;
        std::string table, message;
    } cases[] = {
        {"grid code not a multilayer type", {{5, 6, 5}, {N, 6, 7}}, kTwoLayers,
         head + "land use 7 in grid " + dir.file("landuse.asc") +
             " (landuse)\nis not present in the multilayer-landuse-table in the control file \n" + kRule + "\n\n"},
        {"first layer missing", {{5, 6, 5}, {N, 6, 5}},
         "[multilayer_landuse]\n2\n5 orchard { Landuse_Layers = 1, 2; }\n6 field { Landuse_Layers = -9999, 1; }\n",
         head + "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
                "larger):\nHere, line 2 contains -9999 as first layer code.\n" + kRule + "\n\n"},
        {"layer code without land-use type", {{5, 6, 5}, {N, 6, 5}},
         "[multilayer_landuse]\n2\n5 orchard { Landuse_Layers = 1, 2; }\n6 field { Landuse_Layers = 30, 40; }\n",
         head + "Error: not all layer codes from landuse 6 from MultiLayer_Landuse-Table\nare present in the "
                "landuse-table in the control file: Here, code 40 is missing.\n" + kRule + "\n\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ControlSections s;
        // Code 40 is left out on purpose; 30 exists, so the third case fails at its second layer.
        s.landuseTable = LanduseTable({2, 1, 30});
        SettingsRun run(WriteRun(dir, s, {{"landuse", k.grid}}, k.table));
        EXPECT_EQ(run.Steps(), 311);
        EXPECT_NE(run.out.str().find(k.message), std::string::npos) << run.out.str();
        // No layer grid may be set up once the tables have been found faulty.
        EXPECT_EQ(run->FindGrid("landuse1"), 0);
    }
}

// An exit status keeps only eight bits, so 311 reaches the caller as 311 - 256 = 55. The full code
// has to be readable in the output.
TEST(LanduseLayers, MultilayerErrorEndsTheProgramWithItsFullCode) {
    ScratchDir dir;
    ControlSections s;
    s.landuseTable = LanduseTable({2, 1, 30});
    // Reads the control file back to append the module sections, then writes it again under the
    // same name.
    std::string text = test::ReadFile(WriteRun(dir, s, {{"landuse", {{5, 6, 5}, {N, 6, 7}}}}, kTwoLayers));
    // The program as a whole is started here, not just the settings steps, so these modules get
    // sections too, each switched off by its 0.
    for (const char* m : {"evapotranspiration", "snow_model", "interception_model", "SiltingUpModel",
                          "unsatzon_model", "SurfaceRoutingModel", "groundwater_flow", "routing_model"})
        text += std::string("[") + m + "]\n0\n60\n";
    dir.write("run.cntrl", text);
    const auto r = test::RunTamsel("run.cntrl", dir.path().string());
    EXPECT_NE(r.output.find("Program aborted with exit code 311\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 311 % 256);
}

TEST(GlacierZones, IceAndFirnMustFillTheirSubbasins) {
    // Compared as one block with the wording and line breaks of the output, so it has to change
    // together with the message.
    const std::string message =
        "error in subbasin codes with respect to the codes in the ice_firn_grid:\n"
        "glaciers (which have the codes 1 for ice and 2 for firn) have to be defined \n"
        "as an own subbasin (each glacier may ba a single subbasin or several \n"
        "glaciers may form a subbasin, this is free). It is not allowed that a \n"
        "glacier-subbasin (defined within the zone-grid!) has codes in the \n"
        "ice_firn_grid which are different from 1 (for ice) or 2 (for firn).\n"
        "It is also not allowed, that ice or firn in the glacier grid are somewhere\n"
        "outside of a glacier-subbasin (e.g., the matching cells in the zone grid and\n"
        "in the ice_firn_grid have to coincide).\n";
    // Zone 1 is row 1, columns 1 and 2; zone 2 the rest of the catchment.
    struct Case {
        const char* label;
        // Values from 1 to 2 count as glacier, both bounds included. A zone with at least one such
        // cell must consist of them entirely: zone 2 with 1, 2 and 0 fails because of the 0, and
        // with 2.5, 2 and 2 because of the 2.5.
        Values ice;
        int code;
    } cases[] = {
        {"ice and firn fill zone 1", {{1.5f, 2, 0}, {N, N, 0}}, 0},
        {"bounds included", {{1, 2, 2}, {N, 1, 1}}, 0},
        {"ice outside the catchment marks no zone", {{0, 0, N}, {1, 0, N}}, 0},
        {"nodata in a glacier zone", {{1.5f, N, 0}, {N, 0, 0}}, 59},
        {"open land in a glacier zone", {{0, 0, 1}, {N, 2, 0}}, 59},
        {"above firn", {{0, 0, 2.5f}, {N, 2, 2}}, 59},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        SettingsRun run(WriteRun(dir, ControlSections{}, {{"ice_firn", k.ice}}));
        EXPECT_EQ(run.Steps(), k.code) << run.out.str();
        // Checks both directions: the message appears with code 59 and stays away otherwise.
        EXPECT_EQ(run.out.str().find(message) != std::string::npos, k.code == 59) << run.out.str();
        EXPECT_EQ(run.out.str().find("ice-grid not found"), std::string::npos);
    }
}

TEST(GlacierZones, WithoutIceGridTheScanPositionIsPrinted) {
    ScratchDir dir;
    // The table then holds 4 + 5 + 10 = 19 grids, and the search gives up one position behind the
    // last, at 20. A change in the number of grids set up by default changes this number too.
    SettingsRun run(WriteRun(dir, ControlSections{}, {}));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // Zone grid, elevation model, the land-use and albedo grids, the five
    // derived geometry grids and the ten vegetation grids.
    EXPECT_NE(run.out.str().find("ice-grid not found in memory (at position 20)\n"), std::string::npos)
        << run.out.str();
}

}  // namespace
}  // namespace tamsel
