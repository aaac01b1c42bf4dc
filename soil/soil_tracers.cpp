// The soil model's tracers: their set-up in the post-initialisation, the
// cell hooks of the column loop, the subbasin concentrations and outputs of
// the step, and their release.
#include <cmath>
#include <cstdio>

#include "control/soil_table.h"
#include "framework/fileptr.h"
#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// ---- set-up ----

void unsatzonmodellklasse::SetUpTracers(tracer_info* table, StatisticsEntry* statisticsTable, int tableSize) {
    // SetUpTracer keeps a pointer to each table entry, so the table must live as long as the
    // tracers. Both lists are cleared before the count is tested, so a model without tracers ends
    // up with empty lists.
    TracerTable = table;
    TracerRecords.clear();
    tracers.clear();
    if (TracerCount <= 0) return;
    // The tracer zones are weighted by these flows; without the grid the pointer is null and
    // TracerCellToZones takes the flow as 0.
    directflowGrid = Owned("directflow") ? Owned("directflow")->data : nullptr;
    interflowGrid = Owned("interflow") ? Owned("interflow")->data : nullptr;
    // Sized in full before the first set-up, because SetUpTracer holds references into both lists.
    // Entry 0 stays unused: tracer t has index t.
    TracerRecords.resize(U(TracerCount) + 1);
    tracers.resize(U(TracerCount) + 1);
    for (int t = 1; t <= TracerCount; ++t) SetUpTracer(t, table[t], statisticsTable, tableSize);
}

