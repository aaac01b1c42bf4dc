#pragma once
// The soil water model of the unsaturated zone ("unsatzon_model").
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/point_output.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "soil/column_tracers.h"
#include "soil/column_work.h"
#include "soil/external_gwtable.h"
#include "soil/soil_state.h"

namespace tamsel {

class unsatzonmodellklasse : public teilmodellklasse {
public:
    // irrigation: the irrigation table, null when irrigation is off.
    unsatzonmodellklasse(int* error, const SubModelArgs& args, irrigation_entry* irrigation);
    ~unsatzonmodellklasse() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void FreeMemory() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    virtual void FlushOutputs();
    // Appends the buffer's rows (values first..last, at most the layer count
    // but for the sixteen balance terms) to file and empties the buffer.
    virtual void FlushPointBuffer(const std::string& file, PointOutputBuffer& buffer, int first, int last);
    // Releases the tracers, the exchange arrays and the river records.
    virtual void CloseTracerStatistics();
    // Water extractable from the saturated layers, after construction and every step.
    virtual void ComputeMaxPumping();
    // The soil's own subbasins, from the grid "zonegrid_soilmodel".
    virtual void BuildZoneTable();
    // Sets the soil columns to the external groundwater table; the argument is not used.
    virtual void ApplyExternalGWTable(int externalStepMinutes);
    // Set by the first external table and never cleared: from then on the
    // columns compute no base flow of their own.
    bool ExternalTableApplied() const { return externalTableApplied; }
    // The soil part of the lake section.
    virtual void InitLakeModel(const std::string& section);
    // The exchange arrays; none when the module is off.
    virtual RunoffArrays GetQg();
    virtual RunoffArrays GetQD();
    virtual RunoffArrays GetQI();
    virtual RunoffArrays GetQBb();
    virtual RiverflowRecord* GetRiverflowTable();
    virtual std::string GetStorageFileName();
    virtual int GetStorageReadCode();
    // The flow-time zones of the runoff concentration, from "flow_times".
    virtual void BuildFlowTimeZones();
    // The module's section of the storage-content file: appended at the end
    // of an initialised run, read back in the post-initialisation (code 1).
    virtual void WriteStorageContent();
    virtual void ReadStorageContent();
    // Reports a difference between the file and this run's configuration; 71.
    [[noreturn]] virtual void StorageContentError(const std::string& label, double current, double stored);
    // The zone table that irrigation, groundwater and routing count subbasins
    // by: the module's own once it has built one, the run's before.
    const ZoneTable* GetZoneTable() const { return zoneTable; }

    // Set by the run object right after the groundwater module is built.
    int GroundwaterOn = 0;
    // Tests only: the tolerance of the water-content iteration (five times
    // it after 20 iterations).
    void SetIterationTolerance(double tolerance) { iterationTolerance = tolerance; }

    // The statistics keys of the section, in the order they are read.
    enum StatisticsLabel {
        kQDRAIN, kGWSTAND, kGWN, kSB1, kSB2, kROOT, kINFEX, kPOND, kQD, kQI, kQB, kQg, kGWIN, kGWEX, kMACRO, kINFILT,
        kSUBSTEPS, kStatisticsLabels
    };
    // The grid pairs of the section, in the order they are read.
    enum GridPair {
        kSB05, kSB1_, kWURZ, kThetaStacks, kHhStacks, kHgeoStacks, kQuntenStacks, kGWSTANDGrid, kGWtheta, kGWNGrid,
        kGWLEVEL, kQDRAINGrid, kSattMerker, kINFEXGrid, kQDGrid, kQIGrid, kDELTAGW, kGWINGrid, kGWEXGrid, kPONDGrid,
        kUprise, kPercol, kMacropore, kIRRIG, kGridPairs
    };
    // The single-point files, in the order of their names in the section.
    enum PointFile { kQBottom, kThetaFile, kHhyd, kOtherdata, kEtr, kInterflow, kPointFiles };

