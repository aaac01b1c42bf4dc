// The soil model's control-point files, the flushes and the end of run, and
// a long run that settles where base flow and input balance.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/soil/soil_step_rig.h"

namespace tamsel {
namespace {

using test::Sand;
using test::SoilWorld;
using test::StepRig;

// The search resumes one character after each hit, so overlapping matches count as well.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Values per line of a point file, the four date columns not counted.
std::vector<std::size_t> ValuesPerRow(const std::string& text) {
    // A row of n values holds n + 3 tabs, since four date columns and n values have a tab between
    // neighbours: ten layers give 13 tabs and so 10 values. The counts are unsigned, so a row with
    // fewer than three tabs would wrap to a huge number.
    std::vector<std::size_t> counts;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) counts.push_back(Count(line, "\t") - 3);
    return counts;
}

// rig is declared before here because the working directory is entered with rig.dir.path().
// Members are destroyed in reverse, so here goes before the directory it was built from. Build is
// left to the tests, which can still change the section first.
struct PointRig {
    StepRig rig;
    test::WorkingDirectory here;
    explicit PointRig(int layers) : rig(1, 1, {1}, {1}, SoilWorld::Loam(layers)), here(rig.dir.path()) {
        rig.section.control = "1 1";
        rig.AddStandIns();
        rig.Grid("precipitation")[1][1] = 0.5f;
    }
    std::string File(const char* name) { return test::ReadFile(rig.dir.file(name)); }
    // The name is joined on without a separator, so pointDir has to end in one.
    std::string Path(const char* name) { return rig.section.pointDir + name; }
};

TEST(SoilPointFiles, AFullBufferIsWrittenAtOnce) {
    PointRig p(10);
    ASSERT_TRUE(p.rig.Build()) << p.rig.world->out.str();
    const std::string write = "write " + p.Path("qbottom.txt") + "\n";
    for (int i = 1; i <= 3448; ++i) p.rig.Step(i);
    // No write after 3448 rows and one at row 3449 agree with 262143 / 76 = 3449 whole rows. That
    // is four bytes a row more than the 72 the message counts, so the message reports 248328 bytes
    // and not a full buffer.
    EXPECT_EQ(p.rig.world->out.str().find(write), std::string::npos);
    // the balance rows hold 262143 / 100 = 2621 rows
    EXPECT_EQ(Count(p.rig.world->out.str(), "write " + p.Path("otherdata.txt") + "\n"), 1u);
    p.rig.Step(3449);
    const std::string o = p.rig.world->out.str();
    EXPECT_NE(o.find(write + "(" + std::to_string(72L * 3449) + " of 262143 buffer-bytes)\n"), std::string::npos) << o;
    // Read before FreeMemory, so these rows can only come from the write made during the steps.
    EXPECT_EQ(ValuesPerRow(p.File("qbottom.txt")).size(), 3449u);
    p.rig.model->FreeMemory();
}

TEST(SoilPointFiles, RowsCarryTheirLayersAndTheSixteenBalanceTerms) {
    for (int layers : {10, 5}) {
        SCOPED_TRACE(layers);
        PointRig p(layers);
        ASSERT_TRUE(p.rig.Build()) << p.rig.world->out.str();
        for (int i = 1; i <= 100; ++i) p.rig.Step(i);
        p.rig.world->out.str("");
        p.rig.model->FlushOutputs();
        const std::string o = p.rig.world->out.str();
        // A row counts 4 bytes per layer plus 32: 72 x 100 = 7200 for ten layers, 52 x 100 = 5200
        // for five.
        const std::string bytes = "(" + std::to_string((layers * 4 + 32) * 100) + " of 262143 buffer-bytes)\n";
        EXPECT_NE(o.find("write " + p.Path("theta.txt") + "\n" + bytes), std::string::npos) << o;
        if (layers == 10) {
            EXPECT_NE(bytes.find("(7200 "), std::string::npos);
        }
        const auto n = static_cast<std::size_t>(layers);
        EXPECT_EQ(ValuesPerRow(p.File("theta.txt")), std::vector<std::size_t>(100, n));
        // etr.txt carries one value more than there are layers: 11 or 6 per row.
        EXPECT_EQ(ValuesPerRow(p.File("etr.txt")), std::vector<std::size_t>(100, n + 1));
        EXPECT_EQ(ValuesPerRow(p.File("otherdata.txt")), std::vector<std::size_t>(100, 16u));
        // the first row: year, month, day, hour
        EXPECT_EQ(p.File("hhyd.txt").find("2000\t1\t1\t1\t"), p.File("hhyd.txt").find('\n') + 1);
        // an empty buffer opens nothing and prints nothing
        p.rig.world->out.str("");
        // The flush above emptied the buffers and no step has run since.
        p.rig.model->FlushOutputs();
        EXPECT_EQ(p.rig.world->out.str(), "");
        p.rig.model->FreeMemory();
    }
}

TEST(SoilPointFiles, TheModelEndLogHoldsTheFinalSoilWater) {
    PointRig p(10);
    ASSERT_TRUE(p.rig.Build()) << p.rig.world->out.str();
    p.rig.model->SetInitialized(1);
    for (int i = 1; i <= 12; ++i) p.rig.Step(i);
    // Taken while the model's grids still exist, because FreeMemory releases them.
    const double water = p.rig.Water(1, 1);
    p.rig.model->FreeMemory();
    const std::string log = p.File("modell.log");
    const std::string head = "soil water content (control point r=1 c=1) at model-end: ";
    const std::size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NEAR(std::stod(log.substr(at + head.size())), water, 1e-3);
    const std::string mean = "mean soil water content for all cells at model-end: ";
    const std::size_t m = log.find(mean);
    ASSERT_NE(m, std::string::npos) << log;
    // The grid has a single cell, so the mean is that cell's water, logged in a unit 1000 times
    // larger.
    EXPECT_NEAR(std::stod(log.substr(m + mean.size())), water / 1000, 1e-6);
    // the rows still in the buffers are written by the release
    EXPECT_EQ(ValuesPerRow(p.File("theta.txt")).size(), 12u);
}

// Sand with 0.5 mm input per hour and a base flow of 5 x exp(distance / 0.5 m)
// mm per hour settles where the two balance: distance 0.5 ln 0.1 m.
TEST(SoilLongRun, TheTableSettlesWhereBaseFlowTakesTheInput) {
    for (int method : {2, 3}) {
        SCOPED_TRACE(method);
        StepRig rig(1, 1, {1}, {1}, Sand(10));
        test::WorkingDirectory here(rig.dir.path());
        rig.section.soilMethod = method;
        rig.section.substeps = "60\nsubsteps.sta 0\nsubsteps.asc\n0\n";
        rig.section.readCode = 2;
        // One line per parameter for the single subbasin: code 1, kelsqd 0.5, kelsqi 1, drainage
        // density 0, recession constant 0.5, Q0 5 and snowmelt fraction 0.2. The expected balance
        // uses the 0.5 and the 5.
        rig.section.block = "1\n0.5\n1\n0\n0.5\n5\n0.2\n";
        // The start table lies almost at the expected depth of 0.5 ln 0.1 = -1.151 m, so the run
        // tests that the column stays in balance there.
        rig.world->WriteGrid(rig.dir, "grid8.asc", [](int, int) { return -1.15f; });
        rig.AddStandIns();
        rig.Grid("vegetation_coverage_degree1")[1][1] = 0;
        rig.Grid("precipitation")[1][1] = 0.5f;
        ASSERT_TRUE(rig.Build()) << rig.world->out.str();
        double baseflow = 0, distance = 0;
        for (int i = 1; i <= 5000; ++i) {
            rig.Step(i);
            // Only steps 4761 to 5000 are summed, 240 values, so the start of the run does not
            // enter the means.
            if (i > 4760) {
                baseflow += rig.Grid("baseflow")[1][1];
                distance += rig.Grid("groundwater_distance")[1][1];
            }
        }
        EXPECT_NEAR(baseflow / 240, 0.5, 0.005);
        EXPECT_NEAR(distance / 240, 0.5 * std::log(0.1), 0.02);
        rig.model->FreeMemory();
    }
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Two subbasins of three cells, rain on some of them every few steps.
struct RestartRig {
    test::StepRig rig{2, 3, {1, 1, 1, 1, 1, 1}, {1, 1, 2, 1, 2, 2}, SoilWorld::Loam(10)};
    RestartRig() {
        rig.section.block = "1 2\n2 3\n10 20\n1 1\n4 4\n0.5 0.2\n0.2 0.2\n";
        rig.AddStandIns();
        // 3r + c gives the six cells the slopes 4 to 9, all different, so a mix-up of cells on
        // restart would show.
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) rig.Grid("slope_angle")[r][c] = static_cast<float>(3 * r + c);
    }
    // The input depends on nothing but the absolute step number and the cell. In step 1 only row
    // 2, column 3 gets 6 mm (1 x 2 + 3 = 5); step 5 is dry everywhere. A continued run must
    // therefore be driven with the original step numbers.
    void Step(int i) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                rig.Grid("precipitation")[r][c] = static_cast<float>((i * r + c) % 5 == 0 ? 6 : 0);
                rig.Grid("pot_transpiration1")[r][c] = 0.1f;
            }
        rig.Step(i);
    }
};

