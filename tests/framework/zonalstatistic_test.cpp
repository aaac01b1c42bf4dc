/*
 * Checks the statistic that averages or sums cell values over zones and writes the result as a
 * tab-separated file. A test constructs it, calls WriteHeader to create the file and enter it in a
 * table of statistics, then repeats ResetStep, AddValue for the cells and EndStep with a date.
 * Finished rows collect in a buffer, which goes to the file when full, on FlushBuffer or on
 * Release, so rows are read back only after that. The statcode selects columns and time
 * aggregation. Construction errors come back as a number, file errors are thrown.
 */
#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "framework/interrupt.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::ThrownCode;

// Two subbasins, codes 3 and 7, covering a quarter and three quarters.
std::vector<zone_entry> TwoZones() {
    std::vector<zone_entry> z(3);
    z[0].rel_area = 12.5;  // total area in km2
    z[1].code = 3;
    z[1].rel_area = 0.25;
    z[2].code = 7;
    z[2].rel_area = 0.75;
    return z;
}

// Holds one entry more than the tests offer to WriteHeader, so a search that runs too far would
// find a free entry there.
std::vector<StatisticsEntry> FreshTable() { return std::vector<StatisticsEntry>(kStatisticsTableSize + 1); }

// A 1-based float grid [0..rows][0..cols].
struct Grid {
    Grid(int rows, int cols, float fill) : data((rows + 1) * (cols + 1), fill), rows(rows + 1) {
        // The pointers lead into data, so data must not grow afterwards. The parameter hides the
        // member of the same name, which is why the body needs this->.
        for (int r = 0; r <= rows; ++r) this->rows[r] = &data[r * (cols + 1)];
    }
    std::vector<float> data;
    std::vector<float*> rows;
    float** get() { return rows.data(); }
};

std::string Lines(const std::string& text, int from) {
    std::istringstream in(text);
    std::string line, out;
    for (int n = 1; std::getline(in, line); ++n)
        if (n >= from) out += line + "\n";
    return out;
}

TEST(ZonalStatistic, EveryZoneHeaderRowsAndTableEntry) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = TwoZones();
    Grid w(2, 2, -9999.0f);
    w.get()[1][1] = 1.0f;
    w.get()[1][2] = 3.0f;
    int err = -1;
    const std::string file = dir.file("rain.sta");
    zonalstatistic s(err, &out, nullptr, 0, w.get(), 2, 2, zones.data(), 2, 2001, 3, file, 0, nullptr);
    ASSERT_EQ(err, 0);

    auto table = FreshTable();
    double taken = 0;
    table[0].current = &taken;  // entry 0 belongs to another statistic
    EXPECT_EQ(s.WriteHeader("rain", "snow_model", table.data(), kStatisticsTableSize), 1);
    EXPECT_EQ(ReadFile(file),
              "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average\n"
              "rain_submodel:snow_model\n"
              "--\t--\t--\t--\t0.2500000\t0.7500000\t1.0000\n");

    const StatisticsEntry& e = table[1];
    ASSERT_NE(e.current, nullptr);
    EXPECT_EQ(e.columns, 3);
    EXPECT_EQ(*e.name, "rain_submodel:snow_model");
    // These arrays count from 1 as well. The last column is the total, with code 0 and fraction 1.
    EXPECT_EQ(e.codes[1], 3);
    EXPECT_EQ(e.codes[2], 7);
    EXPECT_EQ(e.codes[3], 0);
    EXPECT_DOUBLE_EQ(e.fractions[1], 0.25);
    EXPECT_DOUBLE_EQ(e.fractions[2], 0.75);
    EXPECT_DOUBLE_EQ(e.fractions[3], 1.0);

    // Step 1: zone 3 weighted by the cell weights, zone 7 without weights
    // (below the floor, and one cell outside the grid).
    s.ResetStep();
    // Zone 3 gives (2 * 1 + 6 * 3) / (1 + 3) = 5. Zone 7 takes the plain mean (4 + 8 + 6) / 3 = 6.
    // The total is 5 * 0.25 + 6 * 0.75 = 5.75.
    s.AddValue(1, 1, 1, 2.0);
    s.AddValue(1, 2, 1, 6.0);
    s.AddValue(2, 1, 2, 4.0);
    s.AddValue(2, 2, 2, 8.0);
    s.AddValue(0, 0, 2, 6.0);
    s.EndStep(2004, 3, 15, 24);
    // Step 2: zone 7 gets no cell, so it is 0 and adds nothing to the total.
    s.ResetStep();
    s.AddValue(1, 1, 1, 1.0);
    s.EndStep(2004, 3, 16, 1);
    EXPECT_EQ(s.RowsStored(), 2);
    EXPECT_DOUBLE_EQ(e.current[1], 1.0);
    EXPECT_DOUBLE_EQ(e.current[2], 0.0);
    EXPECT_DOUBLE_EQ(e.current[3], 0.25);
    EXPECT_EQ(s.Entry().day, 16);

    s.Release();
    EXPECT_EQ(Lines(ReadFile(file), 4),
              "2004\t 3\t15\t24\t5.000\t6.000\t5.750\n"
              "2004\t 3\t16\t 1\t1.000\t0.000\t0.250\n");
    // A row takes 32 bytes for the date and 4 for each value, so two rows of three values make 88.
    EXPECT_EQ(out.str(), "write " + file + "(88 of 262143 buffer-bytes)\n");
    // Released: the table no longer offers the freed arrays.
    EXPECT_EQ(table[1].current, nullptr);
    EXPECT_EQ(table[1].name, nullptr);
    EXPECT_EQ(table[1].codes, nullptr);
    EXPECT_EQ(table[0].current, &taken);
}

