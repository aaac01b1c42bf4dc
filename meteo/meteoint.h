#pragma once
// Meteorological variables interpolated onto the grid, and the precipitation
// correction of their station values.
#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/region_table.h"
#include "framework/fileptr.h"
#include "framework/modelobject.h"
#include "framework/statistics_table.h"
#include "framework/zonalstatistic.h"
#include "meteo/splines.h"

namespace tamsel {

// What the run object hands every meteorological variable at construction.
struct MeteoArgs {
    std::ostream* out = nullptr;
    StatisticsEntry* statisticsTable = nullptr;
    int statisticsCount = kStatisticsTableSize;
    std::string name;
    float minToIntEnd = 0;
    float xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    std::string controlFile;
    int outputInterval = 0;
    std::vector<int> outputList;  // [1..count]
    MemoryGrid* gridTable = nullptr;
    int gridIndex = 0;  // the entry reserved for the result grid
    const ZoneTable* zones = nullptr;
    const ColumnRange* validColumnRanges = nullptr;
    const region_entry* regions = nullptr;
    int regionCount = 0;
    int largestRegionCode = 0;
    const int* regionCodeMap = nullptr;
    int ncols = 0, nrows = 0;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    long endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    landuse_entry* landuse = nullptr;
    multilayer_landuse_entry* multilayer = nullptr;
};

// Rows of one input file read in blocks; row position runs 1..capacity and
// starts beyond it, so that the first advance fills the buffer. A row whose
// year, month and day are 0 is the end of the data.
struct RowBuffer {
    int capacity = 0;
    int position = 1;
    int width = 0;                           // values per row
    std::vector<std::array<long, 4>> dates;  // year, month, day, hour; [1..capacity]
    std::vector<float> values;               // width per row, rows 1..capacity

    void Allocate(int rows, int valuesPerRow);
    void Clear(int row);  // the row becomes an end row
    bool IsEndRow(int row) const { return dates[row][0] == 0 && dates[row][1] == 0 && dates[row][2] == 0; }
    float* Values(int row) { return &values[static_cast<std::size_t>(row) * width]; }
};

// One station file: its stations, its current row and where reading goes on.
struct StationFile {
    std::string name;
    std::string line;  // the control-file line it came from
    int additionalColumns = 0;
    int count = 0;
    std::vector<double> altitude, x, y;  // [1..count]
    std::vector<double> values;          // the current row, [1..count]
    std::vector<double> xRot, yRot;      // working coordinates, [1..count]
    std::vector<double> originDistance;  // [0..count]
    long hour = 0, day = 0, month = 0, year = 0;
    long position = 0;    // file offset after the last row read
    long nextLine = 0;    // line number at that offset, for messages
    RowBuffer buffer;
    short allValuesEqual = 0;
};

// 1 when the smallest and the largest valid value (v >= -bound) are equal,
// also when no value is valid.
short AllValidValuesEqual(const StationFile& s, float nodataBound);

// Turns the offset (dx, dy) from the grid origin by -slope (radians), so that
// the slope direction falls on the x axis; distances stay.
void RotateOffset(double dx, double dy, double slope, double& rx, double& ry);

// The altitude regression of one region for the current row.
struct RegressionParams {
    float c[5] = {};  // section intercepts, 1..3 used
    float g[5] = {};  // section gradients, 1..3 used
    float h1 = 0, h2 = 0;
    float t0 = 0, tx = 0, ty = 0;
};

// The law of one region at (x, y, z): -N - 1 when c1 is below -N (N the
// nodata bound), the trend in place of the lowest intercept when t0 >= -N.
float RegressionLaw(const RegressionParams& p, float nodataBound, double x, double y, double z);

struct RegressionInput {
    std::string name;
    bool text = false;
    long position = 0;
    long nextLine = 0;
    RowBuffer buffer;
    RegressionParams params;
};

class meteointerpol : public modelobject {
public:
    meteointerpol(int* error, const MeteoArgs& args);
    ~meteointerpol() override;