// Run a goes through all 48 steps, b stops after 24 and saves its state, and c starts from that
// state and does steps 25 to 48. Then a and c are compared.
TEST(SoilRestart, ARunContinuedFromItsStateEndsWhereTheWholeRunEnds) {
    const char* const grids[] = {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "directflow",
                                 "interflow", "groundwater_recharge", "SB_2_grid"};
    RestartRig a;
    test::WorkingDirectory inA(a.rig.dir.path());
    ASSERT_TRUE(a.rig.Build()) << a.rig.world->out.str();
    for (int i = 1; i <= 48; ++i) a.Step(i);

    RestartRig b;
    // every step: theta, hh, hgeo, GWSTAND, GWtheta, GWLEVEL, DELTAGW
    b.rig.section.gridCodes = {0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1};
    b.rig.section.storageFile = b.rig.dir.file("storage.ini");
    test::WorkingDirectory inB(b.rig.dir.path());
    ASSERT_TRUE(b.rig.Build()) << b.rig.world->out.str();
    for (int i = 1; i <= 24; ++i) b.Step(i);
    // Without this flag FreeMemory would not append the section to the storage file that c reads.
    b.rig.model->SetInitialized(1);
    b.rig.model->FreeMemory();

    RestartRig c;
    // c takes its state grids and storage file from b, so b must have been released before c is
    // built. inB is still in force here, so c also runs in b's directory.
    c.rig.section.pointDir = b.rig.section.pointDir;
    c.rig.section.storageFile = b.rig.section.storageFile;
    c.rig.section.readCode = 1;
    ASSERT_TRUE(c.rig.Build()) << c.rig.world->out.str();
    for (int i = 25; i <= 48; ++i) c.Step(i);

    for (int r = 1; r <= 2; ++r)
        for (int col = 1; col <= 3; ++col) {
            // The grids must agree exactly, so the saved state may lose no digits on its way
            // through the files. The subbasin runoff further down is allowed a relative difference
            // of 1e-5.
            for (const char* g : grids) EXPECT_EQ(c.rig.Grid(g)[r][col], a.rig.Grid(g)[r][col]) << g << r << col;
            for (int k = 1; k <= 10; ++k) {
                EXPECT_EQ(c.rig.Layered("theta")[r][col][k], a.rig.Layered("theta")[r][col][k]) << k;
                EXPECT_EQ(c.rig.Layered("hydraulic_heads")[r][col][k], a.rig.Layered("hydraulic_heads")[r][col][k]);
            }
        }
    for (int j = 1; j <= 2; ++j) {
        const double qa = a.rig.model->GetQg()[0][j];
        // Keeps the comparison from passing on two runs that both yield zero.
        EXPECT_GT(qa, 0);
        EXPECT_NEAR(c.rig.model->GetQg()[0][j], qa, 1e-5 * qa) << j;
    }
    a.rig.model->FreeMemory();
    c.rig.model->FreeMemory();
}

}  // namespace
}  // namespace tamsel
