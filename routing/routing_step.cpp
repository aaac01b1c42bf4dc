// The routing module between construction and release: the initialisation
// (flow arrays, internal inflows, channel storages, initialization passes)
// and the step driver with the observed-discharge ring, the goodness-of-fit
// sums and the routed-discharge statistics.
#include <algorithm>
#include <cmath>

#include "framework/zonalstatistic.h"
#include "routing/abfluss.h"
#include "routing/rule_table.h"

namespace tamsel {

// Spreads each step value unchanged over all sub-intervals, which is right because these are in mm
// per step. It overwrites what the last routing left in the sub-intervals, so it must follow every
// change to the step values and precede the first Route.
void abflussmodellklasse::FillSubIntervals() {
    const int flows = nZones + totals.zl;
    for (int t = 0; t <= TracerCount; ++t) {
        const float* q = QroutRows[static_cast<std::size_t>(t)];
        for (int s = 1; s <= n_sub; ++s) {
            float* row = QsubRows[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)];
            std::copy(q + 1, q + flows + 1, row + 1);
        }
    }
}

// While the module is off the pointer is not stored. Null ends irrigation both here and in the
// TGs.
void abflussmodellklasse::SetIrrigationDemand(zone_entry* demand) {
    if (IsOff()) return;
    irrigationDemand = demand;
    for (int k = 1; k <= nTG; ++k) tgs[static_cast<std::size_t>(k)]->SetIrrigationDemand(demand);
}

// The position k passed along is stored in the records as the number of the routing TG.
void abflussmodellklasse::SetRiverflowTable(RiverflowRecord* riverflow) {
    if (IsOff()) return;
    riverflowTable = riverflow;
    for (int k = 1; k <= nTG; ++k) tgs[static_cast<std::size_t>(k)]->SetRiverflowTable(riverflow, k);
}

// Ties each inflow of mode 3 to the one internal abstraction with the same number. The first loop
// rejects a second match (300), a match within the same TG (301) and an inflow without a match
// (302). The last loop finds internal abstractions that no inflow claimed (303). Errors are thrown
// as plain integers after the message is written.
void abflussmodellklasse::ConnectInternalInflows() {
    std::ostream& o = Out();
    o << "checking connection of internal inflows and abstractions\n";
    const char* head = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    for (int k = 1; k <= nTG; ++k) {
        routingclass& inflowTg = *tgs[static_cast<std::size_t>(k)];
        for (int p = 1; p <= inflowTg.InflowCount(); ++p) {
            if (inflowTg.InflowMode(p) != 3) continue;
            const int n = inflowTg.InflowNumber(p);
            bool found = false;
            for (int i = 1; i <= nTG; ++i) {
                routingclass& tg = *tgs[static_cast<std::size_t>(i)];
                for (int j = 1; j <= tg.AbstractionCount(); ++j) {
                    AL_class& al = tg.Abstraction(j);
                    const bool intern = al.GetMode() == AL_class::kIntern || al.GetMode() == AL_class::kInternWithRule;
                    if (!intern || al.GetCode() != n) continue;
                    if (found) {
                        o << head << "in routing description " << i << " for TG " << tg.TgCode() << ":\n"
                          << "Inflow " << n << " is already connected to an internal abstraction.\n"
                          << "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n";
                        throw 300;
                    }
                    if (tg.TgCode() == inflowTg.TgCode()) {
                        o << head << "Abstraction AL " << n << " from routing description " << i << " and inflow ZL "
                          << n << " are both defined for the same routing-subbasin TG " << tg.TgCode() << ".\n"
                          << "this is not allowed\n";
                        throw 301;
                    }
                    // The target column is nZones plus the inflow number. Route writes to nZones
                    // plus the abstraction's code, so the equality of the two numbers is what
                    // carries the water across.
                    al.ConnectTarget(nZones + n, inflowTg.TgCode(), inflowTg.AreaTG(), inflowTg.AreaFactor());
                    found = true;
                }
            }
            if (!found) {
                o << head << "in routing description " << k << " for TG " << inflowTg.TgCode() << ":\n"
                  << "Internal Inflow ZL " << n << " has no conenction to an internal abstraction.\n"
                  << "this is not allowed\n";
                throw 302;
            }
        }
    }
    for (int l = 1; l <= nTG; ++l) {
        routingclass& tg = *tgs[static_cast<std::size_t>(l)];
        for (int j = 1; j <= tg.AbstractionCount(); ++j) {
            const AL_class& al = tg.Abstraction(j);
            const bool intern = al.GetMode() == AL_class::kIntern || al.GetMode() == AL_class::kInternWithRule;
            if (intern && al.GetTargetIndex() < 0) {
                o << head << "in routing description " << l << " for TG " << tg.TgCode() << ":\n"
                  << "Internal abstraction AL " << al.GetCode() << " is not connected to any internal inflow.\n";
                throw 303;
            }
        }
    }
}

