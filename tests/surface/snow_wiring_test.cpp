// The run object hands the soil model's runoff arrays to the snow model's
// glacier subbasins only when both count the same subbasins.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/modapuzr.h"
#include "app/module_factory.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"
#include "tests/surface/snow_world.h"

namespace tamsel {
namespace {

using ZoneEdit = std::function<void(ZoneTable&)>;

// A stand-in soil model: on, with its zone table changed as the case asks.
struct SoilStandIn : unsatzonmodellklasse {
    // The base constructor leaves zoneTable pointing at a table. It is copied into own, edited
    // there and the pointer moved to the copy, so the table it came from keeps its codes and the
    // two sides can differ.
    SoilStandIn(int* e, const SubModelArgs& a, irrigation_entry* i, const ZoneEdit& edit, int method)
        : unsatzonmodellklasse(e, a, i), method(method) {
        own = *zoneTable;
        edit(own);
        zoneTable = &own;
    }
    int GetMethod() override { return method; }
    ZoneTable own;
    int method;
};

class Factory : public ModuleFactory {
public:
    Factory(ZoneEdit edit, int method) : edit(std::move(edit)), method(method) {}
    // Overrides just the creation of the soil model; what else ModuleFactory makes is left as
    // inherited.
    std::unique_ptr<unsatzonmodellklasse> UnsaturatedZone(int* e, const SubModelArgs& a,
                                                          irrigation_entry* i) override {
        return std::make_unique<SoilStandIn>(e, a, i, edit, method);
    }
    ZoneEdit edit;
    int method;
};

TEST(SnowWiring, GlacierSubbasinsNeedTheSoilModelsSubbasins) {
    struct Case {
        const char* what;
        int soilMethod;
        bool glaciers;
        ZoneEdit edit;
        int code;
        std::string text;
    };
    // zones[2] is the subbasin of code 7, as the second message shows, so the edit to 8 breaks the
    // match at one place. The last two cases make the same edit and still expect code 0, since
    // without a soil method or without a glacier nothing is handed over.
    const std::vector<Case> cases = {
        {"same subbasins", 1, true, [](ZoneTable&) {}, 0, "end of initialization reached...\n"},
        {"one code differs", 1, true, [](ZoneTable& z) { z.zones[2].code = 8; }, 57,
         "the subbasins of snow_model and unsatzon_model differ: subbasin 2 has the code 7 in snow_model and 8 in "
         "unsatzon_model\n"},
        {"soil model off", 0, true, [](ZoneTable& z) { z.zones[2].code = 8; }, 0,
         "end of initialization reached...\n"},
        {"no glacier", 1, false, [](ZoneTable& z) { z.zones[2].code = 8; }, 0, "end of initialization reached...\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        // Two codes, 3 and 7, give two subbasins; the nodata cell belongs to neither.
        dir.write("zones.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                               "3 3 7\n-9999 7 7\n");
        test::ControlSections sections;
        // The leading number counts the grid entries that follow, so it must change together with
        // the ice_firn entry.
        sections.variableGrids = k.glaciers ? "3\nt.grd temperature 0 -5\n0\n0\np.grd precipitation 0 2\n0\n0\n"
                                              "ice.grd ice_firn 0 1\n0\n0\n"
                                            : "2\nt.grd temperature 0 -5\n0\n0\np.grd precipitation 0 2\n0\n0\n";
        std::string control = sections.Text();
        // These sections carry 0 as their first value, the soil model's too; what GetMethod
        // reports for it comes from the case and not from this text.
        for (const char* m : {"evapotranspiration", "interception_model", "SiltingUpModel", "unsatzon_model",
                              "SurfaceRoutingModel", "groundwater_flow", "routing_model"})
            control += std::string("[") + m + "]\n0\n60\n";
        control += test::SnowSection(test::SnowKeys{}, dir.path().string()) +
                   test::IceFirnSection(test::IceFirnKeys{}, dir.path().string());
        std::string path = dir.write("run.cntrl", control);
        char arg0[] = "tamselrun";
        char* argv[] = {arg0, path.data(), nullptr};
        std::ostringstream out;
        std::unique_ptr<ModellApplication> app;
        // app is assigned only when the constructor returns, so after a thrown code it stays null
        // and ClearMemory is skipped.
        const int code = test::ThrownCode([&] {
            app = std::make_unique<ModellApplication>(&out, 2, argv, 1,
                                                      std::make_unique<Factory>(k.edit, k.soilMethod));
        });
        EXPECT_EQ(code, k.code) << out.str();
        EXPECT_NE(out.str().find(k.text), std::string::npos) << out.str();
        if (app) app->ClearMemory();
    }
}

}  // namespace
}  // namespace tamsel
