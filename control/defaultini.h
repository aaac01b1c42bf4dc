#pragma once
// Settings object of one run: preprocesses the control file, reads the
// global settings step by step, owns the parameter tables and input grids.
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "control/coupling.h"
#include "control/irrigation_table.h"
#include "control/region_table.h"
#include "control/soil_table.h"
#include "control/vegetation.h"
#include "framework/modelobject.h"
#include "framework/statistics_table.h"

namespace tamsel {

struct landuse_entry;
struct soil_entry;
struct multilayer_landuse_entry;
struct GridCodeCheck;  // gridcodes.cpp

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

    // ---- irrigation table (irrigation_table.cpp) ----
    virtual void ReadIrrigationTable(int mode);
    // Prints the help text of the schemes and fails with 29.
    [[noreturn]] virtual void IrrigationSchemeError(int entry);
    int IrrigationSwitch() const { return irrigationSwitch; }
    // [0..n]; empty while irrigation is off.
    const std::vector<irrigation_entry>& IrrigationTable() const { return irrigationTable; }
    // ---- end irrigation table ----
    // ---- derived geometry grids (geometry.cpp) and regression regions (regions.cpp) ----
    virtual void ReadRadiationCorrectionSwitch();
    virtual void CheckCellSizes();
    virtual void CreateCoordinateGrids();
    virtual float GetGridMaximum(int index);
    virtual void CalculateTopography();
    // Sets the cell to the mean of its valid neighbours; unchanged without one.
    virtual void FillFromNeighbours(int row, int column, float** grid);
    virtual void SetupRegressionRegions();
    virtual void RankRegions(int index);
    virtual void CreateRegionWeightGrids();
    int RadiationCorrectionSwitch() const { return radiationSwitch; }
    int RegionCount() const { return regionCount; }
    int LargestRegionCode() const { return largestRegionCode; }
    const std::vector<region_entry>& RegionTable() const { return regionTable; }
    const std::vector<int>& RegionCodeMap() const { return regionCodeMap; }
    double TransitionDistance() const { return transitionDistance; }
    // ---- end derived grids and regions ----
    // ---- land-use tables (landuse_table.cpp) ----
    // The optional "[multilayer_landuse]" section; without it there is no table.
    virtual void ReadMultilayerLanduseTable(int mode);
    // The required "[landuse_table]" section.
    virtual void ReadLanduseTable(int mode);
    // ---- end land-use tables ----
    // ---- soil table (soil_table.cpp) ----
    // Reads "[soil_table]" into entries 0..n; entry 0 holds n in its code.
    virtual void ReadSoilTable(int mode);
    const std::vector<soil_entry>& SoilTable() const { return soilTable; }
    // ---- end soil table ----

    // ---- operations of the later initialisation steps, empty until they are built ----
    virtual float GetMaxElevation() { return maxElevation; }
    // ---- vegetation grids (vegetation.cpp) and dynamic phenology (phenology.cpp) ----
    virtual void CreateVegetationGrids(int layerCount);
    // The day's phenology step of every cell and layer; dayOfYear from 1 January.
    void UpdateDynamicPhenology(int dayOfYear, int layers);
    const VegetationGrids& Vegetation() const { return vegetation; }
    // ---- end vegetation grids ----
    // ---- grid code checks and land-use layer grids (gridcodes.cpp) ----
    // Each takes the grid's table index; 0 (no grid) does nothing.
    virtual void CheckLanduseCodes(int index);
    virtual void CreateLanduseLayerGrids();
    virtual void CheckIrrigationCodes(int index);
    virtual void CheckSoilCodes(int index);
    virtual void CheckGlacierZones();
    int LanduseLayerCount() const { return landuseLayerCount; }
    // [0..count]: element 0 the land-use grid, element k the grid of layer k.
    const std::vector<float**>& LanduseLayers() const { return landuseLayers; }
    // ---- end grid code checks ----
    virtual void ReadExternalCoupling();  // coupling.cpp
    // ---- end later steps ----

