// The vegetation grids of the settings object: the set-up for the start date
// and its files, the grid-table order, the daily update with the vegetation
// period and the balance-day flags, the state of the dynamic phenology, and
// the same results at 1 and N threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;
using test::WorkingDirectory;

// The nodata value of the grids, used both in the input grids and in the expected cells.
constexpr float N = -9999;
using Values = std::vector<std::vector<float>>;

// Two rows of three columns; row 2, column 1 lies outside the catchment.
const Values kZones = {{1, 1, 2}, {N, 2, 2}};

// A block entry with fix points on days 100 and 200; items replaces or adds
// lines of the block.
std::string Entry(int code, const std::string& method, const std::string& items) {
    // Code 2 gives "2 field2 { method = ...". The items close the block, so each test chooses its
    // fix points and any further keys without touching the common lines.
    return std::to_string(code) + " field" + std::to_string(code) + " { method = " + method +
           ";\n RootDist = 1; TReduWet = 0.9; HReduDry = 3.45;\n" + items + "}\n";
}
// Apart from AltDep, the two values of a pair differ, so a result that took one fix point instead
// of interpolating would show.
const std::string kTwoPoints =
    " JulDays = 100 200;\n Albedo = 0.1 0.5;\n rsc = 50 70;\n LAI = 1 3;\n Z0 = 0.02 0.04;\n VCF = 0.5 0.7;\n"
    " RootDepth = 0.2 0.4;\n AltDep = 0 0;\n rs_interception = 10 30;\n rs_evaporation = 100 300;\n";

// The items with one line replaced.
std::string With(std::string items, const std::string& from, const std::string& to) {
    // Changes the first match only. A missing text is a test failure and not an abort, because the
    // ASSERT macros can't be used in a function that returns a value; the items then come back
    // unchanged.
    const std::size_t at = items.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? items : items.replace(at, from.size(), to);
}

// Start 29 May 2004, day 150: half way between the fix points.
const std::string kDay150 = "0\n29\n5\n2004\n24\n31\n12\n2004\n";

ControlSections Sections(const std::string& table) {
    ControlSections s;
    s.landuseTable = table;
    // The lines give hour, day, month and year of the start and then of the end. 2004 is a leap
    // year, so 121 days lie before 1 May and 29 May is day 150.
    s.modelTime = kDay150;
    s.outputInterval = "24\n0\n1\n0\n";  // no hour shift
    return s;
}

std::string WriteRun(const ScratchDir& dir, ControlSections s, const std::string& extra = "") {
    // s is a copy, so the zone grid set here does not reach the caller, who can go on changing its
    // own sections and write a second run. The extra text follows the regular sections.
    s.zoneGrid = dir.write("zones.asc", AsciiGrid(kZones)) + "\n";
    return dir.write("run.cntrl", s.Text() + extra);
}

float** Grid(SettingsRun& run, const std::string& name) {
    // Index 0 means "not found", since the table starts at 1. The null returned then lets
    // ExpectCells report the failure instead of reading through a bad pointer.
    const int i = run->FindGrid(name);
    EXPECT_GT(i, 0) << name;
    return i > 0 ? run.table[i].data : nullptr;
}

// Every catchment cell holds inside, the one outside holds nodata.
void ExpectCells(float** grid, float inside, float outside = N, float tolerance = 1e-5f) {
    // Leaves this helper only; the calling test goes on with its next check.
    ASSERT_NE(grid, nullptr);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            // Rows and columns count from 1, so the nodata cell of kZones, the first one in its
            // second row, is (2,1).
            const bool in = !(r == 2 && c == 1);
            EXPECT_NEAR(grid[r][c], in ? inside : outside, tolerance) << "row " << r << ", column " << c;
        }
}

