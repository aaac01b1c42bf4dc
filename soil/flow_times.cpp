// Flow-time zones of the runoff concentration: the cells of a subbasin
// grouped by the steps their water takes to the outlet.
#include <cmath>
#include <cstdio>

#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void unsatzonmodellklasse::BuildFlowTimeZones() {
    const int n = soilZones.count;
    const int T = TracerCount;
    Out() << "looking for longest flow travel time\n";
    maxzeit.assign(U(n) + 1, 0.0f);
    const int flowIndex = FindGrid("flow_times");
    const std::string flowFile = flowIndex > 0 ? GridTable[flowIndex].file_name : std::string();

    if (flowTimes) {
        ForEachSoilCell([&](int r, int c) {
            // The negated comparison also stops NaN, which would pass a plain test for values
            // below 0.
            const float seconds = flowTimes[r][c];
            // A zone below 1 would never reach the outlet, or has no record.
            if (!(seconds >= 0)) {
                Out() << "error in flow-travel-time grid " << flowFile << ": cell row " << r << ", column " << c
                      << " holds " << seconds << " s; flow times must be 0 s or more\n";
                throw 6;
            }
            const int zone = FlowTimeZoneOf(seconds, TimeStep);
            // The grid is overwritten in place: from here on it holds zone numbers instead of
            // seconds, and the second pass reads them as indices.
            flowTimes[r][c] = static_cast<float>(zone);
            float& longest = maxzeit[U(SubbasinIndexOf(soilZones, soilZoneGrid[r][c]))];
            if (zone > longest) longest = static_cast<float>(zone);
        });
    } else {
        // Without a travel-time grid each subbasin has the single zone 1.
        for (int j = 1; j <= n; ++j) maxzeit[U(j)] = 1;
    }

    // The sets can only be sized once maxzeit is final. The extra slot lets a zone number serve
    // directly as index, so a longest zone of 3 needs 4 entries.
    for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI}) {
        set->assign(U(T) + 1, std::vector<std::vector<FlowTimeZone>>(U(n) + 1));
        for (int t = 0; t <= T; ++t)
            for (int j = 1; j <= n; ++j)
                (*set)[U(t)][U(j)].assign(static_cast<std::size_t>(maxzeit[U(j)]) + 1, FlowTimeZone());
    }

    if (!flowTimes) {
        // The one zone takes the full share, so nothing is spread over later steps.
        for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI})
            for (int t = 0; t <= T; ++t)
                for (int j = 1; j <= n; ++j) (*set)[U(t)][U(j)][1].rel = 1.0;
        if (std::FILE* log = std::fopen("modell.log", "a")) {
            std::fputs("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", log);
            std::fclose(log);
        } else {
            Out() << "logdatei laesst sich nicht oeffnen\n";
        }
    } else {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = ValidColumnRanges[r].first; c >= 1 && c <= ValidColumnRanges[r].last; ++c) {
                if (!IsSoilCell(r, c)) continue;
                const int j = SubbasinIndexOf(soilZones, soilZoneGrid[r][c]);
                const auto zone = static_cast<std::size_t>(flowTimes[r][c]);
                const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
                for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI}) {
                    // Weights are gathered for the water alone. Direct runoff and interflow get
                    // the same ones, which is why the total below is summed from one set.
                    FlowTimeZone& z = (*set)[0][U(j)][zone];
                    z.n += w;
                    z.RelCellSum += w;
                }
            }
            Out() << ".";
        }
        Out() << "\n";

        auto subbasinWeight = [&](int j) {
            double sum = 0;
            for (const FlowTimeZone& z : zoneFZT_QD[0][U(j)]) sum += z.n;
            return sum;
        };
        // The distribution is logged before the checks that may throw, so the log also shows the
        // subbasin that fails them. A log that cannot be opened brings a warning and the run goes
        // on.
        if (std::FILE* log = std::fopen("modell.log", "a")) {
            std::fputs("Fliesszeitverteilung:\n", log);
            for (int j = 1; j <= n; ++j) {
                std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(soilZones.zones[U(j)].code),
                             static_cast<int>(maxzeit[U(j)]));
                const double total = subbasinWeight(j);
                for (int l = 1; l <= static_cast<int>(maxzeit[U(j)]); ++l)
                    std::fprintf(log, "\t%5.3f", total > 0 ? zoneFZT_QD[0][U(j)][U(l)].n / total : 0.0);
                std::fputs("\n", log);
            }
            std::fclose(log);
        } else {
            Out() << "warning: error opening log-file modell.log\n";
        }

        for (int j = 1; j <= n; ++j) {
            const double total = subbasinWeight(j);
            if (maxzeit[U(j)] <= 0 || total <= 0) {
                Out() << "all cells in " << flowFile << ", subbasin " << soilZones.zones[U(j)].code
                      << " are NODATA!\n";
                throw 6;
            }
            const int zones = static_cast<int>(maxzeit[U(j)]);
            for (int l = 1; l <= zones; ++l) {
                const double share = zoneFZT_QD[0][U(j)][U(l)].n / total;
                // Only the first zone must hold cells; a later one may be empty. Weights of 2, 0
                // and 6 give shares of 0.25, 0 and 0.75.
                if (l == 1 && share <= 0) {
                    Out() << "Error in flow-travel-time grid: the first time zone of subbasin " << j
                          << " has no cells!\n";
                    throw 61;
                }
                // Tracers travel with the water: their zones take its shares.
                for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI})
                    for (int t = 0; t <= T; ++t) {
                        FlowTimeZone& z = (*set)[U(t)][U(j)][U(l)];
                        z.rel = share;
                        z.zonenwert = l;
                    }
            }
            // The weights in n have served for the shares and are cleared. Those in RelCellSum
            // stay for the running sum below, and the tracers' entries received none.
            for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI})
                for (int l = 1; l <= zones; ++l) (*set)[0][U(j)][U(l)].n = 0;
        }
    }

    // Zone l holds the weight of every cell in zones l and above, so that
    // zone 1 holds the subbasin's whole weight.
    for (int j = 1; j <= n; ++j) {
        for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI}) {
            std::vector<FlowTimeZone>& zones = (*set)[0][U(j)];
            // Going from the farthest zone down, each step adds a sum that is already complete:
            // RelCellSum of 2, 0, 6 becomes 8, 6, 6. Going upward would pass on only the direct
            // neighbour's weight.
            for (int l = static_cast<int>(maxzeit[U(j)]); l >= 2; --l) {
                zones[U(l - 1)].n += zones[U(l)].n;
                zones[U(l - 1)].RelCellSum += zones[U(l)].RelCellSum;
            }
        }
    }
}

}  // namespace tamsel
