#pragma once
// Land-use layers of the multilayer land-use types.

namespace tamsel {

// A layer that a multilayer type does not have: its code in the table, or
// its cell in the layer grid, is not above the model's nodata value. The
// layer grids mark such cells with the nodata value itself, so the same test
// holds for a table code and for a grid cell.
inline bool IsMissingLanduseLayer(float codeOrCell, float nodata) { return !(codeOrCell > nodata); }

}  // namespace tamsel
