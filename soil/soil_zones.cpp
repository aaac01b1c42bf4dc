// The soil model's own subbasins, numbered from the grid "zonegrid_soilmodel".
#include <algorithm>
#include <cstdio>

#include "soil/unsatzon.h"

namespace tamsel {
namespace {

// This limit is tested at the end of CompleteZoneTable, apart from kMaxZones, which stops
// BuildZoneTable while it is still counting; both end with code 4.
constexpr int kMaxSoilSubbasins = 8000;

}  // namespace

// The format must take three strings and a long, in the order control file, object name, zone grid
// file, limit. A log that cannot be opened only gives a warning, so the caller still reaches its
// own throw.
void unsatzonmodellklasse::ZoneTableLog(const char* format, long limit) {
    std::FILE* log = std::fopen("modell.log", "a");
    if (!log) {
        Out() << "warning: error opening log-file modell.log\n";
        return;
    }
    std::fprintf(log, format, controlFilePath.c_str(), objectName_.c_str(), soilZoneFile.c_str(), limit);
    std::fclose(log);
}

// Collects the distinct codes first and numbers them by ascending code afterwards. Cells 7, 3, 7
// first give map[7]=1 and map[3]=2; after the sort, code 3 is subbasin 1 and code 7 is subbasin 2.
void unsatzonmodellklasse::BuildZoneTable() {
    soilZones = ZoneTable{};
    soilZoneGrid = nullptr;
    const int index = RequireGrid("zonegrid_soilmodel");
    soilZoneGrid = GridTable[index].data;
    soilZoneFile = GridTable[index].file_name;
    Out() << "ranking zones from " << soilZoneFile << " for " << objectName_ << "\n";

    std::vector<int> map(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
    std::vector<zone_entry> entries(1);
    entries[0].code = 1.0;
    entries[0].rel_area = 1.0;
    int count = 0;
    int largest = 0;
    ForEachSoilCell([&](int r, int c) {
        const long code = ZoneCodeOf(soilZoneGrid[r][c]);
        if (code < 0 || code > kMaxZoneCode) {
            Out() << "wrong zone index in " << soilZoneFile << "!\n Zones have to range from 0 to " << kMaxZoneCode
                  << "!\n";
            ZoneTableLog("%s: %s: wrong zone index in %s!\n Zones have to range from 0 to %ld!!\n", kMaxZoneCode);
            throw 3;
        }
        int& slot = map[static_cast<std::size_t>(code)];
        if (slot != 0) return;
        if (++count > kMaxZones) {
            Out() << "too much zones in " << soilZoneFile << ", (max. " << kMaxZones << "!)\n";
            ZoneTableLog("%s: %s: Zu viele Zonen in %s, es duerfen maximal %ld sein!\n", kMaxZones);
            throw 4;
        }
        largest = std::max(largest, static_cast<int>(code));
        // For now the slot only marks the code as seen; the final number is written after the
        // sort.
        slot = count;
        zone_entry& e = entries.emplace_back();
        // The rounded code, so that every look-up by the rounded cell value
        // finds the subbasin again.
        e.code = static_cast<double>(code);
    });

    // Entry 0 stays out of the sort because it stands for the whole area, and index 0 means "no
    // subbasin" in the map.
    std::sort(entries.begin() + 1, entries.end(),
              [](const zone_entry& a, const zone_entry& b) { return a.code < b.code; });
    for (int i = 1; i <= count; ++i) map[static_cast<std::size_t>(entries[static_cast<std::size_t>(i)].code)] = i;

    soilZones.zones = std::move(entries);
    // The map is cut behind the largest code, so codes 3 and 7 leave 8 elements.
    soilZones.code_map.assign(map.begin(), map.begin() + largest + 1);
    soilZones.count = count;
    soilZones.largest_code = largest;
    // Set last, so a throw above leaves zoneTable as it was.
    zoneTable = &soilZones;
}

// Needs the grid and code map from BuildZoneTable. Cell weights of 3 and 1 in two subbasins give
// relative areas of 0.75 and 0.25; without RelCellArea each cell weighs 1.
void unsatzonmodellklasse::CompleteZoneTable() {
    ForEachSoilCell([&](int r, int c) {
        const int i = SubbasinIndexOf(soilZones, soilZoneGrid[r][c]);
        if (i == 0) return;
        zone_entry& e = soilZones.zones[static_cast<std::size_t>(i)];
        const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
        e.cell_count += 1;
        e.weight_sum += w;
        e.weight_sum2 += w;
    });
    float total = 0;
    for (int i = 1; i <= soilZones.count; ++i) total += static_cast<float>(soilZones.zones[static_cast<std::size_t>(i)].weight_sum);
    // Also keeps the division by total below from dividing by zero.
    if (soilZones.count == 0 || total == 0) {
        Out() << "all cells in " << soilZoneFile << " are NODATA!\n";
        throw 7;
    }
    for (int i = 1; i <= soilZones.count; ++i) {
        zone_entry& e = soilZones.zones[static_cast<std::size_t>(i)];
        e.rel_area = e.weight_sum / total;
    }
    const float area = cellsize * (total * cellsize);
    // Unlike the other entries, entry 0 holds an absolute area: 50 full cells with a cellsize of
    // 100 give 500000 / 1000000 = 0.5.
    soilZones.zones[0].rel_area = static_cast<double>(area) / 1000000.0;
    if (soilZones.count > kMaxSoilSubbasins) {
        Out() << "too much subbasins (" << soilZones.count << ") in " << objectName_ << " (max. " << kMaxSoilSubbasins
              << "). Ende!\n";
        throw 4;
    }
}

}  // namespace tamsel
