// The interception model's step: the canopy storages of every cell.
#include <cstddef>

#include "control/landuse_layers.h"
#include "control/landuse_table.h"
#include "framework/glacier.h"
#include "framework/zonalstatistic.h"
#include "surface/interzep.h"

namespace tamsel {

// Passes each cell's water through its canopy once per time step and keeps storage, evaporation
// and throughfall for the layers and their total. RunTimeStep resets the statistics, computes the
// cells in parallel and sends each to a glacier, one-layer or several-layer treatment; only then
// does AddStatistics gather the results, before the sums are closed and the grids written.
// LanduseOf decides whether a layer has a canopy at a cell. Storage carries over from step to
// step, while the potential transpiration is lowered in the shared grids by what the canopy used.
const landuse_entry* interzeptionsmodellklasse::LanduseOf(int k, int r, int c) const {
    const float code = landuseGrids[static_cast<std::size_t>(k)][r][c];
    // The missing mark is tested on the float before the cast to int. Without a land-use table the
    // result is null too, which the callers treat as no canopy.
    if (IsMissingLanduseLayer(code, nodata) || !landuseTable) return nullptr;
    const int index = static_cast<int>(code);
    // A code outside the table cannot name a record.
    if (index < 1 || index > landuseTable[0].Code) return nullptr;
    return &landuseTable[static_cast<std::size_t>(index)];
}

void interzeptionsmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (Method == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    // The statistics are used here without a null test, so construction and PostInit must have
    // succeeded before the first step.
    for (int q = 0; q < kQuantities; ++q)
        for (auto& s : statistics[q]) s->ResetStep();
    for (int t = 1; t <= TracerCount; ++t) TracerRecords[static_cast<std::size_t>(t)].statistics->ResetStep();

    // Every cell writes only its own values: the cells run in parallel, the
    // statistics follow in row order.
    float** const zone = ZoneGridData();
#pragma omp parallel for schedule(runtime)
    // Parallel by row: a cell reads and writes grids only at its own r and c, so rows need no
    // locking. Anything summed over cells belongs in AddStatistics, not in this loop.
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            // Cells without a valid zone get nodata for evaporation and throughfall; their storage
            // is left as it is.
            if (zone && !IsValidCell(zone[r][c], nodata)) {
                for (int i = 0; i <= layers; ++i) {
                    Own(kEvaporation, i, r, c) = nodata;
                    Own(kThroughfall, i, r, c) = nodata;
                }
                continue;
            }
            const float P = waterInput[r][c];
            // On ice the storage is emptied and the whole input becomes throughfall of index 0.
            // Throughfall of the layers above is not written here, and AddStatistics skips those
            // layers on glacier cells.
            if (IsGlacierCell(iceFirn, r, c)) {
                for (int i = 0; i <= layers; ++i) {
                    Own(kEvaporation, i, r, c) = 0;
                    Own(kStorage, i, r, c) = 0;
                }
                Own(kThroughfall, 0, r, c) = P;
                // Nothing is held back: the input passes with its concentration.
                for (int t = 1; t <= TracerCount; ++t) {
                    TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
                    rec.concflux[r][c] = rec.input[r][c];
                }
            } else if (layers == 1) {
                OneLayerCell(r, c, P);
            } else {
                SeveralLayersCell(r, c, P);
            }
        }
    }
    // Must follow the cell loop and precede EndStep, which closes the step's sums.
    AddStatistics();

    for (int i = 0; i <= layers; ++i) {
        const auto at = static_cast<std::size_t>(i);
        for (const Quantity q : {kEvaporation, kStorage, kThroughfall}) statistics[q][at]->EndStep(year, month, day, hour);
        for (const Quantity q : {kThroughfall, kEvaporation, kStorage}) OutputGrid(gridIndex[q][at]);
    }
    for (int t = 1; t <= TracerCount; ++t) {
        TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
        rec.statistics->EndStep(year, month, day, hour);
        OutputGrid(rec.concstor_index);
    }
}