    struct StatisticsKey {
        std::string file;
        int statcode = 0;
    };
    struct GridKey {
        std::string file;
        int writeCode = 0;
    };

    int GetSoilMethod() const { return soil_method; }
    int GetLayerCount() const { return layer_count; }
    int GetLanduseLayerCount() const { return landuse_layer_count; }
    int GetControlRow() const { return control_row; }
    int GetControlColumn() const { return control_column; }
    double GetKSatClay() const { return k_sat_clay; }
    double GetIniGwLevel() const { return ini_gw_level; }
    double GetMinStep() const { return dParameterMinStep; }
    const std::string& GetVariantLabel() const { return variant_label; }
    const StatisticsKey& GetStatisticsKey(int label) const { return statisticsKeys[static_cast<std::size_t>(label)]; }
    const GridKey& GetGridKey(int pair) const { return gridKeys[static_cast<std::size_t>(pair)]; }
    const std::string& GetPointFileName(int file) const { return pointFileNames[static_cast<std::size_t>(file)]; }
    // The per-subbasin parameters [0..n] as stored (storage constants in minutes,
    // the base-flow recession as its reciprocal).
    const std::vector<float>& GetSubbasinCodes() const { return subbasin_codes; }
    const std::vector<float>& GetKelsqd() const { return kelsqd; }
    const std::vector<float>& GetKelsqi() const { return kelsqi; }
    const std::vector<float>& GetChannelNetworkDensity() const { return channel_network_density; }
    const std::vector<float>& GetKelsqlat() const { return kelsqlat; }
    const std::vector<float>& GetBaseflowMaximum() const { return QBRedFaktor; }
    const std::vector<float>& GetSnowRunoffFraction() const { return SnowRunoff_fraction; }
    // Null without an "ice_firn" grid.
    const std::vector<int>* GetGlacierFlags() const { return hasGlacierFlags ? &glacierFlags : nullptr; }
    // Null for a statistic that was not created.
    const zonalstatistic* GetStatistics(int label) const { return statistics[static_cast<std::size_t>(label)].get(); }
    const PointOutputBuffer& GetPointBuffer(int file) const { return pointBuffers[static_cast<std::size_t>(file)]; }
    int GetLakeFlowControl() const { return lake_flow_control; }
    int GetLakeInitMethod() const { return lake_init_method; }
    // The runoff concentration's state: zones per subbasin, [1..n], and the
    // flow-time zones and linear storages per tracer and subbasin.
    const std::vector<float>& GetMaxzeit() const { return maxzeit; }
    FlowTimeZoneSet& FlowTimeZonesQD() { return zoneFZT_QD; }
    FlowTimeZoneSet& FlowTimeZonesQI() { return zoneFZT_QI; }
    RunoffArrays GetQDd() { return QDd.Rows(); }
    RunoffArrays GetQIi() { return QIi.Rows(); }

