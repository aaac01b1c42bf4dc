/*
 * Exercises a meteorological variable from its control section to the end of its data: set-up,
 * stepping through rows, year and date rules, scenarios, release and the reporting of faults. A
 * test writes its inputs into a MeteoWorld, builds the variable and compares the returned code
 * with the messages in the world's stream. Reading goes on through ReadNextStep, after which date,
 * values and end flag are examined. Faults of the set-up come back as a code from Build, those of
 * a later row are thrown by ReadNextStep. A variable that was built is released while its world
 * still exists. The last test treats the section of the precipitation correction alike.
 */
#include "meteo/meteoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "tests/control/settings_fixture.h"
#include "tests/meteo/meteo_fixture.h"

namespace tamsel {
namespace {

using test::MeteoSection;
using test::MeteoWorld;
using test::Station;
using test::StationText;

// Station 2 lies 1000 m east and station 3 lies 2000 m north of station 1. The variable numbers
// stations from 1, so the first entry here is its station 1.
const std::vector<Station> kThree = {{300, 0, 0}, {400, 1000, 0}, {500, 0, 2000}};

// Reports a missing text but does not stop the test. Callers pass the last position on as from, so
// that a chain of calls also checks the order of the messages.
std::size_t Find(const std::string& text, const std::string& what, std::size_t from = 0) {
    const std::size_t p = text.find(what, from);
    EXPECT_NE(p, std::string::npos) << "missing: " << what << "\nin:\n" << text;
    return p;
}

TEST(MeteoVariable, StationSetUpPrintsItsStepsAndClipsValuesOutsideTheBound) {
    MeteoWorld w;
    const std::string file =
        w.Write("stations.txt", StationText(kThree, {{"1.5", "1e6", "-2.25"}, {"2", "3", "4"}}, 2));
    MeteoSection s;
    // The count stands behind the file name on the same line and must match the two columns that
    // StationText was asked to write; otherwise the words c0 and c1 would be taken for values.
    s.stationLines = {file + "   AdditionalColumns=2   stations with two extra columns"};
    s.statistics = w.Path("t.sta") + " 2001";
    int code = 0;
    const MeteoArgs args = w.Args(s.Text("temperature"));
    auto m = w.Build(args, &code);
    ASSERT_EQ(code, 0) << w.out.str();
    const std::string o = w.out.str();
    // The header of the statistics file repeats weighting, maximum distance, control file and
    // additional columns, so it shows that these were read from their right places.
    EXPECT_NE(test::ReadFile(w.Path("t.sta"))
                  .find("temperature interpolated with idw from " + file + ", zones from " + w.Path("zones.asc") +
                        ", weighting =  2.0,  maxentf =   100000, control file " + args.controlFile +
                        ", additional columns: 2"),
              std::string::npos)
        << test::ReadFile(w.Path("t.sta"));
    std::size_t p = Find(o, "file meteoint, compiled at ");
    p = Find(o, "reading station description for temperature from " + file + " ... (3) Stationen \n", p);
    p = Find(o, "looking for starting date 1.1.2004 for temperature in " + file + "\n", p);
    p = Find(o, "calculating average horizontal and vertical distance to the next station...\n", p);
    // Only station 1 has a neighbour eastwards (1000 m); stations 1 and 2 have
    // one northwards (2000 m and the diagonal to station 3).
    std::ostringstream distances;
    // Built with a stream so that the numbers get the usual six significant digits: the mean of
    // 2000 and 2236.07 is printed as 2118.03.
    distances << "avg. horizontal distance: " << 1000.0 << " m\navg. vertical   distance: "
              << (2000.0 + std::sqrt(1000.0 * 1000.0 + 2000.0 * 2000.0)) / 2 << " m\n";
    Find(o, distances.str(), p);
    EXPECT_DOUBLE_EQ(m->MeanDistanceEast(), 1000.0);
    EXPECT_DOUBLE_EQ(m->MeanDistanceNorth(), (2000.0 + std::sqrt(5.0e6)) / 2);

    const StationFile& st = m->Station(0);
    EXPECT_EQ(st.additionalColumns, 2);
    ASSERT_EQ(st.count, 3);
    // Stations are counted from 1: altitude[3] belongs to the third entry of kThree.
    EXPECT_EQ(st.altitude[3], 500);
    EXPECT_EQ(st.x[2], 1000);
    EXPECT_EQ(st.y[3], 2000);
    EXPECT_EQ(st.values[1], 1.5);
    EXPECT_EQ(st.values[2], -10000.0);  // 1e6 lies outside [-9999, 9999]
    EXPECT_EQ(st.values[3], -2.25);
    long h, d, mo, y;
    // The date is returned as hour, day, month, year, the reverse of the column order in the
    // files.
    m->GetActualDate(&h, &d, &mo, &y);
    EXPECT_EQ(std::vector<long>({h, d, mo, y}), std::vector<long>({0, 1, 1, 2004}));

    // The result grid is registered under the variable's name, filled with nodata.
    const int r = m->ResultGridIndex();
    EXPECT_EQ(w.table[r].internal_name, "temperature");
    EXPECT_EQ(w.table[r].file_name, "result.asc");
    // Row 2, column 3 is the last cell, so the fill has reached the end of the grid.
    EXPECT_EQ(w.table[r].data[2][3], -9999.0f);
    m->FreeMemory();
}

// The first two stations have their next northern neighbour at 1000 m and 2000 m, and the third
// has none and is left out, hence 1500. Eastwards no station contributes, and the mean is reported
// as -9999.
TEST(MeteoVariable, MeanDistanceIsMinus9999WithoutNeighbours) {
    MeteoWorld w;
    // Stations on one north-south line: nobody has an eastern neighbour.
    w.Write("stations.txt", StationText({{1, 0, 0}, {1, 0, 1000}, {1, 0, 3000}}, {{"1", "2", "3"}}));
    MeteoSection s;
    s.stationLines = {w.Path("stations.txt")};
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    EXPECT_EQ(m->MeanDistanceEast(), -9999);
    EXPECT_DOUBLE_EQ(m->MeanDistanceNorth(), (1000.0 + 2000.0) / 2);
    EXPECT_NE(w.out.str().find("avg. horizontal distance: -9999 m\navg. vertical   distance: 1500 m\n"),
              std::string::npos);
    m->FreeMemory();
}

// Faults of the section and of the inputs, each with its code and message.
TEST(MeteoVariable, BadSectionsAndInputsFailWithTheirCodes) {
    // The control text comes from a function, not a string, because it contains paths that exist
    // only once the world has been created. The function may also change the world, as the case
    // with the start date does.
    struct Case {
        const char* what;
        std::function<std::string(MeteoWorld&)> control;  // writes the files, returns the control text
        int code;
        std::string message;
    };
    // StationText without rows gives just the five header lines; raw text is appended to them so
    // that a row can be malformed.
    auto stations = [](MeteoWorld& w, const std::string& rows) {
        return w.Write("stations.txt", StationText(kThree, {}) + rows);
    };
    auto section = [](int method, const std::string& file) {
        MeteoSection s;
        s.method = method;
        s.stationLines = {file};
        return s;
    };
    const std::vector<Case> cases = {
        {"method 10",
         [&](MeteoWorld& w) { return section(10, stations(w, "2004 1 1 0 1 2 3\n")).Text("temperature"); }, 53,
         "error! interpolation method has to range from 1..9 (here: 10)\n"},
        {"method 0",
         [&](MeteoWorld& w) { return section(0, stations(w, "2004 1 1 0 1 2 3\n")).Text("temperature"); }, 53,
         "error! interpolation method has to range from 1..9 (here: 0)\n"},
        {"start date between two rows",
         [&](MeteoWorld& w) {
             // Hour 1 falls between the rows of hours 0 and 2. It must be set here, before Build
             // copies it into the arguments.
             w.startHour = 1;
             return section(1, stations(w, "2004 1 1 0 1 2 3\n2004 1 1 2 1 2 3\n")).Text("temperature");
         },
         51, "dosnt contain date 1.1.2004, hour 1(feof)!\n"},
        {"value that is not a number",
         [&](MeteoWorld& w) { return section(1, stations(w, "2004 1 1 0 1 x2 3\n")).Text("temperature"); }, 49,
         ", line 6: \"x2\" is not a number\n"},
        {"row with too few values after the start",
         [&](MeteoWorld& w) {
             // The start row is complete, so the set-up succeeds with code 0; the row of hour 1
             // lacks its third value and is examined after the build.
             auto m = section(1, stations(w, "2004 1 1 0 1 2 3\n2004 1 1 1 1 2\n"));
             return m.Text("temperature");
         },
         0, ""},
        {"missing station file",
         [&](MeteoWorld& w) { return section(1, w.Path("absent.txt")).Text("temperature"); }, 49,
         "\nerror opening " },
        {"missing station file line",
         [&](MeteoWorld&) { return std::string("[temperature]\n1\n"); }, 49,
         "error reading station data file name nr. 0 for interpolation of temperature\n"},
        {"missing section", [&](MeteoWorld&) { return std::string("[humidity]\n1\n"); }, 17,
         "error in control file, [temperature](EOF)not found!\n"},
        {"regression start date missing",
         [&](MeteoWorld& w) {
             // Method 2 takes its data from the regression file, so the station file named here
             // does not need to exist. The only row is for hour 5, while the model starts at hour
             // 0.
             MeteoSection s = section(2, "unused.txt");
             s.regressionLines = {w.Write("r.txt", "jr mo header\n2004 1 1 5 1 0 0 0 0 0 0 0 0 0 0\n")};
             return s.Text("temperature");
         },
         51, ", date 1.1.2004, 0. h not found!\n"},
        {"scenario value unreadable",
         [&](MeteoWorld& w) {
             // Switch, method and number of rows come first, then one row of fourteen values whose
             // sixth cannot be read as a number.
             MeteoSection s = section(1, stations(w, "2004 1 1 0 1 2 3\n"));
             s.scenario = "1\n1\n1\n0 0 1 2 3 x 5 6 7 8 9 10 11 12";
             return s.Text("temperature");
         },
         48, "\nerror! scenario-data row 1, column 6 in temperature: read error!"},
        {"scenarios without rows",
         [&](MeteoWorld& w) {
             // Scenarios are switched on with method 2, but the number of rows is zero.
             MeteoSection s = section(1, stations(w, "2004 1 1 0 1 2 3\n"));
             s.scenario = "1\n2\n0";
             return s.Text("temperature");
         },
         17, "error in the control file: [temperature] uses scenarios (SzenUse 1) but gives no scenario-data rows "
             "(SzenNum 0)\n"},
    };
    // Each case gets a world of its own, so that no grid or message of an earlier case can
    // influence the result.
    for (const Case& c : cases) {
        MeteoWorld w;
        // Has to run before Build: it writes the input files and can change the start date.
        const std::string text = c.control(w);
        int code = 0;
        auto m = w.Build(text, &code);
        EXPECT_EQ(code, c.code) << c.what << "\n" << w.out.str();
        if (!c.message.empty()) {
            EXPECT_NE(w.out.str().find(c.message), std::string::npos) << c.what << "\n" << w.out.str();
        }
        if (c.code != 0) {
            // A failed variable leaves nothing registered behind.
            for (int i = 6; i < 10; ++i) EXPECT_TRUE(w.table[i].internal_name.empty()) << c.what;
        }
        // Only the case with code 0 gets here; the others threw in the constructor and left a null
        // pointer.
        if (m) {
            // The short row shows when it is read.
            EXPECT_EQ(test::ThrownCode([&] { m->ReadNextStep(); }), 49) << c.what;
            EXPECT_NE(w.out.str().find(", line 7: the row ends before its station values\n"), std::string::npos)
                << w.out.str();
            m->FreeMemory();
        }
    }
}

TEST(MeteoVariable, NoRelCellAreaGridIsError74) {
    MeteoWorld w;
    // Entry 3 keeps its data and loses only its name, which is enough for the grid not to be
    // found.
    w.table[3].internal_name = "SomethingElse";
    w.Write("stations.txt", StationText(kThree, {{"1", "2", "3"}}));
    MeteoSection s;
    s.stationLines = {w.Path("stations.txt")};
    int code = 0;
    w.Build(s.Text("temperature"), &code);
    EXPECT_EQ(code, 74);
    EXPECT_NE(w.out.str().find("\n-----------------------------------------------------------\n"
                               "Tamsel-Ovo no longer works without a RelCellArea-Grid.\n"
                               "If this message appears, then something is wrong with the code,\n"
                               "so please contact the author.\n"
                               "-----------------------------------------------------------\n\n"),
              std::string::npos)
        << w.out.str();
}

TEST(MeteoVariable, StationFilesOfTheTwoFileMethodsMustAgree) {
    // Differs from kThree in one coordinate only: station 2 lies 5 m further north.
    const std::vector<Station> moved = {{300, 0, 0}, {400, 1000, 5}, {500, 0, 2000}};
    struct Case {
        int method;
        std::vector<Station> second;
        std::string message;
    };
    // Method 6 is given a second file with one station less, method 8 one with the same number but
    // a moved station. The two differences have separate messages and share code 73.
    const std::vector<Case> cases = {
        {6, {{300, 0, 0}, {400, 1000, 0}}, " contain a different number of stations \n(2 and 3, resp.)\n"
                                           "these data has to be identical in both files for interpolation method 6\n"},
        {8, moved, "Altitude and/or coordinates of station 2 are different in\nmeteorological station files "},
    };
    for (const Case& c : cases) {
        MeteoWorld w;
        MeteoSection s;
        s.method = c.method;
        s.stationLines = {w.Write("a.txt", StationText(kThree, {{"1", "2", "3"}})),
                          w.Write("b.txt", StationText(c.second, {{"1", "2", "3"}}))};
        int code = 0;
        w.Build(s.Text("temperature"), &code);
        EXPECT_EQ(code, 73) << c.method;
        const std::string o = w.out.str();
        EXPECT_NE(o.find("\n\n------- Error 73 in Interpolation input data ---------\n"), std::string::npos) << o;
        EXPECT_NE(o.find(c.message), std::string::npos) << o;
        EXPECT_NE(o.find("------- Program terminated due to input data error ---------\n\n"), std::string::npos);
    }
    // The second file's values come first.
    MeteoWorld w;
    MeteoSection s;
    // Method 6 now receives the moved station, so the comparison of coordinates is shown to apply
    // to it as well as to method 8.
    s.method = 6;
    s.stationLines = {w.Write("a.txt", StationText(kThree, {{"1", "2", "3"}})),
                      w.Write("b.txt", StationText(moved, {{"1", "2", "3"}}))};
    int code = 0;
    w.Build(s.Text("temperature"), &code);
    EXPECT_NE(w.out.str().find(w.Path("b.txt") + "\nH: 400,\tX: 1000\tY: 5\nand\n" + w.Path("a.txt") +
                               "\nH: 400,\tX: 1000\tY: 0\n"),
              std::string::npos)
        << w.out.str();
}

TEST(MeteoVariable, StationRowsThatRunOutOfStepFailWith73) {
    MeteoWorld w;
    MeteoSection s;
    s.method = 6;
    const std::string a = StationText(kThree, {{"1", "2", "3"}, {"1", "2", "3"}});
    std::string b = a;
    // The last match is the second data row, whose ten characters of date change from hour 1 to
    // hour 2. The start rows still agree, so the set-up succeeds and the fault appears at the next
    // step.
    b.replace(b.rfind("2004 1 1 1"), 10, "2004 1 1 2");
    s.stationLines = {w.Write("a.txt", a), w.Write("b.txt", b)};
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    // Each file is in order on its own; only the comparison of the two dates, hour 1 against hour
    // 2, can find the fault.
    EXPECT_EQ(test::ThrownCode([&] { m->ReadNextStep(); }), 73);
    EXPECT_NE(w.out.str().find("error reading date from stationfiles:\nfile " + w.Path("a.txt") +
                               ": YYYY=2004, MM=1, DD=1, HH=1\nfile " + w.Path("b.txt") +
                               ": YYYY=2004, MM=1, DD=1, HH=2\n"),
              std::string::npos)
        << w.out.str();
    m->FreeMemory();
}

// 8000 stations fill a buffer of 8 rows; the 20 rows take two refills.
TEST(MeteoVariable, ManyStationsAdvanceThroughRefillsUntilTheEndOfTheFile) {
    MeteoWorld w;
    const int n = 8000, rows = 20;
    std::vector<Station> st;
    // A hundred stations to a line and eighty lines, 1000 m apart, so no two share a position.
    for (int i = 0; i < n; ++i) st.push_back({100.0 + i, 1000.0 * (i % 100), 1000.0 * (i / 100)});
    std::vector<std::vector<std::string>> values;
    // The largest value is (19 * 8000 + 8000) * 0.25 = 40000, and quarters of that size fit a
    // float.
    auto value = [](int row, int i) { return (row * 8000 + i) * 0.25; };  // exact in a float
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> v;
        for (int i = 1; i <= n; ++i) {
            std::ostringstream s;
            // Station 1 always has 0.1, which a float cannot hold exactly, so it reveals the type
            // a value has passed through. The stream writes six significant digits; the values
            // compared below need no more, since station 2 reaches at most 38000.5 and the last
            // station has whole numbers.
            s << (i == 1 ? 0.1 : value(r, i));
            v.push_back(s.str());
        }
        values.push_back(v);
    }
    MeteoSection s;
    s.stationLines = {w.Write("stations.txt", StationText(st, values))};
    // Values go up to 40000. With the fixture's bound of 9999 the larger ones would count as
    // invalid and be replaced.
    s.nodata = "1e7";
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str().substr(0, 2000);
    const StationFile& f = m->Station(0);
    // A row takes 8001 * 4 + 32 = 32036 bytes, and 262143 divided by that is 8 in whole numbers.
    EXPECT_EQ(f.buffer.capacity, 262143 / ((n + 1) * 4 + 32));
    EXPECT_EQ(f.values[1], 0.1);  // the start row in double
    EXPECT_EQ(f.values[n], value(0, n));
    // The start row was consumed by Build, so nineteen steps remain for twenty rows.
    for (int step = 1; step < rows; ++step) {
        EXPECT_TRUE(m->HasNextRecord()) << step;
        m->ReadNextStep();
        ASSERT_EQ(m->IsEndOfData(), 0) << step;
        long h, d, mo, y;
        m->GetActualDate(&h, &d, &mo, &y);
        EXPECT_EQ(h, step);
        EXPECT_EQ(f.values[1], static_cast<double>(0.1f)) << step;  // later rows in float
        EXPECT_EQ(f.values[2], value(step, 2)) << step;
        EXPECT_EQ(f.values[n], value(step, n)) << step;
        EXPECT_EQ(f.allValuesEqual, 0);
    }
    EXPECT_FALSE(m->HasNextRecord());
    m->ReadNextStep();
    EXPECT_EQ(m->IsEndOfData(), 1);
    long h, d, mo, y;
    m->GetActualDate(&h, &d, &mo, &y);
    // The step that finds no more data sets the end flag and leaves the date at the last row, hour
    // 19.
    EXPECT_EQ(h, rows - 1);
    m->ReadNextStep();  // nothing is read once the data have ended
    m->GetActualDate(&h, &d, &mo, &y);
    EXPECT_EQ(h, rows - 1);
    m->FreeMemory();
}

TEST(MeteoVariable, AllValuesEqualFlagFollowsTheValidValues) {
    MeteoWorld w;
    MeteoSection s;
    // The value -20000 lies below the bound of -9999 set by the fixture's nodata value, so it
    // counts as invalid and is left out of the comparison.
    s.stationLines = {w.Write("stations.txt", StationText(kThree, {{"1", "2", "3"},
                                                                   {"0", "0", "0"},
                                                                   {"5", "-20000", "5"},
                                                                   {"-20000", "-20000", "-20000"},
                                                                   {"5", "6", "-20000"}}))};
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    EXPECT_EQ(m->Station(0).allValuesEqual, 0);
    // Row by row after the start: three zeros are equal; 5 and 5 are equal once the invalid value
    // is ignored; a row with no valid value also counts as equal; 5 and 6 differ.
    for (short expected : {1, 1, 1, 0}) {
        m->ReadNextStep();
        EXPECT_EQ(m->Station(0).allValuesEqual, expected);
    }
    m->FreeMemory();
}

// Files of n rows, each with the start row first; an end row may follow the
// last data row.
TEST(MeteoVariable, HasNextRecordAnswersForEveryInputWithoutMovingIt) {
    // The number of rows includes the start row but not the end row, so a case with 4 rows allows
    // three successful steps.
    struct Case {
        const char* what;
        int method;
        int rows;
        bool endRow;
    };
    // Methods 1 and 4 read stations, 2 a regression file in text or binary form, and 9 a list of
    // grid names. The descriptions matter: the word binary in them decides below which form is
    // written.
    const std::vector<Case> cases = {
        {"station file", 1, 4, false},       {"station file with end row", 4, 3, true},
        {"text regression", 2, 5, false},    {"text regression with end row", 2, 3, true},
        {"binary regression", 2, 3280, false}, {"binary regression with end row", 2, 3, true},
        {"text regression over a refill", 2, 3280, false},
        {"grid list", 9, 4, false},          {"grid list with end row", 9, 3, true},
    };
    for (const Case& c : cases) {
        MeteoWorld w;
        w.endYear = 2005;
        MeteoSection s;
        s.method = c.method;
        const std::string what = c.what;
        // Each month gets 25 days of 24 hours, that is 600 rows, so dates rise steadily and never
        // pass the end of a month. Row 3279, the last of the long cases, is 12 June, hour 15.
        auto date = [](int i) { return "2004 " + std::to_string(1 + i / 600) + " " + std::to_string(1 + (i / 24) % 25) + " " + std::to_string(i % 24); };
        if (c.method == 2) {
            std::string text = "jr mo regression\n", binary;
            for (int i = 0; i < c.rows; ++i) {
                text += date(i) + " 1 2 3 4 5 6 7 8 9 10 11\n";
                long y, mo, d, h;
                // Takes the text date apart again, so both forms of the file get the same dates
                // from one function.
                std::sscanf(date(i).c_str(), "%ld%ld%ld%ld", &y, &mo, &d, &h);
                binary += test::RegressionRecord(y, mo, d, h, {1, 2, 3});
            }
            if (c.endRow) {
                // The end row is followed by a row with a later, valid date. If the zeros were not
                // taken as the end, that row would be read and the checks on the last row would
                // fail.
                text += "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n2004 12 1 0 1 2 3 4 5 6 7 8 9 10 11\n";
                binary += test::RegressionRecord(0, 0, 0, 0, {}) + test::RegressionRecord(2004, 12, 1, 0, {});
            }
            const bool isBinary = what.find("binary") != std::string::npos;
            s.regressionLines = {w.Write("r.reg", isBinary ? binary : text)};
        } else {
            // Five header lines of two characters each. The grid list keeps them; for stations
            // substr(10) cuts them off, because StationText brings its own header.
            std::string rows = "h\nh\nh\nh\nh\n";
            for (int i = 0; i < c.rows; ++i) rows += date(i) + (c.method == 9 ? " grid" + std::to_string(i) + ".asc\n" : " 1 2 3\n");
            if (c.endRow) rows += "0 0 0 0 1 2 3\n2004 12 1 0 4 5 6\n";
            std::string file = c.method == 9 ? rows : StationText(kThree, {}) + rows.substr(10);
            s.stationLines = {w.Write("in.txt", file)};
        }
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << what << "\n" << w.out.str().substr(0, 3000);
        for (int row = 0; row < c.rows; ++row) {
            // Only rows of the first part count; what stands behind an end row must not make the
            // answer true.
            const bool more = row + 1 < c.rows;
            long h0, d0, m0, y0, h1, d1, m1, y1;
            m->GetActualDate(&h0, &d0, &m0, &y0);
            ASSERT_EQ(m->HasNextRecord(), more) << what << " row " << row;
            // A second question has to give the same answer, which would fail if asking consumed a
            // row.
            ASSERT_EQ(m->HasNextRecord(), more) << what << " row " << row << ", asked twice";
            m->GetActualDate(&h1, &d1, &m1, &y1);
            EXPECT_EQ(std::vector<long>({h0, d0, m0, y0}), std::vector<long>({h1, d1, m1, y1}));
            m->ReadNextStep();
            // The end flag follows from the attempt to read beyond the last row, not from reaching
            // that row.
            ASSERT_EQ(m->IsEndOfData(), more ? 0 : 1) << what << " row " << row;
            m->GetActualDate(&h1, &d1, &m1, &y1);
            long y, mo, d, h;
            // After a successful step the date is that of the next row; after the failed one it
            // stays at the current row.
            std::sscanf(date(more ? row + 1 : row).c_str(), "%ld%ld%ld%ld", &y, &mo, &d, &h);
            ASSERT_EQ(std::vector<long>({h1, d1, m1, y1}), std::vector<long>({h, d, mo, y})) << what << " row " << row;
            if (c.method == 9) {
                // The name of the grid stays with the date: at the end of the data the last name
                // is kept.
                EXPECT_EQ(m->GridListName(), "grid" + std::to_string(more ? row + 1 : row) + ".asc");
            }
        }
        EXPECT_FALSE(m->HasNextRecord()) << what;
        m->FreeMemory();
    }
}

// An end row written as year, month and day only ends the data like a full one.
TEST(MeteoVariable, EndRowWithoutHourEndsEveryTextInput) {
    // Only the file text differs between the cases; which line of the section names the file is
    // derived from the method.
    struct Case {
        int method;
        std::string file;
    };
    // Each input has a start row, one more row and then three zeros without an hour. A reader that
    // insists on four date columns would report an error for it instead of ending the data.
    const std::vector<Case> cases = {
        {1, StationText(kThree, {{"1", "2", "3"}, {"4", "5", "6"}}) + "0 0 0\n"},
        {2, "jr mo\n2004 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n2004 1 1 1 1 2 3 4 5 6 7 8 9 10 11\n0 0 0\n"},
        {9, "h\nh\nh\nh\nh\n2004 1 1 0 g0.asc\n2004 1 1 1 g1.asc\n0 0 0\n"},
    };
    for (const Case& c : cases) {
        MeteoWorld w;
        MeteoSection s;
        s.method = c.method;
        const std::string file = w.Write("in.txt", c.file);
        // Method 2 finds its file through the regression line; the other two methods use the
        // station line.
        if (c.method == 2)
            s.regressionLines = {file};
        else
            s.stationLines = {file};
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << c.method << "\n" << w.out.str();
        EXPECT_TRUE(m->HasNextRecord()) << c.method;
        // The first call reads the row of hour 1. The second meets the short end row, which must
        // set the end flag without throwing.
        EXPECT_EQ(test::ThrownCode([&] { m->ReadNextStep(); }), 0) << c.method << "\n" << w.out.str();
        EXPECT_FALSE(m->HasNextRecord()) << c.method;
        EXPECT_EQ(test::ThrownCode([&] { m->ReadNextStep(); }), 0) << c.method << "\n" << w.out.str();
        EXPECT_EQ(m->IsEndOfData(), 1) << c.method;
        long h, d, mo, y;
        m->GetActualDate(&h, &d, &mo, &y);
        // Hour 1 is the last real row, so the zeros of the end row must not have reached the date.
        EXPECT_EQ(std::vector<long>({h, d, mo, y}), std::vector<long>({1, 1, 1, 2004})) << c.method;
        m->FreeMemory();
    }
}

// Dates that no calendar holds would overflow the date keys: refused when read.
TEST(MeteoVariable, DatesBeyondAnyCalendarAreRefused) {
    // The message is only the part after the file name, which is put in front of it when it is
    // searched for.
    struct Case {
        int method;
        std::string file;
        std::string message;
    };
    // The start row is valid in both files, so the set-up succeeds and the next step fails. The
    // text file counts lines including its five header lines, hence 7; the binary file counts
    // records from 1, hence 2. A binary date column is a 64-bit integer, which can hold a number
    // as large as the one used here.
    const std::vector<Case> cases = {
        {1, StationText(kThree, {{"1", "2", "3"}}) + "99999999999 1 1 1 1 2 3\n",
         ", line 7: the date 99999999999 1 1 1 lies outside any calendar\n"},
        {2, test::RegressionRecord(2004, 1, 1, 0, {}) + test::RegressionRecord(4000000000000000000L, 1, 1, 1, {}),
         ", record 2: the date 4000000000000000000 1 1 1 lies outside any calendar\n"},
    };
    for (const Case& c : cases) {
        MeteoWorld w;
        MeteoSection s;
        s.method = c.method;
        const std::string file = w.Write("in.dat", c.file);
        if (c.method == 2)
            s.regressionLines = {file};
        else
            s.stationLines = {file};
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << c.method << "\n" << w.out.str();
        // Code 49 is the same as for other unreadable input, such as a value that is not a number.
        EXPECT_EQ(test::ThrownCode([&] { m->ReadNextStep(); }), 49) << c.method;
        EXPECT_NE(w.out.str().find(file + c.message), std::string::npos) << w.out.str();
        m->FreeMemory();
    }
}

TEST(MeteoVariable, TextAndBinaryRegressionFilesGiveTheSameParameters) {
    MeteoWorld w;
    std::string text = "jrxmo regression parameters\n", binary;
    for (int i = 0; i < 6; ++i) {
        std::vector<float> v;
        text += "104 1 1 " + std::to_string(i);
        for (int j = 0; j < 11; ++j) {
            // The third value is lowered by 1000.5, so that a large negative number goes through
            // both readers too.
            const float f = 0.1f * (j + 1) + 0.37f * i - (j == 2 ? 1000.5f : 0.0f);
            v.push_back(f);
            char b[40];
            // Nine significant digits are enough to bring any float back unchanged, so the text
            // file can be compared with the binary one for equality.
            std::snprintf(b, sizeof b, " %.9g", f);
            text += b;
        }
        // Words after the eleventh value must not disturb the reading of the row or of the next
        // one.
        text += "  trailing words\n";
        binary += test::RegressionRecord(104, 1, 1, i, v);
    }
    // Both variables live in one world at the same time, so they can be stepped together and
    // compared row by row.
    std::vector<std::unique_ptr<meteointerpol>> m;
    for (const std::string& content : {text, binary}) {
        MeteoSection s;
        s.method = 2;
        // The first pass writes the text file, the second the binary one, under different names
        // because both are needed until the end.
        s.regressionLines = {w.Write(m.empty() ? "r.txt" : "r.bin", content)};
        int code = 0;
        m.push_back(w.Build(s.Text("temperature"), &code));
        ASSERT_EQ(code, 0) << w.out.str();
    }
    EXPECT_TRUE(m[0]->Region(1).text);
    EXPECT_FALSE(m[1]->Region(1).text);
    for (int step = 0; step < 6; ++step) {
        const RegressionParams& a = m[0]->Region(1).params;
        const RegressionParams& b = m[1]->Region(1).params;
        // Calculated in float by the same expression as the file contents, so an exact comparison
        // is justified. In the row for step 0 the first value is 0.1 and the last 1.1.
        const float expectC1 = 0.1f * 1 + 0.37f * step;
        EXPECT_EQ(a.c[1], expectC1) << step;
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(a.c[j], b.c[j]) << step;
            EXPECT_EQ(a.g[j], b.g[j]) << step;
        }
        EXPECT_EQ(a.h1, b.h1);
        EXPECT_EQ(a.h2, b.h2);
        EXPECT_EQ(a.t0, b.t0);
        EXPECT_EQ(a.tx, b.tx);
        EXPECT_EQ(a.ty, b.ty);
        EXPECT_EQ(a.ty, 0.1f * 11 + 0.37f * step);
        long h0, d0, m0, y0, h1, d1, m1, y1;
        m[0]->GetActualDate(&h0, &d0, &m0, &y0);
        m[1]->GetActualDate(&h1, &d1, &m1, &y1);
        EXPECT_EQ(std::vector<long>({h0, d0, m0, y0}), std::vector<long>({step, 1, 1, 2004}));
        EXPECT_EQ(std::vector<long>({h1, d1, m1, y1}), std::vector<long>({step, 1, 1, 2004}));
        // In the last pass this call finds no further row; nothing is compared after it.
        m[0]->ReadNextStep();
        m[1]->ReadNextStep();
    }
    for (auto& v : m) v->FreeMemory();
}

