// Grids derived from the model geometry: cell sizes and relative cell areas,
// cell coordinates, the maximum elevation, and slope and aspect for the
// radiation correction.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/defaultini.h"
#include "framework/neighbour_fill.h"
#include "framework/pathnames.h"

namespace tamsel {
namespace {

// Degrees per radian, 180/pi: std::atan returns radians, while slope and aspect are stored in
// degrees.
constexpr double kDegrees = 57.29577951307855;

}  // namespace

// The caller chooses the index, usually from FreeEntryOrFail; it is not tested here. The returned
// pointer is the one registered, so values written through it later are those that OutputGrid
// finds under the index.
float** defaultini::EnterDerivedGrid(int index, const std::string& fileName, const std::string& name) {
    float** data = AllocateGrid();
    RegisterGrid(index, fileName, data, nullptr, 0, name, 0);
    lastEnteredGrid = std::max(lastEnteredGrid, index);
    ++gridCount;
    return data;
}

// OutputGrid runs with units_digit at 1, and the digit is 0 afterwards whatever it was before.
// Call it only once the grid is filled.
void defaultini::WriteGridOnce(int index) {
    MemoryGrid& e = GridTable[index];
    e.units_digit = 1;
    OutputGrid(index);
    e.units_digit = 0;
}

// Index 0 means that no entry is free, and the int 12 is thrown. The text must end with an open
// bracket, which the limit and ")" complete. Nothing is reserved here: the entry is taken only
// when the caller registers a grid.
int defaultini::FreeEntryOrFail(const char* text) {
    const int index = FirstFreeGridEntry(GridTable);
    if (index == 0) {
        Out() << text << gridmaxanzahl << ")\n";
        throw 12;
    }
    return index;
}

// CalculateTopography tests this switch first and does nothing when it is 0, so the switch has to
// be read before it.
void defaultini::ReadRadiationCorrectionSwitch() {
    FindSection("[radiation_correction]", true);
    // An unreadable value leaves the switch off; the radiation correction
    // reads its own section again and reports there.
    if (std::fscanf(controlFile.get(), "%d", &radiationSwitch) != 1) radiationSwitch = 0;
}

// Ties three grids together by relative area = x size * y size / cellsize². Whichever of them are
// given stay as they are inside the catchment, the others are derived from them cell by cell, and
// only the derived ones are written.
void defaultini::CheckCellSizes() {
    int index = FreeEntryOrFail("no free grid found in memory (at position ");
    const std::string& zoneFile = GridTable[1].file_name;

    // A grid from the control file, or a new one registered at the next free index.
    struct Source {
        float** data = nullptr;
        bool given = false;
        int index = 0;
    };
    // Each grid created here uses the current index and moves it on by one, so the order of the
    // calls fixes the entries: with 7 free and only CellSizeX given, CellSizeY goes to 7 and
    // RelCellArea to 8.
    auto take = [&](const char* name, const char* suffix, bool lookUp) {
        Source s;
        s.index = lookUp ? FindGrid(name) : 0;
        if (s.index > 0) {
            s.given = true;
            s.data = GridTable[s.index].data;
        } else {
            s.index = index++;
            s.data = EnterDerivedGrid(s.index, ReplaceExtension(zoneFile, suffix), name);
        }
        return s;
    };
    const Source x = take("CellSizeX", ".$csx", true);
    const Source y = take("CellSizeY", ".$csy", true);
    // Only a relative area found at step 8, that is one from the control file, counts as given.
    Source a;
    if (relCellArea) {
        a.given = true;
        a.data = relCellArea;
        a.index = FindGrid("RelCellArea");
    } else {
        a = take("RelCellArea", ".$rca", false);
    }
    cellSizeX = x.data;
    cellSizeY = y.data;
    relCellArea = a.data;
    RelCellArea = relCellArea;

    Out() << "Checking cell sizes for variable Cells...\n";
    const float cs = cellsize;
    const float area = cs * cs;
    // Names the grid by its table entry and throws 64. It is called for a given size ahead of the
    // branches that may divide by it.
    auto zeroSize = [&](const char* direction, int r, int c, const Source& s) {
        Out() << "cell size in " << direction << " direction is zero at row " << r << ", column " << c
              << ",\nread from file " << GridTable[s.index].file_name << "\n";
        throw 64;
    };
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // References into the grids, so the assignments below write the cells directly.
            float& sx = x.data[r][c];
            float& sy = y.data[r][c];
            float& ra = a.data[r][c];
            if (!InsideCatchment(r, c)) {
                // This also overwrites outside cells of grids that were given, so all three hold
                // nodata in the same cells.
                sx = sy = ra = nodata;
                continue;
            }
            if (!x.given && !y.given) {
                if (!a.given) ra = 1.0f;
                // With no size given the cell is taken as a square of the wanted area: cellsize
                // 100 and relative area 1.21 give sqrt(10000 * 1.21) = 110 for both sides.
                sx = std::sqrt(area * ra);
                sy = sx;
            } else if (!x.given) {
                if (sy == 0) zeroSize("y", r, c, y);
                if (a.given) {
                    // The missing side follows from area and known side: cellsize 100, relative
                    // area 0.5 and y size 50 give 10000 * 0.5 / 50 = 100.
                    sx = area * ra / sy;
                } else {
                    // One direction given alone: the other keeps the regular size.
                    sx = cs;
                    ra = sx * sy / area;
                }
            } else {
                if (sx == 0) zeroSize("x", r, c, x);
                if (!y.given) {
                    if (a.given) {
                        sy = area * ra / sx;
                    } else {
                        sy = cs;
                        ra = sx * sy / area;
                    }
                } else if (!a.given) {
                    ra = sx * sy / area;
                } else {
                    // With all three given nothing is derived. A difference above 1e-5 is only
                    // reported; the run goes on with the values as given.
                    const float product = sx * sy / area;
                    if (std::fabs(static_cast<double>(ra) - static_cast<double>(product)) > 1e-5) {
                        Out() << "Cell size Y (" << sy << ", from " << GridTable[y.index].file_name
                              << ") times\ncell size X (" << sx << ", from " << GridTable[x.index].file_name
                              << ") \ndivided by the mean cell area is " << product
                              << " and differs from \nthe relative grid cell size " << ra << " (from "
                              << GridTable[a.index].file_name << ") by more than 0.001%%\n";
                    }
                }
            }
        }
    }
    if (!a.given) WriteGridOnce(a.index);
    if (!x.given) WriteGridOnce(x.index);
    if (!y.given) WriteGridOnce(y.index);
}

