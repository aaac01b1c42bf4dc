#pragma once
// Tracer descriptions of the run and the per-tracer state of a sub-model.
#include <memory>
#include <string>
#include <vector>

#include "framework/zonetable.h"

namespace tamsel {

class zonalstatistic;

constexpr int kMaxTracers = 9;

// One tracer of "[substance_transport]".
struct tracer_info {
    std::string short_name;  // 3 lower-case characters
    int radioactive = 0;
    int evaporating = 0;
    double min_conc = 0;
    double max_conc = 0;
    double half_time = 0;  // days; -9999 when the tracer does not decay
    double gwini = 0;
    double soilini = 0;
    // Kept as read: every module keeps the decay factor of its own time step
    // in its tracer records, so modules with different steps stay right.
    double decay_factor = 0;
    double routing_decay_factor = 0;
    std::string path;
    std::string statext;
    std::string gridext;
    int statcode = 0;
    int gridcode = 0;
};

// Decay factor of one step of timeStepMinutes for a half-life in days
// (1.442695041111 = 1 / ln 2).
double TracerDecayFactor(double timeStepMinutes, double halfLifeDays);

// A module's file of one tracer, "%s%.3s%.5s.%.3s": the tracer's path, its
// short name, the module name and the extension (cut to extensionLength;
// the soil model keeps it whole).
std::string TracerFileName(const tracer_info& info, const std::string& module, const std::string& extension,
                           std::size_t extensionLength = 3);

// A sub-model's state of one tracer. The grids belong to the sub-model,
// which allocated them with its matrix allocation; CloseTracerStatistics
// releases them.
struct TracerRecord {
    TracerRecord();
    ~TracerRecord();
    TracerRecord(TracerRecord&&) noexcept;
    TracerRecord& operator=(TracerRecord&&) noexcept;

    std::vector<zone_entry> zones;  // [0..zone count]
    std::unique_ptr<zonalstatistic> statistics;
    std::string statistics_file;
    std::string concstor_file;
    int concstor_index = 0;
    int concflux_index = 0;
    float** concstor = nullptr;
    float** input = nullptr;  // set by the module's own post-initialisation
    float** concflux = nullptr;
    // This module's factor per step; 1 for a tracer that does not decay.
    double decay_factor = 1;
};

}  // namespace tamsel