TEST(MeteoVariable, YearsAreCompletedAsEachFileKindAsks) {
    struct Case {
        bool station;
        long fileYear;
        long modelYear;
    };
    // A regression file has 1900 added to years below 1000: 104 becomes 2004 and 999 becomes 2899,
    // while 1000 stays as it is. In a station file 95 becomes 1995 and a full year such as 2004 is
    // kept.
    for (const Case c : {Case{true, 95, 1995}, Case{true, 2004, 2004}, Case{false, 104, 2004},
                         Case{false, 999, 2899}, Case{false, 1000, 1000}}) {
        MeteoWorld w;
        // The start date is searched with the completed year, so a wrong completion would already
        // make Build fail with a missing date.
        w.startYear = c.modelYear;
        w.endYear = c.modelYear;
        MeteoSection s;
        if (c.station) {
            s.stationLines = {w.Write("s.txt", StationText(kThree, {{"1", "2", "3"}}, 0, c.fileYear))};
        } else {
            s.method = 2;
            s.regressionLines = {w.Write("r.bin", test::RegressionRecord(c.fileYear, 1, 1, 0, {}))};
        }
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << c.fileYear << "\n" << w.out.str();
        long h, d, mo, y;
        m->GetActualDate(&h, &d, &mo, &y);
        EXPECT_EQ(y, c.modelYear) << c.fileYear;
        m->FreeMemory();
    }
}

