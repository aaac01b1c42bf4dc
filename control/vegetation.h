#pragma once
// Vegetation grids of the land-use layers and the cell state of the dynamic
// phenology, kept by the settings object.
#include <string>
#include <vector>

#include "framework/memory_handling.h"

namespace tamsel {

struct landuse_entry;

// Data of the grids the settings object keeps for the vegetation update.
// Per-layer arrays hold element k for layer k = 1..L (element 0 unused); the
// land-use entries refer to the state arrays, so they are sized once at the
// set-up and never grown afterwards.
struct VegetationGrids {
    int layers = 0;
    std::vector<float**> rootDepth, coverage, leafAreaIndex, canopyResistance, interceptionResistance, roughness;
    std::vector<float**> start, stop, duration;
    float** evaporationResistance = nullptr;
    float** albedo = nullptr;
    float** temperatureAvg = nullptr;

    // Dynamic phenology.
    bool dynamicPhenology = false;
    bool phenology3 = false;
    int maxFixPointCount = 0;
    std::vector<float**> forcingSum, phenoStart, chillingSum, forcingThreshold;
    std::vector<float***> fixPoints;   // layered: maxFixPointCount + 1 values per cell
    std::vector<std::string> fixPointFiles;  // file name of each layer's fix-point grid
    // The layered data created or read here, with their layer counts.
    std::vector<float***> ownedFixPoints;
    std::vector<int> ownedFixPointLayers;
    bool inputsLooked = false;
    float** temperature = nullptr;
    float** meanTheta = nullptr;  // suction head of the root zone (m), optional

    void ReleaseOwned(memory_handling& memory, int rows, int cols) {
        for (std::size_t i = 0; i < ownedFixPoints.size(); ++i)
            memory.free_matrix3d(ownedFixPoints[i], 1, rows, 1, cols, ownedFixPointLayers[i]);
        ownedFixPoints.clear();
        ownedFixPointLayers.clear();
    }
};

namespace phenology {

// Forcing rate of the first two methods: a sigmoid of the temperature above
// the base, 0 at or below it (degree days per day).
double ForcingRate(double temperature, double base);
// Chilling rate: rising from offset1 to 1 at the base, falling to 0 at offset2.
double ChillingRate(double temperature, double offset1, double base, double offset2);
// Water stress of the forcing from the root-zone suction head psi (m): 1 up
// to hReduDry, falling linearly to 0 at 150 m, always within [0, 1].
double StressFactor(double psi, double hReduDry);
// The increment of the forcing sum from a rate; the stress factor counts only
// where the entry gives a positive StressFactorDynPhen.
double ForcingIncrement(double rate, float stressFactorDynPhen, double stress);
// The cell's forcing threshold from its chilling sum.
float ThresholdFromChilling(float parA, float parB, float chilling);

// One cell of one layer: its state values (the fix points only for method 5).
struct CellState {
    float* forcingSum = nullptr;
    float* phenoStart = nullptr;
    float* chillingSum = nullptr;
    float* forcingThreshold = nullptr;
    float* fixPoints = nullptr;  // [0..n]
};

// The daily step of one cell with entry e on day d of the year, daily mean
// temperature t and stress factor f; entries of other methods are left alone.
void AdvanceCell(const landuse_entry& e, int d, double t, double f, CellState& s);

}  // namespace phenology
}  // namespace tamsel
