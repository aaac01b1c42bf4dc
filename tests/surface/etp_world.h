/*
 * Builds a complete input set for one evapotranspiration run in memory and on disk, so that a test
 * changes just the value it is about. EtpSection holds the control values as text and Text() lays
 * them out as the module reads them; EtpWorld holds the input grids as name and value pairs. Set
 * and Remove edit that pending list, RegisterInputs turns it into real grids, and Build does this
 * too, writes the section to a file and constructs the module from it. Edits therefore belong
 * before Build, while Grid and At work on names that are already registered.
 */
#pragma once
// A small world for the evapotranspiration module: the meteorological and
// vegetation grids it reads, an optional multilayer land-use table and the
// module's section.
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/landuse_table.h"
#include "surface/etpetr.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// The values of "[evapotranspiration]" in their order.
struct EtpSection {
    int flow = 1;
    int step = 1440;
    // Numbers that a test may want to make unreadable are kept as strings, so that "x" or a short
    // row can be put in their place.
    std::string method = "1";
    std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
    std::string fh = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3";
    std::string fk = "1";
    // Text() puts this directly in front of names such as etp.grd, so a directory must bring its
    // own trailing separator.
    std::string prefix;  // directory of the output files
    int gridCode = 0;
    int statcode = 0;
    // The four values must add up to 1, as 0.2 + 0.3 + 0.3 + 0.2 does; a test that changes one has
    // to balance the others or expect error 10.
    std::string cg = "0.2 0.3 0.3 0.2";
    std::string cs = "0.072 -0.808 1.749 -0.239";
    std::string tau = "0.7 0.05";
    std::string scale = "1000";
    std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0";
    std::string share = "0.5 0.1";
    std::string lake;  // a "[lake_model]" section after the module's own

    // The order of the lines is the contract with the module. The PEC row goes out without a
    // label, because text behind its twelve values ends in error 45.
    std::string Text() const {
        std::ostringstream s;
        // A grid's code stands on a line of its own below the file name, a statistics code on the
        // same line as its name, hence the leading blank. One pair of codes serves all the
        // outputs.
        const std::string code = std::to_string(gridCode), stat = " " + std::to_string(statcode);
        s << "[evapotranspiration]\n"
          << flow << "   flow control\n"
          << step << "   time step\n"
          << method << "   method\n"
          << pec << "\n"
          << fh << "\n"
          << fk << "   fk\n"
          << prefix << "etp.grd\n" << code << "\n" << prefix << "etp.sta" << stat << "\n"
          << prefix << "etr.grd\n" << code << "\n" << prefix << "etr.sta" << stat << "\n"
          << prefix << "evap.grd\n" << code << "\n" << prefix << "evap.sta" << stat << "\n"
          << prefix << "evar.grd\n" << code << "\n" << prefix << "evar.sta" << stat << "\n"
          << prefix << "evsn.grd\n" << code << "\n" << prefix << "evsn.sta" << stat << "\n"
          << prefix << "eip.grd\n" << code << "\n" << prefix << "eip.sta" << stat << "\n"
          << prefix << "rgex.sta" << stat << "\n"
          << cg << "   CG\n"
          << cs << "   CS\n"
          << tau << "   transmissivity\n"
          << scale << "   elevation scale\n"
          << amplitudes << "   amplitudes\n"
          << share << "   day share\n"
          << lake;
        return s.str();
    }
};

class EtpWorld : public SubModelWorld {
public:
    // The input grids of a Penman-Monteith run with the given layer count
    // (more than 1: a multilayer table with one entry of that many layers).
    EtpWorld(int rows, int cols, const std::vector<int>& inside, int layers = 1)
        : SubModelWorld(rows, cols, inside), layers_(layers) {
        // These grids exist once per world; those of the loop below exist once per layer and carry
        // the layer number in their name, such as leaf_area_index2.
        inputs = {{"temperature", 18},       {"temperature_night", 18}, {"wind_speed", 2},
                  {"vapor_pressure", 12},    {"net_radiation", 4000},   {"sunshine_duration", 0.5f},
                  {"[elevation_model]", 300}, {"albedo", 0.2f},          {"SurfaceEvaporationResistance", 200}};
        if (layers > 1) inputs.emplace_back("landuse", 1);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            for (const auto& [name, value] : std::vector<std::pair<std::string, float>>{
                     {"landuse", 1},
                     {"leaf_area_index", 3},
                     {"root_depth", 1},
                     {"vegetation_coverage_degree", 0.8f},
                     {"SurfaceCanopyResistance", 50},
                     {"SurfaceIntercepResistance", 20},
                     {"RoughnessLength", 0.1f}})
                inputs.emplace_back(name + n, value);
        }
        if (layers > 1) {
            // Entry 1 answers to the landuse value 1 registered above, so the table needs two
            // elements even though one describes the layers.
            multilayer.resize(2);
            multilayer[0].Code = 1;
            multilayer[1].Code = 1;
            multilayer[1].LayerCount = layers;
            multilayer[1].k_extinct = 0.4;
            multilayer[1].LAI_scale = 8;
        }
    }

    // Overwrites a pending value or appends a new one. After RegisterInputs the list is empty, so
    // a changed value then has to be written through Grid instead.
    void Set(const std::string& name, float value) {
        for (auto& [n, v] : inputs)
            if (n == name) {
                v = value;
                return;
            }
        inputs.emplace_back(name, value);
    }
    void Remove(const std::string& name) {
        std::erase_if(inputs, [&](const auto& p) { return p.first == name; });
    }

    // Clearing the list makes a second call harmless: a test can register early, fill cells by
    // hand, and Build adds nothing twice.
    void RegisterInputs() {
        for (const auto& [name, value] : inputs) AddGrid(name, value);
        inputs.clear();
    }

    // Registers the inputs and builds the module from the section.
    std::unique_ptr<verdunstungsmodellklasse> Build(const EtpSection& section, int& error, std::ostream* out) {
        RegisterInputs();
        const std::string path = dir.write("etp.cntrl", section.Text());
        SubModelArgs a = Args("evapotranspiration", path, out);
        // The module gets a pointer into the vector, so the vector must not be resized once the
        // module is built.
        if (layers_ > 1) a.multilayer = multilayer.data();
        // A constructor that never sets the code leaves -1 and cannot pass for a success, which is
        // 0.
        error = -1;
        return std::make_unique<verdunstungsmodellklasse>(&error, a);
    }

    // Entry 0 is skipped in the search because 0 is the answer for an unknown name.
    int Find(const std::string& name) const {
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (grids[static_cast<std::size_t>(i)].internal_name == name) return i;
        return 0;
    }
    float** Grid(const std::string& name) { return grids[static_cast<std::size_t>(Find(name))].data; }
    float At(const std::string& name, int r = 1, int c = 1) { return Grid(name)[r][c]; }

    ScratchDir dir;
    std::vector<std::pair<std::string, float>> inputs;
    std::vector<multilayer_landuse_entry> multilayer;
    int layers_;
};

}  // namespace tamsel::test
