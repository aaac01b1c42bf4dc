#include "meteo/meteoint.h"

#include "framework/console.h"

namespace tamsel {

meteointerpol::meteointerpol(int* error, const MeteoArgs& args) : modelobject(args.out, args.controlFile) {
    *error = 0;
    try {
        PrintCompileLine(Out(), "meteoint");
        objectName_ = args.name;
        Out() << "meteorological variable " << args.name
              << ": interpolation is not built in this version; set [meteo_data_count] to 0\n";
        throw 104;
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
}

meteointerpol::meteointerpol(std::ostream* out, const std::string& name) : modelobject(out, "") {
    objectName_ = name;
}

void meteointerpol::FreeMemory() { modelobject::FreeMemory(); }

void meteointerpol::GetActualDate(long* hour, long* day, long* month, long* year) {
    *hour = actHour;
    *day = actDay;
    *month = actMonth;
    *year = actYear;
}

void meteointerpol::InterpolateStep(long hour, long day, long month, long year) {
    actHour = hour;
    actDay = day;
    actMonth = month;
    actYear = year;
}

void meteointerpol::ReadNextStep() { endOfData = 1; }

void meteointerpol::SetEndToActualDate() { SetEndDate(actYear, actMonth, actDay, actHour); }

precicorrclass::precicorrclass(int* error, std::ostream* out, std::vector<meteointerpol*>,
                               const std::vector<std::string>&, const std::string& controlFile, int, int,
                               landuse_entry*, multilayer_landuse_entry*)
    : modelobject(out, controlFile) {
    *error = 0;
    objectName_ = "precipitation_correction";
}

void precicorrclass::FreeMemory() { modelobject::FreeMemory(); }

}  // namespace tamsel
