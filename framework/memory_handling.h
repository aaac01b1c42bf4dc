#pragma once
// Allocation base of the model's modules: 1-based matrices and 3-D arrays
// spread over a few power-of-two blocks, and checked buffers.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace tamsel {

// Row counts of the blocks a matrix of rows 0..nrh with row size rowBytes is
// split into; allocation and release compute the same split.
std::vector<long> MatrixBlockRows(long nrh, double rowBytes);

class memory_handling {
public:
    explicit memory_handling(std::ostream* out = nullptr) : out_(out) {}
    virtual ~memory_handling() = default;
    memory_handling(const memory_handling&) = delete;
    memory_handling& operator=(const memory_handling&) = delete;

    virtual float*** matrix3d(long nrl, long nrh, long ncl, long nch, long n);
    virtual void free_matrix3d(float*** a, long nrl, long nrh, long ncl, long nch, long n);
    virtual double** dmatrix(long nrl, long nrh, long ncl, long nch);
    virtual void free_dmatrix(double** m, long nrl, long nrh, long ncl, long nch);
    virtual float** matrix(long nrl, long nrh, long ncl, long nch);
    virtual void free_matrix(float** m, long nrl, long nrh, long ncl, long nch);
    virtual void* AllocBuffer(int size, int code);
    [[noreturn]] virtual void MemoryError(int code);
    virtual double BlockExponent(double x);

    void FreeBuffer(void* p);

    std::ostream& Out() const;
    std::ostream* OutStream() const { return out_; }
    const std::string& ObjectName() const { return objectName_; }

protected:
    std::ostream* out_;
    std::string objectName_;

private:
    void** AllocRows(long nrh, long nch, std::size_t elemSize, const char* tooLong);
    void FreeRows(void** rows, long nrh, long nch, std::size_t elemSize, const char* tooLong);
};

}  // namespace tamsel
