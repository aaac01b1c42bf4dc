#pragma once
// Flow velocities, fluxes and flow resistance of one surface-routing cell,
// over plain values.
#include <array>

namespace tamsel::surfrout {

// What the resistance of a cell's land use rests on for one step.
struct Resistance {
    int cultivation = 3;  // 1 conserving, 2 nonconserving, other: Strickler only
    double kST = 10;      // Strickler coefficient of the land use
    double cWR = 1.5;     // drag coefficient of the stems at Re >= 10000
    double cropDistX = 0.3, cropDistY = 0.3;  // m
    std::array<double, 3> rough1{0.0198, 0.712, 0.142};  // below Re 20000
    std::array<double, 3> rough2{0.0198, 0.712, 0.142};
    double residueCover = 0;  // fraction
    double stemDiameter = 0;  // m
    double minCropDepth = 0;  // m, the stems count from this flow depth
    double wakeTolerance = 0.001;
    int wakeSteps = 20;  // also the step limit of the depth ratio
};

// Drag coefficient of a stem at its Reynolds number.
double StemDrag(double reynolds, double cWR);

// The stem resistance term; 0 without stems of 1 mm or more or below the
// crop depth.
double StemResistance(const Resistance& p, double v, double h, double sqrtSlope);

// The coefficient kS of v = kS h^0.66667 sqrt(I).
double FlowResistance(const Resistance& p, double v, double h, double sqrtSlope);

struct VelocitySettings {
    double cellsize = 1000;   // m
    double stepSeconds = 3600;  // the model step
    double velocityTolerance = 1e-4;
    int velocitySteps = 30;
    double concentrationFactor = 1;
    double criticalShearStress = 0.9;
};

// One direction's result: velocity (m/s) and flux (m3/s).
struct DirectionFlow {
    double velocity = 0;
    double flux = 0;
};

// Velocity and flux toward one neighbour that takes the share weight of the
// cell's depth D (m), over the drop ratio slope; start is the last velocity.
DirectionFlow DirectionVelocity(const Resistance& p, const VelocitySettings& s, double weight, double D,
                                double slope, double start);

// Scales the positive fluxes [1..8] so that they take at most the cell's
// water a^2 D within one model step; sum is their sum before.
void LimitToStorage(std::array<double, 9>& flux, double sum, double cellsize, double D, double stepSeconds);

}  // namespace tamsel::surfrout