std::vector<float> ReadFloats(const std::string& path) {
    const std::string bytes = test::ReadFile(path);
    // The file is a plain sequence of floats in the byte order of the machine. The division drops
    // an incomplete float at the end, and the copy below takes whole values only.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// The layer number is appended to these names. Their order matters:
// TwoLayersTakeConsecutiveEntries and StateGridsFollowTheVegetationPeriodGridsOfTheirLayer expect
// the table entries in this sequence, with the period grids behind the layer grids.
const char* const kLayerGrids[] = {"root_depth",         "vegetation_coverage_degree", "leaf_area_index",
                                   "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"};
const char* const kPeriodGrids[] = {"VegetationStart", "VegetationStop", "VegetationDuration"};

TEST(VegetationGrids, SetUpHoldsTheValuesOfTheStartDate) {
    ScratchDir dir;
    // The run writes its grid files under bare names, so the working directory has to be the
    // scratch directory before the run is created. Locals are destroyed in reverse order: the run
    // ends first, then this object, then dir.
    WorkingDirectory here(dir.path());
    SettingsRun run(WriteRun(dir, Sections("1\n" + Entry(1, "VariableDayCount", kTwoPoints))));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // Linear between the fix points on day 150: the mean of the two values.
    struct Case {
        const char* file;
        float value;
    } cases[] = {
        {"root_depth1", 0.3f},         {"vegetation_coverage_degree1", 0.6f}, {"leaf_area_index1", 2},
        {"SurfaceCanopyResistance1", 60}, {"SurfaceIntercepResistance1", 20},  {"RoughnessLength1", 0.03f},
        {"SurfaceEvaporationResistance", 200},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        ExpectCells(Grid(run, k.file), k.value);
        // The file carries the same name as the table entry and already exists after the set-up,
        // before any update.
        const std::vector<float> file = ReadFloats(dir.file(k.file));
        // Twelve header values come first, the sixth being the nodata value, followed by the 2 x 3
        // cells row by row. Index 12 + 1 is therefore cell (1,2), and 12 + 3 is (2,1) outside the
        // catchment.
        ASSERT_EQ(file.size(), 12u + 6u);
        EXPECT_EQ(file[5], N);
        EXPECT_NEAR(file[12 + 1], k.value, 1e-5f);
        EXPECT_EQ(file[12 + 3], N);
    }
    // The albedo grid comes from the control file, and the set-up overwrites it with the land-use
    // value, (0.1 + 0.5) / 2.
    ExpectCells(Grid(run, "albedo"), 0.3f);
    ExpectCells(Grid(run, "VegetationStart1"), 0);  // no start fix point: always in the period
    // -1 says that no end of the period has been found, the counterpart of the 0 in the start
    // grid.
    ExpectCells(Grid(run, "VegetationStop1"), -1);
    ExpectCells(Grid(run, "VegetationDuration1"), 0);
    // The daily mean temperature is kept only for dynamic phenology, which this table does not
    // use.
    EXPECT_EQ(run->FindGrid("TemperatureAVG"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("VegetationStart1")));
}

TEST(VegetationGrids, MissingAlbedoGridIs12) {
    ScratchDir dir;
    ControlSections s = Sections(ControlSections{}.landuseTable);
    // The land-use table itself is valid; the absent albedo grid is the only thing that can stop
    // this set-up.
    s.albedoGrid.clear();
    SettingsRun run(WriteRun(dir, s));
    EXPECT_EQ(run.Steps(), 12);
    EXPECT_NE(run.out.str().find("1\nAlbedo Grid not found for use within Landuse-Table.\n This grid must be read "
                                 "in as standard or variable grid (there, it can be created automatically)"),
              std::string::npos)
        << run.out.str();
    // This is the first vegetation grid to be created, so its absence shows that the set-up
    // stopped before adding any.
    EXPECT_EQ(run->FindGrid("SurfaceEvaporationResistance"), 0);
}

// Multilayer types 5 (layers of land uses 1 and 2) and 6 (land use 1 only).
const std::string kTwoLayers =
    "[multilayer_landuse]\n2\n5 orchard { Landuse_Layers = 1, 2; }\n6 field { Landuse_Layers = 1, -9999; }\n";

TEST(VegetationGrids, TwoLayersTakeConsecutiveEntries) {
    struct Case {
        const char* label;
        std::string variableGrids;
        // Names the control file already defines. They have entries of their own, so the set-up
        // must not create them again, and the consecutive entries close up: 19 without given
        // grids, 17 with two.
        std::vector<std::string> given;
    } cases[] = {
        {"all created", "0\n", {}},
        {"given stop and start", "2\nstop.grd VegetationStop1 0 5\n0\n0\nstart.grd VegetationStart1 0 77\n0\n0\n",
         {"VegetationStop1", "VegetationStart1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        WorkingDirectory here(dir.path());
        // Land use 2 differs from land use 1 in its LAI alone, 5 to 7 instead of 1 to 3. On day
        // 150 that makes 6 against 2, enough to tell which land use filled a layer.
        ControlSections s = Sections("2\n" + Entry(1, "VariableDayCount", kTwoPoints) +
                                     Entry(2, "VariableDayCount", With(kTwoPoints, "LAI = 1 3;", "LAI = 5 7;")));
        // The land use comes from the standard grid below, whose codes 5 and 6 are the multilayer
        // types, so the fixture's own land-use grid has to go.
        s.landuseGrid.clear();
        s.standardGrids = "1\n" + dir.write("landuse.asc", AsciiGrid({{5, 6, 5}, {N, 5, 6}})) + " landuse 0\n";
        s.variableGrids = k.variableGrids;
        SettingsRun run(WriteRun(dir, s, kTwoLayers));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();

        // The evaporation resistance exists once for all layers. After it come the nine grids of
        // layer 1 and then the nine of layer 2.
        std::vector<std::string> order = {"SurfaceEvaporationResistance"};
        for (const char* layer : {"1", "2"}) {
            for (const char* g : kLayerGrids) order.push_back(g + std::string(layer));
            for (const char* g : kPeriodGrids) order.push_back(g + std::string(layer));
        }
        int index = run->FindGrid("SurfaceEvaporationResistance");
        ASSERT_GT(index, 0);
        for (const std::string& name : order) {
            // Skipped without moving the index on, since a given grid has its entry elsewhere in
            // the table.
            if (std::find(k.given.begin(), k.given.end(), name) != k.given.end()) continue;
            EXPECT_EQ(run.table[index].internal_name, name) << index;
            EXPECT_EQ(run.table[index].file_name, name);
            EXPECT_EQ(run.table[index].units_digit, 0);
            ++index;
        }
        // An empty name marks the first free entry, so nothing beyond the expected grids was
        // created.
        EXPECT_TRUE(run.table[index].internal_name.empty()) << run.table[index].internal_name;

        // Layer 2 of land use 2 has its own LAI; type 6 has no layer 2.
        float** lai1 = Grid(run, "leaf_area_index1");
        float** lai2 = Grid(run, "leaf_area_index2");
        ASSERT_TRUE(lai1 && lai2);
        EXPECT_NEAR(lai1[1][1], 2, 1e-5);
        EXPECT_NEAR(lai2[1][1], 6, 1e-5);
        // Cell (1,2) is type 6, whose first layer is land use 1 as well, so it gets the same 2 as
        // the orchard cell.
        EXPECT_NEAR(lai1[1][2], 2, 1e-5);
        for (const char* g : kLayerGrids) EXPECT_EQ(Grid(run, g + std::string("2"))[1][2], N) << g;
        for (const char* g : kPeriodGrids) EXPECT_EQ(Grid(run, g + std::string("2"))[2][3], N) << g;
        // Holds for both cases: the 5 of the given stop grid is replaced because the entry has no
        // stop fix point, whereas a given start is kept.
        EXPECT_EQ(Grid(run, "VegetationStop1")[1][2], -1);
        // A positive start of a given grid stays.
        EXPECT_EQ(Grid(run, "VegetationStart1")[1][2], k.given.empty() ? 0 : 77);
    }
}

TEST(VegetationGrids, SameLimitsAtTheSetUpAndEveryDay) {
    ScratchDir dir;
    WorkingDirectory here(dir.path());
    // Values beyond their ranges, as extrapolated fix points may give.
    const std::string items =
        " JulDays = 100 200;\n Albedo = 0.2 0.2;\n rsc = -50 -10;\n LAI = -1 -3;\n Z0 = 0.005 0.005;\n"
        " VCF = 1.5 1.5;\n RootDepth = 0.005 0.001;\n AltDep = 0 0;\n rs_interception = -10 -30;\n"
        " rs_evaporation = -1 -3;\n";
    // Interpolation alone would give -30 for rsc, -2 for LAI, 1.5 for VCF and 0.003 for RootDepth
    // on day 150. The limits turn these into 0, 0, 1 and 0.01.
    SettingsRun run(WriteRun(dir, Sections("1\n" + Entry(1, "VariableDayCount", items))));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    const struct {
        const char* grid;
        float value;
    } limits[] = {
        {"root_depth1", 0.01f},           {"vegetation_coverage_degree1", 1}, {"leaf_area_index1", 0},
        {"SurfaceCanopyResistance1", 0},  {"SurfaceIntercepResistance1", 0},  {"RoughnessLength1", 0.01f},
        {"SurfaceEvaporationResistance", 0},
    };
    // The first pass looks at what the set-up left, the second at the result of one daily update,
    // so both have to apply the same limits.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "set-up" : "daily update");
        // A step of 1440 minutes that ends at hour 24 is a whole day, so this single call is also
        // the day's last step.
        if (pass == 1) run->UpdateVegetation(24, 30, 5, 2004, 1440);
        for (const auto& l : limits) {
            SCOPED_TRACE(l.grid);
            ExpectCells(Grid(run, l.grid), l.value);
        }
    }
}

TEST(VegetationGrids, HourlyStepsChangeTheGridsAtTheLastStepOfTheDay) {
    // The balance days are the second and third day of the loop below, so the first day shows the
    // grids with no flag raised.
    const std::string items = kTwoPoints + " JDVegetationResetForBalance = 151;\n JDVegetationWriteForBalance = 152;\n";
    struct Case {
        const char* label;
        std::string outputInterval;
        // The hour at which the day's update happens. With 60 as the last output value the data
        // count as one hour earlier, and the update moves from hour 24 to hour 23.
        long lastHour;
    } cases[] = {
        {"no hour shift", "24\n0\n1\n0\n", 24},
        {"data stamped an hour before the step's end", "24\n0\n1\n60\n", 23},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        WorkingDirectory here(dir.path());
        ControlSections s = Sections("1\n" + Entry(1, "VariableDayCount", items));
        s.outputInterval = k.outputInterval;
        SettingsRun run(WriteRun(dir, s));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        float** lai = Grid(run, "leaf_area_index1");
        float** duration = Grid(run, "VegetationDuration1");
        const int last = run->FindGrid("VegetationDuration1");
        // The albedo grid was read from the control file and not created with the vegetation
        // grids, yet its flags have to follow the same days.
        const int albedoIndex = run->FindGrid("albedo");
        // Days 150 (the start), 151 (the reset day) and 152 (the write day).
        for (long day = 29; day <= 31; ++day) {
            const int julDay = 121 + static_cast<int>(day);
            // -5 can't result from the entry, so the value staying in place proves that the
            // earlier hours leave the grid alone.
            lai[1][2] = -5;  // recomputed only at the day's last step
            for (long h = 1; h <= k.lastHour; ++h) {
                // Emptied before each step, so the comparison below sees the output of this step
                // alone.
                run.out.str("");
                run->UpdateVegetation(h, day, 5, 2004, 60);
                const bool dayEnd = h == k.lastHour;
                SCOPED_TRACE(testing::Message() << "day " << day << ", hour " << h);
                // LAI rises from 1 to 3 over 100 days: 2 on day 150, 2.02 on day 151 and 2.04 on
                // day 152.
                EXPECT_NEAR(lai[1][2], dayEnd ? 1 + 2 * (julDay - 100) / 100.0f : -5, 1e-5);
                const std::string line = "   actual parameters " + std::to_string(day) + ".5.2004 " +
                                         std::to_string(h) + ". h\n";
                EXPECT_EQ(run.out.str(), dayEnd ? line : "");
                // The first entry, the albedo and the last vegetation grid stand for the whole
                // table: the flags are raised on every one of them, not just on the grids of the
                // land use with the balance days.
                for (int i : {1, albedoIndex, last}) {
                    EXPECT_EQ(run.table[i].vegetation_reset_flag, dayEnd && julDay == 151 ? 1 : 0) << i;
                    EXPECT_EQ(run.table[i].vegetation_end_flag, dayEnd && julDay == 152 ? 1 : 0) << i;
                }
            }
            // The per-step output clears the flags.
            for (int i = 1; i <= last; ++i) run.table[i].vegetation_reset_flag = run.table[i].vegetation_end_flag = 0;
            // The duration grows by one per hourly step. The last step of day 151 restarts it and
            // counts itself, which leaves 1; the following day adds its 24 or 23 steps to that.
            const long counted = day == 29 ? k.lastHour : day == 30 ? 1 : 1 + k.lastHour;
            ExpectCells(duration, static_cast<float>(counted));
        }
    }
}

// ---- dynamic phenology ----

const std::string kPhenology1Items =
    " F* = 300; DP1_t1_dorm = 40; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
    " JulDays = 1 -1 30 366;\n Albedo = 0.2 0.2 0.2 0.2;\n rsc = 50 50 70 70;\n LAI = 1 1 3 3;\n"
    " Z0 = 0.02 0.02 0.04 0.04;\n VCF = 0.5 0.5 0.7 0.7;\n RootDepth = 0.2 0.2 0.4 0.4;\n AltDep = 0 0 0 0;\n";

// A temperature grid on the catchment as a standard grid.
std::string TemperatureGrid(const ScratchDir& dir, float t) {
    // Returns the line for the standard grids section: the file, its label and a last value. The
    // cell outside the catchment has nodata here too.
    return dir.write("temperature.asc", AsciiGrid({{t, t, t}, {N, t, t}})) + " temperature 0\n";
}

TEST(DynamicPhenology, FreshRunStartsFromTheEntry) {
    struct Case {
        const char* label;
        std::string modelTime;
        // -1 means that the start has not been reached yet. 1 July is day 183, past the limit of
        // 160, so the start is set back to make its fix point at offset 30 fall on day 160: 160 -
        // 30 = 130.
        float phenoStart;
    } cases[] = {
        {"start before maxStartJDforDP1", kDay150, -1},
        // 1 July is after day 160: the fix point after the start lies on day 160.
        {"start after it", "0\n1\n7\n2004\n24\n31\n12\n2004\n", 160 - 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        WorkingDirectory here(dir.path());
        ControlSections s = Sections("1\n" + Entry(1, "DynamicPhenology_1", kPhenology1Items));
        s.modelTime = k.modelTime;
        SettingsRun run(WriteRun(dir, s));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        ExpectCells(Grid(run, "Pheno_start1"), k.phenoStart);
        ExpectCells(Grid(run, "SumOfForcingUnits1"), 0);
        ExpectCells(Grid(run, "SumOfChillingUnits1"), 0);
        // The threshold is a grid, filled from the F* of the entry, so each cell carries its own
        // copy.
        ExpectCells(Grid(run, "FStar_ForcingThreshold1"), 300);
        EXPECT_GT(run->FindGrid("TemperatureAVG"), 0);
        // Fix points per cell belong to DynamicPhenology_3, so this method must not create them.
        EXPECT_EQ(run->FindGrid("MultipleStartTimes1"), 0);
        EXPECT_TRUE(run->LanduseTable()[1].ForcingActive);
    }
}

TEST(DynamicPhenology, DailyMeanTemperatureDrivesTheForcing) {
    ScratchDir dir;
    WorkingDirectory here(dir.path());
    ControlSections s = Sections("1\n" + Entry(1, "DynamicPhenology_1", kPhenology1Items));
    // 23.4 degrees: 18.4 above the base, the sigmoid's midpoint.
    s.standardGrids = "1\n" + TemperatureGrid(dir, 23.4f);
    SettingsRun run(WriteRun(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    float** avg = Grid(run, "TemperatureAVG");
    // Hourly steps up to the last but one. Each adds its 1/24 share to the mean, so the grid then
    // holds 23 x 23.4 / 24 = 22.425.
    for (long h = 1; h <= 23; ++h) run->UpdateVegetation(h, 29, 5, 2004, 60);
    // Outside the catchment this grid holds 0 instead of nodata, unlike the other vegetation
    // grids.
    ExpectCells(avg, 23 * 23.4f / 24, 0, 1e-4f);
    // The 24th step completes the mean of 23.4, turns it into forcing and clears the mean for the
    // next day. At its midpoint the sigmoid yields half of its maximum of 28.4, so 14.2.
    run->UpdateVegetation(24, 29, 5, 2004, 60);
    ExpectCells(Grid(run, "SumOfForcingUnits1"), 28.4f / 2, N, 1e-3f);
    ExpectCells(avg, 0, 0);
}

TEST(DynamicPhenology, MissingTemperatureGridIs33AtTheFirstStep) {
    ScratchDir dir;
    WorkingDirectory here(dir.path());
    SettingsRun run(WriteRun(dir, Sections("1\n" + Entry(1, "DynamicPhenology_1", kPhenology1Items))));
    // The set-up succeeds without a temperature grid, because the grid is looked up when an update
    // first needs it.
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // The update reports the fault by throwing the code, whereas the set-up steps return theirs.
    EXPECT_EQ(test::ThrownCode([&] { run->UpdateVegetation(1, 29, 5, 2004, 60); }), 33);
    EXPECT_NE(run.out.str().find("could not find grid with label \"temperature\". \nThis grid must be present "
                                 "(either by interpolating or by reading or as standard grid) for using dynamic "
                                 "phenology\n"),
              std::string::npos)
        << run.out.str();
}

// A ForcingThreshold takes the place of the single F*: 100 for fix point 2 and -1 for those that
// follow the calendar alone.
const std::string kPhenology3Items =
    " DP1_t1_dorm = 40; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
    " JulDays = 1 120 200 366;\n ForcingThreshold = -1 100 -1 -1;\n Albedo = 0.2 0.2 0.2 0.2;\n"
    " rsc = 50 50 70 70;\n LAI = 1 1 3 3;\n Z0 = 0.02 0.02 0.04 0.04;\n VCF = 0.5 0.5 0.7 0.7;\n"
    " RootDepth = 0.2 0.2 0.4 0.4;\n AltDep = 0 0 0 0;\n";

TEST(DynamicPhenology, StateGridsFollowTheVegetationPeriodGridsOfTheirLayer) {
    struct Case {
        const char* label;
        std::string variableGrids;
        // The grid already defined in the control file. It is left out of the expected order, and
        // the entries behind it move up by one.
        std::string given;
    } cases[] = {
        {"all created", "0\n", ""},
        {"given chilling sum", "1\nchill.grd SumOfChillingUnits1 0 -1\n0\n0\n", "SumOfChillingUnits1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        WorkingDirectory here(dir.path());
        ControlSections s = Sections("1\n" + Entry(1, "DynamicPhenology_3", kPhenology3Items));
        s.variableGrids = k.variableGrids;
        SettingsRun run(WriteRun(dir, s));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        // The mean temperature is shared by the layers like the evaporation resistance, so it
        // stands ahead of the first layer's grids.
        std::vector<std::string> order = {"SurfaceEvaporationResistance", "TemperatureAVG"};
        for (const char* g : kLayerGrids) order.push_back(g + std::string("1"));
        for (const char* g : kPeriodGrids) order.push_back(g + std::string("1"));
        for (const char* g : {"SumOfForcingUnits1", "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1",
                              "MultipleStartTimes1"})
            if (g != k.given) order.push_back(g);
        int index = run->FindGrid("SurfaceEvaporationResistance");
        ASSERT_GT(index, 0);
        for (const std::string& name : order) {
            EXPECT_EQ(run.table[index].internal_name, name) << index;
            ++index;
        }
        EXPECT_TRUE(run.table[index].internal_name.empty()) << run.table[index].internal_name;
        const MemoryGrid& fixPoints = run.table[run->FindGrid("MultipleStartTimes1")];
        // One layer per fix point of the entry. The values per cell run from 0 to 4, so a cell
        // holds five.
        EXPECT_EQ(fixPoints.layers, 4);
        EXPECT_NE(fixPoints.layered, nullptr);
    }
}

TEST(DynamicPhenology, CellFixPointsWrittenAtTheStartAndAtTheEndForEveryLayer) {
    ScratchDir dir;
    WorkingDirectory here(dir.path());
    // Land use 1 has four fix points, land use 2 three; on day 150 fix point
    // 2 (day 120, threshold 100) lies behind: it counts as reached.
    ControlSections s =
        Sections("2\n" + Entry(1, "DynamicPhenology_3", kPhenology3Items) +
                 Entry(2, "VariableDayCount",
                       " JulDays = 1 100 366;\n Albedo = 0.2 0.2 0.2;\n rsc = 50 50 50;\n LAI = 1 1 1;\n"
                       " Z0 = 0.02 0.02 0.02;\n VCF = 0.5 0.5 0.5;\n RootDepth = 0.2 0.2 0.2;\n AltDep = 0 0 0;\n"));
    s.landuseGrid.clear();
    s.standardGrids = "2\n" + dir.write("landuse.asc", AsciiGrid({{5, 6, 5}, {N, 5, 6}})) + " landuse 0\n" +
                      TemperatureGrid(dir, 10);
    // Values 1 to 4 are the days of the fix points. Value 0 is the 100 of the threshold that
    // counts as reached, and it stays 0 for land use 2, which has no thresholds.
    const std::vector<float> expect1 = {100, 1, 120, 200, 366};  // land use 1
    const std::vector<float> expect2 = {0, 1, 100, 366, N};      // land use 2: nodata beyond its fix points
    // The pattern of a cell outside the catchment and of one that lacks this layer.
    const std::vector<float> none = {0, N, N, N, N};
    {
        // The inner block matters: the _End files are written when the run is destroyed, so they
        // can be read only after it.
        SettingsRun run(WriteRun(dir, s,
                                 "[multilayer_landuse]\n2\n5 orchard { Landuse_Layers = 1, 2; }\n"
                                 "6 field { Landuse_Layers = 2, -9999; }\n"));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        for (const char* file : {"MultipleStartTimes1_Start", "MultipleStartTimes2_Start"})
            EXPECT_TRUE(std::filesystem::exists(dir.file(file))) << file;
        // A single day at 10 degrees changes none of the fix points, which is why the start and
        // end files are compared with the same values below.
        run->UpdateVegetation(24, 29, 5, 2004, 1440);
    }
    // Cells in row order: (1,1) orchard, (1,2) field, (1,3) orchard,
    // (2,1) outside, (2,2) orchard, (2,3) field.
    const std::vector<std::vector<float>> want[] = {
        {expect1, expect2, expect1, none, expect1, expect2},
        {expect2, none, expect2, none, expect2, none},
    };
    // Layer 2 exists in the orchard cells alone, where it is land use 2, so the field cells show
    // the empty pattern there.
    for (int k = 1; k <= 2; ++k) {
        for (const char* suffix : {"_Start", "_End"}) {
            const std::string file = "MultipleStartTimes" + std::to_string(k) + suffix;
            SCOPED_TRACE(file);
            const std::vector<float> v = ReadFloats(dir.file(file));
            ASSERT_EQ(v.size(), 12u + 6u * 5u);
            // The last header value is the number of layers. It follows the entry with the most
            // fix points, so land use 2 is stored with a fifth value of nodata.
            EXPECT_EQ(v[11], 4);  // four fix points, values 0..4 per cell
            // The values of a cell lie together, five at a time: cell 3, the one outside, starts
            // at 12 + 15 = 27.
            for (std::size_t cell = 0; cell < 6; ++cell)
                EXPECT_EQ(std::vector<float>(v.begin() + 12 + 5 * cell, v.begin() + 17 + 5 * cell),
                          want[k - 1][cell])
                    << "cell " << cell;
        }
    }
}

TEST(DynamicPhenology, GivenFixPointGridWithoutItsValuesIs22) {
    // A layered grid of the catchment with the five values per cell a
    // complete fix-point state has.
    std::vector<float> layered = {3, 2, 1000, 2000, 1000, N, 0, 0, 0, 0, 0, 4};
    for (int cell = 0; cell < 6; ++cell) layered.insert(layered.end(), {0, 1, 120, 200, 366});
    const std::string bytes(reinterpret_cast<const char*>(layered.data()), layered.size() * sizeof(float));
    struct Case {
        const char* label;
        bool stateFile;
    } cases[] = {
        {"created on the catchment", false},
        // The read flag says created: a state file of that name from another
        // run is not taken.
        {"created, with a state file of its name", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ScratchDir dir;
        WorkingDirectory here(dir.path());
        // The file would be a valid state, so the refusal below can't be blamed on its contents.
        if (k.stateFile) dir.write("state.grd", bytes);
        ControlSections s = Sections("1\n" + Entry(1, "DynamicPhenology_3", kPhenology3Items));
        s.variableGrids = "1\nstate.grd MultipleStartTimes1 0 0\n0\n0\n";
        SettingsRun run(WriteRun(dir, s));
        // A grid created on the catchment has one value per cell, and the run stops instead of
        // making up the five it needs.
        EXPECT_EQ(run.Steps(), 22);
        EXPECT_NE(run.out.str().find("grid MultipleStartTimes1 (state.grd) must hold 5 values per cell"),
                  std::string::npos)
            << run.out.str();
    }
}

TEST(DynamicPhenology, EndStateCarriesIntoTheNextRun) {
    ScratchDir dir;
    WorkingDirectory here(dir.path());
    ControlSections s = Sections("1\n" + Entry(1, "DynamicPhenology_3", kPhenology3Items));
    // 10 degrees are 5 above DP1_T_Bf, so a threshold of 100 takes 20 days of forcing.
    s.standardGrids = "1\n" + TemperatureGrid(dir, 10);
    {
        SettingsRun first(WriteRun(dir, s));
        ASSERT_EQ(first.Steps(), 0) << first.out.str();
        // Through 1 January, when fix point 2 waits for its threshold again,
        // which 5 degree days a day reach on 21 January.
        float*** p = first->Vegetation().fixPoints[1];
        // Goes on with the day after the start date.
        long y = 2004, m = 5, d = 30;
        // Stops before 26 January, so the last update is for the 25th. The days after the 21st
        // show that a fix point once reached stays where it is.
        while (!(y == 2005 && m == 1 && d == 26)) {
            first->UpdateVegetation(24, d, m, y, 1440);
            if (++d > DaysInMonth(m, y)) {
                d = 1;
                if (++m > 12) m = 1, ++y;
            }
        }
        EXPECT_EQ(std::vector<float>(p[1][2], p[1][2] + 5), (std::vector<float>{100, 1, 21, 200, 366}));
    }
    // Read between the two runs: the first has to be destroyed for the file to exist, and its
    // contents are needed before the next run starts.
    const std::vector<float> end = ReadFloats(dir.file("MultipleStartTimes1_End"));
    // The last value, 1, tells the run to read the file; GivenFixPointGridWithoutItsValuesIs22 has
    // 0 there and gets a created grid.
    s.variableGrids = "1\nMultipleStartTimes1_End MultipleStartTimes1 0 0\n0\n1\n";
    SettingsRun next(WriteRun(dir, s));
    ASSERT_EQ(next.Steps(), 0) << next.out.str();
    // The start file is named after the grid's file plus "_Start". Exact equality over header and
    // cells shows that reading the state and writing it again loses nothing.
    EXPECT_EQ(ReadFloats(dir.file("MultipleStartTimes1_End_Start")), end);
    // A fresh start on 29 May would have fix point 2 on day 120.
    float*** p = next->Vegetation().fixPoints[1];
    // The pointer is checked before the cell is read, because the state array belongs to this
    // layer and is reached without going through Grid().
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<float>(p[1][2], p[1][2] + 5), (std::vector<float>{100, 1, 21, 200, 366}));
}

// ---- threads ----

// A catchment of 20 x 30 cells with a hole, heights 0..1900 m and
// temperatures by row, three land uses of all kinds.
TEST(VegetationGrids, SameResultsAtOneAndManyThreads) {
    const int rows = 20, cols = 30;
    Values zones(rows, std::vector<float>(cols, 1)), heights = zones, landuse = zones, temperature = zones;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // The holes are scattered, in the first row at columns 0, 11 and 22, so rows differ in
            // the number of cells to compute.
            if ((r * 7 + c * 3) % 11 == 0) zones[r][c] = N;
            heights[r][c] = static_cast<float>((r * 97 + c * 31) % 1900);
            // The land uses change along both rows and columns, so a block of rows given to one
            // thread contains all three methods.
            landuse[r][c] = static_cast<float>(1 + (r + c) % 3);
            // From -3 to 18.9 degrees, so some cells stay below the 5 of DP1_T_Bf and others
            // gather forcing at different rates.
            temperature[r][c] = static_cast<float>(r) - 3.0f + 0.1f * static_cast<float>(c);
        }
    const std::string table =
        "3\n" + Entry(1, "DynamicPhenology_1", kPhenology1Items) +
        Entry(2, "DynamicPhenology_3", kPhenology3Items) +
        Entry(3, "VariableDayCount",
              With(kTwoPoints, "AltDep = 0 0;", "AltDep = 0.01 -0.01;") +
                  " StartVegetationPeriodForBalance = 2;\n StopVegetationPeriodForBalance = 2;\n");
    std::vector<std::vector<float>> results[2];
    // The thread setting outlives this test, so it is kept here and put back once both passes are
    // done.
    const int threads = omp_get_max_threads();
    for (int pass = 0; pass < 2; ++pass) {
        omp_set_num_threads(pass == 0 ? 1 : 4);
        ScratchDir dir;
        WorkingDirectory here(dir.path());
        ControlSections s = Sections(table);
        s.modelTime = "0\n1\n1\n2004\n24\n31\n12\n2004\n";
        // Written directly and not through WriteRun, which would put the small 2 x 3 zone grid in
        // place of this one.
        s.zoneGrid = dir.write("zones.asc", AsciiGrid(zones)) + "\n";
        s.elevation = dir.write("heights.asc", AsciiGrid(heights)) + "\n";
        s.landuseGrid.clear();
        s.standardGrids = "2\n" + dir.write("landuse.asc", AsciiGrid(landuse)) + " landuse 0\n" +
                          dir.write("temperature.asc", AsciiGrid(temperature)) + " temperature 0\n";
        SettingsRun run(dir.write("run.cntrl", s.Text()));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        for (long day = 1; day <= 200; ++day) {
            // Turns the day number into a date by taking off whole months: day 60 becomes 60 - 31
            // = 29 in month 2, which exists because 2004 is a leap year.
            long d = day, m = 1;
            while (d > DaysInMonth(m, 2004)) d -= DaysInMonth(m++, 2004);
            run->UpdateVegetation(24, d, m, 2004, 1440);
        }
        // Walks the table from entry 1 to the first free one, so the comparison covers the grids
        // read from files as well as the created ones.
        for (int i = 1; i < gridmaxanzahl && !run.table[i].internal_name.empty(); ++i) {
            std::vector<float> cells;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    cells.push_back(run.table[i].data[r][c]);
                    // Layered grids add their values 0 to layers for each cell, so the fix points
                    // are compared too and not just the plain data.
                    if (run.table[i].layered)
                        for (int p = 0; p <= run.table[i].layers; ++p) cells.push_back(run.table[i].layered[r][c][p]);
                }
            results[pass].push_back(cells);
        }
    }
    omp_set_num_threads(threads);
    // A different number of grids has to stop the test, because the loop below indexes both lists
    // with the size of the first.
    ASSERT_EQ(results[0].size(), results[1].size());
    // Compared without a tolerance: the number of threads must not change even the last digit, so
    // a result that depended on the order of the threads would fail. Table entries count from 1,
    // hence i + 1.
    for (std::size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << "grid " << i + 1;
}

}  // namespace
}  // namespace tamsel
