// Channel parameters and the water-level/discharge tables of the channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "framework/fileptr.h"
#include "routing/routingclass.h"

namespace tamsel {
namespace {

// Gives v exactly n value-initialized elements (zeros for numbers, empty vectors for rows of rows)
// and drops what it held. Both ways an allocation can fail, no memory or an impossible size, end
// in the same message and the int 1 as exception; number tells which table failed.
template <class V>
void AllocateRow(std::ostream& out, V& v, std::size_t n, int number) {
    try {
        v.assign(n, typename V::value_type{});
    } catch (const std::bad_alloc&) {
        out << "memory allocation error " << number << " \n";
        throw 1;
    } catch (const std::length_error&) {
        out << "memory allocation error " << number << " \n";
        throw 1;
    }
}

// NaN fails the comparison too, so it yields the fallback just as zero and negative values do.
float PositiveOr(float value, float fallback) { return value > 0 ? value : fallback; }

// More storage elements than this in one channel is no table but a fault of
// its values (a travel time of years).
constexpr double kMaxStorageElements = 1e8;

// Sub-channels are added while one reach's travel times at qmin and qmax
// differ by more than a step; started near the answer so that long channels
// on short steps need no long count.
double SubChannelCount(double tLow, double tHigh, double stepHours) {
    auto tooLong = [&](double n) { return tLow / n > tHigh / n + stepHours; };
    // With 10 h at qmin, 2 h at qmax and a 1 h step the start is 8: 10/8 = 1.25 does not exceed
    // 2/8 + 1 = 1.25, while 7 gives 1.43 against 1.29, so 8 stays. The two loops below only
    // correct the rounding of this quotient.
    double n = std::max(1.0, std::ceil((tLow - tHigh) / stepHours));
    // Returned unadjusted: at very large doubles adding or taking 1 changes nothing and the loops
    // would not end. The caller tests its element total against the same limit.
    if (n > kMaxStorageElements) return n;
    while (n > 1 && !tooLong(n - 1)) n -= 1;
    while (tooLong(n)) n += 1;
    return n;
}

}  // namespace

// Fixed-point iteration for a rectangular section of width b. v is both the starting guess and the
// result: area from the old velocity, then depth, hydraulic radius and a new velocity c * s *
// R^(2/3), with s already the root of the slope. For q = 10, b = 10, v = 1, c = 30, s = 0.0316 the
// first pass finds d = 1, R = 0.83 and v = 0.84. On return d and R belong to the velocity before
// the last one.
void routingclass::SolveManning(float q, float b, float& d, float& R, float& v, float c, float s, float tol, int nmax) {
    float vOld = v;
    for (int i = 1;; ++i) {
        // A velocity of 0 gives no area, hence radius 0 and again velocity 0, so callers must
        // start from a positive v to get a flow.
        const float A = vOld > 0 ? q / vOld : 0.0f;
        d = A / b;
        const float P = 2 * d + b;
        float vNew = 0;
        if (P > 0) {
            R = A / P;
            vNew = R > 0 ? s * static_cast<float>(c * std::pow(static_cast<double>(R), 0.66667)) : 0.0f;
        } else {
            R = 0;
        }
        v = vNew;
        // The negated test also stops on NaN, which would otherwise run through all nmax passes.
        if (i >= nmax || !(std::fabs(vOld - vNew) > tol)) return;
        vOld = vNew;
    }
}

// Builds everything derived for channel k. The order matters: parameters first, then the rows with
// their travel times, from these the number of sub-channels, and from both the delays and the
// storage size. Bad input ends in an int exception: 41 for an unknown tributary, 17 for unusable
// table values, 1 for failed memory.
void routingclass::SetChannelParams(int k, int code, const std::vector<int>& codeBuffer, int nSub, int obsSwitch,
                                    const ChannelValues& in, float qminValue, float qmaxValue, float nWq) {
    std::ostream& o = Out();
    const auto kk = static_cast<std::size_t>(k);
    sourceCode[kk] = code;
    if (IsSumtrib(k)) {
        // Element 0 announces how many codes follow, limited here to those really present: {5, 11,
        // 12} counts as 2.
        const int count = codeBuffer.empty() ? 0 : std::clamp(codeBuffer[0], 0, static_cast<int>(codeBuffer.size()) - 1);
        sumtrib[kk].assign(codeBuffer.begin(), codeBuffer.begin() + count + 1);
        // The limited count replaces the announced one, because WriteWqTable uses it to index the
        // list.
        sumtrib[kk][0] = count;
    } else {
        sumtrib[kk].clear();
    }
    if (!IsInflow(k)) {
        std::vector<int> codes{code};
        for (std::size_t j = 1; j < sumtrib[kk].size(); ++j) codes.push_back(sumtrib[kk][j]);
        for (int c : codes) {
            if (FlowIndex(c) == 0) {
                o << "there cant be a tributary with code " << c << " for no subbasin (according to zones)\n";
                throw 41;
            }
        }
    }
    // Written as negations so that NaN is refused as well. The logarithms below need a positive
    // qmin and a finite qmax, and the bound on nWq keeps the row count within an int.
    if (!(qminValue > 0) || !(qmaxValue > qminValue) || !(nWq >= 1) || !(nWq <= 1e6f) || !std::isfinite(qmaxValue)) {
        o << "routing: the water-level/discharge tables need 0 < qmin < qmax and at least one interval"
          << " (qmin " << qminValue << ", qmax " << qmaxValue << ", intervals " << nWq << ")\n";
        throw 17;
    }

    storageMeanHours[kk] = PositiveOr(in.storageMean, 0.01f);
    storageFloodHours[kk] = PositiveOr(in.storageFlood, 0.01f);
    const float bm = widthMean[kk] = PositiveOr(in.widthMean, 0.1f);
    const float bf = widthFlood[kk] = PositiveOr(in.widthFlood, 0.1f);
    const float T = depthMean[kk] = PositiveOr(in.depthMean, 0.1f);
    const float nm = manningMean[kk] = PositiveOr(in.manningMean, 1.0f);
    const float nf = manningFlood[kk] = PositiveOr(in.manningFlood, 1.0f);
    // The root is stored, not the slope; the fallback is a root too, standing for a slope of about
    // 0.001.
    const float s = sqrtSlope[kk] = in.slope > 0 ? std::sqrt(in.slope) : 0.0316f;
    const float L = length[kk] = PositiveOr(in.length, 1.0f);
    const float area = chanarea[kk] = PositiveOr(in.area, 1e-6f);
    qmin[kk] = qminValue;
    qmax[kk] = qmaxValue;
    n_wq[kk] = nWq;
    observedSwitch = obsSwitch;
    // n_sub and these buffers belong to no single channel, so they are resized, and thereby
    // zeroed, only when the number of sub-steps changes.
    if (nSub != n_sub) {
        n_sub = nSub;
        for (std::size_t t = 0; t < Qtg.size(); ++t) {
            AllocateRow(o, Qtg[t], static_cast<std::size_t>(n_sub) + 1, 2);
            AllocateRow(o, QtgWork[t], static_cast<std::size_t>(n_sub) + 1, 2);
        }
    }

    wqtab& w = tables[kk];
    const int I = static_cast<int>(nWq);
    // Rows 1 to I + 1 are used, one more than there are intervals; row 0 stays empty.
    const auto rows = static_cast<std::size_t>(I) + 2;
    AllocateRow(o, w.q_spec, rows, 1017);
    AllocateRow(o, w.q_mm, rows, 1018);
    AllocateRow(o, w.Q, rows, 1019);
    AllocateRow(o, w.v, rows, 1020);
    AllocateRow(o, w.vm, rows, 1021);
    AllocateRow(o, w.vf, rows, 1022);
    AllocateRow(o, w.t, rows, 1023);
    AllocateRow(o, w.Rm, rows, 1024);
    AllocateRow(o, w.Rf, rows, 1025);
    AllocateRow(o, w.dm, rows, 1026);
    AllocateRow(o, w.df, rows, 1027);
    AllocateRow(o, w.delta, rows, 1028);
    AllocateRow(o, w.QfQ, rows, 1029);

    // The rows are evenly spaced in the logarithm. With qmin 1, qmax 1000 and 3 intervals G is
    // 2.303 and rows 1 to 4 hold 1, 10, 100 and 1000. GetWqTableRow inverts this spacing through
    // logStep.
    const double G = std::log(static_cast<double>(qmaxValue) / qminValue) / nWq;
    logStep[kk] = static_cast<float>(G);
    // One step too high on purpose, since the loop subtracts G before using it.
    double lambda = std::log(static_cast<double>(qmaxValue)) + G;
    // Kept across the rows: the velocity found for one discharge is the starting guess for the
    // next lower one.
    float vm = 1.0f;
    for (int i = I + 1; i >= 1; --i) {
        const auto r = static_cast<std::size_t>(i);
        lambda -= G;
        const float q = static_cast<float>(std::exp(lambda));
        w.q_spec[r] = q;
        // 1 l/s/km2 is 0.0036 mm per hour and dt is in minutes: 100 l/s/km2 at dt = 60 gives 0.36
        // mm per step.
        w.q_mm[r] = static_cast<float>(q * 0.0036 * dt / 60);
        float Qm = w.Q[r] = q / 1000 * area;
        float Qf = 0, df = 0, vf = 0, Rf = 0, dm = 0, Rm = 0;
        SolveManning(Qm, bm, dm, Rm, vm, nm, s, 0.005f, 50);
        // Only water standing above the depth of the mean channel reaches the flood plains;
        // otherwise their values stay 0.
        if (dm > T) {
            // Mean channel and flood plains exchange water until the two
            // levels agree.
            vf = vm;
            // The flood plains start without water but with the mean channel's velocity, as a zero
            // velocity would keep both the exchange and SolveManning at 0.
            for (int it = 0; it < 50; ++it) {
                const float U = dm;
                // Midway between the two levels, both measured from the bed of the mean channel.
                // With T = 2, dm = 3 and df = 0 this is 2.5, so the mean channel stands 0.5 too
                // high.
                const float W = (U + df + T) * 0.5f;
                dm = W;
                df = W - T;
                // The discharge to shift is the level error times width times velocity, taken for
                // the section where it is smaller. What one side loses the other gains, so Qm + Qf
                // keeps the row's total.
                const float X = std::min(std::fabs(U - W) * bm * vm, std::fabs(U - W) * bf * vf);
                if (U > W) {
                    Qm -= X;
                    Qf += X;
                } else {
                    Qm += X;
                    Qf -= X;
                }
                // Depths are solved anew from the shifted discharges and replace the midway values
                // set above; the velocities carry over as starting guesses.
                SolveManning(Qm, bm, dm, Rm, vm, nm, s, 0.005f, 50);
                SolveManning(Qf, bf, df, Rf, vf, nf, s, 0.005f, 50);
                // The levels agree within 1 cm. After 50 passes the last state is taken as it is.
                if (std::fabs(static_cast<double>(dm) - df - T) <= 0.01) break;
            }
        }
        w.vm[r] = vm;
        w.vf[r] = vf;
        // Mean of both velocities weighted by discharge; it sets the travel time of the row.
        w.v[r] = Qm / (Qm + Qf) * vm + Qf / (Qm + Qf) * vf;
        w.Rm[r] = Rm;
        w.Rf[r] = Rf;
        w.dm[r] = dm;
        w.df[r] = df;
        w.QfQ[r] = Qf / (Qf + Qm);
        w.t[r] = L / w.v[r] / 3600;
        // An infinite delay would make the sub-channel count endless.
        if (!std::isfinite(w.t[r])) TravelTimeError(k, q, "no finite travel time");
    }

    // Row 1 holds qmin and row I + 1 holds qmax, so these are the travel times at the two ends of
    // the table.
    const double subChannelCount = SubChannelCount(w.t[1], w.t[static_cast<std::size_t>(I) + 1], dt / 60.0);
    double largestDelay = 0;
    for (int i = 1; i <= I + 1; ++i)
        largestDelay = std::max(largestDelay, std::floor(w.t[static_cast<std::size_t>(i)] / subChannelCount / dt * 60 * n_sub));
    // Tested in double, before the delays and the element count are converted to int and before
    // the storage is allocated, so that neither can overflow.
    if ((n_sub + largestDelay) * subChannelCount > kMaxStorageElements)
        TravelTimeError(k, qminValue, "a travel time too long for its storage elements");
    w.n_sc = static_cast<float>(subChannelCount);
    const auto subChannels = static_cast<std::size_t>(w.n_sc) + 2;
    AllocateRow(o, w.Qaus, subChannels, 1030);
    for (auto& row : w.Qaus) AllocateRow(o, row, static_cast<std::size_t>(n_sub) + 2, 1030);
    AllocateRow(o, w.qvzuq, subChannels, 1031);
    AllocateRow(o, w.fillpos, subChannels, 1032);
    AllocateRow(o, w.Qreserve, static_cast<std::size_t>(nTr) + 1, 1033);
    for (auto& row : w.Qreserve) AllocateRow(o, row, subChannels, 1033);

    // Recession factors per model step: the storage constants are in hours.
    kh[kk] = static_cast<float>(std::exp(-(dt / 60.0) / storageMeanHours[kk]));
    kv[kk] = static_cast<float>(std::exp(-(dt / 60.0) / storageFloodHours[kk]));

    w.largest_delta = 0;
    for (int i = 1; i <= I + 1; ++i) {
        const auto r = static_cast<std::size_t>(i);
        // Delay of one sub-channel in sub-steps, cut to a whole number: 5 h over 2 sub-channels at
        // dt = 60 and 4 sub-steps gives 10. With 10 as the largest delay, n_elements becomes (4 +
        // 10) * 2 = 28.
        w.delta[r] = static_cast<int>(w.t[r] / w.n_sc / dt * 60 * n_sub);
        w.largest_delta = std::max(w.largest_delta, w.delta[r]);
    }
    w.n_elements = static_cast<int>((n_sub + w.largest_delta) * w.n_sc);
}

// Does not return: it reports and throws 17. It reads qmin and chanarea of the channel, so both
// must be stored before the table is built.
void routingclass::TravelTimeError(int k, float q, const char* what) {
    const auto kk = static_cast<std::size_t>(k);
    Out() << "routing: subbasin " << tgCode_ << ", channel " << k << ": the water-level/discharge table has " << what
          << " at " << q << " l/s/km2 (qmin " << qmin[kk] << " l/s/km2, catchment area " << chanarea[kk] << " km2)\n";
    throw 17;
}

// Finds the row for a flow q in mm per model step, without searching, from the logarithmic
// spacing. In the table of 1, 10, 100 and 1000 a flow of 50 l/s/km2 gives x = 1.70 and row 2, the
// row just below it. Flows under qmin get row 1, flows above qmax the last row.
int routingclass::GetWqTableRow(int k, float q) {
    const auto kk = static_cast<std::size_t>(k);
    // Back from mm per step to l/s/km2, the reverse of q_mm: 0.36 mm at dt = 60 is 100.
    double p = q * (16666.668 / dt);
    // Zero, negative and NaN flows are raised to a tiny positive one, so the logarithm stays
    // defined.
    if (!(p >= 1e-7)) p = 1e-7;
    const int last = static_cast<int>(1 + n_wq[kk]);
    int r = 1;
    if (logStep[kk] > 0) {
        // Clamped before the conversion, so that no flow overflows the int.
        const double x = std::clamp(std::log(p / qmin[kk]) / logStep[kk], 0.0, static_cast<double>(last));
        r = std::max(1, static_cast<int>(std::ceil(x)));
    }
    return std::min(r, last);
}

// m is a lower bound for the result, a negative one counting as 0, so the maximum can be carried
// on from call to call.
int routingclass::GetMaxStorageElements(int m) {
    int largest = std::max(m, 0);
    for (int k = 1; k <= ChannelCount(); ++k) largest = std::max(largest, tables[static_cast<std::size_t>(k)].n_elements);
    return largest;
}

void routingclass::WriteWqTables() {
    for (int k = 1; k <= ChannelCount(); ++k) WriteWqTable(k);
}

void routingclass::WriteWqTable(int k) {
    const auto kk = static_cast<std::size_t>(k);
    const wqtab& w = tables[kk];
    const bool inflow = IsInflow(k);
    // Inflow channels are numbered after the nOL_ and nSUMTRIB_ ones, so the first of them reads
    // index 1.
    const int zl = inflow ? zlNumber[static_cast<std::size_t>(k - nOL_ - nSUMTRIB_)] : 0;
    char name[64];
    if (inflow)
        std::snprintf(name, sizeof name, "wq_tabZL.%.3d", nZones + zl);
    else
        std::snprintf(name, sizeof name, "wq_table.%.3d", FlowIndex(sourceCode[kk]));
    FilePtr file(std::fopen(name, "w"));
    if (!file) {
        // A table that cannot be opened is reported and skipped; the run and the other channels'
        // tables go on.
        Out() << "error opening file " << name << " (check user rights or disk space)\n";
        return;
    }
    std::FILE* f = file.get();
    if (inflow) {
        std::fprintf(f, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n", zl,
                     tgCode_);
    } else if (IsSumtrib(k)) {
        const std::vector<int>& list = sumtrib[kk];
        const int joined = list.empty() ? 0 : list[0];
        std::fprintf(f, "waterlevel-discharge-table for the channel of subbasins %d", sourceCode[kk]);
        // Stops before the last code, which follows after "and": source 5 with {3, 11, 12, 13}
        // reads "5, 11, 12 and 13".
        for (int j = 1; j < joined; ++j) std::fprintf(f, ", %d", list[static_cast<std::size_t>(j)]);
        std::fprintf(f, " and %d to the outlet of subbasin %d\n", joined > 0 ? list[static_cast<std::size_t>(joined)] : 0,
                     tgCode_);
    } else {
        std::fprintf(f, "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                     sourceCode[kk], tgCode_);
    }
    std::fputs("input parameters from the control file:\n", f);
    std::fputs("------------------------------------------\n", f);
    // The values printed from here on are the stored ones, so a fallback appears where the input
    // was not positive.
    std::fprintf(f, "storage constant mean channel [h] : %7.2f\n", storageMeanHours[kk]);
    std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n", storageFloodHours[kk]);
    std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", widthMean[kk]);
    std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", widthFlood[kk]);
    std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", depthMean[kk]);
    std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", manningMean[kk]);
    std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", manningFlood[kk]);
    // Squared because only the root of the slope is kept.
    std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", sqrtSlope[kk] * sqrtSlope[kk]);
    std::fprintf(f, "channel length         [m]        : %7.1f\n", length[kk]);
    std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", chanarea[kk]);
    std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", qmin[kk]);
    std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", qmax[kk]);
    std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", 1 + n_wq[kk]);
    std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", n_sub);
    std::fprintf(f, "number of sub-channels            : %7.0f\n", w.n_sc);
    std::fprintf(f, "total number of storage elements  : %7d  \n", w.n_elements + n_sub);
    static constexpr char kRule[] =
        "-------------------------------------------------------------------------------";
    static constexpr char kHead1[] =
        "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q ";
    static constexpr char kHead2[] =
        "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]";
    // 79 characters and the terminator each, so the rule and both heading lines stay equally wide
    // when a column is changed.
    static_assert(sizeof kRule == 80 && sizeof kHead1 == 80 && sizeof kHead2 == 80);
    std::fprintf(f, "%s\n%s\n%s\n%s\n", kRule, kHead1, kHead2, kRule);
    const int rows = static_cast<int>(n_wq[kk]) + 1;
    for (int r = 1; r <= rows; ++r) {
        const auto i = static_cast<std::size_t>(r);
        std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", r, w.q_mm[i],
                     w.q_spec[i], w.Q[i], w.dm[i], w.df[i], w.v[i], w.vm[i], w.vf[i], w.t[i], w.delta[i], w.QfQ[i]);
    }
}

}  // namespace tamsel
