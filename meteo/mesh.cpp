// The station mesh of methods 5 to 8: its direction, the windows that find
// a station's mesh neighbours, and the mesh of rows and columns that the
// spline surface rests on.
#include <cmath>
#include <deque>

#include "meteo/meteoint.h"

namespace tamsel {

namespace {

constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;

const char* kMeshError = "Error converting the station coordinates into a grid:\n";

}  // namespace

// Stations are counted from 1, entry 0 stays unused and -9999 means no neighbour. A station whose
// only candidates have chosen it keeps -9999: of two stations, the first takes the second and the
// second is left without one. EstimateMeshRotation skips such entries.
void meteointerpol::NearestNeighbours(std::vector<int>& neighbour) const {
    const StationFile& s = stations[0];
    neighbour.assign(static_cast<std::size_t>(s.count) + 1, -9999);
    for (int i = 1; i <= s.count; ++i) {
        int accepted = -9999, candidate = -9999;
        double acceptedQ = -9999, candidateQ = -9999;
        for (int j = 1; j <= s.count; ++j) {
            if (j == i) continue;
            const double dx = s.x[j] - s.x[i];
            const double dy = s.y[j] - s.y[i];
            const double q = dx * dx + dy * dy;
            // A station that took this one as its neighbour is passed over
            // unless it is clearly nearer, so that pairs do not just point at
            // each other and both axes of the mesh are counted.
            const bool choseThis = j < i && neighbour[static_cast<std::size_t>(j)] == i;
            // Only a station before i can have chosen it, since later entries still hold -9999.
            // The candidate moves with each station nearer than the accepted one, the accepted one
            // only with those that did not choose i.
            if (acceptedQ < 0 || q < acceptedQ) {
                candidate = j;
                candidateQ = q;
                if (!choseThis) {
                    accepted = j;
                    acceptedQ = q;
                }
            }
        }
        // Both values are squared distances, so the factor 1.01 is about half a percent in
        // distance: 100 against 98 switches to the candidate (98.98), 100 against 99.5 does not
        // (100.495).
        if (acceptedQ > 0 && acceptedQ > 1.01 * candidateQ) accepted = candidate;
        neighbour[static_cast<std::size_t>(i)] = accepted;
    }
}

// Takes the commonest direction between neighbours, in steps of 10 degrees, and averages the
// directions within that step. It works on the unrotated coordinates, so it has to run before
// RotateStationCoords, and it leaves the slope in degrees for SetUpStationInputs to convert.
void meteointerpol::EstimateMeshRotation() {
    if (method < 5 || method > 8) return;
    const StationFile& s = stations[0];
    std::vector<int> neighbour;
    NearestNeighbours(neighbour);
    std::vector<double> direction(static_cast<std::size_t>(s.count) + 1, 0.0);
    std::vector<int> bin(static_cast<std::size_t>(s.count) + 1, -1);
    double histogram[37] = {};
    for (int i = 1; i <= s.count; ++i) {
        const int nb = neighbour[static_cast<std::size_t>(i)];
        if (nb < 1) continue;
        double phi = std::atan2(s.y[nb] - s.y[i], s.x[nb] - s.x[i]);
        // A direction and its opposite belong to the same mesh axis, so both are folded into one
        // half circle: 135 degrees becomes -45.
        if (phi > kHalfPi) phi -= kPi;
        if (phi < -kHalfPi) phi += kPi;
        const double d = phi * 180.0 / kPi;
        // The bins are centred on multiples of 10 degrees: 47 gives 412, then 52 and bin 5. For
        // -50 it is 315, then 31, and modulo 18 bin 13, which is centred on 130, the same axis.
        const int b = static_cast<int>(std::fmod(static_cast<int>(std::fmod(d + 365.0, 360.0) / 10.0), 18.0));
        direction[static_cast<std::size_t>(i)] = d;
        bin[static_cast<std::size_t>(i)] = b;
        histogram[b] += 1;
    }
    int main = 0;
    // On a tie the lower bin wins, because only a larger count replaces it.
    for (int b = 1; b < 18; ++b)
        if (histogram[b] > histogram[main]) main = b;
    double sum = 0;
    int counted = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (bin[static_cast<std::size_t>(i)] != main) continue;
        // Brings the direction into the range of the bin centres: -50 becomes 130. Bin 0 lies
        // across the wrap, so -3 first turns into 177 and has to come back to -3, or it would
        // spoil the mean.
        double f = std::fmod(direction[static_cast<std::size_t>(i)] + 360.0, 180.0);
        if (main == 0 && f > 5) f -= 180;
        if (f >= main * 10 - 5 && f <= main * 10 + 5) {
            sum += f;
            ++counted;
        }
    }
    float slope = 0;
    if (counted > 0) {
        slope = static_cast<float>(sum / counted);
        // The mesh has two axes at right angles, so the other one serves as well: a mean of 130
        // becomes 40.
        if (slope > 45) slope -= 90;
    }
    // Either branch replaces the slope and anisotropy read from the control file. Without a usable
    // direction the mesh counts as unrotated.
    if (std::fabs(slope) > 0.001f) {
        anisotropySlope = slope;
        anisotropy = 0.995f;
    } else {
        anisotropySlope = 0;
        anisotropy = 1;
    }
}

