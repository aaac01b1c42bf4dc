// The bicubic spline surface of the mesh methods.
#include "meteo/splines.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "framework/zonetable.h"
#include "meteo/meteoint.h"

namespace tamsel {

namespace {

// Marks a missing entry of a work array, far below any station value or
// second derivative, so that no valid number is ever taken for a gap.
constexpr float kGap = -1e30f;
// The value lies between kGap and real data: -1e30 fails the test against it, station values and
// second derivatives pass.
constexpr double kGapBound = -1e29;  // what SplineValue is told lies below every value
// Exceeds the 9.9e29 limit in SplineCoefficients and so selects a natural end, with second
// derivative 0.
constexpr double kNatural = 1e30;

}  // namespace

// Keeps the mesh, cell and zone pointers without copying the grids, so these must outlive the
// object. The order of the steps matters: the turned south-west y feeds MeshY, the mesh extent
// sets the lattice size, the bounds size the window, and only then can nodes be marked.
TSplines::TSplines(float** meshX, float** meshY, float** cellX, float** cellY, long m, double xSW, double ySW,
                   double /*meanEast*/, double meanNorth, double valueFloor, double xll, double yll, double cellSize,
                   long k, long rows, long cols, double gridNodata, double slope, double refinement,
                   long /*endSwitch*/, float** zoneGrid, std::ostream* out)
    : memory_handling(out), meshX(meshX), meshY(meshY), cellX(cellX), cellY(cellY), zoneGrid(zoneGrid),
      meshRows(m), meshColumns(k), gridRows(rows), gridColumns(cols), valueFloor(valueFloor),
      gridNodata(gridNodata), meanNorth(meanNorth) {
    objectName_ = "TSplines";
    if (m < 2 || k < 1) {
        Out() << "Error converting the station coordinates into a grid:\nthe spline surface needs at least two "
                 "mesh rows and one mesh column (here: "
              << m << " rows, " << k << " columns)\n";
        throw 70;
    }
    double rx = 0, ry = 0;
    // Has to come before the first MeshY call, which falls back on ySWTurned.
    RotateOffset(xSW - xll, ySW - yll, slope, rx, ry);
    ySWTurned = ry + yll;

    step = cellSize / refinement;
    // The extent is taken from the outer mesh lines alone: columns 1 and k for x, rows m and 1 for
    // y.
    xmin = xmax = meshX[m][1];
    ymin = ymax = MeshY(m, 1);
    for (long i = 1; i <= m; ++i) {
        xmin = std::min(xmin, static_cast<double>(meshX[i][1]));
        xmax = std::max(xmax, static_cast<double>(meshX[i][k]));
    }
    for (long j = 1; j <= k; ++j) {
        ymin = std::min(ymin, MeshY(m, j));
        ymax = std::max(ymax, MeshY(1, j));
    }
    // Rounds the number of steps and adds one for the closing node: an extent of 1000 with step
    // 100 gives 10.49999, cut to 10, hence 11 rows.
    latticeRows = static_cast<long>((ymax - ymin) / step + 0.49999) + 1;
    latticeColumns = static_cast<long>((xmax - xmin) / step + 0.49999) + 1;

    SetLatticeBounds();
    // NodeIndex counts from 1 inside the window, so the stored block must be larger than the
    // bounds themselves; the extra 4 leaves a margin on both sides.
    nodeWidth = columnHigh - columnLow + 4;
    const std::size_t window = static_cast<std::size_t>((rowHigh - rowLow + 4) * nodeWidth);
    nodes.assign(window, static_cast<float>(gridNodata));
    flags.assign(window, 0);
    MarkLatticeNodes();

    // ColumnIndex uses r and j from 1 with a row width of k + 2, which this size has to cover.
    const std::size_t columnResults = static_cast<std::size_t>((latticeRows + 3) * (k + 2));
    columnValue.assign(columnResults, static_cast<float>(gridNodata));
    columnY.assign(columnResults, 0.0f);
    columnX.assign(columnResults, 0.0f);
    columnHas.assign(columnResults, 0);
    // The same arrays serve a mesh column of m points and a lattice row of k points. Two extra
    // entries allow for the unused index 0 and the gap mark at n + 1.
    const std::size_t work = static_cast<std::size_t>(std::max(m, k) + 2);
    workX.assign(work, 0.0);
    workSecond.assign(work, 0.0);
    scratch.assign(work, 0.0);
    workY.assign(work, 0.0f);
}

double TSplines::MeshY(long i, long j) const {
    // Row m gets the turned y itself and every row further north one spacing more: with 4 rows and
    // a spacing of 500, row 1 lies 1500 above it.
    if (meshY[i][j] == static_cast<float>(gridNodata)) return ySWTurned + static_cast<double>(meshRows - i) * meanNorth;
    return meshY[i][j];
}

bool TSplines::ValidCell(long r, long c) const {
    // A zone grid, when given, decides alone; the coordinates are tested only without one.
    if (zoneGrid) return IsValidCell(zoneGrid[r][c], static_cast<float>(gridNodata));
    const float g = static_cast<float>(gridNodata);
    return cellX[r][c] != g && cellY[r][c] != g;
}

bool TSplines::CellNode(long r, long c, long& lr, long& lc) const {
    // The y offset is rounded to the nearest row while the x offset is cut to a whole column. With
    // step 100, a cell 260 above ymin gives 3.0999 and lies 3 rows above the last; one 260 east of
    // xmin gives 2.6 and takes column 3.
    const double fy = (cellY[r][c] - ymin) / step + 0.4999;
    const double fx = (cellX[r][c] - xmin) / step;
    // Far off the lattice (also what no integer holds) is no node.
    if (!(std::fabs(fy) < 1e15 && std::fabs(fx) < 1e15)) return false;
    lr = latticeRows - static_cast<long>(fy);
    lc = static_cast<long>(fx) + 1;
    return lr >= 1 && lr <= latticeRows && lc >= 1 && lc <= latticeColumns;
}

void TSplines::SetLatticeBounds() {
    // The bounds start inverted, so the first cell found sets all four.
    rowLow = latticeRows;
    columnLow = latticeColumns;
    rowHigh = 1;
    columnHigh = 1;
    bool any = false;
    for (long r = 1; r <= gridRows; ++r) {
        for (long c = 1; c <= gridColumns; ++c) {
            long lr = 0, lc = 0;
            if (!ValidCell(r, c) || !CellNode(r, c, lr, lc)) continue;
            any = true;
            rowLow = std::min(rowLow, lr);
            rowHigh = std::max(rowHigh, lr);
            columnLow = std::min(columnLow, lc);
            columnHigh = std::max(columnHigh, lc);
        }
    }
    // Without a cell the window would have a negative size.
    if (!any) {
        Out() << "Error converting the station coordinates into a grid:\nthe lattice of the spline surface covers "
                 "no valid cell of the catchment; the station mesh lies outside it\n";
        throw 70;
    }
    // One more node on each side, as far as the lattice reaches.
    if (columnLow > 1) --columnLow;
    if (columnHigh < latticeColumns) ++columnHigh;
    if (rowLow > 1) --rowLow;
    if (rowHigh < latticeRows) ++rowHigh;
}

// Flags the nodes that some cell will read, by the same tests as SampleToGrid, so ComputeLattice
// can skip the others. Needs the bounds and the zeroed flags.
void TSplines::MarkLatticeNodes() {
    for (long r = 1; r <= gridRows; ++r) {
        for (long c = 1; c <= gridColumns; ++c) {
            long lr = 0, lc = 0;
            if (ValidCell(r, c) && CellNode(r, c, lr, lc) && WithinBounds(lr, lc)) flags[NodeIndex(lr, lc)] = 1;
        }
    }
}

// Several cells may share a node when the step is larger than their spacing. The nodes must
// already hold the current step's values.
void TSplines::SampleToGrid(float** target) {
    for (long r = 1; r <= gridRows; ++r) {
        for (long c = 1; c <= gridColumns; ++c) {
            long lr = 0, lc = 0;
            if (ValidCell(r, c) && CellNode(r, c, lr, lc) && WithinBounds(lr, lc))
                target[r][c] = nodes[NodeIndex(lr, lc)];
            else
                target[r][c] = static_cast<float>(gridNodata);
        }
    }
}

void TSplines::SameAbscissae(double a, long ia, double b, long ib) const {
    std::cout << "The two input coordinates " << a << " (index " << ia << ") \n"
              << "and " << b << " (index " << ib << ") for the 1-D-Splineevaluation are the same!\n";
    throw 82;
}

// Solves the tridiagonal system for the second derivatives: a forward pass stores the elimination
// factors in second and the right-hand sides in u, then a backward pass replaces the factors by
// the results. Until that pass second holds no derivatives.
void TSplines::SplineCoefficients(const double x[], const float y[], long first, long last, double second[],
                                  double firstSlope, double lastSlope) {
    if (last < first) return;
    if (last == first) {
        second[first] = 0;
        return;
    }
    // Checked ahead of the solver because each interval length is a divisor below.
    for (long i = first; i < last; ++i)
        if (x[i + 1] == x[i]) SameAbscissae(x[i], i, x[i + 1], i + 1);
    // u is indexed like x and y, from first to last, so its size depends on last and not on the
    // number of points.
    if (scratch.size() < static_cast<std::size_t>(last + 1)) scratch.resize(static_cast<std::size_t>(last + 1));
    double* u = scratch.data();
    if (firstSlope > 9.9e29) {
        second[first] = u[first] = 0;
    } else {
        const double h = x[first + 1] - x[first];
        second[first] = -0.5;
        u[first] = (3.0 / h) * ((y[first + 1] - y[first]) / h - firstSlope);
    }
    for (long i = first + 1; i < last; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * second[i - 1] + 2.0;
        second[i] = (sig - 1.0) / p;
        // Change of slope at point i. For x = 0, 1, 2 and y = 0, 1, 0 it is -1 - 1 = -2; with sig
        // = 0.5 and p = 2 this gives u = -3, which is the middle second derivative for natural
        // ends.
        const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    double qn = 0, un = 0;
    if (lastSlope <= 9.9e29) {
        const double h = x[last] - x[last - 1];
        qn = 0.5;
        un = (3.0 / h) * (lastSlope - (y[last] - y[last - 1]) / h);
    }
    // With a natural end qn and un are 0, which makes the last second derivative 0.
    second[last] = (un - qn * u[last - 1]) / (qn * second[last - 1] + 1.0);
    for (long i = last - 1; i >= first; --i) second[i] = second[i] * second[i + 1] + u[i];
}

// Walks the bracket in either direction from where the last call left it, which is cheap for
// neighbouring x0. The caller must set y and second at n + 1 to a gap: from x[n] on, low becomes n
// and high n + 1, and the gap there makes the result missing.
bool TSplines::SplineValue(const double x[], const float y[], long& low, long& high, const double second[],
                           double x0, double bound, double missing, long n, float& result) {
    while (low > 0 && x0 < x[low]) --low;
    while (low < n && x[low + 1] <= x0) ++low;
    high = low + 1;
    while (high <= n && x0 > x[high]) ++high;
    const double floor = bound + 0.01;
    // The index tests stand first so that an x0 west of x[1], where low has become 0, is refused
    // before any value is compared.
    if (low < 1 || high < 2 || high > n + 1 || low > n || y[low] < floor || y[high] < floor ||
        second[low] < floor || second[high] < floor) {
        result = static_cast<float>(missing);
        return false;
    }
    const double h = x[high] - x[low];
    if (h == 0) SameAbscissae(x[low], low, x[high], high);
    const double a = (x[high] - x0) / h;
    const double b = (x0 - x[low]) / h;
    // Linear interpolation plus the cubic correction. Between (0, 0) and (1, 1) with second
    // derivatives 0 and -3, x0 = 0.5 gives 0.5 + 0.1875 = 0.6875.
    result = static_cast<float>(a * y[low] + b * y[high] +
                                ((a * a * a - a) * second[low] + (b * b * b - b) * second[high]) * h * h / 6.0);
    return true;
}

// Missing stations cut a column into runs, and each run gets its own natural spline; a run of one
// station gets 0. The abscissae fall from north to south here, which the solver accepts.
void TSplines::FitColumnSplines(float** values, float** second) {
    const long m = meshRows;
    for (long j = 1; j <= meshColumns; ++j) {
        for (long i = 1; i <= m; ++i) {
            workX[static_cast<std::size_t>(i)] = MeshY(i, j);
            workY[static_cast<std::size_t>(i)] = values[i][j];
        }
        long i = 1;
        while (i <= m) {
            if (values[i][j] < valueFloor) {
                second[i][j] = static_cast<float>(gridNodata);
                ++i;
                continue;
            }
            long last = i;
            while (last < m && values[last + 1][j] >= valueFloor) ++last;
            SplineCoefficients(workX.data(), workY.data(), i, last, workSecond.data(), kNatural, kNatural);
            for (long r = i; r <= last; ++r) second[r][j] = static_cast<float>(workSecond[static_cast<std::size_t>(r)]);
            i = last + 1;
        }
    }
}

// Expects second to come from FitColumnSplines for the same values. The first loop evaluates every
// mesh column at every lattice row, the second fits splines across those results.
void TSplines::ComputeLattice(float** values, float** second, float** target) {
    const long m = meshRows;
    const long k = meshColumns;
    // Columns, from the south so that the abscissae increase.
    for (long j = 1; j <= k; ++j) {
        for (long s = 1; s <= m; ++s) {
            // Turns the order round: with 4 mesh rows, s = 1 reads row 4, the southernmost.
            const long i = m + 1 - s;
            const bool has = values[i][j] >= valueFloor;
            workX[static_cast<std::size_t>(s)] = MeshY(i, j);
            workY[static_cast<std::size_t>(s)] = has ? values[i][j] : kGap;
            workSecond[static_cast<std::size_t>(s)] = has ? second[i][j] : kGap;
        }
        // The gap behind the last point that SplineValue relies on at the upper end.
        workY[static_cast<std::size_t>(m + 1)] = kGap;
        workSecond[static_cast<std::size_t>(m + 1)] = kGap;
        long low = 1, high = 1;
        // b and b - 1 are the mesh rows around yr, moving south with the lattice rows. Starting at
        // 2 needs the two mesh rows that the constructor demands.
        long b = 2;
        for (long r = 1; r <= latticeRows; ++r) {
            const double yr = LatticeY(r);
            const std::size_t at = ColumnIndex(r, j);
            columnY[at] = static_cast<float>(yr);
            // Meshes spaced closer than a cell pass more than one mesh row
            // per lattice row.
            while (b < m && MeshY(b, j) > yr) ++b;
            const float dy = static_cast<float>(MeshY(b, j)) - static_cast<float>(MeshY(b - 1, j));
            if (dy == 0) SameAbscissae(MeshY(b - 1, j), b - 1, MeshY(b, j), b);
            // Both differences are negative, so t runs from 0 at the northern row to 1 at the
            // southern: between y = 900 and 400, yr = 775 gives 0.25.
            const double t = (yr - MeshY(b - 1, j)) / dy;
            // The x is set even where the column has no value, because the bracket search along
            // the row passes over all k abscissae.
            columnX[at] = static_cast<float>((1.0 - t) * meshX[b - 1][j] + t * meshX[b][j]);
            float v = 0;
            columnHas[at] = SplineValue(workX.data(), workY.data(), low, high, workSecond.data(), yr, kGapBound,
                                        gridNodata, m, v)
                                ? 1
                                : 0;
            columnValue[at] = v;
        }
    }
    // Rows through the column values, only where a cell needs a node.
    for (long r = rowLow; r <= rowHigh; ++r) {
        for (long j = 1; j <= k; ++j) {
            const std::size_t at = ColumnIndex(r, j);
            workX[static_cast<std::size_t>(j)] = columnX[at];
            workY[static_cast<std::size_t>(j)] = columnHas[at] ? columnValue[at] : kGap;
            // Only runs of present columns are overwritten by the solver. A column without a value
            // keeps the gap, so no node is interpolated across it.
            workSecond[static_cast<std::size_t>(j)] = kGap;
        }
        long j = 1;
        while (j <= k) {
            if (!columnHas[ColumnIndex(r, j)]) {
                ++j;
                continue;
            }
            long last = j;
            while (last < k && columnHas[ColumnIndex(r, last + 1)]) ++last;
            SplineCoefficients(workX.data(), workY.data(), j, last, workSecond.data(), kNatural, kNatural);
            j = last + 1;
        }
        workY[static_cast<std::size_t>(k + 1)] = kGap;
        workSecond[static_cast<std::size_t>(k + 1)] = kGap;
        long low = 1, high = 1;
        for (long c = columnLow; c <= columnHigh; ++c) {
            if (!flags[NodeIndex(r, c)]) continue;
            float v = 0;
            // A node without a value takes the grid nodata value, which sends
            // its cells to the fallback.
            const double xc = xmin + static_cast<double>(c - 1) * step;
            SplineValue(workX.data(), workY.data(), low, high, workSecond.data(), xc, kGapBound, gridNodata, k, v);
            // Unflagged nodes keep the nodata value from the constructor.
            nodes[NodeIndex(r, c)] = v;
        }
    }
    SampleToGrid(target);
}

}  // namespace tamsel
