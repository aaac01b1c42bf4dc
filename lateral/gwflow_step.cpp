// The groundwater step: leakage, transmissivities, relaxation sweeps per
// layer, face flows and the base-flow exchange with the soil model. Serial:
// it runs in one of the run object's parallel sections.
#include <omp.h>

#include <cmath>

#include "lateral/gwflow.h"
#include "lateral/gwflow_cell.h"

namespace tamsel {

// Advances the groundwater by one time step. Leakage is computed from the old heads, StartStep
// shifts the head history, and CalcTransmissivities fixes the face values that the sweeps then
// use. Each layer is swept until its largest change is small enough or the sweep limit is reached,
// and the resulting heads feed the flows, the base-flow exchange, the tracers and the outputs. The
// methods communicate through the grids in the layers, so this order matters.
void gwflowclass::RunTimeStep(long hour, long day, long month, long year) {
    if (IsOff()) return;
    // Inside an active parallel region only the date is set, in place of the base class's full
    // step, and the progress lines are left out.
    const bool inTeam = omp_in_parallel() != 0;
    if (inTeam) {
        SetActualDate(hour, day, month, year);
    } else {
        teilmodellklasse::RunTimeStep(hour, day, month, year);
    }
    for (Tracer& t : tracers)
        for (TracerLayer& tl : t.layers)
            if (tl.statistics) tl.statistics->ResetStep();

    // Leakage from the heads the previous step left, held for this step.
    for (int k = 1; k < layerCount; ++k) {
        // The lowest layer is left out because nothing lies below it. Invalid cells get 0, so they
        // add nothing.
        Layer& l = layers[static_cast<std::size_t>(k)];
        const Layer& below = layers[static_cast<std::size_t>(k) + 1];
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                l.leakage[r][c] =
                    IsValid(r, c) ? static_cast<float>(LeakageRate(l.kolmation[r][c], below.h[r][c], l.h[r][c])) : 0.0f;
    }
    // Must follow the leakage loop, because it overwrites the heads of layer 1 with the soil's
    // water table. The transmissivities come next, since they depend on those new heads.
    StartStep();
    CalcTransmissivities();

    const bool printing = !inTeam && IsProgressStep(OutputInterval, HourShift, hour);
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        // IterateLayer adds to these sums in each sweep, so they are cleared per layer. The
        // printed relaxation factor is then the mean over the cells of the layer's sweeps: 2
        // sweeps of 100 free cells divide by 200.
        sweepCounter = 0;
        relaxationSum = 0;
        relaxedCells = 0;
        if (printing) Out() << "GWlevel " << k << ", Steps ";
        double e = 0;
        // At least one sweep is made, even with a limit of 0. With an allowed error of 0.01 and
        // largest changes of 0.05, 0.02 and 0.008, the loop stops after the third sweep.
        do {
            ++sweepCounter;
            e = IterateLayer(k);
        } while (sweepCounter < maxIterations && e > maxErrorAllowed);
        // Compares three levels in time, so it needs the finished heads and must run before the
        // next StartStep shifts them. It also sets the sum and maximum printed below.
        oscillationCount = static_cast<std::int64_t>(CountOscillations(l.h, l.h0, l.hp));
        if (printing) {
            // If the layer has only fixed heads, no cell was relaxed; the test avoids a division
            // by 0.
            const double m = adaptive ? (relaxedCells > 0 ? relaxationSum / relaxedCells : 0) : sor;
            const double a = oscillationCount < 1 ? 0 : oscillationSum / static_cast<double>(oscillationCount);
            Out() << sweepCounter << " err " << e << ", SOR " << m << ", osc. at " << oscillationCount
                  << " points (av: " << a << ", max " << oscillationMaximum << ")\n";
        }
    }
    // The consumers of the new heads start here, after the last layer is solved.
    CalcFlows();
    ExchangeBaseflow();
    TransportTracers();
    RecordControlPoint();
    WriteStepOutputs();
}

// Moves the head history on by one step and applies tracer decay. Afterwards hp holds the head
// from the start of the previous step and h0 the head from the start of this one.
void gwflowclass::StartStep() {
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!IsValid(r, c)) continue;
                // Must come before h0 is overwritten, or the older level would be lost and
                // CountOscillations would see no earlier change.
                l.hp[r][c] = l.h0[r][c];
                if (k == 1) {
                    // Layer 1 does not continue from its own last result: the soil model may have
                    // moved the water table, so its level is taken over. Deeper layers have no
                    // such partner and go on from their last heads.
                    const float h = static_cast<float>(SoilWaterTable(r, c));
                    l.h[r][c] = l.h0[r][c] = l.hm[r][c] = h;
                } else {
                    l.h0[r][c] = l.hm[r][c] = l.h[r][c];
                }
                // Tracers count from 1. Only those marked radioactive lose mass, by one factor per
                // step and layer: a storage of 100 with a decay of 0.5 becomes 50, then 25 in the
                // next step.
                for (std::size_t t = 1; t < tracers.size(); ++t) {
                    if (TracerTable[t].radioactive != 1) continue;
                    float** s = tracers[t].layers[static_cast<std::size_t>(k)].storage;
                    s[r][c] = static_cast<float>(s[r][c] * tracers[t].decay);
                }
            }
        }
    }
}

