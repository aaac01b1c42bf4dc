// One computing step of the radiation correction on a catchment of
// 1000 x 1000 cells of hilly terrain: four sub-intervals of an hourly step
// with terrain shadow, at a January noon (a low sun, long rays). Reported as
// cells per second by thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meteo/expokorr.h"
#include "tests/framework/submodel_world.h"

namespace {

// Times RunTimeStep of the radiation correction on an artificial landscape. Heights come from a
// wave formula, and slope and aspect are derived from them, so the three grids fit together. The
// module is constructed after the grids and the control file are ready, and each iteration
// computes the same hour, which keeps the work equal.
constexpr int kSize = 1000;

void RadiationStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    std::vector<int> inside(static_cast<std::size_t>(kSize) * kSize, 1);
    // The mask counts from 0, row by row. The first 100 columns lie outside, leaving 900 of 1000
    // columns to compute; the cell rate at the end still counts the full grid.
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize / 10; ++c) inside[static_cast<std::size_t>(r) * kSize + c] = 0;
    tamsel::test::SubModelWorld world(kSize, kSize, inside);
    const int h = world.AddGrid("[elevation_model]");
    const int a = world.AddGrid("slope_aspect");
    const int s = world.AddGrid("slope_angle");
    float** height = world.grids[static_cast<std::size_t>(h)].data;
    float** aspect = world.grids[static_cast<std::size_t>(a)].data;
    float** slope = world.grids[static_cast<std::size_t>(s)].data;
    for (int r = 1; r <= kSize; ++r)
        for (int c = 1; c <= kSize; ++c)
            height[r][c] = static_cast<float>(400 + 300 * std::sin(r * 0.05) * std::cos(c * 0.037) + 0.2 * r);
    for (int r = 1; r <= kSize; ++r) {
        for (int c = 1; c <= kSize; ++c) {
            // Height difference between the two neighbours over a distance of 2000. min and max
            // keep the neighbour inside the grid at its edges.
            const double east = (height[r][std::min(c + 1, kSize)] - height[r][std::max(c - 1, 1)]) / 2000.0;
            // Rows count from north to south, so the northern neighbour is row r - 1.
            const double north = (height[std::max(r - 1, 1)][c] - height[std::min(r + 1, kSize)][c]) / 2000.0;
            slope[r][c] = static_cast<float>(std::atan(std::hypot(east, north)) * 57.29577951308232);
            // Direction of descent in degrees clockwise from north. Ground rising to the east
            // gives atan2 = -90, and adding 360 makes it 270, a west slope; fmod brings values of
            // 360 and more back below 360.
            aspect[r][c] = static_cast<float>(std::fmod(std::atan2(-east, -north) * 57.29577951308232 + 360, 360));
        }
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tamsel_bench_radiation";
    std::filesystem::create_directories(dir);
    const std::string control = (dir / "r.cntrl").string();
    std::ofstream(control) << "[radiation_correction]\n1\n60\n1\ntkorr.asc\n0\n1\nexkorr.asc\n0\nshadow.asc\n0\n1\n4\n";
    std::ostringstream out;
    int error = 0;
    tamsel::expokorrklasse module(&error, world.Args("radiation_correction", control, &out));
    if (error != 0) {
        state.SkipWithError(out.str().c_str());
        return;
    }
    for (auto _ : state) {
        module.RunTimeStep(12, 15, 1, 2005);
        // Uses one result cell, so that the compiler cannot treat the step as having no effect.
        benchmark::DoNotOptimize(module.GetRadiationCorrection()[kSize / 2][kSize / 2]);
    }
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
    // The module lets go of its memory before its directory is deleted.
    module.FreeMemory();
    std::filesystem::remove_all(dir);
}

BENCHMARK(RadiationStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
