#include "surface/snowmod.h"

namespace tamsel {

schneemodellklasse::schneemodellklasse(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "snowmod");
}

// Until the module's own code is built it cannot be switched on: nothing to
// set up or flush.
void schneemodellklasse::PostInit(int* error, int, tracer_info*, StatisticsEntry*, int) {
    if (error) *error = 0;
}

void schneemodellklasse::FlushStatistics() {}

void schneemodellklasse::SetRadiationCorrection(float** correction) {
    if (!IsOff()) radiationCorrection = correction;
}

float** schneemodellklasse::GetSnowStorage() { return IsOff() ? nullptr : snowStorage; }

void schneemodellklasse::InitLakeModel(const std::string& section) {
    if (!HasLakeGrid()) return;
    OpenLakeSection(section);
    ReadParameter(ControlFile(), "%d", &lakeFlowControl, "flow control parameter for ");
    if (lakeFlowControl != 0) {
        lakeCodes = GridTable[RequireGrid("lake_codes")].data;
        pondingStorage = RequirePondingGrid();
    }
    CloseLakeSection(section);
}

void schneemodellklasse::SetSubbasinRunoff(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

}  // namespace tamsel
