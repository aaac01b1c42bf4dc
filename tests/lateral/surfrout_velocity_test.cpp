// Flow resistance, velocities and fluxes of one surface-routing cell.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "lateral/surfrout_velocity.h"

namespace tamsel {
namespace {

using surfrout::DirectionVelocity;
using surfrout::FlowResistance;
using surfrout::Resistance;
using surfrout::VelocitySettings;

// The tolerance of 1e-10 with up to 500 steps brings the iterated velocity close enough to its
// limit for comparison with closed-form values. Factor 1 and a critical shear stress of 1e9 keep
// the flow spread unless a test overrides them.
VelocitySettings Tight(double cellsize) {
    VelocitySettings s;
    s.cellsize = cellsize;
    s.stepSeconds = 3600;
    s.velocityTolerance = 1e-10;
    s.velocitySteps = 500;
    s.concentrationFactor = 1;
    s.criticalShearStress = 1e9;
    return s;
}

TEST(SurfroutResistance, StemDragFollowsTheReynoldsNumberOfTheStem) {
    // At 799 the power law gives about 0.9989, so the tolerance of 5e-4 still tells it from the
    // constant 1 at 800. From 10000 on, the drag is the second argument, 2.5.
    const struct {
        double re, drag;
    } cases[] = {{100, 1.416}, {799, 3.07 * std::pow(799.0, -0.168)}, {800, 1}, {5000, 1},
                 {8000, 1.2},  {9000, 1.2},                          {10000, 2.5}, {20000, 2.5}};
    for (const auto& k : cases) EXPECT_NEAR(surfrout::StemDrag(k.re, 2.5), k.drag, 5e-4) << k.re;
}

TEST(SurfroutResistance, CoefficientByCultivation) {
    const double v = 0.05, h = 0.002, G = 0.2;
    auto with = [](int cultivation, double cover, double stem, double minDepth = 0) {
        Resistance p;
        p.cultivation = cultivation;
        p.kST = 12;
        p.residueCover = cover;
        p.stemDiameter = stem;
        p.minCropDepth = minDepth;
        // The two sets differ in every value, so taking the wrong one shows: Re 400 needs rough1,
        // Re 24000 (4000000 x 3 x 0.002) needs rough2. The cover of 0.3 enters the expected values
        // as 30 percent.
        p.rough1 = {0.0198, 0.712, 0.142};
        p.rough2 = {0.05, 0.5, 0.3};
        return p;
    };
    const double re = 4000000.0 * v * h;  // 400: the first coefficient set
    const struct {
        const char* what;
        Resistance p;
        double v, kS;
    } cases[] = {
        {"other cultivation", with(3, 0.3, 0.01), v, 12},
        {"nonconserving, stems under 1 mm", with(2, 0.3, 0.0009), v, 12},
        {"nonconserving, flow below the crop depth", with(2, 0.3, 0.01, 0.01), v, 12},
        {"conserving without residue cover", with(1, 0, 0), v, 12},
        {"conserving", with(1, 0.3, 0), v, std::pow(re, 0.142) / (0.0198 * std::pow(30.0, 0.712))},
        {"conserving at Re 24000", with(1, 0.3, 0), 3.0, std::pow(24000.0, 0.3) / (0.05 * std::pow(30.0, 0.5))},
    };
    for (const auto& k : cases) EXPECT_NEAR(FlowResistance(k.p, k.v, h, G), k.kS, 1e-9 * k.kS) << k.what;
}

TEST(SurfroutResistance, StemsLowerTheCoefficientBelowTheStricklerValue) {
    Resistance p;
    p.cultivation = 2;
    p.kST = 12;
    p.stemDiameter = 0.005;
    const double h = 0.01, v = 0.1, G = 0.2;
    // The resistance comes from the module itself, so the test checks how it is combined with the
    // Strickler term, not its own value. With lambda 0 the expression below would collapse to
    // sqrt(144) = 12, hence a positive lambda must give less.
    const double lambda = surfrout::StemResistance(p, v, h, G);
    EXPECT_GT(lambda, 0);
    const double h3 = std::pow(h, 0.3333);
    const double expected = std::sqrt(78.5272 / ((78.5272 / (144.0 * h3) + lambda) * h3));
    EXPECT_NEAR(FlowResistance(p, v, h, G), expected, 1e-12);
    EXPECT_LT(expected, 12);
}

// q = a^2 w D / dt; at the fixed point v = kS h^0.66667 sqrt(I) with
// h = f q / (v a), so v^1.66667 = kS (f q / a)^0.66667 sqrt(I) and the flux
// a v h / f equals q.
TEST(SurfroutVelocity, FreeAndConcentratedFlowReachTheirFixedPoints) {
    const double a = 10, w = 0.5, D = 0.01, I = 0.04;
    const double q = a * a * w * D / 3600;
    for (double f : {1.0, 2.0}) {
        SCOPED_TRACE(f);
        Resistance p;
        p.kST = 10;
        VelocitySettings s = Tight(a);
        s.concentrationFactor = f;
        s.criticalShearStress = 0;  // every flow reaches it
        const surfrout::DirectionFlow r = DirectionVelocity(p, s, w, D, I, 0);
        // For f = 1 this is about 0.0173 m/s at a depth of 0.0008 m, well under the 0.01 m of
        // water. Doubling f raises the velocity by 2^0.4, about 1.32, but the flux stays q because
        // the deeper flow takes only 1/f of the width.
        const double v = std::pow(10 * std::pow(f * q / a, 0.66667) * std::sqrt(I), 1 / 1.66667);
        EXPECT_NEAR(r.velocity, v, 1e-7 * v);
        EXPECT_NEAR(r.flux, q, 1e-6 * q);
        ASSERT_LT(f * q / v / a, f * D);  // no depth limit here
    }
}

TEST(SurfroutVelocity, ShearBelowTheCriticalValueKeepsTheFlowSpread) {
    const double a = 10, w = 0.5, D = 0.01, I = 0.04;
    const double q = a * a * w * D / 3600;
    Resistance p;
    p.kST = 10;
    VelocitySettings s = Tight(a);
    s.concentrationFactor = 2;
    s.criticalShearStress = 1e6;
    // The formula leaves out f although the factor is 2: a concentrated flow would be about 1.32
    // times faster and fail here.
    const double v = std::pow(10 * std::pow(q / a, 0.66667) * std::sqrt(I), 1 / 1.66667);
    EXPECT_NEAR(DirectionVelocity(p, s, w, D, I, 0).velocity, v, 1e-7 * v);
}

// A depth above the cell's water is fixed at D (f D when concentrated).
TEST(SurfroutVelocity, DepthAboveTheWaterIsFixedAtIt) {
    // In so large a cell q is about 0.278 m3/s. The free depth would be near 0.0048 m for f = 1
    // and 0.0073 m for f = 2, above the caps of 0.001 and 0.002 m, so the cap decides in both
    // passes.
    const double a = 1000, D = 0.001, I = 0.04;
    for (double f : {1.0, 2.0}) {
        SCOPED_TRACE(f);
        Resistance p;
        p.kST = 10;
        VelocitySettings s = Tight(a);
        s.concentrationFactor = f;
        s.criticalShearStress = 0;
        const surfrout::DirectionFlow r = DirectionVelocity(p, s, 1, D, I, 0);
        const double v = 10 * std::pow(f * D, 0.66667) * std::sqrt(I);
        EXPECT_NEAR(r.velocity, v, 1e-12);
        EXPECT_NEAR(r.flux, a * v * D, 1e-12);
    }
}

TEST(SurfroutVelocity, NoWaterOrNoWeightMovesNothing) {
    Resistance p;
    const VelocitySettings s = Tight(10);
    const struct {
        double w, D, I;
    } cases[] = {{0, 0.01, 0.04}, {0.5, 0, 0.04}, {0.5, 0.01, 0}, {0.5, 0.01, -0.1}};
    for (const auto& k : cases) {
        // The last argument is 0.3 here, not 0 as in the other tests, so a result that merely
        // handed it back would be caught.
        const surfrout::DirectionFlow r = DirectionVelocity(p, s, k.w, k.D, k.I, 0.3);
        EXPECT_EQ(r.velocity, 0) << k.w << " " << k.D << " " << k.I;
        EXPECT_EQ(r.flux, 0);
    }
}

TEST(SurfroutVelocity, FluxesAreScaledToTheCellsWaterOfOneStep) {
    const double a = 1000, D = 0.002, limit = a * a * D / 3600;  // 0.556 m3/s
    // The first set sums to 0.3 and must pass unchanged; the second sums to 0.7 and must shrink by
    // 0.5556 / 0.7, about 0.794, in each direction.
    const std::array<double, 9> cases[] = {{0, 0.2, 0, 0.1, 0, 0, 0, 0, 0}, {0, 0.4, 0.2, 0, 0, 0, 0, 0.1, 0}};
    for (const auto& given : cases) {
        std::array<double, 9> flux = given;
        double sum = 0;
        for (double f : flux) sum += f;
        surfrout::LimitToStorage(flux, sum, a, D, 3600);
        double after = 0;
        for (double f : flux) after += f;
        EXPECT_NEAR(after, std::min(sum, limit), 1e-12) << sum;
        for (int d = 1; d <= 8; ++d)
            EXPECT_NEAR(flux[static_cast<std::size_t>(d)], given[static_cast<std::size_t>(d)] * after / sum, 1e-12);
    }
}

}  // namespace
}  // namespace tamsel
