// Land-use and multilayer land-use tables: entries, defaults, errors, sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ThrownCode;

// Checks how land-use and multilayer tables are read, at three levels: the text of one entry given
// straight to the parser, a whole section read from an in-memory stream, and a complete control
// file run through the settings object. Block assembles entry text from shared item lists, and
// ParseBlock runs the parser and keeps the thrown code, the printed output and the filled entry
// together. Success tests check the code first and then the fields. Failure tests check both the
// code and the message, because many different mistakes share one code.
const std::vector<std::string> kBaseItems = {
    "RootDist = 1.2;",        "TReduWet = 0.9;",         "HReduDry = 3.45;",        "JulDays = 1 120 240 366;",
    "Albedo = 0.2 0.25 0.22 0.21;", "rsc = 80 50 60 70;", "LAI = 1 3 2 1.5;",        "Z0 = 0.02 0.05 0.04 0.03;",
    "VCF = 0.8 0.95 0.9 0.85;", "RootDepth = 0.2 0.4 0.3 0.25;", "AltDep = 0 -0.025 0.025 0.01;",
};

// DP2_Offset_1 is left out on purpose, since the test that uses this list expects its default.
// JulDays is missing too: the phenology methods need a marked start day, so a caller drops the
// base JulDays and adds its own.
const std::vector<std::string> kPhenologyItems = {
    "F* = 300;",         "DP1_t1_dorm = 40;",  "DP1_T_Bf = 5;",     "JDReset_TStart = 300;",
    "maxStartJDforDP1 = 160;", "DP2_t0_dorm = 270;", "DP2_t1_dorm = 30;", "DP2_T_Bf = 4.5;",
    "DP2_T_Bc = 7;",     "DP2_Par_a = 800;",   "DP2_Par_b = -0.02;", "DP2_Offset_2 = 11;",
};

// A block of code 10 with the base items, minus those starting with a key of
// `drop`, then `extra`.
std::string Block(const std::string& method, const std::vector<std::string>& extra = {},
                  const std::vector<std::string>& drop = {}) {
    // The code is fixed at 10, which is why the expected messages speak of "land use 10" and "code
    // 10".
    std::string text = "10 meadow { method = " + method + ";\n";
    for (const std::string& item : kBaseItems) {
        bool dropped = false;
        // Searching backwards from position 0 makes this a test for a prefix. The space added to
        // the key makes it match a whole word: "RootD" would drop neither RootDist nor RootDepth.
        // A base item must therefore keep a space between its key and the equals sign.
        for (const std::string& key : drop) dropped = dropped || item.rfind(key + " ", 0) == 0;
        if (!dropped) text += "  " + item + "\n";
    }
    // Extra items are appended after the base ones and replace nothing. To change a base value,
    // name its key in `drop` as well, or the block will hold the key twice.
    for (const std::string& item : extra) text += "  " + item + "\n";
    return text + "}\n";
}

// Keeps the entry and the output alive after the parser has thrown, so that a test can still look
// at the messages.
struct Parsed {
    landuse_entry entry;
    std::ostringstream out;
    int code = 0;
};

// ThrownCode runs the lambda and gives back the error code, with 0 standing for a parse that threw
// nothing. The method name goes in separately from the text, so a caller has to keep the two in
// step.
void ParseBlock(Parsed& p, const std::string& text, const std::string& method) {
    p.code = ThrownCode([&] { p.entry.ParseLanduseEntry(p.out, text, method); });
}

// Lets a braced list stand inside an EXPECT macro. The preprocessor splits macro arguments at
// commas that only braces enclose, while the parentheses of this call protect them.
std::vector<float> Floats(std::initializer_list<float> v) { return v; }

