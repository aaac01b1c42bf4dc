#pragma once
// A small world for the surface routing: the elevation at entry 2, stand-ins
// for the grids of the vegetation, silting-up and soil models, the module's
// section and its construction.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lateral/surfrout.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// The values of "[SurfaceRoutingModel]" in their order; file names land in dir.
struct SurfroutSection {
    int method = 1;
    std::string flowPath = "1";
    int statcode = 0;
    std::string prefix;  // of the statistics and stack file names
    std::string aNlTolerance = "0.001";
    std::string aNlSteps = "20";
    std::string velocityTolerance = "0.0001";
    std::string velocitySteps = "30";
    std::string minSubStep = "10";
    std::string maxSubStep = "600";
    std::string cropDepth = "0.01";
    std::string concentration = "2";
    std::string readCode = "0";

    std::string Text() const {
        std::ostringstream s;
        s << "[SurfaceRoutingModel]\n" << method << "   method\n60   time step\n" << flowPath << "\n";
        for (const char* l : {"QDSR", "QISR", "QBSR", "QGSR"}) s << prefix << l << ".sta " << statcode << "\n";
        s << prefix << "velocity.stack\n0\n" << prefix << "fluxes.stack\n0\n"
          << aNlTolerance << "\n" << aNlSteps << "\n" << velocityTolerance << "\n" << velocitySteps << "\n"
          << minSubStep << "\n" << maxSubStep << "\n" << cropDepth << "\n" << concentration << "\n"
          << readCode << "\n";
        return s.str();
    }
};

class SurfroutWorld : public SubModelWorld {
public:
    // inside: rows x cols of 0/1 (zone 1); the elevation starts at 0.
    SurfroutWorld(int rows, int cols, const std::vector<int>& inside) : SubModelWorld(rows, cols, inside) {
        elevation = AddGrid("[elevation_model]", 0);
    }

    // The grids the constructor looks up, for one land-use layer, each 0;
    // every cell in flow-time zone 1.
    void AddInputs() {
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                                 "directflow", "interflow", "river_depth", "river_width", "river_links"})
            AddGrid(name, 0);
        AddGrid("flow_times", 1);
    }

    float** Grid(const std::string& name) {
        const int i = Find(name);
        return i > 0 ? grids[static_cast<std::size_t>(i)].data : nullptr;
    }
    float*** Stack(const std::string& name) {
        const int i = Find(name);
        return i > 0 ? grids[static_cast<std::size_t>(i)].layered : nullptr;
    }
    int Find(const std::string& name) const {
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (grids[static_cast<std::size_t>(i)].internal_name == name) return i;
        return 0;
    }
    int FirstFree() const { return FirstFreeGridEntry(grids.data()); }
    // The elevation from a function of row and column.
    template <class F>
    void SetElevation(F&& z) {
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c) grids[static_cast<std::size_t>(elevation)].data[r][c] = static_cast<float>(z(r, c));
    }
    void SetZone(int r, int c, float value) { zoneRows[static_cast<std::size_t>(r)][c] = value; }

    std::unique_ptr<surfaceroutingclass> Build(const ScratchDir& dir, const std::string& section) {
        const std::string path = dir.write("surfrout.cntrl", section);
        out.str("");
        error = -1;
        SubModelArgs args = Args("SurfaceRoutingModel", path, &out);
        args.landuse = landuse;
        args.cellsize = cellsize;
        return std::make_unique<surfaceroutingclass>(&error, args);
    }

    int elevation = 0;
    landuse_entry* landuse = nullptr;  // the land-use table, none by default
    float cellsize = 1000;             // m
    std::ostringstream out;
    int error = -1;
};

}  // namespace tamsel::test
