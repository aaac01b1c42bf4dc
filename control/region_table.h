#pragma once
// The regression regions: one record per region in rank order (ascending
// code), entry 0 unused; built by the settings object, read by the
// meteorological variables and the precipitation correction.
namespace tamsel {

struct region_entry {
    int meanRow = 0;        // mean row index of the region's cells, truncated
    int meanColumn = 0;     // mean column index, truncated
    double meanRowD = 0;    // mean row index
    double meanColumnD = 0; // mean column index
    double cellCount = 0;   // cells counted
};

}  // namespace tamsel
