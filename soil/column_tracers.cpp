/*
 * Moves one tracer at a time through a soil column during a substep, then forms runoff
 * concentrations for cells and subbasins. Input enters the surface pool first, the transport
 * carries it down layer by layer, and direct runoff takes its share of what the pool still holds.
 * Amounts leaving a layer come from a copy of the starting contents, while the new contents are
 * written in place. The kind decides in nearly every step whether a stored value is handled as a
 * mass or as a concentration. Cell accumulators collect over the substeps and are turned into
 * outputs at the end.
 */
#include "soil/column_tracers.h"

#include <algorithm>
#include <cmath>

#include "framework/teilmodellklasse.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The same limit for either direction of a flux.
double Limited(const TracerKind& kind, double amount, double flux, double ms) {
    // Evaporating tracers and a limit of 0 or less pass unchanged; beyond here the cap cannot be
    // negative, as std::clamp needs.
    if (kind.evaporating || kind.max_conc <= 0) return amount;
    const double cap = kind.max_conc * std::fabs(flux) * ms;
    return std::clamp(amount, -cap, cap);
}

// Everything one substep's transport needs of a layer.
struct Column {
    const TracerKind& kind;
    const soil_entry& soil;
    const SoilColumnState& s;
    const SoilColumnWork& w;
    // Points into the scratch copy, so an upward flux from layer k + 1 uses the same starting
    // state as a downward one.
    const double* start;

    double Dz(int k) const { return soil.thickness[U(k)]; }
    // Tracer that a flux (m/s, the sign ignored) takes out of layer k.
    double Carried(double flux, int k) const {
        if (kind.evaporating) return start[k] * flux * w.substep_ms;
        const double ts = w.theta_start[U(k)];
        // Avoids dividing by a water content near 0; such a layer gives no tracer.
        if (ts <= 0.001) return 0;
        // The mass leaves in proportion to the water: 1e-6 m/s for 3600 s from 0.1 m at theta 0.3
        // carries 12 % of it.
        return start[k] * (flux * w.substep_s / Dz(k)) / ts;
    }
};

}  // namespace

double SubstepDecay(double stepFactor, int substeps) {
    if (substeps <= 1) return stepFactor;
    // The n-th root makes n substeps multiply back to the step factor: 0.81 over two substeps is
    // 0.9 each.
    return std::pow(stepFactor, 1.0 / substeps);
}

void TracerFpeReport::operator()(int row, int col, int layer, int tracer, double e, double d, double i, double r,
                                 double s) const {
    if (!flag || !module || *flag != 1) return;
#pragma omp critical(tamsel_soil_fpe)
    {
        // Tested again because another thread may have changed the flag while this one waited for
        // the critical section.
        if (*flag == 1) module->ReportFPE(row, col, layer, tracer, e, d, i, r, s);
    }
}

void SoilTracerWork::Resize(int layers, int tracers) {
    start.assign(U(layers) + 1, 0.0);
    boundary.assign(U(layers) + 1, 0.0);
    store.assign(U(layers) + 1, 0.0);
    runoff.assign(U(std::max(tracers, 0)) + 1, TracerCellRunoff{});
}

void TracerGroundwaterBelowTable(const TracerKind& kind, double cg, int level, const soil_entry& soil, int n,
                                 double* store) {
    // Starts at layer 1 at the earliest, so the surface pool in element 0 is never overwritten.
    // The mass assumes saturation: 2 x 0.4 x 0.5 m x 1000 = 400.
    for (int k = std::max(level, 0) + 1; k <= n; ++k)
        store[k] = kind.evaporating ? cg : cg * soil.theta_sat[U(k)] * soil.thickness[U(k)] * 1000.0;
}

