#include "meteo/expokorr.h"

namespace tamsel {

expokorrklasse::expokorrklasse(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if (*error) return;
    try {
        if (RefuseUnbuilt(error, "expokorr")) return;
        SetUpNightTemperature();
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
}

expokorrklasse::~expokorrklasse() {
    if (nightTemperature) free_matrix(nightTemperature, 1, nrows, 1, ncols);
}

void expokorrklasse::SetUpNightTemperature() {
    const int t = FindGrid("temperature");
    temperature = t > 0 ? GridTable[t].data : nullptr;
    if (!temperature || TimeStep <= 720) return;
    const int entry = FirstFreeGridEntry(GridTable);
    if (entry == 0) {
        Out() << "kein freies Grid mehr fuer Tnacht, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
        throw 12;
    }
    nightTemperature = matrix(1, nrows, 1, ncols);
    for (int i = 1; i <= nrows; ++i) {
        for (int j = 1; j <= ncols; ++j) nightTemperature[i][j] = InsideCatchment(i, j) ? 0.0f : nodata;
    }
    RegisterGrid(entry, "$$temperature_night$$", nightTemperature, nullptr, 0, "temperature_night", 0);
    nightTemperatureIndex = entry;
}

void expokorrklasse::RunTimeStep(long hour, long day, long month, long year) {
    // The night temperature follows the temperature whether the module is on or off.
    if (nightTemperature && temperature) {
        for (int i = 1; i <= nrows; ++i) {
            const ColumnRange r = RowRange(i);
            for (int j = r.first; j <= r.last; ++j) nightTemperature[i][j] = temperature[i][j];
        }
    }
    if (IsOff()) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
}

float** expokorrklasse::GetRadiationCorrection() { return Method == 1 ? correction : nullptr; }

void expokorrklasse::FreeMemory() {
    if (nightTemperature) {
        if (nightTemperatureIndex > 0) UnregisterGrid(nightTemperatureIndex);
        free_matrix(nightTemperature, 1, nrows, 1, ncols);
        nightTemperature = nullptr;
        nightTemperatureIndex = 0;
    }
    teilmodellklasse::FreeMemory();
}

}  // namespace tamsel
