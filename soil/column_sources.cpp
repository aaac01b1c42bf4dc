// Sources and sinks of one soil column in one substep: root uptake and soil
// evaporation, macropores, the exchange with a river, groundwater recharge.
#include <algorithm>
#include <cmath>

#include "soil/column_work.h"

namespace tamsel {

namespace {

// Suction at which RiverSoilExchange reads the retention table of the table layer; water held
// above that content counts as drainable.
constexpr double kDrainableSuction = 3.45;
// A root tip this close below a layer bottom ends in that layer.
constexpr double kDepthTolerance = 1e-9;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Spreads the demand over the root layers as shares summing to 1, cuts them by moisture stress,
// then sets soil evaporation. uptake_rate and evap_rate[1] are overwritten by a call, while
// etr_rate adds up over calls.
int RootWaterUptake(const RootParameters& p, const soil_entry& soil, double& rootDepth, double coverage,
                    double potTranspirationRate, double potEvaporationRate, int level, const SoilColumnState& s,
                    SoilColumnWork& w) {
    const int n = w.layers;
    const double dt = w.substep_s;
    double profile = 0;
    for (int i = 1; i <= n; ++i) profile += soil.thickness[U(i)];
    // roots reach at least into layer 1 and never below the profile
    const double R = std::min(std::max(rootDepth, soil.thickness[1]), profile);
    rootDepth = R;

    // The array first holds dimensionless shares and becomes rates only in the last layer loop, so
    // no scratch vector is needed.
    std::vector<double>& weight = w.uptake_rate;
    int roots = 0;
    double top = 0, sum = 0;
    for (int i = 1; i <= n; ++i) {
        const double bottom = top + soil.thickness[U(i)];
        const double part = std::min(bottom, R) - top;
        const double c = top + part / 2;
        // Thickness share times a linear decline to 0 at the root tip, times the root_dist shape.
        // With root_dist 0, R = 1 and two 0.5 m layers this gives 0.375 and 0.125, normalised to
        // 0.75 and 0.25.
        weight[U(i)] = (part / R) * (1 - c / R) * (c * p.root_dist / R + 1);
        sum += weight[U(i)];
        roots = i;
        if (R <= bottom + kDepthTolerance) break;
        top = bottom;
    }
    // The shared array may still hold an earlier call's rates below these roots.
    for (int i = roots + 1; i <= n; ++i) weight[U(i)] = 0;
    if (sum > 0)
        for (int i = 1; i <= roots; ++i) weight[U(i)] /= sum;

    double unmet = 0;
    for (int i = 1; i <= roots; ++i) {
        const std::size_t k = U(i);
        const double theta = s.theta[k], sat = soil.theta_sat[k], res = soil.theta_res[k];
        double dry = soil.GetThetaForSuction(i, p.h_redu_dry);
        // The fallback lies a third of the way from residual to saturated content, e.g. 0.06 and
        // 0.45 give 0.19, which keeps the divisor dry - res above 0 when sat exceeds res.
        if (dry <= res) dry = (2 * res + sat) / 3;
        const double wet = p.t_redu_wet * sat;
        double f = 1;
        if (theta > wet) {
            // from 1 at the wet threshold to the limit at saturation
            const double x = std::min(theta, sat);
            // With sat 0.4, wet 0.36, limit 0.5 and theta 0.38 the factor is (0.02 + 0.01) / 0.04
            // = 0.75.
            f = sat > wet ? ((sat - x) + p.limit_redu_wet * (x - wet)) / (sat - wet) : 1;
        } else if (theta < dry) {
            f = theta > res ? (theta - res) / (dry - res) : 0;
        }
        if (!(f < 1)) continue;
        const double removed = (1 - f) * weight[k];
        weight[k] -= removed;
        // Demand moves only downward, and only from layers above the table layer. The loop then
        // applies the next layer's own stress factor to the enlarged share.
        if (i < roots && i < level) {
            // the next layer takes over at most twice its own share
            double& next = weight[k + 1];
            if (removed <= 2 * next) {
                next += removed;
            } else {
                // With 0.75 removed and a next share of 0.25, 0.5 is handed on, the next share
                // becomes 0.75 and 0.25 stays unmet.
                unmet += removed - 2 * next;
                next *= 3;
            }
        } else {
            unmet += removed;
        }
    }
    for (int i = 1; i <= roots; ++i) {
        const std::size_t k = U(i);
        w.uptake_rate[k] = coverage * potTranspirationRate * weight[k];
        w.etr_rate[k] += w.uptake_rate[k];
    }

    const double theta1 = s.theta[1], sat1 = soil.theta_sat[1], d1 = soil.thickness[1];
    const double a = (sat1 - theta1) / sat1;
    // Unmet transpiration joins the evaporation demand. The moisture factor is 1 at saturation,
    // 0.75 at half saturation and 0 when dry.
    double e = (potTranspirationRate * unmet * coverage + potEvaporationRate) * (1 - a * a);
    if (theta1 <= (coverage * w.uptake_rate[1] + e) * dt / d1) e = (1 - coverage) * theta1 * d1 / dt;
    // The cap means unmet transpiration can offset the moisture reduction but never lift
    // evaporation above its potential rate.
    w.evap_rate[1] = std::min(e, potEvaporationRate);
    w.etr_rate[0] += w.evap_rate[1];
    return roots;
}

// Works in two passes: capacities from the surface down, then filling from the deepest reached
// layer up. It changes theta and inputRate directly; at or below the threshold it returns before
// touching either.
double MacroporeInfiltration(double substepMs, double& inputRate, const soil_entry& soil, SoilColumnState& s,
                             SoilColumnWork& w) {
    if (inputRate <= soil.PMacroThresh) return 0;
    const int n = w.layers;
    int deepest = 0;
    double depth = 0;
    for (int j = 1; j <= n; ++j) {
        const double centre = depth + soil.thickness[U(j)] / 2;
        // A layer counts when its centre lies above the macropore depth. If not even layer 1 does,
        // deepest stays 0 and nothing is taken.
        if (!(centre < soil.MacroDepth)) break;
        // The capacity changes by the factor CapacityRedu per metre of depth: 0.5 halves it at 1
        // m.
        w.macro_capacity[U(j)] = soil.MacroCapacity * std::pow(soil.CapacityRedu, centre);
        deepest = j;
        depth += soil.thickness[U(j)];
    }
    const double dt = substepMs;
    double g = std::min(soil.MacroCapacity, inputRate - soil.PMacroThresh);
    double total = 0;
    for (int j = deepest; j >= 1 && g > 0; --j) {
        const std::size_t k = U(j);
        const double d = soil.thickness[k];
        const double free = (soil.theta_sat[k] - s.theta[k]) * d * 1000;
        if (!(free > 0)) continue;
        // Example in mm per substep: 5 arriving, 2 free and a capacity of 3 saturate the layer and
        // send 3 upward; with 4 free it takes 3 and sends 2.
        const double capacity = w.macro_capacity[k];
        // volumes against volumes: a layer never takes more than its free pores
        if (g * dt > free && free < capacity * dt) {
            s.theta[k] = soil.theta_sat[k];
            total += free;
            g -= free / dt;
        } else {
            const double taken = g > capacity ? capacity * dt : g * dt;
            s.theta[k] += taken / 1000 / d;
            total += taken;
            g = g > capacity ? g - capacity : 0;
        }
    }
    // Water the layers could not take stays in the input rate for the caller.
    inputRate -= total / dt;
    return total;
}

// Drains the column into the river when the table is above the bed, otherwise feeds it from the
// river. Both directions limit the flow by the mean of start and iterate contents, so the result
// depends on the current iterate.
void RiverSoilExchange(const soil_entry& soil, const SoilColumnSettings& settings, const SoilColumnCell& cell,
                       const LinkedRiver& river, const SoilColumnState& s, SoilColumnWork& w) {
    if (settings.surface_water_interaction < 1) return;
    // Clearing comes before the remaining exits, so a cell that drops out there keeps no rates
    // from an earlier pass.
    std::fill(w.source_rate.begin(), w.source_rate.end(), 0.0);
    std::fill(w.sink_rate.begin(), w.sink_rate.end(), 0.0);
    w.river_infiltration = w.river_exfiltration = 0;
    w.river_record = 0;
    if (settings.lake_flow_control != 0 && settings.lake_flow_control != 1) return;
    if (settings.lake_flow_control == 1 && cell.lake_cell && cell.ponding_storage >= 1.0) return;
    const double depth = cell.river_depth, width = cell.river_width;
    if (!(depth > 0 && width > 0)) return;

    const int n = w.layers;
    const int L = s.Level();
    // A depth exactly on a layer bottom belongs to the layer above it; a depth below the profile
    // gives layer n.
    auto layerAt = [&](double d) {
        double bottom = 0;
        for (int j = 1; j <= n; ++j) {
            bottom += soil.thickness[U(j)];
            if (d <= bottom) return j;
        }
        return n;
    };
    const int bed = layerAt(depth);
    const double z0 = s.geodetic[0], zb = z0 - depth, zt = s.TableHeight();
    const double dt = w.substep_s, cs = settings.cellsize;
    const double kolmation = cell.kolmation;

    if (zt > zb) {
        // The bed area width * cs is spread over the cell area cs * cs, hence width / cs.
        // Conductance 1e-6, 0.5 m of head, width 2 and cell size 100 give 1e-8 m/s.
        double rate = kolmation > 0 ? kolmation * (zt - zb) * width / cs : 0;
        const std::size_t l = U(L);
        const double drainable = (w.theta_start[l] + w.theta_iter[l]) / 2 - soil.GetThetaForSuction(L, kDrainableSuction);
        double left = rate;
        // Each call takes from what is still wanted, so the order of calls sets which layers drain
        // first. A negative drainable content gives 0.
        auto give = [&](int j, double most) {
            const double g = std::min(left, std::max(0.0, most));
            w.sink_rate[U(j)] += g;
            left -= g;
        };
        if (L < bed) {
            give(L, (zt - s.geodetic[l]) * drainable / dt);
            for (int j = L + 1; j <= bed - 1; ++j) give(j, drainable * soil.thickness[U(j)] / dt);
        } else {
            give(bed, (zt - zb) * drainable / dt);
        }
        // Only what the layers could supply is reported; the rest of the demand is dropped.
        w.river_exfiltration = rate - left;
        return;
    }

    if (cell.linked_subbasin < 1 || settings.surface_water_interaction < 2) return;
    // Water depth from flow, speed and width: 2 m3/s at 0.5 m/s over 4 m is 1 m. A river at rest
    // counts as depth 0.
    const double h = river.speed > 0 ? river.flowm3s / river.speed / width : 0;
    const double below = L < bed ? zt : s.head[U(bed)];
    double Q = kolmation > 0 ? std::max(0.0, width * kolmation * (zb + h - below) * cs) : 0;
    // a river already drawn below 0 gives nothing, it takes nothing back
    Q = std::min(Q, std::max(0.0, river.remaining));
    // From m3/s to m/s over the cell: 0.01 m3/s on a 100 m cell is 1e-6 m/s.
    const double rate = Q / cs / cs;
    double left = rate;
    auto fill = [&](int j) {
        const std::size_t k = U(j);
        const double room = std::max(
            0.0, (soil.theta_sat[k] - (w.theta_start[k] + w.theta_iter[k]) / 2) * soil.thickness[k] / dt);
        const double g = std::min(left, room);
        w.source_rate[k] += g;
        left -= g;
    };
    // The bed layer and those down to the table fill first; only the remainder goes to layers
    // above the bed.
    for (int j = bed; j <= L; ++j) fill(j);
    const int surfaceLayer = depth - h <= 0 ? 0 : layerAt(depth - h);
    // With bed layer 5 and the river surface in layer 1, layers 4 and 3 are filled.
    for (int j = bed - 1; j >= surfaceLayer + 2; --j) fill(j);
    w.river_infiltration = rate - left;
    if (w.river_infiltration > 0) w.river_record = cell.linked_subbasin;
}

// Gets recharge as the storage gained by the moving table plus the water that left the saturated
// zone meanwhile. The storage term depends on whether the table stayed in its layer, rose or fell.
double GroundwaterRecharge(double z, int oldLevel, int newLevel, double z0t, bool externalTableApplied,
                           double baseflow, const soil_entry& soil, const SoilColumnSettings& settings,
                           const SoilColumnState& s, const SoilColumnWork& w) {
    const double ms = w.substep_ms, dt = w.substep_s;
    const int L = newLevel, L0 = oldLevel;
    // q is positive upward, so the flux through the top of the table layer changes sign to count
    // downward flow as recharge.
    if (externalTableApplied) return L < 2 ? 0 : -w.q[U(L - 1)] * ms;
    double G = 0;
    const std::size_t l = U(L);
    if (L == L0) {
        const double d = soil.thickness[l], sat = soil.theta_sat[l];
        const double top = s.geodetic[l - 1];
        // the unsaturated part of the layer above the lower of the two tables
        if (z0t < z && top - z0t > 0) {
            // Removes the saturated part below the table and spreads the rest over the part above.
            // For a 1 m layer at 0.3, sat 0.4 and the table 0.25 m up, u is 0.267; a 0.1 m rise
            // then gives 13.3 mm.
            const double u = (d * w.theta_start[l] - (z0t - s.geodetic[l]) * sat) / (top - z0t);
            G = (z - z0t) * (sat - u) * 1000;
        } else if (z < z0t && top - z > 0) {
            const double u = (d * s.theta[l] - (z - s.geodetic[l]) * sat) / (top - z);
            G = (z - z0t) * (sat - u) * 1000;
        }
    } else if (L < L0) {
        for (int j = L + 1; j <= L0; ++j)
            G += (s.theta[U(j)] - w.theta_start[U(j)]) * soil.thickness[U(j)] * 1000;
        // The groundwater's own fill is taken back out of this layer's content before its
        // remaining pore space is counted.
        G += (soil.theta_sat[l] - (s.theta[l] - dt * w.gw_fill_rate[l] / soil.thickness[l])) *
             (z - s.geodetic[l]) * 1000;
    } else {
        const std::size_t o = U(L0);
        // The old table layer counts down to its bottom, which makes this term negative; the
        // layers below it then subtract the water they lost.
        G = (s.geodetic[o] - z0t) * (soil.theta_sat[o] - s.theta[o]) * 1000;
        for (int j = L0 + 1; j <= L; ++j)
            G -= soil.thickness[U(j)] * (w.theta_start[U(j)] - s.theta[U(j)]) * 1000;
    }
    G += (w.gw_fill_rate[0] + baseflow) * ms;
    if (settings.groundwater_module) G += (w.river_exfiltration - w.river_infiltration) * ms;
    return G;
}

}  // namespace tamsel
