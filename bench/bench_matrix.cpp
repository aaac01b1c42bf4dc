// Allocation of model matrices at catchment sizes.
#include <benchmark/benchmark.h>

#include "framework/memory_handling.h"

namespace {

// Times one matrix and free_matrix pair per iteration. The byte rate counts row and column 0 too:
// n = 100 gives 101 x 101 x 4 = 40804 bytes.
void BM_MatrixAllocFree(benchmark::State& state) {
    tamsel::memory_handling m;
    const long n = state.range(0);
    for (auto _ : state) {
        float** a = m.matrix(1, n, 1, n);
        benchmark::DoNotOptimize(a[n][n]);
        m.free_matrix(a, 1, n, 1, n);
    }
    state.SetBytesProcessed(state.iterations() * (n + 1) * (n + 1) * static_cast<long>(sizeof(float)));
}
BENCHMARK(BM_MatrixAllocFree)->Arg(100)->Arg(1000)->Arg(4000);

}  // namespace
