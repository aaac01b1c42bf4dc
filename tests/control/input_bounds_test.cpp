// Counts and sizes read from the user's files are bounded by what the file
// can hold and by their own limits before anything of that size is made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

// Under the address sanitizer an allocation above this size is reported as
// a fault, so a count that is trusted before it is bounded fails here
// instead of merely taking long.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;

// Two rows of three cells with zone codes 1 and 2, a small grid that opposes no limit, so an error
// in the control file tests has to come from the changed section.
const std::vector<std::vector<float>> kZones = {
    {-9999, 1, 1},
    {2, 2, -9999},
};

// The sections are taken by value, so setting the grid directory here leaves the caller's object
// as it was. Any directory a case had set itself is overwritten. The result is what SettingsRun
// takes as its control file.
std::string WriteCatchment(const ScratchDir& dir, ControlSections c) {
    dir.write("zones.asc", AsciiGrid(kZones));
    c.gridDir = dir.path().string() + "/";
    return dir.write("run.cntrl", c.Text());
}

// Each case starts from the default sections and changes just the fields its lambda names, so the
// expected code and message can be tied to that one count.
TEST(InputBounds, CountsOfTheControlFile) {
    struct Case {
        const char* what;
        // A plain function pointer accepts only lambdas without captures, so a case has to carry
        // its values as literals.
        void (*set)(ControlSections&);
        int code;
        const char* message;
    } cases[] = {
        {"output list of INT_MAX codes", [](ControlSections& s) { s.outputList = "2147483647\n1\n2\n"; }, 17,
         "error in control file, [output_list]: 2147483647 subbasin codes, more than the 32768 codes 0..32767\n"},
        {"output list of 32769 codes", [](ControlSections& s) { s.outputList = "32769\n"; }, 17,
         "[output_list]: 32769 subbasin codes"},
        {"meteorological count that overflows an int",
         [](ControlSections& s) {
             // The value is above 2147483647, the largest 32-bit int. The expected text ends after
             // the section name, which leaves the rest of the message open.
             s.meteoCount = "99999999999\n";
             s.meteoNames = "temperature\n";
         },
         17, "error in control file, [meteo_data_count]: "},
        {"more names than the file holds",
         [](ControlSections& s) {
             // This count fits an int easily, so a check for overflow alone would let it pass. It
             // has to be compared with the single name that the text holds.
             s.meteoCount = "100000\n";
             s.meteoNames = "temperature\n";
         },
         17, "[meteo_data_count]: 100000 meteorological variables, more names than [meteo_names] can hold\n"},
        {"standard grids of INT_MAX", [](ControlSections& s) { s.standardGrids = "2147483647\n"; }, 12,
         "error in control file, [standard_grids]: 2147483647 grids do not fit the grid table\n"},
        {"variable grids of INT_MAX", [](ControlSections& s) {
             s.variableGrids = "2147483647\n";
             s.landuseGrid.clear();
             s.albedoGrid.clear();
         }, 12,
         "error in control file, [variable_grids]: 2147483647 grids do not fit the grid table\n"},
        {"variable grids one over the table",
         [](ControlSections& s) {
             // With the standard grids set to 0, the 498 variable grids alone have to exceed the
             // table.
             s.standardGrids = "0\n";
             s.variableGrids = "498\n";
             s.landuseGrid.clear();
             s.albedoGrid.clear();
         },
         12, "[variable_grids]: 498 grids do not fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ControlSections s;
        c.set(s);
        SettingsRun run(WriteCatchment(dir, s));
        EXPECT_EQ(run.Steps(), c.code);
        // A fragment is searched for, so cases may leave out the common start of the message, and
        // other output may surround it.
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
    }
}

// Only the first word of a line is the name: "air" is dropped and does not count as the second
// name. Index 0 is a filler, so a count of 2 gives three elements with the names at 1 and 2.
TEST(InputBounds, NamesUpToTheCountAreKept) {
    ScratchDir dir;
    ControlSections s;
    s.meteoCount = "2\n";
    s.meteoNames = "temperature  air\nprecipitation\n";
    SettingsRun run(WriteCatchment(dir, s));
    ASSERT_EQ(run.Steps(1), 0) << run.out.str();
    const std::vector<std::string> expected = {"", "temperature", "precipitation"};
    EXPECT_EQ(run->General().meteoNames, expected);
}

// Twelve floats in the machine's own byte order make 48 bytes, with columns and rows first. The
// string is built with an explicit size because the header contains zero bytes. Adding 64 bytes
// gives the 112 of the first case below.
std::string BinaryHeader(float columns, float rows) {
    const float h[12] = {columns, rows, 1000, 2000, 1000, -9999, 0, 0, 0, 0, 0, 0};
    std::string bytes(sizeof h, '\0');
    std::memcpy(bytes.data(), h, sizeof h);
    return bytes;
}

// The sizes fail in different ways. 60000 x 60000 is 3.6e9 cells, more than a 32-bit int holds,
// while 2e9 columns still fit one but need 8e9 bytes as floats. The 3 x 2 grid needs 24 bytes and
// gets 20, so the bound must be exact to one value.
TEST(InputBounds, ZoneGridHeaderLargerThanItsFile) {
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"binary 60000 x 60000 in 112 bytes", BinaryHeader(60000, 60000) + std::string(64, '\0')},
        {"binary 2e9 columns", BinaryHeader(2.0e9f, 1)},
        {"binary one value short", BinaryHeader(3, 2) + std::string(20, '\0')},
        {"ascii 2 000 000 000 columns",
         "ncols 2000000000\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3\n"},
        {"ascii 60000 x 60000",
         "ncols 60000\nnrows 60000\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 2 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Binary and ASCII content share one file name, so the name cannot tell the reader which
        // format it has.
        const std::string zones = dir.write("zones.grd", c.content);
        ControlSections s;
        s.zoneGrid = zones + "\n";
        SettingsRun run(dir.write("run.cntrl", s.Text()));
        EXPECT_EQ(run.Steps(), 22);
        const std::string out = run.out.str();
        EXPECT_TRUE(out.find("error reading grid " + zones) != std::string::npos ||
                    out.find("error reading " + zones) != std::string::npos)
            << out;
    }
}