void TracerSurfaceInput(const TracerKind& kind, double& pool, bool ponding, double pondMm, double inputMm,
                        double inputConc, double siltingMm, double siltingConc) {
    if (!ponding) siltingMm = 0;
    if (!kind.evaporating) {
        pool += inputMm * inputConc + siltingMm * siltingConc;
        return;
    }
    if (!ponding) {
        // Without a pond no older water remains to mix with, so the input concentration replaces
        // the pool's.
        pool = inputConc;
        return;
    }
    const double total = pondMm + inputMm + siltingMm;
    if (total == 0) {
        pool = 0;
        return;
    }
    // Mixing by water: 10 mm at 4 plus 5 mm at 1 give 3.
    pool = (pool * pondMm + inputConc * inputMm + siltingConc * siltingMm) / total;
}

// Each loop stops at its first gap. With level 2, fill in layers 4 and 5 and a sink in 6 the
// result is 6; a source in 8 with none in 7 is not reached.
int TracerBottomLayer(const SoilColumnWork& w, int level, int n) {
    int b = level + 1;
    while (b + 1 <= n && w.gw_fill_rate[U(b + 1)] > 0) ++b;
    while (b + 1 <= n && (w.source_rate[U(b + 1)] > 0 || w.sink_rate[U(b + 1)] > 0)) ++b;
    return std::min(n, b);
}

