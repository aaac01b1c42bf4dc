// The snow model as a module: its set-up, its step over the cells, the water
// balance of the snow cover, the glacier storages and the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/surface/snow_world.h"

namespace tamsel {
namespace {

using test::IceFirnKeys;
using test::IceFirnSection;
using test::ReadFile;
using test::SnowKeys;
using test::SnowSection;
using test::SnowWorld;
using test::ThrownCode;

constexpr float kNodata = test::SubModelWorld::kNodata;

// The zone moves with the raised threshold: at T0R 3 it runs from 2.5 to 3.5, so 2 degrees is all
// snow. With the T0R of 1 from the control text it would end at 1.5 and the same 10 mm would fall
// as rain.
TEST(SnowSetUp, ThresholdBelowTheMeltTemperatureIsRaised) {
    SnowWorld w(1, 2);
    SnowKeys k;
    k.T0 = 3;
    k.T0R = 1;
    k.transzone = 0.5;
    int error = 0;
    auto snow = w.Make(SnowSection(k, ""), error);
    ASSERT_EQ(error, 0) << w.out.str();
    EXPECT_NE(w.out.str().find("\n   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
                               "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n\n"),
              std::string::npos)
        << w.out.str();
    EXPECT_EQ(snow->GetParameters().T0R, 3);
    w.Fill("temperature", 2);
    w.Fill("precipitation", 10);
    snow->RunTimeStep(1, 5, 1, 2005);
    EXPECT_EQ(w.Grid("snow_rate")[1][1], 10);
    EXPECT_EQ(w.Grid("rain_rate")[1][1], 0);
    snow->FreeMemory();
}

// A method's extra grids are looked up at set-up, so a missing one has to end it with code 33 and
// its name in the messages.
TEST(SnowSetUp, GridsTheMethodNeeds) {
    struct Case {
        const char* what;
        int method, minutes;
        std::vector<std::string> grids;  // besides those of every run
        int code;
        std::string missing;
    };
    // The two vapour cases add the wind grid first; without it the set-up could stop at the wind
    // and say nothing about the vapour pressure.
    const std::vector<Case> cases = {
        {"degree-day needs no wind nor vapour", 1, 60, {}, 0, ""},
        {"temperature-wind index needs wind", 2, 60, {}, 33, "wind_speed"},
        {"method 4 needs the vapour pressure", 4, 60, {"wind_speed"}, 33, "vapor_pressure"},
        {"above 4 acts as 4", 7, 60, {"wind_speed"}, 33, "vapor_pressure"},
        {"daily steps need the night temperature", 1, 1440, {}, 33, "temperature_night"},
        {"half-day steps do not", 1, 720, {}, 0, ""},
        {"daily with it", 1, 1440, {"temperature_night"}, 0, ""},
    };
    for (const Case& c : cases) {
        SnowWorld w(1, 2);
        for (const std::string& g : c.grids) w.Add(g, 0);
        SnowKeys k;
        k.method = c.method;
        k.minutes = c.minutes;
        int error = 0;
        auto snow = w.Make(SnowSection(k, ""), error);
        EXPECT_EQ(error, c.code) << c.what << "\n" << w.out.str();
        if (!c.missing.empty()) {
            EXPECT_NE(w.out.str().find(c.missing + " not found in memory"), std::string::npos) << c.what;
        }
        // Only a module that was set up is freed; after a refused set-up the object is just
        // destroyed.
        if (error == 0) snow->FreeMemory();
    }
}

TEST(SnowSetUp, RefusedValuesAndSections) {
    struct Case {
        const char* what;
        int method;
        bool iceGrid;
        std::string iceSection;
        int code;
        std::string text;
    };
    // This section is used twice: refused when the ice_firn grid exists, ignored when it does not.
    IceFirnKeys method3;
    method3.method = 3;
    const std::vector<Case> cases = {
        {"melt method 0", 0, false, "", 17,
         "the melt method (key \"Methode fuer \") is 0; it must be 1, 2, 3 or 4\n"
         "error in control file, Methode fuer snow_modelnot found!\n"},
        {"glacier method 3", 1, true, IceFirnSection(method3, ""), 70,
         "error: method for glacier melt must be 1 (t-index)\n or 2 (t-index with correction by radiation)\n"},
        {"glacier grid without its section", 1, true, "", 17,
         "error in control file, [ice_firn](EOF)not found!\n"},
        // Without the grid the section is not read, whatever it holds.
        {"section without the grid", 1, false, IceFirnSection(method3, ""), 0, ""},
        {"glacier method 2 needs the radiation", 1, true, IceFirnSection([] {
             IceFirnKeys k;
             k.method = 2;
             return k;
         }(), ""),
         33, "global_radiation not found in memory"},
    };
    for (const Case& c : cases) {
        SnowWorld w(1, 2);
        if (c.iceGrid) w.Add("ice_firn", 1);
        SnowKeys k;
        k.method = c.method;
        int error = 0;
        // The glacier section stands before the snow section here and after it in the order test,
        // so the sections are found by name and not by place.
        auto snow = w.Make(c.iceSection + SnowSection(k, ""), error);
        EXPECT_EQ(error, c.code) << c.what << "\n" << w.out.str();
        EXPECT_NE(w.out.str().find(c.text), std::string::npos) << c.what << "\n" << w.out.str();
        // Just the case without the glacier grid gets here, so neither a glacier melt grid nor a
        // glacier statistic may exist.
        if (error == 0) {
            EXPECT_EQ(w.Grid("melt_from_firn"), nullptr) << c.what;
            EXPECT_EQ(snow->GetStatistic(schneemodellklasse::kStatGlacier), nullptr) << c.what;
            snow->FreeMemory();
        }
    }
}

// Other modules and the output find these grids by their entries, so the order of registration is
// checked along with the names.
TEST(SnowSetUp, GridsAndStatisticsInTheirOrder) {
    SnowWorld w(2, 2);
    w.Add("ice_firn", 1);
    // Entries 2..7 hold the world's grids; 9 and 10 another module's.
    w.world.Occupy(9, 10);
    SnowKeys k;
    k.statcode = 2001;
    IceFirnKeys g;
    g.statcode = 2001;
    int error = 0;
    const std::string dir = w.dir.path().string();
    auto snow = w.Make(SnowSection(k, dir) + IceFirnSection(g, dir), error);
    ASSERT_EQ(error, 0) << w.out.str();
    const std::vector<std::string> names = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                                            "days_snow",         "snow_age",           "snow_rate",
                                            "rain_rate",         "snowcover_outflow",  "melt_from_snowcover",
                                            "melt_from_firn",    "melt_from_ice"};
    std::vector<std::string> registered;
    // The first free entries are taken in turn: 8, then 11 onwards because 9 and 10 are occupied.
    // The eleven indices pair with the eleven names above.
    for (int i : {8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
        registered.push_back(w.world.grids[static_cast<std::size_t>(i)].internal_name);
    EXPECT_EQ(registered, names);
    const std::pair<const char*, const char*> headers[] = {
        {"storage.sta", "snow_storage_in_mm____submodel:snow_model"},
        {"glac.sta", "glacier_melt_total(firn+ice)___submodel:snow_model"},
        {"outflow.sta", "snow_melt_(effective_outflow_from_snow_cover)____submodel:snow_model"},
        {"rain.sta", "p_rain_____submodel:snow_model"},
    };
    for (const auto& [file, title] : headers)
        EXPECT_NE(ReadFile(dir + "/" + file).find(title), std::string::npos) << file;
    // Freeing must clear the module's own entries and leave those of the other module alone.
    snow->FreeMemory();
    EXPECT_EQ(w.world.grids[8].internal_name, "");
    EXPECT_EQ(w.world.grids[9].internal_name, "taken_9");
}

TEST(SnowSetUp, ReadCodeOneTakesTheSevenStateGridsFromTheirFiles) {
    SnowWorld w(1, 2);
    const std::string dir = w.dir.path().string();
    // Pairs the file name that SnowSection writes with the grid that is filled from it.
    const std::pair<const char*, const char*> files[] = {
        {"ssnow", "snowstorage_solid"}, {"sliq", "snowstorage_liquid"}, {"ssto", "snow_storage_total"},
        {"days", "days_snow"},          {"age", "snow_age"},            {"snow", "snow_rate"},
        {"rain", "rain_rate"}};
    // Each file gets its own number, 1 to 7 in the first cell and 11 to 17 in the second, so two
    // swapped files or two swapped columns would show.
    int value = 1;
    for (const auto& [file, grid] : files) {
        w.dir.write(std::string(file) + ".asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
                                                "NODATA_value -9999\n" +
                                                    std::to_string(value) + " " + std::to_string(value + 10) + "\n");
        ++value;
    }
    SnowKeys k;
    k.readCode = 1;
    int error = 0;
    auto snow = w.Make(SnowSection(k, dir), error);
    ASSERT_EQ(error, 0) << w.out.str();
    value = 1;
    for (const auto& [file, grid] : files) {
        ASSERT_NE(w.Grid(grid), nullptr) << grid;
        EXPECT_EQ(w.Grid(grid)[1][1], value) << grid;
        EXPECT_EQ(w.Grid(grid)[1][2], value + 10) << grid;
        ++value;
    }
    // The outflows start empty: no file of theirs exists.
    EXPECT_EQ(w.Grid("snowcover_outflow")[1][2], 0);
    EXPECT_EQ(w.Grid("melt_from_snowcover")[1][2], 0);
    snow->FreeMemory();
}

TEST(SnowSetUp, SeasonalMeltFactor) {
    SnowWorld w(1, 1);
    SnowKeys k;
    k.RMFMIN = 1;
    k.RMFMAX = 3;
    int error = 0;
    auto snow = w.Make(SnowSection(k, ""), error);
    ASSERT_EQ(error, 0);
    // The factor swings by 1 around the mean (1 + 3) / 2 = 2. It passes the mean on 21 March, day
    // 80, and peaks about a quarter of a year later, near day 171.
    EXPECT_DOUBLE_EQ(snow->GetSeasonalMeltFactor(21, 3), 2);
    EXPECT_NEAR(snow->GetSeasonalMeltFactor(20, 6), 3, 1e-4);
    snow->FreeMemory();
}

// Three cells under the same frost and 10 mm of precipitation: a lake with water, a lake cell that
// has run dry, and land, marked by the lake code -1. Water on the cell decides, not the lake code
// alone.
TEST(SnowStep, LakeCellsWithOpenWaterGetOnlyRain) {
    SnowWorld w(1, 3);
    float** lake = w.Add("lake_codes", -1);
    float** pond = w.Add("ponding_storage", 0);
    lake[1][1] = 4;
    pond[1][1] = 20;
    lake[1][2] = 4;  // a lake cell without water
    int error = 0;
    auto snow = w.Make(SnowSection(SnowKeys{}, "") + "[lake_model]\n1\n", error);
    ASSERT_EQ(error, 0) << w.out.str();
    // Called before the first step, since the rain on open water at -5 degrees depends on the lake
    // grids being known by then.
    snow->InitLakeModel("[lake_model]");
    w.Fill("temperature", -5);
    w.Fill("precipitation", 10);
    snow->RunTimeStep(1, 5, 1, 2005);
    float** rain = w.Grid("rain_rate");
    EXPECT_EQ(rain[1][1], 10);
    EXPECT_EQ(rain[1][2], 0);
    EXPECT_EQ(rain[1][3], 0);
    EXPECT_EQ(w.Grid("snowstorage_liquid")[1][1], 0);  // beyond the holding capacity of no snow
    // A pack of 0 mm has the holding capacity trunc(0 * 0.1) = 0, so the rain passes through
    // within the same step.
    EXPECT_EQ(w.Grid("snowcover_outflow")[1][1], 10);
    EXPECT_EQ(w.Grid("snowstorage_solid")[1][2], 10);
    snow->FreeMemory();
}

TEST(SnowStep, AlbedoOfSnowAndOfTheLandUse) {
    SnowWorld w(1, 2);
    int error = 0;
    auto snow = w.Make(SnowSection(SnowKeys{}, ""), error);
    ASSERT_EQ(error, 0);
    float** S = w.Grid("snowstorage_solid");
    float** age = w.Grid("snow_age");
    S[1][1] = 20;
    // One hour short of 10 days: the step ages the snow first and then takes the albedo, which
    // comes out as 0.4 + 0.45 exp(-1.2) = 0.53554 for age 10.
    age[1][1] = static_cast<float>(10 - 1.0 / 24);
    S[1][2] = 5;  // exactly 5 mm: snow-free
    age[1][2] = 2;
    w.Fill("temperature", -2);
    snow->RunTimeStep(1, 5, 1, 2005);
    float** albedo = w.Grid("albedo");
    EXPECT_NEAR(albedo[1][1], 0.53554, 1e-5);
    // At 5 mm the cell counts as snow-free and takes the 0.2 of the land-use table, yet its age
    // still grows by 1/24 because no fresh snow fell.
    EXPECT_NEAR(albedo[1][2], 0.2, 1e-6);
    EXPECT_NEAR(age[1][2], 2 + 1.0 / 24, 1e-6);
    EXPECT_EQ(w.Grid("days_snow")[1][2], 0);
    EXPECT_NEAR(w.Grid("days_snow")[1][1], 1.0 / 24, 1e-7);
    EXPECT_EQ(w.Grid("snow_storage_total")[1][1], 20);
    snow->FreeMemory();
}

TEST(SnowStep, TracersLeaveWithTheOutflow) {
    // Hourly rain of 1.5 mm on 0.4 mm of snow that holds no water.
    SnowWorld w(1, 1);
    w.Add("concflux_tracer_1_input", 2);
    w.Add("concflux_tracer_2_irrigation", 2);
    SnowKeys k;
    k.T0R = 1;
    k.transzone = 0.5;
    // The capacity trunc(0.4 * 1) is 0 and the hourly melt trunc(3 * 5 / 24) is 0 as well, so the
    // 0.4 mm stay solid and exactly the 1.5 mm of rain leave.
    k.CWH = 1;
    int error = 0;
    auto snow = w.Make(SnowSection(k, ""), error);
    ASSERT_EQ(error, 0) << w.out.str();
    // Tracers count from 1, so the table needs one entry more than the count of 2 passed to
    // PostInit; entry 0 is unused.
    std::vector<tracer_info> tracers(3);
    for (int t : {1, 2}) {
        tracers[static_cast<std::size_t>(t)].short_name = t == 1 ? "cl_" : "o18";
        tracers[static_cast<std::size_t>(t)].max_conc = 1000;
        tracers[static_cast<std::size_t>(t)].path = w.dir.path().string() + "/";
        tracers[static_cast<std::size_t>(t)].statext = "sta";
        tracers[static_cast<std::size_t>(t)].gridext = "asc";
    }
    tracers[2].evaporating = 1;
    int code = -1;
    // The tracer records exist after PostInit, so it has to come after the set-up and before the
    // step.
    snow->PostInit(&code, 2, tracers.data(), w.world.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(code, 0) << w.out.str();
    w.Grid("snowstorage_solid")[1][1] = 0.4f;
    w.Fill("temperature", 5);
    w.Fill("precipitation", 1.5f);
    snow->RunTimeStep(1, 5, 1, 2005);
    EXPECT_EQ(w.Grid("snowcover_outflow")[1][1], 1.5f);
    // The mass of 3 leaves whole, though the divisor trunc(1.9) asks for 4.5.
    EXPECT_FLOAT_EQ(snow->GetTracerRecord(1).concstor[1][1], 0);
    // The mass 2 * 1.5 = 3 divided by the 1.5 mm that leave gives back the concentration 2 of the
    // rain.
    EXPECT_FLOAT_EQ(snow->GetTracerRecord(1).concflux[1][1], 2);
    // The evaporating tracer mixes by water and leaves at its concentration.
    EXPECT_FLOAT_EQ(snow->GetTracerRecord(2).concstor[1][1], 3.0f / 1.9f);
    EXPECT_FLOAT_EQ(snow->GetTracerRecord(2).concflux[1][1], 3.0f / 1.9f);
    snow->CloseTracerStatistics();
    snow->FreeMemory();
}

// Mixed weather of step i at cell j: frost, thaw, rain and snow.
double Temperature(int i, int j) { return 6 * std::sin(i * 0.13 + j) + 1.5 * std::cos(i * 0.71 + 2 * j); }
// Runs from 0 to 3 mm: the sine dips below zero after the shift by 1, and the dry steps this makes
// are cut to 0.
double Precipitation(int i, int j) {
    const double p = 4 * std::sin(i * 0.37 + 3 * j) - 1;
    return p > 0 ? p : 0;
}

// Precipitation must equal the change of solid plus liquid storage plus the outflow, cell by cell
// and step by step. Melt and refreezing shift water between the two storages and so must cancel
// out of the sum.
TEST(SnowStep, WaterBalanceOfEveryCellOverAMonth) {
    struct Case {
        int method, minutes;
    };
    const Case cases[] = {{1, 60}, {2, 60}, {3, 60}, {4, 60}, {1, 1440}, {3, 1440}, {4, 1440}};
    // Thousands of steps of nine cells: one thread (the thread count has its own test).
    omp_set_num_threads(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " at " + std::to_string(c.minutes) + " minutes");
        SnowWorld w(3, 3);
        // Wind, vapour pressure and night temperature are added for all cases, so one world serves
        // the four methods at both step lengths.
        w.Add("wind_speed", 3);
        float** e = w.Add("vapor_pressure", 3);
        // The centre cell lies above the 6.11 hPa of the vapour term and the others below it, so
        // in method 4 that term adds to the melt in one and takes from it in the rest.
        e[2][2] = 9;
        float** night = w.Add("temperature_night", 0);
        SnowKeys k;
        k.method = c.method;
        k.minutes = c.minutes;
        k.T0 = -0.5;
        k.CWH = 0.2;
        // Melt is cut to whole millimetres. At 7 degrees a C0 of 3 gives 3 * 7.5 / 24 = 0.94,
        // hence no melt at all, while 30 gives 9.375 and so 9 mm.
        k.C0 = c.minutes == 60 ? 30 : 3;  // hourly melt above 1 mm
        k.C1 = 4;
        k.C2 = 1;
        int error = 0;
        auto snow = w.Make(SnowSection(k, ""), error);
        ASSERT_EQ(error, 0) << w.out.str();
        float** T = w.Grid("temperature");
        float** P = w.Grid("precipitation");
        float** S = w.Grid("snowstorage_solid");
        float** L = w.Grid("snowstorage_liquid");
        float** O = w.Grid("snowcover_outflow");
        const int steps = c.minutes == 60 ? 30 * 24 : 30;
        // Sums the outflow so that a pack which never released water, and would balance trivially,
        // fails the test.
        double moved = 0;
        for (int i = 0; i < steps; ++i) {
            // The storages before the step, row by row from index 0; the check below finds cell
            // (r, col) at (r - 1) * 3 + col - 1.
            std::vector<double> before;
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 3; ++col) {
                    const int j = r * 3 + col;
                    T[r][col] = static_cast<float>(Temperature(i, j));
                    night[r][col] = T[r][col] - 4;
                    P[r][col] = static_cast<float>(Precipitation(i, j) * (c.minutes == 60 ? 1 : 6));
                    // Widened before adding, so that the sum itself brings in no further float
                    // rounding.
                    before.push_back(static_cast<double>(S[r][col]) + L[r][col]);
                }
            }
            const long hour = c.minutes == 60 ? i % 24 + 1 : 24;
            const long day = c.minutes == 60 ? i / 24 + 1 : i + 1;
            snow->RunTimeStep(hour, day, 2, 2005);
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 3; ++col) {
                    const double old = before[static_cast<std::size_t>((r - 1) * 3 + col - 1)];
                    const double now = static_cast<double>(S[r][col]) + L[r][col];
                    // The grids are floats, so the tolerance grows with the water in the cell: 100
                    // mm of storage and 3 mm of rain allow about 0.001 mm.
                    EXPECT_NEAR(P[r][col], now - old + O[r][col], 1e-5 * (old + P[r][col] + 1))
                        << "step " << i << " cell " << r << "," << col;
                    EXPECT_GE(L[r][col], 0);
                    EXPECT_GE(S[r][col], 0);
                    moved += O[r][col];
                }
            }
        }
        EXPECT_GT(moved, 0);
        snow->FreeMemory();
    }
    // The thread count outlives the test, so it is set back for those that follow.
    omp_set_num_threads(omp_get_num_procs());
}

