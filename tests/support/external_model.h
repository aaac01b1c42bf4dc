#pragma once
// A stand-in for the external model of a coupled run: it delivers grids and
// its semaphore file, waits for the model's semaphore and reads the outputs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace tamsel::test {

using GridRows = std::vector<std::vector<float>>;  // row 1 (the top) first

struct GridGeometry {
    float xllcorner = 0, yllcorner = 0, cellsize = 1000, nodata = -9999;
};

// A binary grid file as read back: the 12 header floats and the rows.
struct BinaryGridFile {
    std::vector<float> header;
    GridRows rows;
};

inline std::string BinaryGridBytes(const GridRows& rows, const GridGeometry& g) {
    std::vector<float> values = {static_cast<float>(rows[0].size()), static_cast<float>(rows.size()), g.xllcorner,
                                 g.yllcorner, g.cellsize, g.nodata, 0, 0, 0, 0, 0, 0};
    for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Empty rows when the file is missing or shorter than its header says.
inline BinaryGridFile ReadBinaryGridFile(const std::string& path) {
    BinaryGridFile g;
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 12 * sizeof(float)) return g;
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    g.header.assign(values.begin(), values.begin() + 12);
    const auto cols = static_cast<std::size_t>(g.header[0]);
    const auto rows = static_cast<std::size_t>(g.header[1]);
    if (values.size() < 12 + cols * rows) return g;
    for (std::size_t r = 0; r < rows; ++r)
        g.rows.emplace_back(values.begin() + 12 + r * cols, values.begin() + 12 + (r + 1) * cols);
    return g;
}

class ExternalModel {
public:
    ExternalModel(std::string semaphore, std::string modelSemaphore, GridGeometry geometry = {})
        : semaphore_(std::move(semaphore)), modelSemaphore_(std::move(modelSemaphore)), geometry_(geometry) {}

    // Writes the grids, then the semaphore the model waits for, so that the
    // model never sees a semaphore before its grids are complete.
    void Deliver(const std::vector<std::pair<std::string, GridRows>>& grids) const {
        for (const auto& [path, rows] : grids) WriteWhole(path, BinaryGridBytes(rows, geometry_));
        WriteWhole(semaphore_, "ready");
    }

    // Waits for the model's semaphore, takes it away and returns its content;
    // nothing when the model did not answer in time.
    std::optional<std::string> AwaitModel(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(modelSemaphore_)) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string content = ReadFile(modelSemaphore_);
        std::filesystem::remove(modelSemaphore_);
        return content;
    }

    GridRows Output(const std::string& path) const { return ReadBinaryGridFile(path).rows; }

private:
    static void WriteWhole(const std::string& path, const std::string& bytes) {
        const std::string partial = path + ".partial";
        {
            std::ofstream f(partial, std::ios::binary);
            f << bytes;
        }
        std::filesystem::rename(partial, path);
    }

    std::string semaphore_;
    std::string modelSemaphore_;
    GridGeometry geometry_;
};

}  // namespace tamsel::test
