/*
 * Covers what models share through their base: date keys and month lengths, linear interpolation,
 * string helpers, and the reading of control files. A control file test writes its text to a
 * scratch directory, opens it, moves to a section with FindSection and then takes values in file
 * order, so a read depends on where the last one stopped. Errors print to the stream passed at
 * construction and throw an integer code.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/dates.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ThrownCode;

// Gives the tests access to endKey and sets a fixed object name, which the expected error messages
// contain after the caller's prefix.
class TestModule : public modelobject {
public:
    TestModule(std::ostream* out, const std::string& path) : modelobject(out, path) { objectName_ = "test_model"; }
    long EndKey() const { return endKey; }
};

TEST(DateKey, MonthsCountAsThirtyOneDays) {
    // The key counts hours with 31 days in a month: ((2000 * 12 + 1) * 31 + 31) * 24 + 24 =
    // 17857512, so hour 24 of 31 January equals hour 0 of 1 February.
    EXPECT_EQ(DateKey(2000, 1, 31, 24), 17857512);
    EXPECT_EQ(DateKey(2000, 2, 1, 0), 17857512);
    // After a shorter month a gap remains: hour 24 of 30 April lies 24 below hour 0 of 1 May. Keys
    // therefore order dates, but their differences are not elapsed hours across such a month end.
    EXPECT_LT(DateKey(2000, 4, 30, 24), DateKey(2000, 5, 1, 0));
    std::ostringstream out;
    TestModule m(&out, "x");
    EXPECT_EQ(m.GetDateKey(2000, 2, 1, 0), DateKey(2000, 2, 1, 0));
}

TEST(DateKey, FebruaryFollowsTheGregorianRule) {
    const std::pair<long, int> cases[] = {{2000, 29}, {2004, 29}, {1900, 28}, {2003, 28}, {2100, 28}};
    std::ostringstream out;
    TestModule m(&out, "x");
    for (auto [year, days] : cases) {
        EXPECT_EQ(DaysInMonth(2, year), days) << year;
        EXPECT_EQ(m.MonthLength(2, year), days) << year;
    }
    EXPECT_EQ(m.MonthLength(4, 2004), 30);
}

TEST(ModelObject, LinearInterpolationExtrapolatesAndHandlesEqualX) {
    std::ostringstream out;
    TestModule m(&out, "x");
    // Equal x values would divide by zero; the first y is returned instead. Below, an x outside
    // the two points is extended along the line, not clamped.
    EXPECT_DOUBLE_EQ(m.LinearInterpolation(1, 10, 1, 20, 5), 10);
    EXPECT_DOUBLE_EQ(m.LinearInterpolation(0, 0, 10, 100, 15), 150);
    EXPECT_DOUBLE_EQ(m.LinearInterpolation(0, 0, 10, 100, 2.5), 25);
}

TEST(Strings, SubstrAndPos) {
    std::string a = "abcdef";
    // The start is zero-based, and a last argument of 2 yields three characters. With -1 the whole
    // string comes back, first character included.
    EXPECT_EQ(StrSubstr(a, 1, 2), "bcd");
    std::string b = "abcdef";
    EXPECT_EQ(StrSubstr(b, 1, -1), "abcdef");
    std::string c = "abcdef";
    EXPECT_EQ(StrSubstr(c, 10, 2), "");
    EXPECT_EQ(StrPos("a.b", "."), 1);
    // 0 means both not found and found at the start, so the result alone does not tell the two
    // apart.
    EXPECT_EQ(StrPos("ab", "."), 0);
    EXPECT_EQ(StrPos(".ab", "."), 0);
}

class ControlFileTest : public ::testing::Test {
protected:
    test::ScratchDir dir;
    std::ostringstream out;
    // Writes to the same file name on each call, so a second Open replaces the earlier content,
    // while out keeps collecting messages.
    std::unique_ptr<TestModule> Open(const std::string& content) {
        auto m = std::make_unique<TestModule>(&out, dir.write("c.cntrl", content));
        EXPECT_TRUE(m->OpenControlFile());
        return m;
    }
};

TEST_F(ControlFileTest, FindSectionEdgeCases) {
    struct Case {
        const char* content;
        const char* header;
        bool found;
    };
    const Case cases[] = {
        {"[a]\n1\n[b]\n2\n", "[b]", true},
        {"[a]\n1\n[b]", "[b]", false},             // last word without newline
        {"x [b]\n2\n", "[b]", false},              // not the first word of its line
        {"[a]\n1\n[b] free text\n2\n", "[b]", true},
        {"[B]\n2\n", "[b]", false},                // case-sensitive
        {"", "[b]", false},
    };
    for (const auto& c : cases) {
        auto m = Open(c.content);
        EXPECT_EQ(m->FindSection(c.header, false), c.found) << c.content;
    }
    auto m = Open("[a]\n");
    EXPECT_EQ(ThrownCode([&] { m->FindSection("[snow_model]", true); }), 17);
    EXPECT_EQ(out.str(), "error in control file, [snow_model](EOF)not found!\n");
}

TEST_F(ControlFileTest, ValuesArePositionalWithFreeText) {
    // Blank lines and leading blanks before a value are skipped, and the words after it are
    // dropped.
    auto m = Open("[s]\n5 free text follows\n\n\n  2.5   more words\nname.grd the file\n3 4 a pair\n");
    ASSERT_TRUE(m->FindSection("[s]", true));
    int i = 0;
    float f = 0;
    std::string s;
    int p1 = 0, p2 = 0;
    EXPECT_EQ(m->ReadParameter(m->ControlFile(), "%d", &i, "int value "), 1);
    EXPECT_EQ(m->ReadParameter(m->ControlFile(), "%f", &f, "float value "), 1);
    EXPECT_EQ(m->ReadParameter(m->ControlFile(), "%s", &s, "name "), 1);
    EXPECT_EQ(m->ReadParameterPair(m->ControlFile(), "%d %d", &p1, &p2, "pair "), 2);
    EXPECT_EQ(i, 5);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_EQ(s, "name.grd");
    EXPECT_EQ(p1, 3);
    EXPECT_EQ(p2, 4);
}

TEST_F(ControlFileTest, LongLineLeavesItsRemainderForTheNextValue) {
    // The rest after a value is taken in at most 1199 characters, here one blank and 1198 x. The
    // line break is still ahead, so the next read goes on in the same line and finds 42.
    std::string line = "1 " + std::string(1198, 'x') + "42 tail\n";  // 1199 characters after the value
    auto m = Open("[s]\n" + line);
    ASSERT_TRUE(m->FindSection("[s]", true));
    int a = 0, b = 0;
    m->ReadParameter(m->ControlFile(), "%d", &a, "a ");
    m->ReadParameter(m->ControlFile(), "%d", &b, "b ");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 42);
}

TEST_F(ControlFileTest, UnreadableValuePrintsDiagnostics) {
    auto m = Open("[s]\nabc\n");
    ASSERT_TRUE(m->FindSection("[s]", true));
    long v = 0;
    EXPECT_EQ(ThrownCode([&] { m->ReadParameter(m->ControlFile(), "%ld", &v, "starting hour in "); }), 17);
    // Only the two addresses are free in form; blank out that line.
    std::string o = out.str();
    const std::size_t val = o.find("                     &val: ");
    ASSERT_NE(val, std::string::npos) << o;
    ASSERT_NE(o.find(" or direct as var: ", val), std::string::npos) << o;
    o.replace(val, o.find('\n', val) - val, "ADDRESSES");
    // The failed conversion leaves abc unread, so it appears as the next line; status 0 is the
    // number of values converted.
    EXPECT_EQ(o, "--> In .\n"
                 " Status of read statement: 0\n"
                 "     Format of input read: %ld\n"
                 "                   string: \n"
                 "ADDRESSES\n"
                 "\n"
                 "  Next line in Tamsel control file: abc\n"
                 "\n\n"
                 "error in control file, starting hour in test_modelnot found!\n");
}

TEST_F(ControlFileTest, DiagnosticsShowTheRestOfThePreviousLineAndEndOfFile) {
    auto m = Open("[s]\n5 rest\n");
    ASSERT_TRUE(m->FindSection("[s]", true));
    int a = 0, b = 0;
    std::string line;
    m->ReadParameter(m->ControlFile(), "%d", &a, "a ", &line);
    // The file is at its end now, hence status -1, while line still holds the rest collected by
    // the read before.
    EXPECT_THROW(m->ReadParameter(m->ControlFile(), "%d", &b, "b ", &line), int);
    const std::string o = out.str();
    EXPECT_NE(o.find(" Status of read statement: -1\n"), std::string::npos) << o;
    EXPECT_NE(o.find("                   string:  \n"), std::string::npos) << o;  // first character of " rest"
    EXPECT_NE(o.find("  Next line in Tamsel control file: \n\n\nerror in control file, b test_modelnot found!\n"),
              std::string::npos)
        << o;
}

TEST_F(ControlFileTest, UnreadablePairReportsWithoutDiagnostics) {
    auto m = Open("[s]\n3 x a pair\n");
    ASSERT_TRUE(m->FindSection("[s]", true));
    int p1 = 0, p2 = 0;
    // 3 converts but x does not. One value out of two counts as failure, and the exact comparison
    // below shows that no status lines are printed.
    EXPECT_EQ(ThrownCode([&] { m->ReadParameterPair(m->ControlFile(), "%d %d", &p1, &p2, "pair of "); }),
              17);
    EXPECT_EQ(out.str(), "error in control file, pair of test_modelnot found!\n");
}

TEST_F(ControlFileTest, OverlongWordIsRefusedWithoutOverflow) {
    auto m = Open("[s]\n" + std::string(2000, 'w') + "\n");
    ASSERT_TRUE(m->FindSection("[s]", true));
    std::string s;
    // The last argument limits the word length: 2000 characters exceed 100, and the target string
    // stays empty.
    EXPECT_EQ(ThrownCode([&] { m->ReadParameter(m->ControlFile(), "%s", &s, "grid name for ", nullptr, 100); }),
              17);
    EXPECT_TRUE(s.empty());
    EXPECT_NE(out.str().find("error in control file, grid name for test_modelnot found!"), std::string::npos);
    // The same word is accepted within the path limit of FindSection's reads.
    auto m2 = Open(std::string(2000, 'w') + "\n[s]\n7\n");
    EXPECT_TRUE(m2->FindSection("[s]", true));
}

TEST_F(ControlFileTest, ErrorReportsAndLog) {
    auto m = Open("");
    const std::pair<int, std::string> cases[] = {{18, "write error out.grd ! (18)\n"},
                                                 {19, "read error out.grd ! (19)\n"}};
    for (const auto& [code, text] : cases) {
        out.str("");
        EXPECT_EQ(ThrownCode([&] {
                      if (code == 18)
                          m->WriteError("out.grd", code);
                      else
                          m->ReadError("out.grd", code);
                  }),
                  code);
        EXPECT_EQ(out.str(), text);
    }
    m->WriteLogEntry("first entry");
    m->WriteLogEntry("second entry");
    // Finding both entries shows that a later call appends to the log rather than replacing it.
    const std::string log = test::ReadFile("modell.log");
    EXPECT_NE(log.find(": first entry\n"), std::string::npos);
    EXPECT_NE(log.find(": second entry\n"), std::string::npos);
}

TEST(ModelObject, SetEndDateStoresTheKey) {
    std::ostringstream out;
    TestModule m(&out, "x");
    m.SetEndDate(2004, 3, 15, 12);
    // The end date is kept as one hour key, so it can be compared directly with other DateKey
    // values.
    EXPECT_EQ(m.EndKey(), DateKey(2004, 3, 15, 12));
    m.SetOutputInterval(6);
    EXPECT_EQ(m.GetOutputInterval(), 6);
}

}  // namespace
}  // namespace tamsel
