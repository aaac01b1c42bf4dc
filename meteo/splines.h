#pragma once
// Bicubic spline surface over a regular station mesh: natural cubic splines
// along the mesh columns, sampled on a lattice of the model's cell size,
// then natural cubic splines along every lattice row, and every model cell
// taking the value of its lattice node. All coordinates are those of the
// rotated frame, in which the mesh columns run north-south.
#include <iosfwd>
#include <vector>

#include "framework/memory_handling.h"

namespace tamsel {

class TSplines : public memory_handling {
public:
    // meshX, meshY [1..m][1..k]: station coordinates, row 1 north, column 1
    // west. cellX, cellY [1..rows][1..cols]: the cells' working coordinates.
    // A station value below valueFloor is missing. A mesh y equal to the grid
    // nodata value is missing and stands in for the south-west node's y
    // turned about (xll, yll) plus the mean north spacing per row. Throws 70
    // when the lattice covers no valid cell.
    TSplines(float** meshX, float** meshY, float** cellX, float** cellY, long m, double xSW, double ySW,
             double meanEast, double meanNorth, double valueFloor, double xll, double yll, double cellSize, long k,
             long rows, long cols, double gridNodata, double slope, double refinement, long endSwitch,
             float** zoneGrid, std::ostream* out = nullptr);

    // Second derivatives of the cubic spline through the points first..last
    // (abscissae strictly monotone, either way); an end slope above 9.9e29
    // gives the natural end. Equal neighbouring abscissae: message on
    // standard output and 82.
    virtual void SplineCoefficients(const double x[], const float y[], long first, long last, double second[],
                                    double firstSlope, double lastSlope);
    // Value at x0 of the spline through the points 1..n (increasing
    // abscissae), the bracket search going on from low and high. Missing
    // (result := missing, false) outside [x[1], x[n]) or where a bracket end
    // or its second derivative lies below bound + 0.01.
    virtual bool SplineValue(const double x[], const float y[], long& low, long& high, const double second[],
                             double x0, double bound, double missing, long n, float& result);
    // Column splines of the step's station values [1..m][1..k] into second.
    virtual void FitColumnSplines(float** values, float** second);
    // The lattice from the values and their column second derivatives, then
    // every cell of target: its node's value or the grid nodata value.
    virtual void ComputeLattice(float** values, float** second, float** target);
    virtual void SetLatticeBounds();
    virtual void SampleToGrid(float** target);
    virtual void MarkLatticeNodes();

    long LatticeRows() const { return latticeRows; }
    long LatticeColumns() const { return latticeColumns; }
    double XMin() const { return xmin; }
    double YMin() const { return ymin; }
    double Step() const { return step; }
    long RowLow() const { return rowLow; }
    long RowHigh() const { return rowHigh; }
    long ColumnLow() const { return columnLow; }
    long ColumnHigh() const { return columnHigh; }
    // Lattice node (r, c) within the bounds, after ComputeLattice.
    float Node(long r, long c) const { return nodes[NodeIndex(r, c)]; }
    bool NodeFlagged(long r, long c) const { return flags[NodeIndex(r, c)] != 0; }

private:
    bool ValidCell(long r, long c) const;
    // The lattice node of a cell; false when it lies off the lattice.
    bool CellNode(long r, long c, long& lr, long& lc) const;
    bool WithinBounds(long lr, long lc) const {
        return lr >= rowLow && lr <= rowHigh && lc >= columnLow && lc <= columnHigh;
    }
    std::size_t NodeIndex(long r, long c) const {
        return static_cast<std::size_t>((r - rowLow + 1) * nodeWidth + (c - columnLow + 1));
    }
    std::size_t ColumnIndex(long r, long j) const { return static_cast<std::size_t>(r * (meshColumns + 2) + j); }
    double MeshY(long i, long j) const;
    double LatticeY(long r) const { return ymin + static_cast<double>(latticeRows - r) * step; }
    [[noreturn]] void SameAbscissae(double a, long ia, double b, long ib) const;

    float** meshX;
    float** meshY;
    float** cellX;
    float** cellY;
    float** zoneGrid;
    long meshRows, meshColumns, gridRows, gridColumns;
    double valueFloor, gridNodata, meanNorth;
    double ySWTurned = 0;
    double step = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    long latticeRows = 0, latticeColumns = 0;
    long rowLow = 0, rowHigh = 0, columnLow = 0, columnHigh = 0;
    long nodeWidth = 0;
    std::vector<float> nodes;
    std::vector<short> flags;
    // Per lattice row r and mesh column j: the column spline's value at the
    // row, the row's y and the column's x there; has marks a value.
    std::vector<float> columnValue, columnY, columnX;
    std::vector<char> columnHas;
    // Work arrays of one column or row, and the tridiagonal solver's scratch.
    std::vector<double> workX, workSecond, scratch;
    std::vector<float> workY;
};

}  // namespace tamsel
