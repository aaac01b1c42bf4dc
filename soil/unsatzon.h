#pragma once
// The soil water model of the unsaturated zone ("unsatzon_model").
#include <string>

#include "framework/teilmodellklasse.h"

namespace tamsel {

class unsatzonmodellklasse : public teilmodellklasse {
public:
    // irrigation: the irrigation table, null when irrigation is off.
    unsatzonmodellklasse(int* error, const SubModelArgs& args, irrigation_entry* irrigation);

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    virtual void FlushOutputs();
    // Water extractable from the saturated layers, after construction and every step.
    virtual void ComputeMaxPumping();
    // Sets the soil columns to the external groundwater table; the argument is not used.
    virtual void ApplyExternalGWTable(int externalStepMinutes);
    // The exchange arrays; none when the module is off.
    virtual RunoffArrays GetQg();
    virtual RunoffArrays GetQD();
    virtual RunoffArrays GetQI();
    virtual RunoffArrays GetQBb();
    virtual RiverflowRecord* GetRiverflowTable();
    virtual std::string GetStorageFileName();
    virtual int GetStorageReadCode();
    // The zone table that irrigation, groundwater and routing count subbasins
    // by: the module's own once it has built one, the run's before.
    const ZoneTable* GetZoneTable() const { return zoneTable; }

    // Set by the run object right after the groundwater module is built.
    int GroundwaterOn = 0;
};

}  // namespace tamsel