// The eight lines are hour, day, month and year of the start, then the same for the end. Hours 0
// and 24 and years 1 and 9999 are accepted as the edges. The year -2000 is reported as -100, which
// is -2000 + 1900, so the range is checked after the two-digit rule.
TEST(InputBounds, ModelYearsAndHours) {
    struct Case {
        const char* lines;
        int code;
        const char* message;
    } cases[] = {
        {"0\n1\n1\n9999\n24\n31\n12\n9999\n", 0, ""},
        {"0\n1\n1\n1\n24\n31\n12\n1\n", 0, ""},  // year 1 is kept (the two-digit rule adds 1900)
        {"0\n1\n1\n10000\n24\n31\n12\n2004\n", 17,
         "error in control file, [model_time]: starting year 10000 is outside 1..9999\n"},
        {"0\n1\n1\n2004\n24\n31\n12\n9223372036854775807\n", 17,
         "[model_time]: end year 9223372036854775807 is outside 1..9999\n"},
        {"0\n1\n1\n-2000\n24\n31\n12\n2004\n", 17, "[model_time]: starting year -100 is outside 1..9999\n"},
        {"9223372036854775807\n1\n1\n2004\n24\n31\n12\n2004\n", 17,
         "[model_time]: starting hour 9223372036854775807 is outside 0..24\n"},
        {"0\n1\n1\n2004\n-1\n31\n12\n2004\n", 17, "[model_time]: end hour -1 is outside 0..24\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ScratchDir dir;
        ControlSections s;
        s.modelTime = c.lines;
        SettingsRun run(WriteCatchment(dir, s));
        EXPECT_EQ(run.Steps(3), c.code) << run.out.str();
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
    }
}

}  // namespace
}  // namespace tamsel
