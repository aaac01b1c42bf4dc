// Construction of the soil model: section values, per-subbasin parameters,
// looked-up and registered grids, statistics, point files, label and glaciers.
#include "soil/unsatzon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "control/irrigation_table.h"
#include "control/landuse_table.h"
#include "tests/soil/soil_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SoilSection;
using test::SoilWorld;
// Nodata value of the world's grids, for cells outside the soil zones and for absent land use.
constexpr float kNo = test::SubModelWorld::kNodata;

// 3 x 4 cells: the run's zone grid leaves out (1, 4) and (3, 1); the soil
// zones are codes 0, 1 and 2.
SoilWorld World(int layers = 10) {
    // Row by row the valid columns are 1 to 3, 1 to 4 and 2 to 4.
    const std::vector<int> inside = {1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1};
    // Cell (3, 4) is valid for the run but has no soil zone, so tests can tell the two reasons for
    // skipping a cell apart. Nine soil cells remain: two of code 0, three of code 1 and four of
    // code 2. In ascending order these codes become subbasins 1, 2 and 3.
    const std::vector<float> zones = {0, 0, 1, kNo, 1, 1, 2, 2, kNo, 2, 2, kNo};
    SoilWorld w(3, 4, inside, zones, layers);
    w.AddStandIns();
    return w;
}

SoilSection Section(const ScratchDir& dir) {
    SoilSection s;
    // The section text puts this prefix directly before each name, so the slash at the end is
    // needed. The storage file and the substeps files do not get the prefix.
    s.pointDir = dir.path().string() + "/";
    // Only the largest code, 2, is listed; codes 0 and 1 inherit its column. Each of the six
    // parameters is 1.
    s.block = "2\n1\n1\n1\n1\n1\n1\n";
    return s;
}

// Tells whether the module treats the cell as soil: it must lie in the valid columns of its row
// and have a soil zone. Cell (3, 4) passes the first condition but not the second.
bool IsSoilCell(const SoilWorld& w, int r, int c) {
    const ColumnRange& range = w.ranges[static_cast<std::size_t>(r)];
    const float* zone = w.grids[static_cast<std::size_t>(w.Find("zonegrid_soilmodel"))].data[r];
    return c >= range.first && c <= range.last && zone[c] > kNo;
}

// With method 0 the constructor stops reading after the time step and registers nothing. The
// getters then return null, and PostInit and FreeMemory must still work on such a module.
TEST(SoilModel, SwitchedOffReadsNothingAfterTheTimeStep) {
    ScratchDir dir;
    SoilWorld w = World();
    const int free = w.FirstFree();
    // The last line would be an error in the control file if it were read as the soil method.
    auto m = w.Build(dir, "[unsatzon_model]\n0\n60\nnot a number\n");
    EXPECT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(w.out.str(), "initializing module unsatzon_model\n");
    // The first free entry has not moved, so no grid was registered.
    EXPECT_EQ(w.FirstFree(), free);
    EXPECT_EQ(m->GetQg(), nullptr);
    EXPECT_EQ(m->GetQD(), nullptr);
    EXPECT_EQ(m->GetQI(), nullptr);
    EXPECT_EQ(m->GetQBb(), nullptr);
    EXPECT_EQ(m->GetRiverflowTable(), nullptr);
    EXPECT_EQ(m->GetGlacierFlags(), nullptr);
    EXPECT_EQ(m->GetStorageReadCode(), 0);
    int error = -1;
    m->PostInit(&error, 0, nullptr, w.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 0);
    m->FreeMemory();
}

// Gives the values of the section distinct settings, reads them back through the getters and then
// takes the module through PostInit and one time step, the order a run needs.
TEST(SoilModel, SectionValuesAreKeptAndTheFirstStepRuns) {
    ScratchDir dir;
    // The storage file and the substeps files have relative names here, so they belong to the
    // scratch directory.
    test::WorkingDirectory here(dir.path());
    SoilWorld w = World();
    SoilSection s = Section(dir);
    // Read code 2 takes the groundwater table from the GWSTAND grid.
    w.WriteGrid(dir, "grid8.asc", [](int, int) { return -0.5f; });
    // Method 3 also makes the constructor read the substeps lines at the end of the section, where
    // the minimum step of 12.5 comes from.
    s.soilMethod = 3;
    s.surfaceWater = 2;
    s.kSatClay = "2.5e-9";
    s.iniGwLevel = "3";
    s.readCode = 2;
    s.storageFile = "run.storage";
    s.substeps = "12.5\nsubsteps.sta 0\nsubsteps.asc\n0\n";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(m->GetSoilMethod(), 3);
    EXPECT_EQ(m->GetKSatClay(), 2.5e-9);
    EXPECT_EQ(m->GetIniGwLevel(), 3);
    EXPECT_EQ(m->GetMinStep(), 12.5);
    EXPECT_EQ(m->StorageReadCode, 2);
    EXPECT_EQ(m->GetStorageReadCode(), 2);
    EXPECT_EQ(m->GetStorageFileName(), "run.storage");
    // INFILT is the last of the sixteen statistics, and grid24 below is the last grid pair. If a
    // line had been skipped or read twice before them, these names would be shifted.
    EXPECT_EQ(m->GetStatisticsKey(unsatzonmodellklasse::kINFILT).file, dir.path().string() + "/INFILT.sta");
    EXPECT_EQ(m->GetGridKey(unsatzonmodellklasse::kIRRIG).file, dir.path().string() + "/grid24.asc");
    EXPECT_EQ(m->GetPointFileName(unsatzonmodellklasse::kInterflow), dir.path().string() + "/interflow.txt");
    EXPECT_EQ(m->GetLayerCount(), 10);
    // The world fills the layer lists of entry 1 only; after construction entry 0 has to show the
    // same number of layers.
    EXPECT_EQ(w.soil[0].LayerCount, 10);
    const std::string out = w.out.str();
    // Position 0 means that the output begins with these lines.
    EXPECT_EQ(out.find("initializing module unsatzon_model\nfile unsatzon, compiled at "), 0u) << out;
    EXPECT_NE(out.find("ranking zones from soilzones.asc for unsatzon_model\n"), std::string::npos);

    int error = -1;
    m->PostInit(&error, 0, nullptr, w.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 0) << w.out.str();
    // Without a land-use table every land-use layer is absent.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) w.Grid("landuse1")[r][c] = kNo;
    // The step has to get through with no land use on any cell, and without throwing an error
    // code.
    EXPECT_EQ(test::ThrownCode([&] { m->RunTimeStep(1, 1, 1, 2004); }), 0) << w.out.str();
    m->FreeMemory();
}

