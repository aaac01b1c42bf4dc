/*
 * Checks that grids survive writing and reading and that bad files are refused with the expected
 * code and message. The tests build files from header floats and cell values or let the module
 * write them, then compare bytes, cells and the module's header. A binary grid is twelve
 * little-endian floats, 48 bytes, followed by the cells row by row. In the two fixtures the zone
 * grid at entry 1 marks the catchment, which decides what is counted, blanked or repaired, so it
 * is set before a file is touched. Plain grids that a read allocates go to the module through
 * Adopt, while stacks and double grids are freed by the test itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/interrupt.h"
#include "tests/framework/grid_test_module.h"

namespace tamsel {
namespace {

using test::FileFloats;
using test::FloatBytes;
using test::GridModule;
using test::ReadFile;
using test::ScratchDir;

using test::ThrownCode;
using test::WorkingDirectory;

// 4 columns x 3 rows; row 2 has no catchment cell, cell (1, 3) lies inside
// row 1's column range but outside the catchment.
class GridFileTest : public ::testing::Test {
protected:
    // Both corner values lie below 2^24, so a float holds them exactly and the header checks can
    // ask for equality.
    GridFileTest() {
        m.SetCorner(263000, 5479000);
        m.SetZones({1, 1, 0, 1,  //
                    0, 0, 0, 0,  //
                    0, 1, 1, 0});
    }
    // The list is row-major and counts from 0, the grid counts from 1: cell (2, 3) comes from v[(2
    // - 1) * 4 + 3 - 1] = v[6]. The list needs at least 12 values. The grid belongs to the module,
    // so a test must not free it.
    float** Grid(const std::vector<float>& v) {
        float** g = m.NewGrid();
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) g[r][c] = v[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
        return g;
    }
    static std::vector<float> Values(float** g, int rows = 3, int cols = 4) {
        std::vector<float> v;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) v.push_back(g[r][c]);
        return v;
    }
    // A short header is filled up with zeros to its twelve floats, so a case gives just the
    // measures it needs. The values are not checked against the header, which lets tests build
    // files that end too early.
    std::string BinaryFile(const std::string& name, std::vector<float> header, const std::vector<float>& values) {
        header.resize(12, 0.0f);
        return dir.write(name, FloatBytes(header) + FloatBytes(values));
    }

    ScratchDir dir;
    std::ostringstream out;
    // Declared after the stream because it is built with the stream's address and must be
    // destroyed before it.
    GridModule m{&out, 4, 3};
    // The 50 sits at (1, 3), outside the catchment but within row 1's column range; the -9999 at
    // (3, 3) lies inside the catchment. The 9 and the 6 lie outside row 3's range of columns 2 to
    // 3.
    const std::vector<float> values = {1, 2, 50, 4, 7, 7, 7, 7, 9, 3, -9999, 6};
};

TEST_F(GridFileTest, BinaryRoundTripIsBitIdenticalWithItsStatisticsHeader) {
    // Unequal cell areas make the statistics weighted: sum = 1 * 1 + 0.5 * (2 + 4 + 3) = 5.5, and
    // sum of squares = 1 + 0.5 * (4 + 16 + 9) = 15.5.
    float** w = m.NewGrid(0.5f);
    w[1][1] = 1;
    m.SetRelCellArea(w);
    float** g = Grid(values);
    const std::string path = dir.file("a.grd");
    m.WriteGrid(path, g);

    // Counted: (1,1) weight 1, (1,2), (1,4), (3,2) weight 0.5 each; (1,3) lies
    // outside the catchment and (3,3) holds nodata.
    const double count = 2.5, sum = 5.5, sumSq = 15.5;
    // The sample formula with weights: (15.5 - 30.25 / 2.5) / 1.5 = 2.267, whose root is about
    // 1.506. It is worked out in double and narrowed once, since the header bytes must match.
    const float sd = static_cast<float>(std::sqrt((sumSq - sum * sum / count) / (count - 1)));
    // The first six floats are the measures of the grid, the other six are count, minimum,
    // maximum, sum, mean and standard deviation.
    const std::vector<float> header = {4, 3, 263000, 5479000, 1000, -9999,
                                       2.5f, 1, 4, 5.5f, static_cast<float>(sum / count), sd};
    // Blanking goes by column range, not by zone: the 50 at (1, 3) stays because row 1 spans
    // columns 1 to 4. Row 2 has no range and is blanked whole, and row 3 keeps columns 2 and 3.
    const std::vector<float> written = {1, 2, 50, 4, -9999, -9999, -9999, -9999, -9999, 3, -9999, -9999};
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 48u + 4u * 12u);
    EXPECT_EQ(bytes.substr(0, 48), FloatBytes(header));
    EXPECT_EQ(bytes.substr(48), FloatBytes(written));
    EXPECT_EQ(Values(g), written);  // the caller's grid keeps the nodata it got
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m.Header()[i], header[static_cast<std::size_t>(i)]) << i;

    // A null pointer together with the fourth argument true makes the reader allocate the grid.
    // The last argument false keeps it silent, which the check for empty output below relies on.
    float** back = nullptr;
    m.ReadGrid(path, back, 0, true, false);
    m.Adopt(back);
    EXPECT_EQ(FloatBytes(Values(back)), FloatBytes(written));
    m.WriteGrid(dir.file("b.grd"), back);
    EXPECT_EQ(ReadFile(dir.file("b.grd")), bytes);
    EXPECT_EQ(out.str(), "");

    // The double writer gives the same file for the same values.
    double** d = m.dmatrix(1, 3, 1, 4);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) d[r][c] = values[static_cast<std::size_t>((r - 1) * 4 + c - 1)];
    // The double grid starts from the original values, so the 7 at (2, 2) must turn into nodata
    // here as well, in the file and in the caller's array.
    m.WriteDoubleGrid(dir.file("d.grd"), d);
    EXPECT_EQ(ReadFile(dir.file("d.grd")), bytes);
    EXPECT_EQ(d[2][2], -9999.0);
    m.free_dmatrix(d, 1, 3, 1, 4);
}

TEST_F(GridFileTest, AsciiGridsReadEqualToTheirBinaryTwin) {
    // Line ends do not follow the grid's rows: the second row is split over two lines, with a tab
    // and a carriage return between its values. The reader therefore has to count values and treat
    // any white space as a separator.
    const std::string body = " 1 2.5 -3e2 4\n\t5  6\r\n7 8\n9 10 11 -9999\n";
    const std::string lower = dir.write("lower.asc",
                                        "ncols 4\nnrows 3\nxllcorner 263000.5\nyllcorner 5479000\n"
                                        "cellsize 1000\nnodata_value -9999\n" + body);
    const std::string upper = dir.write("upper.asc",
                                        "NCOLS        4\nNROWS        3\nXLLCORNER    263000.5\n"
                                        "YLLCORNER    5479000\nCELLSIZE     1000.000\nNODATA_value -9999\n" + body);
    const std::vector<float> expected = {1, 2.5f, -300, 4, 5, 6, 7, 8, 9, 10, 11, -9999};
    const std::string twin = BinaryFile("twin.grd", {4, 3, 263000.5f, 5479000, 1000, -9999}, expected);
    // All three files must give the same cells and header, whatever the case of the labels and
    // whether the cell size is written as 1000 or 1000.000.
    for (const std::string& path : {lower, upper, twin}) {
        float** g = nullptr;
        m.ReadGrid(path, g, 0, true, true);
        m.Adopt(g);
        EXPECT_EQ(Values(g), expected) << path;
        EXPECT_EQ(m.Header()[2], 263000) << path;  // the corner is floored
        EXPECT_EQ(m.Header()[0], 4) << path;
        EXPECT_EQ(m.Header()[5], -9999) << path;
    }
    EXPECT_NE(out.str().find("reading " + upper + " for grid_test...\n"), std::string::npos);
}

// A long last number that ends the file without a line end: the reader must
// not lose track of it when it moves its buffer at the end of the file.
TEST_F(GridFileTest, AsciiLongLastValueAtTheEndOfTheFile) {
    const std::string head = "ncols 4\nnrows 3\nxllcorner 263000\nyllcorner 5479000\ncellsize 1000\nnodata -9999\n";
    // The zeros make the token 302 characters long and leave its value at 12, so losing either of
    // the last two digits changes the result.
    const std::string last = std::string(300, '0') + "12";
    const std::string path = dir.write("tail.asc", head + "1 2 3 4 5 6 7 8 9 10 11 " + last);
    float** g = nullptr;
    m.ReadGrid(path, g, 0, true, false);
    m.Adopt(g);
    EXPECT_EQ(g[3][4], 12);
    EXPECT_EQ(g[3][3], 11);
}

TEST_F(GridFileTest, AsciiValueErrorsNameRowAndColumn) {
    const std::string head = "ncols 4\nnrows 3\nxllcorner 263000\nyllcorner 5479000\ncellsize 1000\nnodata -9999\n";
    // Six values are present, so the seventh is the first one missing: with four columns that is
    // row 2, column 3.
    const std::string shortFile = dir.write("short.asc", head + "1 2 3 4\n5 6\n");
    float** g = m.NewGrid();
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(shortFile, g, 0, false, false); }), 22);
    EXPECT_EQ(out.str(), "error reading grid " + shortFile + " in ASCII-Format in row 2, col 3\n");

    out.str("");
    // A word in place of the seventh value is reported just like a missing one, with the same code
    // and position.
    const std::string word = dir.write("word.asc", head + "1 2 3 4\n5 6 x 8\n");
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(word, g, 0, false, false); }), 22);
    EXPECT_EQ(out.str(), "error reading grid " + word + " in ASCII-Format in row 2, col 3\n");

    out.str("");
    // The header stops after a label without its number, so there is no row or column to name.
    const std::string badHead = dir.write("head.asc", "ncols 4\nnrows\n");
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(badHead, g, 0, false, false); }), 22);
    EXPECT_EQ(out.str(), "error reading " + badHead + " \n");

    out.str("");
    // With the fourth argument false the caller must bring the grid. A null pointer is then
    // refused although the file itself is in order.
    float** none = nullptr;
    const std::string ok = dir.write("ok.asc", head + "1 2 3 4 5 6 7 8 9 10 11 12\n");
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(ok, none, 0, false, false); }), 22);
    EXPECT_EQ(out.str(), "error reading grid " + ok + " no memory allocated (pointer given to function is NULL)");

    // A failed read leaves no grid behind that it made itself.
    const std::string truncated = BinaryFile("cut.grd", {4, 3, 263000, 5479000, 1000, -9999}, {1, 2, 3});
    float** made = nullptr;
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(truncated, made, 0, true, false); }), 22);
    EXPECT_EQ(made, nullptr);
}

TEST_F(GridFileTest, GridMeasuresMustMatchTheModel) {
    struct Case {
        const char* what;
        std::vector<float> header;
        bool accepted;
    };
    // Columns, rows and corner compare by their floor. Near 5479000 a float moves in steps of 0.5,
    // so 5479000.3f is really 5479000.5 and still floors to 5479000, while 5478999.5f floors to
    // 5478999 and is refused. A file's nodata may lie below the model's but not above it.
    const Case cases[] = {
        {"same", {4, 3, 263000, 5479000, 1000, -9999}, true},
        {"whole-number floors", {4.9f, 3.2f, 263000.7f, 5479000.3f, 1000, -9999}, true},
        {"lower nodata", {4, 3, 263000, 5479000, 1000, -99999}, true},
        {"columns", {5, 3, 263000, 5479000, 1000, -9999}, false},
        {"rows", {4, 2, 263000, 5479000, 1000, -9999}, false},
        {"x", {4, 3, 263001, 5479000, 1000, -9999}, false},
        {"y", {4, 3, 263000, 5478999.5f, 1000, -9999}, false},
        {"cell size", {4, 3, 263000, 5479000, 999.99f, -9999}, false},
        {"higher nodata", {4, 3, 263000, 5479000, 1000, -9998}, false},
    };
    for (const Case& c : cases) {
        out.str("");
        const std::string path = BinaryFile("m.grd", c.header, values);
        float** g = m.NewGrid();
        // A code of 0 stands for a read that threw nothing. The five-column file would need 15
        // values and has 12, yet 24 is expected and not the 22 of a short file, so the measures
        // are checked before the cells.
        EXPECT_EQ(ThrownCode([&] { m.ReadGrid(path, g, 0, false, false); }), c.accepted ? 0 : 24) << c.what;
        EXPECT_EQ(out.str().find(" has not the specified grid measures") != std::string::npos, !c.accepted)
            << c.what;
    }

    out.str("");
    const std::string path = BinaryFile("columns.grd", {5, 3, 263000.5f, 5479000, 1000, -9999}, values);
    float** g = m.NewGrid();
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(path, g, 0, false, false); }), 24);
    // The report shows at most the last 35 characters of the path. In each pair below it the
    // model's value comes first and the file's second, as in "4 5" for the columns.
    const std::string tail = path.size() > 35 ? path.substr(path.size() - 35) : path;
    EXPECT_EQ(out.str(), path + " has not the specified grid measures (in grid_test)!\n"
                             "zones.grd " + tail + "\n"
                             "4 5\n"
                             "3 3\n"
                             "263000 263000\n"
                             "5.479e+06 5.479e+06\n"
                             "1000 1000\n"
                             "-9999 -9999\n");
}

// The model's own corner is fractional too: 4500.2 and 4500.7 both floor to 4500 and match, though
// the numbers differ. The last cell is checked to show that all 5000 values arrived.
TEST(GridFileCorner, FractionalCornersCompareByTheirFloor) {
    std::ostringstream out;
    GridModule m(&out, 100, 50);
    m.SetCorner(4500.2f, 200);
    ScratchDir dir;
    std::vector<float> header = {100.0f, 50.0f, 4500.7f, 200, 1000, -9999, 0, 0, 0, 0, 0, 0};
    const std::string path = dir.write("c.grd", FloatBytes(header) + FloatBytes(std::vector<float>(5000, 1.0f)));
    float** g = nullptr;
    m.ReadGrid(path, g, 0, true, false);
    m.Adopt(g);
    EXPECT_EQ(m.Header()[2], 4500);
    EXPECT_EQ(g[50][100], 1);
}

// The first attempt and five retries make six. Each of the first five failures announces a retry
// with the count going down from 5 to 1, and the sixth gives up with code 21.
TEST_F(GridFileTest, AMissingFileIsTriedSixTimes) {
    const std::string path = dir.file("missing.grd");
    float** g = nullptr;
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(path, g, 0, true, true); }), 21);
    std::string expected;
    for (int left = 5; left >= 1; --left)
        expected += "error opening " + path + ". Will try again in 200ms... (retriesleft = " +
                    std::to_string(left) + ")\n";
    expected += "still error opening " + path + " - no retry.\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(g, nullptr);
}

// 12 x 12 grid for the hole search; only the cells given are in the catchment.
class NodataRepairTest : public ::testing::Test {
protected:
    static constexpr int n = 12;
    // The working directory moves to the scratch directory because the repair log modell.log is
    // written to the current one. It is built from dir, so dir has to stay declared before it.
    NodataRepairTest() : cwd(dir.path()) {}
    void Zones(const std::vector<std::pair<int, int>>& inside) {
        std::vector<int> z(n * n, 0);
        for (auto [r, c] : inside) z[static_cast<std::size_t>((r - 1) * n + c - 1)] = 1;
        m.SetZones(z);
    }
    // A file of nodata (fileNodata) except the given cells.
    std::string File(const std::vector<std::tuple<int, int, float>>& cells, float fileNodata = -9999) {
        std::vector<float> v(n * n, fileNodata);
        for (auto [r, c, x] : cells) v[static_cast<std::size_t>((r - 1) * n + c - 1)] = x;
        std::vector<float> header = {n, n, 0, 0, 1000, fileNodata, 0, 0, 0, 0, 0, 0};
        return dir.write("h.grd", FloatBytes(header) + FloatBytes(v));
    }
    // The third argument 1 switches the search for holes on; the plain read tests pass 0.
    float** Read(const std::string& path) {
        float** g = nullptr;
        m.ReadGrid(path, g, 1, true, false);
        m.Adopt(g);
        return g;
    }
    std::string Log() { return ReadFile(dir.file("modell.log")); }

    ScratchDir dir;
    WorkingDirectory cwd;
    std::ostringstream out;
    GridModule m{&out, n, n};
};

// The order of the search decides, not the distance: for the hole at (10, 10) the diagonal
// neighbour (9, 9) loses to (11, 8), which is two columns away. In the log y is the row and x the
// column.
TEST_F(NodataRepairTest, HolesTakeTheFirstValueOfTheWideningSearch) {
    Zones({{10, 10}});
    const std::string path = File({{11, 8, 5}, {9, 9, 7}});
    float** g = Read(path);
    EXPECT_EQ(g[10][10], 5);  // (11, 8) is in the radius-1 region, (9, 9) is not
    EXPECT_EQ(g[11][8], -9999);  // outside the catchment
    EXPECT_EQ(Log(), "y: 10 x: 10  in " + path + " -9999.000000 replaced by 5.000000!\n"
                     "in " + path + ": 1 nodata values replaced!\n\n");

    std::filesystem::remove(dir.file("modell.log"));
    // Both cells lie outside radius 1 this time, and the 7 in the row above must be met before the
    // 1 at (12, 12).
    g = Read(File({{9, 9, 7}, {12, 12, 1}}));
    EXPECT_EQ(g[10][10], 7);  // radius 2: row 9 spans columns 9 to 11
}

TEST_F(NodataRepairTest, SearchOrderCases) {
    struct Case {
        const char* what;
        std::pair<int, int> hole;
        std::vector<std::tuple<int, int, float>> cells;
        float expected;
    };
    // The first two cases place two values at the same radius to fix which one wins. In the third,
    // (6, 3) is reached at radius 1 because the lower row starts at column 5 - 2 * 1 = 3. In the
    // last, (11, 1) lies exactly ten rows below the hole.
    const Case cases[] = {
        {"row above first", {5, 5}, {{4, 5, 1}, {5, 4, 2}}, 1},
        {"left before right", {5, 5}, {{5, 6, 3}, {5, 4, 2}}, 2},
        {"lower row widens to c-2d", {5, 5}, {{6, 3, 4}}, 4},
        {"hole in row 1 searches below", {1, 5}, {{2, 4, 6}}, 6},
        {"radius 10 is the last", {1, 1}, {{11, 1, 8}}, 8},
    };
    for (const Case& c : cases) {
        Zones({c.hole});
        float** g = Read(File(c.cells));
        EXPECT_EQ(g[c.hole.first][c.hole.second], c.expected) << c.what;
        // Frees entry 1 for the zone grid of the next case.
        m.UnregisterGrid(1);
    }
}

// Cells outside the catchment depend on whether a hole was found: the 9 at (1, 1) survives the
// first read, but becomes nodata in the second, where (3, 4) is filled from its left neighbour.
TEST_F(NodataRepairTest, WithoutHolesTheGridKeepsItsValuesOutside) {
    Zones({{3, 3}});
    // The file's own, lower nodata value becomes the model's.
    float** g = Read(File({{3, 3, 2}, {1, 1, 9}}, -99999));
    EXPECT_EQ(g[3][3], 2);
    EXPECT_EQ(g[1][1], 9);
    EXPECT_EQ(g[1][2], -9999);
    EXPECT_FALSE(std::filesystem::exists(dir.file("modell.log")) && !Log().empty());

    // One hole: the grid comes back with nodata outside the catchment.
    m.UnregisterGrid(1);
    Zones({{3, 3}, {3, 4}});
    g = Read(File({{3, 3, 2}, {1, 1, 9}}, -99999));
    EXPECT_EQ(g[3][4], 2);
    EXPECT_EQ(g[1][1], -9999);
}

TEST_F(NodataRepairTest, AHoleTooBigIsAnError) {
    // The only value is eleven rows and columns away from the hole, beyond the last radius of 10.
    // The message must reach both the output stream and the log, and no grid may be left behind.
    Zones({{12, 12}});
    const std::string path = File({{1, 1, 5}});
    float** g = nullptr;
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(path, g, 1, true, true); }), 25);
    EXPECT_EQ(g, nullptr);
    EXPECT_NE(out.str().find("... " + path + " checking nodata values and replace\n"), std::string::npos);
    EXPECT_NE(out.str().find("In " + path + " is a too big hole at x/y = 12/12\n!\n"), std::string::npos);
    EXPECT_EQ(Log(), "In " + path + " is a too big hole at x/y = 12/12\n!\n");
}

TEST_F(GridFileTest, LayeredRoundTrip) {
    // The number is the highest layer index, not a count: layers 0 to 2 make three floats per
    // cell, hence the factor 3 in the file size.
    const int L = 2;
    float*** a = m.matrix3d(1, 3, 1, 4, L);
    // Each value is different, such as 342.25 for layer 2 of cell (3, 4), so swapped rows, columns
    // or layers show up. The quarter is exact in a float.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= L; ++k) a[r][c][k] = static_cast<float>(100 * r + 10 * c + k) + 0.25f;
    const std::string path = dir.file("stack.grd");
    m.WriteLayeredGrid(path, a, L);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 48u + 4u * 12u * 3u);
    // A stack has zeros where a plain grid keeps its statistics, and its highest layer index in
    // the twelfth float.
    EXPECT_EQ(bytes.substr(0, 48), FloatBytes({4, 3, 263000, 5479000, 1000, -9999, 0, 0, 0, 0, 0, 2}));

    float*** back = nullptr;
    EXPECT_EQ(m.ReadLayeredGrid(path, back), L);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= L; ++k) EXPECT_EQ(back[r][c][k], a[r][c][k]);
    m.WriteLayeredGrid(dir.file("again.grd"), back, L);
    EXPECT_EQ(ReadFile(dir.file("again.grd")), bytes);
    m.free_matrix3d(back, 1, 3, 1, 4, L);
    m.free_matrix3d(a, 1, 3, 1, 4, L);
    EXPECT_EQ(out.str(), "reading " + path + " for grid_test...\n");
}

TEST_F(GridFileTest, LayeredReadRefusesPlainAndShortFiles) {
    float** g = Grid(values);
    const std::string plain = dir.file("plain.grd");
    // The twelfth float of this file is a standard deviation, about 1.29 for the counted cells 1,
    // 2, 4 and 3, and not a layer index.
    m.WriteGrid(plain, g);
    float*** a = nullptr;
    EXPECT_EQ(ThrownCode([&] { m.ReadLayeredGrid(plain, a); }), 22);
    EXPECT_EQ(a, nullptr);
    EXPECT_NE(out.str().find("error reading from " + plain), std::string::npos);

    out.str("");
    // With layers 0 and 1, the 12 values cover six cells, because the layers of one cell lie side
    // by side. The seventh cell, row 2 column 3, is the first one missing.
    const std::string cut = BinaryFile("cut.grd", {4, 3, 263000, 5479000, 1000, -9999, 0, 0, 0, 0, 0, 1},
                                       std::vector<float>(2 * 6, 1.0f));
    EXPECT_EQ(ThrownCode([&] { m.ReadLayeredGrid(cut, a); }), 22);
    EXPECT_NE(out.str().find("error reading grid " + cut + "at row 2, column 3\n"), std::string::npos);

    // Layered grids must match the model's corner exactly.
    out.str("");
    // The plain reader would floor this corner to 263000 and accept it.
    const std::string off = BinaryFile("off.grd", {4, 3, 263000.5f, 5479000, 1000, -9999, 0, 0, 0, 0, 0, 0},
                                       std::vector<float>(12, 1.0f));
    EXPECT_EQ(ThrownCode([&] { m.ReadLayeredGrid(off, a); }), 24);
    EXPECT_NE(out.str().find(off + " has not the specified grid measures (in grid_test)\n"), std::string::npos);

    out.str("");
    // Unlike the plain reader, the layered one gives up at the first failure, with code 26 and a
    // single message.
    EXPECT_EQ(ThrownCode([&] { m.ReadLayeredGrid(dir.file("none.grd"), a); }), 26);
    EXPECT_EQ(out.str(), "error opening " + dir.file("none.grd"));
}

TEST_F(GridFileTest, WritersReportFilesThatCannotBeOpened) {
    float** g = Grid(values);
    // The parent directories do not exist, so opening for writing has to fail. The two writers'
    // messages differ in the line end, and both are compared in full.
    const std::string path = dir.file("no/such/dir/x.grd");
    EXPECT_EQ(ThrownCode([&] { m.WriteGrid(path, g); }), 26);
    EXPECT_EQ(out.str(), "error opening " + path + "\n");
    out.str("");
    double** d = m.dmatrix(1, 3, 1, 4);
    EXPECT_EQ(ThrownCode([&] { m.WriteDoubleGrid(path, d); }), 26);
    EXPECT_EQ(out.str(), "error opening " + path);
    m.free_dmatrix(d, 1, 3, 1, 4);
}

// Does nothing; its address is what the test looks for as the installed handler.
void NoteInterrupt(int) {}

TEST_F(GridFileTest, CtrlCIsIgnoredWhileAFileIsWorkedOn) {
    SetInterruptHandler(NoteInterrupt);
    float** g = Grid(values);
    const std::string path = dir.file("s.grd");
    m.WriteGrid(path, g);
    EXPECT_EQ(test::CurrentSigintHandler(), NoteInterrupt);  // armed again after a write
    m.ReadGrid(path, g, 0, false, false);
    EXPECT_EQ(test::CurrentSigintHandler(), SIG_DFL);  // default action after a read
    // A null grid makes the read fail after the file was opened, which shows the state that an
    // exception leaves behind. The next successful write arms the handler again.
    float** none = nullptr;
    EXPECT_EQ(ThrownCode([&] { m.ReadGrid(path, none, 0, false, false); }), 22);
    EXPECT_EQ(test::CurrentSigintHandler(), SIG_IGN);  // a failure leaves it ignored

    float*** stack = m.matrix3d(1, 3, 1, 4, 1);
    m.WriteLayeredGrid(dir.file("l.grd"), stack, 1);
    EXPECT_EQ(test::CurrentSigintHandler(), NoteInterrupt);
    float*** back = nullptr;
    m.ReadLayeredGrid(dir.file("l.grd"), back);
    EXPECT_EQ(test::CurrentSigintHandler(), SIG_DFL);
    double** d = m.dmatrix(1, 3, 1, 4);
    m.WriteDoubleGrid(dir.file("d.grd"), d);
    EXPECT_EQ(test::CurrentSigintHandler(), NoteInterrupt);
    m.free_dmatrix(d, 1, 3, 1, 4);
    m.free_matrix3d(back, 1, 3, 1, 4, 1);
    m.free_matrix3d(stack, 1, 3, 1, 4, 1);
    // The signal action belongs to the whole process, so it is put back before other tests run.
    SetInterruptHandler(nullptr);
    ResetInterruptHandler();
}

// Long files, tokens across the reader's chunks and every number form that
// "%f" takes: each value must equal what the C library makes of its token.
TEST_F(GridFileTest, AsciiNumbersMatchTheCLibraryAcrossChunks) {
    const int cols = 1000, rows = 400;
    GridModule big(&out, cols, rows);
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(7);
    std::string text = "ncols 1000\nnrows 400\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    std::vector<std::string> tokens;
    // Signs, a hexadecimal number, missing digits before or after the point, and the limits of
    // float. 16777217 is 2^24 + 1, which no float holds, so the rounding must agree as well.
    const char* fixed[] = {"+5", "-0", "0x1p3", "1e-3", "-9999", "7.", ".25", "3.4028235e38", "1e-45", "2.5E+2",
                           "0.000000000000000000000000000000000000000000000000000000000000000000000123456789",
                           "123456789012", "16777217", "0.30000001192092896"};
    char buf[64];
    for (int i = 0; i < cols * rows; ++i) {
        const double x = std::uniform_real_distribution<double>(-5000, 5000)(rng);
        switch (rng() % 6) {
            case 0: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(x)); break;
            case 1: std::snprintf(buf, sizeof buf, "%.2f", x); break;
            case 2: std::snprintf(buf, sizeof buf, "%.7g", x / 1000); break;
            case 3: std::snprintf(buf, sizeof buf, "%.9e", x); break;
            case 4: std::snprintf(buf, sizeof buf, "%.12f", x); break;
            default: std::snprintf(buf, sizeof buf, "%s", fixed[rng() % (sizeof fixed / sizeof *fixed)]); break;
        }
        tokens.emplace_back(buf);
        text += buf;
        // About one separator in nine is a line end with a tab and a blank, so lines break in the
        // middle of rows and tokens shift against the chunk borders.
        text += (rng() % 9 == 0) ? "\r\n\t " : (i % cols == cols - 1 ? "\n" : " ");
    }
    const std::string path = dir.write("big.asc", text);
    // The bound is 3145728 bytes; a smaller text might not cross enough chunk borders to prove
    // anything.
    ASSERT_GT(text.size(), 3u << 20);
    float** g = nullptr;
    big.ReadGrid(path, g, 0, true, false);
    big.Adopt(g);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            const std::string& t = tokens[static_cast<std::size_t>((r - 1) * cols + c - 1)];
            // Converted straight to float, since a detour through double can round twice and
            // differ in the last bit.
            const float expected = std::strtof(t.c_str(), nullptr);
            // Bytes are compared because == would take -0 and 0 for equal.
            ASSERT_EQ(FloatBytes({g[r][c]}), FloatBytes({expected})) << t << " at " << r << "/" << c;
        }
    }
}

// The example catchment's terrain, read as ASCII and through a binary copy.
TEST(GridFileExample, LuxembourgTerrainSurvivesABinaryCopy) {
    ScratchDir dir;
    WorkingDirectory cwd(dir.path());  // the repair records go to modell.log
    std::ostringstream out;
    GridModule m(&out, 62, 87);
    m.SetCorner(263000, 5479000);
    const std::string zonesPath = test::SourceDir() + "/examples/zones.asc";
    // The example's terrain has a height in every canton cell; three cells
    // inside the country lose theirs, for the fill to repair.
    std::istringstream source(ReadFile(test::SourceDir() + "/examples/elevation.asc"));
    std::ostringstream copy;
    std::string word;
    // Twelve words are the six header labels with their numbers; each pair goes on a line of its
    // own.
    for (int i = 0; i < 12; ++i) {
        source >> word;
        copy << word << (i % 2 ? "\n" : " ");
    }
    for (std::size_t i = 0; source >> word; ++i) {
        const std::size_t row = i / 62 + 1, col = i % 62 + 1;
        // Two holes side by side and one alone. The index counts from 0, so (41, 31) is word 40 *
        // 62 + 30 = 2510 after the header.
        const bool hole = (row == 41 && (col == 31 || col == 32)) || (row == 50 && col == 20);
        copy << (hole ? "-9999" : word) << (col == 62 ? "\n" : " ");
    }
    const std::string elevationPath = dir.write("elevation.asc", copy.str());

    // An independent parse of the elevation file.
    std::istringstream text(ReadFile(elevationPath));
    for (int i = 0; i < 12; ++i) text >> word;
    std::vector<float> expected;
    float v;
    while (text >> v) expected.push_back(v);
    ASSERT_EQ(expected.size(), 62u * 87u);

    float** zones = nullptr;
    m.ReadGrid(zonesPath, zones, 0, true, false);
    m.Adopt(zones);
    // The zone grid has to be at entry 1 before the elevation is read with the repair on, because
    // a nodata cell counts as a hole only inside the catchment.
    m.RegisterGrid(1, zonesPath, zones, nullptr, 1, "[zone_grid]", 0);
    float** elevation = nullptr;
    m.ReadGrid(elevationPath, elevation, 1, true, false);
    m.Adopt(elevation);
    int inside = 0;
    for (int r = 1; r <= 87; ++r) {
        for (int c = 1; c <= 62; ++c) {
            const float e = expected[static_cast<std::size_t>((r - 1) * 62 + c - 1)];
            if (zones[r][c] > -9999) {
                ++inside;
                // The three blanked cells are still -9999 in the independent parse and have no
                // expected height, so they are passed over.
                if (e != -9999) {
                    EXPECT_EQ(elevation[r][c], e) << r << "/" << c;
                }
            }
        }
    }
    // Without enough cells inside, the loop above would pass without comparing anything.
    EXPECT_GT(inside, 2000);
    EXPECT_NE(ReadFile(dir.file("modell.log")).find(" nodata values replaced!\n\n"), std::string::npos);

    m.WriteGrid(dir.file("elevation.grd"), elevation);
    float** back = nullptr;
    m.ReadGrid(dir.file("elevation.grd"), back, 0, true, false);
    m.Adopt(back);
    // Writing may blank cells of the caller's grid, so the copy is compared with the elevation as
    // it stands after the write.
    for (int r = 1; r <= 87; ++r)
        for (int c = 1; c <= 62; ++c) ASSERT_EQ(back[r][c], elevation[r][c]);
    EXPECT_GT(m.Header()[6], 2000);  // cells counted
    EXPECT_GT(m.Header()[8], 400);   // highest point above 400 m
}

}  // namespace
}  // namespace tamsel
