#include "fuzz/fuzz_support.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// The grid reader waits 200 ms before each of its five retries on a file
// that cannot be opened; every input naming a missing grid would then take
// a second. The waits are skipped here, the retries themselves still run.
extern "C" int nanosleep(const struct timespec*, struct timespec* rest) {
    if (rest) rest->tv_sec = rest->tv_nsec = 0;
    return 0;
}

namespace tamsel::fuzz {
namespace {

std::string AsciiGrid(const std::vector<float>& values) {
    std::ostringstream s;
    s << "ncols " << kCols << "\nnrows " << kRows << "\nxllcorner " << kXll << "\nyllcorner " << kYll
      << "\ncellsize " << kCellSize << "\nNODATA_value " << kNodata << "\n";
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) s << " " << values[static_cast<std::size_t>(r * kCols + c)];
        s << "\n";
    }
    return s.str();
}

std::string BinaryGrid(const std::vector<float>& values) {
    std::vector<float> all = {static_cast<float>(kCols), static_cast<float>(kRows), kXll, kYll, kCellSize, kNodata,
                              0, 0, 0, 0, 0, 0};
    all.insert(all.end(), values.begin(), values.end());
    return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(float));
}

void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

}  // namespace

void EnterWorkDirectory() {
    static bool entered = false;
    if (entered) return;
    entered = true;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    // fuzz/run removes its directory at the end; a later run made it anew.
    std::error_code made_base;
    std::filesystem::create_directories(base, made_base);
    std::string pattern = base + "/tamsel_fuzz_XXXXXX";
    const char* dir = ::mkdtemp(pattern.data());
    if (!dir || ::chdir(dir) != 0) Fault("no private working directory");
    static const std::string made = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });

    const float N = kNodata;
    // Codes 7, 3 and 12; row 2 has cells in columns 4 and 9 only.
    const std::vector<float> zones = {N, N, N, N, N, N, N, N, N, N,  N, N, N, 7, N, N, N, N, 3, N,
                                      12, 7, 7, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, 3};
    std::vector<float> heights, landuse, soil, area, holes;
    for (int i = 0; i < kRows * kCols; ++i) {
        heights.push_back(200.0f + 7.5f * static_cast<float>(i));
        landuse.push_back(static_cast<float>(1 + i % 3));
        soil.push_back(static_cast<float>(1 + i % 2));
        area.push_back(0.5f + 0.01f * static_cast<float>(i));
        holes.push_back(i % 5 == 0 ? N : 1.0f);
    }
    Write("zones.asc", AsciiGrid(zones));
    Write("zones.bin", BinaryGrid(zones));
    Write("elevation.asc", AsciiGrid(heights));
    Write("elevation.bin", BinaryGrid(heights));
    Write("landuse.asc", AsciiGrid(landuse));
    Write("soil.asc", AsciiGrid(soil));
    Write("area.asc", AsciiGrid(area));
    Write("holes.asc", AsciiGrid(holes));
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    // The log only ever grows; each input starts without it.
    std::remove("modell.log");
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) Fault("the input file cannot be written");
    if (size > 0 && std::fwrite(data, 1, size, f) != size) Fault("the input file cannot be written");
    std::fclose(f);
    return name;
}

void Fault(const char* what) {
    std::fprintf(stderr, "harness fault: %s\n", what);
    std::abort();
}

}  // namespace tamsel::fuzz
