#pragma once
// Sun geometry of the sub-models: simple astronomical approximations whose
// constants are part of the model. Plain functions over plain values, so the
// radiation correction, the evapotranspiration and the snow model share one
// form and each formula can be checked alone.

namespace tamsel {

// The value of pi every sun formula uses (not the exact one: results depend on it).
constexpr double kSunPi = 3.141592653;
constexpr double kDegreesPerRadian = 57.29577952383886;

// Equation of time in minutes on the first day of a month: index 0 December
// of the year before, 1..12 January..December, 13 January of the next year.
extern const double kEquationOfTimeTable[14];

// Month length of the sun geometry: February has 28 days in every year.
int SunMonthLength(int month);

// Day of the year with the 28-day February. A month outside 1..12 counts as
// the nearest valid month.
int SunDayOfYear(int day, int month);

// Declination in degrees.
double SolarDeclination(int day, int month);

// Equation of time in hours, linear between the table values of the first of
// this month and of the next.
double EquationOfTime(int day, int month);

// Sunrise and sunset in hours of the reference-meridian time; -1 for both in
// polar day or night.
void SunriseSunset(int day, int month, double latitude, double longitude, double meridian, double& sunrise,
                   double& sunset);

// Whether the sun stays above (Day) or below (Night) the horizon all day,
// told apart by the sign of tan(latitude) x tan(declination).
enum class PolarState { None = 0, Day = 1, Night = -1 };
PolarState SunPolarState(int day, int month, double latitude);

// Azimuth (radians, from north through east) and elevation (radians, negative
// below the horizon) at an hour of the reference-meridian time.
void SunPosition(int day, int month, double latitude, double longitude, double meridian, double hour,
                 double& azimuth, double& elevation);

// Cosine of the angle between the sun and the normal of a slope (all radians).
double IncidenceCosine(double aspect, double slope, double sunAzimuth, double sunZenith);

// Elevation in degrees, negative while the sun is below the horizon.
double SunElevation(int day, int month, double latitude, double longitude, double meridian, double hour);

// Night and day parts of one interval [start, end] of the day.
struct NightParts {
    float morning = 0;  // hours of the interval before sunrise
    float evening = 0;  // hours of the interval after sunset
    float nightFraction = 0;
    float dayFraction = 0;
    int nightFlag = 0;  // 1 when the interval is practically all night
};

// sunrise and sunset already in 0..24; wholeNight is the evening part of an
// interval that lies wholly in the night, length the interval length that the
// night part is divided by. In polar day the interval is all day, in polar
// night all night, whatever the clock says.
NightParts IntervalNightParts(float start, float end, double sunrise, double sunset, float wholeNight, float length,
                              PolarState polar);

}  // namespace tamsel
