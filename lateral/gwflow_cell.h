#pragma once
// The groundwater equations of one cell or one face, on plain values.
#include <algorithm>

namespace tamsel {

// Saturated thickness of a layer with head h, upper limit top and thickness
// b: the whole layer when it is full, else the part below the head (negative
// when the head lies below the bottom).
inline double SaturatedThickness(double h, double top, double b) { return h >= top ? b : h - top + b; }

// Transmissivity of the face between two cells from their saturated
// thickness x conductivity u and v (v = 0 for a missing neighbour): a cell
// that has fallen dry takes the other's value when it still conducts and the
// other holds water; then the harmonic mean, 0 when nothing is left.
inline double FaceTransmissivity(double u, double kOwn, double v, double kNeighbour) {
    if (u < 0) u = (kOwn > 0 && v > 0) ? v : 0;
    if (v < 0) v = (kNeighbour > 0 && u > 0) ? u : 0;
    return u + v > 0 ? 2 * u * v / (u + v) : 0;
}

// Leakage into the upper layer from the lower one per unit area (1/s x m):
// the coefficient times the head difference, which counts at most 1 m.
inline double LeakageRate(double coefficient, double hLower, double hUpper) {
    return coefficient * std::clamp(hLower - hUpper, -1.0, 1.0);
}

// Conductance factor of a face between cells a and b: the mean width across
// the flow over the distance of the centres. Both cells use the same value,
// so what leaves one arrives in the other.
inline double FaceGeometry(double widthA, double widthB, double lengthA, double lengthB) {
    return (widthA + widthB) / (lengthA + lengthB);
}

// One cell of the time-weighted balance, solved for its new head.
struct SweepCell {
    double h = 0, h0 = 0;                     // current and start-of-step head
    double hN = 0, hE = 0, hS = 0, hW = 0;    // time-weighted neighbour heads
    double cN = 0, cE = 0, cS = 0, cW = 0;    // face conductances (m2/s)
    double storage = 0;                       // storage coefficient
    double source = 0;                        // leakage and fixed flux, m/s
    double area = 0;                          // dx dy
    double seconds = 0;                       // step length
    double alpha = 1;
};

// The head the balance asks for. A cell that neither stores nor conducts has
// no equation: it keeps its head, where 0 / 0 would spread NaN.
inline double SweepHead(const SweepCell& c) {
    const double P = c.cN + c.cE + c.cS + c.cW;
    const double denominator = c.alpha * P + c.storage * c.area / c.seconds;
    if (!(denominator > 0)) return c.h;
    const double Q = c.storage / c.seconds * c.h0 + c.source;
    return (Q * c.area + c.cN * c.hN + c.cE * c.hE + c.cS * c.hS + c.cW * c.hW - (1 - c.alpha) * c.h0 * P) /
           denominator;
}

// Self-adapting relaxation factor from the last two changes of a cell, 1 to 2.
inline double AdaptiveRelaxation(double h, double hStar, double hPrevious) {
    if (h == hPrevious) return 1;
    double omega = (hStar - h) / (h - hPrevious) + 1;
    if (omega <= 0) omega = 1;
    if (omega > 2) omega = 2;
    return omega;
}

}  // namespace tamsel