TEST(LanduseBlock, ExampleBlockGetsItsValuesAndTheDefaults) {
    Parsed p;
    ParseBlock(p, Block("VariableDayCount"), "VariableDayCount");
    ASSERT_EQ(p.code, 0) << p.out.str();
    const landuse_entry& e = p.entry;
    EXPECT_EQ(e.Code, 10);
    EXPECT_EQ(e.Name, "meadow");
    EXPECT_EQ(e.Method, 2);
    EXPECT_EQ(e.FixPointCount, 4);
    // The list has one slot more than there are fix points. Slot 0 holds the last day moved back
    // by a year, here 366 - 366 = 0, and the days as given start at index 1.
    EXPECT_EQ(e.JulDays, (std::vector<int>{0, 1, 120, 240, 366}));
    EXPECT_EQ(e.JulDaysRead, e.JulDays);
    // Lists with a value for each fix point also use slot 0 for the year before: it repeats the
    // last value, 0.21, so that it pairs with slot 0 of JulDays.
    EXPECT_EQ(e.Albedo, Floats({0.21f, 0.2f, 0.25f, 0.22f, 0.21f}));
    EXPECT_EQ(e.AltDep, Floats({0.01f, 0, -0.025f, 0.025f, 0.01f}));
    EXPECT_EQ(e.RootDepth[0], 0.25f);
    EXPECT_FLOAT_EQ(e.GetRootDist(), 1.2f);
    EXPECT_FLOAT_EQ(e.GetTReduWet(), 0.9f);
    EXPECT_FLOAT_EQ(e.GetHReduDry(), 3.45f);
    // defaults of the optional keys
    EXPECT_EQ(e.GetLimitReduWet(), 0.0f);
    EXPECT_EQ(e.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 0);
    EXPECT_EQ(e.JDVegetationResetForBalance, -1);
    EXPECT_EQ(e.JDVegetationWriteForBalance, -1);
    EXPECT_EQ(e.GetIntercepCap(), -1.0f);
    EXPECT_EQ(e.StressFactorDynPhen, -1.0f);
    // Five elements are the four fix points plus slot 0, so a default list has the same size as
    // one that was read.
    EXPECT_EQ(e.rs_interception, std::vector<float>(5, 20.0f));
    EXPECT_EQ(e.rs_evaporation, std::vector<float>(5, 200.0f));
    int tillageCount = 0;
    const int* tillage = nullptr;
    e.GetSoilTillage(tillageCount, tillage);
    // The assertion has to come before the pointer is read, as it ends the test if the count is
    // wrong. With a count of 1 there are still two elements, because slot 0 comes on top of the
    // count.
    ASSERT_EQ(tillageCount, 1);
    EXPECT_EQ(tillage[0], -10000);
    EXPECT_EQ(tillage[1], 10000);
    EXPECT_EQ(e.GetSRCultivation(), 3);
    EXPECT_FLOAT_EQ(e.GetSRCropDistX(), 0.3f);
    EXPECT_FLOAT_EQ(e.GetSRCropDistY(), 0.3f);
    EXPECT_FLOAT_EQ(e.GetSRKST(), 10.0f);
    EXPECT_FLOAT_EQ(e.GetSRCWR(), 1.5f);
    float a = 0, b = 0, c = 0;
    e.GetSRRoughCoeff2(a, b, c);
    EXPECT_EQ(Floats({a, b, c}), Floats({0.0198f, 0.712f, 0.142f}));
    // The default leaves 0 in slot 0, unlike a list read from the block, whose slot 0 repeats the
    // last value.
    EXPECT_EQ(e.SR_rough_coeff1[0], 0.0f);
    EXPECT_EQ(e.SR_StemDiameter, std::vector<float>(5, 0.01f));
    EXPECT_EQ(e.SR_ResidCovrg, std::vector<float>(5, 0.01f));
    EXPECT_EQ(e.TStart, -1);
    EXPECT_FALSE(e.ForcingActive);
}

