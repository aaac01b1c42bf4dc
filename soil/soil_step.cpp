// The soil model's step around the columns: the runoff concentration per
// subbasin through flow-time zones and linear storages, the statistics, the
// point rows and the grid output.
#include <cmath>
#include <limits>
#include <vector>

#include "framework/glacier.h"
#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// The stages hand data on through members, so their order matters. ShiftFlowTimeZones and
// ResetStatistics prepare the sums before CollectCells adds the cells that SoilColumnLoop has
// computed; RunoffConcentration then turns the sums into subbasin runoff, which TracerStepEnd
// mixes with the tracer concentrations.
void unsatzonmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (IsOff()) return;
    SetActualDate(hour, day, month, year);
    if (IsProgressStep(OutputInterval, HourShift, hour)) {
        std::string line = ProgressLine(objectName_, hour, day, month, year);
        line.pop_back();  // the variant label goes before the line end
        Out() << line << variant_label << "\n";
    }
    LinkStepGrids();
    ShiftFlowTimeZones();
    ResetStatistics();
    SoilColumnLoop();
    CollectCells();
    RunoffConcentration();
    AddPointRows();
    // The tracer methods take year, month, day, hour, the reverse of this method's own parameters;
    // as these are all long, a swapped order would compile without an error.
    TracerPointRows(actYear, actMonth, actDay, actHour);
    EndStatistics();
    WriteStepGrids();
    TracerStepEnd(actYear, actMonth, actDay, actHour);
}

// Each zone takes over the sums of its next higher neighbour, so runoff entered in zone 3 reaches
// zone 1, which RunoffConcentration reads, after two shifts. The ascending loop reads zones[k]
// before it is overwritten. Index 0 is left alone, and zonenwert and rel stay with their zone.
void unsatzonmodellklasse::ShiftFlowTimeZones() {
    for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI}) {
        for (auto& tracer : *set) {
            for (std::vector<FlowTimeZone>& zones : tracer) {
                if (zones.size() < 2) continue;
                for (std::size_t k = 2; k < zones.size(); ++k) {
                    zones[k - 1].n = zones[k].n;
                    zones[k - 1].sx = zones[k].sx;
                    zones[k - 1].RelCellSum = zones[k].RelCellSum;
                }
                // The last zone has no successor, so it starts empty; with a single zone (size 2)
                // the loop above does nothing and this clears it.
                FlowTimeZone& last = zones.back();
                last.n = last.sx = last.RelCellSum = 0;
            }
        }
    }
}

namespace {

// The statistics of the step in the order they are reset and closed.
constexpr int kStepStatistics[] = {
    unsatzonmodellklasse::kGWSTAND, unsatzonmodellklasse::kGWN,    unsatzonmodellklasse::kMACRO,
    unsatzonmodellklasse::kSUBSTEPS, unsatzonmodellklasse::kINFILT, unsatzonmodellklasse::kSB1,
    unsatzonmodellklasse::kSB2,     unsatzonmodellklasse::kROOT,   unsatzonmodellklasse::kINFEX,
    unsatzonmodellklasse::kQD,      unsatzonmodellklasse::kQI,     unsatzonmodellklasse::kQB,
    unsatzonmodellklasse::kGWIN,    unsatzonmodellklasse::kGWEX,   unsatzonmodellklasse::kQg,
    unsatzonmodellklasse::kQDRAIN,  unsatzonmodellklasse::kPOND};

}  // namespace

// Must run before CollectCells, which only adds. The two base-flow vectors get one entry more than
// there are subbasins because subbasins count from 1, and assign also clears what
// RunoffConcentration left in them.
void unsatzonmodellklasse::ResetStatistics() {
    for (int label : kStepStatistics)
        if (statistics[U(label)]) statistics[U(label)]->ResetStep();
    baseflowSum.assign(U(soilZones.count) + 1, 0.0);
    baseflowWeight.assign(U(soilZones.count) + 1, 0.0);
    ResetTracerStep();
}

void unsatzonmodellklasse::EndStatistics() {
    for (int label : kStepStatistics)
        if (statistics[U(label)]) statistics[U(label)]->EndStep(actYear, actMonth, actDay, actHour);
}

