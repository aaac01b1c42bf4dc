#pragma once
// A loam column (Carsel and Parrish 1988) of 10 layers, 0.05, 0.15 and
// 8 x 0.2 m, surface at 0 m, with the van Genuchten and Mualem (tau 0.5)
// closed forms the tests compare against.
#include <cmath>
#include <vector>

#include "control/soil_table.h"
#include "soil/column_work.h"

namespace tamsel::test {

constexpr double kLoamRes = 0.078, kLoamSat = 0.43, kLoamAlpha = 3.6, kLoamN = 1.56, kLoamKsat = 2.889e-6;
constexpr int kLoamLayers = 10;

inline double LoamM() { return 1 - 1 / kLoamN; }
// van Genuchten (1980) effective saturation and water content at suction h (m).
inline double LoamSe(double h) { return std::pow(1 + std::pow(kLoamAlpha * h, kLoamN), -LoamM()); }
inline double LoamTheta(double h) { return kLoamRes + (kLoamSat - kLoamRes) * LoamSe(h); }
// Mualem (1976): Se^tau (1 - (1 - Se^(1/m))^m)^2.
inline double LoamKr(double h) {
    const double se = LoamSe(h), m = LoamM();
    const double inner = 1 - std::pow(1 - std::pow(se, 1 / m), m);
    return std::sqrt(se) * inner * inner;
}

inline double LoamThickness(int layer) { return layer <= 1 ? 0.05 : layer == 2 ? 0.15 : 0.2; }

inline soil_entry LoamSoil() {
    soil_entry s;
    s.AllocateLayerLists(kLoamLayers, false);
    for (int j = 0; j <= kLoamLayers; ++j) {
        const auto k = static_cast<std::size_t>(j);
        s.ksat[k] = kLoamKsat;
        s.thickness[k] = LoamThickness(j);
        s.theta_sat[k] = kLoamSat;
        s.theta_res[k] = kLoamRes;
        s.alpha[k] = kLoamAlpha;
        s.Par_n[k] = kLoamN;
        s.Par_m[k] = LoamM();
        s.Par_tau[k] = 0.5;
    }
    s.maxratio = 1000;
    s.BuildRetentionTables();
    return s;
}

// The column with every layer at theta, level and distance as given.
struct LoamColumn {
    soil_entry soil = LoamSoil();
    SoilColumnState state;
    SoilColumnWork work;
    SoilColumnSettings settings;
    SoilColumnCell cell;
    LinkedRiver river;

    explicit LoamColumn(double theta = 0.3, double level = 10, double distance = -1.7) {
        state.Resize(kLoamLayers);
        work.Resize(kLoamLayers, 1);
        state.geodetic[0] = 0;
        for (int j = 1; j <= kLoamLayers; ++j) {
            const auto k = static_cast<std::size_t>(j);
            state.geodetic[k] = state.geodetic[k - 1] - LoamThickness(j);
            state.theta[k] = theta;
            state.head[k] = 0.5 * (state.geodetic[k - 1] + state.geodetic[k]);
        }
        state.level = level;
        state.distance = distance;
        settings.cellsize = 100;
        work.substep_s = 600;
        work.substep_ms = 600000;
    }
    // Start of an iteration: the start contents and iterates from theta.
    void StartFromTheta() {
        for (int j = 0; j <= kLoamLayers; ++j) {
            const auto k = static_cast<std::size_t>(j);
            work.theta_start[k] = work.theta_iter[k] = work.theta_prov[k] = state.theta[k];
        }
    }
    double Water() const {
        double sum = 0;
        for (int j = 1; j <= kLoamLayers; ++j) sum += soil.thickness[static_cast<std::size_t>(j)] * state.theta[static_cast<std::size_t>(j)];
        return sum;
    }
};

}  // namespace tamsel::test
