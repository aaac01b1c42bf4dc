#pragma once
// One reservoir of a routed subbasin, or a lake when the lake model is on:
// the lake's water is then the soil model's ponding water on its cells.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "framework/gridtable.h"
#include "framework/tracer.h"
#include "framework/zonetable.h"
#include "routing/rule_table.h"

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

// Level of a lake holding volume v (m3) when every cell of area a (m2) with
// its bottom below the level is filled to it; elevations ascending, prefix[k]
// the sum of the first k. The lowest bottom for v <= 0.
double LakeLevelOfVolume(const std::vector<double>& elevations, const std::vector<double>& prefix, double a,
                         double v);

// One line of the balance of a step: the quantity in m3, mm over the lake
// and m3/s.
struct BalanceTerm {
    double m3 = 0, mm = 0, m3s = 0;
};

class SP_class {
public:
    SP_class() = default;
    virtual ~SP_class() = default;
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    virtual void FlushBuffer(int flag);
    virtual void StoreRecord(int year, int month, int day, int hour);
    // text: the element's text behind its code. Returns the number of
    // characters the element takes.
    virtual std::size_t ReadParams(std::FILE* controlFile, int code, const std::string& text);
    virtual void ReadRules(std::FILE* controlFile);
    virtual void FindSection(std::FILE* f, const std::string& header);
    // Geometry values arrive as the grid's corner, cell size and nodata; only
    // cell size and nodata are used.
    virtual void SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode,
                            MemoryGrid* gridTable, float xllcorner, float yllcorner, float cellsize, float nodata,
                            const ZoneTable* zones, const ColumnRange* validColumnRanges, int ncols, int nrows,
                            int lakeFlowControl);
    virtual void InitLake();
    virtual double LevelFromVolume(double volume);
    virtual double VolumeFromLevel(double level);
    virtual double LakeVolumeFromGrids(std::vector<double>& out);
    virtual double OutflowByRule(double q, float dt, int year, int month, int day, int hour);
    virtual void SetLakeLevel(double volume);
    virtual void InitFromGrids();
    virtual void OpenOutputFile();
    // exchange[0]: the inflow in m3/s; volumes of irrigation and abstraction in m3.
    virtual void CalcBalance(float** Qrout, const float* exchange, int year, int month, int day, float dt,
                             double irrigation, double abstraction, int hour);
    virtual double MixConcentration(double c1, double c2, double v1, double v2);

    void BindLakeGrids(LakeGrids grids) { lake_ = std::move(grids); }

    bool IsLake() const { return lakeFlowControl_ != 0; }
    const LakeGrids& Lake() const { return lake_; }
    int GetTgCode() const { return tgCode_; }
    int GetCode() const { return code_; }
    float GetCellSize() const { return cellsize_; }
    int GetNodata() const { return nodata_; }
    double GetV0() const { return v0_; }
    const std::vector<double>& Content() const { return content_; }
    std::vector<double>& Content() { return content_; }
    double Outflow() const { return outflow_; }
    double LakeArea() const { return area_; }
    int GetCapacity() const { return capacity_; }
    int GetStoredRecords() const { return stored_; }
    const std::string& GetOutputFile() const { return outputFile_; }
    const RuleTable& Rules() const { return rules_; }
    const std::vector<double>& TableLevels() const { return levels_; }
    const std::vector<double>& TableVolumes() const { return levelVolumes_; }
    // first row, first column, last row, last column
    void LakeBox(int& r0, int& c0, int& r1, int& c1) const {
        r0 = boxFirstRow_;
        c0 = boxFirstCol_;
        r1 = boxLastRow_;
        c1 = boxLastCol_;
    }
    const BalanceTerm& Inflow() const { return inflow_; }
    const BalanceTerm& OutflowTerm() const { return outflowBal_; }
    const BalanceTerm& Irrigation() const { return irrigation_; }
    const BalanceTerm& Abstraction() const { return abstraction_; }
    const BalanceTerm& Groundwater() const { return groundwater_; }
    const BalanceTerm& Evaporation() const { return evaporation_; }
    const BalanceTerm& Precipitation() const { return precipitation_; }
    const BalanceTerm& VolumeChange() const { return volumeChange_; }
    const BalanceTerm& Error() const { return error_; }

protected:
    bool IsLakeCell(int row, int col) const;
    template <class F>
    void ForEachLakeCell(F&& f) const {
        for (int r = boxFirstRow_; r <= boxLastRow_ && boxLastRow_ > 0; ++r)
            for (int c = boxFirstCol_; c <= boxLastCol_; ++c)
                if (IsLakeCell(r, c)) f(r, c);
    }
    [[noreturn]] void LakeError(const std::string& reason);
    double CellArea() const { return static_cast<double>(cellsize_) * cellsize_; }

    int monthLengths_[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::ostream* out_ = nullptr;
    MemoryGrid* gridTable_ = nullptr;
    const ZoneTable* zones_ = nullptr;
    const ColumnRange* validColumnRanges_ = nullptr;  // [1..rows]
    int ncols_ = 0, nrows_ = 0;
    // A float: whole-metre cells would take 12.5 m cells as 12 m ones.
    float cellsize_ = 0;
    int nodata_ = 0;
    int lakeFlowControl_ = 0;
    int year_ = 0, month_ = 0, day_ = 0, hour_ = 0;
    int nTr_ = 0;
    tracer_info* tracerTable_ = nullptr;  // [1..nTr]
    std::vector<double> content_;          // [0..nTr] m3, then concentrations
    std::vector<double> previousContent_;  // [0..nTr]
    std::vector<double> gridContent_;      // [0..nTr]
    double outflow_ = 0;                   // m3/s
    double v0_ = 0;
    RuleTable rules_;
    // balance of the step
    double area_ = 0;
    BalanceTerm abstraction_, irrigation_, precipitation_, inflow_, outflowBal_, groundwater_, evaporation_,
        volumeChange_, error_;
    std::vector<std::vector<double>> records_;  // [1..capacity] records of nTr + 35 values
    int capacity_ = 0, stored_ = 0, valuesInLast_ = 0;
    std::string outputFile_;
    FilePtr output_;
    LakeGrids lake_;
    std::vector<double> levels_, levelVolumes_;  // descending from the highest level
    int levelRows_ = 0;
    // the lake cells' bottoms, ascending, and their running sums [0..n]
    std::vector<double> bottoms_, bottomSums_;
    int boxFirstCol_ = 0, boxFirstRow_ = 0, boxLastCol_ = 0, boxLastRow_ = 0;
    int code_ = 0;
    int tgCode_ = 0;
    int tgIndex_ = 0;
};

}  // namespace tamsel
