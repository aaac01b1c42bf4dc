// The precipitation correction: station values and regression sections of
// the variable "precipitation" corrected for wind and phase, with the
// temperature and wind speed at the stations as the point values give them.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "framework/fileptr.h"
#include "meteo/meteoint.h"

namespace tamsel {

// Multiplies the precipitation of the current time step by a factor for wind and phase, directly
// in the variable that holds it. Construction reads the law from the control file and looks up the
// variables by name; failures end up in *error, so the object exists even then and the caller has
// to check the code. In each step CorrectPrecipitation asks the temperature and wind variables for
// point values and rescales station values, regression sections or both, depending on the
// interpolation method. Because the change is made in place, it has to run once per row read,
// after the inputs have advanced and before precipitation is interpolated.
precicorrclass::precicorrclass(int* error, std::ostream* out, std::vector<meteointerpol*> variables,
                               const std::vector<std::string>& names, const std::string& controlFile, int count,
                               int regions, landuse_entry*, multilayer_landuse_entry*)
    : modelobject(out, controlFile) {
    *error = 0;
    objectName_ = "precipitation_correction";
    regionCount = regions > 0 ? regions : 1;
    try {
        ReadSection();
        if (correctionSwitch != 0) SetUp(variables, names, count);
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
}

void precicorrclass::ReadSection() {
    FilePtr f(std::fopen(controlFilePath.c_str(), "r"));
    if (!f) {
        Out() << "Fehler beim Oeffnen " << controlFilePath << "\n";
        throw 28;
    }
    // FindSection is given no handle, so the file has to sit in the member before the search
    // starts.
    controlFile = std::move(f);
    FindSection("[precipitation_correction]", true);
    std::FILE* c = controlFile.get();
    ReadParameter(c, "%d", &correctionSwitch, "do_it fuer ");
    ReadParameter(c, "%lf", &law.threshold, "Grenztemperatur fuer ");
    ReadParameter(c, "%lf", &law.rainConstant, "Konstante Regen fuer ");
    ReadParameter(c, "%lf", &law.rainSlope, "Anstieg Regen fuer ");
    ReadParameter(c, "%lf", &law.snowConstant, "Konstante Schnee fuer ");
    ReadParameter(c, "%lf", &law.snowSlope, "Anstieg Schnee fuer ");
    if (std::fclose(controlFile.release()) != 0) {
        Out() << "Fehler beim schliessen " << controlFilePath << "\n";
        throw 11;
    }
}

// A failed close also gives false, since buffered text may reach the disk only then.
bool precicorrclass::AppendToLog(const std::string& text) {
    FilePtr log(std::fopen("modell.log", "a"));
    if (!log) return false;
    std::fputs(text.c_str(), log.get());
    return std::fclose(log.release()) == 0;
}

void precicorrclass::SetUp(const std::vector<meteointerpol*>& variables, const std::vector<std::string>& names,
                           int count) {
    // Both lists count from 1, so entry 0 is skipped; the first matching name wins.
    auto find = [&](const char* name) -> meteointerpol* {
        for (int i = 1; i <= count; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (k < names.size() && k < variables.size() && names[k] == name) return variables[k];
        }
        return nullptr;
    };
    skipLogged.assign(static_cast<std::size_t>(regionCount) + 1, false);
    precipitation = find("precipitation");
    // Without precipitation the switch goes to 0 and later steps do nothing; only a failure to log
    // this is an error.
    if (!precipitation) {
        correctionSwitch = 0;
        if (!AppendToLog("Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in " + controlFilePath +
                         " nicht gefunden wurde!\n\n")) {
            Out() << "error opening log-file modell.log";
            throw 61;
        }
        return;
    }
    temperature = find("temperature");
    wind = find("wind_speed");
    temperatureMissing = temperature ? 0 : 1;
    windMissing = wind ? 0 : 1;
    method = precipitation->Method();
    stationCount = method == 2 ? 1 : precipitation->Station(0).count;
    temperatures.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
    winds.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
    // Scratch of the point values: the stations of the variable asked.
    auto scratch = [](meteointerpol* v) {
        // Weights run 1..n and either station file may be asked, so the larger count decides: 12
        // and 9 stations give 13 entries.
        return static_cast<std::size_t>(v ? std::max(v->Station(0).count, v->Station(1).count) : 0) + 1;
    };
    temperatureWeights.assign(scratch(temperature), 0.0);
    windWeights.assign(scratch(wind), 0.0);
}

// Factor picks rain only strictly above the threshold, hence the + 1 for a missing temperature.
double precicorrclass::TemperatureAt(float x, float y, float z) {
    if (!temperature) return law.threshold + 1;
    const float t = temperature->ValueAtPoint(temperatureWeights.data(), x, y, z);
    return t < -temperature->SectionNodata() ? law.threshold + 1 : t;
}

double precicorrclass::WindAt(float x, float y, float z) {
    if (!wind) return 0;
    const float w = wind->ValueAtPoint(windWeights.data(), x, y, z);
    // With a wind of 0 the slope term vanishes and the factor is just the rain or snow constant.
    return w < -wind->SectionNodata() ? 0 : w;
}

void precicorrclass::CorrectPrecipitation() {
    if (correctionSwitch == 0 || !precipitation) return;
    if (method != 2) CorrectStations();
    if (method == 2 || method == 3) CorrectRegressions();
}

void precicorrclass::CorrectStations() {
    StationFile& s = precipitation->Station(0);
    const double bound = -precipitation->SectionNodata();
    // The gradient methods take a + b z from two files: both are corrected,
    // so that the corrected value is the factor times the uncorrected one.
    const int files = precipitation->StationFileCount();
    for (int i = 1; i <= stationCount && i <= s.count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const float x = static_cast<float>(s.x[k]);
        const float y = static_cast<float>(s.y[k]);
        const float z = static_cast<float>(s.altitude[k]);
        // Position and altitude come from the first file alone, so station i must be the same
        // station in both files.
        temperatures[k] = TemperatureAt(x, y, z);
        winds[k] = WindAt(x, y, z);
        // With a rain constant of 1.02, a slope of 0.01 and a wind of 3, the factor is 1.05 and a
        // value of 10 becomes 10.5.
        const double factor = law.Factor(temperatures[k], winds[k]);
        for (int f = 0; f < files; ++f) {
            StationFile& file = precipitation->Station(f);
            // Values below the bound stay untouched: with a bound of -9999, a missing -10000 times
            // 0.5 would become -5000 and pass as valid.
            if (i <= file.count && file.values[k] >= bound) file.values[k] *= factor;
        }
    }
}

void precicorrclass::CorrectRegressions() {
    const float nodataBound = precipitation->SectionNodata();
    float x = 0, y = 0;
    // A regression law has no single location, so the grid centre stands for each region and only
    // the elevation varies.
    precipitation->GridCentre(x, y);
    const int regions = std::min(regionCount, precipitation->RegionCount());
    for (int k = 1; k <= regions; ++k) {
        RegressionParams& p = precipitation->Region(k).params;
        // A first intercept below the bound marks a region without a law in this row.
        if (p.c[1] < -nodataBound) continue;
        auto factorAt = [&](double z) {
            const float zf = static_cast<float>(z);
            return law.Factor(TemperatureAt(x, y, zf), WindAt(x, y, zf));
        };
        auto skipped = [&](int section, double low, double high) {
            const auto r = static_cast<std::size_t>(k);
            if (skipLogged[r]) return;
            // Set before writing, so a log that cannot be opened is not tried again in every step.
            skipLogged[r] = true;
            std::ostringstream line;
            line << "precipitation correction: section " << section << " of regression region " << k << " ("
                 << precipitation->Region(k).name << ") spans " << low << " to " << high
                 << " m, no height to refit; its law stays uncorrected\n";
            AppendToLog(line.str());
        };
        // The third section is refitted only where h2 lies below maxElevation, which is 0 until
        // SetMaxElevation is called.
        CorrectRegressionLaw(p, maxElevation, factorAt, skipped);
    }
}

// The station count and variable pointers stay set while the arrays become empty, so no correction
// may follow this call.
void precicorrclass::FreeMemory() {
    temperatures.clear();
    winds.clear();
    temperatureWeights.clear();
    windWeights.clear();
    skipLogged.clear();
    modelobject::FreeMemory();
}

}  // namespace tamsel
