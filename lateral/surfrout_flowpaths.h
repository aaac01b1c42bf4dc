#pragma once
// Flow directions and weights of one surface-routing cell, over plain values.
// Directions 1..8 run clockwise from north (row - 1); 2, 4, 6, 8 are diagonal.
#include <array>

namespace tamsel::surfrout {

constexpr int kRowOffset[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kColumnOffset[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};

constexpr bool IsDiagonal(int d) { return d % 2 == 0; }
// The direction that points back from the neighbour in direction d.
constexpr int Opposite(int d) { return d <= 4 ? d + 4 : d - 4; }

// A cell and its eight neighbours as the direction search sees them.
struct Neighbourhood {
    double cellsize = 0;
    // Water surface, m: the terrain, plus the depth where the method adds it.
    std::array<double, 9> surface{};
    // Inside the grid with a zone value above 0.
    std::array<bool, 9> present{};
    // Inside the grid with the cell's own zone value.
    std::array<bool, 9> sameSubbasin{};
    bool river = false;
    // Not on the grid's first or last row or column.
    bool offBorder = false;
};

struct Direction {
    double slope = 0;
    double aspect = 0;  // degrees clockwise from north
    int type = 0;       // 1 river, 2 interior, 3 border
};

// Steepest descent of an interior cell (ties keep the earlier direction);
// where two or more of directions 2..8 share the steepest drop the aspect
// comes from the central differences.
Direction SlopeAndAspect(const Neighbourhood& n);

// Weights[1..8] of a cell and its main direction.
struct Weights {
    std::array<double, 9> w{};
    int main = 0;
};

// The sector scheme of an interior cell: the aspect's sector R takes the main
// share, its two neighbours the rest (multiple flow only, and only where the
// plan curvature is 0 or less); shares toward a higher neighbour or one of
// another subbasin are dropped. Returns false when no share remains.
bool SectorWeights(const Neighbourhood& n, double aspect, bool single, float planCurvature, Weights& out);

// Weights by drop toward the lower neighbours of the cell's own subbasin
// (diagonal drops divided by 1.4142135); the main direction is the earliest
// largest weight, 0 when there is none.
Weights DropWeights(const Neighbourhood& n);

// The whole choice for a cell of type 2 or 3; type 2 turns into 3 when the
// sector scheme leaves no weight.
Weights FlowWeights(const Neighbourhood& n, int& type, double slope, double aspect, bool single, float planCurvature);

// Plan curvature from the nine elevations (c the cell, then N, NE, E, SE, S,
// SW, W, NW) and the cell size; 0 on a flat cell.
double PlanCurvature(const std::array<double, 9>& z, double cellsize);

}  // namespace tamsel::surfrout