// Sets up one tracer: its statistic, input grid and point file, then its grids. Failures are
// thrown as int codes and can leave the tracer half built; ReleaseTracers allows for that by
// testing the pointers.
void unsatzonmodellklasse::SetUpTracer(int t, const tracer_info& info, StatisticsEntry* statisticsTable,
                                       int tableSize) {
    TracerRecord& r = TracerRecords[U(t)];
    SoilTracer& tr = tracers[U(t)];
    tr.info = &info;
    r.decay_factor = info.radioactive == 1 ? TracerDecayFactor(TimeStep, info.half_time) : 1.0;

    const int zoneCount = soilZones.count;
    // Kept in the record because the statistic gets a bare pointer to it; the list must not be
    // resized while the statistic is in use.
    r.zones = ZoneListCopy(&soilZones);
    r.statistics_file = TracerFileName(info, objectName_, info.statext, std::string::npos);
    int statError = 0;
    auto statistic = std::make_unique<zonalstatistic>(
        statError, OutStream(), statisticsTable, tableSize, RelCellArea, nrows, ncols, r.zones.data(), zoneCount,
        info.statcode, 99, r.statistics_file, outputListCount, outputList.empty() ? nullptr : outputList.data());
    // The constructor reports through statError; the object goes into the record only if that is
    // 0, and otherwise the throw destroys it.
    if (statError != 0) throw statError;
    r.statistics = std::move(statistic);
    char title[160];
    std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, info.short_name.c_str());
    r.statistics->WriteHeader(title, objectName_, statisticsTable, tableSize);
    tr.baseflow.assign(U(zoneCount) + 1, TracerBaseflowSum{});

    auto flux = [&](const char* module) {
        char name[120];
        std::snprintf(name, sizeof name, "concflux_tracer_%1d_%s", t, module);
        return std::string(name);
    };
    // The input may come from one of four sources, for tracer 2 for example
    // concflux_tracer_2_snow_model or concflux_tracer_2_input.
    tr.input = GridTable[RequireOneOf4Grids(flux("interception_model"), flux("snow_model"), flux("irrigation"),
                                            flux("input"))]
                   .data;
    r.input = tr.input;

    if (control_row > 0) {
        tr.points.Allocate(LayerPointBufferCapacity(layer_count), layer_count + 1);
        tr.pointFile = TracerFileName(info, "point", info.statext, std::string::npos);
        FilePtr f(std::fopen(tr.pointFile.c_str(), "w"));
        bool ok = static_cast<bool>(f);
        if (ok) {
            std::fprintf(f.get(), "YY\tMM\tDD\tHH\t%s[%d][%d]", title, control_row, control_column);
            for (int k = 1; k <= layer_count; ++k) std::fprintf(f.get(), "[%d]\t", k);
            std::fputs("\n", f.get());
            // release() hands the file over, so that it is closed just once and the result of
            // closing can be tested; a failed write of buffered text shows here.
            ok = std::fclose(f.release()) == 0;
        }
        if (!ok) {
            Out() << "error opening tracer concentration file " << tr.pointFile << "\n";
            throw 61;
        }
    }

    // entry runs on through the registrations below, so that each grid of the tracer gets an entry
    // of its own.
    int entry = FirstFreeGridEntry(GridTable);
    if (entry == 0) {
        Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
        throw 12;
    }
    r.concstor_file = TracerFileName(info, objectName_, info.gridext, std::string::npos);
    const std::string storeName = "concstor_tracer_" + std::to_string(t) + "_" + objectName_;
    if (StorageReadCode == 1) {
        const int levels = ReadLayeredGrid(r.concstor_file, tr.store.layered);
        tr.store.layers = levels;
        if (levels != layer_count) {
            Out() << "wrong number of levels in stack " << r.concstor_file << " (there are " << levels
                  << " levels, it must be " << layer_count << "\n";
            // Freed with the number of levels that was read, since the matrix has that size.
            // Clearing pointer and count keeps ReleaseTracers from freeing it again.
            free_matrix3d(tr.store.layered, 1, nrows, 1, ncols, levels);
            tr.store.layered = nullptr;
            tr.store.layers = 0;
            throw 13;
        }
        tr.store.data = matrix(1, nrows, 1, ncols);
        ForEachRangeCell([&](int row, int col, bool) {
            if (!IsSoilCell(row, col)) tr.store.data[row][col] = nodata;
        });
        tr.store.index = entry;
        RegisterGrid(entry, r.concstor_file, tr.store.data, tr.store.layered, tr.store.layers, storeName,
                     info.gridcode);
        ++entry;
    } else {
        RegisterTracerGrid(tr.store, entry, r.concstor_file, storeName, info.gridcode, true);
        InitialTracerStorage(t);
    }
    // The 2-D grid is this module's own (layer 1's concentration), never
    // refreshed from the stack.
    GridTable[tr.store.index].keep_2d_data = 1;
    r.concstor_index = tr.store.index;

    // This flux is optional: without the grid the pointer is null and the hooks use a
    // concentration of 0.
    const int silting = FindGrid("concflux_tracer_" + std::to_string(t) + "_SiltingUpModel");
    tr.silting = silting > 0 ? GridTable[silting].data : nullptr;

    char name[40];
    std::snprintf(name, sizeof name, "_CONC_QD_%i_", t);
    RegisterTracerGrid(tr.concQD, entry, name, name, 0, false);
    std::snprintf(name, sizeof name, "_CONC_QI_%i_", t);
    RegisterTracerGrid(tr.concQI, entry, name, name, 0, false);
}

// entry is passed by reference and moved past the slot used here, so the next call starts behind
// it.
void unsatzonmodellklasse::RegisterTracerGrid(OwnedGrid& g, int& entry, const std::string& file,
                                              const std::string& name, int writeCode, bool layered) {
    AllocateOwned(g, layered, false);
    // An entry another module still holds is passed over, never overwritten.
    while (entry < gridmaxanzahl && !GridTable[entry].internal_name.empty()) ++entry;
    g.index = entry;
    RegisterGrid(entry, file, g.data, g.layered, g.layers, name, writeCode);
    ++entry;
}

