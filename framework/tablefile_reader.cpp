/*
 * Reads a time-series table block by block, keeping only the file position between blocks and not
 * an open file. Opening counts the header lines, derives the number of value columns from the
 * first record and loads the first block. Stepping forward moves a cursor through the block and
 * loads the next one when it is used up. The state tells a caller whether more may follow, and the
 * getters answer with -9999 when the cursor is on no record.
 */
#include "framework/tablefile_reader.h"

#include <algorithm>
#include <cstdio>

#include "framework/fileptr.h"

namespace tamsel {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

int Peek(std::FILE* f) {
    const int c = std::fgetc(f);
    if (c != EOF) std::ungetc(c, f);
    return c;
}

// Consumes a line up to and including its line end; false when nothing was left.
bool SkipLine(std::FILE* f) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') c = std::fgetc(f);
    return true;
}

}  // namespace

tablefile_reader::tablefile_reader(const std::string& fileName, int option, long bufferBytes) {
    Open(fileName, option, bufferBytes);
}

int tablefile_reader::Open(const std::string& fileName, int option, long bufferBytes) {
    // A second call is ignored and returns the first result, even for another file name. After a
    // throw the state is still kNotOpened, so another attempt is possible.
    if (state_ != kNotOpened) return headerLines_;
    fileName_ = fileName;
    bufferBytes_ = bufferBytes;
    option_ = option;
    FilePtr f(std::fopen(fileName_.c_str(), "r"));
    if (!f) {
        state_ = kNoFile;
        headerLines_ = 3;
        return 3;
    }
    int headers = 0;
    // A line counts as header unless its very first character is a digit, so a leading blank or
    // minus sign makes it a header too.
    if (!IsDigit(Peek(f.get()))) {
        while (SkipLine(f.get())) {
            ++headers;
            const int c = Peek(f.get());
            if (c == EOF || IsDigit(c)) break;
        }
    }
    // Taken before the first record is parsed, because Refill reads that record again from here.
    const off_t start = ftello(f.get());
    if (Peek(f.get()) == EOF) throw 202;

    long date[4];
    for (long& d : date)
        if (std::fscanf(f.get(), "%ld", &d) != 1) throw 201;
    std::string rest;
    for (int c = std::fgetc(f.get()); c != EOF; c = std::fgetc(f.get())) {
        rest.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    long columns = 0;
    const char* p = rest.c_str();
    float v;
    int used = 0;
    // The rest of the first record fixes the column count for the whole table: " 1.5 2.0" gives 2.
    // Text that is not a number ends the count.
    while (std::sscanf(p, "%f%n", &v, &used) == 1) {
        ++columns;
        p += used;
    }
    f.reset();

    columns_ = columns;
    // At least one record per block, or reading would never advance.
    capacity_ = std::max(1L, bufferBytes_ / (4 * columns_ + 16));
    // With 2 columns, 2400 bytes allow 2400 / 24 = 100 records. The value array gets at least one
    // column, so a table of dates alone still has an element to point at.
    dates_.assign(static_cast<std::size_t>(4 * (capacity_ + 1)), 0);
    values_.assign(static_cast<std::size_t>((capacity_ + 1) * std::max(1L, columns_)), 0.0f);
    nextPosition_ = start;
    headerLines_ = headers;
    // Must be set before Refill, which does nothing in any other state.
    state_ = kMoreData;
    Refill();
    return headers;
}

void tablefile_reader::Refill() {
    if (state_ != kMoreData) return;
    cursor_ = 0;
    records_ = 0;
    FilePtr f(std::fopen(fileName_.c_str(), "r"));
    // A table that vanished between blocks ends its data here.
    if (!f || fseeko(f.get(), nextPosition_, SEEK_SET) != 0) {
        state_ = kLastBlock;
        return;
    }
    bool stopped = false;
    long n = 0;
    while (n < capacity_) {
        long* d = &dates_[static_cast<std::size_t>(4 * n)];
        float* v = &values_[static_cast<std::size_t>(n * columns_)];
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) ok = std::fscanf(f.get(), "%ld", &d[k]) == 1;
        // Line ends do not matter here: a short line takes its missing values from the next one
        // and shifts the records after it.
        for (long c = 0; c < columns_ && ok; ++c) ok = std::fscanf(f.get(), "%f", &v[c]) == 1;
        // A record counts when each of its numbers was read; the last one may
        // end the file without a line end.
        if (!ok) {
            stopped = true;
            break;
        }
        ++n;
    }
    // If the file ends exactly with a full block, the state stays kMoreData and the next call
    // finds no record. The block is then empty, so callers must be ready for -9999 after Next.
    records_ = n;
    cursor_ = 0;
    if (stopped)
        state_ = kLastBlock;
    else
        nextPosition_ = ftello(f.get());
}

// Moving past the last record changes only the state; the cursor stays, and the getters go on
// returning that record. Loops therefore have to test GetState.
void tablefile_reader::Next() {
    if (cursor_ < records_ - 1) {
        ++cursor_;
        return;
    }
    if (state_ == kMoreData) {
        Refill();
        return;
    }
    // A table that was never opened has nothing to move past.
    if (state_ == kLastBlock || state_ == kPastEnd) state_ = kPastEnd;
}

void tablefile_reader::GetDate(int& year, int& month, int& day, int& hour) const {
    if (!OnRecord()) {
        year = month = day = hour = -9999;
        return;
    }
    const long* d = &dates_[static_cast<std::size_t>(4 * cursor_)];
    year = static_cast<int>(d[0]);
    month = static_cast<int>(d[1]);
    day = static_cast<int>(d[2]);
    hour = static_cast<int>(d[3]);
}

float tablefile_reader::GetValue(int column) const {
    if (!OnRecord() || column < 0 || column >= columns_) return -9999.0f;
    return values_[static_cast<std::size_t>(cursor_ * columns_ + column)];
}

// Works within the loaded block only: it neither loads another block nor changes the state.
void tablefile_reader::SetPosition(long position) {
    if (position >= -1 && position <= records_) cursor_ = position;
}

void tablefile_reader::MovePosition(long offset) { SetPosition(cursor_ + offset); }

}  // namespace tamsel
