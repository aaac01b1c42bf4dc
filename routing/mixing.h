#pragma once
// Mixing of tracer concentrations in the routing.

namespace tamsel {

// Concentration of two waters mixed by their absolute volumes, so that a
// negative flow (a withdrawal beyond the flow) never gives a negative mass;
// 0 when both volumes are 0.
inline double MixByAbsoluteVolumes(double c1, double c2, double v1, double v2) {
    const double a1 = v1 < 0 ? -v1 : v1;
    const double a2 = v2 < 0 ? -v2 : v2;
    const double w = a1 + a2;
    return w == 0 ? 0 : (a1 * c1 + a2 * c2) / w;
}

}  // namespace tamsel
