// The settings object's side of a coupled run: the coupling section, the
// linking, the external grids and the output handed to the external model.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/interrupt.h"
#include "framework/zonalstatistic.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/external_model.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::AsciiGrid;
using test::ControlSections;
using test::GridRows;
using test::ReadBinaryGridFile;
using test::ScratchDir;
using test::SettingsRun;
using test::ThrownCode;

// The value is exact in a float, so the == tests in Catchment and on grids read back from binary
// files are reliable.
constexpr float kNodata = -9999;
// Two zones of two cells with nodata in opposite corners. Counted from 1, zone 1 holds row 1,
// columns 2 and 3, and zone 2 holds row 2, columns 1 and 2. Checks on the cells [1][2] and [2][1]
// therefore cover both zones.
const GridRows kZones = {
    {kNodata, 1, 1},
    {2, 2, kNodata},
};
// The geometry of the fixture's ASCII grids.
const test::GridGeometry kGeometry = {1000, 2000, 1000, kNodata};

// The settings fixture's control file with variable grids of the given names
// and default values, and the coupling section (none when empty).
std::string WriteControl(const ScratchDir& dir, const std::string& coupling,
                         const std::vector<std::pair<std::string, float>>& grids = {{"src", 2}, {"target", 0}}) {
    dir.write("zones.asc", AsciiGrid(kZones));
    ControlSections s;
    s.gridDir = dir.path().string() + "/";
    s.variableGrids = std::to_string(grids.size()) + "\n";
    for (const auto& [name, value] : grids)
        s.variableGrids += dir.file(name + ".grd") + " " + name + " 0 " + std::to_string(value) + "\n0\n0\n";
    // An empty string leaves out the section heading as well, which is a different case from a
    // section whose switch is 0.
    return dir.write("run.cntrl", s.Text() + (coupling.empty() ? "" : "[ExternalCoupling]\n" + coupling));
}

// A coupling section; the lists hold the count line and the items.
std::string Section(const std::string& reads, const std::string& writes, const std::string& stats,
                    const std::string& head = "1   switch\next.sem   semaphore\n1   wait\nI   mode\n60  step\n") {
    // The order is fixed: head, read items, write items, statistics items, then the out semaphore
    // and its content. A list without items still needs its "0" count line, otherwise the
    // following lines are taken for the wrong values.
    return head + reads + writes + stats + "tamsel.sem   out semaphore\ngo   content\n";
}

// A statistic as a module shows it in the statistics table.
struct Statistic {
    // The table entries and the links refer to the block's arrays, as the pointer checks in the
    // Linking test show, so a Statistic has to outlive the settings calls that use its table.
    StatisticsBlock block;
    Statistic(const std::string& name, const std::vector<long>& codes) {
        const long zones = static_cast<long>(codes.size());
        // Zones count from 1, so index 0 stays unused and one slot follows the last zone. Two
        // zones give four slots, 0 to 3.
        block.Allocate(static_cast<std::size_t>(zones) + 2, zones + 1);
        block.name = name;
        for (long k = 1; k <= zones; ++k) block.codes[static_cast<std::size_t>(k)] = codes[k - 1];
    }
    // Values go to the slots from 1 on. A row may have one value more than there are zones, and
    // that value lands in the slot behind the last zone. A longer row would write past the array.
    void SetRow(const std::vector<double>& values) {
        for (std::size_t k = 0; k < values.size(); ++k) block.current[k + 1] = values[k];
    }
};

