// The surface routing's model step: the flow-time zones, the sub steps that
// move the direct runoff from cell to cell, and the runoff concentration.
#include <cmath>
#include <cstdio>

#include "framework/fileptr.h"
#include "framework/glacier.h"
#include "framework/parallel_error.h"
#include "lateral/surfrout.h"
#include "routing/mixing.h"

namespace tamsel {
namespace {

// Routes direct runoff over the surface for one time step and turns what reaches the river cells,
// together with the interflow, into runoff per subbasin. RunTimeStep fixes the order: flow-time
// zones advance, new runoff joins the surface storage, sub steps move it, and the zones collect
// and release the result. Within a sub step the in/out loop must cover the whole grid before the
// storage loop starts, because it reads neighbours' storage and concentrations that the latter
// changes. BuildFlowTimeZones has to run before the first step, as it sizes the zone tables that
// carry water between steps.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

}  // namespace

int surfaceroutingclass::SubbasinOf(int row, int column) const {
    return SubbasinIndexOf(*zoneTable, ZoneGridData()[row][column]);
}

void surfaceroutingclass::BuildGlacierFlags() {
    const int index = FindGrid("ice_firn");
    // Without an ice_firn grid the flags stay empty, which ConcentrateRunoff reads as no subbasin
    // having a glacier.
    glacierFlags.clear();
    if (index <= 0) return;
    glacierFlags = GlacierSubbasinFlags(
        zoneTable->count, nrows, ValidColumnRanges, GridTable[index].data,
        [this](int r, int c) { return InsideCatchment(r, c); }, [this](int r, int c) { return SubbasinOf(r, c); });
}

void surfaceroutingclass::BuildFlowTimeZones() {
    const int n = zoneTable ? zoneTable->count : 0;
    const int T = TracerCount > 0 ? TracerCount : 0;
    const int flowIndex = FindGrid("flow_times");
    const std::string flowFile = flowIndex > 0 ? GridTable[flowIndex].file_name : std::string();
    Out() << "looking for longest flow travel time\n";
    // nz keeps the highest zone number of each subbasin. Zone values are cut to whole numbers,
    // here and where flowTimes later serves as an index, so 3.7 is zone 3.
    nz.assign(U(n) + 1, 0.0f);
    ForEachRangeCell([&](int r, int c, bool inside) {
        if (!inside) return;
        // Zone 0 is never released and a negative zone has no record.
        if (!(flowTimes[r][c] >= 1.0f)) {
            Out() << "error in flow-travel-time grid " << flowFile << ": cell row " << r << ", column " << c
                  << " is in flow-time zone " << std::trunc(flowTimes[r][c])
                  << "; every cell has to be in zone 1 or above\n";
            throw 6;
        }
        const auto zone = static_cast<int>(flowTimes[r][c]);
        float& longest = nz[U(SubbasinOf(r, c))];
        if (static_cast<float>(zone) > longest) longest = static_cast<float>(zone);
    });

    // The sets are indexed by tracer, subbasin and zone, with tracer 0 for the water itself. The
    // extra place lets a zone number serve directly as the index.
    for (FlowTimeZoneSet* set : {&SRzoneFZT_QD, &SRzoneFZT_QI}) {
        set->assign(U(T) + 1, std::vector<std::vector<FlowTimeZone>>(U(n) + 1));
        for (int t = 0; t <= T; ++t)
            for (int j = 1; j <= n; ++j) (*set)[U(t)][U(j)].assign(static_cast<std::size_t>(nz[U(j)]) + 1, {});
    }
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            const int j = InsideCatchment(r, c) ? SubbasinOf(r, c) : 0;
            if (j < 1) continue;
            // n holds the summed cell weights only until the shares below are worked out;
            // afterwards it is set back to 0.
            FlowTimeZone& z = SRzoneFZT_QD[0][U(j)][static_cast<std::size_t>(flowTimes[r][c])];
            z.n += CellWeight(r, c);
            z.RelCellSum += CellWeight(r, c);
            // The interflow too leaves over the subbasin's whole weight from
            // the first step on: over the weight of the zones that have
            // contributed so far it would leave as more than its cells gave.
            SRzoneFZT_QI[0][U(j)][static_cast<std::size_t>(flowTimes[r][c])].RelCellSum += CellWeight(r, c);
        }
        Out() << ".";
    }
    Out() << "\n";

    FilePtr log(std::fopen("modell.log", "a"));
    if (!log) Out() << "warning: error opening log-file modell.log\n";
    if (log) std::fputs("Fliesszeitverteilung:\n", log.get());
    for (int j = 1; j <= n; ++j) {
        const int zones = static_cast<int>(nz[U(j)]);
        const int code = static_cast<int>(zoneTable->zones[U(j)].code);
        if (log) std::fprintf(log.get(), "TG\t%4d\t(%3d\tZonen):", code, zones);
        std::vector<FlowTimeZone>& water = SRzoneFZT_QD[0][U(j)];
        double total = 0;
        for (int l = 1; l <= zones; ++l) total += water[U(l)].n;
        if (zones <= 0 || total == 0) {
            Out() << "all cells in " << flowFile << ", subbasin " << code << " are NODATA!\n";
            throw 6;
        }
        for (int l = 1; l <= zones; ++l) {
            const double share = water[U(l)].n / total;
            for (FlowTimeZoneSet* set : {&SRzoneFZT_QD, &SRzoneFZT_QI})
                for (int t = 0; t <= T; ++t) {
                    FlowTimeZone& z = (*set)[U(t)][U(j)][U(l)];
                    z.rel = share;
                    z.zonenwert = l;
                }
            if (log) std::fprintf(log.get(), "\t%5.3f", share);
            if (l == 1 && share <= 0) {
                Out() << "Error in flow-travel-time grid: the first time zone of subbasin " << j << " has no cells!\n";
                throw 61;
            }
        }
        for (int l = 1; l <= zones; ++l) water[U(l)].n = 0;
        if (log) std::fputs("\n", log.get());
    }
    log.reset();

    // Zone l holds the weight of every cell in zones l and above, so that
    // zone 1 holds the subbasin's whole weight from the first step on.
    for (int j = 1; j <= n; ++j) {
        for (FlowTimeZoneSet* set : {&SRzoneFZT_QD, &SRzoneFZT_QI}) {
            std::vector<FlowTimeZone>& zones = (*set)[0][U(j)];
            // Running from the last zone down carries the sums through: RelCellSum values of 0.5,
            // 0.3 and 0.2 become 1.0, 0.5 and 0.2. The first shift makes them 0.5, 0.2 and 0, and
            // CollectRunoff adds the cell weights again, which restores 1.0, 0.5 and 0.2. Zone 1
            // is thus divided by the whole weight in each step.
            for (int l = static_cast<int>(nz[U(j)]); l >= 2; --l) {
                zones[U(l - 1)].n += zones[U(l)].n;
                zones[U(l - 1)].RelCellSum += zones[U(l)].RelCellSum;
            }
        }
    }
}

