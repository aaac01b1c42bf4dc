#pragma once
// Small control files and grids for the settings object's tests.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/gridtable.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// The land-use grid that every run needs: created on the catchment with the
// code 1 of the one land-use type in the tests' tables, never written.
inline const std::string kLanduseGridLines = "landuse.grd landuse 0 1\n0\n0\n";
// The albedo grid that the vegetation grids need, created on the catchment.
inline const std::string kAlbedoGridLines = "albedo.grd albedo 0 0.2\n0\n0\n";

// The lines of "[variable_grids]" (the count line first, free text after the
// count allowed) with the grid of gridLines added as the last one.
inline std::string WithVariableGrid(const std::string& variableGrids, const std::string& gridLines) {
    const std::size_t end = variableGrids.find('\n');
    const std::string countLine = variableGrids.substr(0, end);
    std::size_t digits = 0;
    const long long count = std::stoll(countLine, &digits);
    const std::string rest = end == std::string::npos ? std::string("\n") : variableGrids.substr(end);
    return std::to_string(count + 1) + countLine.substr(digits) + rest + gridLines;
}

// A whole "[variable_grids]" section with the land-use and albedo grids after
// the given grids.
inline std::string VariableGridsSection(const std::string& variableGrids = "0\n") {
    const std::string withLanduse = WithVariableGrid(variableGrids, kLanduseGridLines);
    return "[variable_grids]\n" + WithVariableGrid(withLanduse, kAlbedoGridLines);
}

// The sections of a control file that the settings object reads, each
// holding the lines after its header.
struct ControlSections {
    std::string outputInterval = "24\n0\n1\n60\n";
    std::string outputList = "0\n";
    std::string coordinates = "49.6\n6.1\n15\n0\n";
    std::string meteoCount = "0\n";
    std::string meteoNames;
    std::string modelTime = "0\n1\n1\n2004\n24\n31\n12\n2004\n";
    std::string gridDir;  // prefix of the default grid names
    std::string zoneGrid;   // default: gridDir + "zones.asc"
    std::string elevation;  // default: the zone grid
    std::string standardGrids = "0\n";
    std::string variableGrids = "0\n";
    // added to the variable grids as the last one; empty for a run without it
    std::string landuseGrid = kLanduseGridLines;
    // added after it; empty for a run without it
    std::string albedoGrid = kAlbedoGridLines;
    // irrigation and tracer tables
    std::string irrigation = "0\n60\n";  // also the irrigation module's section
    std::string irrigationTable;  // no "[irrigation_table]" section when empty
    std::string substanceTransport = "0\n";
    // Derived geometry and regression regions; the distance section is
    // written only when it is set.
    std::string radiationCorrection = "0\n60\n";
    std::string regionTransitionDistance;
    // Parameter tables: one land-use type as a one-line entry.
    std::string landuseTable = "1\n1 grass 0.2 80 80 70 60 55 50 50 55 60 70 80 80 110 140 250 300 1 2 3 2 0.02 0.03 0.04 0.03 0.8 0.9 0.95 0.9 0.2 0.3 0.4 0.3 1 3.45\n";
    // one soil type, a one-line entry of 5 layers
    std::string soilTable = "1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 0.1 1000 1\n";
    // precipitation correction: switch, threshold, rain and snow constants and slopes
    std::string precipitationCorrection = "0\n0\n1\n0\n1\n0\n";

    std::string Text() const {
        const std::string zones = zoneGrid.empty() ? gridDir + "zones.asc\n" : zoneGrid;
        const std::string heights = elevation.empty() ? zones : elevation;
        return "[output_interval]\n" + outputInterval + "[output_list]\n" + outputList + "[coordinates]\n" +
               coordinates + "[meteo_data_count]\n" + meteoCount + "[meteo_names]\n" + meteoNames +
               "[model_time]\n" + modelTime + "[zone_grid]\n" + zones + "[elevation_model]\n" + heights +
               "[standard_grids]\n" + standardGrids + "[variable_grids]\n" +
               VariableGridLines() +
               IrrigationAndTracerSections() + GeometrySections() +
               ParameterTableSections() + MeteoSections();
    }
    std::string VariableGridLines() const {
        std::string lines = landuseGrid.empty() ? variableGrids : WithVariableGrid(variableGrids, landuseGrid);
        return albedoGrid.empty() ? lines : WithVariableGrid(lines, albedoGrid);
    }
    std::string IrrigationAndTracerSections() const {
        return "[irrigation]\n" + irrigation +
               (irrigationTable.empty() ? std::string() : "[irrigation_table]\n" + irrigationTable) +
               "[substance_transport]\n" + substanceTransport;
    }
    std::string GeometrySections() const {
        return "[radiation_correction]\n" + radiationCorrection +
               (regionTransitionDistance.empty() ? std::string()
                                                 : "[region_transition_distance]\n" + regionTransitionDistance);
    }
    std::string ParameterTableSections() const {
        return "[landuse_table]\n" + landuseTable + "[soil_table]\n" + soilTable;
    }
    std::string MeteoSections() const {
        return "[precipitation_correction]\n" + precipitationCorrection;
    }
};

// Rows are given from the top (row 1) down.
inline std::string AsciiGrid(const std::vector<std::vector<float>>& rows, float cellSize = 1000,
                             float noData = -9999) {
    std::ostringstream s;
    s << "ncols " << rows[0].size() << "\nnrows " << rows.size() << "\nxllcorner 1000\nyllcorner 2000\ncellsize "
      << cellSize << "\nNODATA_value " << noData << "\n";
    for (const auto& row : rows) {
        for (float v : row) s << " " << v;
        s << "\n";
    }
    return s.str();
}

inline std::string BinaryGrid(const std::vector<std::vector<float>>& rows, float cellSize = 1000,
                              float noData = -9999) {
    std::vector<float> values = {static_cast<float>(rows[0].size()), static_cast<float>(rows.size()), 1000, 2000,
                                 cellSize, noData, 0, 0, 0, 0, 0, 0};
    for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The settings object with its own grid table, stepped by the test.
struct SettingsRun {
    std::vector<MemoryGrid> table = std::vector<MemoryGrid>(gridmaxanzahl + 1);
    std::ostringstream out;
    std::unique_ptr<defaultini> settings;
    int calls = 0;
    bool done = false;

    explicit SettingsRun(const std::string& controlPath) {
        int error = 0;
        settings = std::make_unique<defaultini>(&error, &out, controlPath, 2, table.data());
    }
    ~SettingsRun() { settings->FreeMemory(); }

    // Calls InitStep until completion or maxCalls calls; returns the code thrown, else 0.
    int Steps(int maxCalls = 100) {
        return ThrownCode([&] {
            while (!done && calls < maxCalls) {
                ++calls;
                settings->InitStep(&done);
            }
        });
    }
    defaultini* operator->() { return settings.get(); }
};

}  // namespace tamsel::test
