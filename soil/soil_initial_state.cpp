// The soil model's initial state: read back from the state grids of an
// earlier run or built above an initial groundwater layer, the grids derived
// from soil and terrain, and the soil water logged at model start.
#include <cmath>
#include <cstdio>

#include "control/irrigation_table.h"
#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Codes 1 and 3 read the full state from grids. Code 2 reads just the table distance and builds
// the column from it; other codes start from ini_gw_level.
bool ReadsState(int code) { return code == 1 || code == 3; }

}  // namespace

// Finds an own grid by the name it has in the grid table. The result points at the entry itself,
// and null means the grid was not registered.
unsatzonmodellklasse::OwnedGrid* unsatzonmodellklasse::Owned(const std::string& internalName) {
    for (OwnedGrid& g : ownedGrids)
        if (GridTable[g.index].internal_name == internalName) return &g;
    return nullptr;
}

// Caches the grid pointers by name so that the cell loops need no lookup. It must run before
// anything touches state. A grid that was not registered leaves a null pointer, so code using an
// optional one has to test its option first.
void unsatzonmodellklasse::LinkStateGrids() {
    auto data = [this](const char* name) {
        OwnedGrid* g = Owned(name);
        return g ? g->data : nullptr;
    };
    auto layered = [this](const char* name) {
        OwnedGrid* g = Owned(name);
        return g ? g->layered : nullptr;
    };
    state.theta = layered("theta");
    state.geodetic = layered("geodetic_heads");
    state.heads = layered("hydraulic_heads");
    state.distance = data("groundwater_distance");
    state.level = data("groundwater_level");
    state.thetaGw = data("Theta_in_GWLEVEL");
    state.baseflow = data("baseflow");
    state.ponding = data("ponding_storage");
    state.sb1 = data("SB_1_grid");
    state.meanRootSuction = data("MeanThetaInRootZone");
    state.sbLow = data("SBLOW_grid");
    state.sbHigh = data("SBHIGH_grid");
    state.irrigationAmounts = data("irrigation_amounts");
    state.tangensBeta = data("tangens_beta");
    state.drainageLevel = data("drainage_level");
    state.oldBaseflow = data("_oldDELTAGW_");
}

// Returns the cell's soil entry or throws, so callers may use the reference without a test.
// Without a soil table the count is 0 and no value passes.
const soil_entry& unsatzonmodellklasse::SoilOf(int row, int col) const {
    const float value = soilTypes[row][col];
    const int count = soilTable ? soilTable[0].Code : 0;
    // The range is tested on the float before the cast, and the negated form also rejects NaN.
    // With 5 soils, 5.9 passes and is cut to entry 5, while 6 is refused.
    if (!(value >= 1) || !(value < static_cast<float>(count) + 1)) {
        Out() << "soil type " << value << " of cell row " << row << ", column " << col << " in " << objectName_
              << " is not in the soil table (1.." << count << ")\n";
        throw 13;
    }
    return soilTable[static_cast<int>(value)];
}

// The grids must be linked before they are filled, and the derived grids come last because they
// read the water contents and geodetic heights set here.
void unsatzonmodellklasse::SetUpInitialState() {
    LinkStateGrids();
    if (ReadsState(StorageReadCode)) {
        ReadInitialState();
    } else {
        BuildInitialStateFromGroundwaterLayer();
    }
    BuildDerivedGrids();
}

// Reads the stack into a temporary array and copies it only when its level count fits. Copying
// keeps the registered grid at its address, so the pointers in state stay good. The temporary is
// freed on both ways out.
void unsatzonmodellklasse::ReadStateStack(const std::string& file, float*** into) {
    float*** read = nullptr;
    const int layers = ReadLayeredGrid(file, read);
    if (layers != layer_count) {
        free_matrix3d(read, 1, nrows, 1, ncols, layers);
        Out() << "wrong number of levels in stack " << file << " (there are " << layers << " level, it must be "
              << layer_count << "\n";
        throw 13;
    }
    // Level 0 is copied too; in the geodetic stack it is the surface height from which the layers
    // hang.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            for (int k = 0; k <= layer_count; ++k) into[r][c][k] = read[r][c][k];
    free_matrix3d(read, 1, nrows, 1, ncols, layers);
}

void unsatzonmodellklasse::ReadStateGrid(const std::string& file, float** into) { ReadGrid(file, into, 1, false); }

