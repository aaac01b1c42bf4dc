// The surface routing's construction, post-initialisation and release.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/lateral/surfrout_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SurfroutSection;
using test::SurfroutWorld;
using test::ThrownCode;

constexpr float kNodata = SurfroutWorld::kNodata;

// Row 1 column 1 and row 4 column 5 lie outside the catchment.
const std::vector<int> kInside = {0, 1, 1, 1, 1,  //
                                  1, 1, 1, 1, 1,  //
                                  1, 1, 1, 1, 1,  //
                                  1, 1, 1, 1, 0};

// The same two cells as the zeros in kInside, counted from 1: row 4, column 5 is element 3 * 5 + 4
// = 19. Change both together.
bool Outside(int r, int c) { return (r == 1 && c == 1) || (r == 4 && c == 5); }

// Each test gets a new directory and a new world of 4 rows and 5 columns. The world is declared
// after the directory and so is destroyed before it.
class SurfroutSetup : public ::testing::Test {
protected:
    ScratchDir dir;
    SurfroutWorld world{4, 5, kInside};
};

TEST_F(SurfroutSetup, MethodZeroOrNegativeReadsOnlyTheSectionHeadAndStaysInert) {
    world.AddInputs();
    for (int method : {0, -1}) {
        SCOPED_TRACE(method);
        // Taken anew for each method: the entry must be the same after the construction, after the
        // post-initialisation and after the release, so no grid is registered at any stage.
        const int free = world.FirstFree();
        // Nothing after the head can be read: only the head may be.
        auto m = world.Build(dir, "[SurfaceRoutingModel]\n" + std::to_string(method) + "\n60\nnot a number\n");
        EXPECT_EQ(world.error, 0) << world.out.str();
        EXPECT_EQ(world.out.str(), "initializing module SurfaceRoutingModel\n");
        EXPECT_EQ(world.FirstFree(), free);

        // Starts at -1 so that the 0 below proves that PostInit sets the value even when the
        // routing is off.
        int error = -1;
        // Tracers count from 1; element 0 is a filler, so one tracer needs two elements.
        std::vector<tracer_info> tracers(2);
        m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(world.FirstFree(), free);
        EXPECT_EQ(m->GetQg(), nullptr);
        // A switched-off module does not keep the base flow it is offered: GetQBb still gives
        // null. With the routing on, the same call hands the pointer back.
        m->SetBaseflow(world.Runoff(0));
        EXPECT_EQ(m->GetQBb(), nullptr);
        EXPECT_EQ(ThrownCode([&] { m->RunTimeStep(24, 1, 1, 2004); }), 0);
        m->FlushStatistics();
        m->CloseTracerStatistics();
        m->FreeMemory();
        EXPECT_EQ(world.FirstFree(), free);
        // The whole output is compared, not searched, so a message from any of the calls above
        // would fail here.
        EXPECT_EQ(world.out.str(), "initializing module SurfaceRoutingModel\n");
    }
}

// Values outside 2 to 4 are no error: 0, 5 and -2 are silently taken as 1. Text that is not a
// number is refused with code 17, as the error cases below show.
TEST_F(SurfroutSetup, FlowPathMethodsOtherThanTwoToFourActAsOne) {
    world.AddInputs();
    const std::vector<std::pair<std::string, int>> cases = {{"0", 1}, {"1", 1}, {"2", 2}, {"3", 3},
                                                            {"4", 4}, {"5", 1}, {"-2", 1}};
    for (const auto& [given, used] : cases) {
        SurfroutSection s;
        s.flowPath = given;
        auto m = world.Build(dir, s.Text());
        ASSERT_EQ(world.error, 0) << world.out.str();
        EXPECT_EQ(m->GetSettings().flowPathMethod, used) << given;
        // All rounds share one world, so the grids of this module have to go before the next one
        // registers the same names.
        m->FreeMemory();
    }
}