    // ---- time-loop services: vegetation update (vegetation.cpp) and external coupling ----
    virtual void UpdateVegetation(long hour, long day, long month, long year, int timeStepMinutes);
    // ---- external coupling (coupling.cpp) ----
    virtual bool IsCouplingActive();
    virtual std::string GetSemaphoreFileName();
    virtual std::string GetOutSemaphoreFileName();
    virtual std::string GetOutSemaphoreContent();
    virtual long GetCouplingWaitInterval();
    virtual char GetCouplingMode();
    virtual void LinkCouplingGrids(StatisticsEntry* table, int size);
    virtual void ReadExternalGrids(long year, long month, long day, long hour);
    virtual void AccumulateCouplingOutput();
    virtual void WriteCouplingOutput(long day, long month, long year, int endOfDay, int endOfMonth, int endOfYear);
    virtual bool HasExternalGWTable();
    virtual int GetExternalTimeStep();
    const ExternalCoupling& Coupling() const { return coupling; }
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
    // The land-use tables [0..n], null before they are read (the multilayer
    // table also without its section).
    const landuse_entry* LanduseTable() const { return landuseTable.empty() ? nullptr : landuseTable.data(); }
    const multilayer_landuse_entry* MultilayerTable() const {
        return multilayerTable.empty() ? nullptr : multilayerTable.data();
    }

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

    // ---- grid code checks (gridcodes.cpp) ----
    // Checks the cells of grid index against codes[1..n] and replaces each
    // code by its table index.
    void CheckAndReplaceCodes(int index, const std::vector<int>& codes, const GridCodeCheck& check);
    void CheckMultilayerCodes();

    // ---- vegetation grids and dynamic phenology ----
    // A grid of the settings object at index (advanced); with created given,
    // a grid of that name already in the table is taken instead.
    float** TakeOrCreateGrid(const std::string& name, int& index, bool* created = nullptr);
    // The altitude of a cell for the land-use values (m).
    float CellAltitude(int row, int column) const;
    void TakeOrCreatePhenologyGrids(int layer, int& index);
    void InitialFixPoints(int layer);
    void InitialisePhenologyCell(landuse_entry& e, int layer, int row, int column);
    void AccumulateTemperature(int minutes);
    void DailyVegetationUpdate(long hour, long day, long month, long year);
    void RecomputeVegetation(int julDay, int day, int month, int year);
    void CountVegetationPeriod();
    // Writes the end state of the cell fix points, then frees them.
    void ReleaseVegetation();
    VegetationGrids vegetation;

    // ---- external coupling (coupling.cpp) ----
    [[noreturn]] void CouplingItemError(const char* text);
    void ReadCouplingItemWord(std::string& word, std::size_t maxLength, const char* text);
    void ReadCouplingItemNumber(int& value, const char* text);
    void AddToCouplingGrid(float** accumulator, float** source);
    void ResetCouplingGrid(float** accumulator);
    void WriteCouplingStatistic(CouplingStatistic& s);
    void ReleaseCoupling();
    ExternalCoupling coupling;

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
    std::vector<irrigation_entry> irrigationTable;
    void ExpandIrrigationSchemes(const std::string& text, int entry, irrigation_entry& e);
    int landuseLayerCount = 1;
    std::vector<float**> landuseLayers = std::vector<float**>(1, nullptr);

    std::vector<soil_entry> soilTable;  // [0..n]

    ZoneTable zones;
    std::vector<ColumnRange> validColumns;  // [0..rows], element 0 (0, 0)

    // ---- derived geometry grids and regression regions ----
    // Allocates a grid of this object, registers it at index with WriteCode 0
    // and counts it among the object's grids.
    float** EnterDerivedGrid(int index, const std::string& fileName, const std::string& name);
    // Writes a registered grid once through the per-step output.
    void WriteGridOnce(int index);
    // The first free table entry; none prints text, 500 and ")\n", then 12.
    int FreeEntryOrFail(const char* text);
    int radiationSwitch = 0;
    float** cellSizeX = nullptr;
    float** cellSizeY = nullptr;
    float** coordX = nullptr;
    float** coordY = nullptr;
    float** slopeAngle = nullptr;
    float** slopeAspect = nullptr;
    int slopeAngleIndex = 0;
    int slopeAspectIndex = 0;
    double transitionDistance = 0;
    int regionCount = 0;
    int largestRegionCode = 0;
    std::vector<region_entry> regionTable;  // [0..regionCount], empty without regions
    std::vector<int> regionCodeMap;         // [0..largest code], empty without regions
    int regionGridIndex = 0;
    float** regionWeights[4] = {};  // [1..3]
    float** regionCodes[4] = {};    // [2..3]; [1] is the regression_regions grid
    // ---- end derived grids and regions ----
    // Parameter tables [0..n], entry 0 holding n; empty when not read.
    std::vector<landuse_entry> landuseTable;
    std::vector<multilayer_landuse_entry> multilayerTable;
};

}  // namespace tamsel
