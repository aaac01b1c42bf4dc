#pragma once
// The soil model built on a small world and stepped: one land-use type,
// loam or sand, cells whose columns the tests set directly.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/irrigation_table.h"
#include "control/landuse_table.h"
#include "framework/tracer.h"
#include "soil/soil_state.h"
#include "tests/soil/soil_world.h"

namespace tamsel::test {

// Sand (Carsel and Parrish 1988), layers as the loam's.
inline soil_entry Sand(int layers) {
    soil_entry s = SoilWorld::Loam(layers);
    for (int j = 0; j <= layers; ++j) {
        const auto k = static_cast<std::size_t>(j);
        s.ksat[k] = 8.25e-5;
        s.theta_sat[k] = 0.43;
        s.theta_res[k] = 0.045;
        s.alpha[k] = 14.5;
        s.Par_n[k] = 2.68;
        s.Par_m[k] = 1 - 1 / 2.68;
    }
    s.BuildRetentionTables();
    return s;
}

struct StepRig {
    ScratchDir dir;
    std::unique_ptr<SoilWorld> world;
    std::unique_ptr<unsatzonmodellklasse> model;
    std::vector<landuse_entry> landuse;
    std::vector<multilayer_landuse_entry> multilayer;
    SoilSection section;
    int landuseLayers = 1;
    int postInitError = -1;
    std::vector<tracer_info> tracers;  // [1..T]; empty: none
    std::vector<irrigation_entry> irrigation;  // none when empty

    // inside/zones as for SoilWorld.
    StepRig(int rows, int cols, const std::vector<int>& inside, const std::vector<float>& zones,
            const soil_entry& soil) {
        world = std::make_unique<SoilWorld>(rows, cols, inside, zones, soil.LayerCount > 0 ? soil.LayerCount : 10);
        world->soil[1] = soil;
        world->soil[1].Code = 1;
        section.pointDir = dir.path().string() + "/";
        landuse.assign(2, landuse_entry{});
        landuse[0].Code = 1;
        landuse[1].Code = 1;
        landuse[1].RootDist = 1.0f;
        landuse[1].HReduDry = 3.45f;
        landuse[1].TReduWet = 0.95f;
        landuse[1].LimitReduWet = 0.1f;
    }

    // The grids of the other modules, with landuseLayers layers.
    void AddStandIns() {
        const int L = landuseLayers;
        for (int k = 1; k <= L; ++k) {
            const std::string i = std::to_string(k);
            world->AddGrid("landuse" + i, 1.0f);
            world->AddGrid("root_depth" + i, 0.3f);
            world->AddGrid("vegetation_coverage_degree" + i, 0.8f);
        }
        for (int k = 0; k <= L; ++k) {
            world->AddGrid("pot_transpiration" + std::to_string(k), 0.0f);
            world->AddGrid("real_transpiration" + std::to_string(k), 0.0f);
        }
        for (const char* name : {"potential_evaporation", "real_evaporation", "slope_angle", "precipitation"})
            world->AddGrid(name, 0.0f);
        world->AddGrid("soil_types", 1.0f);
        if (L > 1) {
            multilayer.assign(2, multilayer_landuse_entry{});
            multilayer[0].Code = 1;
            multilayer[1].Code = 1;
            multilayer[1].LayerCount = L;
        }
    }

    // Builds and post-initialises; false on an error (out holds it).
    bool Build(int groundwaterOn = 0) {
        const std::string path = dir.write("soil.cntrl", section.Text());
        SubModelArgs a = world->Args("unsatzon_model", path, &world->out);
        a.soil = world->soil.data();
        a.landuse = landuse.data();
        if (!multilayer.empty()) a.multilayer = multilayer.data();
        model = std::make_unique<unsatzonmodellklasse>(&world->error, a, irrigation.empty() ? nullptr : irrigation.data());
        if (world->error != 0) return false;
        model->GroundwaterOn = groundwaterOn;
        const int T = tracers.empty() ? 0 : static_cast<int>(tracers.size()) - 1;
        model->PostInit(&postInitError, T, T > 0 ? tracers.data() : nullptr, world->stats.data(),
                        kStatisticsTableSize);
        return postInitError == 0;
    }