    void FreeMemory() override;
    virtual void SetNoStationWarning(int on) { noStationWarning = on; }
    virtual void SetHourShift(float hours) { HourShift = hours; }
    virtual void GetActualDate(long* hour, long* day, long* month, long* year);
    virtual void InterpolateStep(long hour, long day, long month, long year);
    virtual void ReadNextStep();
    virtual int IsEndOfData() { return endOfData; }
    virtual void SetEndToActualDate();
    virtual void FlushStatistics();
    virtual void WriteResultGrid();
    // Whether a record follows the current one in the input that decides the
    // end; lets the run write its end-of-run outputs when the data end before
    // the model end date. Reads ahead without moving any input.
    virtual bool HasNextRecord();

    int NoStationWarning() const { return noStationWarning; }

    // ---- the per-cell methods; they only read the variable and write the
    // caller's weights [1..n], so many threads may call them at once ----
    // Inverse-distance value at a map point; -N - 1 without a station in reach.
    virtual float IdwValue(int file, double weights[], double x, double y);
    // The same in the rotated frame, (x, y) rotated coordinates.
    virtual float IdwAnisoValue(int file, double weights[], double x, double y);
    // Value of the nearest valid station; -N - 1 only when none is valid.
    virtual float ThiessenValue(int file, double weights[], double x, double y);
    // Scenario change at a cell, (x, y) its map coordinates.
    virtual float ScenarioValue(int row, int column, double x, double y);
    // Elevation regression at the cell, blended over its regions.
    virtual float RegressionValue(int row, int column, double x, double y, double z);
    // Bilinear value from the cell's four mesh corners (looked up on the
    // first file), (x, y) its working coordinates; anisotropic inverse
    // distance where a corner or its value is missing.
    virtual float BilinearValue(int file, int row, int column, double weights[], double x, double y);
    // The first station of the first file strictly inside the window around
    // (px, py) in the working frame; 0 for none.
    virtual int FindStationInWindow(double px, double py, double dxLow, double dxHigh, double dyLow,
                                    double dyHigh) const;
    // 1 when any of flags[1..n] is set.
    virtual int AnyFlagSet(const int flags[], int n) const;

    // The value at the map point (x, y) for the elevation z from the current
    // station values, by the variable's method, with the cells' scaling,
    // limits and scenario change; below -N when there is none. weights is
    // scratch for the first station file's stations plus one.
    float ValueAtPoint(double weights[], float x, float y, float z);
    // The centre of the model grid.
    void GridCentre(float& x, float& y) const;

    // ---- read access for the correction, the methods and the tests ----
    int Method() const { return method; }
    int StationFileCount() const { return stationFileCount; }
    const StationFile& Station(int file) const { return stations[static_cast<std::size_t>(file)]; }
    StationFile& Station(int file) { return stations[static_cast<std::size_t>(file)]; }
    int RegionCount() const { return regionCount; }
    const RegressionInput& Region(int k) const { return regressions[static_cast<std::size_t>(k)]; }
    RegressionInput& Region(int k) { return regressions[static_cast<std::size_t>(k)]; }
    const std::string& GridListName() const { return gridName; }
    float SectionNodata() const { return sectionNodata; }
    double MeanDistanceEast() const { return meanEast; }    // B
    double MeanDistanceNorth() const { return meanNorth; }  // A
    int ScenarioUse() const { return SzenUse; }
    int ScenarioMethod() const { return SzenMeth; }
    int ScenarioCount() const { return SzenNum; }
    // Row 1..SzenNum, column 1..15 of the scenario table.
    float ScenarioEntry(int row, int column) const { return scenarioTable[static_cast<std::size_t>(row)][column]; }
    const std::string& ScenarioGridName(int month) const { return scenarioGridNames[static_cast<std::size_t>(month)]; }
    int ResultGridIndex() const { return resultIndex; }
    int ScalingGridIndex() const { return scalingIndex; }
    const std::string& Description() const { return description; }
    int WeightMode() const { return weightMode; }
    float AnisotropySlope() const { return anisotropySlope; }  // radians after set-up
    int RotatedGridIndexX() const { return coordXRotIndex; }
    int RotatedGridIndexY() const { return coordYRotIndex; }
    float** ResultGrid() const { return resultGrid; }
    float AnisotropyRatio() const { return anisotropy; }
    // Station numbers of a cell's mesh corners (1 north-east, 2 north-west,
    // 3 south-west, 4 south-east) in the look-up of a file; 0 for none.
    int Corner(int file, int row, int column, int corner) const;
    int MeshRows() const { return meshRows; }
    int MeshColumns() const { return meshColumns; }
    // Station number at mesh row i (from the north) and column j (from the west).
    int MeshStation(int i, int j) const { return meshStation[MeshIndex(i, j)]; }
    const TSplines* Splines() const { return splines.get(); }
    float** SecondSplineGrid() const { return secondSplineGrid; }

protected:
    // For variables built elsewhere (tests): only the base is set up.
    meteointerpol(std::ostream* out, const std::string& name);

