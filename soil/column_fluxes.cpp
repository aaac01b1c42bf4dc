// Heads, conductivities, layer fluxes, the two flux limiters and the update
// of the water contents of one soil column.
#include <bit>
#include <cstdint>
#include <algorithm>
#include <cmath>

#include "soil/column_work.h"

namespace tamsel {

namespace {

// Heads closer than this count as equal when the limiter tests for a crossing.
constexpr double kHeadTolerance = 0.001;
constexpr int kMaxHalvings = 50;
// m; the heads' rounding is below 1e-12 m
constexpr double kCrossingMargin = 1e-9;
// Suction below which a layer no longer gives interflow or drain water.
constexpr double kDrainableSuction = 3.45;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// From start (within 1..n) down while the next layer has a source or a sink.
int SearchDown(const SoilColumnWork& w, int start) {
    const int n = w.layers;
    int e = std::clamp(start, 1, n);
    while (e < n && (w.source_rate[U(e + 1)] > 0 || w.sink_rate[U(e + 1)] > 0)) ++e;
    return e;
}

double Centre(const SoilColumnState& s, int i) { return 0.5 * (s.geodetic[U(i - 1)] + s.geodetic[U(i)]); }

}  // namespace

void SoilColumnState::Resize(int layers) {
    const std::size_t n = U(layers) + 1;
    theta.assign(n, 0.0);
    head.assign(n, 0.0);
    geodetic.assign(n, 0.0);
}

void SoilColumnWork::Resize(int soilLayers, int landuseLayers) {
    layers = soilLayers;
    const std::size_t n = U(soilLayers) + 1;
    for (std::vector<double>* a : {&theta_start, &theta_iter, &theta_prov, &suction_start, &interflow_rate,
                                   &source_rate, &sink_rate, &uptake_rate, &evap_rate, &gw_fill_rate,
                                   &gw_release_rate, &macro_capacity, &etr_rate, &q})
        a->assign(n, 0.0);
    for (std::vector<int>* a : {&head_hint, &krel_hint_upper, &krel_hint_lower, &limit_hint_upper, &limit_hint_lower})
        a->assign(n, 0);
    pot_transp_sub.assign(U(landuseLayers) + 1, 0.0f);
    transp_taken.assign(U(landuseLayers) + 1, 0.0f);
    Clear();
}

void SoilColumnWork::Clear() {
    for (std::vector<double>* a : {&theta_start, &theta_iter, &theta_prov, &suction_start, &uptake_rate,
                                   &evap_rate, &gw_release_rate, &macro_capacity, &etr_rate})
        std::fill(a->begin(), a->end(), 0.0);
    std::fill(pot_transp_sub.begin(), pot_transp_sub.end(), 0.0f);
    std::fill(transp_taken.begin(), transp_taken.end(), 0.0f);
    deepest_root_layer = clay_layer = 0;
    max_root_depth = mean_suction = 0;
    ClearFluxes();
}

void SoilColumnWork::ClearFluxes() {
    for (std::vector<double>* a : {&q, &interflow_rate, &source_rate, &sink_rate, &gw_fill_rate})
        std::fill(a->begin(), a->end(), 0.0);
    direct_runoff = interflow = drainage_rate = river_infiltration = river_exfiltration = 0;
    river_record = 0;
}

int HeadRuleBottom(const SoilColumnWork& w, int deepestRoot, int level) {
    return std::min(SearchDown(w, std::max(deepestRoot, level)) + 2, w.layers - 1);
}

int FluxRuleBottom(const SoilColumnWork& w, int deepestRoot, int level) {
    return std::min(SearchDown(w, std::max(deepestRoot, level + 1)), w.layers - 1);
}

int LimiterRuleBottom(const SoilColumnWork& w, int deepestRoot, int level) {
    return std::min(SearchDown(w, std::max(deepestRoot, level + 3)) + 2, w.layers);
}

int UpdateRuleBottom(const SoilColumnWork& w, int deepestRoot, int level) {
    return std::min(SearchDown(w, std::max(deepestRoot, level)) + 2, w.layers);
}

double DarcyFlux(double k, double upperHead, double lowerHead, double upperThickness, double lowerThickness) {
    return k * (upperHead - lowerHead) / (-(upperThickness + lowerThickness) / 2);
}

double BoundaryConductivity(const soil_entry& soil, int b, int level, double k1, double k2) {
    const double ratio = soil.maxratio;
    // a ratio limit of 0 or less would divide by it; such a soil has none
    if (ratio > 0) {
        if (k1 > k2 * ratio)
            k2 = k1 / ratio;
        else if (k1 * ratio < k2)
            k1 = k2 / ratio;
    }
    if (k1 == 0)
        k1 = k2;
    else if (k2 == 0)
        k2 = k1;
    const double K1 = k1 * soil.ksat[U(b)], K2 = k2 * soil.ksat[U(b + 1)];
    if (b >= level - 1) {
        if (K1 == 0 && K2 == 0) return 0;
        const double d1 = soil.thickness[U(b)], d2 = soil.thickness[U(b + 1)];
        return K1 * K2 * (d1 + d2) / (K2 * d1 + K1 * d2);
    }
    return std::max(K1, K2);
}

void ComputeHeadsAndConductivities(int iteration, int deepestRoot, const soil_entry& soil, SoilColumnState& s,
                                   SoilColumnWork& w) {
    const int L = s.Level();
    const int last = HeadRuleBottom(w, deepestRoot, L);
    const double zt = s.TableHeight();
    for (int i = 1; i <= last; ++i) {
        const std::size_t k = U(i);
        if (iteration == 0) w.suction_start[k] = soil.GetSuctionForTheta(i, w.theta_start[k]);
        const double suction = (soil.GetSuctionForTheta(i, w.theta_iter[k], w.head_hint[k]) + w.suction_start[k]) / 2;
        w.mean_suction = suction;
        const double z = Centre(s, i);
        if (i < L) {
            s.head[k] = z - suction;
        } else if (i == L) {
            s.head[k] = (s.geodetic[k] <= zt && zt <= s.geodetic[k - 1]) ? zt : z - suction;
        } else {
            const double tableHead = s.head[U(L)];
            s.head[k] = z < tableHead ? tableHead : z - suction;
        }
    }
}

namespace {

// Lateral outflow of layer b above the table, drain flow included.
double LayerInterflow(int b, const soil_entry& soil, const SoilColumnSettings& settings, const SoilColumnCell& cell,
                      const SoilColumnState& s, SoilColumnWork& w) {
    const std::size_t k = U(b);
    if (s.geodetic[k] - s.head[k] >= kDrainableSuction) return 0;
    const double available = std::max(
        0.0, (w.theta_iter[k] - soil.GetThetaForSuction(b, kDrainableSuction)) * soil.thickness[k] / w.substep_s);
    const double krel = soil.GetKrelForTheta(b, w.theta_iter[k]);
    double rate = 0;
    if (soil.ksat[k + 1] < soil.ksat[k])
        // a slope below 0 (nodata where the terrain has none) drives no
        // interflow: a negative rate would bring water from nowhere
        rate = krel * soil.ksat[k] * soil.thickness[k] * cell.channel_density *
               std::clamp(cell.tangens_beta, 0.0, 1.0);
    // a spacing of 0 or less has no drains to flow to
    if (settings.drainage && b == cell.drainage_level && cell.drain_spacing > 0) {
        const double spacing = cell.drain_spacing;
        const double drain = std::min(
            2 * krel * soil.ksat[k] * soil.thickness[k] / spacing * settings.cellsize / spacing, available);
        w.drainage_rate = drain;
        rate += drain;
    }
    return std::min(rate, available);
}

}  // namespace

void ComputeLayerFluxes(int deepestRoot, const soil_entry& soil, const SoilColumnSettings& settings,
                        const SoilColumnCell& cell, const LinkedRiver& river, SoilColumnState& s, SoilColumnWork& w) {
    w.q[0] = -w.input_rate;
    if (settings.groundwater_module) RiverSoilExchange(soil, settings, cell, river, s, w);
    const int L = s.Level();
    const int last = FluxRuleBottom(w, deepestRoot, L);
    const int clay = w.clay_layer;
    w.drainage_rate = 0;
    for (int b = 1; b <= last; ++b) {
        const std::size_t k = U(b);
        double K;
        if (clay > 0 && (b == clay || b + 1 == clay)) {
            const std::size_t c = U(clay);
            K = settings.k_sat_clay * soil.GetKrelForTheta(b, (w.theta_start[c] + w.theta_iter[c]) / 2);
        } else if (b <= L) {
            const double k1 = soil.GetKrelForTheta(b, (w.theta_start[k] + w.theta_iter[k]) / 2, w.krel_hint_upper[k]);
            const double k2 =
                soil.GetKrelForTheta(b, (w.theta_start[k + 1] + w.theta_iter[k + 1]) / 2, w.krel_hint_lower[k]);
            K = BoundaryConductivity(soil, b, L, k1, k2);
        } else {
            K = soil.ksat[k];
        }
        w.q[k] = DarcyFlux(K, s.head[k], s.head[k + 1], soil.thickness[k], soil.thickness[k + 1]);
        w.interflow_rate[k] = b < L ? LayerInterflow(b, soil, settings, cell, s, w) : 0;
    }
    // the reach of the rule may shrink between passes: nothing stale below it
    for (int b = last + 1; b <= w.layers; ++b) w.q[U(b)] = w.interflow_rate[U(b)] = 0;
    for (int b = 1; b <= last; ++b) w.q[U(b)] = LimitFluxByHeads(b, soil, s, w);
}

double LimitFluxByHeads(int i, const soil_entry& soil, const SoilColumnState& s, SoilColumnWork& w) {
    const std::size_t k = U(i);
    const double dt = w.substep_s;
    const double d1 = soil.thickness[k], d2 = soil.thickness[k + 1];
    const double above = w.q[k - 1], below = w.q[k + 1] - w.interflow_rate[k + 1];
    const double interflow = w.interflow_rate[k];
    double flux = w.q[k];
    auto upper = [&](double f) { return w.theta_start[k] + (flux * f - interflow * f - above) * dt / d1; };
    auto lower = [&](double f) { return w.theta_start[k + 1] + (below - flux * f) * dt / d2; };

    if (upper(1) > soil.theta_sat[k] && flux > 0) {
        const double v = std::fabs((soil.theta_sat[k] - w.theta_start[k]) * d1 / dt) / flux;
        flux = v < 1 ? v * flux : 0;
    }
    const double z1 = Centre(s, i), z2 = Centre(s, i + 1);
    const bool downward = s.head[k] > s.head[k + 1], upward = s.head[k] < s.head[k + 1];
    double h1 = 0, h2 = 0;
    auto trial = [&](double f) {
        h1 = z1 - soil.GetSuctionForTheta(i, upper(f), w.limit_hint_upper[k]);
        h2 = z2 - soil.GetSuctionForTheta(i, lower(f), w.limit_hint_lower[k]);
        return (downward && h2 > h1 + kHeadTolerance) || (upward && h2 < h1 - kHeadTolerance);
    };
    if (!trial(1)) return flux;

    // Where the heads cross at the halving's first factor (1/2) and at its
    // last (2^-50), they cross at every factor it tries, and it ends at the
    // last: each head moves one way with the factor when flux and
    // flux - interflow share their sign, and the margin lies far above the
    // rounding of the heads. This is the common case (most limited fluxes
    // cannot flow at all), and it costs two trials instead of fifty.
    const double smallest = std::ldexp(1.0, -kMaxHalvings);
    const double net = flux - interflow;
    if ((flux >= 0 && net >= 0) || (flux <= 0 && net <= 0)) {
        auto clearly = [&](double f) {
            trial(f);
            const double gap = kHeadTolerance + kCrossingMargin;
            return (downward && h2 - h1 > gap) || (upward && h1 - h2 > gap);
        };
        if (clearly(0.5) && clearly(smallest)) {
            w.interflow_rate[k] = interflow * smallest;
            return flux * smallest;
        }
    }

    // One factor on flux and interflow: smaller while the heads cross, larger
    // once they do not.
    double f = 1, step = 0.5;
    bool crossing = true;
    for (int halving = 0; halving < kMaxHalvings; ++halving) {
        f += crossing ? -step : step;
        crossing = trial(f);
        if (std::fabs(h2 - h1) <= kHeadTolerance) break;
        step /= 2;
    }
    w.interflow_rate[k] = interflow * f;
    return flux * f;
}

int LimitFluxesToStorage(int passes, int deepestRoot, const soil_entry& soil, const SoilColumnSettings& settings,
                         const SoilColumnState& s, SoilColumnWork& w) {
    const int n = w.layers;
    const int bottom = LimiterRuleBottom(w, deepestRoot, s.Level());
    const double dt = w.substep_s;
    const bool riverIn = settings.groundwater_module && settings.surface_water_interaction >= 2;
    const bool riverOut = settings.groundwater_module && settings.surface_water_interaction >= 1;
    // A pass is a function of the fluxes alone: once a pass leaves every one
    // as it was (bit for bit), the passes left would repeat it. The river
    // totals only take its cuts, but a cut below a source's rounding can
    // still move them, and the passes left would move them again.
    auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    int pass = 1;
    for (; pass <= passes; ++pass) {
        const double riverIn0 = w.river_infiltration, riverOut0 = w.river_exfiltration;
        bool outside = false, changed = false;
        for (int j = bottom; j >= 1; --j) {
            const std::size_t k = U(j);
            double F = w.q[k - 1], D = w.q[k];
            double& interflow = w.interflow_rate[k];
            double& sink = w.sink_rate[k];
            double& source = w.source_rate[k];
            const double interflow0 = interflow, sink0 = sink, source0 = source;
            const double d = soil.thickness[k];
            const double sat = soil.theta_sat[k], res = soil.theta_res[k];
            w.theta_prov[k] = w.theta_start[k] + (D - F - interflow - sink + source) * dt / d;
            const double prov = w.theta_prov[k];

            // River water taken back from the layer's source, at most amount.
            auto cutSource = [&](double amount) {
                if (!riverIn || !(source > 0) || !(amount > 0)) return 0.0;
                const double cut = std::min(source, amount);
                source -= cut;
                w.river_infiltration -= cut;
                return cut;
            };
            // An excess flux taken from the layer's outflows; what is left.
            auto absorb = [&](double excess) {
                if (interflow > 0) {
                    const double cut = std::min(interflow, excess);
                    interflow -= cut;
                    return excess - cut;
                }
                if (riverOut && sink > 0) {
                    const double cut = std::min(sink, excess);
                    sink -= cut;
                    w.river_exfiltration -= cut;
                    return excess - cut;
                }
                return excess;
            };

            if (prov > sat) {
                outside = true;
                const double x = (prov - sat) * d / dt;
                if (F > 0 && D < 0) {
                    cutSource(x);
                } else if (F > 0) {
                    D -= x;
                    if (D < 0) D += cutSource(-D);
                } else if (D > 0) {
                    F += x;
                    if (F > 0) {
                        D -= F;
                        F = 0;
                        if (D < 0) D += cutSource(-D);
                    }
                } else {
                    F += x;
                    if (F > 0) F -= cutSource(F);
                }
            } else if (prov < res) {
                outside = true;
                const double x =
                    (w.theta_start[k] <= res ? w.theta_start[k] - prov : res - prov) * d / dt;
                if (F <= 0 && D <= 0) {
                    const double old = D;
                    D += x;
                    if (D > 0) {
                        const double rest = absorb(D);
                        D = rest == D ? old : rest;
                    }
                } else if (F > 0 && D > 0) {
                    F -= x;
                    if (F < 0) F = -absorb(-F);
                } else if (F <= 0) {
                    if (interflow > 0) {
                        interflow = std::max(0.0, interflow - x);
                    } else if (riverOut && sink > 0) {
                        const double cut = std::min(sink, x);
                        sink -= cut;
                        w.river_exfiltration -= cut;
                    }
                } else {
                    F -= x;
                    if (F < 0) {
                        D -= F;
                        F = 0;
                        if (D > 0) D = absorb(D);
                    }
                }
                if (interflow < 0) interflow = 0;
            }
            changed = changed || !same(F, w.q[k - 1]) || (j < n && !same(D, w.q[k])) || !same(interflow, interflow0) ||
                      !same(sink, sink0) || !same(source, source0);
            w.q[k - 1] = F;
            // the profile has no boundary below its last layer
            if (j < n) w.q[k] = D;
        }
        if (!outside) return pass;
        if (!changed && same(riverIn0, w.river_infiltration) && same(riverOut0, w.river_exfiltration))
            return passes + 1;
    }
    return pass;
}

double UpdateTheta(int iteration, int deepestRoot, const soil_entry& soil, SoilColumnState& s, SoilColumnWork& w) {
    const int n = w.layers;
    const int L = s.Level();
    // Every layer whose boundary fluxes were computed or limited is updated,
    // so no flux leaves one layer without reaching the next.
    int bottom = std::max({UpdateRuleBottom(w, deepestRoot, L), LimiterRuleBottom(w, deepestRoot, L),
                           FluxRuleBottom(w, deepestRoot, L) + 1});
    bottom = std::min(bottom, n);
    if (bottom < n && w.q[U(bottom)] != 0) ++bottom;
    const double dt = w.substep_s;
    double largest = 0;
    for (int j = 1; j <= bottom; ++j) {
        const std::size_t k = U(j);
        const double updated = w.theta_start[k] + (w.q[k] - w.q[k - 1] - w.interflow_rate[k] - w.sink_rate[k] +
                                                   w.source_rate[k]) * dt / soil.thickness[k];
        const double previous = s.theta[k];
        if (iteration <= 3) {
            w.theta_iter[k] = (previous + updated) / 2;
        } else {
            const double m = iteration - 3;
            w.theta_iter[k] = (m * w.theta_iter[k] + updated) / (m + 1);
        }
        s.theta[k] = updated;
        largest = std::max(largest, std::fabs(previous - updated));
    }
    return largest;
}

}  // namespace tamsel
