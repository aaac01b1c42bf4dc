// The ten sub-models as the run object builds them: switched off they take
// part in every run; switched on they stop the run until they are built.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lateral/gwflow.h"
#include "lateral/irrigate.h"
#include "lateral/surfrout.h"
#include "meteo/expokorr.h"
#include "routing/abfluss.h"
#include "soil/unsatzon.h"
#include "surface/etpetr.h"
#include "surface/interzep.h"
#include "surface/siltingup.h"
#include "surface/snowmod.h"
#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SubModelWorld;
using test::ThrownCode;

using Factory = std::function<std::unique_ptr<teilmodellklasse>(int*, const SubModelArgs&)>;

// One row per sub-model. The tests loop over these rows, so whatever differs between modules
// belongs here: a constructor with extra arguments goes into make, and a check on module-specific
// getters goes into handsOutNothing.
struct Module {
    // Serves as the section name in the control file (in brackets, added by ControlFile), as the
    // name handed to world.Args and as the text expected in the module's first output line. The
    // tests also compare it literally to single out modules, so a renamed row has to be renamed
    // there too.
    const char* name;
    const char* source;  // the name in the module's compile line
    // The common signature hides constructors that differ: the soil, irrigation and groundwater
    // models take one more pointer and the routing takes a number and a pointer, which the lambdas
    // fill with 0 and nullptr.
    Factory make;
    // Whether the module's getters hand out nothing.
    std::function<bool(teilmodellklasse&)> handsOutNothing;
};

// Gets from the base class back to the concrete type, whose getters the base does not offer. The
// cast is to a reference, so a row whose check names a different class than its factory builds
// throws std::bad_cast instead of going on with a null pointer.
template <class T>
T& As(teilmodellklasse& m) {
    return dynamic_cast<T&>(m);
}

// The table is a function-local static: it is built on the first call and lives until the program
// ends, so references into it stay valid. Its order is also the order of the sections in
// ControlFile and of the modules in the loops.
const std::vector<Module>& Modules() {
    static const std::vector<Module> modules = {
        {"radiation_correction", "expokorr",
         [](int* e, const SubModelArgs& a) { return std::make_unique<expokorrklasse>(e, a); },
         [](teilmodellklasse& m) { return As<expokorrklasse>(m).GetRadiationCorrection() == nullptr; }},
        {"evapotranspiration", "etpetr",
         [](int* e, const SubModelArgs& a) { return std::make_unique<verdunstungsmodellklasse>(e, a); },
         [](teilmodellklasse&) { return true; }},
        {"snow_model", "snowmod", [](int* e, const SubModelArgs& a) { return std::make_unique<schneemodellklasse>(e, a); },
         [](teilmodellklasse& m) { return As<schneemodellklasse>(m).GetSnowStorage() == nullptr; }},
        {"interception_model", "interzep",
         [](int* e, const SubModelArgs& a) { return std::make_unique<interzeptionsmodellklasse>(e, a); },
         [](teilmodellklasse&) { return true; }},
        {"SiltingUpModel", "siltingup", [](int* e, const SubModelArgs& a) { return std::make_unique<siltingupclass>(e, a); },
         [](teilmodellklasse&) { return true; }},
        {"unsatzon_model", "unsatzon",
         [](int* e, const SubModelArgs& a) { return std::make_unique<unsatzonmodellklasse>(e, a, nullptr); },
         [](teilmodellklasse& m) {
             auto& u = As<unsatzonmodellklasse>(m);
             // One answer for the whole set: a single pointer that is not null, a file name that
             // is not empty or a read code other than 0 makes the row fail.
             return !u.GetQg() && !u.GetQBb() && !u.GetQD() && !u.GetQI() && !u.GetRiverflowTable() &&
                    u.GetStorageFileName().empty() && u.GetStorageReadCode() == 0;
         }},
        {"SurfaceRoutingModel", "surfrout",
         [](int* e, const SubModelArgs& a) { return std::make_unique<surfaceroutingclass>(e, a); },
         [](teilmodellklasse& m) { return As<surfaceroutingclass>(m).GetQg() == nullptr; }},
        {"irrigation", "irrigate",
         [](int* e, const SubModelArgs& a) { return std::make_unique<irrigationclass>(e, a, nullptr); },
         [](teilmodellklasse& m) { return As<irrigationclass>(m).GetSurfaceWaterDemand() == nullptr; }},
        {"groundwater_flow", "gwflow",
         [](int* e, const SubModelArgs& a) { return std::make_unique<gwflowclass>(e, a, nullptr); },
         [](teilmodellklasse&) { return true; }},
        {"routing_model", "abfluss",
         [](int* e, const SubModelArgs& a) { return std::make_unique<abflussmodellklasse>(e, a, 0, nullptr); },
         [](teilmodellklasse& m) {
             auto& r = As<abflussmodellklasse>(m);
             return !r.GetMaxIrrig() && !r.GetMaxIrrigFromReservoirs() && !r.GetRoutingTarget() && !r.GetAbfrel();
         }},
    };
    return modules;
}

