// Grid files: the input read as the zone grid (its header makes the
// geometry, then the zone table is built), as a grid of a fixed geometry
// with and without the nodata repair, and as a layered grid.
#include <cstdint>
#include <sstream>
#include <vector>

#include "control/defaultini.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "fuzz/fuzz_support.h"

namespace tamsel::fuzz {
namespace {

// A module of the fixed geometry whose zone grid holds zones in most cells.
class GridReaderModule : public modelobject {
public:
    // The table gets its full size before GridTable takes its address, because a later resize
    // would leave that pointer dangling. The extra entry makes gridmaxanzahl itself a valid index.
    explicit GridReaderModule(std::ostream* out) : modelobject(out, "") {
        objectName_ = "grid_fuzz";
        table_.assign(gridmaxanzahl + 1, MemoryGrid());
        GridTable = table_.data();
        ncols = kCols;
        nrows = kRows;
        xllcorner = kXll;
        yllcorner = kYll;
        cellsize = kCellSize;
        nodata = kNodata;
        zones_ = matrix(1, nrows, 1, ncols);
        ranges_.assign(static_cast<std::size_t>(nrows) + 1, ColumnRange{});
        for (int r = 1; r <= nrows; ++r) {
            // Every fourth diagonal is nodata: row 1 loses columns 3 and 7, row 2 columns 2, 6 and
            // 10. The ranges still span all columns, so a cell inside a range can be nodata, even
            // the last one of row 2.
            for (int c = 1; c <= ncols; ++c) zones_[r][c] = (r + c) % 4 == 0 ? nodata : 1.0f;
            ranges_[static_cast<std::size_t>(r)] = ColumnRange{1, ncols};
        }
        RegisterGrid(1, "zones.asc", zones_, nullptr, 1, "[zone_grid]", 0);
        ValidColumnRanges = ranges_.data();
    }
    // The entry is unregistered while the grid still exists; the bounds must match those given to
    // matrix.
    ~GridReaderModule() override {
        UnregisterGrid(1);
        free_matrix(zones_, 1, nrows, 1, ncols);
    }

    // Each read has its own Outcome, so an error code ends only that read and the next one still
    // runs. In the loop the grid starts as null and is freed after a throw too, if the reader had
    // already set it.
    void ReadAll(const std::string& path) {
        for (int mode : {0, 1}) {
            float** grid = nullptr;
            Outcome([&] { ReadGrid(path, grid, mode, true, true); });
            if (grid) free_matrix(grid, 1, nrows, 1, ncols);
        }
        float** given = matrix(1, nrows, 1, ncols);
        Outcome([&] { ReadGrid(path, given, 0, false, false); });
        free_matrix(given, 1, nrows, 1, ncols);

        float*** layered = nullptr;
        int layers = -1;
        Outcome([&] { layers = ReadLayeredGrid(path, layered); });
        if (layered) free_matrix3d(layered, 1, nrows, 1, ncols, layers);
    }

private:
    std::vector<MemoryGrid> table_;
    std::vector<ColumnRange> ranges_;
    float** zones_ = nullptr;
};

}  // namespace
}  // namespace tamsel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::EnterWorkDirectory();
    const std::string path = fuzz::WriteInput("input.grd", data, size);
    std::ostringstream out;
    {
        std::vector<MemoryGrid> table(gridmaxanzahl + 1);
        int error = 0;
        defaultini settings(&error, &out, "run.cntrl", 2, table.data());
        table[1].file_name = path;
        int columns = 0, rows = 0;
        float xll = 0, yll = 0, cellSize = 0, noData = 0;
        // An error code from ReadZoneGrid skips RankZones, which works on the geometry of that
        // read. FreeMemory stands outside the call and so runs on both paths.
        fuzz::Outcome([&] {
            settings.ReadZoneGrid(columns, rows, xll, yll, cellSize, noData);
            settings.RankZones(table.data(), nullptr, columns, rows, noData);
        });
        settings.FreeMemory();
    }
    fuzz::GridReaderModule module(&out);
    module.ReadAll(path);
    return 0;
}
