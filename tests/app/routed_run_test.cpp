// A whole run of the example catchment with the routing on, fed by a
// stand-in soil model that the module factory hands the run object.
#include <omp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/modapuzr.h"
#include "app/module_factory.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;

// Switched off, it keeps the run's zone table; its runoff is a fixed wave
// per subbasin and step.
struct RunoffSoil : unsatzonmodellklasse {
    using unsatzonmodellklasse::unsatzonmodellklasse;
    // The buffer is created on the first call, when the zone count is known, with n + 1 values
    // because subbasins count from 1. Later calls return the same pointers, so a caller that keeps
    // them sees the values of each new step. This call must come before the first RunTimeStep,
    // whose Fill writes into data[0].
    RunoffArrays GetQg() override {
        if (rows.empty()) {
            const int n = GetZoneTable()->count;
            data.assign(1, std::vector<float>(static_cast<std::size_t>(n) + 1, 0.0f));
            for (auto& row : data) rows.push_back(row.data());
            Fill();
        }
        return rows.data();
    }
    void RunTimeStep(long, long, long, long) override {
        ++step;
        Fill();
    }
    // The sine term keeps the runoff between 0.2 and 1.8, so it stays positive. At step 0 subbasin
    // 1 gets 1 + 0.8 * sin(1), about 1.67. The result depends on step and index alone, which makes
    // runs repeatable.
    void Fill() {
        for (std::size_t j = 1; j < data[0].size(); ++j)
            data[0][j] = static_cast<float>(1.0 + 0.8 * std::sin(0.3 * step + static_cast<double>(j)));
    }
    int step = 0;
    std::vector<std::vector<float>> data;
    std::vector<float*> rows;
};

struct RunoffFactory : ModuleFactory {
    std::unique_ptr<unsatzonmodellklasse> UnsaturatedZone(int* error, const SubModelArgs& a,
                                                          irrigation_entry* irrigation) override {
        return std::make_unique<RunoffSoil>(error, a, irrigation);
    }
};

// The example from 1 January to 17 February 2013 (48 daily steps) with its
// routing; returns the routed-discharge statistics.
std::string RunExample(const test::ScratchDir& dir, int threads, std::string& console) {
    std::string control = ReadFile(test::CopyExampleCatchment(dir));
    // A missing fragment is reported as a test failure but does not stop the run, so the cause
    // shows beside any later mismatch.
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = control.find(from);
        if (at == std::string::npos) ADD_FAILURE() << "not in the example: " << from;
        else control.replace(at, from.size(), to);
    };
    replace("2012    starting year", "2013    starting year");
    replace("24      end hour\n31      end day\n12      end month\n2015    end year\n",
            "24      end hour\n17      end day\n2       end month\n2013    end year\n");
    const std::string path = dir.write("run.cntrl", control);
    test::WorkingDirectory here(dir.path());
    omp_set_num_threads(threads);
    std::ostringstream out;
    std::string arg1 = path;
    char arg0[] = "tamselrun";
    char* argv[] = {arg0, arg1.data(), nullptr};
    int status = -1;
    {
        // The inner block destroys the run object before the thread count is restored and the
        // statistics file is read.
        ModellApplication app(&out, 2, argv, 1, std::make_unique<RunoffFactory>());
        status = app.run();
        app.ClearMemory();
    }
    omp_set_num_threads(omp_get_num_procs());
    console = out.str();
    EXPECT_EQ(status, 0) << console;
    return ReadFile(dir.file("routed_discharge.sta"));
}

TEST(RoutedRun, ExampleRoutesItsTwelveSubbasinsAndReportsTheFit) {
    test::ScratchDir one, four;
    std::string console1, console4;
    const std::string stats = RunExample(one, 1, console1);
    EXPECT_NE(console1.find("routing the initialization discharges ("), std::string::npos) << console1;

    std::istringstream lines(stats);
    std::string line;
    int rows = 0;
    bool footer = false;
    while (std::getline(lines, line)) {
        if (line == "----------------------") footer = true;
        // Data rows begin with a digit and count only above the dashed line. The period has 31
        // days in January and 17 in February, hence 48 rows.
        if (!footer && !line.empty() && line[0] >= '0' && line[0] <= '9') ++rows;
    }
    EXPECT_EQ(rows, 48) << stats;
    EXPECT_NE(stats.find("\nLIN. R-SQUARE\t0\t"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\ncoeff.var.log\t10\t"), std::string::npos) << stats;

    // Nothing of the routing depends on the number of threads.
    EXPECT_EQ(RunExample(four, 4, console4), stats);
    for (const char* table : {"wq_table.001", "wq_table.010"})
        EXPECT_EQ(ReadFile(four.file(table)), ReadFile(one.file(table))) << table;
}

}  // namespace
}  // namespace tamsel
