#pragma once
// The one lake-cell test of every module.

namespace tamsel {

// A lake cell: the grid "lake_codes" exists and holds a code of 0 or more at
// the cell (its nodata value and -1 mark land).
inline bool IsLakeCell(float** lakeCodes, int row, int col) {
    return lakeCodes != nullptr && lakeCodes[row][col] >= 0.0f;
}

// A lake cell that holds open water: its ponding storage is above 0.
inline bool IsOpenWaterLakeCell(float** lakeCodes, float** ponding, int row, int col) {
    return IsLakeCell(lakeCodes, row, col) && ponding != nullptr && ponding[row][col] > 0.0f;
}

}  // namespace tamsel
