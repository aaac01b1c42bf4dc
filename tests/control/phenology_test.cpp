// The daily step of the dynamic phenology on single cells: forcing and
// chilling rates, the stress factor, the thresholds and the cell fix points,
// and the start-date preparation of the entries.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "control/landuse_table.h"
#include "control/vegetation.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using phenology::CellState;

// The state of one cell, with the references the daily step takes.
struct Cell {
    float sum = 0, start = -1, chilling = 0, threshold = 0;
    std::vector<float> points;
    CellState State() {
        CellState s;
        s.forcingSum = &sum;
        s.phenoStart = &start;
        s.chillingSum = &chilling;
        s.forcingThreshold = &threshold;
        s.fixPoints = points.empty() ? nullptr : points.data();
        return s;
    }
    void Day(const landuse_entry& e, int d, double t, double f = 1.0) {
        CellState s = State();
        phenology::AdvanceCell(e, d, t, f, s);
    }
};

landuse_entry Method3(float fStar = 300, float stress = -1) {
    landuse_entry e;
    e.Method = 3;
    e.FStar = fStar;
    e.DP1_t1_dorm = 40;
    e.DP1_T_Bf = 5;
    e.JDReset_TStart = 300;
    e.StressFactorDynPhen = stress;
    e.HReduDry = 3.45f;
    return e;
}

TEST(PhenologyForcing, SigmoidRateWithTheStressFactor) {
    // At 18.4 degrees above the base the sigmoid is at its midpoint.
    const double half = 28.4 / (1.0 + std::exp(0.0));
    const double psi = 150.0 - 0.5 * (150.0 - 3.45);  // half way from the dry limit to 150 m
    struct Case {
        const char* label;
        float stress;     // StressFactorDynPhen
        bool theta;       // a root-zone suction grid
        double increment;
    } cases[] = {
        {"no stress factor", -1, false, half},
        {"stress factor, no suction grid", 0.5f, false, 0.5 * half},
        {"stress factor, half the suction range", 0.5f, true, 0.25 * half},
        {"no stress factor whatever the suction", -1, true, half},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const landuse_entry e = Method3(1000, k.stress);
        Cell cell;
        cell.Day(e, 100, 23.4, k.theta ? phenology::StressFactor(psi, e.HReduDry) : 1.0);
        EXPECT_NEAR(cell.sum, k.increment, 1e-5);
        EXPECT_EQ(cell.start, -1);
    }
    EXPECT_NEAR(half, 14.2, 1e-12);
    EXPECT_EQ(phenology::ForcingRate(5.0, 5.0), 0.0);
    EXPECT_EQ(phenology::ForcingRate(-2.0, 5.0), 0.0);
}

TEST(PhenologyForcing, StressFactorStaysWithinZeroAndOne) {
    struct Case {
        double psi, hReduDry, f;
    } cases[] = {
        {1.0, 3.45, 1.0},     {3.45, 3.45, 1.0}, {76.725, 3.45, 0.5}, {150.0, 3.45, 0.0},
        {400.0, 3.45, 0.0},   // beyond the wilting suction no forcing, never a negative one
        {150.0, 150.0, 0.0},  // a dry limit of 150 m: no 0 / 0
        {180.0, 200.0, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.psi << " " << k.hReduDry);
        const double f = phenology::StressFactor(k.psi, k.hReduDry);
        EXPECT_NEAR(f, k.f, 1e-12);
    }
}

TEST(PhenologyForcing, StartOnlyAboveTheThresholdAndBackAtTheResetDay) {
    // One day's forcing is 14.2: a threshold of exactly that is not passed on
    // the first day, only on the second.
    const landuse_entry e = Method3(14.2f);
    Cell cell;
    cell.Day(e, 39, 23.4);  // before DP1_t1_dorm
    EXPECT_EQ(cell.sum, 0);
    cell.Day(e, 40, 23.4);
    EXPECT_EQ(cell.sum, 14.2f);
    EXPECT_EQ(cell.start, -1);
    cell.Day(e, 41, 23.4);
    EXPECT_EQ(cell.start, 41);
    const float sum = cell.sum;
    cell.Day(e, 42, 23.4);  // started: no more forcing
    EXPECT_EQ(cell.sum, sum);
    cell.Day(e, 300, 23.4);
    EXPECT_EQ(cell.sum, 0);
    EXPECT_EQ(cell.start, -1);
}

