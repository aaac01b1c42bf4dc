/*
 * Finds a rule section in the control file, reads it into a table and evaluates that table by date
 * and value; further helpers pick words and numbers out of element descriptions and append
 * buffered records to a file. FindRuleSection leaves the file just behind the header line, which
 * is where ReadRuleTable must start. The table then gives a column for a date through Column and a
 * value in that column through Interpolate. Rows and columns count from 1, and malformed sections
 * print a message and throw 34.
 */
#include "routing/rule_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/fileptr.h"
#include "framework/interrupt.h"

namespace tamsel {
namespace {

constexpr std::size_t kMaxRuleLine = 1200;

// One line without its line end; false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = std::fgetc(f);
    // Only an end of file before the first character counts as the end, so a last line without a
    // line feed is still delivered.
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::fgetc(f);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// strchr also finds the terminating zero of its string, so a zero character has to be ruled out
// separately.
bool IsNumberChar(char c) { return std::strchr("0123456789.eE+-", c) != nullptr && c != '\0'; }

// Reads a section line by line and counts lines from the one after the header for its messages. It
// keeps a reference to header, which must outlive the reader, and Next returns a reference to a
// buffer that the following read overwrites.
class SectionReader {
public:
    SectionReader(std::FILE* f, const std::string& header, std::ostream& out) : f_(f), header_(header), out_(out) {}

    // The next line of the section; the end of the file is an error naming
    // what was still expected.
    const std::string& Next(const std::string& expected) {
        if (!ReadLine(f_, line_)) {
            out_ << "section " << header_ << ": the control file ends before " << expected << "\n";
            throw 34;
        }
        ++number_;
        CheckLength();
        return line_;
    }
    bool TryNext() {
        if (!ReadLine(f_, line_)) return false;
        ++number_;
        CheckLength();
        return true;
    }
    const std::string& Line() const { return line_; }

    // The numbers of text (a part of the current line); anything but numbers,
    // blanks and tabs is an error.
    std::vector<double> Numbers(const std::string& text) {
        std::vector<double> values;
        std::size_t i = 0;
        while (i < text.size()) {
            if (IsBlank(text[i])) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < text.size() && IsNumberChar(text[j])) ++j;
            // The longest run of number characters must be consumed by strtod as a whole and be
            // followed by a blank or the end. "1.5e3" gives 1500, while "1-2" stops at the minus
            // sign and "3,4" at the comma, and both fail.
            const std::string token = text.substr(i, j - i);
            char* end = nullptr;
            const double v = token.empty() ? 0 : std::strtod(token.c_str(), &end);
            if (token.empty() || *end != '\0' || (j < text.size() && !IsBlank(text[j]))) Fail("holds something other than numbers, blanks and tabs");
            values.push_back(v);
            i = j;
        }
        return values;
    }

    [[noreturn]] void Fail(const std::string& what) {
        out_ << "section " << header_ << ": line " << number_ << " \"" << line_ << "\" " << what << "\n";
        throw 34;
    }
    void RequireValues(const std::vector<double>& v, std::size_t need) {
        if (v.size() < need)
            Fail("holds " + std::to_string(v.size()) + " values, " + std::to_string(need) + " needed");
    }

private:
    void CheckLength() {
        if (line_.size() > kMaxRuleLine - 1) {
            out_ << "section " << header_ << ": line " << number_ << " is longer than " << kMaxRuleLine
                 << " characters\n";
            throw 34;
        }
    }

    std::FILE* f_;
    const std::string& header_;
    std::ostream& out_;
    std::string line_;
    int number_ = 0;
};

}  // namespace

// 5 March with month lengths 31 and 28 gives 31 + 28 + 5 = 64. Leap years depend on the lengths
// passed in, and the bound of 12 keeps a larger month inside the array.
int RuleDayOfYear(const int monthLengths[12], int month, int day) {
    int d = day;
    for (int m = 1; m < month && m <= 12; ++m) d += monthLengths[m - 1];
    return d;
}

// dayLimits[c] is the last day of column c, so the limits have to rise. With limits 90 and 365,
// day 64 falls in column 1 and day 91 in column 2; a day after the last limit stays in the last
// column.
int RuleTable::Column(const int monthLengths[12], int month, int day) const {
    const int d = RuleDayOfYear(monthLengths, month, day);
    if (columns <= 1 || d <= dayLimits[1]) return 1;
    for (int c = 2; c <= columns; ++c)
        if (dayLimits[static_cast<std::size_t>(c)] >= d) return c;
    return columns;
}

// Looks downward from fromRow, at most the number of rows, for the first x below v, which requires
// x to rise with the row. For x 0 and 10 and y 2 and 6 the slope is 0.4, so v = 5 gives 4. Above
// the last row its zero slope holds y at 6; at or below the first x the result is 0.
double RuleTable::Interpolate(int column, double v, int fromRow) const {
    const auto c = static_cast<std::size_t>(column);
    for (int r = fromRow; r >= 1; --r) {
        const auto rr = static_cast<std::size_t>(r);
        if (v > x[rr]) return y[c][rr] + (v - x[rr]) * slope[c][rr];
    }
    return 0;
}

