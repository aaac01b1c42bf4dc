#pragma once
// Base of the ten sub-models: the head of the module's section, the settings
// every sub-model shares, the progress line, the floating-point report, the
// sun geometry of the current step and the tracer set-up.
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/statistics_table.h"
#include "framework/sungeometry.h"
#include "framework/tracer.h"
#include "framework/zonetable.h"

namespace tamsel {

// Parameter tables of the settings object (records defined there).
struct landuse_entry;
struct soil_entry;
struct multilayer_landuse_entry;
struct irrigation_entry;

// The construction arguments every sub-model takes, in the run object's terms.
struct SubModelArgs {
    std::ostream* out = nullptr;
    StatisticsEntry* statisticsTable = nullptr;
    int statisticsSize = 0;
    std::string moduleName;  // the section name without brackets
    double latitude = 0, longitude = 0, meridian = 0;
    float minToIntEnd = 0;  // minutes
    float xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    std::string controlFile;  // the preprocessed control file
    int outputInterval = 0;
    int outputListCount = 0;
    const int* outputList = nullptr;  // [1..count]
    MemoryGrid* gridTable = nullptr;
    const ZoneTable* zones = nullptr;
    const ColumnRange* validColumnRanges = nullptr;  // [1..rows]
    int ncols = 0, nrows = 0;
    // The model end; the routing gets the model start here.
    long hour = 0, day = 0, month = 0, year = 0;
    float dataTimeShift = 0;  // hours, fourth value of [coordinates]
    landuse_entry* landuse = nullptr;
    soil_entry* soil = nullptr;
    multilayer_landuse_entry* multilayer = nullptr;
};

// Per-subbasin arrays between the soil model, surface routing and routing:
// [tracer 0..T][subbasin 0..n], row 0 water in mm per step.
using RunoffArrays = float**;

// The soil model's record of the river reach of one subbasin: 16 doubles.
struct RiverflowRecord {
    double flow_mm[10] = {};  // [0] water in mm per step, [1..9] tracer concentrations
    double flowm3s = 0;
    double speed = 0;
    double channel_area = 0;  // km2
    double river_infiltration = 0;  // m3/s
    double reserved = 0;
    std::int32_t routing_tg = 0;
    std::int32_t routing_channel = 0;
};
static_assert(sizeof(RiverflowRecord) == 16 * sizeof(double));

// Whether the step at this hour prints a progress line: every step for an
// interval of 1, else those whose hour plus the whole hours of the shift is a
// multiple of the interval; none for an interval of 0 or less.
bool IsProgressStep(int interval, float hourShift, long hour);
// The progress line of a module's step, its name right-aligned in 20 columns.
std::string ProgressLine(const std::string& name, long hour, long day, long month, long year);

class teilmodellklasse : public modelobject {
public:
    // Reads the head of the module's section; failures go to *error (an int
    // code, anything else 103) and leave the module unusable.
    teilmodellklasse(int* error, const SubModelArgs& args);
    ~teilmodellklasse() override;

    virtual int GetMethod() { return Method; }
    virtual int GetTimeStep() { return static_cast<int>(TimeStep); }
    virtual void ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4, double a5);
    virtual double SolarDeclination(long day, long month);
    virtual double EquationOfTime(long day, long month);
    virtual double SunElevation(long day, long month, double latitude, double longitude, double hour);
    virtual void SunPosition(long day, long month, double& azimuth, double& elevation, double latitude,
                             double longitude, double hour);
    virtual double IncidenceCosine(double aspect, double slope, double sunAzimuth, double sunZenith);
    virtual void SunriseSunset(long day, long month, double& sunrise, double& sunset, double latitude,
                               double longitude);
    virtual void DayNightFraction();
    // The tracer set-up and its release live in tracer.cpp.
    virtual void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                          int tableSize);
    virtual double ScaleValue(double a, double b);
    virtual double MixConcentration(double conc1, double conc2, double volume1, double volume2);
    virtual double ConcentrateByLoss(double c, double V, double loss);
    virtual void CloseTracerStatistics();
    virtual void RunTimeStep(long hour, long day, long month, long year);
    void FreeMemory() override;

    // Set by the SIGFPE handler: 0 nothing pending, 1 report pending, 2 reported.
    volatile std::sig_atomic_t FpeFlag = 0;
    // 1: the module's initial storages (tracers included) are read from grid files.
    int StorageReadCode = 0;

    float GetStepsPerDay() const { return StepsPerDay; }
    int GetTracerCount() const { return TracerCount; }
    const TracerRecord& GetTracerRecord(int t) const { return TracerRecords[static_cast<std::size_t>(t)]; }
    float GetDayFraction() const { return DayFraction; }
    float GetNightFraction() const { return NightFraction; }
    float GetMorningNightHours() const { return MorningNightHours; }
    float GetEveningNightHours() const { return EveningNightHours; }
    int GetNightFlag() const { return NightFlag; }
    double GetSunriseHour() const { return SunriseHour; }
    double GetSunsetHour() const { return SunsetHour; }
    long GetCurrentHour() const { return actHour; }

protected:
    // Runs a module's own construction and reports its thrown int code
    // through error (any other exception as 103), as every module
    // constructor must; error may be null.
    template <class F>
    static void ReportConstruction(int* error, F&& construct) {
        int code = 0;
        try {
            construct();
        } catch (int thrown) {
            code = thrown;
        } catch (...) {
            code = 103;
        }
        if (error) *error = code;
    }

    bool IsOff() const { return Method == 0; }
    // Until a module's own code is built, switching it on ends the run: the
    // module's compile line (source name), then the staging message.
    // Returns true (and sets *error to 104) when the module is on.
    bool RefuseUnbuilt(int* error, const char* source);
    // Frees the tracer grids; with unregister, also their grid-table entries.
    void ReleaseTracerGrids(bool unregister);
    // Whether the grid "lake_codes" exists; without it the module's lake
    // warning is printed.
    bool HasLakeGrid();
    // The lake section shared by evapotranspiration and snow: open and find
    // it, look up the ponding grid a lake needs, close it again.
    void OpenLakeSection(const std::string& section);
    float** RequirePondingGrid();
    void CloseLakeSection(const std::string& section);

    int TracerCount = 0;
    tracer_info* TracerTable = nullptr;         // [1..TracerCount]
    std::vector<TracerRecord> TracerRecords;  // [1..TracerCount]
    int Method = 0;
    float TimeStep = 0;  // minutes
    float StepsPerDay = 0;
    double sunAzimuth = 0, sunElevation = 0, sunZenith = 0;  // radians
    double Latitude = 0, Longitude = 0, ReferenceMeridian = 0;  // degrees
    float DayFraction = 0, NightFraction = 0;
    float MorningNightHours = 0, EveningNightHours = 0;
    int NightFlag = 0;
    double SunriseHour = 0, SunsetHour = 0;
    float DataTimeShift = 0;
    StatisticsEntry* statisticsTable = nullptr;
    int statisticsSize = 0;
    landuse_entry* landuseTable = nullptr;
    soil_entry* soilTable = nullptr;
    multilayer_landuse_entry* multilayerTable = nullptr;

private:
    void ReadSectionHead(const SubModelArgs& args);
    // Opens the control file; one that cannot be opened is error 28.
    void OpenControlFileOrFail();
};

}  // namespace tamsel