// Goes from the surface down, because the amount leaving a layer through its bottom is the next
// layer's input. Expects tw to be sized for the column's layers, and store to hold the pool with
// this substep's input already added.
void TracerTransport(int row, int col, int tracer, const TracerKind& kind, const soil_entry& soil,
                     const SoilColumnState& s, const SoilColumnWork& w, double directRunoffRate, double riverConc,
                     const TracerGroundwater& gw, double* store, SoilTracerWork& tw, TracerCellRunoff& runoff,
                     const TracerFpeReport& fpe) {
    const int n = w.layers;
    const double ms = w.substep_ms;
    const double dt = w.substep_s;
    const std::vector<double>& q = w.q;
    for (int k = 0; k <= n; ++k) tw.start[U(k)] = store[k];
    const Column c{kind, soil, s, w, tw.start.data()};
    // At least 1, so mixing the saturated zone never reaches the pool in element 0.
    const int level = std::max(1, s.Level());
    const int bottom = TracerBottomLayer(w, level, n);
    const double cg = gw.conc ? *gw.conc : 0.0;

    // Surface water of the substep: what infiltrates and what stays.
    const double surfaceRate = directRunoffRate - q[0];
    double& poolStart = tw.start[0];
    if (q[0] < 0) {
        double e = 0;
        if (kind.evaporating) {
            e = poolStart * -q[0] * ms;
        } else if (surfaceRate > 0) {
            // The pool mass splits by water: 3 parts infiltrating of 4 take three quarters of it.
            e = poolStart * -q[0] / surfaceRate;
        }
        tw.boundary[0] = Limited(kind, e, q[0], ms);
    } else {
        tw.boundary[0] = -Limited(kind, c.Carried(q[0], 1), q[0], ms);
    }
    const double surfaceConc = kind.evaporating ? poolStart
                               : surfaceRate > 0 ? poolStart / (surfaceRate * ms)
                                                 : 0.0;

    for (int j = 1; j <= bottom; ++j) {
        const double dz = c.Dz(j);
        const double available = w.theta_start[U(j)] * dz / dt;
        const double down = q[U(j)] < 0 && j < n ? -q[U(j)] : 0.0;
        const double outflow = w.interflow_rate[U(j)] + w.gw_release_rate[U(j)] + w.sink_rate[U(j)] + down;
        // A layer cannot lose more water than it held at the start. With 2e-6 m/s available and
        // 4e-6 leaving, each outflow is halved here, and out() gives the other half the
        // concentration from above.
        const double f = outflow > available && available > 0 ? available / outflow : 1.0;
        // Water cut by the scaling passes through with the water from above.
        double above = surfaceConc;
        if (j > 1) {
            const double t = s.theta[U(j - 1)];
            // store[j - 1] already has its new value, so it is divided by the new water content,
            // not the starting one.
            above = kind.evaporating ? store[j - 1] : t > 0 ? store[j - 1] / (t * 1000.0 * c.Dz(j - 1)) : 0.0;
        }
        auto out = [&](double flux) {
            if (flux <= 0) return 0.0;
            if (f > 0.99999) return Limited(kind, c.Carried(flux, j), flux, ms);
            const double scaled = flux * f;
            return Limited(kind, c.Carried(scaled, j) + (flux - scaled) * above * ms, flux, ms);
        };

        const double e = tw.boundary[U(j - 1)];
        double d = 0;
        // Positive d leaves downward, negative d rises from layer j + 1. Boundary n stays closed
        // to tracer.
        if (j < n) d = q[U(j)] <= 0 ? out(down) : -Limited(kind, c.Carried(q[U(j)], j + 1), q[U(j)], ms);
        double in = out(w.interflow_rate[U(j)]);
        double r = out(w.gw_release_rate[U(j)]);
        double sk = out(w.sink_rate[U(j)]);
        // Groundwater feeding the layer counts as negative release, so r can be below 0 and is
        // then an inflow.
        if (gw.conc) r -= cg * w.gw_fill_rate[U(j)] * ms;
        const double src = w.source_rate[U(j)] * riverConc * ms;

        if (kind.evaporating) {
            const double water = dz * 1000.0 * s.theta[U(j)];
            const double amount = c.start[j] * w.theta_start[U(j)] * dz * 1000.0 + e - d - in - r - sk + src;
            store[j] = water > 0 ? amount / water : 0.0;
        } else {
            double m = e + c.start[j] - d - in - r - sk + src;
            // A layer never gives more than it holds.
            const double given = std::max(d, 0.0) + in + std::max(r, 0.0) + sk;
            if (m < 0 && given > 0) {
                // Outflows shrink by one common factor while inflows stay whole: with e 1, start
                // 4, d 3 and in 3, m is -1, keep is 5/6 and the layer ends at 0. The top flux e is
                // not cut, since it is already booked above.
                const double keep = std::max(0.0, (given + m) / given);
                if (d > 0) d *= keep;
                if (r > 0) r *= keep;
                in *= keep;
                sk *= keep;
                m = e + c.start[j] - d - in - r - sk + src;
            }
            store[j] = m;
            // Only a mass pool is reduced; taking water from an evaporating tracer's pool leaves
            // its concentration as it is.
            if (j == 1) store[0] -= e;
        }
        // Stored after the cut, so the next layer receives exactly what this one gave.
        tw.boundary[U(j)] = d;
        runoff.qi_amount += in;
        fpe(row, col, j, tracer, e, d, in, r, sk);
    }
    // What left the last transported layer downward arrives in the next one.
    if (bottom < n && tw.boundary[U(bottom)] != 0) {
        const int k = bottom + 1;
        if (!kind.evaporating) {
            store[k] += tw.boundary[U(bottom)];
        } else {
            const double water = c.Dz(k) * 1000.0 * s.theta[U(k)];
            // This layer was outside the loop and still has its old concentration, so the amount
            // is added as a change per mm of water.
            if (water > 0) store[k] += tw.boundary[U(bottom)] / water;
        }
    }

    // The saturated zone is one well-mixed body of water.
    double mass = 0, water = 0;
    for (int i = level; i <= n; ++i) {
        const double v = s.theta[U(i)] * c.Dz(i);
        water += v;
        mass += kind.evaporating ? store[i] * v : store[i];
    }
    if (gw.conc) {
        const double v = (kind.evaporating ? soil.theta_sat[U(n)] : soil.theta_sat[U(level)]) * gw.depth;
        water += v;
        mass += kind.evaporating ? cg * v : cg * v * 1000.0;
    }
    if (water > 0) {
        // Water is in metres but a stored mass is per mm, hence the 1000: mass 300 in 1.5 m gives
        // 0.2, and a layer holding 0.2 m gets 40.
        const double conc = kind.evaporating ? mass / water : mass / water / 1000.0;
        for (int i = level; i <= n; ++i)
            store[i] = kind.evaporating ? conc : s.theta[U(i)] * c.Dz(i) * mass / water;
        // Writes the mixed value back through the caller's pointer, before the decay below, which
        // acts on the column alone.
        if (gw.conc) *gw.conc = conc;
    }

    if (kind.decay != 1)
        for (int k = 0; k <= n; ++k) store[k] *= kind.decay;
}

