// The routing section of the storage-content file: its lines, a restart
// from it, and the faults of reading and writing it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "tests/routing/routing_steps.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::Channel;
using test::RoutedRun;
using test::RoutingControl;
using test::RoutingModuleWorld;

// A control text with one descriptor for zone 1 and, unless given otherwise, flows from 1 to 1000,
// 20 intervals and 4 sub-intervals. The last two enter the queue lengths checked below.
RoutingControl Control(const std::string& descriptions, const std::string& settings = "1 1000 20 4") {
    RoutingControl c;
    c.descriptors = {"1 1"};
    c.settings = settings + "   qmin, qmax, intervals, sub-intervals";
    c.descriptions = descriptions;
    return c;
}

// A short channel: a delay of 0 at every flow.
const std::string kShort = Channel(2, 4, 5, 50, 1, 30, 15, 0.001, 100, 4);
// Longer: delays that change with the flow.
const std::string kLong = Channel(2, 4, 5, 50, 1, 30, 15, 0.001, 8000, 4);

// Returns the file as it is, with nothing cut out, so positions and endings in the text are those
// of the file.
std::string Section(const std::string& file) {
    const std::string text = test::ReadFile(file);
    return text;
}

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    // A line end closes a line and does not open another: "a\n\n" gives "a" and an empty line,
    // while text after the last line end still counts as a line.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Counts the starts of runs of non-blanks, so the blank behind a queue's last value adds nothing:
// "1 1 " has two words.
int Words(const std::string& line) {
    int n = 0;
    bool in = false;
    for (char c : line) {
        const bool space = c == ' ';
        if (!space && !in) ++n;
        in = !space;
    }
    return n;
}