// 48 hourly steps: zone 3 holds k, zone 7 holds 2k at step k.
struct CodeCase {
    int statcode;
    std::vector<int> list;  // output-list codes
    std::string line1;      // empty: no file at all
    std::string rows;
};

TEST(ZonalStatistic, StatcodesSelectColumnsAndTimeAggregation) {
    const std::string every = "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average\n";
    const std::string total = "YY\tMM\tDD\tHH\ttot_average\n";
    // The thousands digit picks the columns and mean or sum, the rest is the number of steps per
    // row. Code 2030 gives one row in 48 steps, at step 30, which is hour 6 of day 2, with 15.5 as
    // the mean of 1 to 30; the 18 steps after it write no row. Code 2000 writes only the header,
    // and 1000 creates no file.
    const CodeCase cases[] = {
        {1000, {}, "", ""},
        {2000, {}, every, ""},
        {2024, {}, every, "2000\t 1\t 1\t24\t12.500\t25.000\t21.875\n2000\t 1\t 2\t24\t36.500\t73.000\t63.875\n"},
        {2030, {}, every, "2000\t 1\t 2\t 6\t15.500\t31.000\t27.125\n"},
        {1024, {}, total, "2000\t 1\t 1\t24\t21.875\n2000\t 1\t 2\t24\t63.875\n"},
        {3024, {}, total, "2000\t 1\t 1\t24\t525.000\n2000\t 1\t 2\t24\t1533.000\n"},
        {4024, {}, every,
         "2000\t 1\t 1\t24\t300.000\t600.000\t525.000\n2000\t 1\t 2\t24\t876.000\t1752.000\t1533.000\n"},
        {5024, {7}, "YY\tMM\tDD\tHH\t\"7\"\ttot_average\n",
         "2000\t 1\t 1\t24\t25.000\t21.875\n2000\t 1\t 2\t24\t73.000\t63.875\n"},
        {6024, {3}, "YY\tMM\tDD\tHH\t\"3\"\ttot_average\n",
         "2000\t 1\t 1\t24\t300.000\t525.000\n2000\t 1\t 2\t24\t876.000\t1533.000\n"},
        {7024, {3, 7}, total, "2000\t 1\t 1\t24\t525.000\n2000\t 1\t 2\t24\t1533.000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statcode);
        ScratchDir dir;
        std::ostringstream out;
        auto zones = TwoZones();
        // The list counts from 1 too, so a dummy stands in front and the count passed on leaves it
        // out.
        std::vector<int> list(1, 0);
        list.insert(list.end(), c.list.begin(), c.list.end());
        int err = -1;
        const std::string file = dir.file("q.sta");
        zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, c.statcode, 3, file,
                         static_cast<int>(c.list.size()), list.data());
        ASSERT_EQ(err, 0);
        auto table = FreshTable();
        EXPECT_EQ(s.WriteHeader("q", "m", table.data(), kStatisticsTableSize), c.line1.empty() ? -1 : 0);
        for (int k = 1; k <= 48; ++k) {
            s.ResetStep();
            s.AddValue(1, 1, 1, k);
            s.AddValue(1, 1, 2, 2.0 * k);
            s.EndStep(2000, 1, (k - 1) / 24 + 1, (k - 1) % 24 + 1);
        }
        s.Release();
        if (c.line1.empty()) {
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(out.str(), "");
            continue;
        }
        const std::string text = ReadFile(file);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.line1);
        EXPECT_EQ(Lines(text, 4), c.rows);
    }
}

