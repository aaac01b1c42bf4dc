// The step of a meteorological variable: date check, progress line,
// scenario update, the parallel cell loop with its value tail, the result
// grid's output and the statistics rows.
#include <iomanip>
#include <sstream>

#include "framework/interrupt.h"
#include "framework/parallel_error.h"
#include "framework/teilmodellklasse.h"
#include "meteo/meteoint.h"

namespace tamsel {

// Runs one time step of a variable and leaves the finished values in resultGrid. The date is
// checked first, then the scenario values are brought up to the day, because ValueTail reads them
// for each cell. Spline surfaces or a listed grid go into resultGrid before the cell loop, which
// reads its raw value from there and writes the final one back. RawValue picks the method,
// ValueTail scales, limits and applies the scenario. The statistics come last, as they read the
// finished grid.
void meteointerpol::InterpolateStep(long hour, long day, long month, long year) {
    CheckStepDate(hour, day, month, year);
    if (IsProgressStep(OutputInterval, HourShift, hour)) {
        std::ostringstream line;
        line << std::setw(20) << objectName_ << " " << day << "." << month << "." << year << " " << hour << ". h "
             << (SzenUse == 1 ? "using scenarios!" : "") << "\n";
        Out() << line.str();
    }
    if (SzenUse == 1) UpdateScenarios(day, month, year);
    if (method != 2 && method != 9) {
        // Taken here, after the precipitation correction has changed the values.
        StationFile& s = stations[0];
        // Only the first station file is examined; RawValue uses the flag as a shortcut for
        // methods 1, 4, 5 and 7.
        s.allValuesEqual = AllValidValuesEqual(s, sectionNodata);
        // Must be cleared here, or a valid station of an earlier step would still count.
        anyValidStation = false;
        for (int k = 1; k <= s.count && !anyValidStation; ++k) {
            if (s.values[k] >= -sectionNodata) {
                anyValidStation = true;
                firstValidValue = static_cast<float>(s.values[k]);
            }
        }
    }
    // Without a valid station method 7 keeps the last step's grid, so its
    // surface must not overwrite it.
    const bool keepGrid = method == 7 && stations[0].allValuesEqual != 0 && !anyValidStation;
    // Has to precede the cell loop: methods 7 and 8 read the surface from resultGrid, method 8 a
    // second one from secondSplineGrid.
    if ((method == 7 && !keepGrid) || method == 8) ComputeSplineSurfaces();
    if (method == 9) {
        // The point value of the correction may have read this step's grid already.
        if (!listedGridPending) ReadListedGrid();
        // Cleared so that the next step reads its own grid again.
        listedGridPending = false;
    }
    statistic->ResetStep();
    InterpolationCellLoop();
    AddStatistics(hour, day, month, year);
}

// All four parts must match the date of the station data; otherwise the run stops with 52 before
// values of another time are interpolated.
void meteointerpol::CheckStepDate(long hour, long day, long month, long year) {
    if (hour == actHour && day == actDay && month == actMonth && year == actYear) return;
    const char* rule = "-----------------------------------------------------------------------------\n";
    Out() << rule << "error in date columns of " << objectName_
          << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
          << day << "." << month << "." << year << " " << hour << ". h\n\nbut in " << objectName_ << ":\n"
          << actDay << "." << actMonth << "." << actYear << " " << actHour << ". h\n\n" << rule;
    throw 52;
}

// Methods 5 and 6 swap in the grid of the month; the others interpolate each scenario point's
// value to the day and store it in entry 15.
void meteointerpol::UpdateScenarios(long day, long month, long year) {
    if (SzenMeth == 5 || SzenMeth == 6) {
        // The grid holds for the whole month, so it is read only when the month changes.
        if (month == scalingMonth) return;
        // Brings the month into 1 to 12, so 13 becomes 1 and 0 becomes 12.
        scalingMonth = ((month - 1) % 12 + 12) % 12 + 1;
        const std::string& file = scenarioGridNames[static_cast<std::size_t>(scalingMonth)];
        free_matrix(scalingGrid, 1, nrows, 1, ncols);
        // Cleared at once so that the member does not point to freed memory if reading the new
        // grid fails.
        scalingGrid = nullptr;
        UnregisterGrid(scalingIndex);
        ReadGrid(file, scalingGrid, 1, true, true);
        // The new grid takes over the table entry just given up, so scalingIndex stays the same.
        RegisterGrid(scalingIndex, file, scalingGrid, nullptr, 0, "scalinggrid_" + objectName_, 0);
        return;
    }
    // Linear between the mid-month values.
    const long m = ((month - 1) % 12 + 12) % 12 + 1;
    // Both neighbours wrap around the year: after 12 comes 1, and for m = 1 the previous month is
    // 11 % 12 + 1 = 12.
    const int next = m % 12 + 1;
    const int previous = (m + 10) % 12 + 1;
    for (int i = 1; i <= SzenNum; ++i) {
        std::array<float, 16>& e = scenarioTable[static_cast<std::size_t>(i)];
        // January lies at index 3 and December at 14, hence the offset of 2.
        const float here = e[static_cast<std::size_t>(2 + m)];
        if (day >= 16) {
            const float d = static_cast<float>(MonthLength(m, year));
            // From day 16 on the weight moves towards the next month. On day 30 of a 30-day month
            // both weights are 15 / 30, the mean of the two months; the weights add up to 1.
            e[15] = (static_cast<float>(day - 15) / d) * e[static_cast<std::size_t>(2 + next)] +
                    ((d - static_cast<float>(day) + 15.0f) / d) * here;
        } else {
            // Up to day 15 the span began in the previous month, so that month's length counts;
            // for January it lies in the year before.
            const float d = static_cast<float>(MonthLength(previous, m == 1 ? year - 1 : year));
            // On day 1 after a 30-day month the weights are 15 / 30 and 15 / 30; on day 15 they
            // are 29 / 30 for this month and 1 / 30 for the previous one.
            e[15] = ((static_cast<float>(day) + d - 16.0f) / d) * here +
                    (static_cast<float>(16 - day) / d) * e[static_cast<std::size_t>(2 + previous)];
        }
    }
}

void meteointerpol::ReadListedGrid() {
    ResetInterruptHandler();
    try {
        ReadGrid(gridName, resultGrid, 1, false, false);
    } catch (...) {
        // Armed again on the failing path too, before the exception goes on to the caller.
        ArmInterruptHandler();
        throw;
    }
    ArmInterruptHandler();
}

// Rows run in parallel. Each thread has its own weights and each row its own message string, so
// nothing but the error holder is written by more than one thread.
void meteointerpol::InterpolationCellLoop() {
    std::vector<std::string> messages(static_cast<std::size_t>(nrows) + 1);
    // One more than the station count, since stations are numbered from 1.
    const std::size_t scratch = static_cast<std::size_t>(stations.empty() ? 0 : stations[0].count) + 1;
    ParallelError error;
#pragma omp parallel
    {
        std::vector<double> weights(scratch, 0.0);
#pragma omp for schedule(runtime)
        for (int r = 1; r <= nrows; ++r) {
            // An exception must not leave the body of an OpenMP loop, so each row runs inside the
            // error holder, with a key that grows with the row.
            error.Run(static_cast<long long>(r) * (ncols + 1),
                      [&] { InterpolateRow(r, weights.data(), messages[static_cast<std::size_t>(r)]); });
        }
    }
    // Comes before the output, so a failed step writes none of its collected messages.
    error.Rethrow();
    // Written after the loop, whole lines in row order.
    for (const std::string& m : messages) Out() << m;
}

// Writes only to its own row of resultGrid and its own messages, which is what lets rows run side
// by side. Cells outside the range from RowRange are not touched.
void meteointerpol::InterpolateRow(int row, double* weights, std::string& messages) {
    const ColumnRange range = RowRange(row);
    for (int c = range.first; c <= range.last; ++c) {
        if (!IsValidCell(zoneGrid[row][c], nodata)) {
            resultGrid[row][c] = nodata;
            continue;
        }
        float value = 0;
        // A cell without a new raw value keeps the value of the previous step
        // as it stands, already scaled and limited.
        if (RawValue(row, c, weights, messages, value)) resultGrid[row][c] = ValueTail(value, row, c, coordX[row][c], coordY[row][c]);
    }
}

// Below a ratio of 1 this reads the grids of BuildRotatedCoordGrids, which must exist by then.
float meteointerpol::InverseDistanceAt(double* weights, int row, int column, int file) {
    if (anisotropy < 1.0f) return IdwAnisoValue(file, weights, coordXRot[row][column], coordYRot[row][column]);
    return IdwValue(file, weights, coordX[row][column], coordY[row][column]);
}

// Repeats the distance of InverseDistance, with the same frame and x scale, but stops at the first
// valid station within reach. Method 1 needs it when it skips the weighting.
bool meteointerpol::StationInReach(int row, int column) const {
    const StationFile& s = stations[0];
    const bool rotated = anisotropy < 1.0f && !s.xRot.empty();
    const double x = rotated ? coordXRot[row][column] : coordX[row][column];
    const double y = rotated ? coordYRot[row][column] : coordY[row][column];
    const double scale = anisotropy < 1.0f ? anisotropy : 1.0;
    for (int k = 1; k <= s.count; ++k) {
        if (s.values[k] < -sectionNodata) continue;
        const double dx = ((rotated ? s.xRot[k] : s.x[k]) - x) * scale;
        const double dy = (rotated ? s.yRot[k] : s.y[k]) - y;
        if (InReach(dx * dx + dy * dy)) return true;
    }
    return false;
}

// False means that there is no new value and the cell keeps its old one. A missing value returned
// with true is a result like any other and goes through ValueTail.
bool meteointerpol::RawValue(int row, int column, double* weights, std::string& messages, float& value) {
    const double x = coordX[row][column];
    const double y = coordY[row][column];
    const float missing = -sectionNodata - 1.0f;
    auto noStation = [&](const char* head) {
        if (noStationWarning == 0) return;
        std::ostringstream line;
        line << head << coordXRot[row][column] << ", y=" << coordYRot[row][column] << " "
             << "no station within the specified search radius!" << "\n";
        // Collected per row instead of written here, where lines of several threads would mix.
        messages += line.str();
    };
    // The shortcut of equal station values, for the methods whose result is
    // then that value wherever they reach a station; the gradient forms keep
    // their second file's term, the regression its law.
    const bool equal =
        (method == 1 || method == 4 || method == 5 || method == 7) && stations[0].allValuesEqual != 0;
    switch (method) {
        case 2: {
            // Validity is decided by region, so some cells may get a new value while others keep
            // theirs.
            if (!RegressionValid(CellRegion(row, column))) return false;
            value = RegressionValue(row, column, x, y, elevation[row][column]);
            return true;
        }
        // The listed grid was read into resultGrid before the loop; passing it on as a raw value
        // lets scaling, limits and scenario apply to it too.
        case 9: value = resultGrid[row][column]; return true;
        case 1: {
            if (equal) {
                if (!anyValidStation) return false;
                // Equal values make the weighted mean that same value, but a cell out of reach of
                // all valid stations must still come out as missing.
                value = StationInReach(row, column) ? firstValidValue : missing;
            } else {
                value = InverseDistanceAt(weights, row, column);
            }
            if (value < -sectionNodata) noStation("bei x=");
            return true;
        }
        case 3: {
            const float idw = InverseDistanceAt(weights, row, column);
            if (idw < -sectionNodata) noStation("x=");
            value = idw;
            // Without a valid regression for the region, the inverse-distance value stands alone,
            // even if it is missing.
            if (!RegressionValid(CellRegion(row, column))) return true;
            const float regression = RegressionValue(row, column, x, y, elevation[row][column]);
            // A missing part never enters the blend: the other one stands alone.
            if (regression < -sectionNodata) return true;
            if (idw < -sectionNodata) {
                value = regression;
                return true;
            }
            // With an idwFraction of 0.25, a regression value of 8 and an inverse-distance value
            // of 4, the blend is 6 + 1 = 7.
            value = static_cast<float>(regression * (1.0 - static_cast<double>(idwFraction))) + idwFraction * idw;
            return true;
        }
        case 4: {
            if (equal) {
                if (!anyValidStation) return false;
                // No reach test as in method 1, because ThiessenValue has no search radius.
                value = firstValidValue;
            } else {
                value = ThiessenValue(0, weights, x, y);
            }
            return true;
        }
        case 5: {
            if (equal && !anyValidStation) return false;
            // Called even when all station values are equal, since its result shows whether the
            // cell gets a value at all; that value is then replaced by the exact one.
            value = BilinearValue(0, row, column, weights, coordXRot[row][column], coordYRot[row][column]);
            // The weights of the fallback are summed in single precision.
            if (equal && value >= -sectionNodata) value = firstValidValue;
            return true;
        }
        case 6: {
            const float a = BilinearValue(0, row, column, weights, coordXRot[row][column], coordYRot[row][column]);
            const float b = BilinearValue(1, row, column, weights, coordXRot[row][column], coordYRot[row][column]);
            // The first file gives the base value, the second the change per unit of elevation.
            value = Combined(a, b, elevation[row][column]);
            return true;
        }
        case 7: {
            if (equal && !anyValidStation) return false;
            // Holds this step's spline surface; cells that the surface leaves at nodata are filled
            // by inverse distance.
            value = resultGrid[row][column];
            if (value == nodata) value = InverseDistanceAt(weights, row, column);
            if (equal && value >= -sectionNodata) value = firstValidValue;
            return true;
        }
        case 8: {
            const float u = resultGrid[row][column];
            const float t = secondSplineGrid[row][column];
            // Where either surface has no value, both parts by inverse distance.
            if (u == nodata || t == nodata)
                value = Combined(InverseDistanceAt(weights, row, column, 0), InverseDistanceAt(weights, row, column, 1),
                                 elevation[row][column]);
            else
                value = Combined(u, t, elevation[row][column]);
            return true;
        }
        // An unknown method yields no value, so the grid stays as it is.
        default: return false;
    }
}

// Base value plus gradient times elevation: a = 12, b = -0.006 and z = 500 give 9. If either part
// is missing the result is missing, as a product with the missing mark would look like a real
// value.
float meteointerpol::Combined(float a, float b, float z) const {
    if (a < -sectionNodata || b < -sectionNodata) return -sectionNodata - 1.0f;
    return a + b * z;
}

// The order matters: limits apply to the scaled value, and the scenario comes after them, so it
// can carry a value past a limit. With limit and replacement both 100, a scaled 120 becomes 100,
// and a scenario factor of 1.1 makes it 110.
float meteointerpol::ValueTail(float value, int row, int column, double x, double y) {
    value *= scalingFactor;
    if (lowerLimit > value) {
        // The replacement is a setting of its own and need not equal the limit.
        value = lowerReplacement;
    } else if (value > upperLimit) {
        value = upperReplacement;
    }
    if (SzenUse == 1) {
        const float s = ScenarioValue(row, column, x, y);
        // Methods 1 and 6 add the change, the other methods multiply by it.
        value = (SzenMeth == 1 || SzenMeth == 6) ? value + s : value * s;
    }
    return value;
}

// Walks the same cells as InterpolateRow, but on one thread after the loop, so the statistic
// object needs no locking.
void meteointerpol::AddStatistics(long hour, long day, long month, long year) {
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            const float zone = zoneGrid[r][c];
            if (!IsValidCell(zone, nodata)) continue;
            // The zone grid stores zone codes as floats; the code is cut to an integer to look up
            // the zone's index. The validity test above keeps nodata from being used as an index.
            statistic->AddValue(r, c, zoneTable->code_map[static_cast<std::size_t>(static_cast<int>(zone))],
                                resultGrid[r][c]);
        }
    }
    // Closes the step once all cells are in; the date goes in from year to hour, the reverse of
    // this method's parameters.
    statistic->EndStep(year, month, day, hour);
}

void meteointerpol::WriteResultGrid() { OutputGrid(resultIndex); }

void meteointerpol::FlushStatistics() {
    // Does nothing as long as no statistic object exists.
    if (statistic) statistic->FlushBuffer();
}

}  // namespace tamsel
