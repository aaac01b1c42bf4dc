#pragma once
// The one parser of grid files: the ASCII and the binary format behind one
// interface, used by the model's grid reader and by the zone grid, which
// defines the geometry instead of being checked against it.
#include <cstddef>
#include <cstdio>
#include <memory>

namespace tamsel {

class AsciiGridReader;

class GridFileReader {
public:
    // Takes an open file at its start; the file stays the caller's.
    explicit GridFileReader(std::FILE* f);
    ~GridFileReader();
    GridFileReader(const GridFileReader&) = delete;
    GridFileReader& operator=(const GridFileReader&) = delete;

    bool Ascii() const { return ascii_ != nullptr; }
    // The 12 header floats; an ASCII grid gives its six values and six zeros.
    bool ReadHeader(float header[12]);
    // Whether the rest of the file is long enough for rows x columns values:
    // four bytes each in a binary grid, at least one character and one
    // separator each in an ASCII grid. Checked before a grid of that size is made.
    bool CanHold(double rows, double columns) const;
    // Reads up to n values; returns how many were read before the first that
    // could not be.
    std::size_t ReadValues(float* values, std::size_t n);

private:
    std::FILE* f_;
    std::unique_ptr<AsciiGridReader> ascii_;
    long long fileSize_ = -1;
};

}  // namespace tamsel
