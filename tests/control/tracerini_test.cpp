// The tracer table of "[substance_transport]": short names, keys, limits and
// the errors of a tracer line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/tracerini.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ScratchDir;

// Both numbers start at -1, which no test expects, so a reader that leaves the error code or the
// count unset can't pass for one that reports 0.
struct TracerRead {
    int error = -1;
    std::string out;
    int count = -1;
    std::vector<tracer_info> table;  // [1..count]
};

// Runs the reader once on a control file made of section and copies out what the tests compare.
// The text follows the section header directly, so its first line has to be the tracer count.
TracerRead Read(const std::string& section) {
    ScratchDir dir;
    const std::string path = dir.write("run.cntrl", "[model_time]\n0\n[substance_transport]\n" + section);
    std::ostringstream out;
    TracerRead r;
    tracer_ini_class tracers(&r.error, &out, path);
    r.out = out.str();
    r.count = tracers.GetTracerCount();
    // Element 0 is copied along, so the vector keeps the 1-based index of the table: a count of 2
    // copies three elements. A null table leaves the vector empty, and the tests read that as "no
    // table handed over".
    if (tracers.GetTracerTable()) r.table.assign(tracers.GetTracerTable(), tracers.GetTracerTable() + r.count + 1);
    // Comes after the copy above, because the table pointer is not used again once the memory is
    // given back.
    tracers.FreeMemory();
    return r;
}

// A complete tracer line from its parts.
std::string Line(const std::string& name, const std::string& decay = "non_radioactive",
                 const std::string& concentrations = "min_conc = 0.1 max_conc = 50 mg/l soilini = 1.5 gwini = 2.5",
                 const std::string& output = "statcode = 1001 gridcode = 11 path = out/ statext = sta gridext = grd") {
    // The parts are joined as they are, so a caller can leave out a key, spoil its value or add
    // one, such as a half_time behind the decay word. "non_evaporating" is fixed; tests that need
    // another word there write the line by hand.
    return name + " " + decay + " non_evaporating " + concentrations + " " + output + "\n";
}

TEST(TracerTable, ReadsEveryFieldOfALine) {
    // The second line puts its keys in another order than Line() does, with max_conc at the very
    // end, and writes "min_conc=0" without blanks. Keys are therefore found by name and not by
    // position.
    const TracerRead r = Read("2 tracers\n" + Line("Chloride") +
                              "Tritium radioactive half_time = 12.3 d evaporating min_conc=0 soilini = 3 gwini = 4 "
                              "statcode = 5 gridcode = 0 path = /data/run-1/ statext = txt gridext = asc "
                              "max_conc = 0.5\n");
    // Stops the test here on failure: a failed read leaves the vector empty, and r.table[1] below
    // would reach outside it.
    ASSERT_EQ(r.error, 0) << r.out;
    ASSERT_EQ(r.count, 2);
    const tracer_info& c = r.table[1];
    EXPECT_EQ(c.short_name, "chl");
    EXPECT_EQ(c.radioactive, 0);
    // -9999 stands for "no half time" on a tracer that does not decay.
    EXPECT_EQ(c.half_time, -9999);
    EXPECT_EQ(c.evaporating, 0);
    // The comparison allows a few units in the last place of a double, so 0.1 kept in single
    // precision would fail here.
    EXPECT_DOUBLE_EQ(c.min_conc, 0.1);
    EXPECT_DOUBLE_EQ(c.max_conc, 50);
    EXPECT_DOUBLE_EQ(c.soilini, 1.5);
    EXPECT_DOUBLE_EQ(c.gwini, 2.5);
    EXPECT_EQ(c.statcode, 1001);
    EXPECT_EQ(c.gridcode, 11);
    EXPECT_EQ(c.path, "out/");
    EXPECT_EQ(c.statext, "sta");
    EXPECT_EQ(c.gridext, "grd");
    const tracer_info& t = r.table[2];
    EXPECT_EQ(t.short_name, "tri");
    EXPECT_EQ(t.radioactive, 1);
    EXPECT_DOUBLE_EQ(t.half_time, 12.3);
    EXPECT_EQ(t.evaporating, 1);
    EXPECT_DOUBLE_EQ(t.max_conc, 0.5);  // last on the line: no unit needed
    EXPECT_EQ(t.path, "/data/run-1/");
    // The whole output is compared, so a good table prints one progress line per tracer and
    // nothing else.
    EXPECT_EQ(r.out, "reading parameters for tracer 1 ...done.\nreading parameters for tracer 2 ...done.\n");
}

