// Irrigation from a routed subbasin with a reservoir over a run of falling
// flow: every millimetre applied is water the routing gave, or water it
// still owes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "lateral/irrigate.h"
#include "routing/abfluss.h"
#include "tests/routing/routing_steps.h"
#include "tests/routing/routing_world.h"
#include "tests/soil/soil_column_fixture.h"

namespace tamsel {
namespace {

using test::Channel;
using test::RoutedRun;
using test::RoutingControl;
using test::RoutingModuleWorld;

RoutingControl Control() {
    RoutingControl c;
    c.descriptors = {"1 1"};
    c.descriptions = "TG 2 (area = 10, factor = 1)\n   OL 1 " + Channel(2, 4, 5, 50, 1, 30, 15, 0.001, 5000, 5) +
                     "\n   SP 1 (file = res1.out V0 = 4000 C0 = 0)\n";
    c.rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 11.574\n";
    return c;
}

float Runoff(int k) { return 2.0f * std::exp(-0.08f * static_cast<float>(k)); }

TEST(IrrigationBudget, SurfaceWaterAppliedIsWhatTheRoutingGaveOrOwes) {
    // The same routing with and without irrigation; what the irrigated one
    // lacks at the end, in its outflow and its stores, is what was taken.
    RoutingModuleWorld plain({1, 2}, {0.5, 0.5}, 10), irrigated({1, 2}, {0.5, 0.5}, 10);
    RoutedRun a(plain, Control(), 60), b(irrigated, Control(), 60);
    ASSERT_TRUE(a.Ok() && b.Ok()) << plain.out.str();

    test::SubModelWorld& world = irrigated.world;
    world.zoneRows[1][1] = 2;  // the one cell lies in the routed subbasin
    for (const char* name : {"precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts", "SB_1_grid",
                             "SBLOW_grid", "SBHIGH_grid", "root_depth1", "soil_types"})
        world.AddGrid(name, 1);
    std::vector<soil_entry> soils = {soil_entry{}, test::LoamSoil()};
    soils[0].Code = 1;
    // 10 mm each hour of 2 and 3 January: more than the river has.
    std::vector<irrigation_entry> types(2);
    types[0].code = 1;
    types[1].method = 1;
    types[1].origin = 2;
    types[1].tabcnt = 2;
    types[1].month = {0, 1, 1};
    types[1].day = {0, 2, 3};
    types[1].amount = {0, 240, 240};
    const std::string path = irrigated.dir.write("irrigation.cntrl", "[irrigation]\n1\n60\ngw.sta 0\nsw.sta 0\n");
    std::ostringstream out;
    SubModelArgs args = world.Args("irrigation", path, &out);
    args.soil = soils.data();
    int error = -1;
    irrigationclass irrigation(&error, args, types.data());
    ASSERT_EQ(error, 0) << out.str();

    for (RoutedRun* r : {&a, &b}) {
        r->Runoff(1) = r->Runoff(2) = Runoff(0);
        r->Init();
    }
    b.r->SetIrrigationDemand(irrigation.GetSurfaceWaterDemand());
    irrigation.SetMaxIrrigation(b.r->GetMaxIrrig(), b.r->GetMaxIrrigFromReservoirs());
    irrigation.SetRoutingTarget(b.r->GetRoutingTarget());
    irrigation.SetAbfrel(b.r->GetAbfrel());

    const routingclass& tg = b.r->Tg(1);
    const double subbasinKm2 = 0.5 * 10;
    const double flowKm2 = tg.ConversionArea();
    double applied = 0, outA = 0, outB = 0, mostOwed = 0;
    for (int k = 1; k <= 50; ++k) {
        test::StepDate d = b.date;
        if (b.steps > 0) d.Next();
        float** amounts = nullptr;
        for (const MemoryGrid& g : world.grids)
            if (g.internal_name == "irrigation_amounts") amounts = g.data;
        amounts[1][1] = 0;  // cleared by the soil step
        irrigation.RunTimeStep(d.hour, d.day, d.month, d.year);
        applied += amounts[1][1] * subbasinKm2 * 1000;
        for (RoutedRun* r : {&a, &b}) {
            r->Runoff(1) = r->Runoff(2) = Runoff(k);
            r->Step();
        }
        outA += a.Flow(2) * flowKm2 * 1000;
        outB += b.Flow(2) * flowKm2 * 1000;
        mostOwed = std::max(mostOwed, tg.OwedFlow());
    }
    ASSERT_GT(applied, 0);
    const double owed = tg.OwedFlow() * flowKm2 * 1000;
    EXPECT_GT(mostOwed, 0);  // the flow fell below what had been given
    const double taken = (outA + test::RoutingWater(*a.r)) - (outB + test::RoutingWater(*b.r));
    EXPECT_NEAR(applied, taken + owed, 1e-5 * applied) << "applied " << applied << " taken " << taken << " owed "
                                                       << owed;
}

}  // namespace
}  // namespace tamsel