// Moves the content of each zone one place nearer to release and empties the last one. The
// ascending order matters, since a zone has to be read before it is overwritten. What zone 1 held
// was released in the step before and is dropped here. rel and zonenwert belong to the zone, not
// to the water, and stay.
void surfaceroutingclass::ShiftFlowTimeZones() {
    const int n = zoneTable->count;
    for (FlowTimeZoneSet* set : {&SRzoneFZT_QD, &SRzoneFZT_QI}) {
        for (auto& tracer : *set) {
            for (int j = 1; j <= n; ++j) {
                std::vector<FlowTimeZone>& z = tracer[U(j)];
                const int last = static_cast<int>(nz[U(j)]);
                for (int l = 2; l <= last; ++l) {
                    z[U(l - 1)].n = z[U(l)].n;
                    z[U(l - 1)].sx = z[U(l)].sx;
                    z[U(l - 1)].RelCellSum = z[U(l)].RelCellSum;
                }
                if (last >= 1) z[U(last)].n = z[U(last)].sx = z[U(last)].RelCellSum = 0;
            }
        }
    }
}

void surfaceroutingclass::TakeOverDirectRunoff() {
    const int T = TracerCount > 0 ? TracerCount : 0;
    ForEachRangeCell([&](int r, int c, bool inside) {
        if (!inside) return;
        const double runoff = directflow[r][c];
        // With siltingUpOn the old storage is not added and the concentration is taken unmixed.
        // Otherwise 2 mm left over and 3 mm of runoff make 5 mm of storage, and totalInput gets
        // 0.005 m.
        const double left = siltingUpOn ? 0.0 : static_cast<double>(surfaceStorage[r][c]);
        for (int t = 1; t <= T; ++t) {
            float** C = TracerRecords[U(t)].concstor;
            float** G = siltingUpStorage[U(t)].data;
            double conc = directflowConcentration[U(t)][r][c];
            if (!siltingUpOn) conc = MixByAbsoluteVolumes(G[r][c], conc, left, runoff);
            if (!tracerStorageFlag && TracerTable[t].radioactive) conc *= TracerRecords[U(t)].decay_factor;
            C[r][c] = static_cast<float>(conc);
            G[r][c] = 0;
            directflowConcentration[U(t)][r][c] = 0;
        }
        surfaceStorage[r][c] = static_cast<float>(left + runoff);
        totalInput.data[r][c] = surfaceStorage[r][c] / 1000.0f;
        // The storage now holds this water. River cells add to directflow in every sub step, so it
        // has to start from 0.
        directflow[r][c] = 0;
    });
}