// Reads one value per subbasin and checks the conversion. The first two parameters are raised to
// at least 0.001 and multiplied by 60. The recession constant is stored as its reciprocal. Element
// 0 of every list stays 0, because subbasins count from 1.
TEST(SoilModel, StorageConstantsInMinutesAndTheRecessionAsItsReciprocal) {
    ScratchDir dir;
    SoilWorld w(1, 3, {1, 1, 1}, {1, 2, 3});
    w.AddStandIns();
    SoilSection s = Section(dir);
    // The columns belong to codes 1, 2 and 3. After the three values of the last line the rest of
    // the line is free text and is not read as a value.
    s.block = "1 2 3\n0.0005 0.001 2\n-1 0 1.5\n1 2 3\n4 -1 0\n5 6 7\n0.1 0.2 0.3 free text\n";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // 0.0005 is raised to 0.001 and gives 0.06, 0.001 gives 0.06 as well, and 2 gives 120.
    EXPECT_EQ(m->GetKelsqd(), (std::vector<float>{0, 0.06f, 0.06f, 120}));
    // Negative and zero values are raised to the same lower limit, so -1 and 0 both become 0.06;
    // 1.5 becomes 90.
    EXPECT_EQ(m->GetKelsqi(), (std::vector<float>{0, 0.06f, 0.06f, 90}));
    EXPECT_EQ(m->GetChannelNetworkDensity(), (std::vector<float>{0, 1, 2, 3}));
    const float inf = std::numeric_limits<float>::infinity();
    // 4 gives 1 / 4. A negative constant gives 0, and 0 gives infinity, as a floating-point
    // division by zero does.
    EXPECT_EQ(m->GetKelsqlat(), (std::vector<float>{0, 0.25f, 0, inf}));
    EXPECT_EQ(m->GetBaseflowMaximum(), (std::vector<float>{0, 5, 6, 7}));
    EXPECT_EQ(m->GetSnowRunoffFraction(), (std::vector<float>{0, 0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(m->GetSubbasinCodes(), (std::vector<float>{0, 1, 2, 3}));
    m->FreeMemory();
}

// Codes 1 and 2 are not listed and take the column of code 3 after its conversion. Converting a
// second time would show at once: 120 would become 7200, and 0.25 would turn back into 4.
TEST(SoilModel, InheritedSubbasinsTakeTheConvertedColumn) {
    ScratchDir dir;
    SoilWorld w(1, 3, {1, 1, 1}, {1, 2, 3});
    w.AddStandIns();
    SoilSection s = Section(dir);
    s.block = "3\n2\n0\n1\n4\n1\n0\n";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(m->GetKelsqd(), (std::vector<float>{0, 120, 120, 120}));
    EXPECT_EQ(m->GetKelsqi(), (std::vector<float>{0, 0.06f, 0.06f, 0.06f}));
    EXPECT_EQ(m->GetKelsqlat(), (std::vector<float>{0, 0.25f, 0.25f, 0.25f}));
    m->FreeMemory();
}

// One change to a valid section, the error code it must lead to and the texts that must all occur
// in the output. The change is a plain function pointer, so the lambdas in the table can't capture
// anything.
struct FaultCase {
    const char* name;
    void (*change)(SoilSection&);
    int code;
    std::vector<std::string> messages;
};

TEST(SoilModel, SectionFaults) {
    const std::string hint = "\npossible error by using the same parameters\n";
    // The control cell is checked against the valid columns of its row and not just the grid
    // width. Row 1 ends at column 3 and row 3 begins at column 2, so "1 4" and "3 1" are refused,
    // although the message names the full width 1 to 4.
    const FaultCase cases[] = {
        {"unreadable k_sat of clay", [](SoilSection& s) { s.kSatClay = "clay"; }, 17,
         {"  Next line in Tamsel control file: clay\n", "error in control file,  k_sat. for clay  unsatzon_modelnot found!\n"}},
        {"unreadable statistics code", [](SoilSection& s) { s.pointDir += "x y\n"; }, 17,
         {"error in control file, name of the QDRAINstatfiles in unsatzon_modelnot found!\n"}},
        {"row beyond the grid", [](SoilSection& s) { s.control = "4 1"; }, 8,
         {"in modul unsatzon_model:\nrow index (4) for output-cell must be between 1 and 3 \n"}},
        {"row 0 with a column", [](SoilSection& s) { s.control = "0 5"; }, 9,
         {"in modul unsatzon_model:\ncolumn index (5) for output-cell must be between 1 and 4 \nall other cells in this "
          "row are nodata!\n"}},
        {"column outside the valid ones of its row", [](SoilSection& s) { s.control = "1 4"; }, 9,
         {"column index (4) for output-cell must be between 1 and 4 \n"}},
        {"column left of the valid ones of its row", [](SoilSection& s) { s.control = "3 1"; }, 9,
         {"column index (1) for output-cell"}},
        {"a negative row checks the column against 0..0", [](SoilSection& s) { s.control = "-1 2"; }, 9,
         {"column index (2) for output-cell"}},
        {"soil method 4", [](SoilSection& s) { s.soilMethod = 4; }, 91,
         {"in modul unsatzon_model:\ninvalid method (4)\npossible values are:\n 2 for Finite Differences with fixed "
          "timestep\n 3 for Finite Differences with dynamically calculated timestep\n\n"}},
        {"a code of the block on no cell", [](SoilSection& s) { s.block = "1 5 2\n1 1 1\n"; }, 10,
         {"error! there is no code 5 (from ", ") for a subbasin in unsatzon_model" + hint}},
        {"a word as second kelsqi value", [](SoilSection& s) { s.block = "1 2\n1 1\n1 word\n"; }, 10,
         {"\n-----------------error------------\nerror reading kelsqi[2] for unsatzon_model" + hint}},
        {"channel network density unreadable", [](SoilSection& s) { s.block = "2\n1\n1\nx\n"; }, 10,
         {"error reading channel network density[0] for unsatzon_model" + hint}},
        {"unreadable storage read code", [](SoilSection& s) { s.block = "2\n1\n1\n1\n1\n1\n1\nx\n"; }, 17,
         {"error in control file, read control parameter for storage grids for unsatzon_modelnot found!\n"}},
        {"substeps missing with soil method 3", [](SoilSection& s) {
             // The substeps lines are read with method 3 only, so the method has to change along
             // with the text. The section then ends after the storage file name, and the minimum
             // step is the first value missing.
             s.soilMethod = 3;
             s.substeps = "";
         },
         17, {"error in control file, minimum dynamic time step in secounds unsatzon_modelnot found!\n"}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SoilWorld w = World();
        const int free = w.FirstFree();
        SoilSection s = Section(dir);
        // Applied after the file prefix is set, because one case extends it. With "x y" and a line
        // break appended, the first statistics line ends in "x y", so that y stands where the code
        // is expected.
        c.change(s);
        auto m = w.Build(dir, s.Text());
        EXPECT_EQ(w.error, c.code) << w.out.str();
        for (const std::string& message : c.messages)
            EXPECT_NE(w.out.str().find(message), std::string::npos) << w.out.str();
        // Whichever fault it is, the grid table must be left with the same first free entry as
        // before.
        EXPECT_EQ(w.FirstFree(), free);
        m->FreeMemory();
    }
}

// Row -1 with column 0 is accepted, since the column is checked against 0..0, and then works like
// "0 0": no point file is created and no buffer is allocated.
TEST(SoilModel, ANegativeControlRowSwitchesThePointFilesOff) {
    for (const char* control : {"-1 0", "0 0"}) {
        SCOPED_TRACE(control);
        ScratchDir dir;
        SoilWorld w = World();
        SoilSection s = Section(dir);
        s.control = control;
        auto m = w.Build(dir, s.Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "otherdata.txt", "etr.txt", "interflow.txt"})
            EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
        // The theta buffer stands for the point buffers: without a control cell there is nothing
        // to collect.
        EXPECT_FALSE(m->GetPointBuffer(unsatzonmodellklasse::kThetaFile).Allocated());
        m->FreeMemory();
    }
}

TEST(SoilModel, EveryRequiredGridIsLookedUpInItsOrder) {
    // Listed in the order in which the constructor looks them up.
    const char* required[] = {"landuse1",          "root_depth1",        "vegetation_coverage_degree1",
                              "pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                              "real_transpiration1", "potential_evaporation", "real_evaporation",
                              "slope_angle",        "soil_types"};
    // Each grid renamed in turn: the constructor names it and no later one.
    for (const char* name : required) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        SoilWorld w = World();
        // The entry stays occupied under another name. Neither the positions of the other grids
        // nor the first free entry change.
        w.grids[static_cast<std::size_t>(w.Find(name))].internal_name = std::string("x") + name;
        auto m = w.Build(dir, Section(dir).Text());
        EXPECT_EQ(w.error, 33);
        EXPECT_NE(w.out.str().find(std::string(name) + " not found in memory,\nThese data are needed within "
                                                        "unsatzon_model"),
                  std::string::npos)
            << w.out.str();
        // The first and the last occurrence are the same, so the message appears once: the
        // constructor stops at the first grid it can't find.
        EXPECT_EQ(w.out.str().find("not found in memory"), w.out.str().rfind("not found in memory"));
        m->FreeMemory();
    }
    // Grids that are needed only when their switch in the section is 1. The world has none of
    // them, so turning a switch on must lead to error 33.
    const struct {
        const char* name;
        void (*change)(SoilSection&);
        const char* grid;
    } features[] = {
        {"ponding", [](SoilSection& s) { s.pond = 1; }, "max_ponding_storage"},
        {"drainage", [](SoilSection& s) { s.drainage = 1; }, "drainage_depth"},
        {"clay", [](SoilSection& s) { s.clay = 1; }, "clay_depth"},
    };
    for (const auto& f : features) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        SoilWorld w = World();
        SoilSection s = Section(dir);
        f.change(s);
        auto m = w.Build(dir, s.Text());
        EXPECT_EQ(w.error, 33);
        EXPECT_NE(w.out.str().find(std::string(f.grid) + " not found in memory"), std::string::npos) << w.out.str();
        m->FreeMemory();
    }
}

TEST(SoilModel, WaterInputIsTheFirstOfThroughfallSnowOutflowAndPrecipitation) {
    ScratchDir dir;
    SoilWorld w = World();
    // The world has neither throughfall nor snow outflow, so precipitation is the last candidate
    // left. Without it the constructor has no water input, and the message must name all three
    // grids.
    w.grids[static_cast<std::size_t>(w.Find("precipitation"))].internal_name = "rain";
    auto m = w.Build(dir, Section(dir).Text());
    EXPECT_EQ(w.error, 33);
    for (const char* name : {"throughfall0", "snowcover_outflow", "precipitation"})
        EXPECT_NE(w.out.str().find(name), std::string::npos) << w.out.str();
    m->FreeMemory();
}

// A land use with two layers in the multilayer table makes the grids of the second layer
// necessary, while the world has those of the first layer only.
TEST(SoilModel, SecondLanduseLayerIsRequiredWithAMultilayerTable) {
    ScratchDir dir;
    SoilWorld w = World();
    std::vector<multilayer_landuse_entry> multilayer(2);
    // Entry 0 is the head of the table; the land use with its two layers is entry 1.
    multilayer[0].Code = 1;
    multilayer[1].LayerCount = 2;
    const std::string path = dir.write("soil.cntrl", Section(dir).Text());
    // Build passes no multilayer table, so the arguments are put together here and the module is
    // constructed directly.
    SubModelArgs a = w.Args("unsatzon_model", path, &w.out);
    a.soil = w.soil.data();
    a.multilayer = multilayer.data();
    int error = 0;
    unsatzonmodellklasse m(&error, a, nullptr);
    EXPECT_EQ(error, 33);
    EXPECT_NE(w.out.str().find("landuse2 not found in memory"), std::string::npos) << w.out.str();
    m.FreeMemory();
}

// The flow times are optional. Without the grid the construction succeeds with a warning; with it
// the warning is absent and the label gets its "+ft," part.
TEST(SoilModel, FlowTimesMissingGivesTheWarning) {
    const std::string warning =
        "\n------------------------------------------------------------------------\n\nACHTUNG! Es wurde kein "
        "Fliesszeitengrid fuer den Landoberflaechenabfluss\neinglesen.";
    for (bool withFlowTimes : {false, true}) {
        ScratchDir dir;
        SoilWorld w = World();
        if (withFlowTimes) w.AddGrid("flow_times", 3600);
        auto m = w.Build(dir, Section(dir).Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        // Both sides are truth values: the warning must be found exactly when the grid is missing.
        EXPECT_EQ(w.out.str().find(warning) != std::string::npos, !withFlowTimes) << w.out.str();
        EXPECT_EQ(m->GetVariantLabel(), withFlowTimes ? "+ft," : "");
        m->FreeMemory();
    }
}

// Order of the state grids when the module sets up the initial state itself. The ponding storage
// is among them only with ponding switched on.
const std::vector<std::string> kStateByBuild = {"groundwater_distance", "geodetic_heads",   "theta",
                                                "hydraulic_heads",      "ponding_storage",  "baseflow",
                                                "groundwater_level",    "Theta_in_GWLEVEL"};
// The same eight grids in the order in which they are read with read code 3. The positions differ,
// so they have to be found by name and not by a fixed offset.
const std::vector<std::string> kStateByFiles = {"theta",              "geodetic_heads",   "hydraulic_heads",
                                                "groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL",
                                                "baseflow",           "ponding_storage"};

// Switches on ponding, drainage and the dynamic time step so that their extra grids are registered
// too. The whole sequence is compared, since a grid added, dropped or moved in the constructor
// shifts all entries behind it.
TEST(SoilModel, GridsAreRegisteredOnConsecutiveEntriesInTheirOrder) {
    std::vector<std::string> all = kStateByBuild;
    for (const char* n : {"q_down", "SB_1_grid", "MeanThetaInRootZone", "GWTableExtern", "Balance", "tangens_beta",
                          "SB_2_grid", "macropore_infiltration", "number_of_substeps", "ROOTgrid",
                          "groundwater_recharge", "Capillar_Uprise", "Percolation", "directflow", "interflow",
                          "_oldDELTAGW_", "infiltration_excess", "infiltration_saturation", "drainage_flow",
                          "drainage_level"})
        all.push_back(n);
    // Eight state grids and the twenty named above.
    ASSERT_EQ(all.size(), 28u);

    ScratchDir dir;
    SoilWorld w = World();
    w.AddGrid("max_ponding_storage", 0.5f);
    w.AddGrid("drainage_depth", 1);
    w.AddGrid("drainage_distance", 10);
    // Taken after the input grids were added, so that it is the entry of the module's first own
    // grid.
    const int first = w.FirstFree();
    SoilSection s = Section(dir);
    s.pond = 1;
    s.drainage = 1;
    s.soilMethod = 3;
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // NamesFrom stops at the first free entry. Equality therefore also shows that there is no gap
    // in the sequence and that no further grid follows directly.
    EXPECT_EQ(w.NamesFrom(first), all);
    // Write codes and file names from the grid pairs; the others by name.
    const MemoryGrid& theta = w.grids[static_cast<std::size_t>(w.Find("theta"))];
    EXPECT_EQ(theta.file_name, dir.path().string() + "/grid4.asc");
    EXPECT_EQ(theta.layers, 10);
    EXPECT_NE(theta.layered, nullptr);
    EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("baseflow"))].file_name, dir.path().string() + "/grid17.asc");
    EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("number_of_substeps"))].file_name, "substeps.asc");
    // A grid without a file pair in the section uses its internal name as the file name.
    EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("Balance"))].file_name, "Balance");
    // Method 3 leaves no mark in the label; only drainage and ponding do.
    EXPECT_EQ(m->GetVariantLabel(), "+dr,+po,");

    // Released: every entry free again.
    m->FreeMemory();
    // FreeMemory must give back every entry the module took, or a later module would find fewer
    // free ones.
    EXPECT_EQ(w.FirstFree(), first);
    EXPECT_TRUE(w.NamesFrom(first).empty());
}

