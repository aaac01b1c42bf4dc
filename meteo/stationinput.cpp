// Station, regression and grid-list input of a meteorological variable: the
// start-date search, the row buffers and the advance by one row per step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "meteo/meteoint.h"

namespace tamsel {

namespace {

// Reads the time series behind a meteorological variable from station files, regression files in
// text or binary form, and lists of grid files. A start search finds the row of the start date
// once and remembers the file offset after it; from there rows are loaded in blocks into a
// RowBuffer, or line by line for a grid list. ReadNextStep advances the inputs that the method
// needs by one row and checks that their dates agree. A row dated 0 0 0, the end of a file or the
// end key sets endOfData, after which the inputs stand still. HasNextRecord looks ahead without
// advancing.
constexpr std::size_t kRegressionRecordBytes = 76;
// Together with four 8-byte date numbers these 4-byte floats fill the record: 4 * 8 + 11 * 4 = 76.
constexpr int kRegressionValues = 11;

// Closes an input file after a read; a failed close is 50.
void CloseInputOrFail(std::ostream& out, FilePtr& f, const std::string& name) {
    // release gives up ownership first, so the pointer does not close the file a second time.
    if (std::fclose(f.release()) != 0) {
        out << "error closing " << name << "\n";
        throw 50;
    }
}

// The carriage return counts as blank, so an empty line with a CR LF ending is skipped too.
bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t\r\f\v") == std::string::npos; }

bool IsEndDate(long year, long month, long day) { return year == 0 && month == 0 && day == 0; }

// Date numbers far beyond any calendar would overflow the date keys.
bool DateInRange(long year, long month, long day, long hour) {
    constexpr long kLimit = 100000000;
    for (const long v : {year, month, day, hour})
        if (v < -kLimit || v > kLimit) return false;
    return true;
}

// Years below 100 count from 1900: 84 becomes 1984. An end row's year 0 would become 1900 as well,
// so end rows must be recognised before this is applied.
long StationYear(long year, long month, long day) {
    return ((year == 0 && (month != 0 || day != 0)) || year < 100) ? year + 1900 : year;
}

// Shifts years up to 999, a higher limit than that of StationYear.
long RegressionYear(long year) { return year <= 999 ? year + 1900 : year; }

// True about once a month in hourly or daily data, for the progress dots of the start searches.
bool MonthDot(long day, long hour) { return day == 1 && (hour == 0 || hour > 23); }

// Reads the tokens of one row in order. Values must be whole numbers; a row
// with a token that is not one, or with too few tokens, is refused naming
// the file, the line and the token.
class RowTokens {
public:
    // Keeps references to the file name and the text, and its tokens are views into that text;
    // both strings must stay unchanged while it is in use.
    RowTokens(std::ostream& out, const std::string& file, long line, const std::string& text)
        : out_(out), file_(file), line_(line), text_(text) {}