// Writes one three-line section per module, all with the same method. For method 0 the text starts
// "[radiation_correction]\n0\n60\n[evapotranspiration]\n0\n60\n". The third line is the value that
// the radiation tests below vary as the step.
std::string ControlFile(int method) {
    std::string text;
    for (const Module& m : Modules())
        text += std::string("[") + m.name + "]\n" + std::to_string(method) + "\n60\n";
    return text;
}

// GoogleTest builds a new fixture for each test, so directory, output and world start fresh every
// time. Within one test they are shared, which is why loops clear the output and put back what
// they change in the world.
class SubModels : public ::testing::Test {
protected:
    // The directory has to exist beforehand: std::filesystem::is_empty throws for a missing path,
    // and the test of the switched-off modules asks whether this one is still empty.
    SubModels() { std::filesystem::create_directories(dir.file("out")); }
    ScratchDir dir;
    std::ostringstream out;
    // The radiation tests count on cell [1][1] being valid and cell [2][2] lying outside the valid
    // area, so a change to this mask changes what they may expect.
    SubModelWorld world{2, 2, {1, 1, 1, 0}};
};

TEST_F(SubModels, SwitchedOnTheyStopWithTheStagingMessage) {
    const std::string path = dir.write("on.cntrl", ControlFile(1));
    for (const Module& m : Modules()) {
        // The soil model is built up to its post-initialisation, where it
        // stops instead (its own tests).
        if (std::string(m.name) == "unsatzon_model") continue;
        // The routing is built; switched on it needs its whole section
        // (tested with the routing).
        if (std::string(m.name) == "routing_model") continue;
        // The groundwater module is built (its own tests).
        if (std::string(m.name) == "groundwater_flow") continue;
        // The surface routing is built up to its first step, where it stages
        // (tested with the module).
        if (std::string(m.name) == "SurfaceRoutingModel") continue;
        // The radiation correction is built (its own tests).
        if (std::string(m.name) == "radiation_correction") continue;
        // The snow model is built (its own tests).
        if (std::string(m.name) == "snow_model") continue;
        // Interception and silting-up are built (their own tests).
        if (std::string(m.name) == "interception_model" || std::string(m.name) == "SiltingUpModel") continue;
        // The irrigation is built (its own tests).
        if (std::string(m.name) == "irrigation") continue;
        // The evapotranspiration is built (its own tests).
        if (std::string(m.name) == "evapotranspiration") continue;
        out.str("");
        int error = 0;
        auto module = m.make(&error, world.Args(m.name, path, &out));
        EXPECT_EQ(error, 104) << m.name;
        // Switched on, a module prints its compile line first, as its own code will.
        const std::string text = out.str();
        const std::string head = std::string("initializing module ") + m.name + "\nfile " + m.source + ", compiled at ";
        const std::string tail = std::string("module ") + m.name + " is not built in this version; set its method to 0\n";
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        const std::size_t lineEnd = text.find('\n', head.size());
        ASSERT_NE(lineEnd, std::string::npos) << text;
        // The build's own date and time, "Mmm dd yyyy, hh:mm:ss".
        EXPECT_TRUE(std::regex_match(text.substr(head.size(), lineEnd - head.size()),
                                     std::regex(R"([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2})")))
            << text;
        EXPECT_EQ(text.substr(lineEnd + 1), tail) << m.name;
    }
}

