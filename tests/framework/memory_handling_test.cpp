/*
 * Checks how memory_handling allocates matrices: rows are gathered into blocks sized by powers of
 * two, zero-filled, and handed back with the bounds they were allocated with. Oversized rows and
 * failed buffers end in a thrown code plus a message on the stream given at construction.
 */
#include "framework/memory_handling.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

struct SplitCase {
    long nrh, nch;
    std::size_t elem;
    std::vector<long> blocks;
};

TEST(MemoryHandling, BlockSplitFollowsPowersOfTwo) {
    // Row 0 is included, so the counts add up to 801 and 101. A row of 1001 floats takes 4004
    // bytes; 523 rows make 2094092, just under 2^21 = 2097152, and one more would exceed it.
    const SplitCase cases[] = {
        {800, 1000, sizeof(float), {523, 261, 17}},
        {800, 1000, sizeof(double), {523, 261, 17}},
        {100, 100, sizeof(float), {81, 10, 5, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatrixBlockRows(c.nrh, double(c.nch + 1) * double(c.elem)), c.blocks)
            << c.nrh << "x" << c.nch << " elem " << c.elem;
    }
}

TEST(MemoryHandling, BlockExponent) {
    memory_handling m;
    // The result is the smallest exponent whose power of two reaches the value, but at least 0:
    // 1025 needs 11, 0.5 gives 0.
    const std::pair<double, double> cases[] = {{1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}, {0.5, 0}};
    for (auto [x, p] : cases) EXPECT_EQ(m.BlockExponent(x), p) << x;
}

TEST(MemoryHandling, MatricesAreZeroFilledWithRowZeroAndColumnZero) {
    memory_handling m;
    float** f = m.matrix(1, 100, 1, 100);
    double** d = m.dmatrix(1, 800, 1, 1000);
    float*** l = m.matrix3d(1, 5, 1, 7, 3);
    for (long i = 0; i <= 100; ++i)
        for (long j = 0; j <= 100; ++j) ASSERT_EQ(f[i][j], 0.0f);
    for (long i = 0; i <= 800; ++i)
        for (long j = 0; j <= 1000; ++j) ASSERT_EQ(d[i][j], 0.0);
    for (long i = 0; i <= 5; ++i)
        for (long j = 0; j <= 7; ++j)
            for (long k = 0; k <= 3; ++k) ASSERT_EQ(l[i][j][k], 0.0f);
    // Rows of one block are contiguous.
    EXPECT_EQ(f[1], f[0] + 101);
    f[100][100] = 1;
    m.free_matrix(f, 1, 100, 1, 100);
    m.free_dmatrix(d, 1, 800, 1, 1000);
    m.free_matrix3d(l, 1, 5, 1, 7, 3);
    m.free_matrix(nullptr, 1, 10, 1, 10);  // an empty matrix is ignored
}

TEST(MemoryHandling, MatrixWithoutRowsIsNoError) {
    std::ostringstream out;
    memory_handling m(&out);
    // A highest row of -1 leaves not even row 0, yet the handle is non-null and is freed with the
    // same bounds.
    float** f = m.matrix(1, -1, 1, 10);
    double** d = m.dmatrix(1, -1, 1, 10);
    float*** l = m.matrix3d(1, -1, 1, 10, 2);
    EXPECT_NE(f, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_NE(l, nullptr);
    m.free_matrix(f, 1, -1, 1, 10);
    m.free_dmatrix(d, 1, -1, 1, 10);
    m.free_matrix3d(l, 1, -1, 1, 10, 2);
    EXPECT_EQ(out.str(), "");
}

TEST(MemoryHandling, RowsTooLongAndBufferErrors) {
    std::ostringstream out;
    memory_handling m(&out);
    // 600000001 floats, like the 300000001 doubles below, come to about 2.4 billion bytes, more
    // than 2^31 - 1.
    EXPECT_EQ(test::ThrownCode([&] { m.matrix(1, 2, 1, 600000000); }), 1);
    EXPECT_EQ(out.str(), "too long matrix rows\n");
    out.str("");
    EXPECT_EQ(test::ThrownCode([&] { m.dmatrix(1, 2, 1, 300000000); }), 1);
    EXPECT_EQ(out.str(), "too long grid rows\n");
    out.str("");
    // The second argument is both the thrown code and the number in the message.
    EXPECT_EQ(test::ThrownCode([&] { m.AllocBuffer(-1, 42); }), 42);
    EXPECT_EQ(out.str(), "Speicherbelegungsfehler in  (42\n");
}

}  // namespace
}  // namespace tamsel