TEST(ZonalStatistic, CapacityFollowsTheBufferBudget) {
    struct Cap {
        int statcode;
        int listCount;
        long capacity;
    };
    // Capacity is the budget of 262143 bytes divided by a row size, rounded down: 40 bytes give
    // 6553, 44 give 5957 and 36 give 7281. This size can exceed the row as stored: 1001 counts 40
    // bytes, while its rows with one value take 36.
    const Cap cases[] = {{1001, 0, 6553}, {3001, 2, 6553}, {2001, 0, 5957}, {4001, 0, 5957},
                         {5001, 1, 6553}, {6001, 2, 5957}, {7001, 2, 5957}, {7001, 0, 7281}};
    for (const auto& c : cases) {
        std::ostringstream out;
        auto zones = TwoZones();
        const int list[] = {0, 3, 7};
        int err = -1;
        zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, c.statcode, 3, "x", c.listCount,
                         list);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.statcode << " list " << c.listCount;
    }
}

TEST(ZonalStatistic, FullBufferFlushesAndKeepsEveryRow) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = TwoZones();
    int err = -1;
    const std::string file = dir.file("total.sta");
    zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 1001, 2, file, 0, nullptr);
    ASSERT_EQ(err, 0);
    auto table = FreshTable();
    s.WriteHeader("t", "m", table.data(), kStatisticsTableSize);
    // 6553 rows of 36 bytes make 235908, so the flush is set off by the row capacity, short of the
    // byte budget.
    const std::string flushLine = "write " + file + "(235908 of 262143 buffer-bytes)\n";
    std::string expected;
    char buf[128];
    const int steps = 6600;
    for (int k = 1; k <= steps; ++k) {
        s.ResetStep();
        s.AddValue(1, 1, 1, 0.5 * k);
        s.AddValue(1, 1, 2, 0.25 * k);
        const long day = (k - 1) / 24 + 1, hour = (k - 1) % 24 + 1;
        // The day runs up to 275 within month 1; the statistic writes dates as they are given.
        s.EndStep(2001, 1, day, hour);
        // The buffer keeps floats, so the expected value is rounded to float before printing. The
        // total is 0.5k * 0.25 + 0.25k * 0.75 = 0.3125k.
        std::snprintf(buf, sizeof buf, "%2ld\t%2ld\t%2ld\t%2ld\t%.2f\n", 2001L, 1L, day, hour,
                      static_cast<double>(static_cast<float>(0.3125 * k)));
        expected += buf;
        if (k == 6552) {
            EXPECT_EQ(out.str(), "");
        }
        if (k == 6553) {
            EXPECT_EQ(out.str(), flushLine);
        }
    }
    // The 47 rows behind the flush stay in the buffer until Release writes them, 47 * 36 = 1692
    // bytes.
    EXPECT_EQ(s.RowsStored(), steps - 6553);
    s.Release();
    EXPECT_EQ(out.str(), flushLine + "write " + file + "(1692 of 262143 buffer-bytes)\n");
    EXPECT_EQ(Lines(ReadFile(file), 4), expected);
}

TEST(ZonalStatistic, PrecisionOfTheValues) {
    struct Prec {
        int precision;
        double value;
        const char* text;
    };
    // 3 and 5 are numbers of decimals, while 99 gives six significant digits. Both zones get the
    // same value, so the total equals it.
    const Prec cases[] = {{3, 0.125, "0.125"}, {99, 123.456789, "123.457"}, {99, 0.000123456, "0.000123456"},
                          {5, 2.0, "2.00000"}};
    for (const auto& c : cases) {
        ScratchDir dir;
        std::ostringstream out;
        auto zones = TwoZones();
        int err = -1;
        const std::string file = dir.file("p.sta");
        zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 1001, c.precision, file, 0,
                         nullptr);
        auto table = FreshTable();
        s.WriteHeader("p", "m", table.data(), kStatisticsTableSize);
        s.ResetStep();
        s.AddValue(1, 1, 1, c.value);
        s.AddValue(1, 1, 2, c.value);
        s.EndStep(2004, 3, 15, 24);
        s.Release();
        EXPECT_EQ(Lines(ReadFile(file), 4), std::string("2004\t 3\t15\t24\t") + c.text + "\n") << c.precision;
    }
}

