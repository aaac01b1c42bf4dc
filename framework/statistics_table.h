#pragma once
// Shared table through which statistics files expose their live rows.
#include <string>

namespace tamsel {

constexpr int kStatisticsTableSize = 100;

// An entry is free while its current-row pointer is empty.
struct StatisticsEntry {
    long year = 0, month = 0, day = 0, hour = 0;
    long columns = 0;
    double* current = nullptr;
    double* accumulator = nullptr;
    double* fractions = nullptr;
    const std::string* name = nullptr;
    long* codes = nullptr;
};

}  // namespace tamsel
