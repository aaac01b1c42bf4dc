/*
 * Common base of the sub-models: it takes over the run's shared tables and settings, reads the
 * head of the module's section in the control file, and offers helpers for lakes, sun geometry and
 * concentrations. Construction reads the method and the time step and leaves the control file open
 * for further values unless the method is 0. In each step RunTimeStep has to come first, because
 * the day and night split works with the date it sets. Faults while reading the section head reach
 * the creator as an error number, not as an exception.
 */
#include "framework/teilmodellklasse.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "framework/console.h"

namespace tamsel {

// The shift moves the test to the end of the step: with interval 24, hour 0 and shift 24 report
// just as hour 24 and shift 0 do. An interval of 0 or less reports nothing and never reaches the
// remainder, which would divide by zero.
bool IsProgressStep(int interval, float hourShift, long hour) {
    return interval == 1 || (interval > 0 && (hour + static_cast<long>(hourShift)) % interval == 0);
}

std::string ProgressLine(const std::string& name, long hour, long day, long month, long year) {
    std::ostringstream line;
    line << std::setw(20) << name << " " << day << "." << month << "." << year << " " << hour << ". h "
         << "(time of meteo data)" << "\n";
    return line.str();
}

// After a failure the object still exists but is only partly set up, so the creator must test the
// error number before using it. Codes thrown while reading are passed on, and any other exception
// becomes 103. With a null error pointer the failure shows only in the printed messages.
teilmodellklasse::teilmodellklasse(int* error, const SubModelArgs& args) : modelobject(args.out, args.controlFile) {
    if (error) *error = 0;
    try {
        ReadSectionHead(args);
    } catch (int code) {
        if (error) *error = code;
    } catch (...) {
        if (error) *error = 103;
    }
}

teilmodellklasse::~teilmodellklasse() { ReleaseTracerGrids(false); }

void teilmodellklasse::ReadSectionHead(const SubModelArgs& a) {
    statisticsTable = a.statisticsTable;
    statisticsSize = a.statisticsSize;
    min_to_int_end = a.minToIntEnd;
    outputListCount = a.outputListCount;
    if (a.outputList && a.outputListCount > 0) {
        // The caller's list must hold outputListCount + 1 elements, as entry 0 is copied as well
        // and then replaced by the count.
        outputList.assign(a.outputList, a.outputList + a.outputListCount + 1);
        outputList[0] = a.outputListCount;
    }
    OutputInterval = a.outputInterval;
    GridTable = a.gridTable;
    zoneTable = a.zones;
    ValidColumnRanges = a.validColumnRanges;
    xllcorner = a.xllcorner;
    yllcorner = a.yllcorner;
    cellsize = a.cellsize;
    nodata = a.nodata;
    ncols = a.ncols;
    nrows = a.nrows;
    SetEndDate(a.year, a.month, a.day, a.hour);
    DataTimeShift = a.dataTimeShift;
    // Index 0 means not found, so RelCellArea can be null and has to be tested before use.
    const int relIndex = FindGrid("RelCellArea");
    RelCellArea = relIndex > 0 ? GridTable[relIndex].data : nullptr;
    landuseTable = a.landuse;
    soilTable = a.soil;
    multilayerTable = a.multilayer;

    Latitude = a.latitude;
    Longitude = a.longitude;
    ReferenceMeridian = a.meridian;

    objectName_ = a.moduleName;
    Out() << "initializing module " << objectName_ << "\n";

    OpenControlFileOrFail();
    const std::string header = "[" + objectName_ + "]";
    workBuffer1 = header;
    FindSection(header, true);
    // The header stays in the line buffer for the read-error reports of the
    // module's own values.
    ReadParameter(ControlFile(), "%d", &Method, "flow control parameter for ", &workBuffer1);
    workBuffer1 = header;
    ReadParameter(ControlFile(), "%f", &TimeStep, "time interval for ", &workBuffer1);
    workBuffer1 = header;

    // From minutes to hours: 1440 gives 24.
    HourShift = min_to_int_end / 60;
    // A shift of 24 hours suits a daily step but stops a module with a step of 60 minutes. The
    // small margin lets equal values pass despite rounding. Since the test precedes the one for
    // method 0, a module that is switched off needs a fitting time step too.
    if (HourShift > TimeStep / 60 + 0.00001) {
        Out() << "\n-------- error --------\n\nthe time step " << static_cast<double>(TimeStep)
              << " minutes as given in the section for the module " << objectName_
              << " \nis shorter than the parameter min_to_int_end with " << static_cast<double>(min_to_int_end)
              << " minutes\nfrom the [program_output]-section which gives the shift from \n"
                 "the hour entry of meteo-data to the time step end\n"
                 "this parameter (the 4-th in the section [program_output])\n"
                 "should be set to 0 if the hour markes the end of the time step\n"
                 "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
                 "and it should set to the variable $time, if the hour marks the time step start\n"
                 "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n"
                 "\n-------- error --------\n";
        throw 63;
    }
    // A zero step must not divide by zero.
    StepsPerDay = TimeStep != 0 ? 1440 / TimeStep : 0;

    // A module that is switched off reads nothing more, so the file is closed at once. It is
    // released first so that the result of fclose can be checked and the file is not closed twice.
    if (Method == 0) {
        std::FILE* f = controlFile.release();
        if (std::fclose(f) != 0) {
            Out() << "error closing " << controlFilePath << "\n";
            throw 11;
        }
    }
}

// Returns true when the caller must give up. It relies on the method read during construction, and
// a method of 0 passes because such a module does no work.
bool teilmodellklasse::RefuseUnbuilt(int* error, const char* source) {
    if (Method == 0) return false;
    PrintCompileLine(Out(), source);
    Out() << "module " << objectName_ << " is not built in this version; set its method to 0\n";
    if (error) *error = 104;
    return true;
}

// A missing grid is only a warning. Nothing is switched off here; the caller has to act on the
// false result.
bool teilmodellklasse::HasLakeGrid() {
    if (FindGrid("lake_codes") > 0) return true;
    Out() << "WARNING --> no LAKE-grid was found in " << objectName_ << "\n"
          << "Lake modelling is switched off for " << objectName_ << ".\n";
    return false;
}

void teilmodellklasse::OpenControlFileOrFail() {
    if (OpenControlFile()) return;
    Out() << "error opening " << controlFilePath << "\n";
    throw 28;
}

// Opens the file anew and searches for the section, so lake values can be read after the module's
// own section is finished. CloseLakeSection is the counterpart.
void teilmodellklasse::OpenLakeSection(const std::string& section) {
    OpenControlFileOrFail();
    FindSection(section, true);
}

// Accepts either of two grid names, the plain one first. The result points into the grid table and
// is not the caller's to free. The thrown 28 is also the code for a control file that cannot be
// opened, so only the message tells the two apart.
float** teilmodellklasse::RequirePondingGrid() {
    int ponding = FindGrid("ponding_storage");
    if (ponding == 0) ponding = FindGrid("ponding_storage_top");
    if (ponding == 0) {
        Out() << "\n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n"
              << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
              << "\nboth grids as well as the MAXPOND grid must be present."
              << "\n\n=======================================\n";
        throw 28;
    }
    return GridTable[ponding].data;
}

// Calling it with no file open does nothing.
void teilmodellklasse::CloseLakeSection(const std::string& section) {
    std::FILE* f = controlFile.release();
    if (f && std::fclose(f) != 0) {
        Out() << "error closing " << controlFilePath << "after reading initialization method for " << section << "\n";
        throw 11;
    }
}

// The arguments run from hour to year, and all four are long, so a swapped order would compile
// unnoticed. With method 0 the actual date is left as it was.
void teilmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (Method == 0) return;
    SetActualDate(hour, day, month, year);
    if (IsProgressStep(OutputInterval, HourShift, hour)) Out() << ProgressLine(objectName_, hour, day, month, year);
}