    bool Next(std::string_view& token) {
        const char* ws = " \t\r\f\v";
        const std::size_t b = text_.find_first_not_of(ws, pos_);
        if (b == std::string::npos) {
            // Leaves the position at the end, so further calls also return false.
            pos_ = text_.size();
            return false;
        }
        std::size_t e = text_.find_first_of(ws, b);
        if (e == std::string::npos) e = text_.size();
        token = std::string_view(text_).substr(b, e - b);
        pos_ = e;
        return true;
    }
    std::string_view Require(const char* what) {
        std::string_view t;
        if (!Next(t)) {
            out_ << "error reading " << file_ << ", line " << line_ << ": the row ends before its " << what
                 << "\n";
            throw 49;
        }
        return t;
    }
    void Skip(int count, const char* what) {
        for (int i = 0; i < count; ++i) Require(what);
    }
    // The next token converted by convert; a token that is not wholly a
    // number is the row's error.
    template <class Convert>
    auto Whole(const char* what, Convert convert) {
        const std::string_view t = Require(what);
        // The conversion runs on the full text because a view has no terminating zero of its own.
        const char* b = text_.c_str() + (t.data() - text_.data());
        char* end = nullptr;
        const auto v = convert(b, &end);
        // The number must end exactly where the token ends: \"12x\" is refused, and so is \"1.5\"
        // when a whole number is wanted.
        if (end != b + t.size()) NotANumber(t);
        return v;
    }
    long Long(const char* what) {
        return Whole(what, [](const char* b, char** end) { return std::strtol(b, end, 10); });
    }
    double Double(const char* what) { return Whole(what, [](const char* b, char** end) { return std::strtod(b, end); }); }
    float Float(const char* what) { return Whole(what, [](const char* b, char** end) { return std::strtof(b, end); }); }
    // Header numbers: a leading number is enough, as the altitudes are counted.
    double Leading(const char* what) {
        const std::string_view t = Require(what);
        const char* b = text_.c_str() + (t.data() - text_.data());
        char* end = nullptr;
        const double v = std::strtod(b, &end);
        // Only a token without any leading number is refused: \"350m\" gives 350.
        if (end == b) NotANumber(t);
        return v;
    }
    void Date(long& year, long& month, long& day, long& hour) {
        year = Long("year");
        month = Long("month");
        day = Long("day");
        // An end row is known by its first three numbers; it needs no hour.
        if (IsEndDate(year, month, day)) {
            hour = 0;
            return;
        }
        hour = Long("hour");
        // strtol returns the largest or smallest long on overflow, which falls outside this range
        // as well.
        if (!DateInRange(year, month, day, hour)) {
            out_ << "error reading " << file_ << ", line " << line_ << ": the date " << year << " " << month << " "
                 << day << " " << hour << " lies outside any calendar\n";
            throw 49;
        }
    }

private:
    [[noreturn]] void NotANumber(std::string_view t) {
        out_ << "error reading " << file_ << ", line " << line_ << ": \"" << t << "\" is not a number\n";
        throw 49;
    }

