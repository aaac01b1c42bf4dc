// Goodness of fit: the input is a series of (simulated, observed) float
// pairs. Its sums for the 21 shifts fill the linear and logarithmic tables
// as the routing fills them, and the statistic writes its footer. Subbasin 1
// compares the series as given, subbasin 2 the simulation with a constant
// observation (its first observed value).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "framework/routstatistic.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kZones = 2;
constexpr std::size_t kMostSteps = 4000;

void Add(double* e, double sim, double obs) {
    e[0] += 1;
    e[1] += sim - obs;
    e[2] += (sim - obs) * (sim - obs);
    e[3] += 1;
    e[4] += obs;
    e[5] += obs * obs;
}

bool AllFinite(const double* e) {
    for (int k = 0; k < 6; ++k)
        if (!std::isfinite(e[k])) return false;
    return true;
}

// A measure of finite sums is 1 at most (a variance is never below 0), or
// the no-fit mark.
void CheckMeasure(const double* e, bool constantObservations) {
    if (!AllFinite(e)) return;
    for (bool biasFree : {false, true}) {
        const double m = tamsel::FitMeasure(e, biasFree);
        if (m == -9999.0) continue;
        if (!(m <= 1.0)) tamsel::fuzz::Fault("a goodness of fit above 1");
        if (constantObservations && m != 1.0) tamsel::fuzz::Fault("constant observations without a fit of 1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::EnterWorkDirectory();
    const std::size_t steps = std::min(size / 8, kMostSteps);
    std::vector<float> sim(steps), obs(steps);
    for (std::size_t t = 0; t < steps; ++t) {
        std::memcpy(&sim[t], data + 8 * t, 4);
        std::memcpy(&obs[t], data + 8 * t + 4, 4);
    }
    std::vector<std::vector<double>> lin(21, std::vector<double>(6 * (kZones + 1))), lg = lin;
    for (int s = 0; s <= 20; ++s) {
        for (std::size_t t = 0; t < steps; ++t) {
            const long u = static_cast<long>(t) + s - 10;
            if (u < 0 || u >= static_cast<long>(steps)) continue;
            for (int z = 1; z <= kZones; ++z) {
                const double g = z == 1 ? obs[static_cast<std::size_t>(u)] : obs[0];
                const double h = sim[t];
                if (!(g > 0)) continue;
                Add(&lin[s][6 * z], h, g);
                if (h > 0) Add(&lg[s][6 * z], std::log(h), std::log(g));
            }
        }
        for (int z = 1; z <= kZones; ++z) {
            CheckMeasure(&lin[s][6 * z], z == 2);
            CheckMeasure(&lg[s][6 * z], z == 2);
        }
    }

    std::vector<zone_entry> zones(kZones + 1);
    for (int z = 1; z <= kZones; ++z) zones[z].code = 100 + z;
    std::vector<float> fractions(kZones + 1, 0.5f);
    std::ostringstream out;
    int error = -1;
    routstatistic statistic(error, &out, nullptr, 0, nullptr, 1, 1, zones.data(), fractions.data(), kZones, 2001, 5,
                            "fit.sta", 0, nullptr);
    if (error != 0) fuzz::Fault("the statistic could not be built");
    std::vector<double*> linRows, logRows;
    for (int s = 0; s <= 20; ++s) {
        linRows.push_back(lin[s].data());
        logRows.push_back(lg[s].data());
    }
    fuzz::Outcome([&] {
        statistic.WriteHeader("q", "routing_model", nullptr, 0);
        for (std::size_t t = 0; t < std::min<std::size_t>(steps, 50); ++t) {
            statistic.ResetStep();
            for (int z = 1; z <= kZones; ++z) statistic.AddValue(1, 1, z, sim[t]);
            statistic.EndStep(2001, 1, 1 + static_cast<long>(t % 28), 24);
        }
        statistic.WriteFitStatistics(linRows.data(), logRows.data());
    });
    statistic.Release();
    return 0;
}