TEST(MeteoVariable, RegressionDateOtherThanTheStationDateIsError52) {
    MeteoWorld w;
    MeteoSection s;
    // Method 3 needs stations and regression together, so both files must give the same date at
    // each step.
    s.method = 3;
    s.stationLines = {w.Write("s.txt", StationText(kThree, {{"1", "2", "3"}, {"1", "2", "3"}}))};
    // The start rows agree and the set-up succeeds. At the next step the station file offers hour
    // 1 and the regression file hour 2.
    s.regressionLines = {w.Write("r.txt", "jr mo\n2004 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n"
                                          "2004 1 1 2 1 2 3 4 5 6 7 8 9 10 11\n")};
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    EXPECT_EQ(test::ThrownCode([&] { m->ReadNextStep(); }), 52);
    const std::string line(77, '-');
    EXPECT_NE(w.out.str().find(line + "\nerror in date column of temperature for IDW*Regress \n\n"
                                      "Date from station/regress file " + w.Path("s.txt") + ":1.1.2004 1 h\n\n"
                                      "but date from regres file " + w.Path("r.txt") + ":1.1.2004 2 h\n\n" + line +
                               "\n"),
              std::string::npos)
        << w.out.str();
    m->FreeMemory();
}

TEST(MeteoVariable, ScenarioValuesAndGrids) {
    {
        MeteoWorld w;
        MeteoSection s;
        s.stationLines = {w.Write("s.txt", StationText(kThree, {{"1", "2", "3"}}))};
        // Three switches with words behind them, then two rows of fourteen numbers; words after
        // the last number of a row are ignored.
        s.scenario = "1 SzenUse\n3 SzenMeth\n2 SzenNum\n"
                     "1000 2000 20 0 -50 1 2 3 4 5 6 7 8 9  row one\n"
                     "3000 4000 1 1 1 1 1 1 1 1 1 1 1 100";
        int code = 0;
        auto m = w.Build(s.Text("temperature"), &code);
        ASSERT_EQ(code, 0) << w.out.str();
        EXPECT_EQ(m->ScenarioCount(), 2);
        EXPECT_EQ(m->ScenarioEntry(1, 1), 1000);
        EXPECT_EQ(m->ScenarioEntry(1, 2), 2000);
        // The first two columns stay as given. From the third on a percentage p becomes p / 100 +
        // 1: 20 gives 1.2, 0 gives 1, -50 gives 0.5 and 100 gives 2.
        EXPECT_EQ(m->ScenarioEntry(1, 3), 20.0f / 100 + 1);  // percent becomes a factor
        EXPECT_EQ(m->ScenarioEntry(1, 4), 1.0f);
        EXPECT_EQ(m->ScenarioEntry(1, 5), 0.5f);
        EXPECT_EQ(m->ScenarioEntry(2, 14), 2.0f);
        m->FreeMemory();
    }
    {
        // Eleven names at the end of the control file: month 12 is missing.
        MeteoWorld w;
        MeteoSection s;
        s.stationLines = {w.Write("s.txt", StationText(kThree, {{"1", "2", "3"}}))};
        s.scenario = "1\n5";
        // The scenario is the last part of the section and here of the whole file, so after the
        // eleventh name there is nothing left to read.
        for (int i = 1; i <= 11; ++i) s.scenario += "\nmonth" + std::to_string(i) + ".asc";
        int code = 0;
        w.Build(s.Text("temperature"), &code);
        EXPECT_EQ(code, 17);
        EXPECT_NE(w.out.str().find("error in the control file: scenariogrid for month 12 in temperature not found!\n"),
                  std::string::npos)
            << w.out.str();
    }
}

