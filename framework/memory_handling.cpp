/*
 * Allocates zeroed matrices as a table of row pointers into a few larger blocks, and records each
 * block in a process-wide registry. MatrixBlockRows decides how many rows share a block;
 * allocation and release both call it, so a matrix must be freed with the same upper bounds and
 * element size it was made with. Failures are reported to Out() and thrown as integers.
 */
#include "framework/memory_handling.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <unordered_set>

namespace tamsel {
namespace {

constexpr double kMaxBlock = 2147480000.0;
constexpr double kOverhead = 24.0;

// Every live block is remembered here, so an error that ends a run before the
// release never leaves unreachable memory behind.
struct BlockRegistry {
    std::mutex mutex;
    std::unordered_set<void*> blocks;
    ~BlockRegistry() {
        for (void* p : blocks) std::free(p);
    }
};

BlockRegistry& Registry() {
    static BlockRegistry registry;
    return registry;
}

void* TrackedCalloc(std::size_t n, std::size_t size) {
    // calloc may return null for a size of zero, which callers would take for a failure, so at
    // least one byte is requested.
    void* p = std::calloc(n == 0 ? 1 : n, size == 0 ? 1 : size);
    if (p) {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        Registry().blocks.insert(p);
    }
    return p;
}

void TrackedFree(void* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        // The record goes before the memory does. After the free, another thread could get the
        // same address and register it, and a late erase would drop that live block.
        Registry().blocks.erase(p);
    }
    std::free(p);
}

// Counts the halvings until x is at most 1, which gives the smallest p with 2^p >= x: 1000 and
// 1024 both give 10.
double SmallestPowerExponent(double x) {
    double p = 0;
    while (x > 1.0) {
        x /= 2.0;
        p += 1;
    }
    return p;
}

}  // namespace

std::vector<long> MatrixBlockRows(long nrh, double b) {
    std::vector<long> rows;
    const long R = nrh + 1;
    if (R <= 0) return rows;
    const double T = static_cast<double>(R) * b;
    // For 100 rows of 400 bytes the limit is 2000 bytes. The blocks take 81, 10 and 5 rows, and
    // the last 1600 bytes fall under the limit and form a block of 4.
    const double small = std::floor(0.05 * T);
    double remaining = T;
    long s = 0;
    for (;;) {
        const double p = SmallestPowerExponent(remaining + kOverhead);
        const double full = std::pow(2.0, p);
        const double half = std::pow(2.0, p - 1);
        // If half the power cannot hold one row plus overhead, the row count below would be 0 and
        // the loop would not advance, so all remaining rows go into one block.
        if ((remaining <= small && full < kMaxBlock) || half < b + kOverhead) {
            rows.push_back(R - s);
            return rows;
        }
        double blockSize = half - kOverhead;
        if (blockSize > kMaxBlock) blockSize = kMaxBlock;
        long k = static_cast<long>(std::floor(blockSize / b));
        if (k > R - s) k = R - s;
        rows.push_back(k);
        remaining = static_cast<double>(R - s - k) * b;
        if (remaining > 0) {
            s += k;
        } else {
            return rows;
        }
    }
}

std::ostream& memory_handling::Out() const { return out_ ? *out_ : std::cout; }

double memory_handling::BlockExponent(double x) { return SmallestPowerExponent(x); }

void memory_handling::MemoryError(int code) {
    Out() << "Speicherbelegungsfehler in " << objectName_ << " (" << code << "\n";
    throw code;
}

void* memory_handling::AllocBuffer(int size, int code) {
    // A negative size is handled like a failed allocation, while 0 yields a valid buffer.
    void* p = size >= 0 ? TrackedCalloc(static_cast<std::size_t>(size), 1) : nullptr;
    if (!p) MemoryError(code);
    return p;
}

void memory_handling::FreeBuffer(void* p) { TrackedFree(p); }

void** memory_handling::AllocRows(long nrh, long nch, std::size_t elemSize, const char* tooLong) {
    // The extra column makes index nch itself usable, next to index 0.
    const double b = static_cast<double>(nch + 1) * static_cast<double>(elemSize);
    if (b + kOverhead > kMaxBlock || nch < -1) {
        Out() << tooLong;
        throw 1;
    }
    const long R = nrh + 1;
    // No rows is a valid empty matrix; only a failed allocation is an error.
    void** rows = R >= 0 ? static_cast<void**>(TrackedCalloc(static_cast<std::size_t>(R), sizeof(void*)))
                        : nullptr;
    if (!rows) {
        Out() << "memory allocation error 1 in matrix()\n";
        throw 1;
    }
    long s = 0;
    const std::size_t rowBytes = static_cast<std::size_t>(b);
    for (long k : MatrixBlockRows(nrh, b)) {
        char* block = static_cast<char*>(TrackedCalloc(static_cast<std::size_t>(k), rowBytes));
        if (!block) {
            Out() << "memory allocation error 2 in matrix()\n";
            throw 1;
        }
        // Row s is the start of its block, the address FreeRows later passes on, so callers must
        // not swap or change row pointers.
        for (long i = 0; i < k; ++i) rows[s + i] = block + static_cast<std::size_t>(i) * rowBytes;
        s += k;
    }
    return rows;
}

void memory_handling::FreeRows(void** rows, long nrh, long nch, std::size_t elemSize, const char* tooLong) {
    if (!rows) return;
    const double b = static_cast<double>(nch + 1) * static_cast<double>(elemSize);
    if (b + kOverhead > kMaxBlock) {
        Out() << tooLong;
        throw 1;
    }
    long s = 0;
    for (long k : MatrixBlockRows(nrh, b)) {
        TrackedFree(rows[s]);
        s += k;
    }
    TrackedFree(rows);
}

// The lower bounds are ignored: matrix(1, 10, 1, 20) has rows 0 to 10 and columns 0 to 20.
float** memory_handling::matrix(long, long nrh, long, long nch) {
    return reinterpret_cast<float**>(AllocRows(nrh, nch, sizeof(float), "too long matrix rows\n"));
}

void memory_handling::free_matrix(float** m, long, long nrh, long, long nch) {
    FreeRows(reinterpret_cast<void**>(m), nrh, nch, sizeof(float), "too long matrix rows\n");
}

double** memory_handling::dmatrix(long, long nrh, long, long nch) {
    return reinterpret_cast<double**>(AllocRows(nrh, nch, sizeof(double), "too long grid rows\n"));
}

void memory_handling::free_dmatrix(double** m, long, long nrh, long, long nch) {
    FreeRows(reinterpret_cast<void**>(m), nrh, nch, sizeof(double), "too long matrix rows\n");
}

float*** memory_handling::matrix3d(long, long nrh, long, long nch, long n) {
    const long R = nrh + 1;
    float*** a = R >= 0 ? static_cast<float***>(TrackedCalloc(static_cast<std::size_t>(R), sizeof(float**)))
                       : nullptr;
    if (!a) {
        Out() << "memory allocation error (1) in 3_d_matrix()\n";
        throw 1;
    }
    // Each row is a matrix of its own with columns first and the third index last, so a cell's
    // values for 0 to n lie side by side.
    for (long i = 0; i < R; ++i) a[i] = matrix(0, nch, 0, n);
    return a;
}

void memory_handling::free_matrix3d(float*** a, long, long nrh, long, long nch, long n) {
    if (!a) return;
    for (long i = 0; i <= nrh; ++i) free_matrix(a[i], 0, nch, 0, n);
    TrackedFree(a);
}

}  // namespace tamsel
