// The whole model on the 50 m grids of the Luxembourg catchment (about 1.03
// million valid cells), hourly steps: one complete run per thread count, each
// in a child process, so that its peak resident memory is its own.
//
// Prints cell-steps per second at 1, 8 and all threads (whole run and time
// stepping alone), the parallel efficiency at 8 threads, the peak memory and
// the share of the stepping that each variable and module takes.
//
// Inputs, found through the folder of the shared data (CMake TAMSEL_SHARED_DATA
// or the environment variable of the same name; the bench ends with a clear
// message when they are absent):
//   luxembourg/50m/{elevation,zones}_50m.asc.gz   unpacked into the scratch folder
//   weather/seattle-weather-hourly-normals.csv    the hourly shape of the day, the air pressure
// and the example's station series, gauges and control file from examples/.
//
// Environment: TAMSEL_BENCH_DAYS (simulated days, default 2),
// TAMSEL_BENCH_SCRATCH (scratch folder, default <tmp>/bench_whole_model),
// TAMSEL_BENCH_THREADS (comma-separated thread counts, default 1,8,all).
//
// Hourly station series, derived from the example's daily records of its four
// stations (mean and minimum temperature, precipitation, wind speed) and the
// hourly climate normals of the same calendar day:
//   temperature(h)    = daily mean + (normal(h) - mean of the day's normals)
//   wind speed(h)     = daily mean * normal wind(h) / mean of the day's normal wind
//   precipitation     = the daily total spread evenly over the 24 hours
//   vapour pressure   = the saturation pressure at the dew point, the dew point
//                       taken as the daily minimum Tmin (FAO-56, Allen et al.
//                       1998, eq. 48 with eq. 11): 6.108 exp(17.27 Tmin /
//                       (Tmin + 237.3)) hPa, the same for the day's 24 hours
//   global radiation  = Hargreaves' radiation formula (FAO-56 eq. 50, kRs =
//                       0.16 inland) min(0.16 sqrt(Tmax - Tmin), 0.75) Ra(h),
//                       Tmax = 2 daily mean - Tmin, 0.75 the clear-sky share at
//                       sea level (eq. 37), Ra(h) the extraterrestrial radiation
//                       of the hour (eq. 28 to 33) at 49.8 N, 6.1 E in central
//                       European time, in Wh/m2 per hourly step
//   air pressure      = the normal's sea-level pressure of the hour reduced to
//                       the station's elevation z (FAO-56 eq. 7): P0 ((293 -
//                       0.0065 z) / 293)^5.26 hPa.
// Temperature is interpolated with inverse distance blended with an elevation
// regression (half each): a law of -0.0065 K/m through the stations reduced to
// sea level, fitted per hour. Air pressure is the elevation regression alone,
// eq. 7 linearised at sea level (-0.0001167 P0 per m, within 2 hPa below
// 600 m). The rest is inverse distance.
//
// The control file is the example's (examples/luxembourg.cntrl) with the grid,
// time, output and meteorological sections replaced and every process module
// set by the table kModules below: a module is switched on by giving it its
// method there; its parameters stay those of the example's section. All the
// example's modules run, evapotranspiration after Penman-Monteith (HAMON of
// the example takes daily steps only).
#include <fcntl.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "framework/dates.h"

namespace fs = std::filesystem;

