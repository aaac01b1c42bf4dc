#pragma once
// Subbasin (zone) table shared by the modules.
#include <vector>

namespace tamsel {

// One subbasin; entry 0 stands for the whole area and holds the total area in
// km2 in its relative-area field.
struct zone_entry {
    double weight_sum = 0;   // area weight sum
    double cell_count = 0;
    double code = 0;         // zone code
    double rel_area = 0;     // relative area
    double weight_sum2 = 0;  // second area weight sum
};

constexpr int kMaxZoneCode = 32767;
constexpr int kMaxZones = 16000;

// First and last valid column of a grid row; (0, -1) for a row without one.
struct ColumnRange {
    int first = 0;
    int last = -1;
};

struct ZoneTable {
    std::vector<zone_entry> zones;  // [0..count]
    std::vector<int> code_map;      // [0..largest code]: code -> index
    int count = 0;
    int largest_code = 0;
};

// A cell belongs to the catchment when its zone-grid value lies above the
// grid's nodata value (nodata is always negative, codes are 0..32767).
inline bool IsValidCell(float zoneValue, float nodata) { return zoneValue > nodata; }

}  // namespace tamsel
