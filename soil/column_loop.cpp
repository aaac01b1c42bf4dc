// The soil column of every cell over one model step: one parallel region over
// the grid rows, a work record per row, the column kernels per substep. Cells
// that can take water from a river run after the region, in row order, so
// that they share the river as they would on one thread.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "control/landuse_table.h"
#include "framework/glacier.h"
#include "framework/output_lock.h"
#include "framework/parallel_error.h"
#include "soil/soil_state.h"
#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Relative to each layer's own theta_sat: with theta_sat 0.4 a layer counts as saturated above
// 0.3998. Testing for exact equality would miss layers that rounding leaves just below saturation.
constexpr double kNearlySaturated = 0.9995;

// The layer holding the groundwater table: the lowest one not above
// saturation, 1 when every layer is saturated.
int TableLayer(const soil_entry& soil, const SoilColumnState& s, int n) {
    // The scan runs from the bottom up, so a saturated layer perched above an unsaturated one is
    // not taken for groundwater. The negated comparison also makes a NaN water content stop the
    // scan at that layer.
    for (int k = n; k >= 1; --k)
        if (!(s.theta[U(k)] > kNearlySaturated * soil.theta_sat[U(k)])) return k;
    return 1;
}

// The suction that counts as drained for a layer: its thickness, the mean
// of the two top layers for layer 1.
double DrainedSuction(const soil_entry& soil, int layer, int n) {
    // With top layers of 0.1 m and 0.3 m, layer 1 drains at a suction of 0.2 m instead of 0.1 m. A
    // one-layer column has no second layer to average with and falls through to its own thickness.
    if (layer == 1 && n >= 2) return (soil.thickness[1] + soil.thickness[2]) / 2;
    return soil.thickness[U(layer)];
}

}  // namespace

// Looks up the step's output grids by name once, so that the cell code uses plain pointers. A grid
// that is not found becomes null. ComputeCell tests drainage, macropore and substeps before its
// final writes, but writes q_down, directflow, interflow, recharge, percolation, uprise, infex,
// SB_2_grid and ROOTgrid unconditionally, so those must exist.
void unsatzonmodellklasse::LinkStepGrids() {
    auto data = [this](const char* name) {
        OwnedGrid* g = Owned(name);
        return g ? g->data : nullptr;
    };
    OwnedGrid* q = Owned("q_down");
    step.qDown = q ? q->layered : nullptr;
    step.directflow = data("directflow");
    step.interflow = data("interflow");
    step.drainage = data("drainage_flow");
    step.infex = data("infiltration_excess");
    step.macropore = data("macropore_infiltration");
    step.recharge = data("groundwater_recharge");
    step.percolation = data("Percolation");
    step.uprise = data("Capillar_Uprise");
    step.substeps = data("number_of_substeps");
    step.sb2 = data("SB_2_grid");
    step.root = data("ROOTgrid");
}

// Soil cells under glacier ice are excluded here; the parallel pass makes the same two tests
// separately because it has to zero the glacier cells.
bool unsatzonmodellklasse::IsComputedCell(int row, int col) const {
    return IsSoilCell(row, col) && !IsGlacierCell(iceFirn, row, col);
}

// Decides which of the two passes of SoilColumnLoop computes a cell. Both passes must use this
// same test, or a cell would be computed twice or not at all. A link of zero or below, nodata
// included, means no river.
bool unsatzonmodellklasse::TakesRiverWater(int row, int col) const {
    return GroundwaterOn == 1 && surface_water_interaction >= 2 && riverLinks && riverLinks[row][col] > 0;
}

// Handles the soil cells in two passes: the parallel one zeroes glacier cells and computes cells
// without a river link, the serial one computes the linked cells. An exception may not leave an
// OpenMP region, so each cell's work goes through error.Run and the error is raised again at the
// very end.
void unsatzonmodellklasse::SoilColumnLoop() {
    ParallelError error;
    const int n = layer_count, L = landuse_layer_count;
    // Columns count from 1 to ncols, so r * stride + c is a distinct key per cell that grows in
    // row order: with 10 columns, cell (1,10) gives 21 and cell (2,1) gives 23. The 64-bit type
    // keeps the product from overflowing on large grids.
    const long long stride = ncols + 1;
    // no more threads than rows: a team waiting for work costs more than it gives
    const int threads = std::max(1, std::min(omp_get_max_threads(), nrows));
#pragma omp parallel num_threads(threads)
    {
        // Declared inside the region, so each thread owns its records and reuses their buffers
        // from cell to cell. ComputeCell therefore has to clear or reload what the previous cell
        // left in them.
        SoilColumnWork w;
        SoilColumnState s;
        ColumnSums sums;
        SoilTracerWork tw = MakeTracerWork();
#pragma omp for schedule(runtime)
        for (int r = 1; r <= nrows; ++r) {
            w.Resize(n, L);
            s.Resize(n);
            // A row whose first column is below 1 has no cells to visit: the test on c ends the
            // loop at once.
            for (int c = ValidColumnRanges[r].first; c >= 1 && c <= ValidColumnRanges[r].last; ++c) {
                if (!IsSoilCell(r, c)) continue;
                error.Run(r * stride + c, [&] {
                    if (IsGlacierCell(iceFirn, r, c)) {
                        ZeroGlacierCell(r, c);
                    } else if (!TakesRiverWater(r, c)) {
                        ComputeCell(r, c, w, s, sums, tw);
                    }
                });
            }
        }
    }
    // ComputeCell reads river_infiltration of the linked subbasin and then adds to it. In parallel
    // this would be a data race, and the water left for a cell would depend on thread timing.
    if (GroundwaterOn == 1 && surface_water_interaction >= 2 && riverLinks) {
        SoilColumnWork w;
        SoilColumnState s;
        ColumnSums sums;
        SoilTracerWork tw = MakeTracerWork();
        w.Resize(n, L);
        s.Resize(n);
        for (int r = 1; r <= nrows; ++r)
            for (int c = ValidColumnRanges[r].first; c >= 1 && c <= ValidColumnRanges[r].last; ++c)
                if (IsComputedCell(r, c) && TakesRiverWater(r, c))
                    error.Run(r * stride + c, [&] { ComputeCell(r, c, w, s, sums, tw); });
    }
    // Stays after both passes and outside the parallel region, where throwing is allowed again.
    error.Rethrow();
}