namespace {

// Process modules of the run. Lines: (line after the section header, 1-based;
// value replacing its first word). Every module the example runs is on; off,
// as in the example (examples/README.md), are surface routing, irrigation and
// groundwater. Evapotranspiration runs after Penman-Monteith (method 1 on line
// 3), the one method of hourly steps.
struct ModuleSwitch {
    const char* section;
    int method;
    std::vector<std::pair<int, std::string>> lines;
};
const std::vector<ModuleSwitch> kModules = {
    // terrain shadow every hourly step in one sub-interval, no grid written
    {"[radiation_correction]", 1, {{8, "0"}, {12, "1"}}},
    {"[evapotranspiration]", 1, {{3, "1"}}},
    {"[snow_model]", 1, {}},
    {"[interception_model]", 1, {}},
    {"[SiltingUpModel]", 1, {}},
    {"[unsatzon_model]", 1, {}},
    {"[SurfaceRoutingModel]", 0, {}},
    {"[irrigation]", 0, {}},
    {"[groundwater_flow]", 0, {}},
    {"[routing_model]", 1, {}},
};
constexpr int kStepMinutes = 60;

// Meteorological variables with their interpolation and limits; the hourly
// series of each is derived in HourlyValue.
struct MeteoVariable {
    const char* name;
    const char* title;
    int method;  // 1 inverse distance, 2 elevation regression, 3 both
    double lower, upper;
};
const std::vector<MeteoVariable> kMeteo = {
    {"temperature", "temperature in deg C", 3, -60, 60},
    {"precipitation", "precipitation in mm", 1, 0, 1000},
    {"wind_speed", "wind speed in m/s", 1, 0, 60},
    {"vapor_pressure", "vapour pressure in hPa", 1, 0, 100},
    {"global_radiation", "global radiation in Wh/m2 per step", 1, 0, 1300},
    // the barometric law alone: the stations carry one sea-level pressure
    {"air_pressure", "air pressure in hPa", 2, 500, 1100},
};
constexpr double kLapseRate = -0.0065;  // K per m

// Sun geometry of the derived radiation: the middle of the catchment, its
// longitude and the meridian of the data's time (central European time).
constexpr double kLatitude = 49.8, kLongitude = 6.1, kTimeMeridian = 15.0;
constexpr double kPi = 3.14159265358979323846;

constexpr int kStartYear = 2013, kStartMonth = 3, kStartDay = 1;

struct Date {
    int year, month, day;
};

Date AddDays(Date d, int n) {
    for (int i = 0; i < n; ++i)
        if (++d.day > tamsel::DaysInMonth(d.month, d.year)) {
            d.day = 1;
            if (++d.month > 12) d.month = 1, ++d.year;
        }
    return d;
}

int DayOfYear(const Date& d) {
    int n = d.day;
    for (int m = 1; m < d.month; ++m) n += tamsel::DaysInMonth(m, d.year);
    return n;
}

std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Hourly normals by month, day and hour 1..24 (hour 0 is hour 24 of the day before).
struct HourlyNormals {
    double temperature[13][32][25] = {};
    double wind[13][32][25] = {};
    double pressure[13][32][25] = {};
    bool Load(const fs::path& p) {
        std::ifstream f(p);
        if (!f) return false;
        bool seen[13][32][25] = {};
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            int y, mo, d, h, mi, s;
            double pr, t, w;
            if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d,%lf,%lf,%lf", &y, &mo, &d, &h, &mi, &s, &pr, &t, &w) !=
                9)
                continue;
            if (h == 0) {
                if (--d < 1) {
                    if (--mo < 1) mo = 12;
                    d = tamsel::DaysInMonth(mo, 2010);
                }
                h = 24;
            }
            temperature[mo][d][h] = t;
            wind[mo][d][h] = w;
            pressure[mo][d][h] = pr;
            seen[mo][d][h] = true;
        }
        // A missing hour takes the hour before it.
        for (int mo = 1; mo <= 12; ++mo)
            for (int d = 1; d <= 31; ++d)
                for (int h = 2; h <= 24; ++h)
                    if (!seen[mo][d][h]) {
                        temperature[mo][d][h] = temperature[mo][d][h - 1];
                        wind[mo][d][h] = wind[mo][d][h - 1];
                        pressure[mo][d][h] = pressure[mo][d][h - 1];
                    }
        return true;
    }
    double MeanTemperature(int mo, int d) const { return Mean(temperature[mo][d]); }
    double MeanWind(int mo, int d) const { return Mean(wind[mo][d]); }
    static double Mean(const double* v) {
        double s = 0;
        for (int h = 1; h <= 24; ++h) s += v[h];
        return s / 24;
    }
};

