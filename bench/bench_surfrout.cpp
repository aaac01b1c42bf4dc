// Surface routing steps on a large tilted grid with a river along its last
// row. Arguments: grid edge n (n x n cells), threads. Items are cell sub steps.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/lateral/surfrout_world.h"

namespace {

using tamsel::test::SurfroutSection;
using tamsel::test::SurfroutWorld;

// Times hourly routing steps on a tilted n x n plane with small bumps. The model goes through its
// constructor, PostInit and SetBaseflow before the loop. Each iteration refills the direct flow
// grid, which counts towards the measured time, and runs one step. The model's own sub step count
// is summed, so the throughput reflects the sub steps really done.
void SurfaceRoutingStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    SurfroutWorld world(n, n, std::vector<int>(static_cast<std::size_t>(n) * n, 1));
    world.cellsize = 50;
    world.AddInputs();
    // The bump adds 0 to 1.2 m and can outweigh the tilt: row 1 has 499.3 m at column 1 but 500.0
    // m at column 2.
    world.SetElevation([](int r, int c) { return 500.0 - 0.5 * r - 0.2 * c + 0.3 * ((r * 7 + c * 13) % 5); });
    for (int c = 1; c <= n; ++c) {
        world.Grid("river_depth")[n][c] = 1;
        world.Grid("river_width")[n][c] = 5;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_surfrout";
    std::filesystem::create_directories(dir);
    SurfroutSection s;
    // Joining an empty name adds a trailing separator, so names appended to the prefix land inside
    // the folder.
    s.prefix = (dir / "").string();
    s.statcode = 0;
    s.minSubStep = "900";
    s.maxSubStep = "900";  // four sub steps per step
    const std::string path = (dir / "surfrout.cntrl").string();
    std::ofstream(path) << s.Text();
    tamsel::SubModelArgs args = world.Args("SurfaceRoutingModel", path, &world.out);
    args.cellsize = world.cellsize;
    args.outputInterval = 0;
    int built = -1;
    auto m = std::make_unique<tamsel::surfaceroutingclass>(&built, args);
    if (built != 0) {
        state.SkipWithError(world.out.str().c_str());
        return;
    }
    // The tracer count passed is 0; the single element only provides a valid pointer.
    std::vector<tamsel::tracer_info> none(1);
    int error = 0;
    m->PostInit(&error, 0, none.data(), world.stats.data(), tamsel::kStatisticsTableSize);
    m->SetBaseflow(world.Runoff(0));
    float** directflow = world.Grid("directflow");
    omp_set_num_threads(threads);
    long step = 0, subSteps = 0;
    for (auto _ : state) {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) directflow[r][c] = 3.0f;
        m->RunTimeStep(1 + step % 24, 1 + step / 24 % 28, 6, 2004);
        subSteps += m->GetSubStepCount();
        ++step;
    }
    // Widening comes first, so the product is formed in 64 bits; 3 steps of 4 sub steps on 1000 x
    // 1000 cells give 12 million items.
    state.SetItemsProcessed(static_cast<int64_t>(subSteps) * n * n);
    m->FreeMemory();
}

}  // namespace

// A fixed count of 3 replaces the library's own search for a suitable number of iterations.
BENCHMARK(SurfaceRoutingStep)
    ->Args({1000, 1})
    ->Args({1000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
