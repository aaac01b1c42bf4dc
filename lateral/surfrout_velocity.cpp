// Velocities, fluxes and flow resistance of the surface routing.
#include "lateral/surfrout_velocity.h"

#include <cmath>

#include "control/landuse_table.h"
#include "lateral/surfrout.h"

namespace tamsel {
namespace surfrout {
namespace {

constexpr double kGravity = 9.8159;
// Equals 8 * kGravity (8 * 9.8159 = 78.5272), so the two must change together. It converts between
// a friction factor f and a Strickler coefficient k: k^2 = 8g / (f h^(1/3)).
constexpr double kManningScale = 78.5272;

}  // namespace

// The first two branches meet almost without a jump: 3.07 * 800^-0.168 is about 1.0. re must be
// above 0, because 0 to a negative power is infinite; StemResistance returns before the call in
// that case.
double StemDrag(double re, double cWR) {
    if (re < 800) return 3.07 * std::pow(re, -0.168);
    if (re < 8000) return 1.0;
    if (re < 10000) return 1.2;
    return cWR;
}

double StemResistance(const Resistance& p, double v, double h, double G) {
    const double dp = p.stemDiameter;
    // Without flow there is no drag; the velocity is 0 whatever kS is.
    if (!(dp >= 0.001 && h >= p.minCropDepth) || v <= 0 || h <= 0) return 0;
    const double ax = p.cropDistX, ay = p.cropDistY;
    const double cw = StemDrag(v * dp * 1000000.0, p.cWR);
    const double v2 = v * v;
    // This is the smaller of G and v2 / (25 cw). With cw = 1 and v = 0.5 the cap is 0.25 / 25 =
    // 0.01, so G = 0.1 is cut to 0.01.
    const double Is = cw * G / v2 > 0.04 ? v2 / cw / 25.0 : G;

    double aNL = 50.0 * dp;
    if (aNL > p.wakeTolerance) {
        double previous = 0;
        for (int i = 0; i < p.wakeSteps; ++i) {
            // Fixed-point iteration for the wake length, starting at 50 stem diameters. It ends
            // when two successive values differ by no more than the tolerance, or after wakeSteps
            // passes with the last value.
            aNL = cw * 128.9 * dp * std::pow(1.0 + aNL * kGravity * Is / (0.5 * v2), -2.14);
            if (std::fabs(aNL - previous) <= p.wakeTolerance) break;
            previous = aNL;
        }
    }
    const double B = std::pow(0.24 * std::pow(aNL, 0.59) * std::pow(cw * dp, 0.41) / ay, 1.1);
    const double W = std::pow(aNL / ax, -0.48);

    double Fr = v / std::sqrt(kGravity * h);
    // The lateral spacing is held at 5 stem diameters or more. That keeps ayc - dp positive and
    // beta between 1 and 1.25, even for stems that touch.
    const double ayc = ay <= 5.0 * dp ? 5.0 * dp : ay;
    const double beta = ayc / (ayc - dp);
    const double beta3 = beta * beta * beta;
    // Limits beta3 * Fr to 2/3. At beta = 1.25, beta3 is 1.953 and Fr is cut to 0.341; the floor
    // of 0.05 below keeps the division by Frc * Frc bounded.
    if (beta3 * Fr > 0.666) Fr = 2.0 / (3.0 * beta3);
    const double Frc = Fr > 0.05 ? Fr : 0.05;

    double y = 0.6, yNext = y;
    for (int i = 0; i < p.wakeSteps; ++i) {
        // Second fixed-point iteration, for the depth ratio. yNext keeps the newest value for the
        // result, and stays 0.6 if wakeSteps is 0.
        yNext = 2.0 * Frc * (y - beta) / (y * y - 1.0);
        const bool settled = std::fabs(y - yNext) <= 1e-4;
        y = yNext;
        if (settled) break;
    }
    return 4.0 * h * dp / (ayc * ax) * (2.0 / (Frc * Frc) * (1.0 - yNext) + 1.31 * cw * (1.15 * W + 0.5 * B));
}

double FlowResistance(const Resistance& p, double v, double h, double G) {
    if (p.cultivation == 1) {
        // Without residue cover the relation has no friction term left.
        if (p.residueCover <= 0) return p.kST;
        // The Reynolds number picks the coefficient set: v = 0.1 and h = 0.01 give 4000, hence
        // rough1; v = 0.5 and h = 0.02 give 40000, hence rough2.
        const double re = 4000000.0 * v * h;
        const std::array<double, 3>& c = re >= 20000 ? p.rough2 : p.rough1;
        if (re <= 0) return p.kST;
        // The cover fraction enters as percent. With the default coefficients, re = 4000 and cover
        // 0.3 give about 3.25 / (0.0198 * 11.3) = 14.6, and more cover lowers kS.
        return std::pow(re, c[2]) / (c[0] * std::pow(100.0 * p.residueCover, c[1]));
    }
    if (p.cultivation == 2) {
        const double lambda = StemResistance(p, v, h, G);
        const double h3 = std::pow(h, 0.3333);
        // Adds the friction of the bare soil and of the stems, then converts the sum back. With
        // lambda = 0 the terms cancel to kST^2, so stems that don't count leave kST unchanged.
        const double k2 = kManningScale / ((kManningScale / (p.kST * p.kST * h3) + lambda) * h3);
        // A depth of 0 makes k2 NaN, which fails the comparison and also ends at 0.001.
        return k2 > 0 ? std::sqrt(k2) : 0.001;
    }
    return p.kST;
}

DirectionFlow DirectionVelocity(const Resistance& p, const VelocitySettings& s, double weight, double D,
                                double slope, double start) {
    DirectionFlow out;
    if (!(weight > 0 && D > 0)) return out;
    const double a = s.cellsize;
    const double G = slope > 0 ? std::sqrt(slope) : 0.0;
    const double q = a * a * weight * D / s.stepSeconds;
    // The start must be positive because the first depth is q divided by it.
    double v = start > 0 ? start : 0.1;
    double vPrev = v;
    double h = 0, kS = p.kST;

    // Solves depth and velocity together and leaves h, kS, v and vPrev behind for the steps below.
    // The flow uses the width a / depthFactor, so a factor of 2 doubles the depth for the same q
    // and velocity.
    auto iterate = [&](double depthFactor) {
        for (int i = 0; (i == 0 || std::fabs(vPrev - v) > s.velocityTolerance) && i < s.velocitySteps; ++i) {
            // The mean of the last two velocities damps the swing between a deep, fast and a
            // shallow, slow solution.
            const double vm = (vPrev + v) / 2.0;
            h = depthFactor * q / vm / a;
            kS = FlowResistance(p, vm, h, G);
            vPrev = v;
            v = kS * std::pow(h, 0.66667) * G;
        }
    };
    iterate(1.0);

    double fc = 1.0;
    const double tau = 9815.0 * h * G * std::pow(kS / p.kST, 0.66667);
    if (tau >= s.criticalShearStress && s.concentrationFactor > 1) {
        fc = s.concentrationFactor;
        // Restarts from the converged velocity alone; otherwise the first mean would mix in the
        // older value.
        vPrev = v;
        iterate(fc);
    }

    // Spread over the full cell width, the flow may not be deeper than the water present. With D =
    // 0.01, fc = 2 and h = 0.03, 0.015 exceeds D and h becomes 0.02.
    if (h / fc > D) {
        h = D * fc;
        kS = FlowResistance(p, v, h, G);
        v = kS * std::pow(h, 0.66667) * G;
        // The depth is now fixed, so this loop adjusts just kS and v to each other. The test on i
        // forces a first pass whatever vPrev holds.
        for (int i = 0; (i == 0 || std::fabs(vPrev - v) > s.velocityTolerance) && i < s.velocitySteps; ++i) {
            kS = FlowResistance(p, v, h, G);
            vPrev = v;
            v = kS * std::pow(h, 0.66667) * G;
        }
    }
    out.velocity = v;
    out.flux = a * v * h / fc;
    return out;
}

void LimitToStorage(std::array<double, 9>& flux, double sum, double a, double D, double stepSeconds) {
    if (!(sum > 0)) return;
    // Share of the demanded outflow that the stored water can supply. A 100 m cell with D = 0.01
    // holds 100 m3, or 0.0278 m3/s over 3600 s; a sum of 0.0556 gives e = 0.5.
    const double e = a * a * D / stepSeconds / sum;
    if (e >= 1) return;
    for (int d = 1; d <= 8; ++d)
        if (flux[static_cast<std::size_t>(d)] > 0) flux[static_cast<std::size_t>(d)] *= e;
}

}  // namespace surfrout

namespace {

// A cell without a land use in the layer flows as land use "other" with the
// table's default Strickler coefficient.
surfrout::Resistance LanduseResistance(const landuse_entry* table, int index) {
    surfrout::Resistance p;
    // Entry 0 carries the highest valid index in its Code, so real land uses start at 1.
    if (!table || index < 1 || index > table[0].Code) return p;
    const landuse_entry& e = table[index];
    p.cultivation = e.GetSRCultivation();
    p.kST = e.GetSRKST();
    p.cWR = e.GetSRCWR();
    p.cropDistX = e.GetSRCropDistX();
    p.cropDistY = e.GetSRCropDistY();
    float c1 = 0, c2 = 0, c3 = 0;
    e.GetSRRoughCoeff1(c1, c2, c3);
    p.rough1 = {c1, c2, c3};
    e.GetSRRoughCoeff2(c1, c2, c3);
    p.rough2 = {c1, c2, c3};
    return p;
}

}  // namespace

surfrout::Resistance surfaceroutingclass::CellResistance(int row, int column, int landuse, int cultivation,
                                                         bool withResidue, double residueCover) const {
    surfrout::Resistance p = LanduseResistance(landuseTable, landuse);
    // The caller's cultivation replaces the one from the table.
    p.cultivation = cultivation;
    p.minCropDepth = settings.minCropFlowDepth;
    p.wakeTolerance = settings.wakeLengthTolerance;
    p.wakeSteps = settings.wakeLengthSteps;
    const LanduseCell cell{landuseLayers, row, column, LanduseAltitude(elevation[row][column], nodata)};
    // Without a record, cover and stem diameter stay 0, and FlowResistance then comes down to kST
    // for each cultivation.
    const bool hasRecord = landuseTable && landuse >= 1 && landuse <= landuseTable[0].Code;
    if (hasRecord) {
        const landuse_entry& e = landuseTable[landuse];
        p.residueCover = withResidue ? residueCover
                                     : e.GetResidCovrgByDate(Out(), static_cast<int>(actDay),
                                                             static_cast<int>(actMonth), static_cast<int>(actYear), cell);
        if (cultivation == 2)
            p.stemDiameter = e.GetStemDiameterByDate(Out(), static_cast<int>(actDay), static_cast<int>(actMonth),
                                                     static_cast<int>(actYear), cell);
    }
    return p;
}

double surfaceroutingclass::CalcFlowResistance(int row, int column, int landuse, int cultivation, double v, double h,
                                               double residueCover, double sqrtSlope) {
    return surfrout::FlowResistance(CellResistance(row, column, landuse, cultivation, true, residueCover), v, h,
                                    sqrtSlope);
}

void surfaceroutingclass::CalcVelocities(int row, int column, int k) {
    float* w = weights.layered[row][column];
    float* v = velocity.layered[row][column];
    float* f = fluxes.layered[row][column];
    // When this test skips the block, the stored velocities and fluxes stand, and the code below
    // still derives f[0] and the outflow sum from them.
    if (!(w[0] == 8 && k > 0)) {
        const int landuse = static_cast<int>(landuseGrids[static_cast<std::size_t>(landuseLayers)][row][column]);
        const bool hasRecord = landuseTable && landuse >= 1 && landuse <= landuseTable[0].Code;
        const int cultivation = hasRecord ? landuseTable[landuse].GetSRCultivation() : 3;
        const surfrout::Resistance p = CellResistance(row, column, landuse, cultivation, false, 0);
        surfrout::VelocitySettings s;
        s.cellsize = cellsize;
        s.stepSeconds = TimeStep * 60.0;
        s.velocityTolerance = settings.velocityTolerance;
        s.velocitySteps = settings.velocitySteps;
        s.concentrationFactor = settings.concentrationFactor;
        s.criticalShearStress = criticalShearStress.data[row][column];
        const double D = totalInput.data[row][column];
        const surfrout::Neighbourhood n = GatherNeighbourhood(row, column);
        std::array<double, 9> flux{};
        double sum = 0;
        for (int d = 1; d <= 8; ++d) {
            const auto at = static_cast<std::size_t>(d);
            const double slope = (n.surface[0] - n.surface[at]) / cellsize;
            // The last velocity of the same direction is the starting guess, so v[d] is read here
            // before it is overwritten.
            const surfrout::DirectionFlow r = surfrout::DirectionVelocity(p, s, w[d], D, slope, v[d]);
            v[d] = static_cast<float>(r.velocity);
            flux[at] = r.flux;
            sum += r.flux;
        }
        surfrout::LimitToStorage(flux, sum, cellsize, D, s.stepSeconds);
        f[0] = static_cast<float>(sum);
        for (int d = 1; d <= 8; ++d) f[d] = static_cast<float>(flux[static_cast<std::size_t>(d)]);
    }
    const int main = static_cast<int>(v[0]);
    // v[0] holds the index of the main direction. If it is within 1 to 8, f[0] takes that
    // direction's limited flux in place of the sum set above.
    if (main >= 1 && main <= 8) f[0] = f[main];
    double outflow = 0;
    for (int d = 1; d <= 8; ++d)
        if (f[d] > 0) outflow += f[d];
    outflowSum[row][column] = static_cast<float>(outflow);
}

float surfaceroutingclass::GetStableTimeStep() {
    float tmin = 1e36f;
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!InsideCatchment(r, c)) continue;
            const float* w = weights.layered[r][c];
            const float* v = velocity.layered[r][c];
            // Time to cross one cell: 100 m at 0.5 m/s gives 200 s. The thresholds drop near-still
            // directions and avoid a division by 0; with none left the result stays 1e36.
            for (int d = 1; d <= 8; ++d)
                if (w[d] > 1e-4f && v[d] > 1e-5f) tmin = std::fmin(tmin, static_cast<float>(cellsize / v[d]));
        }
    }
    return tmin;
}

}  // namespace tamsel
