// The irrigation module's set-up, its links to the soil model and the
// routing, and its release.
#include "lateral/irrigate.h"

#include <cstdio>

#include "control/landuse_table.h"
#include "framework/console.h"

namespace tamsel {
namespace {

// Sets up the irrigation module and connects it to the rest of the model. Construct reads two
// statistics files with their codes, links grids from the grid table and creates the zonal
// statistics. Further links follow through separate calls: PostInit and LinkTracerStorages for the
// tracers, and the setters for routing arrays, which throw 60 on a null address. Grid and routing
// pointers are borrowed, while the statistics and zone vectors belong to the module.
constexpr std::size_t kMaxPath = 1200;

}  // namespace

// Stops early if an error is already set or the module is off. The methods below therefore test
// IsOff before they use what Construct would have prepared.
irrigationclass::irrigationclass(int* error, const SubModelArgs& args, irrigation_entry* irrigation)
    : teilmodellklasse(error, args) {
    if ((error && *error) || IsOff()) return;
    ReportConstruction(error, [&] { Construct(irrigation); });
}

irrigationclass::~irrigationclass() = default;

// The file names and codes must be read before CreateStatistics, which hands them to the
// statistics. The control file is closed before any grid is linked.
void irrigationclass::Construct(irrigation_entry* irrigation) {
    PrintCompileLine(Out(), "irrigate");
    irrigationTable = irrigation;
    // Without a multilayer table, or with a code of 0 or less in its first record, a single layer
    // is assumed. Otherwise the count comes from record 1.
    layerCount = multilayerTable && multilayerTable[0].Code > 0 ? multilayerTable[1].LayerCount : 1;
    std::FILE* f = ControlFile();
    ReadParameterPair(f, "%s%d", &groundwaterFile, &groundwaterStatcode, "Name des GWSTANDstatfiles fuer ", nullptr,
                      kMaxPath);
    ReadParameterPair(f, "%s%d", &surfaceFile, &surfaceStatcode, "Name des GWSTANDstatfiles fuer ", nullptr,
                      kMaxPath);
    // The holder gives up the file first, so it is closed once and a failing fclose can be
    // reported with code 11.
    std::FILE* closing = controlFile.release();
    if (closing && std::fclose(closing) != 0) {
        Out() << "Fehler beim schliessen " << controlFilePath << "\n";
        throw 11;
    }
    LinkGrids();
    CreateStatistics();
    SetInitialized(0);
}

void irrigationclass::LinkGrids() {
    auto require = [this](const std::string& name) { return GridTable[RequireGrid(name)].data; };
    precipitation = require("precipitation");
    irrigationCodes = require("irrigation_codes");
    maxPumping = require("Max_Pumping");
    amounts = require("irrigation_amounts");
    sb1 = require("SB_1_grid");
    sbLow = require("SBLOW_grid");
    sbHigh = require("SBHIGH_grid");
    char name[32];
    // The number is appended without a separator, so the name is "root_depth1".
    std::snprintf(name, sizeof name, "%s%d", "root_depth", 1);
    rootDepth = require(name);
    // The thresholds are water contents of the soil's layers.
    soilTypes = require("soil_types");
    zoneGrid = ZoneGridData();
    // Groundwater irrigation lowers the soil's table: its columns are needed.
    bool fromGroundwater = false;
    // Record 0 carries the number of records that follow in its code, so the loop runs from 1.
    // Without a table the count is 0 and no groundwater grids are demanded.
    const int types = irrigationTable ? irrigationTable[0].code : 0;
    for (int e = 1; e <= types; ++e) fromGroundwater = fromGroundwater || irrigationTable[e].origin == 1;
    // One record with origin 1 is enough to make these four grids compulsory; other runs work
    // without them. The first two use the layered data, one value per soil layer, instead of the
    // flat grid.
    if (fromGroundwater) {
        theta = GridTable[RequireGrid("theta")].layered;
        geodetic = GridTable[RequireGrid("geodetic_heads")].layered;
        gwLevel = require("groundwater_level");
        gwDistance = require("groundwater_distance");
    }
}

// Element 0 of the zone arrays is filled as well, so n zones need n + 1 elements: 5 zones give
// indices 0 to 5.
void irrigationclass::CreateStatistics() {
    const int n = zoneTable ? zoneTable->count : 0;
    // Turns a failed allocation into a message and the integer code 1, in line with the module's
    // other failures.
    try {
        groundwaterZones.assign(static_cast<std::size_t>(n) + 1, zone_entry());
        IrrigationDemand.assign(static_cast<std::size_t>(n) + 1, zone_entry());
        reservoirShare.assign(static_cast<std::size_t>(n) + 1, 0.0);
        // Each zone starts with its full demand supplied, a fraction of 1.
        supplyFraction.assign(static_cast<std::size_t>(n) + 1, 1.0);
    } catch (...) {
        Out() << "memory allocation error in irrigation\n";
        throw 1;
    }
    // Both balances get their own copy of the zone codes and relative areas, so their amounts can
    // differ while the zones stay the same.
    for (int z = 0; z <= n; ++z)
        for (auto* zones : {&groundwaterZones, &IrrigationDemand}) {
            zone_entry& e = (*zones)[static_cast<std::size_t>(z)];
            e.code = zoneTable->zones[static_cast<std::size_t>(z)].code;
            e.rel_area = zoneTable->zones[static_cast<std::size_t>(z)].rel_area;
        }
    // An empty list is passed on as a null pointer together with its count.
    const int* list = outputList.empty() ? nullptr : outputList.data();
    // Builds one statistic over the given zone vector. It receives the address of the elements, so
    // that vector must not be resized while the statistic uses it.
    auto make = [&](std::unique_ptr<zonalstatistic>& s, int statcode, const std::string& file,
                    const std::vector<zone_entry>& zones, const char* title) {
        int error = 0;
        s = std::make_unique<zonalstatistic>(error, OutStream(), statisticsTable, statisticsSize, RelCellArea, nrows,
                                             ncols, zones.data(), n, statcode, 4, file, outputListCount, list);
        // The constructor reports through an integer; a nonzero value is thrown before the header
        // is written.
        if (error) throw error;
        s->WriteHeader(title, objectName_, statisticsTable, statisticsSize);
    };
    make(groundwaterStatistic, groundwaterStatcode, groundwaterFile, groundwaterZones,
         "irrigation water amount from groundwater [mm]");
    make(surfaceStatistic, surfaceStatcode, surfaceFile, IrrigationDemand,
         "irrigation water amount from  surface water [mm]");
}

// The base class runs first, because the tracer count and records used below belong to its part.
// The error is reset even if the module is off, and a failure in the base class ends the set-up.
void irrigationclass::PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statistics,
                               int tableSize) {
    if (error) *error = 0;
    if (IsOff()) return;
    teilmodellklasse::PostInit(error, tracerCount, tracerTable, statistics, tableSize);
    if (error && *error) return;
    // Tracers count from 1, so there is one extra element. A negative count is treated as 0, which
    // leaves a single null entry.
    inputConcentration.assign(static_cast<std::size_t>(TracerCount > 0 ? TracerCount : 0) + 1, nullptr);
    for (int t = 1; t <= TracerCount; ++t) {
        char name[64];
        // For tracer 1 the name is "concflux_tracer_1_input". The same grid goes to the module's
        // own list and to the tracer record, so both see the same values.
        std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", t, "input");
        const int index = RequireGrid(name);
        inputConcentration[static_cast<std::size_t>(t)] = GridTable[index].data;
        TracerRecords[static_cast<std::size_t>(t)].input = GridTable[index].data;
    }
}

