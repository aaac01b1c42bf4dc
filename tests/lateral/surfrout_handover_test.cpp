// The run object hands the soil model's base flow to the surface routing
// only when both count the same subbasins.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/modapuzr.h"
#include "app/module_factory.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using ZoneEdit = std::function<void(ZoneTable&)>;

// The soil model with its zone table changed as the case asks.
struct SoilWithZones : unsatzonmodellklasse {
    // The base constructor has already run with the unedited table when the edit is applied, so
    // the change shows up only in what is read through zoneTable afterwards.
    SoilWithZones(int* e, const SubModelArgs& a, irrigation_entry* i, const ZoneEdit& edit)
        : unsatzonmodellklasse(e, a, i) {
        // Copying first keeps the edit inside this object. An edit of *zoneTable itself would
        // reach the surface routing as well, and the two sides would agree again.
        own = *zoneTable;
        edit(own);
        zoneTable = &own;
    }
    ZoneTable own;
};

// The surface routing as the run object sees it when its method is above 0.
struct SwitchedOnSurfrout : surfaceroutingclass {
    using surfaceroutingclass::surfaceroutingclass;
    // Replaces the method from the control file, which is 0 in this test: the base stays inert
    // while the run object is told that the routing is on.
    int method = 1;
    int GetMethod() override { return method; }
    // Above 0 the base ends with code 57 until its post-initialisation has run, so the local array
    // is given instead. At 0 the base answers, with null.
    RunoffArrays GetQg() override { return method > 0 ? qg : surfaceroutingclass::GetQg(); }
    float row[3] = {};
    // One row, for water without tracers. Subbasins count from 1, so two of them need the three
    // entries of row. rows and qg point into this object, which therefore must not be copied or
    // moved.
    float* rows[1] = {row};
    RunoffArrays qg = rows;
};

// Stands in for the snow model: keeps the runoff it is to write glacier outflow into.
struct RecordingSnow : schneemodellklasse {
    using schneemodellklasse::schneemodellklasse;
    void SetSubbasinRunoff(RunoffArrays runoff) override {
        received = runoff;
        schneemodellklasse::SetSubbasinRunoff(runoff);
    }
    RunoffArrays received = nullptr;
};

// Swaps in the three test modules and leaves the others to ModuleFactory. The caller owns what is
// returned; the raw pointers kept here are for looking at the modules while they live.
class Factory : public ModuleFactory {
public:
    Factory(ZoneEdit edit, int method) : edit(std::move(edit)), method(method) {}
    std::unique_ptr<unsatzonmodellklasse> UnsaturatedZone(int* e, const SubModelArgs& a,
                                                          irrigation_entry* i) override {
        return std::make_unique<SoilWithZones>(e, a, i, edit);
    }
    std::unique_ptr<surfaceroutingclass> SurfaceRouting(int* e, const SubModelArgs& a) override {
        auto m = std::make_unique<SwitchedOnSurfrout>(e, a);
        m->method = method;
        surfrout = m.get();
        return m;
    }
    std::unique_ptr<schneemodellklasse> Snow(int* e, const SubModelArgs& a) override {
        auto m = std::make_unique<RecordingSnow>(e, a);
        snow = m.get();
        return m;
    }
    ZoneEdit edit;
    int method;
    RecordingSnow* snow = nullptr;
    SwitchedOnSurfrout* surfrout = nullptr;
};

TEST(SurfroutHandover, DifferingZoneTablesOfSoilModelAndSurfaceRoutingStopTheStart) {
    struct Case {
        const char* what;
        int method;
        ZoneEdit edit;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"same subbasins", 1, [](ZoneTable&) {}, 0, "end of initialization reached...\n"},
        {"one code differs", 1, [](ZoneTable& z) { z.zones[2].code = 8; }, 57,
         "the subbasins of SurfaceRoutingModel and unsatzon_model differ: subbasin 2 has the code 7 in "
         "SurfaceRoutingModel and 8 in unsatzon_model\n"},
        {"a subbasin fewer", 1,
         [](ZoneTable& z) {
             // Entry 2 is the last subbasin, so removing it must go together with lowering count
             // from 2 to 1.
             z.zones.pop_back();
             z.count = 1;
         },
         57,
         "the subbasins of SurfaceRoutingModel and unsatzon_model differ: SurfaceRoutingModel has 2 subbasins, "
         "unsatzon_model 1\n"},
        // Switched off, the routing takes the soil model's runoff: nothing to compare.
        {"surface routing off", 0, [](ZoneTable& z) { z.zones[2].code = 8; }, 0, "end of initialization reached...\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        // Codes 3 (two cells) and 7 (three cells) make subbasins 1 and 2, which is why the edits
        // above address zones[2] to change code 7.
        dir.write("zones.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                               "3 3 7\n-9999 7 7\n");
        std::string control = test::ControlSections{}.Text();
        for (const char* m : {"evapotranspiration", "snow_model", "interception_model", "SiltingUpModel",
                              "unsatzon_model", "SurfaceRoutingModel", "groundwater_flow", "routing_model"})
            control += std::string("[") + m + "]\n0\n60\n";
        std::string path = dir.write("run.cntrl", control);
        char arg0[] = "tamselrun";
        char* argv[] = {arg0, path.data(), nullptr};
        std::ostringstream out;
        // Declared outside the lambda so that it outlives it. If the constructor throws, the
        // assignment does not happen and app stays null, hence the check before ClearMemory.
        std::unique_ptr<ModellApplication> app;
        auto factory = std::make_unique<Factory>(k.edit, k.method);
        // The factory is moved into the application below, so this pointer is the way back to the
        // modules. It is used only for code 0, because a failed start may have destroyed the
        // factory.
        Factory* made = factory.get();
        const int code = test::ThrownCode([&] {
            app = std::make_unique<ModellApplication>(&out, 2, argv, 1, std::move(factory));
        });
        EXPECT_EQ(code, k.code) << out.str();
        EXPECT_NE(out.str().find(k.text), std::string::npos) << out.str();
        // The glacier outflow goes into the runoff the routing reads.
        if (code == 0) {
            ASSERT_NE(made->snow, nullptr);
            EXPECT_EQ(made->snow->received, k.method > 0 ? made->surfrout->qg : nullptr);
        }
        if (app) app->ClearMemory();
    }
}

}  // namespace
}  // namespace tamsel