TEST(LanduseBlock, OptionalItemsWhenGiven) {
    Parsed p;
    ParseBlock(p,
               Block("VariableDayCount",
                     {"LimitReduWet = 0.4;", "StartVegetationPeriodForBalance = 2;",
                      "StopVegetationPeriodForBalance = 3;", "JDVegetationWriteForBalance = 300;",
                      "IntercepCap = 0.35;", "rs_interception = 10 11 12 13;", "SoilTillage = 100 250;",
                      "SR_CropDistX = 0.75;", "SR_K_ST = 12;", "SR_rough_coeff1 = 1 2 3;",
                      "SR_ResidCovrg = 0.1 0.2 0.3 0.4;"}),
               "VariableDayCount");
    ASSERT_EQ(p.code, 0) << p.out.str();
    const landuse_entry& e = p.entry;
    EXPECT_FLOAT_EQ(e.LimitReduWet, 0.4f);
    EXPECT_EQ(e.StartVegetationPeriodForBalance, 2);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 3);
    EXPECT_EQ(e.JDVegetationWriteForBalance, 300);
    EXPECT_FLOAT_EQ(e.GetIntercepCap(), 0.35f);
    EXPECT_EQ(e.rs_interception, Floats({13, 10, 11, 12, 13}));
    // Slot 0 is the last tillage day a year earlier, 250 - 366 = -116. The count of 2 covers only
    // the days that were given.
    EXPECT_EQ(e.SoilTillage, (std::vector<int>{250 - 366, 100, 250}));
    EXPECT_EQ(e.SoilTillageCount, 2);
    EXPECT_FLOAT_EQ(e.SR_CropDistX, 0.75f);
    // Only the X distance was given, so Y must keep its own default and not follow X.
    EXPECT_FLOAT_EQ(e.SR_CropDistY, 0.3f);
    EXPECT_FLOAT_EQ(e.SR_K_ST, 12.0f);
    EXPECT_EQ(e.SR_rough_coeff1, Floats({3, 1, 2, 3}));
    EXPECT_EQ(e.SR_ResidCovrg, Floats({0.4f, 0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(LanduseBlock, DynamicPhenologyTwoWithoutFirstOffsetTakesTheDefault) {
    std::vector<std::string> items = kPhenologyItems;
    // The minus sign marks the fix point where the phenological start lies. Here it is the second
    // day, hence TStartFixPoint 2 below, while TStart itself stays at -1 after parsing.
    items.push_back("JulDays = 1 -120 240 366;");
    Parsed p;
    ParseBlock(p, Block("DynamicPhenology_2", items, {"JulDays"}), "DynamicPhenology_2");
    ASSERT_EQ(p.code, 0) << p.out.str();
    // The whole output is compared, so this notice must be the only thing printed. A missing
    // DP2_Offset_1 is reported but is no error, and the code stays 0.
    EXPECT_EQ(p.out.str(), "parameter \"DP2_Offset_1\" not found for land use 10; Using default of -3.4\n");
    const landuse_entry& e = p.entry;
    EXPECT_EQ(e.Method, 4);
    EXPECT_FLOAT_EQ(e.DP2_Offset_1, -3.4f);
    EXPECT_FLOAT_EQ(e.DP2_Offset_2, 11.0f);
    EXPECT_FLOAT_EQ(e.FStar, 300.0f);
    EXPECT_EQ(e.DP1_t1_dorm, 40);
    EXPECT_EQ(e.JDReset_TStart, 300);
    EXPECT_EQ(e.maxStartJDforDP1, 160);
    EXPECT_EQ(e.DP2_t0_dorm, 270);
    EXPECT_FLOAT_EQ(e.DP2_Par_b, -0.02f);
    EXPECT_EQ(e.TStartFixPoint, 2);
    EXPECT_EQ(e.TStart, -1);
}

// This method gets by without F* and without a negative day. It takes a threshold for each fix
// point instead, and the base JulDays already meet its demand to begin at 1 and end at 366.
TEST(LanduseBlock, DynamicPhenologyThreeReadsForcingThresholds) {
    Parsed p;
    ParseBlock(p,
               Block("DynamicPhenology_3",
                     {"DP1_t1_dorm = 40;", "DP1_T_Bf = 5;", "JDReset_TStart = 300;", "maxStartJDforDP1 = 160;",
                      "ForcingThreshold = 0 150 -1 0;"}),
               "DynamicPhenology_3");
    ASSERT_EQ(p.code, 0) << p.out.str();
    EXPECT_EQ(p.entry.Method, 5);
    // Slot 0 repeats the last threshold, 0, and the four values as given follow, with -1 kept as
    // it is.
    EXPECT_EQ(p.entry.ForcingThreshold, Floats({0, 0, 150, -1, 0}));
}

// The words overlap, as "nonconserving" contains "conserving", so a plain search for the shorter
// word would give 1 where 2 is expected. The last case fixes the precedence: "other" wins even
// when "nonconserving" follows it.
TEST(LanduseBlock, SoilCultivationWords) {
    struct Case {
        const char* item;
        int expected;
    } cases[] = {
        {"SR_cultivation = nonconserving;", 2},
        {"SR_cultivation = conserving;", 1},
        {"SR_cultivation = other;", 3},
        {"SR_cultivation = other nonconserving;", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Parsed p;
        ParseBlock(p, Block("VariableDayCount", {c.item}), "VariableDayCount");
        ASSERT_EQ(p.code, 0) << p.out.str();
        EXPECT_EQ(p.entry.GetSRCultivation(), c.expected);
    }
}

TEST(LanduseBlock, FailuresAreErrorTwentyNineWithTheirMessages) {
    const std::vector<std::string> dyn1 = {"F* = 300;", "DP1_t1_dorm = 40;", "DP1_T_Bf = 5;", "JDReset_TStart = 300;",
                                           "maxStartJDforDP1 = 160;", "JulDays = 1 -120 240 366;"};
    // Starting one element later leaves out "F* = 300;", so the position of that item in dyn1
    // matters. In the same way JulDays has to stay last, because cases below cut it off with end()
    // - 1.
    std::vector<std::string> dyn1NoF(dyn1.begin() + 1, dyn1.end());
    const std::vector<std::string> dyn3 = {"DP1_t1_dorm = 40;", "DP1_T_Bf = 5;", "JDReset_TStart = 300;",
                                           "maxStartJDforDP1 = 160;", "ForcingThreshold = 0 1 2 3;"};
    std::string manyDays = "JulDays =";
    // Gives 367 days, one more than the 366 allowed, so the case sits right at the limit.
    for (int i = 1; i <= 367; ++i) manyDays += " " + std::to_string(i);
    std::vector<std::string> tooMany = {manyDays + ";"};
    struct Case {
        std::string method;
        std::string text;
        const char* message;  // printed before the common message
    } cases[] = {
        {"VariableDayCount", Block("VariableDayCount", {"SR_cultivation = foo;"}),
         "no valid value for parameter \"SR_cultivation\" for land use 10\n"},
        {"VariableDayCount", Block("VariableDayCount", {}, {"RootDist"}), "parameter \"RootDist\""},
        {"VariableDayCount", Block("VariableDayCount", {}, {"JulDays"}), "parameter \"JulDays\""},
        {"VariableDayCount", Block("VariableDayCount", {"JulDays = ;"}, {"JulDays"}), "holds no values"},
        {"VariableDayCount", Block("VariableDayCount", tooMany, {"JulDays"}), "at most 366"},
        {"VariableDayCount", Block("VariableDayCount", {"Albedo = 0.2 0.2 0.2;"}, {"Albedo"}),
         "parameter \"Albedo\" needs 4 values"},
        {"VariableDayCount", Block("VariableDayCount", {"RootDist = deep;"}, {"RootDist"}),
         "parameter \"RootDist\" is not a number"},
        {"VariableDayCount", Block("VariableDayCount", {"JulDays = 1,120,240,366;"}, {"JulDays"}),
         "only 1 could be read"},
        {"DynamicPhenology_1", Block("DynamicPhenology_1", dyn1NoF, {"JulDays"}),
         "parameter \"F*\" not found for land use 10\n"},
        // no phenological start, or only at the last fix point
        {"DynamicPhenology_1", Block("DynamicPhenology_1", {dyn1.begin(), dyn1.end() - 1}), "phenological start"},
        {"DynamicPhenology_1",
         Block("DynamicPhenology_1", [&] {
             auto v = std::vector<std::string>(dyn1.begin(), dyn1.end() - 1);
             // The only marked day is the last one. A start there is refused with the same message
             // as no start at all.
             v.push_back("JulDays = 1 120 240 -366;");
             return v;
         }(), {"JulDays"}),
         "phenological start"},
        {"DynamicPhenology_3", Block("DynamicPhenology_3", dyn3, {"JulDays"}), "parameter \"JulDays\""},
        {"DynamicPhenology_3",
         Block("DynamicPhenology_3",
               [&] {
                   auto v = dyn3;
                   // Only the first day breaks the rule here, and in the next case only the last
                   // day does, so each message is tested on its own.
                   v.push_back("JulDays = 2 120 240 366;");
                   return v;
               }(),
               {"JulDays"}),
         "Error in Landuse Table (Code: 10): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
         "and not 2\n"},
        {"DynamicPhenology_3",
         Block("DynamicPhenology_3",
               [&] {
                   auto v = dyn3;
                   v.push_back("JulDays = 1 120 240 365;");
                   return v;
               }(),
               {"JulDays"}),
         "Error in Landuse Table (Code: 10): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 "
         "and not 365\n"},
        {"DynamicPhenology_3", Block("DynamicPhenology_3", {dyn3.begin(), dyn3.end() - 1}),
         "parameter \"ForcingThreshold\""},
        {"VariableDayCount", "10 meadow method = VariableDayCount; RootDist = 1; }\n", ""},  // no "{"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        ParseBlock(p, c.text, c.method);
        EXPECT_EQ(p.code, 29);
        const std::string out = p.out.str();
        const std::size_t common = out.find("landuse table code 10: some values couldn't be read\n");
        ASSERT_NE(common, std::string::npos) << out;
        const std::size_t own = out.find(c.message);
        // Demands that the specific message comes before the common one. It also catches a missing
        // message, since npos is the largest size_t and so exceeds any position. An empty message
        // is found at 0 and passes.
        EXPECT_LE(own, common) << out;
        const std::size_t brace = c.text.find('{');
        // The block must be echoed after the common message, from its opening brace on. Text
        // without a brace is expected in full.
        EXPECT_NE(out.find(c.text.substr(brace == std::string::npos ? 0 : brace), common), std::string::npos) << out;
    }
}

// An unknown method gives the same code 29 but a message of its own, which has to stand at the
// very start of the output.
TEST(LanduseBlock, UnknownMethodName) {
    Parsed p;
    ParseBlock(p, Block("Seasonal"), "Seasonal");
    EXPECT_EQ(p.code, 29);
    EXPECT_EQ(p.out.str().rfind("landuse table method unknown 10 meadow", 0), 0u);
}

// In order: code, name, one albedo, twelve monthly values, four days, four values each of LAI, Z0,
// VCF and RootDepth, then RootDist and HReduDry. The monthly values all differ, so a shift by one
// position shows. The line end is needed because the sections below join this line to others.
const char* kOneLine =
    "7 grass 0.2 81 82 83 84 85 86 87 88 89 90 91 92 110 140 250 300 1 2 3 2.5 0.02 0.03 0.04 0.035 "
    "0.8 0.9 0.95 0.85 0.2 0.3 0.4 0.35 1.5 3.45\n";

TEST(LanduseOneLine, AllFieldsAndTheBlockDefaults) {
    landuse_entry e;
    std::ostringstream out;
    ASSERT_EQ(ThrownCode([&] { e.ParseOldLanduseEntry(out, kOneLine, 2); }), 0) << out.str();
    EXPECT_EQ(e.Code, 7);
    EXPECT_EQ(e.Name, "grass");
    EXPECT_EQ(e.Method, 1);
    EXPECT_EQ(e.FixPointCount, 4);
    EXPECT_EQ(e.Albedo, std::vector<float>(5, 0.2f));
    // Monthly lists have 14 elements, so that both ends of the year wrap around: slot 0 repeats
    // December (92) and slot 13 repeats January (81).
    const std::vector<float> months = {92, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 81};
    EXPECT_EQ(e.rsc, months);
    EXPECT_EQ(e.rs_evaporation, months);
    EXPECT_EQ(e.rs_interception, std::vector<float>(14, 20.0f));
    // As in a block, slot 0 is the last day a year earlier: 300 - 366 = -66.
    EXPECT_EQ(e.JulDays, (std::vector<int>{300 - 366, 110, 140, 250, 300}));
    EXPECT_EQ(e.JulDaysRead, e.JulDays);
    EXPECT_EQ(e.LAI, Floats({2.5f, 1, 2, 3, 2.5f}));
    EXPECT_EQ(e.Z0, Floats({0.035f, 0.02f, 0.03f, 0.04f, 0.035f}));
    EXPECT_EQ(e.VCF, Floats({0.85f, 0.8f, 0.9f, 0.95f, 0.85f}));
    EXPECT_EQ(e.RootDepth, Floats({0.35f, 0.2f, 0.3f, 0.4f, 0.35f}));
    EXPECT_FLOAT_EQ(e.RootDist, 1.5f);
    EXPECT_FLOAT_EQ(e.HReduDry, 3.45f);
    EXPECT_FLOAT_EQ(e.TReduWet, 0.95f);
    EXPECT_EQ(e.LimitReduWet, 0.0f);
    // The line holds no AltDep and no TReduWet, so both are fixed values. The AltDep list still
    // follows the slot 0 rule and begins with its last value.
    EXPECT_EQ(e.AltDep, Floats({0.025f, -0.025f, -0.025f, 0.025f, 0.025f}));
    // block defaults, so that later readers never meet a missing list
    EXPECT_EQ(e.SoilTillageCount, 1);
    EXPECT_EQ(e.SoilTillage, (std::vector<int>{-10000, 10000}));
    EXPECT_EQ(e.SR_cultivation, 3);
    EXPECT_FLOAT_EQ(e.SR_CropDistX, 0.3f);
    EXPECT_FLOAT_EQ(e.SR_C_WR, 1.5f);
    EXPECT_EQ(e.SR_rough_coeff1, Floats({0, 0.0198f, 0.712f, 0.142f}));
    EXPECT_EQ(e.SR_StemDiameter, std::vector<float>(5, 0.01f));
    // The write day ends up unset at -1 while the reset day stays at 1. In a section, a one-line
    // entry can thus supply the global reset day but not the write day.
    EXPECT_EQ(e.JDVegetationWriteForBalance, -1);
    // what the one-line format leaves as constructed
    EXPECT_EQ(e.JDVegetationResetForBalance, 1);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 1000);
    EXPECT_EQ(e.StressFactorDynPhen, 1.0f);
}

TEST(LanduseOneLine, OtherModesStopBeforeTheRootParameters) {
    landuse_entry e;
    std::ostringstream out;
    const std::string line(kOneLine);
    // The cut removes the two root values together with the line end, which is why a line end is
    // added again.
    const std::string withoutRoots = line.substr(0, line.rfind(" 1.5 3.45")) + "\n";
    ASSERT_EQ(ThrownCode([&] { e.ParseOldLanduseEntry(out, withoutRoots, 1); }), 0) << out.str();
    EXPECT_EQ(e.RootDist, 0.0f);
    // The same text that passes in mode 1 fails in mode 2, so the last argument alone decides
    // whether the two root values are required.
    EXPECT_EQ(ThrownCode([&] { e.ParseOldLanduseEntry(out, withoutRoots, 2); }), 29);
}

TEST(LanduseOneLine, TruncatedOrUnreadableLinesAreErrorTwentyNine) {
    const std::string line(kOneLine);
    std::vector<std::string> cases;
    // Each turn cuts at the next space, from "7" up to the line without its last number. The
    // complete line is never added, so every prefix must fail.
    for (std::size_t cut = 0, pos = 0; (pos = line.find(' ', cut + 1)) != std::string::npos; cut = pos)
        cases.push_back(line.substr(0, pos) + "\n");  // every prefix of whole words
    cases.push_back("7 grass 0.2 81 82 x\n");
    cases.push_back("seven grass 0.2\n");
    // Apart from its name of 200 characters this line is complete, so the length of the name must
    // be what fails.
    cases.push_back("7 " + std::string(200, 'n') + " 0.2 81 82 83 84 85 86 87 88 89 90 91 92 110 140 250 300 1 2 3 "
                    "2.5 0.02 0.03 0.04 0.035 0.8 0.9 0.95 0.85 0.2 0.3 0.4 0.35 1.5 3.45\n");
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        landuse_entry e;
        e.Code = 4;
        std::ostringstream out;
        EXPECT_EQ(ThrownCode([&] { e.ParseOldLanduseEntry(out, c, 2); }), 29);
        EXPECT_NE(out.str().find(": some values couldn't be read\n" + c), std::string::npos) << out.str();
        EXPECT_TRUE(out.str().ends_with(c + "\n")) << out.str();  // the line as read, then a line end
    }
}

// A section read from memory, positioned after its header.
struct MemoryFile {
    std::string text;
    std::FILE* f;
    // Members are initialised in the order they are declared, so text already holds its characters
    // when the stream opens on them. The stream reads that buffer directly, so text must stay
    // unchanged while f is open.
    explicit MemoryFile(std::string t) : text(std::move(t)), f(fmemopen(text.data(), text.size(), "r")) {}
    ~MemoryFile() { std::fclose(f); }
};

TEST(LanduseSection, MixedEntriesAndGlobalBalanceDays) {
    struct Case {
        std::string text;
        int reset, write;
    } cases[] = {
        {"0\n", 1, 365},
        // a one-line entry first: its reset day 1 is the global one
        {"2\n" + std::string(kOneLine) + Block("VariableDayCount", {"JDVegetationResetForBalance = 90;"}), 1, 365},
        {"2\n" + Block("VariableDayCount") +
             Block("VariableDayCount", {"JDVegetationResetForBalance = 90;", "JDVegetationWriteForBalance = 300;"}),
         90, 300},
        // a block on one line is complete at once; the next line is the next entry
        {"2\n10 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1; Albedo = "
         "1; rsc = 1; LAI = 1; Z0 = 1; VCF = 1; RootDepth = 1; AltDep = 1; JDVegetationWriteForBalance = 200; }\n" +
             std::string(kOneLine),
         1, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Another section header follows the entries, so the reader has to stop by the count and
        // not by the end of the file.
        MemoryFile file(c.text + "[next_section]\n");
        std::ostringstream out;
        std::vector<landuse_entry> table;
        ASSERT_EQ(ThrownCode([&] { table = ReadLanduseSection(file.f, out, 2); }), 0) << out.str();
        // Element 0 is no entry: its code carries the number of entries, and it also holds the
        // balance days for the whole table. Entries start at index 1.
        const int n = static_cast<int>(table.size()) - 1;
        EXPECT_EQ(table[0].GetCode(), n);
        // The two days are settled separately. In these cases an entry with -1 is passed over, and
        // if no entry sets a day the result is 1 for the reset and 365 for the write. In the last
        // case the one-line entry gives reset 1 and the block gives write 200.
        EXPECT_EQ(table[0].JDVegetationResetForBalance, c.reset);
        EXPECT_EQ(table[0].JDVegetationWriteForBalance, c.write);
    }
}

// A block is recognised by its first line alone, which needs both the word "method" and an opening
// brace, in either order. Without one of them the name comes back empty.
TEST(LanduseSection, FirstLineDecidesTheFormat) {
    EXPECT_EQ(LanduseBlockMethod("3 forest { method = DynamicPhenology_1;\n"), "DynamicPhenology_1");
    EXPECT_EQ(LanduseBlockMethod("3 forest method = DynamicPhenology_3 {\n"), "DynamicPhenology_3");
    EXPECT_EQ(LanduseBlockMethod("3 forest { VariableDayCount;\n"), "");  // no "method": a one-line entry
    EXPECT_EQ(LanduseBlockMethod("3 forest method = VariableDayCount;\n"), "");
    MemoryFile file("1\n10 meadow { VariableDayCount;\n  RootDist = 1;\n}\n");
    std::ostringstream out;
    // Since the first line lacks "method", the entry is read as a one-line entry and fails where
    // the albedo should be, at the brace. The message therefore quotes that first line.
    EXPECT_EQ(ThrownCode([&] { ReadLanduseSection(file.f, out, 2); }), 29);
    EXPECT_NE(out.str().find("landuse table code 10: some values couldn't be read\n10 meadow { VariableDayCount;"),
              std::string::npos)
        << out.str();
}

// Entries are numbered from 1 in the messages. "Before entry" means that the count promised more
// than the file holds, and "inside entry" that a block was opened but never closed.
TEST(LanduseSection, EndOfFileAndBadCountsNameTheSectionAndEntry) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"two\n", "[landuse_table]: the number of entries couldn't be read"},
        {"2\n" + std::string(kOneLine), "[landuse_table]: end of file before entry 2 of 2"},
        // a count far beyond the entries given ends at the end of the file
        {"2000000000\n" + std::string(kOneLine), "[landuse_table]: end of file before entry 2 of 2000000000"},
        {"1\n10 meadow { method = VariableDayCount;\n  RootDist = 1;\n",
         "[landuse_table]: end of file inside entry 1, no closing \"}\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MemoryFile file(c.text);
        std::ostringstream out;
        EXPECT_EQ(ThrownCode([&] { ReadLanduseSection(file.f, out, 2); }), 29);
        EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    }
}

// ---- multilayer table ----

TEST(MultilayerSection, LayerListsAndDefaults) {
    // Covers the accepted layouts: a word after the count, the layer list before or after the
    // brace, and an entry on several lines or on one.
    MemoryFile file(
        "2 types\n"
        "1 orchard Landuse_Layers = 3, 5, 7; {\n  k_extinct = 0.5;\n}\n"
        "2 hedge {Landuse_Layers = 4,4,9; LAI_scale = 8;}\n");
    std::ostringstream out;
    std::vector<multilayer_landuse_entry> t;
    ASSERT_EQ(ThrownCode([&] { t = ReadMultilayerSection(file.f, out); }), 0) << out.str();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].Code, 2);
    EXPECT_EQ(t[1].Code, 1);
    EXPECT_EQ(t[1].CodeAsRead, 1);
    EXPECT_EQ(t[1].Name, "orchard");
    EXPECT_EQ(t[1].LayerCount, 3);
    // Here slot 0 holds the number of layers and not the last value, unlike the land-use lists.
    // The second entry shows it clearly: 4, 4, 9 becomes 3, 4, 4, 9, with the repeated layer kept.
    EXPECT_EQ(t[1].Landuse_Layers, (std::vector<int>{3, 3, 5, 7}));
    EXPECT_EQ(t[1].LandUseLayersRead, t[1].Landuse_Layers);
    // Each entry sets one of the two parameters and leaves the other at its default, 10 for
    // LAI_scale and 0.3 for k_extinct.
    EXPECT_EQ(t[1].k_extinct, 0.5);
    EXPECT_EQ(t[1].LAI_scale, 10.0);
    EXPECT_EQ(t[2].Landuse_Layers, (std::vector<int>{3, 4, 4, 9}));
    EXPECT_EQ(t[2].k_extinct, 0.3);
    EXPECT_EQ(t[2].LAI_scale, 8.0);
}

