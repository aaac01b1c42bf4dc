// The whole-grid operations outside the cell loop: the columns moved to an
// external groundwater table, and the pumping limit for irrigation.
#include "soil/external_gwtable.h"
#include "soil/unsatzon.h"

namespace tamsel {

SoilStateGrids unsatzonmodellklasse::ExternalTableGrids() {
    auto data = [this](const char* name) {
        OwnedGrid* g = Owned(name);
        return g ? g->data : nullptr;
    };
    SoilStateGrids g;
    g.soil_types = soilTypes;
    g.theta = state.theta;
    g.geodetic = state.geodetic;
    g.level = state.level;
    g.distance = state.distance;
    g.baseflow = state.baseflow;
    g.external_table = data("GWTableExtern");
    g.balance = data("Balance");
    g.max_pumping = data("Max_Pumping");
    return g;
}

void unsatzonmodellklasse::ApplyExternalGWTable(int) {
    if (IsOff()) return;
    const bool first = tamsel::ApplyExternalGWTable(ExternalTableGrids(), SoilTableOf(soilTable), nrows, ncols,
                                                    nodata, [this](int r, int c) { return IsSoilCell(r, c); },
                                                    externalTableApplied);
    if (first) {
        // Remembered once, as the external model hands it; no soil computation reads it.
        const int index = FindGrid("gw_storage_coeff_1");
        externalStorageCoefficient = index > 0 ? GridTable[index].data : nullptr;
    }
}

void unsatzonmodellklasse::ComputeMaxPumping() {
    if (IsOff() || !irrigationTable) return;
    tamsel::ComputeMaxPumping(ExternalTableGrids(), SoilTableOf(soilTable), nrows, ncols, nodata,
                              [this](int r, int c) { return IsSoilCell(r, c); });
}

}  // namespace tamsel
