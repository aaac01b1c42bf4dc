#pragma once
// Two-dimensional multi-layer groundwater flow ("groundwater_flow").
#include "framework/teilmodellklasse.h"

namespace tamsel {

class gwflowclass : public teilmodellklasse {
public:
    // zones: the soil model's zone table (in args); irrigation: the irrigation table.
    gwflowclass(int* error, const SubModelArgs& args, irrigation_entry* irrigation);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void SetRiverflowTable(RiverflowRecord* riverflow);
    virtual void SetQgArray(RunoffArrays totalRunoff);
    virtual void FlushOutputs();

private:
    RiverflowRecord* riverflowTable = nullptr;
    RunoffArrays Qg = nullptr;
};

}  // namespace tamsel
