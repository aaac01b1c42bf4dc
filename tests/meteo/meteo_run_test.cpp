// Runs of the program with one meteorological variable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

// The whole program is run, so both Control functions append a short section for each of these
// modules besides that of the variable.
const char* kModules[] = {"radiation_correction", "evapotranspiration", "snow_model",    "interception_model",
                          "SiltingUpModel",       "unsatzon_model",     "SurfaceRoutingModel", "irrigation",
                          "groundwater_flow",     "routing_model"};

// A control file with "temperature" read by the given method from the
// station rows given (dated 1.1.2004 from hour 0).
std::string Control(const test::ScratchDir& dir, int method, const std::string& rows) {
    // The last cell is nodata, which leaves five cells inside the catchment.
    const std::string grid = test::AsciiGrid({{1, 2, 3}, {4, 5, -9999}});
    const std::string ones = test::AsciiGrid({{1, 1, 1}, {1, 1, 1}});
    dir.write("zones.asc", grid);
    dir.write("ones.asc", ones);
    // Five header lines as in StationText: title, altitudes, x, y and a fifth line, then the rows
    // of the caller. Two stations are described, so each row needs two values after its date.
    dir.write("t.txt", "temperature\nYY MM DD HH 300 400\nYY MM DD HH 1500 2500\nYY MM DD HH 3000 2000\nline 5\n" +
                           rows);
    test::ControlSections s;
    s.meteoCount = "1\n";
    s.meteoNames = "temperature\n";
    std::string c = s.Text();
    for (const char* m : kModules) c += std::string("[") + m + "]\n0\n60\n";
    // The values stand in the order of MeteoSection::Text: method, station file, regression file,
    // result grid, write code, scaling, statistics, nodata, weight, fraction, maximum distance,
    // slope, ratio, four limits and the scenario switch.
    c += "[temperature]\n" + std::to_string(method) + "\nt.txt\nnone.reg\nt.asc\n0\n1\nt.sta 0\n9999\n2\n0.5\n1e5\n"
         "0\n1\n-100\n-100\n100\n100\n0\n";
    return c;
}

// Declared ahead because the bilinear test uses it before its definition further down.
std::vector<float> ReadGridCells(const std::string& path, int cells);

TEST(MeteoRun, BilinearMeshMethodRunsToTheEndOfItsData) {
    // Four stations around the 2 x 3 grid, 3000 m apart east-west and 2000 m
    // north-south; a linear field is reproduced at every cell's corner
    // coordinates.
    test::ScratchDir dir;
    // Control also writes a t.txt with two stations. The four-station file below must therefore be
    // written after this call, or it would be replaced.
    std::string control = Control(dir, 5, "");
    // The searched text is nine characters long, line ends included. Write code 0 becomes 2, with
    // which the run leaves one grid per hour for the test to read back.
    control.replace(control.find("\nt.asc\n0\n"), 9, "\nt.asc\n2\n");
    dir.write("a.cntrl", control);
    // The stations are listed south-west, south-east, north-west, north-east. Their rectangle
    // encloses all the cell corners, x 1000 to 3000 and y 2000 to 3000, so no value has to be
    // extrapolated.
    const double xs[4] = {500, 3500, 500, 3500}, ys[4] = {1500, 1500, 3500, 3500};
    // At x 1000, y 3000 and hour 0 this gives 1 + 1 + 6 = 8. The station values, such as 1 + 0.5 +
    // 3 = 4.5, need few decimals, so std::to_string loses nothing, and all stay below the upper
    // limit of 100.
    auto field = [](double x, double y, int h) { return 1 + 0.001 * x + 0.002 * y + h; };
    std::string rows;
    for (int h = 0; h < 2; ++h) {
        rows += "2004 1 1 " + std::to_string(h);
        for (int k = 0; k < 4; ++k) rows += " " + std::to_string(field(xs[k], ys[k], h));
        rows += "\n";
    }
    dir.write("t.txt", "temperature\nYY MM DD HH 300 300 300 300\nYY MM DD HH 500 3500 500 3500\n"
                       "YY MM DD HH 1500 1500 3500 3500\nline 5\n" + rows);
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("avg. horizontal distance: 3000 m\navg. vertical   distance: 2000 m\n"
                            "choosing look-up-stations..." + std::string(2, '.') + "\n"),
              std::string::npos)
        << r.output;
    for (int h = 0; h < 2; ++h) {
        // The name is built from month, day and a three-digit hour: t_0101.000 for hour 0 and
        // t_0101.001 for hour 1.
        const std::vector<float> g = ReadGridCells(dir.file("t_0101.00" + std::to_string(h)), 6);
        for (int row = 1; row <= 2; ++row) {
            for (int c = 1; c <= 3; ++c) {
                const float v = g[static_cast<std::size_t>((row - 1) * 3 + c - 1)];
                // This is the nodata cell of the zone grid, which must come out as nodata although
                // the stations surround it.
                if (row == 2 && c == 3) {
                    EXPECT_EQ(v, -9999.0f);
                    continue;
                }
                // Lower-left corners: x 1000, 2000, 3000; y 3000 (row 1), 2000.
                EXPECT_NEAR(v, field(1000.0 * c, 2000.0 + 1000.0 * (2 - row), h), 1e-5) << h << " " << row << "," << c;
            }
        }
    }
}

