// The interception model's construction, post-initialisation, flush and
// release; the step has a source of its own.
#include "surface/interzep.h"

#include <cstdio>

#include "control/landuse_table.h"
#include "framework/console.h"
#include "framework/pathnames.h"

namespace tamsel {
namespace {

// Sets up and tears down the model whose step works out how much water the canopy holds,
// evaporates and lets through. Construction reads the settings, closes the control file, borrows
// the input grids from GridTable by name, then registers the grids and statistics the model owns:
// for each quantity index 0 (the total) and layers 1 to L. PostInit adds the tracer inputs later,
// once the base class has the tracer count. The building steps report failure by throwing int
// codes inside ReportConstruction. ReleaseAll undoes the registration for both FreeMemory and the
// destructor.
constexpr std::size_t kMaxPath = 1200;

// Indexed by Quantity, so the order must follow the enum. The layer number and an underscore are
// appended: layer 2 of the storage is headed "interception_storage_in_mm_layer_2_".
const char* const kTitles[interzeptionsmodellklasse::kQuantities] = {
    "interception_evaporation_in_mm_layer_", "interception_storage_in_mm_layer_", "throughfall_in_mm_layer_"};
// Also in enum order. With the layer number appended these are the names other modules search for;
// the silting-up model asks for "throughfall0".
const char* const kGridNames[interzeptionsmodellklasse::kQuantities] = {"interception_evaporation",
                                                                       "interception_storage", "throughfall"};

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int* error, const SubModelArgs& args)
    : teilmodellklasse(error, args) {
    // With Method 0 nothing is built: the vectors stay empty, and ReleaseAll later finds nothing
    // to free.
    if ((error && *error) || Method == 0) return;
    ReportConstruction(error, [&] { Construct(); });
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() {
    // The grid table may be gone already; only the data are ours to free.
    ReleaseAll(false);
}

// The layer count comes first because it sizes the lists of the later steps. ReadSettings must run
// before CloseSection takes the file away, and before RegisterGrids, which needs the file names,
// write codes and StorageReadCode.
void interzeptionsmodellklasse::Construct() {
    PrintCompileLine(Out(), "interzep");
    layers = multilayerTable && multilayerTable[0].Code > 0 ? multilayerTable[1].LayerCount : 1;
    if (layers < 1) layers = 1;
    ReadSettings();
    CloseSection();
    LookUpGrids();
    RegisterGrids();
    // The ice grid is optional, unlike those fetched with RequireGrid: without it iceFirn is null,
    // and the step passes that null to IsGlacierCell.
    const int ice = FindGrid("ice_firn");
    iceFirn = ice > 0 ? GridTable[ice].data : nullptr;
}

void interzeptionsmodellklasse::ReadSettings() {
    std::FILE* f = ControlFile();
    // One entry more than there are layers: index 0 stands for the total, so layer k can be used
    // as the index directly.
    const auto size = static_cast<std::size_t>(layers) + 1;
    for (auto& list : gridFiles) list.assign(size, std::string());
    for (auto& list : statisticsFiles) list.assign(size, std::string());
    ReadParameter(f, "%d", &evaporationMethod, " method for ");
    // The keys come throughfall first, then evaporation, then storage.
    struct Keys {
        Quantity q;
        const char* grid;
        const char* write;
        const char* stat;
    };
    // The row order is the reading order and differs from the enum; q sends each value to its enum
    // slot, so rows must not be sorted to match Quantity.
    const Keys keys[] = {
        {kThroughfall, "Name des Abflussgrids fuer ", "Writegrid Abfluss fuer ", "Name des Qstatfiles fuer "},
        {kEvaporation, "Name des EIgrids fuer ", "Writegrid EI fuer ", "Name des EIstatfiles fuer "},
        {kStorage, "Name des SIgrids fuer ", "Writegrid SI fuer ", "Name des SIstatfiles fuer "},
    };
    for (const Keys& k : keys) {
        ReadParameter(f, "%s", &gridFiles[k.q][0], k.grid, nullptr, kMaxPath);
        ReadParameter(f, "%d", &writeCodes[k.q], k.write);
        ReadParameterPair(f, "%s%d", &statisticsFiles[k.q][0], &statcodes[k.q], k.stat, nullptr, kMaxPath);
    }
    ReadParameter(f, "%f", &SIdicke, "SIdicke fuer ");
    ReadParameter(f, "%d", &StorageReadCode, "Einleseparameter fuer Speichergrids fuer ");
    // Entry 0 keeps the name as read and serves as the pattern for the layers, so it must not be
    // changed before this loop ends.
    for (int q = 0; q < kQuantities; ++q) {
        for (int i = 1; i <= layers; ++i) {
            const auto at = static_cast<std::size_t>(i);
            gridFiles[q][at] = LayerFileName(gridFiles[q][0], i);
            statisticsFiles[q][at] = LayerFileName(statisticsFiles[q][0], i);
        }
    }
}

void interzeptionsmodellklasse::CloseSection() {
    // release() takes the handle from its owner before fclose, so the owner cannot close the same
    // file a second time, even when fclose fails and 11 is thrown.
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "Steuerdatei " << controlFilePath << " laesst sich nicht schliessen\n";
        throw 11;
    }
}

void interzeptionsmodellklasse::LookUpGrids() {
    const auto size = static_cast<std::size_t>(layers) + 1;
    landuseGrids.assign(size, nullptr);
    laiGrids.assign(size, nullptr);
    coverageGrids.assign(size, nullptr);
    potTranspiration.assign(size, nullptr);
    potInterception.assign(size, nullptr);
    realTranspiration.assign(size, nullptr);
    // These pointers are borrowed from the table: ReleaseAll frees none of them, and the step
    // writes the potential transpiration through them.
    auto grid = [&](const std::string& name, int i) { return GridTable[RequireGrid(name + std::to_string(i))].data; };
    for (int k = 1; k <= layers; ++k) {
        const auto at = static_cast<std::size_t>(k);
        landuseGrids[at] = grid("landuse", k);
        laiGrids[at] = grid("leaf_area_index", k);
        coverageGrids[at] = grid("vegetation_coverage_degree", k);
    }
    // The potential and real evaporation grids are needed for index 0 as well, because the step
    // also updates the total potential transpiration.
    for (int i = 0; i <= layers; ++i) {
        const auto at = static_cast<std::size_t>(i);
        potTranspiration[at] = grid("pot_transpiration", i);
        potInterception[at] = grid("potential_InterceptionEvap", i);
        realTranspiration[at] = grid("real_transpiration", i);
    }
    // Snow outflow goes before precipitation: where a snow grid is registered, the canopy receives
    // what leaves the snow cover instead of the raw rain.
    int input = FindGrid("snowcover_outflow");
    if (input == 0) input = RequireGrid("precipitation");
    waterInput = GridTable[input].data;
    elevation = GridTable[RequireGrid("[elevation_model]")].data;
}

float** interzeptionsmodellklasse::NewGrid() {
    // Rows and columns count from 1, and free_matrix in ReleaseAll must get the same bounds. The
    // caller owns the grid.
    float** g = matrix(1, nrows, 1, ncols);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = InsideCatchment(r, c) ? 0.0f : nodata;
    return g;
}

void interzeptionsmodellklasse::RegisterGrids() {
    const auto size = static_cast<std::size_t>(layers) + 1;
    for (int q = 0; q < kQuantities; ++q) {
        grids[q].assign(size, nullptr);
        gridIndex[q].assign(size, 0);
        zoneLists[q].assign(size, std::vector<zone_entry>());
        // unique_ptr cannot be copied, so assign with a fill value is not possible here; clear and
        // resize give the same row of null entries.
        statistics[q].clear();
        statistics[q].resize(size);
    }
    int next = FirstFreeGridEntry(GridTable);
    // Hands out consecutive entries. If the first free one is 40, index 0 takes 40 to 42 for
    // storage, evaporation and throughfall, and layer 1 starts at 43. Running into the table's end
    // or an occupied entry throws 12.
    auto take = [&]() {
        // A grid another module holds is never overwritten.
        if (next < 1 || next >= gridmaxanzahl || !GridTable[next].internal_name.empty()) {
            Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
            throw 12;
        }
        return next++;
    };
    for (int i = 0; i <= layers; ++i) {
        const auto at = static_cast<std::size_t>(i);
        for (const Quantity q : {kStorage, kEvaporation, kThroughfall}) {
            // The entry is claimed before the grid is made, so a full table stops the loop before
            // memory is allocated for a grid that has no place.
            const int index = take();
            // Only the storage carries over from an earlier run, so it alone can be read from
            // file; evaporation and throughfall start at 0 inside the catchment.
            if (q == kStorage && StorageReadCode == 1) {
                ReadGrid(gridFiles[q][at], grids[q][at]);
            } else {
                grids[q][at] = NewGrid();
            }
            RegisterGrid(index, gridFiles[q][at], grids[q][at], nullptr, 0, kGridNames[q] + std::to_string(i),
                         writeCodes[q]);
            gridIndex[q][at] = index;
        }
        for (int q = 0; q < kQuantities; ++q) {
            const int zoneCount = zoneTable ? zoneTable->count : 0;
            std::vector<zone_entry>& list = zoneLists[q][at];
            // The statistic is handed a pointer into this list, so the list lives in the object
            // and must not be resized while the statistic exists. ReleaseAll drops the statistics
            // first for the same reason.
            list = ZoneListCopy(zoneTable);
            int statError = 0;
            auto s = std::make_unique<zonalstatistic>(statError, OutStream(), statisticsTable, statisticsSize,
                                                      RelCellArea, nrows, ncols, list.data(), zoneCount, statcodes[q],
                                                      5, statisticsFiles[q][at], outputListCount,
                                                      outputList.empty() ? nullptr : outputList.data());
            // Thrown before the move, so a statistic whose construction reported an error is
            // destroyed here and never reaches the table.
            if (statError != 0) throw statError;
            statistics[q][at] = std::move(s);
            statistics[q][at]->WriteHeader(kTitles[q] + std::to_string(i) + "_", objectName_, statisticsTable,
                                           statisticsSize);
        }
    }
}

void interzeptionsmodellklasse::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                                         StatisticsEntry* statisticsEntries, int tableSize) {
    if (error) *error = 0;
    if (Method == 0) return;
    // The base call must come first: the loop below relies on TracerCount and TracerRecords.
    // Tracer records count from 1.
    teilmodellklasse::PostInit(error, tracerCount, tracerTable, statisticsEntries, tableSize);
    if (error && *error) return;
    ReportConstruction(error, [&] {
        for (int t = 1; t <= TracerCount; ++t) {
            const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
            const int index = RequireOneOf3Grids(head + "snow_model", head + "irrigation", head + "input");
            TracerRecords[static_cast<std::size_t>(t)].input = GridTable[index].data;
        }
    });
}