// Restores the columns as an earlier run left them, then checks the levels and converts the base
// flow. Nothing is recomputed from the soil table here, so the grids must come from a run with the
// same layers.
void unsatzonmodellklasse::ReadInitialState() {
    ReadStateStack(gridKeys[kThetaStacks].file, state.theta);
    ReadStateStack(gridKeys[kHgeoStacks].file, state.geodetic);
    ReadStateStack(gridKeys[kHhStacks].file, state.heads);
    // The 2-D grids of the stacks show their top layer, as the step leaves them.
    for (OwnedGrid* g : {Owned("theta"), Owned("geodetic_heads"), Owned("hydraulic_heads")})
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g->data[r][c] = g->layered[r][c][1];
    ReadStateGrid(gridKeys[kGWSTANDGrid].file, state.distance);
    ReadStateGrid(gridKeys[kGWLEVEL].file, state.level);
    ReadStateGrid(gridKeys[kGWtheta].file, state.thetaGw);
    ReadStateGrid(gridKeys[kDELTAGW].file, state.baseflow);
    // Without ponding the file is not read, and the grid keeps what it holds.
    if (pond_use == 1) ReadStateGrid(gridKeys[kPONDGrid].file, state.ponding);
    ForEachSoilCell([&](int r, int c) {
        // The column indexes its layers by the level: one outside the profile
        // would reach past it.
        const float level = state.level[r][c];
        // The upper bound lies below layer_count + 1 because the level is cut to a whole layer
        // when used: with 10 layers, 10.5 still means layer 10. NaN fails the negated test.
        if (!(level >= 1) || !(level < static_cast<float>(layer_count) + 1)) {
            Out() << "groundwater level " << level << " of cell row " << r << ", column " << c << " in "
                  << gridKeys[kGWLEVEL].file << " must lie in the layers 1.." << layer_count << "\n";
            throw 13;
        }
        // The file holds mm per step, the step works with m/s.
        state.baseflow[r][c] = static_cast<float>(state.baseflow[r][c] / stepMilliseconds);
    });
}

// Builds each column from the elevation downward: geodetic heights first, then the groundwater
// layer, then a hydrostatic column above it, and last the table found from the water contents.
// Each step needs the result of the one before, so the order cannot change.
void unsatzonmodellklasse::BuildInitialStateFromGroundwaterLayer() {
    const int n = layer_count;
    if (n < 2) {
        Out() << "the initial soil state of " << objectName_ << " is built above a groundwater layer and needs at "
              << "least 2 soil layers (there are " << n << ")\n";
        throw 13;
    }
    // Code 2 takes the table distance of each cell from a file; otherwise one ini_gw_level serves
    // the whole grid and is checked before any cell is built.
    if (StorageReadCode == 2) {
        ReadStateGrid(gridKeys[kGWSTANDGrid].file, state.distance);
    } else if (!(ini_gw_level > 1)) {
        Out() << "ini_gw_level of " << objectName_ << " must be above 1 (it is " << ini_gw_level
              << "): the initial groundwater layer must lie above the lowest soil layer\n";
        throw 17;
    }
    float** elevation = GridTable[2].data;
    if (!elevation) {
        Out() << "no elevation model in memory for " << objectName_ << "\n";
        throw 33;
    }
    // Cells outside the model are marked first, since the loop after this one visits soil cells
    // only.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (IsSoilCell(r, c)) continue;
            for (int k = 1; k <= n; ++k)
                state.geodetic[r][c][k] = state.theta[r][c][k] = state.heads[r][c][k] = nodata;
            state.level[r][c] = state.thetaGw[r][c] = state.distance[r][c] = nodata;
        }
    }
    ForEachSoilCell([&](int r, int c) {
        const soil_entry& soil = SoilOf(r, c);
        float* geo = state.geodetic[r][c];
        geo[0] = elevation[r][c];
        // Heights are layer bottoms: a surface at 500 m with layers of 0.5 m and 1 m gives 499.5
        // and 498.5.
        for (int k = 1; k <= n; ++k) geo[k] = static_cast<float>(geo[k - 1] - soil.thickness[U(k)]);
        const int i = InitialGroundwaterLayer(StorageReadCode, ini_gw_level, n, state.distance[r][c], geo);
        BuildHydrostaticColumn(soil, n, elevation[r][c], i, geo, state.theta[r][c], state.heads[r][c]);
        FindGroundwaterTable(soil, n, state.theta[r][c], geo, StorageReadCode == 2, state.level[r][c],
                             state.distance[r][c], state.thetaGw[r][c]);
    });
    // ponding_storage and baseflow start at 0 as registered
}

