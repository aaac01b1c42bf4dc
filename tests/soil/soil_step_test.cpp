// The soil step: the water balance of every column, the equilibrium column,
// the runoff concentration per subbasin and the same results on any number
// of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/soil/soil_column_fixture.h"
#include "tests/soil/soil_step_rig.h"

namespace tamsel {
namespace {

using test::LoamTheta;
using test::Sand;
using test::SoilWorld;
using test::StepRig;

// Indexes passed here must not be negative: the cast would turn -1 into a huge subscript.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

// One scenario for CheckBalance. The defaults describe a moist column without extras, so a case
// names only what it changes. Field order matters, because the cases use designated initializers,
// which must follow the order of declaration.
struct BalanceCase {
    const char* name;
    bool sand = false;
    double theta = 0.3;      // every layer above the table
    int tableLayer = 8;      // first saturated layer below it
    double input = 0;        // mm per step
    double transpiration = 0, evaporation = 0;  // mm per step
    // A capacity of 0 still switches ponding on, so "none" needs a negative value.
    double pond = -1;        // capacity in m, -1 without ponding
    double pondStart = 0;    // mm
    double snow = 0;         // solid snow storage, mm
    double siltingUp = 0;    // mm per step
    bool drains = false;
    bool clay = false;
    bool macropores = false;
    bool twoLayers = false;
    // Kept as text because it is pasted unchanged into the control block.
    std::string baseflowMaximum = "0";
    bool river = false;
};

// Runs the case for 24 hourly steps with soil method 2 or 3 and checks every
// cell's balance in every step.
void CheckBalance(const BalanceCase& bc, int method) {
    SCOPED_TRACE(std::string(bc.name) + (method == 3 ? ", method 3" : ", method 2"));
    StepRig rig(1, 2, {1, 1}, {1, 1}, bc.sand ? Sand(10) : SoilWorld::Loam(10));
    rig.section.soilMethod = method;
    rig.section.substeps = "60\nsubsteps.sta 0\nsubsteps.asc\n0\n";
    // One value per line for the single subbasin; the sixth is the base flow maximum of the case.
    rig.section.block = "1\n0.5\n1\n1\n4\n" + bc.baseflowMaximum + "\n0.2\n";
    if (bc.twoLayers) rig.landuseLayers = 2;
    if (bc.pond >= 0) rig.section.pond = 1;
    if (bc.drains) rig.section.drainage = 1;
    if (bc.clay) rig.section.clay = 1;
    // The soil entry has to be changed before Build, which hands the soil table to the model.
    if (bc.macropores) {
        soil_entry& s = rig.world->soil[1];
        s.PMacroThresh = 0;
        s.MacroCapacity = 2e-6;
        s.MacroDepth = 0.6;
        s.CapacityRedu = 0.5;
    }
    // Needs landuseLayers already set, since it adds one set of grids per layer, and has to run
    // before slope_angle is touched, which it creates.
    rig.AddStandIns();
    rig.world->Grid("slope_angle")[1][1] = rig.world->Grid("slope_angle")[1][2] = 8;
    if (bc.pond >= 0) rig.world->AddGrid("max_ponding_storage", static_cast<float>(bc.pond));
    if (bc.snow > 0) rig.world->AddGrid("snowstorage_solid", static_cast<float>(bc.snow));
    if (bc.siltingUp > 0) rig.world->AddGrid("DirectRunoffSiltingUp", static_cast<float>(bc.siltingUp));
    if (bc.drains) {
        rig.world->AddGrid("drainage_depth", 0.5f);
        rig.world->AddGrid("drainage_distance", 20.0f);
    }
    if (bc.clay) rig.world->AddGrid("clay_depth", 0.35f);
    if (bc.river) {
        rig.section.surfaceWater = 2;
        rig.world->AddGrid("river_depth", 1.0f);
        rig.world->AddGrid("river_width", 5.0f);
        rig.world->AddGrid("river_links", 1.0f);
        rig.world->AddGrid("kolmation", 1e-5f);
        rig.world->AddGrid("aquifer_thickness_1", 10.0f);
        rig.world->AddGrid("gw_storage_coeff_1", 0.1f);
    }
    ASSERT_TRUE(rig.Build(bc.river ? 1 : 0)) << rig.world->out.str();
    const int n = rig.Layers();
    for (int c = 1; c <= 2; ++c) {
        std::vector<double> theta(U(n));
        for (int k = 1; k <= n; ++k) theta[U(k - 1)] = k < bc.tableLayer ? bc.theta : 0.43;
        // the second cell's table one layer higher: a river exfiltrates into it
        const int table = c == 2 && bc.river ? 4 : bc.tableLayer;
        // Layers from table downwards are saturated. In the river case table is 9 in the first
        // cell and 4 in the second, so the first has eight layers at theta and the second only
        // three.
        for (int k = 1; k <= n; ++k) theta[U(k - 1)] = k < table ? bc.theta : 0.43;
        const float* geo = rig.Layered("geodetic_heads")[1][c];
        // geo[table - 1] is the top of the first saturated layer, so the table lies exactly on a
        // layer boundary. With table 8, SetColumn finds layer 7 as the lowest one not above 0.9995
        // of saturation and stores it as the groundwater level; that layer is wholly unsaturated,
        // hence bc.theta as its water content.
        rig.SetColumn(1, c, theta, geo[table - 1] - geo[0], bc.theta);
        if (bc.pond >= 0) rig.Grid("ponding_storage")[1][c] = static_cast<float>(bc.pondStart);
    }
    for (int k = 0; k <= rig.landuseLayers; ++k)
        rig.Grid("pot_transpiration" + std::to_string(k))[1][1] = rig.Grid("pot_transpiration" + std::to_string(k))[1][2] =
            static_cast<float>(bc.transpiration);
    rig.Grid("potential_evaporation")[1][1] = rig.Grid("potential_evaporation")[1][2] = static_cast<float>(bc.evaporation);
    rig.Grid("precipitation")[1][1] = rig.Grid("precipitation")[1][2] = static_cast<float>(bc.input);
    if (bc.river) {
        RiverflowRecord* rivers = rig.model->GetRiverflowTable();
        rivers[1].flowm3s = 5;
        rivers[1].speed = 1;
    }

    // Summed over both cells and all steps, to show after the loop that the river case exchanged
    // water in both directions. The balance alone would also hold if nothing flowed.
    double riverIn = 0, riverOut = 0;
    for (int i = 1; i <= 24; ++i) {
        // Taken before the step, ponding included, so that the change in storage can be set
        // against this step's flows only.
        const double before[2] = {rig.Water(1, 1), rig.Water(1, 2)};
        // Reset before each step so that no value of the step before is carried into this one.
        if (bc.river) rig.Grid("baseflow")[1][1] = rig.Grid("baseflow")[1][2] = 0;
        rig.Step(i);
        for (int c = 1; c <= 2; ++c) {
            auto g = [&](const char* name) { return static_cast<double>(rig.Grid(name)[1][c]); };
            // Gains less losses in mm. real_transpiration0 already contains the soil evaporation
            // besides the transpiration of the layers, so real_evaporation must not be subtracted
            // as well. A negative base flow becomes a gain through the minus sign.
            double expected = bc.input + bc.siltingUp - g("directflow") - g("interflow") -
                              g("real_transpiration0") - g("baseflow");
            if (bc.river) {
                // Infiltration is water the cell takes from the river, exfiltration water it gives
                // to it, so they enter with opposite signs.
                expected += g("_river_infiltration_") - g("_river_exfiltration_");
                riverIn += g("_river_infiltration_");
                riverOut += g("_river_exfiltration_");
            }
            EXPECT_NEAR(rig.Water(1, c) - before[c - 1], expected, 1e-3) << "step " << i << ", cell " << c;
        }
    }
    if (bc.river) {
        EXPECT_GT(riverIn, 0);
        EXPECT_GT(riverOut, 0);
    }
    rig.model->FreeMemory();
}

// Each of the 13 cases runs twice, on loam with method 2 and on sand with method 3, with every
// cell checked in every one of the 24 steps.
TEST(SoilStep, EveryColumnKeepsItsWaterBalance) {
    std::vector<BalanceCase> cases;
    auto add = [&](BalanceCase c) { cases.push_back(c); };
    add({.name = "dry, transpiration and evaporation", .theta = 0.12, .transpiration = 0.4, .evaporation = 0.2});
    add({.name = "wet", .theta = 0.3, .input = 2, .transpiration = 0.1, .evaporation = 0.05});
    add({.name = "above capacity", .theta = 0.35, .input = 60});
    // The capacity is in metres and the start value in mm: 0.005 m holds 5 mm, of which 3 mm are
    // filled, so only 2 mm of the 40 mm input find room in the pond at first.
    add({.name = "pond", .theta = 0.35, .input = 40, .pond = 0.005, .pondStart = 3});
    add({.name = "snow", .input = 4, .snow = 20});
    add({.name = "silting-up runoff", .input = 1, .siltingUp = 2});
    add({.name = "drains", .theta = 0.4, .input = 3, .drains = true});
    add({.name = "clay", .input = 5, .clay = true});
    add({.name = "macropores", .theta = 0.25, .input = 20, .macropores = true});
    add({.name = "two land-use layers", .theta = 0.2, .input = 0.5, .transpiration = 0.3, .evaporation = 0.1,
         .twoLayers = true});
    add({.name = "negative base flow beyond the free pores", .theta = 0.3, .baseflowMaximum = "-200"});
    add({.name = "base flow", .theta = 0.3, .input = 1, .baseflowMaximum = "0.5"});
    add({.name = "river in- and exfiltration", .theta = 0.3, .tableLayer = 9, .input = 0.5, .river = true});
    for (const BalanceCase& c : cases) {
        CheckBalance(c, 2);
        BalanceCase sand = c;
        sand.sand = true;
        CheckBalance(sand, 3);
    }
}

// Call after Build: the rig asks the model for its layer count and writes into the built grids.
// The suctions it uses belong to the loam column.
void SetEquilibrium(StepRig& rig, int r, int c) { rig.SetEquilibrium(r, c); }

// At equilibrium the suction of each layer above the table equals its height over it, so no
// gradient drives a flow. Any flux above the tolerance therefore comes from the scheme itself.
TEST(SoilStep, AColumnInEquilibriumStaysSo) {
    // First the analytic curve, then the soil's lookup table, which is only held to 1e-5 because
    // it interpolates. A suction of 0.1 m is that of layer 5, whose centre lies 0.1 m above the
    // table.
    EXPECT_NEAR(LoamTheta(0.1), 0.4073889, 1e-7);
    EXPECT_NEAR(SoilWorld::Loam(10).GetThetaForSuction(5, 0.1), 0.4073889, 1e-5);
    StepRig rig(1, 1, {1}, {1}, SoilWorld::Loam(10));
    rig.AddStandIns();
    ASSERT_TRUE(rig.Build()) << rig.world->out.str();
    SetEquilibrium(rig, 1, 1);
    // Eleven entries so that the index is the layer number; entry 0 stays unused.
    std::vector<float> start(11);
    for (int k = 1; k <= 10; ++k) start[U(k)] = rig.Layered("theta")[1][1][k];
    for (int i = 1; i <= 24; ++i) {
        rig.Step(i);
        for (const char* g : {"directflow", "interflow", "groundwater_recharge", "baseflow"})
            EXPECT_NEAR(rig.Grid(g)[1][1], 0, 1e-6) << g << " step " << i;
    }
    for (int k = 1; k <= 10; ++k) EXPECT_NEAR(rig.Layered("theta")[1][1][k], start[U(k)], 1e-6) << k;
    // The table must still be found in layer 5 at its starting depth, not merely give unchanged
    // water contents.
    EXPECT_EQ(rig.Grid("groundwater_level")[1][1], 5);
    EXPECT_NEAR(rig.Grid("groundwater_distance")[1][1], -0.8, 1e-6);
    rig.model->FreeMemory();
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Three equilibrium cells of one subbasin with flow times of 1, 2 and 3 steps.
struct ConcentrationRig {
    // All three cells belong to subbasin 1, so each contributes one third to its mean: 10 mm on
    // one cell counts as 3.3333 mm.
    StepRig rig{1, 3, {1, 1, 1}, {1, 1, 1}, SoilWorld::Loam(10)};

    // kelsqd is the storage constant of direct runoff in hours: "2" is the 120 minutes used in the
    // expected recession. The constructor only prepares the input, so a test can still change
    // grids or tables before calling Build.
    explicit ConcentrationRig(const std::string& kelsqd = "2", const std::string& baseflowMaximum = "0",
                              int qbStatcode = 0, bool glacier = false) {
        rig.section.block = "1\n" + kelsqd + "\n1\n0\n4\n" + baseflowMaximum + "\n0.2\n";
        rig.section.statcode = qbStatcode;
        rig.AddStandIns();
        rig.world->AddGrid("flow_times", 0);
        // Half, one and a half and two and a half hours. With hourly steps these fall into steps
        // 1, 2 and 3, each in the middle of a step and so clear of rounding at its edge.
        const float seconds[] = {1800, 5400, 9000};
        for (int c = 1; c <= 3; ++c) rig.Grid("flow_times")[1][c] = seconds[c - 1];
        // The tests feed a known direct runoff through this grid; starting at 0, it adds nothing
        // unless a test sets it.
        rig.world->AddGrid("DirectRunoffSiltingUp", 0);
        // Only the middle cell gets a value and becomes a glacier cell; the others stay at nodata.
        // The grid has to exist before Build.
        if (glacier) {
            rig.world->AddGrid("ice_firn", SoilWorld::kNodata);
            rig.Grid("ice_firn")[1][2] = 1;
        }
    }
    bool Build() {
        // The model writes modell.log to a relative path, so Build and Step both work inside the
        // rig's scratch directory.
        test::WorkingDirectory here(rig.dir.path());
        if (!rig.Build()) return false;
        // Only possible once the model exists, so the columns are set here and not in the
        // constructor.
        for (int c = 1; c <= 3; ++c) SetEquilibrium(rig, 1, c);
        return true;
    }
    void Step(int i) {
        test::WorkingDirectory here(rig.dir.path());
        rig.Step(i);
    }
};

// A single pulse of 10 mm on every cell is followed through both stages: the flow times spread it
// over three steps, then a linear storage delays it.
TEST(SoilRunoffConcentration, ARainStepReachesTheOutletOverThreeStepsAndDrainsTheStorage) {
    ConcentrationRig r;
    ASSERT_TRUE(r.Build()) << r.rig.world->out.str();
    // Share of the stored runoff that remains after one 60 minute step with a constant of 120
    // minutes, about 0.60653.
    const double e = std::exp(-60.0 / 120.0);
    // Step 1 gives 3.33333 x 0.39347 = 1.311564. Step 2 adds the same inflow to 1.311564 x 0.60653
    // and gives 2.107069. From step 4 on there is no inflow and each value is 0.60653 times the
    // one before.
    const double published[] = {1.311564, 2.107069, 2.589566, 1.570651, 0.952648, 0.577810};
    double sumQD = 0, sumQDd = 0, expectedQDd = 0, lastQDd = 0;
    for (int i = 1; i <= 30; ++i) {
        for (int c = 1; c <= 3; ++c) r.rig.Grid("DirectRunoffSiltingUp")[1][c] = i == 1 ? 10.0f : 0.0f;
        r.Step(i);
        const double qd = r.rig.model->GetQD()[0][1];
        const double qdd = r.rig.model->GetQDd()[0][1];
        // One cell arrives in each of the first three steps, and nothing afterwards.
        const double expectedQD = i <= 3 ? 10.0 / 3 : 0.0;
        EXPECT_NEAR(qd, expectedQD, 1e-5) << i;
        // Uses the expected value of the step before, so it must be updated exactly once per step.
        expectedQDd = expectedQD * (1 - e) + expectedQDd * e;
        EXPECT_NEAR(qdd, expectedQDd, 1e-5) << i;
        if (i <= 6) {
            EXPECT_NEAR(qdd, published[i - 1], 1e-5) << i;
            // Total runoff equals delayed direct runoff here, because the equilibrium columns give
            // no interflow and the base flow maximum is 0.
            EXPECT_NEAR(r.rig.model->GetQg()[0][1], published[i - 1], 1e-5) << i;
        }
        sumQD += qd;
        sumQDd += qdd;
        // Kept for the check after the loop: the outflow still to come is lastQDd x (e + e^2 +
        // ...) = lastQDd x e / (1 - e), about 1.5415 times the last value. That has to be the gap
        // between the two sums.
        lastQDd = qdd;
    }
    // what is still stored drains as a geometric series
    EXPECT_NEAR(sumQD - sumQDd, e / (1 - e) * lastQDd, 1e-5);
    r.rig.model->FreeMemory();
}

TEST(SoilRunoffConcentration, AVeryShortStorageConstantPassesTheRunoffThrough) {
    // At 0.001 hours the recession factor is exp(-1000), which is 0 in double precision, so the
    // whole inflow leaves in the same step.
    ConcentrationRig r("0.001");
    ASSERT_TRUE(r.Build()) << r.rig.world->out.str();
    for (int i = 1; i <= 4; ++i) {
        for (int c = 1; c <= 3; ++c) r.rig.Grid("DirectRunoffSiltingUp")[1][c] = 10.0f;
        r.Step(i);
        EXPECT_FLOAT_EQ(r.rig.model->GetQDd()[0][1], r.rig.model->GetQD()[0][1]) << i;
    }
    r.rig.model->FreeMemory();
}

TEST(SoilRunoffConcentration, BaseFlowIsTheModulesOwnMeanWhateverTheStatistics) {
    // A negative mean base flow gives none; the statistics' code changes nothing.
    struct Case {
        const char* name;
        const char* maximum;
        int statcode;
    };
    // Filled by the statcode 2001 case and read by the 1000 case, so the order of the cases below
    // matters.
    std::vector<float> qb2001, qg2001;
    for (const Case c : {Case{"QB-Red.Faktor -1", "-1", 0}, Case{"statcode 2001", "0.5", 2001},
                         Case{"statcode 1000", "0.5", 1000}}) {
        SCOPED_TRACE(c.name);
        ConcentrationRig r("2", c.maximum, c.statcode);
        ASSERT_TRUE(r.Build()) << r.rig.world->out.str();
        std::vector<float> qb, qg;
        for (int i = 1; i <= 3; ++i) {
            r.Step(i);
            qb.push_back(r.rig.model->GetQBb()[0][1]);
            qg.push_back(r.rig.model->GetQg()[0][1]);
        }
        if (std::string(c.maximum) == "-1") {
            for (float v : qb) EXPECT_EQ(v, 0.0f);
        } else if (c.statcode == 2001) {
            qb2001 = qb;
            qg2001 = qg;
            // 0.5 x exp(-0.8 / 4) mm per step, nearly: the table moves a little
            EXPECT_NEAR(qb[0], 0.5 * std::exp(-0.8 / 4), 1e-3);
        } else {
            // Compared exactly: the statistics code may not change even the last bit of the
            // runoff.
            EXPECT_EQ(qb, qb2001);
            EXPECT_EQ(qg, qg2001);
        }
        r.rig.model->FreeMemory();
    }
}

TEST(SoilRunoffConcentration, AGlacierCellIsNotComputedAndItsSubbasinKeepsTheSnowModelsRunoff) {
    ConcentrationRig r("2", "0.5", 0, true);
    ASSERT_TRUE(r.Build()) << r.rig.world->out.str();
    // Copied before the step, as the grid is the model's own and would show any change on both
    // sides of the comparison.
    std::vector<float> theta(11);
    for (int k = 1; k <= 10; ++k) theta[U(k)] = r.rig.Layered("theta")[1][2][k];
    // Set to non-zero values so that the zeros found after the step prove the model cleared them.
    r.rig.Grid("directflow")[1][2] = r.rig.Grid("baseflow")[1][2] = 5;
    // Plays the part of the runoff the snow model has already stored. The step must leave it alone
    // although the subbasin also has two computed cells.
    r.rig.model->GetQg()[0][1] = 7.5f;
    for (int c = 1; c <= 3; ++c) r.rig.Grid("DirectRunoffSiltingUp")[1][c] = 10.0f;
    r.Step(1);
    for (const char* g : {"directflow", "interflow", "baseflow", "groundwater_recharge", "infiltration_excess"})
        EXPECT_EQ(r.rig.Grid(g)[1][2], 0.0f) << g;
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(r.rig.Layered("theta")[1][2][k], theta[U(k)]) << k;
    EXPECT_EQ(r.rig.model->GetQg()[0][1], 7.5f);
    // the glacier cell counts in the subbasin's weight with no runoff
    EXPECT_NEAR(r.rig.model->GetQD()[0][1], 10.0 / 3, 1e-5);
    // The direct runoff storage still runs for the subbasin. Only cell 1 arrives in step 1, giving
    // 10/3; were the glacier cell left out of the weight, it would be 10/2.
    EXPECT_GT(r.rig.model->GetQDd()[0][1], 0.0f);
    r.rig.model->FreeMemory();
}

TEST(SoilStep, TheIrrigationAmountsOfComputedCellsAreClearedAfterTheStep) {
    ConcentrationRig r("2", "0.5", 0, true);
    // Filled before Build, which passes the table to the model only if it is not empty.
    r.rig.irrigation.assign(2, irrigation_entry{});
    r.rig.irrigation[0].code = 1;
    r.rig.irrigation[1].method = 3;
    r.rig.irrigation[1].origin = 2;
    r.rig.world->AddGrid("irrigation_codes", 0);
    ASSERT_TRUE(r.Build()) << r.rig.world->out.str();
    // All three cells start at the same amount, so the only difference afterwards is whether the
    // cell was computed.
    for (int c = 1; c <= 3; ++c) r.rig.Grid("irrigation_amounts")[1][c] = 4;
    r.Step(1);
    EXPECT_EQ(r.rig.Grid("irrigation_amounts")[1][1], 0.0f);
    EXPECT_EQ(r.rig.Grid("irrigation_amounts")[1][3], 0.0f);
    // the glacier cell is not computed: its amount is the irrigation's to keep
    EXPECT_EQ(r.rig.Grid("irrigation_amounts")[1][2], 4.0f);
    r.rig.model->FreeMemory();
}

TEST(SoilStep, APondOnASaturatedColumnIsSetNotAddedTo) {
    struct Case {
        double capacity;  // m
        double directflow, pond;
    };
    // A saturated column takes up none of the 10 mm. A pond of 0.05 m holds all of it and leaves
    // no direct flow; one of 0.005 m keeps 5 mm and sheds 5 mm.
    for (const Case c : {Case{0.05, 0, 10}, Case{0.005, 5, 5}}) {
        SCOPED_TRACE(c.capacity);
        StepRig rig(1, 1, {1}, {1}, SoilWorld::Loam(10));
        rig.section.pond = 1;
        rig.AddStandIns();
        rig.world->AddGrid("max_ponding_storage", static_cast<float>(c.capacity));
        rig.world->AddGrid("DirectRunoffSiltingUp", 10.0f);
        ASSERT_TRUE(rig.Build()) << rig.world->out.str();
        // With every layer saturated SetColumn finds none below saturation, so the groundwater
        // level stays at its initial 1, with the table at the surface.
        rig.SetColumn(1, 1, std::vector<double>(10, 0.43), 0, 0.43);
        rig.Step(1);
        EXPECT_NEAR(rig.Grid("directflow")[1][1], c.directflow, 1e-4);
        EXPECT_NEAR(rig.Grid("ponding_storage")[1][1], c.pond, 1e-4);
        // Without new input the second step must leave the pond as it is. If the old pond were
        // added to itself, the 10 mm would become 20.
        rig.Grid("DirectRunoffSiltingUp")[1][1] = 0;
        rig.Step(2);
        EXPECT_NEAR(rig.Grid("ponding_storage")[1][1], c.pond, 1e-4);
        EXPECT_NEAR(rig.Grid("directflow")[1][1], 0, 1e-4);
        rig.model->FreeMemory();
    }
}

TEST(SoilStep, RealTranspirationOfEveryLayerIsTheStepsOwn) {
    StepRig rig(1, 1, {1}, {1}, SoilWorld::Loam(10));
    rig.landuseLayers = 2;
    rig.AddStandIns();
    ASSERT_TRUE(rig.Build()) << rig.world->out.str();
    SetEquilibrium(rig, 1, 1);
    for (const char* g : {"pot_transpiration1", "pot_transpiration2"}) rig.Grid(g)[1][1] = 0.1f;
    rig.Step(1);
    const float first = rig.Grid("real_transpiration1")[1][1];
    EXPECT_GT(first, 0.0f);
    rig.Step(2);
    // Summing over steps would double the value here. The tolerance of 0.1 percent allows for the
    // slightly drier column.
    EXPECT_NEAR(rig.Grid("real_transpiration1")[1][1], first, 1e-3 * first);
    EXPECT_NEAR(rig.Grid("real_transpiration0")[1][1],
                rig.Grid("real_transpiration1")[1][1] + rig.Grid("real_transpiration2")[1][1] +
                    rig.Grid("real_evaporation")[1][1],
                1e-6);
    rig.model->FreeMemory();
}

// The soil evaporates once per cell, whatever land-use layer is missing: a
// missing middle layer must not give a second lowest layer.
TEST(SoilStep, AMissingMiddleLayerLeavesOneSoilEvaporation) {
    std::vector<float> evaporation;
    // The run with one layer is the reference for the run with three layers of which the middle
    // one is missing.
    for (int layers : {1, 3}) {
        SCOPED_TRACE(layers);
        StepRig rig(1, 1, {1}, {1}, SoilWorld::Loam(10));
        rig.landuseLayers = layers;
        rig.AddStandIns();
        // Nodata in the land-use grid is what marks the layer as missing in this cell.
        if (layers == 3) rig.Grid("landuse2")[1][1] = SoilWorld::kNodata;
        ASSERT_TRUE(rig.Build()) << rig.world->out.str();
        SetEquilibrium(rig, 1, 1);
        rig.Grid("potential_evaporation")[1][1] = 0.2f;
        rig.Step(1);
        evaporation.push_back(rig.Grid("real_evaporation")[1][1]);
        EXPECT_GT(evaporation.back(), 0.0f);
        EXPECT_LE(evaporation.back(), 0.2f);
        rig.model->FreeMemory();
    }
    EXPECT_FLOAT_EQ(evaporation[1], evaporation[0]);
}

TEST(SoilStep, AnIterationThatNeverConvergesIsLoggedOncePerCellAndStep) {
    StepRig rig(2, 3, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, SoilWorld::Loam(10));
    rig.AddStandIns();
    test::WorkingDirectory here(rig.dir.path());
    ASSERT_TRUE(rig.Build()) << rig.world->out.str();
    // A tolerance of 0 keeps the iteration from being accepted, so it runs to its limit of 100
    // rounds, which is the number in the log lines.
    rig.model->SetIterationTolerance(0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) rig.Grid("precipitation")[r][c] = 5;
    // Removed after Build, so that only lines written by the two steps are counted. It is no error
    // if the file does not exist.
    std::filesystem::remove("modell.log");
    rig.Step(1);
    rig.Step(2);
    const std::string log = test::ReadFile("modell.log");
    const std::string first = " 1. 1.,  1 h r=  2, c=  3 : ziter=100, max_err = ";
    const std::size_t at = log.find(first);
    EXPECT_NE(at, std::string::npos) << log;
    // The same cell and hour may not appear a second time; searching from at + 1 skips the first
    // match.
    EXPECT_EQ(log.find(first, at + 1), std::string::npos);
    EXPECT_NE(log.find(" 1. 1.,  2 h r=  2, c=  3 : ziter=100, max_err = "), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t p = log.find("ziter=100"); p != std::string::npos; p = log.find("ziter=100", p + 1)) ++lines;
    // 2 rows x 3 columns x 2 steps.
    EXPECT_EQ(lines, 12u);
    rig.model->FreeMemory();
}

// A world whose cells can take water from the river of subbasin 1.
struct RiverRig {
    // Build is left to the test, which must call it with the groundwater flag 1 and can first
    // change the links. The link value fills the whole grid; nodata gives a world without linked
    // cells.
    StepRig rig;
    RiverRig(int cols, float link, int method)
        : rig(1, cols, std::vector<int>(U(cols), 1), std::vector<float>(U(cols), 1), SoilWorld::Loam(10)) {
        rig.section.surfaceWater = 2;
        rig.section.soilMethod = method;
        rig.AddStandIns();
        rig.world->AddGrid("river_depth", 1.0f);
        rig.world->AddGrid("river_width", 5.0f);
        rig.world->AddGrid("river_links", link);
        rig.world->AddGrid("kolmation", 1e-5f);
        rig.world->AddGrid("aquifer_thickness_1", 10.0f);
        rig.world->AddGrid("gw_storage_coeff_1", 0.1f);
    }
};

TEST(SoilStep, AnUnknownRiverLinkStopsTheRun) {
    RiverRig r(3, SoilWorld::kNodata, 2);
    // Only subbasin 1 exists, so 7 names no river. Build still succeeds; the link is rejected in
    // the first step, with code 199.
    r.rig.Grid("river_links")[1][2] = 7;
    ASSERT_TRUE(r.rig.Build(1)) << r.rig.world->out.str();
    EXPECT_EQ(test::ThrownCode([&] { r.rig.Step(1); }), 199);
    const std::string o = r.rig.world->out.str();
    EXPECT_NE(o.find("\n\n -------- error! ---------------------------------------------\n\nThere is a river link "
                     "\"7\" from the river link grid\nwhich is not valid for the current routing structure -> "
                     "there is no routing \ndescription for a river with code 7\nPlease check your River link grid "
                     "if there are cells defined as routing link 7 and replace those values by nodata (-9999).\n"
                     "-------------------------------------------------------------\n\n\n"),
              std::string::npos)
        << o;
    r.rig.model->FreeMemory();
}

TEST(SoilStep, LinkedCellsNeverTakeMoreThanTheRiverHolds) {
    for (int method : {2, 3}) {
        SCOPED_TRACE(method);
        RiverRig r(50, 1, method);
        ASSERT_TRUE(r.rig.Build(1)) << r.rig.world->out.str();
        // the tables below the river bed at 1 m
        for (int c = 1; c <= 50; ++c) {
            // Nine layers at 0.3 over one saturated layer, so the table lies at the top of layer
            // 10.
            std::vector<double> theta(10, 0.3);
            theta[9] = std::nextafter(0.43f, 0.0f);
            const float* geo = r.rig.Layered("geodetic_heads")[1][c];
            r.rig.SetColumn(1, c, theta, geo[9] - geo[0], 0.3);
        }
        RiverflowRecord* rivers = r.rig.model->GetRiverflowTable();
        for (int i = 1; i <= 3; ++i) {
            // All the river offers in an hour is 0.001 x 3600 = 3.6 m3, or 0.0036 mm on one cell
            // of 1 km2, shared by 50 linked cells. The flow and the running total of water taken
            // are set afresh for each step.
            rivers[1].flowm3s = 0.001;
            rivers[1].speed = 1;
            rivers[1].river_infiltration = 0;
            for (int c = 1; c <= 50; ++c) r.rig.Grid("baseflow")[1][c] = 0;
            r.rig.Step(i);
            EXPECT_LE(rivers[1].river_infiltration, 0.001);
            EXPECT_GT(rivers[1].river_infiltration, 0.0);
            double mm = 0;
            for (int c = 1; c <= 50; ++c) mm += r.rig.Grid("_river_infiltration_")[1][c];
            // Converts mm on cells of 1000 m x 1000 m to m3/s: a sum of 0.0036 mm is 3.6 m3 per
            // hour, or 0.001 m3/s. What the cells gained must match what was booked against the
            // river.
            EXPECT_NEAR(mm * 1000.0 * 1000.0 / 1000 / 3600, rivers[1].river_infiltration,
                        1e-6 * rivers[1].river_infiltration);
        }
        r.rig.model->FreeMemory();
    }
}

TEST(SoilStep, InfiltrationIsTheInputLessMacroporesAndExcess) {
    StepRig rig(1, 1, {1}, {1}, Sand(10));
    rig.section.soilMethod = 3;
    rig.section.substeps = "60\nsubsteps.sta 0\nsubsteps.asc\n0\n";
    soil_entry& s = rig.world->soil[1];
    s.PMacroThresh = 0;
    s.MacroCapacity = 2e-6;
    s.MacroDepth = 0.6;
    s.CapacityRedu = 0.5;
    rig.AddStandIns();
    ASSERT_TRUE(rig.Build()) << rig.world->out.str();
    // Sand conducts 8.25e-5 m/s, or 297 mm per hour, when saturated, so 400 mm in one step has to
    // leave an excess.
    rig.Grid("precipitation")[1][1] = 400;
    for (int i = 1; i <= 3; ++i) {
        rig.Step(i);
        // Entry 0 is the flux through the surface in m/s, negative when it goes down. 3600 seconds
        // x 1000 mm per metre turn it into mm per step.
        const double infiltration = -rig.Layered("q_down")[1][1][0] * 3600000.0;
        EXPECT_GT(rig.Grid("infiltration_excess")[1][1], 0.0f);
        EXPECT_NEAR(infiltration,
                    400 - rig.Grid("macropore_infiltration")[1][1] - rig.Grid("infiltration_excess")[1][1], 1e-4);
        EXPECT_EQ(rig.Grid("number_of_substeps")[1][1], 6.0f) << i;
    }
    rig.model->FreeMemory();
}

TEST(SoilStep, TheProgressLineCarriesTheVariant) {
    ConcentrationRig r;
    ASSERT_TRUE(r.Build());
    // Step 1 is hour 1 of 1 January 2000, the date and hour expected in the line.
    r.Step(1);
    EXPECT_NE(r.rig.world->out.str().find("      unsatzon_model 1.1.2000 1. h (time of meteo data)+ft,\n"),
              std::string::npos)
        << r.rig.world->out.str();
    r.rig.model->FreeMemory();
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Every grid of the table, layers included, then the subbasin runoff and the
// river records, after four steps of a mixed world on the given threads.
std::vector<float> MixedWorldAfterFourSteps(int threads) {
    // Thread count and schedule are process-wide settings and have to be in place before the model
    // runs. Dynamic scheduling in chunks of 1 lets the cells fall to different threads from run to
    // run, which brings out any dependence on order.
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    const int rows = test::MixedWorld::rows, cols = test::MixedWorld::cols;
    test::MixedWorld mixed;
    StepRig& rig = mixed.rig;
    rig.section.statcode = 1001;
    if (!mixed.Build()) {
        // ADD_FAILURE is used because ASSERT macros need a function returning void. The empty
        // result then also fails the size check of the caller.
        ADD_FAILURE() << rig.world->out.str();
        return {};
    }
    mixed.Run();
    RiverflowRecord* rivers = rig.model->GetRiverflowTable();
    std::vector<float> all;
    for (const MemoryGrid& g : rig.world->grids) {
        if (!g.data) continue;
        // the module's stacks hold [row][column][layer]
        const bool stack = g.layered && (g.internal_name == "theta" || g.internal_name == "hydraulic_heads" ||
                                         g.internal_name == "q_down");
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                all.push_back(g.data[r][c]);
                // Entry 0 is included because it holds a value of its own in q_down, the surface
                // flux.
                for (int k = 0; stack && k <= 10; ++k) all.push_back(g.layered[r][c][k]);
            }
    }
    for (RunoffArrays a : {rig.model->GetQD(), rig.model->GetQDd(), rig.model->GetQI(), rig.model->GetQIi(),
                           rig.model->GetQBb(), rig.model->GetQg()})
        for (int j = 1; j <= 2; ++j) all.push_back(a[0][j]);
    // The water taken from each river is shared by all its linked cells, so it would show a result
    // that depends on which cell came first.
    for (int j = 1; j <= 2; ++j) all.push_back(static_cast<float>(rivers[j].river_infiltration));
    for (const StatisticsEntry& e : rig.world->stats)
        if (e.current)
            for (long j = 0; j < e.columns; ++j) all.push_back(static_cast<float>(e.current[j]));
    // Comes after the last copy, since the values above are read from the model's own arrays.
    rig.model->FreeMemory();
    return all;
}

TEST(SoilStep, OneAndEightThreadsGiveTheSameBits) {
    const std::vector<float> one = MixedWorldAfterFourSteps(1);
    const std::vector<float> eight = MixedWorldAfterFourSteps(8);
    // Back to one thread, so that tests run later in this process do not inherit eight.
    omp_set_num_threads(1);
    ASSERT_EQ(one.size(), eight.size());
    // Guards against two empty or nearly empty vectors passing as equal: at least 40 values for
    // each of the 48 cells are required.
    ASSERT_GT(one.size(), 48u * 40);
    // Comparing bytes is stricter than comparing floats: 0 and -0 differ, and a NaN matches only
    // the same NaN.
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace tamsel