// With read code 3 the state comes from files. These grids must still be registered ahead of the
// others, with q_down directly behind the eighth.
TEST(SoilModel, StateGridsFromFilesComeFirstInTheirReadOrder) {
    ScratchDir dir;
    SoilWorld w = World();
    w.AddGrid("max_ponding_storage", 0.5f);
    const int first = w.FirstFree();
    SoilSection s = Section(dir);
    s.pond = 1;
    s.readCode = 3;
    test::WorkingDirectory here(dir.path());
    // Pairs 4 to 6 are read with their layers and so need the layered binary format. The five
    // pairs below are plain ASCII grids, which makes eight files for eight state grids.
    for (int pair : {4, 5, 6}) w.WriteStack(dir, "grid" + std::to_string(pair) + ".asc", 10, [](int, int, int) { return 0.3f; });
    for (int pair : {8, 9, 11, 17, 20})
        w.WriteGrid(dir, "grid" + std::to_string(pair) + ".asc", [](int, int) { return 1.0f; });
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    const std::vector<std::string> names = w.NamesFrom(first);
    // Stops here if there are too few names, because the lines below reach up to the ninth.
    ASSERT_GE(names.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8), kStateByFiles);
    EXPECT_EQ(names[8], "q_down");
    m->FreeMemory();
}

