// Runs of the program on the example with the soil model switched on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>
#include <string>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

// Replaces only the first occurrence of from. A missing text is a non-fatal test failure and
// leaves the text as it was, so an edit that no longer matches the example's control file is
// reported instead of silently running the unedited example.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The example, whose soil model runs on the cantons with stand-ins for the
// evapotranspiration grids.
struct ExampleRun {
    // The catchment is copied here and the program runs here, so its output files are looked up
    // through dir afterwards.
    test::ScratchDir dir;
    std::string control;

    // Every case starts from these edits. Later edits search the text that results, so they must
    // quote it as it stands after the year change.
    ExampleRun() {
        control = test::ReadFile(test::CopyExampleCatchment(dir));
        // within 2013, as the cases below cut it
        control = Replace(control, "2012    starting year", "2013    starting year");
        control = Replace(control, "2015    end year", "2013    end year");
    }
    // Works on the text in memory only. Nothing reaches the disk before Run, so all edits must
    // come first.
    void Change(const std::string& from, const std::string& to) { control = Replace(control, from, to); }
    // Writes the edited control text next to the copied grids and starts the program in that
    // directory, with the control file named relative to it. The result carries the printed output
    // and the exit status.
    test::ProcessResult Run() {
        dir.write("run.cntrl", control);
        return test::RunTamsel("run.cntrl", dir.path().string());
    }
};

TEST(SoilRun, TheExampleRunsTheSoilModelToItsEnd) {
    ExampleRun run;
    // a shorter year keeps the test quick
    run.Change("31      end day\n12      end month", "10      end day\n1       end month");
    // the start-up without a flow-time grid: the surface routing and its
    // river and flow-time grids left out
    run.Change("5       number of standard grids", "1       number of standard grids");
    run.Change("1       method: on, its total runoff goes to the routing", "0       method");
    const auto r = run.Run();
    const std::string& o = r.output;
    // The later searches start from this position. It is asserted because a search starting at
    // npos finds nothing and would make each of them fail without telling why.
    const std::size_t init = o.find("initializing module unsatzon_model\n");
    ASSERT_NE(init, std::string::npos) << o;
    const std::size_t compiled = o.find("file unsatzon, compiled at ", init);
    const std::size_t ranking = o.find("ranking zones from zones.asc for unsatzon_model\n", init);
    const std::size_t warning = o.find("ACHTUNG! Es wurde kein Fliesszeitengrid", init);
    // The chain checks the order of the start-up messages. npos is the largest size_t, so a
    // missing text fails as the left side of the next comparison but passes as the right side.
    // That is why the last one, warning, needs its own check against npos.
    EXPECT_LT(init, compiled);
    EXPECT_LT(compiled, ranking);
    EXPECT_LT(ranking, warning);
    EXPECT_NE(warning, std::string::npos);
    const std::size_t started = o.find("end of initialization reached...\n");
    EXPECT_LT(warning, started);
    // This also covers a missing "end of initialization" text: started would then be npos, which
    // passes the comparison above but finds nothing here.
    EXPECT_NE(o.find("      unsatzon_model 1.1.2013 24. h (time of meteo data)\n", started), std::string::npos) << o;
    EXPECT_EQ(o.find("not built in this version"), std::string::npos) << o;
    EXPECT_EQ(r.status, 0) << o;
    // QD, QI, QB and Qg per canton: 12 columns and the total, one row a day
    for (const char* f : {"soil_qd.sta", "soil_qi.sta", "soil_qb.sta", "soil_qg.sta"}) {
        const std::string text = test::ReadFile(run.dir.file(f));
        // Position 0 means that the header opens the file with nothing before it.
        EXPECT_EQ(text.find("YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t"), 0u) << f;
        EXPECT_NE(text.find("\"12\"\ttot_average\n"), std::string::npos) << f;
        EXPECT_NE(text.find("\n2013\t 1\t10\t24\t"), std::string::npos) << f;
    }
    const std::string log = test::ReadFile(run.dir.file("modell.log"));
    EXPECT_NE(log.find("mean soil water content for all cells at model-end: "), std::string::npos) << log;
    // The example's control point is "0 0", and with it no theta file for a point is written.
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("soil_theta.txt")));
}

// One edit of the example and the way the run must end. The code is expected both in the abort
// message and as the exit status of the process, and every text in messages must appear in the
// output.
struct RunCase {
    const char* name;
    const char* from;
    const char* to;
    int code;
    std::vector<std::string> messages;
};

TEST(SoilRun, FaultsOfTheSectionEndTheRun) {
    // The two control point cases differ in what is refused: 88 is beyond the 87 rows of the grid,
    // while row 0 passes the row check but not together with column 5, although "0 0" is accepted.
    // The irrigation case puts a table before the section and switches the method on, so that only
    // the grid of codes is lacking.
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
        // A fresh copy for each case keeps the edits from adding up, so each abort comes from one
        // change.
        ExampleRun run;
        run.Change(c.from, c.to);
        const auto r = run.Run();
        for (const std::string& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(c.code) + "\n"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.status, c.code);
    }
}

