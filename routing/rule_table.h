#pragma once
// Operating-rule tables of abstractions and reservoirs: rows of a flow (or a
// stored volume) against one value per day-of-year column, read from a
// control-file section of their own.
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/tablefile_reader.h"

namespace tamsel {

struct RuleTable {
    int rows = 0;                          // R
    int columns = 0;                       // nc
    std::vector<int> dayLimits;            // [1..nc] last day of year of each column
    std::vector<float> x;                  // [1..R] flow (m3/s) or volume (m3), ascending
    std::vector<std::vector<float>> y;     // [column][row] m3/s
    std::vector<std::vector<float>> slope; // [column][row]; 0 for the last row
    std::vector<float> targetCap;          // [column] m3/s, -1 without a cap

    // Column of a date, days counted with the given 12 month lengths.
    int Column(const int monthLengths[12], int month, int day) const;
    // y + (v - x_r) * slope at the first row r from `fromRow` down to 1
    // with v > x_r; 0 when there is none.
    double Interpolate(int column, double v, int fromRow) const;
};

// Day of year from 12 month lengths (the 28-day February of the routing).
int RuleDayOfYear(const int monthLengths[12], int month, int day);

// Rewinds the file and reads up to the line whose first word is the header;
// a missing section is error 34.
void FindRuleSection(std::FILE* f, const std::string& header, std::ostream& out);

// Reads the section's table at the current position of the file (just after
// the header line). With targetCap the line after the rows may give the cap
// per column ("TargetCap = ..."). Any malformed line is error 34, reported
// with the section and the line.
RuleTable ReadRuleTable(std::FILE* f, const std::string& header, std::ostream& out, bool targetCap);

// Appends buffered records to a file with Ctrl-C ignored while it is open;
// a file that cannot be opened is error 61.
void AppendBufferedRecords(std::ostream& out, const std::string& file, const std::function<void(std::FILE*)>& write);

// Words and numbers of an element's text in a routing description.
// A word runs up to the next white space or ")".
std::string ElementWord(const std::string& text, std::size_t& pos);
// Skips blanks, "=" and ",".
void SkipElementSeparators(const std::string& text, std::size_t& pos);
// A number after any separators; false (pos unchanged past them) when none.
bool ElementNumber(const std::string& text, std::size_t& pos, double& value);
// pos past a ")" that follows after blanks, which belongs to the element.
std::size_t ElementEnd(const std::string& text, std::size_t pos);

// A table reader moved past its last record, or standing off any record.
inline bool PastLastRecord(const tablefile_reader& r) {
    return r.GetState() == tablefile_reader::kPastEnd || r.Cursor() < 0 || r.Cursor() >= r.RecordsInBlock();
}

// The date of the current record; years below 1000 count from 1900.
inline void RecordDate(const tablefile_reader& r, int& year, int& month, int& day, int& hour) {
    r.GetDate(year, month, day, hour);
    if (year < 1000) year += 1900;
}

}  // namespace tamsel