// An irrigation table adds four grids in the middle of the sequence. It also makes the grid of
// irrigation codes necessary, which the second part leaves out.
TEST(SoilModel, IrrigationGridsFollowTheRootZoneGrid) {
    std::vector<irrigation_entry> irrigation(2);
    irrigation[0].code = 1;
    {
        ScratchDir dir;
        SoilWorld w = World();
        w.AddGrid("irrigation_codes", 1);
        const int first = w.FirstFree();
        auto m = w.Build(dir, Section(dir).Text(), irrigation.data());
        ASSERT_EQ(w.error, 0) << w.out.str();
        const std::vector<std::string> names = w.NamesFrom(first);
        // seven state grids without ponding
        ASSERT_GE(names.size(), 14u);
        // The seven state grids take positions 0 to 6, so positions 7 to 13 hold the next seven
        // names.
        EXPECT_EQ(std::vector<std::string>(names.begin() + 7, names.begin() + 14),
                  (std::vector<std::string>{"q_down", "SB_1_grid", "MeanThetaInRootZone", "irrigation_amounts",
                                            "Max_Pumping", "SBLOW_grid", "SBHIGH_grid"}));
        EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("irrigation_amounts"))].file_name,
                  dir.path().string() + "/grid24.asc");
        EXPECT_EQ(m->GetVariantLabel(), "+ir,");
        m->FreeMemory();
    }
    {
        ScratchDir dir;
        SoilWorld w = World();
        // The table is given but the world has no irrigation codes, so the look-up must fail with
        // error 33.
        auto m = w.Build(dir, Section(dir).Text(), irrigation.data());
        EXPECT_EQ(w.error, 33);
        EXPECT_NE(w.out.str().find("irrigation_codes not found in memory"), std::string::npos) << w.out.str();
        m->FreeMemory();
    }
}

