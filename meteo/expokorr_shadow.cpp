// The plain parts of the radiation correction: sub-interval times, clear-sky
// radiation, the temperature by exposure and the terrain shadow.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/zonetable.h"
#include "meteo/expokorr.h"

namespace tamsel {

std::vector<float> SubIntervalCentres(float stepEnd, float stepHours, int steps, int splits) {
    std::vector<float> centres;
    if (splits < 1) return centres;
    const float span = stepHours * static_cast<float>(steps < 1 ? 1 : steps);
    const float length = span / static_cast<float>(splits);
    const float start = stepEnd - stepHours;
    // Computed from the start, not summed, so that N sub-intervals come out
    // whatever the rounding of the length.
    for (int k = 0; k < splits; ++k) centres.push_back(start + length / 2 + static_cast<float>(k) * length);
    return centres;
}

float ClearSkyRadiation(float hours, float dayFraction, float h, double sunElevation) {
    if (!(sunElevation > 0.017)) return 0;
    return static_cast<float>((hours * dayFraction) * 1367.0f * std::pow(0.86f, 0.9f / h));
}

float CorrectedTemperature(float t, float factor, float ssd, float f, bool sunlit) {
    if (factor > 0.2f) return f * std::log(factor) * ssd + t;
    return t + (sunlit ? 1.0f : 0.0f) * f * -1.6094f * ssd;
}

namespace {

// One ray's stepping: a Bresenham walk whose main axis is the one the sun's
// direction leans to most.
struct RaySteps {
    int sx = 1, sy = 1;  // +1: the sun stands east / north
    bool rowMain = false;
    int kMain = 0, kSide = 0;
    float gain = 0;  // height the ray climbs per main step
};

RaySteps StepsFor(const ShadowTerrain& t, double azimuth, double elevation) {
    RaySteps s;
    if (azimuth <= 1.570796326795) {
        s.sx = 1;
        s.sy = 1;
    } else if (azimuth <= 3.14159265359) {
        s.sx = 1;
        s.sy = -1;
    } else if (azimuth <= 4.7123889803850005) {
        s.sx = -1;
        s.sy = -1;
    } else {
        s.sx = -1;
        s.sy = 1;
    }
    const double sinA = std::sin(azimuth), cosA = std::cos(azimuth);
    const double rise = std::tan(elevation);
    s.rowMain = std::fabs(cosA) > 0.707106781;
    if (s.rowMain) {
        s.kMain = t.rows;
        s.kSide = static_cast<int>(std::fabs(sinA * t.rows / cosA));
        s.gain = static_cast<float>(rise * std::fabs(t.cellsize / cosA));
    } else {
        s.kMain = t.cols;
        s.kSide = static_cast<int>(std::fabs(cosA * t.cols / sinA));
        s.gain = static_cast<float>(rise * std::fabs(t.cellsize / sinA));
    }
    return s;
}

}  // namespace

void TraceTerrainShadow(const ShadowTerrain& t, double azimuth, double elevation, float** shadow) {
    if (t.rows < 1 || t.cols < 1) return;
    const RaySteps s = StepsFor(t, azimuth, elevation);
    const bool wholePath = elevation <= 0.3;
    auto valid = [&](int r, int c) { return !t.zone || IsValidCell(t.zone[r][c], t.nodata); };
    // The ray of the ri-th row and ci-th column away from the sun.
    auto ray = [&](int ri, int ci, std::vector<int>& pathRows, std::vector<int>& pathCols) {
        const int r0 = s.sy == 1 ? t.rows - ri : ri + 1;
        const int c0 = s.sx == 1 ? ci + 1 : t.cols - ci;
        // A cell without an elevation has no height to cast a ray from.
        if (!valid(r0, c0) || t.elevation[r0][c0] == t.nodata) return;
        int r = r0, c = c0;
        float height = t.elevation[r0][c0];
        int counter = s.kMain / 2;
        pathRows.clear();
        pathCols.clear();
        if (wholePath) {
            pathRows.push_back(r);
            pathCols.push_back(c);
        }
        // A ray ends where its next step would leave the grid; a ray
        // along the grid's edge still meets what stands on that edge.
        while (height < t.highest && shadow[r0][c0] < 0.5f) {
            int nr = r, nc = c;
            if (s.rowMain)
                nr -= s.sy;
            else
                nc += s.sx;
            counter -= s.kSide;
            if (counter <= 0) {
                counter += s.kMain;
                if (s.rowMain)
                    nc += s.sx;
                else
                    nr -= s.sy;
            }
            if (nr < 1 || nr > t.rows || nc < 1 || nc > t.cols) break;
            r = nr;
            c = nc;
            height += s.gain;
            if (t.elevation[r][c] > height) {
                if (!wholePath) {
                    shadow[r0][c0] = 1;
                } else {
                    for (std::size_t k = 0; k < pathRows.size(); ++k) {
                        const int pr = pathRows[k], pc = pathCols[k];
                        shadow[pr][pc] = valid(pr, pc) ? 1.0f : t.nodata;
                    }
                }
            } else if (wholePath) {
                pathRows.push_back(r);
                pathCols.push_back(c);
            }
        }
    };
    const std::size_t longest = static_cast<std::size_t>(std::max(t.rows, t.cols)) + 1;
    if (wholePath) {
        // Cells away from the sun first: their blocked rays shade the cells
        // on their way, which then need no ray of their own. The order
        // counts, so these rays run on one thread.
        std::vector<int> pathRows, pathCols;
        pathRows.reserve(longest);
        pathCols.reserve(longest);
        for (int ri = 0; ri < t.rows; ++ri)
            for (int ci = 0; ci < t.cols; ++ci) ray(ri, ci, pathRows, pathCols);
        return;
    }
    // A high sun's ray shades only its own cell: the rays are independent.
#pragma omp parallel
    {
        std::vector<int> pathRows, pathCols;
#pragma omp for schedule(dynamic, 4)
        for (int ri = 0; ri < t.rows; ++ri)
            for (int ci = 0; ci < t.cols; ++ci) ray(ri, ci, pathRows, pathCols);
    }
}

}  // namespace tamsel
