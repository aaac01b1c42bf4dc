#pragma once
// What the run object hands a sub-model, in small: a grid table with the zone
// grid at entry 1, the zone table, column ranges and a statistics table.
#include <deque>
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

    // Stands in for the soil model: its zone table with these subbasin codes
    // (ascending) and relative areas; entry 0 holds the total area in km2.
    void SetSubbasins(const std::vector<int>& codes, const std::vector<double>& relAreas, double totalArea) {
        zones.count = static_cast<int>(codes.size());
        zones.largest_code = codes.empty() ? 0 : codes.back();
        zones.code_map.assign(static_cast<std::size_t>(zones.largest_code) + 1, 0);
        zones.zones.assign(codes.size() + 1, zone_entry());
        zones.zones[0].rel_area = totalArea;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            zones.code_map[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
            zones.zones[i + 1].code = codes[i];
            zones.zones[i + 1].rel_area = relAreas[i];
        }
    }

    // Registers a grid of the world's geometry filled with value, with layers
    // 0..layers when layers > 0, at the first entry without data; returns it.
    int AddGrid(const std::string& name, float value = 0, int layers = 0) {
        int index = 2;
        while (grids[static_cast<std::size_t>(index)].data) ++index;
        const auto cells = static_cast<std::size_t>((rows_ + 1) * (cols_ + 1));
        std::vector<float*>& rowsOf = gridRows.emplace_back();
        std::vector<float>& cellsOf = gridData.emplace_back(cells, value);
        for (int r = 0; r <= rows_; ++r) rowsOf.push_back(&cellsOf[static_cast<std::size_t>(r * (cols_ + 1))]);
        MemoryGrid& g = grids[static_cast<std::size_t>(index)];
        g.data = rowsOf.data();
        g.internal_name = name;
        g.file_name = name + ".asc";
        if (layers > 0) {
            std::vector<float**>& stack = layeredRows.emplace_back();
            for (int l = 0; l <= layers; ++l) {
                std::vector<float*>& lr = gridRows.emplace_back();
                std::vector<float>& lc = gridData.emplace_back(cells, value);
                for (int r = 0; r <= rows_; ++r) lr.push_back(&lc[static_cast<std::size_t>(r * (cols_ + 1))]);
                stack.push_back(lr.data());
            }
            g.layered = stack.data();
            g.layers = layers;
        }
        return index;
    }

    // The soil model's runoff arrays [tracer 0..tracers][subbasin 0..n + extra],
    // zero; extra entries stand for the routing's inflows.
    RunoffArrays Runoff(int tracers, int extra = 0) {
        runoffData.assign(static_cast<std::size_t>(tracers) + 1,
                          std::vector<float>(static_cast<std::size_t>(zones.count + extra) + 1, 0.0f));
        runoffRows.clear();
        for (auto& row : runoffData) runoffRows.push_back(row.data());
        return runoffRows.data();
    }

    // The soil model's river records, one per subbasin 0..n.
    RiverflowRecord* Riverflow() {
        riverflow.assign(static_cast<std::size_t>(zones.count) + 1, RiverflowRecord());
        return riverflow.data();
    }

    int rows_, cols_;
    std::deque<std::vector<float>> gridData;
    std::deque<std::vector<float*>> gridRows;
    std::deque<std::vector<float**>> layeredRows;
    std::vector<std::vector<float>> runoffData;
    std::vector<float*> runoffRows;
    std::vector<RiverflowRecord> riverflow;
    std::vector<MemoryGrid> grids;
    std::vector<float> zoneData;
    std::vector<float*> zoneRows;
    ZoneTable zones;
    std::vector<ColumnRange> ranges;
    std::vector<StatisticsEntry> stats;
};

}  // namespace tamsel::test