TEST(PhenologyChilling, TriangularRate) {
    struct Case {
        double t, rate;
    } cases[] = {{0.8, 0.5}, {5, 1}, {8.5, 0.5}, {12, 0}, {-3.4, 0}, {-10, 0}, {20, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.t);
        EXPECT_NEAR(phenology::ChillingRate(k.t, -3.4, 5, 12), k.rate, 1e-12);
    }
}

TEST(PhenologyChilling, ThresholdFromTheChillingSumOfTheDormancy) {
    landuse_entry e = Method3();
    e.Method = 4;
    e.ForcingActive = false;
    e.DP2_t0_dorm = 300;
    e.DP2_t1_dorm = 60;
    e.DP2_T_Bf = 5;
    e.DP2_T_Bc = 5;
    e.DP2_Offset_1 = -3.4f;
    e.DP2_Offset_2 = 12;
    e.DP2_Par_a = 200;
    e.DP2_Par_b = -0.01f;
    e.JDReset_TStart = 250;
    Cell cell;
    cell.chilling = 100;
    cell.Day(e, 59, -5);  // no chilling below the lower offset
    EXPECT_EQ(cell.chilling, 100);
    const double fStar = 200 * std::exp(-1.0);
    EXPECT_NEAR(cell.threshold, fStar, 0.01);
    // From day 60 the forcing runs, 14.2 a day, until it passes F*.
    const int days = static_cast<int>(std::ceil(fStar / 14.2));
    for (int d = 60; d < 60 + days; ++d) cell.Day(e, d, 23.4);
    EXPECT_EQ(cell.start, 60 + days - 1);
    cell.Day(e, 250, 23.4);
    EXPECT_EQ(cell.start, -1);
    EXPECT_EQ(cell.sum, 0);
    // The sum is cleared on the day before the dormancy and collected from it on.
    cell.chilling = 7;
    cell.Day(e, 299, 0.8);
    EXPECT_EQ(cell.chilling, 0);
    cell.Day(e, 300, 0.8);
    cell.Day(e, 10, 5);
    EXPECT_NEAR(cell.chilling, 1.5, 1e-6);
}

TEST(PhenologyFixPoints, ReachedByForcingOrOnTheirDay) {
    landuse_entry e;
    e.Method = 5;
    e.FixPointCount = 3;
    e.JulDays = {0, 1, 150, 366};
    e.ForcingThreshold = {-1, -1, 300, -1};
    e.DP1_T_Bf = 0;
    e.StressFactorDynPhen = -1;
    struct Case {
        const char* label;
        double t;  // degrees above the base on days 101..120
        float day;
    } cases[] = {
        {"sum reaches 300 on day 120", 15, 120},
        {"sum still below 300 on day 150", 14, 150},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        Cell cell;
        cell.points = {0, 1, -1, 366};
        for (int d = 2; d <= 160; ++d) cell.Day(e, d, d > 100 && d <= 120 ? k.t : 0.0);
        EXPECT_EQ(cell.points, (std::vector<float>{300, 1, k.day, 366}));
        // 1 January starts the year again.
        cell.Day(e, 1, 0);
        EXPECT_EQ(cell.points, (std::vector<float>{0, 1, -1, 366}));
        EXPECT_EQ(cell.sum, 0);
    }
}

TEST(PhenologyStartDate, ForcingActiveAndTheStartMovedAfterTheLastDay) {
    landuse_entry e;
    e.FixPointCount = 4;
    e.JulDays = {0, 1, -1, 30, 366};
    e.TStartFixPoint = 2;
    e.maxStartJDforDP1 = 160;
    struct Case {
        const char* label;
        int method, day, month;
        int tStart;
        bool active;
    } cases[] = {
        {"start before the last day", 3, 29, 5, -1, true},
        {"start on the last day", 4, 8, 6, -1, true},  // 8 June 2004 is day 160
        {"start after it", 3, 1, 7, 160 - 30, true},
        {"other methods unchanged", 2, 1, 7, -1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        landuse_entry x = e;
        x.Method = k.method;
        x.ShiftPhenoStart(k.day, k.month, 2004);
        EXPECT_EQ(x.TStart, k.tStart);
        EXPECT_EQ(x.ForcingActive, k.active);
    }
    landuse_entry x = e;
    x.Method = 3;
    EXPECT_EQ(test::ThrownCode([&] { x.ShiftPhenoStart(40, 12, 2004); }), 150);
}

}  // namespace
}  // namespace tamsel
