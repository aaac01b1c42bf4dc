/*
 * Generates control-file text and in-memory tables and grids, then constructs the interception and
 * silting-up submodels on them. The section structs turn their fields into text, and a Build
 * method writes that text to the scratch directory and passes its path on with pointers into the
 * world's tables. Set up tables before grids, because the methods that add inputs loop over the
 * layer count held at that moment. Tests then reach the shared grids by name and read the outcome
 * from error and out.
 */
#pragma once
// A small world for interception and silting-up: the elevation at entry 2,
// land-use, multilayer and soil tables, stand-ins for the grids of the
// vegetation, evapotranspiration and snow modules, and the two sections.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "control/soil_table.h"
#include "surface/interzep.h"
#include "surface/siltingup.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel::test {

// "[interception_model]" in its order; file names get prefix.
struct InterceptionSection {
    int method = 1;
    int evaporation = 3;
    std::string prefix;
    int writeCode = 0;
    int statcode = 0;
    // Kept as text and copied verbatim, so a test can write any spelling of the number, or none.
    std::string siDicke = "0.2";
    int readCode = 0;

    std::string Text() const {
        std::ostringstream s;
        s << "[interception_model]\n" << method << "\n60\n" << evaporation << "\n";
        // Each name yields three lines: the grid file, its write code, then the statistics file
        // with its code on the same line.
        for (const char* l : {"throughfall", "ei", "si"})
            s << prefix << l << ".asc\n" << writeCode << "\n" << prefix << l << ".sta " << statcode << "\n";
        s << siDicke << "\n" << readCode << "\n";
        return s.str();
    }
};

// "[SiltingUpModel]" in its order; file names get prefix.
struct SiltingUpSection {
    int method = 1;
    int timeStep = 60;
    std::string prefix;
    int statcode = 0;
    int writeCode = 0;
    // Inserted as it stands and must end in a newline, or readCode would run into its last value.
    std::string block = "1\n3\n";  // one subbasin, code 1
    int readCode = 0;

    std::string Text() const {
        std::ostringstream s;
        s << "[SiltingUpModel]\n" << method << "\n" << timeStep << "\n" << prefix << "sdisp.sta " << statcode << "\n"
          << prefix << "qdsu.sta " << statcode << "\n";
        // The statistics files come first, for two of the names; this loop then gives all five a
        // grid file and write code.
        for (const char* l : {"sdisp", "rainpause", "ekin", "tsbb", "qdsu"})
            s << prefix << l << ".asc\n" << writeCode << "\n";
        s << block << readCode << "\n";
        return s.str();
    }
};

class SurfaceWorld : public SubModelWorld {
public:
    SurfaceWorld(int rows, int cols, const std::vector<int>& inside) : SubModelWorld(rows, cols, inside) {
        AddGrid("[elevation_model]", 300);
        // Entry 0 of each table is a header whose Code holds the number of real entries, which
        // start at index 1.
        landuse.assign(2, landuse_entry{});
        landuse[0].Code = 1;
        landuse[1].Code = 1;
        landuse[1].SoilTillageCount = 1;
        landuse[1].SoilTillage = {-10000, 10000};
        soil.assign(2, soil_entry{});
        soil[0].Code = 1;
        soil[1].Code = 1;
    }

    // A land-use type with this interception capacity per unit LAI (-1: none)
    // and tillage days; returns its table index.
    int AddLanduse(float intercepCap, const std::vector<int>& tillage = {}) {
        landuse_entry e;
        // Taken before the push, so code and index agree: the first call on a new world finds two
        // entries and returns 2.
        e.Code = static_cast<int>(landuse.size());
        e.IntercepCap = intercepCap;
        if (tillage.empty()) {
            e.SoilTillageCount = 1;
            e.SoilTillage = {-10000, 10000};
        } else {
            e.SoilTillageCount = static_cast<int>(tillage.size());
            // Entry 0 is the last tillage day moved back by 366, and the given days follow from
            // index 1. Days {100, 280} become {-86, 100, 280} with a count of 2. Pass them in
            // ascending order, since back() is taken as the latest.
            e.SoilTillage.assign(1, tillage.back() - 366);
            e.SoilTillage.insert(e.SoilTillage.end(), tillage.begin(), tillage.end());
        }
        landuse.push_back(e);
        // The header count must follow the table's growth; after the first call it is 2.
        landuse[0].Code = static_cast<int>(landuse.size()) - 1;
        return e.Code;
    }