// The layers above the table get soilini, those from the table down gwini: with level 3 and 5
// layers, 1 and 2 are soil, 3 to 5 groundwater. A level greater than layer_count makes all layers
// soil.
void unsatzonmodellklasse::InitialTracerStorage(int t) {
    const tracer_info& info = *tracers[U(t)].info;
    float*** store = tracers[U(t)].store.layered;
    const int n = layer_count;
    ForEachSoilCell([&](int row, int col) {
        const soil_entry& soil = SoilOf(row, col);
        const int g = static_cast<int>(state.level[row][col]);
        auto value = [&](int m, double conc) {
            // An evaporating tracer is stored as a concentration, the others as an amount: water
            // content 0.3 in a layer of 0.1 gives 0.3 * 1000 * 0.1 = 30 of water, and a
            // concentration of 2 is stored as 60.
            if (info.evaporating) return conc;
            return static_cast<double>(state.theta[row][col][m]) * 1000.0 * soil.thickness[U(m)] * conc;
        };
        for (int m = 1; m < g && m <= n; ++m) store[row][col][m] = static_cast<float>(value(m, info.soilini));
        for (int m = g < 0 ? 0 : g; m <= n; ++m) store[row][col][m] = static_cast<float>(value(m, info.gwini));
        if (g > 0) store[row][col][0] = 0.0f;
    });
}

// Must follow SetUpTracers, which clears the list, and come before InitialTracerConcentrations,
// which writes start values into the grids linked here.
void unsatzonmodellklasse::LinkGroundwaterTracers() {
    for (int t = 1; t <= TracerCount; ++t) {
        const std::string name = "concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow";
        tracers[U(t)].groundwater = GridTable[RequireGrid(name)].data;
    }
}

void unsatzonmodellklasse::InitialTracerConcentrations() {
    for (int t = 1; t <= TracerCount; ++t) {
        SoilTracer& tr = tracers[U(t)];
        const tracer_info& info = *tr.info;
        ForEachSoilCell([&](int row, int col) {
            const int g = static_cast<int>(state.level[row][col]);
            // A level outside 0 to layer_count has no entry in the stack; such a cell keeps its
            // grid values.
            if (g < 0 || g > layer_count) return;
            const double value = tr.store.layered[row][col][g];
            double conc = value;
            if (!info.evaporating) {
                // A table layer without water holds no concentration.
                const double water = static_cast<double>(state.theta[row][col][g]) * 1000.0 *
                                     SoilOf(row, col).thickness[U(g)];
                // Undoes the conversion of InitialTracerStorage: 60 stored in 30 of water gives 2.
                // The upper limit applies only if max_conc is positive.
                conc = water > 0 ? value / water : 0.0;
                if (info.max_conc > 0 && conc > info.max_conc) conc = info.max_conc;
            }
            // Here the grid holds the table layer's concentration, which AddInitialTracerRunoff
            // reads; TracerStepEnd replaces it by that of layer 1.
            tr.store.data[row][col] = static_cast<float>(conc);
            if (tr.groundwater) tr.groundwater[row][col] = static_cast<float>(conc);
        });
    }
}

void unsatzonmodellklasse::AddInitialTracerRunoff(int row, int col, int G, double w, double b,
                                                  std::vector<std::vector<double>>& sums) {
    // The first call allocates the sums, so an empty list later means that no cell was added. Each
    // subbasin has two neighbouring places: G = 3 uses 6 for the weighted concentration and 7 for
    // the weight.
    if (sums.empty()) sums.assign(U(TracerCount) + 1, std::vector<double>(2 * (U(soilZones.count) + 1), 0.0));
    for (int t = 1; t <= TracerCount; ++t) {
        std::vector<double>& s = sums[U(t)];
        s[2 * U(G)] += w * b * tracers[U(t)].store.data[row][col];
        s[2 * U(G) + 1] += w * b;
    }
}

void unsatzonmodellklasse::FinishInitialTracerRunoff(const std::vector<std::vector<double>>& sums) {
    // With empty sums Qg keeps its values; a subbasin without weight gets 0, which avoids a
    // division by zero.
    for (int t = 1; t <= TracerCount && !sums.empty(); ++t)
        for (int j = 1; j <= soilZones.count; ++j) {
            const double weight = sums[U(t)][2 * U(j) + 1];
            Qg.At(t, j) = weight > 0 ? static_cast<float>(sums[U(t)][2 * U(j)] / weight) : 0.0f;
        }
}