struct DailySeries {
    std::vector<std::string> header;  // the four header lines after the title
    std::vector<double> altitude;
    std::map<long, std::vector<double>> days;  // yyyymmdd -> station values
};

long Key(const Date& d) { return d.year * 10000L + d.month * 100L + d.day; }

DailySeries ReadDaily(const fs::path& p) {
    DailySeries s;
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    for (int i = 0; i < 4 && std::getline(f, line); ++i) s.header.push_back(line);
    if (s.header.empty()) return s;
    {
        std::istringstream a(s.header.at(0));
        std::string word;
        for (int i = 0; i < 4; ++i) a >> word;
        double z;
        while (a >> z) s.altitude.push_back(z);
    }
    while (std::getline(f, line)) {
        std::istringstream r(line);
        int y, m, d, h;
        if (!(r >> y >> m >> d >> h)) continue;
        std::vector<double> v(s.altitude.size());
        for (double& x : v) r >> x;
        s.days[Key({y, m, d})] = v;
    }
    return s;
}

// Extraterrestrial radiation in MJ/m2 over the hour ending at hour h (1..24)
// of the data's time: FAO-56 eq. 21 to 25 and 28 to 33, the hour's sun angles
// bounded by sunrise and sunset.
double ExtraterrestrialHour(int dayOfYear, int h) {
    const double phi = kLatitude * kPi / 180;
    const double dr = 1 + 0.033 * std::cos(2 * kPi * dayOfYear / 365);
    const double delta = 0.409 * std::sin(2 * kPi * dayOfYear / 365 - 1.39);
    const double ws = std::acos(std::clamp(-std::tan(phi) * std::tan(delta), -1.0, 1.0));
    const double b = 2 * kPi * (dayOfYear - 81) / 364;
    const double sc = 0.1645 * std::sin(2 * b) - 0.1255 * std::cos(b) - 0.025 * std::sin(b);
    // FAO-56 counts longitudes west of Greenwich: Lz - Lm = longitude - meridian east.
    const double w = kPi / 12 * ((h - 0.5) + (kLongitude - kTimeMeridian) / 15 + sc - 12);
    const double w1 = std::clamp(w - kPi / 24, -ws, ws), w2 = std::clamp(w + kPi / 24, -ws, ws);
    const double ra = 12 * 60 / kPi * 0.0820 * dr *
                      ((w2 - w1) * std::sin(phi) * std::sin(delta) +
                       std::cos(phi) * std::cos(delta) * (std::sin(w2) - std::sin(w1)));
    return std::max(0.0, ra);
}

// One station's day: the example's records of that date.
struct StationDay {
    double mean, minimum, precipitation, wind;
    double altitude;
};

// The hourly value of a variable at hour h (1..24) of date d.
double HourlyValue(const std::string& name, const StationDay& s, const HourlyNormals& normals, const Date& d,
                   int h) {
    const int nm = d.month, nd = nm == 2 ? std::min(d.day, 28) : d.day;  // the normals' year has no 29 February
    if (name == "temperature") return s.mean + normals.temperature[nm][nd][h] - normals.MeanTemperature(nm, nd);
    if (name == "wind_speed") {
        const double meanWind = normals.MeanWind(nm, nd);
        return meanWind > 0 ? s.wind * normals.wind[nm][nd][h] / meanWind : s.wind;
    }
    if (name == "precipitation") return s.precipitation / 24;
    // FAO-56 eq. 11 and 48 with the dew point at the daily minimum; kPa to hPa.
    if (name == "vapor_pressure") return 10 * 0.6108 * std::exp(17.27 * s.minimum / (s.minimum + 237.3));
    if (name == "global_radiation") {
        // FAO-56 eq. 50 (kRs = 0.16, inland) with Tmax = 2 mean - Tmin, at most
        // the clear-sky share 0.75 (eq. 37); MJ/m2 to Wh/m2.
        const double range = std::max(0.0, 2 * (s.mean - s.minimum));
        const double share = std::min(0.16 * std::sqrt(range), 0.75);
        return share * ExtraterrestrialHour(DayOfYear(d), h) * 1e6 / 3600;
    }
    if (name == "air_pressure")  // FAO-56 eq. 7, scaled by the hour's sea-level normal
        return normals.pressure[nm][nd][h] * std::pow((293 - 0.0065 * s.altitude) / 293, 5.26);
    return 0;
}

