#pragma once
// The snow of one cell in one step, as plain functions over plain values:
// rain and snow, melt and refreezing, the liquid water the pack holds, ice
// and firn melt, the tracers that leave with the outflow, and the state of
// the snow cover (snow days, age, albedo).
#include <algorithm>
#include <cmath>

namespace tamsel {

// Angular factor of the seasonal sines (2 pi / 365 per day).
constexpr double kSeasonalOmega = 0.017214205;

struct SnowParameters {
    int method = 1;  // melt method 1..4; above 4 acts as 4
    double transzone = 0, T0R = 0, T0 = 0;
    double CWH = 0, CRFR = 0, C0 = 0, C1 = 0, C2 = 0;
    double albedoMin = 0, albedoMax = 0;
};

struct GlacierParameters {
    int method = 1;  // 1 temperature index, 2 with radiation
    double DDFice = 0, DDFfirn = 0, DDFsnow = 0, MF = 0;
};

// The values of one step shared by every cell.
struct SnowStepFactors {
    double spd = 1;  // steps per day
    double RMF = 0;  // seasonal melt factor
    double Asnow = 0, Aice = 0;
    bool longStep = false;  // over 720 minutes: a night part before the day part
    double nightFraction = 0, dayFraction = 1;
};

// Forcing of one part of a step at one cell.
struct SnowForcing {
    double T = 0;           // air temperature
    double P = 0;           // precipitation of the whole step
    double u = 0;           // wind speed (methods 2 and above)
    double e = 0;           // vapour pressure (method 4)
    double radiation = 1;   // (EXKORR + 1) / 2, or 1 without the correction
};

// Day of the year from a month table with a 28-day February.
inline int SeasonalDayOfYear(long day, long month, const int* monthLengths) {
    long d = day;
    for (long m = 1; m < month && m <= 12; ++m) d += monthLengths[m];
    return static_cast<int>(d);
}

inline double SeasonalValue(double mean, double amplitude, int dayOfYear) {
    return mean + amplitude * std::sin(kSeasonalOmega * (dayOfYear - 80));
}

// hPa
inline double SaturationVapour(double T) { return 6.1078 * std::exp(21.874 * T / (T + 265.5)); }

// Share of the precipitation that falls as snow.
inline double SnowFraction(double T, double T0R, double transzone) {
    if (T <= T0R - transzone) return 1;
    if (T <= T0R + transzone) return (T0R + transzone - T) / (2 * transzone);
    return 0;
}

// One part (the fraction f of the step) of an ordinary cell: its share of
// the precipitation goes into S and L, below T0 the liquid water refreezes
// (methods 3 and 4). Returns the melt of the part, not yet limited by S;
// ps receives the snow fraction used.
inline double SnowMeltPart(const SnowParameters& p, const SnowStepFactors& s, const SnowForcing& w, double f,
                           bool allRain, double& S, double& L, double& ps) {
    ps = allRain ? 0.0 : SnowFraction(w.T, p.T0R, p.transzone);
    S += ps * w.P * f;
    L += (1 - ps) * w.P * f;
    const double T = w.T;
    if (T > p.T0) {
        if (S <= 0) return 0;
        double m = 0;
        if (p.method <= 1) {
            m = p.C0 * (T - p.T0) / s.spd;
        } else if (p.method == 2) {
            m = (p.C1 + p.C2 * w.u) * (T - p.T0) / s.spd;
        } else {
            const double Cu = p.C1 + p.C2 * w.u;
            if (w.P > 2.4 / s.spd) {
                const double vapour = p.method == 3 ? SaturationVapour(T) : w.e;
                m = 1.2 * T / s.spd + Cu * T / s.spd + Cu * (vapour - 6.11) / (0.662 * s.spd) + 0.0125 * T * w.P;
            } else {
                m = (T - p.T0) * w.radiation * s.RMF / s.spd;
            }
        }
        return m * f;
    }
    if (p.method >= 3) {
        const double R = std::fabs(p.CRFR * s.RMF * (T - p.T0) / s.spd) * f;
        if (L < R) {
            S += L;
            L = 0;
        } else {
            L -= R;
            S += R;
        }
    }
    return 0;
}

struct SnowCellResult {
    double outflow = 0;      // "snowcover_outflow"
    double meltOutflow = 0;  // "melt_from_snowcover"
    double snowRate = 0, rainRate = 0;
    double firn = 0, ice = 0;  // glacier cells only
};

// The liquid water above the holding capacity leaves the pack.
inline void DrainSnowPack(const SnowParameters& p, double M, double& S, double& L, SnowCellResult& r) {
    const double K = std::trunc(S * p.CWH);
    if (L > K) {
        r.outflow = L - K;
        if (M > 0) r.meltOutflow = L - K;
        L = K;
    }
}

// A cell outside glaciers: melt (night part first in long steps), limited
// to whole millimetres of the solid storage, then the drain.
inline SnowCellResult OrdinarySnowCell(const SnowParameters& p, const SnowStepFactors& s, const SnowForcing& day,
                                       const SnowForcing& night, bool allRain, double& S, double& L) {
    SnowCellResult r;
    double ps = 0;
    double M = 0;
    if (!s.longStep) {
        M = std::trunc(SnowMeltPart(p, s, day, 1, allRain, S, L, ps));
    } else {
        const double m1 = SnowMeltPart(p, s, night, s.nightFraction, allRain, S, L, ps);
        const double m2 = SnowMeltPart(p, s, day, s.dayFraction, allRain, S, L, ps);
        M = std::trunc(std::trunc(m1) + m2);
    }
    if (M > S) M = std::trunc(S);
    // A negative melt (rain on snow in dry air) refreezes no more than the
    // liquid water there is.
    M = std::max(M, -L);
    L += M;
    S -= M;
    DrainSnowPack(p, M, S, L, r);
    r.snowRate = day.P * ps;
    r.rainRate = (1 - ps) * day.P;
    return r;
}

// A glacier cell: snow on the glacier melts first; ice or firn melt only in
// a step that finds no solid snow after its snowfall. G: global radiation.
inline SnowCellResult GlacierSnowCell(const SnowParameters& p, const GlacierParameters& g, const SnowStepFactors& s,
                                      double T, double P, double G, bool firn, double& S, double& L) {
    SnowCellResult r;
    const double ps = SnowFraction(T, p.T0R, p.transzone);
    r.snowRate = ps * P;
    r.rainRate = (1 - ps) * P;
    S += ps * P;
    L += (1 - ps) * P;
    const bool warm = T > p.T0;
    const bool bare = S <= 0;
    double M = 0;
    if (warm && !bare) {
        const double m = g.method == 2 ? (g.MF / s.spd + s.Asnow * G) * (T - p.T0) : g.DDFsnow * (T - p.T0) / s.spd;
        M = std::trunc(m);
        if (M > S) M = std::trunc(S);
        L += M;
        S -= M;
    }
    // Every step, so that rain on bare ice leaves instead of lying as snow.
    DrainSnowPack(p, M, S, L, r);
    if (firn) {
        r.firn = r.outflow;
        r.outflow = 0;
        r.meltOutflow = 0;
    }
    if (warm && bare) {
        if (g.method == 2) {
            if (firn)
                r.firn += std::trunc((g.MF / s.spd + s.Asnow * G) * (T - p.T0));
            else
                r.ice = std::trunc((g.MF / s.spd + s.Aice * G) * (T - p.T0));
        } else {
            if (firn)
                r.firn += std::trunc(g.DDFfirn * (T - p.T0) / s.spd);
            else
                r.ice = std::trunc(g.DDFice * (T - p.T0) / s.spd);
        }
    }
    return r;
}

// Tracer mass or concentration c before the snow of the step: decay, then
// the precipitation's input c_in mixes in (by water for an evaporating
// tracer, as mass otherwise). water: S + L before the step.
inline double TracerBeforeSnow(double c, double decay, bool evaporating, double cIn, double P, double water) {
    c *= decay;
    if (P > 0) {
        if (evaporating) {
            const double v = water + P;
            c = v == 0 ? 0 : (c * water + cIn * P) / v;
        } else {
            c += cIn * P;
        }
    }
    return c;
}

// The tracer leaving with the outflow O; S and L after the drain. Returns
// the outflow concentration. A non-evaporating tracer never loses more than
// the cell holds.
inline double TracerWithOutflow(double& c, bool evaporating, double maxConc, double O, double S, double L) {
    if (evaporating) return c;
    const double W = std::trunc(O + L + S);
    const double X = W > 0 ? O * c / W : 0;
    const double V = std::min({O * maxConc, X, c});
    c -= V;
    return O > 0 ? V / O : 0;
}

// The snow cover after the step; water = S + L.
inline double SnowDays(double water, double spd) { return water > 5 ? 1 / spd : 0; }

inline double SnowAge(double age, const SnowParameters& p, double T, double P, double water, double spd) {
    if (T <= p.T0R + p.transzone && P > 1 && water > 5) return 0;
    return age + 1 / spd;
}

inline double SnowAlbedo(const SnowParameters& p, double age, double T) {
    const double k = T > 0 ? -0.05 : -0.12;
    return p.albedoMin + (p.albedoMax - p.albedoMin) * std::exp(k * age);
}

// A linear storage of recession constant k steps; 0 passes the inflow on.
inline double LinearStorageOutflow(double Q, double k, double inflow) {
    if (k <= 0) return inflow;
    const double e = std::exp(-1 / k);
    return Q * e + (1 - e) * inflow;
}

}  // namespace tamsel
