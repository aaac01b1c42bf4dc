// Land-use values by day of year: Julian days, fix-point correction,
// interpolation with the year wrap, phenology paths, monthly resistances,
// vegetation period days, and the look-ups inside a parallel cell loop.
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "framework/parallel_error.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ThrownCode;

// A block entry of code 3 with the given method and items (JulDays and the
// value lists); the items every block needs are added.
landuse_entry Block(const std::string& method, const std::vector<std::string>& items) {
    // The method name goes into the text and is also handed to the parser as an argument, so both
    // come from the one parameter. RootDist, TReduWet and HReduDry are written here and need not
    // appear in the items.
    std::string text = "3 field { method = " + method + ";\n RootDist = 1;\n TReduWet = 0.9;\n HReduDry = 3;\n";
    for (const std::string& item : items) text += " " + item + "\n";
    text += "}\n";
    landuse_entry e;
    std::ostringstream out;
    // The parser's exception code is caught so that a failure shows the parser's messages together
    // with the whole entry text. The check is not fatal: after a failed parse the entry is still
    // returned and the calling test goes on.
    const int code = ThrownCode([&] { e.ParseLanduseEntry(out, text, method); });
    EXPECT_EQ(code, 0) << out.str() << text;
    return e;
}

// The value lists of a two-fix-point entry, each with its own values.
std::vector<std::string> TwoPointItems(const std::string& altDep = "0 0") {
    // JulDays has to stay the first item, because the error 152 test replaces items[0]. Each item
    // also needs a space right after its key, since the vegetation period tests cut the key off at
    // the first space. Fix points 100 days apart keep the expected values simple: day 150 gives
    // the mean of both values.
    return {"JulDays = 100 200;",          "Albedo = 1 3;",          "rsc = 10 30;",         "LAI = 2 6;",
            "Z0 = 0.1 0.3;",               "VCF = 0.2 0.6;",         "RootDepth = 0.5 1.5;", "AltDep = " + altDep + ";",
            "rs_interception = 20 40;",    "rs_evaporation = 100 300;", "SR_ResidCovrg = 0.1 0.5;",
            "SR_StemDiameter = 0.01 0.03;"};
}

// Shared by the DynamicPhenology_1 entries, which append their JulDays and value lists to these.
const char* const kDynamicPhenologyItems[] = {"F* = 300;", "DP1_t1_dorm = 40;", "DP1_T_Bf = 5;",
                                              "JDReset_TStart = 300;", "maxStartJDforDP1 = 160;"};

// A one-line entry (mode 2): albedo 0.2, canopy resistances 10..120 for
// January to December, fix points 100 150 250 360.
landuse_entry OneLine() {
    // The checks below rely on these numbers: resistances of 10 times the month, an interception
    // resistance of 20 and fix points that move with altitude. Changing the line means working out
    // the monthly and error 152 expectations again.
    landuse_entry e;
    std::ostringstream out;
    EXPECT_EQ(ThrownCode([&] {
                  e.ParseOldLanduseEntry(out,
                                         "3 meadow 0.2 10 20 30 40 50 60 70 80 90 100 110 120 100 150 250 360 "
                                         "1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.3 0.4 0.5 0.6 1.2 3.4",
                                         2);
              }),
              0)
        << out.str();
    return e;
}

// Cell state grids of the dynamic phenology, indexed [layer][row][column]
// from 1, as the settings object hands them to the records.
template <class T>
struct CellGrid {
    // One extra row and column are allocated so that indices start at 1 as in the model grids; a 2
    // by 2 grid holds 9 cells. The pointer vectors refer to this object's own storage, so a copy
    // would still point into the grid it was copied from.
    CellGrid(int rows, int cols, T value)
        : cells(static_cast<std::size_t>((rows + 1) * (cols + 1)), value),
          rowPointers(static_cast<std::size_t>(rows + 1)),
          layers{nullptr, nullptr} {
        // Row r starts at r * (cols + 1), the same formula that at() uses, so at(1, 2) and
        // grid_mut()[1][1][2] are one element. With two columns that is cells[5].
        for (int r = 0; r <= rows; ++r)
            rowPointers[static_cast<std::size_t>(r)] = &cells[static_cast<std::size_t>(r * (cols + 1))];
        // Layer 0 stays null; the cells used in these tests are all in layer 1.
        layers[1] = rowPointers.data();
        cols_ = cols;
    }
    // Row and column are not checked against the grid size, and both count from 1 for the cells
    // the look-ups read.
    T& at(int row, int col) { return cells[static_cast<std::size_t>(row * (cols_ + 1) + col)]; }
    // Hands out a raw pointer into this object. The grid has to outlive the look-ups of the entry
    // that receives it.
    T*** grid_mut() { return layers.data(); }
    std::vector<T> cells;
    std::vector<T*> rowPointers;
    std::vector<T**> layers;
    int cols_ = 0;
};

using AnyValue = float (landuse_entry::*)(std::ostream&, int, const LanduseCell&) const;
using AnyValueByDate = float (landuse_entry::*)(std::ostream&, int, int, int, const LanduseCell&) const;

// ---- Julian days ----