    std::ostream& out_;
    const std::string& file_;
    long line_;
    const std::string& text_;
    std::size_t pos_ = 0;
};

// The date at the start of a line, without refusing anything: used only to
// look ahead, the real read reports what is wrong.
bool PeekDate(const std::string& line, long& year, long& month, long& day) {
    long hour = 0;
    // Three numbers are enough only for an end row, as in RowTokens::Date.
    const int got = std::sscanf(line.c_str(), "%ld%ld%ld%ld", &year, &month, &day, &hour);
    return got == 4 || (got == 3 && IsEndDate(year, month, day));
}

// Whether a text file holds a further data row from the offset on.
bool TextRowFollows(const std::string& file, long offset, std::FILE* open = nullptr) {
    FilePtr own;
    std::FILE* f = open;
    long back = 0;
    if (f) {
        // The caller goes on reading from this handle, so its place is kept and restored after the
        // look ahead.
        back = std::ftell(f);
    } else {
        own.reset(std::fopen(file.c_str(), "rb"));
        if (!own) return true;  // the advance reports it
        f = own.get();
    }
    bool follows = false;
    if (std::fseek(f, offset, SEEK_SET) == 0) {
        std::string line;
        while (ReadWholeLine(f, line)) {
            if (IsBlank(line)) continue;
            long y = 0, m = 0, d = 0;
            // A line whose date cannot be read counts as a row; the advance then reads it and
            // reports the error.
            follows = !PeekDate(line, y, m, d) || !IsEndDate(y, m, d);
            break;
        }
    }
    if (open) std::fseek(open, back, SEEK_SET);
    return follows;
}

std::int64_t Int64At(const unsigned char* b) {
    std::uint64_t v = 0;
    // The lowest byte comes first in the file, so the loop starts with the last: D0 07 followed by
    // zeros gives 2000 on any host.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return static_cast<std::int64_t>(v);
}

float FloatAt(const unsigned char* b) {
    const std::uint32_t v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    float f = 0;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// One regression row: the date and the 11 values in file order
// (c1, g1, h1, c2, g2, h2, c3, g3, t0, tx, ty).
struct RegressionRow {
    long year = 0, month = 0, day = 0, hour = 0;
    float v[kRegressionValues] = {};
};

bool ReadBinaryRegressionRow(std::FILE* f, RegressionRow& r) {
    unsigned char b[kRegressionRecordBytes];
    // A record cut short is treated like the end of the file.
    if (std::fread(b, 1, sizeof b, f) != sizeof b) return false;
    r.year = static_cast<long>(Int64At(b));
    r.month = static_cast<long>(Int64At(b + 8));
    r.day = static_cast<long>(Int64At(b + 16));
    r.hour = static_cast<long>(Int64At(b + 24));
    // The floats start behind the 32 date bytes, the last one at offset 72.
    for (int i = 0; i < kRegressionValues; ++i) r.v[i] = FloatAt(b + 32 + 4 * i);
    return true;
}

// The next non-blank text row; false at the end of the file. line counts the
// lines read.
bool ReadTextRegressionRow(std::ostream& out, const std::string& file, std::FILE* f, long& line,
                           RegressionRow& r) {
    std::string text;
    while (ReadWholeLine(f, text)) {
        // Blank lines are counted too, so messages name the true line of the file.
        const long number = line++;
        if (IsBlank(text)) continue;
        RowTokens t(out, file, number, text);
        t.Date(r.year, r.month, r.day, r.hour);
        // An end row needs no values, so r.v keeps what it held.
        if (IsEndDate(r.year, r.month, r.day)) return true;
        for (float& v : r.v) v = t.Float("regression values");
        return true;
    }
    return false;
}

// The order must match the file order noted at RegressionRow. Sections count from 1, so entry 0 of
// c and g is not set here.
void SetParams(RegressionParams& p, const float* v) {
    p.c[1] = v[0];
    p.g[1] = v[1];
    p.h1 = v[2];
    p.c[2] = v[3];
    p.g[2] = v[4];
    p.h2 = v[5];
    p.c[3] = v[6];
    p.g[3] = v[7];
    p.t0 = v[8];
    p.tx = v[9];
    p.ty = v[10];
}

}  // namespace

void RowBuffer::Allocate(int rows, int valuesPerRow) {
    capacity = rows;
    // A position beyond the capacity means that the buffer is used up, so the first advance loads
    // it.
    position = rows + 1;
    width = valuesPerRow;
    dates.assign(static_cast<std::size_t>(rows) + 1, std::array<long, 4>{});
    values.assign((static_cast<std::size_t>(rows) + 1) * static_cast<std::size_t>(valuesPerRow), 0.0f);
}

// A zero date is the end mark within the buffer.
void RowBuffer::Clear(int row) { dates[static_cast<std::size_t>(row)] = {0, 0, 0, 0}; }

// Gives 1 also for a single valid station or none at all. The comparison is exact, without a
// tolerance.
short AllValidValuesEqual(const StationFile& s, float nodataBound) {
    double low = std::numeric_limits<double>::max(), high = -std::numeric_limits<double>::max();
    bool any = false;
    for (int i = 1; i <= s.count; ++i) {
        if (s.values[i] >= -nodataBound) {
            low = std::min(low, s.values[i]);
            high = std::max(high, s.values[i]);
            any = true;
        }
    }
    return (!any || low == high) ? 1 : 0;
}

float meteointerpol::Clipped(double v) const {
    const double n = sectionNodata;
    // NaN fails both comparisons and so becomes missing too. With a bound of 9999, the value 12000
    // turns into -10000.
    return (v >= -n && v <= n) ? static_cast<float>(v) : -1.0f - sectionNodata;
}

void meteointerpol::PrintStartSearch(const std::string& file) {
    Out() << "looking for starting date " << startDay << "." << startMonth << "." << startYear << " for "
          << objectName_ << " in " << file << "\n";
}

void meteointerpol::ReadStationHeader(int file) {
    StationFile& s = stations[static_cast<std::size_t>(file)];
    Out() << "reading station description for " << objectName_ << " from " << s.name << " ...";
    // Four date columns and the additional ones precede the station columns.
    const int leading = 4 + s.additionalColumns;
    std::string line;
    {
        FilePtr f(std::fopen(s.name.c_str(), "r"));
        if (!f) {
            Out() << "\nerror opening " << s.name << "\n";
            throw 49;
        }
        ReadWholeLine(f.get(), line);
        if (!ReadWholeLine(f.get(), line)) line.clear();
    }
    int count = 0;
    {
        RowTokens t(Out(), s.name, 2, line);
        std::string_view token;
        int index = 0;
        while (t.Next(token)) {
            if (index++ < leading) continue;
            double v = 0;
            // The first token without a leading number ends the count, so text behind the
            // altitudes does no harm.
            if (std::sscanf(std::string(token).c_str(), "%lf", &v) != 1) break;
            ++count;
        }
    }
    // Without a station no method has anything to work with.
    if (count == 0) {
        Out() << "\nerror reading " << s.name << ": line 2 holds no station altitude after its " << leading
              << " leading columns\n";
        throw 49;
    }
    s.count = count;
    // Stations are numbered from 1; entry 0 stays unused.
    const std::size_t n = static_cast<std::size_t>(count) + 1;
    s.altitude.assign(n, 0.0);
    s.x.assign(n, 0.0);
    s.y.assign(n, 0.0);
    s.values.assign(n, -1.0 - sectionNodata);
    s.originDistance.assign(n, 0.0);
    Out() << " (" << count << ") Stationen \n";

    FilePtr f(std::fopen(s.name.c_str(), "r"));
    if (!f) {
        Out() << "error opening file " << s.name << "\n";
        throw 49;
    }
    ReadWholeLine(f.get(), line);
    std::vector<double>* rows[3] = {&s.altitude, &s.x, &s.y};
    const char* what[3] = {"station altitudes", "station x coordinates", "station y coordinates"};
    for (int r = 0; r < 3; ++r) {
        if (!ReadWholeLine(f.get(), line)) line.clear();
        RowTokens t(Out(), s.name, r + 2, line);
        t.Skip(leading, what[r]);
        // Accepts what the count accepted. A coordinate row with fewer tokens than there are
        // altitudes ends in error 49.
        for (int i = 1; i <= count; ++i) (*rows[r])[i] = t.Leading(what[r]);
    }
    CloseInputOrFail(Out(), f, s.name);
}

void meteointerpol::FindStationStartDate(int file) {
    StationFile& s = stations[static_cast<std::size_t>(file)];
    PrintStartSearch(s.name);
    FilePtr f(std::fopen(s.name.c_str(), "r"));
    if (!f) {
        Out() << "\nerror opening file " << s.name << "\n";
        throw 49;
    }
    std::string line;
    for (int i = 0; i < 5; ++i) ReadWholeLine(f.get(), line);  // the header and line 5
    long number = 5;
    std::fill(s.values.begin(), s.values.end(), -1.0 - sectionNodata);
    // The date is tested before the next line is read, so the loop ends with the matching row
    // still in line.
    while (!AtStart(s.hour, s.day, s.month, s.year)) {
        if (!ReadWholeLine(f.get(), line)) {
            Out() << "\nfile " << s.name << " dosnt contain date " << startDay << "." << startMonth << "."
                  << startYear << ", hour " << startHour << "(feof)!\n";
            throw 51;
        }
        ++number;
        if (IsBlank(line)) continue;
        RowTokens t(Out(), s.name, number, line);
        long y = 0, m = 0, d = 0, h = 0;
        t.Date(y, m, d, h);
        s.year = StationYear(y, m, d);
        s.month = m;
        s.day = d;
        s.hour = h;
        if (MonthDot(d, h)) Out() << ".";
    }
    // The same row is read again from its start, this time for its values.
    RowTokens t(Out(), s.name, number, line);
    long y = 0, m = 0, d = 0, h = 0;
    t.Date(y, m, d, h);
    t.Skip(s.additionalColumns, "additional columns");
    for (int i = 1; i <= s.count; ++i) {
        const double v = t.Double("station values");
        s.values[i] = (v >= -sectionNodata && v <= sectionNodata) ? v : -1.0 - sectionNodata;
    }
    s.allValuesEqual = 0;
    Out() << "\n";
    // The offset just behind the start row is where FillStationBuffer begins; nextLine keeps its
    // line numbers right.
    s.position = std::ftell(f.get());
    s.nextLine = number + 1;
    CloseInputOrFail(Out(), f, s.name);
}

// Works like the station search, but the first token after the additional columns is the name of a
// grid file instead of station values.
void meteointerpol::FindGridListStartDate() {
    StationFile& s = stations[0];
    PrintStartSearch(s.name);
    FilePtr f(std::fopen(s.name.c_str(), "r"));
    if (!f) {
        Out() << "\nerror opening file " << s.name << "\n";
        throw 49;
    }
    std::string line;
    for (int i = 0; i < 5; ++i) ReadWholeLine(f.get(), line);
    long number = 5;
    while (!AtStart(s.hour, s.day, s.month, s.year)) {
        if (!ReadWholeLine(f.get(), line)) {
            Out() << "\nfile " << s.name << " dosnt contain date " << startDay << "." << startMonth << "."
                  << startYear << ", hour " << startHour << "(feof)!\n";
            throw 51;
        }
        ++number;
        if (IsBlank(line)) continue;
        RowTokens t(Out(), s.name, number, line);
        long y = 0, m = 0, d = 0, h = 0;
        t.Date(y, m, d, h);
        s.year = y < 100 ? y + 1900 : y;
        s.month = m;
        s.day = d;
        s.hour = h;
        if (MonthDot(d, h)) Out() << ".";
    }
    RowTokens t(Out(), s.name, number, line);
    long y = 0, m = 0, d = 0, h = 0;
    t.Date(y, m, d, h);
    t.Skip(s.additionalColumns, "additional columns");
    gridName = std::string(t.Require("grid file name"));
    Out() << "\n";
    s.position = std::ftell(f.get());
    s.nextLine = number + 1;
    CloseInputOrFail(Out(), f, s.name);
}

void meteointerpol::FindRegressionStartDate(int k) {
    RegressionInput& r = regressions[static_cast<std::size_t>(k)];
    PrintStartSearch(r.name);
    FilePtr f(std::fopen(r.name.c_str(), "rb"));
    if (!f) {
        Out() << "\nerror opening file " << r.name;
        throw 49;
    }
    unsigned char mark[5] = {};
    const std::size_t got = std::fread(mark, 1, sizeof mark, f.get());
    // A text file is known by its heading, of which the third byte may be anything; whatever does
    // not match is read as binary records.
    r.text = got == 5 && mark[0] == 'j' && mark[1] == 'r' && mark[3] == 'm' && mark[4] == 'o';
    long line = 2;
    if (r.text) {
        std::string rest;
        ReadWholeLine(f.get(), rest);
    } else {
        std::fseek(f.get(), 0, SEEK_SET);
    }
    // All regions share these fields. Without the reset, the start date left by the previous
    // region's search would end this loop before it read a row.
    actHour = actDay = actMonth = actYear = 0;
    RegressionRow row;
    while (!AtStart(actHour, actDay, actMonth, actYear)) {
        const bool read = r.text ? ReadTextRegressionRow(Out(), r.name, f.get(), line, row)
                                 : ReadBinaryRegressionRow(f.get(), row);
        if (!read) break;
        actYear = RegressionYear(row.year);
        actMonth = row.month;
        actDay = row.day;
        actHour = row.hour;
        // Set for every row passed, so the parameters of the start date remain when the loop ends.
        SetParams(r.params, row.v);
        if (MonthDot(row.day, row.hour)) Out() << ".";
    }
    Out() << "\n";
    if (!AtStart(actHour, actDay, actMonth, actYear)) {
        Out() << "\nEOF reached: " << r.name << ", date " << startDay << "." << startMonth << "." << startYear
              << ", " << startHour << ". h not found!\n";
        throw 51;
    }
    r.position = std::ftell(f.get());
    r.nextLine = line;
    CloseInputOrFail(Out(), f, r.name);
}

// Loads the next block of rows from the remembered offset and opens and closes the file each time.
// It must be called only when the buffer is used up, since it overwrites the rows.
void meteointerpol::FillStationBuffer(int file) {
    StationFile& s = stations[static_cast<std::size_t>(file)];
    RowBuffer& b = s.buffer;
    FilePtr f(std::fopen(s.name.c_str(), "r"));
    if (!f) {
        Out() << "\nerror opening file " << s.name << "\n";
        throw 49;
    }
    std::fseek(f.get(), s.position, SEEK_SET);
    std::string line;
    long number = s.nextLine;
    int row = 1;
    while (row <= b.capacity) {
        if (!ReadWholeLine(f.get(), line)) {
            b.Clear(row);
            // The capacity shrinks to the end row: with room for 100 rows and 30 left in the file,
            // row 31 is the end mark and the capacity becomes 31.
            b.capacity = row;
            break;
        }
        const long at = number++;
        if (IsBlank(line)) continue;
        RowTokens t(Out(), s.name, at, line);
        long y = 0, m = 0, d = 0, h = 0;
        t.Date(y, m, d, h);
        if (IsEndDate(y, m, d)) {
            b.Clear(row);
            b.capacity = row;
            break;
        }
        t.Skip(s.additionalColumns, "additional columns");
        float* v = b.Values(row);
        for (int i = 0; i < s.count; ++i) v[i] = Clipped(t.Float("station values"));
        // The date is stored as read, since the year shift would turn the end mark 0 0 0 into the
        // year 1900.
        b.dates[static_cast<std::size_t>(row)] = {y, m, d, h};
        ++row;
    }
    b.position = 1;
    s.position = std::ftell(f.get());
    s.nextLine = number;
    CloseInputOrFail(Out(), f, s.name);
}

void meteointerpol::FillRegressionBuffer(int k) {
    RegressionInput& r = regressions[static_cast<std::size_t>(k)];
    RowBuffer& b = r.buffer;
    FilePtr f(std::fopen(r.name.c_str(), "rb"));
    if (!f) {
        if (r.text)
            Out() << "\nerror opening file " << r.name << "\n";
        else
            Out() << "error opening regression file " << r.name << " in binary mode\n";
        throw 49;
    }
    std::fseek(f.get(), r.position, SEEK_SET);
    long line = r.nextLine;
    RegressionRow row;
    int n = 1;
    while (n <= b.capacity) {
        const bool read = r.text ? ReadTextRegressionRow(Out(), r.name, f.get(), line, row)
                                 : ReadBinaryRegressionRow(f.get(), row);
        // The end of the file, a short binary record and an end row all leave the same mark in the
        // buffer.
        if (!read || IsEndDate(row.year, row.month, row.day)) {
            b.Clear(n);
            b.capacity = n;
            break;
        }
        // Text rows have passed this check in RowTokens::Date; for binary records it is the first
        // one.
        if (!DateInRange(row.year, row.month, row.day, row.hour)) {
            Out() << "error reading regression file " << r.name << ", record " << std::ftell(f.get()) / static_cast<long>(kRegressionRecordBytes)
                  << ": the date " << row.year << " " << row.month << " " << row.day << " " << row.hour
                  << " lies outside any calendar\n";
            throw 49;
        }
        b.dates[static_cast<std::size_t>(n)] = {row.year, row.month, row.day, row.hour};
        // Needs a buffer row at least 11 values wide.
        std::memcpy(b.Values(n), row.v, sizeof row.v);
        ++n;
    }
    b.position = 1;
    r.position = std::ftell(f.get());
    r.nextLine = line;
    CloseInputOrFail(Out(), f, r.name);
}

// Makes the next buffered row the current one. At the end the date and values of the last row stay
// in place.
void meteointerpol::NextStationRow(int file) {
    StationFile& s = stations[static_cast<std::size_t>(file)];
    // Once the data have ended, no input of the variable is read again.
    if (endOfData) return;
    // Tests the row already in use, so a row dated at the end key is still delivered and the
    // following call ends the data.
    if (DateKey(s.year, s.month, s.day, s.hour) >= endKey) {
        endOfData = 1;
        return;
    }
    RowBuffer& b = s.buffer;
    if (b.position > b.capacity) FillStationBuffer(file);
    const int row = b.position;
    // The position stays on the end row, so neither a later advance nor StationRowFollows goes
    // past it.
    if (b.IsEndRow(row)) {
        endOfData = 1;
        return;
    }
    const std::array<long, 4>& d = b.dates[static_cast<std::size_t>(row)];
    s.year = StationYear(d[0], d[1], d[2]);
    s.month = d[1];
    s.day = d[2];
    s.hour = d[3];
    const float* v = b.Values(row);
    // Buffer values count from 0, stations from 1.
    for (int i = 1; i <= s.count; ++i) s.values[i] = v[i - 1];
    s.allValuesEqual = AllValidValuesEqual(s, sectionNodata);
    ++b.position;
}

void meteointerpol::NextRegressionRow(int k) {
    // With method 2 region 1 leads and tests the end key for all regions. With method 3 the
    // station row has already done so in the same step.
    if (method == 2 && k == 1 && DateKey(actYear, actMonth, actDay, actHour) >= endKey) {
        endOfData = 1;
        return;
    }
    if (endOfData) return;
    RegressionInput& r = regressions[static_cast<std::size_t>(k)];
    RowBuffer& b = r.buffer;
    if (b.position > b.capacity) FillRegressionBuffer(k);
    const int row = b.position;
    if (b.IsEndRow(row)) {
        // The shared date is left unchanged, so a region that ends here still passes
        // CheckRegressionDate.
        endOfData = 1;
        return;
    }
    const std::array<long, 4>& d = b.dates[static_cast<std::size_t>(row)];
    actYear = RegressionYear(d[0]);
    actMonth = d[1];
    actDay = d[2];
    actHour = d[3];
    SetParams(r.params, b.Values(row));
    ++b.position;
}

// Unlike the buffered inputs, the list stays open from step to step and is closed when the data
// end.
void meteointerpol::NextGridListRow() {
    StationFile& s = stations[0];
    if (DateKey(s.year, s.month, s.day, s.hour) >= endKey) {
        endOfData = 1;
        gridList.reset();
        return;
    }
    if (endOfData) return;
    if (!gridList) {
        gridList.reset(std::fopen(s.name.c_str(), "r"));
        if (!gridList) {
            Out() << "\nerror opening file " << s.name << "\n";
            throw 49;
        }
        // Needed only after opening; later calls continue where the handle stands.
        std::fseek(gridList.get(), s.position, SEEK_SET);
    }
    std::string line;
    while (ReadWholeLine(gridList.get(), line)) {
        const long at = s.nextLine++;
        if (IsBlank(line)) continue;
        RowTokens t(Out(), s.name, at, line);
        long y = 0, m = 0, d = 0, h = 0;
        t.Date(y, m, d, h);
        // An end row ends a grid list as it ends the other inputs.
        if (IsEndDate(y, m, d)) break;
        t.Skip(s.additionalColumns, "additional columns");
        gridName = std::string(t.Require("grid file name"));
        s.year = y < 100 ? y + 1900 : y;
        s.month = m;
        s.day = d;
        s.hour = h;
        return;
    }
    endOfData = 1;
    gridList.reset();
}

// remembered holds day, month, year and hour, not the order of the buffer dates.
void meteointerpol::CheckRegressionDate(int k, const std::array<long, 4>& remembered) {
    if (actDay == remembered[0] && actMonth == remembered[1] && actYear == remembered[2] &&
        actHour == remembered[3])
        return;
    const std::string& first = method == 3 ? stations[0].name : regressions[1].name;
    Out() << "-----------------------------------------------------------------------------\n"
          << "error in date column of " << objectName_ << " for IDW*Regress \n\nDate from station/regress file "
          << first << ":" << remembered[0] << "." << remembered[1] << "." << remembered[2] << " " << remembered[3]
          << " h\n\nbut date from regres file " << regressions[static_cast<std::size_t>(k)].name << ":" << actDay
          << "." << actMonth << "." << actYear << " " << actHour << " h\n\n"
          << "-----------------------------------------------------------------------------\n";
    throw 52;
}

// Methods 2 and 9 take no station rows; method 3 takes both station and regression rows. The
// current date comes from the leading input, and the others must match it.
void meteointerpol::ReadNextStep() {
    if (method != 2 && method != 9) {
        NextStationRow(0);
        // If file 0 has just ended, this call returns at once, and both files keep their last,
        // equal dates.
        if (stationFileCount == 2) NextStationRow(1);
        const StationFile& s0 = stations[0];
        actYear = s0.year;
        actMonth = s0.month;
        actDay = s0.day;
        actHour = s0.hour;
        bool differ = false;
        for (int f = 0; f < stationFileCount; ++f) {
            const StationFile& s = stations[static_cast<std::size_t>(f)];
            differ = differ || s.year != actYear || s.month != actMonth || s.day != actDay || s.hour != actHour;
        }
        if (differ) {
            Out() << "error reading date from stationfiles:\n";
            for (int f = 0; f < stationFileCount; ++f) {
                const StationFile& s = stations[static_cast<std::size_t>(f)];
                Out() << "file " << s.name << ": YYYY=" << s.year << ", MM=" << s.month << ", DD=" << s.day
                      << ", HH=" << s.hour << "\n";
            }
            throw 73;
        }
    }
    if (method == 2 || method == 3) {
        // Saved before the loop because each NextRegressionRow overwrites the current date. It is
        // the station date for method 3; method 2 replaces it with the date of region 1.
        std::array<long, 4> remembered = {actDay, actMonth, actYear, actHour};
        for (int k = 1; k <= regionCount; ++k) {
            NextRegressionRow(k);
            if (method == 2 && k == 1)
                remembered = {actDay, actMonth, actYear, actHour};
            else
                CheckRegressionDate(k, remembered);
        }
    }
    if (method == 9) {
        NextGridListRow();
        const StationFile& s = stations[0];
        actYear = s.year;
        actMonth = s.month;
        actDay = s.day;
        actHour = s.hour;
    }
}

bool meteointerpol::StationRowFollows(int file) {
    const StationFile& s = stations[static_cast<std::size_t>(file)];
    const RowBuffer& b = s.buffer;
    // Rows still in the buffer answer without the file; only a used-up buffer needs a look at the
    // row behind the last block.
    if (b.position <= b.capacity) return !b.IsEndRow(b.position);
    return TextRowFollows(s.name, s.position);
}

bool meteointerpol::RegressionRowFollows(int k) {
    const RegressionInput& r = regressions[static_cast<std::size_t>(k)];
    const RowBuffer& b = r.buffer;
    if (b.position <= b.capacity) return !b.IsEndRow(b.position);
    if (r.text) return TextRowFollows(r.name, r.position);
    FilePtr f(std::fopen(r.name.c_str(), "rb"));
    if (!f) return true;  // the advance reports it
    RegressionRow row;
    // Only a complete record counts as a further row.
    if (std::fseek(f.get(), r.position, SEEK_SET) != 0 || !ReadBinaryRegressionRow(f.get(), row)) return false;
    return !IsEndDate(row.year, row.month, row.day);
}

bool meteointerpol::GridListRowFollows() {
    const StationFile& s = stations[0];
    // s.position still points behind the start row, so an open list has to be asked for its own
    // place.
    if (gridList) return TextRowFollows(s.name, std::ftell(gridList.get()), gridList.get());
    return TextRowFollows(s.name, s.position);
}

// Asks only the leading input: region 1, the grid list or station file 0. The end key is not
// tested, so true does not promise that the next advance delivers a row.
bool meteointerpol::HasNextRecord() {
    if (endOfData || stations.empty()) return false;
    if (method == 2) return RegressionRowFollows(1);
    if (method == 9) return GridListRowFollows();
    if (method >= 1 && method <= 8) return StationRowFollows(0);
    return false;
}

}  // namespace tamsel
