#pragma once
// What the run object hands a sub-model, in small: a grid table with the zone
// grid at entry 1, the zone table, column ranges and a statistics table.
#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonetable.h"

namespace tamsel::test {

class SubModelWorld {
public:
    static constexpr float kNodata = -9999.0f;

    // inside: rows x cols of 0/1, row-major; the cells marked 1 are zone 1.
    SubModelWorld(int rows, int cols, const std::vector<int>& inside)
        : rows_(rows), cols_(cols), grids(gridmaxanzahl + 1), stats(kStatisticsTableSize + 1) {
        zoneData.assign(static_cast<std::size_t>((rows + 1) * (cols + 1)), kNodata);
        for (int r = 0; r <= rows; ++r) zoneRows.push_back(&zoneData[static_cast<std::size_t>(r * (cols + 1))]);
        ranges.assign(static_cast<std::size_t>(rows) + 1, ColumnRange{});
        int cells = 0;
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= cols; ++c) {
                if (!inside[static_cast<std::size_t>((r - 1) * cols + (c - 1))]) continue;
                zoneRows[static_cast<std::size_t>(r)][c] = 1;
                ColumnRange& cr = ranges[static_cast<std::size_t>(r)];
                if (cr.first == 0) cr.first = c;
                cr.last = c;
                ++cells;
            }
        }
        grids[1].data = zoneRows.data();
        grids[1].internal_name = "[zone_grid]";
        grids[1].file_name = "zones.asc";
        zones.count = 1;
        zones.largest_code = 1;
        zones.zones.assign(2, zone_entry());
        zones.zones[0].code = 1;
        zones.zones[0].rel_area = cells * 1.0;  // km2 with 1 km cells
        zones.zones[1].code = 1;
        zones.zones[1].cell_count = cells;
        zones.zones[1].rel_area = 1;
        zones.code_map = {0, 1};
    }

    SubModelArgs Args(const std::string& name, const std::string& controlFile, std::ostream* out) {
        SubModelArgs a;
        a.out = out;
        a.statisticsTable = stats.data();
        a.statisticsSize = kStatisticsTableSize;
        a.moduleName = name;
        a.latitude = 47;
        a.longitude = 8;
        a.meridian = 15;
        a.minToIntEnd = 0;
        a.xllcorner = 0;
        a.yllcorner = 0;
        a.cellsize = 1000;
        a.nodata = kNodata;
        a.controlFile = controlFile;
        a.outputInterval = 1;
        a.gridTable = grids.data();
        a.zones = &zones;
        a.validColumnRanges = ranges.data();
        a.ncols = cols_;
        a.nrows = rows_;
        a.hour = 24;
        a.day = 31;
        a.month = 12;
        a.year = 2004;
        return a;
    }

    // Names entries first..last, so that the next free one is behind them.
    void Occupy(int first, int last) {
        for (int i = first; i <= last; ++i) grids[static_cast<std::size_t>(i)].internal_name = "taken_" + std::to_string(i);
    }

    int rows_, cols_;
    std::vector<MemoryGrid> grids;
    std::vector<float> zoneData;
    std::vector<float*> zoneRows;
    ZoneTable zones;
    std::vector<ColumnRange> ranges;
    std::vector<StatisticsEntry> stats;
};

}  // namespace tamsel::test
