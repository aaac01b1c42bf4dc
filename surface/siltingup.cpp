// The silting-up model's construction, post-initialisation, flush and
// release; the step has a source of its own.
#include "surface/siltingup.h"

#include <cstdio>

#include "control/landuse_table.h"
#include "framework/console.h"
#include "framework/subbasin_groups.h"

namespace tamsel {
namespace {

// Prepares the silting-up model and releases it again. Construction finds the input grids in
// GridTable, reads file names, codes and the rain-pause limit from the control file, closes that
// file, then builds the statistics and registers the model's own grids. PostInit links each tracer
// to its input concentration after the base class has set the tracers up. Errors travel as thrown
// int codes to ReportConstruction, and ReleaseAll serves both FreeMemory and the destructor.
constexpr std::size_t kMaxPath = 1200;

// One row per own grid: the name it is registered under, and the control-file prompts for its file
// name and write code.
struct GridText {
    const char* name;
    const char* filePrompt;
    const char* writePrompt;
};
// The row number is also the index into grids, gridFiles, writeCodes and gridIndex, so a row can
// only move together with the grid constants of the class. Prompts are read in this order.
const GridText kGridTexts[siltingupclass::kGrids] = {
    {"SiltingUpDisposition", "name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
    {"RainPause", "name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
    {"KineticEnergy", "name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
    {"TimeSinceLastSoilTillage", "name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
    {"DirectRunoffSiltingUp", "name of the QDSU-grid, ", "Writegrid for QDSU-grid, "},
};

// A statistic's control-file prompt and the title of its header; the row number is the index into
// statistics, statcodes and statisticsFiles.
struct StatisticsText {
    const char* prompt;
    const char* title;
};
const StatisticsText kStatisticsTexts[2] = {
    {"name of the statistics for silting disposition SDISP ", "Silting_up_disposition_"},
    {"name of the statistics for direct runoff from silting up model (QDSU) ", "Direct_Discharge_Silting_Up"},
};

}  // namespace

siltingupclass::siltingupclass(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    // Method 0 leaves the object without grids or statistics; the other public calls test Method
    // or find nothing to do.
    if ((error && *error) || Method == 0) return;
    ReportConstruction(error, [&] { Construct(); });
}

siltingupclass::~siltingupclass() {
    // The grid table may be gone already; only the data are ours to free.
    ReleaseAll(false);
}

void siltingupclass::Construct() {
    PrintCompileLine(Out(), "siltingup");
    // Without a multilayer table, or with a count below 1, the model works with one layer, so the
    // layer lists hold at least index 1.
    layers = multilayerTable && multilayerTable[0].Code > 0 ? multilayerTable[1].LayerCount : 1;
    if (layers < 1) layers = 1;
    // ReadSettings has to come before the three steps after it: CloseSection gives the file away,
    // CreateStatistics needs the statistics names and codes, and RegisterGrids the grid names and
    // StorageReadCode.
    LookUpGrids();
    ReadSettings();
    CloseSection();
    CreateStatistics();
    RegisterGrids();
}

void siltingupclass::LookUpGrids() {
    // Index 0 stays null in both lists, so a layer number serves as the index directly.
    const auto size = static_cast<std::size_t>(layers) + 1;
    landuseGrids.assign(size, nullptr);
    coverageGrids.assign(size, nullptr);
    for (int k = 1; k <= layers; ++k)
        landuseGrids[static_cast<std::size_t>(k)] = GridTable[RequireGrid("landuse" + std::to_string(k))].data;
    for (int k = 1; k <= layers; ++k)
        coverageGrids[static_cast<std::size_t>(k)] =
            GridTable[RequireGrid("vegetation_coverage_degree" + std::to_string(k))].data;
    soilTypes = GridTable[RequireGrid("soil_types")].data;
    surfaceStorage = GridTable[RequireGrid("SurfStorSiltingUp")].data;
    // "throughfall0" is the total the interception model registers, so with that model the soil
    // receives the water left by the canopy; the other names cover a run without it. The pointer
    // is borrowed, like the others here.
    waterInput = GridTable[RequireOneOf3Grids("throughfall0", "snowcover_outflow", "precipitation")].data;
}

void siltingupclass::ReadSettings() {
    std::FILE* f = ControlFile();
    // The reading sequence is fixed: both statistics, then name and write code of each grid, then
    // the rain-pause values, and StorageReadCode last. A new parameter must be read where the
    // control file has it.
    for (int s = 0; s < 2; ++s)
        ReadParameterPair(f, "%s%d", &statisticsFiles[s], &statcodes[s], kStatisticsTexts[s].prompt, nullptr,
                          kMaxPath);
    for (int g = 0; g < kGrids; ++g) {
        ReadParameter(f, "%s", &gridFiles[g], kGridTexts[g].filePrompt, nullptr, kMaxPath);
        ReadParameter(f, "%d", &writeCodes[g], kGridTexts[g].writePrompt);
    }
    // A single parameter is read per subbasin group, so there is one row, and its values are moved
    // to ParA after the call has filled them.
    std::vector<SubbasinGroupRow> rows(1);
    rows[0].name = "ParA";
    rows[0].text = " (minimum rainpause)";
    // Stands in for a missing zone table, because the reader takes a reference and cannot be given
    // null. Being static, it outlives the call.
    static const ZoneTable kNoZones;
    ParAMarks = ReadSubbasinGroupParameters(f, zoneTable ? *zoneTable : kNoZones, objectName_, controlFilePath, rows,
                                            Out());
    ParA = std::move(rows[0].values);
    ReadParameter(f, "%d", &StorageReadCode, "read control parameter for storage grids for ");
}

void siltingupclass::CloseSection() {
    // The handle leaves its owner before fclose, which rules out a second close when this one
    // fails and 11 is thrown.
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "error closing control file \"" << controlFilePath << "\"\n";
        throw 11;
    }
}

void siltingupclass::CreateStatistics() {
    const int zoneCount = zoneTable ? zoneTable->count : 0;
    for (int s = 0; s < 2; ++s) {
        std::vector<zone_entry>& list = zoneLists[s];
        // The statistic receives a pointer into this copy, so the copy is kept in the object and
        // must stay unchanged as long as the statistic lives.
        list = ZoneListCopy(zoneTable);
        int error = 0;
        auto statistic = std::make_unique<zonalstatistic>(
            error, OutStream(), statisticsTable, statisticsSize, RelCellArea, nrows, ncols, list.data(), zoneCount,
            statcodes[s], 4, statisticsFiles[s], outputListCount, outputList.empty() ? nullptr : outputList.data());
        // The check comes before the move: a statistic that reported an error is destroyed on the
        // way out and is not kept.
        if (error != 0) throw error;
        statistics[s] = std::move(statistic);
        statistics[s]->WriteHeader(kStatisticsTexts[s].title, objectName_, statisticsTable, statisticsSize);
    }
}

void siltingupclass::RegisterGrids() {
    // Entries are taken one after another from the first free one. The loop tests each before use,
    // so a table that is full or has an occupied entry in the way ends with 12.
    int next = FirstFreeGridEntry(GridTable);
    for (int g = 0; g < kGrids; ++g) {
        // A grid another module holds is never overwritten.
        if (next < 1 || next >= gridmaxanzahl || !GridTable[next].internal_name.empty()) {
            Out() << "no free grid anymore, allowed number of grids is " << gridmaxanzahl << "!\n";
            throw 12;
        }
        // QDSU starts at 0 in each run, even when StorageReadCode is 1 and the other grids
        // continue from their files.
        if (g != kQDSU && StorageReadCode == 1) {
            ReadGrid(gridFiles[g], grids[g]);
        } else {
            grids[g] = matrix(1, nrows, 1, ncols);
            // Cells outside the catchment get nodata. Indices start at 1, matching the bounds
            // given to matrix and later to free_matrix.
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) grids[g][r][c] = InsideCatchment(r, c) ? 0.0f : nodata;
        }
        RegisterGrid(next, gridFiles[g], grids[g], nullptr, 0, kGridTexts[g].name, writeCodes[g]);
        gridIndex[g] = next++;
    }
    // The names are needed only until the grids are registered. They are empty afterwards, so
    // later code cannot take a file name from here.
    for (std::string& name : gridFiles) name.clear();
}

void siltingupclass::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                              StatisticsEntry* statisticsEntries, int tableSize) {
    if (error) *error = 0;
    if (Method == 0) return;
    ReportConstruction(error, [&] {
        int code = 0;
        // The base reports into a local code, so its failure is seen even when the caller passes a
        // null error pointer; throwing it skips the tracer loop.
        teilmodellklasse::PostInit(&code, tracerCount, tracerTable, statisticsEntries, tableSize);
        if (code != 0) throw code;
        for (int t = 1; t <= TracerCount; ++t) {
            const std::string head = "concflux_tracer_" + std::to_string(t) + "_";
            const int index =
                RequireOneOf4Grids(head + "interception_model", head + "snow_model", head + "irrigation", head + "input");
            TracerRecords[static_cast<std::size_t>(t)].input = GridTable[index].data;
        }
    });
}

void siltingupclass::FlushStatistics() {
    if (Method == 0) return;
    for (auto& s : statistics)
        if (s) s->FlushBuffer();
    for (TracerRecord& r : TracerRecords)
        if (r.statistics) r.statistics->FlushBuffer();
}

void siltingupclass::CloseTracerStatistics() {
    if (Method == 0) return;
    teilmodellklasse::CloseTracerStatistics();
}

void siltingupclass::ReleaseAll(bool unregister) {
    // Swapping with an empty vector gives the memory back at once, which clear() would not do.
    std::vector<double>().swap(ParA);
    std::vector<int>().swap(ParAMarks);
    for (int s = 0; s < 2; ++s) {
        // Release is called only on the way through FreeMemory; the destructor just deletes the
        // statistic. Both come before the zone list it was given is freed.
        if (statistics[s] && unregister) statistics[s]->Release();
        statistics[s].reset();
        std::vector<zone_entry>().swap(zoneLists[s]);
        statisticsFiles[s].clear();
    }
    for (int g = 0; g < kGrids; ++g) {
        // The entry is removed before its data are freed. Setting index and pointer to zero makes
        // a second call harmless, as when the destructor follows FreeMemory.
        if (unregister && gridIndex[g] > 0) UnregisterGrid(gridIndex[g]);
        gridIndex[g] = 0;
        if (grids[g]) free_matrix(grids[g], 1, nrows, 1, ncols);
        grids[g] = nullptr;
    }
    std::vector<float**>().swap(landuseGrids);
    std::vector<float**>().swap(coverageGrids);
}

// A module switched on with a negative method is built as well, so its
// release does not depend on the sign.
void siltingupclass::FreeMemory() {
    // The model's own grids go first, while nrows, ncols and the grid table of the base class are
    // still usable.
    ReleaseAll(true);
    teilmodellklasse::FreeMemory();
}

}  // namespace tamsel