    // ---- tracers ----
    // Flushes each tracer's point buffer; its statistics.
    void FlushTracerPointBuffers();
    void FlushTracerStatistics();
    // The tracer of t as a column carries it through one of n substeps.
    TracerKind TracerKindOf(int t, int substeps) const;
    // Scratch of one thread and row.
    SoilTracerWork MakeTracerWork() const;
    // Per computed cell, in the column loop: at the start of the cell; after
    // the pond has given its transpiration and before it takes the input
    // (input: water input and snow runoff of the substep, mm); after the
    // water of the substep; once the pond has kept its share (surface: the
    // direct runoff of the substep before the pond, mm; leaving: what runs
    // off); after the last substep.
    void TracerCellStart(SoilTracerWork& tw) const;
    void TracersBeforeSubstep(int row, int col, const SoilColumnState& s, bool ponding, double pondMm,
                              double inputMm, double siltingMm, SoilTracerWork& tw) const;
    void TracersTransport(int row, int col, const SoilColumnState& s, const SoilColumnWork& w,
                          double directRunoffRate, SoilTracerWork& tw);
    void TracersDirectRunoff(int row, int col, double surfaceMm, double leavingMm, double siltingMm,
                             SoilTracerWork& tw) const;
    void TracerCellEnd(int row, int col, double interflowMm, SoilTracerWork& tw) const;
    // The serial part of the step: statistics and accumulators reset; a
    // computed cell's concentrations into zone z of subbasin j (weight w);
    // a subbasin's translated runoff and storages once its water is done
    // (ed, ei: the storages' recession factors; the storages before the step);
    // the control point's rows; the 2-D grids, base flow, total runoff and
    // statistics at the end.
    void ResetTracerStep();
    void TracerCellToZones(int row, int col, int j, int z, double w);
    void TracerRunoffConcentrations(int j, double ed, double ei, double oldQDd0, double oldQIi0);
    void TracerPointRows(long year, long month, long day, long hour);
    void TracerStepEnd(long year, long month, long day, long hour);
    // For the step's tests and outputs.
    float*** GetTracerStorage(int t) const;
    float** GetTracerGrid(int t) const;
    const PointOutputBuffer& GetTracerPointBuffer(int t) const;
    const std::string& GetTracerPointFile(int t) const;

protected:
    // A cell the soil model computes: inside its row's valid column range and
    // valid in "zonegrid_soilmodel".
    bool IsSoilCell(int row, int col) const;
    // A soil cell of a lake (lake modelling on, "lake_codes" 0 or more).
    bool IsSoilLakeCell(int row, int col) const;
    // Calls f(row, col) for every soil cell.
    template <class F>
    void ForEachSoilCell(F&& f) const {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = ValidColumnRanges[r].first; c >= 1 && c <= ValidColumnRanges[r].last; ++c)
                if (IsValidCell(soilZoneGrid[r][c], nodata)) f(r, c);
        }
    }