// Clears the fluxes of a cell under ice. Water contents, heads, table level and distance are not
// touched. Grids that are switched off are null and skipped.
void unsatzonmodellklasse::ZeroGlacierCell(int r, int c) {
    for (float** g : {step.drainage, riverInfiltration, riverExfiltration, step.infex, step.directflow,
                      step.interflow, maxPonding ? state.ponding : nullptr, step.macropore, step.recharge,
                      step.percolation, step.uprise, step.substeps, state.baseflow})
        if (g) g[r][c] = 0;
    if (r == control_row && c == control_column) {
        // The control point gets its row even under ice, so its time series has no gap.
        // AddControlPointRows reads entries 0 to layer_count of both sums, hence the extra
        // element, and takes nothing but the level from the column state.
        ColumnSums none;
        none.etr.assign(U(layer_count) + 1, 0.0);
        none.interflow.assign(U(layer_count) + 1, 0.0);
        SoilColumnState s;
        s.Resize(layer_count);
        s.level = state.level[r][c];
        AddControlPointRows(r, c, s, none);
    }
}

// Opens, appends and closes under the output lock, so lines from several threads do not mix and no
// file handle stays open between calls. If the log cannot be opened, the step fails with code 61.
void unsatzonmodellklasse::WriteIterationLog(int row, int col, int iterations, double error) {
    std::lock_guard<std::recursive_mutex> lock(OutputLock());
    std::FILE* log = std::fopen("modell.log", "a");
    if (!log) {
        Out() << "error opening log-file modell.log\n";
        throw 61;
    }
    std::fprintf(log, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", static_cast<int>(actDay),
                 static_cast<int>(actMonth), static_cast<int>(actHour), row, col, iterations, error);
    std::fclose(log);
}

// Does not return: after the message it throws 199, so ComputeCell can use the linked subbasin
// after the check without testing it again.
void unsatzonmodellklasse::RiverLinkError(float link) {
    const long code = static_cast<long>(link);
    std::lock_guard<std::recursive_mutex> lock(OutputLock());
    Out() << "\n\n -------- error! ---------------------------------------------\n\nThere is a river link \"" << code
          << "\" from the river link grid\nwhich is not valid for the current routing structure -> there is no "
             "routing \ndescription for a river with code "
          << code << "\n"
          << "Please check your River link grid if there are cells defined as routing link " << code
          << " and replace those values by nodata (-9999)."
          << "\n"
          << "-------------------------------------------------------------\n\n"
          << "\n";
    throw 199;
}

