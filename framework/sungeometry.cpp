/*
 * Computes where the sun stands and how an interval of the day divides into day and night, from
 * date, place and clock time alone. Declination and equation of time are the base; sunrise, sun
 * position and elevation are built on them, shifting the clock by one hour per 15 degrees between
 * the reference meridian and the site. The functions keep no state, so they can be called in any
 * order.
 */
#include "framework/sungeometry.h"

#include <algorithm>
#include <cmath>

namespace tamsel {

// December interpolates towards entry 13, which repeats January's -3.2; without it the last month
// would read past the table.
const double kEquationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                         -3.5, -6.3, -0.3,  10,    16.4,  11.3, -3.2};

namespace {

constexpr int kSunMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr double kDegree = kSunPi / 180;

// Indexing the tables with a month outside 1..12 (a step without a date)
// would read past them.
int ValidMonth(int month) { return std::clamp(month, 1, 12); }

// tan(latitude) x tan(declination), in the form the sunrise formula uses.
double SunsetArgument(int day, int month, double latitude) {
    // At the poles the cosine of the latitude is almost 0, so the result is normally far beyond 1
    // in size, which the callers take as polar day or night.
    const double delta = SolarDeclination(day, month) * kDegree;
    const double phi = std::fmod(latitude, 360.0) * kDegree;
    return std::sin(delta) * (std::sin(phi) / std::cos(phi)) / std::cos(delta);
}

}  // namespace

int SunMonthLength(int month) { return kSunMonthLengths[ValidMonth(month)]; }

int SunDayOfYear(int day, int month) {
    int j = day;
    for (int m = 1; m < ValidMonth(month); ++m) j += kSunMonthLengths[m];
    return j;
}

double SolarDeclination(int day, int month) {
    // The divisor is 365 / (2 pi), so the cosine runs through one cycle a year. 21 December is day
    // 355, and 355 + 10 = 365 gives the minimum of -23.4 degrees.
    return -23.4 * std::cos((SunDayOfYear(day, month) + 10) / 58.09155423);
}

double EquationOfTime(int day, int month) {
    const int m = ValidMonth(month);
    const double length = kSunMonthLengths[m];
    // 16 January weights January with 16/31 and February with 15/31: (16 x -3.2 + 15 x -13.6) / 31
    // = -8.23 minutes, or -0.137 hours.
    return (length - day + 1) / length * kEquationOfTimeTable[m] / 60 +
           (day - 1) / length * kEquationOfTimeTable[m + 1] / 60;
}

void SunriseSunset(int day, int month, double latitude, double longitude, double meridian, double& sunrise,
                   double& sunset) {
    const double e = EquationOfTime(day, month);
    const double lambda = std::fmod(longitude, 360.0);
    const double x = SunsetArgument(day, month, latitude);
    // Written as a negation so that a NaN argument also ends here instead of reaching acos.
    if (!(std::fabs(x) <= 1)) {
        sunrise = -1;
        sunset = -1;
        return;
    }
    // An argument of 0.5 gives 4, so without a shift the sun rises at 4 and sets at 20. The shift
    // can carry either time outside 0..24; the caller has to wrap them.
    const double h = x == 0 ? 6.0 : (12 / kSunPi) * std::acos(x);
    const double shift = (meridian - lambda) / 15 - e;
    sunrise = h + shift;
    sunset = 24 - h + shift;
}

PolarState SunPolarState(int day, int month, double latitude) {
    const double x = SunsetArgument(day, month, latitude);
    if (x > 1) return PolarState::Day;
    if (x < -1) return PolarState::Night;
    return PolarState::None;
}