// Per metre of elevation, the law that the regression of a variable
// takes at the given sea-level value.
double ElevationGradient(const std::string& name, double seaLevel) {
    if (name == "air_pressure") return -seaLevel * 5.26 * 0.0065 / 293;  // eq. 7 at sea level
    return kLapseRate;
}

struct DailyRecords {
    DailySeries mean, minimum, precipitation, wind;
    bool Read(const fs::path& examples) {
        mean = ReadDaily(examples / "stations_temperature.txt");
        minimum = ReadDaily(examples / "stations_temperature_night.txt");
        precipitation = ReadDaily(examples / "stations_precipitation.txt");
        wind = ReadDaily(examples / "stations_wind_speed.txt");
        // One set of stations in every file, or the days would mix them.
        for (const DailySeries* s : {&minimum, &precipitation, &wind})
            if (s->header != mean.header) {
                std::cerr << "the example's station files differ in their station headers\n";
                return false;
            }
        return !mean.altitude.empty();
    }
    bool Day(const Date& d, std::vector<StationDay>& out) const {
        out.clear();
        const long k = Key(d);
        const auto a = mean.days.find(k), b = minimum.days.find(k), c = precipitation.days.find(k),
                   e = wind.days.find(k);
        if (a == mean.days.end() || b == minimum.days.end() || c == precipitation.days.end() || e == wind.days.end()) {
            std::cerr << "no daily record for " << d.year << "-" << d.month << "-" << d.day << "\n";
            return false;
        }
        for (std::size_t i = 0; i < mean.altitude.size(); ++i)
            out.push_back({a->second[i], b->second[i], c->second[i], e->second[i], mean.altitude[i]});
        return true;
    }
};

// Writes the hourly station file of one variable (and the regression file of
// a variable of methods 2 and 3) over days + 1 days, so that the data outlast the run.
bool WriteHourlyInput(const MeteoVariable& v, const DailyRecords& records, const fs::path& scratch,
                      const HourlyNormals& normals, int days) {
    const std::string name = v.name;
    std::ofstream out(scratch / ("hourly_" + name + ".txt"));
    out << "hourly " << v.title << " of the example's four stations, derived from their daily records\n";
    for (const std::string& h : records.mean.header) out << h << "\n";
    std::ofstream regression;
    if (v.method == 2 || v.method == 3) {
        regression.open(scratch / ("regression_" + name + ".txt"));
        regression << "jr mo regression of " << name << " over elevation\n";
    }
    Date d{kStartYear, kStartMonth, kStartDay};
    std::vector<StationDay> stations;
    for (int day = 0; day <= days; ++day, d = AddDays(d, 1)) {
        if (!records.Day(d, stations)) return false;
        for (int h = 1; h <= 24; ++h) {
            out << d.year << " " << d.month << " " << d.day << " " << h;
            double seaLevel = 0;
            for (const StationDay& s : stations) {
                const double value = HourlyValue(name, s, normals, d, h);
                seaLevel += value - ElevationGradient(name, value) * s.altitude;
                out << " " << value;
            }
            out << "\n";
            if (regression.is_open()) {
                const double c = seaLevel / static_cast<double>(stations.size());
                const double g = ElevationGradient(name, c);
                // one section for every elevation, no horizontal trend
                regression << d.year << " " << d.month << " " << d.day << " " << h << " " << c << " " << g
                           << " 10000 " << c << " " << g << " 10000 " << c << " " << g << " -10000 0 0\n";
            }
        }
    }
    return true;
}


