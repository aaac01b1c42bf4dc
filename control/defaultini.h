#pragma once
// Settings object of one run: preprocesses the control file, reads the
// global settings step by step, owns the parameter tables and input grids.
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/statistics_table.h"

namespace tamsel {

struct landuse_entry;
struct soil_entry;
struct irrigation_entry;
struct multilayer_landuse_entry;
struct region_entry;

// A "$set" symbol of the control file: the name includes its leading "$",
// the value is stored already expanded.
struct ControlFileSymbol {
    std::string name;
    std::string value;
};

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
    // Writes the preprocessed copy of the control file at inputPath and
    // leaves the copy's name in outputPath.
    virtual void CompileSymbols(const std::string& inputPath, std::string& outputPath);
    // Comment cut, symbol substitution and "//" removal on one text, in place.
    virtual std::string& SubstituteSymbols(std::string& text, int lineNumber,
                                           const std::vector<ControlFileSymbol>& symbols);
    // Name of the preprocessed copy: the extension of the last path
    // component (not a leading "." of a bare file name) becomes ".$$$".
    static std::string PreprocessedCopyName(const std::string& path);
    // A text longer than a line may be, once expanded, is error 17.
    std::string& CheckLength(std::string& text, int lineNumber);
    // ---- end preprocessor ----

    // ---- zone grid and grid lists (zonegrid.cpp) ----
    virtual void ReadGridList();
    virtual void ReadZoneGrid(int& columns, int& rows, float& xll, float& yll, float& cellSize, float& noData);
    virtual void ReadVariableGrids();
    virtual void RankZones(MemoryGrid* table, float** relCellArea, int& columns, int& rows, float& noData);
    // ---- end zone grid ----

    // ---- operations of the later initialisation steps, empty until they are built ----
    virtual void ReadMultilayerLanduseTable(int mode) { (void)mode; }
    virtual void ReadLanduseTable(int mode) { (void)mode; }
    virtual void ReadSoilTable(int mode) { (void)mode; }
    virtual void ReadIrrigationTable(int mode) { (void)mode; }
    virtual void ReadRadiationCorrectionSwitch() {}
    virtual void CheckCellSizes() {}
    virtual void CreateCoordinateGrids() {}
    virtual float GetMaxElevation() { return maxElevation; }
    virtual float GetGridMaximum(int index) { (void)index; return 0.0f; }
    virtual void CheckLanduseCodes(int index) { (void)index; }
    virtual void CreateLanduseLayerGrids() {}
    virtual void CreateVegetationGrids(int layerCount) { (void)layerCount; }
    virtual void CheckIrrigationCodes(int index) { (void)index; }
    virtual void CheckSoilCodes(int index) { (void)index; }
    virtual void CalculateTopography() {}
    virtual void CheckGlacierZones() {}
    virtual void SetupRegressionRegions() {}
    virtual void ReadExternalCoupling() {}
    // ---- end later steps ----

    // ---- time-loop services: vegetation update and external coupling (empty until built) ----
    virtual void UpdateVegetation(long hour, long day, long month, long year, int timeStepMinutes) {
        (void)hour, (void)day, (void)month, (void)year, (void)timeStepMinutes;
    }
    virtual bool IsCouplingActive() { return false; }
    virtual std::string GetSemaphoreFileName() { return std::string(); }
    virtual std::string GetOutSemaphoreFileName() { return std::string(); }
    virtual std::string GetOutSemaphoreContent() { return std::string(); }
    virtual long GetCouplingWaitInterval() { return 100; }
    virtual char GetCouplingMode() { return 'I'; }
    virtual void LinkCouplingGrids(StatisticsEntry* table, int size) { (void)table, (void)size; }
    virtual void ReadExternalGrids(long year, long month, long day, long hour) {
        (void)year, (void)month, (void)day, (void)hour;
    }
    virtual void AccumulateCouplingOutput() {}
    virtual void WriteCouplingOutput(long day, long month, long year, int endOfDay, int endOfMonth, int endOfYear) {
        (void)day, (void)month, (void)year, (void)endOfDay, (void)endOfMonth, (void)endOfYear;
    }
    virtual bool HasExternalGWTable() { return false; }
    virtual int GetExternalTimeStep() { return 0; }
    // ---- end time-loop services ----

    ~defaultini() override;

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
    const ZoneTable& Zones() const { return zones; }
    const std::vector<ColumnRange>& ValidColumns() const { return validColumns; }
    int GridCount() const { return gridCount; }
    int VariableGridCount() const { return variableGridCount; }
    int FirstVariableGrid() const { return firstVariableGrid; }
    float** SoilStorage() const { return soilStorage; }
    float** ZoneGrid() const { return zoneGrid; }
    float** ElevationModel() const { return elevationModel; }
    float** RelativeCellArea() const { return relCellArea; }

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
    // Closes the control file when it is open; a failed close reports
    // failureText and the path, then 11.
    void CloseControlFileOrFail(const char* failureText, const std::string& path);

    int mode = 2;
    int stepCounter = 0;
    std::string nameBuffer;
    GeneralSettings general;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    // A model-sized grid that this object owns until its release.
    float** AllocateGrid();
    void AdoptGrid(float** grid);
    void ReleaseOwnedGrids();

    // Grids this object owns besides the zone grid and the elevation model
    // (table entries 3 .. gridCount + 2).
    int gridCount = 0;
    int variableGridCount = 0;
    int firstVariableGrid = 0;
    std::vector<int> fillCodes;      // per table entry 0 .. gridCount + 2
    std::vector<int> readFlags;      // [1..variableGridCount]
    int lastEnteredGrid = 0;         // highest table entry this object filled
    std::vector<float**> ownedGrids;
    bool released = false;

    float** zoneGrid = nullptr;
    float** elevationModel = nullptr;
    float** relCellArea = nullptr;
    float** soilStorage = nullptr;
    float maxElevation = 0;
    int irrigationSwitch = 0;
    int landuseLayerCount = 1;
    std::vector<float**> landuseLayers = std::vector<float**>(1, nullptr);

    ZoneTable zones;
    std::vector<ColumnRange> validColumns;  // [0..rows], element 0 (0, 0)
};

}  // namespace tamsel