// ---- column hooks ----

TracerKind unsatzonmodellklasse::TracerKindOf(int t, int substeps) const {
    const tracer_info& info = *tracers[U(t)].info;
    TracerKind k;
    k.evaporating = info.evaporating != 0;
    k.max_conc = info.max_conc;
    // TracersTransport passes the column's number of substeps; the other hooks pass 1.
    k.decay = SubstepDecay(TracerRecords[U(t)].decay_factor, substeps);
    return k;
}

SoilTracerWork unsatzonmodellklasse::MakeTracerWork() const {
    // The scratch values of the hooks live in this object and not in the model, so columns
    // computed with separate work objects do not overwrite each other's.
    SoilTracerWork tw;
    tw.Resize(layer_count, TracerCount);
    return tw;
}

void unsatzonmodellklasse::LoadTracer(int t, int row, int col, SoilTracerWork& tw) const {
    // tw.store holds one tracer at a time, so changes must go back through StoreTracer before the
    // next tracer is loaded. Index 0, the surface store, goes along with the layers.
    const float* cell = tracers[U(t)].store.layered[row][col];
    for (int k = 0; k <= layer_count; ++k) tw.store[U(k)] = cell[k];
}

void unsatzonmodellklasse::StoreTracer(int t, int row, int col, const SoilTracerWork& tw) const {
    float* cell = tracers[U(t)].store.layered[row][col];
    for (int k = 0; k <= layer_count; ++k) cell[k] = static_cast<float>(tw.store[U(k)]);
}

void unsatzonmodellklasse::TracerCellStart(SoilTracerWork& tw) const {
    // Clears what the previous cell left in the work object, which would otherwise mix into this
    // cell's concentrations in TracerCellEnd.
    for (TracerCellRunoff& r : tw.runoff) r = TracerCellRunoff{};
}

void unsatzonmodellklasse::TracersBeforeSubstep(int row, int col, const SoilColumnState& s, bool ponding,
                                                double pondMm, double inputMm, double siltingMm,
                                                SoilTracerWork& tw) const {
    const soil_entry& soil = SoilOf(row, col);
    for (int t = 1; t <= TracerCount; ++t) {
        const SoilTracer& tr = tracers[U(t)];
        const TracerKind kind = TracerKindOf(t, 1);
        LoadTracer(t, row, col, tw);
        // Groundwater and surface input work on tw.store in turn, and only the StoreTracer at the
        // end puts the result into the tracer's grid.
        if (tr.groundwater)
            TracerGroundwaterBelowTable(kind, tr.groundwater[row][col], s.Level(), soil, layer_count,
                                        tw.store.data());
        const double inputConc = tr.input ? tr.input[row][col] : 0.0;
        const double siltingConc = tr.silting ? tr.silting[row][col] : 0.0;
        TracerSurfaceInput(kind, tw.store[0], ponding, pondMm, inputMm, inputConc, siltingMm, siltingConc);
        StoreTracer(t, row, col, tw);
    }
}

