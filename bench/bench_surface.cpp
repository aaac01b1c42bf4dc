// One interception step (serial) and one silting-up step (parallel over the
// rows) on a large grid. Argument: grid edge n (n x n cells); the silting-up
// step also takes the thread count (0: all).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/surface/surface_world.h"

namespace {

using tamsel::test::SurfaceWorld;

// Two benchmarks share one pattern: write a control file to the temp folder, build a model from
// it, then refill its input grids with the timer paused and time one RunTimeStep. WriteSection
// returns the path, which the caller passes to the model and removes at the end. Its stream closes
// before the return, so the text is on disk when the model is constructed. Interception leaves the
// OpenMP thread count alone, while silting-up sets it for its loop and restores it afterwards.
std::string WriteSection(const std::string& name, const std::string& text) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path) << text;
    return path;
}

// Gives even amounts from 0 to 32 in a fixed pattern: row 1, column 1 gets 20 % 17 * 2 = 6, and
// column 3 gets 34 % 17 = 0, a dry cell. Calling it before every step gives each iteration the
// same rain even if the model has written into the grid.
void FillInputs(SurfaceWorld& w, int n) {
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) w.At("precipitation", r, c) = static_cast<float>((r * 13 + c * 7) % 17) * 2.0f;
}

void InterceptionStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    SurfaceWorld w(n, n, std::vector<int>(static_cast<std::size_t>(n) * n, 1));
    w.AddInterceptionInputs();
    tamsel::test::InterceptionSection s;
    s.evaporation = 1;
    s.prefix = (std::filesystem::temp_directory_path() / "bench_interzep_").string();
    const std::string path = WriteSection("bench_interzep.cntrl", s.Text());
    tamsel::SubModelArgs args = w.ArgsFor("interception_model", path);
    args.outputInterval = 0;
    tamsel::interzeptionsmodellklasse m(&w.error, args);
    if (w.error != 0) {
        state.SkipWithError(w.out.str().c_str());
        return;
    }
    long day = 1;
    for (auto _ : state) {
        state.PauseTiming();
        FillInputs(w, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) w.At("pot_transpiration1", r, c) = 0.3f;
        state.ResumeTiming();
        m.RunTimeStep(12, day, 6, 2003);
        // Day 28 is followed by day 1, so the date stays valid in June however many iterations
        // run.
        day = day % 28 + 1;
    }
    // This counter kind multiplies by the iteration count itself, so the value passed is the cells
    // of one step, 1000000 for n = 1000.
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
    m.FreeMemory();
    std::filesystem::remove(path);
}

void SiltingUpStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // An argument of 0 is resolved to the processor count here, and the threads counter below
    // reports the resolved number.
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs();
    SurfaceWorld w(n, n, std::vector<int>(static_cast<std::size_t>(n) * n, 1));
    w.AddLanduse(-1, {100, 250});
    w.AddSiltingUpInputs();
    tamsel::test::SiltingUpSection s;
    s.prefix = (std::filesystem::temp_directory_path() / "bench_silting_").string();
    const std::string path = WriteSection("bench_silting.cntrl", s.Text());
    tamsel::SubModelArgs args = w.ArgsFor("SiltingUpModel", path);
    args.outputInterval = 0;
    tamsel::siltingupclass m(&w.error, args);
    if (w.error != 0) {
        state.SkipWithError(w.out.str().c_str());
        return;
    }
    // The OpenMP setting outlives this function, so it is saved here and put back after the loop;
    // otherwise the next benchmark would inherit it.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    long day = 1;
    for (auto _ : state) {
        state.PauseTiming();
        FillInputs(w, n);
        state.ResumeTiming();
        m.RunTimeStep(12, day, 6, 2003);
        day = day % 28 + 1;
    }
    omp_set_num_threads(before);
    state.counters["threads"] = threads;
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate);
    m.FreeMemory();
    std::filesystem::remove(path);
}

BENCHMARK(InterceptionStep)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SiltingUpStep)->Args({1000, 1})->Args({1000, 8})->Args({1000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