// The order matters: the channel storages start from the flows in Qrout, so the runoff must be
// copied and the arrays handed to the TGs first. Inflow columns start at 0.
void abflussmodellklasse::InitRouting() {
    if (IsOff()) return;
    if (!runoffArrays || QroutRows.empty()) SetRunoffArrays(nullptr);
    std::ostream& o = Out();
    const int flows = nZones + totals.zl;
    for (int t = 0; t <= TracerCount; ++t) {
        float* q = QroutRows[static_cast<std::size_t>(t)];
        for (int i = 1; i <= nZones; ++i) q[i] = runoffArrays[t][i];
        for (int i = nZones + 1; i <= flows; ++i) q[i] = 0;
    }
    float** ring = ringRows.empty() ? nullptr : ringRows.data();
    for (int k = 1; k <= nTG; ++k)
        tgs[static_cast<std::size_t>(k)]->SetFlowArrays(QroutRows.data(), QsubPlanes.data(), &Qtrans, ring,
                                                         observedColumn.data());
    FillSubIntervals();
    ConnectInternalInflows();
    for (int k = 1; k <= nTG; ++k) tgs[static_cast<std::size_t>(k)]->InitChannelStorages();

    long hours = 0;
    for (int k = 1; k <= nTG; ++k) hours += tgs[static_cast<std::size_t>(k)]->LongestTravelHours();
    // The travel hours of all TGs are added as if they lay in one line. With 5 hours and a step of
    // 120 minutes, 2.5 is rounded up to 3 passes; at least one is made.
    initPasses = std::max(1, static_cast<int>(std::ceil(static_cast<double>(hours) / TimeStep * 60)));
    QroutSaved = QroutData;
    // Set before the early return, so that steps can run even when lakeReadGrids skips the passes.
    routingReady = true;
    if (lakeReadGrids) return;

    o << "routing the initialization discharges (" << initPasses << " times)\n";
    for (int pass = 1; pass <= initPasses; ++pass) {
        for (std::size_t t = 0; t < QroutData.size(); ++t)
            std::copy(QroutData[t].begin(), QroutData[t].end(), QroutSaved[t].begin());
        FillSubIntervals();
        // The zero date makes Route leave out irrigation, leakage and records. Queues and channel
        // storages keep their state from pass to pass, which is how the channels fill up.
        for (int k = 1; k <= nTG; ++k) tgs[static_cast<std::size_t>(k)]->Route(0, 0, 0, 0);
        o << ".";
        // The subbasins start every pass from their initial runoff; the
        // inflows keep what the pass left.
        for (std::size_t t = 0; t < QroutData.size(); ++t)
            std::copy(QroutSaved[t].begin() + 1, QroutSaved[t].begin() + nZones + 1, QroutData[t].begin() + 1);
    }
    o << "\n";
}

void abflussmodellklasse::AdvanceObservedRing() {
    std::ostream& o = Out();
    if (endOfData > 9)
        o << "end of discharge file reached since " << observedDay << "." << observedMonth << "." << observedYear
          << ", " << observedHour << ". h...\n";
    // Only row pointers move: each row slides one place towards 0, and the oldest becomes row 20
    // to be overwritten. A value read now reaches row 10, the current step, ten calls later. The
    // rotation is done in place, so the ring pointer given to the TGs in InitRouting stays valid.
    std::rotate(ringRows.begin(), ringRows.begin() + 1, ringRows.end());
    float* row = ringRows[20];
    if (endOfData <= 9) {
        // Past the end the reader stays on its last record; a block that
        // came out empty repeats the last values read.
        const bool onRecord = observedReader.Cursor() >= 0 && observedReader.Cursor() < observedReader.RecordsInBlock();
        for (int j = 1; j <= nObservedColumns; ++j) row[j] = onRecord ? observedReader.GetValue(j - 1) : ringRows[19][j];
        observedReader.Next();
        // endOfData becomes 1 when the last record is passed and grows by one per step. From 10 on
        // nothing is read, new rows are 0 and the fit sums are no longer extended. The stored date
        // is that of the record to be read next, so it stops at the last one.
        if (PastLastRecord(observedReader)) {
            o << "end of discharge file reached!\n";
            ++endOfData;
        } else {
            RecordDate(observedReader, observedYear, observedMonth, observedDay, observedHour);
        }
    }
    if (endOfData > 9) std::fill(row + 1, row + nObservedColumns + 1, 0.0f);
}