void FindRuleSection(std::FILE* f, const std::string& header, std::ostream& out) {
    // Starting from the top each time lets sections be asked for in any order, whatever was read
    // before.
    std::rewind(f);
    std::string line;
    while (ReadLine(f, line)) {
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) ++j;
        // Only the first word of a line is compared, and in full, so text after a blank does not
        // matter but a longer word is no match. The first matching line wins.
        if (j > i && line.compare(i, j - i, header) == 0 && j - i == header.size()) return;
    }
    out << "section " << header << " not found in control file\n";
    throw 34;
}

RuleTable ReadRuleTable(std::FILE* f, const std::string& header, std::ostream& out, bool targetCap) {
    SectionReader in(f, header, out);
    RuleTable t;
    std::vector<double> first = in.Numbers(in.Next("the line with the number of rows"));
    // The upper limit is tested before the number is turned into an int and used to size the
    // arrays.
    if (first.empty() || first[0] < 1 || first[0] != std::floor(first[0]) || first[0] > 1e6)
        in.Fail("must begin with the number of rows, a whole number of at least 1");
    t.rows = static_cast<int>(first[0]);
    // The numbers after the row count are the day limits, one per column: "5 90 180 365" means 5
    // rows and 3 columns. "5" and "5 200" both mean one column, with the limit left at 365 in the
    // first case.
    t.columns = first.size() <= 2 ? 1 : static_cast<int>(first.size()) - 1;
    const auto nc = static_cast<std::size_t>(t.columns);
    const auto R = static_cast<std::size_t>(t.rows);
    t.dayLimits.assign(nc + 1, 365);
    for (std::size_t c = 1; c < first.size(); ++c) t.dayLimits[c] = static_cast<int>(first[c]);
    t.x.assign(R + 1, 0.0f);
    t.y.assign(nc + 1, std::vector<float>(R + 1, 0.0f));
    t.slope.assign(nc + 1, std::vector<float>(R + 1, 0.0f));
    t.targetCap.assign(nc + 1, -1.0f);
    for (std::size_t r = 1; r <= R; ++r) {
        const std::vector<double> v =
            in.Numbers(in.Next("row " + std::to_string(r) + " of " + std::to_string(t.rows)));
        // Each row needs its x and one y per column; further values are ignored.
        in.RequireValues(v, nc + 1);
        t.x[r] = static_cast<float>(v[0]);
        for (std::size_t c = 1; c <= nc; ++c) t.y[c][r] = static_cast<float>(v[c]);
    }
    for (std::size_t c = 1; c <= nc; ++c)
        for (std::size_t r = 1; r < R; ++r) {
            const float dx = t.x[r + 1] - t.x[r];
            // Two rows with equal x would divide by zero. With slope 0 they form a step, since
            // Interpolate meets the upper row first for values above that x.
            t.slope[c][r] = dx == 0 ? 0.0f : (t.y[c][r + 1] - t.y[c][r]) / dx;
        }
    // The line after the rows is optional and is used up even when it does not name TargetCap; the
    // caps then stay at -1.
    if (targetCap && in.TryNext()) {
        const std::string& line = in.Line();
        const std::size_t key = line.find("TargetCap");
        if (key != std::string::npos) {
            const std::size_t eq = line.find('=', key);
            if (eq == std::string::npos) in.Fail("names TargetCap without \"=\"");
            const std::vector<double> caps = in.Numbers(line.substr(eq + 1));
            in.RequireValues(caps, nc);
            for (std::size_t c = 1; c <= nc; ++c) t.targetCap[c] = static_cast<float>(caps[c - 1]);
        }
    }
    return t;
}

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

// Stops in front of a closing bracket, so that ElementEnd can still find it. The result is empty
// when only blanks are left before the bracket or the end.
std::string ElementWord(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != ')') ++pos;
    return text.substr(start, pos - start);
}

void SkipElementSeparators(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && (IsSpace(text[pos]) || text[pos] == '=' || text[pos] == ',')) ++pos;
}

// On failure pos has still moved past the separators, but not past the text that was no number.
bool ElementNumber(const std::string& text, std::size_t& pos, double& value) {
    SkipElementSeparators(text, pos);
    if (pos >= text.size()) return false;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    value = std::strtod(start, &end);
    if (end == start) return false;
    pos += static_cast<std::size_t>(end - start);
    return true;
}

// Returns the position behind the closing bracket, or pos unchanged when something else comes
// next. For "5 )" and pos 1 this is 3.
std::size_t ElementEnd(const std::string& text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && IsSpace(text[end])) ++end;
    return end < text.size() && text[end] == ')' ? end + 1 : pos;
}

void AppendBufferedRecords(std::ostream& out, const std::string& file, const std::function<void(std::FILE*)>& write) {
    IgnoreInterrupts();
    out << "flushing to disk: " << file << " (262143 buffersize)\n";
    // Mode "a+" creates a missing file and puts every write at its end, so earlier records remain.
    FilePtr f(std::fopen(file.c_str(), "a+"));
    if (!f) {
        ArmInterruptHandler();
        out << "error opening reservoir file " << file << "\n";
        throw 61;
    }
    write(f.get());
    // The file is let go before interrupts are armed again, so that an interrupt cannot cut off
    // the last records.
    f.reset();
    ArmInterruptHandler();
}

}  // namespace tamsel
