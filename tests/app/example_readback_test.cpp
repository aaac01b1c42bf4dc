// The example catchment over January 2012: its output grids, read back as
// examples/README.md tells a user to read them, agree with the per-canton
// statistics files of the same run.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;

// The README's recipe: 12 little-endian floats (ncols, nrows, xllcorner,
// yllcorner, cellsize, nodata, count, minimum, maximum, sum, mean, standard
// deviation), then nrows rows of ncols floats, the northern row first.
struct RawRaster {
    float header[12] = {};
    int ncols = 0, nrows = 0;
    // Stays empty after a failed read, even if ncols and nrows are already set, so callers test
    // this field before they use at.
    std::vector<float> values;
    // Rows and columns count from 1: with 5 columns, row 2, column 1 is values[(2 - 1) * 5 + 1 -
    // 1], the sixth value.
    float at(int row, int col) const { return values[static_cast<std::size_t>((row - 1) * ncols + col - 1)]; }
};

float LittleEndianFloat(const char* p) {
    std::uint32_t bits = 0;
    // Runs from the highest byte down, so the result does not depend on the host's byte order: the
    // bytes 00 00 80 3F become 0x3F800000, which is 1.0. The unsigned cast keeps a byte above 7F
    // from setting the bits over it.
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(p[i]);
    return std::bit_cast<float>(bits);
}

RawRaster ReadRawRaster(const std::string& path) {
    const std::string bytes = ReadFile(path);
    RawRaster r;
    if (bytes.size() < 48) return r;
    for (int i = 0; i < 12; ++i) r.header[i] = LittleEndianFloat(bytes.data() + 4 * i);
    r.ncols = static_cast<int>(r.header[0]);
    r.nrows = static_cast<int>(r.header[1]);
    const std::size_t n = static_cast<std::size_t>(r.ncols) * static_cast<std::size_t>(r.nrows);
    // The size must match exactly, so a truncated file and one with trailing bytes both count as a
    // failed read; a 3 x 2 grid takes 48 + 24 = 72 bytes.
    if (bytes.size() != 48 + 4 * n) return r;
    r.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) r.values[i] = LittleEndianFloat(bytes.data() + 48 + 4 * i);
    return r;
}

struct AsciiGrid {
    std::map<std::string, double> header;
    std::vector<std::vector<double>> rows;
};

AsciiGrid ReadAsciiGrid(const std::string& path) {
    AsciiGrid g;
    std::istringstream in(ReadFile(path));
    for (int i = 0; i < 6; ++i) {
        std::string key;
        double value = 0;
        in >> key >> value;
        // Lower-case keys let callers look up "nodata_value" however the file spells it.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        g.header[key] = value;
    }
    // A missing key reads as 0 through operator[] and leaves the grid without cells.
    const int ncols = static_cast<int>(g.header["ncols"]), nrows = static_cast<int>(g.header["nrows"]);
    g.rows.assign(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols)));
    for (auto& row : g.rows)
        for (double& v : row) in >> v;
    return g;
}

// Rows of a statistics file: date columns, one column per canton, the catchment.
struct Statistics {
    std::vector<int> codes;
    std::vector<std::vector<double>> rows;  // [canton columns..., catchment]
};

Statistics ReadStatistics(const std::string& path) {
    Statistics s;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);
    std::istringstream names(line);
    std::string word;
    // A canton's column name is a quoted word that begins with its code; stoi stops at the first
    // character that is no digit, so a quoted 7 gives 7. The codes keep the order of the columns.
    while (names >> word)
        if (word.size() > 2 && word.front() == '"') s.codes.push_back(std::stoi(word.substr(1)));
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream r(line);
        double date[4];
        // Lines that do not begin with four numbers are skipped. The date itself is not kept, so
        // rows are known by their position only.
        if (!(r >> date[0] >> date[1] >> date[2] >> date[3])) continue;
        std::vector<double> v(s.codes.size() + 1);
        for (double& x : v) r >> x;
        s.rows.push_back(v);
    }
    return s;
}

class ExampleReadback : public ::testing::Test {
protected:
    // The program runs once for the whole suite, since the tests do no more than read its output
    // files.
    static void SetUpTestSuite() {
        dir = new test::ScratchDir;
        const std::string control = test::CopyExampleCatchment(*dir);
        std::string text = ReadFile(control);
        const std::string end = "31      end day\n12      end month\n2015    end year";
        ASSERT_NE(text.find(end), std::string::npos) << "the example's end date moved";
        text.replace(text.find(end), end.size(), "31      end day\n1       end month\n2012    end year");
        std::ofstream(control, std::ios::binary) << text;
        run = new test::ProcessResult(test::RunTamsel("luxembourg.cntrl", dir->path().string()));
    }
    static void TearDownTestSuite() {
        delete run;
        delete dir;
    }

