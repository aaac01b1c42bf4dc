// The irrigation table of the settings object: the "[irrigation]" switch, the
// irrigation types with their event tables and the expanded text schemes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;

// Compared character for character with the printed output, spelling and spaces included, so a
// change to the program's wording has to be made here too.
const char* kHelp =
    "there are 2 possibilities:\n1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: "
    "\"starting from MM DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, XX is the first "
    "irrigation amount \n per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n YY is the "
    "last irrigation amount in mm/day (it is linearly interpolated)\n and AA is a repeat counter (only in the "
    "secound format).\n The model recognises both formats by the different formats by analysing the\n key-words "
    "\"starting from\", \"to\" and \"times\"\n note: there may be defined multiple irrigation schemes in one row,\n "
    "but they have to be of the same type (1. or 2.) \n and they have to be seperated by a semicolon (;)\n";

// Both texts go into their sections unchanged, so callers supply the line ends themselves.
std::string Control(const ScratchDir& dir, const std::string& irrigation, const std::string& table) {
    dir.write("zones.asc", AsciiGrid({{1, 2}, {2, -9999}}));
    ControlSections s;
    s.gridDir = dir.path().string() + "/";
    s.irrigation = irrigation;
    s.irrigationTable = table;
    return dir.write("run.cntrl", s.Text());
}

// Steps 0 to 5 read the irrigation table.
constexpr int kIrrigationSteps = 6;

struct Event {
    long month, day;
    double amount;
};
// Prints the day before the month, the reverse of the field order, so {5, 15, 20} appears as
// "15.5. 20 mm" in a failure message.
std::ostream& operator<<(std::ostream& o, const Event& e) {
    return o << e.day << "." << e.month << ". " << e.amount << " mm";
}

// The event arrays are used from index 1 up to and including tabcnt. Slot 0 is skipped, and a
// tabcnt of 0 gives an empty list.
std::vector<Event> Events(const irrigation_entry& e) {
    std::vector<Event> r;
    for (int k = 1; k <= e.tabcnt; ++k) r.push_back({e.month[k], e.day[k], e.amount[k]});
    return r;
}

// The size check comes first because the loop indexes both lists by the length of one. A failed
// ASSERT leaves only this function, and the calling test goes on. Amounts get a small tolerance
// since they may be interpolated, while dates must match exactly.
void ExpectEvents(const std::vector<Event>& got, const std::vector<Event>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].month, expected[k].month) << "event " << k + 1 << ": " << got[k];
        EXPECT_EQ(got[k].day, expected[k].day) << "event " << k + 1 << ": " << got[k];
        EXPECT_NEAR(got[k].amount, expected[k].amount, 1e-12) << "event " << k + 1;
    }
}

// One method-2 type holding the schemes; the events, or the code thrown.
struct SchemeRead {
    int code = 0;
    std::string out;
    // Filled only when code is 0, so check the code before reading the events.
    std::vector<Event> events;
};
// The schemes follow the six type values on the same line, as method 2 expects. The single type
// sits at index 1 of the table, after the leading entry. The events are copied out because the run
// and its directory end with this function.
SchemeRead ReadSchemes(const std::string& schemes) {
    ScratchDir dir;
    SettingsRun run(Control(dir, "1\n", "1\n5 field 2 0 -10 -50 " + schemes + "\n"));
    SchemeRead r;
    r.code = run.Steps(kIrrigationSteps);
    r.out = run.out.str();
    if (r.code == 0) r.events = Events(run->IrrigationTable().at(1));
    return r;
}

// Days of the year before each month, February with 28 days.
const long kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Months count from 1, with slot 0 as padding: 1 March is 59 + 1 = 60.
long DayOfYear(long month, long day) { return kDaysBefore[month] + day; }
// Inverse of DayOfYear that also wraps later years. Taking 1 off before the modulo and adding it
// afterwards keeps day 365 as 31 December instead of 0, and turns 366 into 1 January.
Event DateOf(long dayOfYear, double amount) {
    const long d = (dayOfYear - 1) % 365 + 1;
    // Searches down from December for the first month with fewer than d days before it. Day 31
    // passes February, which has exactly 31 days before it, and ends as 31 January. January has 0
    // days before it, so the search always stops.
    long m = 12;
    while (kDaysBefore[m] >= d) --m;
    return {m, d - kDaysBefore[m], amount};
}

