// Flow directions, flow weights and plan curvature of the surface routing.
#include "lateral/surfrout_flowpaths.h"

#include <cmath>

#include "framework/neighbour_fill.h"
#include "lateral/surfrout.h"

namespace tamsel {
namespace surfrout {
namespace {

// Turns the heights of a cell and its eight neighbours into a flow direction, eight outflow shares
// that sum to 1 or are all 0, and a plan curvature. The free functions work on plain values; the
// class methods gather these from the grids and write the results back. SlopeAndAspect has to come
// first, because its type, slope and aspect steer FlowWeights, which tries the sector scheme and
// falls back to shares by drop. The sign of the plan curvature decides whether the sector scheme
// spreads the water or keeps it together.
constexpr double kRadiansPerDegree = 0.017453;
constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr double kWeightFloor = 1e-4;
constexpr double kMinimumDrop = 1e-5;

// Keeps a direction on the ring 1 to 8 after a step past either end: 0 becomes 8 and 9 becomes 1.
int Wrap(int d) { return d < 1 ? d + 8 : (d > 8 ? d - 8 : d); }

}  // namespace

Direction SlopeAndAspect(const Neighbourhood& n) {
    Direction result;
    if (n.river) {
        result.type = 1;
        return result;
    }
    bool interior = n.offBorder;
    for (int d = 1; d <= 8 && interior; ++d) interior = n.present[static_cast<std::size_t>(d)];
    if (!interior) {
        result.type = 3;
        return result;
    }
    result.type = 2;
    const double a = n.cellsize;
    std::array<double, 9> ratio{};
    for (int d = 1; d <= 8; ++d)
        ratio[static_cast<std::size_t>(d)] =
            (n.surface[0] - n.surface[static_cast<std::size_t>(d)]) / (IsDiagonal(d) ? a * 1.414 : a);
    int best = 1;
    for (int d = 2; d <= 8; ++d)
        if (ratio[static_cast<std::size_t>(d)] > ratio[static_cast<std::size_t>(best)]) best = d;
    result.slope = ratio[static_cast<std::size_t>(best)];
    result.aspect = (best - 1) * 45.0;

    int ties = 0;
    for (int d = 2; d <= 8; ++d)
        if (ratio[static_cast<std::size_t>(d)] == result.slope) ++ties;
    if (ties >= 2) {
        const double gx = (n.surface[3] - n.surface[7]) / (2 * a);
        const double gy = (n.surface[1] - n.surface[5]) / (2 * a);
        if (gx != 0) {
            // atan covers only half the circle, so the sign of gx picks the side. With gx and gy
            // both 1 the east and north are higher and the aspect is 180 - 45 + 90 = 225,
            // southwest.
            result.aspect = 180.0 - kDegreesPerRadian * std::atan(gy / gx) + 90.0 * (gx > 0 ? 1.0 : -1.0);
        } else {
            result.aspect = gy > 0 ? 180.0 : 0.0;
        }
    }
    return result;
}

bool SectorWeights(const Neighbourhood& n, double aspect, bool single, float planCurvature, Weights& out) {
    out = Weights{};
    const double c = aspect;
    int R = 1;
    double theta = 0;
    if (c < 22.5 || c >= 337.5) {
        R = 1;
        theta = c >= 337.5 ? c - 360.0 : c;
    } else {
        // theta ends as the signed distance in degrees from the middle of sector R, from -22.5 up
        // to just below 22.5: an aspect of 30 gives R = 2 and theta = -15, one of 100 gives R = 3
        // and theta = 10.
        R = 2;
        while (R < 8 && c >= 22.5 + 45.0 * (R - 1)) ++R;
        theta = c - 45.0 * (R - 1);
    }
    out.main = R;

    double main = 0, deviated = 0, other = 0;
    if (theta == 0) {
        main = 1;
        // The sum of 1, 0.7071 and 0.7071 is 2.414, so an aspect on the middle of its sector is
        // shared as 0.414, 0.293 and 0.293.
        deviated = other = std::fabs(std::cos(45.0 * kRadiansPerDegree));
    } else {
        const double phi = 45.0 - std::fabs(theta);
        const double ct = std::cos(theta * kRadiansPerDegree);
        main = ct;
        deviated = std::fabs(ct * std::sin(phi * kRadiansPerDegree));
        other = std::fabs(ct * std::cos(phi * kRadiansPerDegree));
    }
    for (double* v : {&main, &deviated, &other})
        if (*v < kWeightFloor) *v = 0;
    if (single) deviated = other = 0;
    const double sum = main + deviated + other;
    if (sum > 0) {
        main /= sum;
        deviated /= sum;
        other /= sum;
    }

    out.w[static_cast<std::size_t>(R)] = main;
    // With a positive curvature the side shares are left out, and the division by remaining below
    // lifts a surviving main share back to 1.
    if (planCurvature <= 0) {
        const int towards = theta > 0 ? Wrap(R + 1) : Wrap(R - 1);
        const int away = theta > 0 ? Wrap(R - 1) : Wrap(R + 1);
        out.w[static_cast<std::size_t>(towards)] = deviated;
        out.w[static_cast<std::size_t>(away)] = other;
    }

    // Water never runs uphill, and water sent into another subbasin would
    // reach no cell: no cell takes in water from across its subbasin border.
    double remaining = 0;
    for (int d = 1; d <= 8; ++d) {
        double& w = out.w[static_cast<std::size_t>(d)];
        if (w > 0 && (n.surface[static_cast<std::size_t>(d)] > n.surface[0] || !n.sameSubbasin[static_cast<std::size_t>(d)]))
            w = 0;
        remaining += w;
    }
    // A zero sum must not reach the division. FlowWeights then discards out and turns to the drop
    // weights.
    if (remaining == 0) return false;
    for (int d = 1; d <= 8; ++d) out.w[static_cast<std::size_t>(d)] /= remaining;
    return true;
}

Weights DropWeights(const Neighbourhood& n) {
    Weights out;
    double sum = 0;
    for (int d = 1; d <= 8; ++d) {
        const auto at = static_cast<std::size_t>(d);
        if (!n.sameSubbasin[at]) continue;
        const double drop = n.surface[0] - n.surface[at];
        // The cell size is left out because it would cancel in the division by the sum. Drops of 1
        // to the north and 1.4142135 to the northeast both count as 1, so each gets 0.5 and main
        // is 1.
        if (drop > kMinimumDrop) out.w[at] = IsDiagonal(d) ? drop / 1.4142135 : drop;
        sum += out.w[at];
    }
    double largest = 0;
    for (int d = 1; d <= 8; ++d) {
        if (out.w[static_cast<std::size_t>(d)] > largest) {
            largest = out.w[static_cast<std::size_t>(d)];
            out.main = d;
        }
    }
    if (sum > 0)
        for (int d = 1; d <= 8; ++d) out.w[static_cast<std::size_t>(d)] /= sum;
    return out;
}

Weights FlowWeights(const Neighbourhood& n, int& type, double slope, double aspect, bool single, float planCurvature) {
    // A slope of exactly 0 from SlopeAndAspect means that no neighbour lies lower, so the drop
    // weights come out as 0 and the water stays in the cell.
    if (type == 2 && slope != 0) {
        Weights sector;
        if (SectorWeights(n, aspect, single, planCurvature, sector)) return sector;
        type = 3;
    }
    return DropWeights(n);
}

// Measures how the surface bends across the slope. Where the ground falls due east or west q is 0
// and the result shrinks to 2 * ((zN + zS) / 2 - zC) / a2: with zN and zS at 11, zC at 10 and a
// cell size of 10 that is 0.02. A positive value thus marks a hollow, where SectorWeights keeps to
// the main direction, and a negative one a ridge, where it spreads the water.
double PlanCurvature(const std::array<double, 9>& z, double a) {
    const double zC = z[0], zN = z[1], zNE = z[2], zE = z[3], zSE = z[4], zS = z[5], zSW = z[6], zW = z[7], zNW = z[8];
    const double p = (zE - zW) / (2 * a);
    const double q = (zN - zS) / (2 * a);
    if (p == 0 && q == 0) return 0;
    const double a2 = a * a;
    return 2 * (((zN + zS) / 2 - zC) / a2 * p * p + ((zW + zE) / 2 - zC) / a2 * q * q -
                (zNE + zSW - zNW - zSE) / (4 * a2) * q * p) /
           (q * q + p * p);
}

}  // namespace surfrout

surfrout::Neighbourhood surfaceroutingclass::GatherNeighbourhood(int row, int column) const {
    surfrout::Neighbourhood n;
    n.cellsize = cellsize;
    float** zone = ZoneGridData();
    float** depth = UsesWaterSurface() ? totalInput.data : nullptr;
    const float own = zone[row][column];
    n.river = riverWidth[row][column] > 0 && riverDepth[row][column] > 0;
    n.offBorder = row > 1 && row < nrows && column > 1 && column < ncols;
    n.surface[0] = static_cast<double>(elevation[row][column]) + (depth ? depth[row][column] : 0.0);
    for (int d = 1; d <= 8; ++d) {
        const auto at = static_cast<std::size_t>(d);
        const int r = row + surfrout::kRowOffset[d], c = column + surfrout::kColumnOffset[d];
        // A neighbour off the grid keeps the defaults, neither present nor in the same subbasin,
        // so no share can go to the height of 0 it carries.
        if (r < 1 || r > nrows || c < 1 || c > ncols) continue;
        n.present[at] = zone[r][c] > 0;
        n.sameSubbasin[at] = zone[r][c] == own;
        n.surface[at] = static_cast<double>(elevation[r][c]) + (depth && n.present[at] ? depth[r][c] : 0.0);
    }
    return n;
}

void surfaceroutingclass::CalcSlopeAspect(int row, int column, double& slope, double& aspect, int& type) {
    const surfrout::Direction d = surfrout::SlopeAndAspect(GatherNeighbourhood(row, column));
    slope = d.slope;
    aspect = d.aspect;
    type = d.type;
}

void surfaceroutingclass::CalcFlowWeights(int row, int column, int& type, int k, double slope, double aspect) {
    if (type != kInteriorCell && type != kBorderCell) return;
    float* w = weights.layered[row][column];
    float* v = velocity.layered[row][column];
    std::array<float, 9> old{};
    for (int d = 1; d <= 8; ++d) {
        // The former weights have to be saved before they are cleared, since w[0] counts how many
        // of the eight moved by 0.01 or less since the previous sub step. For k = 0 there is
        // nothing to compare with and the count is 0.
        old[static_cast<std::size_t>(d)] = w[d];
        w[d] = 0;
    }
    const surfrout::Weights result = surfrout::FlowWeights(GatherNeighbourhood(row, column), type, slope, aspect,
                                                           SingleDirection(), planCurvature.data[row][column]);
    for (int d = 1; d <= 8; ++d) w[d] = static_cast<float>(result.w[static_cast<std::size_t>(d)]);
    v[0] = static_cast<float>(result.main);
    v[9] = elevation[row][column] + surfaceStorage[row][column] / 1000.0f;
    int stable = 0;
    if (k >= 1)
        for (int d = 1; d <= 8; ++d)
            if (std::fabs(w[d] - old[static_cast<std::size_t>(d)]) <= 0.01f) ++stable;
    w[0] = static_cast<float>(stable);
}

void surfaceroutingclass::FillFromNeighbours(int row, int column, float** grid) {
    tamsel::FillFromNeighbours(grid, nrows, ncols, nodata, row, column);
}

void surfaceroutingclass::CalcPlanCurvature() {
    float** pc = planCurvature.data;
    float** z = elevation;
    for (int c = 1; c <= ncols; ++c) pc[1][c] = pc[nrows][c] = nodata;
    for (int r = 2; r < nrows; ++r) {
        pc[r][1] = pc[r][ncols] = nodata;
        for (int c = 2; c < ncols; ++c) {
            std::array<double, 9> nine{};
            bool missing = z[r][c] == nodata;
            nine[0] = z[r][c];
            for (int d = 1; d <= 8; ++d) {
                const float value = z[r + surfrout::kRowOffset[d]][c + surfrout::kColumnOffset[d]];
                missing = missing || value == nodata;
                nine[static_cast<std::size_t>(d)] = value;
            }
            pc[r][c] = missing ? nodata : static_cast<float>(surfrout::PlanCurvature(nine, cellsize));
        }
    }
    // Filling waits until the first pass has covered the grid, so that the border cells find
    // computed values beside them.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (z[r][c] != nodata && pc[r][c] == nodata) FillFromNeighbours(r, c, pc);
}

}  // namespace tamsel