    virtual void FillStationBuffer(int file);
    virtual void FillRegressionBuffer(int k);
    virtual void NextStationRow(int file);
    virtual void NextGridListRow();
    virtual void NextRegressionRow(int k);
    virtual void ReadSection();
    virtual void ReadStationHeader(int file);
    virtual void FindStationStartDate(int file);
    virtual void FindGridListStartDate();
    virtual void FindRegressionStartDate(int k);
    virtual void CalcMeanStationDistance();
    virtual void BuildSplineMesh(int file);
    virtual void BuildBilinearLookup(int files);
    virtual void EstimateMeshRotation();
    virtual void BuildRotatedCoordGrids();
    virtual void RotateStationCoords();

    int noStationWarning = 0;
    short endOfData = 0;

private:
    void Construct(const MeteoArgs& args);
    void TakeGeometryGrids(const MeteoArgs& args);
    void RegisterResultGrid();
    void RegisterScalingGrid();
    void FormatDescription();
    void CreateStatistics(const MeteoArgs& args);
    void SetUpStationInputs();
    void CompareStationFiles();
    void ReadStationLine(std::FILE* f, int file);
    void ReadScenarios(std::FILE* f);
    void ReadStatisticsLine(std::FILE* f);
    // Releases everything the variable holds; registered grids are removed
    // from the table.
    void Release();
    float Clipped(double v) const;
    long StartKey() const { return DateKey(startYear, startMonth, startDay, startHour); }
    bool AtStart(long hour, long day, long month, long year) const {
        return hour == startHour && day == startDay && month == startMonth && year == startYear;
    }
    void PrintStartSearch(const std::string& file);
    void CheckRegressionDate(int k, const std::array<long, 4>& remembered);
    bool StationRowFollows(int file);
    bool RegressionRowFollows(int k);
    bool GridListRowFollows();
    // ---- the step (interpolate.cpp) ----
    void CheckStepDate(long hour, long day, long month, long year);
    void UpdateScenarios(long day, long month, long year);
    void ReadListedGrid();
    void InterpolationCellLoop();
    void InterpolateRow(int row, double* weights, std::string& messages);
    // The raw value of a catchment cell; false when the cell gets none.
    bool RawValue(int row, int column, double* weights, std::string& messages, float& value);
    float InverseDistanceAt(double* weights, int row, int column, int file = 0);
    bool StationInReach(int row, int column) const;
    // Scaling, limits and scenario change; (x, y) the map point of the value.
    float ValueTail(float value, int row, int column, double x, double y);
    // a + b z of the gradient methods; missing where either part is.
    float Combined(float a, float b, float z) const;
    void AddStatistics(long hour, long day, long month, long year);
    // ---- methods (idw.cpp, regression.cpp) ----
    float InverseDistance(const StationFile& s, const std::vector<double>& xs, const std::vector<double>& ys,
                          double weights[], double x, double y, double xScale) const;
    bool InReach(double squaredDistance) const;
    // Anisotropy on, for a method that uses it.
    bool Anisotropic() const;
    // Rank of the cell's region (0 for none) and whether its law is valid.
    int CellRegion(int row, int column) const;
    bool RegressionValid(int k) const;
    float RegionLaw(int k, double x, double y, double z) const;
    void CheckRegionCodes();
    // ---- mesh methods (mesh.cpp, bilinear.cpp) ----
    enum MeshWindow { kWindowWest, kWindowEast, kWindowSouth, kWindowNorth };
    // The mesh needs a neighbour eastwards and northwards: 70 otherwise.
    void RequireMeshSpacing();
    void NearestNeighbours(std::vector<int>& neighbour) const;
    int WindowSearch(int from, MeshWindow window) const;
    // Both spline surfaces of the step, before the cell loop.
    void ComputeSplineSurfaces();
    void ReleaseMesh();
    std::size_t MeshIndex(int i, int j) const {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(meshColumns + 1) + static_cast<std::size_t>(j);
    }
    std::size_t LookupIndex(int row, int column) const {
        const std::size_t cell =
            static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols + 1) + static_cast<std::size_t>(column);
        return cell * 4;
    }