TEST(MeteoVariable, ReleaseLeavesNoGridOfTheVariableInTheTable) {
    MeteoWorld w;
    test::WorkingDirectory here(w.dir.path());  // the grid reader logs to modell.log
    MeteoSection s;
    s.stationLines = {w.Write("s.txt", StationText(kThree, {{"1", "2", "3"}}))};
    // Scenario method 6 is followed by twelve lines, each with the name of a grid for one month.
    // The names are real files here, because the set-up loads the first of them.
    s.scenario = "1\n6";
    const std::string grid = test::AsciiGrid({{1, 2, 3}, {4, 5, 6}});
    for (int i = 1; i <= 12; ++i) s.scenario += "\n" + w.Write("m" + std::to_string(i) + ".asc", grid) + " month";
    int code = 0;
    auto m = w.Build(s.Text("temperature"), &code);
    ASSERT_EQ(code, 0) << w.out.str();
    const int scaling = m->ScalingGridIndex();
    // The variable takes two consecutive entries, the result grid and behind it the scaling grid.
    EXPECT_EQ(scaling, m->ResultGridIndex() + 1);
    EXPECT_EQ(w.table[scaling].internal_name, "scalinggrid_temperature");
    // The model starts in January, and the grid of month 1 is the one loaded.
    EXPECT_EQ(w.table[scaling].file_name, w.Path("m1.asc"));
    EXPECT_EQ(w.table[scaling].data[2][3], 6.0f);
    EXPECT_GT(test::MeteoProbe(w).Find("temperature"), 0);
    m->FreeMemory();
    test::MeteoProbe probe(w);
    // FindGrid gives 0 for a name that is not in the table, while the same search before the
    // release gave a positive index.
    EXPECT_EQ(probe.Find("temperature"), 0);
    EXPECT_EQ(probe.Find("scalinggrid_temperature"), 0);
    EXPECT_TRUE(w.table[scaling].internal_name.empty());
    // The pointer has to be cleared together with the name, or the table would still lead to
    // memory that has been released.
    EXPECT_EQ(w.table[scaling].data, nullptr);
}

