#include "soil/unsatzon.h"

namespace tamsel {

unsatzonmodellklasse::unsatzonmodellklasse(int* error, const SubModelArgs& args, irrigation_entry* /*irrigation*/)
    : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "unsatzon");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up, compute or write, and no arrays to hand out.
void unsatzonmodellklasse::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void unsatzonmodellklasse::FlushOutputs() {}
void unsatzonmodellklasse::ComputeMaxPumping() {}
void unsatzonmodellklasse::ApplyExternalGWTable(int) {}
RunoffArrays unsatzonmodellklasse::GetQg() { return nullptr; }
RunoffArrays unsatzonmodellklasse::GetQD() { return nullptr; }
RunoffArrays unsatzonmodellklasse::GetQI() { return nullptr; }
RunoffArrays unsatzonmodellklasse::GetQBb() { return nullptr; }
RiverflowRecord* unsatzonmodellklasse::GetRiverflowTable() { return nullptr; }
std::string unsatzonmodellklasse::GetStorageFileName() { return std::string(); }
int unsatzonmodellklasse::GetStorageReadCode() { return IsOff() ? 0 : StorageReadCode; }

}  // namespace tamsel
