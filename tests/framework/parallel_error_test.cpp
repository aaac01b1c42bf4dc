#include "framework/parallel_error.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <stdexcept>

namespace tamsel {
namespace {

// Cells 37 and 80 of a 10 x 10 loop fail with different codes: whatever the
// thread count and schedule, the run ends with the code of the first cell in
// row and column order. This is the pattern every cell loop uses.
int RunFailingLoop(int threads) {
    omp_set_num_threads(threads);
    ParallelError error;
#pragma omp parallel for schedule(dynamic, 1)
    for (int row = 1; row <= 10; ++row) {
        for (int col = 1; col <= 10; ++col) {
            error.Run(static_cast<long long>(row) * 11 + col, [&] {
                const int cell = (row - 1) * 10 + col;
                if (cell == 80) throw 152;
                if (cell == 37) throw 31;
                if (cell == 90) throw std::runtime_error("not an error code");
            });
        }
    }
    try {
        error.Rethrow();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(ParallelError, KeepsTheCodeOfTheFirstFailingCellAtAnyThreadCount) {
    for (int threads : {1, 2, 4, 8}) EXPECT_EQ(RunFailingLoop(threads), 31) << threads << " threads";
}

TEST(ParallelError, OtherExceptionsBecome103AndNoFailureRethrowsNothing) {
    ParallelError error;
    error.Run(5, [] { throw std::runtime_error("x"); });
    EXPECT_TRUE(error.Failed());
    EXPECT_THROW(error.Rethrow(), int);
    ParallelError clean;
    clean.Run([] {});
    EXPECT_NO_THROW(clean.Rethrow());
}

}  // namespace
}  // namespace tamsel