// The runoff stays constant from Init through the step, so every queue value and channel outflow
// is still the start value and the text can be predicted. The header names subbasin codes (3 4),
// but the queue lines give indices: "0 1" is the water of the first subbasin, code 3.
TEST(RoutingStorageSection, TributariesQueuesAndReservoirsAsTheyAreWritten) {
    RoutingModuleWorld w({3, 4, 9}, {0.3, 0.3, 0.4}, 10);
    RoutedRun run(w, Control("TG 9 (area = 10, factor = 1)\n   OL 3 " + kShort + "\n   OL 4 " + kShort + "\n"), 60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Runoff(3) = 0.5;
    run.Runoff(4) = 0.25;
    run.Init();
    run.Step();
    run.r->SetStorageFile("state.ftz", 0);
    run.r->WriteStorageContent();
    const std::string text = Section(w.dir.file("state.ftz"));
    // A search backwards from position 0 can match at the start only, so this asks whether the
    // file begins with the text.
    ASSERT_EQ(text.rfind("[routing_model]\n9 (routing subbasin with tributaries 3 4\n0 1 (tracer/flow index and "
                         "tributary subbasin)\n",
                         0),
              0u)
        << text;
    const routingclass& tg = run.r->Tg(1);
    const wqtab& t = tg.Table(1);
    // A queue holds one value per sub-interval, here 4, plus the delay elements of the channel's
    // table.
    const int values = 4 + t.n_elements;
    // A queue: full lines of ten, then the rest, then one line end more.
    std::vector<std::string> lines = Lines(text);
    // Skips the section name, the TG's header and the queue's label. With 14 values the lines that
    // follow have 10 and 4 words.
    std::size_t l = 3;
    for (int left = values; left > 0; left -= 10) EXPECT_EQ(Words(lines[l++]), std::min(left, 10)) << text;
    // After a full tenth value the line has already ended, so the closing line end leaves an empty
    // line.
    if (values % 10 == 0) {
        EXPECT_EQ(lines[l++], "");
    }
    char expected[200];
    // Each sub-channel follows its queue with the outflows of the sub-intervals and, on the next
    // line, its qvzuq value.
    std::snprintf(expected, sizeof expected, "0.5 0.5 0.5 0.5  (wqtab[local tributary 1].Qaus[subchannel 1][1..4])");
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("\n0 (wqtab[local tributary 1].qvzuq[subchannel 1])\n"), std::string::npos);
    EXPECT_NE(text.find("0 2 (tracer/flow index and tributary subbasin)\n0.25 0.25"), std::string::npos);
    // No reservoir and no river records; the section ends the file here.
    const std::string tail = "0 (number of reservoirs)\n\n\n\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The length of 200 m and the upper flow of 10 are chosen to give 8 delay elements, hence 12 queue
// values. The assertion on that number keeps the fixed line positions below valid if the table
// calculation changes. No step is run: Init alone fills the queue and the outflows with the runoff
// of 1.
TEST(RoutingStorageSection, TwelveQueueValuesEndLinesAfterTheTenthAndTheTwelfth) {
    RoutingModuleWorld w({3, 9}, {0.5, 0.5}, 10);
    RoutedRun run(w, Control("TG 9 (area = 10, factor = 1)\n   OL 3 " + Channel(2, 4, 5, 50, 1, 30, 15, 0.001, 200, 4) +
                                 "\n",
                             "1 10 20 4"),
                  60);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    ASSERT_EQ(4 + run.r->Tg(1).Table(1).n_elements, 12);
    run.Runoff(3) = 1;
    run.Init();
    run.r->WriteStorageContent();
    const std::vector<std::string> lines = Lines(test::ReadFile(w.dir.file("storage.ftz")));
    EXPECT_EQ(lines[2], "0 1 (tracer/flow index and tributary subbasin)");
    EXPECT_EQ(lines[3], "1 1 1 1 1 1 1 1 1 1 ");
    EXPECT_EQ(lines[4], "1 1 ");
    EXPECT_EQ(lines[5], "1 1 1 1  (wqtab[local tributary 1].Qaus[subchannel 1][1..4])");
}

// The queues of an inflow have no line end between tracers. Unless the number of values is a
// multiple of ten, the label of the next tracer follows on the same line as the last value, and
// one line end closes the group after the last tracer.
TEST(RoutingStorageSection, AnInflowsTracersShareLines) {
    RoutingModuleWorld w({3, 9}, {0.5, 0.5}, 10);
    // Three entries stand for two tracers, as index 0 is not a tracer; the count passed to
    // RoutedRun has to agree.
    w.tracers.assign(3, tracer_info());
    RoutedRun run(w, Control("TG 9 (area = 10, factor = 1)\n   ZL 1 mode = constant 2 " + kShort + "\n"), 60, 2);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Init();
    run.r->WriteStorageContent();
    const std::string text = test::ReadFile(w.dir.file("storage.ftz"));
    const routingclass& tg = run.r->Tg(1);
    const int values = 4 + tg.Table(1).n_elements;
    // Writes a queue as the file should have it. The inflow's index is 3, behind the two
    // subbasins, and the values are taken from the module because the inflow is converted from 2
    // m3/s to mm.
    auto queue = [&](int t) {
        std::string q;
        char value[32];
        for (int m = 1; m <= values; ++m) {
            std::snprintf(value, sizeof value, "%g ", static_cast<double>(run.r->Queues()[t][3][m]));
            q += value;
            if (m % 10 == 0) q += "\n";
        }
        return q;
    };
    std::string expected;
    for (int t = 0; t <= 2; ++t) expected += std::to_string(t) + " 3 (tracer/flow index and external inflow)\n" + queue(t);
    expected += "\n";
    char qaus[64];
    std::snprintf(qaus, sizeof qaus, "%g ", static_cast<double>(tg.Table(1).Qaus[1][1]));
    expected += qaus;
    // An inflow is no tributary in the header, so the list after "tributaries" is empty.
    EXPECT_NE(text.find("9 (routing subbasin with tributaries\n" + expected), std::string::npos) << text;
}

// A TG of two tributaries, one summed pair and an inflow, with a river table
// and a reservoir: every kind of line the section has.
struct FullWorld {
    RoutingModuleWorld w{{1, 2, 3, 4, 9}, {0.2, 0.2, 0.2, 0.2, 0.2}, 10};
    RoutingControl control = Control("TG 9 (area = 10, factor = 1)\n   OL 1 " + kLong + "\n   OL 2 " + kShort +
                                     "\n   SUMTRIB 3 & 4 " + kLong + "\n   ZL 1 mode = constant 2 " + kShort +
                                     "\n   SP 1 (file = res1.out V0 = 1000 C0 = 0)\n");
    // One tracer beside the water, which matches the single C0 of the reservoir. The tracers have
    // to be set before a RoutedRun is built on w. The rule releases about the content divided by
    // 86400 s.
    FullWorld() {
        w.tracers.assign(2, tracer_info());
        control.rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 11.574\n";
    }
};

// Writes the state of a used model, reads it into a fresh one and writes it again. Comparing the
// two files covers every value the section holds without listing them, and the second run is given
// no runoff, so its values have to come from the file.
TEST(RoutingStorageSection, WriteReadWriteIsByteIdentical) {
    FullWorld f;
    RiverflowRecord* riverflow = f.w.world.Riverflow();
    RoutedRun run(f.w, f.control, 60, 1);
    ASSERT_TRUE(run.Ok()) << f.w.out.str();
    for (int code : {1, 2, 3, 4, 9}) run.Runoff(code) = 0.1f * static_cast<float>(code);
    run.Init();
    run.r->SetRiverflowTable(riverflow);
    for (int k = 0; k < 7; ++k) {
        // The runoff varies with step and subbasin between 0.1 and 0.5, so the queues hold
        // differing values and a swapped or shifted entry changes the file.
        for (int code : {1, 2, 3, 4}) run.Runoff(code) = 0.3f + 0.2f * std::sin(static_cast<float>(k + code));
        run.Step();
    }
    run.r->SetStorageFile("first.ftz", 0);
    run.r->WriteStorageContent();
    const std::string first = test::ReadFile(f.w.dir.file("first.ftz"));
    // Makes sure that the river table and the reservoir are in the file; otherwise the comparison
    // would pass without testing them.
    ASSERT_NE(first.find("(riverflow_table[1].flow_mm[2])\n"), std::string::npos) << first;
    ASSERT_NE(first.find(" (reservoir 1)\n"), std::string::npos) << first;

    RoutingModuleWorld w2({1, 2, 3, 4, 9}, {0.2, 0.2, 0.2, 0.2, 0.2}, 10);
    w2.tracers.assign(2, tracer_info());
    w2.dir.write("first.ftz", first);
    RiverflowRecord* riverflow2 = w2.world.Riverflow();
    RoutedRun again(w2, f.control, 60, 1);
    ASSERT_TRUE(again.Ok()) << w2.out.str();
    // Init fills the queues with start values, so it has to come before the reading, which
    // replaces them.
    again.Init();
    again.r->SetRiverflowTable(riverflow2);
    // Code 1 reads the file within this call. The next call, with code 0, just changes the name
    // used for writing, so the state read before is kept.
    again.r->SetStorageFile("first.ftz", 1);
    again.r->SetStorageFile("second.ftz", 0);
    again.r->WriteStorageContent();
    EXPECT_EQ(test::ReadFile(w2.dir.file("second.ftz")), first);
}

// The code decides whether SetStorageFile reads at once: 0, 2 and 4 do not, while 1 and 3 do in
// the other tests. The name is still kept for writing.
TEST(RoutingStorageSection, ReadCodesThatDoNotReadNeverOpenTheFile) {
    for (int code : {0, 2, 4}) {
        RoutingModuleWorld w({3, 9}, {0.5, 0.5}, 10);
        RoutedRun run(w, Control("TG 9 (area = 10, factor = 1)\n   OL 3 " + kShort + "\n"), 60);
        ASSERT_TRUE(run.Ok());
        run.Init();
        // The file does not exist: reading it would fail.
        EXPECT_EQ(test::ThrownCode([&] { run.r->SetStorageFile("later.ftz", code); }), 0) << code;
        // Once the module is marked as initialised, FreeMemory writes the storage content under
        // the name given above.
        run.r->SetInitialized(1);
        run.r->FreeMemory();
        EXPECT_EQ(test::ReadFile(w.dir.file("later.ftz")).rfind("[routing_model]\n9 (routing", 0), 0u) << code;
    }
}

// Compares a run of 48 steps with one that starts from the state saved after step 24. If part of
// the state were lost in the file, the flows from step 25 on would differ.
TEST(RoutingStorageSection, ARestartContinuesTheRun) {
    // Runoff that changes every step; a channel whose delay never changes.
    auto runoff = [](int k) { return 0.4f + 0.3f * std::sin(0.5f * static_cast<float>(k)); };
    const RoutingControl control = Control("TG 9 (area = 10, factor = 1)\n   OL 3 " + kShort + "\n");
    RoutingModuleWorld whole({3, 9}, {0.5, 0.5}, 10);
    RoutedRun a(whole, control, 60);
    ASSERT_TRUE(a.Ok());
    a.Runoff(3) = a.Runoff(9) = runoff(0);
    a.Init();
    std::vector<float> continuous;
    for (int k = 1; k <= 48; ++k) {
        a.Runoff(3) = a.Runoff(9) = runoff(k);
        a.Step();
        continuous.push_back(a.Flow(9));
        // Saved after the step is complete, so the file holds the state with which step 25 begins.
        if (k == 24) {
            a.r->SetStorageFile("restart.ftz", 0);
            a.r->WriteStorageContent();
        }
    }
    RoutingModuleWorld later({3, 9}, {0.5, 0.5}, 10);
    later.dir.write("restart.ftz", test::ReadFile(whole.dir.file("restart.ftz")));
    RoutedRun b(later, control, 60);
    ASSERT_TRUE(b.Ok());
    b.Runoff(3) = b.Runoff(9) = runoff(0);
    b.Init();
    // Has to follow Init, whose start values from runoff(0) belong to the beginning of the run and
    // not to step 25.
    b.r->SetStorageFile("restart.ftz", 1);
    // Moves the date on without computing, so that step 25 has the same date as in the first run.
    for (int k = 1; k <= 24; ++k) b.date.Next();
    b.steps = 1;
    for (int k = 25; k <= 48; ++k) {
        b.Runoff(3) = b.Runoff(9) = runoff(k);
        b.Step();
        // The file holds the values as rounded text, so the flows agree to a relative 1e-5 and not
        // exactly. The list of flows counts from 0, hence k - 1.
        EXPECT_NEAR(b.Flow(9), continuous[static_cast<std::size_t>(k - 1)],
                    1e-5 * std::fabs(continuous[static_cast<std::size_t>(k - 1)]))
            << k;
    }
}

// A file that cannot be opened gives code 61, one whose content does not fit the model gives 71.
// The position in a message moves on with the lines read: the TG's header is 1, the label of the
// first queue and its values are 2.
TEST(RoutingStorageSection, FaultsOfReading) {
    const RoutingControl control = Control("TG 9 (area = 10, factor = 1)\n   OL 3 " + kShort + "\n");
    struct Case {
        const char* what;
        std::string file;  // none: no file
        int code;
        std::string message;
    };
    // Each text is correct up to the entry under test, so reading gets exactly that far. The cut
    // queue has two values where four and the delay elements are expected.
    const std::vector<Case> cases = {
        {"no file", "", 61, "error opening storage content file storage.ftz\n"},
        {"no section", "[unsatzon_model]\n1 (number of subasins)\n", 71,
         "error locking for the section routing_model in storage.ftz\n"},
        {"another TG first", "[routing_model]\n8 (routing subbasin with tributaries 3\n", 71,
         "error reading subbasin code in file storage.ftz (position 1)"},
        {"another tracer", "[routing_model]\n9 (routing subbasin with tributaries 3\n1 1 (tracer/flow index", 71,
         "error reading tracer code in file storage.ftz (position 2)"},
        {"another tributary", "[routing_model]\n9 (routing subbasin with tributaries 3\n0 2 (tracer/flow index", 71,
         "error reading tributary index in file storage.ftz (position 2)"},
        {"a cut queue", "[routing_model]\n9 (routing subbasin with tributaries 3\n0 1 (tracer/flow index\n1 1\n", 71,
         "error reading storage values in file storage.ftz (position 2)"},
    };
    for (const Case& c : cases) {
        RoutingModuleWorld w({3, 9}, {0.5, 0.5}, 10);
        RoutedRun run(w, control, 60);
        ASSERT_TRUE(run.Ok());
        run.Init();
        if (!c.file.empty()) w.dir.write("storage.ftz", c.file);
        // Clears what the set-up has written, so that the whole output can be compared with the
        // message.
        w.out.str("");
        EXPECT_EQ(test::ThrownCode([&] { run.r->SetStorageFile("storage.ftz", 1); }), c.code) << c.what;
        EXPECT_EQ(w.out.str(), c.message) << c.what;
    }

    // The reservoir count: the position after the last line read.
    RoutingModuleWorld w({3, 9}, {0.5, 0.5}, 10);
    RoutedRun run(w, control, 60);
    ASSERT_TRUE(run.Ok());
    run.Init();
    // Starts from a file the module wrote itself and changes one digit, so everything before the
    // reservoir count reads without a fault. The model has no reservoir, so a count of 1 does not
    // fit.
    run.r->WriteStorageContent();
    std::string text = test::ReadFile(w.dir.file("storage.ftz"));
    const std::size_t at = text.find("0 (number of reservoirs)");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 1, "1");
    w.dir.write("storage.ftz", text);
    w.out.str("");
    EXPECT_EQ(test::ThrownCode([&] { run.r->SetStorageFile("storage.ftz", 3); }), 71);
    // the tracer line (2) and one sub-channel (2 more), then the count
    const int subChannels = static_cast<int>(run.r->Tg(1).Table(1).n_sc);
    EXPECT_EQ(w.out.str(), "error reading reservoir code in file storage.ftz (position " +
                               std::to_string(2 + 2 * subChannels + 1) + ")");
}

