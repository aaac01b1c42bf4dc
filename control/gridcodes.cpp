// Grid code checks: every valid cell of the land-use, soil and irrigation
// grids must carry a code of its table, and the codes are then replaced by
// the table indices 1..n that the modules index the tables with. Also the
// land-use layer grids and the check that glaciers form subbasins of their own.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_layers.h"
#include "control/landuse_table.h"

namespace tamsel {

// Texts and error number with which CheckAndReplaceCodes handles one kind of grid, so that the
// same check serves land use, soil and irrigation.
struct GridCodeCheck {
    const char* checkLine;
    const char* replaceLine;
    const char* kind;         // "land use ", ...
    const char* missingText;  // the text after the grid's names
    // Thrown as an int, both for a value with a fraction and for a code that the table lacks.
    int error;
    bool positiveOnly;  // irrigation: cells of 0 or below are not irrigated and keep their value
};

namespace {

const char* const kRule = "-----------------------------------------------------------------------";

// Table codes [1..n] as (code, index) pairs in ascending code order; of
// several entries with one code the first counts, in the check as in the
// replacement.
std::vector<std::pair<int, int>> SortedCodes(const std::vector<int>& codes) {
    std::vector<std::pair<int, int>> sorted;
    // Entry 0 of a table is no real entry, so counting starts at 1, and an index of 0 is free to
    // mean "not found".
    for (std::size_t i = 1; i < codes.size(); ++i) sorted.emplace_back(codes[i], static_cast<int>(i));
    // The sort must be stable so that the lowest index comes first among equal codes and survives
    // the erase: codes 5, 3, 5 become (3,2), (5,1), (5,3) and then (3,2), (5,1).
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
                                 return a.first == b.first;
                             }),
                 sorted.end());
    return sorted;
}

// Index of the entry whose code equals value exactly, 0 when there is none.
// The comparison is made in double, so no cell value is ever converted to an
// int it cannot hold.
int IndexOfCode(const std::vector<std::pair<int, int>>& sorted, double value) {
    // The search stops at the first code not below the value, which need not be equal: with codes
    // 3 and 5 the value 4 lands on 5 and yields 0. A NaN equals no code and yields 0 too.
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), value,
                                     [](const std::pair<int, int>& p, double v) { return p.first < v; });
    return it != sorted.end() && it->first == value ? it->second : 0;
}

}  // namespace

// Works in two passes: the whole grid is checked before any cell is changed, so a throw leaves the
// grid with its codes. An index of 0 or an entry without data is passed over silently.
void defaultini::CheckAndReplaceCodes(int index, const std::vector<int>& codes, const GridCodeCheck& check) {
    if (index <= 0 || !GridTable[index].data) return;
    const MemoryGrid& entry = GridTable[index];
    float** grid = entry.data;
    const auto sorted = SortedCodes(codes);
    const std::size_t width = static_cast<std::size_t>(ncols);
    std::vector<float> scratch(static_cast<std::size_t>(nrows) * width);
    // Maps the grid's rows and columns, which count from 1, to the flat copy, which counts from 0.
    auto at = [&](int r, int c) -> float& {
        return scratch[static_cast<std::size_t>(r - 1) * width + static_cast<std::size_t>(c - 1)];
    };

    Out() << check.checkLine;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const float v = grid[r][c];
            // The copy is taken before the cell can be skipped, because the replacement reads
            // every cell from it.
            at(r, c) = v;
            if (!InsideCatchment(r, c) || (check.positiveOnly && v <= 0)) continue;
            // Every module indexes its table with the cell value, so a value
            // with a fraction would be an index of no entry.
            if (!(v == std::trunc(v))) {
                // A NaN ends here as well, since it does not equal even itself.
                Out() << "\n\n" << kRule << "\n" << check.kind << static_cast<double>(v) << " in grid "
                      << entry.file_name << " (" << entry.internal_name << "), row " << r << ", column " << c
                      << "\nis not a whole number: the cells of this grid must hold the codes of its table \n"
                      << kRule << "\n\n";
                throw check.error;
            }
            if (IndexOfCode(sorted, v) == 0) {
                Out() << "\n\n" << kRule << "\n" << check.kind << static_cast<double>(v) << " in grid "
                      << entry.file_name << " (" << entry.internal_name << ")\n" << check.missingText << "\n"
                      << kRule << "\n\n";
                throw check.error;
            }
        }
    }

    Out() << check.replaceLine << entry.file_name << "\n";
    // Lists only the codes that change. A later entry repeating an earlier code is left out,
    // because the lookup returns the first one.
    for (std::size_t i = 1; i < codes.size(); ++i) {
        const int code = codes[i];
        if (code != static_cast<int>(i) && IndexOfCode(sorted, code) == static_cast<int>(i))
            Out() << code << " replaced by " << i << " ...\n";
    }
    // Against the unchanged copy, so that no cell is replaced twice when a
    // code equals the index of another entry.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const float v = at(r, c);
            if (check.positiveOnly && v <= 0) continue;
            // There is no catchment test here: an outside cell whose value happens to be a code is
            // translated too, while one that matches no code, as nodata normally does, keeps its
            // value.
            const int i = IndexOfCode(sorted, v);
            if (i != 0) grid[r][c] = static_cast<float>(i);
        }
    }
}

