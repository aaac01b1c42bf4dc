#pragma once
// Discharge routing through channels, reservoirs and lakes ("routing_model").
#include <string>

#include "framework/teilmodellklasse.h"

namespace tamsel {

class abflussmodellklasse : public teilmodellklasse {
public:
    // args carries the soil model's zone table and, in the place of the end
    // date, the model start; the routing sets up its tracers itself.
    abflussmodellklasse(int* error, const SubModelArgs& args, int tracerCount, tracer_info* tracerTable);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void SetStorageFile(const std::string& fileName, int readCode);
    virtual void InitRouting();
    virtual void SetRunoffArrays(RunoffArrays runoff);
    virtual void SetRiverflowTable(RiverflowRecord* riverflow);
    virtual void SetIrrigationDemand(zone_entry* demand);
    // The irrigation link arrays; none when the module is off.
    virtual float** GetMaxIrrig();
    virtual float** GetMaxIrrigFromReservoirs();
    virtual int** GetRoutingTarget();
    virtual float** GetAbfrel();
    virtual void FlushOutputs();
};

}  // namespace tamsel
