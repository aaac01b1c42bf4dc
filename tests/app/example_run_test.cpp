// The example catchment over February 2012 (frost, snow and rain), with the
// surface routing on: the same output files at 1, 4 and all threads, and a
// water balance of every canton and of the catchment, summed by
// scripts/water_balance from those files, that closes to the rounding of
// the statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;

// Copies the example into dir with its run cut to February 2012.
void ShortenedExample(const test::ScratchDir& dir) {
    const std::string control = test::CopyExampleCatchment(dir);
    std::string text = ReadFile(control);
    const std::string start = "24      starting hour\n1       starting day\n1       starting month\n2012    starting year";
    const std::string end = "31      end day\n12      end month\n2015    end year";
    ASSERT_NE(text.find(start), std::string::npos) << "the example's start date moved";
    ASSERT_NE(text.find(end), std::string::npos) << "the example's end date moved";
    text.replace(text.find(start), start.size(),
                 "24      starting hour\n1       starting day\n2       starting month\n2012    starting year");
    text.replace(text.find(end), end.size(), "29      end day\n2       end month\n2012    end year");
    std::ofstream(control, std::ios::binary) << text;
}

std::set<std::string> Names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Lines in sorted order: the iteration log is appended cell by cell in the
// order the threads finish.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Runs scripts/water_balance on a run directory: its exit status and output.
int WaterBalance(const std::string& dir, std::string& out) {
    const std::string command = "python3 " + test::SourceDir() + "/scripts/water_balance " + dir + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return ::pclose(p);
}

class ExampleRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const unsigned all = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned threads : {1u, 4u, all}) {
            auto dir = std::make_unique<test::ScratchDir>();
            ShortenedExample(*dir);
            inputs = Names(dir->path());
            ::setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
            runs.push_back({threads, test::RunTamsel("luxembourg.cntrl", dir->path().string())});
            dirs.push_back(std::move(dir));
        }
        ::unsetenv("OMP_NUM_THREADS");
    }
    static void TearDownTestSuite() {
        dirs.clear();
        runs.clear();
    }

    struct Run {
        unsigned threads;
        test::ProcessResult result;
    };
    static std::vector<std::unique_ptr<test::ScratchDir>> dirs;
    static std::vector<Run> runs;
    static std::set<std::string> inputs;
};

std::vector<std::unique_ptr<test::ScratchDir>> ExampleRun::dirs;
std::vector<ExampleRun::Run> ExampleRun::runs;
std::set<std::string> ExampleRun::inputs;

// One test, so that the three runs are made once.
TEST_F(ExampleRun, EveryThreadCountWritesTheSameFilesAndTheWaterBalanceCloses) {
    for (const Run& r : runs) ASSERT_EQ(r.result.status, 0) << r.threads << " threads\n" << r.result.output;
    const std::set<std::string> written = Names(dirs[0]->path());
    int outputs = 0;
    for (const std::string& name : written) {
        if (inputs.count(name)) continue;
        ++outputs;
        const std::string one = ReadFile(dirs[0]->file(name));
        for (std::size_t i = 1; i < runs.size(); ++i) {
            ASSERT_TRUE(std::filesystem::exists(dirs[i]->file(name))) << name << " at " << runs[i].threads;
            const std::string other = ReadFile(dirs[i]->file(name));
            if (name == "modell.log")
                EXPECT_EQ(SortedLines(one), SortedLines(other)) << name << " at " << runs[i].threads << " threads";
            else
                EXPECT_TRUE(one == other) << name << " differs at " << runs[i].threads << " threads";
        }
    }
    // grids, statistics of every module, the storage content, the routing's tables
    EXPECT_GE(outputs, 30);
    for (const char* name : {"soil_storage.ini", "soil_sb_2.sta", "snow_storage.sta", "routed_discharge.sta",
                             "precipitation.sum", "snow_storage.grd", "QGSR.sta", "surface_storage.grd"})
        EXPECT_TRUE(written.count(name)) << name;

    // The tool's table: one row per canton and one for the catchment with P,
    // E, Q, the storage change, the residual and the relative residual.
    std::string out;
    ASSERT_EQ(WaterBalance(dirs[0]->path().string(), out), 0) << out;

    std::istringstream in(out);
    std::string line, last;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        last = line;
        std::istringstream r(line);
        std::string name;
        double P = 0, E = 0, Q = 0, dS = 0, residual = 0, relative = 0;
        if (!(r >> name >> P >> E >> Q >> dS >> residual >> relative)) continue;
        ++rows;
        SCOPED_TRACE(name);
        EXPECT_GT(P, 10);
        EXPECT_GT(E, 0);
        EXPECT_GT(Q, 0);
        EXPECT_NEAR(residual, P - E - Q - dS, 2e-3);
        // 28 steps of statistics rounded to 1e-3 mm (precipitation, snow) and
        // finer: a lost or created tenth of a millimetre shows
        EXPECT_LT(std::abs(residual), 28 * 4 * 5e-4) << out;
    }
    EXPECT_EQ(rows, 13) << out;
    EXPECT_EQ(last.rfind("catchment: precipitation ", 0), 0u) << last;
    EXPECT_NE(last.find(" mm, evapotranspiration "), std::string::npos) << last;
    EXPECT_NE(last.find(" mm, storage change "), std::string::npos) << last;
    EXPECT_NE(last.find(" mm, relative residual "), std::string::npos) << last;
}

// Water the outputs do not hold: the tool refuses a balance instead of
// leaving it out.
TEST_F(ExampleRun, WaterBalanceStopsWhereAStorageIsInNoOutput) {
    ASSERT_EQ(runs[0].result.status, 0) << runs[0].result.output;
    struct Case {
        const char* what;
        const char* file;
        std::string from, to;  // the first occurrence of from is replaced
        const char* message;
        bool cut = false;  // the file ends before from instead
    };
    const std::vector<Case> cases = {
        // a flow time of more than a day: water between flow-time zones
        {"long flow time", "flow_times.asc", " 0 ", " 90000 ", "flow-time zones"},
        // direct runoff on the first day: surface water after it
        {"first-day runoff", "soil_qd.sta", "2012\t 2\t 1\t24\t0.000000", "2012\t 2\t 1\t24\t0.100000",
         "first step"},
        // a file left from a run of another period, as many steps long
        {"stale runoff", "QGSR.sta", "2012\t 2\t 1\t24", "2011\t 2\t 1\t24", "not of one run"},
        // a file left from a shorter run
        {"short storage", "soil_sb_2.sta", "2012\t 2\t29\t24", "", "not of one run", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test::ScratchDir copy;
        for (const auto& e : std::filesystem::directory_iterator(dirs[0]->path()))
            std::filesystem::copy_file(e.path(), copy.file(e.path().filename().string()));
        std::string text = ReadFile(copy.file(k.file));
        const std::size_t at = text.find(k.from);
        ASSERT_NE(at, std::string::npos) << k.from;
        if (k.cut)
            text.erase(at);
        else
            text.replace(at, k.from.size(), k.to);
        std::ofstream(copy.file(k.file), std::ios::binary) << text;
        std::string out;
        EXPECT_NE(WaterBalance(copy.path().string(), out), 0) << out;
        EXPECT_NE(out.find(k.message), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace tamsel
