/*
 * Checks how a TG takes in external inflows: from daily files, as a constant, or left to an
 * internal source. The tests write a file whose values encode record and column, set up the inflow
 * for a start date, and then call ReadInflows once per step with the date they expect. The results
 * are read from the runoff array, where row 0 is the discharge in mm and the following rows are
 * tracers. With two subbasins in the world, inflow columns start at index 3. Set-up has to come
 * before reading, and the dates must advance together with the records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "routing/routingclass.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::PlainChannel;
using test::RoutingWorld;
using test::ScratchDir;

struct Day {
    int year, month, day;
};

// Daily records "year month day 24 values..." for the given days.
std::string DailyFile(const std::vector<Day>& days, int columns, const std::string& header = "inflow\nYY MM DD HH Q\n") {
    std::string text = header;
    int n = 0;
    for (const Day& d : days) {
        ++n;
        text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " 24";
        // Record n holds n * 10 + c in value column c, so a wrong record or column shows in the
        // number: 32 is the third record, second column. This stays unique for up to 9 columns.
        for (int c = 1; c <= columns; ++c) text += " " + std::to_string(n * 10 + c);
        text += "\n";
    }
    // With the default two header lines, record n is on row n + 2; five records give 7 rows.
    return text;
}

std::vector<Day> March(int year, int first, int last) {
    std::vector<Day> days;
    // Both ends are included: March(2001, 1, 5) gives five days.
    for (int d = first; d <= last; ++d) days.push_back({year, 3, d});
    return days;
}

// Subbasins 3 and 9; TG 9 has one external inflow (ZL 1) on a 100 km2 channel.
class Inflows : public ::testing::Test {
protected:
    ScratchDir dir;
    RoutingWorld w{{3, 9}, {0.4, 0.6}, 10};
    // Declared last and so destroyed first, before the world it was made from.
    std::unique_ptr<routingclass> tg;

    // The parameters make this a different function from gtest's SetUp(), so the framework does
    // not run it and each test has to call it. It returns the code thrown during set-up, 0 if
    // there was none, and replaces the TG of an earlier call.
    int SetUp(const std::string& file, long row, int column, int tracers, Day start) {
        w.SetTracers(tracers);
        tg = w.Make(w.Setup(9, 0, 0, 1, 1440, 1));
        return test::ThrownCode([&] {
            // The third argument is the inflow mode, 4 meaning a file. Row and column tell the
            // reader where to search; the date is the record it has to find.
            tg->SetInflowMode(1, 1, 4, file, row, 0, column, start.year, start.month, start.day, 24);
            ChannelValues v = PlainChannel();
            // The area in km2 over which the discharge in m3/s is spread to get mm.
            v.area = 100;
            tg->SetChannelParams(1, 1, {0}, 1, 0, v, 1, 1000, 3);
        });
    }
};

// Runs each file twice over: first the search for the start record, then, if that succeeded, one
// read per step up to the step where the case expects success or an error.
TEST_F(Inflows, DailyFilesAgainstTheRun) {
    struct Case {
        const char* what;
        std::vector<Day> records;
        int columns;
        long row;
        int column;
        int tracers;
        Day start;
        int steps;
        int setupCode;
        int runCode;  // at the last step
        const char* message;
    };
    const std::vector<Day> five = March(2001, 1, 5);
    // Records for 1 to 5 March and then 7 March, so the sixth step asks for the 6th and meets the
    // 7th.
    std::vector<Day> gap = March(2001, 1, 5);
    gap.push_back({2001, 3, 7});
    // Columns count from 1 with the date in 1 to 4, so 5 is the first value. A file of 3 value
    // columns ends at 7: discharge and two tracers fit from column 5, but not from 6, which would
    // need column 8. Row 3 is the first record and still finds 1 March; row 4 is the second, so
    // the search begins too late.
    const Case cases[] = {
        {"file ends on the last step", five, 1, 0, 5, 0, {2001, 3, 1}, 5, 0, 0, ""},
        {"one record fewer", five, 1, 0, 5, 0, {2001, 3, 1}, 6, 0, 35, "{file} (or from its buffer) for inflow 1\nreached end of file!\n"},
        {"missing day", gap, 1, 0, 5, 0, {2001, 3, 1}, 6, 0, 36,
         "error comparing dates in {file}:\n     read: 2001.3.7, 24. h,\nshould be: 2001.3.6, 24. h.\n"},
        {"two-digit years", March(98, 1, 4), 1, 0, 5, 0, {1998, 3, 1}, 4, 0, 0, ""},
        {"start inside the file", five, 1, 0, 5, 0, {2001, 3, 3}, 3, 0, 0, ""},
        {"start row before the records", five, 1, 3, 5, 0, {2001, 3, 1}, 5, 0, 0, ""},
        {"start row on the second record", five, 1, 4, 5, 0, {2001, 3, 1}, 0, 38,
         0, "starting date 1.3.2001, 24. h in {file} not found (search started at row 4)\n"},
        {"start row past the end", five, 1, 9, 5, 0, {2001, 3, 1}, 0, 38, 0,
         "error searching in {file} for row 9\nactual reached row: 7\n"},
        {"start date missing", five, 1, 0, 5, 0, {2001, 4, 1}, 0, 38, 0,
         "starting date 1.4.2001, 24. h in {file} not found (search started at row 0)\n"},
        {"tracer columns missing", five, 3, 0, 6, 2, {2001, 3, 1}, 0, 38, 0,
         " there is not the required number of columns in {file} for reading ZL[1] and the follwoing 2 tracer "
         "values starting from column 6\n"},
        {"tracer columns present", five, 3, 0, 5, 2, {2001, 3, 1}, 5, 0, 0, ""},
        {"date column", five, 3, 0, 4, 0, {2001, 3, 1}, 0, 38, 0, "column 4 in {file} for inflow 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.out.str("");
        const std::string file = dir.write("inflow.txt", DailyFile(c.records, c.columns));
        // The scratch path is known at run time only, so the messages carry {file}, which is 6
        // characters long, and get the path here. Just the first occurrence is replaced.
        auto expand = [&](std::string m) {
            const std::size_t at = m.find("{file}");
            return at == std::string::npos ? m : m.replace(at, 6, file);
        };
        ASSERT_EQ(SetUp(file, c.row, c.column, c.tracers, c.start), c.setupCode) << w.out.str();
        if (c.setupCode) {
            EXPECT_NE(w.out.str().find(expand(c.message)), std::string::npos) << w.out.str();
            continue;
        }
        float** q = w.world.Runoff(c.tracers, 1);
        int code = 0;
        int first = 0;
        // Finds the record the run starts with. The year is left out of the comparison because the
        // two-digit case stores 98 for 1998.
        for (std::size_t i = 0; i < c.records.size(); ++i)
            if (c.records[i].day == c.start.day && c.records[i].month == c.start.month) first = static_cast<int>(i);
        for (int s = 0; s < c.steps && code == 0; ++s) {
            // Only the day advances; the month stays 3, so a case must not run past 31 March.
            const int year = c.start.year, day = c.start.day + s;
            code = test::ThrownCode([&] { tg->ReadInflows(q, year, 3, day, 24); });
            if (code) {
                // An error is allowed at the last step alone; one that comes earlier fails here
                // even if its code is right.
                EXPECT_EQ(s, c.steps - 1);
                break;
            }
            // Values n*10 + column of record n; the discharge converted over 100 km2.
            const int n = first + s + 1;
            const int col = c.column - 4;
            // 1 m3/s is 60 m3 per minute, or 0.06 mm on 1 km2. The first record's 11 m3/s over
            // 1440 minutes and 100 km2 gives 9.504 mm.
            EXPECT_NEAR(q[0][3], (n * 10 + col) * 0.06 * 1440 / 100, 1e-4) << s;
            // Tracers come from the columns right after the discharge and are taken over
            // unconverted.
            for (int t = 1; t <= c.tracers; ++t) EXPECT_EQ(q[t][3], static_cast<float>(n * 10 + col + t));
        }
        EXPECT_EQ(code, c.runCode);
        if (c.runCode) {
            EXPECT_NE(w.out.str().find(expand(c.message)), std::string::npos) << w.out.str();
        }
    }
}

TEST_F(Inflows, MissingFile) {
    EXPECT_EQ(SetUp(dir.file("none.txt"), 0, 5, 0, {2001, 3, 1}), 37);
    EXPECT_EQ(w.out.str(), "error opening " + dir.file("none.txt") + " for inflow 1\n");
}

// The start-date value becomes the first flow; then every step brings the
// file's volume, none lost or made in the conversion.
TEST_F(Inflows, VolumeOfTheFileArrivesStepByStep) {
    std::string text = "Q\n";
    const double flows[] = {2.5, 0, 12.25, 7, 0.125, 3};
    // std::to_string writes six decimals, enough for these flows to reach the file without
    // rounding.
    for (int d = 0; d < 6; ++d) text += "2002 3 " + std::to_string(d + 1) + " 24 " + std::to_string(flows[d]) + "\n";
    ASSERT_EQ(SetUp(dir.write("q.txt", text), 0, 5, 0, {2002, 3, 1}), 0);
    float** q = w.world.Runoff(0, 1);
    TransQueues queues;
    // Fills the first flow before any step is read: 2.5 m3/s become 2.16 mm. The loop below still
    // starts with 1 March, so this record is delivered again and counted there once.
    tg->SetFlowArrays(q, nullptr, &queues, nullptr, nullptr);
    EXPECT_NEAR(q[0][3], 2.5 * 0.06 * 1440 / 100, 1e-6);
    double arrived = 0, expected = 0;
    for (int d = 0; d < 6; ++d) {
        tg->ReadInflows(q, 2002, 3, d + 1, 24);
        arrived += q[0][3] / 1000.0 * 100e6;  // mm over 100 km2 in m3
        expected += flows[d] * 86400;
    }
    EXPECT_NEAR(arrived, expected, 1e-6 * expected);
}

TEST_F(Inflows, ConstantAndInternalInflows) {
    w.SetTracers(1);
    // Two inflows are needed here, so the TG is built by hand instead of through SetUp.
    tg = w.Make(w.Setup(9, 0, 0, 2, 1440, 1));
    // Mode 1 is a constant, here 2 m3/s. The second argument, not the first, picks the runoff
    // column: 2 leads to index 4, while the internal inflow below passes 1 and uses index 3.
    tg->SetInflowMode(1, 2, 1, "", 0, 2, 0, 2001, 3, 1, 24);
    tg->SetInflowMode(2, 1, 3, "", 0, 0, 0, 2001, 3, 1, 24);
    ChannelValues v = PlainChannel();
    v.area = 100;
    tg->SetChannelParams(1, 2, {0}, 1, 0, v, 1, 1000, 3);
    tg->SetChannelParams(2, 1, {0}, 1, 0, v, 1, 1000, 3);
    EXPECT_EQ(tg->InflowMode(1), 1);
    EXPECT_EQ(tg->InflowMode(2), 3);
    float** q = w.world.Runoff(1, 2);
    q[0][3] = 9;  // left by an abstraction
    TransQueues queues;
    // Must overwrite the 9 with 0, so that an internal inflow does not start with a value from
    // elsewhere.
    tg->SetFlowArrays(q, nullptr, &queues, nullptr, nullptr);
    EXPECT_FLOAT_EQ(q[0][4], 1.728f);  // 2 m3/s on 100 km2 in a day
    EXPECT_EQ(q[1][4], 0);
    EXPECT_EQ(q[0][3], 0);
    // Reading steps leaves constant and internal inflows alone.
    q[0][3] = 5;
    tg->ReadInflows(q, 2001, 3, 1, 24);
    EXPECT_FLOAT_EQ(q[0][4], 1.728f);
    EXPECT_EQ(q[0][3], 5);
}

// A block of the reader that ends exactly with the file: the next step finds
// the end of the file, not a wrong date.
TEST_F(Inflows, EndOfFileAtTheEndOfABlock) {
    std::string text;
    // 100000 / 20 = 5000 records of one value each, meant to fill one block exactly.
    const int records = 100000 / (4 * 1 + 16);
    // One record per year, from 1001 to 6000, keeps all years at four digits. There is no header
    // line.
    for (int i = 0; i < records; ++i) text += std::to_string(1001 + i) + " 1 1 24 1\n";
    ASSERT_EQ(SetUp(dir.write("long.txt", text), 0, 5, 0, {1001, 1, 1}), 0);
    float** q = w.world.Runoff(0, 1);
    for (int i = 0; i < records; ++i) ASSERT_EQ(test::ThrownCode([&] { tg->ReadInflows(q, 1001 + i, 1, 1, 24); }), 0) << i;
    // 35 is the end-of-file code; a wrong date would give 36.
    EXPECT_EQ(test::ThrownCode([&] { tg->ReadInflows(q, 1001 + records, 1, 1, 24); }), 35) << w.out.str();
}

}  // namespace
}  // namespace tamsel
