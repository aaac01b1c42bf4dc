/*
 * Checks the sun geometry functions against worked values, against symmetries and limiting cases,
 * and against independent solar equations for the days of a 365-day year. Latitude and longitude
 * go in as degrees, clock times are hours on the reference meridian, and SunPosition returns
 * radians. The same date and place run through several functions, so an error in the declination
 * or the equation of time also shows up in the sunrise, sunset and position checks.
 */
#include "framework/sungeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamsel {
namespace {

// Keeps the reference equations independent of kSunPi, which belongs to the code under test.
constexpr double kExactPi = 3.14159265358979323846;

TEST(SunGeometry, DeclinationWorkedValues) {
    EXPECT_NEAR(SolarDeclination(21, 12), -23.4, 5e-4);
    EXPECT_NEAR(SolarDeclination(21, 6), 23.399, 5e-4);
    EXPECT_NEAR(SolarDeclination(21, 3), -0.504, 1e-3);
    EXPECT_EQ(SunDayOfYear(21, 12), 355);
    EXPECT_EQ(SunDayOfYear(1, 3), 60);  // February has 28 days in every year
}

TEST(SunGeometry, EquationOfTimeWorkedValues) {
    EXPECT_NEAR(EquationOfTime(1, 3), -0.21, 1e-12);
    EXPECT_NEAR(EquationOfTime(16, 2), -0.2177, 5e-5);
    EXPECT_NEAR(EquationOfTime(21, 6), -0.025, 1e-12);
    // December runs towards the value of 1 January.
    EXPECT_NEAR(EquationOfTime(31, 12), (1.0 / 31 * 11.3 + 30.0 / 31 * -3.2) / 60, 1e-12);
}

TEST(SunGeometry, SunriseAndSunsetWorkedValues) {
    double rise = 0, set = 0;
    // On the equator at the reference meridian the day lasts 12 hours, and the equation of time of
    // -0.025 hours makes both ends later. At longitude 8, the 7 degrees to meridian 15 add 7 / 15
    // = 0.467 hours, which puts midday near 12.49.
    SunriseSunset(21, 6, 0, 15, 15, rise, set);
    EXPECT_NEAR(rise, 6.025, 5e-4);
    EXPECT_NEAR(set, 18.025, 5e-4);
    SunriseSunset(21, 6, 47, 8, 15, rise, set);
    EXPECT_NEAR(rise, 4.648, 5e-4);
    EXPECT_NEAR(set, 20.335, 5e-4);
    SunriseSunset(21, 6, 70, 15, 15, rise, set);
    EXPECT_EQ(rise, -1);
    EXPECT_EQ(set, -1);
}

// The argument is -tan(latitude) * tan(declination). At latitude 70 in June it is about -1.19,
// below -1, so the sun doesn't set; in December the sign flips. On 21 March even latitude 80 gives
// about 0.05, and the sun rises and sets.
TEST(SunGeometry, PolarStateFollowsTheSignOfTheSunsetArgument) {
    EXPECT_EQ(SunPolarState(21, 6, 70), PolarState::Day);
    EXPECT_EQ(SunPolarState(21, 12, 70), PolarState::Night);
    EXPECT_EQ(SunPolarState(21, 6, -80), PolarState::Night);
    EXPECT_EQ(SunPolarState(21, 12, -80), PolarState::Day);
    EXPECT_EQ(SunPolarState(21, 6, 47), PolarState::None);
    EXPECT_EQ(SunPolarState(21, 3, 80), PolarState::None);
}

TEST(SunGeometry, NoonElevationAndAzimuth) {
    // Local solar noon at longitude 15, meridian 15 on 21 June is 12 + 0.025 h.
    double az = 0, el = 0;
    SunPosition(21, 6, 47, 15, 15, 12.025, az, el);
    EXPECT_NEAR(el * 180 / kSunPi, 90 - 47 + 23.399, 1e-3);
    EXPECT_NEAR(az, kSunPi, 1e-3);  // due south
    SunPosition(21, 6, 47, 15, 15, 8, az, el);
    EXPECT_GT(az, 0);
    EXPECT_LT(az, kSunPi);  // morning sun in the east
    double azPm = 0, elPm = 0;
    // 8 and 16.05 both lie 4.025 hours from solar noon at 12.025.
    SunPosition(21, 6, 47, 15, 15, 16.05, azPm, elPm);
    EXPECT_NEAR(azPm, 2 * kSunPi - az, 1e-6);  // symmetric about noon
    EXPECT_NEAR(elPm, el, 1e-6);
    SunPosition(21, 12, 47, 15, 15, 0, az, el);
    EXPECT_LT(el, 0);
}

TEST(SunGeometry, IncidenceOnAFlatCellIsTheZenithCosine) {
    for (double zenith : {0.0, 0.3, 1.0, 1.5}) {
        for (double az : {0.5, 3.0, 5.5}) {
            EXPECT_NEAR(IncidenceCosine(1.2, 0, az, zenith), std::cos(zenith), 1e-15);
        }
    }
    // A slope facing the sun at the slope angle's complement takes it square on.
    EXPECT_NEAR(IncidenceCosine(kSunPi, 0.5, kSunPi, 0.5), 1, 1e-12);
    // Slope and zenith angle add up here, giving cos(2.4), about -0.74. A negative cosine is
    // returned as it is, not cut off at 0.
    EXPECT_LT(IncidenceCosine(0, 1.2, kSunPi, 1.2), 0);  // facing away
}

TEST(SunGeometry, SunElevationAgreesWithSunPositionAboveTheHorizon) {
    double az = 0, el = 0;
    SunPosition(10, 5, 47, 8, 15, 10.5, az, el);
    EXPECT_NEAR(SunElevation(10, 5, 47, 8, 15, 10.5), el * kDegreesPerRadian, 1e-6);
}

TEST(SunGeometry, IntervalNightParts) {
    // Night before sunrise counts as morning and night after sunset as evening, but an interval
    // wholly in the night is booked as evening on both sides of midnight. The daily step gives
    // (4.648 + 3.665) / 24 = 0.34638. The flag is 1 where the night fraction is 1.
    struct Case {
        float start, end;
        double rise, set;
        float whole, length;
        float morning, evening, night, day;
        int flag;
    };
    const Case cases[] = {
        // the worked daily step: 0..24 with sunrise 4.648, sunset 20.335
        {0, 24, 4.648, 20.335, 24, 24, 4.648f, 3.665f, 0.34638f, 0.65362f, 0},
        // a sub-interval containing sunrise
        {6.0f, 6.5f, 6.2, 18, 0.5f, 0.5f, 0.2f, 0, 0.4f, 0.6f, 0},
        // wholly in the day, wholly in the night (evening and morning side)
        {11, 12, 5, 19, 1, 1, 0, 0, 0, 1, 0},
        {21, 22, 5, 19, 1, 1, 0, 1, 1, 0, 1},
        {2, 3, 5, 19, 1, 1, 0, 1, 1, 0, 1},
        // 0.96 h of night in an hour counts as all night
        {4, 5, 4.96, 19, 1, 1, 0.96f, 0, 1, 0, 1},
        // sunset before sunrise on the clock (far-off meridian)
        {10, 11, 22, 10.5, 1, 1, 0, 0.5f, 0.5f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        const NightParts p = IntervalNightParts(c.start, c.end, c.rise, c.set, c.whole, c.length, PolarState::None);
        EXPECT_NEAR(p.morning, c.morning, 1e-4) << c.start;
        EXPECT_NEAR(p.evening, c.evening, 1e-4) << c.start;
        EXPECT_NEAR(p.nightFraction, c.night, 1e-4) << c.start;
        EXPECT_NEAR(p.dayFraction, c.day, 1e-4) << c.start;
        EXPECT_EQ(p.nightFlag, c.flag) << c.start;
    }
    // The polar state decides the result; with sunrise and sunset both at 23, the times describe
    // no real day.
    const NightParts day = IntervalNightParts(22, 23, 23, 23, 1, 1, PolarState::Day);
    EXPECT_EQ(day.dayFraction, 1);
    EXPECT_EQ(day.nightFlag, 0);
    const NightParts night = IntervalNightParts(11, 12, 23, 23, 1, 1, PolarState::Night);
    EXPECT_EQ(night.nightFraction, 1);
    EXPECT_EQ(night.nightFlag, 1);
}

// The published NOAA solar equations (fractional-year series), as an
// independent calculator.
struct NoaaSun {
    double declination;  // degrees
    double sunrise, sunset;  // hours UTC, geometric (zenith 90 degrees)
};

NoaaSun Noaa(int dayOfYear, double latitude, double longitude) {
    const double g = 2 * kExactPi / 365 * (dayOfYear - 1);
    const double eqtime = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                    0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                        0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    const double lat = latitude * kExactPi / 180;
    // Needs a latitude where the sun rises and sets on that day; otherwise acos gets an argument
    // outside -1 to 1 and returns NaN.
    const double ha = std::acos(std::cos(kExactPi / 2) / (std::cos(lat) * std::cos(decl)) -
                                std::tan(lat) * std::tan(decl)) * 180 / kExactPi;
    // 720 minutes is noon UTC, and one degree takes 4 minutes. With longitude 8, ha = 90 and
    // eqtime = 0, sunrise is (720 - 392) / 60 = 5.47 and sunset 17.47.
    return {decl * 180 / kExactPi, (720 - 4 * (longitude + ha) - eqtime) / 60,
            (720 - 4 * (longitude - ha) - eqtime) / 60};
}

TEST(SunGeometry, AgreesWithTheNoaaEquationsOverAYear) {
    const double lat = 47, lon = 8, meridian = 15;
    static const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int doy = 0;
    double worstDecl = 0, worstRise = 0, worstSet = 0;
    for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= lengths[month]; ++day) {
            ++doy;
            const NoaaSun n = Noaa(doy, lat, lon);
            double rise = 0, set = 0;
            SunriseSunset(day, month, lat, lon, meridian, rise, set);
            // The model's times are those of the reference meridian: UTC + meridian / 15.
            worstDecl = std::max(worstDecl, std::fabs(SolarDeclination(day, month) - n.declination));
            worstRise = std::max(worstRise, std::fabs(rise - (n.sunrise + meridian / 15)));
            worstSet = std::max(worstSet, std::fabs(set - (n.sunset + meridian / 15)));
        }
    }
    // The limits are wide because the two sets of equations are different approximations; 0.25
    // hours is 15 minutes.
    EXPECT_LT(worstDecl, 1.5);
    EXPECT_LT(worstRise, 0.25);
    EXPECT_LT(worstSet, 0.25);
    EXPECT_EQ(doy, 365);
}

}  // namespace
}  // namespace tamsel
