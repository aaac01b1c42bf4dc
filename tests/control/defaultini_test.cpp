// The settings object: staged initialisation, general settings, model time,
// hand-over, per-step output of the variable grids and release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::ScratchDir;
using test::SettingsRun;

// The nodata cells give the rows different valid columns: row 1 starts at column 2 and row 2 ends
// at column 2. The hand-over test relies on this.
const std::vector<std::vector<float>> kZones = {
    {-9999, 1, 1},
    {2, 2, -9999},
};

// The sections are taken by value because the grid folder is filled in here. The caller's object
// stays unchanged and can be used again with another scratch folder.
std::string WriteCatchment(const ScratchDir& dir, ControlSections c) {
    dir.write("zones.asc", AsciiGrid(kZones));
    c.gridDir = dir.path().string() + "/";
    return dir.write("run.cntrl", c.Text());
}

TEST(Defaultini, CompletionComesWithTheTwentyFourthCall) {
    ScratchDir dir;
    SettingsRun run(WriteCatchment(dir, ControlSections{}));
    // The argument of Steps is the total number of calls. The Steps(24) below therefore makes one
    // more call, and that call completes the initialisation.
    ASSERT_EQ(run.Steps(23), 0) << run.out.str();
    EXPECT_FALSE(run.done);
    EXPECT_EQ(run->StepCounter(), 23);
    ASSERT_EQ(run.Steps(24), 0);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.calls, 24);
    // The same default sections give 24 for general.outputInterval in the hand-over test, so this
    // getter and that field are not interchangeable.
    EXPECT_EQ(run->GetOutputInterval(), 1);
    EXPECT_EQ(run->ControlFile(), nullptr);
}

