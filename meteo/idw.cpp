// Inverse-distance and nearest-station values of a meteorological variable,
// the rotated frame of its anisotropy and the scenario change of a cell.
#include <cmath>

#include "meteo/meteoint.h"

namespace tamsel {

namespace {

// Station values become a value at a point here, either as an inverse-distance mean or as the
// value of the nearest station. With anisotropy, cells and stations are turned about the grid's
// lower left corner by the same RotateOffset, and InverseDistance then shrinks the x offsets by
// the ratio. RotateStationCoords has to run before a distance is weighted or tested, because it
// also sets the weightMode that InverseDistance and InReach switch on. Missing values are those
// below -sectionNodata, in the station data as well as in the results. ScenarioValue stands apart
// and looks up the change that a scenario brings to a cell.
constexpr double kHalfPi = 1.570796326795;

}  // namespace

// Goes through polar form: length r, angle phi, then the angle less slope, so the new x axis
// points along slope. With dx = 0, dy = 2 and a slope of pi/2, phi is pi/2 and the result is rx =
// 2, ry = 0. A zero offset stays zero since r is 0.
void RotateOffset(double dx, double dy, double slope, double& rx, double& ry) {
    const double r = std::sqrt(dx * dx + dy * dy);
    const double phi = dx != 0 ? std::atan2(dy, dx) : (dy > 0 ? kHalfPi : -kHalfPi);
    rx = std::cos(phi - slope) * r;
    ry = std::sin(phi - slope) * r;
}

// A ratio of 1 leaves distances alike in all directions, so no rotated grids are needed then.
bool meteointerpol::Anisotropic() const {
    return anisotropy < 1.0f && (method == 1 || (method >= 3 && method <= 8));
}

void meteointerpol::BuildRotatedCoordGrids() {
    if (!Anisotropic()) return;
    const int x = FirstFreeGridEntry(GridTable);
    // Both grids need an entry; the second is tested too, so that no grid
    // registered behind the first free entry is overwritten.
    if (x == 0 || x + 1 >= gridmaxanzahl || !GridTable[x + 1].internal_name.empty()) {
        Out() << "no more free grids in memeory, (max. " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    float** gx = matrix(1, nrows, 1, ncols);
    float** gy = matrix(1, nrows, 1, ncols);
    const std::string nameX = "CoordXRot_" + objectName_;
    const std::string nameY = "CoordYRot_" + objectName_;
    RegisterGrid(x, nameX, gx, nullptr, 0, nameX, 0);
    coordXRot = gx;
    coordXRotIndex = x;
    RegisterGrid(x + 1, nameY, gy, nullptr, 0, nameY, 0);
    coordYRot = gy;
    coordYRotIndex = x + 1;
    const double slope = anisotropySlope;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // Rotating the nodata number would give a plausible coordinate, so the mark is carried
            // over into both grids.
            if (coordX[r][c] == nodata) {
                gx[r][c] = gy[r][c] = nodata;
                continue;
            }
            // The rotation is about the grid corner, which is added back below;
            // RotateStationCoords must use the same origin or cell-to-station distances would be
            // wrong.
            const float dx = coordX[r][c] - xllcorner;
            const float dy = coordY[r][c] - yllcorner;
            double rx = 0, ry = 0;
            RotateOffset(dx, dy, slope, rx, ry);
            gx[r][c] = static_cast<float>(rx + xllcorner);
            gy[r][c] = static_cast<float>(ry + yllcorner);
        }
    }
}

void meteointerpol::RotateStationCoords() {
    // An exponent of 2 gives 2000 and one of 1 gives 1000, the two cases computed without pow; 1.5
    // gives 1500 and takes the general branch.
    weightMode = static_cast<int>(std::floor(static_cast<double>(idwWeight) * 1000.0));
    for (int file = 0; file < stationFileCount; ++file) {
        StationFile& s = stations[static_cast<std::size_t>(file)];
        // Left empty, these tell IdwAnisoValue and StationInReach that the file has no rotated
        // coordinates.
        s.xRot.clear();
        s.yRot.clear();
        if (!(method == 1 || (method >= 3 && method <= 8))) continue;
        // The bound is compared in the slope's own precision, so that 90
        // degrees, converted to a float, still passes.
        const float bound = static_cast<float>(kHalfPi);
        // The negated form also rejects a NaN, which fails every comparison.
        if (!(anisotropySlope >= -bound && anisotropySlope <= bound)) {
            Out() << "anisotropy slope has to range from -90 to +90 degree \n";
            throw 54;
        }
        if (!(anisotropy > 0.0f && anisotropy <= 1.0f)) {
            Out() << "ratio of anisotropy has to range from +1 to >0 liegen\n";
            throw 54;
        }
        if (anisotropy < 1.0f) {
            // Stations count from 1, so entry 0 is unused.
            s.xRot.assign(static_cast<std::size_t>(s.count) + 1, 0.0);
            s.yRot.assign(static_cast<std::size_t>(s.count) + 1, 0.0);
            for (int k = 1; k <= s.count; ++k) {
                double rx = 0, ry = 0;
                RotateOffset(s.x[k] - xllcorner, s.y[k] - yllcorner, anisotropySlope, rx, ry);
                s.xRot[k] = rx + xllcorner;
                s.yRot[k] = ry + yllcorner;
            }
        } else {
            // At a ratio of 1 the slope has no effect and the plain coordinates serve as the
            // rotated ones.
            s.xRot = s.x;
            s.yRot = s.y;
        }
    }
}

