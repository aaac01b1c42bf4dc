// Registration and look-up of the shared grids, and the weighted statistics
// that go into every written grid's header.
#include <cmath>

#include "framework/modelobject.h"

namespace tamsel {

// Keeps the grid table that modules share by name, with usable entries from 1 to 499 and 0 as the
// answer for "none". A module takes a free index, passes it to RegisterGrid, which splits the
// write code into the digits that drive the output, and later gives it back through
// UnregisterGrid. Look-ups stop at the first gap, so the order of entries matters. The statistics
// are a separate running state: reset it, add the values, then read the results.
int FirstFreeGridEntry(const MemoryGrid* table) {
    for (int i = 1; table && i < gridmaxanzahl; ++i) {
        if (table[i].internal_name.empty()) return i;
    }
    return 0;
}

// Entry 1 is reserved by this for the zone grid, so whatever is registered there decides which
// cells are valid.
float** modelobject::ZoneGridData() const { return GridTable ? GridTable[1].data : nullptr; }

bool modelobject::InsideCatchment(int row, int col) const {
    float** zone = ZoneGridData();
    // Until a zone grid has data, every cell counts as inside.
    return !zone || IsValidCell(zone[row][col], nodata);
}

ColumnRange modelobject::RowRange(int row) const {
    if (ValidColumnRanges) return ValidColumnRanges[row];
    return ColumnRange{1, ncols};
}

// The scan of the Require operations: it runs while the next entry has an
// internal name, so a removed entry hides the ones behind it.
int modelobject::ScanForGrid(const std::string& name) const {
    if (!GridTable) return 0;
    for (int i = 1; i < gridmaxanzahl; ++i) {
        if (GridTable[i].internal_name == name) return i;
        // The bound test comes first, so entry 500 is not read. With entries 1 to 3 in use and 2
        // removed, the scan ends after entry 1 and does not reach 3.
        if (i + 1 >= gridmaxanzahl || GridTable[i + 1].internal_name.empty()) break;
    }
    return 0;
}

// Unlike ScanForGrid, this stops at the next entry without data, even if that entry has a name. A
// missing grid gives 0 and no error, so callers must test the result.
int modelobject::FindGrid(const std::string& name) {
    if (!GridTable) return 0;
    for (int i = 1; i < gridmaxanzahl; ++i) {
        if (GridTable[i].internal_name == name) return i;
        if (i + 1 >= gridmaxanzahl || !GridTable[i + 1].data) break;
    }
    return 0;
}

// The result is a usable index; a missing grid ends in a throw of 33, so callers need no test for
// 0.
int modelobject::RequireGrid(const std::string& name) {
    const int i = ScanForGrid(name);
    if (i > 0) return i;
    Out() << "\n---------------- !!! ERROR !!!  --------------------------\n"
          << name << " not found in memory,\nThese data are needed within " << objectName_
          << " \nif they are interpolated data, please specify an interpolator for\n"
          << name << " in the control file or read it in as a standardfile,\n"
          << "-----------------------------------------------------------\n\n";
    throw 33;
}

namespace {

// Being noreturn, this lets the callers below end without a return value.
[[noreturn]] void NoneOfGridsError(std::ostream& o, const std::string& names, const std::string& module) {
    o << "\n---------------- !!! ERROR !!!  ------------------------------------\n"
      << "Wether " << names << " \nwhere found in memory,\n"
      << "One of these data sets has to be present within " << module << " \n"
      << "If the data are to be interpolated, please specify an interpolatior for\n"
      << names << " in the control file,\n"
      << "or read it as a standard grid \n"
      << "-----------------------------------------------------------------------\n\n";
    throw 33;
}

}  // namespace

// The order of the names is the order of preference: the first one found wins, even if the others
// are registered too.
int modelobject::RequireOneOf3Grids(const std::string& name1, const std::string& name2, const std::string& name3) {
    for (const std::string* n : {&name1, &name2, &name3}) {
        if (const int i = ScanForGrid(*n)) return i;
    }
    NoneOfGridsError(Out(), name1 + ", " + name2 + " or " + name3, objectName_);
}

int modelobject::RequireOneOf4Grids(const std::string& name1, const std::string& name2, const std::string& name3,
                                    const std::string& name4) {
    for (const std::string* n : {&name1, &name2, &name3, &name4}) {
        if (const int i = ScanForGrid(*n)) return i;
    }
    NoneOfGridsError(Out(), name1 + ", " + name2 + ", " + name3 + " or " + name4, objectName_);
}

// The module's data and layered arrays are not touched, as they belong to it. Setting the pointers
// to null makes a repeated call harmless.
void modelobject::ReleaseDerivedGrids(MemoryGrid& e) {
    const long r = e.derived_rows, c = e.derived_cols;
    if (e.sum) free_dmatrix(e.sum, 1, r, 1, c);
    if (e.minimum) free_matrix(e.minimum, 1, r, 1, c);
    if (e.maximum) free_matrix(e.maximum, 1, r, 1, c);
    if (e.vegetation) free_dmatrix(e.vegetation, 1, r, 1, c);
    e.sum = nullptr;
    e.minimum = nullptr;
    e.maximum = nullptr;
    e.vegetation = nullptr;
    e.sum_file_name.clear();
    e.min_file_name.clear();
    e.max_file_name.clear();
    e.vegetation_file_name.clear();
}

void modelobject::RegisterGrid(int index, const std::string& fileName, float** data, float*** layered, int layers,
                               const std::string& internalName, int writeCode) {
    // Entry 0 is never used and 500 is the table's end marker; anything else
    // outside would write past the table.
    if (!GridTable || index < 1 || index >= gridmaxanzahl) {
        Out() << "no free grid in memory,(max. " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    MemoryGrid& e = GridTable[index];
    // A second registration at the same index must not lose the derived
    // grids of the first.
    ReleaseDerivedGrids(e);
    e.file_name = fileName;
    e.internal_name = internalName;
    e.data = data;
    e.layered = layered;
    e.layers = layers;

    // A write code of 2153 splits into units 3, tens 5, hundreds 1 and thousands 2: the grid
    // itself at run end, its mean over the run, the minimum, and the vegetation-period mean.
    e.units_digit = writeCode % 10;
    e.tens_digit = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    e.thousands_digit = (writeCode % 10000) / 1000;
    e.min_flag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    e.max_flag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    e.steps_accumulated = 0;
    e.extremes_started = 0;

    // The bounds may change only after ReleaseDerivedGrids has used the old ones to free the
    // earlier matrices.
    e.derived_rows = nrows;
    e.derived_cols = ncols;
    if (e.tens_digit != 0) {
        // dmatrix returns zeroed memory, so the first step can be added without a reset.
        e.sum = dmatrix(1, nrows, 1, ncols);
        e.sum_file_name = fileName;
    }
    if (e.min_flag) {
        e.minimum = matrix(1, nrows, 1, ncols);
        e.min_file_name = fileName;
    }
    if (e.max_flag) {
        e.maximum = matrix(1, nrows, 1, ncols);
        e.max_file_name = fileName;
    }
    if (e.thousands_digit != 0) {
        e.vegetation = dmatrix(1, nrows, 1, ncols);
        e.vegetation_file_name = fileName;
    }
}

// The data itself is not freed here; that stays with the module. The empty internal name makes the
// entry free again, and the null data pointer stops OutputGrid before it reaches the released
// matrices.
void modelobject::UnregisterGrid(int index) {
    if (!GridTable || index < 1 || index > gridmaxanzahl) return;
    MemoryGrid& e = GridTable[index];
    e.file_name.clear();
    e.internal_name.clear();
    e.units_digit = 0;
    e.layers = 0;
    e.data = nullptr;
    e.layered = nullptr;
    e.steps_accumulated = 0;
    ReleaseDerivedGrids(e);
}

void modelobject::ResetGridStatistics(double threshold) {
    statThreshold = threshold;
    statCount = statMin = statMax = statSum = statSumSquares = 0;
    statStarted = false;
}

void modelobject::AddGridStatistics(double value, float weight) {
    // With a threshold of -9999, a value of -9998 is left out and -9997.5 counts. The negated form
    // also drops NaN, for which every comparison is false.
    if (!(value > statThreshold + 1)) return;
    statCount += weight;
    statSum += value * weight;
    statSumSquares += value * value * weight;
    // The first accepted value sets both extremes, so the zeros from the reset do not take part.
    if (!statStarted) {
        statStarted = true;
        statMin = statMax = value;
    } else if (value < statMin) {
        statMin = value;
    } else if (value > statMax) {
        statMax = value;
    }
}

// Mean and spread stay in double until the end: in single precision the
// cancellation in the variance costs several per cent on large grids.
void modelobject::GetGridStatistics(float& count, float& minimum, float& maximum, float& sum, float& mean,
                                    float& standardDeviation) {
    count = static_cast<float>(statCount);
    minimum = static_cast<float>(statMin);
    maximum = static_cast<float>(statMax);
    sum = static_cast<float>(statSum);
    mean = statCount > 0 ? static_cast<float>(statSum / statCount) : -9999.0f;
    if (statCount > 2) {
        // Values 2, 4 and 6 with weight 1 give a sum of 12 and squares of 56, so (56 - 144 / 3) /
        // 2 = 4 and a deviation of 2.
        const double variance = (statSumSquares - statSum * statSum / statCount) / (statCount - 1);
        // Rounding can leave a variance just below 0, whose root would be NaN, so such a value is
        // passed on as it is.
        standardDeviation = static_cast<float>(variance > 0 ? std::sqrt(variance) : variance);
    } else {
        standardDeviation = -9999.0f;
    }
}

}  // namespace tamsel
