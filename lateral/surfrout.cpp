// The surface routing's construction, its section, statistics, exchange
// arrays and release; its grids and the flow paths have sources of their own.
#include "lateral/surfrout.h"

#include <cstdio>

#include "control/landuse_table.h"
#include "framework/console.h"

namespace tamsel {
namespace {

// Sets up the surface routing from its control-file section, creates its four runoff statistics,
// and manages the per-subbasin arrays it exchanges with other modules. The constructor reads the
// settings and builds grids and statistics; PostInit, which must follow, sizes the tracer grids
// and runoff stores. The Set methods then swap in arrays of other modules, and GetQg hands out the
// result. CloseTracerStatistics and FreeMemory take this down again. Apart from the section's
// closing, the work is done for a method above 0, and errors are thrown as integer codes.
constexpr std::size_t kMaxPath = 1200;

struct StatisticsText {
    const char* prompt;
    const char* title;
    int precision;
};
// Indexed by StatisticsLabel, so the rows must stay in the order of that enum; it is also the
// order in which ReadSettings reads the entries.
const StatisticsText kStatistics[] = {
    {"name of the statistics for direct runoff from surface routing (QDSR) ", "Direct_Discharge_Surface_Routing", 5},
    {"name of the statistics for interflow from surface routing (QISR) ", "Interflow_Surface_Routing", 5},
    {"name of the statistics for baseflow from surface routing (QBSR) ", "Baseflow_Surface_Routing", 5},
    {"name of the statistics for total runoff from surface routing (QGSR) ", "Total_Runoff_Surface_Routing", 6},
};
// Catches a row added or dropped without its label, but not two rows swapped.
static_assert(sizeof(kStatistics) / sizeof(kStatistics[0]) == surfaceroutingclass::kStatisticsLabels);

}  // namespace

// Gives zeroed rows 0 to tracers with columns 0 to zones: 2 tracers and 5 subbasins make 3 rows of
// 6 values. The pointers are taken after all rows exist and refer to their memory, so the result
// holds until the next Allocate or Free.
RunoffArrays surfaceroutingclass::RunoffStore::Allocate(int tracers, int zones) {
    rows.assign(static_cast<std::size_t>(tracers) + 1, std::vector<float>(static_cast<std::size_t>(zones) + 1, 0.0f));
    pointers.clear();
    for (auto& row : rows) pointers.push_back(row.data());
    return pointers.data();
}

// Swapping with empty temporaries gives the memory back, which clear alone would not do.
void surfaceroutingclass::RunoffStore::Free() {
    std::vector<std::vector<float>>().swap(rows);
    std::vector<float*>().swap(pointers);
}

// Method 0 leaves at once. A negative method closes the control file and builds nothing, which
// matches IsActive being false for it.
surfaceroutingclass::surfaceroutingclass(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if ((error && *error) || Method == 0) return;
    ReportConstruction(error, [&] {
        if (Method < 0) {
            CloseSection();
        } else {
            Construct();
        }
    });
}

surfaceroutingclass::~surfaceroutingclass() {
    // The grid table may be gone already; only the data are ours to free.
    ReleaseGrids(false);
}

// The order matters: the settings must be read before the file is closed, and the stacks and
// statistics need the file names and codes from them. initialised is set last, so an error thrown
// on the way leaves it unset.
void surfaceroutingclass::Construct() {
    PrintCompileLine(Out(), "surfrout");
    LookUpInputGrids();
    ReadSettings();
    CloseSection();
    RegisterGrids();
    outflowSum = matrix(1, nrows, 1, ncols);
    CreateStatistics();
    LookUpSoilGrids();
    initialised = 1;
}

void surfaceroutingclass::LookUpInputGrids() {
    // Entry 2 of the grid table is tried first, and the lookup by name serves when that entry has
    // no data.
    elevation = GridTable[2].data;
    if (!elevation) elevation = GridTable[RequireGrid("[elevation_model]")].data;
    // The layer count comes from the first record of the multilayer table and is raised to at
    // least 1, so a run without that table still uses one land-use and one coverage grid.
    landuseLayers = multilayerTable && multilayerTable[0].Code > 0 ? multilayerTable[1].LayerCount : 1;
    if (landuseLayers < 1) landuseLayers = 1;
    // One element more than the layers, because the grids count from 1; element 0 stays null.
    const auto layers = static_cast<std::size_t>(landuseLayers) + 1;
    landuseGrids.assign(layers, nullptr);
    coverageGrids.assign(layers, nullptr);
    for (int k = 1; k <= landuseLayers; ++k)
        landuseGrids[static_cast<std::size_t>(k)] = GridTable[RequireGrid("landuse" + std::to_string(k))].data;
    for (int k = 1; k <= landuseLayers; ++k)
        coverageGrids[static_cast<std::size_t>(k)] =
            GridTable[RequireGrid("vegetation_coverage_degree" + std::to_string(k))].data;
    soilTypes = GridTable[RequireGrid("soil_types")].data;
    surfaceStorage = GridTable[RequireGrid("SurfStorSiltingUp")].data;
}

// The values are read one after another from the same open file, so the order of these calls is
// the order of the entries in the section. Moving one shifts the meaning of those behind it.
void surfaceroutingclass::ReadSettings() {
    std::FILE* f = ControlFile();
    Settings& s = settings;
    int method = 1;
    ReadParameter(f, "%d", &method, "method for flowpath-calculation ");
    // Methods 2 and 4 use a single flow direction, and 3 and 4 add the water depth to the terrain.
    // Falling back to 1 therefore means neither of the two.
    s.flowPathMethod = method >= 2 && method <= 4 ? method : 1;
    for (int label = 0; label < kStatisticsLabels; ++label) {
        const auto at = static_cast<std::size_t>(label);
        ReadParameterPair(f, "%s%d", &s.statisticsFiles[at], &s.statcodes[at], kStatistics[label].prompt, nullptr,
                          kMaxPath);
    }
    ReadParameter(f, "%s", &s.velocityFile, "name of the surface-routing-velocity-stack, ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &s.velocityWriteCode, "Writegrid for surface-routing-velocity-stack, ");
    ReadParameter(f, "%s", &s.fluxFile, "name of the surface-routing-fluxes-stack, ", nullptr, kMaxPath);
    ReadParameter(f, "%d", &s.fluxWriteCode, "Writegrid for surface-routing-fluxes-stack, ");
    ReadParameter(f, "%lf", &s.wakeLengthTolerance, "maximum iteration error for A_NL [m] in ");
    ReadParameter(f, "%d", &s.wakeLengthSteps, "maximum iteration steps for A_NL in ");
    ReadParameter(f, "%lf", &s.velocityTolerance, "maximum iteration error [m/s] for velocity in ");
    ReadParameter(f, "%d", &s.velocitySteps, "maximum iteration steps for velocity in ");
    ReadParameter(f, "%lf", &s.minSubStep, "minimum sub time step [s] in ");
    ReadParameter(f, "%lf", &s.maxSubStep, "maximum sub time step [s] in ");
    // Checked as soon as both limits are known, which stops the construction before grids are
    // registered.
    CheckSubStepLimits();
    ReadParameter(f, "%lf", &s.minCropFlowDepth,
                  "minimum flow depth to take into account the roughness of the crops [m] in ");
    ReadParameter(f, "%lf", &s.concentrationFactor, "Concentration factor [1/1] in ");
    ReadParameter(f, "%d", &StorageReadCode, "read control parameter for storage grids for ");
}

// A maximum sub step of 0 or less would never end a model step, and a
// negative minimum lets the sub steps run past it.
void surfaceroutingclass::CheckSubStepLimits() {
    // The test states the accepted case, so a limit that is NaN is refused as well.
    if (settings.maxSubStep > 0 && settings.minSubStep >= 0) return;
    Out() << "error in control file, minimum sub time step [s] in " << objectName_ << " (" << settings.minSubStep
          << ") and maximum sub time step [s] in " << objectName_ << " (" << settings.maxSubStep
          << "): the maximum has to be above 0 and the minimum 0 or more!\n";
    throw 17;
}

void surfaceroutingclass::CloseSection() {
    // Ownership is given up before fclose, so the file is not closed a second time when the error
    // below is thrown. A further call finds a null handle and does nothing.
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "error closing control file \"" << controlFilePath << "\"\n";
        throw 11;
    }
}

void surfaceroutingclass::CreateStatistics() {
    const int zoneCount = zoneTable ? zoneTable->count : 0;
    for (int label = 0; label < kStatisticsLabels; ++label) {
        const auto at = static_cast<std::size_t>(label);
        std::vector<zone_entry>& list = zoneLists[at];
        // Each statistic works on its own copy of the zone list, which keeps the records of the
        // four apart. The constructor below receives a pointer into this vector, so the list must
        // not be resized while the statistic lives.
        list = ZoneListCopy(zoneTable);
        int error = 0;
        auto statistic = std::make_unique<zonalstatistic>(
            error, OutStream(), statisticsTable, statisticsSize, RelCellArea, nrows, ncols, list.data(), zoneCount,
            settings.statcodes[at], kStatistics[label].precision, settings.statisticsFiles[at], outputListCount,
            outputList.empty() ? nullptr : outputList.data());
        // The new object is still held by the local pointer, so it is destroyed on the throw and
        // the member stays empty.
        if (error != 0) throw error;
        statistics[at] = std::move(statistic);
        statistics[at]->WriteHeader(kStatistics[label].title, objectName_, statisticsTable, statisticsSize);
    }
}

// Keeps the data pointers of grids found by name in the shared grid table. RiverCell later needs
// both river_width and river_depth above 0.
void surfaceroutingclass::LookUpSoilGrids() {
    directflow = GridTable[RequireGrid("directflow")].data;
    interflow = GridTable[RequireGrid("interflow")].data;
    riverDepth = GridTable[RequireGrid("river_depth")].data;
    riverWidth = GridTable[RequireGrid("river_width")].data;
    riverLinks = GridTable[RequireGrid("river_links")].data;
    flowTimes = GridTable[RequireGrid("flow_times")].data;
}

void surfaceroutingclass::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                                   StatisticsEntry* statisticsEntries, int tableSize) {
    // Cleared first so that an inactive module reports success. Later failures leave as thrown
    // codes and are not written to error.
    if (error) *error = 0;
    if (!IsActive()) return;
    int code = 0;
    teilmodellklasse::PostInit(&code, tracerCount, tracerTable, statisticsEntries, tableSize);
    if (code != 0) throw code;
    BuildFlowTimeZones();
    SetUpTracerGrids();
    BuildGlacierFlags();
    siltingUpOn = FindGrid("DirectRunoffSiltingUp") > 0;
    // A count below 0 is taken as 0, so row 0 exists in each store even without tracers.
    const int tracers = TracerCount > 0 ? TracerCount : 0;
    const int zones = zoneTable ? zoneTable->count : 0;
    Qg = ownQg.Allocate(tracers, zones);
    QD = ownQD.Allocate(tracers, zones);
    QI = ownQI.Allocate(tracers, zones);
    QIi = ownQIi.Allocate(tracers, zones);
}