void surfaceroutingclass::SurfRoutVelocityLoop(int k) {
    // An exception may not leave an OpenMP loop, so error holds it until Rethrow. The key r *
    // (ncols + 1) + c is unique to a cell and grows in row order: with 100 columns row 1 ends at
    // 201 and row 2 starts at 203.
    ParallelError error;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!InsideCatchment(r, c)) continue;
            error.Run(static_cast<long long>(r) * (ncols + 1) + c, [&] {
                double slope = 0, aspect = 0;
                int type = kUnclassified;
                CalcSlopeAspect(r, c, slope, aspect, type);
                CalcFlowWeights(r, c, type, k, slope, aspect);
                CalcVelocities(r, c, k);
            });
        }
    }
    error.Rethrow();
}

// The cell gathers its inflow from the neighbours instead of pushing its outflow to them. It
// therefore writes only to its own place in the grids, and the rows can run in parallel without
// locks.
void surfaceroutingclass::CalcInOut(int row, int column, double subStep) {
    const int T = TracerCount > 0 ? TracerCount : 0;
    float** zone = ZoneGridData();
    const float own = zone[row][column];
    const double a2 = static_cast<double>(cellsize) * cellsize;
    // The share of its outflow that a cell's storage can give in this sub step.
    auto share = [&](int r, int c) {
        // An outflowSum of 0.02 over 60 s on a 10 m cell asks for 0.02 * 60 * 1000 / 100 = 12 mm;
        // with 3 mm stored the share is 0.25. Giver and receiver apply the same share, so the
        // water one cell loses is what the other gains.
        const double out = static_cast<double>(outflowSum[r][c]) * subStep * 1000.0 / a2;
        return out > surfaceStorage[r][c] ? surfaceStorage[r][c] / out : 1.0;
    };
    double in = 0;
    std::array<double, kMaxTracers + 1> tracerIn{};
    for (int d = 1; d <= 8; ++d) {
        const int r = row + surfrout::kRowOffset[d], c = column + surfrout::kColumnOffset[d];
        if (r < 1 || r > nrows || c < 1 || c > ncols || zone[r][c] != own) continue;
        // The flux is read from the neighbour's side: for the cell to the north, d = 1, it is that
        // cell's flux in direction 5, south.
        const float toward = fluxes.layered[r][c][surfrout::Opposite(d)];
        if (!(toward > 0)) continue;
        const double flux = toward * share(r, c);
        in += flux;
        // This needs the neighbour's concentration from before the sub step, so concstor must not
        // be changed in this loop.
        for (int t = 1; t <= T; ++t) tracerIn[U(t)] += flux * TracerRecords[U(t)].concstor[r][c];
    }
    for (int t = 1; t <= T; ++t)
        TracerRecords[U(t)].concflux[row][column] = static_cast<float>(tracerIn[U(t)] * subStep * 1000.0);
    double out = 0;
    for (int d = 1; d <= 8; ++d)
        if (fluxes.layered[row][column][d] > 0) out += fluxes.layered[row][column][d];
    // Both grids hold volumes at this point; SurfRoutStorageLoop converts them to mm in place.
    inflow.data[row][column] = static_cast<float>(in * subStep);
    outflow.data[row][column] = static_cast<float>(out * share(row, column) * subStep);
}