    // Weighted mean of each canton and of the catchment over the cells of the
    // zone grid, with the relative cell areas as weights.
    static std::map<int, double> CantonMeans(const RawRaster& grid) {
        const AsciiGrid zones = ReadAsciiGrid(dir->file("zones.asc"));
        const RawRaster weights = ReadRawRaster(dir->file("zones.$rca"));
        std::map<int, double> sum, weight;
        for (int r = 1; r <= grid.nrows; ++r)
            for (int c = 1; c <= grid.ncols; ++c) {
                const double z = zones.rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
                if (z <= zones.header.at("nodata_value")) continue;
                const double w = weights.at(r, c);
                // Code 0 stands for the catchment, so a canton's cell counts twice: one of canton
                // 3 with weight 1.02 and value 5 adds 5.1 to sum[3] and sum[0], and 1.02 to both
                // weights.
                for (int code : {static_cast<int>(z), 0}) {
                    sum[code] += w * grid.at(r, c);
                    weight[code] += w;
                }
            }
        // Only codes met in the zone grid have an entry, besides 0; at() on any other code throws.
        for (auto& [code, s] : sum) s /= weight[code];
        return sum;
    }

    static test::ScratchDir* dir;
    static test::ProcessResult* run;
};

test::ScratchDir* ExampleReadback::dir = nullptr;
test::ProcessResult* ExampleReadback::run = nullptr;

TEST_F(ExampleReadback, GridsCarryTheGeometryOfTheZoneGrid) {
    ASSERT_EQ(run->status, 0) << run->output;
    const AsciiGrid zones = ReadAsciiGrid(dir->file("zones.asc"));
    for (const char* name : {"temperature.grd", "temperature.mit", "precipitation.grd", "precipitation.sum",
                             "radiation_correction.grd", "zones.$rca"}) {
        const RawRaster g = ReadRawRaster(dir->file(name));
        ASSERT_FALSE(g.values.empty()) << name << ": not 48 + 4 x ncols x nrows bytes";
        EXPECT_EQ(g.ncols, zones.header.at("ncols")) << name;
        EXPECT_EQ(g.nrows, zones.header.at("nrows")) << name;
        EXPECT_EQ(g.header[2], zones.header.at("xllcorner")) << name;
        EXPECT_EQ(g.header[3], zones.header.at("yllcorner")) << name;
        EXPECT_EQ(g.header[4], zones.header.at("cellsize")) << name;
        EXPECT_EQ(g.header[5], zones.header.at("nodata_value")) << name;
        // Every cell of a canton holds a value.
        int inside = 0;
        // Both grids are walked with the same indices, so a grid in another row order would put
        // nodata inside a canton wherever the outline is not symmetric.
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c) {
                const bool zone = zones.rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] >
                                  zones.header.at("nodata_value");
                if (zone) ++inside;
                if (!zone) continue;
                EXPECT_GT(g.at(r, c), g.header[5]) << name << " row " << r << " column " << c;
            }
        // The count guards against a zone grid read as empty, for which the loop would pass
        // without checking a single cell.
        EXPECT_EQ(inside, 2564);
    }
}

// The statistics round to three decimals; a sum over 31 days to 31 roundings.
TEST_F(ExampleReadback, CantonMeansOfTheGridsAreTheStatistics) {
    ASSERT_EQ(run->status, 0) << run->output;
    struct Case {
        const char* grid;
        const char* statistics;
        enum { kLastRow, kSumOfRows, kMeanOfRows } take;
        double tolerance;
    };
    // Three decimals are off by up to 5e-4, for one row as well as for a mean of rows; a sum of 31
    // rows can be off by 31 * 5e-4 = 0.0155. Each tolerance adds 1e-4 on top.
    const Case cases[] = {
        {"temperature.grd", "temperature.sta", Case::kLastRow, 6e-4},
        {"temperature.mit", "temperature.sta", Case::kMeanOfRows, 6e-4},
        {"precipitation.sum", "precipitation.sta", Case::kSumOfRows, 31 * 5e-4 + 1e-4},
        {"precipitation.grd", "precipitation.sta", Case::kLastRow, 6e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid);
        const Statistics s = ReadStatistics(dir->file(c.statistics));
        ASSERT_EQ(s.rows.size(), 31u);
        ASSERT_EQ(s.codes.size(), 12u);
        const RawRaster g = ReadRawRaster(dir->file(c.grid));
        ASSERT_FALSE(g.values.empty());
        const std::map<int, double> means = CantonMeans(g);
        double spread = 0;
        // The loop runs one past the codes: the last column is the catchment's, which means holds
        // under code 0.
        for (std::size_t k = 0; k <= s.codes.size(); ++k) {
            double expected = 0;
            // The sum stands as it is for kSumOfRows; the two other cases replace or divide it
            // below.
            for (const auto& row : s.rows) expected += row[k];
            if (c.take == Case::kLastRow) expected = s.rows.back()[k];
            if (c.take == Case::kMeanOfRows) expected /= static_cast<double>(s.rows.size());
            const int code = k < s.codes.size() ? s.codes[k] : 0;
            EXPECT_NEAR(means.at(code), expected, c.tolerance) << "canton " << code << " (0: catchment)";
            spread = std::max(spread, std::abs(means.at(code) - means.at(0)));
        }
        // The cantons must differ, or the comparison shows nothing about the layout.
        EXPECT_GT(spread, 0.05);
        // The header's weighted mean is the catchment's.
        EXPECT_NEAR(g.header[10], means.at(0), 1e-4 * std::max(1.0, std::abs(means.at(0))));
    }
}

}  // namespace
}  // namespace tamsel
