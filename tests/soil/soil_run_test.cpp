// Runs of the program on the example with the soil model switched on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The grids the vegetation and evapotranspiration modules will provide, as
// variable grids with a default value.
// They join the example's own "landuse", "albedo", "soil_types" and
// "SurfStorSiltingUp" grids; "precipitation"
// comes from its meteorological variable, the vegetation grids from the
// settings object.
const char* const kStandIns =
    "pt0.asc pot_transpiration0 0 0\n0\n0\n"
    "rt0.asc real_transpiration0 0 0\n0\n0\n"
    "pt1.asc pot_transpiration1 0 0\n0\n0\n"
    "rt1.asc real_transpiration1 0 0\n0\n0\n"
    "pe.asc potential_evaporation 0 0\n0\n0\n"
    "re.asc real_evaporation 0 0\n0\n0\n"
    "sl.asc slope_angle 0 2\n0\n0\n";

// The example with the soil model on, its zones from the example's zone grid.
struct ExampleRun {
    test::ScratchDir dir;
    std::string control;

    ExampleRun() {
        control = test::ReadFile(test::CopyExampleCatchment(dir));
        control = Replace(control, "[unsatzon_model]\n0       method", "[unsatzon_model]\n1       method");
        control = Replace(control, "[standard_grids]\n0 ", "[standard_grids]\n1\nzones.asc zonegrid_soilmodel 0\n");
        control = Replace(control, "[variable_grids]\n4 ", "[variable_grids]\n11 ");
        const std::string lastGrid = "0       read flag: created, not read from a file\n\n";
        control = Replace(control, lastGrid, "0       read flag: created, not read from a file\n" +
                                                 std::string(kStandIns) + "\n");
    }
    void Change(const std::string& from, const std::string& to) { control = Replace(control, from, to); }
    test::ProcessResult Run() {
        dir.write("run.cntrl", control);
        return test::RunTamsel("run.cntrl", dir.path().string());
    }
};

TEST(SoilRun, SwitchedOnTheStartUpCompletesAndTheRunStopsAtTheFirstSoilStep) {
    ExampleRun run;
    const auto r = run.Run();
    const std::string& o = r.output;
    const std::size_t init = o.find("initializing module unsatzon_model\n");
    ASSERT_NE(init, std::string::npos) << o;
    const std::size_t compiled = o.find("file unsatzon, compiled at ", init);
    const std::size_t ranking = o.find("ranking zones from zones.asc for unsatzon_model\n", init);
    const std::size_t warning = o.find("ACHTUNG! Es wurde kein Fliesszeitengrid", init);
    const std::size_t staging = o.find("module unsatzon_model is not built in this version; set its method to 0\n");
    EXPECT_LT(init, compiled);
    EXPECT_LT(compiled, ranking);
    EXPECT_LT(ranking, warning);
    EXPECT_NE(warning, std::string::npos);
    const std::size_t started = o.find("end of initialization reached...\n");
    EXPECT_LT(warning, started);
    EXPECT_LT(started, staging);
    EXPECT_NE(staging, std::string::npos) << o;
    EXPECT_NE(o.find("Program aborted with exit code 104\n"), std::string::npos) << o;
    EXPECT_EQ(r.status, 104);
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("soil_theta.txt")));
}

struct RunCase {
    const char* name;
    const char* from;
    const char* to;
    int code;
    std::vector<std::string> messages;
};

TEST(SoilRun, FaultsOfTheSectionEndTheRun) {
    const RunCase cases[] = {
        {"unreadable k_sat of clay", "1e-8    saturated", "clay    saturated", 17,
         {"  Next line in Tamsel control file: ", "error in control file,  k_sat. for clay  unsatzon_modelnot found!"}},
        {"control row beyond the grid", "0 0     control point", "88 1    control point", 8,
         {"row index (88) for output-cell must be between 1 and 87 \n"}},
        {"control row 0 with a column", "0 0     control point", "0 5     control point", 9,
         {"column index (5) for output-cell must be between 1 and "}},
        {"soil method 4", "2       soil method", "4       soil method", 91, {"invalid method (4)\n"}},
        {"irrigation without its codes grid", "[irrigation]\n0       method",
         "[irrigation_table]\n1\n1 field 3 1 3.0 1.0\n[irrigation]\n1       method", 33,
         {"irrigation_codes not found in memory"}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExampleRun run;
        run.Change(c.from, c.to);
        const auto r = run.Run();
        for (const std::string& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(c.code) + "\n"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.status, c.code);
    }
}

TEST(SoilRun, ANegativeControlRowRunsWithoutPointFiles) {
    ExampleRun run;
    run.Change("0 0     control point", "-1 0    control point");
    const auto r = run.Run();
    EXPECT_NE(r.output.find("Program aborted with exit code 104\n"), std::string::npos) << r.output;
    for (const char* f : {"soil_qbottom.txt", "soil_theta.txt", "soil_hhyd.txt", "soil_other.txt", "soil_etr.txt",
                          "soil_qi.txt"})
        EXPECT_FALSE(std::filesystem::exists(run.dir.file(f))) << f;
}

TEST(SoilRun, AControlPointCreatesTheSixFiles) {
    ExampleRun run;
    // Row 40 of the example holds cantons from column 4 on.
    run.Change("0 0     control point", "40 30   control point");
    const auto r = run.Run();
    EXPECT_NE(r.output.find("Program aborted with exit code 104\n"), std::string::npos) << r.output;
    // The example soil has 4 + 6 layers.
    EXPECT_EQ(test::ReadFile(run.dir.file("soil_theta.txt")),
              "YY\tMM\tDD\tHH\ttheta[40][30][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
    for (const char* f : {"soil_qbottom.txt", "soil_hhyd.txt", "soil_other.txt", "soil_etr.txt", "soil_qi.txt"})
        EXPECT_TRUE(std::filesystem::exists(run.dir.file(f))) << f;
}

}  // namespace
}  // namespace tamsel