    StatisticsEntry* statisticsTable = nullptr;
    int statisticsCount = 0;
    int resultIndex = 0;
    const region_entry* regions = nullptr;
    int regionCount = 1;
    int largestRegionCode = 0;
    const int* regionCodeMap = nullptr;
    float** regionLayers[4] = {};   // regression_regions, -2, -3 (1..3)
    float** regionWeights[4] = {};  // regression_weights1..3
    float** zoneGrid = nullptr;
    float** elevation = nullptr;
    float** coordX = nullptr;
    float** coordY = nullptr;
    float** coordXRot = nullptr;  // the unrotated grids while no rotation is built
    float** coordYRot = nullptr;
    int coordXRotIndex = -1;
    int coordYRotIndex = -1;
    int weightMode = 0;
    // Of the first file in the current step, taken after the correction.
    bool anyValidStation = false;
    float firstValidValue = 0;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;

    int method = 0;
    int stationFileCount = 1;
    std::vector<StationFile> stations;          // 0 and 1
    std::vector<RegressionInput> regressions;   // [1..regionCount]
    std::string gridName;                       // method 9: the grid of the current row
    // Method 9: the grid of the current row was read ahead for a point value
    // and stands raw in the result grid.
    bool listedGridPending = false;
    FilePtr gridList;                           // method 9, open from the first advance to its end

    float sectionNodata = 0;
    int sectionNodataInt = 0;
    float idwWeight = 0, idwFraction = 0, maxDistance = 0, anisotropySlope = 0, anisotropy = 1;
    float lowerLimit = 0, lowerReplacement = 0, upperLimit = 0, upperReplacement = 0, scalingFactor = 1;
    double meanEast = 0, meanNorth = 0, windowTolerance = 0;

    float** resultGrid = nullptr;
    std::string resultFileName;
    int resultWriteCode = 0;
    std::string statisticsFileName;
    int statcode = 0;
    std::unique_ptr<zonalstatistic> statistic;
    std::string description;

    int SzenUse = 0, SzenMeth = 0, SzenNum = 0;
    std::vector<std::string> scenarioGridNames;      // [1..12]
    std::vector<std::array<float, 16>> scenarioTable;  // [1..SzenNum][1..15]
    float** scalingGrid = nullptr;
    int scalingIndex = 0;
    long scalingMonth = 0;
    bool released = false;

    // Per station file, four station numbers per cell (methods 5, 6).
    std::vector<std::vector<int>> lookup;
    // The spline mesh (methods 7, 8): [i][j] at MeshIndex.
    int meshRows = 0, meshColumns = 0;
    std::vector<int> meshStation;
    float** meshX = nullptr;
    float** meshY = nullptr;
    float** meshValues = nullptr;
    float** meshSecond = nullptr;
    float** secondSplineGrid = nullptr;
    std::unique_ptr<TSplines> splines;
};

// The wind and phase correction of a precipitation value: a factor that grows
// linearly with the wind speed, with its own constants for rain (temperature
// above the threshold) and for snow.
struct PrecipitationCorrectionLaw {
    double threshold = 0, rainConstant = 1, rainSlope = 0, snowConstant = 1, snowSlope = 0;
    double Factor(double temperature, double wind) const {
        return temperature > threshold ? rainSlope * wind + rainConstant : snowSlope * wind + snowConstant;
    }
};

