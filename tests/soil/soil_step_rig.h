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
        model->PostInit(&postInitError, 0, nullptr, world->stats.data(), kStatisticsTableSize);
        return postInitError == 0;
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

}  // namespace tamsel::test