// The routing's gauges: the example's daily specific discharge (mm per day),
// a 24th of it in every hour of the day.
bool WriteHourlyObserved(const fs::path& daily, const fs::path& hourly) {
    std::ifstream in(daily);
    std::ofstream out(hourly);
    std::string line;
    if (!std::getline(in, line)) {
        std::cerr << "cannot read " << daily.string() << "\n";
        return false;
    }
    out << line << ", a 24th of the day in every hour\n";
    if (std::getline(in, line)) out << line << "\n";
    while (std::getline(in, line)) {
        std::istringstream r(line);
        int y, m, d, h;
        if (!(r >> y >> m >> d >> h)) continue;
        std::vector<double> q;
        for (double x; r >> x;) q.push_back(x);
        for (int hour = 1; hour <= 24; ++hour) {
            out << y << "\t" << m << "\t" << d << "\t" << hour;
            for (const double x : q) out << "\t" << (x < 0 ? x : x / 24);  // a missing day stays missing
            out << "\n";
        }
    }
    return true;
}

// The control file: sections split at their header lines, the text before the
// first header kept as its own block.
struct Block {
    std::string header;
    std::vector<std::string> lines;  // the header line first
};

std::vector<Block> SplitSections(const std::string& text) {
    std::vector<Block> blocks(1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t close = line.find(']');
        if (!line.empty() && line[0] == '[' && close != std::string::npos)
            blocks.push_back({line.substr(0, close + 1), {}});
        blocks.back().lines.push_back(line);
    }
    return blocks;
}

void ReplaceFirstWord(std::string& line, const std::string& value) {
    const std::size_t begin = line.find_first_not_of(" \t");
    const std::size_t end = begin == std::string::npos ? line.size() : line.find_first_of(" \t", begin);
    line = value + (end == std::string::npos ? std::string() : line.substr(end));
}

std::string MeteoSection(const MeteoVariable& v) {
    const std::string n = v.name;
    std::ostringstream s;
    s << "[" << n << "]\n"
      << v.method << "       interpolation method\n"
      << "hourly_" << n << ".txt   station file\n"
      << (v.method == 2 || v.method == 3 ? "regression_" + n + ".txt" : std::string("none.reg")) << "   regression file\n"
      << n << ".grd   result grid\n"
      << "0       write code: never written\n"
      << "1.0     scaling factor\n"
      << n << ".sta 2001   statistics file and code\n"
      << "9999    nodata bound\n"
      << "2       power of the inverse-distance weights\n"
      << "0.5     fraction of inverse distance beside the regression\n"
      << "100000  maximum distance in m\n"
      << "0       slope of the anisotropy axis in degrees\n"
      << "1       anisotropy ratio\n"
      << v.lower << "     lower limit\n" << v.lower << "     replacement below\n"
      << v.upper << "     upper limit\n" << v.upper << "     replacement above\n"
      << "0       scenarios off\n\n";
    return s.str();
}

