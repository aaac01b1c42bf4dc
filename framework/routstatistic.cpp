/*
 * Writes discharge statistics per zone, extending zonalstatistic with a second block for observed
 * runoff and with measures of fit. The constructor sizes the observed block, WriteHeader starts
 * the file and enters both blocks in the statistics table, and EndStep turns the accumulators of
 * the base class into one row whenever a row is due. WriteFitStatistics then appends its tables
 * behind the rows, and Release frees the observed block before the base class part.
 */
#include "framework/routstatistic.h"

#include <cmath>
#include <limits>
#include <new>

#include "framework/interrupt.h"

namespace tamsel {

namespace {

// Variance with n - 1 as divisor from the count, sum and sum of squares. A
// constant series that no float holds exactly (0.1) leaves a rounding rest;
// the sums carry an error of up to about n ulps of the squared mean, and a
// variance below that is none.
double VarianceOfSums(double n, double sum, double squares) {
    // Callers must pass n above 1. For the values 1, 2, 3 the sums are 6 and 14, giving (14 - 36 /
    // 3) / 2 = 1.
    const double v = (squares - sum * sum / n) / (n - 1);
    const double mean = sum / n;
    return std::fabs(v) <= 4.0 * n * std::numeric_limits<double>::epsilon() * mean * mean ? 0.0 : v;
}

}  // namespace

// e[0..2] hold count, sum and sum of squares of the deviations, e[3..5] those of the reference
// series. Without biasFree a constant offset counts as error: three deviations of 1 against the
// series 1, 2, 3 give d = 3 / 2 and a result of -0.5, while with biasFree d is 0 and the result 1.
// Counts of 2 or less return -9999.
double FitMeasure(const double* e, bool biasFree) {
    if (!(e[0] > 2) || !(e[3] > 2)) return -9999.0;
    const double v = VarianceOfSums(e[3], e[4], e[5]);
    const double d = biasFree ? VarianceOfSums(e[0], e[1], e[2]) : e[2] / (e[0] - 1);
    if (v == 0 || d == 0) return 1.0;
    return 1.0 - d / v;
}

routstatistic::routstatistic(int& error, std::ostream* out, StatisticsEntry* table, int tableSize, float** weights,
                             int gridRows, int gridCols, const zone_entry* zones, const float* columnValues,
                             int zoneCount, int statcode, int precision, const std::string& fileName, int listCount,
                             const int* listCodes)
    : zonalstatistic(error, out, table, tableSize, weights, gridRows, gridCols, zones, zoneCount, statcode,
                     precision, fileName, listCount, listCodes),
      columnValues_(columnValues) {
    if (statcode <= 1000 || !ready_) return;
    // A discharge row has no total column.
    block_.entry.columns -= 1;
    const bool totalOnly = mode_ == 1 || mode_ == 3;
    const bool everyZone = mode_ == 2 || mode_ == 4;
    try {
        // One column for the total modes, one per zone for modes 2 and 4, otherwise one per listed
        // code.
        observed_.Allocate(static_cast<std::size_t>(rowLength_), totalOnly ? 1 : everyZone ? zoneCount_ : listCount_);
        observed_.name = "observed Runoff";
    } catch (const std::bad_alloc&) {
        Out() << "no free memory in zonalstatistik::zonalstatistik \n";
        error = 1;
        ready_ = false;
    }
}

routstatistic::~routstatistic() { observed_.Leave(); }

void routstatistic::EndStep(long year, long month, long day, long hour) {
    if (!Active()) return;
    if (stepsPerRow_ >= 2) AddInterval(1);
    if (!RowDue()) {
        if (stepsPerRow_ >= 2) CopyToInterval();
        return;
    }
    float* row = BeginRow(year, month, day, hour);
    // The observed row takes the same date as the row just begun, so the two blocks stay aligned
    // in time.
    observed_.entry.year = year;
    observed_.entry.month = month;
    observed_.entry.day = day;
    observed_.entry.hour = hour;
    const int zc = ZoneColumns();
    for (int j = 1; j <= zc; ++j) {
        const Accumulator& a = acc_[static_cast<std::size_t>(ZoneOfColumn(j))];
        // The counts cancel, leaving the sum over the weights: sum 6, count 3 and weights 1.5 give
        // 2 * 2 = 4. A zone without values stores 0.
        StoreColumn(row, a.count > 0 ? (a.sum / a.count) * (a.count / a.weights) : 0.0);
    }
    if (stepsPerRow_ >= 2) ClearInterval();
    stepsCounted_ = 0;
    // Flushing as soon as the buffer is full leaves room for the row the next due step begins.
    if (rowsStored_ >= capacity_) FlushBuffer();
}

int routstatistic::WriteHeader(const std::string& title, const std::string& moduleName, StatisticsEntry* table,
                               int tableSize) {
    if (mode_ < 0) return 0;
    if (!Active()) return -1;
    IgnoreInterrupts();
    OpenFile("wt");

    const int first = FirstFreeStatisticsEntry(table, tableSize);
    int result = -1;
    if (first >= 0) {
        block_.Enter(table[first]);
        StatisticsEntry& next = table[first + 1];
        // The observed block needs the entry directly after the computed one. Its index is the
        // return value; if it is taken, the result stays -1, yet the header is still written.
        if (!next.current && observed_.Enter(next)) result = first + 1;
    }

    const int zc = ZoneColumns();
    std::fputs("YY\tMM\tDD\tHH", file_);
    for (int j = 1; j <= zc; ++j) {
        const int z = ZoneOfColumn(j);
        std::fprintf(file_, "\t\"%.0lf\"", zoneCode_[z]);
        block_.current[j] = observed_.current[j] = 0;
        block_.codes[j] = observed_.codes[j] = static_cast<long>(zoneCode_[z]);
    }
    std::fputs("\n", file_);

    block_.name = title + "_submodel:" + moduleName;
    std::fprintf(file_, "%s\n", block_.name.c_str());

    std::fputs("--\t--\t--\t--", file_);
    for (int j = 1; j <= zc; ++j) {
        const int z = ZoneOfColumn(j);
        const double v = columnValues_ ? columnValues_[z] : 0.0;
        std::fprintf(file_, "\t%.7lf", v);
        block_.fractions[j] = observed_.fractions[j] = v;
    }
    std::fputs("\n", file_);

    CloseFile();
    ResetInterruptHandler();
    return result;
}

void routstatistic::WriteFitStatistics(double* const* linear, double* const* logarithmic) {
    if (!Active()) return;
    // Buffered rows must reach the file first, otherwise they would land behind the fit tables.
    FlushBuffer();
    IgnoreInterrupts();
    OpenFile("a+");

    struct Block {
        const char* label;
        const char* zeroLabel;
        bool logarithmic;
        bool biasFree;
    };
    static const Block blocks[] = {
        {"lin. R-square", "LIN. R-SQUARE", false, false},
        {"log. R-square", "LOG. R-SQUARE", true, false},
        {"coeff.var.lin", "COEFF.VAR.LIN", false, true},
        {"coeff.var.log", "COEFF.VAR.LOG", true, true},
    };
    const char* separator = "----------------------\n";
    const int zc = ZoneColumns();
    std::fputs(separator, file_);
    for (const Block& b : blocks) {
        double* const* table = b.logarithmic ? logarithmic : linear;
        // Index s stands for a shift of s - 10, so the 21 lines run from -10 to 10, and s = 10,
        // the unshifted case, gets the upper-case label.
        for (int s = 0; s <= 20; ++s) {
            std::fprintf(file_, "%s\t%d", s == 10 ? b.zeroLabel : b.label, s - 10);
            for (int j = 1; j <= zc; ++j)
                std::fprintf(file_, "\t%.*lf", precision_ - 1, FitMeasure(table[s] + 6 * ZoneOfColumn(j), b.biasFree));
            std::fputs("\n", file_);
            // The bias-free linear measure at shift 0 is left in the accumulators for every zone,
            // not just the printed columns; with the count set to 1, sum over count is the measure
            // itself. Each zone owns six numbers, so zone 2 starts at offset 12.
            if (!b.logarithmic && b.biasFree && s == 10) {
                for (int z = 1; z <= zoneCount_; ++z) {
                    acc_[z].sum = FitMeasure(table[s] + 6 * z, true);
                    acc_[z].count = 1.0;
                }
            }
        }
        std::fputs(separator, file_);
    }

    CloseFile();
    ResetInterruptHandler();
}

void routstatistic::Release() {
    if (mode_ >= 0 && !released_) observed_.Free();
    zonalstatistic::Release();
}

}  // namespace tamsel
