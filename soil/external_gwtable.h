#pragma once
// The soil columns moved to a groundwater table given from outside, and the
// water a pump could draw from the saturated part of each column.
#include <functional>
#include <span>

#include "control/soil_table.h"

namespace tamsel {

// The module's grids these operations read and write ([row][col], layered
// ones [row][col][layer]).
struct SoilStateGrids {
    float** soil_types = nullptr;
    float*** theta = nullptr;
    float*** geodetic = nullptr;
    float** level = nullptr;      // groundwater_level
    float** distance = nullptr;   // groundwater_distance
    float** baseflow = nullptr;
    float** external_table = nullptr;  // GWTableExtern, geodetic height
    float** balance = nullptr;         // Balance, mm
    float** max_pumping = nullptr;     // Max_Pumping, mm
};

// One column moved to the table b (geodetic, m); b below the profile is cut to
// its bottom and written back. Returns the water added (mm, negative when
// drained): 1000 x the sum of thickness x the change of theta. No layer ends
// above saturation or below its residual content; the distance ends at most 0.
double ApplyExternalTableToColumn(const soil_entry& soil, float* theta, const float* geodetic, float& level,
                                  float& distance, float& table);

// The drainable porosity of layer k: saturation less the content at 3.45 m
// suction.
double DrainablePorosity(const soil_entry& soil, int k);

// Drainable water (mm) of the layers from the groundwater layer down to the
// last but one, taken as saturated.
double MaxPumpingOfColumn(const soil_entry& soil, int level);

// Entries 0..n of a soil table, n the count held in entry 0's code; a
// std::vector of the table converts as it is. Empty for no table.
using SoilTableSpan = std::span<const soil_entry>;
inline SoilTableSpan SoilTableOf(const soil_entry* table) {
    if (!table || table[0].Code < 1) return {};
    return {table, static_cast<std::size_t>(table[0].Code) + 1};
}

// Every cell of the grid (rows and columns from 1); validCell is the module's
// valid-cell test. applied is the module's flag that an external table has
// been applied: set here, never cleared. Returns true on the call that set it,
// when the caller looks up "gw_storage_coeff_1".
bool ApplyExternalGWTable(const SoilStateGrids& grids, SoilTableSpan soilTable, int rows, int cols,
                          float nodata, const std::function<bool(int, int)>& validCell, bool& applied);

void ComputeMaxPumping(const SoilStateGrids& grids, SoilTableSpan soilTable, int rows, int cols,
                       float nodata, const std::function<bool(int, int)>& validCell);

}  // namespace tamsel
