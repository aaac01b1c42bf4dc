// The value of a meteorological variable at one map point, from the current
// station values: what the precipitation correction needs at a station before
// the step's grids exist.
#include <algorithm>
#include <cmath>

#include "meteo/meteoint.h"

namespace tamsel {

namespace {

// The whole-number part of q, clamped to [low, high] before the conversion,
// so that a point far off the grid never overflows the int.
int ClampedIndex(float q, int low, int high) {
    if (!(q > static_cast<float>(low - 1))) return low;
    if (q > static_cast<float>(high + 1)) return high;
    return std::clamp(static_cast<int>(q), low, high);
}

}  // namespace

void meteointerpol::GridCentre(float& x, float& y) const {
    x = xllcorner + static_cast<float>(ncols) * cellsize / 2;
    y = yllcorner + static_cast<float>(nrows) * cellsize / 2;
}

float meteointerpol::ValueAtPoint(double weights[], float x, float y, float z) {
    if (SzenUse == 1) UpdateScenarios(actDay, actMonth, actYear);
    float xr = x, yr = y;
    if (Anisotropic()) {
        const float dx = x - xllcorner;
        const float dy = y - yllcorner;
        double rx = 0, ry = 0;
        RotateOffset(dx, dy, anisotropySlope, rx, ry);
        xr = static_cast<float>(rx + xllcorner);
        yr = static_cast<float>(ry + yllcorner);
    }
    const int row = nrows - ClampedIndex((y - yllcorner) / cellsize, 0, nrows - 1);
    const int column = ClampedIndex((x - xllcorner) / cellsize, 0, ncols - 1) + 1;
    const float missing = -sectionNodata - 1.0f;
    auto inverseDistance = [&] {
        return anisotropy < 1.0f ? IdwAnisoValue(0, weights, xr, yr) : IdwValue(0, weights, x, y);
    };
    // The corner of the point's cell; the coordinate grids hold nodata off the catchment.
    auto cellCorner = [&](double& cx, double& cy) {
        cx = coordX[row][column];
        cy = coordY[row][column];
        if (coordX[row][column] == nodata || coordY[row][column] == nodata) {
            cx = xllcorner + static_cast<float>(column - 1) * cellsize;
            cy = yllcorner + static_cast<float>(nrows - row) * cellsize;
        }
    };
    float value = missing;
    switch (method) {
        case 1: value = inverseDistance(); break;
        case 2: value = RegressionValue(row, column, x, y, z); break;
        case 3: {
            const float idw = inverseDistance();
            const float regression = RegressionValue(row, column, x, y, z);
            const bool idwValid = idw >= -sectionNodata;
            const bool regressionValid = regression >= -sectionNodata;
            if (!idwValid && !regressionValid) return idw;
            if (idwValid && regressionValid)
                value = static_cast<float>(regression * (1.0 - static_cast<double>(idwFraction))) + idwFraction * idw;
            else
                value = idwValid ? idw : regression;
            break;
        }
        case 4: value = ThiessenValue(0, weights, x, y); break;
        case 5: value = BilinearValue(0, row, column, weights, xr, yr); break;
        case 6: {
            const float a = BilinearValue(0, row, column, weights, xr, yr);
            const float b = BilinearValue(1, row, column, weights, xr, yr);
            value = Combined(a, b, elevation[row][column]);
            break;
        }
        case 7:
        case 8: {
            double cx = 0, cy = 0;
            cellCorner(cx, cy);
            value = ThiessenValue(0, weights, cx, cy);
            // The gradient form holds at the point's own elevation.
            if (method == 8) value = Combined(value, ThiessenValue(1, weights, cx, cy), z);
            break;
        }
        case 9: {
            // Read once for the step; the step takes it from the result grid
            // as it stands and gives it its tail there.
            if (!listedGridPending) {
                ReadListedGrid();
                listedGridPending = true;
            }
            value = resultGrid[row][column];
            if (value == nodata) value = missing;
            break;
        }
        default: return missing;
    }
    if (value < -sectionNodata) return value;
    return ValueTail(value, row, column, x, y);
}

}  // namespace tamsel
