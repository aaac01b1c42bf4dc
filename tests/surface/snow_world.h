/*
 * Builds control text and a grid table in memory from which a snow model can be constructed and
 * stepped without a full run. The key structs hold default values that a test changes before
 * SnowSection and IceFirnSection turn them into text; SnowWorld::Make then writes that text to a
 * scratch file and constructs the module on it. Grids and zones which the module looks up have to
 * be added before Make. The module is given pointers into the SnowWorld, so the world has to
 * outlive it.
 */
#pragma once
// A small world for the snow model: the grids it looks up, its control-file
// sections, and a one-type land-use table.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "surface/snowmod.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// The values of "[snow_model]" after its head, in their order.
struct SnowKeys {
    int on = 1;
    int minutes = 60;
    int method = 1;
    // Snow turns to rain between T0R - transzone and T0R + transzone, with these defaults from 0.5
    // to 1.5 degrees.
    double transzone = 0.5, T0R = 1, T0 = 0, CWH = 0.1, CRFR = 0.5, C0 = 3, C1 = 2, C2 = 0.5, z0 = 0.01;
    double RMFMIN = 1, RMFMAX = 3, albedoMin = 0.4, albedoMax = 0.85;
    // One code serves the grids of the section alike, as statcode does its statistics.
    int writeCode = 0;
    int statcode = 0;
    int readCode = 0;
};

// The values of "[ice_firn]".
struct IceFirnKeys {
    int method = 1;
    double DDFice = 6, DDFfirn = 4, DDFsnow = 3, MF = 2;
    double aiceMin = 0.01, aiceMax = 0.02, asnowMin = 0.005, asnowMax = 0.01;
    double kice = 10, kfirn = 20, ksnow = 5;
    double qice = 0, qfirn = 0, qsnow = 0;
    int writeCode = 0;
    int statcode = 0;
};

// The values are told apart by position alone, so the order of the lines is the format and has to
// follow what the module reads. An empty dir gives bare file names.
inline std::string SnowSection(const SnowKeys& k, const std::string& dir) {
    std::ostringstream s;
    const std::string p = dir.empty() ? "" : dir + "/";
    // A grid takes two lines, the path and then its write code, while a statistic has path and
    // code on one line.
    auto grid = [&](const char* name) { s << p << name << ".asc\n" << k.writeCode << "\n"; };
    auto stat = [&](const char* name) { s << p << name << ".sta " << k.statcode << "\n"; };
    s << "[snow_model]\n" << k.on << "\n" << k.minutes << "\n" << k.method << "\n" << k.transzone << "\n" << k.T0R
      << "\n" << k.T0 << "\n" << k.CWH << "\n" << k.CRFR << "\n" << k.C0 << "\n" << k.C1 << "\n" << k.C2 << "\n"
      << k.z0 << "\n" << k.RMFMIN << "\n" << k.RMFMAX << "\n" << k.albedoMin << "\n" << k.albedoMax << "\n";
    grid("rain");
    stat("rain");
    grid("snow");
    stat("snow");
    grid("days");
    stat("days");
    grid("age");
    stat("age");
    // The albedo has a statistic but no grid of its own here, because it is written into the
    // albedo grid that the world supplies.
    stat("albedo");
    grid("outflow");
    stat("outflow");
    grid("melt");
    stat("melt");
    grid("ssnow");
    grid("sliq");
    stat("storage");
    grid("ssto");
    // The read code closes the section; 1 makes the module load its state grids from the files
    // named above.
    s << k.readCode << "\n";
    return s.str();
}

inline std::string IceFirnSection(const IceFirnKeys& k, const std::string& dir) {
    std::ostringstream s;
    const std::string p = dir.empty() ? "" : dir + "/";
    s << "[ice_firn]\n" << k.method << "\n" << k.DDFice << "\n" << k.DDFfirn << "\n" << k.DDFsnow << "\n" << k.MF
      << "\n" << k.aiceMin << "\n" << k.aiceMax << "\n" << k.asnowMin << "\n" << k.asnowMax << "\n" << k.kice
      << "\n" << k.kfirn << "\n" << k.ksnow << "\n" << k.qice << "\n" << k.qfirn << "\n" << k.qsnow << "\n";
    s << p << "firn.asc\n" << k.writeCode << "\n" << p << "firn.sta " << k.statcode << "\n";
    s << p << "ice.asc\n" << k.writeCode << "\n" << p << "ice.sta " << k.statcode << "\n";
    s << p << "glac.sta " << k.statcode << "\n";
    return s.str();
}