// Subbasin 1 ice, 2 firn, 3 no glacier (ice_firn nodata), one row each.
struct GlacierWorld {
    // The argument outside is the ice_firn value of the third row, the one without a glacier. The
    // zones must be set before Make, which derives the glacier flags from them.
    explicit GlacierWorld(const IceFirnKeys& g, float outside = kNodata) : w(3, 2) {
        w.SetZones({1, 2, 3}, {1, 1, 2, 2, 3, 3});
        float** ice = w.Add("ice_firn", outside);
        ice[1][1] = ice[1][2] = 1;
        ice[2][1] = ice[2][2] = 2;
        SnowKeys k;
        k.statcode = 2001;
        k.writeCode = 1;
        // The caller's keys are copied because the statistic and write codes are forced on, so
        // that each world leaves its files in its own scratch directory.
        IceFirnKeys keys = g;
        keys.statcode = 2001;
        keys.writeCode = 1;
        const std::string dir = w.dir.path().string();
        int error = 0;
        snow = w.Make(IceFirnSection(keys, dir) + SnowSection(k, dir), error);
        // An ASSERT cannot stand in a constructor, since it returns from the function.
        EXPECT_EQ(error, 0) << w.out.str();
    }
    // Declared before the module, so it is destroyed after it.
    SnowWorld w;
    std::unique_ptr<schneemodellklasse> snow;
};

