#pragma once
// Two-dimensional multi-layer groundwater flow ("groundwater_flow").
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/point_output.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

namespace tamsel {

class gwflowclass : public teilmodellklasse {
public:
    // zones: the soil model's zone table (in args); irrigation: the irrigation table.
    gwflowclass(int* error, const SubModelArgs& args, irrigation_entry* irrigation);
    ~gwflowclass() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void FreeMemory() override;
    void CloseTracerStatistics() override;
    void RunTimeStep(long hour, long day, long month, long year) override;

    virtual void InitLakeModel(const std::string& section);
    virtual void CalcTransmissivities();
    // Appends the buffered rows to the file at path and empties the buffer;
    // the handle is not used.
    virtual void WriteControlPointFluxes(std::FILE* file, const std::string& path, PointOutputBuffer& rows);
    virtual void CalcFlows();
    // One relaxation sweep over layer k; returns the largest head change.
    virtual double IterateLayer(int k);
    // Cells of one layer whose change reversed against the step before.
    virtual double CountOscillations(float** h, float** h0, float** hp);
    virtual void SetQgArray(RunoffArrays totalRunoff);
    virtual void SetRiverflowTable(RiverflowRecord* riverflow);
    virtual void FlushOutputs();

    int GetLayerCount() const { return layerCount; }
    int GetUsePondFlag() const { return usePondFlag; }
    bool UsesPonds() const { return usePonds != 0; }
    int GetControlRow() const { return controlRow; }
    int GetControlColumn() const { return controlColumn; }
    int GetLakeFlowControl() const { return lakeFlowControl; }
    int GetLakeInitMethod() const { return lakeInitMethod; }
    const std::string& GetControlPointFile() const { return controlPointPath; }
    const PointOutputBuffer& GetControlPointRows() const { return controlPoint; }
    int GetSweepCount() const { return sweepCounter; }
    double GetRelaxationSum() const { return relaxationSum; }
    double GetRelaxedCells() const { return relaxedCells; }
    std::int64_t GetOscillationCount() const { return oscillationCount; }
    double GetOscillationSum() const { return oscillationSum; }
    double GetOscillationMaximum() const { return oscillationMaximum; }
    // Heads at the start of the previous step and before the previous sweep
    // of layer k; these two have no grid-table entry.
    float** PreviousStepHeads(int k) const { return layers[static_cast<std::size_t>(k)].hp; }
    float** RelaxationMemory(int k) const { return layers[static_cast<std::size_t>(k)].hm; }
    double GetTracerDecayFactor(int t) const { return tracers[static_cast<std::size_t>(t)].decay; }
    const zonalstatistic* GetTracerStatistics(int t, int k) const {
        return tracers[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(k)].statistics.get();
    }

private:
    // One aquifer layer: links to the control file's grids and the module's own.
    struct Layer {
        float** fixedHead = nullptr;
        float** fixedFlux = nullptr;
        float** h = nullptr;   // heads
        float** h0 = nullptr;  // heads at the start of the step
        float** hm = nullptr;  // heads before the previous sweep
        float** thickness = nullptr;
        float** kx = nullptr;
        float** ky = nullptr;
        float** tx = nullptr;
        float** ty = nullptr;
        float** qx = nullptr;
        float** qy = nullptr;
        float** storage = nullptr;
        float** leakage = nullptr;
        float** top = nullptr;
        float** kolmation = nullptr;  // layers 1..L-1
        float** hp = nullptr;         // heads at the start of the previous step
        std::string txFile, tyFile, headFile;
        int txCode = 0, tyCode = 0, headCode = 0;
        // Grid-table entries: tx, ty, qx, qy, leakage, top, h, h0, and the
        // two "gw_head_old_old_" entries (the later one first).
        int entries[10] = {};
    };
    struct TracerLayer {
        std::vector<zone_entry> zones;  // [0..zone count]
        std::unique_ptr<zonalstatistic> statistics;
        std::string statisticsFile;
        std::string storageFile;
        int storageIndex = 0;
        float** storage = nullptr;
    };
    struct Tracer {
        double decay = 1;  // this module's factor per step
        std::vector<TracerLayer> layers;  // [1..L]
        int concfluxIndex = 0;
        float** concflux = nullptr;
    };

    void Construct(irrigation_entry* irrigation);
    void ReadSettings();
    void CheckControlPoint();
    void ReadUsePondFlag();
    void ReadLayerKeys();
    void LinkGrids();
    void RegisterGrids();
    // Takes the next grid-table entry, which must be free.
    int NextEntry();
    float** NewGrid(float validValue);
    void CreateControlPointFile();
    void ReleaseGrids(bool unregister);
    void ReleaseTracers(bool unregister);

    bool IsValid(int r, int c) const { return IsValidCell(zone[r][c], nodata); }
    double CellDx(int r, int c) const { return cellSizeX ? cellSizeX[r][c] : cellsize; }
    double CellDy(int r, int c) const { return cellSizeY ? cellSizeY[r][c] : cellsize; }
    // The top layer's head the soil model's water table stands for.
    double SoilWaterTable(int r, int c) const;
    void StartStep();
    void ExchangeBaseflow();
    void TransportTracers();
    void RecordControlPoint();
    void WriteStepOutputs();

    float** zone = nullptr;
    float** elevation = nullptr;
    float** recharge = nullptr;
    float** groundwaterDistance = nullptr;
    float** soilTypes = nullptr;
    float** baseflow = nullptr;
    float** cellSizeX = nullptr;
    float** cellSizeY = nullptr;
    float** iceFirn = nullptr;
    float** ponding = nullptr;
    float** lakeCodes = nullptr;
    std::vector<Layer> layers;  // [1..L]
    int nextEntry = 0;

    PointOutputBuffer controlPoint;
    std::string controlPointPath;
    int controlRow = 0, controlColumn = 0;

    int lakeFlowControl = 0, lakeInitMethod = 0;
    int layerCount = 0;
    int adaptive = 0;
    int usePondFlag = 0;
    int usePonds = 0;
    std::int64_t oscillationCount = 0;
    double alpha = 1, sor = 1;
    double relaxationSum = 0, relaxedCells = 0;
    double oscillationSum = 0, oscillationMaximum = 0, largestChange = 0;
    double maxErrorAllowed = 0;
    int sweepCounter = 0, maxIterations = 0;
    int gridReadParameter = 0;
    int method = 0;

    std::vector<Tracer> tracers;  // [1..n]
    irrigation_entry* irrigationTable = nullptr;
    RiverflowRecord* riverflowTable = nullptr;
    RunoffArrays Qg = nullptr;
};

}  // namespace tamsel
