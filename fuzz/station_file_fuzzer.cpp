// Station files of a meteorological variable: the input is the station file
// of a variable on a 2 x 3 grid, built once with inverse-distance weighting
// and no extra columns and once with nearest stations and two extra columns,
// then advanced step by step until its data end, as the time loop does.
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "fuzz/fuzz_support.h"
#include "meteo/meteoint.h"

namespace tamsel::fuzz {
namespace {

constexpr int kMeteoRows = 2, kMeteoCols = 3;
// Bounds the time loop in Run: a variable that never reports the end of its data still stops after
// 64 steps.
constexpr int kMostSteps = 64;

// A grid of the world, indexed [1..rows][1..cols] like the model's.
struct WorldGrid {
    // The spare row 0 and column 0 let the 1-based indices work on one contiguous block: 3 x 4 =
    // 12 values, row 2 starts at index 8, so [2][3] is index 11, the last one. The row pointers
    // lead into this object's own storage, so a copied WorldGrid would still point at the
    // original's values.
    explicit WorldGrid(float value)
        : storage((kMeteoRows + 1) * (kMeteoCols + 1), value), rows(kMeteoRows + 1) {
        for (int r = 0; r <= kMeteoRows; ++r) rows[r] = &storage[static_cast<std::size_t>(r * (kMeteoCols + 1))];
    }
    float** data() { return rows.data(); }
    std::vector<float> storage;
    std::vector<float*> rows;
};

// Cells of 1000 m, lower-left corner (1000, 2000), one zone.
struct MeteoWorld {
    MeteoWorld() : table(gridmaxanzahl + 1), stats(kStatisticsTableSize + 1) {
        for (int r = 1; r <= kMeteoRows; ++r) {
            for (int c = 1; c <= kMeteoCols; ++c) {
                // Cell centres, with row 1 at the upper edge: [1][1] gets x = 1000 + 0.5 * 1000 =
                // 1500 and y = 2000 + 1.5 * 1000 = 3500, while row 2 gets y = 2500.
                coordX.data()[r][c] = 1000 + (c - 0.5f) * 1000;
                coordY.data()[r][c] = 2000 + (kMeteoRows - r + 0.5f) * 1000;
            }
        }
        Register(1, "[zone_grid]", zone.data(), "zones.asc");
        Register(2, "[elevation_model]", height.data(), "zones.asc");
        Register(3, "RelCellArea", area.data(), "");
        Register(4, "CoordX", coordX.data(), "");
        Register(5, "CoordY", coordY.data(), "");
        const double cells = kMeteoRows * kMeteoCols;
        // The zone grid holds 1 everywhere, and code_map sends code 1 to entry 1, the single zone.
        // Entry 0 carries the area of the whole grid, 2 * 3 = 6 cells.
        zones.zones.assign(2, zone_entry{});
        zones.zones[0].rel_area = cells;
        zones.zones[1] = zone_entry{cells, cells, 1, 1, cells};
        zones.count = 1;
        zones.code_map = {0, 1};
        zones.largest_code = 1;
        ranges.assign(kMeteoRows + 1, ColumnRange{1, kMeteoCols});
    }

    // Stores the row pointers, not the values: the grids stay owned by this object and the table
    // entry is usable only while it lives.
    void Register(int index, const char* name, float** data, const char* file) {
        table[index].internal_name = name;
        table[index].data = data;
        table[index].file_name = file;
    }

    // The arguments point into this object (stream, statistics, grid table, zones, column ranges),
    // so it must outlive whatever is built from them.
    MeteoArgs Args(const std::string& controlFile) {
        MeteoArgs a;
        a.out = &out;
        a.statisticsTable = stats.data();
        a.name = "temperature";
        a.xllcorner = 1000;
        a.yllcorner = 2000;
        a.cellsize = 1000;
        a.nodata = -9999;
        a.controlFile = controlFile;
        a.outputInterval = 24;
        a.outputList = {0};
        a.gridTable = table.data();
        a.gridIndex = FirstFreeGridEntry(table.data());
        a.zones = &zones;
        a.validColumnRanges = ranges.data();
        a.ncols = kMeteoCols;
        a.nrows = kMeteoRows;
        a.startHour = 0;
        a.startDay = 1;
        a.startMonth = 1;
        a.startYear = 2004;
        a.endHour = 24;
        a.endDay = 31;
        a.endMonth = 12;
        a.endYear = 2004;
        return a;
    }

    std::vector<MemoryGrid> table;
    WorldGrid zone{1}, height{300}, area{1}, coordX{0}, coordY{0};
    ZoneTable zones;
    std::vector<ColumnRange> ranges;
    std::vector<StatisticsEntry> stats;
    std::ostringstream out;
};

// The variable's section, the station file given with its extra columns.
std::string Section(int method, int additionalColumns, const std::string& stationFile) {
    // With two additional columns the third line is the path followed by "   AdditionalColumns=2";
    // with 0 it is the path alone.
    std::ostringstream s;
    s << "[temperature]\n" << method << "   interpolation method\n" << stationFile;
    if (additionalColumns > 0) s << "   AdditionalColumns=" << additionalColumns;
    s << "\nnone.reg   regression file\nresult.asc   result grid\n0   write code\n1.0   scaling\n"
         "result.sta 0   statistics\n9999   nodata\n2   idw weight\n0.5   idw fraction\n100000   maximum distance\n"
         "0   slope\n1   b/a\n-1000   lower limit\n-1000   lower replacement\n1000   upper limit\n"
         "1000   upper replacement\n0\n";
    return s.str();
}

void Run(int method, int additionalColumns, const std::string& stationFile) {
    const std::string control = "meteo.$$$";
    // The stream is a temporary, closed at the end of this statement, so the whole section is
    // written before the constructor below opens the file.
    std::ofstream(control, std::ios::binary) << Section(method, additionalColumns, stationFile);
    MeteoWorld world;
    // Declared after world, hence destroyed before it, while the grids and tables it was given
    // still exist.
    std::unique_ptr<meteointerpol> variable;
    Outcome([&] {
        // Starts nonzero, so a constructor that returns without setting the error is caught as
        // well.
        int error = -1;
        variable = std::make_unique<meteointerpol>(&error, world.Args(control));
        if (error != 0) Fault("a variable reported an error but was built");
    });
    // If the constructor threw, the assignment never took place and there is nothing to advance or
    // free.
    if (!variable) return;
    Outcome([&] {
        // The date comes from the variable itself, and the step is interpolated before the next
        // one is read; otherwise the first record would be skipped. The end is tested only after
        // reading, so even the shortest accepted file gets one interpolation.
        for (int step = 0; step < kMostSteps; ++step) {
            long h, d, m, y;
            variable->GetActualDate(&h, &d, &m, &y);
            (void)variable->HasNextRecord();
            variable->InterpolateStep(h, d, m, y);
            variable->ReadNextStep();
            if (variable->IsEndOfData()) break;
        }
    });
    variable->FreeMemory();
}

}  // namespace
}  // namespace tamsel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::EnterWorkDirectory();
    const std::string stations = fuzz::WriteInput("stations.txt", data, size);
    fuzz::Run(1, 0, stations);
    fuzz::Run(4, 2, stations);
    return 0;
}