std::string ControlFile(const std::string& example, int days) {
    const Date end = AddDays({kStartYear, kStartMonth, kStartDay}, days - 1);
    std::map<std::string, std::string> replaced;
    replaced["[output_interval]"] =
        "[output_interval]\n1  output interval in hours: a progress line every step\n0  station messages off\n"
        "1  routed discharge in m3/s\n0  minutes from the hour stamp to the end of the step\n\n";
    std::ostringstream time;
    time << "[model_time]\n1\n" << kStartDay << "\n" << kStartMonth << "\n" << kStartYear << "\n24\n"
         << end.day << "\n" << end.month << "\n" << end.year << "\n\n";
    replaced["[model_time]"] = time.str();
    replaced["[zone_grid]"] = "[zone_grid]\nzones_50m.asc   the 12 cantons on 50 m cells\n\n";
    replaced["[elevation_model]"] = "[elevation_model]\nelevation_50m.asc   terrain height in m\n\n";
    replaced["[standard_grids]"] =
        "[standard_grids]\n1\nzones_50m.asc zonegrid_soilmodel 0  the soil model's subbasins: the cantons\n\n";
    std::string names = "[meteo_names]\n";
    for (const MeteoVariable& v : kMeteo) {
        names += std::string(v.name) + "\n";
        replaced["[" + std::string(v.name) + "]"] = MeteoSection(v);
    }
    replaced["[meteo_names]"] = names + "\n";
    replaced["[meteo_data_count]"] = "[meteo_data_count]\n" + std::to_string(kMeteo.size()) + "\n\n";

    std::vector<Block> blocks = SplitSections(example);
    std::string out;
    std::vector<std::string> written;
    for (Block& b : blocks) {
        if (const auto it = replaced.find(b.header); it != replaced.end()) {
            out += it->second;
            written.push_back(b.header);
            continue;
        }
        for (const ModuleSwitch& m : kModules)
            if (b.header == m.section) {
                if (b.lines.size() > 2) {
                    ReplaceFirstWord(b.lines[1], std::to_string(m.method));
                    ReplaceFirstWord(b.lines[2], std::to_string(kStepMinutes));
                }
                for (const auto& [index, value] : m.lines)
                    if (index < static_cast<int>(b.lines.size())) ReplaceFirstWord(b.lines[static_cast<std::size_t>(index)], value);
                written.push_back(b.header);
            }
        for (const std::string& l : b.lines) out += l + "\n";
    }
    // Sections the example lacks come at the end.
    for (const auto& [header, text] : replaced)
        if (std::find(written.begin(), written.end(), header) == written.end()) out += text;
    for (const ModuleSwitch& m : kModules)
        if (std::find(written.begin(), written.end(), m.section) == written.end())
            out += std::string(m.section) + "\n" + std::to_string(m.method) + "\n" + std::to_string(kStepMinutes) + "\n\n";
    return out;
}

bool Unpack(const fs::path& gz, const fs::path& target) {
    if (fs::exists(target)) return true;
    const fs::path part = target.string() + ".part";
    const std::string command = "gzip -dc '" + gz.string() + "' > '" + part.string() + "'";
    if (std::system(command.c_str()) != 0) return false;
    fs::rename(part, target);
    return true;
}

// Valid cells: those with a zone code above the grid's nodata value.
long CountValidCells(const fs::path& zones) {
    const std::string text = ReadText(zones);
    const char* p = text.c_str();
    double nodata = -9999;
    for (int i = 0; i < 6; ++i) {
        const char* eol = std::strchr(p, '\n');
        if (!eol) return 0;
        std::string line(p, eol);
        for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (line.rfind("nodata_value", 0) == 0) nodata = std::atof(line.c_str() + 12);
        p = eol + 1;
    }
    long n = 0;
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; p = end, v = std::strtod(p, &end))
        if (v > nodata) ++n;
    return n;
}

struct RunResult {
    int status = -1;
    double wall = 0, stepping = 0;
    int progressLines = 0;
    long peakKb = 0;
    // seconds of the stepping by progress label, in the order of the step
    std::vector<std::pair<std::string, double>> modules;
};

// A progress line: the label right-aligned in 20 characters, a blank, the
// date. Every variable and module writes it as its step begins, so the time
// from one to the next is that part's share of the step.
bool ProgressLabel(const std::string& line, std::string& label) {
    if (line.size() < 24 || line[20] != ' ' || !std::isdigit(static_cast<unsigned char>(line[21])) ||
        line.find(". h") == std::string::npos)
        return false;
    const std::size_t b = line.find_first_not_of(' ');
    if (b >= 20) return false;
    label = line.substr(b, 20 - b);
    return true;
}