// A word in place of the number counts as switched off, just like 0. All steps must still succeed
// without a table, and the settings then carry a null pointer, which users have to test before
// reading entry 0.
TEST(IrrigationTable, SwitchedOffNeedsNoTableAndHandsOutNone) {
    for (const char* value : {"0 no irrigation\n", "yes\n"}) {
        SCOPED_TRACE(value);
        ScratchDir dir;
        SettingsRun run(Control(dir, value, ""));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        EXPECT_EQ(run->IrrigationSwitch(), 0);
        EXPECT_TRUE(run->IrrigationTable().empty());
        RunSettings settings;
        run->GetSettings(settings);
        EXPECT_EQ(settings.irrigation, nullptr);
    }
}

TEST(IrrigationTable, RequiredSections) {
    ScratchDir dir;
    SettingsRun noTable(Control(dir, "1\n", ""));
    EXPECT_EQ(noTable.Steps(kIrrigationSteps), 17);
    EXPECT_NE(noTable.out.str().find("error in control file, [irrigation_table](EOF)not found!\n"), std::string::npos);

    // A second directory keeps this control file apart from the first one, as both are called
    // run.cntrl.
    ScratchDir dir2;
    std::string text = ControlSections{}.Text();
    // The 12 is the length of "[irrigation]". Because the closing bracket is part of the search
    // text, "[irrigation_table]" cannot match, and only the switch section is renamed.
    text.replace(text.find("[irrigation]"), 12, "[irrigate]");
    SettingsRun noSwitch(dir2.write("run.cntrl", text));
    EXPECT_EQ(noSwitch.Steps(kIrrigationSteps), 17);
    EXPECT_NE(noSwitch.out.str().find("error in control file, [irrigation](EOF)not found!\n"), std::string::npos);
}

// The three types cover the three methods: 1 is followed by a count and its event rows, 3 by
// nothing, and 2 carries schemes on its own line. The second event is split over two lines ("5
// 15", then "20") and must still be read as one. The name of 49 characters is the longest
// accepted, as 50 are refused in the test of faulty types.
TEST(IrrigationTable, TypesWithEventTables) {
    const std::string name49(49, 'n');
    ScratchDir dir;
    SettingsRun run(Control(dir, "1\n",
                            "3\n4 " + name49 + " 1 2 -10.5 -55\n3\n5 1 10.5\n5 15\n20\n6 1 30\n"
                            "9 orchard 3 1 -20 -60\n"
                            "7 meadow 2 0 -1 -2 starting from 6 1 with 8 mm 2 times every 10 days\n"));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    EXPECT_EQ(run->IrrigationSwitch(), 1);
    const std::vector<irrigation_entry>& t = run->IrrigationTable();
    // Three types give four entries, because entry 0 is a header whose code holds the number of
    // types. The types themselves start at index 1.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, 3);

    EXPECT_EQ(t[1].code, 4);
    EXPECT_EQ(t[1].name, name49);
    EXPECT_EQ(t[1].method, 1);
    EXPECT_EQ(t[1].origin, 2);
    EXPECT_EQ(t[1].psi_dry, -10.5);
    EXPECT_EQ(t[1].psi_wet, -55);
    ExpectEvents(Events(t[1]), {{5, 1, 10.5}, {5, 15, 20}, {6, 1, 30}});

    EXPECT_EQ(t[2].code, 9);
    EXPECT_EQ(t[2].method, 3);
    // A type without events must not consume the following line, or the meadow type after it would
    // be misread.
    EXPECT_EQ(t[2].tabcnt, 0);

    EXPECT_EQ(t[3].name, "meadow");
    ExpectEvents(Events(t[3]), {{6, 1, 8}, {6, 11, 8}});

    RunSettings settings;
    run->GetSettings(settings);
    // The settings point into the table itself and hold no copy. A user gets no separate length
    // and finds the number of types in entry 0.
    ASSERT_EQ(settings.irrigation, t.data());
    EXPECT_EQ(settings.irrigation[0].code, 3);
    // This empties the table, so the pointer in settings and references to its entries must not be
    // used afterwards.
    run->FreeMemory();
    EXPECT_TRUE(run->IrrigationTable().empty());
}