// q is the squared distance. The branches repeat the limits of InverseDistance and must change
// together with them, or StationInReach would disagree with the weights. With a maxDistance of 5,
// q = 25 is still in reach.
bool meteointerpol::InReach(double q) const {
    switch (weightMode) {
        case 2000: return (q == 0 ? 1.0 : q) <= static_cast<double>(maxDistance) * maxDistance;
        case 1000: return (q == 0 ? 1.0 : std::sqrt(q)) <= maxDistance;
        default: return (q <= 0 ? 1.0 : std::sqrt(q)) <= maxDistance;
    }
}

// Mean of the valid stations in reach, weighted by distance to the power of -idwWeight. Values 10
// at distance 1 and 20 at distance 2 with exponent 2 get the weights 1 and 0.25, so the result is
// 15 / 1.25 = 12.
float meteointerpol::InverseDistance(const StationFile& s, const std::vector<double>& xs,
                                     const std::vector<double>& ys, double weights[], double x, double y,
                                     double xScale) const {
    const float missing = -sectionNodata - 1.0f;
    if (s.count < 1) return missing;
    const double limit = maxDistance;
    const double limit2 = limit * limit;
    float sum = 0;
    for (int k = 1; k <= s.count; ++k) {
        if (s.values[k] < -sectionNodata) {
            // The array is reused from cell to cell; without the zero, the second loop would count
            // a stale weight.
            weights[k] = 0;
            continue;
        }
        // With a ratio of 0.5, a station 10 away along the rotated x axis counts as 5 away.
        const double dx = (xs[k] - x) * xScale;
        const double dy = ys[k] - y;
        const double q = dx * dx + dy * dy;
        double w = 0;
        switch (weightMode) {
            case 2000: {
                // A station exactly at the point counts as one at distance 1, which avoids
                // dividing by zero.
                const double d = q == 0 ? 1.0 : q;
                w = d <= limit2 ? 1.0 / d : 0.0;
                break;
            }
            case 1000: {
                const double d = q == 0 ? 1.0 : std::sqrt(q);
                w = d <= limit ? 1.0 / d : 0.0;
                break;
            }
            default: {
                const double d = q <= 0 ? 1.0 : std::sqrt(q);
                w = d <= limit ? std::pow(d, -static_cast<double>(idwWeight)) : 0.0;
                break;
            }
        }
        weights[k] = w;
        // The sum is rounded to single precision at each station while t stays double, so even
        // equal station values may not come back exactly.
        if (w != 0) sum = static_cast<float>(static_cast<double>(sum) + w);
    }
    // No valid station within maxDistance: the missing value is returned instead of 0 / 0.
    if (sum == 0) return missing;
    double t = 0;
    for (int k = 1; k <= s.count; ++k)
        if (weights[k] > 0) t += weights[k] * s.values[k];
    return static_cast<float>(t / sum);
}

float meteointerpol::IdwValue(int file, double weights[], double x, double y) {
    const StationFile& s = stations[static_cast<std::size_t>(file)];
    return InverseDistance(s, s.x, s.y, weights, x, y, 1.0);
}

// The point must be given in the same frame as the station coordinates chosen here.
float meteointerpol::IdwAnisoValue(int file, double weights[], double x, double y) {
    const StationFile& s = stations[static_cast<std::size_t>(file)];
    if (s.xRot.empty()) return InverseDistance(s, s.x, s.y, weights, x, y, anisotropy);
    return InverseDistance(s, s.xRot, s.yRot, weights, x, y, anisotropy);
}

// Nearest valid station, without regard to maxDistance; weights only holds the squared distances.
// Without a valid station the result is missing.
float meteointerpol::ThiessenValue(int file, double weights[], double x, double y) {
    const StationFile& s = stations[static_cast<std::size_t>(file)];
    double result = -sectionNodata - 1.0f;
    float nearest = 1e20f;
    for (int k = 1; k <= s.count; ++k) {
        if (s.values[k] < -sectionNodata) continue;
        const double dx = s.x[k] - x;
        const double dy = s.y[k] - y;
        weights[k] = dx * dx + dy * dy;
        // Of equally near stations the one listed later wins.
        if (weights[k] <= nearest) {
            result = s.values[k];
            nearest = static_cast<float>(weights[k]);
        }
    }
    return static_cast<float>(result);
}

// Methods 5 and 6 read the monthly grid, the others take the nearest scenario point, the later one
// on a tie. UpdateScenarios must have run for the day first.
float meteointerpol::ScenarioValue(int row, int column, double x, double y) {
    if (SzenMeth == 5 || SzenMeth == 6) return scalingGrid[row][column];
    if (SzenNum < 1) return 0;
    float nearest = 1e15f;
    float result = 0;
    for (int i = 1; i <= SzenNum; ++i) {
        // Entries 1 and 2 are the point's coordinates, 3 to 14 its monthly values and 15 the value
        // for the current day.
        const std::array<float, 16>& e = scenarioTable[static_cast<std::size_t>(i)];
        const double dx = e[1] - x;
        const double dy = e[2] - y;
        const float q = static_cast<float>(dx * dx + dy * dy);
        if (q <= nearest) {
            nearest = q;
            result = e[15];
        }
    }
    return result;
}

}  // namespace tamsel