// Code 111 is kept for entries whose layer counts differ, and the other failures give 110. Layers
// are separated by commas, so "3 5 7" counts as a single layer. The list must also stand on the
// first line of the entry: on the second line it is reported as not found.
TEST(MultilayerSection, Errors) {
    struct Case {
        std::string text;
        int code;
        const char* message;
    } cases[] = {
        {"2\n1 a { Landuse_Layers = 3, 5, 7; }\n2 b { Landuse_Layers = 3 5 7; }\n", 111,
         "ERROR: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: "
         "multilayer-landuse type 2: 1 layers, but multilayer-landuse type 1: 3 layers)\n\n"},
        {"1\n1 a {\n Landuse_Layers = 3, 5;\n}\n", 110,
         "multiple landuse table: parameter Landuse_Layers not found 1 a {\n\n"},
        {"1\n1 a Landuse_Layers = 3, x; {\n}\n", 110,
         "multilayer_landuse_table code 1: some parameters couldn't be read\n1 a Landuse_Layers = 3, x; {\n}\n"},
        {"1\n1 a Landuse_Layers = 3, 5; k_extinct = dense; }\n", 110, "parameter \"k_extinct\" is not a number"},
        {"1\n1 a Landuse_Layers = 3, 5; {\n", 110, "[multilayer_landuse]: end of file inside entry 1"},
        {"3\n1 a Landuse_Layers = 3; }\n", 110, "[multilayer_landuse]: end of file before entry 2 of 3"},
        {"2000000000\n1 a Landuse_Layers = 3; }\n", 110,
         "[multilayer_landuse]: end of file before entry 2 of 2000000000"},
        {"x\n", 110, "[multilayer_landuse]: the number of entries couldn't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MemoryFile file(c.text);
        std::ostringstream out;
        EXPECT_EQ(ThrownCode([&] { ReadMultilayerSection(file.f, out); }), c.code);
        EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    }
}

// ---- through the settings object ----

TEST(LanduseTables, SettingsObjectReadsAndHandsThemOver) {
    test::ScratchDir dir;
    dir.write("zones.asc", test::AsciiGrid({{1, 1}, {1, -9999}}));
    test::ControlSections s;
    s.gridDir = dir.path().string() + "/";
    s.landuseTable = "2\n" + std::string(kOneLine) + Block("VariableDayCount");
    // The layers 7 and 10 are the codes of the two land-use entries set above. The section is
    // simply appended to the end of the control text.
    const std::string withMultilayer =
        s.Text() + "[multilayer_landuse]\n1\n1 stack Landuse_Layers = 7, 10; {\n}\n";
    test::SettingsRun run(dir.write("run.cntrl", withMultilayer));
    // The steps must have run without error before the settings are fetched, as the tables are
    // read during them.
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    RunSettings r;
    run->GetSettings(r);
    ASSERT_NE(r.landuse, nullptr);
    EXPECT_EQ(r.landuse[0].GetCode(), 2);
    EXPECT_EQ(r.landuse[1].GetName(), "grass");
    EXPECT_EQ(r.landuse[2].GetCode(), 10);
    ASSERT_NE(r.multilayer, nullptr);
    EXPECT_EQ(r.multilayer[1].LayerCount, 2);
}

TEST(LanduseTables, ExampleCatchmentHasItsGrassland) {
    test::ScratchDir dir;
    const std::string examples = test::SourceDir() + "/examples/";
    for (const char* f : {"luxembourg.cntrl", "zones.asc", "elevation.asc", "river_depth.asc", "river_width.asc",
                          "river_links.asc", "flow_times.asc"})
        std::filesystem::copy_file(examples + f, dir.file(f));
    // The control file is opened by its bare name, so the working directory has to be the scratch
    // directory before the run is created. Being declared after dir, this object is also destroyed
    // before it.
    test::WorkingDirectory here(dir.path());
    test::SettingsRun run("luxembourg.cntrl");
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    const landuse_entry* t = run->LanduseTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0].GetCode(), 1);
    EXPECT_EQ(t[1].GetName(), "grassland");
    EXPECT_EQ(t[1].Method, 2);
    EXPECT_EQ(t[1].FixPointCount, 5);
    // A control file without a multilayer section leaves this table null, so a caller must test
    // the pointer before indexing it.
    EXPECT_EQ(run->MultilayerTable(), nullptr);
}