void unsatzonmodellklasse::TracersTransport(int row, int col, const SoilColumnState& s, const SoilColumnWork& w,
                                            double directRunoffRate, SoilTracerWork& tw) {
    const soil_entry& soil = SoilOf(row, col);
    double profile = 0;
    for (int k = 1; k <= layer_count; ++k) profile += soil.thickness[U(k)];
    for (int t = 1; t <= TracerCount; ++t) {
        SoilTracer& tr = tracers[U(t)];
        const TracerKind kind = TracerKindOf(t, w.substeps);
        double riverConc = 0;
        // A river record of 0 or beyond the subbasins has no entry to read, and the river
        // concentration stays 0.
        if (hasRiverflowTable && w.river_record > 0 && w.river_record <= soilZones.count)
            riverConc = riverflow_table[U(w.river_record)].flow_mm[t];
        // A double copy that the transport can change through gw.conc; it is written back to the
        // groundwater grid after the call. Without a groundwater grid gw keeps its defaults.
        double cg = 0;
        TracerGroundwater gw;
        if (tr.groundwater) {
            cg = tr.groundwater[row][col];
            gw.conc = &cg;
            // The aquifer's depth below the soil profile, not less than 0: thickness 10 and a
            // profile of 3 give 7, thickness 2 gives 0.
            const double thickness = aquiferThickness ? aquiferThickness[row][col] : 0.0;
            gw.depth = thickness - profile > 0 ? thickness - profile : 0.0;
        }
        LoadTracer(t, row, col, tw);
        TracerTransport(row, col, t, kind, soil, s, w, directRunoffRate, riverConc, gw, tw.store.data(), tw,
                        tw.runoff[U(t)], TracerFpeReport{&FpeFlag, this});
        StoreTracer(t, row, col, tw);
        if (tr.groundwater) tr.groundwater[row][col] = static_cast<float>(cg);
    }
}

void unsatzonmodellklasse::TracersDirectRunoff(int row, int col, double surfaceMm, double leavingMm,
                                               double siltingMm, SoilTracerWork& tw) const {
    for (int t = 1; t <= TracerCount; ++t) {
        const SoilTracer& tr = tracers[U(t)];
        LoadTracer(t, row, col, tw);
        const double siltingConc = tr.silting ? tr.silting[row][col] : 0.0;
        TracerDirectRunoff(TracerKindOf(t, 1), tw.store[0], surfaceMm, leavingMm, siltingMm, siltingConc,
                           tw.runoff[U(t)]);
        StoreTracer(t, row, col, tw);
    }
}

void unsatzonmodellklasse::TracerCellEnd(int row, int col, double interflowMm, SoilTracerWork& tw) const {
    for (int t = 1; t <= TracerCount; ++t) {
        const SoilTracer& tr = tracers[U(t)];
        // Sets the cell values in concQD and concQI that TracerCellToZones reads later, so the
        // column loop must be finished before CollectCells.
        TracerCellConcentrations(TracerKindOf(t, 1), tw.runoff[U(t)], interflowMm, tr.concQD.data[row][col],
                                 tr.concQI.data[row][col]);
    }
}

// ---- serial part of the step ----

void unsatzonmodellklasse::ResetTracerStep() {
    for (int t = 1; t <= TracerCount; ++t) {
        if (TracerRecords[U(t)].statistics) TracerRecords[U(t)].statistics->ResetStep();
        // TracerStepEnd leaves the total runoff concentration in these sums, so they must be
        // cleared before cells add to them again.
        for (TracerBaseflowSum& b : tracers[U(t)].baseflow) b = TracerBaseflowSum{};
    }
}

// Called from task 0 of CollectCells, and just for cells that are no glacier and have a valid
// zone; j and z are not tested again here.
void unsatzonmodellklasse::TracerCellToZones(int row, int col, int j, int z, double w) {
    const double qd = directflowGrid ? directflowGrid[row][col] : 0.0;
    const double qi = interflowGrid ? interflowGrid[row][col] : 0.0;
    const double baseflow = GroundwaterOn == 1 ? (riverExfiltration ? riverExfiltration[row][col] : 0.0)
                                               : state.baseflow[row][col];
    const int g = static_cast<int>(state.level[row][col]);
    for (int t = 1; t <= TracerCount; ++t) {
        SoilTracer& tr = tracers[U(t)];
        const bool evaporating = tr.info->evaporating != 0;
        FlowTimeZone& d = zoneFZT_QD[U(t)][U(j)][U(z)];
        // For an evaporating tracer the mean is weighted by flow: concentrations 10 and 20 with
        // flows 1 and 3 and areas of 1 give (10 + 60) / 4 = 17.5. For the others the grid value
        // enters without the flow, as an amount, and the division by the flow weight makes it a
        // concentration.
        d.sx += tr.concQD.data[row][col] * w * (evaporating ? qd : 1.0);
        d.n += qd;
        d.RelCellSum += w * qd;
        FlowTimeZone& i = zoneFZT_QI[U(t)][U(j)][U(z)];
        i.sx += tr.concQI.data[row][col] * w * (evaporating ? qi : 1.0);
        i.n += qi;
        i.RelCellSum += w * qi;
        // The base flow takes its concentration from the layer holding the table; if the table is
        // not within the profile, the cell adds nothing.
        if (g >= 1 && g <= layer_count) {
            const double conc =
                TracerLayerConcentration(evaporating, tr.store.layered[row][col][g], state.theta[row][col][g],
                                         SoilOf(row, col).thickness[U(g)], 0.0, 0.0);
            tr.baseflow[U(j)].Add(evaporating, conc, baseflow, w);
        }
    }
}

