#pragma once
// Subbasin (zone) table shared by the modules.
#include <cmath>
#include <ostream>
#include <string>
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

// A statistic's own copy of a zone table, entries 0..count: codes, relative
// areas and second weight sums; its sums start at 0. No table: entry 0 only.
inline std::vector<zone_entry> ZoneListCopy(const ZoneTable* table) {
    std::vector<zone_entry> list(table ? static_cast<std::size_t>(table->count) + 1 : 1);
    for (std::size_t i = 0; table && i < list.size() && i < table->zones.size(); ++i) {
        list[i].code = table->zones[i].code;
        list[i].rel_area = table->zones[i].rel_area;
        list[i].weight_sum2 = table->zones[i].weight_sum2;
    }
    return list;
}

// A cell belongs to the catchment when its zone-grid value lies above the
// grid's nodata value (nodata is always negative, codes are 0..32767).
inline bool IsValidCell(float zoneValue, float nodata) { return zoneValue > nodata; }

// The subbasin code of a zone-grid value: the value rounded to the nearest
// whole number, so that 2.6 and 3.4 both belong to subbasin 3.
// Values far outside the codes come out as -1 or kMaxZoneCode + 1.
inline long ZoneCodeOf(float zoneValue) {
    const double code = std::floor(static_cast<double>(zoneValue) + 0.5);
    if (!(code >= -1.0)) return -1;  // NaN included
    if (code > kMaxZoneCode + 1.0) return kMaxZoneCode + 1;
    return static_cast<long>(code);
}

// Index of the subbasin a zone-grid value belongs to in a table whose codes
// are rounded values; 0 for a code outside 0..largest code.
inline int SubbasinIndexOf(const ZoneTable& table, float zoneValue) {
    const long code = ZoneCodeOf(zoneValue);
    if (code < 0 || code > table.largest_code || static_cast<std::size_t>(code) >= table.code_map.size()) return 0;
    return table.code_map[static_cast<std::size_t>(code)];
}

// Two modules that exchange per-subbasin arrays must count the same
// subbasins: the same codes in the same order. A difference is error 57,
// reported with both modules and the first difference.
inline void RequireSameZones(const ZoneTable& first, const std::string& firstModule, const ZoneTable& second,
                             const std::string& secondModule, std::ostream& out) {
    const char* head = "the subbasins of ";
    if (first.count != second.count) {
        out << head << firstModule << " and " << secondModule << " differ: " << firstModule << " has "
            << first.count << " subbasins, " << secondModule << " " << second.count << "\n";
        throw 57;
    }
    for (int i = 1; i <= first.count; ++i) {
        const double a = first.zones[static_cast<std::size_t>(i)].code;
        const double b = second.zones[static_cast<std::size_t>(i)].code;
        if (a == b) continue;
        out << head << firstModule << " and " << secondModule << " differ: subbasin " << i << " has the code " << a
            << " in " << firstModule << " and " << b << " in " << secondModule << "\n";
        throw 57;
    }
}

}  // namespace tamsel
