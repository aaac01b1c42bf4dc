// The soil model's post-initialisation and the arrays it hands to the other
// modules: runoff per subbasin, the river records, the storage file's name.
#include <cmath>

#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The exchange arrays exist from the post-initialisation on; a module that
// asks before has been wired in the wrong order.
RunoffArrays Checked(std::ostream& out, RunoffMatrix& m, const char* name) {
    // Two tests: the matrix as a whole, then its row 0, which holds the water's own runoff. Either
    // one missing ends with code 57 instead of handing out a null pointer.
    if (!m.Exists()) {
        out << name << " not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    if (!m.Rows()[0]) {
        out << name << "[0] not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    return m.Rows();
}

}  // namespace

// A module that is off answers with null, which callers must expect; one that is on but lacks the
// array throws.
RunoffArrays unsatzonmodellklasse::GetQg() { return IsOff() ? nullptr : Checked(Out(), Qg, "Qg"); }
RunoffArrays unsatzonmodellklasse::GetQD() { return IsOff() ? nullptr : Checked(Out(), QD, "QD"); }
RunoffArrays unsatzonmodellklasse::GetQI() { return IsOff() ? nullptr : Checked(Out(), QI, "QI"); }
RunoffArrays unsatzonmodellklasse::GetQBb() { return IsOff() ? nullptr : Checked(Out(), QBb, "QBb"); }

// Null until LinkGroundwater has built the table. Its records are numbered from 1 like the
// subbasins.
RiverflowRecord* unsatzonmodellklasse::GetRiverflowTable() {
    return IsOff() || !hasRiverflowTable ? nullptr : riverflow_table.data();
}

// Builds what depends on the tracers and the other modules, in an order that matters: the tracer
// count sizes the flow-time zones and the exchange arrays, and those arrays must exist before the
// initial runoff is stored in them. The storage file is read last, so the initial values cannot
// overwrite what it supplies.
void unsatzonmodellklasse::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                                    StatisticsEntry* statisticsTable, int tableSize) {
    if (error) *error = 0;
    if (IsOff()) return;
    ReportConstruction(error, [&] {
        ReleaseTracers(true);
        ReleasePostInit();
        // A count without a table is treated as no tracers, so the steps below do not meet a null
        // table with a positive count.
        TracerCount = tracerCount > 0 && tracerTable ? tracerCount : 0;
        BuildFlowTimeZones();
        SetUpTracers(tracerTable, statisticsTable, tableSize);
        if (GroundwaterOn == 1) {
            LinkGroundwater();
        }
        // What the step reads as last step's base flow.
        ForEachSoilCell([&](int r, int c) { state.oldBaseflow[r][c] = state.baseflow[r][c]; });
        CreateExchangeArrays();
        InitialTracerConcentrations();
        InitialTotalRunoff();
        if (StorageReadCode == 1) ReadStorageContent();
    });
}

// Runs only with the groundwater module on. The river grids are required only when surface water
// interaction is set; aquifer thickness and storage coefficient are required in either case.
void unsatzonmodellklasse::LinkGroundwater() {
    if (surface_water_interaction != 0) {
        riverDepth = GridTable[RequireGrid("river_depth")].data;
        riverWidth = GridTable[RequireGrid("river_width")].data;
        riverLinks = GridTable[RequireGrid("river_links")].data;
        kolmation = GridTable[RequireGrid("kolmation")].data;
    }
    CreateStatistics(kGWIN, "re-infiltration from rivers [mm per Zone]", 7);
    CreateStatistics(kGWEX, "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
    // Entry 0 stands for a full grid table, and the two river grids registered below need room in
    // it.
    nextGridEntry = FirstFreeGridEntry(GridTable);
    if (nextGridEntry == 0) {
        Out() << "no more free grids in memeory, (max. " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    riverInfiltration = Register("_river_infiltration_", kGWINGrid);
    riverExfiltration = Register("_river_exfiltration_", kGWEXGrid);
    LinkGroundwaterTracers();
    aquiferThickness = GridTable[RequireGrid("aquifer_thickness_1")].data;
    storageCoefficient = GridTable[RequireGrid("gw_storage_coeff_1")].data;
    riverflow_table.assign(U(soilZones.count) + 1, RiverflowRecord());
    hasRiverflowTable = true;
}

void unsatzonmodellklasse::CreateExchangeArrays() {
    for (RunoffMatrix* m : {&QD, &QDd, &QI, &QIi, &QBb, &Qg}) m->Create(TracerCount, soilZones.count);
}

// Sets each subbasin's initial base flow as the weighted mean over its cells. Weight 1 with 2 mm
// and weight 0.5 with 4 mm give 4 / 1.5 = 2.67 mm.
void unsatzonmodellklasse::InitialTotalRunoff() {
    const int n = soilZones.count;
    // From here on the zone table keeps only its codes and relative areas.
    for (int j = 1; j <= n; ++j) {
        zone_entry& z = soilZones.zones[U(j)];
        z.weight_sum = z.cell_count = z.weight_sum2 = 0;
    }
    std::vector<double> flow(U(n) + 1, 0.0), weight(U(n) + 1, 0.0);
    std::vector<std::vector<double>> tracerSums;
    ForEachSoilCell([&](int r, int c) {
        const int G = SubbasinIndexOf(soilZones, soilZoneGrid[r][c]);
        const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
        float b = 0;
        // With stepMilliseconds at 3600000, a rate of 1e-8 m/s becomes 0.036 mm per step: the
        // factor joins seconds per step with 1000 mm per metre.
        if (GroundwaterOn == 1) {
            // the grid holds a rate, the runoff mm per step
            b = static_cast<float>(state.baseflow[r][c] * stepMilliseconds);
        } else {
            b = BaseflowOfTable(QBRedFaktor[U(G)], state.distance[r][c], kelsqlat[U(G)]);
            state.baseflow[r][c] = b;
            // Replaces the copy made in PostInit, since the base flow has just been computed anew;
            // the division turns mm per step into m/s.
            state.oldBaseflow[r][c] = static_cast<float>(b / stepMilliseconds);
        }
        flow[U(G)] += w * b;
        weight[U(G)] += w;
        AddInitialTracerRunoff(r, c, G, w, b, tracerSums);
    });
    // A subbasin without weight gets 0 instead of a division by zero.
    for (int j = 1; j <= n; ++j)
        Qg.At(0, j) = weight[U(j)] > 0 ? static_cast<float>(flow[U(j)] / weight[U(j)]) : 0.0f;
    FinishInitialTracerRunoff(tracerSums);
}

// Counterpart of the building steps in PostInit, which calls it first so that a repeated call
// starts empty. Clearing the flag makes GetRiverflowTable answer null again.
void unsatzonmodellklasse::ReleasePostInit() {
    for (RunoffMatrix* m : {&QD, &QDd, &QI, &QIi, &QBb, &Qg}) m->Free();
    std::vector<RiverflowRecord>().swap(riverflow_table);
    hasRiverflowTable = false;
    FlowTimeZoneSet().swap(zoneFZT_QD);
    FlowTimeZoneSet().swap(zoneFZT_QI);
    std::vector<float>().swap(maxzeit);
}

}  // namespace tamsel
