#include "routing/abfluss.h"

namespace tamsel {

abflussmodellklasse::abflussmodellklasse(int* error, const SubModelArgs& args, int /*tracerCount*/,
                                         tracer_info* /*tracerTable*/)
    : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "abfluss");
}

// Until the module's own code is built it cannot be switched on: every
// operation has nothing to do and the getters hand out nothing.
void abflussmodellklasse::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void abflussmodellklasse::SetStorageFile(const std::string&, int) {}
void abflussmodellklasse::InitRouting() {}
void abflussmodellklasse::SetRunoffArrays(RunoffArrays) {}
void abflussmodellklasse::SetRiverflowTable(RiverflowRecord*) {}
void abflussmodellklasse::SetIrrigationDemand(zone_entry*) {}
float** abflussmodellklasse::GetMaxIrrig() { return nullptr; }
float** abflussmodellklasse::GetMaxIrrigFromReservoirs() { return nullptr; }
int** abflussmodellklasse::GetRoutingTarget() { return nullptr; }
float** abflussmodellklasse::GetAbfrel() { return nullptr; }
void abflussmodellklasse::FlushOutputs() {}

}  // namespace tamsel