void interzeptionsmodellklasse::OneLayerCell(int r, int c, float P) {
    float& S = Own(kStorage, 1, r, c);
    float& thr = Own(kThroughfall, 1, r, c);
    float& EI = Own(kEvaporation, 1, r, c);
    const landuse_entry* lu = LanduseOf(1, r, c);
    if (!lu) {
        // Without a land-use record there is no canopy: the input passes.
        thr = P;
        EI = 0;
        for (int t = 1; t <= TracerCount; ++t) {
            TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
            rec.concflux[r][c] = rec.input[r][c];
        }
    } else {
        // For example, an IntercepCap of 0.3 with a leaf area index of 4 holds 1.2 mm; a negative
        // IntercepCap takes SIdicke as the thickness instead.
        const float capacity = interception::Capacity(lu->GetIntercepCap(), laiGrids[1][r][c], SIdicke);
        const float V = coverageGrids[1][r][c];
        // Fill changes S through its reference, so the old storage is saved here for mixing the
        // tracers.
        const float before = S;
        // For now only the water that misses the canopy; the tracer loops need it without the
        // overflow, which is added after them.
        thr = (1 - V) * P;
        for (int t = 1; t <= TracerCount; ++t) {
            TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
            const tracer_info& info = TracerTable[t];
            float& cs = rec.concstor[r][c];
            const float cin = rec.input[r][c];
            // Decay acts on what was stored before this step's input arrives.
            cs = static_cast<float>(cs * rec.decay_factor);
            // For evaporating tracers cs and concflux are concentrations. For the others cs is an
            // amount, and concflux holds an amount too until the division by thr further down.
            if (info.evaporating) {
                rec.concflux[r][c] = cin;
                cs = static_cast<float>(MixConcentration(cs, cin, before, V * P));
            } else {
                rec.concflux[r][c] = cin * thr;
                cs += cin * V * P;
            }
        }
        // Example with P = 10, V = 0.5, capacity 3 and S = 1: 5 falls past, the storage fills to
        // 6, keeps 3 and overflows by 3, so thr ends at 8.
        const interception::Filling fill = interception::Fill(P, V, capacity, S);
        if (fill.overflow > 0) {
            for (int t = 1; t <= TracerCount; ++t) {
                TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
                const tracer_info& info = TracerTable[t];
                float& cs = rec.concstor[r][c];
                float& cf = rec.concflux[r][c];
                if (info.evaporating) {
                    cf = static_cast<float>(MixConcentration(cs, cf, fill.overflow, thr));
                } else {
                    // The overflow takes its share of the stored tracer, at most what it can
                    // dissolve at max_conc. With overflow 3 of 6 and cs = 14 the share is 7; a
                    // max_conc of 2 would limit it to 6, and the rest stays in cs.
                    const double share = fill.storageFilled > 0 ? fill.overflow / fill.storageFilled * cs : 0.0;
                    const double cap = fill.overflow * info.max_conc;
                    const float m = static_cast<float>(share < cap ? share : cap);
                    cs -= m;
                    cf += m;
                }
            }
        }
        thr += fill.overflow;
        for (int t = 1; t <= TracerCount; ++t) {
            if (TracerTable[t].evaporating) continue;
            float& cf = TracerRecords[static_cast<std::size_t>(t)].concflux[r][c];
            // Turns the amount back into a concentration, so it must come after the overflow has
            // joined both cf and thr. An amount of 17 in 8 mm gives 2.125; without throughfall the
            // result is 0.
            cf = thr > 0 ? cf / thr : 0.0f;
        }
        float taken = 0;
        // Runs after the tracers, so evaporated water takes nothing out of cs. The call lowers S
        // and the layer's potential transpiration through references.
        EI = interception::Evaporate(evaporationMethod, S, potTranspiration[1][r][c], potInterception[1][r][c], taken);
    }
    Own(kEvaporation, 0, r, c) = EI;
    // Copied after Evaporate, so the total shows what is left for transpiration.
    potTranspiration[0][r][c] = potTranspiration[1][r][c];
    Own(kStorage, 0, r, c) = S;
    Own(kThroughfall, 0, r, c) = thr;
}

