#pragma once
// Routed subbasins built on a stand-in soil model: its zone table, the
// routing module's area arrays and the construction arguments of a TG.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "routing/routingclass.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

class RoutingWorld {
public:
    // codes ascending; relative areas per code; total area in km2.
    RoutingWorld(const std::vector<int>& codes, const std::vector<double>& relAreas, double totalArea) {
        Init(codes, relAreas, totalArea);
    }
    // A grid of rows x cols cells, every one inside the catchment.
    RoutingWorld(const std::vector<int>& codes, const std::vector<double>& relAreas, double totalArea, int rows,
                 int cols)
        : world(rows, cols, std::vector<int>(static_cast<std::size_t>(rows * cols), 1)) {
        Init(codes, relAreas, totalArea);
    }

    void Init(const std::vector<int>& codes, const std::vector<double>& relAreas, double totalArea) {
        world.SetSubbasins(codes, relAreas, totalArea);
        const auto n = codes.size() + 1;
        abfrelData.assign(2, std::vector<float>(n, 1.0f));
        abfrelData[0][0] = static_cast<float>(totalArea);
        for (std::size_t i = 1; i < n; ++i) abfrelData[0][i] = static_cast<float>(relAreas[i - 1]);
        abfrelRows = {abfrelData[0].data(), abfrelData[1].data()};
    }

    int Index(int code) const { return world.zones.code_map[static_cast<std::size_t>(code)]; }
    float Abfrel(int row, int code) const { return abfrelData[static_cast<std::size_t>(row)][static_cast<std::size_t>(Index(code))]; }

    RoutedSubbasinSetup Setup(int tgCode, int nOL, int nSUMTRIB, int nZL, float dt = 60, int nSub = 1) {
        RoutedSubbasinSetup s;
        s.out = &out;
        s.controlFile = "none.cntrl";
        s.dt = dt;
        s.areaTG = 1;
        s.areaFactor = 1;
        s.cellsize = 1000;
        s.nodata = SubModelWorld::kNodata;
        s.nOL = nOL;
        s.nSUMTRIB = nSUMTRIB;
        s.nZL = nZL;
        s.tgCode = tgCode;
        s.abfrel = abfrelRows.data();
        s.zones = &world.zones;
        s.tracerCount = static_cast<int>(tracers.size()) - 1;
        s.tracerTable = tracers.data();
        s.gridTable = world.grids.data();
        s.validColumnRanges = world.ranges.data();
        s.ncols = world.cols_;
        s.nrows = world.rows_;
        s.n_sub = nSub;
        return s;
    }

    std::unique_ptr<routingclass> Make(const RoutedSubbasinSetup& s) {
        int error = -1;
        auto tg = std::make_unique<routingclass>(&error, s);
        if (error != 0) throw error;
        return tg;
    }

    void SetTracers(int n) { tracers.assign(static_cast<std::size_t>(n) + 1, tracer_info()); }

    // The data of a registered grid, none when it is not registered.
    float** Grid(const std::string& name) {
        for (const MemoryGrid& g : world.grids)
            if (g.internal_name == name && g.data) return g.data;
        return nullptr;
    }
    float*** Layers(const std::string& name) {
        for (const MemoryGrid& g : world.grids)
            if (g.internal_name == name && g.data) return g.layered;
        return nullptr;
    }

    // The soil model's grids a lake needs, with zone code zone everywhere,
    // no lake cell (-1) and the tracers set before.
    void AddLakeGrids(int zone, float elevation = 100, float maxPonding = 0) {
        world.AddGrid("lake_codes", -1);
        world.AddGrid("ponding_storage", 0);
        world.AddGrid("max_ponding_storage", maxPonding);
        world.AddGrid("zonegrid_soilmodel", static_cast<float>(zone));
        world.AddGrid("[elevation_model]", elevation);
        world.AddGrid("real_transpiration1", 0);
        world.AddGrid("precipitation", 0);
        for (std::size_t t = 1; t < tracers.size(); ++t)
            world.AddGrid("concstor_tracer_" + std::to_string(t) + "_unsatzon_model", 0, 1);
    }