TEST(SnowGlaciers, StoragesOfTheFlaggedSubbasins) {
    IceFirnKeys g;
    g.kice = 10;
    g.qice = 2;
    GlacierWorld gw(g);
    schneemodellklasse& snow = *gw.snow;
    // Index 0 belongs to no subbasin; 1 and 2 hold glacier cells and 3 has none.
    EXPECT_EQ(snow.GetGlacierFlags(), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_TRUE(snow.HasGlacierSubbasins());
    RunoffArrays Qg = gw.w.world.Runoff(0);
    // A mark in the subbasin without a glacier; it must still be there after the step.
    Qg[0][3] = 99;
    snow.SetSubbasinRunoff(Qg);
    gw.w.Fill("temperature", -5);
    snow.RunTimeStep(1, 5, 1, 2005);
    // Frost and no precipitation leave the storages without inflow, so they just recede: 2
    // exp(-1/10) = 1.80967. The start value qice goes to both flagged subbasins, also to the
    // second one, whose cells are firn.
    for (int z : {1, 2}) {
        EXPECT_NEAR(snow.GetGlacierOutflow(0, z), 1.80967, 5e-6) << z;
        EXPECT_NEAR(Qg[0][z], 1.80967, 5e-6) << z;
    }
    EXPECT_EQ(Qg[0][3], 99);
    snow.RunTimeStep(2, 5, 1, 2005);
    // The second step starts from the outflow of the first, 1.80967 exp(-1/10) = 1.63746.
    EXPECT_NEAR(Qg[0][1], 1.63746, 5e-6);
    // The lines of the statistics have to be flushed before the file is read back.
    snow.FlushStatistics();
    const std::string text = ReadFile(gw.w.dir.file("glac.sta"));
    EXPECT_NE(text.find("1.8097\t1.8097\t0.0000"), std::string::npos) << text;
    snow.FreeMemory();
}

TEST(SnowGlaciers, ZeroRecessionPassesTheMeltOnAndNoArraysAreNeeded) {
    IceFirnKeys g;
    // With a recession constant of 0 a storage holds nothing back, and its outflow is the inflow
    // of the same step. SetSubbasinRunoff is not called here, so the step has to manage without
    // runoff arrays.
    g.kice = g.kfirn = g.ksnow = 0;
    g.DDFice = 48;
    g.DDFfirn = 24;
    GlacierWorld gw(g);
    gw.w.Fill("temperature", 5);
    gw.w.Fill("precipitation", 3);
    gw.snow->RunTimeStep(12, 5, 7, 2005);
    // Ice: melt 10 plus the rain that leaves bare ice; firn: melt 5 and its rain.
    EXPECT_DOUBLE_EQ(gw.snow->GetGlacierOutflow(0, 1), 10);
    // The first index picks the storage: 0 ice, 1 firn, 2 snow. Rain on bare ice goes to the snow
    // storage, whereas on bare firn it joins the firn melt, 5 + 3 = 8.
    EXPECT_DOUBLE_EQ(gw.snow->GetGlacierOutflow(2, 1), 3);
    EXPECT_DOUBLE_EQ(gw.snow->GetGlacierOutflow(1, 2), 8);
    EXPECT_DOUBLE_EQ(gw.snow->GetGlacierOutflow(2, 2), 0);
    gw.snow->FlushStatistics();
    const std::string text = ReadFile(gw.w.dir.file("glac.sta"));
    // The statistic adds the three storages per subbasin: 10 + 3 = 13, then 8, then 0 where no
    // glacier lies.
    EXPECT_NE(text.find("13.0000\t8.0000\t0.0000"), std::string::npos) << text;
    gw.snow->FreeMemory();
}

// The control file is left out because its text holds the path of the scratch directory, which
// differs between worlds. The map sorts by name, so the order in which the directory is listed has
// no effect.
std::map<std::string, std::string> FilesOf(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() != ".cntrl") files[e.path().filename().string()] = ReadFile(e.path().string());
    return files;
}

