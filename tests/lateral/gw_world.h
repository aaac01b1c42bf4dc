#pragma once
// A small world for the groundwater module: the soil model's grids it reads,
// the layer grids of the control file and the module's section.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lateral/gwflow.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// The values of "[groundwater_flow]" in their order.
struct GwSection {
    int method = 1;
    int timeStep = 1440;
    int maxiter = 1000;
    std::string maxerror = "1e-12";
    std::string alpha = "1";
    std::string sor = "1";
    int readParameter = 0;
    int layers = 1;
    std::string control = "0 0";
    std::string pointFile = "gwpoint.txt";
    // The line after the point file name: the Use-Pond-Flag, or nothing.
    std::string pondLine;
    std::string prefix;  // of the layer file names
    std::string lake;    // a "[lake_model]" section after the module's own

    std::string Text() const {
        std::ostringstream s;
        s << "[groundwater_flow]\n"
          << method << "   flow control\n"
          << timeStep << "   time step\n1   method\n"
          << maxiter << "   maxiter\n"
          << maxerror << "\n"
          << alpha << "   alpha\n"
          << sor << "   sor\n"
          << readParameter << "   grid read parameter\n"
          << layers << "   layers\n"
          << control << "   control point\n"
          << pointFile << "\n"
          << pondLine;
        for (int k = 1; k <= layers; ++k)
            s << prefix << "heads" << k << ".asc\n0\n" << prefix << "qx" << k << ".asc\n0\n" << prefix << "qy" << k
              << ".asc\n0\n";
        s << lake;
        return s.str();
    }
};

class GwWorld : public SubModelWorld {
public:
    // inside: rows x cols of 0/1. Every grid the module needs for that many
    // layers, filled with the given values; fixed heads nodata.
    GwWorld(int rows, int cols, const std::vector<int>& inside, int layers = 1) : SubModelWorld(rows, cols, inside) {
        AddGrid("[elevation_model]", 100);
        AddGrid("groundwater_recharge", 0);
        AddGrid("groundwater_distance", -2);
        AddGrid("soil_types", 1);
        AddGrid("baseflow", 0);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            AddGrid("aquifer_thickness_" + n, 10);
            AddGrid("gw_k_x_" + n, 1e-4f);
            AddGrid("gw_k_y_" + n, 1e-4f);
            AddGrid("gw_storage_coeff_" + n, 0.1f);
            AddGrid("gw_boundary_fix_h_" + n, kNodata);
            AddGrid("gw_boundary_fix_q_" + n, 0);
            if (k < layers) AddGrid("gw_kolmation_" + n, 0);
        }
    }

    int Find(const std::string& name) const {
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (grids[static_cast<std::size_t>(i)].internal_name == name) return i;
        return 0;
    }
    // The data of a registered grid; null when it is absent.
    float** Grid(const std::string& name) const {
        const int i = Find(name);
        return i > 0 ? grids[static_cast<std::size_t>(i)].data : nullptr;
    }
    void Fill(const std::string& name, float value) {
        float** g = Grid(name);
        for (int r = 0; r <= rows_; ++r)
            for (int c = 0; c <= cols_; ++c) g[r][c] = value;
    }
    std::vector<std::string> NamesFrom(int first) const {
        std::vector<std::string> names;
        for (int i = first; i < gridmaxanzahl && !grids[static_cast<std::size_t>(i)].internal_name.empty(); ++i)
            names.push_back(grids[static_cast<std::size_t>(i)].internal_name);
        return names;
    }
    bool Inside(int r, int c) const { return zoneRows[static_cast<std::size_t>(r)][c] > kNodata; }

    std::unique_ptr<gwflowclass> Build(const ScratchDir& dir, const GwSection& section) {
        return BuildFrom(dir, section.Text());
    }
    std::unique_ptr<gwflowclass> BuildFrom(const ScratchDir& dir, const std::string& control) {
        const std::string path = dir.write("gw.cntrl", control);
        out.str("");
        error = -1;
        SubModelArgs a = Args("groundwater_flow", path, &out);
        a.xllcorner = 1000;
        a.yllcorner = 2000;
        return std::make_unique<gwflowclass>(&error, a, nullptr);
    }

    std::ostringstream out;
    int error = -1;
};

}  // namespace tamsel::test
