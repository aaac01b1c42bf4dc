#pragma once
// First-error capture for parallel loops. An int error code thrown inside an
// OpenMP region must not reach std::terminate; it is caught there and thrown
// again after the region. Where several cells fail, the code kept is that of
// the first failing cell in row and column order, so message and exit code do
// not change with the thread count or the schedule.
#include <climits>

namespace tamsel {

class ParallelError {
public:
    // Runs f; a thrown int (any other exception counts as 103) is recorded
    // under order, the position of the work in the serial order (for a cell
    // loop row * (ncols + 1) + column, for a row loop the row).
    template <class F>
    void Run(long long order, F&& f) {
        try {
            f();
        } catch (int code) {
            Record(order, code);
        } catch (...) {
            Record(order, 103);
        }
    }
    // Position-free form, for sections and work without a serial order: the
    // first code recorded is kept.
    template <class F>
    void Run(F&& f) {
        Run(LLONG_MAX, static_cast<F&&>(f));
    }
    bool Failed() const { return code_ != 0; }
    // Thrown after the region, outside every parallel construct.
    void Rethrow() const {
        if (code_ != 0) throw code_;
    }

private:
    void Record(long long order, int code) {
#pragma omp critical(tamsel_parallel_error)
        if (code_ == 0 || order < order_) {
            code_ = code;
            order_ = order;
        }
    }
    int code_ = 0;
    long long order_ = LLONG_MAX;
};

}  // namespace tamsel
