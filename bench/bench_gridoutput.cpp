// Per-step grid output of one registered grid of 1000 x 1000 cells, a third
// of them outside the catchment: the running sum, and the sum with both
// extremes, over steps that write no file.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "framework/modelobject.h"

namespace {

constexpr int kSize = 1000;

class BenchModule : public tamsel::modelobject {
public:
    explicit BenchModule(std::ostream* out) : modelobject(out, "") {
        objectName_ = "bench";
        ncols = nrows = kSize;
        cellsize = 1000;
        nodata = -9999;
        table.assign(tamsel::gridmaxanzahl + 1, tamsel::MemoryGrid());
        GridTable = table.data();
        zones = matrix(1, kSize, 1, kSize);
        data = matrix(1, kSize, 1, kSize);
        ranges.assign(kSize + 1, tamsel::ColumnRange{1, kSize});
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) {
                zones[r][c] = (r + c) % 3 == 0 ? nodata : 1.0f;
                data[r][c] = static_cast<float>(r % 7 + c % 5);
            }
        ValidColumnRanges = ranges.data();
        RegisterGrid(1, "zones.grd", zones, nullptr, 1, "[zone_grid]", 0);
        // The end of the run lies far ahead, and hour 12 is no day end.
        SetEndDate(2100, 12, 31, 24);
        actYear = 2004;
        actMonth = 3;
        actDay = 15;
        actHour = 12;
    }
    ~BenchModule() override {
        UnregisterGrid(2);
        UnregisterGrid(1);
        free_matrix(data, 1, kSize, 1, kSize);
        free_matrix(zones, 1, kSize, 1, kSize);
    }
    std::vector<tamsel::MemoryGrid> table;
    std::vector<tamsel::ColumnRange> ranges;
    float** zones = nullptr;
    float** data = nullptr;
};

void BM_OutputGrid(benchmark::State& state) {
    std::ostringstream out;
    BenchModule m(&out);
    m.RegisterGrid(2, "rain.grd", m.data, nullptr, 1, "rain", static_cast<int>(state.range(0)));
    for (auto _ : state) {
        m.OutputGrid(2);
        benchmark::ClobberMemory();
    }
    state.counters["cells/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize, benchmark::Counter::kIsRate);
}
// 10: a sum written at the end of the run; 310: the same with minimum and maximum.
BENCHMARK(BM_OutputGrid)->Arg(10)->Arg(310)->Unit(benchmark::kMillisecond);

}  // namespace
