// One hourly soil step on a large grid of loam columns: a third wet, a third
// dry with evapotranspiration, every seventh cell linked to a river.
// Arguments: grid edge n (n x n cells), threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "control/landuse_table.h"
#include "tests/soil/soil_world.h"

namespace {

using tamsel::test::SoilSection;
using tamsel::test::SoilWorld;

// Times one step of the soil model on a synthetic n x n grid. Rain, evaporation demand, slope and
// river links are written once before the model is built, so the forcing is the same in every
// iteration while the soil state carries on from step to step. The model is set up in order:
// constructor, GroundwaterOn, PostInit, then the river table is fetched. Each iteration resets
// river record 1 and the baseflow grid with the timer paused, then times RunTimeStep. A failure in
// either setup stage skips the run with the collected console text as its message.
void SoilStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    omp_set_num_threads(threads);
    const auto cells = static_cast<std::size_t>(n) * n;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_soil";
    std::filesystem::create_directories(dir);
    // The working directory belongs to the whole process; from here on relative file names resolve
    // inside the scratch folder.
    std::filesystem::current_path(dir);

    SoilWorld world(n, n, std::vector<int>(cells, 1), std::vector<float>(cells, 1.0f));
    for (int k = 0; k <= 1; ++k) {
        world.AddGrid("pot_transpiration" + std::to_string(k), 0);
        world.AddGrid("real_transpiration" + std::to_string(k), 0);
    }
    world.AddGrid("landuse1", 1);
    world.AddGrid("root_depth1", 0.4f);
    world.AddGrid("vegetation_coverage_degree1", 0.8f);
    const int pe = world.AddGrid("potential_evaporation", 0);
    world.AddGrid("real_evaporation", 0);
    const int slope = world.AddGrid("slope_angle", 0);
    world.AddGrid("soil_types", 1);
    const int rain = world.AddGrid("precipitation", 0);
    world.AddGrid("river_depth", 1.0f);
    world.AddGrid("river_width", 5.0f);
    const int links = world.AddGrid("river_links", SoilWorld::kNodata);
    world.AddGrid("kolmation", 1e-6f);
    world.AddGrid("aquifer_thickness_1", 10.0f);
    world.AddGrid("gw_storage_coeff_1", 0.1f);
    auto grid = [&](int index) { return world.grids[static_cast<std::size_t>(index)].data; };
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            // Kinds lie along diagonals: 0 gets rain, 1 gets evaporation demand, 2 gets neither.
            // In row 1, columns 2, 3 and 4 are kinds 0, 1 and 2.
            const int kind = (r + c) % 3;
            grid(rain)[r][c] = kind == 0 ? 2.0f : 0.0f;
            grid(pe)[r][c] = kind == 1 ? 0.2f : 0.0f;
            // Slopes run from 2 to 11, so no cell is flat; row 3, column 4 gives 12 % 10 + 2 = 4.
            grid(slope)[r][c] = static_cast<float>(2 + (r * c) % 10);
            // With n = 400, row 1 has its first link at column 6, since 406 is 58 * 7. As 7 and 3
            // share no factor, linked cells fall into all three kinds. The value 1 is also the
            // index of the river record reset before each step.
            if ((r * n + c) % 7 == 0) grid(links)[r][c] = 1;
        }

    SoilSection section;
    section.surfaceWater = 2;
    section.pointDir = dir.string() + "/";
    section.block = "1\n2\n20\n1\n4\n0.1\n0.2\n";
    const std::string path = (dir / "bench_soil.cntrl").string();
    std::ofstream(path) << section.Text();

    std::vector<tamsel::landuse_entry> landuse(2);
    landuse[0].Code = 1;
    landuse[1].Code = 1;
    landuse[1].RootDist = 1;
    landuse[1].HReduDry = 3.45f;
    landuse[1].TReduWet = 0.95f;
    landuse[1].LimitReduWet = 0.1f;
    tamsel::SubModelArgs args = world.Args("unsatzon_model", path, &world.out);
    args.outputInterval = 0;
    args.soil = world.soil.data();
    args.landuse = landuse.data();
    // Starting from a non-zero value means the run goes on only if the constructor itself reports
    // success.
    int error = -1;
    tamsel::unsatzonmodellklasse soil(&error, args, nullptr);
    if (error != 0) {
        state.SkipWithError(world.out.str().c_str());
        return;
    }
    soil.GroundwaterOn = 1;
    soil.PostInit(&error, 0, nullptr, world.stats.data(), tamsel::kStatisticsTableSize);
    if (error != 0) {
        state.SkipWithError(world.out.str().c_str());
        return;
    }
    tamsel::RiverflowRecord* rivers = soil.GetRiverflowTable();
    const int baseflow = world.Find("baseflow");
    long hour = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // The step may change the river record and the baseflow grid, so both are put back to give
        // each iteration the same river.
        rivers[1].flowm3s = 50;
        rivers[1].speed = 1;
        rivers[1].river_infiltration = 0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) grid(baseflow)[r][c] = 0;
        // Emptying the console text keeps it from growing over a long run.
        world.out.str("");
        state.ResumeTiming();
        // The counter starts at 1, so the first call is hour 2 of day 1; at 23 it gives hour 24 of
        // day 1 and at 24 hour 1 of day 2.
        soil.RunTimeStep(hour % 24 + 1, 1 + hour / 24, 1, 2000);
        ++hour;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(cells));
    state.counters["threads"] = threads;
    soil.FreeMemory();
}

BENCHMARK(SoilStep)->Args({400, 1})->Args({400, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