// Computes one cell for the whole model step. It loads the column into double precision, runs N
// substeps and writes the results back at the end. Within a substep the order matters: plants and
// evaporation draw first, then the water contents are iterated, then base flow is exchanged, and
// only then is the table placed and the surface runoff settled. Fluxes are rates in m/s inside a
// substep and are summed in mm.
void unsatzonmodellklasse::ComputeCell(int r, int c, SoilColumnWork& w, SoilColumnState& s, ColumnSums& sums,
                                       SoilTracerWork& tw) {
    const int n = layer_count;
    const int L = landuse_layer_count;
    const soil_entry& soil = SoilOf(r, c);
    const auto J = U(SubbasinIndexOf(soilZones, soilZoneGrid[r][c]));
    const bool gw = GroundwaterOn == 1;

    // The cell's start: its outputs of the step and the work record cleared.
    for (float** g : {step.drainage, riverInfiltration, riverExfiltration, step.directflow, step.interflow,
                      step.macropore, step.recharge, step.percolation, step.uprise, step.infex})
        if (g) g[r][c] = 0;
    // Cleared here so that every layer holds this step's sum.
    for (int k = 0; k <= L; ++k) realTranspiration[U(k)][r][c] = 0;
    realEvaporation[r][c] = 0;
    w.Clear();
    sums.etr.assign(U(n) + 1, 0.0);
    sums.interflow.assign(U(n) + 1, 0.0);
    sums.infiltration = 0;
    TracerCellStart(tw);

    // The grids hold floats, while the substeps work on the double copies in s. Rounding thus
    // happens once per model step, and an exception halfway through leaves the stored water
    // contents, heads and table position as they were.
    float* const theta = state.theta[r][c];
    float* const heads = state.heads[r][c];
    const float* const geodetic = state.geodetic[r][c];
    for (int k = 0; k <= n; ++k) {
        s.theta[U(k)] = theta[k];
        s.head[U(k)] = heads[k];
        s.geodetic[U(k)] = geodetic[k];
    }
    s.level = state.level[r][c];
    s.distance = state.distance[r][c];
    double thetaGw = state.thetaGw[r][c];

    SoilColumnSettings settings;
    settings.surface_water_interaction = surface_water_interaction;
    settings.groundwater_module = gw;
    settings.drainage = drainage_use == 1;
    settings.lake_flow_control = lake_flow_control;
    settings.k_sat_clay = k_sat_clay;
    settings.cellsize = cellsize;

    SoilColumnCell cell;
    cell.channel_density = channel_network_density[J];
    cell.tangens_beta = state.tangensBeta[r][c];
    if (drainage_use == 1) {
        cell.drainage_level = static_cast<int>(state.drainageLevel[r][c]);
        cell.drain_spacing = drainageDistance[r][c];
    }
    // River depth alone is tested, so the width and kolmation grids must be present whenever it
    // is.
    if (riverDepth) {
        cell.river_depth = riverDepth[r][c];
        cell.river_width = riverWidth[r][c];
        cell.kolmation = kolmation[r][c];
    }
    cell.lake_cell = IsSoilLakeCell(r, c);
    if (TakesRiverWater(r, c)) {
        // An index below 1 means that the link code has no routing description. Stopping here
        // keeps riverflow_table from being read with a meaningless index.
        cell.linked_subbasin = RiverLinkIndex(soilZones, riverLinks[r][c]);
        if (cell.linked_subbasin < 1) RiverLinkError(riverLinks[r][c]);
    }

    // Substeps.
    const double stepSeconds = static_cast<double>(TimeStep) * 60;
    // Only method 3 splits the step. The substep is the shortest time water needs to cross a layer
    // above the table, but not less than the configured minimum. Example: a wet 0.1 m layer with
    // ksat 1e-4 m/s gives 1000 s, so a 3600 s step is cut into ceil(3.6) = 4 substeps of 900 s,
    // provided the minimum is not above 1000 s.
    int N = 1;
    if (soil_method == 3) {
        double t = stepSeconds;
        const bool wet = waterInput[r][c] != 0;
        for (int m = 1; m <= std::max(1, s.Level() - 1); ++m) {
            // With water input the layer is assumed to conduct at full saturation, which gives the
            // shorter and therefore safer crossing time.
            const double krel = wet ? 1.0 : soil.GetKrelForTheta(m, s.theta[U(m)]);
            // A layer that does not conduct sets no limit on the substep, and skipping it avoids a
            // division by zero.
            if (!(krel > 0) || !(soil.ksat[U(m)] > 0)) continue;
            t = std::min(t, soil.thickness[U(m)] / (krel * soil.ksat[U(m)]));
        }
        // a millisecond at least, so that a degenerate layer cannot ask for
        // an unbounded substep count
        N = static_cast<int>(std::ceil(stepSeconds / std::max({dParameterMinStep, t, 0.001})));
        if (N < 1) N = 1;
    }
    w.substeps = N;
    w.substep_s = stepSeconds / N;
    // Seconds times 1000, the factor between a rate in m/s and mm per substep. For 900 s it is
    // 900000, so 1.8 mm of input becomes 2e-6 m/s.
    w.substep_ms = static_cast<double>(TimeStep) * 60000.0 / N;
    const double ms = w.substep_ms, dt = w.substep_s;

    auto present = [&](int k) { return landuseGrids[U(k)][r][c] > nodata; };
    // Soil evaporation is charged once per cell, to the present land-use layer with the highest
    // index. It stays 0 if no layer is present, and the cell then has no soil evaporation.
    int lowestPresent = 0;
    for (int k = 1; k <= L; ++k)
        if (present(k)) lowestPresent = k;

    double pond = state.ponding ? state.ponding[r][c] : 0;
    double baseflowMm = 0, lastBaseflowRate = 0, directMm = 0, interflowMm = 0, drainageMm = 0, riverInMm = 0,
           riverExMm = 0, macroMm = 0, rechargeMm = 0, percolationMm = 0, upriseMm = 0, evaporationMm = 0,
           infexMm = 0, maxRoot = 0;
    std::vector<double> transpirationMm(U(L) + 1, 0.0);
    std::vector<double> deeperDemand(U(n) + 1, 0.0);
    // With the groundwater module on, the grid is read as a rate in m/s, whereas the end of this
    // method stores mm in it. It must be read here, before that write.
    const double gwRate = gw ? state.baseflow[r][c] : 0;
    const double tolerance = iterationTolerance, lateTolerance = iterationTolerance * 5;

    for (int sub = 1; sub <= N; ++sub) {
        for (int k = 0; k <= L; ++k) {
            w.pot_transp_sub[U(k)] = static_cast<float>(potTranspiration[U(k)][r][c] / N);
            w.transp_taken[U(k)] = 0;
        }
        double P = waterInput[r][c] / N;
        double Dsu = siltingUpRunoff ? siltingUpRunoff[r][c] / N : 0;
        w.ClearFluxes();
        for (std::vector<double>* a : {&w.uptake_rate, &w.evap_rate, &w.gw_release_rate, &w.etr_rate})
            std::fill(a->begin(), a->end(), 0.0);
        // Gives the uptake code this substep's starting contents. The copies are taken again after
        // uptake, so that the iteration starts from the reduced contents.
        for (int k = 0; k <= n; ++k) w.theta_start[U(k)] = w.theta_iter[U(k)] = w.theta_prov[U(k)] = s.theta[U(k)];

        // The first layer whose lower edge reaches the clay depth, the bottom layer if the clay
        // lies deeper than the column, 0 without clay. With layers of 0.3 m and clay at 0.5 m it
        // is layer 2, since 0.6 >= 0.5.
        w.clay_layer = 0;
        if (clayDepth && clayDepth[r][c] > 0) {
            double depth = 0;
            w.clay_layer = n;
            for (int m = 1; m <= n; ++m) {
                depth += soil.thickness[U(m)];
                if (depth >= clayDepth[r][c]) {
                    w.clay_layer = m;
                    break;
                }
            }
        }

        double S = 0;
        if (snowStorage && snowStorage[r][c] > 10.0f && P > 0) {
            // This share of the input bypasses the soil under a snow cover: with P = 4 mm and a
            // fraction of 0.25, 1 mm goes to S and 3 mm may infiltrate. Without ponding S joins
            // the direct runoff below.
            S = P * SnowRunoff_fraction[J];
            P -= S;
        }

        if (maxPonding) {
            for (int k = 1; k <= L; ++k) {
                if (!present(k)) continue;
                // Standing water serves the transpiration demand before the roots do, layer by
                // layer. With 3 mm in the pond and two layers asking for 2 mm each, the first
                // takes 2 and the second 1, leaving 1 mm of demand for its roots.
                const double taken = std::clamp(static_cast<double>(w.pot_transp_sub[U(k)]), 0.0, std::max(pond, 0.0));
                w.transp_taken[U(k)] = static_cast<float>(taken);
                w.pot_transp_sub[U(k)] = static_cast<float>(w.pot_transp_sub[U(k)] - taken);
                pond -= taken;
            }
            // Must run before the input is added, because it is given the old pond and the new
            // water as separate amounts.
            TracersBeforeSubstep(r, c, s, true, pond, P + S, Dsu, tw);
            pond += P + S + Dsu;
            P = pond;
            // Both are now part of the pond, which is offered to the soil as P. Left as they were,
            // they would be counted again in the direct runoff.
            S = Dsu = 0;
        } else {
            TracersBeforeSubstep(r, c, s, false, 0, P + S, Dsu, tw);
        }
        cell.ponding_storage = pond;

        double rate = P / ms;
        double M = 0;
        // Under lake flow control a lake cell with a pond of 1 mm or more gets no macropore
        // infiltration, and M stays 0.
        if (lake_flow_control == 0 || (lake_flow_control == 1 && (!cell.lake_cell || pond < 1.0)))
            M = MacroporeInfiltration(ms, rate, soil, s, w);
        w.input_rate = rate;

        // Roots and soil evaporation, per present land-use layer.
        const int level = s.Level();
        int deepest = 1;
        double E = 0;
        for (int k = 1; k <= L; ++k) {
            if (!present(k)) {
                w.transp_taken[U(k)] = 0;
                continue;
            }
            const landuse_entry& use = LanduseOf(r, c, k);
            const RootParameters p{use.GetRootDist(), use.GetHReduDry(), use.GetTReduWet(), use.GetLimitReduWet()};
            double depth = rootDepthGrids[U(k)][r][c];
            const double transpirationRate = w.pot_transp_sub[U(k)] / ms;
            // once per cell, at its lowest present layer
            const double evaporationRate = k == lowestPresent ? potentialEvaporation[r][c] / N / ms : 0;
            // The rates belong to one land-use layer at a time and are cleared before the next.
            // The water contents in s are not reset, so a later layer finds only what the earlier
            // ones left.
            std::fill(w.uptake_rate.begin(), w.uptake_rate.end(), 0.0);
            std::fill(w.evap_rate.begin(), w.evap_rate.end(), 0.0);
            const int R = RootWaterUptake(p, soil, depth, coverageGrids[U(k)][r][c], transpirationRate,
                                          evaporationRate, level, s, w);
            maxRoot = std::max(maxRoot, depth);
            deepest = std::max(deepest, R);
            if (sub == 1) {
                // no head computation of this cell has run yet: what its
                // iteration 0 would leave
                const int last = HeadRuleBottom(w, R, level);
                w.mean_suction = soil.GetSuctionForTheta(last, w.theta_start[U(last)]);
            }
            // At or above the table: never below the layer's floor.
            for (int i = 1; i <= std::min(R, level); ++i) {
                const std::size_t l = U(i);
                // The top layer may dry out completely, deeper layers only to their residual
                // content. For theta 0.12, residual 0.10 and 0.2 m thickness, 0.004 m can be
                // taken, which over 900 s caps the rate at about 4.4e-6 m/s.
                const double floor = i == 1 ? 0.0 : soil.theta_res[l];
                const double available = std::max(0.0, s.theta[l] - floor) * soil.thickness[l] / dt;
                if (w.uptake_rate[l] > available) w.uptake_rate[l] = available;
                s.theta[l] -= dt * w.uptake_rate[l] / soil.thickness[l];
            }
            // Below the table the roots draw from the table layer downwards.
            if (R > level) {
                // The lowest content the roots may leave in the table layer and below, derived
                // from the table layer's drained suction plus the mean suction.
                const double thetaMin =
                    soil.GetThetaForSuction(level, DrainedSuction(soil, level, n) + w.mean_suction);
                for (int i = level + 1; i <= R; ++i) {
                    // The demand is kept as a depth in metres and the layer's rate is cleared,
                    // because the water may come from another layer. The rate is then credited to
                    // the layer that really supplies it.
                    deeperDemand[U(i)] = dt * w.uptake_rate[U(i)];
                    w.uptake_rate[U(i)] = 0;
                }
                int source = level;
                for (int i = level + 1; i <= R; ++i) {
                    double need = deeperDemand[U(i)];
                    // The source moves only downwards and keeps its place between demands. If the
                    // table layer can give 2 mm of a 3 mm demand, the next layer supplies the last
                    // 1 mm and the following demand starts there. Demand still open below layer R
                    // is dropped, so actual uptake falls short of the potential.
                    while (need > 0 && source <= R) {
                        const std::size_t l = U(source);
                        const double available = std::max(0.0, s.theta[l] - thetaMin) * soil.thickness[l];
                        const double take = std::min(need, available);
                        s.theta[l] -= take / soil.thickness[l];
                        w.uptake_rate[l] += take / dt;
                        need -= take;
                        if (need > 0) ++source;
                    }
                }
            }
            s.theta[1] -= dt * w.evap_rate[1] / soil.thickness[1];
            if (s.theta[1] < 0) {
                {
                    std::lock_guard<std::recursive_mutex> lock(OutputLock());
                    Out() << "attention: bad theta is calculated in after taking evaporation from row " << r
                          << ", col " << c << ",layer " << 1 << ", Theta-value " << s.theta[1] << "\n";
                }
                // The overdrawn water is taken off the evaporation before it is summed, which
                // keeps the balance closed: a content of -0.001 in a 0.2 m layer lowers
                // evaporation by 0.2 mm.
                w.evap_rate[1] -= -s.theta[1] * soil.thickness[1] / dt;
                s.theta[1] = 0;
            }
            double uptake = 0;
            for (int i = 1; i <= n; ++i) {
                uptake += w.uptake_rate[U(i)];
                sums.etr[U(i)] += w.uptake_rate[U(i)] * ms;
            }
            sums.etr[0] += w.evap_rate[1] * ms;
            // Adds the root uptake to what the layer already took from the pond, so the entry is
            // its whole transpiration in mm.
            w.transp_taken[U(k)] = static_cast<float>(w.transp_taken[U(k)] + uptake * ms);
            E += w.evap_rate[1] * ms;
        }
        w.deepest_root_layer = deepest;
        w.max_root_depth = maxRoot;
        // Entry 0 becomes the cell's total: soil evaporation plus the transpiration of the present
        // layers.
        double taken = E;
        for (int k = 1; k <= L; ++k)
            if (present(k)) taken += w.transp_taken[U(k)];
        w.transp_taken[0] = static_cast<float>(taken);

        // The water contents, iterated.
        for (int k = 0; k <= n; ++k) w.theta_start[U(k)] = w.theta_iter[U(k)] = w.theta_prov[U(k)] = s.theta[U(k)];
        // Table layer and height before this substep's fluxes. They are kept because the table's
        // rise or fall and the recharge are judged against them.
        const int level0 = s.Level();
        const double z0t = s.TableHeight();
        LinkedRiver river;
        double tol = tolerance, err = 0;
        int it = 0;
        do {
            // Each pass derives heads and conductivities from the current contents, fluxes from
            // those, limits the fluxes to the water and room there is, and then updates the
            // contents. The steps depend on each other in this order. The loop runs at least once.
            ComputeHeadsAndConductivities(it, deepest, soil, s, w);
            if (cell.linked_subbasin > 0) {
                const RiverflowRecord& record = riverflow_table[U(cell.linked_subbasin)];
                river.flowm3s = record.flowm3s;
                river.speed = record.speed;
                // What earlier cells of the serial pass have drawn is no longer available: with a
                // flow of 2.0 m3/s and 0.3 already infiltrated, 1.7 remains.
                river.remaining = record.flowm3s - record.river_infiltration;
            }
            ComputeLayerFluxes(deepest, soil, settings, cell, river, s, w);
            LimitFluxesToStorage(10, deepest, soil, settings, s, w);
            ++it;
            // From iteration 21 on, five times the normal error is accepted, so that a slowly
            // settling column can finish. After 100 iterations the last contents are used as they
            // are and the cell is logged.
            if (it > 20) tol = lateTolerance;
            err = UpdateTheta(it, deepest, soil, s, w);
        } while (err > tol && it < 100);
        if (it >= 100) WriteIterationLog(r, c, it, err);

        // The step mean in m3/s: each substep adds its share.
        if (cell.linked_subbasin > 0 && w.river_infiltration > 0)
            riverflow_table[U(cell.linked_subbasin)].river_infiltration +=
                static_cast<double>(cellsize) * cellsize * w.river_infiltration / N;

        // Positive when water leaves the column. It comes from the groundwater module if that is
        // on, is 0 when an external table was applied, and otherwise follows from the table depth.
        // BaseflowOfTable's amount is for the whole step, so it is divided by the ms of all N
        // substeps.
        double qb = 0;
        if (gw)
            qb = gwRate;
        else if (!externalTableApplied)
            qb = BaseflowOfTable(QBRedFaktor[J], static_cast<float>(s.distance), kelsqlat[J]) / (ms * N);

        // A negative base flow fills the column from the table upwards; what
        // no layer can take leaves at the surface.
        if (qb < 0) {
            double left = -qb;
            // Unlike TableLayer, a fully saturated column starts at the bottom here, so that the
            // small deficits still allowed by kNearlySaturated are filled in all layers.
            int start = n;
            for (int k = n; k >= 1; --k)
                if (!(s.theta[U(k)] > kNearlySaturated * soil.theta_sat[U(k)])) {
                    start = k;
                    break;
                }
            for (int k = start; k >= 1 && left > 0; --k) {
                const std::size_t l = U(k);
                const double deficit = std::max(0.0, (soil.theta_sat[l] - s.theta[l]) * soil.thickness[l] / dt);
                const double g = std::min(deficit, left);
                w.gw_fill_rate[l] = g;
                s.theta[l] += g * dt / soil.thickness[l];
                left -= g;
            }
            // Index 0 stands for the surface: this remainder is added to the direct runoff below.
            w.gw_fill_rate[0] = left;
        }

        double interflow = 0;
        for (int k = 1; k <= level0 - 1; ++k) interflow += w.interflow_rate[U(k)];

        int newLevel = TableLayer(soil, s, n);
        if (qb >= 0) {
            // The table layer is drained to its drained suction, then the next one down. If 3e-6
            // m/s is asked for and layer 3 can give 2e-6, layer 4 supplies 1e-6 and the table
            // drops to layer 4.
            double need = qb;
            int l = newLevel;
            while (need > 0 && l <= n) {
                const std::size_t k = U(l);
                const double floor = soil.GetThetaForSuction(l, DrainedSuction(soil, l, n));
                const double available = std::max(0.0, s.theta[k] - floor) * soil.thickness[k] / dt;
                const double g = std::min(need, available);
                w.gw_release_rate[k] = g;
                s.theta[k] -= g * dt / soil.thickness[k];
                need -= g;
                if (need > 0) ++l;
            }
            // The loop ends with l = n + 1 when even the bottom layer is exhausted. The base flow
            // is then cut to what was delivered, so no water is created.
            newLevel = std::min(l, n);
            qb -= need;
        }

        const std::size_t l = U(newLevel);
        const double d = soil.thickness[l];
        // thetaGw is the water content of the part of the table layer that lies above the table.
        // It is rebuilt according to whether the table rose into a higher layer, stayed, or fell.
        if (newLevel < level0) {
            // Fluxes q are positive upwards, with q[l] crossing the lower edge of layer l. Hence
            // q[l] adds water and q[l - 1] removes it.
            thetaGw = w.theta_start[l] + (w.q[l] - w.q[l - 1] - w.interflow_rate[l] - w.gw_release_rate[l] -
                                          (gw ? w.sink_rate[l] : 0.0) + w.source_rate[l]) *
                                             dt / d;
        } else if (newLevel == level0) {
            const double sink = w.q[l - 1] + w.uptake_rate[l] + w.evap_rate[l] + qb + w.interflow_rate[l] +
                                (gw ? w.sink_rate[l] : 0.0) - w.source_rate[l];
            // Within the same layer the content above the table can only fall, and only while
            // there is a net loss. The content at a suction of one layer thickness is the lower
            // bound.
            if (sink > 0) thetaGw = std::max(thetaGw - sink * dt / d, soil.GetThetaForSuction(newLevel, d));
        } else {
            thetaGw = soil.GetThetaForSuction(newLevel, DrainedSuction(soil, newLevel, n) + w.mean_suction);
        }

        double z;
        if (newLevel == 1 && s.theta[1] > kNearlySaturated * soil.theta_sat[1]) {
            z = s.geodetic[0];
        } else {
            // Splits the layer into a saturated part and a part at thetaGw. With saturation 0.4,
            // thetaGw 0.2, theta 0.25 and a 1 m layer, the table stands 0.05 / 0.2 = 0.25 m above
            // the layer's lower edge. Without room between the two contents the division would
            // blow up, so the table goes to the layer's top.
            const double room = soil.theta_sat[l] - thetaGw;
            z = room > 0.0001 ? s.geodetic[l] + (s.theta[l] - thetaGw) * d / room : s.geodetic[l - 1];
        }
        // within the table layer, and never above the surface
        z = std::clamp(z, s.geodetic[l], s.geodetic[l - 1]);
        s.level = newLevel;
        // Measured from the surface, so it is zero or negative: a table 1.5 m down gives -1.5.
        s.distance = z - s.geodetic[0];

        const double G =
            GroundwaterRecharge(z, level0, newLevel, z0t, externalTableApplied, qb, soil, settings, s, w);

        // q[0] is negative for infiltration, so rate + q[0] is the input the soil did not take:
        // 5e-6 with q[0] = -3e-6 leaves 2e-6 m/s. Base flow that found no room and the share S
        // come on top.
        double direct = rate + w.q[0] + w.gw_fill_rate[0] + S / ms;
        double infex = (rate + w.q[0]) * ms;
        TracersTransport(r, c, s, w, direct, tw);
        const double surfaceMm = direct * ms;
        // what of the surface water runs off: all of it, or the pond's overflow
        double leavingMm = surfaceMm;
        // Added only after the tracer transport and surfaceMm have used the sum without it, since
        // TracersDirectRunoff receives Dsu as a separate amount.
        direct += Dsu / ms;
        if (maxPonding) {
            // the pond was offered whole: it is set, never added to
            const double capacity = std::max(0.0, static_cast<double>(maxPonding[r][c]));
            const double runoff = direct * ms;
            // With a capacity of 5 mm, 8 mm of surface water leaves a pond of 5 and 3 mm of
            // runoff, while 4 mm stays in the pond entirely.
            if (capacity < runoff) {
                pond = capacity;
                direct -= capacity / ms;
                infex = 0;
                leavingMm = runoff - capacity;
            } else {
                pond = runoff;
                direct = 0;
                leavingMm = 0;
            }
        }
        TracersDirectRunoff(r, c, surfaceMm, leavingMm, maxPonding ? 0.0 : Dsu, tw);

        directMm += direct * ms;
        interflowMm += interflow * ms;
        drainageMm += w.drainage_rate * ms;
        riverInMm += w.river_infiltration * ms;
        riverExMm += w.river_exfiltration * ms;
        macroMm += M;
        for (int k = 0; k <= L; ++k) transpirationMm[U(k)] += w.transp_taken[U(k)];
        rechargeMm += G;
        // Recharge is split by sign in each substep, not on the step's sum. Substeps of 2 mm and
        // -0.5 mm give a recharge of 1.5, a percolation of 2 and an uprise of -0.5.
        percolationMm += std::max(G, 0.0);
        upriseMm += std::min(G, 0.0);
        evaporationMm += E;
        infexMm += infex;
        baseflowMm += qb * ms;
        lastBaseflowRate = qb;
        sums.infiltration += -w.q[0] * ms;
        for (int k = 1; k <= n; ++k) sums.interflow[U(k)] += w.interflow_rate[U(k)] * ms;
    }

    TracerCellEnd(r, c, interflowMm, tw);

    // Back into the grids.
    float* const qDown = step.qDown[r][c];
    // Below the surface the stored flux is that of the last substep, while entry 0 is replaced by
    // the mean over the step.
    for (int k = 1; k <= n; ++k) {
        theta[k] = static_cast<float>(s.theta[U(k)]);
        heads[k] = static_cast<float>(s.head[U(k)]);
        qDown[k] = static_cast<float>(w.q[U(k)]);
    }
    // The surface flux as the step's mean rate.
    qDown[0] = static_cast<float>(-sums.infiltration / (static_cast<double>(TimeStep) * 60000.0));
    state.level[r][c] = static_cast<float>(s.level);
    state.distance[r][c] = static_cast<float>(s.distance);
    state.thetaGw[r][c] = static_cast<float>(thetaGw);
    state.baseflow[r][c] = static_cast<float>(baseflowMm);
    // Kept as the rate of the last substep in m/s, next to the step's sum in mm in state.baseflow.
    state.oldBaseflow[r][c] = static_cast<float>(lastBaseflowRate);
    if (maxPonding) state.ponding[r][c] = static_cast<float>(pond);
    if (step.drainage) step.drainage[r][c] = static_cast<float>(drainageMm);
    step.directflow[r][c] = static_cast<float>(directMm);
    step.interflow[r][c] = static_cast<float>(interflowMm);
    if (riverInfiltration) riverInfiltration[r][c] = static_cast<float>(riverInMm);
    if (riverExfiltration) riverExfiltration[r][c] = static_cast<float>(riverExMm);
    if (step.macropore) step.macropore[r][c] = static_cast<float>(macroMm);
    if (step.substeps) step.substeps[r][c] = static_cast<float>(N);
    for (int k = 0; k <= L; ++k) realTranspiration[U(k)][r][c] = static_cast<float>(transpirationMm[U(k)]);
    step.recharge[r][c] = static_cast<float>(rechargeMm);
    step.percolation[r][c] = static_cast<float>(percolationMm);
    step.uprise[r][c] = static_cast<float>(upriseMm);
    realEvaporation[r][c] = static_cast<float>(evaporationMm);
    step.infex[r][c] = static_cast<float>(infexMm);

    // These integrals read theta, the float grid itself, so they must follow the loop that writes
    // the new contents back.
    state.sb1[r][c] = LayerMoistureIntegral(0, maxRoot, soil, n, theta, 0, nodata);
    state.meanRootSuction[r][c] = MeanRootZoneSuction(soil, n, theta, maxRoot);
    step.sb2[r][c] = static_cast<float>(LayerMoistureIntegral(0, 9999, soil, n, theta, 1, nodata) * 1000.0);
    step.root[r][c] = static_cast<float>(maxRoot * 1000);

    // Has to come last, because the rows are read from the grids filled above.
    if (r == control_row && c == control_column) AddControlPointRows(r, c, s, sums);
}