TEST(LanduseJulianDay, GregorianLeapYearsAndTheRangeLimits) {
    // GetJulianDay is a member function, so some entry is needed to call it; the expected days
    // come from the calendar and not from this entry's values.
    const landuse_entry e = OneLine();
    // 1 March is day 31 + 29 + 1 = 61 in 2000 but 60 in 1900 and 2100, which are not leap years.
    // The limits apply to the resulting day: 32 December is 334 + 32 = 366 in 2003 and passes,
    // while in 2004 it is 367 and fails. Month 13 counts like December (334 + 1 = 335) and month 0
    // like January, without an error.
    const struct {
        int day, month, year, expected;  // expected 150: error
    } cases[] = {
        {1, 3, 2000, 61},    {1, 3, 1900, 60},  {1, 3, 2100, 60},  {31, 12, 2004, 366}, {0, 1, 2001, 0},
        {32, 12, 2003, 366}, {32, 12, 2004, 150}, {-1, 1, 2001, 150}, {1, 13, 2001, 335}, {1, 0, 2001, 1},
    };
    // An expected 150 is read as the error code, so a date that really falls on day 150 cannot be
    // put into this table.
    for (const auto& c : cases) {
        int got = 0;
        const int code = ThrownCode([&] { got = e.GetJulianDay(c.day, c.month, c.year); });
        if (c.expected == 150)
            EXPECT_EQ(code, 150) << c.day << "." << c.month << "." << c.year;
        else
            EXPECT_EQ(got, c.expected) << c.day << "." << c.month << "." << c.year;
    }
}

TEST(LanduseJulianDay, AgreesWithTheCalendarOnEveryDay) {
    using namespace std::chrono;
    const landuse_entry e = OneLine();
    // Both kinds of century year are covered: 1900 and 2100 have 365 days, 2000 and 2400 have 366.
    // 1999 and 2004 stand for the ordinary common and leap year.
    for (int y : {1900, 1999, 2000, 2004, 2100, 2400}) {
        const sys_days newYear{year{y} / January / 1};
        // Stepping through sys_days leaves month lengths and leap days to the standard library, so
        // the expected value does not depend on the arithmetic under test. The loop stops when the
        // date reaches the next year.
        for (sys_days d = newYear; year_month_day{d}.year() == year{y}; d += days{1}) {
            const year_month_day ymd{d};
            const int day = static_cast<int>(unsigned(ymd.day()));
            const int month = static_cast<int>(unsigned(ymd.month()));
            // The difference to 1 January is 0 on that day itself, while Julian days count from 1.
            const int expected = static_cast<int>((d - newYear).count()) + 1;
            ASSERT_EQ(e.GetJulianDay(day, month, y), expected) << day << "." << month << "." << y;
        }
    }
}

// ---- fix points and values ----

TEST(LanduseDayValue, EveryListInterpolatedWithTheYearWrap) {
    // AltDep is 0 for both fix points, so they stay on days 100 and 200 and the results depend on
    // the interpolation alone.
    const landuse_entry e = Block("VariableDayCount", TwoPointItems());
    std::ostringstream out;
    // The members are layer, row, column and altitude, in that order. 400 m is the altitude at
    // which the correction is zero.
    const LanduseCell cell{1, 1, 1, 400.0f};
    // Member function pointers let one loop put all ten getters through the same four days. A
    // getter that read another list would show, because no two lists hold the same pair of values.
    const struct {
        AnyValue get;
        double first, last;  // values of fix points 100 and 200
    } lists[] = {
        {&landuse_entry::GetAlbedo, 1, 3},           {&landuse_entry::GetRsc, 10, 30},
        {&landuse_entry::GetLAI, 2, 6},              {&landuse_entry::GetZ0, 0.1, 0.3},
        {&landuse_entry::GetVCF, 0.2, 0.6},          {&landuse_entry::GetRootDepth, 0.5, 1.5},
        {&landuse_entry::GetRsInterception, 20, 40}, {&landuse_entry::GetRsEvaporation, 100, 300},
        {&landuse_entry::GetResidCovrg, 0.1, 0.5},   {&landuse_entry::GetStemDiameter, 0.01, 0.03},
    };
    // The wrap-around interval runs from -166 to 100 and is 266 days long. Day 300 becomes 300 -
    // 366 = -66, which is 100 days into it, so the first value gets 100 parts and the last 166.
    // Day 50 is 216 days into it and gets 216 and 50 parts.
    for (const auto& l : lists) {
        const float a = static_cast<float>(l.first), b = static_cast<float>(l.last);
        EXPECT_FLOAT_EQ((e.*l.get)(out, 150, cell), (a + b) / 2);
        // Day 300 lies at -66 between the last fix point moved to the year
        // before (-166) and the first one.
        EXPECT_FLOAT_EQ((e.*l.get)(out, 300, cell), (100 * a + 166 * b) / 266);
        // Day 50 before the first fix point uses the same wrap-around interval.
        EXPECT_FLOAT_EQ((e.*l.get)(out, 50, cell), (216 * a + 50 * b) / 266);
        // On a fix point the result is that point's own value, with no share of a neighbour.
        EXPECT_FLOAT_EQ((e.*l.get)(out, 200, cell), b);
    }
    // The albedo case again with plain numbers, (100 * 1 + 166 * 3) / 266, or about 2.25, so that
    // the formula in the loop is itself checked against a constant.
    EXPECT_FLOAT_EQ(e.GetAlbedo(out, 300, cell), 598.0f / 266.0f);
    // Look-ups that succeed must leave the message stream empty.
    EXPECT_EQ(out.str(), "");
}