// Row 1 is the northern row, and a coordinate is that of the cell's lower left corner.
// CheckCellSizes has to come first if cells have their own sizes; without size grids the regular
// spacing holds.
void defaultini::CreateCoordinateGrids() {
    const int index = FreeEntryOrFail("no free grid found in memory (at position ");
    const std::string& zoneFile = GridTable[1].file_name;
    coordX = EnterDerivedGrid(index, ReplaceExtension(zoneFile, ".$cx"), "CoordX");
    coordY = EnterDerivedGrid(index + 1, ReplaceExtension(zoneFile, ".$cy"), "CoordY");
    const float cs = cellsize;
    // The regular values remain wherever the sums below do not write, such as the y of the bottom
    // row, from which the sums upward start.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            coordX[r][c] = static_cast<float>(c - 1) * cs + xllcorner;
            coordY[r][c] = static_cast<float>(nrows - r) * cs + yllcorner;
        }
    }
    // Cells of their own size move every cell to the east and north of them.
    auto stepX = [&](int r, int c) { return cellSizeX && cellSizeX[r][c] > nodata ? cellSizeX[r][c] : cs; };
    auto stepY = [&](int r, int c) { return cellSizeY && cellSizeY[r][c] > nodata ? cellSizeY[r][c] : cs; };
    // The x of the first catchment column stays regular and the sum starts there: with xllcorner
    // 0, cellsize 100 and first column 3, x is 200, and a size of 80 puts column 4 at 280.
    const ColumnRange south = RowRange(nrows);
    if (south.first >= 1 && south.first <= south.last) {
        for (int c = south.first + 1; c <= ncols; ++c) coordX[nrows][c] = coordX[nrows][c - 1] + stepX(nrows, c - 1);
    }
    // Rows run from south to north because each y is built on the finished row below; x is built
    // on the column to the left.
    for (int r = nrows - 1; r >= 1; --r) {
        coordX[r][1] = xllcorner;
        for (int c = 2; c <= ncols; ++c) {
            coordX[r][c] = coordX[r][c - 1] + stepX(r, c - 1);
            coordY[r][c] = coordY[r + 1][c] + stepY(r + 1, c);
        }
    }
    // Outside cells are blanked only now, since the sums above run through them.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InsideCatchment(r, c)) coordX[r][c] = coordY[r][c] = nodata;
        }
    }
    WriteGridOnce(index);
    WriteGridOnce(index + 1);
}

// Returns -9999 when no catchment cell is higher. The result also goes to maxElevation, whichever
// grid the index names.
float defaultini::GetGridMaximum(int index) {
    float** grid = GridTable[index].data;
    float maximum = -9999.0f;
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = std::max(range.first, 1); c <= std::min(range.last, ncols); ++c) {
            if (grid[r][c] > maximum) maximum = grid[r][c];
        }
    }
    maxElevation = maximum;
    return maximum;
}