TEST(ExternalCoupling, SectionReading) {
    // One character more than the 49 that a write code may have.
    const std::string longCode(50, 'S');
    struct Case {
        std::string name;
        std::string section;  // empty: no section
        int code;
        std::string message;  // expected in the output
        bool active = false;
        int switchValue = 0;
        char mode = 'I';
        long wait = 100;
        std::size_t reads = 0, writes = 0, stats = 0;
        bool gwTable = false;
    };
    // Differs from the default head in switch, wait, mode and step, so the values seen in the
    // result must have been read from the section.
    const std::string head2 = "2\next.sem\n250\nD\n30\n";
    // Items are read word by word across line ends, and text behind a count is skipped. The mode
    // letter is stricter: it has to be the first character of its line, so " D" fails with code
    // 10. Unreadable or negative numbers end with 17 instead.
    const std::vector<Case> cases = {
        {"no section", "", 0, ""},
        {"switch 0 stops the reading", "0\nnothing of this is read\n", 0, ""},
        {"switch 2 reads everything but stays off",
         Section("1\ngw.grd GWTableExtern 0 1\n", "1\nrech.grd src Sum\n", "0\n", head2), 0, "", false, 2, 'D',
         250, 1, 1, 0, true},
        {"items span lines",
         Section("2 grids\ngw.grd\ntarget 1\n0 h.grd GWTableExtern2\n0 2\n", "1\nrech.grd src\nMean\n",
                 "1\nstats.txt runoff_total Sum\n"),
         0, "", true, 1, 'I', 1, 2, 1, 1, false},
        {"a blank before the mode letter", "1\next.sem\n1\n D\n60\n0\n0\n0\nt.sem\ngo\n", 10,
         "\n-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external gw table "
         "grid defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n"},
        {"an unknown mode letter", "1\next.sem\n1\nX\n60\n0\n0\n0\nt.sem\ngo\n", 10, "error reading Coupling Mode"},
        {"a read item without its codes", Section("1\ngw.grd target x 1\n", "0\n", "0\n"), 10,
         "error reading external (read) grid name/entity/fill code/rename code defaults\npossible reason"},
        {"a write code over 49 characters", Section("0\n", "1\nrech.grd src " + longCode + "\n", "0\n"), 10,
         "error reading external (write) grid name/entity/Writecodedefaults"},
        {"a statistics item cut short", "1\next.sem\n1\nI\n60\n0\n0\n1\nstats.txt runoff_total\n", 10,
         "error reading external (write) Statfile name/entity/writecodedefaults"},
        {"an unreadable wait interval", "1\next.sem\nsoon\nI\n60\n0\n0\n0\nt.sem\ngo\n", 17,
         "wait interval for scanning for external grids defaultsnot found!\n"},
        {"a negative count", Section("-1\n", "0\n", "0\n"), 17, "must not be negative (-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SettingsRun run(WriteControl(dir, c.section));
        // Without an argument the whole initialisation runs, up to completion or to the first
        // error code.
        EXPECT_EQ(run.Steps(), c.code) << run.out.str();
        // An empty message is found in any output, so the successful cases pass here without a
        // check of the text.
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
        // After a failure the settings are incomplete, and there is nothing to compare.
        if (c.code != 0) continue;
        const ExternalCoupling& k = run->Coupling();
        // Having read items does not make the coupling active: with switch 2 the lists are filled,
        // yet the result is false.
        EXPECT_EQ(run->IsCouplingActive(), c.active);
        EXPECT_EQ(k.switchValue, c.switchValue);
        EXPECT_EQ(run->GetCouplingMode(), c.mode);
        EXPECT_EQ(run->GetCouplingWaitInterval(), c.wait);
        EXPECT_EQ(k.reads.size(), c.reads);
        EXPECT_EQ(k.writes.size(), c.writes);
        EXPECT_EQ(k.statistics.size(), c.stats);
        // The name must match in full. GWTableExtern sets the flag, while GWTableExtern2 in the
        // case with items over several lines does not.
        EXPECT_EQ(run->HasExternalGWTable(), c.gwTable);
        EXPECT_TRUE(run.done);
        EXPECT_EQ(run->ControlFile(), nullptr);  // the completion closed it again
    }
}

TEST(ExternalCoupling, SectionValuesAndItems) {
    ScratchDir dir;
    SettingsRun run(WriteControl(
        dir, Section("2\ngw.grd target 1 0\nh.grd GWTableExtern 0 2\n", "2\nrech.grd src Sum\nlevel.grd src Level\n",
                     "1\nstats.txt runoff_total SumTotal_D\n", "1\nin/ext.sem\n7\nM\n1440\n")));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    const ExternalCoupling& k = run->Coupling();
    EXPECT_EQ(run->GetSemaphoreFileName(), "in/ext.sem");
    EXPECT_EQ(run->GetOutSemaphoreFileName(), "tamsel.sem");
    EXPECT_EQ(run->GetOutSemaphoreContent(), "go");
    EXPECT_EQ(run->GetExternalTimeStep(), 1440);
    ASSERT_EQ(k.reads.size(), 2u);
    EXPECT_EQ(k.reads[0].file, "gw.grd");
    EXPECT_EQ(k.reads[0].name, "target");
    // The fill code comes before the rename code, so "target 1 0" gives fill 1 and rename 0.
    // Unequal values reveal a swap.
    EXPECT_EQ(k.reads[0].fill, 1);
    EXPECT_EQ(k.reads[0].rename, 0);
    EXPECT_EQ(k.reads[1].rename, 2);
    ASSERT_EQ(k.writes.size(), 2u);
    EXPECT_EQ(k.writes[1].code, "Level");
    // Only the accumulating codes carry an accumulator grid.
    EXPECT_NE(k.writes[0].accumulator, nullptr);
    EXPECT_EQ(k.writes[1].accumulator, nullptr);
    ASSERT_EQ(k.statistics.size(), 1u);
    // The underscore is kept in the stored pattern. It is matched against the blank in the
    // statistic's name when the coupling is linked.
    EXPECT_EQ(k.statistics[0].pattern, "runoff_total");
    EXPECT_EQ(k.statistics[0].code, "SumTotal_D");
    EXPECT_TRUE(run->HasExternalGWTable());
}

TEST(ExternalCoupling, TheSectionIsReadFromTheCopyOpenedAgain) {
    ScratchDir dir;
    SettingsRun run(WriteControl(dir, Section("0\n", "0\n", "0\n")));
    // The argument is the total number of calls, not an increment. After 22 calls the coupling
    // section has not been read yet, and the Steps() below carries on from there.
    ASSERT_EQ(run.Steps(22), 0) << run.out.str();
    const std::string copy = run->ControlFilePath();
    // Guards the removal that follows: if both paths were the same, the test would delete the
    // original control file and prove nothing about the copy.
    ASSERT_NE(copy, dir.file("run.cntrl"));
    std::filesystem::remove(copy);
    EXPECT_EQ(run.Steps(), 21);
    EXPECT_NE(run.out.str().find("error opening " + copy + "\n"), std::string::npos) << run.out.str();
}

TEST(ExternalCoupling, Linking) {
    // A pattern has underscores where the name has blanks, and it need not cover the "_submodel:"
    // part: "snow_depth" finds this entry. A pattern with a letter too many, such as
    // "runoff_totals", finds nothing.
    Statistic snow("snow depth_submodel:snow_model", {1, 2});
    Statistic runoff("runoff total_submodel:unsatzon_model", {1, 2});
    Statistic hidden("evaporation_submodel:evapotranspiration", {1, 2});
    struct Case {
        std::string name;
        std::string section;
        int code;
        std::string message;
    };
    // Begins with the quote that closes the grid name in the message, so a longer or shorter name
    // in the output would not match.
    const std::string tail = "\"\npossible reason: internal name of the grid is wrong (case sensitive!)\n";
    const std::vector<Case> cases = {
        {"names and patterns found in any order",
         Section("1\ngw.grd target 0 0\n", "1\nrech.grd src Sum\n",
                 "2\na.txt runoff_total Sum\nb.txt snow_depth Mean\n"),
         0, ""},
        {"a read grid name differing in case",
         Section("1\ngw.grd Target 0 0\n", "0\n", "0\n"), 1004,
         "\n-----------------error------------\nerror looking for internal grid to read from gw.grd, with internal "
         "name \"Target" + tail},
        {"a write grid name that is no grid",
         Section("0\n", "1\nrech.grd recharge Sum\n", "0\n"), 1004,
         "\n-----------------error------------\nerror looking for internal grid to write to rech.grd with internal "
         "name \"recharge" + tail},
        {"a switched-off coupling links as well",
         Section("1\ngw.grd nogrid 0 0\n", "0\n", "0\n", "2\next.sem\n1\nI\n60\n"), 1004,
         "error looking for internal grid to read from gw.grd"},
        {"a pattern no statistic has",
         Section("0\n", "0\n", "1\na.txt runoff_totals Sum\n"), 1004,
         "\n-----------------error------------\nerror looking for zozanl statistic with internal name "
         "\"runoff_totals\"\npossible reason: name of the statistic entity is wrong (case sensitive!)\n"},
        {"a statistic behind a free entry is not searched",
         Section("0\n", "0\n", "1\na.txt evaporation Sum\n"), 1004, "\"evaporation\""},
    };
    // Entry 2 stays free on purpose. The search ends at the first free entry, which hides the
    // evaporation statistic in entry 3 although its name would match.
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    snow.block.Enter(table[0]);
    runoff.block.Enter(table[1]);
    hidden.block.Enter(table[3]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SettingsRun run(WriteControl(dir, c.section));
        // Wrong grid and statistic names pass the initialisation. They are resolved in
        // LinkCouplingGrids, which is why the error codes are expected from that call.
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        EXPECT_EQ(ThrownCode([&] { run->LinkCouplingGrids(table.data(), kStatisticsTableSize); }), c.code);
        EXPECT_NE(run.out.str().find(c.message), std::string::npos) << run.out.str();
        if (c.code != 0) continue;
        const ExternalCoupling& k = run->Coupling();
        // Comparing addresses shows that the link refers to the live grid in the table, so later
        // changes to the grid reach the coupling without linking again.
        EXPECT_EQ(k.reads[0].target, run.table[run->FindGrid("target")].data);
        EXPECT_EQ(k.writes[0].source, run.table[run->FindGrid("src")].data);
        // The items name runoff first and snow second, the reverse of the table, so the links must
        // follow the names and not the positions.
        EXPECT_EQ(k.statistics[0].link.current, runoff.block.current.data());
        EXPECT_EQ(k.statistics[1].link.current, snow.block.current.data());
        EXPECT_EQ(k.table, table.data());
    }
}

TEST(ExternalCoupling, ReadingTheExternalGrids) {
    ScratchDir dir;
    // The last number of an item decides what becomes of the file after reading: 1 renames it, 0
    // deletes it and 2 leaves it in place. One grid is used for each of the three codes.
    const std::string section = Section("3\n" + dir.file("renamed.grd") + " a 0 1\n" + dir.file("deleted.grd") +
                                            " b 0 0\n" + dir.file("kept.grd") + " c 0 2\n",
                                        "0\n", "0\n", "1\n" + dir.file("ext.sem") + "\n1\nI\n60\n");
    // The grids start at 0, so the values checked below can only come from the delivered files.
    SettingsRun run(WriteControl(dir, section, {{"a", 0}, {"b", 0}, {"c", 0}}));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    // No statistics items are configured, so an empty table is enough for the linking.
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    run->LinkCouplingGrids(table.data(), kStatisticsTableSize);

    test::ExternalModel external(dir.file("ext.sem"), dir.file("tamsel.sem"), kGeometry);
    auto values = [](float v) { return GridRows{{v, v, v}, {v, v, v}}; };
    // The delivery has to come first, since it puts both the grids and the semaphore in place for
    // the reading.
    external.Deliver({{dir.file("renamed.grd"), values(1.5f)},
                      {dir.file("deleted.grd"), values(2.5f)},
                      {dir.file("kept.grd"), values(3.5f)}});
    ASSERT_EQ(ThrownCode([&] { run->ReadExternalGrids(2001, 3, 5, 6); }), 0) << run.out.str();

    const std::vector<std::pair<std::string, float>> read = {{"a", 1.5f}, {"b", 2.5f}, {"c", 3.5f}};
    for (const auto& [name, v] : read) {
        // Grid data is indexed from 1 by row and column. These two cells lie in zone 1 and zone 2.
        float** data = run.table[run->FindGrid(name)].data;
        EXPECT_FLOAT_EQ(data[1][2], v) << name;
        EXPECT_FLOAT_EQ(data[2][1], v) << name;
    }
    std::vector<std::string> left;
    // The new name ends in digits that the test cannot foresee, so the file is looked up by the
    // start of its name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find("renamed.grd") == 0) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    // The stamp holds year, month, day and hour, the last three with two digits: 2001, 3, 5, 6
    // gives "_2001_03_05_06_", followed by the clock count.
    EXPECT_TRUE(std::regex_match(left[0], std::regex("renamed\\.grd_2001_03_05_06_[0-9]+"))) << left[0];
    EXPECT_FALSE(std::filesystem::exists(dir.file("deleted.grd")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("kept.grd")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ext.sem")));

    // Without its semaphore the exchange cannot be confirmed.
    external.Deliver({{dir.file("renamed.grd"), values(1)}, {dir.file("deleted.grd"), values(1)},
                      {dir.file("kept.grd"), values(1)}});
    // The grids remain and the semaphore alone is missing, so code 1001 points to the semaphore
    // and not to a grid.
    std::filesystem::remove(dir.file("ext.sem"));
    // Clears the text of the first exchange, so the message below must come from the second one.
    run.out.str("");
    EXPECT_EQ(ThrownCode([&] { run->ReadExternalGrids(2001, 3, 5, 7); }), 1001);
    // The umlaut is written as a single Latin-1 byte. The escape ends before the "s", which is not
    // a hexadecimal digit.
    EXPECT_NE(run.out.str().find("Fehler beim L\xf6schen der Semaphor-Datei " + dir.file("ext.sem") + "\n"),
              std::string::npos)
        << run.out.str();
}

TEST(ExternalCoupling, AnExternalGridThatCannotBeRenamed) {
    ScratchDir dir;
    // The date and clock count push the new name past the file system's
    // limit for one name, so the rename fails whoever runs the test.
    const std::string grid = dir.file(std::string(240, 'g') + ".grd");
    SettingsRun run(WriteControl(
        dir, Section("1\n" + grid + " target 0 1\n", "0\n", "0\n", "1\n" + dir.file("ext.sem") + "\n1\nI\n60\n")));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    run->LinkCouplingGrids(table.data(), kStatisticsTableSize);
    test::ExternalModel(dir.file("ext.sem"), dir.file("tamsel.sem"), kGeometry)
        .Deliver({{grid, GridRows{{1, 1, 1}, {1, 1, 1}}}});
    EXPECT_EQ(ThrownCode([&] { run->ReadExternalGrids(2001, 3, 5, 6); }), 1002);
    EXPECT_NE(run.out.str().find("Fehler beim Umbenennen von externem Grid " + grid + " nach " + grid +
                                 "_2001_03_05_06_"),
              std::string::npos)
        << run.out.str();
    // A failed rename leaves the delivered file under its old name.
    EXPECT_TRUE(std::filesystem::exists(grid));
}

// Serves as a recognisable address to compare with the installed handler.
void QuietHandler(int) {}

TEST(ExternalCoupling, FileWorkArmsTheInterruptHandlerAgain) {
    ScratchDir dir;
    SettingsRun run(WriteControl(dir, Section("1\n" + dir.file("gw.grd") + " target 0 2\n", "0\n",
                                              "1\n" + dir.file("s.txt") + " runoff_total Sum\n",
                                              "1\n" + dir.file("ext.sem") + "\n1\nI\n60\n")));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    Statistic runoff("runoff total", {1, 2});
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    runoff.block.Enter(table[0]);
    run->LinkCouplingGrids(table.data(), kStatisticsTableSize);
    SetInterruptHandler(QuietHandler);
    // Arming comes after the initialisation and linking, so the state checked below depends on the
    // exchange calls alone.
    ArmInterruptHandler();
    test::ExternalModel(dir.file("ext.sem"), dir.file("tamsel.sem"), kGeometry)
        .Deliver({{dir.file("gw.grd"), GridRows{{1, 1, 1}, {1, 1, 1}}}});
    ASSERT_EQ(ThrownCode([&] { run->ReadExternalGrids(2001, 3, 5, 6); }), 0) << run.out.str();
    // Reading a grid leaves the default action; a Ctrl-C in the step must
    // still reach the menu.
    EXPECT_EQ(test::CurrentSigintHandler(), &QuietHandler);
    // The date runs day, month, year here, followed by the three end-of-period flags, whereas
    // ReadExternalGrids takes year, month, day, hour. The order is easy to mix up because the
    // arguments are plain numbers.
    ASSERT_EQ(ThrownCode([&] { run->WriteCouplingOutput(5, 3, 2001, 0, 0, 0); }), 0) << run.out.str();
    EXPECT_EQ(test::CurrentSigintHandler(), &QuietHandler);
    // The handler is a setting of the whole process and would otherwise carry over into later
    // tests.
    SetInterruptHandler(nullptr);
    ResetInterruptHandler();
}

// The rows of a grid: v in the catchment's cells, nodata elsewhere.
GridRows Catchment(float v) {
    // Starts from the zone grid to take over its shape and nodata cells. Catchment(7) is {nodata,
    // 7, 7}, {7, 7, nodata}.
    GridRows rows = kZones;
    for (auto& row : rows)
        for (float& x : row) x = x == kNodata ? kNodata : v;
    return rows;
}

void SetSource(SettingsRun& run, float v) {
    // Fills the nodata corners too. Written grids that still equal Catchment(v) therefore show
    // that cells outside the zones are masked on output.
    float** data = run.table[run->FindGrid("src")].data;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) data[r][c] = v;
}

TEST(ExternalCoupling, SumMeanAndTotalOverThreeSteps) {
    // The running sums 1, 3 and 7 all differ, so a step that is lost or counted twice changes the
    // result.
    const std::vector<float> v = {1, 2, 4};
    struct Expected {
        float sum, mean, total;
    };
    struct Case {
        char mode;
        std::vector<bool> timePoints;   // per step
        std::vector<Expected> written;  // at each time point
    };
    const std::vector<Case> cases = {
        {'I', {true, true, true}, {{1, 1, 1}, {2, 2, 3}, {4, 4, 7}}},
        {'D', {false, false, true}, {{7, 7.0f / 3, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScratchDir dir;
        auto f = [&](const char* name) { return dir.file(name); };
        const std::string section = Section(
            "0\n",
            std::string("3\n") + f("sum.grd") + " src Sum\n" + f("mean.grd") + " src Mean\n" + f("total.grd") +
                " src SumTotal\n",
            std::string("4\n") + f("sum.txt") + " runoff_total Sum\n" + f("mean.txt") + " runoff_total Mean\n" +
                f("total.txt") + " runoff_total SumTotal\n" + f("now.txt") + " runoff_total Current\n");
        SettingsRun run(WriteControl(dir, section));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        Statistic runoff("runoff total", {1, 2});
        std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
        runoff.block.Enter(table[0]);
        run->LinkCouplingGrids(table.data(), kStatisticsTableSize);

        std::size_t point = 0;
        double sumZone1 = 0, total1 = 0;
        for (std::size_t step = 0; step < v.size(); ++step) {
            SetSource(run, v[step]);
            // Zone 2 gets ten times the value of zone 1, so swapped zones would show. The 99 sits
            // behind the last zone and must not appear in the files.
            runoff.SetRow({v[step], 10 * v[step], 99});
            sumZone1 += v[step];
            total1 += v[step];
            // WriteCouplingOutput adds the values of its own step before writing, so a step takes
            // one of the two calls. Making both would count that step twice.
            if (!c.timePoints[step]) {
                run->AccumulateCouplingOutput();
                continue;
            }
            ASSERT_EQ(ThrownCode([&] { run->WriteCouplingOutput(1, 1, 2004, 0, 0, 0); }), 0) << run.out.str();
            const Expected& e = c.written[point++];
            EXPECT_EQ(ReadBinaryGridFile(f("sum.grd")).rows, Catchment(e.sum)) << step;
            // The mean of 7/3 has no exact float value, so it is compared with a tolerance, unlike
            // the whole numbers of sum and total.
            const GridRows mean = ReadBinaryGridFile(f("mean.grd")).rows;
            ASSERT_EQ(mean.size(), 2u);
            EXPECT_FLOAT_EQ(mean[0][1], e.mean);
            EXPECT_FLOAT_EQ(mean[1][0], e.mean);
            EXPECT_EQ(mean[0][0], kNodata);
            EXPECT_EQ(ReadBinaryGridFile(f("total.grd")).rows, Catchment(e.total)) << step;

            // Uses the default stream format with six significant digits, as the statistics file
            // does: 7/3 becomes 2.33333.
            auto line = [](long code, double value) {
                std::ostringstream s;
                s << code << "\t" << value << "\n";
                return s.str();
            };
            // The number of steps since the last time point, which is the divisor of the mean.
            const double steps = c.mode == 'I' ? 1 : 3;
            const std::string now = line(1, v[step]) + line(2, 10 * v[step]);
            // A Sum file has two blocks: the sums for the zones, then the current values. Mean and
            // SumTotal files have the first block alone.
            EXPECT_EQ(test::ReadFile(f("sum.txt")),
                      "runoff total; 2 zones\n" + line(1, sumZone1) + line(2, 10 * sumZone1) + now);
            EXPECT_EQ(test::ReadFile(f("mean.txt")),
                      "runoff total; 2 zones\n" + line(1, sumZone1 / steps) + line(2, 10 * sumZone1 / steps));
            EXPECT_EQ(test::ReadFile(f("total.txt")),
                      "runoff total; 2 zones\n" + line(1, total1) + line(2, 10 * total1));
            EXPECT_EQ(test::ReadFile(f("now.txt")), "runoff total; 2 zones\n" + now);
            // Sum and mean begin again after a time point. total1 is left alone because SumTotal
            // runs on through the whole simulation.
            sumZone1 = 0;
        }
        // Makes sure that no expected time point was left out.
        EXPECT_EQ(point, c.written.size());
        // The counter behind the mean is back at 0 after the last write. Otherwise the next mean
        // would be divided by too many steps.
        EXPECT_EQ(run->Coupling().steps, 0);
    }
}

TEST(ExternalCoupling, EndOfPeriodCopies) {
    struct Case {
        std::string code;
        int day, month, year;  // end-of-period flags
        std::set<std::string> copies;
    };
    const std::string d = "SumTotal_EndOf_Day_2005_01_31_rech.grd";
    const std::string m = "SumTotal_EndOf_Month_2005_01_rech.grd";
    const std::string y = "SumTotal_EndOf_Year_2005_rech.grd";
    // A copy needs both the letter in the code and the matching flag: SumTotal_DM with flags 1, 0,
    // 0 gives the day copy alone. Plain SumTotal makes no copies even with all flags set.
    const std::vector<Case> cases = {
        {"SumTotal_D", 1, 1, 1, {d}},       {"SumTotal_DM", 1, 1, 1, {d, m}}, {"SumTotal_DM", 1, 0, 0, {d}},
        {"SumTotal_DMY", 1, 1, 1, {d, m, y}}, {"SumTotal_MY", 1, 1, 1, {m, y}}, {"SumTotal_M", 0, 1, 1, {m}},
        {"SumTotal_Y", 1, 1, 1, {y}},       {"SumTotal_DMY", 0, 0, 0, {}},    {"SumTotal", 1, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + " " + std::to_string(c.day) + std::to_string(c.month) + std::to_string(c.year));
        ScratchDir dir;
        // The folder has to exist before the grid is written into it.
        std::filesystem::create_directories(dir.file("out"));
        SettingsRun run(WriteControl(dir, Section("0\n", "1\nout/rech.grd src " + c.code + "\n", "0\n")));
        ASSERT_EQ(run.Steps(), 0) << run.out.str();
        // A null table of size 0 is acceptable here because the section has no statistics items.
        run->LinkCouplingGrids(nullptr, 0);
        // The control file names "out/rech.grd" without a root, so the path depends on the working
        // directory at the time of writing.
        test::WorkingDirectory here(dir.path());
        SetSource(run, 3);
        // One step is added here and another by the write, so the total in the copies is 3 + 3 =
        // 6.
        run->AccumulateCouplingOutput();
        ASSERT_EQ(ThrownCode([&] { run->WriteCouplingOutput(31, 1, 2005, c.day, c.month, c.year); }), 0)
            << run.out.str();
        std::set<std::string> copies;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("out")))
            if (e.path().filename() != "rech.grd") copies.insert(e.path().filename().string());
        EXPECT_EQ(copies, c.copies);
        for (const std::string& copy : copies)
            EXPECT_EQ(ReadBinaryGridFile(dir.file("out/" + copy)).rows, Catchment(6)) << copy;
    }
    // The prefix goes between folder and file name, with a backslash or a slash as separator.
    // Years are filled up to four digits, so 999 becomes 0999, and a dot in a folder name does no
    // harm.
    EXPECT_EQ(EndOfDayCopyName("a\\b\\rech.grd", 2005, 1, 31), "a\\b\\SumTotal_EndOf_Day_2005_01_31_rech.grd");
    EXPECT_EQ(EndOfMonthCopyName("rech.grd", 999, 12), "SumTotal_EndOf_Month_0999_12_rech.grd");
    EXPECT_EQ(EndOfYearCopyName("x/y.z/rech", 2005), "x/y.z/SumTotal_EndOf_Year_2005_rech");
}

TEST(ExternalCoupling, StatisticsFileEdges) {
    ScratchDir dir;
    const std::string longName(120, 'q');
    Statistic statistic(longName, {3, 7});
    // The first two values belong to the zones with codes 3 and 7, and the file shows these codes,
    // not the positions 1 and 2. The third value lies behind the last zone and is not written.
    statistic.SetRow({0.125, 1234567.0, 0});
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    statistic.block.Enter(table[0]);

    // The pattern "qqq" finds the name of 120 characters by its beginning.
    SettingsRun run(WriteControl(dir, Section("0\n", "0\n", "1\n" + dir.file("s.txt") + " qqq Level\n")));
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    run->LinkCouplingGrids(table.data(), kStatisticsTableSize);
    ASSERT_EQ(ThrownCode([&] { run->WriteCouplingOutput(1, 1, 2004, 0, 0, 0); }), 0) << run.out.str();
    // A long name is cut; values keep six significant digits.
    EXPECT_EQ(test::ReadFile(dir.file("s.txt")), longName.substr(0, 100) + "...; 2 Gebiete\n3\t0.125\n7\t1.23457e+06\n");

    // The parent folders do not exist, so the file cannot be created. The problem surfaces at the
    // first write with code 1003, not during initialisation or linking.
    const std::string missing = dir.file("no/such/dir/s.txt");
    SettingsRun failing(WriteControl(dir, Section("0\n", "0\n", "1\n" + missing + " qqq Sum\n")));
    ASSERT_EQ(failing.Steps(), 0) << failing.out.str();
    failing->LinkCouplingGrids(table.data(), kStatisticsTableSize);
    EXPECT_EQ(ThrownCode([&] { failing->WriteCouplingOutput(1, 1, 2004, 0, 0, 0); }), 1003);
    EXPECT_NE(failing.out.str().find("error creating coupling statistics file " + missing + "\n"), std::string::npos)
        << failing.out.str();
}

}  // namespace
}  // namespace tamsel