// A one-line land-use entry of albedo 0.2 all year, at index 1.
inline std::vector<landuse_entry> OneLanduseType() {
    // The parsed type sits at index 1, the value with which SnowWorld fills landuse1.
    std::vector<landuse_entry> table(2);
    table[0].Code = 1;
    std::ostringstream out;
    table[1].ParseOldLanduseEntry(out,
                                  "1 meadow 0.2 80 80 70 60 55 50 50 55 60 70 80 80 110 140 250 300 1 2 3 2 0.02 "
                                  "0.03 0.04 0.03 0.8 0.9 0.95 0.9 0.2 0.3 0.4 0.3 1 3.45",
                                  2);
    return table;
}

// rows x cols cells, every one in the catchment; the grids of every run of
// the snow model (elevation, albedo, land use, temperature, precipitation).
class SnowWorld {
public:
    SnowWorld(int rows, int cols)
        : world(rows, cols, std::vector<int>(static_cast<std::size_t>(rows) * cols, 1)), landuse(OneLanduseType()) {
        Add("[elevation_model]", 400);
        Add("albedo", 0.2f);
        Add("landuse1", 1);
        Add("temperature", 0);
        Add("precipitation", 0);
    }

    // Returns the rows of the new grid. Rows and columns count from 1, so the first cell is
    // [1][1].
    float** Add(const std::string& name, float value) {
        return world.grids[static_cast<std::size_t>(world.AddGrid(name, value))].data;
    }
    // Also finds the grids which the module registers in Make; null means that no entry has this
    // name.
    float** Grid(const std::string& name) {
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (world.grids[static_cast<std::size_t>(i)].internal_name == name)
                return world.grids[static_cast<std::size_t>(i)].data;
        return nullptr;
    }
    // The name must be registered already, since the rows are used without a test for null.
    void Fill(const std::string& name, float value) {
        float** g = Grid(name);
        for (int r = 1; r <= world.rows_; ++r)
            for (int c = 1; c <= world.cols_; ++c) g[r][c] = value;
    }
    // Subbasin codes of the cells, row by row; the zone table follows.
    void SetZones(const std::vector<int>& codes, const std::vector<int>& cellCodes) {
        // Each subbasin's share of the cells: codes 1, 2, 3 over the cells 1 1 2 2 3 3 give 2/6
        // each.
        std::vector<double> rel(codes.size(), 0.0);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            int n = 0;
            for (int c : cellCodes) n += c == codes[i];
            rel[i] = static_cast<double>(n) / static_cast<double>(cellCodes.size());
        }
        world.SetSubbasins(codes, rel, static_cast<double>(cellCodes.size()));
        // cellCodes counts from 0 and needs rows times columns entries; with two columns, cell
        // [2][1] takes entry 2.
        for (int r = 1; r <= world.rows_; ++r)
            for (int c = 1; c <= world.cols_; ++c)
                world.zoneRows[static_cast<std::size_t>(r)][c] =
                    static_cast<float>(cellCodes[static_cast<std::size_t>((r - 1) * world.cols_ + (c - 1))]);
    }

    // Builds the module from the control text; the error code goes to error.
    std::unique_ptr<schneemodellklasse> Make(const std::string& control, int& error) {
        // The messages of an earlier build are cleared so that a search in out sees this one, and
        // error starts at -1 so that a constructor which never sets it cannot pass for success.
        path = dir.write("snow.cntrl", control);
        out.str("");
        SubModelArgs a = world.Args("snow_model", path, &out);
        a.landuse = landuse.data();
        error = -1;
        return std::make_unique<schneemodellklasse>(&error, a);
    }

    ScratchDir dir;
    SubModelWorld world;
    std::vector<landuse_entry> landuse;
    std::ostringstream out;
    std::string path;
};

}  // namespace tamsel::test