// Copies the current observations, ring row 10, into the table's entry. The statistics code
// decides whether a value is placed by subbasin index or by its position in the output list.
void abflussmodellklasse::SetObservedStatistics() {
    if (observedEntry <= 0 || !statisticsTable) return;
    StatisticsEntry& e = statisticsTable[observedEntry];
    if (!e.current) return;
    const float* now = ringRows[10];
    // A subbasin without an observed column, or index 0, yields 0.
    auto observedOf = [&](int index) {
        const int c = index > 0 ? observedColumn[static_cast<std::size_t>(index)] : 0;
        return c > 0 ? static_cast<double>(now[c]) : 0.0;
    };
    if ((statcode >= 2000 && statcode <= 2999) || (statcode >= 4000 && statcode <= 4999)) {
        for (int i = 1; i <= nZones; ++i) e.current[i] = observedOf(i);
    } else if (statcode >= 5000 && statcode <= 6999) {
        // Every listed zone's value at its list position.
        for (int j = 1; j <= outputListCount; ++j) {
            // A listed code leads through code_map to a subbasin index and from there to its
            // column. Code 57 at list position 3 may map to index 12 with column 4; ring value 4
            // then goes to current[3]. Codes outside the map yield 0.
            const int code = outputList[static_cast<std::size_t>(j)];
            const int index = code >= 0 && code <= zoneTable->largest_code
                                  ? zoneTable->code_map[static_cast<std::size_t>(code)]
                                  : 0;
            e.current[j] = observedOf(index);
        }
    }
}

void abflussmodellklasse::AddFitSums() {
    // Every call is counted, but the first timeOffset steps add nothing to the sums. The observed
    // statistics are set before that test and so cover these steps too.
    ++fitSteps;
    SetObservedStatistics();
    if (fitSteps <= timeOffset) return;
    const float* q = QroutRows[0];
    for (int i = 1; i <= nZones; ++i) {
        const int c = observedColumn[static_cast<std::size_t>(i)];
        if (c <= 0) continue;
        const float h = q[i];
        // Compares the present computed flow with 21 observations, which shows the fit under a
        // time shift. Row 10 is the unshifted pair, lower rows are earlier observations and higher
        // rows later ones.
        for (int m = 0; m <= 20; ++m) {
            const float obs = ringRows[static_cast<std::size_t>(m)][c];
            // Written so that zero, negative and not-a-number observations are all skipped; the
            // logarithm below relies on it.
            if (!(obs > 0)) continue;
            auto add = [](double* e, float sim, float o) {
                const float d = sim - o;
                e[0] += 1;
                e[1] += d;
                e[2] += d * d;
                e[3] += 1;
                e[4] += o;
                e[5] += o * o;
            };
            // Each subbasin owns six sums from offset 6 * i. A computed 3 against an observed 2
            // adds 1, 1, 1 for the difference and 1, 2, 4 for the observation.
            add(fitRows[0][static_cast<std::size_t>(m)] + 6 * i, h, obs);
            // A computed flow of 0 has no logarithm, so the logarithmic sums can hold fewer pairs
            // than the plain ones.
            if (h > 0) add(fitRows[1][static_cast<std::size_t>(m)] + 6 * i, std::log(h), std::log(obs));
        }
    }
}

// Reads the flows as routing left them, so it belongs at the end of the step. Tracer values are
// passed on unconverted, and tracers without a statistics object are skipped.
void abflussmodellklasse::WriteStepStatistics(long hour, long day, long month, long year) {
    const float* q = QroutRows[0];
    if (routStatistic) {
        routStatistic->ResetStep();
        const double total = abfrelRows[0][0];
        for (int j = 1; j <= nZones; ++j) {
            double v = q[j];
            // For measure 1 the depth is multiplied by the subbasin's reference area, total *
            // abfrel[0] / abfrel[1], and divided by the step length. This is the same area that
            // Route uses for river leakage.
            if (outputMeasure == 1)
                v = v * total * abfrelRows[0][j] * 16.6666667 / TimeStep / abfrelRows[1][j];
            routStatistic->AddValue(0, 0, j, v);
        }
        routStatistic->EndStep(year, month, day, hour);
    }
    for (int t = 1; t <= TracerCount; ++t) {
        TracerRecord& r = TracerRecords[static_cast<std::size_t>(t)];
        if (!r.statistics) continue;
        r.statistics->ResetStep();
        for (int k = 1; k <= nZones; ++k) r.statistics->AddValue(0, 0, k, QroutRows[static_cast<std::size_t>(t)][k]);
        r.statistics->EndStep(year, month, day, hour);
    }
}