    // L vegetation layers through a multilayer table of one type.
    void SetLayers(int layers) {
        multilayer.assign(2, multilayer_landuse_entry{});
        multilayer[0].Code = 1;
        multilayer[1].Code = 1;
        multilayer[1].LayerCount = layers;
    }
    // Without a multilayer table there is one layer, matching the null pointer ArgsFor then
    // passes.
    int Layers() const { return multilayer.empty() ? 1 : multilayer[1].LayerCount; }

    // The vegetation and evapotranspiration grids interception requires.
    void AddInterceptionInputs(bool evapotranspiration = true) {
        for (int k = 1; k <= Layers(); ++k) {
            AddGrid("landuse" + std::to_string(k), 1);
            AddGrid("leaf_area_index" + std::to_string(k), 4);
            AddGrid("vegetation_coverage_degree" + std::to_string(k), 0.5f);
        }
        // Starts at 0, unlike the loop above, so three layers give four grids of each kind. With
        // the flag false it ends before its first pass.
        for (int i = 0; evapotranspiration && i <= Layers(); ++i) {
            AddGrid("pot_transpiration" + std::to_string(i), 0);
            AddGrid("potential_InterceptionEvap" + std::to_string(i), 0);
            AddGrid("real_transpiration" + std::to_string(i), 0);
        }
        AddGrid("precipitation", 0);
    }
    // The grids silting-up requires, for the present layer count.
    void AddSiltingUpInputs() {
        for (int k = 1; k <= Layers(); ++k) {
            // The Find checks let this follow AddInterceptionInputs without adding a grid twice.
            // That method has no such checks, so it should come first.
            if (Find("landuse" + std::to_string(k)) == 0) AddGrid("landuse" + std::to_string(k), 1);
            if (Find("vegetation_coverage_degree" + std::to_string(k)) == 0)
                AddGrid("vegetation_coverage_degree" + std::to_string(k), 0.5f);
        }
        AddGrid("soil_types", 1);
        AddGrid("SurfStorSiltingUp", 0);
        if (Find("precipitation") == 0) AddGrid("precipitation", 0);
    }

    SubModelArgs ArgsFor(const std::string& name, const std::string& path) {
        SubModelArgs a = Args(name, path, &out);
        // These point into the vectors' storage. A later AddLanduse or SetLayers may reallocate
        // it, so finish the tables before building.
        a.landuse = landuse.data();
        a.soil = soil.data();
        a.multilayer = multilayer.empty() ? nullptr : multilayer.data();
        return a;
    }
    std::unique_ptr<interzeptionsmodellklasse> BuildInterception(const ScratchDir& dir, const std::string& text) {
        // Clears output from an earlier build, so out holds messages from this one onwards.
        out.str("");
        error = -1;
        return std::make_unique<interzeptionsmodellklasse>(&error,
                                                           ArgsFor("interception_model", dir.write("i.cntrl", text)));
    }
    std::unique_ptr<siltingupclass> BuildSiltingUp(const ScratchDir& dir, const std::string& text) {
        out.str("");
        error = -1;
        return std::make_unique<siltingupclass>(&error, ArgsFor("SiltingUpModel", dir.write("s.cntrl", text)));
    }

    int Find(const std::string& name) const {
        // Index 0 is skipped so that 0 can mean not found; if names repeat, the lowest index wins.
        for (int i = 1; i < gridmaxanzahl; ++i)
            if (grids[static_cast<std::size_t>(i)].internal_name == name) return i;
        return 0;
    }
    float** Grid(const std::string& name) {
        const int i = Find(name);
        return i > 0 ? grids[static_cast<std::size_t>(i)].data : nullptr;
    }
    // The grid must already exist, as the result of Grid is indexed without a null check. The
    // reference allows writing to the cell as well as reading it.
    float& At(const std::string& name, int r, int c) { return Grid(name)[r][c]; }

    // Tracers 1..n, as the tracer table holds them.
    std::vector<tracer_info> Tracers(const ScratchDir& dir, const std::vector<int>& evaporating, double maxConc = 1e6) {
        // One extra element keeps index 0 unused: {1, 0} gives three elements, with tr1
        // evaporating and tr2 not.
        std::vector<tracer_info> t(evaporating.size() + 1);
        for (std::size_t i = 1; i < t.size(); ++i) {
            t[i].short_name = "tr" + std::to_string(i);
            t[i].evaporating = evaporating[i - 1];
            t[i].max_conc = maxConc;
            t[i].half_time = -9999;
            t[i].path = dir.file("");
            t[i].statext = "sta";
            t[i].gridext = "grd";
        }
        return t;
    }

    std::vector<landuse_entry> landuse;
    std::vector<multilayer_landuse_entry> multilayer;
    std::vector<soil_entry> soil;
    std::ostringstream out;
    int error = -1;
};

}  // namespace tamsel::test
