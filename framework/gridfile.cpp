// Grid files: ASCII and binary input with the geometry check and the nodata
// repair, binary output with the statistics header, layered grids.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "framework/gridfile.h"
#include "framework/interrupt.h"
#include "framework/modelobject.h"
#include "framework/output_lock.h"

namespace tamsel {

bool IsAsciiGridFile(std::FILE* f) {
    char magic[4] = {};
    const bool ascii = std::fread(magic, 1, 4, f) == 4 &&
                       std::tolower(static_cast<unsigned char>(magic[0])) == 'n' &&
                       std::tolower(static_cast<unsigned char>(magic[1])) == 'c' &&
                       std::tolower(static_cast<unsigned char>(magic[2])) == 'o' &&
                       std::tolower(static_cast<unsigned char>(magic[3])) == 'l';
    std::rewind(f);
    return ascii;
}

namespace {

// Grid files are little-endian on every platform.
void SwapToFromLittleEndian(float* v, std::size_t n) {
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t u;
            std::memcpy(&u, &v[i], 4);
            u = (u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24);
            std::memcpy(&v[i], &u, 4);
        }
    } else {
        (void)v;
        (void)n;
    }
}

bool ReadFloats(std::FILE* f, float* v, std::size_t n) {
    if (std::fread(v, sizeof(float), n, f) != n) return false;
    SwapToFromLittleEndian(v, n);
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool WriteFloats(std::FILE* f, float* v, std::size_t n) {
    SwapToFromLittleEndian(v, n);
    return std::fwrite(v, sizeof(float), n, f) == n;
}

std::string LastChars(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

}  // namespace

// Whitespace-separated words of an ASCII grid, read in large chunks; numbers
// are taken as "%f" would take them, without a library call per character.
class AsciiGridReader {
public:
    explicit AsciiGridReader(std::FILE* f) : f_(f), buf_(std::size_t{1} << 16) {}

    // Bytes of the file taken so far.
    std::size_t Consumed() const { return base_ + pos_; }

    // "%*s": false at the end of the file.
    bool SkipWord() {
        const char* p;
        const char* end;
        if (!NextToken(p, end)) return false;
        pos_ = static_cast<std::size_t>(end - buf_.data());
        return true;
    }

    // "%f": a token that starts with a number gives that number and leaves
    // its remainder for the next read.
    bool ReadFloat(float& value) {
        if (FastFloat(value)) return true;
        const char* p;
        const char* end;
        if (!NextToken(p, end)) return false;
        const char* s = p;
        if (*s == '+') {
            ++s;
            if (s == end || *s == '-') return false;
        }
        auto [ptr, ec] = std::from_chars(s, end, value, std::chars_format::general);
        if (ec == std::errc() && !(ptr < end && (*ptr == 'x' || *ptr == 'X'))) {
            pos_ = static_cast<std::size_t>(ptr - buf_.data());
            return true;
        }
        // Hexadecimal and out-of-range numbers: the C library decides.
        const std::string token(p, end);
        char* stop = nullptr;
        errno = 0;
        const float v = std::strtof(token.c_str(), &stop);
        if (stop == token.c_str()) return false;
        value = v;
        pos_ = static_cast<std::size_t>(p - buf_.data()) + static_cast<std::size_t>(stop - token.c_str());
        return true;
    }

private:
    // Plain decimals of up to seven digits ("-9999", "153.27"), the bulk of
    // every grid: an exact integer over an exact power of ten, divided once,
    // is the correctly rounded float that from_chars would give too.
    bool FastFloat(float& value) {
        while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
        if (end_ - pos_ < 64 && !eof_) {
            Refill();
            while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
            if (end_ - pos_ < 64 && !eof_) return false;
        }
        const char* p = buf_.data() + pos_;
        const char* const end = buf_.data() + end_;
        const bool negative = p < end && *p == '-';
        if (negative) ++p;
        std::uint32_t mantissa = 0;
        int digits = 0, fraction = 0;
        while (p < end && static_cast<unsigned>(*p - '0') < 10) {
            mantissa = mantissa * 10 + static_cast<std::uint32_t>(*p - '0');
            ++digits;
            ++p;
        }
        if (p < end && *p == '.') {
            ++p;
            while (p < end && static_cast<unsigned>(*p - '0') < 10) {
                mantissa = mantissa * 10 + static_cast<std::uint32_t>(*p - '0');
                ++digits;
                ++fraction;
                ++p;
            }
        }
        if (digits == 0 || digits > 7 || (p < end && !IsSpace(*p))) return false;
        static constexpr float kPow10[8] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
        const float v = static_cast<float>(mantissa) / kPow10[fraction];
        value = negative ? -v : v;
        pos_ = static_cast<std::size_t>(p - buf_.data());
        return true;
    }

    // Moves the unread rest to the front and reads more; false when nothing
    // more could be read.
    bool Refill() {
        if (eof_) return false;
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            base_ += pos_;
            pos_ = 0;
        }
        if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
        const std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
        if (n == 0) eof_ = true;
        end_ += n;
        return n > 0;
    }

    // The next token, whole, in [p, end).
    bool NextToken(const char*& p, const char*& end) {
        for (;;) {
            while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
            if (pos_ < end_) break;
            if (!Refill()) return false;
        }
        std::size_t e = pos_;
        for (;;) {
            while (e < end_ && !IsSpace(buf_[e])) ++e;
            if (e < end_ || eof_) break;
            // Refill moves the unread rest to the front even when it finds
            // nothing more, so the end is taken relative to the new start.
            const std::size_t offset = e - pos_;
            const bool more = Refill();
            e = pos_ + offset;
            if (!more) break;
        }
        p = buf_.data() + pos_;
        end = buf_.data() + e;
        return true;
    }

    std::FILE* f_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t base_ = 0;  // file offset of buf_[0]
    bool eof_ = false;
};