void surfaceroutingclass::SurfRoutInOutLoop(double subStep) {
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c)
            if (InsideCatchment(r, c)) CalcInOut(r, c, subStep);
    }
}

void surfaceroutingclass::SurfRoutStorageLoop(double subStep) {
    const int T = TracerCount > 0 ? TracerCount : 0;
    const double toMm = 1000.0 / (static_cast<double>(cellsize) * cellsize);
    const double a2 = static_cast<double>(cellsize) * cellsize;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!InsideCatchment(r, c)) continue;
            const double in = inflow.data[r][c] * toMm;
            double out = outflow.data[r][c] * toMm;
            inflow.data[r][c] = static_cast<float>(in);
            const double before = surfaceStorage[r][c];
            // A cell whose neighbours took all it held gives exactly that.
            if (static_cast<double>(outflowSum[r][c]) * subStep * toMm > before) out = before;
            std::array<double, kMaxTracers + 1> mass{};
            for (int t = 1; t <= T; ++t) {
                const double C = TracerRecords[U(t)].concstor[r][c];
                // The outflow leaves with the old concentration and the inflow mixes only with
                // what stays. With 5 mm at 2, 3 mm out and 4 mm in at 1 the mass is 10 + 4 - 6 =
                // 8, which over the new 6 mm gives 1.33.
                mass[U(t)] = C * before + TracerRecords[U(t)].concflux[r][c] / a2 - C * out;
            }
            double S = before + in - out;
            if (S < 0) {
                out += S;
                S = 0;
            }
            outflow.data[r][c] = static_cast<float>(out);
            const bool river = RiverCell(r, c);
            for (int t = 1; t <= T; ++t) {
                float& C = TracerRecords[U(t)].concstor[r][c];
                C = S > 0 ? static_cast<float>(mass[U(t)] / S) : 0.0f;
                float& Q = directflowConcentration[U(t)][r][c];
                // In a river cell the stored water becomes direct runoff. Q sums concentration
                // times mm over the sub steps, a mass that CollectRunoff later divides by the
                // summed runoff. S may be set to 0 only after Q has taken its part.
                if (river) {
                    Q += static_cast<float>(C * S);
                    C = 0;
                } else {
                    Q = 0;
                }
            }
            if (river) {
                directflow[r][c] += static_cast<float>(S);
                S = 0;
            } else {
                directflow[r][c] = 0;
            }
            surfaceStorage[r][c] = static_cast<float>(S);
            totalInput.data[r][c] = static_cast<float>(S / 1000.0);
        }
    }
}

