/*
 * Computes how much clear-sky radiation a sloping cell receives relative to level ground, and
 * corrects the temperature with that factor. Set-up reads the control section, looks up the
 * terrain grids and registers the result grids. A computing step divides its span into
 * sub-intervals, finds sun position and terrain shadow for each, adds up the radiation per cell
 * and finally divides by the sum for level ground. Held steps in between reuse the factor with the
 * current temperature. Separately, long time steps keep a copy of the temperature grid, even with
 * the module switched off.
 */
#include "meteo/expokorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/console.h"
#include "framework/parallel_error.h"
#include "framework/sungeometry.h"

namespace tamsel {

// The set-up steps throw integer codes, which end up in *error; any other exception becomes 103.
// ReadSection must run first because the grid names and write codes it reads are used in the
// registration.
expokorrklasse::expokorrklasse(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {
    if (*error) return;
    try {
        if (!IsOff()) {
            PrintCompileLine(Out(), "expokorr");
            ReadSection();
            TakeGrids();
            RegisterOwnGrids();
        }
        // Stands outside the IsOff test because RunTimeStep fills this grid even for a module that
        // is off.
        SetUpNightTemperature();
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
}

// Frees what FreeMemory has not already released; ReleaseGrid sets the pointers to null, so
// nothing is freed twice.
expokorrklasse::~expokorrklasse() {
    for (float** g : {nightTemperature, correctedTemperature, shadow, correction})
        if (g) free_matrix(g, 1, nrows, 1, ncols);
}

void expokorrklasse::ReadSection() {
    std::FILE* f = ControlFile();
    ReadParameter(f, "%d", &correctionMethod, "methode of correction for ");
    // A method outside 1 to 4 is replaced by 2 without a message.
    if (correctionMethod < 1 || correctionMethod > 4) correctionMethod = 2;
    ReadParameter(f, "%s", &temperatureFile, "name of the TKORR-Grid for");
    ReadParameter(f, "%d", &temperatureWriteCode, "name of the TKORR-Grid for");
    ReadParameter(f, "%f", &spreadFactor, "spreizfaktor for Tkorr for ");
    ReadParameter(f, "%s", &correctionFile, "name of the EXKORR-Grids for");
    ReadParameter(f, "%d", &correctionWriteCode, "Writegrid EXKORR for ");
    ReadParameter(f, "%s", &shadowFile, "name of the SHAPE-Grid for");
    ReadParameter(f, "%d", &shadowWriteCode, "Writegrid SHAPE for ");
    ReadParameter(f, "%d", &everyNth, "number if timesteps for ");
    ReadParameter(f, "%d", &splits, "number of splittings for ");
    // Without a sub-interval a computing step would follow no sun at all.
    if (splits < 1) {
        Out() << "error in control file, [" << objectName_ << "]: the number of splittings must be 1 or more (here: "
              << splits << ")\n";
        throw 17;
    }
    // Starting at the full count makes the first RunTimeStep a computing step.
    stepCounter = everyNth;
    if (std::fclose(controlFile.release()) != 0) {
        Out() << "error closing control file " << controlFilePath << "\n";
        throw 11;
    }
}

void expokorrklasse::TakeGrids() {
    elevation = GridTable[RequireGrid("[elevation_model]")].data;
    aspect = GridTable[RequireGrid("slope_aspect")].data;
    slope = GridTable[RequireGrid("slope_angle")].data;
    // This grid is optional. Without it the cell loop skips its sunshine test and
    // CorrectTemperature passes the temperature through unchanged.
    const int s = FindGrid("sunshine_duration");
    sunshine = s > 0 ? GridTable[s].data : nullptr;
    float** zone = ZoneGridData();
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if ((!zone || IsValidCell(zone[r][c], nodata)) && elevation[r][c] > highestElevation)
                highestElevation = elevation[r][c];
}

// Cells outside the catchment get nodata here, and the computing loops leave them so in the factor
// and shadow grids. The caller owns the matrix.
float** expokorrklasse::NewGrid() {
    float** g = matrix(1, nrows, 1, ncols);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = InsideCatchment(r, c) ? 0.0f : nodata;
    return g;
}

void expokorrklasse::RegisterOwnGrids() {
    const int entry = FirstFreeGridEntry(GridTable);
    // The shadow grid goes behind the factor grid; that entry must be free
    // too, or a grid registered there would be lost.
    if (entry == 0 || entry + 1 >= gridmaxanzahl || !GridTable[entry + 1].internal_name.empty()) {
        Out() << "kein freies Grid mehr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
        throw 12;
    }
    correction = NewGrid();
    RegisterGrid(entry, correctionFile, correction, nullptr, 0, "radiation_correction", correctionWriteCode);
    correctionIndex = entry;
    shadow = NewGrid();
    RegisterGrid(entry + 1, shadowFile, shadow, nullptr, 0, "Shadow", shadowWriteCode);
    shadowIndex = entry + 1;
    const int t = FindGrid("temperature");
    if ((correctionMethod == 2 || correctionMethod == 4) && t > 0) {
        // Searched again because the two registrations above have used up entries. If the method
        // or a missing temperature grid skips this block, correctedTemperature stays null and
        // CorrectTemperature does nothing.
        const int free = FirstFreeGridEntry(GridTable);
        if (free == 0) {
            Out() << "kein freies Grid mehr fuer Tkorr, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
            throw 12;
        }
        correctedTemperature = NewGrid();
        RegisterGrid(free, temperatureFile, correctedTemperature, nullptr, 0, "corr_temperature",
                     temperatureWriteCode);
        correctedTemperatureIndex = free;
    }
}

void expokorrklasse::SetUpNightTemperature() {
    const int t = FindGrid("temperature");
    temperature = t > 0 ? GridTable[t].data : nullptr;
    // The copy exists just for steps longer than 12 hours: 1440 minutes creates it, 720 or less
    // does not.
    if (!temperature || TimeStep <= 720) return;
    const int entry = FirstFreeGridEntry(GridTable);
    if (entry == 0) {
        Out() << "kein freies Grid mehr fuer Tnacht, gridmaxanzahl hoeher als " << gridmaxanzahl << " setzen!\n";
        throw 12;
    }
    nightTemperature = NewGrid();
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
    // With everyNth = 3 the counter starts at 3, so step 1 computes and sets it to 1. Steps 2 and
    // 3 raise it to 2 and 3, and step 4 computes again.
    if (stepCounter < everyNth) {
        // A held step: the factor of the computing step stands, the
        // temperature it corrects is the current one.
        ++stepCounter;
        SetActualDate(hour, day, month, year);
    } else {
        stepCounter = 1;
        teilmodellklasse::RunTimeStep(hour, day, month, year);
        ComputeCorrection(hour, day, month);
    }
    CorrectTemperature();
    OutputGrid(correctionIndex);
    if (correctedTemperatureIndex > 0) OutputGrid(correctedTemperatureIndex);
    OutputGrid(shadowIndex);
}

void expokorrklasse::ComputeCorrection(long hour, long day, long month) {
    horizontalSum = 0;
    SunriseSunset(day, month, SunriseHour, SunsetHour, Latitude, Longitude);
    // Wraps the hours into one day: a sunrise at -1 becomes 23.
    SunriseHour = std::fmod(24 + SunriseHour, 24.0);
    SunsetHour = std::fmod(24 + SunsetHour, 24.0);
    const PolarState polar = SunPolarState(static_cast<int>(day), static_cast<int>(month), Latitude);
    ForEachRangeCell([&](int r, int c, bool inside) {
        if (inside) correction[r][c] = 0;
    });
    const float dt = TimeStep / 60;
    const float stepEnd = static_cast<float>(hour) + HourShift + DataTimeShift;
    // Hours per sub-interval: one-hour steps with everyNth = 2 and 4 splittings give 0.5. An
    // everyNth below 1 counts as 1.
    const float length = dt * static_cast<float>(everyNth < 1 ? 1 : everyNth) / static_cast<float>(splits);
    const ShadowTerrain terrain{elevation, ZoneGridData(), nodata, nrows, ncols, cellsize, highestElevation};
    for (float centre : SubIntervalCentres(stepEnd, dt, everyNth, splits)) {
        // A span of several steps runs past midnight: each sub-interval is
        // taken at its hour of the day.
        const float t = centre - 24.0f * std::floor(centre / 24.0f);
        const float p = t - length / 2, q = t + length / 2;
        const NightParts parts = IntervalNightParts(p, q, SunriseHour, SunsetHour, length, length, polar);
        MorningNightHours = parts.morning;
        EveningNightHours = parts.evening;
        NightFraction = parts.nightFraction;
        DayFraction = parts.dayFraction;
        float radiation = 0, horizontal = 1;
        if (parts.nightFlag) {
            NightFlag = 1;
            sunAzimuth = 0;
        } else {
            NightFlag = 0;
            // The sun in the middle of the sub-interval's daylight.
            const double at = t - parts.nightFraction * length / 2 + parts.morning;
            SunPosition(day, month, sunAzimuth, sunElevation, Latitude, Longitude, at);
            sunZenith = kSunPi / 2 - sunElevation;
            horizontal = static_cast<float>(std::cos(sunZenith));
            radiation = ClearSkyRadiation(length, DayFraction, horizontal, sunElevation);
        }
        // Sum for level ground, the divisor at the end. At night radiation is 0, so the
        // placeholder horizontal = 1 adds nothing.
        horizontalSum += radiation * horizontal;
        // Cleared for each sub-interval, so the grid written later shows the shadow of the last
        // one. Methods 3 and 4 trace none and leave it at 0.
        ForEachRangeCell([&](int r, int c, bool inside) {
            if (inside) shadow[r][c] = 0;
        });
        if (!NightFlag && (correctionMethod == 1 || correctionMethod == 2))
            TraceTerrainShadow(terrain, sunAzimuth, sunElevation, shadow);
        RadiationCorrectionCellLoop(radiation, horizontal);
    }
    ForEachRangeCell([&](int r, int c, bool inside) {
        // A sunlit level cell comes out at 1, since its sum equals the divisor. A span without
        // radiation gives 0 instead of a division by 0.
        if (inside) correction[r][c] = horizontalSum > 0 ? correction[r][c] / horizontalSum : 0.0f;
    });
}

void expokorrklasse::RadiationCorrectionCellLoop(float radiation, float horizontal) {
    float** const zone = ZoneGridData();
    const double toRadians = kSunPi / 180;
    const double azimuth = sunAzimuth, zenith = sunZenith;
    const bool night = NightFlag != 0;
    ParallelError error;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        // An exception must not leave an OpenMP loop, so it is held here and thrown again after
        // the loop by Rethrow.
        error.Run(static_cast<long long>(r) * (ncols + 1), [&] {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (zone && !IsValidCell(zone[r][c], nodata)) continue;
                float cosine = 0;
                if (!night && shadow[r][c] < 0.5f) {
                    // A cell without slope or aspect (no elevation around it) counts as horizontal.
                    const bool known = slope[r][c] != nodata && aspect[r][c] != nodata;
                    const double i = known ? IncidenceCosine(aspect[r][c] * toRadians, slope[r][c] * toRadians,
                                                             azimuth, zenith)
                                           : horizontal;
                    // A negative cosine means the sun stands behind the slope, so the cell gets no
                    // direct radiation.
                    cosine = i > 0 ? static_cast<float>(i) : 0.0f;
                    // A cell without sun counts as horizontal.
                    if (cosine > 0 && sunshine && sunshine[r][c] < 0.1f) cosine = horizontal;
                }
                // The cap keeps a low sun from producing extreme factors: with horizontal = 0.05 a
                // cosine of 0.8 counts as 0.25, five times level ground.
                correction[r][c] += radiation * std::min(cosine, 5 * horizontal);
            }
        });
    }
    error.Rethrow();
}

void expokorrklasse::CorrectTemperature() {
    if (!correctedTemperature || !temperature) return;
    const bool corrects = sunshine != nullptr;
    // On a held step this still describes the last computing step, as does the factor it goes
    // with.
    const bool sunlit = horizontalSum > 0;
    ForEachRangeCell([&](int r, int c, bool inside) {
        if (!inside) {
            correctedTemperature[r][c] = nodata;
            return;
        }
        const float t = temperature[r][c];
        correctedTemperature[r][c] =
            corrects ? CorrectedTemperature(t, correction[r][c], sunshine[r][c], spreadFactor, sunlit) : t;
    });
}

// Returns null unless Method is 1, so callers must be ready for that.
float** expokorrklasse::GetRadiationCorrection() { return Method == 1 ? correction : nullptr; }

void expokorrklasse::ReleaseGrid(float**& grid, int& index) {
    if (!grid) return;
    // Unregistered before the memory is freed, so that the grid table does not keep an entry for a
    // freed matrix. Clearing pointer and index makes a second call harmless.
    if (index > 0) UnregisterGrid(index);
    free_matrix(grid, 1, nrows, 1, ncols);
    grid = nullptr;
    index = 0;
}

void expokorrklasse::FreeMemory() {
    ReleaseGrid(nightTemperature, nightTemperatureIndex);
    ReleaseGrid(correctedTemperature, correctedTemperatureIndex);
    ReleaseGrid(shadow, shadowIndex);
    ReleaseGrid(correction, correctionIndex);
    // The base class comes last, after the module's own grids have left the table.
    teilmodellklasse::FreeMemory();
}

}  // namespace tamsel
