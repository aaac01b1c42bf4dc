// Elevation regression of a meteorological variable: the piecewise linear law
// of each region and its blend over the up to three regions of a cell.
#include "meteo/meteoint.h"

namespace tamsel {

// Turns the regression parameters of the current step into a value for one cell. RegressionLaw
// picks the height section and evaluates intercept plus gradient times z; RegionLaw applies it to
// a region's parameters. RegressionValue adds up these laws, weighted by up to three layers of
// region codes, which regionCodeMap turns into region numbers. A result of minus the nodata bound
// minus 1 stands for missing throughout. CheckRegionCodes tests the code grids in advance and
// throws on a code that the table does not hold.
float RegressionLaw(const RegressionParams& p, float nodataBound, double x, double y, double z) {
    if (p.c[1] < -nodataBound) return -nodataBound - 1.0f;
    // Heights equal to h1 or h2 belong to the middle section.
    const int section = z > p.h2 ? 3 : (z < p.h1 ? 1 : 2);
    double a = p.c[section];
    if (p.t0 >= -nodataBound) {
        // The trend replaces the lowest intercept and keeps the steps between sections.
        const double base = static_cast<double>(p.t0) + static_cast<double>(p.tx) * x + static_cast<double>(p.ty) * y;
        // With c1 = 10, c2 = 12 and a trend base of 11, section 2 starts from 11 - 10 + 12 = 13.
        a = section == 1 ? base : base - p.c[1] + p.c[section];
    }
    return static_cast<float>(a + static_cast<double>(p.g[section]) * z);
}

float meteointerpol::RegionLaw(int k, double x, double y, double z) const {
    return RegressionLaw(regressions[static_cast<std::size_t>(k)].params, sectionNodata, x, y, z);
}

bool meteointerpol::RegressionValid(int k) const {
    return k >= 1 && k <= regionCount && regressions[static_cast<std::size_t>(k)].params.c[1] >= -sectionNodata;
}

// Looks at the first layer only; 0 means that the cell's code maps to no region.
int meteointerpol::CellRegion(int row, int column) const {
    if (!regionLayers[1]) return 1;
    const int code = static_cast<int>(regionLayers[1][row][column]);
    if (code < 1 || code > largestRegionCode) return 0;
    return regionCodeMap[code];
}

float meteointerpol::RegressionValue(int row, int column, double x, double y, double z) {
    if (!regionLayers[1]) return RegionLaw(1, x, y, z);
    if (regionCount < 1) return 0;
    const float missing = -sectionNodata - 1.0f;
    int r = row, c = column;
    if (static_cast<int>(regionLayers[1][row][column]) <= 0) {
        // Outside every region: the layers of the region whose mean cell is nearest.
        double best = 1e20;
        int nearest = 1;
        for (int k = 1; k <= regionCount; ++k) {
            const double dr = row - regions[k].meanRowD;
            const double dc = column - regions[k].meanColumnD;
            const double d = dr * dr + dc * dc;
            // The strict comparison keeps the lower region number when two mean cells are equally
            // near.
            if (d < best) {
                best = d;
                nearest = k;
            }
        }
        r = regions[nearest].meanRow;
        c = regions[nearest].meanColumn;
    }
    float result = 0;
    for (int layer = 1; layer <= 3 && layer <= regionCount; ++layer) {
        // Layers are filled from 1 upwards, so the first absent one ends the blend.
        if (!regionWeights[layer] || !regionLayers[layer]) break;
        const float w = regionWeights[layer][r][c];
        if (!(w > 0)) continue;
        const int code = static_cast<int>(regionLayers[layer][r][c]);
        // A code the table does not know has no law.
        if (code < 1 || code > largestRegionCode || regionCodeMap[code] < 1) return missing;
        const int k = regionCodeMap[code];
        if (!RegressionValid(k)) return missing;
        // The weights are used as they stand, without dividing by their sum: 0.75 and 0.25 on laws
        // of 8 and 4 give 7.
        result = w * RegionLaw(k, x, y, z) + result;
    }
    return result;
}

void meteointerpol::CheckRegionCodes() {
    const char* layers[4] = {nullptr, "regression_regions", "regression_regions2", "regression_regions3"};
    for (int layer = 1; layer <= 3; ++layer) {
        float** grid = regionLayers[layer];
        if (!grid) continue;
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!IsValidCell(zoneGrid[r][c], nodata)) continue;
                const int code = static_cast<int>(grid[r][c]);
                // Code 0 marks a cell outside every region, which RegressionValue serves from the
                // nearest one; a negative code is refused.
                if (code == 0) continue;
                if (code >= 1 && code <= largestRegionCode && regionCodeMap[code] >= 1) continue;
                const int index = FindGrid(layers[layer]);
                Out() << "error in region grid " << (index > 0 ? GridTable[index].file_name : layers[layer]) << " ("
                      << layers[layer] << ") for " << objectName_ << ": region code " << code << " in row " << r
                      << ", column " << c << " is not in the region table\n";
                throw 3;
            }
        }
    }
}

}  // namespace tamsel