// Refits the line c + g z of one regression section by least squares through
// eleven samples of the corrected law, evenly spread over [low, high] (both
// ends included); factorAt(z) gives the correction factor at elevation z.
// A section of no height has no line: false, and c, g stay.
template <class FactorAt>
bool RefitSection(float& c, float& g, double low, double high, FactorAt&& factorAt) {
    if (!(high > low)) return false;
    const double step = (high - low) / 10;
    double sz = 0, szz = 0, sm = 0, szm = 0;
    const int s = 11;
    for (int k = 0; k < s; ++k) {
        const double z = k == 10 ? high : low + k * step;
        const double m = (static_cast<double>(c) + static_cast<double>(g) * z) * factorAt(z);
        sz += z;
        szz += z * z;
        sm += m;
        szm += z * m;
    }
    g = static_cast<float>((szm * s - sz * sm) / (szz * s - sz * sz));
    c = static_cast<float>((sm - static_cast<double>(g) * sz) / s);
    return true;
}

// The correction of one region's regression law: the sections refitted over
// elevation and joined again. maxElevation tops the third section;
// skipped(section, low, high) is told of a section that has no height.
template <class FactorAt, class Skipped>
void CorrectRegressionLaw(RegressionParams& p, float maxElevation, FactorAt&& factorAt, Skipped&& skipped) {
    if (p.h1 > 0 && p.g[1] != 0) {
        RefitSection(p.c[1], p.g[1], 0, p.h1, factorAt);
    } else if (!RefitSection(p.c[2], p.g[2], 0, p.h2, factorAt)) {
        skipped(2, 0.0, static_cast<double>(p.h2));
    }
    if (p.g[3] != 0 && p.h2 < maxElevation) RefitSection(p.c[3], p.g[3], p.h2, maxElevation, factorAt);
    if (p.h1 > 0) {
        // With both bounds at one height there is no second section to join.
        if (p.h2 != p.h1) {
            p.g[2] = ((p.h2 * p.g[3] + p.c[3]) - (p.h1 * p.g[1] + p.c[1])) / (p.h2 - p.h1);
            p.c[2] = (p.g[1] - p.g[2]) * p.h1 + p.c[1];
        }
    } else if (std::fabs(p.g[3] - p.g[2]) > 0.0001f) {
        p.h2 = (p.c[2] - p.c[3]) / (p.g[3] - p.g[2]);
    }
}

class precicorrclass : public modelobject {
public:
    precicorrclass(int* error, std::ostream* out, std::vector<meteointerpol*> variables,
                   const std::vector<std::string>& names, const std::string& controlFile, int count,
                   int regionCount, landuse_entry* landuse, multilayer_landuse_entry* multilayer);

    void FreeMemory() override;
    virtual void CorrectPrecipitation();
    virtual void SetMaxElevation(float elevation) { maxElevation = elevation; }

    int Switch() const { return correctionSwitch; }
    const PrecipitationCorrectionLaw& Law() const { return law; }
    // The temperature and wind speed at station i (1..n) in the last step.
    double StationTemperature(int i) const { return temperatures[static_cast<std::size_t>(i)]; }
    double StationWind(int i) const { return winds[static_cast<std::size_t>(i)]; }

private:
    void ReadSection();
    void SetUp(const std::vector<meteointerpol*>& variables, const std::vector<std::string>& names, int count);
    // The temperature and wind speed of a point, each standing in for
    // a missing variable or value: rain, no wind.
    double TemperatureAt(float x, float y, float z);
    double WindAt(float x, float y, float z);
    void CorrectStations();
    void CorrectRegressions();
    // Appends text to "modell.log"; false when the log cannot be opened.
    bool AppendToLog(const std::string& text);

    int correctionSwitch = 1;
    PrecipitationCorrectionLaw law;
    float maxElevation = 0;
    int regionCount = 1;
    meteointerpol* precipitation = nullptr;
    meteointerpol* temperature = nullptr;
    meteointerpol* wind = nullptr;
    int temperatureMissing = 0, windMissing = 0;
    int method = 0;
    int stationCount = 0;
    std::vector<double> temperatures, winds;  // [1..stationCount]
    std::vector<double> temperatureWeights, windWeights;
    // Regions whose section 2 had no height, told in the log once.
    std::vector<bool> skipLogged;
};

}  // namespace tamsel