// Row -1 is accepted, unlike row 0 with a column or row 88, and the run ends normally with none of
// the six files for a point.
TEST(SoilRun, ANegativeControlRowRunsWithoutPointFiles) {
    ExampleRun run;
    run.Change("0 0     control point", "-1 0    control point");
    run.Change("31      end day\n12      end month", "3       end day\n1       end month");
    const auto r = run.Run();
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* f : {"soil_qbottom.txt", "soil_theta.txt", "soil_hhyd.txt", "soil_other.txt", "soil_etr.txt",
                          "soil_qi.txt"})
        EXPECT_FALSE(std::filesystem::exists(run.dir.file(f))) << f;
}

TEST(SoilRun, AControlPointCreatesTheSixFiles) {
    ExampleRun run;
    // Row 40 of the example holds cantons from column 4 on.
    run.Change("0 0     control point", "40 30   control point");
    run.Change("31      end day\n12      end month", "3       end day\n1       end month");
    const auto r = run.Run();
    EXPECT_EQ(r.status, 0) << r.output;
    // The example soil has 4 + 6 layers.
    const std::string theta = test::ReadFile(run.dir.file("soil_theta.txt"));
    // The header names row and column once, in the first layer's column. The ten entries are the 4
    // + 6 layers, and a tab stands before the line end.
    EXPECT_EQ(theta.find("YY\tMM\tDD\tHH\ttheta[40][30][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n"), 0u);
    // three days, flushed at the end of the run
    EXPECT_NE(theta.find("\n2013\t1\t3\t24\t"), std::string::npos) << theta;
    for (const char* f : {"soil_qbottom.txt", "soil_hhyd.txt", "soil_other.txt", "soil_etr.txt", "soil_qi.txt"})
        EXPECT_TRUE(std::filesystem::exists(run.dir.file(f))) << f;
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

TEST(SoilRun, TheExampleRunsWithATracer) {
    ExampleRun run;
    run.Change("31      end day\n12      end month", "3       end day\n1       end month");
    // The tracer starts at 1 in soil and groundwater (soilini, gwini), while the grid added below
    // gives the input a concentration of 2. These are the two bounds checked at the end. The
    // counts of tracers and of variable grids are raised together with the lines added.
    run.Change("0       number of tracers\n",
               "1       number of tracers\nabc non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l "
               "soilini = 1 gwini = 1 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = asc\n");
    // the input's concentration as a created grid
    run.Change("4       number of variable grids\n",
               "5       number of variable grids\nconc1.grd concflux_tracer_1_input 0 2\n0\n0\n");
    const auto r = run.Run();
    EXPECT_EQ(r.status, 0) << r.output;
    // The file name begins with the tracer's name, abc.
    const std::string statistics = test::ReadFile(run.dir.file("abcunsat.sta"));
    EXPECT_NE(statistics.find("tracer concentration for tracer 1 (abc) _submodel:unsatzon_model"), std::string::npos)
        << statistics;
    // The last row's twelve cantons and their mean.
    auto lastRow = [](const std::string& text) {
        // Skips the four date fields, then reads at most 13 numbers: twelve cantons and the mean.
        // A missing row gives an empty vector. The size is tested before the extraction, so
        // nothing past the 13th value is consumed.
        std::vector<double> values;
        const std::size_t at = text.find("\n2013\t 1\t 3\t24\t");
        if (at == std::string::npos) return values;
        std::istringstream row(text.substr(at + 1));
        std::string field;
        for (int i = 0; i < 4; ++i) row >> field;
        for (double v; values.size() < 13 && row >> v;) values.push_back(v);
        return values;
    };
    // every canton's concentration lies between those of the soil and the input
    const std::vector<double> conc = lastRow(statistics);
    // Without this check an empty result would pass, since the loop below would have nothing to
    // compare.
    EXPECT_EQ(conc.size(), 13u) << statistics;
    for (const double v : conc) {
        // The margin of 1e-4 allows for rounding in the run and in the printed figures. A NaN
        // fails as well, because comparisons with it are false.
        EXPECT_GE(v, 1 - 1e-4) << statistics;
        EXPECT_LE(v, 2 + 1e-4) << statistics;
    }
    // cells without terrain have no slope: no interflow flows into them
    const std::string interflow = test::ReadFile(run.dir.file("soil_qi.sta"));
    // The interflow file pads its dates in the same way, so the same reader finds its row of the
    // third day.
    const std::vector<double> qi = lastRow(interflow);
    EXPECT_EQ(qi.size(), 13u) << interflow;
    for (const double v : qi) EXPECT_GE(v, 0) << interflow;
}

}  // namespace
}  // namespace tamsel
