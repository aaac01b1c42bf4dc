#pragma once
// Filling one grid cell from its neighbours.

namespace tamsel {

// The mean of those of the cell's eight neighbours that lie inside the grid
// [1..rows][1..cols] and hold data replaces the cell's value; with no such
// neighbour the cell is left as it is. The grid is changed in place, so when
// the caller walks the grid, cells filled earlier count for later ones.
inline void FillFromNeighbours(float** grid, int rows, int cols, float nodata, int row, int column) {
    static constexpr int kOffsets[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
    float sum = 0;
    int count = 0;
    for (const auto& o : kOffsets) {
        const int r = row + o[0], c = column + o[1];
        if (r < 1 || r > rows || c < 1 || c > cols || grid[r][c] == nodata) continue;
        sum += grid[r][c];
        ++count;
    }
    if (count > 0) grid[row][column] = sum / static_cast<float>(count);
}

}  // namespace tamsel
