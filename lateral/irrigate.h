#pragma once
// Irrigation from groundwater or rivers ("irrigation").
#include <memory>
#include <string>
#include <vector>

#include "control/irrigation_table.h"
#include "control/soil_table.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonalstatistic.h"

namespace tamsel {

// ---- the irrigation of one cell, as plain values ----

// Soil-moisture controlled: s the relative saturation of the root zone,
// thetaSat the saturated content of the layer the thresholds belong to,
// low and high the contents (m3/m3) at the dry and wet thresholds, roots in
// m, dt in minutes; current is the cell's amount before the step (mm).
double SoilMoistureIrrigation(double s, double thetaSat, double low, double high, double roots, double dt,
                              double current);
// Dated events: the first event on this month and day, scaled to the step.
double DatedIrrigation(const irrigation_entry& type, long month, long day, double dt);
// The share of a surface-water cell's amount that the sources can give in a
// short step: reservoir share a, supply fraction f of the rest, mean demand.
double ShortStepFactor(double a, double f, double mean);
// Draws amount (mm) from the column's saturated zone: the table falls as it
// does under an external table, at most to the profile bottom. Returns the
// water drained (mm).
double DrawFromGroundwater(const soil_entry& soil, float* theta, const float* geodetic, float& level,
                           float& distance, double amount);

class irrigationclass : public teilmodellklasse {
public:
    // zones: the soil model's zone table (in args); irrigation: the irrigation table.
    irrigationclass(int* error, const SubModelArgs& args, irrigation_entry* irrigation);
    ~irrigationclass() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void SetQgArray(RunoffArrays totalRunoff);
    // The demand on the rivers, one record per subbasin; none when off.
    virtual zone_entry* GetSurfaceWaterDemand();
    virtual void SetRiverflowTable(RiverflowRecord* riverflow);
    virtual void SetMaxIrrigation(float** maxIrrigation, float** maxIrrigationFromReservoirs);
    // List, downstream and routed-subbasin arrays of the routing.
    virtual void SetRoutingTarget(int** routingTarget);
    virtual void SetAbfrel(float** abfrel);
    virtual void LinkTracerStorages();
    virtual void FlushStatistics();
    void CloseTracerStatistics() override;
    void RunTimeStep(long hour, long day, long month, long year) override;
    void FreeMemory() override;

    // ---- read access ----
    const zonalstatistic* GroundwaterStatistic() const { return groundwaterStatistic.get(); }
    const zonalstatistic* SurfaceWaterStatistic() const { return surfaceStatistic.get(); }
    const std::vector<zone_entry>& GroundwaterZones() const { return groundwaterZones; }

private:
    void Construct(irrigation_entry* irrigation);
    void LinkGrids();
    void CreateStatistics();
    // Step 2: the amount of every cell; the surface-water cells remembered.
    void ComputeAmounts(long month, long day);
    // Steps 3 to 7: reservoir shares, river withdrawals, supply fractions.
    void WithdrawSurfaceWater();
    void MixTracersAndAddToPrecipitation();
    float Weight(int r, int c) const;
    double Mean(int z) const;
    const soil_entry* SoilOf(int r, int c) const;

    irrigation_entry* irrigationTable = nullptr;
    // input grids
    float** precipitation = nullptr;
    float** irrigationCodes = nullptr;
    float** maxPumping = nullptr;
    float** amounts = nullptr;
    float** sb1 = nullptr;
    float** sbLow = nullptr;
    float** sbHigh = nullptr;
    float** rootDepth = nullptr;
    float** soilTypes = nullptr;
    // the soil columns groundwater irrigation draws from
    float*** theta = nullptr;
    float*** geodetic = nullptr;
    float** gwLevel = nullptr;
    float** gwDistance = nullptr;
    float** zoneGrid = nullptr;
    int layerCount = 1;
    std::vector<float**> soilConcentration;  // [1..nTr]
    std::vector<float**> inputConcentration;  // [1..nTr]
    RunoffArrays Qg = nullptr;
    float** maxirrig = nullptr;
    float** maxirrigFromReservoirs = nullptr;
    std::unique_ptr<zonalstatistic> groundwaterStatistic, surfaceStatistic;
    RiverflowRecord* riverflowTable = nullptr;
    int groundwaterStatcode = 0, surfaceStatcode = 0;
    std::string groundwaterFile, surfaceFile;
    int zoneIndex = 0;
    int** routingTarget = nullptr;
    float** abfrel = nullptr;
    std::vector<zone_entry> groundwaterZones;
    std::vector<zone_entry> IrrigationDemand;  // the surface-water statistic's records
    // per subbasin: reservoir share and supply fraction of the step
    std::vector<double> reservoirShare, supplyFraction;
    struct SurfaceCell {
        int row, col, zone;
        bool surfaceWater;
    };
    std::vector<SurfaceCell> surfaceCells;  // the cells step 2 gave to the statistics
};

}  // namespace tamsel