void surfaceroutingclass::RunSubSteps() {
    const double step = static_cast<double>(TimeStep) * 60.0;
    const double minimum = settings.minSubStep;
    double elapsed = 0, length = 0;
    int k = 0;
    // Sub steps that split the step evenly add up to a rounding below it;
    // without a minimum that would run one more.
    const double end = step - 0.5 * minimum - 1e-9 * step;
    // The sub steps have one common length, and a remainder below half the minimum gets no further
    // one: a step of 3600 s with a minimum of 60 s is over once elapsed reaches about 3570 s.
    while (elapsed < end) {
        SurfRoutVelocityLoop(k);
        // The length is chosen once, after the first velocity loop, and kept for the whole step.
        // t0 fits into the step a whole number of times: 3600 s with a tmin of 500 s gives 3600 /
        // (7 + 1) = 450 s. A minimum above t0 takes precedence, even over maxSubStep.
        if (k == 0) {
            const double tmin = GetStableTimeStep();
            // In double: a tiny crossing time would overflow an int count.
            const double t0 = step / (std::floor(step / tmin) + 1.0);
            length = minimum > t0 ? minimum : std::fmin(settings.maxSubStep, t0);
            // Water that crosses a cell in no time would never end the step.
            if (!(length > 0)) break;
        }
        SurfRoutInOutLoop(length);
        SurfRoutStorageLoop(length);
        elapsed += length;
        ++k;
    }
    subStepCount = k;
    subStepLength = length;
}

void surfaceroutingclass::CollectRunoff() {
    const int T = TracerCount > 0 ? TracerCount : 0;
    ForEachRangeCell([&](int r, int c, bool inside) {
        if (!inside) return;
        const int j = SubbasinOf(r, c);
        if (j < 1) return;
        const auto z = static_cast<std::size_t>(flowTimes[r][c]);
        const double w = CellWeight(r, c);
        const bool river = RiverCell(r, c);
        const double runoff = river ? directflow[r][c] : 0.0;
        const double inter = interflow[r][c];
        for (int t = 1; t <= T; ++t) {
            float** C = TracerRecords[U(t)].concstor;
            // The concentration of the water left on the surface waits here until
            // TakeOverDirectRunoff of the next step picks it up.
            siltingUpStorage[U(t)].data[r][c] = C[r][c];
            C[r][c] = 0;
            float& Q = directflowConcentration[U(t)][r][c];
            if (river) Q = runoff > 0 ? static_cast<float>(Q / runoff) : 0.0f;
        }
        // A cell without a river adds its weight but no runoff, so the released value is a mean
        // over the subbasin's area. Water put into zone 1 leaves in this same step, water in zone
        // 3 two steps later. Cells share these sums, so the loop cannot be made parallel as it
        // stands.
        FlowTimeZone& qd = SRzoneFZT_QD[0][U(j)][z];
        qd.sx += w * runoff;
        qd.n += 1;
        qd.RelCellSum += w;
        FlowTimeZone& qi = SRzoneFZT_QI[0][U(j)][z];
        qi.sx += w * inter;
        qi.n += 1;
        qi.RelCellSum += w;
        for (int t = 1; t <= T; ++t) {
            const bool evaporating = TracerTable[t].evaporating != 0;
            FlowTimeZone& td = SRzoneFZT_QD[U(t)][U(j)][z];
            if (river) {
                const double Q = directflowConcentration[U(t)][r][c];
                td.sx += evaporating ? w * runoff * Q : w * Q;
            }
            td.n += runoff;
            td.RelCellSum += w * runoff;
            FlowTimeZone& ti = SRzoneFZT_QI[U(t)][U(j)][z];
            const double I = interflowConcentration[U(t)][r][c];
            ti.sx += evaporating ? w * inter * I : w * I;
            ti.n += inter;
            ti.RelCellSum += w * inter;
        }
    });
}

