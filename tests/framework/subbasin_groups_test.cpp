// Parameters per group of subbasins: the code row, inheritance and the read errors.
#include "framework/subbasin_groups.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/fileptr.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

// Must follow the message of every fault case below. It is compared in full, so a changed blank or
// line break fails the test.
const std::string kHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\n"
    "at least the first AND the last subbasin code have\nto be specified with all their parameters like this:\n"
    "(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n"
    "0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the \n"
    "parameters of subbasin 1 will be assigned!\n";
const std::string kHead = "\n-----------------error------------\n";

// codes must be ascending and not empty, since the last one sizes the map. code_map turns a code
// into an index from 1, or 0 if no subbasin has it: for 2, 4, 9 it has ten entries, with code 4
// mapped to 2 and code 5 to 0.
ZoneTable Table(const std::vector<int>& codes) {
    ZoneTable t;
    t.count = static_cast<int>(codes.size());
    t.largest_code = codes.back();
    t.code_map.assign(static_cast<std::size_t>(t.largest_code) + 1, 0);
    t.zones.assign(codes.size() + 1, zone_entry{});
    for (std::size_t i = 0; i < codes.size(); ++i) {
        t.code_map[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
        t.zones[i + 1].code = codes[i];
    }
    return t;
}

struct Result {
    int code = 0;
    std::string out;
    std::vector<int> marks;
    std::vector<std::vector<double>> values;
    std::string next;  // the line the file is left at
    std::string path;
};

// Reads text with rows named a and b (b's message text " (b text)").
Result Read(const ZoneTable& t, const std::string& text, int rowCount = 2) {
    test::ScratchDir dir;
    Result r;
    // The line behind the block shows where a good read stops. For a block that is too short, it
    // is the text the reader runs into.
    r.path = dir.write("block.txt", text + "next value\n");
    FilePtr f(std::fopen(r.path.c_str(), "r"));
    std::vector<SubbasinGroupRow> rows = {{"a", "", {}}, {"b", " (b text)", {}}};
    rows.resize(static_cast<std::size_t>(rowCount));
    std::ostringstream out;
    // If the reader throws, marks stays empty and the error's code is kept; otherwise the code is
    // 0 and rows holds the values read.
    r.code = test::ThrownCode(
        [&] { r.marks = ReadSubbasinGroupParameters(f.get(), t, "unsatzon_model", r.path, rows, out); });
    r.out = out.str();
    for (const auto& row : rows) r.values.push_back(row.values);
    char line[100] = {};
    if (r.code == 0 && std::fscanf(f.get(), " %99[^\n]", line) == 1) r.next = line;
    return r;
}

TEST(SubbasinGroups, ColumnsGoToTheirSubbasinsAndTheOnesAbove) {
    const ZoneTable eight = Table({1, 2, 3, 4, 5, 6, 7, 8});
    // A column applies from its code up to the subbasin before the next listed code, and subbasins
    // below the first code take the first column. With codes 1, 3, 6 and 8, subbasins 3 to 5 take
    // the second column, so row a gives them 2.
    const struct {
        const char* name;
        ZoneTable table;
        std::string text;
        std::vector<double> a, b;  // [0..n]
        // The first subbasin is marked with its own code, and -1 means the same column as the
        // subbasin before. Codes 4 and 9 on subbasins 2, 4 and 9 give 2, -1 and 9: code 4 is
        // listed, but its column already starts at subbasin 2.
        std::vector<int> marks;
    } cases[] = {
        {"first and last code", eight, "1\t8\n3\t3\n8\t9\n", {0, 3, 3, 3, 3, 3, 3, 3, 3}, {0, 8, 8, 8, 8, 8, 8, 8, 9},
         {0, 1, -1, -1, -1, -1, -1, -1, 8}},
        {"only the largest code", eight, "8\n2\n5\n", {0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 5, 5, 5, 5, 5, 5, 5, 5},
         {0, 1, -1, -1, -1, -1, -1, -1, -1}},
        {"first code above the smallest", eight, "3\t8\n3\t3\n8\t9\n", {0, 3, 3, 3, 3, 3, 3, 3, 3},
         {0, 8, 8, 8, 8, 8, 8, 8, 9}, {0, 1, -1, -1, -1, -1, -1, -1, 8}},
        {"one subbasin below the first code", Table({2, 4, 9}), "4 9\n1 2\n3 4\n", {0, 1, 1, 2}, {0, 3, 3, 4},
         {0, 2, -1, 9}},
        {"groups in between", eight, "1 3 6 8\n1 2 3 4\n5 6 7 8\n", {0, 1, 1, 2, 2, 2, 3, 3, 4},
         {0, 5, 5, 6, 6, 6, 7, 7, 8}, {0, 1, -1, 3, -1, -1, 6, -1, 8}},
        {"one subbasin", Table({7}), "7\n0.5\n-2\n", {0, 0.5}, {0, -2}, {0, 7}},
        {"smallest code 0", Table({0, 8}), "0\t8\n1\t2\n3\t4\n", {0, 1, 2}, {0, 3, 4}, {0, 0, 8}},
        {"rows over several lines with free text", eight, "1\n 4\n8 codes\n1 2\n3 a comment\n4 5 6 end\n",
         {0, 1, 1, 1, 2, 2, 2, 2, 3}, {0, 4, 4, 4, 5, 5, 5, 5, 6}, {0, 1, -1, -1, 4, -1, -1, -1, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Read(c.table, c.text);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.values[0], c.a);
        EXPECT_EQ(r.values[1], c.b);
        EXPECT_EQ(r.marks, c.marks);
        // Free text behind the last value must be consumed too, or it would show up here.
        EXPECT_EQ(r.next, "next value");
        EXPECT_EQ(r.out, "");
    }
}

TEST(SubbasinGroups, FaultsAreError10WithTheLayoutHint) {
    const ZoneTable withoutSix = Table({1, 2, 3, 4, 5, 7, 8});
    const ZoneTable eight = Table({1, 2, 3, 4, 5, 6, 7, 8});
    // Codes are read until the largest one appears, so a row that ends early runs on into the
    // values: after 1 comes 0.4, reported as code 0. Errors in a value name the code of its
    // column; an unreadable code is reported by the previous one.
    const struct {
        const char* name;
        ZoneTable table;
        std::string text;
        std::string message;  // %P stands for the path
    } cases[] = {
        {"a code on no cell", withoutSix, "1 6 8\n1 2 3\n1 2 3\n",
         "error! there is no code 6 (from %P) for a subbasin in unsatzon_model"},
        {"a code above the largest", eight, "1 9\n1 2\n1 2\n",
         "error! there is no code 9 (from %P) for a subbasin in unsatzon_model"},
        {"a negative code", eight, "-1 8\n1 2\n1 2\n",
         "error! there is no code -1 (from %P) for a subbasin in unsatzon_model"},
        {"a code row short of the largest code", eight, "1\n0.4\n0.4\n",
         "error! there is no code 0 (from %P) for a subbasin in unsatzon_model"},
        {"a word between the codes", eight, "1 abc 8\n1 2\n1 2\n", "error reading code[1] for unsatzon_model"},
        {"an unreadable first code shows the smallest", Table({3, 8}), "x 8\n1 2\n1 2\n",
         "error reading code[3] for unsatzon_model"},
        {"codes out of order", eight, "1 5 3 8\n1 2 3 4\n1 2 3 4\n",
         "error! code 3 (from %P) must be above the previous code 5 in unsatzon_model"},
        {"a repeated code", eight, "1 5 5 8\n1 2 3 4\n1 2 3 4\n",
         "error! code 5 (from %P) must be above the previous code 5 in unsatzon_model"},
        {"a word as second value", eight, "1 8\n1 2\n3 word\n", "error reading b[8] for unsatzon_model (b text)"},
        {"a row short of values", eight, "1 8\n1 2\n3\n", "error reading b[8] for unsatzon_model (b text)"},
        {"not a number", eight, "1 8\nnan 2\n3 4\n", "error reading a[1] for unsatzon_model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Read(c.table, c.text);
        EXPECT_EQ(r.code, 10);
        // The path is known only once Read has created the file, so it is filled in here. Messages
        // without %P stay unchanged.
        std::string message = c.message;
        const std::size_t p = message.find("%P");
        if (p != std::string::npos) message.replace(p, 2, r.path);
        EXPECT_EQ(r.out, kHead + message + kHint);
    }
}

}  // namespace
}  // namespace tamsel
