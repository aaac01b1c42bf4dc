// Table sections: tokenizer, whole-word keys, value lists, entry collection.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "control/tableblock.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ThrownCode;

using Tokens = std::vector<std::string>;

TEST(Tokenize, SplitsAtDelimitersAndKeepsQuotedTextTogether) {
    struct Case {
        const char* text;
        const char* delimiters;
        // Keeps the gap between two neighbouring delimiters as an empty token. Even so, a text of
        // nothing but delimiters gives no token at all.
        bool keepEmpty;
        Tokens expected;
    } cases[] = {
        {"alpha,,beta", ",", true, {"alpha", "", "beta"}},
        {"alpha,,beta", ",", false, {"alpha", "beta"}},
        {",,,", ",", true, {}},
        {"", " ", true, {}},
        {"  x \t y ", " \t", false, {"x", "y"}},
        {"\"a b\" c", " ", false, {"\"a b\"", "c"}},
        // an escaped quote does not close; an escaped backslash before a quote does
        {"\"a \\\" b\" c", " ", false, {"\"a \\\" b\"", "c"}},
        {"\"a \\\\\" b", " ", false, {"\"a \\\\\"", "b"}},
        {"\"\" x", " ", false, {"\"\"", "x"}},
        // an unclosed quote runs to the end and ends the tokenizing
        {"x \"open, end", " ,", false, {"x", "\"open, end"}},
        {"\"q\",,b", ",", true, {"\"q\"", "", "b"}},
        // a quote that is itself a delimiter has no meaning of its own
        {"a\"b c\"d", "\"", false, {"a", "b c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tokens tokens;
        // The return value is the size of the list, which equals the number of new tokens only
        // because the list starts out empty here.
        EXPECT_EQ(Tokenize(c.text, c.delimiters, tokens, c.keepEmpty), static_cast<int>(c.expected.size()));
        EXPECT_EQ(tokens, c.expected);
    }
}

TEST(Tokenize, AppendsAndReturnsTheListSize) {
    // The token already there is kept and counted, 1 + 2 = 3. A caller that wants only the new
    // tokens has to pass an empty list.
    Tokens tokens = {"old"};
    EXPECT_EQ(Tokenize("a b", " ", tokens, false), 3);
    EXPECT_EQ(tokens, (Tokens{"old", "a", "b"}));
}

// The code is what the entry throws on a fault. With fromBrace set, keys are searched from "{" on,
// so the entry's name cannot be taken for a key.
TableEntryBlock Block(const std::string& text, std::ostream& out, int code = 29, bool fromBrace = true) {
    TableEntryBlock b(text, out, code, fromBrace);
    // The label opens the messages; the tests below search the output for it.
    b.SetEntryLabel("landuse table code 10");
    return b;
}

TEST(TableEntryBlock, KeysMatchWholeWordsFromTheBraceOn) {
    struct Case {
        const char* text;
        const char* key;
        bool found;
        // The raw text after "=", with its leading blank and any line breaks. Trimming and number
        // reading are left to the readers built on it.
        const char* value;
    } cases[] = {
        {"1 soil { ksat_topmodel = 5; ksat = 2; }", "ksat", true, " 2"},
        {"10 crop { LimitReduWet = 0.5; TReduWet = 0.9; }", "TReduWet", true, " 0.9"},
        {"10 crop { F* = 300; }", "F*", true, " 300"},
        {"10 crop { F*x = 300; }", "F*", false, ""},
        {"10 Albedo { rsc = 1; }", "Albedo", false, ""},    // the name before "{" is not searched
        {"10 crop { a.RootDist = 1; }", "RootDist", true, " 1"},
        {"10 crop { RootDist2 = 1; }", "RootDist", false, ""},
        {"10 crop { AltDep = 0 0 }", "AltDep", true, " 0 0 "},  // no ";": the value ends at "}"
        {"10 crop { AltDep = 0 0", "AltDep", true, " 0 0"},     // nor a "}": to the end
        {"10 crop { AltDep 1 2; }", "AltDep", true, "AltDep 1 2"},  // no "=": from the key itself
        // the "=" of a later item is not this key's
        {"10 crop { AltDep 1 2; rsc = 5 6; }", "AltDep", true, "AltDep 1 2"},
        {"10 crop { AltDep 1 2 }\n x = 3;", "AltDep", true, "AltDep 1 2 "},
        {"10 crop { x = 1;\n  Z0 = 0.1\n 0.2 ; }", "Z0", true, " 0.1\n 0.2 "},
    };
    std::ostringstream out;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        TableEntryBlock b = Block(c.text, out);
        std::string value;
        // Has and ValueText must agree on what counts as the key. The value is compared only when
        // the key was found.
        EXPECT_EQ(b.Has(c.key), c.found);
        EXPECT_EQ(b.ValueText(c.key, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(TableEntryBlock, WholeBlockSearchSeesTheFirstLine) {
    std::ostringstream out;
    // With the last argument false the search covers the whole text, so a key in front of the
    // brace is found.
    TableEntryBlock b("4 stack Landuse_Layers = 3, 5; {\n}\n", out, 110, false);
    std::vector<int> list;
    EXPECT_EQ(b.ReadIntList("Landuse_Layers", list), 2);
    // Element 0 holds the number of codes, here 2, and the codes follow from 1.
    EXPECT_EQ(list, (std::vector<int>{2, 3, 5}));
}

TEST(TableEntryBlock, CountingReaderCountsTokensAndReadsThem) {
    struct Case {
        const char* value;
        int count;
        std::vector<int> expected;  // elements 1..count
    } cases[] = {
        {"1 100 366", 3, {1, 100, 366}},
        {"\t1\t100\t366 ", 3, {1, 100, 366}},
        {"1 100\n366", 3, {1, 100, 366}},  // continued on the next line
        {"1 100 \n 366", 3, {1, 100, 366}},
        {"-10 5", 2, {-10, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::ostringstream out;
        TableEntryBlock b = Block(std::string("10 crop { JulDays = ") + c.value + "; }", out);
        std::vector<int> list;
        ASSERT_EQ(b.ReadCountedList("JulDays", list, 366), c.count) << out.str();
        // One element more than there are values, since these count from 1. Element 0 is skipped
        // in the comparison below.
        ASSERT_EQ(list.size(), c.expected.size() + 1);
        EXPECT_EQ(std::vector<int>(list.begin() + 1, list.end()), c.expected);
    }
    std::ostringstream out;
    std::vector<int> list;
    // A missing key is no error: it gives -1 and leaves the decision to the caller. Only a key
    // that is present but unreadable throws.
    EXPECT_EQ(Block("10 crop { rsc = 1; }", out).ReadCountedList("JulDays", list, 366), -1);
}

TEST(TableEntryBlock, UnreadableListsAreTheTablesError) {
    struct Case {
        const char* block;
        // Reading stops at the first character that does not fit an integer: the comma after 1,
        // the "x", or the ".5" of 1.5. One value was read in each of these, fewer than the tokens
        // counted.
        const char* message;
    } cases[] = {
        {"10 c { JulDays = 1,100,366; }", "only 1 could be read"},
        {"10 c { JulDays = 1 x 366; }", "only 1 could be read"},
        {"10 c { JulDays = 1.5 2; }", "only 1 could be read"},
        {"10 c { JulDays = ; }", "holds no values"},
        {"10 c { JulDays = 1 2 3 4; }", "at most 3 are allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        std::ostringstream out;
        std::vector<int> list;
        // The limit is 3 here, so that the last case with its four values exceeds it.
        EXPECT_EQ(ThrownCode([&] { Block(c.block, out, 29).ReadCountedList("JulDays", list, 3); }), 29);
        EXPECT_NE(out.str().find("landuse table code 10: parameter \"JulDays\""), std::string::npos) << out.str();
        EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    }
}

TEST(TableEntryBlock, FixedLengthListsNeedAllTheirValues) {
    std::ostringstream out;
    // Filled with -1 to show what is left untouched: the values go to elements 1 to 4, element 0
    // keeps its -1 and the fifth value, 9, is dropped.
    std::vector<float> list(5, -1.0f);
    ASSERT_TRUE(Block("10 c { LAI = 1 2.5 3e-1 4 9; }", out).ReadValues("LAI", list, 4));
    EXPECT_EQ(list, (std::vector<float>{-1.0f, 1.0f, 2.5f, 0.3f, 4.0f}));  // extra values are not taken
    EXPECT_FALSE(Block("10 c { Z0 = 1; }", out).ReadValues("LAI", list, 4));
    // The code thrown is the one given to the block, 30 here, and not a fixed number of the
    // reader.
    EXPECT_EQ(ThrownCode([&] { Block("10 c { LAI = 1 2 3; }", out, 30).ReadValues("LAI", list, 4); }), 30);
    EXPECT_NE(out.str().find("parameter \"LAI\" needs 4 values but only 3 could be read"), std::string::npos);
    EXPECT_EQ(ThrownCode([&] { Block("10 c { LAI = 1 2 three 4; }", out).ReadValues("LAI", list, 4); }), 29);
}

TEST(TableEntryBlock, SingleValues) {
    std::ostringstream out;
    // A number with text behind it counts as the number, so "5abc" is 5. A fraction read into an
    // int loses its decimals, 7.9 becoming 7; a word without any leading number is an error.
    TableEntryBlock b = Block("10 c { a = 5abc; b = -2.5e1; c = 7.9; d = word; }", out);
    double d = 0;
    float f = 0;
    int i = 0;
    EXPECT_TRUE(b.ReadDecimal("a", d));
    EXPECT_EQ(d, 5.0);
    EXPECT_TRUE(b.ReadDecimal("b", f));
    EXPECT_EQ(f, -25.0f);
    EXPECT_TRUE(b.ReadDecimal("c", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(b.ReadSingleValue("c", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(b.ReadSingleValue("b", d));
    EXPECT_EQ(d, -25.0);
    EXPECT_FALSE(b.ReadDecimal("e", d));
    EXPECT_FALSE(b.ReadSingleValue("e", d));
    EXPECT_EQ(ThrownCode([&] { b.ReadDecimal("d", d); }), 29);
    EXPECT_EQ(ThrownCode([&] { b.ReadSingleValue("d", f); }), 29);
    EXPECT_NE(out.str().find("landuse table code 10: parameter \"d\" is not a number"), std::string::npos);
    // what the decimal conversion takes beyond stream extraction is refused too
    TableEntryBlock wide = Block("10 c { big = 1e300; inf = inf; nan = nan; huge = 1e999; }", out);
    // The target is a float, whose largest value is about 3.4e38, so 1e300 is out of range here
    // although the double below accepts it. The output accumulates over the keys, but each message
    // names its own key and cannot be mistaken for another.
    for (const char* key : {"big", "inf", "nan", "huge"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ThrownCode([&] { wide.ReadDecimal(key, f); }), 29);
        EXPECT_NE(out.str().find(std::string("parameter \"") + key + "\" is out of range"), std::string::npos);
    }
    EXPECT_TRUE(wide.ReadDecimal("big", d));
    EXPECT_EQ(d, 1e300);
    EXPECT_EQ(ThrownCode([&] { wide.ReadDecimal("nan", d); }), 29);
}

TEST(TableEntryBlock, IntListTakesCommaSeparatedCodes) {
    struct Case {
        const char* value;
        // Element 0 is the count and also the value the reader returns. Only commas separate
        // codes, so "3 5 7" is one token giving 3, and a trailing comma adds nothing.
        std::vector<int> expected;
    } cases[] = {
        {"3, 5, 7", {3, 3, 5, 7}},
        {"3,5,7,", {3, 3, 5, 7}},
        {"3 5 7", {1, 3}},  // one token: only its first code
        {" 12 ", {1, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::ostringstream out;
        std::vector<int> list;
        TableEntryBlock b(std::string("1 m Landuse_Layers = ") + c.value + ";\n}", out, 110, false);
        EXPECT_EQ(b.ReadIntList("Landuse_Layers", list), c.expected[0]);
        EXPECT_EQ(list, c.expected);
    }
    std::ostringstream out;
    std::vector<int> list;
    // The entry code 110 comes from the constructor; a token without a number is an error even
    // after a good one.
    TableEntryBlock bad("1 m Landuse_Layers = 3, x;\n}", out, 110, false);
    EXPECT_EQ(ThrownCode([&] { bad.ReadIntList("Landuse_Layers", list); }), 110);
}

TEST(TableEntryBlock, HorizonValuesSpreadToTheirLayers) {
    std::ostringstream out;
    TableEntryBlock b = Block("1 loam { MultipleHorizons; layers = 2 3; ksat = 1 2; ksat_topmodel = 9 9; }", out);
    std::vector<int> layers;
    int horizons = 0;
    // This overload must come first: it reads the layers per horizon and gives the total, 2 + 3 =
    // 5. The one below needs its two results to spread a value over the layers.
    ASSERT_EQ(b.ReadHorizonValues(layers, horizons), 5);
    EXPECT_EQ(horizons, 2);
    EXPECT_EQ(layers, (std::vector<int>{5, 2, 3}));
    std::vector<double> ksat;
    ASSERT_EQ(b.ReadHorizonValues("ksat", layers, horizons, ksat), 5);
    EXPECT_EQ(ksat, (std::vector<double>{1, 1, 1, 2, 2, 2}));
    // The parameter is absent, which gives -1. One value for two horizons, as in the next check,
    // throws instead.
    EXPECT_EQ(b.ReadHorizonValues("theta_sat", layers, horizons, ksat), -1);
    EXPECT_EQ(ThrownCode([&] { Block("1 s { ksat = 1; }", out).ReadHorizonValues("ksat", layers, horizons, ksat); }),
              29);
}

TEST(TableEntryBlock, GrainSizeDistributionHasSevenFractions) {
    std::ostringstream out;
    // The fractions start at element 0, unlike the lists above, so seven elements are enough.
    double g[7] = {};
    ASSERT_TRUE(Block("1 s { GrainSizeDist = .1 .2 .1 .2 .1 .2 .1; }", out).ReadGrainSizeDist(g));
    EXPECT_EQ(g[0], 0.1);
    EXPECT_EQ(g[5], 0.2);
    EXPECT_EQ(g[6], 0.1);
    EXPECT_EQ(ThrownCode([&] { Block("1 s { GrainSizeDist = .1 .2 .1 .2 .1 .2; }", out).ReadGrainSizeDist(g); }),
              29);
}

// A table section read from memory.
struct Section {
    // Members are initialised in the order of declaration, and that order matters: the stream
    // reads from the buffer of text, and the section needs both the stream and out. Text must not
    // be changed while the stream is open.
    std::string text;
    std::FILE* f;
    std::ostringstream out;
    TableSection section;
    explicit Section(std::string t)
        : text(std::move(t)), f(fmemopen(text.data(), text.size(), "r")), section(f, out, "[landuse_table]", 29) {}
    ~Section() { std::fclose(f); }
};

TEST(TableSection, CountAndEntries) {
    // The number at the start of the first line is enough; the words after it are ignored.
    Section s("2 entries follow\n1 one line\n2 block {\n a = 1;\n}\nrest\n");
    ASSERT_EQ(s.section.ReadCount(), 2);
    EXPECT_EQ(s.section.ReadFirstLine(1, 2), "1 one line\n");
    std::string block = s.section.ReadFirstLine(2, 2);
    // Appends lines to the one already read up to the closing brace and no further, so the next
    // read must find "rest".
    s.section.CompleteBlock(block, 2);
    EXPECT_EQ(block, "2 block {\n a = 1;\n}\n");
    std::string line;
    ASSERT_TRUE(ReadTableLine(s.f, line));
    EXPECT_EQ(line, "rest\n");
    EXPECT_FALSE(ReadTableLine(s.f, line));
}

TEST(TableSection, OneLineBlockIsCompleteAtOnce) {
    Section s("1\n3 c { a = 1; }\nnext line\n");
    ASSERT_EQ(s.section.ReadCount(), 1);
    // The brace closes on the first line, so CompleteBlock has nothing to add; if it read on
    // regardless, "next line" would end up in the block.
    std::string block = s.section.ReadFirstLine(1, 1);
    s.section.CompleteBlock(block, 1);
    EXPECT_EQ(block, "3 c { a = 1; }\n");
}

TEST(TableSection, EndOfFileAndBadCountsAreTheTablesError) {
    struct Case {
        // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits. One entry follows it, so the
        // wrapped count would pass unnoticed. A sign separated from its digits, as in "+ 2", is no
        // number.
        const char* text;
        const char* message;
    } cases[] = {
        {"many\n1 x\n", "[landuse_table]: the number of entries couldn't be read"},
        {"", "[landuse_table]: the number of entries couldn't be read"},
        {"-1\n", "must not be negative"},
        {"99999999999\n", "[landuse_table]: the number of entries is too large (99999999999)"},
        {"4294967297\n1 x\n", "[landuse_table]: the number of entries is too large (4294967297)"},
        {"+ 2\n", "[landuse_table]: the number of entries couldn't be read"},
        {"3\n1 x\n2 y\n", "[landuse_table]: end of file before entry 3 of 3"},
        {"2\n1 x\n2 y {\n a = 1;\n", "[landuse_table]: end of file inside entry 2, no closing \"}\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Section s(c.text);
        // The section is read in its required order: the count, then for each entry its first line
        // and, if that opens a brace, the rest of the block. Each text fails at a different one of
        // these steps or in a different way.
        const int code = ThrownCode([&] {
            const int n = s.section.ReadCount();
            for (int i = 1; i <= n; ++i) {
                std::string line = s.section.ReadFirstLine(i, n);
                if (line.find('{') != std::string::npos) s.section.CompleteBlock(line, i);
            }
        });
        EXPECT_EQ(code, 29);
        EXPECT_NE(s.out.str().find(c.message), std::string::npos) << s.out.str();
    }
}

TEST(TableSection, LongLinesAreReadInPieces) {
    // One read gives at most 1199 characters, so 1500 - 1199 = 301 are left for the second. The
    // first piece has no line end, which is how a caller can tell that the line goes on.
    const std::string longLine(1500, 'x');
    Section s(longLine + "\nshort\n");
    std::string line;
    ASSERT_TRUE(ReadTableLine(s.f, line));
    EXPECT_EQ(line.size(), 1199u);
    ASSERT_TRUE(ReadTableLine(s.f, line));
    EXPECT_EQ(line, std::string(301, 'x') + "\n");
    ASSERT_TRUE(ReadTableLine(s.f, line));
    EXPECT_EQ(line, "short\n");
}

}  // namespace
}  // namespace tamsel