TEST(LanduseDayValue, ByDateFormsTakeTheLeapDay) {
    const landuse_entry e = Block("VariableDayCount", TwoPointItems());
    std::ostringstream out;
    const LanduseCell cell{1, 1, 1, 400.0f};
    // A separate table is needed because the by-date getters take day, month and year in place of
    // the Julian day and so have another pointer type.
    const struct {
        AnyValueByDate get;
        double first, last;
    } lists[] = {
        {&landuse_entry::GetAlbedoByDate, 1, 3},
        {&landuse_entry::GetResidCovrgByDate, 0.1, 0.5},
        {&landuse_entry::GetStemDiameterByDate, 0.01, 0.03},
        // block entries take their resistances at the fix points too
        {&landuse_entry::GetRscByDate, 10, 30},
        {&landuse_entry::GetRsInterceptionByDate, 20, 40},
        {&landuse_entry::GetRsEvaporationByDate, 100, 300},
    };
    for (const auto& l : lists) {
        // 30 May is day 150 of 2001 and day 151 of 2000.
        EXPECT_FLOAT_EQ((e.*l.get)(out, 30, 5, 2001, cell), static_cast<float>((l.first + l.last) / 2));
        // Day 151 is 51 of the 100 days past the first fix point, which for the albedo gives 1 + 2
        // * 0.51 = 2.02 against 2.0 in 2001.
        EXPECT_FLOAT_EQ((e.*l.get)(out, 30, 5, 2000, cell),
                        static_cast<float>(l.first + (l.last - l.first) * 51 / 100));
        // 32 December 2004 would be day 367, so the date conversion fails before any value is
        // looked up, and its code 150 comes through the getter.
        EXPECT_EQ(ThrownCode([&] { (e.*l.get)(out, 32, 12, 2004, cell); }), 150);
    }
}

TEST(LanduseFixPoints, AltitudeCorrectionTruncatesTowardZero) {
    // The shift is AltDep * (altitude - 400) days: 0.5 * 20 moves day 100 to 110. The shift is
    // truncated before it is added. At altitude 0 it is -3.99..., cut to -3, which gives 97;
    // truncating the sum 96.01 or rounding down would both give 96.
    const struct {
        const char* altDep;
        float altitude;
        int first;  // corrected day of fix point 100
    } cases[] = {
        {"0.5 0.5", 420, 110}, {"0.5 0.5", 380, 90},
        // 0.01 is stored a little below 0.01: 9.99... and -3.99... days
        {"0.01 0", 1400, 109}, {"0.01 0", 0, 97},
        {"-0.025 0", 800, 90}, {"0 0", 4000, 100},
    };
    std::ostringstream out;
    for (const auto& c : cases) {
        const landuse_entry e = Block("VariableDayCount", TwoPointItems(c.altDep));
        // The array holds the wrap-around point at index 0 and fix point n at index n, so the
        // numbers in the error messages match the indices.
        landuse_entry::FixPointDays days{};
        e.CorrectFixPoints(out, -1, c.altitude, days);
        EXPECT_EQ(days[1], c.first) << c.altDep << " at " << c.altitude;
        // The wrap-around point is the uncorrected last fix point.
        EXPECT_EQ(days[0], 200 - 366) << c.altDep << " at " << c.altitude;
    }
    // A fix point 10 days later moves the value of day 150 with it.
    const landuse_entry moved = Block("VariableDayCount", TwoPointItems("0.5 0.5"));
    // At 420 m the fix points lie on days 110 and 210, so day 160 is now the midpoint that day 150
    // was without the shift.
    EXPECT_FLOAT_EQ(moved.GetAlbedo(out, 160, {1, 1, 1, 420.0f}), 2.0f);
    EXPECT_EQ(out.str(), "");
}