// Compares every cell with what IsSoilCell says: 0 on the nine soil cells and nodata on the other
// three, among them (3, 4), which is valid for the run but has no soil zone.
TEST(SoilModel, RegisteredGridsHoldZeroOnSoilCellsAndNodataElsewhere) {
    ScratchDir dir;
    SoilWorld w = World(4);
    auto m = w.Build(dir, Section(dir).Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // The state grids hold the initial state; these start at 0.
    for (const char* name : {"q_down", "directflow", "tangens_beta"}) {
        SCOPED_TRACE(name);
        const MemoryGrid& g = w.grids[static_cast<std::size_t>(w.Find(name))];
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                const float expected = IsSoilCell(w, r, c) ? 0.0f : kNo;
                EXPECT_EQ(g.data[r][c], expected) << r << "," << c;
                // Runs only for grids that have layers, and starts at layer 1; layer 0 is not
                // checked.
                for (int k = 1; g.layered && k <= 4; ++k) EXPECT_EQ(g.layered[r][c][k], expected) << r << "," << c;
            }
        }
    }
    // These two grids hold 0 on all twelve cells, also where there is no soil.
    for (const char* name : {"GWTableExtern", "Balance"}) {
        const MemoryGrid& g = w.grids[static_cast<std::size_t>(w.Find(name))];
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) EXPECT_EQ(g.data[r][c], 0.0f) << name;
    }
    m->FreeMemory();
}