namespace {

// The two land-use sets print the same progress lines; they differ in the table named in the error
// text and in the number thrown, 31 against 311.
const GridCodeCheck kLanduseCheck = {
    "1.: checking codes in land use grid\n", "2.:replacing codes in land use grid ", "land use ",
    "is not present in the land use table in the control file ", 31, false};
const GridCodeCheck kMultilayerCheck = {
    "1.: checking codes in land use grid\n", "2.:replacing codes in land use grid ", "land use ",
    "is not present in the multilayer-landuse-table in the control file ", 311, false};
const GridCodeCheck kSoilCheck = {"1.: checking soil type codes\n", "2.:replacing soil type codes ",
                                              "soil type ", "is not present in the control file ", 32, false};
// The only set with positiveOnly on. It shares error 31 with the single-layer land-use check.
const GridCodeCheck kIrrigationCheck = {
    "1.: checking codes in irrigation grid\n", "2.:replacing codes in irrigation grid ", "irrigation type ",
    "is not present in the irrigation table in the control file ", 31, true};

// The list has the table's indices, with a 0 in place 0 that SortedCodes skips. An empty table
// still gives one element, and then every cell that is checked fails. The code is fetched through
// a function because the entry types name the field differently.
template <class Entry, class Code>
std::vector<int> TableCodes(const std::vector<Entry>& table, Code code) {
    std::vector<int> codes(std::max<std::size_t>(table.size(), 1), 0);
    for (std::size_t i = 1; i < table.size(); ++i) codes[i] = code(table[i]);
    return codes;
}

// Layers 1..LayerCount of an entry that its list really holds.
int LayersOf(const multilayer_landuse_entry& e) {
    // The list counts from 1, so it holds one layer less than its size: a LayerCount of 3 with a
    // list of size 3 gives 2. An empty list gives -1, and loops up to it do not run.
    return std::min(e.LayerCount, static_cast<int>(e.Landuse_Layers.size()) - 1);
}

}  // namespace

// With a multilayer table the grid holds codes of that table, whose layers in turn hold codes of
// the land-use table; both steps are checked and translated. Without it the grid is checked
// against the land-use table directly. landuseLayers must already have an element 0.
void defaultini::CheckLanduseCodes(int index) {
    landuseLayers[0] = index > 0 ? GridTable[index].data : nullptr;
    if (index <= 0) return;
    const bool multilayer = !multilayerTable.empty();
    if (multilayer) {
        CheckAndReplaceCodes(index, TableCodes(multilayerTable, [](const auto& e) { return e.Code; }),
                             kMultilayerCheck);
        CheckMultilayerCodes();
    } else {
        CheckAndReplaceCodes(index, TableCodes(landuseTable, [](const auto& e) { return e.Code; }),
                             kLanduseCheck);
    }
}

