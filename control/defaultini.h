#pragma once
// Settings object of one run: preprocesses the control file, reads the
// global settings step by step, owns the parameter tables and input grids.
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "framework/modelobject.h"

namespace tamsel {

struct landuse_entry;
struct soil_entry;
struct irrigation_entry;
struct multilayer_landuse_entry;
struct region_entry;

// The general settings of "[output_interval]", "[output_list]",
// "[coordinates]", "[meteo_data_count]" and "[meteo_names]".
struct GeneralSettings {
    int outputInterval = 0;
    int stationMessages = 0;
    int outputMeasure = 0;
    float minToIntEnd = 0;
    int meteoCount = 0;
    float latitude = 0, longitude = 0, meridian = 0, timeShift = 0;
    std::vector<std::string> meteoNames;  // [1..meteoCount]
    int outputListCount = 0;
    std::vector<int> outputList;  // [1..count], empty when count <= 0
};

// Everything the run object takes over from the settings object at once.
struct RunSettings {
    std::string preprocessedPath;
    GeneralSettings general;
    int gridCount = 0;
    const ZoneTable* zones = nullptr;
    const ColumnRange* validColumnRanges = nullptr;  // [1..rows]
    const region_entry* regions = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    const int* regionCodeMap = nullptr;
    int ncols = 0, nrows = 0;
    float xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    long endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    landuse_entry* landuse = nullptr;
    soil_entry* soil = nullptr;
    irrigation_entry* irrigation = nullptr;
    multilayer_landuse_entry* multilayer = nullptr;
};

class defaultini : public modelobject {
public:
    defaultini(int* error, std::ostream* out, const std::string& controlFilePath, int mode, MemoryGrid* gridTable);

    int InitStep(bool* done);
    int GetSettings(RunSettings& settings);
    virtual void ReadGeneralSettings(const std::string& path, GeneralSettings& s);
    virtual void ReadModelTime();
    virtual void UpdateVariableGrids(long hour, long day, long month, long year);
    void FreeMemory() override;

    // ---- control-file preprocessor (preprocessor.cpp) ----
    // ---- end preprocessor ----

    static constexpr int kStepCount = 23;  // steps 0..22, then the completion call
    int StepCounter() const { return stepCounter; }
    const GeneralSettings& General() const { return general; }
    long StartYear() const { return startYear; }
    long StartMonth() const { return startMonth; }
    long StartDay() const { return startDay; }
    long StartHour() const { return startHour; }
    long EndYear() const { return endYear; }
    long EndMonth() const { return endMonth; }
    long EndDay() const { return endDay; }
    long EndHour() const { return endHour; }

private:
    using Step = void (defaultini::*)();
    static const std::array<Step, kStepCount>& Steps();

    void StepGeneralSettings();
    void StepOpenAndGridList();
    void StepModelTime();
    void StepLanduseTables();
    void StepSoilTable();
    void StepIrrigationAndClose();
    void StepZoneGrid();
    void StepGrids();
    void StepRelCellArea();
    void StepRankZones();
    void StepCellSizes();
    void StepCoordinateGrids();
    void StepElevation();
    void StepLanduseCodes();
    void StepVegetationGrids();
    void StepIrrigationCodes();
    void StepSoilCodes();
    void StepNothing() {}
    void StepTopography();
    void StepGlacierZones();
    void StepRegressionRegions();
    void StepExternalCoupling();
    void Complete(bool* done);

    int mode = 2;
    int stepCounter = 0;
    std::string nameBuffer;
    GeneralSettings general;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    int gridCount = 0;
    int variableGridCount = 0;
    int firstVariableGrid = 0;
    ZoneTable zones;
    std::vector<ColumnRange> validColumns;
};

}  // namespace tamsel