GridFileReader::GridFileReader(std::FILE* f) : f_(f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) fileSize_ = static_cast<long long>(st.st_size);
    if (IsAsciiGridFile(f)) ascii_ = std::make_unique<AsciiGridReader>(f);
}

GridFileReader::~GridFileReader() = default;

bool GridFileReader::ReadHeader(float header[12]) {
    if (!ascii_) return ReadFloats(f_, header, 12);
    for (int i = 0; i < 6; ++i) {
        if (!ascii_->SkipWord() || !ascii_->ReadFloat(header[i])) return false;
    }
    for (int i = 6; i < 12; ++i) header[i] = 0;
    return true;
}

bool GridFileReader::CanHold(double rows, double columns) const {
    if (!(rows >= 0 && columns >= 0)) return false;
    const double values = rows * columns;
    if (fileSize_ < 0) return values < 1e9;  // a pipe or device: only the plain bound
    const double consumed = ascii_ ? static_cast<double>(ascii_->Consumed()) : static_cast<double>(std::ftell(f_));
    const double left = static_cast<double>(fileSize_) - consumed;
    return ascii_ ? 2.0 * values - 1.0 <= left : 4.0 * values <= left;
}

std::size_t GridFileReader::ReadValues(float* values, std::size_t n) {
    if (!ascii_) return ReadFloats(f_, values, n) ? n : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!ascii_->ReadFloat(values[i])) return i;
    }
    return n;
}

