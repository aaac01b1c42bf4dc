#include "lateral/gwflow.h"

namespace tamsel {

gwflowclass::gwflowclass(int* error, const SubModelArgs& args, irrigation_entry* /*irrigation*/)
    : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "gwflow");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up or write.
void gwflowclass::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void gwflowclass::FlushOutputs() {}

void gwflowclass::SetRiverflowTable(RiverflowRecord* riverflow) {
    if (!IsOff()) riverflowTable = riverflow;
}

void gwflowclass::SetQgArray(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

}  // namespace tamsel