// Reports once per raised flag: a flag of 1 prints the values and becomes 2, and the next call
// sets it to 0 without printing.
void teilmodellklasse::ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                 double a5) {
    if (FpeFlag == 1) {
        Out() << "fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
              << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " \n";
        FpeFlag = 2;
    } else {
        FpeFlag = 0;
    }
}

// The namespace prefix is essential in this and the following wrappers: without it the name would
// find the member itself, and the call would recurse without end.
double teilmodellklasse::SolarDeclination(long day, long month) {
    return tamsel::SolarDeclination(static_cast<int>(day), static_cast<int>(month));
}

double teilmodellklasse::EquationOfTime(long day, long month) {
    return tamsel::EquationOfTime(static_cast<int>(day), static_cast<int>(month));
}

// Returns degrees, whereas SunPosition gives radians. Both use the module's reference meridian.
double teilmodellklasse::SunElevation(long day, long month, double latitude, double longitude, double hour) {
    return tamsel::SunElevation(static_cast<int>(day), static_cast<int>(month), latitude, longitude, ReferenceMeridian,
                                hour);
}

void teilmodellklasse::SunPosition(long day, long month, double& azimuth, double& elevation, double latitude,
                                   double longitude, double hour) {
    tamsel::SunPosition(static_cast<int>(day), static_cast<int>(month), latitude, longitude, ReferenceMeridian, hour,
                        azimuth, elevation);
}

