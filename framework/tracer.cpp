/*
 * Sets up and tears down what a sub-model keeps per tracer: a decay factor, zone statistics, and a
 * storage and a flux grid in neighbouring grid-table entries. PostInit fills the 1-based records
 * in tracer order and turns thrown codes into its error argument. Grid release is shared: PostInit
 * calls it before rebuilding the records, CloseTracerStatistics before it ends the statistics. The
 * grids are raw pointers, so a record must not be dropped while it still holds one.
 */
#include "framework/tracer.h"

#include <cmath>
#include <cstdio>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

namespace tamsel {

// The result equals 0.5 raised to step length over half-life: 1440 minutes are 1 day, so a
// half-life of 1 day gives an exponent of -0.693 and a factor of 0.5.
double TracerDecayFactor(double timeStepMinutes, double halfLifeDays) {
    return std::exp(-(timeStepMinutes / 60 / 24) / (1.442695041111 * halfLifeDays));
}

// Defaulted here and not in the header, because destroying the unique_ptr member needs the
// complete zonalstatistic type, which the header only declares.
TracerRecord::TracerRecord() = default;
TracerRecord::~TracerRecord() = default;
TracerRecord::TracerRecord(TracerRecord&&) noexcept = default;
TracerRecord& TracerRecord::operator=(TracerRecord&&) noexcept = default;

std::string TracerFileName(const tracer_info& info, const std::string& module, const std::string& extension,
                           std::size_t extensionLength) {
    // No separator is added, so the path must end in its own: "out/", "18o", "soilmodel" and "grd"
    // give "out/18osoilm.grd".
    return info.path + info.short_name.substr(0, 3) + module.substr(0, 5) + "." + extension.substr(0, extensionLength);
}

void teilmodellklasse::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                                StatisticsEntry* statistics, int tableSize) {
    if (error) *error = 0;
    try {
        ReleaseTracerGrids(true);
        TracerRecords.clear();
        TracerCount = tracerCount;
        if (tracerCount <= 0) return;
        TracerTable = tracerTable;
        // Slot 0 stays default-constructed; its zero indices and null grids make the release loop
        // pass over it.
        TracerRecords.resize(static_cast<std::size_t>(tracerCount) + 1);
        const int zoneCount = zoneTable ? zoneTable->count : 0;
        for (int t = 1; t <= tracerCount; ++t) {
            const tracer_info& info = tracerTable[t];
            TracerRecord& r = TracerRecords[static_cast<std::size_t>(t)];
            if (info.radioactive == 1) r.decay_factor = TracerDecayFactor(TimeStep, info.half_time);

            r.zones = ZoneListCopy(zoneTable);

            r.statistics_file = TracerFileName(info, objectName_, info.statext);
            int statError = 0;
            r.statistics = std::make_unique<zonalstatistic>(
                statError, OutStream(), statistics, tableSize, RelCellArea, nrows, ncols, r.zones.data(), zoneCount,
                info.statcode, 99, r.statistics_file, outputListCount, outputList.empty() ? nullptr : outputList.data());
            if (statError) throw statError;
            char title[160];
            std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, info.short_name.c_str());
            r.statistics->WriteHeader(title, objectName_, statistics, tableSize);

            const int entry = FirstFreeGridEntry(GridTable);
            // The flux grid goes right behind the storage grid; a registered
            // grid there must not be overwritten.
            if (entry == 0 || (entry + 1 < gridmaxanzahl && !GridTable[entry + 1].internal_name.empty())) {
                Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
                throw 12;
            }

            const std::string storName = "concstor_tracer_" + std::to_string(t) + "_" + objectName_;
            r.concstor_file = TracerFileName(info, objectName_, info.gridext);
            if (StorageReadCode == 1) {
                ReadGrid(r.concstor_file, r.concstor);
            } else {
                r.concstor = matrix(1, nrows, 1, ncols);
                for (int i = 1; i <= nrows; ++i) {
                    for (int j = 1; j <= ncols; ++j) r.concstor[i][j] = InsideCatchment(i, j) ? 0.0f : nodata;
                }
            }
            RegisterGrid(entry, r.concstor_file, r.concstor, nullptr, 0, storName, info.gridcode);
            r.concstor_index = entry;

            const std::string fluxName = "concflux_tracer_" + std::to_string(t) + "_" + objectName_;
            r.concflux = matrix(1, nrows, 1, ncols);
            RegisterGrid(entry + 1, r.concstor_file, r.concflux, nullptr, 0, fluxName, 0);
            r.concflux_index = entry + 1;
        }
    } catch (int code) {
        // Tracers finished before the failure keep their grids and table entries until the next
        // release.
        if (error) *error = code;
    } catch (...) {
        if (error) *error = 103;
    }
}

void teilmodellklasse::CloseTracerStatistics() {
    ReleaseTracerGrids(true);
    for (TracerRecord& r : TracerRecords) {
        r.concstor_file.clear();
        if (r.statistics) {
            // Release writes the rows still buffered; destroying the object alone would lose them.
            r.statistics->Release();
            r.statistics.reset();
        }
        r.statistics_file.clear();
        r.zones.clear();
    }
}

void teilmodellklasse::ReleaseTracerGrids(bool unregister) {
    for (TracerRecord& r : TracerRecords) {
        // Table entries go before the memory they point to. Indices and pointers are then reset,
        // so a second call finds nothing to free; nrows and ncols must still be the values used at
        // allocation.
        if (unregister && r.concstor_index > 0) UnregisterGrid(r.concstor_index);
        if (unregister && r.concflux_index > 0) UnregisterGrid(r.concflux_index);
        r.concstor_index = 0;
        r.concflux_index = 0;
        if (r.concstor) free_matrix(r.concstor, 1, nrows, 1, ncols);
        if (r.concflux) free_matrix(r.concflux, 1, nrows, 1, ncols);
        r.concstor = nullptr;
        r.concflux = nullptr;
    }
}

}  // namespace tamsel
