// Runs of the program with one meteorological variable.
#include <gtest/gtest.h>

#include <string>

#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

const char* kModules[] = {"radiation_correction", "evapotranspiration", "snow_model",    "interception_model",
                          "SiltingUpModel",       "unsatzon_model",     "SurfaceRoutingModel", "irrigation",
                          "groundwater_flow",     "routing_model"};

// A control file with "temperature" read by the given method from the
// station rows given (dated 1.1.2004 from hour 0).
std::string Control(const test::ScratchDir& dir, int method, const std::string& rows) {
    const std::string grid = test::AsciiGrid({{1, 2, 3}, {4, 5, -9999}});
    const std::string ones = test::AsciiGrid({{1, 1, 1}, {1, 1, 1}});
    dir.write("zones.asc", grid);
    dir.write("ones.asc", ones);
    dir.write("t.txt", "temperature\nYY MM DD HH 300 400\nYY MM DD HH 1500 2500\nYY MM DD HH 3000 2000\nline 5\n" +
                           rows);
    test::ControlSections s;
    s.meteoCount = "1\n";
    s.meteoNames = "temperature\n";
    std::string c = s.Text();
    for (const char* m : kModules) c += std::string("[") + m + "]\n0\n60\n";
    c += "[temperature]\n" + std::to_string(method) + "\nt.txt\nnone.reg\nt.asc\n0\n1\nt.sta 0\n9999\n2\n0.5\n1e5\n"
         "0\n1\n-100\n-100\n100\n100\n0\n";
    return c;
}

TEST(MeteoRun, MeshMethodIsBuiltAndTheRunEndsAtItsFirstStep) {
    test::ScratchDir dir;
    dir.write("a.cntrl", Control(dir, 5, "2004 1 1 0 1.5 2.5\n2004 1 1 1 1.5 2.5\n"));
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    const std::size_t init = r.output.find("end of initialization reached...\n");
    ASSERT_NE(init, std::string::npos) << r.output;
    EXPECT_LT(r.output.find("reading station description for temperature from t.txt ... (2) Stationen \n"), init);
    EXPECT_EQ(r.output.find("meteorological data end at"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("meteorological variable temperature: interpolation method 5 is not built in this "
                            "version; set [meteo_data_count] to 0\n",
                            init),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Program aborted with exit code 104\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 104);
}

TEST(MeteoRun, MethodOutsideTheRangeAbortsWith53) {
    test::ScratchDir dir;
    dir.write("a.cntrl", Control(dir, 10, "2004 1 1 0 1.5 2.5\n"));
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    EXPECT_NE(r.output.find("error! interpolation method has to range from 1..9 (here: 10)\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Program aborted with exit code 53\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 53);
}

TEST(MeteoRun, DataHoldingOnlyTheStartRowEndBeforeTheFirstStep) {
    test::ScratchDir dir;
    dir.write("a.cntrl", Control(dir, 1, "2004 1 1 0 1.5 2.5\n"));
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    const std::size_t end = r.output.find("meteorological data end at 1.1.2004 0 h, before the end of the model time");
    ASSERT_NE(end, std::string::npos) << r.output;
    EXPECT_GT(r.output.find("meteorological variable temperature: interpolation method 1 is not built"), end);
}

}  // namespace
}  // namespace tamsel