// First tests every layer code and throws 311 on a bad one, then translates the codes to land-use
// indices, so no layer is changed if the test fails.
void defaultini::CheckMultilayerCodes() {
    const std::vector<int> landuseCodes = TableCodes(landuseTable, [](const auto& e) { return e.Code; });
    const auto sorted = SortedCodes(landuseCodes);
    for (std::size_t k = 1; k < multilayerTable.size(); ++k) {
        const multilayer_landuse_entry& e = multilayerTable[k];
        for (int j = 1; j <= LayersOf(e); ++j) {
            const int code = e.Landuse_Layers[static_cast<std::size_t>(j)];
            if (IsMissingLanduseLayer(static_cast<float>(code), nodata)) {
                // From the second layer on a missing marker is allowed and means that the type has
                // no such layer; the first layer must be real.
                if (j > 1) continue;
                Out() << "\n\n" << kRule
                      << "\nError: the first Layer code of each MultiLayer-Landuse Entry \n"
                         "must be a valid entry (not 9999 or larger):\nHere, line "
                      << k << " contains " << code << " as first layer code.\n" << kRule << "\n\n";
                throw 311;
            }
            if (IndexOfCode(sorted, code) == 0) {
                Out() << "\n\n" << kRule << "\nError: not all layer codes from landuse " << e.Code
                      << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
                         "Here, code "
                      << code << " is missing.\n" << kRule << "\n\n";
                throw 311;
            }
        }
    }
    // Against the codes as read, so that a layer is translated once even when
    // a code equals the index of another land-use type.
    for (std::size_t i = 1; i < landuseCodes.size(); ++i) {
        const int code = landuseCodes[i];
        // A code equal to its index needs no change, and a repeated code has been handled by its
        // first entry.
        if (code == static_cast<int>(i) || IndexOfCode(sorted, code) != static_cast<int>(i)) continue;
        for (std::size_t j = 1; j < multilayerTable.size(); ++j) {
            multilayer_landuse_entry& e = multilayerTable[j];
            // Both lists are indexed below, so the shorter one sets the limit.
            const int layers = std::min(LayersOf(e), static_cast<int>(e.LandUseLayersRead.size()) - 1);
            for (int l = 1; l <= layers; ++l) {
                const int read = e.LandUseLayersRead[static_cast<std::size_t>(l)];
                if (read != code || IsMissingLanduseLayer(static_cast<float>(read), nodata)) continue;
                e.Landuse_Layers[static_cast<std::size_t>(l)] = static_cast<int>(i);
                Out() << "Code replacement in MultiLayer-Landuse " << j << ": changed Layer-Code #" << l << " from "
                      << code << " to " << i << "\n";
            }
        }
    }
}

// Builds one grid per layer, holding in each cell the land-use index of that layer for the cell's
// type. CheckLanduseCodes has to run first, because cell values are used as indices into
// multilayerTable and the layers must already be translated.
void defaultini::CreateLanduseLayerGrids() {
    if (multilayerTable.size() < 2) return;
    const int landuseIndex = FindGrid("landuse");
    float** landuse = landuseIndex > 0 ? GridTable[landuseIndex].data : nullptr;
    if (!landuse) {
        RequireGrid("landuse");
        throw 33;
    }
    const int types = static_cast<int>(multilayerTable.size()) - 1;
    // The first entry sets the number of layers for all types. A type with fewer gets nodata in
    // the grids beyond its own, and layers beyond this number get no grid.
    const int layers = std::max(multilayerTable[1].LayerCount, 0);
    // Element 0 keeps the land-use grid itself, so layer k stands at element k.
    landuseLayers.assign(static_cast<std::size_t>(layers) + 1, nullptr);
    landuseLayers[0] = landuse;
    // The layer grids take consecutive table entries from here on: with 12 free and three layers,
    // landuse1 to landuse3 go to 12, 13 and 14.
    const int first = FreeEntryOrFail("no free grid found in memory (at position ");
    for (int k = 1; k <= layers; ++k) {
        const std::string name = "landuse" + std::to_string(k);
        float** grid = EnterDerivedGrid(first + k - 1, name, name);
        landuseLayers[static_cast<std::size_t>(k)] = grid;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!InsideCatchment(r, c)) {
                    grid[r][c] = nodata;
                    continue;
                }
                const float v = landuse[r][c];
                // The code check has left a type index in every valid cell.
                if (!(v >= 1 && v <= static_cast<float>(types) && v == std::trunc(v))) {
                    // The condition is a negated "in range and whole", so a NaN, which fails every
                    // comparison, is also stopped before it can become an index.
                    Out() << "\n\n" << kRule << "\nland use " << static_cast<double>(v) << " in grid "
                          << GridTable[landuseIndex].file_name << " (" << GridTable[landuseIndex].internal_name
                          << ")\n" << kMultilayerCheck.missingText << "\n" << kRule << "\n\n";
                    throw 311;
                }
                const multilayer_landuse_entry& e = multilayerTable[static_cast<std::size_t>(v)];
                // The test against LayersOf must come first: it keeps the list from being read
                // past its end, both here and in the assignment below.
                const bool missing =
                    k > LayersOf(e) ||
                    IsMissingLanduseLayer(static_cast<float>(e.Landuse_Layers[static_cast<std::size_t>(k)]), nodata);
                grid[r][c] = missing ? nodata : static_cast<float>(e.Landuse_Layers[static_cast<std::size_t>(k)]);
            }
        }
    }
}