void modelobject::CheckGridMeasures(const std::string& path, FilePtr& f, bool exact, const char* closeText) {
    const float* h = gridHeader;
    bool ok = static_cast<double>(ncols) == std::floor(h[0]) && static_cast<double>(nrows) == std::floor(h[1]);
    if (exact) {
        ok = ok && xllcorner == h[2] && yllcorner == h[3] && cellsize == h[4] && nodata == h[5];
    } else {
        ok = ok && std::floor(xllcorner) == std::floor(h[2]) && std::floor(yllcorner) == std::floor(h[3]) &&
             cellsize == h[4] && !(h[5] > nodata);
    }
    if (ok) return;
    std::ostream& o = Out();
    o << path << " has not the specified grid measures (in " << objectName_ << (exact ? ")\n" : ")!\n");
    const std::string zoneName = GridTable ? GridTable[1].file_name : std::string();
    o << LastChars(zoneName, 35) << " " << LastChars(path, 35) << "\n";
    o << ncols << " " << h[0] << "\n";
    o << nrows << " " << h[1] << "\n";
    o << xllcorner << " " << h[2] << "\n";
    o << yllcorner << " " << h[3] << "\n";
    o << cellsize << " " << h[4] << "\n";
    o << nodata << " " << h[5] << "\n";
    if (std::fclose(f.release()) != 0) {
        o << closeText << path << "\n";
        throw 23;
    }
    throw 24;
}

void modelobject::ReadGrid(const std::string& path, float**& grid, int mode, bool allocate, bool verbose) {
    IgnoreInterrupts();
    FilePtr f(std::fopen(path.c_str(), "rb"));
    for (int left = 5; !f && left >= 1; --left) {
        Out() << "error opening " << path << ". Will try again in 200ms... (retriesleft = " << left << ")\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f.reset(std::fopen(path.c_str(), "rb"));
    }
    if (!f) {
        Out() << "still error opening " << path << " - no retry.\n";
        throw 21;
    }

    auto reader = std::make_unique<GridFileReader>(f.get());
    if (verbose) Out() << "reading " << path << " for " << objectName_ << "...\n";
    if (!reader->ReadHeader(gridHeader)) {
        Out() << "error reading " << path << (reader->Ascii() ? " \n" : "\n");
        throw 22;
    }
    gridHeader[2] = std::floor(gridHeader[2]);
    gridHeader[3] = std::floor(gridHeader[3]);
    CheckGridMeasures(path, f, false, "error closing grid ");

    if (allocate) {
        grid = matrix(1, nrows, 1, ncols);
    } else if (!grid) {
        Out() << "error reading grid " << path << " no memory allocated (pointer given to function is NULL)";
        throw 22;
    }
    try {
        const std::size_t width = static_cast<std::size_t>(ncols);
        for (int r = 1; r <= nrows; ++r) {
            const std::size_t got = reader->ReadValues(&grid[r][1], width);
            if (got == width) continue;
            if (reader->Ascii()) {
                Out() << "error reading grid " << path << " in ASCII-Format in row " << r << ", col " << got + 1
                      << "\n";
            } else {
                Out() << "error reading grid " << path << "\n";
            }
            throw 22;
        }
        reader.reset();
        if (std::fclose(f.release()) != 0) {
            Out() << "error closing grid " << path << "\n";
            throw 23;
        }
        if (mode == 1) FillNodataHoles(path, grid, verbose);
    } catch (int) {
        // A grid made here must not outlive the failed read.
        if (allocate) {
            free_matrix(grid, 1, nrows, 1, ncols);
            grid = nullptr;
        }
        throw;
    }
    ResetInterruptHandler();
}