// Steps two days hour by hour and then frees the module, so it can be called once per world. The
// weather depends on the step and the cell alone, which gives two worlds the same input.
void RunGlacierDays(GlacierWorld& gw) {
    for (int i = 0; i < 48; ++i) {
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 2; ++c) {
                gw.w.Grid("temperature")[r][c] = static_cast<float>(Temperature(i, r + c));
                gw.w.Grid("precipitation")[r][c] = static_cast<float>(Precipitation(i, r * c));
            }
        }
        gw.snow->RunTimeStep(i % 24 + 1, i / 24 + 1, 4, 2005);
    }
    gw.snow->FlushStatistics();
    gw.snow->FreeMemory();
}

// A cell of ice_firn 0 has to act like a nodata cell throughout, so both worlds must leave the
// same text in the same files.
TEST(SnowGlaciers, ZeroOutsideGlaciersIsNodata) {
    IceFirnKeys g;
    g.qice = 1;
    g.qsnow = 2;
    GlacierWorld nodata(g, kNodata);
    GlacierWorld zero(g, 0);
    EXPECT_EQ(zero.snow->GetGlacierFlags(), nodata.snow->GetGlacierFlags());
    RunGlacierDays(nodata);
    RunGlacierDays(zero);
    const auto a = FilesOf(nodata.w.dir.path());
    const auto b = FilesOf(zero.w.dir.path());
    // The snow section names 9 grids and 8 statistics, the glacier section 2 and 3, which makes
    // 22.
    EXPECT_EQ(a.size(), 22u);
    EXPECT_EQ(a, b);
    // The maps are equal, so a search in one of them covers both. A subbasin without glacier cells
    // is where a division by zero cells would put a nan.
    for (const auto& [name, text] : b) EXPECT_EQ(text.find("nan"), std::string::npos) << name;
}