TEST(LanduseFixPoints, CorrectedDayOutsideTheYearIsError152) {
    // With AltDep 0.5 for the first fix point, 420 m adds 10 days and 380 m takes 10 away: 360
    // becomes 370 and is refused, 356 becomes 366 and passes, 9 becomes -1 and passes. The 1e30
    // and nan rows require the range check to work on the floating-point value, because converting
    // either of them to int is undefined. NaN also fails any ordered comparison, so a check that
    // only asks whether the day is too small or too large would let it through.
    const struct {
        const char* julDays;
        float altitude;
        int code;
        const char* message;
    } cases[] = {
        {"360 366", 420, 152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 370 for fix point 1 (JD should be between 1 "
         "and 366)\n"},
        {"5 366", 380, 152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of -5 for fix point 1 (JD should be between 1 "
         "and 366)\n"},
        // an altitude far out of range is refused, not converted
        {"100 366", 1e30f, 152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 5e+29 for fix point 1 (JD should be between "
         "1 and 366)\n"},
        {"100 366", std::nanf(""), 152,
         "\n---ERROR--\naltitude correction resulted in a Julian day of nan for fix point 1 (JD should be between "
         "1 and 366)\n"},
        {"9 366", 380, 0, ""},  // -1 passes
        {"10 366", 380, 0, ""},  // 0 passes
        {"356 366", 420, 0, ""},
    };
    for (const auto& c : cases) {
        // Only the first fix point moves; the last one stays on day 366, so the messages name fix
        // point 1.
        std::vector<std::string> items = TwoPointItems("0.5 0");
        // Relies on JulDays being the first element that TwoPointItems returns.
        items[0] = std::string("JulDays = ") + c.julDays + ";";
        const landuse_entry e = Block("VariableDayCount", items);
        std::ostringstream out;
        landuse_entry::FixPointDays days{};
        // The interval search corrects the fix points itself, so an impossible day is reported
        // here without a separate call of CorrectFixPoints.
        EXPECT_EQ(ThrownCode([&] { e.FindFixPointInterval(out, 100, -1, c.altitude, days); }), c.code) << c.julDays;
        EXPECT_EQ(out.str(), c.message);
    }
}

TEST(LanduseFixPoints, EqualCorrectedDaysGiveTheEarlierValue) {
    // The first fix point moves from day 1 to -1, onto the last one of the
    // year before (365 - 366).
    const landuse_entry e = Block("VariableDayCount", {"JulDays = 1 365;", "Albedo = 0.2 0.6;", "rsc = 1 1;",
                                                       "LAI = 1 1;", "Z0 = 1 1;", "VCF = 1 1;", "RootDepth = 1 1;",
                                                       "AltDep = 0.1 0;"});
    std::ostringstream out;
    landuse_entry::FixPointDays days{};
    e.CorrectFixPoints(out, -1, 380.0f, days);
    // The shift is 0.1 * (380 - 400) = -2 days. If the two days were not equal, the value check
    // below would no longer cover an interval of length zero, where dividing by the length has to
    // be avoided.
    ASSERT_EQ(days[0], days[1]);
    // 0.6 belongs to the last fix point, which as the wrap-around point comes before the first one
    // with its 0.2.
    EXPECT_FLOAT_EQ(e.GetAlbedo(out, 0, {1, 1, 1, 380.0f}), 0.6f);
}

TEST(LanduseDayValue, RootDepthReportsTheCellOnError152) {
    // One-line entries move their last two fix points 0.025 days per metre:
    // fix point 360 lies on day 400 at 2000 m.
    const landuse_entry e = OneLine();
    // Row, column and altitude differ from each other so that a swapped field would show in the
    // message, where i is the row and j the column.
    const LanduseCell cell{1, 7, 9, 2000.0f};
    const std::string line =
        "\n---ERROR--\naltitude correction resulted in a Julian day of 400 for fix point 4 (JD should be between 1 "
        "and 366)\n";
    std::ostringstream out;
    // The shift is 0.025 * (2000 - 400) = 40 days. The error line comes first, the cell's details
    // follow it, and code 152 still reaches the caller.
    EXPECT_EQ(ThrownCode([&] { e.GetRootDepth(out, 100, cell); }), 152);
    EXPECT_EQ(out.str(),
              line + "Coordinates: i=7, j=9\nLayer=1\nAltitude=2000m\nJulday=100\nLanduse Code=3\nTStart=-1\n");
    // The same failure through another getter writes the error line alone; the cell details belong
    // to the root depth look-up.
    std::ostringstream albedoOut;
    EXPECT_EQ(ThrownCode([&] { e.GetAlbedo(albedoOut, 100, cell); }), 152);
    EXPECT_EQ(albedoOut.str(), line);
}

// ---- dynamic phenology ----

// DynamicPhenology_1: fix point 2 is the phenological start, fix point 3
// lies 30 days after it.
landuse_entry PhenologyEntry() {
    // The -1 in JulDays marks the fix point whose day comes from the cell's start, and the 30
    // after it is a distance in days and not a date. AltDep is 0 throughout, so altitude has no
    // part in these days.
    std::vector<std::string> items(std::begin(kDynamicPhenologyItems), std::end(kDynamicPhenologyItems));
    for (const char* item : {"JulDays = 1 -1 30 366;", "Albedo = 0.1 0.2 0.5 0.3;", "rsc = 1 1 1 1;", "LAI = 1 1 1 1;",
                             "Z0 = 1 1 1 1;", "VCF = 1 1 1 1;", "RootDepth = 1 1 1 1;", "AltDep = 0 0 0 0;"})
        items.push_back(item);
    return Block("DynamicPhenology_1", items);
}

TEST(LanduseDynamicPhenology, ValueHeldUntilTheStartThenFromTheCellsStart) {
    landuse_entry e = PhenologyEntry();
    // The cases below make sense only if the parser has taken fix point 2 as the start, so the
    // test stops here otherwise.
    ASSERT_EQ(e.TStartFixPoint, 2);
    // Cells left at -1 have no known start, which is how column 1 stays.
    CellGrid<float> start(2, 2, -1.0f);
    start.at(1, 2) = 120.7f;  // truncated to day 120: fix point 3 on day 150
    e.CellPhenoStart = start.grid_mut();
    std::ostringstream out;
    // On day 120 itself the first value 0.1 still holds. After it the values run from 0.2 at the
    // start to 0.5 on day 150, so day 135 gives 0.35. From day 150 to day 366 are 216 days, and
    // day 258 is halfway between 0.5 and 0.3, which gives 0.4.
    const struct {
        int column, day;
        float expected;
    } cases[] = {
        // start unknown: the value of fix point 1 from day 1 on
        {1, 1, 0.1f}, {1, 100, 0.1f}, {1, 300, 0.1f},
        // start on day 120
        {2, 100, 0.1f}, {2, 120, 0.1f}, {2, 135, 0.35f}, {2, 150, 0.5f}, {2, 258, 0.4f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(e.GetAlbedo(out, c.day, {1, 1, c.column, 400.0f}), c.expected)
            << "column " << c.column << " day " << c.day;
    EXPECT_EQ(out.str(), "");
}

TEST(LanduseDynamicPhenology, StartOutsideTheYearIsError152WithItsLine) {
    landuse_entry e = PhenologyEntry();
    // A start of -1 means unknown and is no error, whereas -5 is refused. That is why column 2
    // does not use -1.
    CellGrid<float> start(1, 3, 0.0f);
    start.at(1, 1) = 340;  // fix point 3 on day 370
    start.at(1, 2) = -5;
    start.at(1, 3) = 400;
    e.CellPhenoStart = start.grid_mut();
    const struct {
        int column;
        const char* message;
    } cases[] = {
        {1, "\n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of 370 for fix "
            "point 3 (JD should be between 1 and 366)\n"},
        {2, "\n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of -5 for fix point "
            "2 (JD should be between 1 and 366)\n"},
        {3, "\n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of 400 for fix point "
            "2 (JD should be between 1 and 366)\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // Day 100 lies before the starts 340 and 400, yet both are reported: the fix point days
        // are checked even when the asked day does not need them.
        EXPECT_EQ(ThrownCode([&] { e.GetLAI(out, 100, {1, 1, c.column, 400.0f}); }), 152);
        EXPECT_EQ(out.str(), c.message);
    }
}

// DynamicPhenology_3: fix point 2 is reached by forcing (threshold 100), the
// others lie on fixed dates.
struct Phenology3 : ::testing::Test {
    // A threshold of -1 marks a fix point on a fixed date. All AltDep values are set to 0.5 on
    // purpose, so that an altitude correction applied on this path would change the results.
    Phenology3() : forcingSum(1, 3, 0.0f) {
        std::vector<std::string> items = {"DP1_t1_dorm = 40;", "DP1_T_Bf = 5;", "JDReset_TStart = 300;",
                                          "maxStartJDforDP1 = 160;", "JulDays = 1 150 250 366;",
                                          "ForcingThreshold = -1 100 -1 -1;", "Albedo = 0.1 0.3 0.2 0.1;",
                                          "rsc = 1 1 1 1;", "LAI = 1 1 1 1;", "Z0 = 1 1 1 1;", "VCF = 1 1 1 1;",
                                          "RootDepth = 1 1 1 1;", "AltDep = 0.5 0.5 0.5 0.5;",
                                          "StartVegetationPeriodForBalance = 2;",
                                          "StopVegetationPeriodForBalance = 3;"};
        e = Block("DynamicPhenology_3", items);
        // column 1: fix point 2 not reached; column 2: reached on day 120;
        // column 3: not reached, last threshold equal to that of fix point 2
        points = {{0, 1, -1, 250, 366}, {100, 1, 120, 250, 366}, {100, 1, -1, 250, 366}};
        // Element 0 of each cell's list is the threshold of the last reached fix point and
        // elements 1 to 4 are the days of the fix points, with -1 for one not yet reached. The
        // pointers refer to the inner vectors' storage and must be taken again when a list is
        // replaced.
        for (std::size_t c = 0; c < 3; ++c) cellPoints[c + 1] = points[c].data();
        forcingSum.at(1, 1) = 40;
        forcingSum.at(1, 2) = 130;
        forcingSum.at(1, 3) = 70;
        // Together the levels give [layer][row][column][fix point], with layer 1 and row 1 as the
        // one usable entry of the outer two.
        rowPointers = {nullptr, cellPoints.data()};
        layers = {nullptr, rowPointers.data()};
        // The entry is given these pointers after parsing, so a test that assigns a new entry to e
        // has to set them again.
        e.CellFixPoints = layers.data();
        e.CellForcingSum = forcingSum.grid_mut();
    }
    landuse_entry e;
    std::vector<std::vector<float>> points;
    std::vector<float*> cellPoints = std::vector<float*>(4, nullptr);
    std::vector<float**> rowPointers;
    std::vector<float***> layers;
    CellGrid<float> forcingSum;
};

TEST_F(Phenology3, ForcingAndFixedDateIntervals) {
    std::ostringstream out;
    // In column 1 the weight is the forcing sum between the thresholds, 40 of 100, so day 90 gives
    // 0.3 * 0.4 + 0.1 * 0.6 = 0.18. In column 3 both thresholds are 100 and their difference is
    // zero, so the earlier value is taken whatever the forcing sum. In column 2 day 200 is 80 of
    // the 130 days from 120 to 250.
    const struct {
        int column, day;
        float expected;
    } cases[] = {
        // towards the forcing threshold: 40 of 100
        {1, 90, 0.3f * 0.4f + 0.1f * 0.6f},
        // threshold of the last reached fix point equals this one's
        {3, 90, 0.1f},
        // fixed dates 120 (0.3) and 250 (0.2); no altitude correction
        {2, 200, 0.2f * 80 / 130 + 0.3f * 50 / 130},
        {2, 366, 0.1f},
    };
    // At 5000 m the AltDep of 0.5 would shift a fix point by 2300 days and end in error 152, so
    // equal results at both altitudes show that no correction takes place.
    for (const auto& c : cases)
        for (float altitude : {400.0f, 5000.0f})
            EXPECT_FLOAT_EQ(e.GetAlbedo(out, c.day, {1, 1, c.column, altitude}), c.expected)
                << "column " << c.column << " day " << c.day << " at " << altitude;
    EXPECT_EQ(out.str(), "");
}

TEST_F(Phenology3, VegetationPeriodFromTheCellsDays) {
    std::ostringstream out;
    // The cell's period runs from day 120 to day 250. On this path the start getter returns the
    // asked day on days inside the period, as for 130 and 200, and not just on the opening day. On
    // the closing day the start is -1 and the stop getter returns 250.
    const struct {
        int day;
        float start, stop;
    } cases[] = {
        {0, -1, -1}, {110, -1, -1}, {130, 130, -1}, {200, 200, -1}, {250, -1, 250}, {251, -1, -1},
    };
    for (const auto& c : cases) {
        const LanduseCell cell{1, 1, 2, 400.0f};
        EXPECT_EQ(e.GetVegetationStart(out, c.day, cell), c.start) << c.day;
        EXPECT_EQ(e.GetVegetationStop(out, c.day, cell), c.stop) << c.day;
    }
}

TEST_F(Phenology3, FixPointsReachedOnOneDayCloseThePeriod) {
    // The forcing sum passes the thresholds of fix points 2 and 3 on day 140.
    e = Block("DynamicPhenology_3",
              {"DP1_t1_dorm = 40;", "DP1_T_Bf = 5;", "JDReset_TStart = 300;", "maxStartJDforDP1 = 160;",
               "JulDays = 1 150 160 366;", "ForcingThreshold = -1 100 120 -1;", "Albedo = 0.1 0.3 0.2 0.1;",
               "rsc = 1 1 1 1;", "LAI = 1 1 1 1;", "Z0 = 1 1 1 1;", "VCF = 1 1 1 1;", "RootDepth = 1 1 1 1;",
               "AltDep = 0 0 0 0;", "StartVegetationPeriodForBalance = 1;", "StopVegetationPeriodForBalance = 2;"});
    // Fix points 2 and 3 share day 140, and the last reached threshold is 120, that of fix point
    // 3. The forcing sum of 130 in this cell lies above both thresholds.
    points[1] = {120, 1, 140, 140, 366};
    // Assigning the list may have moved its storage, so the column pointer is taken afresh.
    cellPoints[2] = points[1].data();
    // The entry assigned above replaced the one the fixture had connected, so both cell pointers
    // have to be set before the first look-up.
    e.CellFixPoints = layers.data();
    e.CellForcingSum = forcingSum.grid_mut();
    std::ostringstream out;
    const LanduseCell cell{1, 1, 2, 400.0f};
    // The period closes with fix point 2 although fix point 3 was reached on the same day: day 139
    // is still inside, day 140 closes it and day 141 is outside.
    const struct {
        int day;
        float start, stop;
    } cases[] = {{139, 139, -1}, {140, -1, 140}, {141, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(e.GetVegetationStart(out, c.day, cell), c.start) << c.day;
        EXPECT_EQ(e.GetVegetationStop(out, c.day, cell), c.stop) << c.day;
    }
}

// ---- vegetation period on the standard path ----

TEST(LanduseVegetationPeriod, DaysOfTheFixPointsThatOpenAndCloseIt) {
    std::vector<std::string> items = TwoPointItems();
    // Each list has to grow to four values along with JulDays. AltDep becomes 1 as well, which
    // shifts nothing because the cells below lie at 400 m.
    for (std::string& item : items) {
        // four fix points 100 200 280 366
        const std::string key = item.substr(0, item.find(' '));
        if (key == "JulDays")
            item = "JulDays = 100 200 280 366;";
        else
            item = key + " = 1 1 1 1;";
    }
    // Here each getter returns the day just on its own fix point and -1 on other days, so a period
    // from 2 to 3 gives 200 and 280 but nothing on day 279. With fix points 3 and 2 it opens on
    // day 280 and closes on day 200. A result of 0 means that the entry has no period, which
    // differs from -1.
    const struct {
        int sa, so, day;
        float start, stop;
    } cases[] = {
        {2, 3, 100, -1, -1}, {2, 3, 150, -1, -1}, {2, 3, 200, 200, -1}, {2, 3, 279, -1, -1},
        {2, 3, 280, -1, 280}, {2, 3, 281, -1, -1},
        // a period over the end of the year
        {3, 2, 280, 280, -1}, {3, 2, 200, -1, 200},
        // not given
        {0, 0, 200, 0, 0}, {0, 0, 280, 0, 0},
    };
    std::ostringstream out;
    for (const auto& c : cases) {
        // A copy for each case, so that the period items of earlier cases do not pile up.
        std::vector<std::string> withPeriod = items;
        withPeriod.push_back("StartVegetationPeriodForBalance = " + std::to_string(c.sa) + ";");
        withPeriod.push_back("StopVegetationPeriodForBalance = " + std::to_string(c.so) + ";");
        const landuse_entry e = Block("VariableDayCount", withPeriod);
        const LanduseCell cell{1, 1, 1, 400.0f};
        EXPECT_EQ(e.GetVegetationStart(out, c.day, cell), c.start) << c.sa << "-" << c.so << " day " << c.day;
        EXPECT_EQ(e.GetVegetationStop(out, c.day, cell), c.stop) << c.sa << "-" << c.so << " day " << c.day;
    }
}

// The period opens and closes on the corrected days of its fix points, also
// where a fix point shares its day with the one before it (a step change).
TEST(LanduseVegetationPeriod, CorrectedAndSharedFixPointDays) {
    // At 420 m the first three fix points move by 0.5 * 20 = 10 days, so days 200 and 280 no
    // longer count and 210 and 290 do. The last AltDep is 0 because day 366 cannot move later
    // without error 152.
    const struct {
        const char* julDays;
        const char* altDep;
        float altitude;
        int sa, so, day;
        float start, stop;
    } cases[] = {
        // 10 days later at 420 m
        {"100 200 280 366", "0.5 0.5 0.5 0", 420, 2, 3, 200, -1, -1},
        {"100 200 280 366", "0.5 0.5 0.5 0", 420, 2, 3, 210, 210, -1},
        {"100 200 280 366", "0.5 0.5 0.5 0", 420, 2, 3, 280, -1, -1},
        {"100 200 280 366", "0.5 0.5 0.5 0", 420, 2, 3, 290, -1, 290},
        // fix points 2 and 3 both on day 200
        {"100 200 200 280", "0 0 0 0", 400, 3, 4, 200, 200, -1},
        {"100 200 200 280", "0 0 0 0", 400, 3, 4, 280, -1, 280},
        {"100 200 200 280", "0 0 0 0", 400, 1, 3, 200, 200, 200},
        {"100 200 200 280", "0 0 0 0", 400, 1, 3, 201, -1, -1},
    };
    std::ostringstream out;
    for (const auto& c : cases) {
        // Rebuilt for each case, since the days and the altitude factors both change; the other
        // lists just need four values to match the four fix points.
        std::vector<std::string> items;
        for (const std::string& item : TwoPointItems()) {
            const std::string key = item.substr(0, item.find(' '));
            if (key == "JulDays")
                items.push_back(std::string("JulDays = ") + c.julDays + ";");
            else if (key == "AltDep")
                items.push_back(std::string("AltDep = ") + c.altDep + ";");
            else
                items.push_back(key + " = 1 1 1 1;");
        }
        items.push_back("StartVegetationPeriodForBalance = " + std::to_string(c.sa) + ";");
        items.push_back("StopVegetationPeriodForBalance = " + std::to_string(c.so) + ";");
        const landuse_entry e = Block("VariableDayCount", items);
        const LanduseCell cell{1, 1, 1, c.altitude};
        EXPECT_EQ(e.GetVegetationStart(out, c.day, cell), c.start) << c.julDays << " " << c.sa << "-" << c.so
                                                                    << " day " << c.day;
        EXPECT_EQ(e.GetVegetationStop(out, c.day, cell), c.stop) << c.julDays << " " << c.sa << "-" << c.so
                                                                  << " day " << c.day;
    }
    EXPECT_EQ(out.str(), "");
}

// DynamicPhenology_1: the period opens with the cell's phenological start.
TEST(LanduseVegetationPeriod, PhenologicalStartOpensThePeriod) {
    std::vector<std::string> items(std::begin(kDynamicPhenologyItems), std::end(kDynamicPhenologyItems));
    // The value lists are all 1 because only the days matter here. The period opens with fix point
    // 2, the cell's start, and closes with fix point 3.
    for (const char* item : {"JulDays = 1 -1 30 366;", "Albedo = 1 1 1 1;", "rsc = 1 1 1 1;", "LAI = 1 1 1 1;",
                             "Z0 = 1 1 1 1;", "VCF = 1 1 1 1;", "RootDepth = 1 1 1 1;", "AltDep = 0 0 0 0;",
                             "StartVegetationPeriodForBalance = 2;", "StopVegetationPeriodForBalance = 3;"})
        items.push_back(item);
    landuse_entry e = Block("DynamicPhenology_1", items);
    CellGrid<float> start(1, 2, -1.0f);
    start.at(1, 2) = 120;  // fix point 3 on day 150
    e.CellPhenoStart = start.grid_mut();
    // Without a known start, column 1 neither opens nor closes on the days tested. Column 2 opens
    // on day 120 and closes on 120 + 30 = 150.
    const struct {
        int column, day;
        float start, stop;
    } cases[] = {
        {1, 120, -1, -1}, {1, 150, -1, -1}, {1, 31, -1, -1},
        {2, 119, -1, -1}, {2, 120, 120, -1}, {2, 121, -1, -1}, {2, 150, -1, 150},
    };
    std::ostringstream out;
    for (const auto& c : cases) {
        const LanduseCell cell{1, 1, c.column, 400.0f};
        EXPECT_EQ(e.GetVegetationStart(out, c.day, cell), c.start) << "column " << c.column << " day " << c.day;
        EXPECT_EQ(e.GetVegetationStop(out, c.day, cell), c.stop) << "column " << c.column << " day " << c.day;
    }
    EXPECT_EQ(out.str(), "");
}

// ---- monthly resistances of one-line entries ----

TEST(LanduseMonthlyResistance, InterpolatedBetweenTheMiddlesOfTheMonths) {
    const landuse_entry e = OneLine();
    std::ostringstream out;
    const LanduseCell cell{1, 1, 1, 400.0f};
    // monthly values 10 * month; December before January is 120
    const struct {
        int day, month, year;
        double expected;
    } cases[] = {
        {15, 3, 2001, 30},
        {1, 3, 2001, 20 + 10.0 * 13 / 28},
        {14, 3, 2001, 20 + 10.0 * 26 / 28},
        {20, 2, 2001, 20 + 10.0 * 5 / 28},
        {1, 3, 2000, 20 + 10.0 * 14 / 29},  // February of a leap year
        {14, 1, 2001, 120 - 110.0 * 29 / 31},
        {31, 12, 2001, 120 - 110.0 * 16 / 31},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(e.GetRscByDate(out, c.day, c.month, c.year, cell), static_cast<float>(c.expected))
            << c.day << "." << c.month << "." << c.year;
        // one-line entries give the soil evaporation the canopy values
        EXPECT_FLOAT_EQ(e.GetRsEvaporationByDate(out, c.day, c.month, c.year, cell), static_cast<float>(c.expected));
        // The interception resistance of a one-line entry does not vary with the date.
        EXPECT_FLOAT_EQ(e.GetRsInterceptionByDate(out, c.day, c.month, c.year, cell), 20.0f);
    }
    // The date conversion accepts months 0 and 13, so the resistance getters have to refuse them
    // on their own, with code 154. The interception getter does so too, although its value is the
    // same in each month.
    for (int month : {0, 13, -1})
        for (AnyValueByDate get : {&landuse_entry::GetRscByDate, &landuse_entry::GetRsEvaporationByDate,
                                   &landuse_entry::GetRsInterceptionByDate})
            EXPECT_EQ(ThrownCode([&] { (e.*get)(out, 20, month, 2001, cell); }), 154) << month;
    // The month error is raised without writing a message, so the stream is still empty after the
    // failing calls.
    EXPECT_EQ(out.str(), "");
}

// ---- parallel cell loops ----

// The pattern of the modules' cell loops: each cell's look-ups inside
// ParallelError::Run, ordered by row * (ncols + 1) + column, rethrown after
// the region.
struct CellLoop {
    // The entry in table[3] holds a pointer into this object's phenoStart, so a copied CellLoop
    // would still read the grid of the object it was copied from.
    static constexpr int kRows = 100, kCols = 100;
    std::vector<landuse_entry> table;
    CellGrid<float> phenoStart{kRows, kCols, -1.0f};
    std::vector<float> altitude = std::vector<float>(static_cast<std::size_t>((kRows + 1) * (kCols + 1)), 0.0f);

    CellLoop() {
        // Index 0 stays unused; Run picks from 1 to 3.
        table.resize(4);
        table[1] = OneLine();
        table[2] = Block("VariableDayCount", TwoPointItems("0.05 -0.05"));
        table[3] = PhenologyEntry();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                // Starts run from 60 to 209, so the fix point 30 days later is at most day 239. A
                // quarter or so of the cells keep -1 and take the path without a start.
                if ((r + c) % 4 != 0) phenoStart.at(r, c) = static_cast<float>(60 + (r * 7 + c) % 150);
                // Altitudes of 200 to 599 m keep the corrected days within the year. The one-line
                // entry's fix point 360, at 0.025 days per metre, reaches day 364 at most.
                Altitude(r, c) = static_cast<float>(200 + (r * 13 + c * 29) % 400);
            }
        // Set after the entry is assigned, because assigning table[3] replaces its pointer as
        // well.
        table[3].CellPhenoStart = phenoStart.grid_mut();
    }
    float& Altitude(int r, int c) { return altitude[static_cast<std::size_t>(r * (kCols + 1) + c)]; }

    // Sum of the by-date look-ups of every cell; the run's code, 0 without error.
    int Run(int threads, std::vector<double>& result, std::ostream& out, int month = 6) {
        // Sized before the parallel region so that the threads write to separate elements of a
        // fixed array and need no lock. The zeros also make a skipped cell visible.
        result.assign(altitude.size(), 0.0);
        // The setting stays in force for later parallel regions started from this thread, so each
        // run sets its own count.
        omp_set_num_threads(threads);
        ParallelError error;
#pragma omp parallel for schedule(dynamic, 3)
        // Rows are handed out in chunks of three as threads become free, so the order in which
        // cells are reached can differ between runs.
        for (int row = 1; row <= kRows; ++row) {
            for (int col = 1; col <= kCols; ++col) {
                // An exception must not leave an OpenMP region, so it is kept here and thrown
                // again afterwards. The number is the cell's place in serial order, such as 40 *
                // 101 + 18 = 4058 for cell (40, 18), and decides which of several errors is
                // reported.
                error.Run(static_cast<long long>(row) * (kCols + 1) + col, [&] {
                    // Neighbouring cells use different entry kinds, so the threads read all three
                    // shared entries at the same time.
                    const landuse_entry& e = table[static_cast<std::size_t>(1 + (row + col) % 3)];
                    const LanduseCell cell{1, row, col, Altitude(row, col)};
                    // Days stay within 1 to 28, which exist in each month, so the date conversion
                    // does not fail in the normal cells.
                    const int day = 1 + (row * 3 + col) % 28;
                    // Cell (70, 2) alone takes the month from the parameter. With month 13 the
                    // three value look-ups still pass, as the date conversion accepts it, and the
                    // resistance look-up then throws 154.
                    const int m = row == 70 && col == 2 ? month : 1 + (row + 2 * col) % 12;
                    result[static_cast<std::size_t>(row * (kCols + 1) + col)] =
                        double(e.GetAlbedoByDate(out, day, m, 2000 + col % 5, cell)) +
                        e.GetResidCovrgByDate(out, day, m, 2000 + col % 5, cell) +
                        e.GetStemDiameterByDate(out, day, m, 2000 + col % 5, cell) +
                        e.GetRscByDate(out, day, m, 2000 + col % 5, cell);
                });
            }
        }
        try {
            // Has to come after the parallel region, when the threads are done and the earliest
            // failing cell is settled.
            error.Rethrow();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST(LanduseParallelLoop, SameResultsAtOneAndEightThreads) {
    CellLoop loop;
    std::vector<double> serial, parallel;
    std::ostringstream out;
    ASSERT_EQ(loop.Run(1, serial, out), 0) << out.str();
    ASSERT_EQ(loop.Run(8, parallel, out), 0) << out.str();
    // Exact equality is justified for doubles here because each cell's sum is computed on its own;
    // nothing is added up across threads in a varying order.
    EXPECT_EQ(serial, parallel);
    // the look-ups reach every cell
    for (int r = 1; r <= CellLoop::kRows; ++r)
        for (int c = 1; c <= CellLoop::kCols; ++c)
            ASSERT_GT(serial[static_cast<std::size_t>(r * (CellLoop::kCols + 1) + c)], 0.0) << r << "," << c;
}

TEST(LanduseParallelLoop, ErrorOfTheFirstFailingCellEndsTheLoop) {
    for (int threads : {1, 8}) {
        // A new loop object for each thread count, since the altitude of one cell is changed
        // below.
        CellLoop loop;
        // cell (40, 18) uses the two-fix-point entry, moved beyond day 366;
        // cell (70, 2) gets month 13 on the one-line entry's resistances
        loop.Altitude(40, 18) = 9000;
        std::vector<double> result;
        std::ostringstream out;
        // At 9000 m the first fix point moves by about 430 days and gives error 152. Cell (40, 18)
        // has number 4058 and cell (70, 2) has 7072, so 152 must win even if another thread meets
        // the 154 first.
        EXPECT_EQ(loop.Run(threads, result, out, 13), 152) << threads << " threads";
        EXPECT_NE(out.str().find("altitude correction resulted in a Julian day of"), std::string::npos);
        // only the later cell failing: its own code
        CellLoop later;
        std::ostringstream laterOut;
        // With the altitudes untouched, month 13 is the one failure left, which shows that the
        // second error was really there in the run above.
        EXPECT_EQ(later.Run(threads, result, laterOut, 13), 154) << threads << " threads";
    }
}

}  // namespace
}  // namespace tamsel