bool IsStepLine(const std::string& line) {
    const std::size_t b = line.find_first_not_of(' ');
    return b != std::string::npos && line.compare(b, 12, "temperature ") == 0 && line.find(". h") != std::string::npos;
}

RunResult RunChild(const fs::path& scratch, int threads) {
    RunResult r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    // Nothing buffered may reach the child's copy of the stream.
    std::cout.flush();
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (::chdir(scratch.c_str()) != 0) ::_exit(127);
        omp_set_num_threads(threads);
        std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
        char name[] = "tamselrun", control[] = "whole_model.cntrl";
        char* argv[] = {name, control, nullptr};
        const int code = tamsel::RunProgram(2, argv);
        std::fflush(stdout);
        ::_exit(tamsel::ExitStatusFor(code));
    }
    ::close(fds[1]);
    std::ofstream log(scratch / ("run_" + std::to_string(threads) + "_threads.log"));
    FILE* in = ::fdopen(fds[0], "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    std::chrono::steady_clock::time_point first, last, labelTime;
    std::string label, previous;
    while (::getline(&line, &capacity, in) > 0) {
        const auto now = std::chrono::steady_clock::now();
        log << line;
        if (IsStepLine(line)) {
            if (r.progressLines++ == 0) first = now;
            last = now;
        }
        if (r.progressLines > 0 && ProgressLabel(line, label)) {
            if (!previous.empty()) {
                auto it = std::find_if(r.modules.begin(), r.modules.end(),
                                       [&](const auto& m) { return m.first == previous; });
                if (it == r.modules.end()) it = r.modules.insert(r.modules.end(), {previous, 0.0});
                it->second += std::chrono::duration<double>(now - labelTime).count();
            }
            previous = label;
            labelTime = now;
        }
    }
    std::free(line);
    std::fclose(in);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.stepping = std::chrono::duration<double>(last - first).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakKb = usage.ru_maxrss;
    return r;
}

