// The snow of one cell: rain and snow, melt by the four methods, refreezing,
// the drain of the pack, glaciers, tracers, the snow cover and the storages.
#include <gtest/gtest.h>

#include <cmath>

#include "surface/snow_cell.h"

namespace tamsel {
namespace {

SnowParameters Params(int method, double T0 = 0, double T0R = 1, double transzone = 1) {
    SnowParameters p;
    p.method = method;
    p.T0 = T0;
    p.T0R = T0R;
    p.transzone = transzone;
    p.CWH = 0.1;
    p.C0 = 3;
    p.C1 = 2;
    p.C2 = 0.5;
    p.CRFR = 0.5;
    p.albedoMin = 0.4;
    p.albedoMax = 0.85;
    return p;
}

SnowStepFactors Step(double minutes, double RMF = 2) {
    SnowStepFactors s;
    s.spd = 1440 / minutes;
    s.RMF = RMF;
    return s;
}

TEST(SnowCell, SnowFractionAcrossTheTransitionZone) {
    struct Case {
        double T, T0R, transzone, ps;
    };
    const Case cases[] = {
        {0, 1, 1, 1}, {1, 1, 1, 0.5}, {1.5, 1, 1, 0.25}, {2, 1, 1, 0},
        // Without a zone everything at or below the threshold is snow.
        {1, 1, 0, 1}, {1.01, 1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SnowFraction(c.T, c.T0R, c.transzone), c.ps) << c.T << " " << c.transzone;
}

TEST(SnowCell, MeltInWholeMillimetresLimitedByTheSolidStorage) {
    struct Case {
        const char* what;
        double minutes, T, S, M;
    };
    // Degree-day melt C0 (T - T0) / spd with C0 3, T0 0: 7.5 mm at 720 minutes.
    const Case cases[] = {
        {"half-day step", 720, 5, 20, 7},
        {"storage below the melt", 720, 5, 4.6, 4},
        {"hourly: 0.625 mm is no melt", 60, 5, 20, 0},
        {"at T0 nothing melts", 720, 0, 20, 0},
    };
    for (const Case& c : cases) {
        SnowParameters p = Params(1);
        p.CWH = 10;  // the melt water stays in the pack
        const SnowStepFactors s = Step(c.minutes);
        SnowForcing w;
        w.T = c.T;
        double S = c.S, L = 0;
        OrdinarySnowCell(p, s, w, w, false, S, L);
        EXPECT_DOUBLE_EQ(L, c.M) << c.what;
        EXPECT_DOUBLE_EQ(S, c.S - c.M) << c.what;
    }
}

TEST(SnowCell, RainOnSnowOfTheEnergyMethods) {
    const SnowParameters p = Params(3);
    const SnowStepFactors s = Step(720);
    SnowForcing w;
    w.T = 4;
    w.P = 10;
    w.u = 4;
    double S = 30, L = 0, ps = -1;
    const double m = SnowMeltPart(p, s, w, 1, false, S, L, ps);
    const double Cu = 2 + 0.5 * 4;
    const double es = 6.1078 * std::exp(21.874 * 4 / (4 + 265.5));
    const double expected = 1.2 * 4 / 2 + Cu * 4 / 2 + Cu * (es - 6.11) / (0.662 * 2) + 0.0125 * 4 * 10;
    EXPECT_NEAR(m, expected, 1e-9);
    EXPECT_NEAR(m, 17.971, 5e-4);
    EXPECT_EQ(ps, 0);
    EXPECT_DOUBLE_EQ(L, 10);

    S = 30;
    L = 0;
    const SnowCellResult r = OrdinarySnowCell(p, s, w, w, false, S, L);
    EXPECT_DOUBLE_EQ(S, 13);  // 17 mm melted
    EXPECT_DOUBLE_EQ(L, 1);   // holding capacity trunc(13 * 0.1)
    EXPECT_DOUBLE_EQ(r.outflow, 26);
    EXPECT_DOUBLE_EQ(r.meltOutflow, 26);
}

TEST(SnowCell, DryBranchOfTheEnergyMethodsUsesTheSeasonalFactor) {
    // P exactly 2.4 / spd is not rain on snow: (T - T0) r RMF / spd.
    SnowParameters p = Params(4);
    const SnowStepFactors s = Step(720, 2.5);
    SnowForcing w;
    w.T = 3;
    w.P = 1.2;
    w.radiation = 0.8;
    double S = 30, L = 0, ps = 0;
    EXPECT_NEAR(SnowMeltPart(p, s, w, 1, false, S, L, ps), 3 * 0.8 * 2.5 / 2, 1e-12);
}

TEST(SnowCell, RefreezingMovesLiquidWaterIntoTheSolidStorage) {
    const SnowStepFactors s = Step(720, 2);
    SnowForcing w;
    w.T = -2;
    double S = 10, L = 3, ps = 0;
    // R = |CRFR RMF (T - T0) / spd| = 1
    EXPECT_EQ(SnowMeltPart(Params(3), s, w, 1, false, S, L, ps), 0);
    EXPECT_DOUBLE_EQ(L, 2);
    EXPECT_DOUBLE_EQ(S, 11);
    // Less water than R: all of it freezes.
    S = 10;
    L = 0.4;
    SnowMeltPart(Params(3), s, w, 1, false, S, L, ps);
    EXPECT_DOUBLE_EQ(L, 0);
    EXPECT_DOUBLE_EQ(S, 10.4);
    // T exactly T0 moves nothing; methods 1 and 2 never refreeze.
    w.T = 0;
    S = 10;
    L = 3;
    SnowMeltPart(Params(3), s, w, 1, false, S, L, ps);
    EXPECT_DOUBLE_EQ(L, 3);
    w.T = -2;
    SnowMeltPart(Params(2), s, w, 1, false, S, L, ps);
    EXPECT_DOUBLE_EQ(L, 3);
}

TEST(SnowCell, NegativeMeltRefreezesAtMostTheLiquidWater) {
    // Rain on snow in dry air: e 4 hPa is below 6.11, the melt comes out at -2.
    SnowParameters p = Params(4, 0, 1, 0.5);
    p.C1 = 2;
    p.C2 = 1;
    const SnowStepFactors s = Step(720);
    SnowForcing w;
    w.T = 2;
    w.P = 1.5;
    w.u = 5;
    w.e = 4;
    double S = 50, L = 0;
    const SnowCellResult r = OrdinarySnowCell(p, s, w, w, false, S, L);
    EXPECT_DOUBLE_EQ(L, 0);
    EXPECT_DOUBLE_EQ(S, 51.5);
    EXPECT_DOUBLE_EQ(r.outflow, 0);
}

TEST(SnowCell, NonEvaporatingTracerNeverLosesMoreThanTheCellHolds) {
    // Hourly, 1.5 mm rain on 0.4 mm snow: the pack holds nothing, the rain
    // leaves; the divisor trunc(1.9) = 1 would take 4.5 of a mass of 3.
    SnowParameters p = Params(1, 0, 1, 0.5);
    p.CWH = 2;
    const SnowStepFactors s = Step(60);
    SnowForcing w;
    w.T = 5;
    w.P = 1.5;
    double S = 0.4, L = 0;
    double c = TracerBeforeSnow(0, 1, false, 2, w.P, S + L);
    EXPECT_DOUBLE_EQ(c, 3);
    const SnowCellResult r = OrdinarySnowCell(p, s, w, w, false, S, L);
    EXPECT_DOUBLE_EQ(r.outflow, 1.5);
    const double cOut = TracerWithOutflow(c, false, 1000, r.outflow, S, L);
    EXPECT_DOUBLE_EQ(c, 0);
    EXPECT_DOUBLE_EQ(cOut, 2);
    // An evaporating tracer leaves at the concentration of the pack.
    double ce = TracerBeforeSnow(4, 1, true, 1, 2, 6);  // (4 * 6 + 1 * 2) / 8
    EXPECT_DOUBLE_EQ(ce, 3.25);
    EXPECT_DOUBLE_EQ(TracerWithOutflow(ce, true, 1000, 2, 3, 1), 3.25);
    EXPECT_DOUBLE_EQ(ce, 3.25);
}

TEST(SnowCell, GlacierCellsMeltSnowFirstAndDrainEveryStep) {
    const SnowParameters p = Params(1, 0, 1, 0.5);
    GlacierParameters g;
    g.DDFice = 48;
    g.DDFfirn = 24;
    g.DDFsnow = 24;
    const SnowStepFactors s = Step(60);
    struct Case {
        const char* what;
        bool firn;
        double S, T, P;
        double outflow, firnMelt, iceMelt, L;
    };
    const Case cases[] = {
        // Rain on bare ice leaves at once; the ice melts trunc(48 * 5 / 24) = 10.
        {"rain on bare ice", false, 0, 5, 4, 4, 0, 10, 0},
        {"rain on bare firn", true, 0, 5, 4, 0, 4 + 5, 0, 0},
        // Snow on the glacier: 5 mm melt, 1 mm above the capacity leaves, the
        // glacier below does not melt.
        {"snow on ice", false, 50, 5, 0, 1, 0, 0, 4},
        {"cold ice", false, 0, -1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double S = c.S, L = 0;
        const SnowCellResult r = GlacierSnowCell(p, g, s, c.T, c.P, 0, c.firn, S, L);
        EXPECT_DOUBLE_EQ(r.outflow, c.outflow) << c.what;
        EXPECT_DOUBLE_EQ(r.firn, c.firnMelt) << c.what;
        EXPECT_DOUBLE_EQ(r.ice, c.iceMelt) << c.what;
        EXPECT_DOUBLE_EQ(L, c.L) << c.what;
    }
    // With radiation: (MF / spd + Aice G) (T - T0).
    g.method = 2;
    g.MF = 24;
    SnowStepFactors sr = s;
    sr.Aice = 0.01;
    double S = 0, L = 0;
    EXPECT_DOUBLE_EQ(GlacierSnowCell(p, g, sr, 2, 0, 300, false, S, L).ice, std::trunc((1 + 3) * 2.0));
}

TEST(SnowCell, AgeAndAlbedoOfTheSnowCover) {
    const SnowParameters p = Params(1, 0, 1, 0.5);
    EXPECT_NEAR(SnowAlbedo(p, 10, -2), 0.4 + 0.45 * std::exp(-1.2), 1e-12);
    EXPECT_NEAR(SnowAlbedo(p, 10, -2), 0.53554, 5e-6);
    EXPECT_NEAR(SnowAlbedo(p, 10, 2), 0.67294, 5e-6);
    // Fresh snow resets the age; exactly 1 mm or exactly 5 mm of storage does not.
    EXPECT_EQ(SnowAge(3, p, 0, 2, 6, 24), 0);
    EXPECT_DOUBLE_EQ(SnowAge(3, p, 0, 1, 6, 24), 3 + 1.0 / 24);
    EXPECT_DOUBLE_EQ(SnowAge(3, p, 0, 2, 5, 24), 3 + 1.0 / 24);
    EXPECT_DOUBLE_EQ(SnowDays(5, 24), 0);
    EXPECT_DOUBLE_EQ(SnowDays(5.01, 24), 1.0 / 24);
}

TEST(SnowCell, LinearStorageOfTheGlacier) {
    // Q e^(-1/k) with no inflow.
    const double q1 = LinearStorageOutflow(2, 10, 0);
    EXPECT_NEAR(q1, 1.80967, 5e-6);
    EXPECT_NEAR(LinearStorageOutflow(q1, 10, 0), 1.63746, 5e-6);
    EXPECT_DOUBLE_EQ(LinearStorageOutflow(2, 0, 7), 7);
    EXPECT_NEAR(LinearStorageOutflow(2, 1e9, 7), 2, 1e-7);
}

TEST(SnowCell, SeasonalSine) {
    const int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    EXPECT_EQ(SeasonalDayOfYear(21, 3, months), 80);
    EXPECT_EQ(SeasonalDayOfYear(1, 3, months), 60);
    EXPECT_DOUBLE_EQ(SeasonalValue(2, 1, 80), 2);
    EXPECT_NEAR(SeasonalValue(2, 1, SeasonalDayOfYear(20, 6, months)), 3, 1e-4);
    EXPECT_NEAR(SaturationVapour(0), 6.1078, 1e-12);
}

}  // namespace
}  // namespace tamsel