// Transmissivities belong to faces: tx is the face to the east of a cell and ty the face to the
// south. A cell's west and north faces are therefore stored with its neighbours at c - 1 and r -
// 1, where IterateLayer reads them.
void gwflowclass::CalcTransmissivities() {
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        auto wet = [&](int r, int c, float** K) {
            return SaturatedThickness(l.h[r][c], l.top[r][c], l.thickness[r][c]) * K[r][c];
        };
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!IsValid(r, c)) {
                    // Zero closes the faces stored with this cell, so the neighbours to the east
                    // and south exchange nothing with it.
                    l.tx[r][c] = l.ty[r][c] = 0;
                    continue;
                }
                // The column limit is tested first, so c + 1 is not looked up past the edge.
                // Without a valid neighbour, zeros are passed for its side.
                const bool east = c < ncols && IsValid(r, c + 1);
                const double ux = wet(r, c, l.kx);
                const double vx = east ? wet(r, c + 1, l.kx) : 0;
                l.tx[r][c] = static_cast<float>(FaceTransmissivity(ux, l.kx[r][c], vx, east ? l.kx[r][c + 1] : 0));
                const bool south = r < nrows && IsValid(r + 1, c);
                const double uy = wet(r, c, l.ky);
                const double vy = south ? wet(r + 1, c, l.ky) : 0;
                l.ty[r][c] = static_cast<float>(FaceTransmissivity(uy, l.ky[r][c], vy, south ? l.ky[r + 1][c] : 0));
            }
        }
    }
}

// Makes one sweep and returns its largest change. Heads are updated in place, so a cell already
// sees this sweep's values to the north and west, but the previous ones to the south and east. The
// order of the loops thus affects the result.
double gwflowclass::IterateLayer(int k) {
    Layer& l = layers[static_cast<std::size_t>(k)];
    float** const S1 = layers[1].storage;
    float** const above = k > 1 ? layers[static_cast<std::size_t>(k) - 1].leakage : nullptr;
    // Turns minutes into seconds: a step of 60 becomes 3600.
    const double seconds = static_cast<double>(TimeStep) * 60;
    const bool uniform = !cellSizeX;
    double largest = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!IsValid(r, c)) continue;
            // Anything but nodata fixes the head. It is written to the older levels too, so the
            // cell shows no change in time, cannot count as oscillating and yields no base flow
            // from a head difference. It also takes no part in the convergence test.
            const float fh = l.fixedHead[r][c];
            if (fh != nodata) {
                l.h[r][c] = l.h0[r][c] = l.hp[r][c] = fh;
                continue;
            }
            const double h = l.h[r][c];
            const double h0 = l.h0[r][c];
            const double dx = CellDx(r, c), dy = CellDy(r, c);
            // Mixes the old and current heads of a neighbour: alpha 0 uses only the start of the
            // step, 1 only the current value. With 0.5, heads of 98 and 99 give 98.5.
            auto weighted = [&](int rr, int cc) {
                return (1 - alpha) * static_cast<double>(l.h0[rr][cc]) + alpha * static_cast<double>(l.h[rr][cc]);
            };
            SweepCell cell;
            cell.h = h;
            cell.h0 = h0;
            cell.alpha = alpha;
            cell.area = dx * dy;
            cell.seconds = seconds;
            // At the edge of the grid the cell's own head stands in, which means no gradient
            // there.
            cell.hN = r > 1 ? weighted(r - 1, c) : h;
            cell.hS = r < nrows ? weighted(r + 1, c) : h;
            cell.hW = c > 1 ? weighted(r, c - 1) : h;
            cell.hE = c < ncols ? weighted(r, c + 1) : h;
            // With equal cells the geometry is just the ratio of face width to distance: dx 100
            // and dy 50 give a factor of 2 to the north and south, and 0.5 to the east and west.
            if (uniform) {
                cell.cN = r > 1 ? dx / dy * l.ty[r - 1][c] : 0;
                cell.cS = dx / dy * l.ty[r][c];
                cell.cE = dy / dx * l.tx[r][c];
                cell.cW = c > 1 ? dy / dx * l.tx[r][c - 1] : 0;
            } else {
                // Here the neighbour's size is needed as well, so each direction must test the
                // grid limit before looking it up.
                cell.cN = r > 1 ? FaceGeometry(dx, CellDx(r - 1, c), dy, CellDy(r - 1, c)) * l.ty[r - 1][c] : 0;
                cell.cS = r < nrows ? FaceGeometry(dx, CellDx(r + 1, c), dy, CellDy(r + 1, c)) * l.ty[r][c] : 0;
                cell.cE = c < ncols ? FaceGeometry(dy, CellDy(r, c + 1), dx, CellDx(r, c + 1)) * l.tx[r][c] : 0;
                cell.cW = c > 1 ? FaceGeometry(dy, CellDy(r, c - 1), dx, CellDx(r, c - 1)) * l.tx[r][c - 1] : 0;
            }
            // Decided from the head at the start of the step, so a cell cannot switch state
            // between sweeps. An unconfined cell uses the storage coefficient of layer 1,
            // whichever layer it is in.
            const bool confined = h0 >= l.top[r][c];
            cell.storage = confined ? l.storage[r][c] : S1[r][c];
            // Leakage is stored with the upper layer of a pair. The amount added here for the
            // layer below is subtracted when that layer is swept, so a leakage of 2 gives layer 1
            // plus 2 and layer 2 minus 2.
            double source = l.leakage[r][c];
            if (above) source -= above[r][c];
            if (l.fixedFlux[r][c] > nodata) source += l.fixedFlux[r][c];
            cell.source = source;
            const double hStar = SweepHead(cell);

            // Measured before relaxation, so a small factor cannot make a sweep look converged. In
            // confined cells it counts for a fiftieth: a change of 0.5 enters as 0.01.
            double change = std::fabs(hStar - h);
            if (confined) change /= 50;
            if (change > largest) largest = change;

            if (adaptive) {
                // hm still holds the head from before the previous update, so it has to be used
                // before it is overwritten below.
                const double omega = AdaptiveRelaxation(h, hStar, l.hm[r][c]);
                l.h[r][c] = static_cast<float>(h + omega * (hStar - h));
                l.hm[r][c] = static_cast<float>(h);
                relaxationSum += omega;
                relaxedCells += 1;
            } else {
                // A factor above 1 overshoots: from 98 towards 98.5 with 1.2 the head becomes
                // 98.6. With exactly 1 the solution is stored directly.
                l.h[r][c] = static_cast<float>(sor == 1 ? hStar : h + sor * (hStar - h));
            }
        }
    }
    largestChange = largest;
    return largest;
}

