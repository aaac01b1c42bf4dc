// The routing module's tracers, the flushes of its outputs and its release
// at the end of a run.
#include <cstdio>

#include "framework/zonalstatistic.h"
#include "routing/abfluss.h"

namespace tamsel {

// Builds one record per tracer in slots 1..tracerCount; slot 0 of the three arrays stays unused.
// On return the error variable, if given, holds 0, the int thrown on the way, or 103 for another
// exception. Records built before a failure stay in TracerRecords, where CloseTracerStatistics
// still releases their statistics.
void abflussmodellklasse::PostInit(int* error, int tracerCount, tracer_info* tracerTable,
                                   StatisticsEntry* statistics, int tableSize) {
    if (error) *error = 0;
    if (IsOff()) return;
    try {
        TracerRecords.clear();
        stepDecay.clear();
        subDecay.clear();
        TracerCount = tracerCount > 0 ? tracerCount : 0;
        if (tracerCount <= 0) return;
        TracerTable = tracerTable;
        const auto tracers = static_cast<std::size_t>(tracerCount) + 1;
        // The size is fixed before the loop, so the records do not move in memory while the loop
        // hands their zone lists to the statistics.
        TracerRecords.resize(tracers);
        // A factor of 1.0 stands for no loss and stays in place for tracers that are not
        // radioactive.
        stepDecay.assign(tracers, 1.0);
        subDecay.assign(tracers, 1.0);
        const int zoneCount = zoneTable ? zoneTable->count : 0;
        for (int t = 1; t <= tracerCount; ++t) {
            const tracer_info& info = tracerTable[t];
            TracerRecord& r = TracerRecords[static_cast<std::size_t>(t)];
            const auto tt = static_cast<std::size_t>(t);
            if (info.radioactive == 1) {
                const double halfLife = info.half_time;
                if (halfLife > 0) {
                    stepDecay[tt] = TracerDecayFactor(TimeStep, halfLife);
                    // The same half-life over one of n_sub parts of the step: with n_sub = 4 a
                    // quarter of TimeStep goes in.
                    subDecay[tt] = TracerDecayFactor(static_cast<double>(TimeStep) / n_sub, halfLife);
                } else {
                    // A radioactive tracer without a positive half-life gets the factor 0 for both
                    // step lengths.
                    stepDecay[tt] = subDecay[tt] = 0;
                }
            }
            r.decay_factor = stepDecay[tt];

            r.zones = ZoneListCopy(zoneTable);

            r.statistics_file = TracerFileName(info, objectName_, info.statext);
            int statError = 0;
            r.statistics = std::make_unique<zonalstatistic>(
                statError, OutStream(), statistics, tableSize, nullptr, 1, 1, r.zones.data(), zoneCount,
                info.statcode, 99, r.statistics_file, outputListCount,
                outputList.empty() ? nullptr : outputList.data());
            if (statError) throw statError;
            char title[64];
            // The name is cut to three characters, so even a ten-digit tracer number gives at most
            // 49 characters and fits the 64 of the buffer.
            std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t,
                          info.short_name.substr(0, 3).c_str());
            r.statistics->WriteHeader(title, objectName_, statistics, tableSize);
        }
    } catch (int code) {
        if (error) *error = code;
    } catch (...) {
        if (error) *error = 103;
    }
}

// The null tests are needed because slot 0 of TracerRecords and of tgs is not filled.
void abflussmodellklasse::FlushOutputs() {
    if (IsOff()) return;
    if (routStatistic) routStatistic->FlushBuffer();
    for (TracerRecord& r : TracerRecords)
        if (r.statistics) r.statistics->FlushBuffer();
    for (auto& tg : tgs)
        if (tg) tg->FlushOutputBuffers();
}

// Can be called again: a statistic is reset after its release, so a second pass finds nothing to
// release. The records themselves stay in the vector.
void abflussmodellklasse::CloseTracerStatistics() {
    if (IsOff()) return;
    for (TracerRecord& r : TracerRecords) {
        if (r.statistics) {
            // The statistic was built on r.zones.data(), so it goes before the zones are cleared.
            r.statistics->Release();
            r.statistics.reset();
        }
        r.statistics_file.clear();
        r.zones.clear();
    }
}

void abflussmodellklasse::FreeMemory() {
    if (!IsOff()) {
        // The storage content is written first, while storageFile and the subbasins in tgs still
        // exist.
        if (initialised) WriteStorageContent();
        storageFile.clear();
        CloseTracerStatistics();
        // Needs both the fit tables and routStatistic, so it comes before their release. Clearing
        // observedOpen afterwards keeps a second call from writing the fit again.
        if (initialised && observedOpen && routStatistic)
            routStatistic->WriteFitStatistics(fitRows[0].data(), fitRows[1].data());
        observedOpen = false;
        if (routStatistic) {
            routStatistic->Release();
            routStatistic.reset();
        }
        for (auto& tg : tgs) {
            if (!tg) continue;
            tg->FreeMemory();
            tg.reset();
        }
        tgs.clear();
        nTG = 0;
        QroutData.clear();
        QroutRows.clear();
        QsubData.clear();
        QsubRows.clear();
        QsubPlanes.clear();
        Qtrans.clear();
        // fitRows holds pointers into fitData, so the two are emptied together.
        for (int table = 0; table < 2; ++table) {
            fitData[table].clear();
            fitRows[table].clear();
        }
        statisticsFile.clear();
        observedFile.clear();
        ringData.clear();
        ringRows.clear();
        observedColumn.clear();
        targetData.clear();
        targetRows.clear();
        abfrelData.clear();
        abfrelRows.clear();
        codeBuffer.clear();
        maxirrigData.clear();
        maxirrigRows.clear();
        maxirrigResData.clear();
        maxirrigResRows.clear();
    }
    // Runs for a model that is off as well, which skips all the rest.
    teilmodellklasse::FreeMemory();
}

}  // namespace tamsel