// Builds the list of statistics this configuration has, then has the cells summed by task. A task
// writes only its own statistic, and task 0 alone writes the zones, the base-flow sums and the
// tracer sums, so no two tasks share a target.
void unsatzonmodellklasse::CollectCells() {
    const bool gw = GroundwaterOn == 1;
    const double stepMs = static_cast<double>(TimeStep) * 60000.0;
    // Each statistic's cell values: its grid (none: the infiltration, the
    // flux through the surface), and what a glacier cell gives instead
    // (kGrid: its grid value too).
    constexpr double kGrid = std::numeric_limits<double>::quiet_NaN();
    struct Statistic {
        int label;
        float** grid;
        // NaN marks "no replacement", which is why the test below uses isnan: a comparison with
        // kGrid would be false even for kGrid itself.
        double glacier;
    };
    std::vector<Statistic> adds = {{kSB1, state.sb1, 1.0},      {kSB2, step.sb2, 1.0},
                                   {kROOT, step.root, kGrid},    {kINFEX, step.infex, kGrid},
                                   {kGWN, step.recharge, kGrid}, {kMACRO, step.macropore, kGrid},
                                   {kINFILT, nullptr, kGrid},    {kGWSTAND, state.distance, -1.0}};
    // Optional grids enter the list only if they exist, since a null grid in it means the
    // infiltration.
    if (step.substeps) adds.push_back({kSUBSTEPS, step.substeps, kGrid});
    if (gw) {
        adds.push_back({kGWIN, riverInfiltration, kGrid});
        adds.push_back({kGWEX, riverExfiltration, kGrid});
    }
    if (state.ponding) adds.push_back({kPOND, state.ponding, kGrid});
    if (step.drainage) adds.push_back({kQDRAIN, step.drainage, kGrid});
    std::erase_if(adds, [&](const Statistic& a) { return !statistics[U(a.label)]; });

    // The soil's cells in row order with their subbasin.
    auto forEachCell = [&](auto&& f) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = ValidColumnRanges[r].first; c >= 1 && c <= ValidColumnRanges[r].last; ++c) {
                if (!IsSoilCell(r, c)) continue;
                const int j = SubbasinIndexOf(soilZones, soilZoneGrid[r][c]);
                // The index is used unchecked for the sums and zones below, so a cell without a
                // listed subbasin has to be dropped here.
                if (j < 1 || j > soilZones.count) continue;
                f(r, c, j);
            }
        }
    };
    // Task 0 fills the flow-time zones and the base-flow sums, every other
    // task one statistic: each sums its cells in row order, as one pass would.
    const int tasks = static_cast<int>(adds.size()) + 1;
    CollectByTask(tasks, forEachCell, [&](int task, int r, int c, int j) {
        const bool glacier = IsGlacierCell(iceFirn, r, c);
        if (task > 0) {
            const Statistic& a = adds[U(task - 1)];
            // The infiltration is the surface flux with its sign turned, times the step's
            // milliseconds: a TimeStep of 60 gives a factor of 3,600,000.
            double value = a.grid ? a.grid[r][c] : -static_cast<double>(step.qDown[r][c][0]) * stepMs;
            if (a.grid && glacier && !std::isnan(a.glacier)) value = a.glacier;
            statistics[U(a.label)]->AddValue(r, c, j, value);
            return;
        }
        const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
        const int zone = flowTimes ? static_cast<int>(flowTimes[r][c]) : 1;
        std::vector<FlowTimeZone>& qd = zoneFZT_QD[0][U(j)];
        std::vector<FlowTimeZone>& qi = zoneFZT_QI[0][U(j)];
        // A cell with a zone outside the list is left out of the zones, but its base flow still
        // counts below. Without a flow-time grid every cell falls in zone 1.
        if (zone >= 1 && U(zone) < qd.size() && U(zone) < qi.size()) {
            FlowTimeZone& d = qd[U(zone)];
            FlowTimeZone& i = qi[U(zone)];
            if (!glacier) {
                d.sx += step.directflow[r][c] * w;
                i.sx += step.interflow[r][c] * w;
                TracerCellToZones(r, c, j, zone, w);
            }
            // A glacier cell adds its area but no flow and so thins the subbasin mean: a cell with
            // 4 and a glacier cell of equal area give 2.
            d.n += 1;
            d.RelCellSum += w;
            i.n += 1;
            i.RelCellSum += w;
        }
        const double qb = glacier ? 0.0 : gw ? riverExfiltration[r][c] : state.baseflow[r][c];
        baseflowSum[U(j)] += w * qb;
        baseflowWeight[U(j)] += w;
    });
}