// Runs one step in a fixed order: prepare the demand, advance the observations, reset the flows,
// route the TGs one after another, then pass on demand and write statistics. Until InitRouting has
// finished, only the base class step is run.
void abflussmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (IsOff()) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (!routingReady) return;
    const int y = static_cast<int>(year), m = static_cast<int>(month), d = static_cast<int>(day),
              h = static_cast<int>(hour);

    if (irrigationDemand) {
        for (int i = 1; i <= nZones; ++i) {
            // Zero also clears the mark by which Route recognises sources already irrigated from
            // in this step.
            for (float* row : maxirrigRows) row[i] = 0;
            zone_entry& e = irrigationDemand[i];
            // Turns the sum over cells into a mean in place, so the table must bring fresh sums
            // for every step. A subbasin without demand cells gets 0.
            DemandSx(e) = DemandCellSum(e) > 0 ? DemandSx(e) / DemandCellSum(e) : 0.0;
        }
        for (int i = 1; i <= nZones; ++i) {
            double& sx = DemandSx(irrigationDemand[i]);
            // The amount in maxirrigResRows is taken off first: a sum of 12 over 4 cells is 3, and
            // with 5 from there the demand left for the channels is 0 rather than -2.
            sx = std::max(0.0, sx - maxirrigResRows[0][i]);
        }
    }

    if (observedOpen) AdvanceObservedRing();

    for (int t = 0; t <= TracerCount; ++t) {
        // Route replaces the runoff of a TG by its routed flow, so each step has to start again
        // from the runoff arrays. Inflow columns are not reset here.
        float* q = QroutRows[static_cast<std::size_t>(t)];
        for (int i = 1; i <= nZones; ++i) q[i] = runoffArrays[t][i];
    }
    // Must come before the sub-intervals are filled, so that the inflows read for this step are
    // spread along with the runoff.
    for (int k = 1; k <= nTG; ++k) tgs[static_cast<std::size_t>(k)]->ReadInflows(QroutRows.data(), y, m, d, h);
    FillSubIntervals();
    for (int k = 1; k <= nTG; ++k) {
        routingclass& tg = *tgs[static_cast<std::size_t>(k)];
        tg.Route(y, m, d, h);
        if (riverflowTable) tg.FillRiverflowTable();
    }

    // What a routed subbasin leaves of its demand may be served downstream.
    if (irrigationDemand) {
        const int* list = targetRows[0];
        const int* downstream = targetRows[1];
        const int* tgNumber = targetRows[2];
        for (int i = 1; i <= nZones; ++i) {
            const int c = list[i];
            // Skips empty list entries and subbasins that have no TG number.
            if (c <= 0 || tgNumber[c] <= 0) continue;
            const double e = std::max(0.0, DemandSx(irrigationDemand[c]));
            const double rel = DemandRel(irrigationDemand[c]);
            // Follows the chain down to its end and adds the amount at every subbasin on the way,
            // converted by the area shares: 2 mm at share 0.1 are 0.5 mm at share 0.4. The chain
            // must end in a value of 0 or less, or the loop would not stop.
            for (int dn = downstream[c]; dn > 0; dn = downstream[dn]) {
                const double relDown = DemandRel(irrigationDemand[dn]);
                if (relDown > 0) maxirrigRows[0][dn] += static_cast<float>(e * rel / relDown);
            }
        }
        // Water owed by a TG is not available to the next irrigation step.
        for (int k = 1; k <= nTG; ++k) {
            const routingclass& tg = *tgs[static_cast<std::size_t>(k)];
            float& available = maxirrigRows[0][tg.TgIndex()];
            // Done after the downstream amounts are added, so that the debt is set against the
            // full sum; the result is held at 0.
            available = static_cast<float>(std::max(0.0, available - tg.OwedIrrigation()));
        }
    }

    if (observedOpen && endOfData <= 9) AddFitSums();
    WriteStepStatistics(hour, day, month, year);
}

}  // namespace tamsel
