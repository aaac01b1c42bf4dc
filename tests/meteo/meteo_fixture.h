/*
 * Supplies what a meteorological variable needs in order to be constructed without the whole
 * program: registered grids, a zone table, column ranges, control text and input files in a
 * scratch directory. A test fills a section, writes the files it names through the world, and
 * passes the section's text to Build, which turns it into arguments and calls the constructor. The
 * arguments point into the world's own members, so the world must outlive each variable built from
 * it. Messages collect in the world's output stream, where the tests search for them.
 */
#pragma once
// A small model world for meteorological variables: a 2 x 3 grid with the
// geometry grids registered, a zone table, a control-file section and
// station, regression and grid-list files written on demand.
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "meteo/meteoint.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// A grid owned by the test, indexed [1..rows][1..cols] like the model's.
struct OwnedGrid {
    // Row 0 and column 0 exist but are padding: a 2 x 3 grid takes 3 * 4 = 12 floats, row 2 starts
    // at offset 8, and data()[2][3] is the last element. The row pointers lead into storage, so
    // storage must keep its size and the grid must not be copied.
    OwnedGrid(int rows, int cols, float value) : cols(cols), storage((rows + 1) * (cols + 1), value), rowPtr(rows + 1) {
        for (int r = 0; r <= rows; ++r) rowPtr[r] = &storage[static_cast<std::size_t>(r * (cols + 1))];
    }
    float** data() { return rowPtr.data(); }
    int cols;
    std::vector<float> storage;
    std::vector<float*> rowPtr;
};

// The positional values of a variable's section.
struct MeteoSection {
    int method = 1;
    // Methods that read two station files get two entries here, written in this order.
    std::vector<std::string> stationLines = {"stations.txt"};
    // No file of this name is written; variables that work from station files alone are built
    // without it.
    std::vector<std::string> regressionLines = {"none.reg"};
    std::string resultGrid = "result.asc";
    int writeCode = 0;
    std::string scaling = "1.0";
    std::string statistics = "result.sta 0";
    std::string nodata = "9999";
    std::string scenario = "0";  // SzenUse and what follows it
    std::string idwWeight = "2", idwFraction = "0.5", maxDistance = "100000", slope = "0", ratio = "1";
    std::string lowerLimit = "-1000", lowerReplacement = "-1000", upperLimit = "1000", upperReplacement = "1000";

    // The values are found by position, so a new one has to be inserted exactly where the model
    // reads it. Station lines carry no label, which lets a test append words such as
    // AdditionalColumns=2 to the file name. The scenario goes last because it can run over several
    // lines.
    std::string Text(const std::string& name) const {
        std::string s = "[" + name + "]\n" + std::to_string(method) + "   interpolation method\n";
        for (const auto& l : stationLines) s += l + "\n";
        for (const auto& l : regressionLines) s += l + "   regression file\n";
        s += resultGrid + "   result grid\n" + std::to_string(writeCode) + "   write code\n" + scaling +
             "   scaling\n" + statistics + "   statistics\n" + nodata + "   nodata\n" + idwWeight +
             "   idw weight\n" + idwFraction + "   idw fraction\n" + maxDistance + "   maximum distance\n" + slope +
             "   slope\n" + ratio + "   b/a\n" + lowerLimit + "   lower limit\n" + lowerReplacement +
             "   lower replacement\n" + upperLimit + "   upper limit\n" + upperReplacement +
             "   upper replacement\n" + scenario + "\n";
        return s;
    }
};

// Altitude, x and y stand in the order of the header rows that StationText writes.
struct Station {
    double altitude, x, y;
};

// A station file: header lines, then one row per (hour, values) on 1.1.year.
inline std::string StationText(const std::vector<Station>& stations, const std::vector<std::vector<std::string>>& rows,
                               int additionalColumns = 0, long year = 2004, long firstHour = 0) {
    // The same words serve as headings and as contents of the additional columns, so the data rows
    // hold text there that a reader must skip, not convert.
    std::string extra;
    for (int i = 0; i < additionalColumns; ++i) extra += " c" + std::to_string(i);
    std::ostringstream s;
    s.precision(12);  // coordinates of turned meshes as given
    s << "station data\nYY MM DD HH" << extra;
    for (const Station& st : stations) s << " " << st.altitude;
    s << "\nYY MM DD HH" << extra;
    for (const Station& st : stations) s << " " << st.x;
    s << "\nYY MM DD HH" << extra;
    for (const Station& st : stations) s << " " << st.y;
    s << "\nline five\n";
    // The hour only counts up and the day stays the same, so more than 24 rows from hour 0 would
    // give hours beyond 23.
    long hour = firstHour;
    for (const auto& r : rows) {
        s << year << " 1 1 " << hour++ << extra;
        for (const auto& v : r) s << " " << v;
        s << "\n";
    }
    return s.str();
}

