// One potential-evapotranspiration step (Penman-Monteith) on a large grid.
// Arguments: grid edge n (n x n cells), vegetation layers, threads (0: all).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "surface/etpetr.h"
#include "tests/framework/submodel_world.h"

namespace {

using tamsel::test::SubModelWorld;

// Builds an n x n world in which each cell is in zone 1, writes a control file for the
// evapotranspiration module and times its CalcPotentialETP. The grids, the control text and the
// multilayer table are set up before the module, because its constructor receives them all. The
// timed loop then resets both temperature grids outside the clock and computes one day per
// iteration. World and multilayer table are declared before the module, so they outlive the
// pointers handed to it.
void PotentialEvapotranspirationStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int layers = static_cast<int>(state.range(1));
    const int threads = state.range(2) > 0 ? static_cast<int>(state.range(2)) : omp_get_num_procs();
    SubModelWorld world(n, n, std::vector<int>(static_cast<std::size_t>(n) * n, 1));
    // Global radiation alone: the clear-sky sum and the sunshine cubic run too.
    const int radiation = world.AddGrid("global_radiation", 0);
    // AddGrid returns an index into world.grids; it is kept just for the grids whose cells are
    // written later.
    const int temperature = world.AddGrid("temperature", 15);
    const int night = world.AddGrid("temperature_night", 10);
    world.AddGrid("wind_speed", 2.5f);
    world.AddGrid("air_humidity", 0.7f);
    const int elevation = world.AddGrid("[elevation_model]", 300);
    world.AddGrid("albedo", 0.2f);
    world.AddGrid("SurfaceEvaporationResistance", 200);
    if (layers > 1) world.AddGrid("landuse", 1);
    for (int k = 1; k <= layers; ++k) {
        const std::string i = std::to_string(k);
        world.AddGrid("landuse" + i, 1);
        // Upper layers are denser than lower ones: with three layers the index is 3, 1.5 and 1,
        // and the roughness length below falls from 0.5 to 0.25 and 0.17.
        world.AddGrid("leaf_area_index" + i, 3.0f / k);
        world.AddGrid("root_depth" + i, 1);
        world.AddGrid("vegetation_coverage_degree" + i, 0.8f);
        world.AddGrid("SurfaceCanopyResistance" + i, 50);
        world.AddGrid("SurfaceIntercepResistance" + i, 20);
        world.AddGrid("RoughnessLength" + i, 0.5f / k);
    }
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            // Values swing between 2500 and 5500, so neighbouring cells do not all carry the same
            // number.
            world.grids[static_cast<std::size_t>(radiation)].data[r][c] =
                static_cast<float>(4000 + 1500 * std::sin(r * 0.01) * std::cos(c * 0.013));
            world.grids[static_cast<std::size_t>(elevation)].data[r][c] =
                static_cast<float>(300 + 200 * std::cos(r * 0.005 + c * 0.007));
        }
    std::vector<tamsel::multilayer_landuse_entry> multilayer(2);
    multilayer[0].Code = 1;
    multilayer[1].Code = 1;
    // Entry 1 has to name as many layers as the numbered grids above, or the table and the grids
    // disagree.
    multilayer[1].LayerCount = layers;

    std::ostringstream s;
    s << "[evapotranspiration]\n1\n1440\n1\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\n";
    for (const char* name : {"etp", "etr", "evap", "evar", "evsn", "eip"}) s << name << ".grd\n0\n" << name << ".sta 0\n";
    s << "rgex.sta 0\n0.2 0.3 0.3 0.2\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n"
         "6 7 8 9 10 10 10 10 9 8 6 5\n0.6 0.1\n";
    const std::string path = (std::filesystem::temp_directory_path() / "bench_etp.cntrl").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // constructor is given the path.
    std::ofstream(path) << s.str();

    std::ostringstream out;
    // Starts as a failure: the benchmark runs only if the constructor stores 0.
    int error = -1;
    tamsel::SubModelArgs args = world.Args("evapotranspiration", path, &out);
    args.outputInterval = 0;
    if (layers > 1) args.multilayer = multilayer.data();
    tamsel::verdunstungsmodellklasse etp(&error, args);
    if (error != 0) {
        state.SkipWithError(out.str().c_str());
        return;
    }
    omp_set_num_threads(threads);
    float** t = world.grids[static_cast<std::size_t>(temperature)].data;
    float** tn = world.grids[static_cast<std::size_t>(night)].data;
    long day = 1;
    for (auto _ : state) {
        // The daily step shifts the temperature in place; start each step alike.
        state.PauseTiming();
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                t[r][c] = 15;
                tn[r][c] = 10;
            }
        state.ResumeTiming();
        etp.CalcPotentialETP(24, day, 6, 2004);
        // Runs 1 to 28 and back to 1, a day that exists in any month.
        day = day % 28 + 1;
    }
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
    etp.FreeMemory();
    // The thread count is a setting of the whole process and would otherwise carry over to
    // benchmarks run later.
    omp_set_num_threads(omp_get_num_procs());
}

// One and three layers, each with one thread and with all processors. Real time is used because
// the work of the other threads does not show in the main thread's CPU time.
BENCHMARK(PotentialEvapotranspirationStep)
    ->Args({1000, 1, 1})
    ->Args({1000, 1, 0})
    ->Args({1000, 3, 1})
    ->Args({1000, 3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
