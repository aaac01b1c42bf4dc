#include "surface/interzep.h"

namespace tamsel {

interzeptionsmodellklasse::interzeptionsmodellklasse(int* error, const SubModelArgs& args)
    : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "interzep");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up or flush.
void interzeptionsmodellklasse::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void interzeptionsmodellklasse::FlushStatistics() {}

}  // namespace tamsel