// The grid and station files are written as for a normal run, so the method number is what stops
// the program. The code must show both in the text and as the exit status of the process.
TEST(MeteoRun, MethodOutsideTheRangeAbortsWith53) {
    test::ScratchDir dir;
    dir.write("a.cntrl", Control(dir, 10, "2004 1 1 0 1.5 2.5\n"));
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    EXPECT_NE(r.output.find("error! interpolation method has to range from 1..9 (here: 10)\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Program aborted with exit code 53\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 53);
}

// The only row is used up by the start date, so the data are at their end when the first step asks
// for more. That is no error: the run must say so, finish normally and return 0.
TEST(MeteoRun, DataHoldingOnlyTheStartRowEndBeforeTheFirstStep) {
    test::ScratchDir dir;
    dir.write("a.cntrl", Control(dir, 1, "2004 1 1 0 1.5 2.5\n"));
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    const std::size_t end = r.output.find("meteorological data end at 1.1.2004 0 h, before the end of the model time");
    ASSERT_NE(end, std::string::npos) << r.output;
    // Searching again from one character further shows that the message is printed once and not
    // repeated at every later step.
    EXPECT_EQ(r.output.find("meteorological data end at", end + 1), std::string::npos) << r.output;
    // The search starts at the position of the first message, which fixes the order of the two.
    EXPECT_NE(r.output.find("reached end of simulation sucessfully\n", end), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

// A 3 x 4 catchment of three zones, lower-left corner (1000, 2000), cells of
// 1000 m; three stations off the cell corners with three hourly rows.
struct Fixture {
    // Static constants, so that array sizes and the helpers X and Y can use them without an
    // object.
    static constexpr int kRows = 3, kCols = 4;
    // Zones 1 and 2 have four cells each and zone 3 has three; the last cell is nodata, which
    // leaves eleven inside.
    const std::vector<std::vector<float>> zones = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 3, -9999}};
    struct St {
        double x, y;
    };
    const std::vector<St> stations = {{1300, 2400}, {2700, 4100}, {4600, 2900}};
    // Indexed by hour first, then by station in the order of the list above.
    const std::vector<std::vector<double>> rows = {{1.5, 2.5, 4}, {3, 1, 2}, {0.5, 7, 3}};

    std::string StationFile() const {
        std::ostringstream s;
        s << "three stations\nYY MM DD HH 300 400 500\nYY MM DD HH";
        for (const St& st : stations) s << " " << st.x;
        s << "\nYY MM DD HH";
        for (const St& st : stations) s << " " << st.y;
        s << "\nline 5\n";
        for (std::size_t h = 0; h < rows.size(); ++h) {
            s << "2004 1 1 " << h;
            for (double v : rows[h]) s << " " << v;
            s << "\n";
        }
        return s.str();
    }
    // The control file with the given variables, each (name, section values).
    std::string Control(const test::ScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& vars,
                        const std::string& outputInterval = "24\n0\n1\n60\n") const {
        // Writes the zone grid and the station file into the directory as well, so the files named
        // in the sections exist before the program starts.
        dir.write("zones.asc", test::AsciiGrid(zones));
        dir.write("st.txt", StationFile());
        test::ControlSections s;
        // Four lines in one string; the second is the switch for messages that the search radius
        // test sets to 0 or 1.
        s.outputInterval = outputInterval;
        s.meteoCount = std::to_string(vars.size()) + "\n";
        for (const auto& v : vars) s.meteoNames += v.first + "\n";
        std::string c = s.Text();
        for (const char* m : kModules) c += std::string("[") + m + "]\n0\n60\n";
        for (const auto& v : vars) c += "[" + v.first + "]\n" + v.second;
        return c;
    }
    // Map coordinates of a cell's lower-left corner.
    static double X(int c) { return 1000.0 + (c - 1) * 1000.0; }
    // Rows count from the north: row 1 has its lower edge at 4000 and row 3 at 2000.
    static double Y(int r) { return 2000.0 + (kRows - r) * 1000.0; }
    // Rows and columns are counted from 1 as in the model, while the nested vector starts at 0.
    bool Inside(int r, int c) const { return zones[r - 1][c - 1] > -9999; }
};

// Reads a binary grid: twelve floats of header, then the cells row by row from the north. For a 2
// x 3 grid that is (12 + 6) * 4 = 72 bytes. A file of another size is reported as a failure and
// yields zeros.
std::vector<float> ReadGridCells(const std::string& path, int cells) {
    const std::string bytes = test::ReadFile(path);
    std::vector<float> v(static_cast<std::size_t>(cells));
    // EXPECT_EQ does not leave the function, so the size is tested again before memcpy to keep it
    // from reading past the end of the bytes.
    EXPECT_EQ(bytes.size(), (12 + v.size()) * sizeof(float)) << path;
    if (bytes.size() == (12 + v.size()) * sizeof(float))
        std::memcpy(v.data(), bytes.data() + 12 * sizeof(float), v.size() * sizeof(float));
    return v;
}

// Tab-separated rows of a statistics file after its three header lines.
std::vector<std::vector<double>> StatisticsRows(const std::string& path) {
    // Each line is read up to the first word that is not a number, so callers must check the
    // length of a row before they index into it.
    std::istringstream in(test::ReadFile(path));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::vector<double> v;
        double x;
        while (l >> x) v.push_back(x);
        rows.push_back(v);
    }
    return rows;
}

// Two variables share one run: temperature is checked through its hourly grids and its statistics
// file, precipitation through the grids written at the end. The expected numbers are worked out
// here from station positions and rows, independently of the program.
TEST(MeteoRun, InverseDistanceGridsStatisticsAndTheEndOfShortData) {
    const Fixture f;
    test::ScratchDir dir;
    const std::string tail = "0\n1\n-100\n-100\n100\n100\n0\n";
    // With a maximum distance of 1e5 m all stations reach every cell of this small grid, so the
    // sums below need no check of the distance.
    dir.write("a.cntrl",
              f.Control(dir, {{"temperature", "1\nst.txt\nnone.reg\nt.asc\n2\n1\nt.sta 2001\n9999\n2\n0.5\n1e5\n0\n1\n" +
                                                 std::string("-100\n-100\n100\n100\n0\n")},
                             {"precipitation", "4\nst.txt\nnone.reg\np.asc\n13\n1\np.sta 0\n9999\n2\n0.5\n1e5\n" + tail}}));
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::size_t end = r.output.find("meteorological data end at 1.1.2004 2 h, before the end of the model time");
    EXPECT_NE(end, std::string::npos) << r.output;
    // Both variables run out of data at the same hour, yet the message must come just once.
    EXPECT_EQ(r.output.find("meteorological data end at", end + 1), std::string::npos) << r.output;

    const auto stats = StatisticsRows(dir.file("t.sta"));
    // An ASSERT, because the loop below indexes the rows for hours 0 to 2.
    ASSERT_EQ(stats.size(), 3u) << test::ReadFile(dir.file("t.sta"));
    std::vector<double> sums(Fixture::kRows * Fixture::kCols, 0.0), lastValues(sums);
    for (int h = 0; h < 3; ++h) {
        char name[32];
        std::snprintf(name, sizeof name, "t_0101.%03d", h);
        const std::vector<float> g = ReadGridCells(dir.file(name), Fixture::kRows * Fixture::kCols);
        // Indexed by zone code; element 0 stays unused.
        double zoneSum[4] = {}, zoneCells[4] = {};
        for (int row = 1; row <= Fixture::kRows; ++row) {
            for (int c = 1; c <= Fixture::kCols; ++c) {
                const float v = g[static_cast<std::size_t>((row - 1) * Fixture::kCols + c - 1)];
                if (!f.Inside(row, c)) {
                    EXPECT_EQ(v, -9999.0f);
                    continue;
                }
                // Inverse distance weighting with exponent 2, so the weight is one over the
                // squared distance. For cell (3,1) the squares are 250000, 7300000 and 13770000,
                // and the values 1.5, 2.5 and 4 of hour 0 give about 1.576. No station lies on a
                // corner, so there is no division by zero.
                double sw = 0, swv = 0;
                for (std::size_t k = 0; k < f.stations.size(); ++k) {
                    const double d2 = std::pow(f.stations[k].x - Fixture::X(c), 2) +
                                      std::pow(f.stations[k].y - Fixture::Y(row), 2);
                    sw += 1 / d2;
                    swv += f.rows[static_cast<std::size_t>(h)][k] / d2;
                }
                // The tolerance is relative because the grid holds floats.
                EXPECT_NEAR(v, swv / sw, 1e-6 * std::fabs(swv / sw)) << name << " " << row << "," << c;
                const int z = static_cast<int>(f.zones[row - 1][c - 1]);
                zoneSum[z] += v;
                zoneCells[z] += 1;
                // Nearest station for the precipitation's sum.
                std::size_t nearest = 0;
                // The strict comparison keeps the earlier station if two are equally near. Cell
                // (3,1) takes station 1, so its sum over the three hours is 1.5 + 3 + 0.5 = 5.
                for (std::size_t k = 1; k < f.stations.size(); ++k)
                    if (std::hypot(f.stations[k].x - Fixture::X(c), f.stations[k].y - Fixture::Y(row)) <
                        std::hypot(f.stations[nearest].x - Fixture::X(c), f.stations[nearest].y - Fixture::Y(row)))
                        nearest = k;
                sums[static_cast<std::size_t>((row - 1) * Fixture::kCols + c - 1)] +=
                    f.rows[static_cast<std::size_t>(h)][nearest];
                // Overwritten each hour, so after the loop it holds the values of hour 2.
                lastValues[static_cast<std::size_t>((row - 1) * Fixture::kCols + c - 1)] =
                    f.rows[static_cast<std::size_t>(h)][nearest];
            }
        }
        // Date, the three zone means and the catchment mean.
        ASSERT_EQ(stats[static_cast<std::size_t>(h)].size(), 8u);
        // Four date columns, three zones and the catchment make eight. Column 3 is the hour and
        // column 3 + z belongs to zone z.
        EXPECT_EQ(stats[static_cast<std::size_t>(h)][3], h);
        // The tolerance of 0.0005 is half a unit of the third decimal, enough for a mean rounded
        // to three decimals.
        for (int z = 1; z <= 3; ++z)
            EXPECT_NEAR(stats[static_cast<std::size_t>(h)][static_cast<std::size_t>(3 + z)], zoneSum[z] / zoneCells[z],
                        0.0005 + 1e-9)
                << "hour " << h << " zone " << z;
    }
    // End-of-run outputs of the precipitation at the last date of the data:
    // the grid of that step and the sum over the three steps.
    const std::vector<float> last = ReadGridCells(dir.file("p.asc"), Fixture::kRows * Fixture::kCols);
    const std::vector<float> sum = ReadGridCells(dir.file("p.sum"), Fixture::kRows * Fixture::kCols);
    for (int row = 1; row <= Fixture::kRows; ++row)
        for (int c = 1; c <= Fixture::kCols; ++c)
            if (f.Inside(row, c)) {
                const std::size_t i = static_cast<std::size_t>((row - 1) * Fixture::kCols + c - 1);
                EXPECT_FLOAT_EQ(last[i], lastValues[i]) << row << "," << c;
                EXPECT_FLOAT_EQ(sum[i], sums[i]) << row << "," << c;
            }
}

TEST(MeteoRun, NoStationLinesForTheSwitchButNeverForIrrigationAmounts) {
    const Fixture f;
    // The maximum distance is 800 m here, short enough that some cells have no station within
    // reach.
    const std::string section = "1\nst.txt\nnone.reg\nx.asc\n0\n1\nx.sta 0\n9999\n2\n0.5\n800\n0\n1\n"
                                "-100\n-100\n100\n100\n0\n";
    // Counts with the same corner coordinates as the model. Five of the eleven inside cells have a
    // station within 800 m, for example (3,1) at 500 m, so six remain.
    int outOfReach = 0;
    for (int row = 1; row <= Fixture::kRows; ++row) {
        for (int c = 1; c <= Fixture::kCols; ++c) {
            bool near = false;
            for (const auto& s : f.stations) near = near || std::hypot(s.x - Fixture::X(c), s.y - Fixture::Y(row)) <= 800;
            if (f.Inside(row, c) && !near) ++outOfReach;
        }
    }
    // Without a cell out of reach the test would prove nothing, as zero lines would be right for
    // both settings of the switch.
    ASSERT_GT(outOfReach, 0);
    for (const char* messages : {"0", "1"}) {
        test::ScratchDir dir;
        dir.write("a.cntrl", f.Control(dir, {{"temperature", section}, {"irrigation_amounts", section}},
                                       std::string("24\n") + messages + "\n1\n60\n"));
        const auto r = test::RunTamsel("a.cntrl", dir.path().string());
        EXPECT_EQ(r.status, 0) << r.output;
        int lines = 0;
        // Moving on by one character from each hit counts all the occurrences.
        for (std::size_t p = r.output.find("no station within the specified search radius!\n"); p != std::string::npos;
             p = r.output.find("no station within the specified search radius!\n", p + 1))
            ++lines;
        // Three steps times six cells make 18 lines. Both variables use the same section, so 36
        // lines would mean that irrigation_amounts had printed them too.
        EXPECT_EQ(lines, messages[0] == '1' ? 3 * outOfReach : 0) << r.output;
        if (messages[0] == '1') {
            // The coordinates are those of the lower-left corner of cell (1,1), the north-western
            // one.
            EXPECT_NE(r.output.find("bei x=1000, y=4000 no station within the specified search radius!\n"),
                      std::string::npos)
                << r.output;
        }
    }
}

}  // namespace
}  // namespace tamsel
