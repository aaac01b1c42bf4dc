#include "surface/etpetr.h"

namespace tamsel {

verdunstungsmodellklasse::verdunstungsmodellklasse(int* error, const SubModelArgs& args)
    : teilmodellklasse(error, args) {
    if (*error) return;
    RefuseUnbuilt(error, "etpetr");
}

void verdunstungsmodellklasse::SetRadiationCorrection(float** correction) {
    if (!IsOff()) radiationCorrection = correction;
}

void verdunstungsmodellklasse::SetSnowStorage(float** storage) {
    if (!IsOff()) snowStorage = storage;
}

void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
    if (!HasLakeGrid()) return;
    OpenLakeSection(section);
    ReadParameter(ControlFile(), "%d", &lakeFlowControl, "flow control parameter for ");
    if (lakeFlowControl != 0) {
        ReadParameter(ControlFile(), "%d", &lakeInitMethod, "initialization method for ");
        ReadParameter(ControlFile(), "%f", &albedoOpenWater, "Albedo_OpenWater for ");
        ReadParameter(ControlFile(), "%f", &z0OpenWater, "z0_OpenWater for ");
        lakeCodes = GridTable[RequireGrid("lake_codes")].data;
        pondingStorage = RequirePondingGrid();
        if (lakeInitMethod != 1 && lakeInitMethod != 2) {
            Out() << "\n\n=======================================\n"
                  << "!!!! ERROR !!!! \n\n "
                  << "Error in initialization method for " << section << ".\n"
                  << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
                  << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0."
                  << "\n\n=======================================\n";
            throw 211;
        }
    }
    CloseLakeSection(section);
}

// Until the module's own code is built it cannot be switched on, so the
// steps and the flush have nothing to do.
void verdunstungsmodellklasse::CalcPotentialETP(long, long, long, long) {}
void verdunstungsmodellklasse::CalcSnowEvaporation(long, long, long, long) {}
void verdunstungsmodellklasse::SumRealETP(long, long, long, long) {}
void verdunstungsmodellklasse::FlushStatistics() {}

}  // namespace tamsel