// Separate from PostInit because it needs the soil model's grids, such as
// "concstor_tracer_1_unsatzon_model"; call it once those are registered.
void irrigationclass::LinkTracerStorages() {
    if (IsOff() || TracerCount <= 0) return;
    soilConcentration.assign(static_cast<std::size_t>(TracerCount) + 1, nullptr);
    for (int t = 1; t <= TracerCount; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
        soilConcentration[static_cast<std::size_t>(t)] = GridTable[RequireGrid(name)].data;
    }
}

// Callers must expect null if the module is off. Otherwise the pointer leads into the module's
// vector and is no longer valid after FreeMemory clears it.
zone_entry* irrigationclass::GetSurfaceWaterDemand() { return IsOff() ? nullptr : IrrigationDemand.data(); }

void irrigationclass::SetQgArray(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

void irrigationclass::SetRiverflowTable(RiverflowRecord* riverflow) {
    if (!IsOff()) riverflowTable = riverflow;
}

namespace {

// Does not return, so the setters below can go on without an else branch: past the test the
// pointer is known not to be null.
[[noreturn]] void RoutingMissing(std::ostream& out, const char* text) {
    out << text;
    throw 60;
}

}  // namespace

// Both addresses are tested before either is stored, so a failure leaves the previous pointers
// unchanged. If the module is off, null is accepted.
void irrigationclass::SetMaxIrrigation(float** maxIrrigation, float** maxIrrigationFromReservoirs) {
    if (IsOff()) return;
    if (!maxIrrigation)
        RoutingMissing(Out(), "if irrigation is modelled, also routing has to be modelled!"
                              "\n(Adress of array maxirrig[] is NULL\n");
    if (!maxIrrigationFromReservoirs)
        RoutingMissing(Out(), "if irrigation is modelled, also routing has to be modelled!"
                              "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    maxirrig = maxIrrigation;
    maxirrigFromReservoirs = maxIrrigationFromReservoirs;
}

void irrigationclass::SetRoutingTarget(int** target) {
    if (IsOff()) return;
    if (!target)
        RoutingMissing(Out(), "if irrigation is modelled, also routing has to be modelled! "
                              "\n(Adress of array routing-target is NULL)\n");
    routingTarget = target;
}

void irrigationclass::SetAbfrel(float** areas) {
    if (IsOff()) return;
    if (!areas)
        RoutingMissing(Out(), "if irrigation is modelled, also routing has to be modelled!"
                              " \n(Adress of array abfrel is NULL)\n");
    abfrel = areas;
}

// A statistic may be absent, for a tracer as well as for the two water balances, so each pointer
// is tested before its buffer is written.
void irrigationclass::FlushStatistics() {
    if (IsOff()) return;
    if (groundwaterStatistic) groundwaterStatistic->FlushBuffer();
    if (surfaceStatistic) surfaceStatistic->FlushBuffer();
    for (TracerRecord& r : TracerRecords)
        if (r.statistics) r.statistics->FlushBuffer();
}

void irrigationclass::CloseTracerStatistics() {
    if (IsOff()) return;
    teilmodellklasse::CloseTracerStatistics();
    // Drops the links only; the grids behind them belong to the grid table and are not freed.
    soilConcentration.clear();
}

// The statistics go before the zone vectors, because they were built on the addresses of those
// elements. The null test lets the method run twice. The base class is called last, even if the
// method number is 0.
void irrigationclass::FreeMemory() {
    if (Method > 0) {
        for (auto* s : {&groundwaterStatistic, &surfaceStatistic}) {
            if (!*s) continue;
            (*s)->Release();
            s->reset();
        }
        groundwaterZones.clear();
        IrrigationDemand.clear();
        groundwaterFile.clear();
        surfaceFile.clear();
    }
    modelobject::FreeMemory();
}

}  // namespace tamsel