// Flow is positive to the east and south, where the head falls. Heads of 98.5 and 98 with kx
// 0.0001 and a width of 100 give 0.0000005. A face with an invalid cell on either side gets
// nodata.
void gwflowclass::CalcFlows() {
    for (int k = 1; k <= layerCount; ++k) {
        Layer& l = layers[static_cast<std::size_t>(k)];
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                const bool here = IsValid(r, c);
                // The last column has no face to the east, so its values are left as they are; the
                // last row is treated likewise for qy.
                if (c < ncols)
                    l.qx[r][c] = here && IsValid(r, c + 1)
                                     ? static_cast<float>((static_cast<double>(l.h[r][c]) - l.h[r][c + 1]) *
                                                          l.kx[r][c] / CellDx(r, c))
                                     : nodata;
                if (r < nrows)
                    l.qy[r][c] = here && IsValid(r + 1, c)
                                     ? static_cast<float>((static_cast<double>(l.h[r][c]) - l.h[r + 1][c]) *
                                                          l.ky[r][c] / CellDy(r, c))
                                     : nodata;
            }
        }
    }
}

double gwflowclass::CountOscillations(float** h, float** h0, float** hp) {
    const double e = maxErrorAllowed;
    double count = 0;
    oscillationSum = 0;
    oscillationMaximum = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!IsValid(r, c)) continue;
            const double d1 = static_cast<double>(h0[r][c]) - hp[r][c];
            const double d2 = static_cast<double>(h[r][c]) - h0[r][c];
            if (!((d1 > e && d2 < -e) || (d1 < -e && d2 > e))) continue;
            oscillationSum += std::fabs(d2);
            if (std::fabs(d2) > oscillationMaximum) oscillationMaximum = std::fabs(d2);
            count += 1;
        }
    }
    return count;
}

// Turns the head change of layer 1 during this step into a rate for the soil model, positive when
// the head fell. A fall of 0.1 with a storage of 0.2 over 3600 seconds gives about 0.0000056.
void gwflowclass::ExchangeBaseflow() {
    const Layer& top = layers[1];
    const double seconds = static_cast<double>(TimeStep) * 60;
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        // The test c >= 1 ends the loop at once if the row's range starts at 0, which is no valid
        // column.
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!IsValid(r, c)) continue;
            baseflow[r][c] = static_cast<float>((static_cast<double>(top.h0[r][c]) - top.h[r][c]) *
                                                top.storage[r][c] / seconds);
        }
    }
}

}  // namespace tamsel