TEST(TracerTable, ShortNamesAreThreeLowerCaseCharacters) {
    const TracerRead r = Read("4\n" + Line("Chloride") + Line("NO3-N") + Line("Na") + Line("K"));
    ASSERT_EQ(r.error, 0) << r.out;
    ASSERT_EQ(r.count, 4);
    // Index 0 is a filler that keeps the 1-based index. "NO3-N" is cut after three characters,
    // while "Na" and "K" are filled up with underscores to "na_" and "k__".
    const char* expected[] = {"", "chl", "no3", "na_", "k__"};
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(r.table[j].short_name, expected[j]) << j;

    // The names differ in case and length, yet both shorten to "no3", so it is the short name that
    // must be unique.
    const TracerRead same = Read("2\n" + Line("NO3") + Line("no3x"));
    EXPECT_EQ(same.error, 59);
    EXPECT_NE(same.out.find("\n\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 "
                            "have the same\nfirst 3 chars (lowercase) in its name (no3 <-> no3)\n\n"
                            "--------------------------------------------------\n"),
              std::string::npos)
        << same.out;
    // One bad line discards the table as a whole: the first tracer was complete, but no tracer is
    // handed over.
    EXPECT_EQ(same.count, 0);

    // The name comes first on the line and is checked first: a repeated name
    // on a line that also lacks its keys is reported as the repeated name.
    const TracerRead first = Read("2\n" + Line("Nitrate") + "nitrite evaporating\n");
    // 59 and not 56, the code that missing keys give in FaultsOfATracerLine.
    EXPECT_EQ(first.error, 59) << first.out;
    EXPECT_NE(first.out.find("in its name (nit <-> nit)"), std::string::npos) << first.out;
}

TEST(TracerTable, TracerCount) {
    struct Case {
        int count;
        int error;
        // The count the caller gets. Zero and negative counts are valid and mean no tracers; 9 is
        // the largest table, and 10 is refused with nothing handed over.
        int handedOver;
    } cases[] = {{0, 0, 0}, {-2, 0, 0}, {9, 0, 9}, {10, 58, 0}};
    // The two-letter names stay different once filled up ("aa_", "bb_"), so the repeated-name
    // check can't get in the way of the count check.
    const char* names[] = {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string section = std::to_string(c.count) + "  number of tracers\n";
        // For counts of 0 and -2 the loop adds no line, and the section consists of the count
        // alone.
        for (int j = 0; j < c.count; ++j) section += Line(names[j]);
        const TracerRead r = Read(section);
        EXPECT_EQ(r.error, c.error) << r.out;
        EXPECT_EQ(r.count, c.handedOver);
        // Also shows that the table pointer is null without tracers: a non-null one would still
        // bring element 0 into the vector at a count of 0.
        EXPECT_EQ(r.table.empty(), c.handedOver == 0);
        if (c.error == 58) {
            // Equality instead of a search: no progress line comes before the message, so the
            // count is refused before the first tracer is announced.
            EXPECT_EQ(r.out, "not more than 9 tracer species are allowed at one time (they need a very lot of "
                             "memory!)\n");
        }
    }
}