// Sums of floating-point numbers depend on the order of adding, so a total gathered in thread
// order would differ in the files. Comparing whole texts checks grids, statistics and tracer
// output together.
TEST(SnowStep, SameFilesAtOneAndEightThreads) {
    auto run = [](int threads, const std::string& tag) {
        omp_set_num_threads(threads);
        SnowWorld w(40, 30);
        float** ice = w.Add("ice_firn", kNodata);
        // Ice and firn alternate over 20 of the 1200 cells, so the glacier sums are formed as
        // well.
        for (int c = 1; c <= 10; ++c) ice[1][c] = ice[2][c] = c % 2 ? 1.0f : 2.0f;
        w.Add("concflux_tracer_1_input", 2);
        w.Add("wind_speed", 2);
        SnowKeys k;
        k.method = 3;
        k.statcode = 2001;
        k.writeCode = 1;
        IceFirnKeys g;
        g.statcode = 2001;
        g.writeCode = 1;
        const std::string dir = w.dir.path().string();
        int error = 0;
        auto snow = w.Make(IceFirnSection(g, dir) + SnowSection(k, dir), error);
        EXPECT_EQ(error, 0) << w.out.str();
        // One tracer at index 1; its files go to the same directory and so enter the comparison.
        std::vector<tracer_info> tracers(2);
        tracers[1].short_name = "chl";
        tracers[1].max_conc = 1000;
        tracers[1].statcode = 2001;
        tracers[1].path = dir + "/";
        tracers[1].statext = "sta";
        tracers[1].gridext = "asc";
        int code = -1;
        snow->PostInit(&code, 1, tracers.data(), w.world.stats.data(), kStatisticsTableSize);
        EXPECT_EQ(code, 0) << w.out.str();
        for (int i = 0; i < 30; ++i) {
            for (int r = 1; r <= 40; ++r) {
                for (int c = 1; c <= 30; ++c) {
                    w.Grid("temperature")[r][c] = static_cast<float>(Temperature(i, r + 7 * c));
                    w.Grid("precipitation")[r][c] = static_cast<float>(Precipitation(i, r * c));
                }
            }
            snow->RunTimeStep(i % 24 + 1, 10 + i / 24, 3, 2005);
        }
        snow->FlushStatistics();
        snow->CloseTracerStatistics();
        snow->FreeMemory();
        (void)tag;
        return FilesOf(w.dir.path());
    };
    const auto one = run(1, "one");
    const auto eight = run(8, "eight");
    omp_set_num_threads(omp_get_num_procs());
    // Guards against two empty or nearly empty sets that would compare as equal.
    EXPECT_GE(one.size(), 17u);
    EXPECT_EQ(one, eight);
}

// In OpenMP an exception must be caught within the parallel region by the thread that threw it. An
// error in the cell loop therefore has to be carried out of the region and thrown again, with the
// same code 150 at one thread and at four.
TEST(SnowStep, LandUseErrorInTheCellLoopEndsTheStepWithItsCode) {
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        SnowWorld w(8, 3);
        int error = 0;
        auto snow = w.Make(SnowSection(SnowKeys{}, ""), error);
        ASSERT_EQ(error, 0);
        // Day 400 of January lies outside the land-use year.
        EXPECT_EQ(ThrownCode([&] { snow->RunTimeStep(1, 400, 1, 2005); }), 150) << threads;
        // The module was set up without error, so it is freed even though its step has failed.
        snow->FreeMemory();
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace
}  // namespace tamsel