TEST(LanduseTables, MissingOrBadSectionsEndTheInitialisation) {
    struct Case {
        std::string table;
        int code;
        const char* message;
    } cases[] = {
        {"", 29, "[landuse_table]: the number of entries couldn't be read"},
        {"1\n10 meadow { method = VariableDayCount;\n  RootDist = 1;\n", 29, "no closing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        test::ScratchDir dir;
        dir.write("zones.asc", test::AsciiGrid({{1, 1}, {1, -9999}}));
        test::ControlSections s;
        s.gridDir = dir.path().string() + "/";
        s.landuseTable = c.table;
        test::SettingsRun run(dir.write("run.cntrl", s.Text()));
        EXPECT_EQ(run.Steps(), c.code);
        // Both failures must stop at the same step, which shows that the initialisation does not
        // go on after the table fails.
        EXPECT_EQ(run->StepCounter(), 4);
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
    }
    test::ScratchDir dir;
    dir.write("zones.asc", test::AsciiGrid({{1, 1}, {1, -9999}}));
    test::ControlSections s;
    s.gridDir = dir.path().string() + "/";
    std::string text = s.Text();
    // Erases from the section header to the end of the text, so the header itself is gone. That is
    // a different error, 17, from a section that is present but cannot be read, which gives 29.
    text.erase(text.find("[landuse_table]"));
    test::SettingsRun run(dir.write("run.cntrl", text));
    EXPECT_EQ(run.Steps(), 17);
    EXPECT_NE(run.out.str().find("[landuse_table]"), std::string::npos);
}

}  // namespace
}  // namespace tamsel