TEST(TracerTable, KeysAreWholeWords) {
    // Inside the path, "soilini" and "radioactive" are no keys: the values
    // come from the keys themselves.
    const TracerRead r =
        Read("1\nCl non_radioactive non_evaporating min_conc = 0 max_conc = 1 mg/l path = out/soilini/radioactive/ "
             "gridcode = 5 soilini = 2 gwini=3 statcode = 1 statext = sta gridext = grd\n");
    ASSERT_EQ(r.error, 0) << r.out;
    // The path stands ahead of the real soilini key, so a plain text search would meet "soilini"
    // inside the path first and find no number after it.
    EXPECT_EQ(r.table[1].path, "out/soilini/radioactive/");
    EXPECT_DOUBLE_EQ(r.table[1].soilini, 2);
    EXPECT_DOUBLE_EQ(r.table[1].gwini, 3);
    EXPECT_EQ(r.table[1].gridcode, 5);
    // "radioactive" occurs twice as part of something longer, in "non_radioactive" and in the
    // path, and neither may switch decay on.
    EXPECT_EQ(r.table[1].radioactive, 0);

    // "non_radioactive" wins over a half_time on the line.
    const TracerRead h = Read("1\n" + Line("Cl", "non_radioactive half_time = 5 d"));
    ASSERT_EQ(h.error, 0) << h.out;
    EXPECT_EQ(h.table[1].half_time, -9999);

    // 299 characters is the longest path accepted; FaultsOfATracerLine has the first length
    // refused, 300.
    const std::string path299(299, 'p');
    const TracerRead p = Read("1\n" + Line("Cl", "non_radioactive", "min_conc = 0 max_conc = 1 mg/l soilini = 0 gwini = 0",
                                           "statcode = 1 gridcode = 1 path = " + path299 + " statext = s gridext = g"));
    ASSERT_EQ(p.error, 0) << p.out;
    EXPECT_EQ(p.table[1].path, path299);
}

