// Per-step grid output: running sums, means, extremes and vegetation-period
// sums of the registered grids, written at the times their WriteCode asks for.
#include <cstdio>

#include "framework/modelobject.h"
#include "framework/pathnames.h"

namespace tamsel {
namespace {

// Folds the current step of a registered grid into the totals kept in its table entry, then writes
// whatever its write-code digits make due. OutputGrid counts one step per call, so a second call
// in the same step would add the values twice. It updates sums and extremes before writing, so the
// last step of a period is part of that period's file. OutputLayeredGrid runs OutputGrid first and
// then writes the layers, while RewriteOwnGridFile writes the plain grid again without touching
// any total. Suffixes built by Format are cut at 63 characters.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The layer number of a per-layer grid: its file name holds "_Layer_<k>.".
std::string LayerSuffix(const std::string& fileName) {
    const std::string plain = fileName.substr(FileNameStart(fileName));
    const std::size_t at = plain.find("_Layer_");
    // Without the marker the layer counts as 1. The marker is 7 characters long, so
    // "x_Layer_3.grd" gives "3".
    if (at == std::string::npos) return "1";
    const std::size_t from = at + 7;
    const std::size_t dot = plain.find('.', from);
    return plain.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
}

}  // namespace

std::string DerivedGridFileName(const std::string& fileName, const std::string& suffix, std::size_t maxBase) {
    const std::size_t start = FileNameStart(fileName);
    std::string plain = fileName.substr(start);
    // The added dot lets a name without one keep its whole plain name as base. "out/temp.grd" with
    // the suffix "_0305.012" becomes "out/temp_0305.012".
    if (StrPos(plain, ".") == 0) plain += ".";
    // A plain name that begins with "." has an empty base: the file is named
    // by its suffix alone.
    std::string base = plain.substr(0, static_cast<std::size_t>(StrPos(plain, ".")));
    if (base.size() > maxBase) base.resize(maxBase);
    return fileName.substr(0, start) + base + suffix;
}

void modelobject::OutputGrid(int index) {
    if (!GridTable || index < 1 || index > gridmaxanzahl) return;
    MemoryGrid& e = GridTable[index];
    if (e.units_digit == 0 && e.tens_digit == 0 && e.thousands_digit == 0 && !e.min_flag && !e.max_flag) return;
    if (!e.data) return;
    float** data = e.data;
    e.steps_accumulated += 1;

    // Sums and extremes read the two-dimensional data, so for a layered grid layer 1 is copied
    // there first. This overwrites the module's own array unless keep_2d_data is set.
    if (e.layered && e.keep_2d_data == 0 && e.layers >= 1 && (e.tens_digit != 0 || e.min_flag || e.max_flag)) {
        ForEachRangeCell([&](int r, int c, bool inside) {
            if (inside) data[r][c] = e.layered[r][c][1];
        });
    }

    if (e.tens_digit != 0) {
        ForEachRangeCell([&](int r, int c, bool inside) {
            if (inside) {
                e.sum[r][c] += data[r][c];
            } else {
                e.sum[r][c] = nodata;
            }
        });
    }

    if (e.min_flag || e.max_flag) {
        // Starting from real values, not from the zeros of a new matrix, keeps 0 from standing as
        // a false minimum or maximum.
        if (e.extremes_started == 0) {
            // The first step sets the whole grid: nodata wherever no valid cell is.
            for (int r = 1; r <= nrows; ++r) {
                for (int c = 1; c <= ncols; ++c) {
                    if (e.min_flag) e.minimum[r][c] = nodata;
                    if (e.max_flag) e.maximum[r][c] = nodata;
                }
            }
            ForEachRangeCell([&](int r, int c, bool inside) {
                if (!inside) return;
                if (e.min_flag) e.minimum[r][c] = data[r][c];
                if (e.max_flag) e.maximum[r][c] = data[r][c];
            });
        } else {
            ForEachRangeCell([&](int r, int c, bool inside) {
                if (!inside) return;
                const float v = data[r][c];
                if (e.min_flag && v < e.minimum[r][c]) e.minimum[r][c] = v;
                if (e.max_flag && v > e.maximum[r][c]) e.maximum[r][c] = v;
            });
        }
    }
    e.extremes_started = 1;

    if (e.thousands_digit != 0) {
        // The three grids are looked up by layer, and RequireGrid throws 33 if one is not
        // registered. Once all three pointers are set they are reused in later steps; a null one
        // makes the look-up run again.
        if (!e.vegetation_start || !e.vegetation_stop || !e.vegetation_duration) {
            const std::string k = LayerSuffix(e.file_name);
            e.vegetation_start = GridTable[RequireGrid("VegetationStart" + k)].data;
            e.vegetation_stop = GridTable[RequireGrid("VegetationStop" + k)].data;
            e.vegetation_duration = GridTable[RequireGrid("VegetationDuration" + k)].data;
        }
        float** start = e.vegetation_start;
        float** stop = e.vegetation_stop;
        float** duration = e.vegetation_duration;
        // A vegetation grid registered without data yet has nothing to add.
        if (start && stop && duration) {
            ForEachRangeCell([&](int r, int c, bool inside) {
                // A step counts where the start value is 0 or more and the stop value is 0 or
                // less; cells holding nodata are skipped.
                if (inside && start[r][c] >= 0 && stop[r][c] <= 0 && data[r][c] != nodata) {
                    e.vegetation[r][c] += data[r][c];
                }
            });
            // Clearing the flag makes the file appear once each time it is raised. This step's
            // values are already in the total.
            if (e.vegetation_end_flag == 1) {
                e.vegetation_end_flag = 0;
                if (e.thousands_digit == 2) {
                    ForEachRangeCell([&](int r, int c, bool inside) {
                        if (!inside) return;
                        // A period of no steps has no mean.
                        e.vegetation[r][c] = duration[r][c] == 0 ? static_cast<double>(nodata)
                                                                 : e.vegetation[r][c] / duration[r][c];
                    });
                }
                // The two-digit year is padded to four places: 2004 gives "_0004_vegper.mit" for a
                // mean.
                const char* format = e.thousands_digit == 2 ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum";
                WriteDoubleGrid(DerivedGridFileName(e.vegetation_file_name, Format(format, actYear % 100)),
                                e.vegetation);
            }
        }
        // The reset comes after the write, so when both flags are set in one step the finished
        // period is saved before it is cleared.
        if (e.vegetation_reset_flag == 1) {
            ForEachRangeCell([&](int r, int c, bool inside) {
                e.vegetation[r][c] = inside ? 0.0 : static_cast<double>(nodata);
            });
            e.vegetation_reset_flag = 0;
        }
    }

    const bool atEnd = AtRunEnd();
    const bool dayEnd = AtDayEnd();
    const std::string stamp = Format("_%02ld%02ld.%03ld", actMonth, actDay, actHour);
    switch (e.units_digit) {
        case 1: WriteGrid(e.file_name, data); break;
        case 2: WriteGrid(DerivedGridFileName(e.file_name, stamp), data); break;
        case 3:
            if (atEnd) WriteGrid(e.file_name, data);
            break;
        case 4:
            if (dayEnd) WriteGrid(e.file_name, data);
            break;
        case 5:
            if (dayEnd) WriteGrid(DerivedGridFileName(e.file_name, stamp), data);
            break;
        default: break;
    }

    // No write resets the extremes, so these files span the steps since registration.
    if (e.min_flag && atEnd) WriteGrid(DerivedGridFileName(e.min_file_name, ".min"), e.minimum);
    if (e.max_flag && atEnd) WriteGrid(DerivedGridFileName(e.max_file_name, ".max"), e.maximum);

    // Tens digits 1 to 4 ask for sums and 5 to 8 for means, at run end, year end, month end and
    // day end in turn. On 29 February 2004, digit 3 gives "_0402.sum" and digit 8 gives
    // "_0402.29m".
    const int t = e.tens_digit;
    const bool mean = t >= 5 && t <= 8;
    const long yy = actYear % 100;
    std::string suffix;
    if ((t == 1 || t == 5) && atEnd) {
        suffix = mean ? ".mit" : ".sum";
    } else if ((t == 2 || t == 6) && dayEnd && actMonth == 12 && actDay == 31) {
        suffix = Format(mean ? "_%02ld00.mit" : "_%02ld00.sum", yy);
    } else if ((t == 3 || t == 7) && dayEnd && actDay == MonthLength(actMonth, actYear)) {
        suffix = Format(mean ? "_%02ld%02ld.mit" : "_%02ld%02ld.sum", yy, actMonth);
    } else if ((t == 4 || t == 8) && dayEnd) {
        suffix = Format(mean ? "_%02ld%02ld.%02ldm" : "_%02ld%02ld.%02lds", yy, actMonth, actDay);
    }
    if (!suffix.empty()) {
        if (mean) {
            // The count is at least 1 here because this call has already raised it. The mean
            // replaces the sum in place, which loses nothing as the cells are zeroed right after
            // the write.
            ForEachRangeCell([&](int r, int c, bool inside) {
                if (inside) e.sum[r][c] /= e.steps_accumulated;
            });
        }
        WriteDoubleGrid(DerivedGridFileName(e.sum_file_name, suffix), e.sum);
        e.steps_accumulated = 0;
        ForEachRangeCell([&](int r, int c, bool inside) {
            if (inside) e.sum[r][c] = 0;
        });
    }
}

// Stamped files of digits 2 and 5 are left alone. Nothing is accumulated, so this can follow
// OutputGrid in the same step.
void modelobject::RewriteOwnGridFile(int index) {
    if (!GridTable || index < 1 || index > gridmaxanzahl) return;
    const MemoryGrid& e = GridTable[index];
    if (!e.data) return;
    const bool written = e.units_digit == 1 || (e.units_digit == 3 && AtRunEnd()) || (e.units_digit == 4 && AtDayEnd());
    if (written) WriteGrid(e.file_name, e.data);
}

void modelobject::OutputLayeredGrid(int index) {
    OutputGrid(index);
    if (!GridTable || index < 1 || index > gridmaxanzahl) return;
    MemoryGrid& e = GridTable[index];
    if (e.units_digit == 0) return;
    std::string name;
    switch (e.units_digit) {
        case 1: name = e.file_name; break;
        case 3:
            if (!AtRunEnd()) return;
            name = e.file_name;
            break;
        case 4:
            if (!AtDayEnd()) return;
            name = e.file_name;
            break;
        case 2:
        case 5:
            if (e.units_digit == 5 && !AtDayEnd()) return;
            // The base is cut to 4 characters and the stamp has no leading underscore:
            // "temperature.grd" in month 3, day 5, hour 12 becomes "temp0305.012".
            name = DerivedGridFileName(e.file_name, Format("%02ld%02ld.%03ld", actMonth, actDay, actHour), 4);
            break;
        default: return;
    }
    // An entry without layers has nothing to add to the plain grid.
    if (!e.layered) return;
    WriteLayeredGrid(name, e.layered, e.layers);
}

}  // namespace tamsel