    // A tracer of the given short name: non-evaporating, not radioactive,
    // max_conc 1000, its files in dir, the input at inputConc.
    tracer_info& AddTracer(const std::string& name, float inputConc) {
        if (tracers.empty()) tracers.resize(1);
        tracer_info& t = tracers.emplace_back();
        t.short_name = name;
        t.max_conc = 1000;
        t.half_time = -9999;
        t.path = dir.path().string() + "/";
        t.statext = "sta";
        t.gridext = "asc";
        t.statcode = 2001;
        world->AddGrid("concflux_tracer_" + std::to_string(tracers.size() - 1) + "_input", inputConc);
        return t;
    }
    // Loam, table at -0.8 m in layer 5, the layers above at the equilibrium
    // water contents of their centres' heights above it.
    void SetEquilibrium(int r, int c) {
        const std::vector<double> suction = {0.775, 0.675, 0.5, 0.3, 0.1};
        // saturated as a float can hold it: float(0.43) lies above 0.43
        std::vector<double> theta(10, std::nextafter(0.43f, 0.0f));
        // the soil's own retention table, so that heads come back as set
        for (std::size_t k = 0; k < suction.size(); ++k)
            theta[k] = Soil().GetThetaForSuction(static_cast<int>(k) + 1, suction[k]);
        // -0.8 m: the bottom of layer 5 as the grids hold it
        const float* geo = Layered("geodetic_heads")[r][c];
        SetColumn(r, c, theta, geo[5] - geo[0], theta[4]);
    }
    // Tracer t of a non-evaporating kind at conc in every layer of the
    // column as it stands, the pool empty.
    void SetTracer(int r, int c, int t, double conc) {
        float* store = model->GetTracerStorage(t)[r][c];
        const float* theta = Layered("theta")[r][c];
        store[0] = 0;
        for (int k = 1; k <= Layers(); ++k)
            store[k] = static_cast<float>(conc * theta[k] * 1000 * Soil().thickness[static_cast<std::size_t>(k)]);
    }
    // Tracer t in the column, pool included, as concentration x mm.
    double TracerMass(int r, int c, int t) {
        const float* store = model->GetTracerStorage(t)[r][c];
        double m = 0;
        for (int k = 0; k <= Layers(); ++k) m += store[k];
        return m;
    }

    float** Grid(const std::string& name) { return world->Grid(name); }
    float*** Layered(const std::string& name) { return world->Layered(name); }
    const soil_entry& Soil() const { return world->soil[1]; }
    int Layers() const { return model->GetLayerCount(); }

    // Sets a column to the water contents given per layer; the table in the
    // lowest layer not above saturation, at distance below the surface.
    void SetColumn(int r, int c, const std::vector<double>& theta, double distance, double thetaGw) {
        float* t = Layered("theta")[r][c];
        const float* geo = Layered("geodetic_heads")[r][c];
        float* h = Layered("hydraulic_heads")[r][c];
        const int n = Layers();
        int level = 1;
        for (int k = 1; k <= n; ++k) {
            t[k] = static_cast<float>(theta[static_cast<std::size_t>(k - 1)]);
            h[k] = 0.5f * (geo[k - 1] + geo[k]);
        }
        for (int k = n; k >= 1; --k)
            if (!(t[k] > 0.9995 * Soil().theta_sat[static_cast<std::size_t>(k)])) {
                level = k;
                break;
            }
        Grid("groundwater_level")[r][c] = static_cast<float>(level);
        Grid("groundwater_distance")[r][c] = static_cast<float>(distance);
        Grid("Theta_in_GWLEVEL")[r][c] = static_cast<float>(thetaGw);
    }