void interzeptionsmodellklasse::FlushStatistics() {
    if (Method == 0) return;
    for (int i = 0; i <= layers; ++i)
        for (const Quantity q : {kEvaporation, kStorage, kThroughfall}) {
            const auto at = static_cast<std::size_t>(i);
            // The size and null tests let a flush pass quietly when the lists are empty, as after
            // FreeMemory or a construction that stopped early.
            if (at < statistics[q].size() && statistics[q][at]) statistics[q][at]->FlushBuffer();
        }
    for (TracerRecord& r : TracerRecords)
        if (r.statistics) r.statistics->FlushBuffer();
}

void interzeptionsmodellklasse::CloseTracerStatistics() {
    if (Method == 0) return;
    teilmodellklasse::CloseTracerStatistics();
}

void interzeptionsmodellklasse::ReleaseAll(bool unregister) {
    // FreeMemory passes true while the grid table still exists, the destructor false. The lists
    // end up empty, so the destructor's call after FreeMemory frees nothing twice.
    for (int q = 0; q < kQuantities; ++q) {
        for (auto& s : statistics[q]) {
            if (s && unregister) s->Release();
            s.reset();
        }
        statistics[q].clear();
        zoneLists[q].clear();
        for (std::size_t i = 0; i < grids[q].size(); ++i) {
            // The table entry goes before its data, so the table does not keep a pointer to freed
            // memory. Index 0 means no entry was taken.
            if (unregister && i < gridIndex[q].size() && gridIndex[q][i] > 0) UnregisterGrid(gridIndex[q][i]);
            if (grids[q][i]) free_matrix(grids[q][i], 1, nrows, 1, ncols);
        }
        grids[q].clear();
        gridIndex[q].clear();
        gridFiles[q].clear();
        statisticsFiles[q].clear();
    }
}

// A module switched on with a negative method is built as well, so its
// release does not depend on the sign.
void interzeptionsmodellklasse::FreeMemory() {
    // ReleaseAll still needs nrows, ncols and the grid table, so the base class releases its own
    // part last.
    ReleaseAll(true);
    teilmodellklasse::FreeMemory();
}

}  // namespace tamsel
