#pragma once
// The run's table of registered grids.
#include <string>

namespace tamsel {

constexpr int gridmaxanzahl = 500;

// One registered grid. The data and layered data belong to the module that
// registered them; the derived sum, extreme and vegetation-period grids
// belong to the entry.
struct MemoryGrid {
    float** data = nullptr;
    double** sum = nullptr;
    float** minimum = nullptr;
    float** maximum = nullptr;
    float*** layered = nullptr;
    int layers = 1;
    std::string file_name;
    std::string sum_file_name;
    std::string min_file_name;
    std::string max_file_name;
    std::string internal_name;
    int units_digit = 0;
    int tens_digit = 0;
    int min_flag = 0;
    int max_flag = 0;
    int extremes_started = 0;
    int keep_2d_data = 0;
    double steps_accumulated = 0;
    int thousands_digit = 0;
    double** vegetation = nullptr;
    std::string vegetation_file_name;
    int vegetation_end_flag = 0;
    int vegetation_reset_flag = 0;
    float** vegetation_start = nullptr;
    float** vegetation_stop = nullptr;
    float** vegetation_duration = nullptr;
    // Bounds the derived grids were allocated with, so that their release
    // never depends on the module that happens to remove the entry.
    long derived_rows = 0;
    long derived_cols = 0;
};

// The first entry among 1..gridmaxanzahl-1 without an internal name; 0 when
// every one is taken. The caller reports a full table in its own words.
int FirstFreeGridEntry(const MemoryGrid* table);

// Output name derived from a registered file name: the directory part (up to
// the last "/" or "\"), then the plain name up to its first "." (cut to
// maxBase characters), then the suffix.
std::string DerivedGridFileName(const std::string& fileName, const std::string& suffix,
                                std::size_t maxBase = std::string::npos);

}  // namespace tamsel
