/*
 * Builds the initial soil column of a cell and derives depth integrals, groundwater position, base
 * flow and flow-time zones from plain values. InitialGroundwaterLayer chooses the layer i that
 * BuildHydrostaticColumn needs to fill heights, water contents and heads, and FindGroundwaterTable
 * reads the table back from such a column. Layers count downwards from 1 to n, with index 0 for
 * the surface. The functions keep no state; only RunoffMatrix owns memory.
 */
#include "soil/soil_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

double ProfileDepth(const soil_entry& soil, int n) {
    double depth = 0;
    for (int k = 1; k <= n; ++k) depth += soil.thickness[U(k)];
    return depth;
}

}  // namespace

// With 1 m layers and distance -2.5, the bottoms at 1 m and 2 m lie above the table, so i is 2.
// Otherwise n = 11 and iniGwLevel 2 give floor(5) + 1.4999, cut to 6. iniGwLevel above 1 keeps i
// at n - 1 or less, which BuildHydrostaticColumn relies on when it reads layer i + 1.
int InitialGroundwaterLayer(int readCode, double iniGwLevel, int n, double distance, const float* geodetic) {
    if (readCode == 2) {
        const double depth = -distance;
        int i = 0;
        for (int k = 1; k <= n; ++k)
            if (depth > static_cast<double>(geodetic[0]) - geodetic[k]) i = k;
        // Below the profile the lowest layer is the table's: layer n is the
        // one the profile stands on.
        return std::min(i, n - 1);
    }
    return static_cast<int>(std::floor(static_cast<double>(n - 1) / iniGwLevel) + 1.4999);
}

void BuildHydrostaticColumn(const soil_entry& soil, int n, double elevation, int i, float* geodetic, float* theta,
                            float* heads) {
    geodetic[0] = static_cast<float>(elevation);
    for (int k = 1; k <= n; ++k) geodetic[k] = static_cast<float>(geodetic[k - 1] - soil.thickness[U(k)]);
    theta[0] = static_cast<float>(soil.theta_sat[1]);
    // The suction of a layer is the height of its centre above this point. With 1 m layers,
    // elevation 100 and i = 2 the reference is 97.5, so layers 1 and 2 get suctions of 2 and 1 m.
    const double reference = geodetic[i + 1] + soil.thickness[U(i + 1)] / 2;
    for (int k = 1; k <= i; ++k) {
        const double centre = geodetic[k] + soil.thickness[U(k)] / 2;
        theta[k] = static_cast<float>(soil.GetThetaForSuction(k, centre - reference));
    }
    for (int k = i + 1; k <= n; ++k) theta[k] = static_cast<float>(soil.theta_sat[U(k)]);
    heads[0] = geodetic[0];
    for (int k = 1; k <= n; ++k)
        heads[k] = static_cast<float>((static_cast<double>(geodetic[k - 1]) + geodetic[k]) / 2 -
                                      soil.GetSuctionForTheta(k, theta[k]));
}

void FindGroundwaterTable(const soil_entry& soil, int n, const float* theta, const float* geodetic,
                          bool keepDistance, float& level, float& distance, float& thetaGw) {
    thetaGw = theta[1];
    if (!keepDistance) distance = geodetic[n] - geodetic[0];
    level = 0;
    // 0 before the first layer, 1 inside the saturated block, 2 once it has ended. Only a block
    // reaching up from layer n counts: if layer n is unsaturated, a wet layer higher up leaves
    // level at 0.
    int search = 0;
    // From layer n: a column saturated in layer n alone has its table there.
    for (int k = n; k >= 1; --k) {
        const double sat = soil.theta_sat[U(k)];
        if (theta[k] > 0.9995 * sat && search != 2) {
            if (!keepDistance) distance = geodetic[k - 1] - geodetic[0];
            level = static_cast<float>(k);
            thetaGw = theta[k - 1];
            search = 1;
        } else if (search == 1 || static_cast<float>(sat) != theta[n]) {
            search = 2;
        }
    }
}

float LayerMoistureIntegral(double top, double bottom, const soil_entry& soil, int n, const float* theta, int mode,
                            float nodata) {
    if (bottom <= 0 || top < -0.0001) return nodata;
    const double profile = ProfileDepth(soil, n);
    if (bottom > profile - 1e-8) bottom = profile;
    if (bottom - top <= 1e-8) return 0.0f;
    double sum = 0, layerTop = 0;
    for (int k = 1; k <= n; ++k) {
        const double layerBottom = layerTop + soil.thickness[U(k)];
        // Overlap of the layer with the wanted range. For 0.2 to 0.8 m and two 0.5 m layers both
        // parts are 0.3 m; water contents 0.3 and 0.4 then give 0.21 m in mode 1.
        const double part = std::min(bottom, layerBottom) - std::max(top, layerTop);
        if (part > 0) sum += (mode == 1 ? theta[k] : theta[k] / soil.theta_sat[U(k)]) * part;
        layerTop = layerBottom;
    }
    return static_cast<float>(mode == 1 ? sum : sum / (bottom - top));
}

double ColumnWater(const soil_entry& soil, int n, const float* theta) {
    double sum = 0;
    for (int k = 1; k <= n; ++k) sum += theta[k] * soil.thickness[U(k)];
    return sum;
}

float MeanRootZoneSuction(const soil_entry& soil, int n, const float* theta, double rootDepth) {
    const double depth = std::min(rootDepth > 0 ? rootDepth : soil.thickness[1], ProfileDepth(soil, n));
    const float water = LayerMoistureIntegral(0, depth, soil, n, theta, 1, 0.0f);
    return static_cast<float>(soil.GetSuctionForTheta(1, water / depth));
}

int DrainageLevelOf(double depth, const float* geodetic, int n) {
    const double d = depth - 0.01;
    if (!(d > 0)) return 0;
    for (int k = 1; k <= n; ++k)
        if (static_cast<double>(geodetic[0]) - geodetic[k] >= d) return k;
    return n;
}

float BaseflowOfTable(float q0, float distance, float reciprocal) {
    // Handled apart because a distance of 0 times infinity would be NaN.
    if (std::isinf(reciprocal)) return distance < 0 ? 0.0f : q0;
    return q0 * std::exp(distance * reciprocal);
}

int FlowTimeZoneOf(double seconds, double stepMinutes) {
    const double zone = std::ceil(seconds / 60.0 / stepMinutes);
    // The negated test also catches NaN. 3700 s at 60 minutes per step gives zone 2, and 0 s gives
    // zone 1.
    if (!(zone >= 1)) return 1;
    if (zone > std::numeric_limits<int>::max() / 2) return std::numeric_limits<int>::max() / 2;
    return static_cast<int>(zone);
}

void RunoffMatrix::Create(int tracers, int subbasins) {
    data_.assign(U(tracers) + 1, std::vector<float>(U(subbasins) + 1, 0.0f));
    rows_.clear();
    // Row pointers are taken only after data_ has its final size. A new Create makes pointers
    // handed out by Rows() earlier invalid.
    for (auto& row : data_) rows_.push_back(row.data());
}

void RunoffMatrix::Free() {
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<std::vector<float>>().swap(data_);
    std::vector<float*>().swap(rows_);
}

}  // namespace tamsel
