#include "lateral/irrigate.h"

namespace tamsel {

irrigationclass::irrigationclass(int* error, const SubModelArgs& args, irrigation_entry* /*irrigation*/)
    : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "irrigate");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up, link or flush, and no demand to hand out.
void irrigationclass::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void irrigationclass::LinkTracerStorages() {}
void irrigationclass::FlushStatistics() {}
zone_entry* irrigationclass::GetSurfaceWaterDemand() { return nullptr; }

void irrigationclass::SetQgArray(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

void irrigationclass::SetRiverflowTable(RiverflowRecord* riverflow) {
    if (!IsOff()) riverflowTable = riverflow;
}

void irrigationclass::SetMaxIrrigation(float** maxIrrigation, float** maxIrrigationFromReservoirs) {
    if (IsOff()) return;
    maxirrig = maxIrrigation;
    maxirrigFromReservoirs = maxIrrigationFromReservoirs;
}

void irrigationclass::SetRoutingTarget(int** target) {
    if (!IsOff()) routingTarget = target;
}

void irrigationclass::SetAbfrel(float** areas) {
    if (!IsOff()) abfrel = areas;
}

}  // namespace tamsel