// The capacity is given in metres and converted in place, 0.5 to 500. Only soil cells are
// converted, so the input grid holds both units afterwards, and code must not read the cells
// without soil as millimetres.
TEST(SoilModel, PondingCapacityInMillimetresOnEverySoilCell) {
    ScratchDir dir;
    SoilWorld w = World();
    const int pond = w.AddGrid("max_ponding_storage", 0.5f);
    SoilSection s = Section(dir);
    s.pond = 1;
    // Asks for every statistic at once. Whether a file appears then depends only on whether its
    // process is switched on: ponding is, drainage is not.
    s.statcode = 2001;
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    float** g = w.grids[static_cast<std::size_t>(pond)].data;
    EXPECT_EQ(g[1][1], 500.0f);  // code 0
    EXPECT_EQ(g[1][3], 500.0f);
    EXPECT_EQ(g[3][3], 500.0f);
    EXPECT_EQ(g[1][4], 0.5f);  // outside the catchment: left as it is
    EXPECT_EQ(g[3][4], 0.5f);  // nodata in the soil zones
    EXPECT_TRUE(std::filesystem::exists(dir.file("POND.sta")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("QDRAIN.sta")));
    m->FreeMemory();
}

// Only the value 1 switches ponding on. The world has no grid of the ponding capacity, so the
// constructor would stop with error 33 if it took 2 for ponding.
TEST(SoilModel, PondParameterTwoIsNoPonding) {
    ScratchDir dir;
    SoilWorld w = World();
    SoilSection s = Section(dir);
    s.pond = 2;
    s.statcode = 2001;
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(w.Find("ponding_storage"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("POND.sta")));
    // A statistic of a process that is off has no object, even though its write code asks for one.
    // Callers have to test for null.
    EXPECT_EQ(m->GetStatistics(unsatzonmodellklasse::kPOND), nullptr);
    EXPECT_EQ(m->GetVariantLabel(), "");
    m->FreeMemory();
}

TEST(SoilModel, StatisticsFilesCarryTheirTitles) {
    ScratchDir dir;
    SoilWorld w = World();
    SoilSection s = Section(dir);
    // Only QD is switched on here; the other statistics of the section keep code 0.
    s.qdStatcode = 2001;
    s.soilMethod = 3;
    // The substeps statistic has its own line and does not get the section's file prefix, so the
    // full path is written out.
    s.substeps = "10\n" + dir.file("SUBSTEPS.sta") + " 2001\nsubsteps.asc\n0\n";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    const std::string qd = test::ReadFile(dir.file("QD.sta"));
    // One column for each subbasin, titled with its code from the soil zones and not with its
    // index, followed by the average over the area.
    EXPECT_EQ(qd.substr(0, qd.find('\n') + 1), "YY\tMM\tDD\tHH\t\"0\"\t\"1\"\t\"2\"\ttot_average\n");
    const std::size_t second = qd.find('\n') + 1;
    // The second line is cut out without its line break: it starts after the first break and its
    // length runs up to the next one.
    EXPECT_EQ(qd.substr(second, qd.find('\n', second) - second),
              "direct discharge [mm per Zone] (QD)_submodel:unsatzon_model");
    const std::string sub = test::ReadFile(dir.file("SUBSTEPS.sta"));
    EXPECT_NE(sub.find("\nNumber_of_Substeps_per_Time_Step[-] _submodel:unsatzon_model\n"), std::string::npos);
    // Statistics that are off write no file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("QI.sta")));
    ASSERT_NE(m->GetStatistics(unsatzonmodellklasse::kQD), nullptr);
    EXPECT_TRUE(m->GetStatistics(unsatzonmodellklasse::kQD)->IsOn());
    EXPECT_EQ(m->GetStatistics(unsatzonmodellklasse::kGWIN), nullptr);
    m->FreeMemory();
}

TEST(SoilModel, AStatisticsFileThatCannotBeCreatedStopsTheConstruction) {
    ScratchDir dir;
    SoilWorld w = World();
    SoilSection s = Section(dir);
    s.statcode = 2001;
    // The directory does not exist, so the first statistics file to be written can't be opened.
    s.pointDir = dir.path().string() + "/missing/";
    auto m = w.Build(dir, s.Text());
    EXPECT_EQ(w.error, 15) << w.out.str();
    m->FreeMemory();
}

TEST(SoilModel, NoFreeGridEntryIsError12) {
    ScratchDir dir;
    SoilWorld w = World();
    // Takes every entry up to the last one, so the table is full before the module registers its
    // first grid.
    w.Occupy(w.FirstFree(), gridmaxanzahl - 1);
    auto m = w.Build(dir, Section(dir).Text());
    EXPECT_EQ(w.error, 12);
    EXPECT_NE(w.out.str().find("no more free grids in memeory, (max. 500)!\n"), std::string::npos) << w.out.str();
    m->FreeMemory();
}