// Leaves landuseLayers and landuseLayerCount in the same form for both kinds of run, with the
// layers from element 1 on. The codes are replaced before the layer grids are built from them.
void defaultini::StepLanduseCodes() {
    int index = FindGrid("landuse");
    // Every module takes its land use from the layer grids; a run without
    // the grid cannot go on.
    if (index == 0) index = RequireGrid("landuse");
    CheckLanduseCodes(index);
    if (!multilayerTable.empty()) {
        CreateLanduseLayerGrids();
        landuseLayerCount = static_cast<int>(landuseLayers.size()) - 1;
    } else {
        // A single land-use grid serves as element 0 and as layer 1, and takes the name that the
        // first layer grid has in a multilayer run.
        landuseLayers.assign(2, GridTable[index].data);
        GridTable[index].internal_name = "landuse1";
        landuseLayerCount = 1;
    }
}

void defaultini::CheckSoilCodes(int index) {
    CheckAndReplaceCodes(index, TableCodes(soilTable, [](const auto& e) { return e.Code; }), kSoilCheck);
}

void defaultini::CheckIrrigationCodes(int index) {
    CheckAndReplaceCodes(index, TableCodes(irrigationTable, [](const auto& e) { return e.code; }), kIrrigationCheck);
}

// With irrigation on, a missing code grid gives index 0 and the check is passed over. With
// irrigation off the table is emptied.
void defaultini::StepIrrigationCodes() {
    if (irrigationSwitch != 0)
        CheckIrrigationCodes(FindGrid("irrigation_codes"));
    else
        irrigationTable.clear();
}

// A subbasin with ice or firn in at least one cell counts as a glacier, and then each of its
// catchment cells must be ice or firn. This covers both rules of the message, since stray ice
// turns its whole subbasin into a glacier, which fails at the first ice-free cell. Without an ice
// grid only a message is printed.
void defaultini::CheckGlacierZones() {
    const int index = FindGrid("ice_firn");
    if (index == 0) {
        const int stop = FirstFreeGridEntry(GridTable);
        Out() << "ice-grid not found in memory (at position " << (stop > 0 ? stop : gridmaxanzahl) << ")\n";
        return;
    }
    float** ice = GridTable[index].data;
    float** zone = GridTable[1].data;
    // Codes below 0 or above largest_code give index 0, so code_map is not read outside that
    // range.
    auto zoneIndex = [&](int r, int c) {
        const int code = static_cast<int>(zone[r][c]);
        return code >= 0 && code <= zones.largest_code ? zones.code_map[static_cast<std::size_t>(code)] : 0;
    };
    // One flag per zone index; the extra element makes room for index 0, where cells with a code
    // out of range are gathered.
    std::vector<char> glacier(zones.zones.size() + 1, 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (InsideCatchment(r, c) && ice[r][c] > 0) glacier[static_cast<std::size_t>(zoneIndex(r, c))] = 1;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InsideCatchment(r, c) || !glacier[static_cast<std::size_t>(zoneIndex(r, c))]) continue;
            const float v = ice[r][c];
            // A subbasin with cells 1, 2 and 0 is marked by the first two and stops the run with
            // 59 at the third. Values between 1 and 2 also pass.
            if (v >= 1.0f && v <= 2.0f) continue;
            Out() << "error in subbasin codes with respect to the codes in the ice_firn_grid:\n"
                     "glaciers (which have the codes 1 for ice and 2 for firn) have to be defined \n"
                     "as an own subbasin (each glacier may ba a single subbasin or several \n"
                     "glaciers may form a subbasin, this is free). It is not allowed that a \n"
                     "glacier-subbasin (defined within the zone-grid!) has codes in the \n"
                     "ice_firn_grid which are different from 1 (for ice) or 2 (for firn).\n"
                     "It is also not allowed, that ice or firn in the glacier grid are somewhere\n"
                     "outside of a glacier-subbasin (e.g., the matching cells in the zone grid and\n"
                     "in the ice_firn_grid have to coincide).\n";
            throw 59;
        }
    }
}

}  // namespace tamsel
