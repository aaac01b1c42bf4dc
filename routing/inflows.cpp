// Inflows from outside the modelled subbasins: constant, internal (fed by an
// abstraction) and external (a table file with one record per model step).
#include "routing/routingclass.h"
#include "routing/rule_table.h"

namespace tamsel {

void routingclass::SetInflowMode(int channel, int zl, int mode, const std::string& fileName, long startRow,
                                 float constant, int startColumn, int year, int month, int day, int hour) {
    // Inflows come after the nOL_ and nSUMTRIB_ channels: with 2 and 1 of those, channel 4 is
    // inflow 1.
    const int p = channel - nOL_ - nSUMTRIB_;
    const auto pp = static_cast<std::size_t>(p);
    zlNumber[pp] = zl;
    zlMode[pp] = mode;
    // Modes other than 4 are done with the constant; ReadInflows skips these inflows, so it does
    // not refresh the value.
    if (mode != 4) {
        inflowValue[0][pp] = constant;
        return;
    }
    std::ostream& o = Out();
    inflowStartRow[pp] = startRow;
    inflowStartColumn[pp] = startColumn;
    // Columns 1 to 4 hold the date; the reader would answer them with -9999.
    if (startColumn < 5) {
        o << "the start column " << startColumn << " in " << fileName << " for inflow " << p
          << " is a date column; the discharge of an inflow is in column 5 or later\n";
        throw 38;
    }
    tablefile_reader& r = *inflowReader[pp];
    const int headers = r.Open(fileName, 100000);
    if (r.GetState() == tablefile_reader::kNoFile) {
        o << "error opening " << fileName << " for inflow " << p << "\n";
        throw 37;
    }
    long advanced = 0;
    // Header lines count as rows: with 2 headers and start row 10 the loop stops after 7 steps,
    // when 9 rows are passed.
    while (advanced + headers < startRow - 1) {
        r.Next();
        ++advanced;
        if (PastLastRecord(r)) {
            o << "error searching in " << fileName << " for row " << startRow << "\nactual reached row: "
              << advanced + headers << "\n";
            throw 38;
        }
    }
    // These members are shared by the inflows. Without the reset, a date left by the inflow before
    // could already match and the search would be skipped.
    inflowYear = inflowMonth = inflowDay = inflowHour = 0;
    // The search steps before it looks, so going back one record lets the start row itself be
    // tested first.
    r.MovePosition(-1);
    while (inflowYear != year || inflowMonth != month || inflowDay != day || inflowHour != hour) {
        r.Next();
        if (PastLastRecord(r)) {
            o << "starting date " << day << "." << month << "." << year << ", " << hour << ". h in " << fileName
              << " not found (search started at row " << startRow << ")\n";
            throw 38;
        }
        RecordDate(r, inflowYear, inflowMonth, inflowDay, inflowHour);
    }
    // One discharge and nTr tracers are needed, and value columns count from column 5. Start
    // column 7 with 2 tracers takes columns 7 to 9, thus 5 value columns.
    if (r.ValueColumns() < startColumn + nTr - 4) {
        o << " there is not the required number of columns in " << fileName << " for reading ZL[" << p
          << "] and the follwoing " << nTr << " tracer values starting from column " << startColumn << "\n";
        throw 38;
    }
    inflowValue[0][pp] = r.GetValue(startColumn - 5);
}

void routingclass::ReadInflows(float** Q, int year, int month, int day, int hour) {
    const int firstInflow = nOL_ + nSUMTRIB_;
    for (int p = 1; p <= nZL_; ++p) {
        const auto pp = static_cast<std::size_t>(p);
        if (zlMode[pp] != 4) continue;
        tablefile_reader& r = *inflowReader[pp];
        const int n = zlNumber[pp];
        std::ostream& o = Out();
        if (PastLastRecord(r)) {
            o << "error reading from " << r.FileName() << " (or from its buffer) for inflow " << n << "\n"
              << "reached end of file!\n";
            throw 35;
        }
        RecordDate(r, inflowYear, inflowMonth, inflowDay, inflowHour);
        // The record must belong to exactly this step; a gap or a repeated hour in the table
        // throws instead of shifting the series.
        if (inflowYear != year || inflowMonth != month || inflowDay != day || inflowHour != hour) {
            o << "error comparing dates in " << r.FileName() << ":\n     read: " << inflowYear << "." << inflowMonth
              << "." << inflowDay << ", " << inflowHour << ". h,\nshould be: " << year << "." << month << "." << day
              << ", " << hour << ". h.\n";
            throw 36;
        }
        // Value index 0 is column 5, so start column 7 gives 2 for the discharge and 3 for the
        // first tracer.
        const int column = inflowStartColumn[pp] - 5;
        const int L = nZones + n;
        for (int t = 1; t <= nTr; ++t) Q[t][L] = r.GetValue(column + t);
        Q[0][L] = static_cast<float>(M3sToMm(r.GetValue(column), chanarea[static_cast<std::size_t>(firstInflow + p)], dt));
        // Moves on to the record for the next call; running off the end here shows up in that
        // call's PastLastRecord check.
        r.Next();
    }
}

}  // namespace tamsel
