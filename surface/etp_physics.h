#pragma once
// The equations of the potential evapotranspiration, one cell and one layer at
// a time over plain values. Temperatures deg C, pressures hPa, radiation Wh/m2
// per step, resistances s/m, time steps in minutes, results mm per step.
#include <algorithm>
#include <cmath>

namespace tamsel::etp {

// Magnus formula over water.
inline double SaturationVaporPressure(double T) { return 6.1078 * std::exp(17.269 * T / (T + 237.3)); }

// Slope of the saturation curve, hPa/K.
inline double SaturationSlope(double T) {
    return 25029.0 * std::exp(17.26 * T / (T + 237.3)) / ((T + 237.3) * (T + 237.3));
}

// Barometric formula from the sea-level pressure.
inline double AirPressure(double elevation, double T) { return 1013.0 * std::exp(-elevation / (7991.0 + 29.33 * T)); }

// hPa/K.
inline double PsychrometricConstant(double P, double T) { return 1.6158 * P / (2500.8 - 2.372 * T); }

// Latent heat in Wh/m2 per mm of water.
inline double LatentHeatPerMm(double T) { return 694.67 - 0.6589 * T; }

// Aerodynamic resistance of the top layer: logarithmic profile up to a
// roughness length of 2 m, a fixed numerator above.
inline double AerodynamicResistance(double z0, double wind) {
    if (z0 > 2) return 25.0 / (1 + 0.54 * wind);
    const double l = std::log(20.0 / z0);
    return 4.72 * l * l / (1 + 0.54 * wind);
}

// The day canopy resistance grows as the covered leaf area shrinks; at night
// the stomata close and the conductance follows the leaf area alone.
inline double CanopyResistance(bool dayOrOpenWater, double LAI, double VCF, double rsc) {
    if (rsc <= 0) return 0;
    if (LAI <= 0 || VCF <= 0) return 2500;
    if (dayOrOpenWater) return rsc / (1 - std::pow(0.6, LAI * VCF));
    return 1.0 / (0.0004 * LAI * VCF);
}

// Aerodynamic term of a part of fraction f of a step of dt minutes; D in hPa.
inline double AerodynamicTerm(double dt, double f, double D, double T, double ra) {
    return dt * f * 60 * 0.216876 * D / (T + 273.15) / ra;
}

// The combination form: available energy R (mm), aerodynamic term A,
// eps = slope / psychrometric constant, surface resistance rs.
inline double CombinationForm(double eps, double R, double A, double rs, double ra) {
    return (eps * R + A) / (eps + 1 + rs / ra);
}

// Long-wave loss over a part of fraction f of the step, Wh/m2.
inline double LongWaveLoss(double e, double cg0, double s, double T, double f, double dt) {
    const double tk = T + 273.15;
    return (0.48 - 0.065 * std::sqrt(std::max(e, 0.0))) * (cg0 + (1 - cg0) * s) * 5.67e-8 * tk * tk * tk * tk * f *
           dt / 60;
}

// HAMON with the monthly factor f and the day fraction fd; a daily amount.
inline double Hamon(double f, double fd, double T) {
    return std::max(0.0, f * 0.1651 * 2 * fd * 216.7 * SaturationVaporPressure(T) / (T + 273.3));
}

// WENDLING with the radiation R of the step and the coast factor fk; steps
// of several days get the daily 93 fk term once per day.
inline double Wendling(double R, double albedo, double fk, double T, double days) {
    return std::max(0.0, (0.36 * R * (1.1 - albedo) + 93 * fk * days) * (T + 22) / (150 * (T + 123)));
}

// Saturation vapour pressure of the HAUDE method, over ice below 0 deg C.
inline double HaudeSaturation(double T) {
    return T >= 0 ? 6.11 * std::exp(17.62 * T / (T + 243.12)) : 6.11 * std::exp(22.46 * T / (T + 272.46));
}

// HAUDE with the monthly factor fh and the relative saturation deficit d,
// capped at 7 mm per day.
inline double Haude(double fh, double es, double d, double days) {
    return std::clamp(fh * es * d * days, 0.0, 7.0 * days);
}

// A cubic c0 + c1 x + c2 x^2 + c3 x^3.
inline double Cubic(const float* c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

enum class ThresholdResult { Found, LinearMissing, NoZero };

// Relative radiation below which the sunshine cubic CS is taken as 0: a
// stationary point of the cubic, or a zero of a quadratic or linear one, in [0, 1].
inline ThresholdResult SunshineThreshold(const float* cs, float& threshold) {
    auto accept = [&](double x) {
        if (x < 0 || x > 1) return false;
        threshold = static_cast<float>(x);
        return true;
    };
    double p = 0, q = 0;
    if (cs[3] != 0) {
        p = 2.0 * cs[2] / (3.0 * cs[3]);
        q = static_cast<double>(cs[1]) / (3.0 * cs[3]);
    } else if (cs[2] != 0) {
        p = static_cast<double>(cs[1]) / cs[2];
        q = static_cast<double>(cs[0]) / cs[2];
    } else {
        if (cs[1] == 0) return ThresholdResult::LinearMissing;
        return accept(-static_cast<double>(cs[0]) / cs[1]) ? ThresholdResult::Found : ThresholdResult::NoZero;
    }
    const double D = p * p / 4 - q;
    if (D > 0) {
        if (accept(-p / 2 + std::sqrt(D)) || accept(-p / 2 - std::sqrt(D))) return ThresholdResult::Found;
    } else if (D == 0) {
        if (accept(-p / 2)) return ThresholdResult::Found;
    }
    return ThresholdResult::NoZero;
}

}  // namespace tamsel::etp
