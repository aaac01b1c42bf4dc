#pragma once
// Cell-to-cell routing of the direct runoff over the land surface ("SurfaceRoutingModel").
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"
#include "lateral/surfrout_flowpaths.h"
#include "lateral/surfrout_velocity.h"
#include "soil/soil_state.h"

namespace tamsel {

class surfaceroutingclass : public teilmodellklasse {
public:
    // The stacks hold levels 0..10; level 10 is not used.
    static constexpr int kStackLayers = 10;
    // Cell types of the flow-direction search.
    enum CellType { kUnclassified = 0, kRiverCell = 1, kInteriorCell = 2, kBorderCell = 3 };
    // The statistics of the section, in the order they are read and created.
    enum StatisticsLabel { kQDSR, kQISR, kQBSR, kQGSR, kStatisticsLabels };

    // The values of the section after its head.
    struct Settings {
        int flowPathMethod = 1;  // 1..4; any other value read acts as 1
        std::array<std::string, kStatisticsLabels> statisticsFiles{};
        std::array<int, kStatisticsLabels> statcodes{};
        std::string velocityFile;
        int velocityWriteCode = 0;
        std::string fluxFile;
        int fluxWriteCode = 0;
        double wakeLengthTolerance = 0;  // m
        int wakeLengthSteps = 0;         // also the step limit of the depth ratio
        double velocityTolerance = 0;    // m/s
        int velocitySteps = 0;
        double minSubStep = 0;  // s
        double maxSubStep = 0;  // s
        double minCropFlowDepth = 0;     // m
        double concentrationFactor = 1;  // values up to 1: no concentration
    };

    surfaceroutingclass(int* error, const SubModelArgs& args);
    ~surfaceroutingclass() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void CloseTracerStatistics() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FreeMemory() override;

    virtual void BuildFlowTimeZones();
    virtual void FlushStatistics();
    // The total runoff that replaces the soil model's for the routing; none when off.
    virtual RunoffArrays GetQg();
    // The soil model's base flow.
    virtual void SetBaseflow(RunoffArrays baseflow);
    virtual void SetInterflowArray(RunoffArrays interflow);
    virtual void SetDirectflowArray(RunoffArrays directflow);
    // The mean of the cell's eight neighbours that hold data; unchanged without any.
    virtual void FillFromNeighbours(int row, int column, float** grid);
    virtual void CalcPlanCurvature();
    // Type, steepest descent and aspect (degrees clockwise from north) of one cell.
    virtual void CalcSlopeAspect(int row, int column, double& slope, double& aspect, int& type);
    // The cell's flow weights, main direction and water-surface level for sub
    // step k; an interior cell that finds no lower neighbour becomes a border cell.
    virtual void CalcFlowWeights(int row, int column, int& type, int k, double slope, double aspect);
    // Velocities and fluxes of one cell for sub step k; a cell whose weights
    // all stayed put after sub step 0 keeps them.
    virtual void CalcVelocities(int row, int column, int k);
    // The shortest time water needs to cross a cell, s; 1e36 when nothing moves.
    virtual float GetStableTimeStep();
    // Inflow, outflow and tracer inflow of one cell for a sub step of Ls s.
    virtual void CalcInOut(int row, int column, double subStep);
    // kS of v = kS h^0.66667 sqrt(I) for the cell's land use.
    virtual double CalcFlowResistance(int row, int column, int landuse, int cultivation, double v, double h,
                                      double residueCover, double sqrtSlope);

    // Active means a method above 0: a negative method is off, because the
    // run object never hands such a module the base flow its step needs.
    bool IsActive() const { return Method > 0; }
    const Settings& GetSettings() const { return settings; }
    int GetLanduseLayerCount() const { return landuseLayers; }
    bool GetTracerStorageFlag() const { return tracerStorageFlag; }
    // The grid-table index of the tracer's silting-up storage when this
    // module registered it, else -1.
    int GetSiltingUpStorageIndex(int tracer) const { return siltingUpStorageIndex[static_cast<std::size_t>(tracer)]; }
    RunoffArrays GetQD() const { return QD; }
    RunoffArrays GetQI() const { return QI; }
    RunoffArrays GetQIi() const { return QIi; }
    RunoffArrays GetQBb() const { return QBb; }
    // The grid-table indices of the grids the module registered itself, in order.
    std::vector<int> RegisteredGridIndices() const;
    const zonalstatistic* GetStatistics(int label) const { return statistics[static_cast<std::size_t>(label)].get(); }
    RunoffArrays GetQgArrays() const { return Qg; }
    const std::vector<float>& GetZoneCounts() const { return nz; }
    const FlowTimeZoneSet& GetDirectRunoffZones() const { return SRzoneFZT_QD; }
    const FlowTimeZoneSet& GetInterflowZones() const { return SRzoneFZT_QI; }
    // The number of sub steps and their length in the last model step.
    int GetSubStepCount() const { return subStepCount; }
    double GetSubStepLength() const { return subStepLength; }

private:
    // A grid that the module either found (negated index) or registered
    // itself (positive index, the data its own).
    struct GridSlot {
        int index = 0;
        bool owned = false;  // allocated here, freed at the release
        float** data = nullptr;
        float*** layered = nullptr;
    };
    // Per-subbasin arrays [tracer 0..T][subbasin 0..n], owned.
    struct RunoffStore {
        std::vector<std::vector<float>> rows;
        std::vector<float*> pointers;
        RunoffArrays Allocate(int tracers, int zones);
        void Free();
    };

