#pragma once
// Glacier cells and the subbasins that hold them.
#include <vector>

#include "framework/zonetable.h"

namespace tamsel {

// A cell is glacier area when the grid "ice_firn" exists and holds ice (1)
// or firn (2) there; outside glaciers the grid holds nodata.
inline bool IsGlacierCell(float** iceFirn, int row, int col) {
    if (!iceFirn) return false;
    const float g = iceFirn[row][col];
    return g >= 1.0f && g <= 2.0f;
}

// Flags [0..count]: 1 for every subbasin with a glacier cell. valid(row, col)
// tells the module's valid cells, subbasin(row, col) their subbasin index.
template <class Valid, class Subbasin>
std::vector<int> GlacierSubbasinFlags(int count, int rows, const ColumnRange* ranges, float** iceFirn, Valid&& valid,
                                      Subbasin&& subbasin) {
    std::vector<int> flags(static_cast<std::size_t>(count > 0 ? count : 0) + 1, 0);
    for (int r = 1; ranges && r <= rows; ++r) {
        for (int c = ranges[r].first; c >= 1 && c <= ranges[r].last; ++c) {
            if (!valid(r, c) || !IsGlacierCell(iceFirn, r, c)) continue;
            const int i = subbasin(r, c);
            if (i > 0 && i <= count) flags[static_cast<std::size_t>(i)] = 1;
        }
    }
    return flags;
}

}  // namespace tamsel