// CalcMeanStationDistance leaves -9999 where no station has a neighbour in that direction. Windows
// built from such a spacing would be meaningless, so the run stops here.
void meteointerpol::RequireMeshSpacing() {
    if (meanEast > -1000 && meanNorth > -1000) return;
    Out() << kMeshError << "the stations of " << objectName_ << " form no mesh: "
          << (meanEast > -1000 ? "" : "no station has a neighbour eastwards")
          << (meanEast > -1000 || meanNorth > -1000 ? "" : " and ")
          << (meanNorth > -1000 ? "" : "no station has a neighbour northwards")
          << "; interpolation method " << method << " needs at least two stations in each direction\n";
    throw 70;
}

// The bounds are exclusive, the first match in file order wins, and 0 means none, which no station
// number can be.
int meteointerpol::FindStationInWindow(double px, double py, double dxLow, double dxHigh, double dyLow,
                                       double dyHigh) const {
    const StationFile& s = stations[0];
    for (int k = 1; k <= s.count; ++k) {
        if (px + dxLow < s.xRot[k] && s.xRot[k] < px + dxHigh && py + dyLow < s.yRot[k] && s.yRot[k] < py + dyHigh)
            return k;
    }
    return 0;
}

// A station number of 0 is passed through as 0, so the result of one search can be fed straight
// into the next.
int meteointerpol::WindowSearch(int from, MeshWindow window) const {
    if (from < 1) return 0;
    const StationFile& s = stations[0];
    // With spacings of 1000 east and 800 north and a tolerance of 0.25, the east window covers 750
    // to 1250 in x and -200 to 200 in y. CalcMeanStationDistance must have set all three values.
    const double b = meanEast, a = meanNorth, e = windowTolerance;
    const double px = s.xRot[from], py = s.yRot[from];
    switch (window) {
        case kWindowWest: return FindStationInWindow(px, py, -b * (1 + e), -b * (1 - e), -a * e, a * e);
        case kWindowEast: return FindStationInWindow(px, py, b * (1 - e), b * (1 + e), -a * e, a * e);
        case kWindowSouth: return FindStationInWindow(px, py, -b * e, b * e, -a * (1 + e), -a * (1 - e));
        default: return FindStationInWindow(px, py, -b * e, b * e, a * (1 - e), a * (1 + e));
    }
}

int meteointerpol::AnyFlagSet(const int flags[], int n) const {
    for (int i = 1; i <= n; ++i)
        if (flags[i] != 0) return 1;
    return 0;
}