// A failed write costs the storage file but must not end the run: nothing is thrown and the output
// gets a message, whose wording depends on whether a name was given.
TEST(RoutingStorageSection, AnUnwritableFileIsReportedAndTheRunGoesOn) {
    RoutingModuleWorld w({3, 9}, {0.5, 0.5}, 10);
    RoutedRun run(w, Control("TG 9 (area = 10, factor = 1)\n   OL 3 " + kShort + "\n"), 60);
    ASSERT_TRUE(run.Ok());
    run.Init();
    const std::string name = w.dir.file("no/such/dir/state.ftz");
    run.r->SetStorageFile(name, 0);
    w.out.str("");
    EXPECT_EQ(test::ThrownCode([&] { run.r->WriteStorageContent(); }), 0);
    // The apostrophe is the single byte b4, not a UTF-8 sequence, and the comparison is byte by
    // byte. The escape ends before the t, which is no hexadecimal digit.
    EXPECT_EQ(w.out.str(), "couldn\xb4t open file \"" + name +
                               "\" \n(model version doesn\xb4t support this feature or write access error)\n");

    // Without a name: "storage.ftz" here, where a directory of that name stands.
    std::filesystem::create_directory(w.dir.file("storage.ftz"));
    run.r->SetStorageFile("", 0);
    w.out.str("");
    EXPECT_EQ(test::ThrownCode([&] { run.r->WriteStorageContent(); }), 0);
    EXPECT_EQ(w.out.str(), "couldn\xb4t open file \"storage.ftz\" \n(no filename was given or model version \ndoesn\xb4t "
                           "support this feature or the current user has no write access)\n");
}

}  // namespace
}  // namespace tamsel