TEST(PrecipitationCorrection, ReadsItsSection) {
    struct Case {
        std::string section;
        int code;
        std::string message;
    };
    // The section has six values. The third case stops after five, and the message names the one
    // that is absent.
    const std::vector<Case> cases = {
        {"[precipitation_correction]\n0\n0\n1\n0\n1\n0\n", 0, ""},
        {"[other]\n0\n", 17, "error in control file, [precipitation_correction](EOF)not found!\n"},
        {"[precipitation_correction]\n0\n0\n1\n0\n1\n", 17, "Anstieg Schnee fuer precipitation_correction"},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir;
        std::ostringstream out;
        // Starting from -1 shows that the constructor sets the code also when it succeeds, since
        // the first case expects 0.
        int error = -1;
        precicorrclass p(&error, &out, {nullptr}, {""}, dir.write("a.$$$", c.section), 0, 0, nullptr, nullptr);
        EXPECT_EQ(error, c.code) << c.section;
        if (!c.message.empty()) {
            EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
        }
        // Called after failed set-ups as well, so FreeMemory has to cope with an object whose
        // section was not read completely.
        p.FreeMemory();
    }
    std::ostringstream out;
    int error = -1;
    // The directory does not exist, so opening fails before any section is looked for. The whole
    // output is compared, which rules out any further message.
    precicorrclass p(&error, &out, {nullptr}, {""}, "/nonexistent/a.$$$", 0, 0, nullptr, nullptr);
    EXPECT_EQ(error, 28);
    EXPECT_EQ(out.str(), "Fehler beim Oeffnen /nonexistent/a.$$$\n");
}

}  // namespace
}  // namespace tamsel
