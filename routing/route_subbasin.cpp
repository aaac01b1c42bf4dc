// The routing of one routed subbasin per step: leakage and irrigation taken
// off the channel sources, summed tributaries mixed, every channel passed
// through its sub-channels (a translation queue, then two parallel linear
// storages), the TG's outflow sent through its abstractions and reservoirs.
#include <algorithm>
#include <cmath>

#include "routing/routingclass.h"

namespace tamsel {

// Builds the lists that the other methods of this class index by channel, so it has to run before
// them. An inflow channel has one source, a column behind the nZones subbasin columns. Any other
// channel lists its summed tributaries from position 1 and then its own source code. That last
// entry matters: Route writes the mixed flow to that column, finds the translation queue by it and
// reads the channel input from it.
void routingclass::AllocateStepArrays() {
    const auto tracers = static_cast<std::size_t>(nTr) + 1;
    flowIndex = TgIndex();
    const int K = ChannelCount();
    sources.assign(static_cast<std::size_t>(K) + 1, {});
    for (int k = 1; k <= K; ++k) {
        std::vector<int>& s = sources[static_cast<std::size_t>(k)];
        if (IsInflow(k)) {
            s.push_back(nZones + zlNumber[static_cast<std::size_t>(k - nOL_ - nSUMTRIB_)]);
            continue;
        }
        const std::vector<int>& list = sumtrib[static_cast<std::size_t>(k)];
        for (std::size_t j = 1; j < list.size(); ++j) s.push_back(FlowIndex(list[j]));
        s.push_back(FlowIndex(sourceCode[static_cast<std::size_t>(k)]));
    }
    // Rows run from 1 to n_sub. In Qtg, position 0 later takes the step's total and the mean
    // concentrations.
    Qchan.assign(tracers, std::vector<float>(static_cast<std::size_t>(n_sub) + 1, 0.0f));
    for (auto* sums : {&Qtg, &QtgWork})
        for (std::vector<float>& row : *sums) row.assign(static_cast<std::size_t>(n_sub) + 1, 0.0f);
    queue.assign(tracers, nullptr);
    decay.assign(tracers, 0.0);
    lakeContent.assign(tracers, 0.0);
    // These three buffers only grow. A buffer that is already long enough keeps its old values, so
    // its users must fill it before reading.
    if (exchange_vector.size() < tracers) exchange_vector.assign(tracers, 0.0f);
    if (fillConcentration.size() < tracers) fillConcentration.assign(tracers, 0.0f);
    if (mixSums.size() < tracers) mixSums.assign(tracers, 0.0);
}

// Area to which the channel's flow in mm refers. For sources with ratios 0.2/0.5 and 0.3/1.0 the
// sum is 0.7, and a total area of 100 in abfrel[0][0] gives 70.
double routingclass::ChannelFlowArea(int k) const {
    const auto kk = static_cast<std::size_t>(k);
    if (IsInflow(k)) return chanarea[kk];
    double w = 0;
    for (int c : sources[kk]) w += static_cast<double>(abfrel[0][c]) / abfrel[1][c];
    return w * abfrel[0][0];
}

// Converts the debt from mm at the TG to mm over the demand's area, the inverse of the withdrawal
// formula in Route. With 2 mm owed, abfrel 0.5, a demand share of 0.1 and an area factor of 1 the
// result is 10. A demand share of 0 gives 0 and avoids the division.
double routingclass::OwedIrrigation() const {
    if (irrigationOwed <= 0 || !IrrigationDemand) return 0;
    const double rel = DemandRel(IrrigationDemand[flowIndex]);
    return rel > 0 ? irrigationOwed * (abfrel[0][flowIndex] / rel) / area_factor : 0;
}

double routingclass::OwnArea() const {
    return static_cast<double>(abfrel[0][0]) * zoneTable->zones[static_cast<std::size_t>(flowIndex)].rel_area;
}

float routingclass::GetPeakValue(const float* a) const {
    float peak = a[1];
    for (int i = 2; i <= n_sub; ++i) peak = std::max(peak, a[i]);
    return peak;
}

// Takes the first table row of each channel, floored to whole hours, and keeps the largest; a
// channel without table rows counts as 0. InitRouting adds these hours over all TGs to set the
// number of initialization passes.
int routingclass::LongestTravelHours() const {
    int hours = 0;
    for (int k = 1; k <= ChannelCount(); ++k) {
        const wqtab& w = tables[static_cast<std::size_t>(k)];
        if (w.t.size() > 1) hours = std::max(hours, static_cast<int>(std::floor(w.t[1])));
    }
    return hours;
}

// Only the pointer is kept. With null, Route skips irrigation and OwedIrrigation returns 0.
void routingclass::SetIrrigationDemand(zone_entry* demand) { IrrigationDemand = demand; }

// Starts every sub-channel in a steady state for the current flow of its source, so Qrout must
// already hold the initial runoff. The flood-plain share starts at 0, which makes the first
// carry-over in Route depend on kh alone.
void routingclass::InitChannelStorages() {
    for (int k = 1; k <= ChannelCount(); ++k) {
        wqtab& w = tables[static_cast<std::size_t>(k)];
        const int L = sources[static_cast<std::size_t>(k)].back();
        const float q = Qrout[0][L];
        const int r = GetWqTableRow(k, q);
        // The stride leaves room for the largest delay, whichever row has it.
        const int stride = n_sub + w.largest_delta;
        for (int sc = 1; sc <= static_cast<int>(w.n_sc); ++sc) {
            const auto s = static_cast<std::size_t>(sc);
            for (int i = 1; i <= n_sub; ++i) w.Qaus[s][static_cast<std::size_t>(i)] = q;
            w.qvzuq[s] = 0;
            // The last filled queue position, in the form Route leaves it after a step. With n_sub
            // 4, largest_delta 3 and a delay of 2, sub-channel 2 gets 4 + 2 + 7 = 13. Route then
            // writes its new values from 7 + 2 + 4 + 1 = 14 on, so an unchanged delay leaves no
            // gap.
            w.fillpos[s] = n_sub + w.delta[static_cast<std::size_t>(r)] + stride * (sc - 1);
        }
    }
}

// Writes the fixed part of each source's record (TG, channel, area) and a first discharge and
// speed. Inflow channels have no records. The pointer is stored even when the flow arrays are not
// ready yet, but then no record is written.
void routingclass::SetRiverflowTable(RiverflowRecord* table, int position) {
    riverflow = table;
    if (!riverflow || !Qrout || sources.empty()) return;
    for (int k = 1; k <= nOL_ + nSUMTRIB_; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const wqtab& w = tables[kk];
        for (int c : sources[kk]) {
            RiverflowRecord& r = riverflow[c];
            r.routing_tg = position;
            r.routing_channel = k;
            r.channel_area = chanarea[kk];
            r.flowm3s = MmToM3s(Qrout[0][c], chanarea[kk], dt);
            r.speed = w.v[static_cast<std::size_t>(GetWqTableRow(k, Qrout[0][c]))];
            r.river_infiltration = 0;
            r.reserved = 0;
        }
    }
}

// To be called after Route, when Qrout holds the step's final flows. Route converts
// river_infiltration to mm in place, so the reset to 0 here also prevents an old value from being
// converted again in the next step.
void routingclass::FillRiverflowTable() {
    if (!riverflow || !Qrout || sources.empty()) return;
    for (int k = 1; k <= nOL_ + nSUMTRIB_; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const wqtab& w = tables[kk];
        for (int c : sources[kk]) {
            RiverflowRecord& r = riverflow[c];
            for (int t = 0; t <= nTr; ++t) r.flow_mm[t] = Qrout[t][c];
            r.river_infiltration = 0;
            r.reserved = 0;
            r.flowm3s = MmToM3s(Qrout[0][c], chanarea[kk], dt);
            r.speed = w.v[static_cast<std::size_t>(GetWqTableRow(k, Qrout[0][c]))];
        }
    }
}

// Sub-interval values in Qsub are mm per whole step, so a step's flow is their mean and not their
// sum; tracer rows hold concentrations. A month below 1 marks an initialization pass: irrigation,
// leakage and stored records are then left out. A source that is itself a TG is read as its own
// Route left it, so upstream TGs must be routed first.
void routingclass::Route(int year, int month, int day, int hour) {
    const bool dated = month >= 1;
    const int TG = flowIndex;
    const int ns = n_sub;
    const int K = ChannelCount();
    const double A = ConversionArea();
    const bool irrigation = dated && IrrigationDemand && maxirrig && maxirrigFromReservoirs;

    // 1. Irrigation from the channel sources, once per subbasin and step.
    if (irrigation) {
        for (int k = 1; k <= nOL_ + nSUMTRIB_; ++k) {
            for (int c : sources[static_cast<std::size_t>(k)]) {
                // A nonzero entry marks a source already handled in this step; RunTimeStep sets
                // the entries back to 0. The value stored is the flow before the withdrawal.
                if (maxirrig[0][c] != 0) continue;
                for (int t = 0; t <= nTr; ++t) maxirrig[t][c] = Qsub[t][1][c];
                const auto sx = static_cast<float>(DemandSx(IrrigationDemand[c]));
                // The full depth comes off each sub-interval because each is in mm per step:
                // taking 0.5 from four sub-intervals lowers their mean by 0.5. The result may fall
                // below 0.
                for (int i = 1; i <= ns; ++i) Qsub[0][i][c] -= sx;
            }
        }
    }

    // 2. The TG's own runoff.
    for (int i = 1; i <= ns; ++i) {
        // Only the amount is scaled by the TG's own share; a concentration does not change with
        // the area it refers to.
        Qtg[0][static_cast<std::size_t>(i)] = chanshare[0] * Qsub[0][i][TG];
        for (int t = 1; t <= nTr; ++t) Qtg[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = Qsub[t][i][TG];
    }

    // 3. The channels.
    for (int k = 1; k <= K; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const std::vector<int>& src = sources[kk];
        const int L = src.back();
        const bool inflow = IsInflow(k);

        // 3.2 River leakage, converted with the area its source's flow
        // refers to, so that the river loses what the soil took.
        if (dated && !inflow && riverflow) {
            // This has to precede the mixing of summed tributaries, which then works on flows
            // already reduced by leakage. An area of 0 gives a leakage of 0.
            for (int c : src) {
                RiverflowRecord& r = riverflow[c];
                const double area = static_cast<double>(abfrel[0][0]) * abfrel[0][c] / abfrel[1][c];
                r.river_infiltration = area > 0 ? M3sToMm(r.river_infiltration, area, dt) : 0.0;
                const auto leak = static_cast<float>(r.river_infiltration);
                for (int i = 1; i <= ns; ++i) Qsub[0][i][c] -= leak;
            }
        }

        // 3.3 Summed tributaries: one flow over their joint area.
        double W = 0;
        if (IsSumtrib(k)) {
            // Each source is weighted by its area ratio. Weights of 0.2 and 0.3 with flows of 3
            // and 1 mm give F = 0.9 and W = 0.5, hence 1.8 mm over the joint area. W is used again
            // when the outflow is converted to the TG's area.
            for (int c : src) W += static_cast<double>(abfrel[0][c]) / abfrel[1][c];
            for (int l = 1; l <= ns; ++l) {
                double F = 0, absolute = 0;
                std::fill(mixSums.begin(), mixSums.end(), 0.0);
                for (int c : src) {
                    const double wq = static_cast<double>(abfrel[0][c]) / abfrel[1][c] * Qsub[0][l][c];
                    F += wq;
                    absolute += std::fabs(wq);
                    for (int t = 1; t <= nTr; ++t) mixSums[static_cast<std::size_t>(t)] += std::fabs(wq) * Qsub[t][l][c];
                }
                // Column L is also the last source, so it may be overwritten only after the loop
                // over the sources has read it.
                Qsub[0][l][L] = W > 0 ? static_cast<float>(F / W) : 0.0f;
                for (int t = 1; t <= nTr; ++t)
                    Qsub[t][l][L] = absolute > 0 ? static_cast<float>(mixSums[static_cast<std::size_t>(t)] / absolute) : 0.0f;
            }
        }

        // 3.4 An internal inflow arrives in m3/s.
        if (inflow && zlMode[static_cast<std::size_t>(k - nOL_ - nSUMTRIB_)] == 3) {
            // The abstraction step of the giving TG writes this column in m3/s, because the two
            // TGs have different areas. If the giver is routed later in the list, its value is
            // picked up in the following step.
            for (int i = 1; i <= ns; ++i) Qsub[0][i][L] = static_cast<float>(M3sToMm(Qsub[0][i][L], chanarea[kk], dt));
            for (int t = 0; t <= nTr; ++t) Qrout[t][L] = Qsub[t][1][L];
        }

        // 3.5 Channel input; an observed one keeps the input's concentrations.
        for (int t = 0; t <= nTr; ++t)
            for (int i = 1; i <= ns; ++i) Qchan[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = Qsub[t][i][L];
        const int column = (L <= nZones && observedColumn) ? observedColumn[L] : 0;
        // Ring row 10 belongs to the current step. A negative observation counts as missing and
        // leaves the computed flow in place. Inflow columns lie above nZones and are never
        // replaced.
        if (observedSwitch && column != 0 && observedRing && observedRing[10][column] >= 0)
            for (int i = 1; i <= ns; ++i) Qchan[0][static_cast<std::size_t>(i)] = observedRing[10][column];

        // 3.6 The sub-channels, the last first.
        wqtab& w = tables[kk];
        const int stride = ns + w.largest_delta;
        for (int t = 0; t <= nTr; ++t) queue[static_cast<std::size_t>(t)] = (*Qtrans)[static_cast<std::size_t>(t)][static_cast<std::size_t>(L)].data();
        float* q0 = queue[0];
        float* in = Qchan[0].data();
        // The last sub-channel receives the channel's input, and its outflow, written back to the
        // same array, is the input of the one before it. After sub-channel 1 the array holds the
        // outflow of the whole channel.
        for (int sc = static_cast<int>(w.n_sc); sc >= 1; --sc) {
            const auto s = static_cast<std::size_t>(sc);
            // The delay counts sub-intervals and follows from the peak of this sub-channel's
            // input. With a step of 60 minutes and 4 sub-intervals, a delay of 6 is 90 minutes.
            const int d = w.delta[static_cast<std::size_t>(GetWqTableRow(k, GetPeakValue(in)))];
            for (int t = 1; t <= nTr; ++t) {
                const double T = tracerTable[t].half_time;
                decay[static_cast<std::size_t>(t)] = T > 0 ? TracerDecayFactor(static_cast<double>(d) * dt / ns, T) : 0.0;
            }
            const int base = (sc - 1) * stride;
            // New values start here, before the queue moves on by n_sub. With base 0, 4
            // sub-intervals and a delay of 2 the first goes to position 7 and moves to 3, two
            // places behind an undelayed value. The highest position touched in any sub-channel is
            // its base + stride + n_sub, which the queue's length must cover.
            const int p0 = base + d + ns + 1;
            int& fill = w.fillpos[s];
            std::vector<float>& reserve = w.Qreserve[0];

            // A longer delay leaves a gap, filled from the reserve.
            if (fill + 1 < p0) {
                const float x = q0[fill];
                const float y = in[1];
                const bool queued = x < y;
                const float g = queued ? x : y;
                for (int t = 1; t <= nTr; ++t)
                    fillConcentration[static_cast<std::size_t>(t)] =
                        queued ? queue[static_cast<std::size_t>(t)][fill] : Qchan[static_cast<std::size_t>(t)][1];
                for (int m = fill + 1; m < p0; ++m) {
                    q0[m] = g;
                    for (int t = 1; t <= nTr; ++t) queue[static_cast<std::size_t>(t)][m] = fillConcentration[static_cast<std::size_t>(t)];
                }
                // The invented water is booked against the reserve, which may become negative;
                // values displaced by a later, shorter delay pay it back.
                reserve[s] -= static_cast<float>(p0 - fill - 1) * g;
            }

            // A shorter delay: every queued value the new ones replace, or
            // leave behind the new end of the queue, goes to the reserve.
            const int last = p0 + ns - 1;
            // With 4 sub-intervals and a delay falling from 8 to 2, fill is 12, p0 is 7 and last
            // is 10. Positions 7 to 10 are replaced, and 11 and 12 would lie beyond the new end;
            // all six old values go to the reserve.
            for (int m = p0; m <= std::max(fill, last); ++m) {
                if (m <= fill) {
                    // The concentrations are mixed before the reserve grows, since the mixing
                    // needs its volume without the added value.
                    for (int t = 1; t <= nTr; ++t) {
                        float& c = w.Qreserve[static_cast<std::size_t>(t)][s];
                        c = static_cast<float>(MixConcentration(c, queue[static_cast<std::size_t>(t)][m], reserve[s], q0[m]));
                    }
                    reserve[s] += q0[m];
                }
                if (m <= last)
                    for (int t = 0; t <= nTr; ++t)
                        queue[static_cast<std::size_t>(t)][m] = Qchan[static_cast<std::size_t>(t)][static_cast<std::size_t>(m - p0 + 1)];
            }

            // One step on: the first n_sub positions leave the queue.
            for (int t = 0; t <= nTr; ++t) {
                float* qt = queue[static_cast<std::size_t>(t)];
                const float f = t == 0 ? 1.0f : static_cast<float>(decay[static_cast<std::size_t>(t)]);
                // The copy runs upwards in place: each source lies n_sub above its target and is
                // read before it is overwritten.
                for (int m = base + 1; m <= base + stride; ++m) qt[m] = t == 0 ? qt[m + ns] : qt[m + ns] * f;
            }
            fill = p0 - 1;

            // Two parallel linear storages, main channel and flood plains.
            float peak = q0[base + 1];
            for (int i = 2; i <= ns; ++i) peak = std::max(peak, q0[base + i]);
            const float share = w.QfQ[static_cast<std::size_t>(GetWqTableRow(k, peak))];
            const float previous = w.qvzuq[s];
            const double b = static_cast<double>(kh[kk]) * (1 - share) + static_cast<double>(kv[kk]) * share;
            const double bp = static_cast<double>(kh[kk]) * (1 - previous) + static_cast<double>(kv[kk]) * previous;
            // The storage b / (1 - b) out holds what came in and did not
            // leave, also while the flood-plain share changes.
            const double carry = bp / (1 - bp);
            std::vector<float>& aus = w.Qaus[s];
            for (int i = 1; i <= ns; ++i) {
                const auto ii = static_cast<std::size_t>(i);
                // aus[ii] is the outflow of the same sub-interval one step earlier, so b is the
                // recession over a whole step. With b = bp = 0.8, an inflow of 2 and an earlier
                // outflow of 1, the carry is 4 and the outflow 0.2 * (2 + 4) = 1.2. The factor bp
                // must stay below 1.
                const auto out = static_cast<float>((1 - b) * (q0[base + i] + carry * aus[ii]));
                in[i] = out;
                aus[ii] = out;
            }
            // Stored only after the loop, because the carry-over needs the share with which the
            // previous outflow was formed.
            w.qvzuq[s] = share;
        }

        // 3.7 The channel's outflow joins the TG's runoff.
        double factor = 0;
        if (inflow)
            factor = area_TG > 0 ? static_cast<double>(chanarea[kk]) / area_TG * area_factor : 0.0;
        else if (IsSumtrib(k))
            factor = abfrel[0][TG] > 0 ? static_cast<double>(area_factor) / abfrel[0][TG] * W : 0.0;
        else
            factor = static_cast<double>(chanshare[kk]) / abfrel[1][L];
        for (int i = 1; i <= ns; ++i) {
            const auto ii = static_cast<std::size_t>(i);
            const double vOld = Qtg[0][ii];
            const double vAdd = in[i] * factor;
            for (int t = 1; t <= nTr; ++t) {
                float& c = Qtg[static_cast<std::size_t>(t)][ii];
                c = static_cast<float>(MixConcentration(c, Qchan[static_cast<std::size_t>(t)][ii], vOld, vAdd));
            }
            // Updated last, since every tracer is mixed with the volume present before this
            // channel joined.
            Qtg[0][ii] = static_cast<float>(vOld + vAdd);
        }
    }

    // 4. The TG's total.
    double total = 0;
    for (int t = 0; t <= nTr; ++t) Qtg[static_cast<std::size_t>(t)][0] = 0;
    for (int i = 1; i <= ns; ++i) {
        for (int t = 0; t <= nTr; ++t) Qsub[t][i][TG] = Qtg[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
        total += Qtg[0][static_cast<std::size_t>(i)];
    }
    Qtg[0][0] = static_cast<float>(total);
    // Weights each concentration by its sub-interval's flow. Without a positive total the means
    // stay 0.
    if (total > 0)
        for (int i = 1; i <= ns; ++i)
            for (int t = 1; t <= nTr; ++t)
                Qtg[static_cast<std::size_t>(t)][0] += static_cast<float>(Qtg[0][static_cast<std::size_t>(i)] / total *
                                                                          Qtg[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)]);
    // The mean over the sub-intervals: 2, 4, 4 and 2 mm give a step flow of 3 mm.
    Qrout[0][TG] = static_cast<float>(total / ns);
    for (int t = 1; t <= nTr; ++t) Qrout[t][TG] = Qtg[static_cast<std::size_t>(t)][0];

    // 5. Irrigation at the TG.
    if (irrigation && maxirrig[0][TG] == 0) {
        zone_entry& e = IrrigationDemand[TG];
        const double rel = DemandRel(e);
        // Stores the flow before the withdrawal, in mm over the demand's area. A nonzero value
        // also stops a channel that has this TG as its source from withdrawing a second time.
        if (rel > 0) maxirrig[0][TG] = static_cast<float>(Qrout[0][TG] * (abfrel[0][TG] / rel) / area_factor);
        for (int t = 1; t <= nTr; ++t) maxirrig[t][TG] = Qrout[t][TG];
        // What an earlier step could not take is taken first: the
        // irrigation has already applied it.
        const auto withdrawal = static_cast<float>(
            (abfrel[0][TG] > 0 ? rel / abfrel[0][TG] * DemandSx(e) * area_factor : 0.0) + irrigationOwed);
        for (int i = 1; i <= ns; ++i) Qsub[0][i][TG] = std::max(0.0f, Qsub[0][i][TG] - withdrawal);
        const float before = Qrout[0][TG];
        Qrout[0][TG] = std::max(0.0f, before - withdrawal);
        irrigationOwed = std::max(0.0, static_cast<double>(withdrawal) - (before - Qrout[0][TG]));
    }

    // Reservoir water for irrigation: mm over the TG's own area, as the
    // irrigation reads and books it.
    const double ownArea = OwnArea();
    // A volume for the whole step. It must be read here, because the reservoir step later
    // overwrites the same entry with the new content.
    const double irrigationVolume =
        irrigation ? 60.0 * dt * MmToM3s(maxirrigFromReservoirs[0][TG], ownArea, dt) : 0.0;

    // 6. Abstractions.
    abstraction_sum = 0;
    if (nAL_ > 0) {
        // With reservoirs, abstractions draw on the last one's content after irrigation; without
        // any, they draw on the TG's outflow.
        SP_class* last = nSP_ > 0 ? reservoirs[static_cast<std::size_t>(nSP_)].get() : nullptr;
        if (!last) {
            avail_abstraction = Qrout[0][TG];
        } else {
            // A lake holds what its cells hold now, which the soil step may
            // have changed since the last balance.
            const double V = last->IsLake() ? last->LakeVolumeFromGrids(lakeContent) : last->Content()[0];
            avail_abstraction = static_cast<float>(M3sToMm((V - irrigationVolume) / dt / 60, A, dt));
        }
        for (int j = 1; j <= nAL_; ++j) {
            AL_class& al = *abstractions[static_cast<std::size_t>(j)];
            const float amount = al.CalcAbstraction(Qrout, abstraction_sum, avail_abstraction, year, month, day, hour);
            exchange_vector[0] = static_cast<float>(MmToM3s(amount, A, dt));
            for (int t = 1; t <= nTr; ++t)
                exchange_vector[static_cast<std::size_t>(t)] =
                    last ? static_cast<float>(last->Content()[static_cast<std::size_t>(t)]) : Qrout[t][TG];
            if (dated) al.StoreRecord(year, month, day, hour, exchange_vector.data());
            // Without a reservoir each amount leaves the outflow at once. With one, the sum is
            // handed to the last reservoir's balance below.
            if (!last) {
                Qrout[0][TG] -= amount;
                for (int i = 1; i <= ns; ++i) Qsub[0][i][TG] -= amount;
            }
            if (al.GetMode() == AL_class::kIntern || al.GetMode() == AL_class::kInternWithRule) {
                // The receiving inflow's column. The values stay in m3/s and are the same in all
                // sub-intervals; the receiving TG converts them with its own channel area.
                const int Z = nZones + abstractionCode[static_cast<std::size_t>(j)];
                for (int t = 0; t <= nTr; ++t) {
                    for (int i = 1; i <= ns; ++i) Qsub[t][i][Z] = exchange_vector[static_cast<std::size_t>(t)];
                    Qrout[t][Z] = exchange_vector[static_cast<std::size_t>(t)];
                }
            }
        }
    }

    // 7. Reservoirs, each taking the outflow before it.
    for (int j = 1; j <= nSP_; ++j) {
        SP_class& sp = *reservoirs[static_cast<std::size_t>(j)];
        const bool lastOne = j == nSP_;
        // Irrigation and abstractions are charged to the last reservoir alone, matching the
        // content used for the available amount above.
        const double irrigated = lastOne ? irrigationVolume : 0.0;
        const double abstracted = lastOne && dated ? 60.0 * dt * MmToM3s(abstraction_sum, A, dt) : 0.0;
        exchange_vector[0] = static_cast<float>(MmToM3s(Qrout[0][TG], A, dt));
        sp.CalcBalance(Qrout, exchange_vector.data(), year, month, day, dt, irrigated, abstracted, hour);
        Qrout[0][TG] = static_cast<float>(M3sToMm(sp.Outflow(), A, dt));
        for (int t = 1; t <= nTr; ++t) Qrout[t][TG] = static_cast<float>(sp.Content()[static_cast<std::size_t>(t)]);
        // A reservoir yields one outflow per step, so the differences between sub-intervals end
        // here.
        for (int i = 1; i <= ns; ++i)
            for (int t = 0; t <= nTr; ++t) Qsub[t][i][TG] = Qrout[t][TG];
        if (!dated) continue;
        if (lastOne && maxirrigFromReservoirs) {
            // Offers the remaining content to the next step's irrigation, in mm over the TG's own
            // area, the unit in which it is read back above.
            maxirrigFromReservoirs[0][TG] = static_cast<float>(M3sToMm(sp.Content()[0] / 60 / dt, ownArea, dt));
            for (int t = 1; t <= nTr; ++t)
                maxirrigFromReservoirs[t][TG] = static_cast<float>(sp.Content()[static_cast<std::size_t>(t)]);
        }
        sp.StoreRecord(year, month, day, hour);
    }
}

}  // namespace tamsel