// Takes each module through construction, post-initialisation, one time step, closing and freeing.
// The output is compared after construction and again at the end with the same single line, so a
// later call that prints anything fails the test.
TEST_F(SubModels, SwitchedOffTheyDoNothing) {
    const std::string path = dir.write("off.cntrl", ControlFile(0));
    // Entry 0 keeps its defaults and entry 1 is the one filled in, while PostInit is told of one
    // tracer. Its path leads into the out directory, so a statistics file opened there by a
    // switched-off module would be noticed.
    std::vector<tracer_info> tracers(2);
    tracers[1].short_name = "cl_";
    tracers[1].path = dir.file("out") + "/";
    tracers[1].statext = "sta";
    tracers[1].gridext = "grd";
    tracers[1].statcode = 1001;
    for (const Module& m : Modules()) {
        // Output is compared as a whole, so the lines of the previous module have to go first.
        out.str("");
        // Starts at a value that is not success, so the check for 0 shows that the constructor
        // itself sets the code.
        int error = -1;
        auto module = m.make(&error, world.Args(m.name, path, &out));
        EXPECT_EQ(error, 0) << m.name;
        EXPECT_EQ(out.str(), std::string("initializing module ") + m.name + "\n");
        EXPECT_EQ(module->GetMethod(), 0) << m.name;
        EXPECT_EQ(module->ControlFile(), nullptr) << m.name;
        EXPECT_TRUE(m.handsOutNothing(*module)) << m.name;

        // The routing sets up its tracers itself; the others are handed them.
        if (std::string(m.name) != "radiation_correction" && std::string(m.name) != "evapotranspiration") {
            error = -1;
            module->PostInit(&error, 1, tracers.data(), world.stats.data(), kStatisticsTableSize);
            EXPECT_EQ(error, 0) << m.name;
            // Slot 2 is the first one the tests in this file fill themselves. Its name staying
            // empty shows that the module registered no grid there, and since the world is shared
            // by the loop, an entry left by one module would also show up for the next.
            EXPECT_EQ(world.grids[2].internal_name, "") << m.name;
            EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << m.name;
        }
        module->RunTimeStep(12, 15, 3, 2004);
        module->CloseTracerStatistics();
        module->FreeMemory();
        EXPECT_EQ(out.str(), std::string("initializing module ") + m.name + "\n") << m.name;
    }
}

// Calls the operations that only particular modules have, mostly with null pointers. Apart from
// the zone table and the final error code nothing is compared: the point is that each call returns
// without a crash or an exception.
TEST_F(SubModels, OffOperationsOfTheRunObjectAreHarmless) {
    const std::string path = dir.write("off.cntrl", ControlFile(0));
    int error = -1;
    verdunstungsmodellklasse etp(&error, world.Args("evapotranspiration", path, &out));
    etp.SetRadiationCorrection(nullptr);
    etp.SetSnowStorage(nullptr);
    etp.CalcPotentialETP(12, 1, 1, 2000);
    etp.CalcSnowEvaporation(12, 1, 1, 2000);
    etp.SumRealETP(12, 1, 1, 2000);
    etp.FlushStatistics();
    unsatzonmodellklasse soil(&error, world.Args("unsatzon_model", path, &out), nullptr);
    soil.ComputeMaxPumping();
    soil.ApplyExternalGWTable(60);
    soil.FlushOutputs();
    EXPECT_EQ(soil.GetZoneTable(), &world.zones);  // off: the run's table passes on
    abflussmodellklasse routing(&error, world.Args("routing_model", path, &out), 0, nullptr);
    routing.SetRunoffArrays(nullptr);
    routing.InitRouting();
    routing.SetIrrigationDemand(nullptr);
    routing.SetRiverflowTable(nullptr);
    routing.SetStorageFile("", 0);
    routing.FlushOutputs();
    irrigationclass irrigation(&error, world.Args("irrigation", path, &out), nullptr);
    irrigation.SetRiverflowTable(nullptr);
    irrigation.SetQgArray(nullptr);
    irrigation.LinkTracerStorages();
    irrigation.SetMaxIrrigation(nullptr, nullptr);
    irrigation.SetRoutingTarget(nullptr);
    irrigation.SetAbfrel(nullptr);
    irrigation.FlushStatistics();
    EXPECT_EQ(error, 0) << out.str();
}

