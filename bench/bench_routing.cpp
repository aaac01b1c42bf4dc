// Routing steps of a network of 200 routed subbasins on flood-plain channels
// of 4 sub-intervals: every TG takes its own tributary and the TG above it.
// Reports routed subbasin-steps per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gridtable.h"
#include "framework/statistics_table.h"
#include "routing/abfluss.h"

namespace {

// Times the routing module on a chain in which the even subbasins are routed and the odd ones feed
// them. Network creates the zone table, a grid of one cell and the control text, constructs the
// module in a temporary working directory and hands it the runoff array. The benchmark changes
// that array before each RunTimeStep, so the module sees new inflow without another call.
constexpr int kSubbasins = 400;

struct Network {
    Network() : dir(std::filesystem::temp_directory_path() / "bench_routing"), grids(tamsel::gridmaxanzahl + 1),
                stats(tamsel::kStatisticsTableSize + 1) {
        std::filesystem::create_directories(dir);
        old = std::filesystem::current_path();
        // The control text names its output without a path, so the working directory is moved to
        // keep such files out of the caller's directory.
        std::filesystem::current_path(dir);
        zones.count = kSubbasins;
        zones.largest_code = kSubbasins;
        zones.code_map.resize(kSubbasins + 1);
        zones.zones.assign(kSubbasins + 1, tamsel::zone_entry());
        // Entry 0 holds the total of 400 * 25 = 10000, and each subbasin a share of 1/400, which
        // is 25 again. This is the area given in the channel text.
        zones.zones[0].rel_area = kSubbasins * 25.0;
        for (int i = 1; i <= kSubbasins; ++i) {
            zones.code_map[i] = i;
            zones.zones[i].code = i;
            zones.zones[i].rel_area = 1.0 / kSubbasins;
        }
        zoneData.assign(4, 1.0f);
        // Two rows of two values, which makes [1][1] the single cell when counting from 1.
        zoneRows = {zoneData.data(), zoneData.data() + 2};
        grids[1].data = zoneRows.data();
        grids[1].internal_name = "[zone_grid]";
        ranges.assign(2, tamsel::ColumnRange{1, 1});

        const std::string channel =
            "(kh = 2, kv = 10, bm = 5, bf = 50, depth = 0.5, nm = 30, nf = 12, slope = 0.001, length = 8000, area = 25)";
        std::string text = "[routing_model]\n1\n60\n1 1000 20 4\nrouted.sta 0\nnone.txt\n0\n0\n";
        // TG 2 takes only subbasin 1. TG 4 takes subbasin 3 and TG 2, with an area of 4 * 25 =
        // 100, and so on down to TG 400, which gathers the whole chain.
        for (int tg = 2; tg <= kSubbasins; tg += 2) {
            text += "TG " + std::to_string(tg) + " (area = " + std::to_string(tg * 25) + ", factor = 1) OL " +
                    std::to_string(tg - 1) + " " + channel;
            if (tg > 2) text += " OL " + std::to_string(tg - 2) + " " + channel;
            text += "\n";
        }
        text += "end\n[output_interval]\n24\n0\n1\n60\n";
        std::ofstream(dir / "routing.cntrl") << text;

        tamsel::SubModelArgs a;
        a.out = &console;
        a.statisticsTable = stats.data();
        a.statisticsSize = tamsel::kStatisticsTableSize;
        a.moduleName = "routing_model";
        a.cellsize = 1000;
        a.nodata = -9999;
        a.controlFile = (dir / "routing.cntrl").string();
        a.outputInterval = 0;
        a.gridTable = grids.data();
        a.zones = &zones;
        a.validColumnRanges = ranges.data();
        a.ncols = a.nrows = 1;
        a.hour = 24;
        a.day = 1;
        a.month = 1;
        a.year = 2001;
        int error = 0;
        routing = std::make_unique<tamsel::abflussmodellklasse>(&error, a, 0, nullptr);
        runoffData.assign(kSubbasins + 1, 0.5f);
        runoffRows = {runoffData.data()};
        // The module gets the row pointers, not the numbers. runoffData and runoffRows must
        // therefore keep their size from here on. Column i belongs to subbasin i, column 0 is
        // spare.
        routing->SetRunoffArrays(runoffRows.data());
        routing->InitRouting();
    }
    ~Network() {
        // The module goes first, while its files and tables still exist. Then the old working
        // directory is restored, because the temporary one is about to be deleted.
        routing.reset();
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir, old;
    std::ostringstream console;
    std::vector<tamsel::MemoryGrid> grids;
    std::vector<tamsel::StatisticsEntry> stats;
    tamsel::ZoneTable zones;
    std::vector<float> zoneData;
    std::vector<float*> zoneRows;
    std::vector<tamsel::ColumnRange> ranges;
    std::vector<float> runoffData;
    std::vector<float*> runoffRows;
    std::unique_ptr<tamsel::abflussmodellklasse> routing;
};

void BM_RoutingStep(benchmark::State& state) {
    // Built anew at each call of the benchmark function, so each measurement starts from the same
    // state.
    Network net;
    long step = 0;
    for (auto _ : state) {
        ++step;
        // Runoff moves between 0.1 and 0.9, shifted from subbasin to subbasin, so the channels do
        // not settle into a steady flow. This filling is part of the timed work.
        for (int i = 1; i <= kSubbasins; ++i)
            net.runoffData[i] = static_cast<float>(0.5 + 0.4 * std::sin(0.1 * step + i));
        // The hour stays within 1 to 24: step 23 gives 24, step 24 gives 1.
        net.routing->RunTimeStep(1 + step % 24, 1, 1, 2001);
        // Reads the last TG, which depends on all the others upstream.
        benchmark::DoNotOptimize(net.routing->FlowArray()[0][kSubbasins]);
    }
    state.SetItemsProcessed(state.iterations() * net.routing->TgCount());
    state.counters["subbasin_steps_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * net.routing->TgCount()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoutingStep)->Unit(benchmark::kMicrosecond);

}  // namespace