void TracerDirectRunoff(const TracerKind& kind, double& pool, double surfaceMm, double leavingMm, double siltingMm,
                        double siltingConc, TracerCellRunoff& runoff) {
    if (kind.evaporating) {
        // Kept as the reported concentration for a cell that has no direct runoff.
        runoff.pool_conc = pool;
        if (leavingMm > 0) {
            runoff.qd_amount += pool * leavingMm;
            runoff.qd_water += leavingMm;
        }
        if (siltingMm > 0) {
            runoff.qd_amount += siltingConc * siltingMm;
            runoff.qd_water += siltingMm;
        }
        return;
    }
    if (surfaceMm > 0 && leavingMm > 0) {
        // A pool of 9 with 2 of 6 mm leaving gives 3. Whatever the concentration limit holds back
        // stays in the pool.
        double out = pool * std::min(1.0, leavingMm / surfaceMm);
        if (kind.max_conc > 0) out = std::min(out, kind.max_conc * leavingMm);
        pool -= out;
        runoff.qd_amount += out;
        runoff.qd_water += leavingMm;
    }
    if (siltingMm > 0) {
        runoff.qd_amount += siltingMm * siltingConc;
        runoff.qd_water += siltingMm;
    }
}

void TracerCellConcentrations(const TracerKind& kind, const TracerCellRunoff& runoff, double interflowMm,
                              float& concQD, float& concQI) {
    if (!kind.evaporating) {
        concQD = static_cast<float>(runoff.qd_amount);
        concQI = static_cast<float>(runoff.qi_amount);
        return;
    }
    concQD = static_cast<float>(runoff.qd_water > 0 ? runoff.qd_amount / runoff.qd_water : runoff.pool_conc);
    // Without interflow there is no water to divide by, and 0 is reported.
    concQI = static_cast<float>(interflowMm > 0 ? runoff.qi_amount / interflowMm : 0.0);
}

double TracerLayerConcentration(bool evaporating, double value, double theta, double thickness, double dryTheta,
                                double dryValue) {
    if (evaporating) return value;
    return theta > dryTheta ? value / (theta * 1000.0 * thickness) : dryValue;
}

double StorageConcentration(double inflowConc, double inflow, double oldConc, double oldContent, double newContent,
                            double e) {
    if (!(newContent > 0)) return 0;
    // With e 0.8, 10 mm at 2 flowing in, 20 mm at 1 held before and 18 mm after, the result is (4
    // + 16) / 18 = 1.11.
    return (inflowConc * inflow * (1 - e) + oldConc * oldContent * e) / newContent;
}

double TotalRunoffConcentration(double qdd, double cqdd, double qii, double cqii, double qbb, double cqbb) {
    const double water = qdd + qii + qbb;
    return water > 0 ? (qdd * cqdd + qii * cqii + qbb * cqbb) / water : 0.0;
}

void TracerBaseflowSum::Add(bool evaporating, double conc, double baseflow, double w) {
    if (!(baseflow > 0)) return;
    // An evaporating tracer is averaged by base-flow water, the other kind by the cell weight
    // alone. n likewise sums base flow or counts cells, and Mean() does not use it.
    const double weight = evaporating ? w * baseflow : w;
    sx += conc * weight;
    RelCellSum += weight;
    n += evaporating ? baseflow : 1;
}

}  // namespace tamsel