void defaultini::FillFromNeighbours(int row, int column, float** grid) {
    // The namespace prefix is needed: without it the name would be found as this member function,
    // which takes other arguments.
    tamsel::FillFromNeighbours(grid, nrows, ncols, nodata, row, column);
}

// Uses the heights in table entry 2. A slope or aspect grid that is already in memory is used
// unchanged, and only a missing one is calculated and written.
void defaultini::CalculateTopography() {
    if (radiationSwitch == 0) return;
    slopeAngleIndex = slopeAspectIndex = 0;
    float** e = GridTable[2].data;
    const std::string& heightsFile = GridTable[2].file_name;

    slopeAspectIndex = FindGrid("slope_aspect");
    slopeAngleIndex = FindGrid("slope_angle");
    const bool aspectGiven = slopeAspectIndex > 0, angleGiven = slopeAngleIndex > 0;
    if (aspectGiven) slopeAspect = GridTable[slopeAspectIndex].data;
    if (angleGiven) slopeAngle = GridTable[slopeAngleIndex].data;
    if (aspectGiven && angleGiven) return;
    if (!angleGiven) {
        slopeAngleIndex = FreeEntryOrFail("no free grid found in memeory (at position ");
        slopeAngle = EnterDerivedGrid(slopeAngleIndex, ReplaceExtension(heightsFile, ".$sl"), "slope_angle");
    }
    if (!aspectGiven) {
        slopeAspectIndex = FreeEntryOrFail("Kein freies Grid mehr in <gridinfo> gefunden (an Position ");
        slopeAspect = EnterDerivedGrid(slopeAspectIndex, ReplaceExtension(heightsFile, ".$ex"), "slope_aspect");
    }
    Out() << "calculating the lokal topography (aspect, slope ...).. \n";

    // A null pointer marks a given grid, so neither the calculation nor the filling below touches
    // it.
    float** angle = angleGiven ? nullptr : slopeAngle;
    float** aspect = aspectGiven ? nullptr : slopeAspect;
    auto set = [&](int r, int c, float slope, float direction) {
        if (angle) angle[r][c] = slope;
        if (aspect) aspect[r][c] = direction;
    };
    // Border cells lack one of the four neighbours; nodata marks them for the filling at the end.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (r == 1 || r == nrows || c == 1 || c == ncols) set(r, c, nodata, nodata);
        }
    }
    const float cs2 = 2.0f * cellsize;
    for (int r = 2; r < nrows; ++r) {
        for (int c = 2; c < ncols; ++c) {
            if (e[r - 1][c] == nodata || e[r][c - 1] == nodata || e[r][c + 1] == nodata || e[r + 1][c] == nodata) {
                set(r, c, nodata, nodata);
                continue;
            }
            // dx is positive when the ground rises to the east, dy when it rises to the north;
            // each spans two cells, hence the doubled cell size.
            const float dx = (e[r][c + 1] - e[r][c - 1]) / cs2;
            const float dy = (e[r - 1][c] - e[r + 1][c]) / cs2;
            const double slope =
                (dx == 0 && dy == 0) ? 0.0 : static_cast<double>(std::atan(std::sqrt(dx * dx + dy * dy))) * kDegrees;
            // Direction the slope faces, in degrees clockwise from north. Ground rising north (dx
            // 0, dy > 0) faces south, 180; rising east (dx > 0, dy 0) gives 180 - 0 + 90 = 270,
            // west; rising equally to both gives 180 - 45 + 90 = 225. Flat cells get 0, and dx ==
            // 0 is split off to avoid the division.
            double direction = 0;
            if (dx == 0) {
                direction = dy > 0 ? 180.0 : 0.0;
            } else {
                direction = 180.0 - static_cast<double>(std::atan(dy / dx)) * kDegrees +
                            90.0 * static_cast<double>(dx / std::fabs(dx));
            }
            set(r, c, static_cast<float>(slope), static_cast<float>(direction));
        }
    }
    // Cells on the border or next to a missing height take the mean of their
    // neighbours; cells filled earlier count as neighbours of later ones.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (e[r][c] == nodata) continue;
            if (aspect && aspect[r][c] == nodata) FillFromNeighbours(r, c, aspect);
            if (angle && angle[r][c] == nodata) FillFromNeighbours(r, c, angle);
        }
    }
    if (aspect) WriteGridOnce(slopeAspectIndex);
    if (angle) WriteGridOnce(slopeAngleIndex);
}

}  // namespace tamsel