TEST_F(SurfroutSetup, WithoutOptionalGridsTheModuleRegistersEightGridsFromTheFirstFreeEntry) {
    world.AddInputs();
    // Must be read before Build, as the module's grids are expected to start at exactly this
    // entry.
    const int i = world.FirstFree();
    SurfroutSection s;
    s.prefix = dir.file("");
    auto m = world.Build(dir, s.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    EXPECT_NE(world.out.str().find("\nfile surfrout, compiled at "), std::string::npos);

    // The order is the order of registration: the name at position k belongs to entry i + k. The
    // first three are stacks with layers, the other five plain grids.
    const std::vector<std::string> names = {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights",
                                            "SurfaceRoutingTotalInput", "Plancurvature",       "SurfaceRoutingQIn",
                                            "SurfaceRoutingQOut",       "CriticalShearStress"};
    std::vector<int> expectedIndices;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const MemoryGrid& g = world.grids[static_cast<std::size_t>(i) + k];
        EXPECT_EQ(g.internal_name, names[k]);
        ASSERT_NE(g.data, nullptr) << names[k];
        EXPECT_EQ(g.layered != nullptr, k < 3) << names[k];
        if (k < 3) {
            EXPECT_EQ(g.layers, 10) << names[k];
        }
        expectedIndices.push_back(i + static_cast<int>(k));
    }
    EXPECT_EQ(world.grids[static_cast<std::size_t>(i)].file_name, s.prefix + "velocity.stack");
    EXPECT_EQ(world.grids[static_cast<std::size_t>(i) + 1].file_name, s.prefix + "fluxes.stack");
    EXPECT_EQ(world.FirstFree(), i + 8);
    EXPECT_EQ(m->RegisteredGridIndices(), expectedIndices);

    float*** velocity = world.Stack("SurfaceRoutingVelocity");
    float*** fluxes = world.Stack("SurfaceRoutingFluxes");
    float*** weights = world.Stack("SurfaceRoutingWeights");
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c) {
            const bool out = Outside(r, c);
            // Grids start with 0 inside the catchment and with nodata outside, so later steps can
            // tell the two apart by value.
            const float blank = out ? kNodata : 0.0f;
            EXPECT_FLOAT_EQ(world.Grid("CriticalShearStress")[r][c], out ? kNodata : 0.9f) << r << "," << c;
            EXPECT_EQ(world.Grid("SurfaceRoutingQIn")[r][c], blank);
            EXPECT_EQ(world.Grid("SurfaceRoutingQOut")[r][c], blank);
            EXPECT_EQ(world.Grid("SurfaceRoutingTotalInput")[r][c], blank);
            // Not every level is set to nodata outside: velocities and fluxes get it on levels 0
            // to 9, weights on 0 to 7. At row 1, column 1 weights level 7 is therefore nodata and
            // level 8 is 0.
            for (int level = 0; level <= 10; ++level) {
                EXPECT_EQ(velocity[r][c][level], level <= 9 ? blank : 0.0f) << r << "," << c << " " << level;
                EXPECT_EQ(fluxes[r][c][level], level <= 9 ? blank : 0.0f) << r << "," << c << " " << level;
                EXPECT_EQ(weights[r][c][level], level <= 7 ? blank : 0.0f) << r << "," << c << " " << level;
            }
        }
    }

    m->FreeMemory();
    // A released entry is recognised by its empty internal_name.
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(world.grids[static_cast<std::size_t>(i + k)].internal_name.empty()) << k;
    // The grids of the other modules stay.
    EXPECT_GT(world.Find("SurfStorSiltingUp"), 0);
    EXPECT_GT(world.Find("flow_times"), 0);
}

// The last four of the eight names except the total input are optional: if another module already
// has them in memory, they are used as they are and stay that module's property.
TEST_F(SurfroutSetup, GivenOptionalGridsAreTakenAndOnlyTheFourOwnGridsAreReleased) {
    world.AddInputs();
    world.AddGrid("Plancurvature", 0.25f);
    world.AddGrid("SurfaceRoutingQIn", 0);
    world.AddGrid("SurfaceRoutingQOut", 0);
    world.AddGrid("CriticalShearStress", 2.0f);
    // Read after the given grids were added, so the module's own four (velocity, fluxes, weights,
    // total input) follow directly behind them.
    const int i = world.FirstFree();
    auto m = world.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    EXPECT_EQ(m->RegisteredGridIndices(), (std::vector<int>{i, i + 1, i + 2, i + 3}));
    EXPECT_EQ(world.FirstFree(), i + 4);
    // Given grids keep their values: no curvature computed, no 0.9 set.
    EXPECT_EQ(world.Grid("Plancurvature")[2][2], 0.25f);
    EXPECT_EQ(world.Grid("CriticalShearStress")[2][2], 2.0f);

    // The release goes by the registered indices, not by name. Releasing the given grids too would
    // take them away from the module that registered them.
    m->FreeMemory();
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(world.grids[static_cast<std::size_t>(i + k)].internal_name.empty()) << k;
    for (const char* given : {"Plancurvature", "SurfaceRoutingQIn", "SurfaceRoutingQOut", "CriticalShearStress"})
        EXPECT_GT(world.Find(given), 0) << given;
}