void modelobject::FillNodataHoles(const std::string& path, float** grid, bool verbose) {
    if (verbose) Out() << "... " << path << " checking nodata values and replace\n";
    FilePtr log(std::fopen("modell.log", "a"));
    if (!log) {
        Out() << "error opening log file modell.log\n";
        throw 61;
    }
    const float fileNodata = gridHeader[5];
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (grid[r][c] == fileNodata) grid[r][c] = nodata;
        }
    }
    const std::size_t width = static_cast<std::size_t>(ncols) + 1;
    auto at = [width](int r, int c) { return static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c); };
    std::vector<float> result(width * (static_cast<std::size_t>(nrows) + 1), nodata);
    long filled = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            float& out = result[at(r, c)];
            out = grid[r][c];
            if (!InsideCatchment(r, c)) {
                out = nodata;
                continue;
            }
            if (grid[r][c] != nodata) continue;
            // Upper half a diamond, lower rows widening: the search order
            // decides which neighbour fills the hole.
            bool found = false;
            for (int d = 1; d <= 10 && !found; ++d) {
                for (int k = 0; k <= 2 * d && !found; ++k) {
                    const int rr = r - d + k;
                    if (rr < 1 || rr > nrows) continue;
                    for (int cc = c - k; cc <= c + k; ++cc) {
                        if (cc < 1 || cc > ncols || grid[rr][cc] == nodata) continue;
                        out = grid[rr][cc];
                        found = true;
                        break;
                    }
                }
            }
            if (!found) {
                Out() << "In " << path << " is a too big hole at x/y = " << c << "/" << r << "\n!\n";
                std::fprintf(log.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), c, r);
                throw 25;
            }
            std::fprintf(log.get(), "y: %d x: %d  in %s %f replaced by %f!\n", r, c, path.c_str(),
                         static_cast<double>(grid[r][c]), static_cast<double>(out));
            ++filled;
        }
    }
    if (filled > 0) {
        std::fprintf(log.get(), "in %s: %ld nodata values replaced!\n\n", path.c_str(), filled);
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) grid[r][c] = result[at(r, c)];
        }
    }
}

int modelobject::ReadLayeredGrid(const std::string& path, float***& layered) {
    IgnoreInterrupts();
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        Out() << "error opening " << path;
        throw 26;
    }
    Out() << "reading " << path << " for " << objectName_ << "...\n";
    if (!ReadFloats(f.get(), gridHeader, 12)) {
        Out() << "error reading from " << path;
        throw 22;
    }
    CheckGridMeasures(path, f, true, "erro closing grid grid ");

    // A plain grid carries statistics where a layered one has five zeros and
    // its layer count; taking a standard deviation for a layer count would
    // make an array of nonsense size.
    const float* h = gridHeader;
    const bool layeredHeader = h[6] == 0 && h[7] == 0 && h[8] == 0 && h[9] == 0 && h[10] == 0 &&
                               std::isfinite(h[11]) && h[11] >= 0 && h[11] < 2147483647.0f;
    if (!layeredHeader) {
        Out() << "error reading from " << path << ": not a layered grid (header: " << h[6] << " " << h[7] << " "
              << h[8] << " " << h[9] << " " << h[10] << " " << h[11] << ")\n";
        throw 22;
    }
    const int L = static_cast<int>(std::floor(h[11]));
    const std::size_t cell = (static_cast<std::size_t>(L) + 1) * sizeof(float);
    const std::size_t cells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    // A short file fails at its first missing cell without the array for
    // all layers being made first.
    long here = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_END);
    const long size = std::ftell(f.get());
    std::fseek(f.get(), here, SEEK_SET);
    const std::size_t available = size > here ? static_cast<std::size_t>(size - here) / cell : 0;
    if (available < cells && ncols > 0) {
        const std::size_t r = available / static_cast<std::size_t>(ncols) + 1;
        const std::size_t c = available % static_cast<std::size_t>(ncols) + 1;
        Out() << "error reading grid " << path << "at row " << r << ", column " << c << "\n";
        throw 22;
    }

    float*** a = matrix3d(1, nrows, 1, ncols, L);
    try {
        const std::size_t perCell = static_cast<std::size_t>(L) + 1;
        std::vector<float> row(perCell * static_cast<std::size_t>(ncols));
        for (int r = 1; r <= nrows; ++r) {
            const std::size_t got = std::fread(row.data(), cell, static_cast<std::size_t>(ncols), f.get());
            if (got != static_cast<std::size_t>(ncols)) {
                Out() << "error reading grid " << path << "at row " << r << ", column " << got + 1 << "\n";
                throw 22;
            }
            SwapToFromLittleEndian(row.data(), row.size());
            for (int c = 1; c <= ncols; ++c) {
                std::memcpy(a[r][c], &row[(static_cast<std::size_t>(c) - 1) * perCell], cell);
            }
        }
        if (std::fclose(f.release()) != 0) {
            Out() << "error closing grid " << path;
            throw 23;
        }
    } catch (int) {
        free_matrix3d(a, 1, nrows, 1, ncols, L);
        throw;
    }
    layered = a;
    ResetInterruptHandler();
    return L;
}

