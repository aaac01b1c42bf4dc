// The groundwater tracers, the control-point file, the per-step outputs and
// the end of the run.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "framework/fileptr.h"
#include "framework/interrupt.h"
#include "framework/output_lock.h"
#include "lateral/gwflow.h"
#include "lateral/gwflow_cell.h"

namespace tamsel {
namespace {

// printf's "%.Ns": at most n characters of text.
std::string Cut(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

}  // namespace

// Builds the per-tracer state that TransportTracers, WriteStepOutputs and FlushOutputs work on.
// What an earlier call built is released first, so a repeated call neither leaks grids nor leaves
// stale table entries. With no tracers the vector stays empty, which the later methods take as
// nothing to do.
void gwflowclass::PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statistics,
                           int tableSize) {
    if (error) *error = 0;
    if (IsOff()) return;
    ReleaseTracers(true);
    TracerCount = tracerCount;
    TracerTable = tracerTable;
    if (tracerCount <= 0) return;
    tracers.clear();
    // Tracers and their layers are counted from 1; element 0 of both vectors stays
    // default-constructed, with null pointers, so loops over the whole vector must tolerate it.
    tracers.resize(static_cast<std::size_t>(tracerCount) + 1);
    const int zoneCount = zoneTable ? zoneTable->count : 0;
    for (int t = 1; t <= tracerCount; ++t) {
        const tracer_info& info = tracerTable[t];
        Tracer& tr = tracers[static_cast<std::size_t>(t)];
        tr.layers.resize(static_cast<std::size_t>(layerCount) + 1);
        int lastEntry = 0;
        for (int k = 1; k <= layerCount; ++k) {
            TracerLayer& tl = tr.layers[static_cast<std::size_t>(k)];
            if (info.radioactive == 1) tr.decay = TracerDecayFactor(TimeStep, info.half_time);
            // Each layer gets its own zone entries, with only code and relative area taken over,
            // so that the layers do not share sums. They must be complete here because the
            // statistics object below receives a pointer to them.
            tl.zones.assign(static_cast<std::size_t>(zoneCount) + 1, zone_entry{});
            for (int z = 0; z <= zoneCount && zoneTable; ++z) {
                tl.zones[static_cast<std::size_t>(z)].code = zoneTable->zones[static_cast<std::size_t>(z)].code;
                tl.zones[static_cast<std::size_t>(z)].rel_area = zoneTable->zones[static_cast<std::size_t>(z)].rel_area;
            }
            // Only the first three characters of the short name and four of the object name enter
            // the file name: "abcdef" and "ghijkl" in layer 2 with extension "sta" give
            // "abcghij2.sta". The grid file below puts the layer number between the two parts
            // instead: "abc2ghij".
            tl.statisticsFile = info.path + Cut(info.short_name, 3) + Cut(objectName_, 4) + std::to_string(k) + "." +
                                info.statext;
            int statError = 0;
            tl.statistics = std::make_unique<zonalstatistic>(
                statError, OutStream(), statistics, tableSize, RelCellArea, nrows, ncols, tl.zones.data(), zoneCount,
                info.statcode, 99, tl.statisticsFile, outputListCount, outputList.empty() ? nullptr : outputList.data());
            if (statError) throw statError;
            char title[200];
            std::snprintf(title, sizeof title, "tracer concentration for tracer %d in layer %d (%s) ", t, k,
                          info.short_name.c_str());
            tl.statistics->WriteHeader(title, objectName_, statistics, tableSize);

            // Looked up anew for every layer, which works because RegisterGrid below occupies the
            // entry before the next search; 0 means the table is full.
            const int entry = FirstFreeGridEntry(GridTable);
            if (entry == 0) {
                Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
                throw 12;
            }
            tl.storageFile = info.path + Cut(info.short_name, 3) + std::to_string(k) + Cut(objectName_, 4) + "." +
                             info.gridext;
            const std::string name =
                "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(k) + "_" + objectName_;
            // With a read parameter of 1 the concentrations continue from the file of the same
            // path under which the grid is registered.
            if (gridReadParameter == 1) {
                ReadGrid(tl.storageFile, tl.storage, 1, true, true);
            } else {
                // Both kinds start at the initial concentration: the transport
                // and the soil model read a concentration from this grid.
                tl.storage = NewGrid(static_cast<float>(info.gwini));
            }
            RegisterGrid(entry, tl.storageFile, tl.storage, nullptr, 0, name, info.gridcode);
            tl.storageIndex = entry;
            lastEntry = entry;
        }
        // The flux grid takes the entry directly behind the tracer's last layer instead of
        // searching for a free one: if that layer sits at 41, it must be 42, and an occupied 42
        // ends the run even if later entries are free.
        const int entry = lastEntry + 1;
        if (entry >= gridmaxanzahl || !GridTable[entry].internal_name.empty()) {
            Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
            throw 12;
        }
        const std::string flux = "concflux_tracer_" + std::to_string(t) + "_" + objectName_;
        tr.concflux = NewGrid(0);
        RegisterGrid(entry, flux, tr.concflux, nullptr, 0, flux, 0);
        tr.concfluxIndex = entry;
    }
}

// Explicit mixing balance: each cell starts with the water volume and tracer mass it held at the
// start of the step, adds what crosses its four faces and its upper and lower boundary, and
// divides mass by volume. It therefore needs the step's final heads, fluxes and leakages. Layers
// run from top to bottom, so a layer reads the concentrations of the one above after their update.
void gwflowclass::TransportTracers() {
    // Element 0 is a placeholder, so fewer than two elements means no tracer. This also covers the
    // time after the tracers were released, when TracerCount still holds the old number.
    if (tracers.size() < 2) return;
    const double seconds = static_cast<double>(TimeStep) * 60;
    float** const S1 = layers[1].storage;
    for (int j = 1; j <= layerCount; ++j) {
        const Layer& l = layers[static_cast<std::size_t>(j)];
        const Layer* up = j > 1 ? &layers[static_cast<std::size_t>(j) - 1] : nullptr;
        // A head below the layer's bottom gives a negative thickness, which must not become a
        // negative volume: with top 100 and thickness 10, a head of 95 leaves 5 and a head of 85
        // leaves 0.
        auto wet = [&](int r, int c) {
            return std::max(0.0, SaturatedThickness(l.h[r][c], l.top[r][c], l.thickness[r][c]));
        };
        for (int t = 1; t <= TracerCount; ++t) {
            Tracer& tr = tracers[static_cast<std::size_t>(t)];
            TracerLayer& tl = tr.layers[static_cast<std::size_t>(j)];
            float** const conc = tl.storage;
            float** const concUp = j > 1 ? tr.layers[static_cast<std::size_t>(j) - 1].storage : nullptr;
            float** const concDown = j < layerCount ? tr.layers[static_cast<std::size_t>(j) + 1].storage : nullptr;
            for (int r = 1; r <= nrows; ++r) {
                const ColumnRange range = RowRange(r);
                // A row whose range starts at 0 is passed over entirely, since column 0 holds no
                // cell.
                for (int c = range.first; c >= 1 && c <= range.last; ++c) {
                    if (!IsValid(r, c)) continue;
                    const double dx = CellDx(r, c), dy = CellDy(r, c);
                    // The stored volume uses the head at the start of the step; the face terms
                    // then carry it forward. Taking the new head here would count the step's
                    // inflow twice.
                    const double e0 =
                        std::max(0.0, SaturatedThickness(l.h0[r][c], l.top[r][c], l.thickness[r][c]));
                    const double e = wet(r, c);
                    const bool hasN = r > 1 && IsValid(r - 1, c);
                    const bool hasE = c < ncols && IsValid(r, c + 1);
                    const bool hasS = r < nrows && IsValid(r + 1, c);
                    const bool hasW = c > 1 && IsValid(r, c - 1);
                    const double eN = hasN ? wet(r - 1, c) : e;
                    const double eE = hasE ? wet(r, c + 1) : e;
                    const double eS = hasS ? wet(r + 1, c) : e;
                    const double eW = hasW ? wet(r, c - 1) : e;
                    const double own = conc[r][c];
                    const double V0 = dx * dy * S1[r][c] * e0;
                    const double M0 = own * V0;

                    // A face term: volume W, mass by the upstream concentration.
                    struct Term {
                        double W = 0, M = 0;
                    };
                    // Inflow brings the neighbour's concentration, outflow takes the cell's own. A
                    // missing neighbour, a zero flux or a nodata flux adds neither volume nor
                    // mass, so a volume computed from nodata is discarded here.
                    auto face = [&](bool present, double v, double W, bool inflowWhenPositive, double neighbour) {
                        Term term;
                        if (!present || v == 0 || !(v > nodata)) return term;
                        term.W = W;
                        const bool inflow = inflowWhenPositive ? v > 0 : v < 0;
                        term.M = W * (inflow ? neighbour : own);
                        return term;
                    };
                    // qy[r][c] belongs to the face towards row r + 1 and qx[r][c] to the one
                    // towards column c + 1, so the northern and western fluxes are read from the
                    // neighbour. Positive values are inflow there but outflow in the south and
                    // east, hence the minus signs. A northern flux of 1e-6 over a width of 100,
                    // 3600 s and a mean thickness of 10 brings 3.6 volume units.
                    const double vN = hasN ? l.qy[r - 1][c] : 0;
                    const double vE = hasE ? l.qx[r][c] : 0;
                    const double vS = hasS ? l.qy[r][c] : 0;
                    const double vW = hasW ? l.qx[r][c - 1] : 0;
                    const Term north = face(hasN, vN, vN * dx * seconds * (eN + e) / 2, true, hasN ? conc[r - 1][c] : 0);
                    const Term east = face(hasE, vE, -vE * dy * seconds * (eE + e) / 2, false, hasE ? conc[r][c + 1] : 0);
                    const Term south = face(hasS, vS, -vS * dx * seconds * (eS + e) / 2, false, hasS ? conc[r + 1][c] : 0);
                    const Term west = face(hasW, vW, vW * dy * seconds * (eW + e) / 2, true, hasW ? conc[r][c - 1] : 0);
                    Term upper, lower;
                    // A layer's leakage grid describes its lower boundary, positive upwards. The
                    // value of the layer above is thus a loss when positive, and its own value a
                    // gain.
                    if (up) {
                        const double lk = up->leakage[r][c];
                        upper.W = -lk * dx * dy * seconds;
                        upper.M = upper.W * (lk < 0 ? concUp[r][c] : own);
                    }
                    if (concDown) {
                        const double lk = l.leakage[r][c];
                        lower.W = lk * dx * dy * seconds;
                        lower.M = lower.W * (lk >= 0 ? concDown[r][c] : own);
                    }
                    const double V = V0 + north.W + east.W + south.W + west.W + upper.W + lower.W;
                    const double M = M0 + north.M + east.M + south.M + west.M + upper.M + lower.M;
                    // Example: 100 units of water at concentration 2 plus an inflow of 3.6 at 5
                    // give (200 + 18) / 103.6 = 2.10. Without a positive volume the concentration
                    // is set to 0, which avoids dividing by zero.
                    const double cNew = V > 0 ? M / V : 0;
                    tr.concflux[r][c] = static_cast<float>(cNew);
                    if (tl.statistics)
                        tl.statistics->AddValue(r, c, zoneTable ? SubbasinIndexOf(*zoneTable, zone[r][c]) : 0, cNew);
                    ReportFPE(r, c, t, j, north.M, east.M, south.M, west.M, upper.M);
                }
            }
            // Copied only after the whole layer is done: written in place, a cell would mix with
            // neighbours already updated in this step. The flux grid is shared by the tracer's
            // layers and ends up holding the last one.
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (IsValid(r, c)) conc[r][c] = tr.concflux[r][c];
        }
    }
}

void gwflowclass::RecordControlPoint() {
    if (controlRow < 1 || !controlPoint.Allocated()) return;
    const int r = controlRow, c = controlColumn;
    // Rows count from 1, so the counter is raised before it is used as an index. That needs a free
    // row on entry, which the flush at the end of this method provides.
    PointOutputRow& row = controlPoint.rows[static_cast<std::size_t>(++controlPoint.count)];
    row.year = actYear;
    row.month = actMonth;
    row.day = actDay;
    row.hour = actHour;
    constexpr float outside = -8888.0f;
    for (int k = 1; k <= layerCount; ++k) {
        float** const h = layers[static_cast<std::size_t>(k)].h;
        // Six values per layer, starting at 1: layer 1 fills 1 to 6, layer 2 fills 7 to 12.
        // WriteControlPointFluxes reads with the same formula, so both must change together.
        float* v = &row.values[static_cast<std::size_t>(6 * k - 5)];
        v[0] = h[r][c];
        // Neighbours beyond the edge of the grid get the marker -8888; a neighbour inside it is
        // stored as it stands, even when it is nodata.
        v[1] = r - 1 >= 1 ? h[r - 1][c] : outside;
        v[2] = c + 1 <= ncols ? h[r][c + 1] : outside;
        v[3] = r + 1 <= nrows ? h[r + 1][c] : outside;
        v[4] = c - 1 >= 1 ? h[r][c - 1] : outside;
        v[5] = baseflow[r][c - 1];
    }
    if (controlPoint.count >= controlPoint.capacity) WriteControlPointFluxes(nullptr, controlPointPath, controlPoint);
}

void gwflowclass::WriteStepOutputs() {
    // The grid writers and statistics print while the other section may.
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
    for (int k = 1; k <= layerCount; ++k) {
        const Layer& l = layers[static_cast<std::size_t>(k)];
        // Entries 6, 2 and 3 are the head and the two fluxes, in the order set out at
        // Layer::entries.
        OutputGrid(l.entries[6]);
        OutputGrid(l.entries[2]);
        OutputGrid(l.entries[3]);
        // Releasing the tracers empties the vector but leaves TracerCount, so the size has to be
        // tested as well.
        for (int t = 1; t <= TracerCount && static_cast<std::size_t>(t) < tracers.size(); ++t) {
            TracerLayer& tl = tracers[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(k)];
            OutputGrid(tl.storageIndex);
            if (tl.statistics) tl.statistics->EndStep(actYear, actMonth, actDay, actHour);
        }
    }
}

// Used when the buffer is full, on FlushOutputs and at the end of the run. An empty buffer returns
// before the file is touched. Interrupts are ignored while writing, so every way out, including
// both throws, has to arm the handler again.
void gwflowclass::WriteControlPointFluxes(std::FILE*, const std::string& path, PointOutputBuffer& rows) {
    if (rows.count <= 0) return;
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
    IgnoreInterrupts();
    Out() << "write " << path;
    FilePtr f(std::fopen(path.c_str(), "a+"));
    if (!f) {
        Out() << "\nerror opening file " << path << "\n";
        ArmInterruptHandler();
        throw 61;
    }
    for (long i = 1; i <= rows.count; ++i) {
        const PointOutputRow& row = rows.rows[static_cast<std::size_t>(i)];
        std::fprintf(f.get(), "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year), static_cast<long>(row.month),
                     static_cast<long>(row.day), static_cast<long>(row.hour));
        for (int k = 1; k <= layerCount; ++k) {
            const float* v = &row.values[static_cast<std::size_t>(6 * k - 5)];
            std::fprintf(f.get(), "\t%g\t%g\t%g\t%g\t%g\t%g", static_cast<double>(v[0]), static_cast<double>(v[1]),
                         static_cast<double>(v[2]), static_cast<double>(v[3]), static_cast<double>(v[4]),
                         static_cast<double>(v[5]));
        }
        std::fputs("\n", f.get());
    }
    // Rows that never reach the disk must not pass for written.
    const bool failed = std::ferror(f.get()) != 0;
    // The error flag must be read before closing. fclose writes out what is still buffered and can
    // fail on its own, so both results count; release() keeps FilePtr from closing the handle a
    // second time.
    if (std::fclose(f.release()) != 0 || failed) {
        Out() << "\nerror writing file " << path << "\n";
        ArmInterruptHandler();
        throw 61;
    }
    Out() << "(" << (static_cast<long>(layerCount) * 24 + 36) * rows.count << " of " << kPointBufferBytes
          << " buffer-bytes)\n";
    // Reached only after a successful close; when an error is thrown, the rows stay in the buffer.
    rows.count = 0;
    ArmInterruptHandler();
}

void gwflowclass::FlushOutputs() {
    if (IsOff()) return;
    for (Tracer& t : tracers)
        for (TracerLayer& tl : t.layers)
            if (tl.statistics) tl.statistics->FlushBuffer();
    if (controlRow >= 1) WriteControlPointFluxes(nullptr, controlPointPath, controlPoint);
}

void gwflowclass::CloseTracerStatistics() {
    if (IsOff()) return;
    ReleaseTracers(true);
}

// With unregister false only the module's own memory is freed, and neither the grid table nor the
// statistics' Release is touched. Pointers and indices are cleared as they go, and the emptied
// vector makes a second call do nothing.
void gwflowclass::ReleaseTracers(bool unregister) {
    for (Tracer& tr : tracers) {
        for (TracerLayer& tl : tr.layers) {
            if (tl.storage) free_matrix(tl.storage, 1, nrows, 1, ncols);
            tl.storage = nullptr;
            if (unregister && tl.storageIndex > 0) UnregisterGrid(tl.storageIndex);
            tl.storageIndex = 0;
            if (tl.statistics) {
                if (unregister) tl.statistics->Release();
                tl.statistics.reset();
            }
        }
        if (tr.concflux) free_matrix(tr.concflux, 1, nrows, 1, ncols);
        tr.concflux = nullptr;
        if (unregister && tr.concfluxIndex > 0) UnregisterGrid(tr.concfluxIndex);
        tr.concfluxIndex = 0;
    }
    tracers.clear();
}

// The remaining control-point rows are written before their buffer and path are given up. The base
// class comes last because releasing the grids still needs the grid dimensions and the table; a
// module that is switched off has only that part to do.
void gwflowclass::FreeMemory() {
    if (!IsOff()) {
        if (controlRow >= 1 && IsInitialized() && controlPoint.Allocated())
            WriteControlPointFluxes(nullptr, controlPointPath, controlPoint);
        controlPoint.Free();
        controlPointPath.clear();
        ReleaseGrids(true);
    }
    teilmodellklasse::FreeMemory();
}

void gwflowclass::ReleaseGrids(bool unregister) {
    for (Layer& l : layers) {
        // Only these grids are freed here; conductivities, storage coefficients and the other
        // links of a layer are left alone.
        for (float** g : {l.h, l.h0, l.hp, l.hm, l.tx, l.ty, l.qx, l.qy, l.leakage, l.top})
            if (g) free_matrix(g, 1, nrows, 1, ncols);
        if (unregister)
            for (int entry : l.entries)
                if (entry > 0) UnregisterGrid(entry);
    }
    layers.clear();
}

}  // namespace tamsel