// With a step of 1440 the constructor registers a night grid in the next free slot, the time step
// copies the temperature into it and FreeMemory gives the slot back. With 720 no such grid
// appears. The daily case runs first, so the second round also needs the slot to have been
// released.
TEST_F(SubModels, RadiationCorrectionOffKeepsANightTemperatureForDailySteps) {
    // This is an alias, not a copy: writing to temperature also changes the zone rows of the
    // world.
    float** temperature = world.zoneRows.data();  // any grid of the model geometry
    world.grids[2].data = temperature;
    world.grids[2].internal_name = "temperature";
    for (const char* step : {"1440", "720"}) {
        const std::string path =
            dir.write("radiation.cntrl", std::string("[radiation_correction]\n0\n") + step + "\n");
        int error = -1;
        expokorrklasse r(&error, world.Args("radiation_correction", path, &out));
        ASSERT_EQ(error, 0) << out.str();
        if (std::string(step) == "720") {
            EXPECT_EQ(world.grids[3].internal_name, "");  // the temperature itself serves
            continue;
        }
        // A reference to the slot itself, so the checks after the time step see the new values
        // without fetching the grid again.
        const MemoryGrid& night = world.grids[3];
        ASSERT_EQ(night.internal_name, "temperature_night");
        EXPECT_EQ(night.file_name, "$$temperature_night$$");
        // Before the first step the valid cell holds 0 and the invalid one already holds nodata,
        // so the 7.5 found later can only come from the time step.
        EXPECT_EQ(night.data[1][1], 0);
        EXPECT_EQ(night.data[2][2], SubModelWorld::kNodata);
        temperature[1][1] = 7.5f;
        r.RunTimeStep(24, 1, 1, 2000);
        EXPECT_EQ(night.data[1][1], 7.5f);
        EXPECT_EQ(night.data[2][2], SubModelWorld::kNodata);  // outside the valid columns
        r.FreeMemory();
        EXPECT_EQ(world.grids[3].internal_name, "");
        // Puts back the zone value overwritten through the alias, because the next round builds
        // its module on the same world.
        temperature[1][1] = 1;
    }
}

// Slot 2 holds the temperature and Occupy takes the slots from 3 on, so the night grid finds no
// room. The step has to be 1440, since a shorter one such as 720 asks for no night grid. The
// failure comes back through the error code, not as an exception.
TEST_F(SubModels, RadiationCorrectionOffWithAFullGridTableIs12) {
    world.grids[2].data = world.zoneRows.data();
    world.grids[2].internal_name = "temperature";
    world.Occupy(3, gridmaxanzahl - 1);
    const std::string path = dir.write("radiation.cntrl", "[radiation_correction]\n0\n1440\n");
    int error = -1;
    expokorrklasse r(&error, world.Args("radiation_correction", path, &out));
    EXPECT_EQ(error, 12);
    EXPECT_EQ(out.str(),
              "initializing module radiation_correction\n"
              "kein freies Grid mehr fuer Tnacht, gridmaxanzahl hoeher als 500 setzen!\n");
}

