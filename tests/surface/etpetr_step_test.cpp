// The potential evapotranspiration step, the snow evaporation and the
// real-evapotranspiration totals of the evapotranspiration module.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "framework/output_lock.h"
#include "framework/zonalstatistic.h"
#include "surface/etp_physics.h"
#include "tests/surface/etp_world.h"

namespace tamsel::test {
namespace {

const std::vector<int> kOne(1, 1);
constexpr float kNodata = SubModelWorld::kNodata;

// The tolerance is a fraction of the reference. A reference of 0 can never pass, because the
// comparison is strict, so zeros are checked with EXPECT_EQ instead.
void ExpectRel(double value, double reference, double tolerance, const std::string& what) {
    EXPECT_LT(std::fabs(value - reference), tolerance * std::fabs(reference)) << what << ": " << value;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one; a failed construction is reported and the test goes on.
std::unique_ptr<verdunstungsmodellklasse> Build(EtpWorld& w, const EtpSection& s, std::ostringstream& out) {
    int error = 0;
    auto etp = w.Build(s, error, &out);
    EXPECT_EQ(error, 0) << out.str();
    return etp;
}

// Fixes the results for the unchanged defaults, so a change in any part of the daily calculation
// shows up here first.
TEST(EtpStep, DailyPenmanMonteithOneLayer) {
    // 21 June at 47 N, 8 E, meridian 15, the day ending at 24 h: fd 0.6536.
    EtpWorld w(1, 1, kOne);
    std::ostringstream out;
    auto etp = Build(w, EtpSection{}, out);
    // The arguments are hour, day, month and year; hour 24 is the end of the day.
    etp->CalcPotentialETP(24, 21, 6, 2004);
    EXPECT_NEAR(etp->GetDayFraction(), 0.6536, 1e-4);
    // The net radiation is shared between the parts by their fractions.
    ExpectRel(w.At("pot_transpiration1"), 2.5263, 1e-3, "transpiration");
    ExpectRel(w.At("potential_InterceptionEvap1"), 4.3039, 1e-3, "interception evaporation");
    ExpectRel(w.At("potential_evaporation"), 2.4256, 1e-3, "soil evaporation");
    // 2.5263 + 2.4256 = 4.9519: the total holds transpiration and soil evaporation, while
    // interception evaporation has a total of its own.
    ExpectRel(w.At("pot_transpiration0"), 4.9519, 1e-3, "layer total");
    EXPECT_EQ(w.At("potential_InterceptionEvap0"), w.At("potential_InterceptionEvap1"));
    // The potential step leaves the real total at 0; that one is filled later by SumRealETP.
    EXPECT_EQ(w.At("real_transpiration0"), 0);
    EXPECT_EQ(w.At("SSDTemp"), 0.5f);
    // Amplitudes of 0 leave the day and night temperatures as they are.
    EXPECT_EQ(w.At("temperature"), 18);
    EXPECT_EQ(w.At("temperature_night"), 18);
    EXPECT_NE(out.str().find("pot. evaptranspir. 21.6.2004 24. h"), std::string::npos) << out.str();
}

TEST(EtpStep, DailyTemperatureAmplitudeShiftsDayAndNight) {
    // With r = CG(0.5) and the June amplitude 10 K on 21 June:
    // a = r * 10 * exp(-300 / 1000), day + (0.5 + dtj cos(2 pi 172 / 365)) a.
    EtpWorld w(1, 1, kOne);
    EtpSection s;
    // The same amplitude in all months makes the result independent of how the months are chosen
    // or blended.
    s.amplitudes = "10 10 10 10 10 10 10 10 10 10 10 10";
    std::ostringstream out;
    auto etp = Build(w, s, out);
    etp->CalcPotentialETP(24, 21, 6, 2004);
    // The 0.5 here is the sunshine duration and r becomes 0.45. Two lines on, the 0.5 is the day
    // share from the section, which merely has the same value.
    const double r = 0.2 + 0.3 * 0.5 + 0.3 * 0.25 + 0.2 * 0.125;
    const double a = r * 10 * std::exp(-0.3);
    // Day 172 is 21 June counted without a leap day. The cosine is about -0.984, so the shift is
    // -0.0984.
    const double shift = 0.1 * std::cos(2 * 3.14159265359 * 172 / 365);
    // With a = 3.334 the day rises by 0.4016 a to about 19.34 and the night falls by 0.5984 a to
    // about 16.01. The two shares add up to 1, so day and night end up exactly a apart.
    EXPECT_NEAR(w.At("temperature"), 18 + (0.5 + shift) * a, 1e-4);
    EXPECT_NEAR(w.At("temperature_night"), 18 - (0.5 - shift) * a, 1e-4);
}

// A layer without data must drop out as if it had never been there, whatever its number. The same
// two canopies are therefore computed once as layers 1 and 3 of three and once as layers 1 and 2
// of two.
TEST(EtpStep, MissingMiddleLayerEqualsTheTwoLayersThatArePresent) {
    // Changes just the properties in which the two canopies differ; root depth and land use stay
    // at the defaults of the world.
    auto setLayer = [](EtpWorld& w, int k, float lai, float vcf, float rsc, float ri, float z0) {
        const std::string n = std::to_string(k);
        w.Set("leaf_area_index" + n, lai);
        w.Set("vegetation_coverage_degree" + n, vcf);
        w.Set("SurfaceCanopyResistance" + n, rsc);
        w.Set("SurfaceIntercepResistance" + n, ri);
        w.Set("RoughnessLength" + n, z0);
    };
    EtpWorld three(1, 1, kOne, 3), two(1, 1, kOne, 2);
    setLayer(three, 1, 4, 0.9f, 60, 25, 0.5f);
    setLayer(two, 1, 4, 0.9f, 60, 25, 0.5f);
    setLayer(three, 3, 1.5f, 0.5f, 80, 30, 0.05f);
    setLayer(two, 2, 1.5f, 0.5f, 80, 30, 0.05f);
    // Nodata in the land use and in the leaf area index is what makes layer 2 absent in this cell.
    three.Set("landuse2", kNodata);
    three.Set("leaf_area_index2", kNodata);
    std::ostringstream out;
    auto a = Build(three, EtpSection{}, out);
    auto b = Build(two, EtpSection{}, out);
    a->CalcPotentialETP(24, 21, 6, 2004);
    b->CalcPotentialETP(24, 21, 6, 2004);
    // These names mean the same in both worlds. The lower canopy carries a different number in
    // each and is compared separately below.
    for (const char* g : {"pot_transpiration0", "potential_InterceptionEvap0", "potential_evaporation",
                          "pot_transpiration1", "potential_InterceptionEvap1"})
        EXPECT_FLOAT_EQ(three.At(g), two.At(g)) << g;
    EXPECT_FLOAT_EQ(three.At("pot_transpiration3"), two.At("pot_transpiration2"));
    EXPECT_FLOAT_EQ(three.At("potential_InterceptionEvap3"), two.At("potential_InterceptionEvap2"));
    // An absent layer yields 0 and not nodata, so it can be added to a total.
    EXPECT_EQ(three.At("pot_transpiration2"), 0);
    // If the soil evaporation were 0, the sum below would hold even when it was counted twice or
    // not at all.
    EXPECT_GT(two.At("potential_evaporation"), 0);
    // The soil evaporation counts once in the total.
    EXPECT_FLOAT_EQ(two.At("pot_transpiration0"),
                    two.At("pot_transpiration1") + two.At("pot_transpiration2") + two.At("potential_evaporation"));
}

TEST(EtpStep, RadiationCorrectionIsWrittenBackIntoTheRadiationGrid) {
    // Radiation and sunshine both given: R = 3000 ((1 - CG0) s (E - 1) + 1).
    EtpWorld w(1, 1, kOne);
    // Has to go, because net radiation is taken before global radiation when both exist.
    w.Remove("net_radiation");
    w.Set("global_radiation", 3000);
    w.Set("correction", 1.5f);
    std::ostringstream out;
    auto etp = Build(w, EtpSection{}, out);
    // The correction works through this pointer to the grid and is not found by name, so it has to
    // be set before the step.
    etp->SetRadiationCorrection(w.Grid("correction"));
    etp->CalcPotentialETP(24, 21, 6, 2004);
    // 3000 * (0.8 * 0.5 * 0.5 + 1) = 3600. Part of the radiation, CG0 = 0.2, is exempt from the
    // correction, and the rest counts in proportion to the sunshine.
    const double R = 3000 * ((1 - 0.2) * 0.5 * 0.5 + 1);
    // The input grid itself holds 3600 afterwards, so whoever reads it later gets the corrected
    // value.
    EXPECT_NEAR(w.At("global_radiation"), R, 1e-3);
    EXPECT_NEAR(w.At("AspectCorrectedGlobalRadiation"), R, 1e-3);
}

// With neither net radiation nor sunshine given, the module derives the sunshine from the global
// radiation. A dull day must give exactly 0 and a bright one a value above 0 and at most 1.
TEST(EtpStep, SunshineFromRadiationAloneIsZeroAtOrBelowTheThreshold) {
    struct Case {
        float radiation;
        bool sunny;
    };
    for (const Case c : {Case{20, false}, Case{6500, true}}) {
        EtpWorld w(1, 1, kOne);
        w.Remove("net_radiation");
        w.Remove("sunshine_duration");
        w.Set("global_radiation", c.radiation);
        std::ostringstream out;
        auto etp = Build(w, EtpSection{}, out);
        etp->CalcPotentialETP(24, 21, 6, 2004);
        if (c.sunny) {
            EXPECT_GT(w.At("SSDTemp"), 0) << c.radiation;
            EXPECT_LE(w.At("SSDTemp"), 1) << c.radiation;
        } else {
            EXPECT_EQ(w.At("SSDTemp"), 0) << c.radiation;
        }
        // No correction grid was set, so the radiation passes through unchanged.
        EXPECT_FLOAT_EQ(w.At("AspectCorrectedGlobalRadiation"), c.radiation);
    }
}

TEST(EtpStep, MultiDayStepsStayFiniteAndScaleTheDailyMethods) {
    {
        EtpWorld w(1, 1, kOne);
        w.Remove("net_radiation");
        w.Remove("sunshine_duration");
        // Three days in one step: 12000 over 4320 minutes is 4000 for each day, a plausible amount
        // that should give finite results.
        w.Set("global_radiation", 12000);
        EtpSection s;
        s.step = 4320;
        std::ostringstream out;
        auto etp = Build(w, s, out);
        etp->CalcPotentialETP(24, 21, 6, 2004);
        for (const char* g : {"pot_transpiration1", "potential_InterceptionEvap1", "potential_evaporation", "SSDTemp"}) {
            EXPECT_TRUE(std::isfinite(w.At(g))) << g;
            EXPECT_GE(w.At(g), 0) << g;
        }
    }
    // HAMON over 2880 minutes: twice the daily amount.
    double daily = 0;
    // The single day has to come first, since its result is the reference for the second pass.
    for (const int step : {1440, 2880}) {
        EtpWorld w(1, 1, kOne);
        w.Set("temperature", 10);
        EtpSection s;
        s.method = "2";
        s.step = step;
        std::ostringstream out;
        auto etp = Build(w, s, out);
        etp->CalcPotentialETP(24, 21, 6, 2004);
        if (step == 1440)
            daily = w.At("pot_transpiration0");
        else
            EXPECT_NEAR(w.At("pot_transpiration0"), 2 * daily, 1e-5);
    }
    // Twice 0 is 0 as well, so the comparison above proves something only if the daily amount is
    // positive.
    EXPECT_GT(daily, 0);
}

TEST(EtpStep, ClearSkyRadiationOfATwoDayStepIsTwiceTheDays) {
    // Sunshine duration alone: R = Rmax r, and a step of two equal days has
    // twice one day's clear-sky radiation.
    double daily = 0;
    for (const int step : {1440, 2880}) {
        EtpWorld w(1, 1, kOne);
        // Leaves the sunshine duration as the only source, so the radiation that is checked comes
        // entirely from the clear-sky model.
        w.Remove("net_radiation");
        EtpSection s;
        s.step = step;
        std::ostringstream out;
        auto etp = Build(w, s, out);
        etp->CalcPotentialETP(24, 21, 6, 2004);
        const double R = w.At("AspectCorrectedGlobalRadiation");
        if (step == 1440)
            daily = R;
        else
            ExpectRel(R, 2 * daily, 0.01, "two-day radiation");
    }
    // Guards the ratio against a clear-sky radiation that is practically nothing in both passes.
    EXPECT_GT(daily, 1000);
}

// The monthly factor holds on day 16 and moves to the neighbouring month in steps of one
// thirtieth. With 0.5, 1 and 2 for February to April, 15 March gives 1 - 0.5 / 30 = 0.98333 and 31
// March gives 1 + 15 / 30 = 1.5.
TEST(EtpStep, HamonFactorBetweenTheMonths) {
    struct Case {
        int day;
        double factor;
    };
    for (const Case c : {Case{15, 0.98333}, Case{16, 1.0}, Case{31, 1.5}}) {
        EtpWorld w(1, 1, kOne);
        w.Set("temperature", 10);
        EtpSection s;
        s.method = "2";
        s.pec = "0.5 0.5 1 2 2 2 2 2 2 2 2 2";
        std::ostringstream out;
        auto etp = Build(w, s, out);
        etp->CalcPotentialETP(24, c.day, 3, 2004);
        // Dividing by the amount for a factor of 1 leaves the factor itself. The 10 has to match
        // the temperature set above.
        const double unit = etp::Hamon(1, etp->GetDayFraction(), 10);
        EXPECT_NEAR(w.At("pot_transpiration0") / unit, c.factor, 1e-5) << c.day;
        // HAMON knows no separate parts: the layer's transpiration and its interception
        // evaporation both receive the full amount.
        EXPECT_EQ(w.At("pot_transpiration1"), w.At("pot_transpiration0"));
        EXPECT_EQ(w.At("potential_InterceptionEvap1"), w.At("pot_transpiration0"));
    }
}

// The first case is the plain formula: 0.3 * 23.32 * 0.5 is about 3.50. At 35 degrees and humidity
// 0 it would give about 16.8 and is capped at 7. A vapour pressure of 100 lies far above the
// saturation value of 23.32 and must give 0, not a negative amount.
TEST(EtpStep, HaudeCapAndVapourPressureAboveSaturation) {
    struct Case {
        const char* grid;
        float value;
        float T;
        double expected;
    };
    const double es20 = 6.11 * std::exp(17.62 * 20 / 263.12);
    for (const Case c : {Case{"air_humidity_14", 0.5f, 20, 0.3 * es20 * 0.5}, Case{"air_humidity_14", 0, 35, 7},
                         Case{"vapor_pressure_14", 100, 20, 0}}) {
        EtpWorld w(1, 1, kOne);
        // The defaults contain no grid for 14 h, so HAUDE needs both the temperature and one of
        // the humidities added here.
        w.Set("temperature_14", c.T);
        w.Set(c.grid, c.value);
        EtpSection s;
        s.method = "4";
        std::ostringstream out;
        auto etp = Build(w, s, out);
        etp->CalcPotentialETP(24, 21, 6, 2004);
        EXPECT_NEAR(w.At("pot_transpiration0"), c.expected, 1e-4) << c.grid << " " << c.value;
    }
}

TEST(EtpStep, WendlingWithTheCellAlbedo) {
    EtpWorld w(1, 1, kOne);
    // With these two removed, the 4000 set below is the one radiation input that Wendling can use.
    w.Remove("net_radiation");
    w.Remove("sunshine_duration");
    w.Set("global_radiation", 4000);
    w.Set("temperature", 15);
    EtpSection s;
    s.method = "3";
    std::ostringstream out;
    auto etp = Build(w, s, out);
    etp->CalcPotentialETP(24, 21, 6, 2004);
    EXPECT_NEAR(w.At("pot_transpiration0"), 2.4828, 1e-4);
}

// The usual result joins a radiation and an aerodynamic term. For a flooded lake cell the first
// drops out, and the whole amount goes to layer 1, with nothing for interception or soil.
TEST(EtpStep, OpenWaterLakeCellHasTheAerodynamicTermAlone) {
    EtpWorld w(1, 1, kOne);
    // The lake code and the water standing on the cell together make it open water.
    w.Set("lake_codes", 1);
    w.Set("ponding_storage", 50);
    EtpSection s;
    s.lake = "[lake_model]\n1\n1\n0.08\n0.001\n";
    std::ostringstream out;
    auto etp = Build(w, s, out);
    // Called after construction and before the first step, so that the step already knows the lake
    // cells.
    etp->InitLakeModel("[lake_model]");
    etp->CalcPotentialETP(24, 21, 6, 2004);
    // A / (eps + 1) for each part, with the open-water roughness.
    const double T = 18, fd = etp->GetDayFraction(), fn = etp->GetNightFraction();
    const double eps = etp::SaturationSlope(T) / etp::PsychrometricConstant(etp::AirPressure(300, T), T);
    // The roughness is the 0.001 from the lake section, not the 0.1 of the vegetation grid.
    const double ra = etp::AerodynamicResistance(0.001, 2);
    const double D = etp::SaturationVaporPressure(T) - 12;
    double expected = 0;
    // Day and night are computed separately and added. They share T and D because both
    // temperatures are 18, so just the fraction differs.
    for (const double f : {fd, fn}) expected += etp::AerodynamicTerm(1440, f, D, T, ra) / (eps + 1);
    EXPECT_NEAR(w.At("pot_transpiration1"), expected, 1e-4 * expected);
    EXPECT_EQ(w.At("potential_InterceptionEvap1"), 0);
    EXPECT_EQ(w.At("potential_evaporation"), 0);
}

TEST(EtpStep, SnowEvaporationDrawsOnTranspirationThenSoilEvaporation) {
    struct Case {
        float storage, transpiration, soil;
        float snow, transpirationAfter, soilAfter, storageAfter;
    };
    // In the first row 3 units of snow take the whole transpiration of 2 and then 1 of the soil
    // evaporation. In the third, 5 units meet a demand of 4, so 1 stays in the snow cover.
    const Case cases[] = {
        {3, 2, 2, 3, 0, 1, 0},
        {2, 2, 2, 2, 0, 2, 0},
        {5, 2, 2, 4, 0, 0, 1},
        {0, 2, 2, 0, 2, 2, 0},
    };
    for (const Case& c : cases) {
        EtpWorld w(1, 1, kOne);
        w.Set("snowstorage_solid", c.storage);
        std::ostringstream out;
        auto etp = Build(w, EtpSection{}, out);
        etp->SetSnowStorage(w.Grid("snowstorage_solid"));
        // Written by hand in place of a potential step, so that the demand is a round number.
        w.Grid("pot_transpiration1")[1][1] = c.transpiration;
        w.Grid("potential_evaporation")[1][1] = c.soil;
        etp->CalcSnowEvaporation(24, 1, 2, 2004);
        EXPECT_EQ(w.At("snow_evaporation"), c.snow) << c.storage;
        EXPECT_EQ(w.At("pot_transpiration1"), c.transpirationAfter) << c.storage;
        EXPECT_EQ(w.At("potential_evaporation"), c.soilAfter) << c.storage;
        // What evaporates leaves the snow cover.
        EXPECT_EQ(w.At("snowstorage_solid"), c.storageAfter) << c.storage;
        // Small whole numbers are exact in float, so the balance can be checked without a
        // tolerance.
        EXPECT_EQ(c.storage - c.storageAfter, c.snow);
    }
}

// Checks the water balance while a snow cover is used up: what leaves the storage, what is cut
// from the demand and what is reported as snow evaporation must agree on each day.
TEST(EtpStep, SnowEvaporationOverSeveralStepsLeavesTheSnowCoverOnly) {
    EtpWorld w(2, 2, std::vector<int>(4, 1));
    w.Set("snowstorage_solid", 9);
    std::ostringstream out;
    auto etp = Build(w, EtpSection{}, out);
    etp->SetSnowStorage(w.Grid("snowstorage_solid"));
    double evaporated = 0;
    for (int d = 1; d <= 6; ++d) {
        // Sets the demand anew each day; without it the snow step would go on with what the
        // previous day had left over.
        etp->CalcPotentialETP(24, d, 6, 2004);
        // Both demand and storage have to be read before the snow step, which lowers them in
        // place.
        const double demand = w.At("pot_transpiration1") + w.At("potential_evaporation");
        const double before = w.At("snowstorage_solid");
        etp->CalcSnowEvaporation(24, d, 6, 2004);
        const double snow = w.At("snow_evaporation");
        // What the snow cover gives off is taken from the demand, never more.
        EXPECT_NEAR(before - w.At("snowstorage_solid"), snow, 1e-5) << d;
        EXPECT_NEAR(demand - w.At("pot_transpiration1") - w.At("potential_evaporation"), snow, 1e-5) << d;
        EXPECT_LE(snow, std::min(before, demand) + 1e-6) << d;
        evaporated += snow;
    }
    EXPECT_NEAR(9 - w.At("snowstorage_solid"), evaporated, 1e-4);
    // Exactly 0: the last withdrawal must take what is left and neither overdraw nor leave a
    // remainder.
    EXPECT_EQ(w.At("snowstorage_solid"), 0);
}

TEST(EtpStep, HourlyStepsKeepTheDaysMeanSunshineForTheNight) {
    EtpWorld w(1, 1, kOne);
    // Hourly steps have no day and night part within one step, so the module must also run without
    // this grid.
    w.Remove("temperature_night");
    w.Set("sunshine_duration", 0.3f);
    EtpSection s;
    s.step = 60;
    std::ostringstream out;
    auto etp = Build(w, s, out);
    // The starting value before any sunshine was seen. The input of 0.3 differs from it, so the
    // end value shows that the mean was really updated.
    EXPECT_EQ(etp->ZoneSunshineMean(1), 0.5);
    for (int h = 1; h <= 24; ++h) {
        etp->CalcPotentialETP(h, 21, 6, 2004);
        if (h == 12) {
            EXPECT_EQ(w.At("SSDTemp"), 0.3f);
        }
        // At night there is no sunshine to report and the grid holds nodata. The mean keeps its
        // daytime value, as the check after the loop shows.
        if (h == 24) {
            EXPECT_EQ(w.At("SSDTemp"), kNodata);
        }
    }
    EXPECT_NEAR(etp->ZoneSunshineMean(1), 0.3, 1e-6);
    // Hourly steps leave the temperature as it is.
    EXPECT_EQ(w.At("temperature"), 18);
}

TEST(EtpStep, WithoutSnowStorageTheSnowStatisticsHoldOnlyTheirHeader) {
    EtpWorld w(1, 1, kOne);
    EtpSection s;
    s.prefix = w.dir.file("");
    s.statcode = 1001;
    std::ostringstream out;
    auto etp = Build(w, s, out);
    // Read before the steps, so that anything the steps add to the file shows up as a difference.
    const std::string header = ReadFile(s.prefix + "evsn.sta");
    for (int d = 1; d <= 3; ++d) etp->CalcSnowEvaporation(24, d, 2, 2004);
    // Buffered values would not be in the file yet, and the comparison would pass without proving
    // anything.
    etp->FlushStatistics();
    EXPECT_EQ(ReadFile(s.prefix + "evsn.sta"), header);
    EXPECT_EQ(w.At("snow_evaporation"), 0);
}

// The interception grid may be registered by another model after this module was built. The total
// is 1 + 0.5 = 1.5 in steps 1 and 2 and must become 1.75 from step 3 on, so a failed lookup must
// not be remembered for good.
TEST(EtpStep, InterceptionEvaporationJoinsTheTotalOnceRegistered) {
    EtpWorld w(1, 1, kOne);
    std::ostringstream out;
    auto etp = Build(w, EtpSection{}, out);
    for (int step = 1; step <= 4; ++step) {
        if (step == 3) w.AddGrid("interception_evaporation0", 0.25f);
        // Stand-in for the soil step and the snow evaporation.
        w.Grid("real_transpiration0")[1][1] = 1;
        w.Grid("snow_evaporation")[1][1] = 0.5f;
        etp->SumRealETP(24, step, 2, 2004);
        EXPECT_FLOAT_EQ(w.At("real_transpiration0"), step < 3 ? 1.5f : 1.75f) << step;
    }
    EXPECT_NE(out.str().find("real evapotranspir. 4.2.2004 24. h"), std::string::npos);
}

TEST(EtpStep, FlushWritesEachLayersStatisticsInTheirOrder) {
    EtpWorld w(1, 1, kOne);
    EtpSection s;
    s.prefix = w.dir.file("");
    s.statcode = 1001;
    std::ostringstream out;
    auto etp = Build(w, s, out);
    etp->CalcPotentialETP(24, 21, 6, 2004);
    etp->SumRealETP(24, 21, 6, 2004);
    // Only what is logged from here on counts, so earlier messages cannot disturb the order.
    const std::size_t from = out.str().size();
    etp->FlushStatistics();
    const std::string text = out.str().substr(from);
    std::vector<std::size_t> at;
    // The full prefix and the opening bracket keep "etp.sta(" from matching a layer file. The
    // totals come first, then the layer, then the files that exist once.
    for (const char* f : {"etp.sta(", "eip.sta(", "etr.sta(", "etp_Layer_1.sta(", "eip_Layer_1.sta(",
                          "etr_Layer_1.sta(", "rgex.sta(", "evar.sta(", "evap.sta("})
        at.push_back(text.find("write " + s.prefix + f));
    for (std::size_t i = 0; i < at.size(); ++i) {
        // A missing entry has the largest possible position and would pass as the later one of a
        // pair, so presence is checked separately.
        EXPECT_NE(at[i], std::string::npos) << i << "\n" << text;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i << "\n" << text;
        }
    }
}

// A run of a few steps on a grid with varying inputs; returns the text of
// every grid and statistics file written.
std::string RunAtThreads(int threads) {
    const int n = 9;
    EtpWorld w(n, n, std::vector<int>(n * n, 1), 2);
    w.Remove("net_radiation");
    w.Remove("sunshine_duration");
    // Placeholders: the grids have to exist before the loop below can fill them cell by cell.
    w.Set("global_radiation", 0);
    w.Set("correction", 1);
    w.Set("snowstorage_solid", 0);
    EtpSection s;
    s.prefix = w.dir.file("");
    s.gridCode = 1;
    s.statcode = 1001;
    s.amplitudes = "6 7 8 9 10 11 12 11 10 9 8 7";
    // Build would register the inputs too late for the filling. Since the list is empty after this
    // call, it leaves the filled cells alone.
    w.RegisterInputs();
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            // Runs from 1637 to 6733 over the grid, so that neighbouring cells get different
            // results and a value from the wrong cell is noticed.
            w.Grid("global_radiation")[r][c] = static_cast<float>(1000 + 600 * r + 37 * c);
            w.Grid("correction")[r][c] = static_cast<float>(0.7 + 0.05 * c);
            w.Grid("temperature")[r][c] = static_cast<float>(8 + r);
            w.Grid("[elevation_model]")[r][c] = static_cast<float>(200 + 40 * c);
            w.Grid("snowstorage_solid")[r][c] = static_cast<float>((r + c) % 3);
            // Layer 1 is absent in part of the cells, which makes the threads meet cells with
            // different numbers of layers.
            if ((r + c) % 4 == 0) w.Grid("landuse1")[r][c] = kNodata;
        }
    std::ostringstream out;
    auto etp = Build(w, s, out);
    etp->SetRadiationCorrection(w.Grid("correction"));
    etp->SetSnowStorage(w.Grid("snowstorage_solid"));
    omp_set_num_threads(threads);
    std::string all;
    for (int d = 1; d <= 3; ++d) {
        etp->CalcPotentialETP(24, d, 5, 2004);
        etp->CalcSnowEvaporation(24, d, 5, 2004);
        etp->SumRealETP(24, d, 5, 2004);
        // Read after each day and not just at the end, so that a difference in an early step
        // cannot be hidden by a later one.
        for (const char* f : {"etp.grd", "etp_Layer_1.grd", "etp_Layer_2.grd", "eip_Layer_2.grd", "evap.grd",
                              "etr.grd", "evsn.grd"})
            all += ReadFile(s.prefix + f);
    }
    // The statistics are buffered and have to be flushed before their files are read.
    etp->FlushStatistics();
    for (const char* f : {"etp.sta", "etp_Layer_2.sta", "eip.sta", "evap.sta", "rgex.sta", "evsn.sta", "etr.sta"})
        all += ReadFile(s.prefix + f);
    // The thread count is a setting that outlasts this function, so it is put back for the tests
    // that follow.
    omp_set_num_threads(omp_get_num_procs());
    return all;
}

TEST(EtpStep, FilesAreTheSameAtOneAndEightThreads) {
    const std::string one = RunAtThreads(1);
    const std::string eight = RunAtThreads(8);
    // Two empty results would be equal as well; this makes sure that files were really written and
    // read.
    EXPECT_GT(one.size(), 1000u);
    // EXPECT_TRUE keeps a failure from printing both texts in full.
    EXPECT_TRUE(one == eight);
}

// Two parallel sections write their flush messages to the same stream. Each message must come out
// as one unbroken line, whichever section is writing.
TEST(EtpStep, WriteLinesStayWholeBesideAnotherFlushingSection) {
    const int n = 6;
    EtpWorld w(n, n, std::vector<int>(n * n, 1));
    EtpSection s;
    s.prefix = w.dir.file("");
    s.statcode = 1001;
    std::ostringstream out;
    auto etp = Build(w, s, out);
    // Stand-in for the groundwater step: statistics of its own, flushed every step.
    std::vector<zone_entry> zones = w.zones.zones;
    int error = 0;
    zonalstatistic other(error, &out, nullptr, 0, nullptr, n, n, zones.data(), 1, 1001, 5, s.prefix + "gw.sta", 0,
                         nullptr);
    other.WriteHeader("stand_in", "groundwater_flow", w.stats.data(), kStatisticsTableSize);
    for (int step = 1; step <= 30; ++step) {
        // step % 28 + 1 stays within 1 to 28 and is therefore a valid day of the month.
        etp->CalcPotentialETP(24, step % 28 + 1, 4, 2004);
#pragma omp parallel sections num_threads(4)
        {
#pragma omp section
            {
                etp->SumRealETP(24, step % 28 + 1, 4, 2004);
                etp->FlushStatistics();
            }
#pragma omp section
            {
                // Five flushes per step make it likely that the two sections write at the same
                // moment.
                for (int i = 0; i < 5; ++i) {
                    other.ResetStep();
                    other.AddValue(1, 1, 1, step);
                    other.EndStep(2004, 4, step % 28 + 1, 24);
                    other.FlushBuffer();
                }
            }
        }
    }
    std::istringstream lines(out.str());
    // The whole line has to fit the pattern, so a message that is cut in two or has another one
    // inserted fails.
    const std::regex whole(R"(write [^ ]+\.sta\(\d+ of 262143 buffer-bytes\))");
    std::string line;
    int writes = 0;
    while (std::getline(lines, line)) {
        // Lines of other kinds, such as those of the potential step, are passed over.
        if (line.find("write ") == std::string::npos) continue;
        ++writes;
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    // The second object alone writes 30 * 5 = 150 lines, and the module must add more than 7 per
    // step. Without this bound a run that logged nothing would pass.
    EXPECT_GT(writes, 150 + 30 * 7);
}

}  // namespace
}  // namespace tamsel::test
