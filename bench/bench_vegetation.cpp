// The daily vegetation update of the settings object on a catchment of
// 1000 x 1000 cells, a tenth of them outside, with one land-use type of the
// first dynamic phenology: phenology step, all vegetation grids, vegetation
// period and mean temperature. Reported as cells per second by thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"

namespace {

// Times the daily vegetation update on a settings object built from files made on the spot.
// Catchment writes three binary grids and a control file into a scratch folder, makes that folder
// the working directory, and repeats InitStep until the object reports it is done. The benchmark
// then calls UpdateVegetation once per iteration on the same object, so plant state carries over
// between days. Building and tearing down the catchment lie outside the timed loop.
constexpr int kSize = 1000;
constexpr float kNodata = -9999;

// Writes 12 header floats and then the cells row by row, all in the machine's own byte order:
// 4000048 bytes with 4-byte floats. The callback gets indices from 0, and being a plain function
// pointer it accepts only lambdas without captures.
void WriteBinaryGrid(const std::string& path, float (*value)(int, int)) {
    std::vector<float> v = {kSize, kSize, 0, 0, 1000, kNodata, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c) v.push_back(value(r, c));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// File names are relative and so depend on the working directory set by Catchment. JulDays has
// five entries, and each list from Albedo to AltDep has five as well; keep the lengths equal when
// changing one.
const char* const kControl = R"([output_interval]
24
0
1
0
[output_list]
0
[coordinates]
49.6
6.1
15
0
[meteo_data_count]
0
[meteo_names]
[model_time]
0
1
3
2004
24
31
12
2004
[zone_grid]
zones.grd
[elevation_model]
heights.grd
[standard_grids]
1
temperature.grd temperature 0
[variable_grids]
2
landuse.grd landuse 0 1
0
0
albedo.grd albedo 0 0.2
0
0
[irrigation]
0
60
[substance_transport]
0
[radiation_correction]
0
60
[landuse_table]
1
1 field { method = DynamicPhenology_1;
 RootDist = 1; TReduWet = 0.9; HReduDry = 3.45;
 F* = 300; DP1_t1_dorm = 40; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;
 JulDays = 1 -1 30 200 366;
 Albedo = 0.2 0.2 0.25 0.2 0.2;
 rsc = 80 80 50 60 80;
 LAI = 1 1 4 3 1;
 Z0 = 0.02 0.02 0.1 0.08 0.02;
 VCF = 0.5 0.5 0.9 0.8 0.5;
 RootDepth = 0.2 0.2 0.6 0.5 0.2;
 AltDep = 0 0 0.01 0.01 0;
}
[soil_table]
1
1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 0.1 1000 1
[precipitation_correction]
0
0
1
0
1
0
)";

// Owns the folder, the grid table, the console text and the settings. The table and the stream are
// declared before settings and so outlive it, as it is given pointers to both. The old working
// directory is stored by a member initialiser, before the constructor body changes it.
struct Catchment {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tamsel_bench_vegetation";
    std::filesystem::path back = std::filesystem::current_path();
    std::vector<tamsel::MemoryGrid> table = std::vector<tamsel::MemoryGrid>(tamsel::gridmaxanzahl + 1);
    std::ostringstream out;
    std::unique_ptr<tamsel::defaultini> settings;

    Catchment() {
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        // Exactly 100 cells per row are outside, as 3 and 10 share no factor: row 0 loses columns
        // 0, 10, 20 and row 1 loses 1, 11, 21.
        WriteBinaryGrid("zones.grd", [](int r, int c) { return (r * 7 + c * 3) % 10 == 0 ? kNodata : 1.0f; });
        WriteBinaryGrid("heights.grd", [](int r, int c) { return static_cast<float>(200 + (r * 13 + c * 7) % 900); });
        WriteBinaryGrid("temperature.grd", [](int r, int c) { return 5.0f + 0.01f * static_cast<float>(r + c); });
        std::ofstream("run.cntrl") << kControl;
        int error = 0;
        settings = std::make_unique<tamsel::defaultini>(&error, &out, "run.cntrl", 2, table.data());
        bool done = false;
        while (!done) settings->InitStep(&done);
    }
    // The settings go first, then the process leaves the folder, and only then is it deleted,
    // since some systems refuse to remove a current directory.
    ~Catchment() {
        settings->FreeMemory();
        settings.reset();
        std::filesystem::current_path(back);
        std::filesystem::remove_all(dir);
    }
};

void BM_DailyVegetationUpdate(benchmark::State& state) {
    Catchment catchment;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    long day = 1;
    for (auto _ : state) {
        catchment.settings->UpdateVegetation(24, day, 3, 2004, 1440);
        // Day 31 is followed by day 1, so the run repeats March while the plant state moves on.
        day = day % 31 + 1;
        catchment.out.str("");
    }
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DailyVegetationUpdate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