    void Construct();
    void LookUpInputGrids();
    void ReadSettings();
    void CheckSubStepLimits();
    void CloseSection();
    void RegisterGrids();
    void CreateStatistics();
    void LookUpSoilGrids();
    // The next entry from nextGridEntry on, which must be free (error 12).
    int TakeGridEntry();
    [[noreturn]] void GridTableFull();
    float** NewGrid(float insideValue);
    void RegisterStack(GridSlot& slot, const std::string& fileName, int writeCode, const std::string& name,
                       int nodataLevels);
    // Takes the grid when it exists, else registers an own grid with the value.
    bool FindOrRegister(GridSlot& slot, const std::string& name, float insideValue);
    void SetUpTracerGrids();
    void ReleaseGrids(bool unregister);
    surfrout::Resistance CellResistance(int row, int column, int landuse, int cultivation, bool withResidue,
                                        double residueCover) const;
    void BuildGlacierFlags();
    // The model step's parts, in their order.
    void ShiftFlowTimeZones();
    void TakeOverDirectRunoff();
    void RunSubSteps();
    void SurfRoutVelocityLoop(int k);
    void SurfRoutInOutLoop(double subStep);
    void SurfRoutStorageLoop(double subStep);
    void CollectRunoff();
    void ConcentrateRunoff();
    void MixTracerRunoff();
    bool RiverCell(int row, int column) const { return riverWidth[row][column] > 0 && riverDepth[row][column] > 0; }
    double CellWeight(int row, int column) const { return RelCellArea ? RelCellArea[row][column] : 1.0; }
    int SubbasinOf(int row, int column) const;
    void ReleaseStatistics();
    surfrout::Neighbourhood GatherNeighbourhood(int row, int column) const;
    // Water depth (m) added to the terrain in the flow-path search.
    bool UsesWaterSurface() const { return settings.flowPathMethod == 3 || settings.flowPathMethod == 4; }
    bool SingleDirection() const { return settings.flowPathMethod == 2 || settings.flowPathMethod == 4; }

    Settings settings;
    int landuseLayers = 1;
    bool tracerStorageFlag = false;

    float** elevation = nullptr;
    std::vector<float**> landuseGrids;   // [1..L]
    std::vector<float**> coverageGrids;  // [1..L]
    float** soilTypes = nullptr;
    float** surfaceStorage = nullptr;  // "SurfStorSiltingUp", mm
    float** directflow = nullptr;
    float** interflow = nullptr;
    float** riverDepth = nullptr;
    float** riverWidth = nullptr;
    float** riverLinks = nullptr;
    float** flowTimes = nullptr;

    std::vector<float**> directflowConcentration;    // [1..T] "_CONC_QD_<t>_"
    std::vector<float**> interflowConcentration;     // [1..T] "_CONC_QI_<t>_"
    std::vector<GridSlot> siltingUpStorage;          // [1..T] "concstor_tracer_<t>_SiltingUpModel"
    std::vector<int> siltingUpStorageIndex;          // [0..T]

    GridSlot velocity, fluxes, weights, totalInput;
    GridSlot planCurvature, inflow, outflow, criticalShearStress;
    int nextGridEntry = 0;

    std::array<std::vector<zone_entry>, kStatisticsLabels> zoneLists{};
    std::array<std::unique_ptr<zonalstatistic>, kStatisticsLabels> statistics{};

    RunoffArrays QBb = nullptr;
    RunoffArrays QD = nullptr;
    RunoffArrays QI = nullptr;
    RunoffArrays QIi = nullptr;
    RunoffArrays Qg = nullptr;
    RunoffStore ownQD, ownQI, ownQIi, ownQg;

    // The sum of a cell's positive fluxes, m3/s, from the velocity region:
    // no neighbour takes more of a cell than it holds.
    float** outflowSum = nullptr;
    std::vector<float> nz;  // [0..n] flow-time zones of each subbasin
    FlowTimeZoneSet SRzoneFZT_QD, SRzoneFZT_QI;
    // Without silting-up nothing else takes back the water left on the land.
    bool siltingUpOn = false;
    std::vector<int> glacierFlags;  // [0..n]; empty without "ice_firn"
    int subStepCount = 0;
    double subStepLength = 0;
};

}  // namespace tamsel
