#pragma once
// Meteorological variables interpolated onto the grid, and the precipitation
// correction of their station values.
#include <ostream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/modelobject.h"
#include "framework/statistics_table.h"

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

class meteointerpol : public modelobject {
public:
    meteointerpol(int* error, const MeteoArgs& args);

    void FreeMemory() override;
    virtual void SetNoStationWarning(int on) { noStationWarning = on; }
    virtual void SetHourShift(float hours) { HourShift = hours; }
    virtual void GetActualDate(long* hour, long* day, long* month, long* year);
    virtual void InterpolateStep(long hour, long day, long month, long year);
    virtual void ReadNextStep();
    virtual int IsEndOfData() { return endOfData; }
    virtual void SetEndToActualDate();
    virtual void FlushStatistics() {}
    virtual void WriteResultGrid() {}
    // Whether a record follows the current one; lets the run write its
    // end-of-run outputs when the data end before the model end date.
    virtual bool HasNextRecord() { return false; }

    int NoStationWarning() const { return noStationWarning; }

protected:
    // For variables built elsewhere (tests): only the base is set up.
    meteointerpol(std::ostream* out, const std::string& name);

    int noStationWarning = 0;
    short endOfData = 0;
};

class precicorrclass : public modelobject {
public:
    precicorrclass(int* error, std::ostream* out, std::vector<meteointerpol*> variables,
                   const std::vector<std::string>& names, const std::string& controlFile, int count,
                   int regionCount, landuse_entry* landuse, multilayer_landuse_entry* multilayer);

    void FreeMemory() override;
    virtual void CorrectPrecipitation() {}
    virtual void SetMaxElevation(float elevation) { maxElevation = elevation; }

private:
    float maxElevation = 0;
};

}  // namespace tamsel
