/*
 * Moves soil columns to a groundwater table prescribed from outside, books the water this adds or
 * removes, and sums the water a pump could draw. ApplyExternalGWTable walks the grid and hands a
 * cell's column to ApplyExternalTableToColumn, which rewrites water content, groundwater layer and
 * table distance in place. ComputeMaxPumping reads its start layer from the same level grid, so
 * run after a move it reflects the new table. Both rest on the drainable porosity of a layer, and
 * both skip cells without a soil entry.
 */
#include "soil/external_gwtable.h"

#include <algorithm>

namespace tamsel {

namespace {

constexpr double kDrainableSuction = 3.45;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

double Drainable(const soil_entry& soil, int k) { return DrainablePorosity(soil, k); }

// The soil entry of a cell; null for an index outside the table.
const soil_entry* SoilOf(SoilTableSpan table, float index) {
    // The cast cuts the fraction, so 3.7 picks entry 3. Entry 0 is refused because its code holds
    // the table's count.
    const int i = static_cast<int>(index);
    if (i < 1 || U(i) >= table.size()) return nullptr;
    return &table[U(i)];
}

}  // namespace

double DrainablePorosity(const soil_entry& soil, int k) {
    return soil.theta_sat[U(k)] - soil.GetThetaForSuction(k, kDrainableSuction);
}

double ApplyExternalTableToColumn(const soil_entry& soil, float* theta, const float* geodetic, float& level,
                                  float& distance, float& table) {
    const int n = soil.LayerCount;
    const int L = std::clamp(static_cast<int>(level), 1, n);
    const double z0 = geodetic[0];
    const double zt = z0 + distance;
    double b = table;
    double added = 0;  // m of water
    // The balance follows the stored values, so it matches the grid exactly.
    auto set = [&](int l, double value) {
        const std::size_t k = U(l);
        const double before = theta[k];
        // The lower bound is the smaller of old and residual content, so a layer already drier
        // than residual stays where it is instead of gaining water while it drains.
        value = std::max(std::min(value, soil.theta_sat[k]), std::min(before, soil.theta_res[k]));
        theta[k] = static_cast<float>(value);
        added += soil.thickness[k] * (static_cast<double>(theta[k]) - before);
    };
    auto content = [&](int l) { return static_cast<double>(theta[U(l)]); };
    auto thickness = [&](int l) { return soil.thickness[U(l)]; };

    // Falling table. With 1 m layers below a surface at 100, a fall from 99.5 to 97.4 takes half
    // the drainable water of layer 1, all of layer 2 and 0.6 of layer 3, which becomes the
    // groundwater layer.
    if (b < zt) {
        int k = 0;
        for (int j = L; j <= n; ++j)
            if (geodetic[j] <= b) {
                k = j;
                break;
            }
        if (k == 0) {
            b = geodetic[n];
            table = geodetic[n];
            k = n;
        }
        if (k == L) {
            set(L, content(L) - (zt - b) * Drainable(soil, L) / thickness(L));
        } else {
            set(L, content(L) - (zt - geodetic[L]) * Drainable(soil, L) / thickness(L));
            for (int l = L + 1; l < k; ++l) set(l, content(l) - Drainable(soil, l));
            set(k, content(k) - (geodetic[k - 1] - b) * Drainable(soil, k) / thickness(k));
        }
        level = static_cast<float>(k);
    } else {
        int t = L;
        if (L >= 2 && b > geodetic[L - 1]) {
            t = 1;
            // Searching upward finds the layer that holds b. If b lies above the surface no layer
            // matches, t stays 1, and set() cuts the overfilled content to saturation.
            for (int j = L - 1; j >= 1; --j)
                if (b <= geodetic[j - 1]) {
                    t = j;
                    break;
                }
            // the layers below the new table fill up, the table layer from its bottom to b
            for (int l = L; l > t; --l) set(l, soil.theta_sat[U(l)]);
            const double sat = soil.theta_sat[U(t)];
            set(t, content(t) + (b - geodetic[t]) * (sat - content(t)) / thickness(t));
        } else {
            const double sat = soil.theta_sat[U(L)];
            set(L, content(L) + (b - zt) * (sat - content(L)) / thickness(L));
        }
        level = static_cast<float>(t);
    }
    // the table stands at the surface at most
    distance = static_cast<float>(std::min(0.0, b - z0));
    return 1000 * added;
}

double MaxPumpingOfColumn(const soil_entry& soil, int level) {
    double sum = 0;
    // The last layer is left out, so a table standing in it yields 0. With level 3 of 5 layers,
    // layers 3 and 4 count.
    for (int k = std::max(level, 1); k <= soil.LayerCount - 1; ++k)
        sum += 1000 * soil.thickness[U(k)] * Drainable(soil, k);
    return sum;
}

bool ApplyExternalGWTable(const SoilStateGrids& g, SoilTableSpan soilTable, int rows, int cols,
                          float nodata, const std::function<bool(int, int)>& validCell, bool& applied) {
    const bool first = !applied;
    applied = true;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            if (!validCell(r, c)) {
                g.balance[r][c] = g.baseflow[r][c] = g.distance[r][c] = nodata;
                continue;
            }
            const soil_entry* soil = SoilOf(soilTable, g.soil_types[r][c]);
            // The negated comparison also catches NaN. Such a cell gets a zero balance and keeps
            // its column and base flow.
            if (!(g.external_table[r][c] > nodata) || !soil) {
                g.balance[r][c] = 0;
                continue;
            }
            // Level, distance and external table go in by reference, so a table below the profile
            // is also corrected in the external grid itself.
            g.balance[r][c] = static_cast<float>(ApplyExternalTableToColumn(
                *soil, g.theta[r][c], g.geodetic[r][c], g.level[r][c], g.distance[r][c], g.external_table[r][c]));
            g.baseflow[r][c] = 0;
        }
    return first;
}

void ComputeMaxPumping(const SoilStateGrids& g, SoilTableSpan soilTable, int rows, int cols,
                       float nodata, const std::function<bool(int, int)>& validCell) {
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            const soil_entry* soil = validCell(r, c) ? SoilOf(soilTable, g.soil_types[r][c]) : nullptr;
            g.max_pumping[r][c] =
                soil ? static_cast<float>(MaxPumpingOfColumn(*soil, static_cast<int>(g.level[r][c]))) : nodata;
        }
}

}  // namespace tamsel