void surfaceroutingclass::ConcentrateRunoff() {
    const int n = zoneTable->count;
    const int T = TracerCount > 0 ? TracerCount : 0;
    // The interflow passes through a store with a time constant of 360 minutes. For a 60-minute
    // step u is 0.846, so a new value of 2 on an old one of 1 gives 2 * 0.154 + 0.846 = 1.154.
    // Direct runoff is not damped in this way.
    const double u = std::exp(-static_cast<double>(TimeStep) / 360.0);
    auto released = [](const FlowTimeZone& z) { return z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0.0; };
    for (int j = 1; j <= n; ++j) {
        for (int t = 0; t <= T; ++t) {
            QD[t][j] = static_cast<float>(released(SRzoneFZT_QD[U(t)][U(j)][1]));
            QI[t][j] = static_cast<float>(released(SRzoneFZT_QI[U(t)][U(j)][1]));
        }
        statistics[kQDSR]->AddValue(0, 0, j, QD[0][j]);
        const double old = QIi[0][j];
        const double now = QI[0][j] * (1 - u) + old * u;
        for (int t = 1; t <= T; ++t)
            QIi[t][j] = now > 0 ? static_cast<float>((QI[t][j] * QI[0][j] * (1 - u) + QIi[t][j] * old * u) / now) : 0.0f;
        QIi[0][j] = static_cast<float>(now);
        statistics[kQISR]->AddValue(0, 0, j, QIi[0][j]);
        // A glacier subbasin's total runoff is what the snow model wrote.
        const bool glacier = !glacierFlags.empty() && glacierFlags[U(j)] != 0;
        if (!glacier) Qg[0][j] = QD[0][j] + QIi[0][j] + QBb[0][j];
        statistics[kQBSR]->AddValue(0, 0, j, QBb[0][j]);
        statistics[kQGSR]->AddValue(0, 0, j, Qg[0][j]);
    }
}

void surfaceroutingclass::MixTracerRunoff() {
    const int n = zoneTable->count;
    const int T = TracerCount > 0 ? TracerCount : 0;
    for (int t = 1; t <= T; ++t) {
        for (int j = 1; j <= n; ++j) {
            const double b = QBb[0][j], i = QIi[0][j], d = QD[0][j];
            const double sum = b + i + d;
            // The mean is weighted by flow: base flow 1 at 4, interflow 1 at 2 and direct runoff 2
            // at 0 give 6 / 4 = 1.5. It uses the damped interflow QIi, so ConcentrateRunoff has to
            // run first.
            Qg[t][j] = sum > 0 ? static_cast<float>((b * QBb[t][j] + i * QIi[t][j] + d * QD[t][j]) / sum) : 0.0f;
        }
        zonalstatistic* s = TracerRecords[U(t)].statistics.get();
        if (s)
            for (int j = 1; j <= n; ++j) s->AddValue(0, 0, j, Qg[t][j]);
    }
}

void surfaceroutingclass::RunTimeStep(long hour, long day, long month, long year) {
    if (!IsActive()) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    const int T = TracerCount > 0 ? TracerCount : 0;
    for (auto& s : statistics) s->ResetStep();
    for (int t = 1; t <= T; ++t)
        if (TracerRecords[U(t)].statistics) TracerRecords[U(t)].statistics->ResetStep();
    // The shift has to come before CollectRunoff; after it, the new water would move on one zone
    // too early.
    ShiftFlowTimeZones();
    TakeOverDirectRunoff();
    RunSubSteps();
    CollectRunoff();
    ConcentrateRunoff();
    // The water statistics are complete here, while the tracer ones get their values from
    // MixTracerRunoff and can be closed only after it.
    for (int label : {kQDSR, kQISR, kQGSR, kQBSR}) statistics[U(label)]->EndStep(year, month, day, hour);
    MixTracerRunoff();
    for (int t = 1; t <= T; ++t) {
        if (TracerRecords[U(t)].statistics) TracerRecords[U(t)].statistics->EndStep(year, month, day, hour);
        if (siltingUpStorageIndex[U(t)] > 0) OutputGrid(siltingUpStorageIndex[U(t)]);
    }
    OutputLayeredGrid(velocity.index);
    OutputLayeredGrid(fluxes.index);
}

}  // namespace tamsel