// Entries are searched one by one and need not be next to each other. Taken entries are skipped
// and keep their names; when no free entry is left, the construction ends with error 12.
TEST(SoilModel, AGridTableFillingUpIsError12AndNothingIsOverwritten) {
    ScratchDir dir;
    SoilWorld w = World();
    // A gap of one entry before taken ones: the next grids go behind them.
    const int gap = w.FirstFree();
    // Leaves exactly one free entry in front of three taken ones. The first grid fits into it, and
    // the second has to go behind them, to gap + 4.
    w.Occupy(gap + 1, gap + 3);
    const int first = w.FirstFree();
    ASSERT_EQ(first, gap);
    auto m = w.Build(dir, Section(dir).Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(w.grids[static_cast<std::size_t>(gap)].internal_name, "groundwater_distance");
    for (int i = gap + 1; i <= gap + 3; ++i)
        EXPECT_EQ(w.grids[static_cast<std::size_t>(i)].internal_name, "taken_" + std::to_string(i));
    EXPECT_EQ(w.grids[static_cast<std::size_t>(gap + 4)].internal_name, "geodetic_heads");
    m->FreeMemory();

    ScratchDir dir2;
    SoilWorld full = World();
    // Leaves five free entries, fewer than the seven state grids. The table thus fills up in the
    // middle of the registration, which has a message of its own, different from that of a table
    // that is full from the start.
    full.Occupy(full.FirstFree() + 5, gridmaxanzahl - 1);
    auto m2 = full.Build(dir2, Section(dir2).Text());
    EXPECT_EQ(full.error, 12);
    EXPECT_NE(full.out.str().find("no free grid in memory,(max. 500)!\n"), std::string::npos) << full.out.str();
    // The module must be able to release a set of grids that was only partly registered.
    m2->FreeMemory();
}

// Builds the expected header of a point file with one column per layer. The first index follows
// the title directly and every column ends with a tab: "theta[2][3]" from 1 to 2 gives
// "theta[2][3][1]", tab, "[2]", tab.
std::string Header(const std::string& title, int from, int to) {
    std::string h = "YY\tMM\tDD\tHH\t" + title;
    for (int k = from; k <= to; ++k) h += "[" + std::to_string(k) + "]\t";
    return h + "\n";
}

// The constructor creates the six files with their headers and sizes the row buffers. Cell (2, 3)
// is a soil cell of code 2.
TEST(SoilModel, PointFilesOfTheControlCell) {
    ScratchDir dir;
    SoilWorld w = World();
    SoilSection s = Section(dir);
    s.control = "2 3";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_EQ(test::ReadFile(dir.file("theta.txt")), Header("theta[2][3]", 1, 10));
    // The same header written out in full once, so that a mistake in Header can't go unnoticed.
    EXPECT_EQ(test::ReadFile(dir.file("theta.txt")),
              "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
    EXPECT_EQ(test::ReadFile(dir.file("hhyd.txt")), Header("hhyd[2][3]", 1, 10));
    EXPECT_EQ(test::ReadFile(dir.file("qbottom.txt")), Header("q_bottom[2][3]", 1, 10));
    EXPECT_EQ(test::ReadFile(dir.file("etr.txt")),
              Header("etr[2][3](etr[0] is evaporation from first layer)", 0, 10));
    EXPECT_EQ(test::ReadFile(dir.file("interflow.txt")), Header("interflow_per_layer[2][3]", 1, 10));
    EXPECT_EQ(test::ReadFile(dir.file("otherdata.txt")),
              "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
              "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\n");
    // 262143 bytes over 4 bytes per value and 32 per row
    EXPECT_EQ(m->GetPointBuffer(unsatzonmodellklasse::kThetaFile).capacity, 262143 / (11 * 4 + 32));
    EXPECT_EQ(m->GetPointBuffer(unsatzonmodellklasse::kThetaFile).capacity, 3449);
    // Rows count from 1, so the index equal to the capacity is the last valid row.
    EXPECT_EQ(m->GetPointBuffer(unsatzonmodellklasse::kEtr).rows[3449].values.size(), 11u);
    // 17 values per row give 17 * 4 + 32 = 100 bytes and so 2621 rows. The file has 16 titled
    // columns, one fewer than the values of a row.
    EXPECT_EQ(m->GetPointBuffer(unsatzonmodellklasse::kOtherdata).capacity, 2621);
    EXPECT_EQ(m->GetPointBuffer(unsatzonmodellklasse::kOtherdata).rows[1].values.size(), 17u);
    // The headers are already in the files, while no data row has been collected yet.
    EXPECT_EQ(m->GetPointBuffer(unsatzonmodellklasse::kQBottom).count, 0);
    m->FreeMemory();

    ScratchDir five;
    SoilWorld w5 = World(5);
    SoilSection s5 = Section(five);
    s5.control = "2 3";
    auto m5 = w5.Build(five, s5.Text());
    ASSERT_EQ(w5.error, 0) << w5.out.str();
    // With 5 layers a row takes 6 * 4 + 32 = 56 bytes, which gives 4681 rows. The buffer of the
    // other data does not depend on the layers and keeps its 2621.
    EXPECT_EQ(m5->GetPointBuffer(unsatzonmodellklasse::kInterflow).capacity, 262143 / (6 * 4 + 32));
    EXPECT_EQ(m5->GetPointBuffer(unsatzonmodellklasse::kInterflow).capacity, 4681);
    EXPECT_EQ(m5->GetPointBuffer(unsatzonmodellklasse::kOtherdata).capacity, 2621);
    EXPECT_EQ(test::ReadFile(five.file("theta.txt")), Header("theta[2][3]", 1, 5));
    m5->FreeMemory();
}

// The files are created in the order hhyd, otherdata, theta, qbottom, etr, interflow, and the
// first failure ends the construction. The test breaks the first file and then the fourth, and
// checks which of the others exist.
TEST(SoilModel, APointFileThatCannotBeCreatedIsError61) {
    ScratchDir dir;
    SoilWorld w = World();
    SoilSection s = Section(dir);
    s.control = "2 3";
    const std::string section = s.Text();
    // Only the hhyd file goes into a directory that does not exist.
    std::string changed = section;
    const std::string hhyd = dir.path().string() + "/hhyd.txt";
    // Only this one path is changed in the finished text, because the prefix of the section
    // applies to all point files together.
    changed.replace(changed.find(hhyd), hhyd.size(), dir.path().string() + "/missing/hhyd.txt");
    auto m = w.Build(dir, changed);
    EXPECT_EQ(w.error, 61);
    EXPECT_NE(w.out.str().find("error opening file for hydraulic head (single point) \n-> check disk space or user "
                               "rights\n"),
              std::string::npos)
        << w.out.str();
    for (const char* f : {"otherdata.txt", "theta.txt", "qbottom.txt", "etr.txt", "interflow.txt"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
    m->FreeMemory();

    // Later in the order: the files before it exist, the ones after do not.
    ScratchDir dir2;
    SoilWorld w2 = World();
    SoilSection s2 = Section(dir2);
    s2.control = "2 3";
    std::string text = s2.Text();
    const std::string qb = dir2.path().string() + "/qbottom.txt";
    text.replace(text.find(qb), qb.size(), dir2.path().string() + "/missing/qbottom.txt");
    auto m2 = w2.Build(dir2, text);
    EXPECT_EQ(w2.error, 61);
    EXPECT_NE(w2.out.str().find("error opening file for q_bottom (single point) \n-> check disk space or user "
                                "rights\n"),
              std::string::npos);
    // Files created before the failure stay on disk; those after it are never begun.
    for (const char* f : {"hhyd.txt", "otherdata.txt", "theta.txt"}) EXPECT_TRUE(std::filesystem::exists(dir2.file(f)));
    for (const char* f : {"etr.txt", "interflow.txt"}) EXPECT_FALSE(std::filesystem::exists(dir2.file(f)));
    m2->FreeMemory();
}

// The label lists the active variants in a fixed order: flow times, irrigation, surface water,
// drainage, clay, ponding. Surface water 2 and 3 give the same part, 0 and -1 give none. The other
// three switches count only when they are 1, so the case with 2 has an empty label.
TEST(SoilModel, VariantLabel) {
    std::vector<irrigation_entry> irrigation(2);
    irrigation[0].code = 1;
    const struct {
        int surfaceWater, pond, drainage, clay;
        bool flowTimes, irrigated;
        const char* label;
    } cases[] = {
        {3, 1, 1, 1, true, true, "+ft,+ir,+srf2,+dr,+cl,+po,"},
        {1, 0, 0, 0, false, false, "+srf1"},
        {2, 0, 0, 0, false, false, "+srf2,"},
        {0, 0, 0, 0, false, false, ""},
        {-1, 2, 2, 2, false, false, ""},
        {0, 0, 0, 1, false, false, "+cl,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        SoilWorld w = World();
        // The grids of all variants are present in every case, so a missing one can't cause an
        // error and the switches alone decide. The irrigation codes are there too, but without the
        // table they add nothing to the label.
        for (const char* g : {"max_ponding_storage", "drainage_depth", "drainage_distance", "clay_depth",
                              "irrigation_codes"})
            w.AddGrid(g, 1);
        // The flow times have no switch in the section; the presence of the grid is what counts,
        // so it is added only where a case asks for it.
        if (c.flowTimes) w.AddGrid("flow_times", 1);
        SoilSection s = Section(dir);
        s.surfaceWater = c.surfaceWater;
        s.pond = c.pond;
        s.drainage = c.drainage;
        s.clay = c.clay;
        auto m = w.Build(dir, s.Text(), c.irrigated ? irrigation.data() : nullptr);
        ASSERT_EQ(w.error, 0) << w.out.str();
        EXPECT_EQ(m->GetVariantLabel(), c.label);
        m->FreeMemory();
    }
}

// Without an ice_firn grid there are no flags at all. With it each subbasin gets a flag, which is
// 1 when at least one of its soil cells holds 1 for ice or 2 for firn. Codes 0, 1 and 2 are
// subbasins 1, 2 and 3, so ice at (1, 3), a cell of code 1, sets flag 2.
TEST(SoilModel, GlacierSubbasinsFromIceAndFirnCells) {
    {
        ScratchDir dir;
        SoilWorld w = World();
        auto m = w.Build(dir, Section(dir).Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        EXPECT_EQ(m->GetGlacierFlags(), nullptr);
        m->FreeMemory();
    }
    const struct {
        const char* name;
        int row, col;
        float value;
        std::vector<int> flags;  // subbasins 0..3 (codes 0, 1, 2)
    } cases[] = {
        {"ice in code 1", 1, 3, 1, {0, 0, 1, 0}},
        {"firn in code 2", 3, 2, 2, {0, 0, 0, 1}},
        {"ice in code 0", 1, 1, 1, {0, 1, 0, 0}},
        {"no glacier value", 1, 3, 0.5f, {0, 0, 0, 0}},
        {"above firn", 2, 2, 3, {0, 0, 0, 0}},
        {"outside the soil cells", 3, 4, 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SoilWorld w = World();
        // The grid starts as nodata everywhere, so the single cell set below decides the result.
        // Values such as 0.5 and 3 are neither ice nor firn, and (3, 4) belongs to no subbasin.
        const int ice = w.AddGrid("ice_firn", kNo);
        w.grids[static_cast<std::size_t>(ice)].data[c.row][c.col] = c.value;
        auto m = w.Build(dir, Section(dir).Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        // The list exists as soon as the grid does, even if every flag in it is 0. Null therefore
        // means that there is no glacier grid, not that there is no glacier.
        ASSERT_NE(m->GetGlacierFlags(), nullptr);
        EXPECT_EQ(*m->GetGlacierFlags(), c.flags);
        m->FreeMemory();
    }
}

}  // namespace
}  // namespace tamsel