// The lines are interval, station messages, measure and minutes. Messages of 5 or -1 become 1, a
// measure of 2 or -1 becomes 0, and -30 minutes become 0. Text behind a number is ignored.
TEST(Defaultini, OutputIntervalValuesAreClamped) {
    struct Case {
        const char* lines;
        int interval, messages, measure;
        float minutes;
    } cases[] = {
        {"24\n5\n2\n-30\n", 24, 1, 0, 0.0f},
        {"1\n-1\n-1\n30\n", 1, 1, 0, 30.0f},
        {"6 free text\n1 on\n1 m3/s\n15 minutes\n", 6, 1, 1, 15.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ScratchDir dir;
        ControlSections s;
        s.outputInterval = c.lines;
        SettingsRun run(WriteCatchment(dir, s));
        // The general settings are read in the first call, so one step is enough.
        ASSERT_EQ(run.Steps(1), 0) << run.out.str();
        const GeneralSettings& g = run->General();
        EXPECT_EQ(g.outputInterval, c.interval);
        EXPECT_EQ(g.stationMessages, c.messages);
        EXPECT_EQ(g.outputMeasure, c.measure);
        EXPECT_EQ(g.minToIntEnd, c.minutes);
        // The shift is the same value in hours: 30 minutes give 0.5 and 15 give 0.25.
        EXPECT_FLOAT_EQ(run->GetHourShift(), c.minutes / 60.0f);
    }
}

// The first line is the count. The codes must rise strictly, so the duplicate in 3, 7, 7 is
// refused with code 97 just like the falling pair 9, 4.
TEST(Defaultini, OutputList) {
    struct Case {
        const char* lines;
        int code;
        std::vector<int> list;  // [1..count]
    } cases[] = {
        {"3\n3\n7\n7\n", 97, {}},
        {"2\n9\n4\n", 97, {}},
        {"1\n5\n", 0, {5}},
        {"0\n", 0, {}},
        {"2   subbasins in the list\n3   first\n7   second\n", 0, {3, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ScratchDir dir;
        ControlSections s;
        s.outputList = c.lines;
        SettingsRun run(WriteCatchment(dir, s));
        EXPECT_EQ(run.Steps(1), c.code);
        if (c.code == 97) {
            EXPECT_NE(run.out.str().find("\nError in control file: order of subbasin codes in output_list!\n"
                                         "if output should be written for a specified set of subbasins,\n"
                                         "(specified by a statcode of 5 for averaging in time or 6 for summing "
                                         "in time)\nthan the codes has to be arranged in ascendend order\n"
                                         ".look in [output_list]\n"),
                      std::string::npos)
                << run.out.str();
            continue;
        }
        const GeneralSettings& g = run->General();
        ASSERT_EQ(g.outputListCount, static_cast<int>(c.list.size()));
        // The list counts from 1, so the expected entry i is found in slot i + 1.
        for (std::size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(g.outputList[i + 1], c.list[i]);
        // A count of 0 leaves the list without even the unused slot 0, so code that reads it must
        // check the count first.
        if (c.list.empty()) {
            EXPECT_TRUE(g.outputList.empty());
        }
    }
}

TEST(Defaultini, MeteoCountAndNames) {
    ScratchDir dir;
    ControlSections s;
    s.meteoCount = "2\n";
    s.meteoNames = "temperature   first variable\nprecipitation\n";
    SettingsRun run(WriteCatchment(dir, s));
    ASSERT_EQ(run.Steps(1), 0);
    ASSERT_EQ(run->General().meteoCount, 2);
    EXPECT_EQ(run->General().meteoNames[1], "temperature");
    EXPECT_EQ(run->General().meteoNames[2], "precipitation");

    ScratchDir dir2;
    // The two names stay in the sections, so the negative count is the one thing wrong with this
    // file.
    s.meteoCount = "-1\n";
    SettingsRun negative(WriteCatchment(dir2, s));
    EXPECT_EQ(negative.Steps(1), 17);
    const std::string out = negative.out.str();
    const std::size_t message = out.find("error in control file, [meteo_data_count] must not be negative (-1)\n");
    EXPECT_NE(message, std::string::npos) << out;
    // The first occurrence of the general prefix must be the expected message itself, which shows
    // that no other control file error was reported before it.
    EXPECT_EQ(out.find("error in control file, "), message) << out;

    ScratchDir dir3;
    s.meteoCount = "2\n";
    // The first name has exactly the permitted 200 characters and passes. The second is one longer
    // and is the one named in the message.
    s.meteoNames = std::string(200, 't') + "\n" + std::string(201, 'p') + "\n";
    SettingsRun overlong(WriteCatchment(dir3, s));
    EXPECT_EQ(overlong.Steps(1), 17);
    EXPECT_NE(overlong.out.str().find("error in control file, [meteo_names]: name 2 is longer than 200 characters\n"),
              std::string::npos)
        << overlong.out.str();
}

// Years below 1000 get 1900 added: 95 becomes 1995 and 999 becomes 2899, while 1000 stays. Months
// are limited to 1 to 12 and days to the length of the month, so 31 April becomes 30 April. 29
// February survives in 2000 but becomes the 28th in 2001 and 2100, following the Gregorian leap
// years.
TEST(Defaultini, ModelTimeIsClamped) {
    struct Case {
        const char* lines;
        long start[4];  // hour, day, month, year
        long end[4];
    } cases[] = {
        {"0\n1\n1\n95\n23\n31\n12\n2000\n", {0, 1, 1, 1995}, {23, 31, 12, 2000}},
        {"0\n1\n1\n2001\n12\n30\n2\n2001\n", {0, 1, 1, 2001}, {12, 28, 2, 2001}},
        {"0\n0\n0\n2004\n24\n31\n4\n2004\n", {0, 1, 1, 2004}, {24, 30, 4, 2004}},
        {"0\n1\n1\n2004\n24\n31\n14\n2004\n", {0, 1, 1, 2004}, {24, 31, 12, 2004}},
        {"0\n29\n2\n2000\n24\n1\n1\n2001\n", {0, 29, 2, 2000}, {24, 1, 1, 2001}},
        {"0\n29\n2\n2001\n24\n29\n2\n2100\n", {0, 28, 2, 2001}, {24, 28, 2, 2100}},
        {"0\n1\n1\n2000\n24\n29\n2\n2000\n", {0, 1, 1, 2000}, {24, 29, 2, 2000}},
        {"0\n1\n1\n999\n24\n1\n1\n1000\n", {0, 1, 1, 2899}, {24, 1, 1, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ScratchDir dir;
        ControlSections s;
        s.modelTime = c.lines;
        SettingsRun run(WriteCatchment(dir, s));
        // The model time has been read once the third call returns.
        ASSERT_EQ(run.Steps(3), 0) << run.out.str();
        EXPECT_EQ(run->StartHour(), c.start[0]);
        EXPECT_EQ(run->StartDay(), c.start[1]);
        EXPECT_EQ(run->StartMonth(), c.start[2]);
        EXPECT_EQ(run->StartYear(), c.start[3]);
        EXPECT_EQ(run->EndHour(), c.end[0]);
        EXPECT_EQ(run->EndDay(), c.end[1]);
        EXPECT_EQ(run->EndMonth(), c.end[2]);
        EXPECT_EQ(run->EndYear(), c.end[3]);
    }
}

TEST(Defaultini, UnreadableModelTime) {
    ScratchDir dir;
    ControlSections s;
    // The third value is the starting month. A word in its place ends the run with code 17 and is
    // not clamped like a number out of range.
    s.modelTime = "0\n1\nJanuary\n2004\n";
    SettingsRun run(WriteCatchment(dir, s));
    EXPECT_EQ(run.Steps(3), 17);
    EXPECT_NE(run.out.str().find("error in control file, starting month in defaultsnot found!\n"), std::string::npos)
        << run.out.str();
}

TEST(Defaultini, EveryStepReadsThePreprocessedCopy) {
    ScratchDir dir;
    ControlSections s;
    // The variable is replaced by 12 and the rest of the line is dropped as a comment, so the
    // interval read is 12.
    s.outputInterval = "$iv     # steps between progress lines\n0\n1\n60\n";
    // The value of $grids already ends in a slash, and the two slashes behind the variable leave
    // no trace: the table shows the plain path to zones.asc.
    s.zoneGrid = "$grids//zones.asc\n";
    s.elevation = "# the zone grid again\n$grids//zones.asc\n";
    dir.write("zones.asc", AsciiGrid(kZones));
    // WriteCatchment is not used because the $set lines have to stand before the sections that use
    // them.
    const std::string path = dir.write("run.cntrl", "$set $iv = 12\n$set $grids = " + dir.path().string() + "/\n" +
                                                        s.Text());
    SettingsRun run(path);
    ASSERT_EQ(run.Steps(1), 0) << run.out.str();
    EXPECT_EQ(run->General().outputInterval, 12);
    // The copy lies beside the control file, with the extension replaced by "$$$".
    EXPECT_EQ(run->ControlFilePath(), dir.file("run.$$$"));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    EXPECT_EQ(run.table[1].file_name, dir.file("zones.asc"));

    RunSettings settings;
    run->GetSettings(settings);
    EXPECT_EQ(settings.preprocessedPath, dir.file("run.$$$"));
    // The copy is still there after completion, and the hand-over passes on its path.
    EXPECT_TRUE(std::filesystem::exists(dir.file("run.$$$")));
}

TEST(Defaultini, MissingControlFileIsReportedByThePreprocessor) {
    ScratchDir dir;
    SettingsRun run(dir.file("none.cntrl"));
    EXPECT_EQ(run.Steps(1), 28);
    EXPECT_NE(run.out.str().find("error opening " + dir.file("none.cntrl") + "\n"), std::string::npos);
    // The failure ends the step in the preprocessor, so the later attempt to open the file must
    // not add a second message.
    EXPECT_EQ(run.out.str().find("Fehler beim Oeffnen"), std::string::npos);
}

TEST(Defaultini, MissingSection) {
    ScratchDir dir;
    dir.write("zones.asc", AsciiGrid(kZones));
    ControlSections s;
    s.gridDir = dir.path().string() + "/";
    std::string text = s.Text();
    // 17 is the length of "[elevation_model]". The new heading is a shortened form of the old one,
    // so the test also shows that a partial match is not accepted.
    text.replace(text.find("[elevation_model]"), 17, "[elevation]");
    SettingsRun run(dir.write("run.cntrl", text));
    EXPECT_EQ(run.Steps(), 17);
    EXPECT_NE(run.out.str().find("error in control file, [elevation_model](EOF)not found!\n"), std::string::npos);
}

TEST(Defaultini, GetSettingsHandsOverTheRun) {
    ScratchDir dir;
    ControlSections s;
    s.outputList = "2\n1\n2\n";
    // The first, second and fourth lines are latitude, longitude and time shift. The values
    // checked have exact float representations, so they can be compared with ==.
    s.coordinates = "49.5\n6.25\n15\n1\n";
    SettingsRun run(WriteCatchment(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    RunSettings r;
    EXPECT_EQ(run->GetSettings(r), 0);
    EXPECT_EQ(r.general.outputInterval, 24);
    EXPECT_EQ(r.general.outputListCount, 2);
    EXPECT_EQ(r.general.latitude, 49.5f);
    EXPECT_EQ(r.general.longitude, 6.25f);
    EXPECT_EQ(r.general.timeShift, 1.0f);
    EXPECT_EQ(r.ncols, 3);
    EXPECT_EQ(r.nrows, 2);
    EXPECT_EQ(r.xllcorner, 1000.0f);
    EXPECT_EQ(r.yllcorner, 2000.0f);
    EXPECT_EQ(r.cellsize, 1000.0f);
    EXPECT_EQ(r.nodata, -9999.0f);
    // the land-use and albedo grids; the cell sizes, relative areas and
    // coordinates; the vegetation grids of one land-use layer
    EXPECT_EQ(r.gridCount, 2 + 5 + 10);
    ASSERT_NE(r.zones, nullptr);
    EXPECT_EQ(r.zones->count, 2);
    ASSERT_NE(r.validColumnRanges, nullptr);
    // The ranges count rows and columns from 1. Row 1 begins with a nodata cell, so its first
    // valid column is 2, and row 2 ends with one, so its last is 2.
    EXPECT_EQ(r.validColumnRanges[1].first, 2);
    EXPECT_EQ(r.validColumnRanges[2].last, 2);
    EXPECT_EQ(r.startYear, 2004);
    EXPECT_EQ(r.endHour, 24);
    EXPECT_EQ(r.endMonth, 12);
    ASSERT_NE(r.landuse, nullptr);
    // The hand-over passes the settings object's own table and not a copy, so the pointer depends
    // on that object. FreeMemory sets the object's table pointer to null.
    EXPECT_EQ(r.landuse, run->LanduseTable());
    EXPECT_EQ(r.landuse[0].GetCode(), 1);
    EXPECT_EQ(r.multilayer, nullptr);  // no "[multilayer_landuse]" section
    EXPECT_EQ(r.irrigation, nullptr);
}

TEST(Defaultini, VariableGridsAreWrittenEveryStep) {
    ScratchDir dir;
    ControlSections s;
    // The first line after the grid is the write code: 1 writes the file at each update, 0 leaves
    // it out.
    s.variableGrids = "2\n" + dir.file("state.grd") + " soil_storage 0 5   written every step\n1\n0\n" +
                      dir.file("quiet.grd") + " quiet 0 1\n0\n0\n";
    SettingsRun run(WriteCatchment(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // The zone and elevation grids take entries 1 and 2 of the table. Without standard grids the
    // variable ones follow at 3.
    EXPECT_EQ(run->FirstVariableGrid(), 3);
    EXPECT_EQ(run->VariableGridCount(), 2 + 2);  // and the land-use and albedo grids
    // 48 bytes of header plus four bytes for each of the 3 * 2 cells make 72.
    const std::uintmax_t bytes = 48 + 4 * 3 * 2;
    for (long day = 1; day <= 2; ++day) {
        // Removing the file first means that its presence after the update proves a new write on
        // that day.
        std::filesystem::remove(dir.file("state.grd"));
        run->UpdateVariableGrids(24, day, 1, 2004);
        ASSERT_TRUE(std::filesystem::exists(dir.file("state.grd"))) << "day " << day;
        EXPECT_EQ(std::filesystem::file_size(dir.file("state.grd")), bytes);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("quiet.grd")));
}

TEST(Defaultini, WithoutVariableGridsNothingIsWritten) {
    ScratchDir dir;
    SettingsRun run(WriteCatchment(dir, ControlSections{}));
    ASSERT_EQ(run.Steps(), 0);
    // Counted after the initialisation, because the preprocessed copy has been added to the folder
    // by then.
    const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    run->UpdateVariableGrids(24, 1, 1, 2004);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
}

TEST(Defaultini, FreeMemoryEmptiesItsTableEntries) {
    ScratchDir dir;
    ControlSections s;
    s.standardGrids = "1\n" + dir.file("zones.asc") + " copy_of_zones 0\n";
    // The write code 11 makes the grid carry a sum buffer, which the checks on entry 4 need.
    s.variableGrids = "1\n" + dir.file("state.grd") + " state 0 5\n11\n0\n";
    SettingsRun run(WriteCatchment(dir, s));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // with the land-use and albedo grids, the five derived geometry grids and
    // the ten vegetation grids
    EXPECT_EQ(run->GridCount(), 2 + 2 + 5 + 10);
    // Entry 4 is the variable grid: the zone grid, the elevation and the one standard grid come
    // before it.
    EXPECT_NE(run.table[4].sum, nullptr);
    run->FreeMemory();
    // The table has two entries more than GridCount reports, since the zone and elevation grids
    // are not in that count: 19 + 2 = 21. They must be emptied as well.
    for (int i = 1; i <= 4 + 2 + 5 + 10; ++i) {
        EXPECT_EQ(run.table[i].data, nullptr) << i;
        EXPECT_TRUE(run.table[i].internal_name.empty()) << i;
    }
    EXPECT_EQ(run.table[4].sum, nullptr);
    EXPECT_EQ(run->Zones().count, 0);
    EXPECT_EQ(run->LanduseTable(), nullptr);
}

}  // namespace
}  // namespace tamsel
