#pragma once
// Rows of the single-point files of one control cell, collected in memory
// and appended to their file when a buffer is full and at the end.
#include <cstdint>
#include <vector>

namespace tamsel {

// Memory budget of one point buffer.
constexpr long kPointBufferBytes = 262143;

struct PointOutputRow {
    std::int64_t year = 0, month = 0, day = 0, hour = 0;
    std::vector<float> values;  // [0..m-1]
};

// Rows 1..capacity, each with m values, allocated when the buffer is made.
struct PointOutputBuffer {
    long capacity = 0;
    long count = 0;
    std::vector<PointOutputRow> rows;  // [0..capacity], row 0 unused

    PointOutputBuffer() = default;
    PointOutputBuffer(long rowCapacity, int valuesPerRow) { Allocate(rowCapacity, valuesPerRow); }

    void Allocate(long rowCapacity, int valuesPerRow) {
        capacity = rowCapacity > 0 ? rowCapacity : 1;
        count = 0;
        rows.assign(static_cast<std::size_t>(capacity) + 1, PointOutputRow{});
        for (std::size_t i = 1; i < rows.size(); ++i) rows[i].values.assign(static_cast<std::size_t>(valuesPerRow), 0.0f);
    }
    void Free() {
        std::vector<PointOutputRow>().swap(rows);
        capacity = count = 0;
    }
    bool Allocated() const { return !rows.empty(); }
};

// Rows of a buffer whose rows carry values 0..layers (one per soil layer and
// the layer 0 value): the budget over the bytes a row takes in the file's
// accounting, at least 1.
inline long LayerPointBufferCapacity(int layers) {
    const long c = kPointBufferBytes / ((static_cast<long>(layers) + 1) * 4 + 32);
    return c > 0 ? c : 1;
}

// Rows of a buffer of the sixteen water-balance terms (values 0..16).
inline long BalancePointBufferCapacity() { return kPointBufferBytes / (17 * 4 + 32); }

}  // namespace tamsel
