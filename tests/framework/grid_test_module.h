#pragma once
// A module with a grid table of its own and settable geometry and dates, for
// the tests of the grid table, grid files and grid output.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

class GridModule : public modelobject {
public:
    GridModule(std::ostream* out, int cols, int rows, float nd = -9999.0f) : modelobject(out, "") {
        objectName_ = "grid_test";
        table.assign(gridmaxanzahl + 1, MemoryGrid());
        GridTable = table.data();
        ncols = cols;
        nrows = rows;
        cellsize = 1000;
        nodata = nd;
    }
    ~GridModule() override {
        for (int i = 1; i <= gridmaxanzahl; ++i) UnregisterGrid(i);
        for (float** g : owned) free_matrix(g, 1, nrows, 1, ncols);
    }

    // A grid of the module's geometry, released with the module.
    float** NewGrid(float fill = 0) {
        float** g = matrix(1, nrows, 1, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = fill;
        owned.push_back(g);
        return g;
    }
    void Adopt(float** g) { owned.push_back(g); }

    // Zone grid at entry 1 and the column ranges taken from it; cells given
    // by "inside" (row-major, rows x cols of 0/1) hold zone 1.
    float** SetZones(const std::vector<int>& inside, const std::string& fileName = "zones.grd") {
        float** z = NewGrid(nodata);
        ranges.assign(static_cast<std::size_t>(nrows) + 1, ColumnRange{});
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!inside[static_cast<std::size_t>((r - 1) * ncols + (c - 1))]) continue;
                z[r][c] = 1;
                ColumnRange& cr = ranges[static_cast<std::size_t>(r)];
                if (cr.first == 0) cr.first = c;
                cr.last = c;
            }
        }
        RegisterGrid(1, fileName, z, nullptr, 1, "[zone_grid]", 0);
        ValidColumnRanges = ranges.data();
        return z;
    }
    void AllInside() { SetZones(std::vector<int>(static_cast<std::size_t>(nrows * ncols), 1)); }

    void SetCorner(float x, float y) {
        xllcorner = x;
        yllcorner = y;
    }
    void SetCellSize(float cs) { cellsize = cs; }
    void SetRelCellArea(float** w) { RelCellArea = w; }
    void SetDate(long hour, long day, long month, long year) {
        actHour = hour;
        actDay = day;
        actMonth = month;
        actYear = year;
    }
    void SetHourShift(float minutes) {
        min_to_int_end = minutes;
        HourShift = minutes / 60.0f;
    }
    void SetRanges(std::vector<ColumnRange> r) {
        ranges = std::move(r);
        ValidColumnRanges = ranges.data();
    }
    const float* Header() const { return gridHeader; }
    MemoryGrid& Entry(int i) { return table[static_cast<std::size_t>(i)]; }
    int Cols() const { return ncols; }
    int Rows() const { return nrows; }

    std::vector<MemoryGrid> table;
    std::vector<ColumnRange> ranges;
    std::vector<float**> owned;
};

// The little-endian floats of a file, from a byte offset on.
inline std::vector<float> FileFloats(const std::string& path, std::size_t offset = 0) {
    const std::string bytes = ReadFile(path);
    std::vector<float> v;
    for (std::size_t i = offset; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t u = 0;
        for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
        float f;
        std::memcpy(&f, &u, 4);
        v.push_back(f);
    }
    return v;
}

// Little-endian bytes of floats, as a grid file holds them.
inline std::string FloatBytes(const std::vector<float>& values) {
    std::string s;
    for (float f : values) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
    }
    return s;
}

}  // namespace tamsel::test