// Zone 1 holds what earlier steps shifted into it plus this step's nearest cells; its
// area-weighted mean feeds the linear storages. Row 0 of the matrices is the runoff, the rows from
// 1 are the tracers.
void unsatzonmodellklasse::RunoffConcentration() {
    const int n = soilZones.count;
    if (!Qg.Exists()) {
        Out() << "Qg[" << (n >= 1 ? 1 : 0)
              << "] not initialized (may be, tracer module not linked? -> programmers error!)\n";
        throw 57;
    }
    const double minutes = static_cast<double>(TimeStep);
    auto zoneMean = [](const std::vector<FlowTimeZone>& zones) {
        if (zones.size() < 2 || !(zones[1].RelCellSum > 0)) return 0.0;
        return zones[1].sx / zones[1].RelCellSum;
    };
    auto add = [&](int label, int j, double value) {
        if (statistics[U(label)]) statistics[U(label)]->AddValue(0, 0, j, value);
    };
    for (int j = 1; j <= n; ++j) {
        const double qd = zoneMean(zoneFZT_QD[0][U(j)]);
        QD.At(0, j) = static_cast<float>(qd);
        // Kept before the storages are overwritten, because the tracer mixing needs the storage
        // runoff before and after the step.
        const double oldQDd0 = QDd.At(0, j), oldQIi0 = QIi.At(0, j);
        const double ed = std::exp(-minutes / kelsqd[U(j)]);
        // Linear storage: with a step of 60 and a constant of 60, ed is 0.368, so an inflow of 2
        // and an old value of 1 give 2 * 0.632 + 0.368 = 1.632.
        QDd.At(0, j) = static_cast<float>(qd * (1 - ed) + QDd.At(0, j) * ed);
        add(kQD, j, QDd.At(0, j));

        double qb = baseflowWeight[U(j)] > 0 ? baseflowSum[U(j)] / baseflowWeight[U(j)] : 0.0;
        if (qb < 0) qb = 0;
        QBb.At(0, j) = static_cast<float>(qb);
        // The sum becomes the clamped mean with weight 1, so that sum / weight still gives the
        // subbasin's base flow until the next reset.
        baseflowSum[U(j)] = qb;
        baseflowWeight[U(j)] = 1;
        add(kQB, j, QBb.At(0, j));

        const double qi = zoneMean(zoneFZT_QI[0][U(j)]);
        QI.At(0, j) = static_cast<float>(qi);
        const double ei = std::exp(-minutes / kelsqi[U(j)]);
        QIi.At(0, j) = static_cast<float>(qi * (1 - ei) + QIi.At(0, j) * ei);
        add(kQI, j, QIi.At(0, j));
        TracerRunoffConcentrations(j, ed, ei, oldQDd0, oldQIi0);

        const bool glacier = hasGlacierFlags && glacierFlags[U(j)] == 1;
        // A glacier subbasin keeps the Qg it already holds, and that value goes into the
        // statistic.
        if (!glacier) Qg.At(0, j) = QDd.At(0, j) + QIi.At(0, j) + QBb.At(0, j);
        add(kQg, j, Qg.At(0, j));
    }
}

// Adds one row for the control cell to three buffers and writes out the full ones. The flush list
// also names buffers that get no row here.
void unsatzonmodellklasse::AddPointRows() {
    if (control_row <= 0) return;
    const int n = layer_count;
    const int r = control_row, c = control_column;
    auto add = [&](int file, float*** grid) {
        PointOutputBuffer& b = pointBuffers[U(file)];
        if (!b.Allocated() || b.count >= b.capacity) return;
        PointOutputRow& row = b.rows[static_cast<std::size_t>(++b.count)];
        row.year = actYear;
        row.month = actMonth;
        row.day = actDay;
        row.hour = actHour;
        for (int k = 1; k <= n; ++k) row.values[U(k)] = grid[r][c][k];
    };
    add(kQBottom, step.qDown);
    add(kThetaFile, state.theta);
    add(kHhyd, state.heads);
    struct Flush {
        int file;
        int last;
    };
    for (const Flush f : {Flush{kQBottom, n}, Flush{kThetaFile, n}, Flush{kHhyd, n}, Flush{kOtherdata, 16},
                          Flush{kEtr, n}, Flush{kInterflow, n}}) {
        PointOutputBuffer& b = pointBuffers[U(f.file)];
        if (b.Allocated() && b.count >= b.capacity)
            FlushPointBuffer(pointFileNames[U(f.file)], b, f.file == kEtr ? 0 : 1, f.last);
    }
}

void unsatzonmodellklasse::WriteStepGrids() {
    for (const OwnedGrid& g : ownedGrids) {
        if (g.layered)
            OutputLayeredGrid(g.index);
        else
            OutputGrid(g.index);
    }
    // Cleared after its output, so that the output shows the step's irrigation.
    if (state.irrigationAmounts)
        ForEachSoilCell([&](int r, int c) {
            if (IsComputedCell(r, c)) state.irrigationAmounts[r][c] = 0;
        });
}

}  // namespace tamsel
