// Statistics accumulation over a catchment of 10^6 cells and 500 subbasins:
// one step is a reset, one weighted value per cell and the row closing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/statistics_table.h"
#include "framework/zonalstatistic.h"

namespace {

constexpr int kRows = 1000, kCols = 1000, kZones = 500;

struct Catchment {
    Catchment() : weights((kRows + 1) * (kCols + 1), 1.0f), weightRows(kRows + 1), zoneOf((kRows + 1) * (kCols + 1)),
                  values((kRows + 1) * (kCols + 1)), zones(kZones + 1) {
        std::mt19937 gen(42);
        std::uniform_real_distribution<float> w(0.9f, 1.1f), v(0.0f, 10.0f);
        for (int r = 0; r <= kRows; ++r) weightRows[r] = &weights[r * (kCols + 1)];
        // Zones as horizontal bands of two rows each, as a zone grid would group cells.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                zoneOf[r * (kCols + 1) + c] = (r - 1) / 2 + 1;
                weights[r * (kCols + 1) + c] = w(gen);
                values[r * (kCols + 1) + c] = v(gen);
            }
        for (int i = 1; i <= kZones; ++i) {
            zones[i].code = i;
            zones[i].rel_area = 1.0 / kZones;
        }
    }
    std::vector<float> weights;
    std::vector<float*> weightRows;
    std::vector<int> zoneOf;
    std::vector<float> values;
    std::vector<tamsel::zone_entry> zones;
};

void BM_StatisticsStep(benchmark::State& state) {
    static Catchment catchment;
    const int statcode = static_cast<int>(state.range(0));
    const std::string file =
        (std::filesystem::temp_directory_path() / ("bench_statistics_" + std::to_string(statcode) + ".sta")).string();
    std::ostringstream console;
    std::vector<tamsel::StatisticsEntry> table(tamsel::kStatisticsTableSize + 1);
    int err = 0;
    std::vector<int> list(kZones / 10 + 1);
    for (int j = 1; j < static_cast<int>(list.size()); ++j) list[j] = 10 * j;
    tamsel::zonalstatistic stat(err, &console, table.data(), tamsel::kStatisticsTableSize, catchment.weightRows.data(),
                                kRows, kCols, catchment.zones.data(), kZones, statcode, 3, file,
                                static_cast<int>(list.size()) - 1, list.data());
    tamsel::zonalstatistic* s = &stat;  // called through the base, as the modules do
    s->WriteHeader("bench", "bench_model", table.data(), tamsel::kStatisticsTableSize);
    long step = 0;
    for (auto _ : state) {
        s->ResetStep();
        for (int r = 1; r <= kRows; ++r) {
            const int* z = &catchment.zoneOf[r * (kCols + 1)];
            const float* v = &catchment.values[r * (kCols + 1)];
            for (int c = 1; c <= kCols; ++c) s->AddValue(r, c, z[c], v[c]);
        }
        ++step;
        s->EndStep(2001, 1, (step - 1) / 24 % 28 + 1, (step - 1) % 24 + 1);
    }
    s->Release();
    std::filesystem::remove(file);
    state.counters["cells_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRows * kCols, benchmark::Counter::kIsRate);
}
// Every zone per step (buffer flushes included), output-list zones as daily
// means, and the header-only code that accumulates without storing rows.
BENCHMARK(BM_StatisticsStep)->Arg(2001)->Arg(5024)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
