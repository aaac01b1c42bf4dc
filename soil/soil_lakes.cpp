// The soil part of the lake section: lake cells become saturated columns
// with the groundwater table at the surface.
#include "framework/lake_cell.h"
#include "soil/unsatzon.h"

namespace tamsel {

// lake_flow_control is tested first, so with flow control 0 lakeCodes is never handed on;
// InitLakeModel returns before assigning it in that case.
bool unsatzonmodellklasse::IsSoilLakeCell(int row, int col) const {
    return lake_flow_control != 0 && IsSoilCell(row, col) && IsLakeCell(lakeCodes, row, col);
}

// Must run after LookUpGrids, which sets slopeAngle and, with pond_use 1, maxPonding. The section
// is read and checked completely before the first cell is changed, so a refused parameter leaves
// the grids as they were.
void unsatzonmodellklasse::InitLakeModel(const std::string& section) {
    if (IsOff() || !HasLakeGrid()) return;
    OpenLakeSection(section);
    ReadParameter(ControlFile(), "%d", &lake_flow_control, "flow control parameter for ");
    if (lake_flow_control == 0) {
        CloseControlFile();
        return;
    }
    // Lake cells hold their open water in the ponding storage, which only
    // pond_use 1 creates.
    if (pond_use != 1) {
        CloseControlFile();
        Out() << "\n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n"
              << "Error in initialization method for " << section << ".\n"
              << "pond_use must be set in " << objectName_ << "\n"
              << "for using the " << section << "\n\n=======================================\n"
              << "\n";
        throw 212;
    }
    ReadParameter(ControlFile(), "%d", &lake_init_method, "initialization method for ");
    CloseLakeSection(section);
    lakeCodes = GridTable[RequireGrid("lake_codes")].data;
    // The control file is already closed here, so unlike the pond_use check this one has nothing
    // to close before it throws.
    if (lake_init_method != 1 && lake_init_method != 2) {
        Out() << "\n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << section << ".\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              << "In either case, theta_soil will be set to saturation,\n"
              << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
              << "will be set to 0."
              << "\n\n=======================================\n"
              << "\n";
        throw 211;
    }
    const int n = layer_count;
    float** elevation = GridTable[2].data;
    ForEachSoilCell([&](int r, int c) {
        if (!IsLakeCell(lakeCodes, r, c)) return;
        // Method 2 reshapes the cell itself. The drainage level -1 lies outside the range 0 to n
        // that DrainageLevelOf returns.
        if (lake_init_method == 2) {
            if (state.drainageLevel) state.drainageLevel[r][c] = -1;
            slopeAngle[r][c] = 0;
            if (state.irrigationAmounts) state.irrigationAmounts[r][c] = 0;
            // LookUpGrids has turned maxPonding into mm, hence the division: 2000 mm of ponding
            // lowers the elevation by 2 m. The subtraction works in place, so running it again
            // would lower the lake bed again.
            elevation[r][c] -= maxPonding[r][c] / 1000.0f;
        }
        state.distance[r][c] = 0;
        state.level[r][c] = 1;
        const soil_entry& soil = SoilOf(r, c);
        for (int k = 1; k <= n - 1; ++k) state.theta[r][c][k] = static_cast<float>(soil.theta_sat[static_cast<std::size_t>(k)]);
    });
}

}  // namespace tamsel