TEST_F(SurfroutSetup, ErrorsOfTheSectionAndTheGrids) {
    struct Case {
        const char* what;
        std::function<void(SurfroutSection&)> edit;
        std::string missingGrid;
        int occupiedFrom;  // entries from first free + this on are taken; -1 none
        int occupiedTo;    // up to first free + this; 1000: to the table's end
        int code;
        std::string text;
    };
    // For cases whose fault lies in the grids and not in the section.
    auto none = [](SurfroutSection&) {};
    const std::string bothSteps = "minimum sub time step [s] in SurfaceRoutingModel";
    // Code 33 stands for a required grid that is not in memory, 17 for the control section, 12 for
    // the grid table. A maximum sub step must be above 0, a minimum may be 0. In the last case
    // entries first + 0 to first + 4 are free but first + 5 is taken: the module needs eight
    // entries in a row, so it stops although there is room further on.
    const std::vector<Case> cases = {
        {"no surface storage", none, "SurfStorSiltingUp", -1, 0, 33,
         "SurfStorSiltingUp not found in memory,\nThese data are needed within SurfaceRoutingModel"},
        {"no land use", none, "landuse1", -1, 0, 33, "landuse1 not found in memory"},
        {"no coverage", none, "vegetation_coverage_degree1", -1, 0, 33, "vegetation_coverage_degree1 not found"},
        {"no soil types", none, "soil_types", -1, 0, 33, "soil_types not found"},
        {"no direct flow", none, "directflow", -1, 0, 33, "directflow not found"},
        {"no river widths", none, "river_width", -1, 0, 33, "river_width not found"},
        {"no flow times", none, "flow_times", -1, 0, 33, "flow_times not found"},
        {"unreadable A_NL tolerance", [](SurfroutSection& s) { s.aNlTolerance = "tight"; }, "", -1, 0, 17,
         "error in control file, maximum iteration error for A_NL [m] in SurfaceRoutingModelnot found!\n"},
        {"unreadable flow-path method", [](SurfroutSection& s) { s.flowPath = "d8"; }, "", -1, 0, 17,
         "error in control file, method for flowpath-calculation SurfaceRoutingModelnot found!\n"},
        {"unreadable read code", [](SurfroutSection& s) { s.readCode = "yes"; }, "", -1, 0, 17,
         "error in control file, read control parameter for storage grids for SurfaceRoutingModelnot found!\n"},
        {"maximum sub step 0", [](SurfroutSection& s) { s.maxSubStep = "0"; }, "", -1, 0, 17, bothSteps},
        {"negative maximum sub step", [](SurfroutSection& s) { s.maxSubStep = "-60"; }, "", -1, 0, 17, bothSteps},
        {"negative minimum sub step", [](SurfroutSection& s) { s.minSubStep = "-1"; }, "", -1, 0, 17, bothSteps},
        {"full grid table", none, "", 0, 1000, 12, "no free grid anymore, allowed number of grids is 500!\n"},
        {"an entry taken behind a gap", none, "", 5, 5, 12, "no free grid anymore, allowed number of grids is 500!\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A world of its own for each case, so that left-out grids and occupied entries do not
        // carry over to the next one.
        SurfroutWorld w(4, 5, kInside);
        // Added one by one instead of through AddInputs, so that one can be left out. The
        // comparison is by text, since missingGrid is a std::string; an empty one leaves all ten
        // in.
        for (const char* name : {"landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                                 "directflow", "interflow", "river_depth", "river_width", "river_links", "flow_times"})
            if (name != k.missingGrid) w.AddGrid(name, 0);
        if (k.occupiedFrom >= 0) {
            const int first = w.FirstFree();
            // Occupying starts after the inputs are in, because they need entries themselves. From
            // 0 with 1000 fills the table from the first free entry to its last, gridmaxanzahl -
            // 1.
            w.Occupy(first + k.occupiedFrom, k.occupiedTo == 1000 ? gridmaxanzahl - 1 : first + k.occupiedTo);
        }
        SurfroutSection s;
        k.edit(s);
        auto m = w.Build(dir, s.Text());
        EXPECT_EQ(w.error, k.code) << w.out.str();
        EXPECT_NE(w.out.str().find(k.text), std::string::npos) << w.out.str();
    }
    // Both limits are named, with their values.
    SurfroutWorld w(4, 5, kInside);
    w.AddInputs();
    SurfroutSection s;
    // Both limits are out of range at once, and the message has to show the two values as read,
    // whichever of them was at fault.
    s.minSubStep = "-1";
    s.maxSubStep = "0";
    auto m = w.Build(dir, s.Text());
    EXPECT_NE(w.out.str().find("minimum sub time step [s] in SurfaceRoutingModel (-1) and maximum sub time step [s] "
                               "in SurfaceRoutingModel (0)"),
              std::string::npos)
        << w.out.str();
}

TEST_F(SurfroutSetup, StatisticsCarryTheirTitlesAndTheModuleName) {
    world.AddInputs();
    SurfroutSection s;
    // A statistic code that makes the module write its files; they are then looked for under the
    // prefix.
    s.statcode = 2001;
    s.prefix = dir.file("");
    auto m = world.Build(dir, s.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    const std::vector<std::pair<const char*, const char*>> files = {
        {"QDSR", "Direct_Discharge_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"QISR", "Interflow_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"QBSR", "Baseflow_Surface_Routing_submodel:SurfaceRoutingModel"},
        {"QGSR", "Total_Runoff_Surface_Routing_submodel:SurfaceRoutingModel"}};
    for (const auto& [label, title] : files) {
        // Read before the module is released: the title lines must already be in the file after
        // the construction, without a step or a flush.
        const std::string text = test::ReadFile(s.prefix + label + ".sta");
        const std::size_t first = text.find('\n');
        ASSERT_NE(first, std::string::npos) << label;
        // Cuts out the second line. With line ends at positions 2 and 6, the text starts at 3 and
        // is 6 - 2 - 1 = 3 characters long.
        EXPECT_EQ(text.substr(first + 1, text.find('\n', first + 1) - first - 1), title) << label;
    }
    m->FreeMemory();
}

// Tracer 1 finds the silting-up storage, tracer 2 does not.
TEST_F(SurfroutSetup, PostInitFindsOrRegistersTheSiltingUpTracerStorages) {
    world.AddInputs();
    for (const char* name : {"_CONC_QD_1_", "_CONC_QI_1_", "_CONC_QD_2_", "_CONC_QI_2_"}) world.AddGrid(name, 0);
    // The value 0.5 marks the grid, so that the end of the test can show that neither PostInit nor
    // the release touched it.
    const int silting = world.AddGrid("concstor_tracer_1_SiltingUpModel", 0.5f);
    auto m = world.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    // Taken before PostInit, so it holds just the grids of the construction; the tracer grids come
    // on top.
    const std::vector<int> own = m->RegisteredGridIndices();

    std::vector<tracer_info> tracers(3);
    for (int t = 1; t <= 2; ++t) {
        tracers[static_cast<std::size_t>(t)].short_name = t == 1 ? "cl_" : "br_";
        tracers[static_cast<std::size_t>(t)].path = dir.file("") + "/";
        tracers[static_cast<std::size_t>(t)].statext = "sta";
        tracers[static_cast<std::size_t>(t)].gridext = "grd";
        tracers[static_cast<std::size_t>(t)].gridcode = 1;
    }
    int error = -1;
    m->PostInit(&error, 2, tracers.data(), world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0) << world.out.str();
    // The base set-up registered storage and flux grids per tracer first.
    const int next = world.Find("concflux_tracer_2_SurfaceRoutingModel") + 1;
    ASSERT_GT(next, 1);
    // The flag needs the storage of every tracer to be found; one registered here is enough to
    // keep it false.
    EXPECT_FALSE(m->GetTracerStorageFlag());
    // The index tells whose grid it is: -1 for a storage found in memory, otherwise the entry this
    // module registered and has to release.
    EXPECT_EQ(m->GetSiltingUpStorageIndex(1), -1);
    EXPECT_EQ(m->GetSiltingUpStorageIndex(2), next);
    const MemoryGrid& g = world.grids[static_cast<std::size_t>(next)];
    EXPECT_EQ(g.internal_name, "concstor_tracer_2_SiltingUpModel");
    EXPECT_EQ(g.file_name, m->GetTracerRecord(2).concstor_file);
    EXPECT_EQ(g.units_digit, 1);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) EXPECT_EQ(g.data[r][c], Outside(r, c) ? kNodata : 0.0f);

    // Exchange arrays: T + 1 rows of n + 1 zeros.
    RunoffArrays qg = m->GetQg();
    // Row 0 is water and rows 1 and 2 are the tracers; within a row, subbasins count from 1.
    for (RunoffArrays a : {qg, m->GetQD(), m->GetQI(), m->GetQIi()}) {
        ASSERT_NE(a, nullptr);
        for (int t = 0; t <= 2; ++t)
            for (int j = 0; j <= world.zones.count; ++j) EXPECT_EQ(a[t][j], 0.0f);
    }

    m->FlushStatistics();
    m->CloseTracerStatistics();
    m->FreeMemory();
    // Only the storage that the module registered goes. The one found for tracer 1 keeps its name
    // and value.
    EXPECT_TRUE(world.grids[static_cast<std::size_t>(next)].internal_name.empty());
    for (int index : own) EXPECT_TRUE(world.grids[static_cast<std::size_t>(index)].internal_name.empty()) << index;
    EXPECT_EQ(world.grids[static_cast<std::size_t>(silting)].internal_name, "concstor_tracer_1_SiltingUpModel");
    EXPECT_EQ(world.grids[static_cast<std::size_t>(silting)].data[2][2], 0.5f);
}

// The counterpart of the mixed case: with one tracer whose storage is in memory, nothing is
// registered, the index stays -1 and the flag is set.
TEST_F(SurfroutSetup, AllSiltingUpStoragesFoundSetTheFlag) {
    world.AddInputs();
    for (const char* name : {"_CONC_QD_1_", "_CONC_QI_1_", "concstor_tracer_1_SiltingUpModel"}) world.AddGrid(name, 0);
    auto m = world.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    std::vector<tracer_info> tracers(2);
    tracers[1].short_name = "cl_";
    tracers[1].path = dir.file("") + "/";
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
    EXPECT_TRUE(m->GetTracerStorageFlag());
    EXPECT_EQ(m->GetSiltingUpStorageIndex(1), -1);
    m->CloseTracerStatistics();
    m->FreeMemory();
}

// Silting-up storages are registered when they are missing, but the concentrations in direct flow
// and interflow are required: without _CONC_QI_1_ the call ends with 33.
TEST_F(SurfroutSetup, PostInitNeedsTheSoilTracerConcentrations) {
    world.AddInputs();
    world.AddGrid("_CONC_QD_1_", 0);
    auto m = world.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    std::vector<tracer_info> tracers(2);
    tracers[1].short_name = "cl_";
    tracers[1].path = dir.file("") + "/";
    int error = 0;
    // Unlike Build, which leaves its code in world.error, PostInit is called directly here, so its
    // exception has to be caught.
    EXPECT_EQ(ThrownCode([&] { m->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize); }),
              33);
    EXPECT_NE(world.out.str().find("_CONC_QI_1_ not found in memory"), std::string::npos);
    // Statistics and grids are closed and released after a failed PostInit too.
    m->CloseTracerStatistics();
    m->FreeMemory();
}

TEST_F(SurfroutSetup, WithoutTracersTheExchangeArraysHoldTheirWaterRow) {
    world.AddInputs();
    // 18 is the number of cells inside, 4 * 5 - 2. The loop below gives code 3 to the first two
    // columns (7 cells) and code 7 to the other three (11 cells).
    world.SetSubbasins({3, 7}, {0.5, 0.5}, 18);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c)
            if (!Outside(r, c)) world.SetZone(r, c, c <= 2 ? 3.0f : 7.0f);
    auto m = world.Build(dir, SurfroutSection{}.Text());
    ASSERT_EQ(world.error, 0) << world.out.str();
    // Before the post-initialisation there is nothing to hand on.
    EXPECT_EQ(ThrownCode([&] { m->GetQg(); }), 57);
    EXPECT_NE(world.out.str().find("Qg (surface routing) not initialized (may be, tracer module not linked? -> "
                                   "programmers error!)\n"),
              std::string::npos);
    int error = -1;
    // Without tracers the tracer table may be null. Row 0 must still be allocated, because it
    // carries the water for subbasins 1 and 2.
    m->PostInit(&error, 0, nullptr, world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0);
    RunoffArrays qg = m->GetQg();
    ASSERT_NE(qg, nullptr);
    for (RunoffArrays a : {qg, m->GetQD(), m->GetQI(), m->GetQIi()}) {
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a[0], nullptr);
        for (int j = 0; j <= 2; ++j) EXPECT_EQ(a[0][j], 0.0f);
    }
    RunoffArrays base = world.Runoff(0);
    m->SetBaseflow(base);
    // The same pointer comes back: the module reads the caller's array, so values written there
    // after SetBaseflow count in later steps.
    EXPECT_EQ(m->GetQBb(), base);
    m->CloseTracerStatistics();
    m->FreeMemory();
}

}  // namespace
}  // namespace tamsel