private:
    // A grid the module registered and owns.
    struct OwnedGrid {
        int index = 0;
        float** data = nullptr;
        float*** layered = nullptr;
        int layers = 0;
    };

    void Construct();
    // Counting, weights and relative areas of the zone table just built.
    void CompleteZoneTable();
    void ZoneTableLog(const char* format, long limit);
    void ReadSettings();
    void CheckControlPoint();
    void CheckSoilMethod();
    void ReadSubbasinParameters();
    void ReadStorageSettings();
    void CloseSection();
    void LookUpGrids();
    void CreateStatistics(int label, const char* title, int precision);
    void RegisterGrids();
    void RegisterStateGrids();
    // Registers a grid at the next consecutive entry: 0 on soil cells and
    // nodata elsewhere (layered: layers 1..n), or 0 on every cell.
    float** Register(const std::string& internalName, int pair, bool layered = false, bool everyCell = false);
    float** RegisterNamed(const std::string& internalName, const std::string& file, int writeCode, bool layered,
                          bool everyCell);
    void CreatePointFiles();
    void BuildVariantLabel();
    void BuildGlacierFlags();
    void ReleaseGrids(bool unregister);
    void ReleaseStatistics();
    OwnedGrid* Owned(const std::string& internalName);
    // Start-up: the state grids read or built, the grids derived from soil
    // and terrain, the logged soil water.
    void LinkStateGrids();
    void SetUpInitialState();
    void ReadInitialState();
    void ReadStateStack(const std::string& file, float*** into);
    void ReadStateGrid(const std::string& file, float** into);
    void BuildInitialStateFromGroundwaterLayer();
    void BuildDerivedGrids();
    // Appends the control cell's water (mm) and the mean over the cells to
    // "modell.log", with the two line formats given.
    void LogSoilWater(const char* controlPointLine, const char* meanLine);
    const soil_entry& SoilOf(int row, int col) const;
    // Post-initialisation: groundwater links, exchange arrays, initial runoff.
    void LinkGroundwater();
    void CreateExchangeArrays();
    void InitialTotalRunoff();
    void ReleasePostInit();
    SoilStorageSection StorageSection() const;
    SoilStateGrids ExternalTableGrids();

    int soil_method = 0;
    int surface_water_interaction = 0;
    int pond_use = 0;
    int drainage_use = 0;
    int clay_use = 0;
    double k_sat_clay = 0;
    double ini_gw_level = 0;
    std::array<StatisticsKey, kStatisticsLabels> statisticsKeys{};
    std::array<GridKey, kGridPairs> gridKeys{};
    GridKey substepsGrid;
    int control_row = 0;
    int control_column = 0;
    std::array<std::string, kPointFiles> pointFileNames{};
    std::string storage_file_name;
    double dParameterMinStep = 0;
    int layer_count = 0;
    int landuse_layer_count = 1;
    std::string variant_label;
    double stepMilliseconds = 0;
    irrigation_entry* irrigationTable = nullptr;

    // The soil's zone table, kept until the module is deleted because the
    // modules built after it hold on to it.
    ZoneTable soilZones;
    float** soilZoneGrid = nullptr;
    std::string soilZoneFile;

    std::vector<float> subbasin_codes, kelsqd, kelsqi, channel_network_density, kelsqlat, QBRedFaktor,
        SnowRunoff_fraction;

    // Grids of other modules and of the control file.
    std::vector<float**> landuseGrids, rootDepthGrids, coverageGrids;   // [1..L]
    std::vector<float**> potTranspiration, realTranspiration;            // [0..L]
    float** potentialEvaporation = nullptr;
    float** realEvaporation = nullptr;
    float** slopeAngle = nullptr;
    float** soilTypes = nullptr;
    float** waterInput = nullptr;
    float** maxPonding = nullptr;
    float** drainageDepth = nullptr;
    float** drainageDistance = nullptr;
    float** clayDepth = nullptr;
    float** snowStorage = nullptr;
    float** flowTimes = nullptr;
    float** irrigationCodes = nullptr;
    float** siltingUpRunoff = nullptr;
    float** iceFirn = nullptr;

    std::vector<OwnedGrid> ownedGrids;
    int nextGridEntry = 0;

    std::array<std::vector<zone_entry>, kStatisticsLabels> zoneLists{};
    std::array<std::unique_ptr<zonalstatistic>, kStatisticsLabels> statistics{};

    std::array<PointOutputBuffer, kPointFiles> pointBuffers{};

    std::vector<int> glacierFlags;  // [0..n]
    bool hasGlacierFlags = false;

    // The state grids, once registered.
    struct StateGrids {
        float*** theta = nullptr;
        float*** geodetic = nullptr;
        float*** heads = nullptr;
        float** distance = nullptr;
        float** level = nullptr;
        float** thetaGw = nullptr;
        float** baseflow = nullptr;
        float** ponding = nullptr;
        float** sb1 = nullptr;
        float** meanRootSuction = nullptr;
        float** sbLow = nullptr;
        float** sbHigh = nullptr;
        float** irrigationAmounts = nullptr;
        float** tangensBeta = nullptr;
        float** drainageLevel = nullptr;
        float** oldBaseflow = nullptr;
    } state;

    int lake_flow_control = 0;
    int lake_init_method = 0;
    float** lakeCodes = nullptr;

    // Post-initialisation.
    std::vector<float> maxzeit;  // [0..n]
    FlowTimeZoneSet zoneFZT_QD, zoneFZT_QI;
    RunoffMatrix QD, QDd, QI, QIi, QBb, Qg;
    std::vector<RiverflowRecord> riverflow_table;
    bool hasRiverflowTable = false;
    float** riverDepth = nullptr;
    float** riverWidth = nullptr;
    float** riverLinks = nullptr;
    float** kolmation = nullptr;
    float** aquiferThickness = nullptr;
    float** storageCoefficient = nullptr;
    float** riverInfiltration = nullptr;
    float** riverExfiltration = nullptr;

    bool externalTableApplied = false;
    float** externalStorageCoefficient = nullptr;  // "gw_storage_coeff_1" at the first external table

    // Allocates g's grids: 0 on soil cells, nodata elsewhere (or 0 on every
    // cell); a layered grid already given is kept.
    void AllocateOwned(OwnedGrid& g, bool layered, bool everyCell);

    // One tracer of the column; its record in TracerRecords holds the zones,
    // statistic, file names and decay factor.
    struct SoilTracer {
        const tracer_info* info = nullptr;
        OwnedGrid store;  // layered: pool and layers; 2-D: layer 1's concentration
        OwnedGrid concQD, concQI;
        float** input = nullptr;
        float** silting = nullptr;
        float** groundwater = nullptr;  // the groundwater module's top layer
        PointOutputBuffer points;
        std::string pointFile;
        std::vector<TracerBaseflowSum> baseflow;  // [0..n]
    };
    std::vector<SoilTracer> tracers;  // [1..T]
    float** directflowGrid = nullptr;
    float** interflowGrid = nullptr;
    void SetUpTracers(tracer_info* table, StatisticsEntry* statisticsTable, int tableSize);
    void SetUpTracer(int t, const tracer_info& info, StatisticsEntry* statisticsTable, int tableSize);
    void RegisterTracerGrid(OwnedGrid& g, int& entry, const std::string& file, const std::string& name,
                            int writeCode, bool layered);
    void InitialTracerStorage(int t);
    void LinkGroundwaterTracers();
    void InitialTracerConcentrations();
    // The initial total runoff's tracer part: a cell of subbasin G, weight w,
    // base flow b; then the means.
    void AddInitialTracerRunoff(int row, int col, int G, double w, double b, std::vector<std::vector<double>>& sums);
    void FinishInitialTracerRunoff(const std::vector<std::vector<double>>& sums);
    void ReleaseTracers(bool unregister);
    void LoadTracer(int t, int row, int col, SoilTracerWork& tw) const;
    void StoreTracer(int t, int row, int col, const SoilTracerWork& tw) const;
    // ---- the step ----
    // The cell grids the columns write, found once per step.
    struct StepGrids {
        float*** qDown = nullptr;
        float** directflow = nullptr;
        float** interflow = nullptr;
        float** drainage = nullptr;
        float** infex = nullptr;
        float** macropore = nullptr;
        float** recharge = nullptr;
        float** percolation = nullptr;
        float** uprise = nullptr;
        float** substeps = nullptr;
        float** sb2 = nullptr;
        float** root = nullptr;
    } step;
    // What one column leaves besides its grids: the step sums of the point rows.
    struct ColumnSums {
        std::vector<double> etr, interflow;  // [0..n], mm of the step
        double infiltration = 0;             // mm of the step
    };
    void LinkStepGrids();
    // The parallel region over the rows, then the cells that take river water.
    void SoilColumnLoop();
    // Cells the soil model computes this step (valid and no glacier).
    bool IsComputedCell(int row, int col) const;
    bool TakesRiverWater(int row, int col) const;
    void ZeroGlacierCell(int row, int col);
    const landuse_entry& LanduseOf(int row, int col, int layer) const;
    void ComputeCell(int row, int col, SoilColumnWork& w, SoilColumnState& s, ColumnSums& sums, SoilTracerWork& tw);
    void AddControlPointRows(int row, int col, const SoilColumnState& s, const ColumnSums& sums);
    void WriteIterationLog(int row, int col, int iterations, double error);
    void RiverLinkError(float link);
    void ShiftFlowTimeZones();
    void ResetStatistics();
    void CollectCells();
    void RunoffConcentration();
    void AddPointRows();
    void EndStatistics();
    void WriteStepGrids();
    // Per subbasin [0..n]: the weighted base flow of the step.
    std::vector<double> baseflowSum, baseflowWeight;
    double iterationTolerance = 1e-5;
};

}  // namespace tamsel