std::vector<int> ThreadCounts() {
    std::vector<int> counts;
    if (const char* e = std::getenv("TAMSEL_BENCH_THREADS")) {
        std::istringstream s(e);
        std::string word;
        while (std::getline(s, word, ','))
            if (const int n = std::atoi(word.c_str()); n > 0) counts.push_back(n);
    }
    if (counts.empty()) counts = {1, 8, omp_get_num_procs()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    const bool prepareOnly = argc > 1 && std::string(argv[1]) == "--prepare";
    const char* data = std::getenv("TAMSEL_SHARED_DATA");
    const fs::path shared = data ? fs::path(data) : fs::path(TAMSEL_SHARED_DATA);
    const fs::path grids = shared / "luxembourg" / "50m";
    const fs::path normalsFile = shared / "weather" / "seattle-weather-hourly-normals.csv";
    for (const fs::path& p : {grids / "zones_50m.asc.gz", grids / "elevation_50m.asc.gz", normalsFile})
        if (!fs::exists(p)) {
            std::cout << "bench_whole_model skipped: " << p.string()
                      << " not found (set TAMSEL_SHARED_DATA to the folder holding luxembourg/50m and weather)\n";
            return 0;
        }
    const char* days_env = std::getenv("TAMSEL_BENCH_DAYS");
    const int days = std::max(1, days_env ? std::atoi(days_env) : 2);
    const char* scratch_env = std::getenv("TAMSEL_BENCH_SCRATCH");
    const fs::path scratch = scratch_env ? fs::path(scratch_env) : fs::temp_directory_path() / "bench_whole_model";
    const fs::path examples = fs::path(TAMSEL_SOURCE_DIR) / "examples";
    fs::create_directories(scratch);

    if (!Unpack(grids / "zones_50m.asc.gz", scratch / "zones_50m.asc") ||
        !Unpack(grids / "elevation_50m.asc.gz", scratch / "elevation_50m.asc")) {
        std::cerr << "cannot unpack the 50 m grids into " << scratch << "\n";
        return 1;
    }
    HourlyNormals normals;
    if (!normals.Load(normalsFile)) return 1;
    DailyRecords records;
    if (!records.Read(examples)) return 1;
    for (const MeteoVariable& v : kMeteo)
        if (!WriteHourlyInput(v, records, scratch, normals, days)) return 1;
    std::ofstream(scratch / "whole_model.cntrl", std::ios::binary)
        << ControlFile(ReadText(examples / "luxembourg.cntrl"), days);
    if (!WriteHourlyObserved(examples / "observed_discharge.txt", scratch / "observed_discharge.txt")) return 1;
    if (prepareOnly) {
        std::cout << (scratch / "whole_model.cntrl").string() << "\n";
        return 0;
    }

    const long cells = CountValidCells(scratch / "zones_50m.asc");
    const long steps = days * 24L;
    std::cout << "whole model on the 50 m grids: " << cells << " valid cells, " << steps << " hourly steps from "
              << kStartDay << "." << kStartMonth << "." << kStartYear << "\nmodules on:";
    for (const ModuleSwitch& m : kModules)
        if (m.method) std::cout << " " << m.section;
    std::cout << "; meteorological:";
    for (const MeteoVariable& v : kMeteo) std::cout << " " << v.name << (v.method == 3 ? " (with elevation regression)" : v.method == 2 ? " (elevation regression)" : "");
    std::cout << "\nscratch folder " << scratch.string() << "\n\n";
    std::printf("%8s %10s %16s %12s %20s %12s\n", "threads", "run s", "cell-steps/s", "stepping s",
                "stepping cell-st/s", "peak RSS MB");
    std::map<int, RunResult> results;
    for (const int t : ThreadCounts()) {
        const RunResult r = RunChild(scratch, t);
        results[t] = r;
        if (r.status != 0) {
            std::printf("%8d run failed with exit status %d, see %s\n", t, r.status,
                        (scratch / ("run_" + std::to_string(t) + "_threads.log")).c_str());
            continue;
        }
        const double whole = static_cast<double>(cells) * steps / r.wall;
        const double stepping =
            r.progressLines > 1 ? static_cast<double>(cells) * (r.progressLines - 1) / r.stepping : 0;
        std::printf("%8d %10.2f %16.0f %12.2f %20.0f %12.1f\n", t, r.wall, whole, r.stepping, stepping,
                    static_cast<double>(r.peakKb) / 1024);
        std::fflush(stdout);
    }
    if (results.count(1) && results.count(8) && results[1].status == 0 && results[8].status == 0) {
        const RunResult &a = results[1], &b = results[8];
        std::printf("\nparallel efficiency at 8 threads: %.1f %% of the stepping, %.1f %% of the whole run\n",
                    100 * a.stepping / (8 * b.stepping), 100 * a.wall / (8 * b.wall));
    }
    std::printf("\nthe stepping by variable and module (from its progress line to the next): seconds and share\n%22s",
                "");
    for (const auto& [t, r] : results) std::printf(" %16d thr", t);
    std::printf("\n");
    const auto& order = results.rbegin()->second.modules;
    for (const auto& [name, seconds] : order) {
        std::printf("%22s", name.c_str());
        for (const auto& [t, r] : results) {
            double total = 0, own = 0;
            for (const auto& [n, sec] : r.modules) total += sec, own += n == name ? sec : 0;
            std::printf(" %9.2f s %5.1f %%", own, total > 0 ? 100 * own / total : 0.0);
        }
        std::printf("\n");
    }
    for (const auto& [t, r] : results)
        if (r.status != 0) return 1;
    return 0;
}
