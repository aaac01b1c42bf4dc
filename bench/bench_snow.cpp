// One hourly snow step on 1000 x 1000 cells: temperatures around the melt
// threshold, so that cells snow, rain, melt and refreeze, a glacier strip
// with its subbasin storages, and the land-use albedo of snow-free cells.
// Reported as cells per second by thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "surface/snowmod.h"
#include "tests/framework/submodel_world.h"

namespace {

// Measures a single hourly step of the snow model. SnowStep writes a control file from the text
// Section builds, fills a grid world and a land-use table, constructs the model from them and
// hands it the runoff arrays before the loop starts. With the timer paused, each iteration writes
// new temperature and precipitation grids, and only RunTimeStep is timed. The same model object
// runs through the whole loop, so a step starts from what the earlier steps left. The scratch
// folder is deleted only after FreeMemory.
constexpr int kSize = 1000;

// The values carry no keys, so their order is all that tells them apart, and a value added or
// dropped shifts those after it. Both sections go into one text, although the model is opened as
// snow_model alone.
std::string Section(const std::string& dir) {
    std::ostringstream s;
    s << "[ice_firn]\n1\n6\n4\n3\n2\n0.01\n0.02\n0.005\n0.01\n10\n20\n5\n1\n1\n1\n";
    s << dir << "/firn.asc\n0\n" << dir << "/firn.sta 0\n" << dir << "/ice.asc\n0\n" << dir << "/ice.sta 0\n"
      << dir << "/glac.sta 0\n";
    s << "[snow_model]\n1\n60\n3\n1\n0.5\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n1\n3\n0.4\n0.85\n";
    for (const char* n : {"rain", "snow", "days", "age"}) s << dir << "/" << n << ".asc\n0\n" << dir << "/" << n << ".sta 0\n";
    s << dir << "/albedo.sta 0\n";
    for (const char* n : {"outflow", "melt"}) s << dir << "/" << n << ".asc\n0\n" << dir << "/" << n << ".sta 0\n";
    s << dir << "/ssnow.asc\n0\n" << dir << "/sliq.asc\n0\n" << dir << "/storage.sta 0\n" << dir << "/ssto.asc\n0\n0\n";
    return s.str();
}

void SnowStep(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    tamsel::test::SubModelWorld world(kSize, kSize, std::vector<int>(static_cast<std::size_t>(kSize) * kSize, 1));
    auto add = [&](const char* name, float value) {
        return world.grids[static_cast<std::size_t>(world.AddGrid(name, value))].data;
    };
    float** height = add("[elevation_model]", 400);
    add("albedo", 0.2f);
    add("landuse1", 1);
    float** T = add("temperature", 0);
    float** P = add("precipitation", 0);
    add("wind_speed", 3);
    float** ice = add("ice_firn", tamsel::test::SubModelWorld::kNodata);
    for (int r = 1; r <= kSize; ++r) {
        for (int c = 1; c <= kSize; ++c) {
            // Integer arithmetic rounds down to whole metres: row 1 gives 400, row 2 gives 401 and
            // row 1000 gives 1200.
            height[r][c] = static_cast<float>(400 + 800 * r / kSize);
            // Columns 1 to 20 alternate between codes 1 and 2; the other 980 keep the nodata value
            // the grid was created with.
            if (c <= 20) ice[r][c] = c % 2 ? 1.0f : 2.0f;
        }
    }
    std::vector<tamsel::landuse_entry> landuse(2);
    landuse[0].Code = 1;
    std::ostringstream parse;
    landuse[1].ParseOldLanduseEntry(parse,
                                    "1 meadow 0.2 80 80 70 60 55 50 50 55 60 70 80 80 110 140 250 300 1 2 3 2 0.02 "
                                    "0.03 0.04 0.03 0.8 0.9 0.95 0.9 0.2 0.3 0.4 0.3 1 3.45",
                                    2);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tamsel_bench_snow";
    std::filesystem::create_directories(dir);
    const std::string control = (dir / "s.cntrl").string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // constructor below gets its path.
    std::ofstream(control) << Section(dir.string());
    std::ostringstream out;
    int error = 0;
    tamsel::SubModelArgs args = world.Args("snow_model", control, &out);
    args.landuse = landuse.data();
    args.outputInterval = 0;
    tamsel::schneemodellklasse snow(&error, args);
    if (error != 0) {
        state.SkipWithError(out.str().c_str());
        return;
    }
    tamsel::RunoffArrays Qg = world.Runoff(0);
    snow.SetSubbasinRunoff(Qg);
    long step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Values stay between -9 and 5. At step 0, row 1 gets about 1.03 and row 1000
                // about -7.18; the sine repeats after about 21 steps, which carries many rows back
                // and forth across zero.
                T[r][c] = static_cast<float>(4 * std::sin(step * 0.3 + r * 0.01) - 6.0 * r / kSize + 1);
                // The wet columns move one to the left per step: 5, 10, 15 at step 0, then 4, 9,
                // 14. A cell is therefore wet in one step out of five.
                P[r][c] = (step + c) % 5 == 0 ? 2.0f : 0.0f;
            }
        }
        state.ResumeTiming();
        // Step 0 is hour 1 of day 10 and step 24 is hour 1 of day 11. After 15 days, at step 360,
        // the date returns to day 10, so it stays within March.
        snow.RunTimeStep(step % 24 + 1, 10 + step / 24 % 15, 3, 2005);
        ++step;
    }
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
    snow.FreeMemory();
    std::filesystem::remove_all(dir);
}

// Wall time is needed here because the CPU time of the main thread leaves out the work of the
// other OpenMP threads.
BENCHMARK(SnowStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
