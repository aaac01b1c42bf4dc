// One groundwater step on a large grid: sweeps, flows and base-flow exchange.
// Arguments: grid edge n (n x n cells), layers, sweeps per layer (fixed).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lateral/gwflow.h"
#include "tests/framework/submodel_world.h"

namespace {

using tamsel::test::SubModelWorld;

// Sets up a layered aquifer on an n x n grid, writes a control file with the layer and sweep
// numbers, and times RunTimeStep of the groundwater module. Each layer brings its own set of input
// grids, whose names end in the layer number. The grids and the file must be complete before the
// module is constructed, as both go into its arguments. State carries over from step to step:
// nothing is reset inside the loop.
void GroundwaterStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int layers = static_cast<int>(state.range(1));
    const int sweeps = static_cast<int>(state.range(2));
    SubModelWorld world(n, n, std::vector<int>(static_cast<std::size_t>(n) * n, 1));
    const int elevation = world.AddGrid("[elevation_model]", 100);
    world.AddGrid("groundwater_recharge", 0);
    world.AddGrid("groundwater_distance", -2);
    world.AddGrid("soil_types", 1);
    world.AddGrid("baseflow", 0);
    for (int k = 1; k <= layers; ++k) {
        const std::string i = std::to_string(k);
        world.AddGrid("aquifer_thickness_" + i, 20);
        world.AddGrid("gw_k_x_" + i, 1e-4f);
        world.AddGrid("gw_k_y_" + i, 2e-4f);
        world.AddGrid("gw_storage_coeff_" + i, 0.05f);
        // Filled with nodata, so no cell prescribes a head.
        world.AddGrid("gw_boundary_fix_h_" + i, SubModelWorld::kNodata);
        const int q = world.AddGrid("gw_boundary_fix_q_" + i, 0);
        // One cell in the middle of each layer gets a flux other than zero; for n = 1000 it is row
        // 500, column 500. Cells count from 1, so n must be at least 2.
        world.grids[static_cast<std::size_t>(q)].data[n / 2][n / 2] = -1e-5f;
        // This grid belongs to the boundary between a layer and the next, so there is one fewer
        // than layers: none for a single layer, gw_kolmation_1 alone for two.
        if (k < layers) world.AddGrid("gw_kolmation_" + i, 1e-8f);
    }
    float** z = world.grids[static_cast<std::size_t>(elevation)].data;
    // A gently waved surface between 92 and 108.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) z[r][c] = static_cast<float>(100 + 5 * std::sin(r * 0.01) + 3 * std::cos(c * 0.02));

    std::ostringstream s;
    s << "[groundwater_flow]\n1\n1440\n1\n" << sweeps << "\n-1\n1\n1.5\n0\n" << layers << "\n0 0\nnone.txt\n0\n";
    // Three file names follow for each layer, in step with the layer number written just before.
    for (int k = 1; k <= layers; ++k) s << "h" << k << ".asc\n0\nqx" << k << ".asc\n0\nqy" << k << ".asc\n0\n";
    const std::string path = (std::filesystem::temp_directory_path() / "bench_gwflow.cntrl").string();
    std::ofstream(path) << s.str();

    std::ostringstream out;
    int error = -1;
    tamsel::SubModelArgs args = world.Args("groundwater_flow", path, &out);
    args.outputInterval = 0;
    tamsel::gwflowclass gw(&error, args, nullptr);
    if (error != 0) {
        state.SkipWithError(out.str().c_str());
        // Leaves before the loop, because the module is not usable after a failed construction.
        return;
    }
    long day = 1;
    for (auto _ : state) {
        gw.RunTimeStep(24, day, 1, 2000);
        day = day % 28 + 1;
    }
    const double cells = static_cast<double>(n) * n;
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
    // Work per step including layers and sweeps: 1000 x 1000 x 1 x 10 is 10 million, 500 x 500 x 2
    // x 10 is 5 million. This makes the two argument sets comparable.
    state.counters["cell-sweeps/s"] =
        benchmark::Counter(cells * layers * sweeps, benchmark::Counter::kIsIterationInvariantRate);
    gw.FreeMemory();
    std::filesystem::remove(path);
}

BENCHMARK(GroundwaterStep)->Args({1000, 1, 10})->Args({500, 2, 10})->Unit(benchmark::kMillisecond);

}  // namespace