    SubModelWorld world{1, 1, {1}};
    std::ostringstream out;
    std::vector<std::vector<float>> abfrelData;
    std::vector<float*> abfrelRows;
    std::vector<tracer_info> tracers = std::vector<tracer_info>(1);
};

// A plain channel: storage constants 2 and 4 h, a 5 m wide and 1 m deep mean
// channel in 50 m flood plains, 5 km long, 4 km2 catchment.
inline ChannelValues PlainChannel() {
    ChannelValues c;
    c.storageMean = 2;
    c.storageFlood = 4;
    c.widthMean = 5;
    c.widthFlood = 50;
    c.depthMean = 1;
    c.manningMean = 30;
    c.manningFlood = 15;
    c.slope = 0.001f;
    c.length = 5000;
    c.area = 4;
    return c;
}

// The ten channel values of a description element, behind "(" and labels.
inline std::string ChannelText() {
    return "(kh = 2, kv = 4, bm = 5, bf = 50, depth = 1, nm = 30, nf = 15, slope = 0.001, length = 5000, "
           "area = 4)";
}

// A "[routing_model]" section and what the routing module reads besides it.
struct RoutingControl {
    std::string method = "1";
    std::string dt = "60";
    std::string settings = "1 1000 20 4   qmin, qmax, intervals, sub-intervals";
    std::string statistics = "routed.sta 2001";
    std::string observed = "observed.txt";
    std::vector<std::string> descriptors = {"7 1"};
    std::string offset = "0";
    std::string descriptions;
    std::string after = "end of the routing descriptions\n";
    std::string measure = "1";
    std::string rules;  // sections of the abstraction and reservoir rules

    std::string Text() const {
        std::string t = "[routing_model]\n" + method + "  method\n" + dt + "  time step\n" + settings + "\n" +
                        statistics + "  statistics\n" + observed + "  observed\n" +
                        std::to_string(descriptors.size()) + "  descriptors\n";
        for (const std::string& d : descriptors) t += d + "\n";
        t += offset + "  Zeitoffset\n" + descriptions + after;
        t += "[output_interval]\n24\n0\n" + measure + "  measure\n60\n" + rules;
        return t;
    }
};

// The routing module on a stand-in soil model's subbasins, built in a
// scratch directory that is also the working directory (the water-level/
// discharge tables land there).
class RoutingModuleWorld {
public:
    RoutingModuleWorld(const std::vector<int>& codes, const std::vector<double>& relAreas, double totalArea)
        : here(dir.path()) {
        world.SetSubbasins(codes, relAreas, totalArea);
    }

    // Builds the module from the control text; the error code is kept.
    abflussmodellklasse& Make(const std::string& text) {
        const std::string path = dir.write("routing.cntrl", text);
        SubModelArgs a = world.Args("routing_model", path, &out);
        a.hour = 24;
        a.day = 1;
        a.month = 1;
        a.year = 2001;
        if (!outputList.empty()) {
            a.outputListCount = static_cast<int>(outputList.size()) - 1;
            a.outputList = outputList.data();
        }
        error = -1;
        module = std::make_unique<abflussmodellklasse>(&error, a, static_cast<int>(tracers.size()) - 1,
                                                       tracers.data());
        return *module;
    }
    abflussmodellklasse& Make(const RoutingControl& c) { return Make(c.Text()); }

    ScratchDir dir;
    WorkingDirectory here;
    SubModelWorld world{1, 1, {1}};
    std::ostringstream out;
    std::vector<tracer_info> tracers = std::vector<tracer_info>(1);
    std::vector<int> outputList;  // [0] unused, then the listed zone codes
    std::unique_ptr<abflussmodellklasse> module;
    int error = -1;
};

}  // namespace tamsel::test
