#include "surface/siltingup.h"

namespace tamsel {

siltingupclass::siltingupclass(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "siltingup");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up or flush.
void siltingupclass::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void siltingupclass::FlushStatistics() {}

}  // namespace tamsel