// Derives grids from the finished state. Irrigation thresholds, root-zone storage and mean root
// suction are set only when there is an irrigation table; the slope is converted for any run, and
// the drainage level only with drainage on.
void unsatzonmodellklasse::BuildDerivedGrids() {
    const int n = layer_count;
    if (irrigationTable) {
        // Entry 0 of the table holds the count of its codes.
        const int count = irrigationTable[0].code;
        // Layer 2 holds the thresholds; a one-layer profile has only layer 1.
        const int layer = n >= 2 ? 2 : 1;
        for (int r = 1; r <= nrows; ++r) {
            for (int c = ValidColumnRanges[r].first; c >= 1 && c <= ValidColumnRanges[r].last; ++c) {
                const float code = irrigationCodes[r][c];
                if (code == nodata || !IsSoilCell(r, c)) {
                    state.sbLow[r][c] = state.sbHigh[r][c] = nodata;
                    continue;
                }
                // 0 marks a cell without irrigation: entry 0, whose thresholds are 0.
                const int entry = static_cast<int>(code);
                // The sign is tested on the float, because a cast would turn -0.5 into 0 and let
                // it pass as a cell without irrigation.
                if (!(code >= 0) || entry > count) {
                    Out() << "irrigation code " << code << " of cell row " << r << ", column " << c << " in "
                          << objectName_ << " is not in the irrigation table (0.." << count << ")\n";
                    throw 13;
                }
                const soil_entry& soil = SoilOf(r, c);
                // The table gives the thresholds as suctions. They are turned into water contents
                // of this cell's soil, so one irrigation code yields different limits on different
                // soils.
                state.sbLow[r][c] = static_cast<float>(soil.GetThetaForSuction(layer, irrigationTable[entry].psi_dry));
                state.sbHigh[r][c] = static_cast<float>(soil.GetThetaForSuction(layer, irrigationTable[entry].psi_wet));
            }
        }
        ForEachSoilCell([&](int r, int c) {
            const soil_entry& soil = SoilOf(r, c);
            const double root = rootDepthGrids[1][r][c];
            state.sb1[r][c] = LayerMoistureIntegral(0, root, soil, n, state.theta[r][c], 0, nodata);
            state.meanRootSuction[r][c] = MeanRootZoneSuction(soil, n, state.theta[r][c], root);
        });
    }
    const float radians = static_cast<float>(3.141592653 / 180.0);
    // Despite its name the grid receives the slope angle in radians, not its tangent: 45 degrees
    // gives 0.785.
    ForEachSoilCell([&](int r, int c) { state.tangensBeta[r][c] = slopeAngle[r][c] * radians; });
    if (drainage_use == 1)
        ForEachSoilCell([&](int r, int c) {
            state.drainageLevel[r][c] =
                static_cast<float>(DrainageLevelOf(drainageDepth[r][c], state.geodetic[r][c], n));
        });
}

// Both lines are used as printf formats: the first must take two ints and a double, the second one
// double. The water contents are read from state, so FreeMemory calls this before the grids are
// released.
void unsatzonmodellklasse::LogSoilWater(const char* controlPointLine, const char* meanLine) {
    const int n = layer_count;
    auto water = [&](int r, int c) { return ColumnWater(SoilOf(r, c), n, state.theta[r][c]); };
    if (control_row > 0 && IsSoilCell(control_row, control_column)) {
        if (std::FILE* log = std::fopen("modell.log", "a+")) {
            // The column water is in metres, and the factor makes it mm. The mean below is logged
            // in metres.
            std::fprintf(log, controlPointLine, control_row, control_column, water(control_row, control_column) * 1000);
            std::fclose(log);
        }
    }
    // Every valid cell, subbasin 0 included, by its weight: the same cells at
    // the start and at the end of the run.
    double sum = 0, weights = 0;
    ForEachSoilCell([&](int r, int c) {
        const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
        sum += w * water(r, c);
        weights += w;
    });
    // A log that cannot be opened is passed over without a message, and a grid without any weight
    // logs 0.
    if (std::FILE* log = std::fopen("modell.log", "a+")) {
        std::fprintf(log, meanLine, weights > 0 ? sum / weights : 0.0);
        std::fclose(log);
    }
}

}  // namespace tamsel