void interzeptionsmodellklasse::SeveralLayersCell(int r, int c, float P) {
    float& EI0 = Own(kEvaporation, 0, r, c);
    float& S0 = Own(kStorage, 0, r, c);
    // The totals are summed over the layers below, so they must start at 0 in each step.
    EI0 = 0;
    S0 = 0;
    // A layer without land use passes its water on to the next one present.
    float h = P;
    for (int k = 1; k <= layers; ++k) {
        const auto at = static_cast<std::size_t>(k);
        float& S = Own(kStorage, k, r, c);
        float& thr = Own(kThroughfall, k, r, c);
        float& EI = Own(kEvaporation, k, r, c);
        const landuse_entry* lu = LanduseOf(k, r, c);
        if (!lu) {
            S = thr = EI = 0;
        } else {
            const float capacity = interception::Capacity(lu->GetIntercepCap(), laiGrids[at][r][c], SIdicke);
            const interception::Filling fill = interception::Fill(h, coverageGrids[at][r][c], capacity, S);
            // What drips off this layer is the next one's input. With h = 10, coverage 0.5,
            // capacity 2 and an empty storage, 5 passes, 3 overflows and 8 goes on.
            thr = fill.throughfall + fill.overflow;
            float taken = 0;
            EI = interception::Evaporate(evaporationMethod, S, potTranspiration[at][r][c], potInterception[at][r][c],
                                         taken);
            // The total is lowered by taken, not by EI: with method 2, S = 1, E = 0.5 and T =
            // 0.25, EI is 0.5 but only 0.25 comes off the transpiration.
            potTranspiration[0][r][c] -= taken;
            h = thr;
            EI0 += EI;
            S0 += S;
        }
    }
    // The total throughfall is what leaves the last layer present, not a sum; with no layer
    // present it equals P.
    Own(kThroughfall, 0, r, c) = h;
    // The canopy keeps no tracer here: the input passes with its concentration.
    for (int t = 1; t <= TracerCount; ++t) {
        TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
        rec.concflux[r][c] = rec.input[r][c];
    }
}

void interzeptionsmodellklasse::AddStatistics() {
    float** const zone = ZoneGridData();
    auto forEachCell = [&](auto&& f) {
        ForEachRangeCell([&](int r, int c, bool inside) {
            // Without zones each cell counts towards index 0.
            if (inside) f(r, c, zone && zoneTable ? SubbasinIndexOf(*zoneTable, zone[r][c]) : 0);
        });
    };
    // One task per quantity and layer (the layers above 0 without the
    // glacier cells), the last one the tracers of one-layer and glacier cells.
    const int perQuantity = layers + 1, tasks = kQuantities * perQuantity + 1;
    CollectByTask(tasks, forEachCell, [&](int task, int r, int c, int z) {
        const bool glacier = IsGlacierCell(iceFirn, r, c);
        if (task == tasks - 1) {
            if (glacier)
                AddTracerStatistics(r, c, z, 0);
            else if (layers == 1)
                AddTracerStatistics(r, c, z, Own(kStorage, 1, r, c));
            return;
        }
        const int q = task / perQuantity, layer = task % perQuantity;
        if (layer > 0 && glacier) return;
        statistics[q][static_cast<std::size_t>(layer)]->AddValue(r, c, z, Own(q, layer, r, c));
    });
}

void interzeptionsmodellklasse::AddTracerStatistics(int r, int c, int zone, float storage) {
    for (int t = 1; t <= TracerCount; ++t) {
        TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
        const float cs = rec.concstor[r][c];
        // An evaporating tracer's cs is a concentration and needs the storage as its water volume;
        // otherwise cs is already an amount and is added alone.
        if (TracerTable[t].evaporating) {
            rec.statistics->AddVolumeValue(r, c, zone, cs, storage);
        } else {
            rec.statistics->AddValue(r, c, zone, cs);
        }
    }
}

}  // namespace tamsel
