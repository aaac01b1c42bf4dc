#pragma once
// Cell-to-cell routing of the direct runoff over the land surface ("SurfaceRoutingModel").
#include "framework/teilmodellklasse.h"

namespace tamsel {

class surfaceroutingclass : public teilmodellklasse {
public:
    surfaceroutingclass(int* error, const SubModelArgs& args);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void FlushStatistics();
    // The soil model's base flow.
    virtual void SetBaseflow(RunoffArrays baseflow);
    // The total runoff that replaces the soil model's for the routing; none when off.
    virtual RunoffArrays GetQg();

private:
    RunoffArrays QBb = nullptr;
};

}  // namespace tamsel
