#pragma once
// Radiation and temperature correction by slope, aspect and terrain shadow
// ("radiation_correction").
#include <vector>

#include "framework/teilmodellklasse.h"

namespace tamsel {

// Centres (hours) of the splits sub-intervals spread over steps model steps
// of stepHours each, the first of them ending at stepEnd (hour plus shifts).
std::vector<float> SubIntervalCentres(float stepEnd, float stepHours, int steps, int splits);

// Clear-sky direct radiation of a sub-interval of length hours with its day
// fraction, at the horizontal factor h = cos(zenith); 0 with the sun at or
// below 0.017 radians.
float ClearSkyRadiation(float hours, float dayFraction, float h, double sunElevation);

// The exposure-corrected temperature: f ln(factor) ssd + t above a factor of
// 0.2, below it the value at 0.2 when the step had sun at all (sunlit).
float CorrectedTemperature(float t, float factor, float ssd, float f, bool sunlit);

// What the shadow tracing reads of the terrain.
struct ShadowTerrain {
    float** elevation = nullptr;
    float** zone = nullptr;
    float nodata = 0;
    int rows = 0, cols = 0;
    float cellsize = 0;
    float highest = 0;  // the highest elevation of the catchment
};

// Marks the cells the terrain shades from a sun at azimuth (radians from
// north through east) and elevation (radians): 1 for shaded. Every catchment
// cell sends a ray towards the sun; at low sun a blocked ray shades its whole
// path. shadow must hold 0 on the catchment cells to start with.
void TraceTerrainShadow(const ShadowTerrain& terrain, double azimuth, double elevation, float** shadow);

class expokorrklasse : public teilmodellklasse {
public:
    expokorrklasse(int* error, const SubModelArgs& args);
    ~expokorrklasse() override;

    void RunTimeStep(long hour, long day, long month, long year) override;
    void FreeMemory() override;
    // The correction factor grid; none when the module is off.
    virtual float** GetRadiationCorrection();

    float** ShadowGrid() const { return shadow; }
    float** CorrectedTemperatureGrid() const { return correctedTemperature; }
    float HighestElevation() const { return highestElevation; }

private:
    void SetUpNightTemperature();
    void ReadSection();
    void TakeGrids();
    void RegisterOwnGrids();
    float** NewGrid();
    void ComputeCorrection(long hour, long day, long month);
    void RadiationCorrectionCellLoop(float radiation, float horizontal);
    void CorrectTemperature();
    void ReleaseGrid(float**& grid, int& index);

    float** temperature = nullptr;
    // Copy of the temperature for steps over half a day, kept even when the
    // module is off: the evapotranspiration of daily steps needs it.
    float** nightTemperature = nullptr;
    int nightTemperatureIndex = 0;
    float** correction = nullptr;  // EXKORR
    int correctionIndex = 0;
    float** shadow = nullptr;
    int shadowIndex = 0;
    float** correctedTemperature = nullptr;  // TKORR
    int correctedTemperatureIndex = 0;

    float** elevation = nullptr;
    float** aspect = nullptr;  // degrees
    float** slope = nullptr;   // degrees
    float** sunshine = nullptr;

    int correctionMethod = 2;
    std::string temperatureFile, correctionFile, shadowFile;
    int temperatureWriteCode = 0, correctionWriteCode = 0, shadowWriteCode = 0;
    float spreadFactor = 0;  // f
    int everyNth = 1;        // n
    int splits = 1;          // N
    int stepCounter = 0;
    float highestElevation = -1e10f;
    float horizontalSum = 0;  // S of the last computing step
};

}  // namespace tamsel