template <class T>
void modelobject::WriteStatisticsGrid(const std::string& path, T** grid, const char* lineEnd) {
    // A parallel section beside this writer may switch the handler or print.
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
    IgnoreInterrupts();
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        Out() << "error opening " << path << lineEnd;
        throw 26;
    }
    float header[12] = {static_cast<float>(ncols), static_cast<float>(nrows), xllcorner, yllcorner, cellsize,
                        nodata};
    std::memcpy(gridHeader, header, sizeof header);
    if (!WriteFloats(f.get(), header, 12)) WriteError(path, 18);

    ResetGridStatistics(nodata);
    const T nd = static_cast<T>(nodata);
    float** const zone = ZoneGridData();
    std::vector<float> row(static_cast<std::size_t>(ncols) + 1);
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        const int first = std::max(range.first, 1);
        const int last = std::min(range.last, ncols);
        for (int c = 1; c < first && c <= ncols; ++c) grid[r][c] = nd;
        if (range.last > 0) {
            for (int c = last + 1; c <= ncols; ++c) grid[r][c] = nd;
            for (int c = first; c <= last; ++c) {
                // Cells of the range outside the catchment are written as
                // they are but are no part of the grid's statistics.
                if (zone && !IsValidCell(zone[r][c], nodata)) continue;
                AddGridStatistics(static_cast<float>(grid[r][c]), RelCellArea ? RelCellArea[r][c] : 1.0f);
            }
        } else {
            for (int c = 1; c <= ncols; ++c) grid[r][c] = nd;
        }
        for (int c = 1; c <= ncols; ++c) row[static_cast<std::size_t>(c)] = static_cast<float>(grid[r][c]);
        if (!WriteFloats(f.get(), row.data() + 1, static_cast<std::size_t>(ncols))) WriteError(path, 18);
    }
    GetGridStatistics(gridHeader[6], gridHeader[7], gridHeader[8], gridHeader[9], gridHeader[10], gridHeader[11]);
    float stats[6];
    std::memcpy(stats, gridHeader + 6, sizeof stats);
    if (std::fseek(f.get(), 24, SEEK_SET) != 0 || !WriteFloats(f.get(), stats, 6)) WriteError(path, 18);
    if (std::fclose(f.release()) != 0) {
        Out() << "error closing " << path << lineEnd;
        throw 27;
    }
    ArmInterruptHandler();
}

void modelobject::WriteGrid(const std::string& path, float** grid) { WriteStatisticsGrid(path, grid, "\n"); }

void modelobject::WriteDoubleGrid(const std::string& path, double** grid) { WriteStatisticsGrid(path, grid, ""); }

void modelobject::WriteLayeredGrid(const std::string& path, float*** layered, int layers) {
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
    IgnoreInterrupts();
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        Out() << "error opening " << path;
        throw 26;
    }
    float header[12] = {static_cast<float>(ncols), static_cast<float>(nrows), xllcorner, yllcorner, cellsize,
                        nodata, 0, 0, 0, 0, 0, static_cast<float>(layers)};
    std::memcpy(gridHeader, header, sizeof header);
    if (!WriteFloats(f.get(), header, 12)) WriteError(path, 18);
    const std::size_t perCell = static_cast<std::size_t>(std::max(layers, 0)) + 1;
    std::vector<float> row(perCell * static_cast<std::size_t>(std::max(ncols, 0)));
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            std::memcpy(&row[(static_cast<std::size_t>(c) - 1) * perCell], layered[r][c], perCell * sizeof(float));
        }
        if (!WriteFloats(f.get(), row.data(), row.size())) WriteError(path, 18);
    }
    if (std::fclose(f.release()) != 0) {
        Out() << "error closing " << path;
        throw 27;
    }
    ArmInterruptHandler();
}

}  // namespace tamsel