void surfaceroutingclass::FlushStatistics() {
    if (!IsActive()) return;
    for (auto& s : statistics)
        if (s) s->FlushBuffer();
    for (TracerRecord& r : TracerRecords)
        if (r.statistics) r.statistics->FlushBuffer();
}

// Throws 57 when an active module is asked before PostInit has allocated the arrays or after
// CloseTracerStatistics has dropped them.
RunoffArrays surfaceroutingclass::GetQg() {
    if (!IsActive()) return nullptr;
    if (!Qg) {
        Out() << "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    if (!Qg[0]) {
        Out() << "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    return Qg;
}

void surfaceroutingclass::SetBaseflow(RunoffArrays baseflow) {
    if (IsActive()) QBb = baseflow;
}

// Replaces the pointer to the module's own store, which stays allocated until
// CloseTracerStatistics. It has to be called after PostInit, since that points QI back to the own
// store; the same holds for QD.
void surfaceroutingclass::SetInterflowArray(RunoffArrays interflowArrays) {
    if (IsActive()) QI = interflowArrays;
}

void surfaceroutingclass::SetDirectflowArray(RunoffArrays directflowArrays) {
    if (IsActive()) QD = directflowArrays;
}

void surfaceroutingclass::CloseTracerStatistics() {
    if (!IsActive()) return;
    std::vector<float**>().swap(directflowConcentration);
    std::vector<float**>().swap(interflowConcentration);
    // The pointers may refer to arrays of other modules, so they are just dropped, and only the
    // own stores are freed. Clearing them first leaves none pointing into freed memory.
    Qg = QD = QI = QIi = nullptr;
    for (RunoffStore* s : {&ownQg, &ownQD, &ownQI, &ownQIi}) s->Free();
    teilmodellklasse::CloseTracerStatistics();
}

// The statistics go before the zone lists because they were given pointers into them.
void surfaceroutingclass::ReleaseStatistics() {
    for (auto& s : statistics) {
        if (s) s->Release();
        s.reset();
    }
    for (auto& list : zoneLists) std::vector<zone_entry>().swap(list);
}

// Here the grids are also unregistered, unlike in the destructor, so this must run while the grid
// table still exists. The base class is released last, and for an inactive module too.
void surfaceroutingclass::FreeMemory() {
    if (IsActive()) {
        ReleaseStatistics();
        ReleaseGrids(true);
        std::vector<float**>().swap(landuseGrids);
        std::vector<float**>().swap(coverageGrids);
        settings.velocityFile.clear();
        settings.fluxFile.clear();
        for (std::string& name : settings.statisticsFiles) name.clear();
    }
    teilmodellklasse::FreeMemory();
}

}  // namespace tamsel