double teilmodellklasse::IncidenceCosine(double aspect, double slope, double sunAzimuth, double sunZenith) {
    return tamsel::IncidenceCosine(aspect, slope, sunAzimuth, sunZenith);
}

// The outputs stand before latitude and longitude, unlike in the free function; all are doubles,
// so take care with the order.
void teilmodellklasse::SunriseSunset(long day, long month, double& sunrise, double& sunset, double latitude,
                                     double longitude) {
    tamsel::SunriseSunset(static_cast<int>(day), static_cast<int>(month), latitude, longitude, ReferenceMeridian,
                          sunrise, sunset);
}

void teilmodellklasse::DayNightFraction() {
    SunriseSunset(actDay, actMonth, SunriseHour, SunsetHour, Latitude, Longitude);
    const float end = static_cast<float>(actHour) + HourShift;
    // A daily step at hour 24 with shift 0, or at hour 0 with shift 24, covers 0 to 24. For steps
    // longer than a day only the last 24 hours are looked at.
    const float start = TimeStep > 1440 ? end - 24 : end - TimeStep / 60;
    // Brings shifted times back into the day: -0.5 becomes 23.5 and 24.6 becomes 0.6. This also
    // turns the polar mark -1 into 23, which is why the polar state is determined separately
    // below.
    SunriseHour = std::fmod(SunriseHour + 24, 24.0);
    SunsetHour = std::fmod(SunsetHour + 24, 24.0);
    const PolarState polar = SunPolarState(static_cast<int>(actDay), static_cast<int>(actMonth), Latitude);
    const float length = TimeStep > 1440 ? 24.0f : TimeStep / 60;
    const NightParts parts = IntervalNightParts(start, end, SunriseHour, SunsetHour, TimeStep / 60, length, polar);
    // Polar day and night take the limits of the sunrise formula: a day from
    // 0 to 24, or one of no length at noon.
    if (polar == PolarState::Day) {
        SunriseHour = 0;
        SunsetHour = 24;
    } else if (polar == PolarState::Night) {
        SunriseHour = 12;
        SunsetHour = 12;
    }
    MorningNightHours = parts.morning;
    EveningNightHours = parts.evening;
    NightFraction = parts.nightFraction;
    DayFraction = parts.dayFraction;
    NightFlag = parts.nightFlag;
}

double teilmodellklasse::ScaleValue(double a, double b) { return a * b; }

// Two volumes of 2 and 3 with concentrations 10 and 5 mix to (20 + 15) / 5 = 7. A total volume of
// zero gives 0 instead of a division by zero.
double teilmodellklasse::MixConcentration(double conc1, double conc2, double volume1, double volume2) {
    const double volume = volume1 + volume2;
    return volume == 0 ? 0 : (volume1 * conc1 + volume2 * conc2) / volume;
}

// The dissolved mass stays while the volume shrinks: 10 in a volume of 5 with a loss of 1 becomes
// 50 / 4 = 12.5. When all of the volume is lost the result is 0, so the caller must account for
// the remaining mass itself.
double teilmodellklasse::ConcentrateByLoss(double c, double V, double loss) {
    const double rest = V - loss;
    return rest == 0 ? 0 : c * V / rest;
}

// The control file may still be open from construction, so it is closed before the base class
// frees the rest.
void teilmodellklasse::FreeMemory() {
    CloseControlFile();
    modelobject::FreeMemory();
}

}  // namespace tamsel