    // Water of the column in mm, ponding included.
    double Water(int r, int c) {
        double w = ColumnWater(Soil(), Layers(), Layered("theta")[r][c]) * 1000;
        if (world->Find("ponding_storage") > 0) w += Grid("ponding_storage")[r][c];
        return w;
    }

    // Hourly steps from 1 January 2000, 1 h.
    void Step(int i) {
        const int hour = (i - 1) % 24 + 1;
        const int day = (i - 1) / 24 + 1;
        model->RunTimeStep(hour, day, 1, 2000);
    }
};

// A 6 x 8 sand world of two subbasins with river cells, varied water tables
// and varied weather: the thread tests' world. Add to rig before Build; Run
// steps it four times.
struct MixedWorld {
    static constexpr int rows = 6, cols = 8;
    StepRig rig;

    static std::vector<float> Zones() {
        std::vector<float> zones(static_cast<std::size_t>(rows * cols));
        for (int i = 0; i < rows * cols; ++i) zones[static_cast<std::size_t>(i)] = i % cols < 4 ? 1.0f : 2.0f;
        return zones;
    }

    MixedWorld() : rig(rows, cols, std::vector<int>(static_cast<std::size_t>(rows * cols), 1), Zones(), Sand(10)) {
        rig.section.soilMethod = 3;
        rig.section.surfaceWater = 2;
        rig.section.substeps = "60\nsubsteps.sta 0\nsubsteps.asc\n0\n";
        rig.section.block = "1 2\n2 3\n10 20\n1 1\n4 4\n0.5 0.2\n0.2 0.2\n";
        rig.AddStandIns();
        rig.world->AddGrid("river_depth", 1.0f);
        rig.world->AddGrid("river_width", 5.0f);
        rig.world->AddGrid("river_links", SoilWorld::kNodata);
        rig.world->AddGrid("kolmation", 1e-5f);
        rig.world->AddGrid("aquifer_thickness_1", 10.0f);
        rig.world->AddGrid("gw_storage_coeff_1", 0.1f);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                if ((r + c) % 3 == 0) rig.Grid("river_links")[r][c] = c % 2 ? 1.0f : 2.0f;
                rig.Grid("slope_angle")[r][c] = static_cast<float>(r + c);
            }
    }

    // Builds the model with the groundwater flag and sets every column's
    // water table; cell(r, c) adds the caller's own start values.
    bool Build(const std::function<void(int, int)>& cell = {}) {
        if (!rig.Build(1)) return false;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const int table = 3 + (r * c) % 8;
                std::vector<double> theta(10, std::nextafter(0.43f, 0.0f));
                for (int k = 1; k < table; ++k) theta[static_cast<std::size_t>(k - 1)] = 0.08 + 0.03 * ((r + k) % 7);
                const float* geo = rig.Layered("geodetic_heads")[r][c];
                rig.SetColumn(r, c, theta, geo[table - 1] - geo[0], 0.2);
                if (cell) cell(r, c);
            }
        return true;
    }

    // Four steps; river(record, j) adds the caller's own river values.
    void Run(const std::function<void(RiverflowRecord&, int)>& river = {}) {
        RiverflowRecord* rivers = rig.model->GetRiverflowTable();
        for (int i = 1; i <= 4; ++i) {
            for (int j = 1; j <= 2; ++j) {
                rivers[j].flowm3s = 0.002 * j;
                rivers[j].speed = 1;
                rivers[j].river_infiltration = 0;
                if (river) river(rivers[j], j);
            }
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    rig.Grid("baseflow")[r][c] = (r + c) % 4 == 0 ? -2e-8f : 1e-8f;
                    rig.Grid("precipitation")[r][c] = static_cast<float>(((r * 7 + c * 3 + i) % 5) * 2);
                    rig.Grid("pot_transpiration1")[r][c] = 0.2f;
                    rig.Grid("potential_evaporation")[r][c] = 0.1f;
                }
            rig.Step(i);
        }
    }
};

}  // namespace tamsel::test
