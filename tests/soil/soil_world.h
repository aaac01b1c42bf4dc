#pragma once
// A small world for the soil model: the run's zone grid, the soil zone grid,
// stand-ins for the grids of the vegetation and evapotranspiration modules,
// a soil table and the module's section.
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/soil_table.h"
#include "soil/unsatzon.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// The values of "[unsatzon_model]" in their order; file names land in dir.
struct SoilSection {
    int method = 1;
    int soilMethod = 2;
    int surfaceWater = 0;
    int pond = 0;
    int drainage = 0;
    int clay = 0;
    std::string kSatClay = "1e-8";
    std::string iniGwLevel = "2";
    int statcode = 0;       // for every statistic but those in qdStatcode
    int qdStatcode = 0;     // the QD statistic
    std::string control = "0 0";
    std::string block = "1\n0.5\n1\n0\n4\n0\n0.2\n";  // the subbasin group block
    int readCode = 0;
    std::string storageFile = "storage.ini";
    // With soil method 3: min step, SUBSTEPS statistic, SUBSTEPS grid and code.
    std::string substeps = "10\nsubsteps.sta 0\nsubsteps.asc\n0\n";
    std::string pointDir;   // prefix of the statistics, grid and point file names
    std::vector<int> gridCodes;  // write codes of the grid pairs 1.. (0 beyond)

    std::string Text() const {
        static const char* statLabels[] = {"QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND",
                                           "QD",     "QI",      "QB",  "Qg",    "GWIN",  "GWEX", "MACRO", "INFILT"};
        std::ostringstream s;
        s << "[unsatzon_model]\n" << method << "   method\n60   time step\n"
          << soilMethod << "\n" << surfaceWater << "\n" << pond << "\n" << drainage << "\n" << clay << "\n"
          << kSatClay << "   k_sat of clay\n" << iniGwLevel << "\n";
        for (const char* l : statLabels)
            s << pointDir << l << ".sta " << (std::string(l) == "QD" ? qdStatcode : statcode) << "\n";
        for (int pair = 1; pair <= 24; ++pair)
            s << pointDir << "grid" << pair << ".asc\n"
              << (static_cast<std::size_t>(pair) <= gridCodes.size() ? gridCodes[static_cast<std::size_t>(pair) - 1] : 0)
              << "\n";
        s << control << "\n";
        for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "otherdata.txt", "etr.txt", "interflow.txt"})
            s << pointDir << f << "\n";
        s << block << readCode << "\n" << storageFile << "\n";
        if (soilMethod == 3) s << substeps;
        return s.str();
    }
};

class SoilWorld : public SubModelWorld {
public:
    // inside: rows x cols 0/1 of the run's zone grid; soilZones: the values of
    // "zonegrid_soilmodel", row-major (kNodata outside).
    SoilWorld(int rows, int cols, const std::vector<int>& inside, const std::vector<float>& soilZones, int layers = 10)
        : SubModelWorld(rows, cols, inside) {
        // Entry 2 is the elevation model, as in a run.
        AddGrid("dem", 0);
        const int z = AddGrid("zonegrid_soilmodel", kNodata);
        grids[static_cast<std::size_t>(z)].file_name = "soilzones.asc";
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                grids[static_cast<std::size_t>(z)].data[r][c] = soilZones[static_cast<std::size_t>((r - 1) * cols + c - 1)];
        soil.assign(2, soil_entry{});
        soil[0].Code = 1;
        soil[1] = Loam(layers);
        soil[1].Code = 1;
    }

    // Loam (Carsel and Parrish 1988) with layers of 0.05, 0.15 and then 0.2 m,
    // or of the given thicknesses.
    static soil_entry Loam(int layers, const std::vector<double>& thicknesses = {}) {
        soil_entry s;
        s.AllocateLayerLists(layers, false);
        for (int j = 0; j <= layers; ++j) {
            const auto k = static_cast<std::size_t>(j);
            const double standard = j <= 1 ? 0.05 : j == 2 ? 0.15 : 0.2;
            s.thickness[k] = j >= 1 && k <= thicknesses.size() ? thicknesses[k - 1] : standard;
            s.ksat[k] = 2.889e-6;
            s.theta_sat[k] = 0.43;
            s.theta_res[k] = 0.078;
            s.alpha[k] = 3.6;
            s.Par_n[k] = 1.56;
            s.Par_m[k] = 1 - 1 / 1.56;
            s.Par_tau[k] = 0.5;
        }
        s.maxratio = 1000;
        s.BuildRetentionTables();
        return s;
    }
    float** Grid(const std::string& name) { return grids[static_cast<std::size_t>(Find(name))].data; }
    float*** Layered(const std::string& name) { return grids[static_cast<std::size_t>(Find(name))].layered; }

    // The grids the constructor looks up, for one land-use layer.
    void AddStandIns() {
        for (const char* name : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "pot_transpiration0",
                                 "real_transpiration0", "pot_transpiration1", "real_transpiration1",
                                 "potential_evaporation", "real_evaporation", "slope_angle", "soil_types",
                                 "precipitation"})
            AddGrid(name, std::string(name) == "soil_types" ? 1.0f : 0.0f);
    }

    // Builds the module from the section written into dir.
    std::unique_ptr<unsatzonmodellklasse> Build(const ScratchDir& dir, const std::string& control,
                                                irrigation_entry* irrigation = nullptr) {
        const std::string path = dir.write("soil.cntrl", control);
        SubModelArgs a = Args("unsatzon_model", path, &out);
        a.soil = soil.data();
        auto m = std::make_unique<unsatzonmodellklasse>(&error, a, irrigation);
        return m;
    }

    // Index of the grid, 0 when absent.
    int Find(const std::string& name) const {
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (grids[static_cast<std::size_t>(i)].internal_name == name) return i;
        return 0;
    }
    // The internal names of entries first.. up to the first free entry.
    std::vector<std::string> NamesFrom(int first) const {
        std::vector<std::string> names;
        for (int i = first; i < gridmaxanzahl && !grids[static_cast<std::size_t>(i)].internal_name.empty(); ++i)
            names.push_back(grids[static_cast<std::size_t>(i)].internal_name);
        return names;
    }
    int FirstFree() const { return FirstFreeGridEntry(grids.data()); }

    // An ASCII grid of the world's geometry with value(row, col) in dir.
    std::string WriteGrid(const ScratchDir& dir, const std::string& name,
                          const std::function<float(int, int)>& value) const {
        std::ostringstream s;
        s << "ncols " << cols_ << "\nnrows " << rows_ << "\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value "
          << kNodata << "\n";
        s.precision(9);
        for (int r = 1; r <= rows_; ++r) {
            for (int c = 1; c <= cols_; ++c) s << value(r, c) << " ";
            s << "\n";
        }
        return dir.write(name, s.str());
    }
    // A layered grid (layers 0..layers) with value(row, col, layer) in dir.
    std::string WriteStack(const ScratchDir& dir, const std::string& name, int layers,
                           const std::function<float(int, int, int)>& value) const {
        const std::string path = (dir.path() / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const float header[12] = {static_cast<float>(cols_), static_cast<float>(rows_), 0, 0, 1000, kNodata,
                                  0, 0, 0, 0, 0, static_cast<float>(layers)};
        std::fwrite(header, sizeof(float), 12, f);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c)
                for (int k = 0; k <= layers; ++k) {
                    const float v = value(r, c, k);
                    std::fwrite(&v, sizeof v, 1, f);
                }
        std::fclose(f);
        return path;
    }

    std::vector<soil_entry> soil;
    std::ostringstream out;
    int error = -1;
};

}  // namespace tamsel::test
