#include "lateral/surfrout.h"

namespace tamsel {

surfaceroutingclass::surfaceroutingclass(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "surfrout");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up or flush, and no runoff to hand out.
void surfaceroutingclass::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void surfaceroutingclass::FlushStatistics() {}

void surfaceroutingclass::SetBaseflow(RunoffArrays baseflow) {
    if (!IsOff()) QBb = baseflow;
}

RunoffArrays surfaceroutingclass::GetQg() { return nullptr; }

}  // namespace tamsel
