// The zone grid, the lists of standard and variable grids and the run's
// zone table.
#include "control/zonegrid.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "control/defaultini.h"
#include "framework/gridfile.h"
#include "framework/interrupt.h"

namespace tamsel {
namespace {

constexpr std::size_t kMaxPath = 1200;
constexpr std::size_t kMaxInternalName = 100;
constexpr int kLastUsableEntry = gridmaxanzahl - 1;  // entry 500 is refused by the registration

static_assert(std::endian::native == std::endian::little, "binary grids are little-endian floats");

// One grid-list line: file name, internal name, then the numbers of that line
// only, so that a line short of a value is reported instead of borrowing it
// from the next line.
struct GridListLine {
    std::string file, name;
    int fill = 0;
    float defaultValue = 0;
    int values = 0;  // how many of the four were read
};

GridListLine ReadGridListLine(std::FILE* f) {
    int ch = std::getc(f);
    while (ch != EOF && std::isspace(static_cast<unsigned char>(ch))) ch = std::getc(f);
    std::string line;
    while (ch != EOF && ch != '\n') {
        line.push_back(static_cast<char>(ch));
        ch = std::getc(f);
    }
    GridListLine g;
    std::istringstream in(line);
    if (!(in >> g.file)) return g;
    g.values = 1;
    if (!(in >> g.name)) return g;
    g.values = 2;
    std::string rest;
    std::getline(in, rest);
    const int n = std::sscanf(rest.c_str(), "%d%f", &g.fill, &g.defaultValue);
    g.values += n > 0 ? n : 0;
    return g;
}

// One line of a grid list, refused with the control-file error of its item
// when it holds fewer than `needed` values or a name over its limit (names
// are refused rather than cut).
GridListLine ReadGridListEntry(modelobject& m, std::FILE* f, int needed, const std::string& item,
                               const char* section, int j) {
    GridListLine g = ReadGridListLine(f);
    if (g.values < needed) m.ControlFileError(item, m.ModuleName());
    if (g.file.size() > kMaxPath) {
        m.Out() << section << ", grid " << j << ": file name longer than " << kMaxPath << " characters\n";
        m.ControlFileError(item, m.ModuleName());
    }
    if (g.name.size() > kMaxInternalName) {
        m.Out() << section << ", grid " << j << ": internal name longer than " << kMaxInternalName
                << " characters\n";
        m.ControlFileError(item, m.ModuleName());
    }
    return g;
}

}  // namespace

void RankZoneGrid(std::ostream& out, const std::string& zoneFile, const float* const* zone,
                  const float* const* relCellArea, int columns, int rows, float noData, float cellSize,
                  ZoneTable& table, std::vector<ColumnRange>& ranges) {
    std::vector<bool> seen(kMaxZoneCode + 1, false);
    std::vector<float> firstValue(kMaxZoneCode + 1, 0.0f);
    ranges.assign(static_cast<std::size_t>(std::max(rows, 0)) + 1, ColumnRange{});
    ranges[0] = ColumnRange{0, 0};
    int count = 0;
    int largest = 0;

    for (int r = 1; r <= rows; ++r) {
        ColumnRange range;
        for (int c = 1; c <= columns; ++c) {
            const float v = zone[r][c];
            if (v == noData) continue;
            // Any other value is meant as a code: one below the nodata value
            // (or NaN) is refused here, so it cannot drop out of the
            // catchment unnoticed.
            if (!IsValidCell(v, noData) || !(v >= 0.0f && v < static_cast<float>(kMaxZoneCode) + 1.0f)) {
                out << "invalid zone code in " << zoneFile << "!\n (codes has to be between 0 and " << kMaxZoneCode
                    << ")!\n";
                throw 3;
            }
            if (range.first == 0) range.first = c;
            range.last = c;
            const int code = static_cast<int>(v);
            if (!seen[code]) {
                if (++count > kMaxZones) {
                    out << "too much zones in " << zoneFile << ", (max. " << kMaxZones << ")!\n";
                    throw 4;
                }
                largest = std::max(largest, code);
                seen[code] = true;
                firstValue[code] = v;
            }
        }
        ranges[r] = range;
    }

    table.zones.assign(static_cast<std::size_t>(count) + 1, zone_entry{});
    table.code_map.assign(static_cast<std::size_t>(largest) + 1, 0);
    table.count = count;
    table.largest_code = largest;
    int position = 0;
    for (int code = 0; code <= largest; ++code) {
        if (!seen[code]) continue;
        table.code_map[code] = ++position;
        table.zones[position].code = firstValue[code];
    }

    for (int r = 1; r <= rows; ++r) {
        for (int c = ranges[r].first; c >= 1 && c <= ranges[r].last; ++c) {
            const float v = zone[r][c];
            if (!IsValidCell(v, noData)) continue;
            zone_entry& z = table.zones[table.code_map[static_cast<int>(v)]];
            const double w = relCellArea ? relCellArea[r][c] : 1.0;
            z.cell_count += 1;
            z.weight_sum += w;
            z.weight_sum2 += w;
        }
    }

    float total = 0;
    for (int i = 1; i <= count; ++i) total += static_cast<float>(table.zones[i].weight_sum);
    if (count == 0 || total == 0) {
        out << "all cells in the zone grid " << zoneFile << " are NODATA!\n";
        throw 7;
    }
    for (int i = 1; i <= count; ++i) table.zones[i].rel_area = table.zones[i].weight_sum / total;
    const float area = cellSize * (total * cellSize);
    table.zones[0].rel_area = static_cast<double>(area) / 1000000.0;
}

void defaultini::ReadGridList() {
    std::FILE* f = controlFile.get();
    FindSection("[zone_grid]", true);
    ReadParameter(f, "%s", &GridTable[1].file_name, " Name fuer ", nullptr, kMaxPath);
    GridTable[1].internal_name = "[zone_grid]";
    FindSection("[elevation_model]", true);
    ReadParameter(f, "%s", &GridTable[2].file_name, " Name fuer ", nullptr, kMaxPath);
    GridTable[2].internal_name = "[elevation_model]";
    lastEnteredGrid = 2;

    FindSection("[standard_grids]", true);
    int count = 0;
    ReadParameter(f, "%d", &count, "Anzahl der Grids fuer ");
    if (count < 0) {
        Out() << "error in control file, [standard_grids]: the number of grids must not be negative (" << count
              << ")\n";
        throw 17;
    }
    // Checked before any entry is touched, so nothing lands beyond the table.
    if (count > kLastUsableEntry - 2) {
        Out() << "error in control file, [standard_grids]: " << count << " grids do not fit the grid table\n";
        Out() << "no free grid in memory,(max. " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    gridCount = count;
    fillCodes.assign(static_cast<std::size_t>(count) + 3, 0);
    for (int j = 1; j <= count; ++j) {
        const std::string item = "\nFehler beim Lesen des Standard-Gridnamens oder des Groessenbezeichners " +
                                 std::to_string(j) + " in\n";
        const GridListLine g = ReadGridListEntry(*this, f, 3, item, "[standard_grids]", j);
        MemoryGrid& e = GridTable[j + 2];
        e.file_name = g.file;
        e.internal_name = g.name;
        lastEnteredGrid = j + 2;
        fillCodes[j + 2] = g.fill;
    }
}

void defaultini::ReadZoneGrid(int& columns, int& rows, float& xll, float& yll, float& cellSize, float& noData) {
    const std::string& path = GridTable[1].file_name;
    IgnoreInterrupts();
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        Out() << "error opening " << path << "\n";
        throw 21;
    }
    GridFileReader reader(f.get());
    float header[12] = {};
    if (!reader.ReadHeader(header)) {
        Out() << "error reading " << path << "\n";
        throw 22;
    }
    // The header sizes every grid of the run: they must make a grid, and the
    // file must hold it, before anything of that size is made.
    const float maxSize = 1.0e8f;
    if (!(header[0] >= 1.0f && header[0] < maxSize) || !(header[1] >= 1.0f && header[1] < maxSize)) {
        Out() << "error reading " << path << ": " << header[0] << " columns and " << header[1]
              << " rows make no grid\n";
        throw 22;
    }
    // The object's geometry is the zone grid's whatever the caller passed
    // for the results: the grids of the run are made and released with it.
    ncols = columns = static_cast<int>(std::floor(header[0]));
    nrows = rows = static_cast<int>(std::floor(header[1]));
    if (!reader.CanHold(rows, columns)) {
        Out() << "error reading grid " << path << ": the file is too short for the " << columns << " columns and "
              << rows << " rows of its header\n";
        throw 22;
    }
    // Zone codes are 0 and up, so only a negative nodata value keeps the
    // catchment test apart from the codes.
    if (!(header[5] < 0.0f)) {
        Out() << "error reading " << path << ": the nodata value " << header[5]
              << " is not negative; zone codes are 0.." << kMaxZoneCode << " and the nodata value must be negative\n";
        throw 22;
    }
    xllcorner = xll = header[2];
    yllcorner = yll = header[3];
    cellsize = cellSize = header[4];
    nodata = noData = header[5];

    float** data = AllocateGrid();
    GridTable[1].data = data;
    for (int r = 1; r <= rows; ++r) {
        if (reader.ReadValues(&data[r][1], static_cast<std::size_t>(columns)) != static_cast<std::size_t>(columns)) {
            Out() << "error reading grid " << path << "\n";
            throw 22;
        }
    }
    if (std::fclose(f.release()) != 0) {
        Out() << "error closing grid " << path << "\n";
        throw 23;
    }
    ResetInterruptHandler();
}

void defaultini::ReadVariableGrids() {
    if (!OpenControlFile()) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 21;
    }
    std::FILE* f = controlFile.get();
    FindSection("[variable_grids]", true);
    int count = 0;
    ReadParameter(f, "%d", &count, " number of variable grids ");
    if (count < 0) {
        Out() << "error in control file, [variable_grids]: the number of grids must not be negative (" << count
              << ")\n";
        throw 17;
    }
    int first = 0;
    if (count > 0) {
        for (int i = 1; i <= kLastUsableEntry && first == 0; ++i) {
            if (GridTable[i].file_name.empty()) first = i;
        }
        if (first == 0) {
            Out() << "no free grid found in memory (an Position " << gridmaxanzahl << ")\n";
            throw 12;
        }
        // Checked before any grid is read or any flag is made, so nothing
        // lands beyond the table and a huge count allocates nothing.
        if (count > kLastUsableEntry - 2 - gridCount) {
            Out() << "error in control file, [variable_grids]: " << count << " grids do not fit the grid table\n";
            Out() << "no free grid in memory,(max. " << gridmaxanzahl << ")!\n";
            throw 12;
        }
    }
    readFlags.assign(static_cast<std::size_t>(count) + 1, 0);
    if (count > 0) {
        firstVariableGrid = first;
        for (int j = 1; j <= count; ++j) {
            const int index = gridCount + 2 + j;
            const std::string item = "\nfile for vargrid " + std::to_string(j) +
                                     " or the identifier or the fillcode or the defaultvalue (which is new in "
                                     "version 7.7) in ";
            const GridListLine g = ReadGridListEntry(*this, f, 4, item, "[variable_grids]", j);
            int writeCode = 0;
            ReadParameter(f, "%d", &writeCode, "Writegrid for a variable grid ");
            ReadParameter(f, "%d", &readFlags[j], "Readgrid for a variable grid ");

            RegisterGrid(index, g.file, nullptr, nullptr, 0, g.name, writeCode);
            lastEnteredGrid = index;
            float** data = nullptr;
            if (readFlags[j] == 1) {
                ReadGrid(g.file, data, g.fill, true, true);
                AdoptGrid(data);
            } else {
                data = AllocateGrid();
                for (int r = 1; r <= nrows; ++r) {
                    for (int c = 1; c <= ncols; ++c) data[r][c] = InsideCatchment(r, c) ? g.defaultValue : nodata;
                }
            }
            GridTable[index].data = data;
            if (g.name == "soil_storage") soilStorage = data;
        }
    }
    gridCount += count;
    variableGridCount = count;
    CloseControlFile();
}

void defaultini::RankZones(MemoryGrid* table, float** relativeArea, int& columns, int& rows, float& noData) {
    const std::string& file = table[1].file_name;
    Out() << "ranking zones from " << file << " for " << objectName_ << "\n";
    RankZoneGrid(Out(), file, table[1].data, relativeArea, columns, rows, noData, cellsize, zones, validColumns);
    zoneTable = &zones;
    ValidColumnRanges = validColumns.data();
}

}  // namespace tamsel