const landuse_entry& unsatzonmodellklasse::LanduseOf(int row, int col, int layer) const {
    const float value = landuseGrids[U(layer)][row][col];
    const int count = landuseTable ? landuseTable[0].Code : 0;
    if (!(value >= 1) || !(value < static_cast<float>(count) + 1)) {
        std::lock_guard<std::recursive_mutex> lock(OutputLock());
        Out() << "land use " << value << " of cell row " << row << ", column " << col << " (layer " << layer
              << ") in " << objectName_ << " is not in the land-use table (1.." << count << ")\n";
        throw 13;
    }
    return landuseTable[static_cast<int>(value)];
}

void unsatzonmodellklasse::AddControlPointRows(int r, int c, const SoilColumnState& s, const ColumnSums& sums) {
    const int n = layer_count;
    // Reserves the next row and stamps it with the current time. Rows count from 1, so index
    // capacity must be valid. A buffer that is unallocated or full yields null, and the row is
    // then left out without an error.
    auto next = [&](PointOutputBuffer& b) -> PointOutputRow* {
        if (!b.Allocated() || b.count >= b.capacity) return nullptr;
        PointOutputRow& row = b.rows[static_cast<std::size_t>(++b.count)];
        row.year = actYear;
        row.month = actMonth;
        row.day = actDay;
        row.hour = actHour;
        return &row;
    };
    if (PointOutputRow* row = next(pointBuffers[kEtr]))
        for (int k = 0; k <= n; ++k) row->values[U(k)] = static_cast<float>(sums.etr[U(k)]);
    if (PointOutputRow* row = next(pointBuffers[kInterflow]))
        for (int k = 1; k <= n; ++k) row->values[U(k)] = static_cast<float>(sums.interflow[U(k)]);
    if (PointOutputRow* row = next(pointBuffers[kOtherdata])) {
        // A grid that is switched off shows as nodata, which keeps it distinct from a true zero.
        auto at = [&](float** g) { return g ? g[r][c] : nodata; };
        const float values[16] = {at(step.directflow),
                                  at(step.interflow),
                                  at(state.baseflow),
                                  static_cast<float>(sums.infiltration),
                                  at(riverInfiltration),
                                  at(riverExfiltration),
                                  at(step.recharge),
                                  at(step.uprise),
                                  at(step.percolation),
                                  at(step.macropore),
                                  at(step.drainage),
                                  at(state.ponding),
                                  at(step.infex),
                                  at(state.distance),
                                  static_cast<float>(s.level),
                                  at(step.root)};
        // The order of the list fixes the output columns: entry k goes to position k + 1, so
        // position 0 is not written. A new value must be added at the end to leave the existing
        // positions alone.
        for (int k = 0; k < 16; ++k) row->values[U(k + 1)] = values[k];
    }
}

}  // namespace tamsel
