// The single equations of the potential evapotranspiration against published
// values and closed forms.
#include "surface/etp_physics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamsel::etp {
namespace {

double Rel(double value, double reference) { return std::fabs(value - reference) / std::fabs(reference); }

TEST(EtpPhysics, SaturationSlopePressureAndPsychrometricConstantMatchFaoTables) {
    // FAO-56: Example 3 (saturation vapour pressure), Table 2.4 (slope) and
    // Example 2 (pressure and psychrometric constant at 1800 m).
    EXPECT_LT(Rel(SaturationVaporPressure(24.5), 30.743), 1e-3);
    EXPECT_LT(Rel(SaturationVaporPressure(15), 17.052), 1e-3);
    EXPECT_LT(Rel(SaturationSlope(25), 1.8849), 5e-3);
    const double P = AirPressure(1800, 20);
    EXPECT_LT(Rel(P, 821.2), 5e-3);
    EXPECT_LT(Rel(PsychrometricConstant(821.2, 20), 0.5409), 5e-3);
}

TEST(EtpPhysics, CombinationFormGivesFaoReferenceEvapotranspiration) {
    // FAO-56 Example 18 (daily reference grass, Brussels, 6 July).
    const double T = 16.9, P = 1001, D = 5.8886, u2 = 2.0793, rs = 70;
    const double ra = 208 / u2;
    const double Rn = 13.28266e6 / 3600 / LatentHeatPerMm(T);  // MJ/m2 -> Wh/m2 -> mm
    const double eps = SaturationSlope(T) / PsychrometricConstant(P, T);
    const double A = AerodynamicTerm(1440, 1, D, T, ra);
    const double et = CombinationForm(eps, Rn, A, rs, ra);
    EXPECT_LT(Rel(et, 3.880), 0.01) << et;
    EXPECT_NEAR(et, 3.887, 0.001);
}

TEST(EtpPhysics, DailyMethodsAgainstTheirClosedForms) {
    // HAMON: 0.1651 * 2 fd * 216.7 es(T) / (T + 273.3) with es(10) = 12.279 hPa.
    EXPECT_NEAR(Hamon(1, 0.5, 10), 1.5506, 1e-4);
    // WENDLING: (0.36 * 4000 * 0.9 + 93) * 37 / (150 * 138).
    EXPECT_NEAR(Wendling(4000, 0.2, 1, 15, 1), 1389.0 * 37 / 20700, 1e-9);
    EXPECT_NEAR(Wendling(4000, 0.2, 1, 15, 1), 2.4828, 1e-4);
    // A two-day step gets the daily coast term twice, the radiation once.
    EXPECT_NEAR(Wendling(4000, 0.2, 1, 15, 2), (1296.0 + 186) * 37 / 20700, 1e-9);
    // HAUDE: fh es(20) (1 - RH), es(20) = 6.11 exp(17.62 * 20 / 263.12).
    const double es20 = 6.11 * std::exp(17.62 * 20 / 263.12);
    EXPECT_NEAR(Haude(0.3, HaudeSaturation(20), 0.5, 1), 0.3 * es20 * 0.5, 1e-9);
    EXPECT_NEAR(Haude(0.3, HaudeSaturation(20), 0.5, 1), 3.4977, 1e-4);
    EXPECT_NEAR(HaudeSaturation(-5), 6.11 * std::exp(22.46 * -5 / 267.46), 1e-9);
    EXPECT_EQ(Haude(1, 30, 1, 1), 7.0);
    EXPECT_EQ(Haude(1, 30, 1, 3), 21.0);
}

TEST(EtpPhysics, SunshineThresholdOfTheCubic) {
    struct Case {
        float cs[4];
        ThresholdResult result;
        double threshold;
    };
    // The recommended cubic: its stationary point 2.4390 - sqrt(4.8222).
    const double p = 2 * 1.749 / (3 * -0.239), q = -0.808 / (3 * -0.239);
    const double stationary = -p / 2 - std::sqrt(p * p / 4 - q);
    const Case cases[] = {
        {{0.072f, -0.808f, 1.749f, -0.239f}, ThresholdResult::Found, stationary},
        {{0.5f, -1, 0, 0}, ThresholdResult::Found, 0.5},
        {{-0.25f, 0, 1, 0}, ThresholdResult::Found, 0.5},  // zero of the quadratic
        {{0.5f, 0, 0, 0}, ThresholdResult::LinearMissing, 0},
        {{2, 1, 0, 0}, ThresholdResult::NoZero, 0},
    };
    for (const Case& c : cases) {
        float t = -1;
        EXPECT_EQ(SunshineThreshold(c.cs, t), c.result) << c.cs[0];
        if (c.result == ThresholdResult::Found) {
            EXPECT_NEAR(t, c.threshold, 1e-5) << c.cs[0];
        }
    }
    float t = 0;
    SunshineThreshold(cases[0].cs, t);
    EXPECT_NEAR(t, 0.24310, 1e-5);
}

TEST(EtpPhysics, CanopyResistanceByPartAndCover) {
    EXPECT_NEAR(CanopyResistance(true, 3, 0.8, 50), 50 / (1 - std::pow(0.6, 2.4)), 1e-9);
    EXPECT_NEAR(CanopyResistance(false, 3, 0.8, 50), 1 / (0.0004 * 2.4), 1e-9);
    EXPECT_EQ(CanopyResistance(true, 0, 0.8, 50), 2500);
    EXPECT_EQ(CanopyResistance(false, 3, 0, 50), 2500);
    EXPECT_EQ(CanopyResistance(true, 3, 0.8, 0), 0);
}

}  // namespace
}  // namespace tamsel::etp