// RunoffConcentration calls this after row 0 of QD, QI, QDd and QIi has its new values. The
// storage mixing needs these and the old row 0 storages, which by then exist only as the
// arguments.
void unsatzonmodellklasse::TracerRunoffConcentrations(int j, double ed, double ei, double oldQDd0,
                                                      double oldQIi0) {
    for (int t = 1; t <= TracerCount; ++t) {
        const FlowTimeZone& d = zoneFZT_QD[U(t)][U(j)][1];
        const FlowTimeZone& i = zoneFZT_QI[U(t)][U(j)][1];
        QD.At(t, j) = d.RelCellSum > 0 ? static_cast<float>(d.sx / d.RelCellSum) : 0.0f;
        QI.At(t, j) = i.RelCellSum > 0 ? static_cast<float>(i.sx / i.RelCellSum) : 0.0f;
        QDd.At(t, j) = static_cast<float>(
            StorageConcentration(QD.At(t, j), QD.At(0, j), QDd.At(t, j), oldQDd0, QDd.At(0, j), ed));
        QIi.At(t, j) = static_cast<float>(
            StorageConcentration(QI.At(t, j), QI.At(0, j), QIi.At(t, j), oldQIi0, QIi.At(0, j), ei));
    }
}

void unsatzonmodellklasse::TracerPointRows(long year, long month, long day, long hour) {
    if (control_row <= 0) return;
    const int row = control_row, col = control_column;
    for (int t = 1; t <= TracerCount; ++t) {
        SoilTracer& tr = tracers[U(t)];
        if (!tr.points.Allocated()) continue;
        // The count is raised first, so rows start at 1. The flush at the end of the loop has to
        // come in the same step, as there is no test for a full buffer here.
        PointOutputRow& p = tr.points.rows[U(static_cast<int>(++tr.points.count))];
        p.year = year;
        p.month = month;
        p.day = day;
        p.hour = hour;
        const bool soilCell = IsSoilCell(row, col);
        for (int k = 1; k <= layer_count; ++k) {
            // A control cell outside the soil still gets its row, filled with nodata, so the file
            // has no gap in time.
            p.values[U(k)] = soilCell ? static_cast<float>(TracerLayerConcentration(
                                            tr.info->evaporating != 0, tr.store.layered[row][col][k],
                                            state.theta[row][col][k], SoilOf(row, col).thickness[U(k)], 0.00001,
                                            1e9))
                                      : nodata;
        }
        if (tr.points.count >= tr.points.capacity) FlushPointBuffer(tr.pointFile, tr.points, 1, layer_count);
    }
}