void SunPosition(int day, int month, double latitude, double longitude, double meridian, double hour,
                 double& azimuth, double& elevation) {
    const double phi = std::fmod(latitude, 360.0) * kDegree;
    const double lambda = std::fmod(longitude, 360.0);
    const double e = EquationOfTime(day, month);
    const double delta = SolarDeclination(day, month) * kDegree;
    // Solar time of the site. Adding 24 before the remainder keeps hours just before midnight of
    // the previous day from turning negative.
    const double t = std::fmod(hour - (meridian - lambda) / 15 + e + 24, 24.0);
    const double omega = (12 - t) / 12 * kSunPi;
    // Rounding can push the cosine a hair past 1 with the sun in the zenith;
    // clamped, so that the angles stay numbers.
    const double cosZ = std::clamp(
        std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(omega), -1.0, 1.0);
    const double sinZ = std::sqrt(1 - cosZ * cosZ);
    elevation = kSunPi / 2 - std::acos(cosZ);
    const double cosA = (std::sin(delta) * std::cos(phi) - std::cos(omega) * std::sin(phi) * std::cos(delta)) / sinZ;
    // With the sun in the zenith sinZ is 0 and the quotient is no usable number; the comparison
    // then fails and the azimuth becomes south.
    azimuth = (cosA > -1 && cosA < 1) ? std::acos(cosA) : 3.14159265359;
    // The arc cosine cannot tell morning from afternoon, so after solar noon the angle is
    // mirrored: 90 degrees becomes 270.
    if (t > 12) azimuth = 6.28318530718 - azimuth;
}

double IncidenceCosine(double aspect, double slope, double sunAzimuth, double sunZenith) {
    return std::cos(sunZenith) * std::cos(slope) + std::cos(sunAzimuth - aspect) * std::sin(sunZenith) * std::sin(slope);
}

double SunElevation(int day, int month, double latitude, double longitude, double meridian, double hour) {
    const double delta = SolarDeclination(day, month) * kDegree;
    const double t = hour - (meridian - longitude) / 15 + EquationOfTime(day, month);
    const double cosZ = std::clamp(std::sin(delta) * std::sin(latitude * kDegree) +
                                       std::cos((12 - t) * 15 * kDegree) * std::cos(delta) * std::cos(latitude * kDegree),
                                   -1.0, 1.0);
    return 90 - std::acos(cosZ) / kDegree;
}

NightParts IntervalNightParts(float start, float end, double sunrise, double sunset, float wholeNight, float length,
                              PolarState polar) {
    NightParts p;
    if (polar == PolarState::Day) {
        p.dayFraction = 1;
        return p;
    }
    if (polar == PolarState::Night) {
        p.evening = length;
        p.nightFraction = 1;
        p.nightFlag = 1;
        return p;
    }
    const double S = start, E = end, R = sunrise, T = sunset;
    // A sunrise outside the interval adds nothing here; an interval wholly before sunrise is
    // counted through wholeNight below.
    p.morning = (S <= R && R < E) ? static_cast<float>(R - S) : 0.0f;
    if (T > R) {
        if (T > E && E > R)
            p.evening = 0;
        else if (S < T && T < E)
            p.evening = static_cast<float>(E - T);
        else
            p.evening = wholeNight;
    } else {
        // Sunset comes before sunrise on the clock, so the night lies between them within one day.
        if (T > E)
            p.evening = 0;
        else if (S < T)
            p.evening = static_cast<float>(E - T);
        else
            p.evening = R > E ? wholeNight : 0.0f;
    }
    p.nightFraction = (p.morning + p.evening) / length;
    // An interval holding such a whole night counts too much. For 0 to 24 with sunset 1 and
    // sunrise 4, morning 4 and evening 23 give 27/24, and taking off 1 leaves 3/24, the true three
    // hours.
    if (p.nightFraction > 1) p.nightFraction -= 1;
    if (p.nightFraction > 0.95f) {
        p.nightFraction = 1;
        p.dayFraction = 0;
        p.nightFlag = 1;
    } else {
        p.dayFraction = 1 - p.nightFraction;
        p.nightFlag = p.dayFraction < 0.05f ? 1 : 0;
    }
    return p;
}

}  // namespace tamsel
