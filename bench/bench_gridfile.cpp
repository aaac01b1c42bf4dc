// Reading and writing model grids of 4000 x 4000 cells: ASCII input, binary
// output and binary input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

#include "framework/modelobject.h"

namespace {

// Times ReadGrid and WriteGrid of the model base class on one square grid held in memory with
// bounds 1 to kSize. The first call of TestFiles writes the ASCII input to a temporary directory,
// and the benchmarks share it from then on. Each benchmark fills its matrix from that file before
// the clock starts, repeats one operation, and turns the file size into a byte rate.
constexpr int kSize = 4000;

class BenchModule : public tamsel::modelobject {
public:
    explicit BenchModule(std::ostream* out) : modelobject(out, "") {
        objectName_ = "bench";
        ncols = nrows = kSize;
        // Size, corner, cell size and nodata value repeat the header that Files writes to the
        // ASCII grid; change both together.
        xllcorner = 263000;
        yllcorner = 5479000;
        cellsize = 25;
        nodata = -9999;
    }
};

// The test files, made once and removed at exit.
struct Files {
    std::filesystem::path dir;
    std::string ascii, binary;
    Files() {
        // The process id keeps two runs at the same time out of each other's directory.
        dir = std::filesystem::temp_directory_path() / ("tamsel_bench_gridfile_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ascii = (dir / "terrain.asc").string();
        binary = (dir / "terrain.grd").string();
        std::FILE* f = std::fopen(ascii.c_str(), "w");
        std::fprintf(f, "ncols %d\nnrows %d\nxllcorner 263000\nyllcorner 5479000\ncellsize 25\nNODATA_value -9999\n",
                     kSize, kSize);
        std::string line;
        // The largest value is 150 + 0.37 * 3999 + 0.11 * 3999 = 2069.52, far shorter than the
        // buffer.
        char num[32];
        for (int r = 0; r < kSize; ++r) {
            line.clear();
            for (int c = 0; c < kSize; ++c) {
                // About one cell in 17 is nodata, along diagonals: in row 0 these are columns 0,
                // 17, 34 and so on. The reader thus meets both kinds of number in each line.
                if ((r + c) % 17 == 0) {
                    line += "-9999 ";
                } else {
                    std::snprintf(num, sizeof num, "%.2f ", 150.0 + 0.37 * r + 0.11 * c);
                    line += num;
                }
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), f);
        }
        std::fclose(f);
    }
    ~Files() {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Files& TestFiles() {
    // Built at the first call, which each benchmark makes before its loop, so the slow writing is
    // never timed.
    static Files files;
    return files;
}

void SetRates(benchmark::State& state, std::uintmax_t bytes) {
    // bytes is the size for one iteration; the total is formed here, and the library divides it by
    // the elapsed time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSize * kSize,
                                                   benchmark::Counter::kIsRate);
}

void BM_ReadAsciiGrid(benchmark::State& state) {
    Files& files = TestFiles();
    std::ostringstream out;
    BenchModule m(&out);
    float** grid = m.matrix(1, kSize, 1, kSize);
    m.ReadGrid(files.ascii, grid, 0, false, false);  // first touch of the grid's pages
    for (auto _ : state) {
        m.ReadGrid(files.ascii, grid, 0, false, false);
        benchmark::DoNotOptimize(grid[kSize][kSize]);
    }
    SetRates(state, std::filesystem::file_size(files.ascii));
    m.free_matrix(grid, 1, kSize, 1, kSize);
}
BENCHMARK(BM_ReadAsciiGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBinaryGrid(benchmark::State& state) {
    Files& files = TestFiles();
    std::ostringstream out;
    BenchModule m(&out);
    float** grid = m.matrix(1, kSize, 1, kSize);
    m.ReadGrid(files.ascii, grid, 0, false, false);
    for (auto _ : state) m.WriteGrid(files.binary, grid);
    // The size is taken after the loop, since the binary file need not exist until WriteGrid has
    // run.
    SetRates(state, std::filesystem::file_size(files.binary));
    m.free_matrix(grid, 1, kSize, 1, kSize);
}
BENCHMARK(BM_WriteBinaryGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBinaryGrid(benchmark::State& state) {
    Files& files = TestFiles();
    std::ostringstream out;
    BenchModule m(&out);
    float** grid = m.matrix(1, kSize, 1, kSize);
    m.ReadGrid(files.ascii, grid, 0, false, false);
    // Writes its own input, so this benchmark also works when a filter leaves out the write
    // benchmark.
    m.WriteGrid(files.binary, grid);
    for (auto _ : state) {
        m.ReadGrid(files.binary, grid, 0, false, false);
        benchmark::DoNotOptimize(grid[kSize][kSize]);
    }
    SetRates(state, std::filesystem::file_size(files.binary));
    m.free_matrix(grid, 1, kSize, 1, kSize);
}
BENCHMARK(BM_ReadBinaryGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
