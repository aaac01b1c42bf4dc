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

// Index of the first free entry among table[0..size-1]; -1 when none is free.
inline int FirstFreeStatisticsEntry(const StatisticsEntry* table, int size) {
    for (int i = 0; table && i < size; ++i) {
        if (!table[i].current) return i;
    }
    return -1;
}

}  // namespace tamsel