// From 1 to 20 May every 7 days there is room for 19 / 7 = 2 steps, so three events. The last
// amount belongs to the last event, 15 May, not to the end date, which puts 20 mm on 8 May. From
// 25 April to 3 May is 8 days, less than the interval of 10, so the single event takes the last
// amount, 9. Days and months that are too large are cut to the last valid one: 4 31 becomes 30
// April and 13 40 becomes 31 December. Schemes joined by a semicolon are appended in the order
// written.
TEST(IrrigationTable, WorkedSchemes) {
    struct Case {
        std::string schemes;
        std::vector<Event> events;
    } cases[] = {
        {"starting from 5 1 with 10 mm to 5 20 with 30 mm every 7 day", {{5, 1, 10}, {5, 8, 20}, {5, 15, 30}}},
        {"starting from 4 20 with 5 mm to 5 10 with 9 mm every 7 day", {{4, 20, 5}, {4, 27, 7}, {5, 4, 9}}},
        {"starting from 4 25 with 5 mm to 5 3 with 9 mm every 10 day", {{4, 25, 9}}},
        {"starting from 5 25 with 5 mm to 5 3 with 9 mm every 10 day", {{5, 25, 9}}},
        {"starting from 6 1 with 8 mm 3 times every 10 days", {{6, 1, 8}, {6, 11, 8}, {6, 21, 8}}},
        {"starting from 4 31 with 2 mm 1 times every 5 days", {{4, 30, 2}}},
        {"starting from 13 40 with 2 mm 1 times every 5 days", {{12, 31, 2}}},
        {"starting from 2 29 with 1 mm 2 times every 1 days", {{2, 28, 1}, {3, 1, 1}}},
        {"starting from 5 1 with 10 mm to 5 20 with 30 mm every 7 day; "
         "starting from 6 1 with 4 mm to 6 3 with 6 mm every 2 day",
         {{5, 1, 10}, {5, 8, 20}, {5, 15, 30}, {6, 1, 4}, {6, 3, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schemes);
        const SchemeRead r = ReadSchemes(c.schemes);
        ASSERT_EQ(r.code, 0) << r.out;
        ExpectEvents(r.events, c.events);
    }
}

// Whatever the interval, the events fall on the start day plus multiples of
// it in a 365-day calendar, up to the end date (in the next year when it lies
// before the start), with amounts rising linearly from the first to the last.
TEST(IrrigationTable, LongIntervalsKeepTheCalendar) {
    // Most intervals are longer than a month, so a step can pass over whole months: 31 January
    // plus 60 days is day 91, 1 April.
    struct ToCase {
        long startMonth, startDay, endMonth, endDay, interval;
    } toCases[] = {{1, 31, 12, 31, 60}, {1, 1, 2, 5, 60}, {11, 1, 2, 28, 30}, {1, 10, 4, 30, 40}, {3, 1, 2, 28, 100}};
    for (const ToCase& c : toCases) {
        // These must agree with the "2 mm" and "12 mm" written into the scheme text below.
        const double first = 2, last = 12;
        const std::string scheme = "starting from " + std::to_string(c.startMonth) + " " + std::to_string(c.startDay) +
                                   " with 2 mm to " + std::to_string(c.endMonth) + " " + std::to_string(c.endDay) +
                                   " with 12 mm every " + std::to_string(c.interval) + " day";
        SCOPED_TRACE(scheme);
        const long start = DayOfYear(c.startMonth, c.startDay);
        long end = DayOfYear(c.endMonth, c.endDay);
        // From 1 November (305) to 28 February (59), the end becomes day 424 and the difference
        // stays positive.
        if (end < start) end += 365;
        // Integer division drops the incomplete last step, and the 1 adds the start day: (424 -
        // 305) / 30 + 1 = 4 events, on 1 November, 1 December, 31 December and 30 January.
        const long n = (end - start) / c.interval + 1;
        std::vector<Event> expected;
        for (long k = 0; k < n; ++k) {
            // A single event would divide zero by zero, so it takes the last amount directly.
            // Multiplying by the double first keeps the division from being done in integers.
            const double amount = n == 1 ? last : first + (last - first) * k / (n - 1);
            expected.push_back(DateOf(start + k * c.interval, amount));
        }
        const SchemeRead r = ReadSchemes(scheme);
        ASSERT_EQ(r.code, 0) << r.out;
        ExpectEvents(r.events, expected);
    }

    // An interval may exceed a year: 28 February plus 400 days is day 459, which wraps to 94, 4
    // April. Events stay in the order of the scheme, so 20 November is followed by 4 January and
    // not sorted behind it.
    struct TimesCase {
        long month, day, repeats, interval;
    } timesCases[] = {{1, 10, 4, 70}, {11, 20, 3, 45}, {2, 28, 3, 400}};
    for (const TimesCase& c : timesCases) {
        const std::string scheme = "starting from " + std::to_string(c.month) + " " + std::to_string(c.day) +
                                   " with 3 mm " + std::to_string(c.repeats) + " times every " +
                                   std::to_string(c.interval) + " days";
        SCOPED_TRACE(scheme);
        std::vector<Event> expected;
        for (long k = 0; k < c.repeats; ++k) expected.push_back(DateOf(DayOfYear(c.month, c.day) + k * c.interval, 3));
        const SchemeRead r = ReadSchemes(scheme);
        ASSERT_EQ(r.code, 0) << r.out;
        ExpectEvents(r.events, expected);
    }
}

// An interval or repeat count that can be read but is below 1 gets a message of its own before the
// general text. The word "to" in a remark such as "(to be watered)" does not make a scheme one of
// the first kind.
TEST(IrrigationTable, BadSchemesPrintTheHelpText) {
    struct Case {
        std::string schemes;
        std::string message;  // printed before the help text
    } cases[] = {
        {"starting from 5 1 with 10 mm to 5 20 with 30 mm every 0 day",
         "for irrigation code 1: the interval ZZ of an irrigation scheme must be at least 1 (read: 0)\n"},
        {"starting from 6 1 with 8 mm 3 times every -2 days",
         "for irrigation code 1: the interval ZZ of an irrigation scheme must be at least 1 (read: -2)\n"},
        {"starting from 6 1 with 8 mm 0 times every 10 days",
         "for irrigation code 1: the repeat count AA of an irrigation scheme must be at least 1 (read: 0)\n"},
        {"from 5 1 with 10 mm to 5 20 with 30 mm every 7 day", ""},
        {"starting from May 1 with 10 mm to 5 20 with 30 mm every 7 day", ""},
        {"starting from 5 1 with much mm to 5 20 with 30 mm every 7 day", ""},
        {"starting from 5 1 with 10 mm to 5 20 with lots mm every 7 day", ""},
        {"starting from 5 1 with 10 mm to 5 20 with 30 mm", ""},
        {"starting from 5 1 with 10 mm daily", ""},
        {"starting from 5 1 (to be watered) with 10 mm daily", "none of the keywords \"to\" or \"times\" could be found!\n"},
        // The second scheme may not borrow the interval of the first.
        {"starting from 6 1 with 8 mm 3 times; starting from 7 1 with 8 mm 3 times every 10 days", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schemes);
        const SchemeRead r = ReadSchemes(c.schemes);
        EXPECT_EQ(r.code, 29);
        // Searched as one joined string, so the specific message has to stand directly before the
        // description and the help text, with nothing in between.
        EXPECT_NE(r.out.find(c.message + "irrigation description for irrigation type 1 is wrong \n" + kHelp),
                  std::string::npos)
            << r.out;
    }
}

// The number in these messages is the position in the table, not the code from the file: the type
// with code 5 is reported as 1. In the second case the count promises two types but one is
// present, so reading fails at position 2. Likewise month[2] names the second event, counted from
// 1.
TEST(IrrigationTable, FaultsOfATypeAreErrorTwentyNine) {
    struct Case {
        std::string table;
        std::string message;
    } cases[] = {
        {"1\n5 field one 0 -10 -50\n",
         "for irrigation code 1: code, name, method, origin, psi_dry, psi_wet\ncould not be read correctly\n"},
        {"2\n5 field 3 0 -10 -50\n", "for irrigation code 2: code, name, method, origin, psi_dry, psi_wet\n"},
        {"1\n5 " + std::string(50, 'n') + " 3 0 -10 -50\n", "for irrigation code 1: the name "},
        {"1\n5 field 1 0 -10 -50\nmany\n", "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"1\n5 field 1 0 -10 -50\n-2\n", "for irrigation code 1: tabcnt must not be negative (read: -2)\n"},
        {"1\n5 field 1 0 -10 -50\n2\n5 1 10\n5 x 3\n",
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        {"-1\n", "[irrigation_table]: the number of irrigation types must not be negative (read: -1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ScratchDir dir;
        // The switch has to be on here, since a run with it off succeeds without any table.
        SettingsRun run(Control(dir, "1\n", c.table));
        EXPECT_EQ(run.Steps(kIrrigationSteps), 29);
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
    }
}

}  // namespace
}  // namespace tamsel
