#pragma once
// One reservoir of a routed subbasin, or a lake when the lake model is on:
// the lake's water is then the soil model's ponding water on its cells.
#include <ostream>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "framework/gridtable.h"
#include "framework/tracer.h"
#include "framework/zonetable.h"

namespace tamsel {

// The grids a lake works on; the routing binds them from the grid table.
struct LakeGrids {
    float** lakeCodes = nullptr;
    float** maxPonding = nullptr;
    float** ponding = nullptr;  // "ponding_storage", else "ponding_storage_top"
    float** zones = nullptr;    // "zonegrid_soilmodel"
    float** elevation = nullptr;
    float** realTranspiration = nullptr;  // layer 1
    float*** qDown = nullptr;             // or none
    std::vector<float***> tracerStorage;  // [1..nTr] the soil model's layered concentrations
    float** baseflow = nullptr;           // or none
    float** waterInput = nullptr;         // throughfall, snow-cover outflow or precipitation
    int readGrids = 0;
};

class SP_class {
public:
    SP_class() = default;
    virtual ~SP_class() = default;
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    virtual void FlushBuffer(int flag);

    // Geometry values arrive as the grid's corner, cell size and nodata and
    // are kept as whole numbers; only cell size and nodata are used.
    virtual void SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode,
                            MemoryGrid* gridTable, float xllcorner, float yllcorner, float cellsize, float nodata,
                            const ZoneTable* zones, const ColumnRange* validColumnRanges, int ncols, int nrows,
                            int lakeFlowControl);
    void BindLakeGrids(LakeGrids grids) { lake_ = std::move(grids); }

    bool IsLake() const { return lakeFlowControl_ != 0; }
    const LakeGrids& Lake() const { return lake_; }
    int GetTgCode() const { return tgCode_; }
    int GetCellSize() const { return cellsize_; }
    int GetNodata() const { return nodata_; }
    const std::vector<double>& Content() const { return content_; }

protected:
    int monthLengths_[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::ostream* out_ = nullptr;
    MemoryGrid* gridTable_ = nullptr;
    const ZoneTable* zones_ = nullptr;
    const ColumnRange* validColumnRanges_ = nullptr;  // [1..rows]
    int ncols_ = 0, nrows_ = 0;
    int cellsize_ = 0, nodata_ = 0;
    int lakeFlowControl_ = 0;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
    int ruleRows_ = 0;
    int nTr_ = 0;
    tracer_info* tracerTable_ = nullptr;  // [1..nTr]
    std::vector<double> content_;          // [0..nTr] m3, then concentrations
    std::vector<double> previousContent_;  // [0..nTr]
    std::vector<double> gridContent_;      // [0..nTr]
    double outflow_ = 0;                   // m3/s
    // rule table
    int dayColumns_ = 0;
    std::vector<int> dayLimits_;               // [1..nc]
    std::vector<float> volumes_;               // [1..R] m3
    std::vector<std::vector<float>> outflows_; // [column][row] m3/s
    std::vector<std::vector<float>> slopes_;   // [column][row]
    // balance of the step: each quantity in m3, mm and m3/s
    double area_ = 0;
    double abstraction_[3] = {}, irrigation_[3] = {}, precipitation_[3] = {}, inflow_[3] = {}, outflowBal_[3] = {},
           groundwater_[3] = {}, evaporation_[3] = {}, volumeChange_[3] = {}, error_[3] = {};
    std::vector<std::vector<double>> records_;  // records of nTr + 35 values
    int capacity_ = 0, stored_ = 0, valuesInLast_ = 0;
    std::string outputFile_;
    FilePtr output_;
    LakeGrids lake_;
    std::vector<double> levels_, levelVolumes_;  // descending from the highest level
    int levelRows_ = 0;
    int boxFirstCol_ = 0, boxFirstRow_ = 0, boxLastCol_ = 0, boxLastRow_ = 0;
    int code_ = 0;
    int tgCode_ = 0;
};

}  // namespace tamsel
