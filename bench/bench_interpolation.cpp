// Interpolation step of four meteorological variables from 200 stations onto
// a grid of 1000 x 1000 cells: inverse distance with power 2, 1 and 1.5 (the
// last anisotropic) and the nearest station. Counter: cell-steps per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "meteo/meteoint.h"

namespace {

// Times the interpolation of station data to a grid by four modules that share one grid table,
// zone table and statistics table. World plays the part of the model: it fills the tables, writes
// a station file and a control file, and then constructs one module per variable from them. The
// benchmark keeps a single World for its thread counts and asks each module in turn for the same
// time step.
constexpr int kRows = 1000, kCols = 1000, kStations = 200;
constexpr float kCell = 1000, kXll = 300000, kYll = 5000000;

// Cells lie in one block, with a pointer to each row. Row and column 0 exist but stay unused, so
// that indices run from 1: [2][3] is storage[2 * 1001 + 3]. Do not copy a Grid, as the copied row
// pointers would still lead into the first one's storage.
struct Grid {
    Grid(float value) : storage((kRows + 1) * (kCols + 1), value), rows(kRows + 1) {
        for (int r = 0; r <= kRows; ++r) rows[r] = &storage[static_cast<std::size_t>(r) * (kCols + 1)];
    }
    std::vector<float> storage;
    std::vector<float*> rows;
};

struct World {
    World() : table(tamsel::gridmaxanzahl + 1), zone(1), height(300), area(1), x(0), y(0) {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                // Row 1 is the northern edge: its y is 5000000 + 999 * 1000 = 5999000, and row
                // 1000 has 5000000. A float holds these whole numbers exactly.
                x.rows[r][c] = kXll + (c - 1) * kCell;
                y.rows[r][c] = kYll + (kRows - r) * kCell;
            }
        auto enter = [this](int i, const char* name, Grid& g) {
            table[i].internal_name = name;
            // The table borrows the row pointers; the Grid members stay the owners.
            table[i].data = g.rows.data();
        };
        enter(1, "[zone_grid]", zone);
        enter(2, "[elevation_model]", height);
        enter(3, "RelCellArea", area);
        enter(4, "CoordX", x);
        enter(5, "CoordY", y);
        // A single zone with code 1 at index 1 covers the whole area; the code map leads from code
        // 1 to that index.
        zones.zones.assign(2, tamsel::zone_entry{});
        zones.zones[1].code = 1;
        zones.zones[1].rel_area = 1;
        zones.count = 1;
        zones.code_map = {0, 1};
        zones.largest_code = 1;
        ranges.assign(kRows + 1, tamsel::ColumnRange{1, kCols});
        stats.resize(tamsel::kStatisticsTableSize + 1);

        dir = std::filesystem::temp_directory_path() / "bench_interpolation";
        std::filesystem::create_directories(dir);
        // A fixed seed gives the same stations and values in each run, so that timings can be
        // compared.
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> px(kXll, kXll + kCols * kCell), py(kYll, kYll + kRows * kCell),
            v(-5, 25);
        std::ostringstream s;
        std::vector<double> sx(kStations), sy(kStations);
        for (int i = 0; i < kStations; ++i) sx[i] = px(gen), sy[i] = py(gen);
        s << "bench stations\nYY MM DD HH";
        for (int i = 0; i < kStations; ++i) s << " 300";
        s << "\nYY MM DD HH";
        for (double a : sx) s << " " << a;
        s << "\nYY MM DD HH";
        for (double a : sy) s << " " << a;
        s << "\nline 5\n2004 1 1 0";
        for (int i = 0; i < kStations; ++i) s << " " << v(gen);
        s << "\n";
        std::ofstream((dir / "stations.txt").string()) << s.str();

        // Columns are section name, method, power and two anisotropy values; 0 and 1 in the last
        // two stand for the variables without anisotropy.
        const char* sections[4][5] = {{"temperature", "1", "2", "0", "1"},
                                      {"precipitation", "1", "1", "0", "1"},
                                      {"wind_speed", "1", "1.5", "30", "0.6"},
                                      {"air_humidity", "4", "2", "0", "1"}};
        std::string control;
        for (auto& sec : sections) {
            control += std::string("[") + sec[0] + "]\n" + sec[1] + "\n" + (dir / "stations.txt").string() +
                       "\nnone.reg\nresult.asc\n0\n1\nresult.sta 0\n9999\n" + sec[2] + "\n0.5\n1e7\n" + sec[3] +
                       "\n" + sec[4] + "\n-1000\n-1000\n1000\n1000\n0\n";
        }
        // Written and closed before the loop below, in which the constructors get its path.
        std::ofstream((dir / "bench.$$$").string()) << control;
        for (auto& sec : sections) {
            tamsel::MeteoArgs a;
            a.out = &console;
            a.statisticsTable = stats.data();
            a.name = sec[0];
            a.xllcorner = kXll;
            a.yllcorner = kYll;
            a.cellsize = kCell;
            a.nodata = -9999;
            a.controlFile = (dir / "bench.$$$").string();
            a.outputInterval = 0;
            a.outputList = {0};
            a.gridTable = table.data();
            // Asked again in each turn, so that entries taken by the modules constructed before
            // are passed over.
            a.gridIndex = tamsel::FirstFreeGridEntry(table.data());
            a.zones = &zones;
            a.validColumnRanges = ranges.data();
            a.ncols = kCols;
            a.nrows = kRows;
            a.startHour = 0, a.startDay = 1, a.startMonth = 1, a.startYear = 2004;
            a.endHour = 24, a.endDay = 31, a.endMonth = 12, a.endYear = 2004;
            int error = 0;
            variables.push_back(std::make_unique<tamsel::meteointerpol>(&error, a));
        }
    }
    ~World() {
        // The modules release their memory while the tables they point to still exist.
        for (auto& v : variables) v->FreeMemory();
        std::filesystem::remove_all(dir);
    }
    std::vector<tamsel::MemoryGrid> table;
    Grid zone, height, area, x, y;
    tamsel::ZoneTable zones;
    std::vector<tamsel::ColumnRange> ranges;
    std::vector<tamsel::StatisticsEntry> stats;
    std::ostringstream console;
    std::filesystem::path dir;
    // Declared last and so destroyed first, before the tables and the console whose addresses the
    // modules were given.
    std::vector<std::unique_ptr<tamsel::meteointerpol>> variables;
};

void BM_InterpolationStep(benchmark::State& state) {
    // Static, so that stations and modules are set up once, outside the timed loop, and both
    // thread counts work on the same data.
    static World world;
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (auto& v : world.variables) v->InterpolateStep(0, 1, 1, 2004);
        // Drops the messages of the step; otherwise the text could grow with the number of
        // iterations.
        world.console.str("");
    }
    // 1000 x 1000 cells times four variables make 4 million cell-steps per iteration.
    const double cellSteps = static_cast<double>(kRows) * kCols * static_cast<double>(world.variables.size());
    state.counters["cell_steps_per_s"] =
        benchmark::Counter(cellSteps * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpolationStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