// Must follow CollectCells, which fills the base-flow sums, and RunoffConcentration, which sets
// the runoff in row 0 and the tracer's QDd and QIi that are mixed here.
void unsatzonmodellklasse::TracerStepEnd(long year, long month, long day, long hour) {
    for (int t = 1; t <= TracerCount; ++t) {
        SoilTracer& tr = tracers[U(t)];
        const bool evaporating = tr.info->evaporating != 0;
        ForEachSoilCell([&](int row, int col) {
            tr.store.data[row][col] = static_cast<float>(TracerLayerConcentration(
                evaporating, tr.store.layered[row][col][1], state.theta[row][col][1],
                SoilOf(row, col).thickness[1], 0.0001, 99999.0));
        });
        OutputGrid(tr.store.index);
        zonalstatistic* statistic = TracerRecords[U(t)].statistics.get();
        for (int j = 1; j <= soilZones.count; ++j) {
            QBb.At(t, j) = static_cast<float>(tr.baseflow[U(j)].Mean());
            Qg.At(t, j) = static_cast<float>(TotalRunoffConcentration(QDd.At(0, j), QDd.At(t, j), QIi.At(0, j),
                                                                      QIi.At(t, j), QBb.At(0, j), QBb.At(t, j)));
            tr.baseflow[U(j)] = TracerBaseflowSum{1, Qg.At(t, j), 1};
            if (statistic) statistic->AddValue(0, 0, j, Qg.At(t, j));
        }
        if (statistic) statistic->EndStep(year, month, day, hour);
    }
}

// ---- outputs and release ----

void unsatzonmodellklasse::FlushTracerPointBuffers() {
    if (control_row < 1) return;
    for (int t = 1; t <= TracerCount; ++t)
        FlushPointBuffer(tracers[U(t)].pointFile, tracers[U(t)].points, 1, layer_count);
}

void unsatzonmodellklasse::FlushTracerStatistics() {
    // TracerCount can be positive while the list is empty, for example after ReleaseTracers; the
    // size test covers this.
    for (int t = 1; t <= TracerCount && U(t) < TracerRecords.size(); ++t)
        if (TracerRecords[U(t)].statistics) TracerRecords[U(t)].statistics->FlushBuffer();
}

void unsatzonmodellklasse::CloseTracerStatistics() {
    if (IsOff()) return;
    // A failed flush must not stop the release: the code is kept, the tracers are freed, and then
    // it is thrown again. The flush comes first because ReleaseTracers frees the point buffers.
    int failure = 0;
    if (IsInitialized() && control_row > 0) {
        try {
            FlushTracerPointBuffers();
        } catch (int code) {
            failure = code;
        }
    }
    ReleaseTracers(true);
    ReleasePostInit();
    if (failure != 0) throw failure;
}

void unsatzonmodellklasse::ReleaseTracers(bool unregister) {
    for (SoilTracer& tr : tracers) {
        for (OwnedGrid* g : {&tr.store, &tr.concQD, &tr.concQI}) {
            // The table entry goes before the memory, so that it does not point to freed data; an
            // index of 0 means not registered. With unregister false the entries are left as they
            // are.
            if (unregister && g->index > 0) UnregisterGrid(g->index);
            if (g->layered) free_matrix3d(g->layered, 1, nrows, 1, ncols, g->layers);
            if (g->data) free_matrix(g->data, 1, nrows, 1, ncols);
            *g = OwnedGrid{};
        }
        tr.points.Free();
    }
    tracers.clear();
    for (TracerRecord& r : TracerRecords) {
        // The statistic is released before the records are cleared, since the record also owns the
        // zone list given to it.
        if (r.statistics) r.statistics->Release();
        r.statistics.reset();
    }
    TracerRecords.clear();
}

// These getters do not check t, which must lie in 1 to TracerCount. What they return belongs to
// the tracer and is gone after ReleaseTracers.
float*** unsatzonmodellklasse::GetTracerStorage(int t) const { return tracers[U(t)].store.layered; }
float** unsatzonmodellklasse::GetTracerGrid(int t) const { return tracers[U(t)].store.data; }
const PointOutputBuffer& unsatzonmodellklasse::GetTracerPointBuffer(int t) const { return tracers[U(t)].points; }
const std::string& unsatzonmodellklasse::GetTracerPointFile(int t) const { return tracers[U(t)].pointFile; }

}  // namespace tamsel
