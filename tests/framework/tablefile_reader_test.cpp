/*
 * Checks how a reader turns a text table of dated records into blocks of floats held in memory.
 * Each test writes a small table to a scratch directory, opens it with a byte budget and moves a
 * cursor over the records. The budget fixes how many records one block holds; Next moves within
 * the block and loads the following one at its end. GetState tells whether more data, the last
 * block or the end has been reached, and a read without a record or column gives -9999.
 */
#include "framework/tablefile_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ScratchDir;

int OpenError(const std::string& path) {
    return test::ThrownCode([&] { tablefile_reader r(path, 0, 1000000); });
}

struct Date {
    int y, m, d, h;
    bool operator==(const Date&) const = default;
};

Date DateOf(const tablefile_reader& r) {
    Date d{};
    r.GetDate(d.y, d.m, d.d, d.h);
    return d;
}

TEST(TablefileReader, HeaderLinesColumnsAndRecords) {
    ScratchDir dir;
    struct Case {
        const char* text;
        int headers;
        long columns;
        long records;
    };
    // Columns are counted on the first record, behind its four date numbers: 2001 1 1 24 3.5 4.0
    // has six numbers, so two columns.
    const Case cases[] = {
        {"observed discharge\nYY MM DD HH q1 q2\n2001 1 1 24 3.5 4.0\n2001 1 2 24 1.5 2.0\n", 2, 2, 2},
        {"2001 1 1 24 3.5 4.0 5\n2001 1 2 24 1 2 3\n", 0, 3, 2},
        // A minus sign does not begin a record; nor does a blank line.
        {"-9999 missing\n\n2001 1 1 24 7\n", 2, 1, 1},
        // Line breaks inside records do not matter after the first one.
        {"h\n2001 1 1 24 1 2\n2001 1 2\n24 3\n4\n", 1, 2, 2},
        // An unreadable number ends the data before its record.
        {"2001 1 1 24 1\n2001 1 2 24 x\n2001 1 3 24 3\n", 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.write("t.txt", c.text);
        tablefile_reader r;
        EXPECT_EQ(r.GetState(), tablefile_reader::kNotOpened);
        EXPECT_EQ(r.Open(path, 0, 1000000), c.headers);
        EXPECT_EQ(r.ValueColumns(), c.columns);
        EXPECT_EQ(r.RecordsInBlock(), c.records);
        EXPECT_EQ(r.GetState(), tablefile_reader::kLastBlock);
        // Opening already puts the cursor on the first record, so no Next comes before the first
        // read.
        EXPECT_EQ(DateOf(r), (Date{2001, 1, 1, 24}));
    }
}

TEST(TablefileReader, ValuesDatesAndColumnsOutOfRange) {
    ScratchDir dir;
    const std::string path = dir.write("q.txt", "name\n2001 1 1 24 3.5 4.0\n2001 1 2 24 1.5 -2.25\n");
    tablefile_reader r(std::string(path), 0, 1000000);
    EXPECT_FLOAT_EQ(r.GetValue(0), 3.5f);
    EXPECT_FLOAT_EQ(r.GetValue(1), 4.0f);
    EXPECT_EQ(r.GetValue(2), -9999.0f);
    EXPECT_EQ(r.GetValue(-1), -9999.0f);
    r.Next();
    EXPECT_EQ(DateOf(r), (Date{2001, 1, 2, 24}));
    EXPECT_FLOAT_EQ(r.GetValue(1), -2.25f);
    // Past the last record: state 4, the cursor stays on that record.
    r.Next();
    EXPECT_EQ(r.GetState(), tablefile_reader::kPastEnd);
    EXPECT_EQ(r.Cursor(), 1);
    EXPECT_FLOAT_EQ(r.GetValue(1), -2.25f);
}

TEST(TablefileReader, OpenFailures) {
    ScratchDir dir;
    tablefile_reader missing(dir.file("none.txt").c_str(), 0, 1000000);
    EXPECT_EQ(missing.GetState(), tablefile_reader::kNoFile);
    EXPECT_EQ(missing.RecordsInBlock(), 0);
    EXPECT_EQ(missing.GetValue(0), -9999.0f);
    missing.Next();  // nothing to move past
    EXPECT_EQ(missing.GetState(), tablefile_reader::kNoFile);
    tablefile_reader later;
    // A missing file does not throw: the constructor leaves state kNoFile, and Open returns 3
    // where it otherwise returns the number of header lines.
    EXPECT_EQ(later.Open(dir.file("none.txt"), 1000000), 3);

    EXPECT_EQ(OpenError(dir.write("h.txt", "header only\nsecond line\n")), 202);
    EXPECT_EQ(OpenError(dir.write("e.txt", "")), 202);
    // The leading 2 makes this line a record, so the unreadable month is error 201 and not one
    // more header line. An unreadable number in a later record merely ends the data.
    EXPECT_EQ(OpenError(dir.write("d.txt", "head\n2001 x 1 24 3.0\n")), 201);
}

TEST(TablefileReader, LastRecordWithoutLineEndIsRead) {
    ScratchDir dir;
    const std::string path = dir.write("n.txt", "2001 1 1 24 1.0 2.0\n2001 1 2 24 3.0 4.5");
    tablefile_reader r(path, 0, 1000000);
    ASSERT_EQ(r.RecordsInBlock(), 2);
    r.Next();
    EXPECT_EQ(DateOf(r), (Date{2001, 1, 2, 24}));
    EXPECT_FLOAT_EQ(r.GetValue(1), 4.5f);
    // A single record without a line end sets the columns as well.
    tablefile_reader one(dir.write("o.txt", "2001 1 1 24 1.0 2.0"), 0, 1000000);
    EXPECT_EQ(one.ValueColumns(), 2);
    EXPECT_EQ(one.RecordsInBlock(), 1);
}

TEST(TablefileReader, NextRefillsAtTheEndOfTheBlock) {
    ScratchDir dir;
    // A record takes 16 bytes for its date and 4 for each value: 24 bytes with two columns, and
    // 1000000 / 24 rounds down to 41666.
    const long capacity = 1000000 / (4 * 2 + 16);
    ASSERT_EQ(capacity, 41666);
    std::string text = "YY MM DD HH a b\n";
    const long total = capacity + 5;
    // The running number goes into both the hour and column a, so a wrong record after the refill
    // shows in either. The hour runs far past 24, which the reader takes as it stands.
    for (long i = 0; i < total; ++i) text += "2001 1 1 " + std::to_string(i) + " " + std::to_string(i) + " 0.5\n";
    tablefile_reader r(dir.write("big.txt", text), 0, 1000000);
    EXPECT_EQ(r.Capacity(), capacity);
    EXPECT_EQ(r.RecordsInBlock(), capacity);
    EXPECT_EQ(r.GetState(), tablefile_reader::kMoreData);
    for (long i = 1; i < capacity; ++i) r.Next();
    EXPECT_EQ(r.Cursor(), capacity - 1);
    EXPECT_EQ(r.GetValue(0), static_cast<float>(capacity - 1));
    r.Next();  // the 41666th call loads the next block
    EXPECT_EQ(r.Cursor(), 0);
    EXPECT_EQ(r.RecordsInBlock(), 5);
    EXPECT_EQ(r.GetState(), tablefile_reader::kLastBlock);
    EXPECT_EQ(r.GetValue(0), static_cast<float>(capacity));
    EXPECT_EQ(DateOf(r).h, capacity);
}

TEST(TablefileReader, ExactlyFullLastBlockNeverShowsOldRecords) {
    ScratchDir dir;
    // 16 + 4 bytes per record of one column: blocks of three records.
    const std::string path = dir.write("x.txt", "2001 1 1 1 1\n2001 1 1 2 2\n2001 1 1 3 3\n");
    tablefile_reader r(path, 0, 60);
    ASSERT_EQ(r.Capacity(), 3);
    // The block filled up before the end of the file was met, so the reader still reports more
    // data although no record is left.
    EXPECT_EQ(r.GetState(), tablefile_reader::kMoreData);
    r.Next();
    r.Next();
    EXPECT_EQ(r.GetValue(0), 3.0f);
    r.Next();  // loads an empty block
    EXPECT_EQ(r.RecordsInBlock(), 0);
    EXPECT_EQ(r.GetState(), tablefile_reader::kLastBlock);
    EXPECT_EQ(r.GetValue(0), -9999.0f);
    EXPECT_EQ(DateOf(r), (Date{-9999, -9999, -9999, -9999}));
    r.Next();
    EXPECT_EQ(r.GetState(), tablefile_reader::kPastEnd);
    EXPECT_EQ(r.GetValue(0), -9999.0f);
}

TEST(TablefileReader, PositionsAndEdgeCursors) {
    ScratchDir dir;
    tablefile_reader r(dir.write("p.txt", "2001 1 1 1 10\n2001 1 1 2 20\n2001 1 1 3 30\n"), 0, 1000000);
    // Positions from -1 to the record count are accepted, here -1 to 3; the two ends hold no
    // record and read as -9999.
    r.SetPosition(-1);  // before the first record
    EXPECT_EQ(r.Cursor(), -1);
    EXPECT_EQ(r.GetValue(0), -9999.0f);
    r.Next();
    EXPECT_EQ(r.GetValue(0), 10.0f);
    r.SetPosition(-2);  // ignored
    r.SetPosition(4);   // ignored
    EXPECT_EQ(r.Cursor(), 0);
    r.MovePosition(2);
    EXPECT_EQ(r.GetValue(0), 30.0f);
    r.MovePosition(-1);
    r.Next();  // lands on the same record again
    EXPECT_EQ(r.GetValue(0), 30.0f);
    r.SetPosition(3);  // after the last record
    EXPECT_EQ(r.GetValue(0), -9999.0f);
    EXPECT_EQ(DateOf(r).y, -9999);
}

TEST(TablefileReader, BudgetBelowOneRecordStillAdvances) {
    ScratchDir dir;
    // Three columns need 28 bytes, and 8 / 28 is 0, so the capacity is raised to one record.
    tablefile_reader r(dir.write("s.txt", "2001 1 1 1 1 2 3\n2001 1 1 2 4 5 6\n"), 0, 8);
    EXPECT_EQ(r.Capacity(), 1);
    r.Next();
    EXPECT_EQ(r.GetValue(2), 6.0f);
    // The first call loads an empty block behind the second record, the next one passes the end.
    r.Next();
    r.Next();
    EXPECT_EQ(r.GetState(), tablefile_reader::kPastEnd);
}

}  // namespace
}  // namespace tamsel