TEST(TracerTable, FaultsOfATracerLine) {
    // These three parts are complete and valid, so a case that uses them fails through its one
    // deliberate fault. Keep it at one fault per case: with two, the message would depend on the
    // order of the checks.
    const std::string conc = "min_conc = 0 max_conc = 1 mg/l soilini = 0 gwini = 0";
    const std::string codes = "statcode = 1 gridcode = 1 ";
    const std::string words = "path = out/ statext = s gridext = g";
    struct Case {
        // The faults fall into groups: a key that is missing or stands only inside the path, a key
        // without "=", a value that is no number or out of range, a wrong unit, a word that is
        // absent or too long, and a file that ends before the announced number of lines.
        std::string section;
        std::string message;
    } cases[] = {
        {"1\nCl non_evaporating " + conc + " " + codes + words + "\n",
         "\nerror reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n"
         "(may be, the number of tracers (1) is wrong?\n"},
        {"1\nCl non_evaporating " + conc + " " + codes + "path = out/non_radioactive/ statext = s gridext = g\n",
         "need a key word \"radioactive\" or \"non_radioactive\""},
        {"1\nCl non_radioactive " + conc + " " + codes + words + "\n",
         "\nerror reading parameters for tracer 1:\n need a key word \"evaporating\" or \"non_evaporating\"\n"
         "(may be, the number of tracers (1) is wrong?\n"},
        {"1\n" + Line("Cl", "radioactive"),
         "\n error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!\n"},
        {"1\n" + Line("Cl", "radioactive half_time 5 d"),
         "\nerror reading half_time for tracer 1: no \"half_time =\" found!\n"},
        {"1\n" + Line("Cl", "radioactive half_time = 12.3 days"),
         "\nerror reading half_time for tracer 1: no \"d\" for measure found!\n"},
        {"1\n" + Line("Cl", "radioactive half_time = 0 d"),
         "\n error in half_time for tracer 1: must be greater than 0!\n"},
        {"1\n" + Line("Cl", "radioactive half_time = -3 d"),
         "\n error in half_time for tracer 1: must be greater than 0!\n"},
        {"1\n" + Line("Cl", "radioactive half_time = long d"), "\nerror reading half_time for tracer 1\n"},
        {"1\n" + Line("Cl", "non_radioactive", "max_conc = 1 mg/l soilini = 0 gwini = 0"),
         "\nerror reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\"\n"},
        {"1\n" + Line("Cl", "non_radioactive", "min_conc 0 max_conc = 1 mg/l soilini = 0 gwini = 0"),
         "\nerror reading min_conc for tracer 1: no \"min_conc =\" found!\n"},
        {"1\n" + Line("Cl", "non_radioactive", "min_conc = none max_conc = 1 mg/l soilini = 0 gwini = 0"),
         "\nerror reading min_conc for tracer 1\n"},
        {"1\n" + Line("Cl", "non_radioactive", "min_conc = 0 max_conc = 0.5 ppm soilini = 0 gwini = 0"),
         "\nerror reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
         "allowed!)\nread here: ppm\n"},
        {"1\n" + Line("Cl", "non_radioactive", "min_conc = 0 max_conc = high soilini = 0 gwini = 0"),
         "\nerror reading max_conc for tracer 1\n"},
        {"1\n" + Line("Cl", "non_radioactive", "min_conc = 0 max_conc = 1 g/l soilini = wet gwini = 0"),
         "\nerror reading soilini for tracer 1!\n"},
        {"1\n" + Line("Cl", "non_radioactive", "min_conc = 0 max_conc = 1 g/l soilini = 0"),
         "\nerror reading parameters for tracer 1:\nneed a key word \"gwini = xxxx\"\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, "gridcode = 1 " + words),
         "\nerror reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\"\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, "statcode = x gridcode = 1 " + words),
         "\nerror reading statcode for tracer 1!\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, "statcode = 1 gridcode = ? " + words),
         "\nerror reading gridcode for tracer 1!\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, codes + "statext = s gridext = g"),
         "\nerror reading path for tracer 1:\nneed a key word \"path = xxxx\"\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, codes + "statext = s gridext = g path ="),
         "\nerror reading path for tracer 1!\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, codes + "path = out/ gridext = g"),
         "\nerror reading statext for tracer 1:\nneed a key word \"statext = xxxx\"\n"},
        {"1\n" + Line("Cl", "non_radioactive", conc, codes + "path = " + std::string(300, 'p') + " statext = s gridext = g"),
         "\nerror reading path for tracer 1: the word is longer than 299 characters\n"},
        {"2\n" + Line("Cl"),
         "\nerror reading parameters for tracer 2:\nthe control file ends before the line of this tracer (may be, "
         "the number of tracers (2) is wrong?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const TracerRead r = Read(c.section);
        EXPECT_EQ(r.error, 56) << r.out;
        // Looked for as a part of the output, because progress text may surround the message; some
        // cases also give just a piece of it.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // Whatever the fault, the caller sees the same state: error 56, a count of 0 and no table.
        EXPECT_EQ(r.count, 0);
        EXPECT_TRUE(r.table.empty());
    }
}

TEST(TracerTable, SectionAndFileErrors) {
    ScratchDir dir;
    std::ostringstream out;
    int error = 0;
    tracer_ini_class missing(&error, &out, dir.write("a.cntrl", "[irrigation]\n0\n"));
    // A control file that lacks the section and a section without a readable count share code 17;
    // the message tells them apart.
    EXPECT_EQ(error, 17);
    EXPECT_NE(out.str().find("error in control file, [substance_transport](EOF)not found!\n"), std::string::npos);

    // The count has to be the first thing on its line: "2 tracers" is read in another test, "some
    // tracers" is not.
    const TracerRead unreadable = Read("some tracers\n");
    EXPECT_EQ(unreadable.error, 17);
    EXPECT_NE(unreadable.out.find("error in control file,  number of tracers in tracer_ininot found!\n"),
              std::string::npos)
        << unreadable.out;

    std::ostringstream none;
    tracer_ini_class absent(&error, &none, dir.file("none.cntrl"));
    // The variable still holds 17 from the first reader, so 28 can only come from this one.
    EXPECT_EQ(error, 28);
    EXPECT_EQ(none.str(), "error opening " + dir.file("none.cntrl") + "\n");
}

}  // namespace
}  // namespace tamsel