TEST(ZonalStatistic, ListCodeWithoutZoneIsAConstructionError) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = TwoZones();
    const int list[] = {0, 3, 5};
    int err = -1;
    const std::string file = dir.file("l.sta");
    zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 5001, 3, file, 2, list);
    EXPECT_EQ(err, 1);
    EXPECT_FALSE(s.IsReady());
    EXPECT_EQ(out.str(),
              "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for (5)\n");
    // A failed statistic stays inert.
    auto table = FreshTable();
    EXPECT_EQ(s.WriteHeader("l", "m", table.data(), kStatisticsTableSize), -1);
    s.ResetStep();
    s.AddValue(1, 1, 1, 1.0);
    s.EndStep(2000, 1, 1, 1);
    s.Release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(table[0].current, nullptr);
}

TEST(ZonalStatistic, FileErrorsReportTheFileAndThrow15) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = TwoZones();
    int err = -1;
    const std::string missing = dir.file("no_such_dir/x.sta");
    zonalstatistic bad(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 2001, 3, missing, 0, nullptr);
    auto table = FreshTable();
    // The bad path shows only in WriteHeader; the constructor has passed without a throw.
    EXPECT_EQ(ThrownCode([&] { bad.WriteHeader("x", "m", table.data(), kStatisticsTableSize); }), 15);
    EXPECT_EQ(out.str(), "error opening \n" + missing + "\n");

    // A directory that goes away before a flush: the rows stay in the buffer.
    out.str("");
    const std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    const std::string file = sub + "/y.sta";
    zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 2001, 3, file, 0, nullptr);
    s.WriteHeader("y", "m", table.data(), kStatisticsTableSize);
    s.ResetStep();
    s.EndStep(2000, 1, 1, 1);
    std::filesystem::remove_all(sub);
    EXPECT_EQ(ThrownCode([&] { s.FlushBuffer(); }), 15);
    // The write message begins before the file is opened, so a failed open leaves it without the
    // byte count.
    EXPECT_EQ(out.str(), "write " + file + "error opening \n" + file + "\n");
    EXPECT_EQ(s.RowsStored(), 1);
}

TEST(ZonalStatistic, AWriteThatFailsIsACloseError) {
    // A full device accepts the open but loses every byte: that must not pass
    // for a written file.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::ostringstream out;
    auto zones = TwoZones();
    auto table = FreshTable();  // outlives the statistic, as the run's table does
    int err = -1;
    zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 2001, 3, "/dev/full", 0, nullptr);
    // Buffered output reaches the device no later than the close, so the loss shows there as 16,
    // whereas a failed open is 15.
    EXPECT_EQ(ThrownCode([&] { s.WriteHeader("x", "m", table.data(), kStatisticsTableSize); }), 16);
    EXPECT_EQ(out.str(), "Fehler beim Schliessen /dev/full\n");
    // Signal handling belongs to the whole process, so it is reset before other tests run.
    ResetInterruptHandler();
}

TEST(ZonalStatistic, FullTableLeavesTheStatisticUnentered) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = TwoZones();
    int err = -1;
    zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 2001, 3, dir.file("f.sta"), 0, nullptr);
    auto table = FreshTable();
    double taken = 0;
    for (auto& e : table) e.current = &taken;
    table[kStatisticsTableSize].current = nullptr;  // beyond the offered entries
    // The header file is written even though no entry is free; -1 here means only that the table
    // does not know the statistic.
    EXPECT_EQ(s.WriteHeader("f", "m", table.data(), kStatisticsTableSize), -1);
    EXPECT_EQ(table[kStatisticsTableSize].current, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.file("f.sta")));
}

void TestHandler(int) {}

TEST(ZonalStatistic, InterruptsAreHeldOffAroundFileWork) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = TwoZones();
    int err = -1;
    zonalstatistic s(err, &out, nullptr, 0, nullptr, 0, 0, zones.data(), 2, 2001, 3, dir.file("i.sta"), 0, nullptr);
    SetInterruptHandler(TestHandler);
    ArmInterruptHandler();
    auto table = FreshTable();
    s.WriteHeader("i", "m", table.data(), kStatisticsTableSize);
    // Writing the header leaves the default action in place, and only the later flush brings
    // TestHandler back, so the order of these two checks matters.
    EXPECT_EQ(test::CurrentSigintHandler(), SIG_DFL);  // after writing a header
    s.ResetStep();
    s.EndStep(2000, 1, 1, 1);
    s.FlushBuffer();
    EXPECT_EQ(test::CurrentSigintHandler(), &TestHandler);  // after appending rows
    // Taken out before the test ends, since the handler would otherwise outlive it.
    SetInterruptHandler(nullptr);
    ResetInterruptHandler();
    s.Release();
}

}  // namespace
}  // namespace tamsel
