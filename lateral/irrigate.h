#pragma once
// Irrigation from groundwater or rivers ("irrigation").
#include "framework/teilmodellklasse.h"

namespace tamsel {

class irrigationclass : public teilmodellklasse {
public:
    // zones: the soil model's zone table (in args); irrigation: the irrigation table.
    irrigationclass(int* error, const SubModelArgs& args, irrigation_entry* irrigation);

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

private:
    RunoffArrays Qg = nullptr;
    RiverflowRecord* riverflowTable = nullptr;
    float** maxirrig = nullptr;
    float** maxirrigFromReservoirs = nullptr;
    int** routingTarget = nullptr;
    float** abfrel = nullptr;
};

}  // namespace tamsel
