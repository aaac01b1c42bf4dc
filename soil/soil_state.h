#pragma once
// The soil model's start-up as plain values: the initial column of a cell,
// depth integrals of the water content, the flow-time zones, the base flow
// of the groundwater table, the exchange matrices and the storage section.
#include <string>
#include <vector>

#include "control/soil_table.h"

namespace tamsel {

// ---- initial column ----

// Initial groundwater layer i of a built state (the layers 1..i follow the
// equilibrium profile above the centre of layer i + 1). readCode 2 takes the
// depth of the table read (distance, m, 0 or negative); other codes divide
// the profile by iniGwLevel. Needs n >= 2 and, without code 2,
// iniGwLevel > 1 (the caller refuses the rest); a table below the profile
// gives n - 1.
int InitialGroundwaterLayer(int readCode, double iniGwLevel, int n, double distance, const float* geodetic);

// Fills geodetic (layers 0..n from the elevation), theta and heads of a built
// column whose groundwater layer is i.
void BuildHydrostaticColumn(const soil_entry& soil, int n, double elevation, int i, float* geodetic, float* theta,
                            float* heads);

// The groundwater table of a column: level (0 without a saturated layer),
// the water content above it, and the distance (kept with keepDistance).
void FindGroundwaterTable(const soil_entry& soil, int n, const float* theta, const float* geodetic,
                          bool keepDistance, float& level, float& distance, float& thetaGw);

// Depth integral of the water content between top and bottom (m below the
// surface); mode 1 in m of water, mode 0 the mean relative saturation.
// nodata for bottom <= 0 or top < -0.0001; a bottom below the profile is cut
// to it (9999 stands for the whole profile).
float LayerMoistureIntegral(double top, double bottom, const soil_entry& soil, int n, const float* theta, int mode,
                            float nodata);

// The water of a column, sum of theta x thickness over layers 1..n, in m.
double ColumnWater(const soil_entry& soil, int n, const float* theta);

// The suction (m) of the mean water content of the root zone, in layer 1's
// retention table; a root depth of 0 or less takes layer 1's thickness.
float MeanRootZoneSuction(const soil_entry& soil, int n, const float* theta, double rootDepth);

// The layer of a drain at depth (m): 0 for a drain within 0.01 m of the
// surface, else the first layer whose bottom reaches depth - 0.01; n for a
// drain below the profile.
int DrainageLevelOf(double depth, const float* geodetic, int n);

// The base flow of a groundwater table at distance (m, 0 or negative) below
// the surface: q0 x exp(distance x reciprocal), the recession kept as its
// reciprocal. An infinite reciprocal (recession constant 0) gives q0 with
// the table at the surface and nothing below it.
float BaseflowOfTable(float q0, float distance, float reciprocal);

// The flow-time zone of a flow time in seconds: the steps it takes, at
// least 1.
int FlowTimeZoneOf(double seconds, double stepMinutes);

// ---- runoff concentration ----

// One flow-time zone: count, accumulated value, zone number, share of the
// subbasin's weight, accumulated cell weight.
struct FlowTimeZone {
    double n = 0;
    double sx = 0;
    double zonenwert = 0;
    double rel = 0;
    double RelCellSum = 0;
};
// [tracer 0..T][subbasin 1..n (0 unused)][zone 0..maxzeit]
using FlowTimeZoneSet = std::vector<std::vector<std::vector<FlowTimeZone>>>;

// A float matrix [tracer 0..T][subbasin 0..n] that hands out row pointers.
class RunoffMatrix {
public:
    void Create(int tracers, int subbasins);
    void Free();
    bool Exists() const { return !rows_.empty(); }
    float** Rows() { return rows_.empty() ? nullptr : rows_.data(); }
    float& At(int t, int j) { return data_[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)]; }
    float At(int t, int j) const { return data_[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)]; }

private:
    std::vector<std::vector<float>> data_;
    std::vector<float*> rows_;
};

// ---- storage section ----

// What the soil section of the storage-content file holds.
struct SoilStorageSection {
    int subbasins = 0;
    int tracers = 0;
    // [0..n]
    std::vector<float> codes, kelsqd, kelsqi, density, kelsqlat, baseflowMaximum, snowRunoffFraction, maxzeit;
    FlowTimeZoneSet qd, qi;
    std::vector<std::vector<float>> qdd, qii;  // [t][j]
};

// A difference between the file and the current configuration.
struct StorageMismatch {
    std::string label;
    double current = 0;
    double stored = 0;
    bool storedMissing = false;  // no number where one was due
};

// The section as written, its empty last line included.
std::string FormatSoilStorageSection(const SoilStorageSection& s);

// Whether a stored parameter matches the current one: relative difference
// of at most 0.00001 in single precision, exactly 0 against 0; equal values,
// infinite ones too, match.
bool CheckStorageValue(float current, float stored);

// Reads the last soil section of text into s, whose counts, codes,
// parameters and zone counts are the current configuration: the zones and
// the linear storages are taken over, everything else is compared. Returns
// false when no line holds "unsatzon_model"; a difference throws
// StorageMismatch.
bool ReadSoilStorageSection(const std::string& text, SoilStorageSection& s);

}  // namespace tamsel