// Peels the stations off column by column from the west. RequireMeshSpacing comes first because
// the walk along a column relies on both mean spacings.
void meteointerpol::BuildSplineMesh(int file) {
    if (method != 7 && method != 8) return;
    RequireMeshSpacing();
    const StationFile& s = stations[static_cast<std::size_t>(file)];
    std::vector<int> free(static_cast<std::size_t>(s.count) + 1, 1);
    free[0] = 0;
    std::vector<std::deque<int>> columns;
    // The westernmost free station starts a column, so the columns end up ordered from west to
    // east.
    while (AnyFlagSet(free.data(), s.count) != 0) {
        int start = 0;
        double smallest = 1e40;
        for (int k = 1; k <= s.count; ++k) {
            if (free[static_cast<std::size_t>(k)] != 0 && s.xRot[k] < smallest) {
                smallest = s.xRot[k];
                start = k;
            }
        }
        std::deque<int> column;
        for (int current = start;;) {
            free[static_cast<std::size_t>(current)] = 0;
            column.push_back(current);
            const int next = WindowSearch(current, kWindowSouth);
            // A station already taken ends the walk, which keeps it from entering two columns or
            // being visited again.
            if (next == 0 || free[static_cast<std::size_t>(next)] == 0) break;
            current = next;
        }
        for (int current = start;;) {
            const int next = WindowSearch(current, kWindowNorth);
            if (next == 0 || free[static_cast<std::size_t>(next)] == 0) break;
            free[static_cast<std::size_t>(next)] = 0;
            // Northern stations go to the front, so row 1 is the northern end of each column and
            // the last row the southern.
            column.push_front(next);
            current = next;
        }
        columns.push_back(std::move(column));
    }
    for (const std::deque<int>& column : columns) {
        if (column.size() == columns.front().size()) continue;
        Out() << kMeshError
              << "The actual version of Tamsel-Ovo accepts only station meshs\n"
                 "with an equal number of more or less equally spaced stations\n"
                 "in each column, whereas the total number of both, rows \n"
                 "and columns, are each virtually unlimited\n"
              << "\n";
        throw 70;
    }
    meshRows = columns.empty() ? 0 : static_cast<int>(columns.front().size());
    meshColumns = static_cast<int>(columns.size());
    // A surface needs two nodes in each direction to span anything.
    if (meshRows < 2 || meshColumns < 2) {
        Out() << kMeshError << "the stations of " << objectName_ << " form a mesh of " << meshRows << " row"
              << (meshRows == 1 ? "" : "s") << " and " << meshColumns << " column" << (meshColumns == 1 ? "" : "s")
              << "; the spline surface needs at least two of each\n";
        meshRows = meshColumns = 0;
        throw 70;
    }
    // ReleaseMesh frees these with meshRows and meshColumns, so neither may change while they
    // exist.
    meshX = matrix(1, meshRows, 1, meshColumns);
    meshY = matrix(1, meshRows, 1, meshColumns);
    meshValues = matrix(1, meshRows, 1, meshColumns);
    meshSecond = matrix(1, meshRows, 1, meshColumns);
    meshStation.assign(MeshIndex(meshRows, meshColumns) + 1, 0);
    for (int j = 1; j <= meshColumns; ++j) {
        const std::deque<int>& column = columns[static_cast<std::size_t>(j - 1)];
        for (int i = 1; i <= meshRows; ++i) {
            const int k = column[static_cast<std::size_t>(i - 1)];
            meshX[i][j] = static_cast<float>(s.xRot[k]);
            meshY[i][j] = static_cast<float>(s.yRot[k]);
            meshStation[MeshIndex(i, j)] = k;
        }
    }
    if (method == 8) {
        secondSplineGrid = matrix(1, nrows, 1, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) secondSplineGrid[r][c] = nodata;
    }
    // The node in the last row and first column is the south-western corner of the mesh. The
    // rotated grids and the slope in radians must be ready by now.
    splines = std::make_unique<TSplines>(meshX, meshY, coordXRot, coordYRot, meshRows, meshX[meshRows][1],
                                         meshY[meshRows][1], meanEast, meanNorth, -static_cast<double>(sectionNodata),
                                         xllcorner, yllcorner, cellsize, meshColumns, nrows, ncols, nodata,
                                         anisotropySlope, 1.0, 0, zoneGrid, OutStream());
}

void meteointerpol::ComputeSplineSurfaces() {
    for (int file = 0; file < stationFileCount; ++file) {
        const StationFile& s = stations[static_cast<std::size_t>(file)];
        // The positions come from the first file, but meshStation serves both, because
        // CompareStationFiles has required the same stations in the same order.
        for (int i = 1; i <= meshRows; ++i)
            for (int j = 1; j <= meshColumns; ++j)
                meshValues[i][j] = static_cast<float>(s.values[meshStation[MeshIndex(i, j)]]);
        splines->FitColumnSplines(meshValues, meshSecond);
        // Both files share meshValues and meshSecond, so the surface of one must be computed
        // before the next file overwrites them.
        splines->ComputeLattice(meshValues, meshSecond, file == 0 ? resultGrid : secondSplineGrid);
    }
}

// The splines go before the matrices they were built on, and the mesh size is cleared last because
// freeing needs it. Null pointers make a second call harmless.
void meteointerpol::ReleaseMesh() {
    splines.reset();
    for (float** m : {meshX, meshY, meshValues, meshSecond})
        if (m) free_matrix(m, 1, meshRows, 1, meshColumns);
    meshX = meshY = meshValues = meshSecond = nullptr;
    if (secondSplineGrid) free_matrix(secondSplineGrid, 1, nrows, 1, ncols);
    secondSplineGrid = nullptr;
    meshStation.clear();
    lookup.clear();
    meshRows = meshColumns = 0;
}

}  // namespace tamsel