// One binary regression record.
inline std::string RegressionRecord(long year, long month, long day, long hour, const std::vector<float>& v) {
    // Four 8-byte integers and eleven 4-byte floats make 32 + 44 = 76 bytes.
    std::string r(76, '\0');
    const std::int64_t date[4] = {year, month, day, hour};
    // Shifting puts the lowest byte first whatever the byte order of the machine that runs the
    // test.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 8; ++b) r[8 * i + b] = static_cast<char>((static_cast<std::uint64_t>(date[i]) >> (8 * b)) & 0xff);
    for (int i = 0; i < 11; ++i) {
        std::uint32_t bits = 0;
        // Values not given are written as zero, so an empty list gives a record with a date and
        // eleven zeros.
        const float f = i < static_cast<int>(v.size()) ? v[i] : 0.0f;
        std::memcpy(&bits, &f, 4);
        for (int b = 0; b < 4; ++b) r[32 + 4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
    }
    return r;
}

class MeteoWorld {
public:
    // A grid of rows x cols cells of 1000 m, lower-left corner (1000, 2000);
    // CoordX and CoordY hold the cell centres.
    explicit MeteoWorld(int rows = 2, int cols = 3)
        : kRows(rows), kCols(cols), table(gridmaxanzahl + 1), zone(rows, cols, 1), height(rows, cols, 300),
          area(rows, cols, 1), coordX(rows, cols, 0), coordY(rows, cols, 0), stats(kStatisticsTableSize + 1) {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kCols; ++c) {
                // Row 1 is the northernmost. In the default grid cell (1,1) has its centre at x
                // 1500, y 3500 and cell (2,1) at y 2500.
                coordX.data()[r][c] = 1000 + (c - 0.5f) * 1000;
                coordY.data()[r][c] = 2000 + (kRows - r + 0.5f) * 1000;
            }
        }
        // Entries 1 to 5 are taken here, and the test of failed set-ups expects the ones from 6 on
        // to be empty. The file zones.asc is only a name that the variable repeats in its
        // statistics header.
        Register(1, "[zone_grid]", zone.data(), dir.file("zones.asc"));
        Register(2, "[elevation_model]", height.data(), dir.file("zones.asc"));
        Register(3, "RelCellArea", area.data());
        Register(4, "CoordX", coordX.data());
        Register(5, "CoordY", coordY.data());
        // One zone with code 1 covers all cells, so entry 0 and entry 1 carry the same area, 6
        // cells in the default grid.
        zones.zones.assign(2, zone_entry{});
        zones.zones[0].rel_area = kRows * kCols;
        zones.zones[1] = zone_entry{double(kRows * kCols), double(kRows * kCols), 1, 1, double(kRows * kCols)};
        zones.count = 1;
        zones.code_map = {0, 1};
        zones.largest_code = 1;
        ranges.assign(kRows + 1, ColumnRange{1, kCols});
    }

    const int kRows, kCols;

    // Only the pointer is stored, so the grid must stay alive as long as the table is used.
    void Register(int index, const std::string& name, float** data, const std::string& file = "") {
        table[index].internal_name = name;
        table[index].data = data;
        table[index].file_name = file;
    }

    std::string Write(const std::string& name, const std::string& content) const { return dir.write(name, content); }
    std::string Path(const std::string& name) const { return dir.file(name); }

    // Writes the control text to the same file name on every call, and hands out pointers to
    // members, not copies. Changes to startHour, startYear or endYear must therefore be made
    // before this call.
    MeteoArgs Args(const std::string& controlText, const std::string& name = "temperature") {
        MeteoArgs a;
        a.out = &out;
        a.statisticsTable = stats.data();
        a.name = name;
        a.xllcorner = 1000;
        a.yllcorner = 2000;
        a.cellsize = 1000;
        a.nodata = -9999;
        a.controlFile = Write("run.$$$", controlText);
        a.outputInterval = 24;
        a.outputList = {0};
        a.gridTable = table.data();
        // Looked up on each call, so a second variable in the same world gets an entry behind the
        // grids the first one registered.
        a.gridIndex = FirstFreeGridEntry(table.data());
        a.zones = &zones;
        a.validColumnRanges = ranges.data();
        a.ncols = kCols;
        a.nrows = kRows;
        a.startHour = startHour;
        a.startDay = 1;
        a.startMonth = 1;
        a.startYear = startYear;
        a.endHour = 24;
        a.endDay = 31;
        a.endMonth = 12;
        a.endYear = endYear;
        return a;
    }

    // The variable, or null with the code it failed with in *code.
    std::unique_ptr<meteointerpol> Build(const MeteoArgs& a, int* code) {
        std::unique_ptr<meteointerpol> m;
        // Starts at -1 so that the comparison below can hold only if the constructor stored its
        // code before throwing it.
        int error = -1;
        *code = ThrownCode([&] { m = std::make_unique<meteointerpol>(&error, a); });
        if (*code != 0) {
            EXPECT_EQ(error, *code);
        }
        return m;
    }
    std::unique_ptr<meteointerpol> Build(const std::string& controlText, int* code,
                                         const std::string& name = "temperature") {
        return Build(Args(controlText, name), code);
    }

    ScratchDir dir;
    std::vector<MemoryGrid> table;
    OwnedGrid zone, height, area, coordX, coordY;
    ZoneTable zones;
    std::vector<ColumnRange> ranges;
    std::vector<StatisticsEntry> stats;
    std::ostringstream out;
    long startHour = 0, startYear = 2004, endYear = 2004;
};

// Looks grids up in a world's table as any module does.
struct MeteoProbe : modelobject {
    // The table pointer is set by hand, since the base constructor receives only the stream and a
    // text.
    explicit MeteoProbe(MeteoWorld& w) : modelobject(&w.out, "") { GridTable = w.table.data(); }
    int Find(const std::string& name) { return FindGrid(name); }
};

}  // namespace tamsel::test