// Both modules that read the lake section are built with method 0 and must still react to it in
// the same way, each in its own InitLakeModel call.
TEST_F(SubModels, LakeSectionIsReadWhetherTheModuleIsOnOrOff) {
    // The two flags say which grids the world offers, code is what ThrownCode must return, and
    // each % in message stands for the name of the module under test.
    struct Case {
        const char* lake;
        bool lakeGrid;
        bool pondGrid;
        int code;
        const char* message;
    };
    // Without a lake grid the section may be missing altogether and a warning is enough. With a
    // lake grid the section is required (17 if it is absent). Lake method 0 then does without a
    // pond grid, while method 1 without one ends in 28.
    const Case cases[] = {
        {"", false, false, 0, "WARNING --> no LAKE-grid was found in %\nLake modelling is switched off for %.\n"},
        {"[lake_model]\n0\n", true, false, 0, ""},
        {"[lake_model]\n1\n1\n0.1\n0.01\n", true, true, 0, ""},
        {"[lake_model]\n1\n1\n0.1\n0.01\n", true, false, 28, "LAKE-grid was found, but no POND-Grid"},
        {"", true, false, 17, "error in control file, [lake_model](EOF)not found!\n"},
    };
    for (const Case& c : cases) {
        // A new world per case, used instead of the fixture's, so that grids entered for one case
        // are not found by the next.
        SubModelWorld w{2, 2, {1, 1, 1, 0}};
        if (c.lakeGrid) {
            w.grids[2].data = w.zoneRows.data();
            w.grids[2].internal_name = "lake_codes";
        }
        if (c.pondGrid) {
            w.grids[3].data = w.zoneRows.data();
            w.grids[3].internal_name = "ponding_storage_top";
        }
        const std::string path =
            dir.write("lake.cntrl", std::string("[evapotranspiration]\n0\n60\n[snow_model]\n0\n60\n") + c.lake);
        int error = -1;
        verdunstungsmodellklasse etp(&error, w.Args("evapotranspiration", path, &out));
        schneemodellklasse snow(&error, w.Args("snow_model", path, &out));
        ASSERT_EQ(error, 0);
        for (const std::string name : {"evapotranspiration", "snow_model"}) {
            out.str("");
            // The cast gives both branches of the conditional the common base type. The base
            // reference is enough for ControlFile, whereas InitLakeModel is called on the concrete
            // objects.
            teilmodellklasse& module = name == "snow_model" ? static_cast<teilmodellklasse&>(snow) : etp;
            const int code = ThrownCode([&] {
                if (name == "snow_model")
                    snow.InitLakeModel("[lake_model]");
                else
                    etp.InitLakeModel("[lake_model]");
            });
            EXPECT_EQ(code, c.code) << name << " " << c.lake;
            // Only a call that went through is held to having let go of the control file; after a
            // throw nothing is asked about it.
            if (code == 0) {
                EXPECT_EQ(module.ControlFile(), nullptr) << name;
            }
            std::string expected = c.message;
            // Replaces one % per round until none is left, which ends because the module names
            // contain no %. The first case has two, giving "found in snow_model" and "switched off
            // for snow_model".
            for (std::size_t p; (p = expected.find('%')) != std::string::npos;) expected.replace(p, 1, name);
            EXPECT_NE(out.str().find(expected), std::string::npos) << out.str();
        }
    }
}

// The lake section is switched on by its first value, 1, and carries 3 as its second, where 1 and
// 2 are allowed. Both a lake grid and a pond grid are supplied, so that a missing grid is not what
// stops the call.
TEST_F(SubModels, EvapotranspirationRefusesAWrongLakeInitializationMethod) {
    world.grids[2].data = world.zoneRows.data();
    world.grids[2].internal_name = "lake_codes";
    world.grids[3].data = world.zoneRows.data();
    world.grids[3].internal_name = "ponding_storage";
    const std::string path = dir.write("lake.cntrl", "[evapotranspiration]\n0\n60\n[lake_model]\n1\n3\n0.1\n0.01\n");
    int error = -1;
    verdunstungsmodellklasse etp(&error, world.Args("evapotranspiration", path, &out));
    // Drops the constructor's line, because the error text is compared in full, frame and blank
    // lines included.
    out.str("");
    EXPECT_EQ(ThrownCode([&] { etp.InitLakeModel("[lake_model]"); }), 211);
    EXPECT_EQ(out.str(),
              "\n\n=======================================\n!!!! ERROR !!!! \n\n "
              "Error in initialization method for [lake_model].\n"
              "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0."
              "\n\n=======================================\n");
}

}  // namespace
}  // namespace tamsel
