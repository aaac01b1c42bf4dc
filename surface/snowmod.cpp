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
    if (!OpenControlFile()) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 28;
    }
    FindSection(section, true);
    ReadParameter(ControlFile(), "%d", &lakeFlowControl, "flow control parameter for ");
    if (lakeFlowControl != 0) {
        lakeCodes = GridTable[RequireGrid("lake_codes")].data;
        int ponding = FindGrid("ponding_storage");
        if (ponding == 0) ponding = FindGrid("ponding_storage_top");
        if (ponding == 0) {
            Out() << "\n\n=======================================\n"
                  << "!!!! ERROR !!!! \n\n"
                  << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
                  << "\nboth grids as well as the MAXPOND grid must be present."
                  << "\n\n=======================================\n";
            throw 28;
        }
        pondingStorage = GridTable[ponding].data;
    }
    std::FILE* f = controlFile.release();
    if (std::fclose(f) != 0) {
        Out() << "error closing " << controlFilePath << "after reading initialization method for " << section << "\n";
        throw 11;
    }
}

void schneemodellklasse::SetSubbasinRunoff(RunoffArrays totalRunoff) {
    if (!IsOff()) Qg = totalRunoff;
}

}  // namespace tamsel
