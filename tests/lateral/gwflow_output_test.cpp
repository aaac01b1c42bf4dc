// The groundwater tracers, the control-point file and the end of the run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/control/settings_fixture.h"
#include "tests/lateral/gw_world.h"

namespace tamsel {
namespace {

using test::GwSection;
using test::GwWorld;
using test::ReadFile;
using test::ScratchDir;
using test::ThrownCode;

// A newline at the end of the text adds no empty entry, so a file with a header and five rows
// gives six lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The same six significant digits as "%g" gives, so expected and written text are compared after
// equal rounding and not as exact floats.
std::string G(float v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

// 4 x 5, cell (4, 5) outside; every cell at its own elevation.
struct PointWorld {
    // Tests build the module after this object, so it is destroyed first, while the stream, error
    // code and grids it was given still exist.
    ScratchDir dir;
    GwWorld world{4, 5, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}};
    GwSection section;
    PointWorld() {
        // Cell (3, 4) lies at 103.4 and its west neighbour at 103.3. With start heads 2 m below
        // the surface, swapped neighbours would show up in a row of the point file.
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) world.Grid("[elevation_model]")[r][c] = static_cast<float>(100 + r + 0.1 * c);
        // Three iterations are enough, because the rows are compared with the head grid itself and
        // not with a known solution.
        section.maxiter = 3;
        section.pointFile = dir.file("point.txt");
    }
};

TEST(GwControlPoint, RowsHoldTheHeadsAroundTheCellAndTheBaseflowWestOfIt) {
    struct Case {
        const char* control;
        int row, col;
    };
    // One cell with four neighbours, then cells at the north, the east and the south-west edge.
    // None of them borders on the outside cell (4, 5), so -8888 here means beyond the grid.
    const Case cases[] = {{"3 4", 3, 4}, {"1 2", 1, 2}, {"2 5", 2, 5}, {"4 1", 4, 1}};
    for (const Case& c : cases) {
        PointWorld p;
        p.section.control = c.control;
        auto gw = p.world.Build(p.dir, p.section);
        ASSERT_EQ(p.world.error, 0) << p.world.out.str();
        gw->SetInitialized(1);
        // Five daily steps collect five rows in memory; the file holds just its header until the
        // flush.
        for (int day = 1; day <= 5; ++day) gw->RunTimeStep(24, day, 3, 2001);
        EXPECT_EQ(gw->GetControlPointRows().count, 5);
        p.world.out.str("");
        gw->FlushOutputs();
        // A one-layer row is counted as 24 + 36 = 60 bytes, so five rows make the 300 in the
        // message.
        EXPECT_EQ(p.world.out.str(), "write " + p.section.pointFile + "(300 of 262143 buffer-bytes)\n");
        EXPECT_EQ(gw->GetControlPointRows().count, 0);
        // The flush must not leave SIGINT ignored, or the user could no longer interrupt the run.
        EXPECT_NE(test::CurrentSigintHandler(), SIG_IGN);

        const std::vector<std::string> lines = Lines(ReadFile(p.section.pointFile));
        ASSERT_EQ(lines.size(), 6u);
        // The grid shows the heads after day 5, so it can be compared with the last row but not
        // with the earlier ones.
        float** h = p.world.Grid("gw_head_1");
        const int r = c.row, col = c.col;
        auto at = [&](int rr, int cc) { return rr < 1 || rr > 4 || cc < 1 || cc > 5 ? "-8888" : G(h[rr][cc]); };
        // After the date come the cell, north, east, south and west heads, then the baseflow one
        // column to the west. For "4 1" that is column 0, which the grids do have.
        const std::string expected = "2001\t3\t5\t24\t" + G(h[r][col]) + "\t" + at(r - 1, col) + "\t" +
                                     at(r, col + 1) + "\t" + at(r + 1, col) + "\t" + at(r, col - 1) + "\t" +
                                     G(p.world.Grid("baseflow")[r][col - 1]);
        EXPECT_EQ(lines[5], expected) << c.control;
        // The first twelve characters are the date and hour with their tabs, which shows that day
        // 1 follows the header directly.
        EXPECT_EQ(lines[1].substr(0, 12), "2001\t3\t1\t24\t") << c.control;
    }
}

TEST(GwControlPoint, HeaderOfOneLayer) {
    PointWorld p;
    p.section.control = "3 4";
    auto gw = p.world.Build(p.dir, p.section);
    ASSERT_EQ(p.world.error, 0) << p.world.out.str();
    // The header is there before any time step, as the constructor creates the file. No tab
    // separates the cell indices from the first layer column.
    EXPECT_EQ(ReadFile(p.section.pointFile),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[3][4][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, "
              "up]\t[lr: 1, down]\t\n");
}

// Three steps buffer three rows. FreeMemory adds them to the header, giving four lines, if the
// module was marked as initialised; otherwise they are dropped and one line remains.
TEST(GwControlPoint, RowsLeftAtTheEndAreWrittenOnlyWhenInitialised) {
    for (int initialised : {0, 1}) {
        PointWorld p;
        p.section.control = "2 2";
        auto gw = p.world.Build(p.dir, p.section);
        ASSERT_EQ(p.world.error, 0) << p.world.out.str();
        gw->SetInitialized(initialised);
        for (int day = 1; day <= 3; ++day) gw->RunTimeStep(24, day, 3, 2001);
        // The index has to be looked up before FreeMemory, which clears the names. The start heads
        // are the first entry the module registers.
        const int first = p.world.Find("gw_head_1");
        gw->FreeMemory();
        EXPECT_EQ(Lines(ReadFile(p.section.pointFile)).size(), initialised ? 4u : 1u);
        // All ten entries of the layer are gone.
        EXPECT_EQ(FirstFreeGridEntry(p.world.grids.data()), first);
        // FirstFreeGridEntry proves that the first entry is empty; this checks the last one, as
        // one layer takes 1 + 9 entries.
        EXPECT_EQ(p.world.grids[static_cast<std::size_t>(first + 9)].internal_name, "");
    }
}

TEST(GwControlPoint, RowZeroCollectsNothing) {
    PointWorld p;
    auto gw = p.world.Build(p.dir, p.section);
    ASSERT_EQ(p.world.error, 0) << p.world.out.str();
    // Marked as initialised so that FreeMemory would write rows if there were any; the empty
    // output then really comes from control point "0 0".
    gw->SetInitialized(1);
    gw->RunTimeStep(24, 1, 3, 2001);
    EXPECT_FALSE(gw->GetControlPointRows().Allocated());
    p.world.out.str("");
    gw->FlushOutputs();
    gw->FreeMemory();
    EXPECT_EQ(p.world.out.str(), "");
    EXPECT_FALSE(std::filesystem::exists(p.section.pointFile));
}

TEST(GwControlPoint, FileThatCannotBeOpenedForAppendingIs61) {
    PointWorld p;
    // The directory must exist during construction, since the constructor creates the point file
    // and would itself fail with 61.
    std::filesystem::create_directories(p.dir.file("sub"));
    p.section.pointFile = p.dir.file("sub/point.txt");
    p.section.control = "2 2";
    auto gw = p.world.Build(p.dir, p.section);
    ASSERT_EQ(p.world.error, 0) << p.world.out.str();
    gw->RunTimeStep(24, 1, 3, 2001);
    // Removing just the file would not be enough, because opening for appending creates a missing
    // file. Without its directory the open fails.
    std::filesystem::remove_all(p.dir.file("sub"));
    p.world.out.str("");
    // At run time the failure is thrown as a code, whereas the constructor hands its code back
    // through the error variable.
    EXPECT_EQ(ThrownCode([&] { gw->FlushOutputs(); }), 61);
    EXPECT_EQ(p.world.out.str(), "write " + p.section.pointFile + "\nerror opening file " + p.section.pointFile + "\n");
    EXPECT_NE(test::CurrentSigintHandler(), SIG_IGN);
}

TEST(GwControlPoint, RowsThatCannotBeWrittenAre61AndStayBuffered) {
    PointWorld p;
    p.section.control = "2 2";
    auto gw = p.world.Build(p.dir, p.section);
    ASSERT_EQ(p.world.error, 0) << p.world.out.str();
    gw->RunTimeStep(24, 1, 3, 2001);
    // The file opens for appending but takes no byte.
    std::filesystem::remove(p.section.pointFile);
    // On Linux /dev/full can be opened but refuses written data for lack of space. This reaches
    // the "error writing" branch instead of "error opening".
    std::filesystem::create_symlink("/dev/full", p.section.pointFile);
    p.world.out.str("");
    EXPECT_EQ(ThrownCode([&] { gw->FlushOutputs(); }), 61);
    EXPECT_EQ(p.world.out.str(), "write " + p.section.pointFile + "\nerror writing file " + p.section.pointFile + "\n");
    // The row is still counted after the failure, so a failed write does not empty the buffer.
    EXPECT_EQ(gw->GetControlPointRows().count, 1);
    EXPECT_NE(test::CurrentSigintHandler(), SIG_IGN);
}

// Tracers in a world whose working directory holds "out/".
struct TracerWorld {
    // Members are built in this order, so the directory exists before it becomes the working
    // directory, and it is destroyed after cwd.
    ScratchDir dir;
    test::WorkingDirectory cwd{dir.path()};
    GwWorld world;
    GwSection section;
    std::vector<tracer_info> tracers;

    explicit TracerWorld(int layers = 1, int rows = 3, int cols = 4)
        : world(rows, cols, std::vector<int>(static_cast<std::size_t>(rows * cols), 1), layers) {
        // The path is relative, so it works here because cwd has already been set up by the member
        // initialisers.
        std::filesystem::create_directories("out");
        section.layers = layers;
        section.maxiter = 50;
        // Tracers are counted from 1: a table of two entries holds one tracer, and entry 0 stays
        // unused.
        tracers.resize(2);
        tracer_info& sal = tracers[1];
        sal.short_name = "sal";
        sal.half_time = -9999;
        sal.gwini = 2.5;
        sal.path = "out/";
        sal.statext = "sta";
        sal.gridext = "grd";
        sal.statcode = 1001;
    }
    // Tracers need two stages: the constructor sets up the flow, then PostInit registers the
    // concentration grids and opens the statistics. Concentrations a test sets itself must come
    // after this call.
    std::unique_ptr<gwflowclass> Build(int tracerCount = 1) {
        auto gw = world.Build(dir, section);
        EXPECT_EQ(world.error, 0) << world.out.str();
        // Starting from -1 shows that PostInit itself reported 0.
        int error = -1;
        gw->PostInit(&error, tracerCount, tracers.data(), world.stats.data(), kStatisticsTableSize);
        EXPECT_EQ(error, 0) << world.out.str();
        return gw;
    }
};

TEST(GwTracers, NamesFilesAndStartConcentrations) {
    for (int evaporating : {0, 1}) {
        TracerWorld t(2);
        t.tracers[1].evaporating = evaporating;
        auto gw = t.Build();
        EXPECT_TRUE(std::filesystem::exists("out/salgrou1.sta"));
        EXPECT_TRUE(std::filesystem::exists("out/salgrou2.sta"));
        EXPECT_NE(ReadFile("out/salgrou2.sta").find("tracer concentration for tracer 1 in layer 2 (sal) "
                                                    "_submodel:groundwater_flow"),
                  std::string::npos);
        const int stor1 = t.world.Find("concstor_tracer_1_layer_1_groundwater_flow");
        ASSERT_GT(stor1, 0);
        // In the grid file the layer number stands before "grou" (sal1grou.grd), in the statistics
        // file behind it (salgrou1.sta).
        EXPECT_EQ(t.world.grids[static_cast<std::size_t>(stor1)].file_name, "out/sal1grou.grd");
        EXPECT_EQ(t.world.grids[static_cast<std::size_t>(stor1) + 1].internal_name,
                  "concstor_tracer_1_layer_2_groundwater_flow");
        // The storage grids of the layers come first and the flux grid follows them, so with two
        // layers it is at offset 2.
        EXPECT_EQ(t.world.grids[static_cast<std::size_t>(stor1) + 2].internal_name,
                  "concflux_tracer_1_groundwater_flow");
        // Both kinds start at the initial concentration, in every layer.
        for (int k : {1, 2}) {
            float** c = t.world.Grid("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow");
            for (int r = 1; r <= 3; ++r)
                for (int col = 1; col <= 4; ++col) EXPECT_EQ(c[r][col], 2.5f) << evaporating;
        }
        // The tracer grids are released here, ahead of FreeMemory, which is called last.
        gw->CloseTracerStatistics();
        EXPECT_EQ(t.world.Find("concstor_tracer_1_layer_1_groundwater_flow"), 0);
        EXPECT_EQ(t.world.Find("concflux_tracer_1_groundwater_flow"), 0);
        gw->FreeMemory();
    }
}

TEST(GwTracers, StartConcentrationsFromTheirFilesWithReadParameter1) {
    TracerWorld t(1, 2, 2);
    t.section.readParameter = 1;
    t.section.prefix = "out/";
    // Read parameter 1 applies to the start heads as well as to the concentrations, so both files
    // have to be present. The shared 98 is the head that 100 - 2 would also give.
    t.dir.write("out/heads1.asc", test::AsciiGrid({{98, 98}, {98, 98}}));
    t.dir.write("out/sal1grou.grd", test::AsciiGrid({{1, 2}, {3, 4}}));
    auto gw = t.Build();
    float** c = t.world.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    EXPECT_EQ(c[1][2], 2);
    EXPECT_EQ(c[2][1], 3);
}

// Water of concentration 2.5 mixed with water of 2.5 must stay at 2.5. Any mismatch between the
// volumes of the flow and of the tracer balance would show as a drift.
TEST(GwTracers, UniformConcentrationsStayUniformInNonUniformFlow) {
    TracerWorld t(2);
    GwWorld& w = t.world;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) w.Grid("[elevation_model]")[r][c] = static_cast<float>(100 + 2 * r - c);
    w.Fill("gw_kolmation_1", 1e-8f);
    // Fixed fluxes of opposite sign in opposite corners of the lower layer drive flow there too,
    // and the kolmation above lets the layers exchange water.
    w.Grid("gw_boundary_fix_q_2")[1][1] = 1e-7f;
    w.Grid("gw_boundary_fix_q_2")[3][4] = -1e-7f;
    auto gw = t.Build();
    for (int day = 1; day <= 4; ++day) gw->RunTimeStep(24, day, 1, 2000);
    // Without lateral flow and leakage the uniform result would hold trivially, so both are
    // required first.
    EXPECT_NE(w.Grid("gw_flow_x_1")[2][2], 0);
    EXPECT_NE(w.Grid("gw_leakage_1")[1][1], 0);
    for (int k : {1, 2}) {
        float** c = w.Grid("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow");
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col) EXPECT_NEAR(c[r][col], 2.5, 1e-6) << k << " " << r << " " << col;
    }
}

TEST(GwTracers, FlowCarriesTheUpstreamConcentration) {
    TracerWorld t(1, 1, 2);
    GwWorld& w = t.world;
    // The start heads become 102 and 98, so water moves from the west cell to the east cell.
    w.Grid("[elevation_model]")[1][1] = 104;
    w.Fill("gw_k_x_1", 1e-3f);
    auto gw = t.Build();
    float** c = w.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    // Set after Build, because PostInit has filled both cells with 2.5.
    c[1][1] = 3;
    c[1][2] = 1;
    gw->RunTimeStep(24, 1, 1, 2000);
    float** h = w.Grid("gw_head_1");
    float** h0 = w.Grid("gw_head_old_1");
    const double v = w.Grid("gw_flow_x_1")[1][1];
    ASSERT_GT(v, 0);  // west to east
    // Head minus the layer bottom (surface - 10) is the water-filled thickness. The east cell
    // starts with 98 - 90 = 8 m.
    const double e1 = h[1][1] - 104.0 + 10, e2 = h[1][2] - 100.0 + 10, e20 = h0[1][2] - 100.0 + 10;
    // Cell area times storage coefficient times thickness: 1000 * 1000 * 0.1 * 8 = 800000 m3 of
    // water before the step.
    const double V0 = 1000.0 * 1000.0 * 0.1 * e20;
    // Velocity times cell width, seconds of the day and the mean thickness of the two cells gives
    // the volume crossing the border.
    const double W = v * 1000 * 86400 * (e1 + e2) / 2;
    // The inflow is mixed with the old content. If W were 200000, the east cell would get (800000
    // + 3 * 200000) / 1000000 = 1.4.
    EXPECT_NEAR(c[1][2], (1 * V0 + 3 * W) / (V0 + W), 1e-5);
    EXPECT_NEAR(c[1][1], 3, 1e-6);  // what leaves takes the cell's own concentration
}

TEST(GwTracers, HalfLifeOfOneDayHalvesADailyStep) {
    TracerWorld t;
    t.tracers[1].radioactive = 1;
    t.tracers[1].half_time = 1;
    auto gw = t.Build();
    // The time step of 1440 minutes equals the half-life, so the factor is 0.5. In this flat world
    // without recharge decay alone changes the value: 2.5, 1.25, 0.625.
    EXPECT_NEAR(gw->GetTracerDecayFactor(1), 0.5, 1e-9);
    EXPECT_EQ(t.tracers[1].decay_factor, 0);  // the table stays as read
    float** c = t.world.Grid("concstor_tracer_1_layer_1_groundwater_flow");
    gw->RunTimeStep(24, 1, 1, 2000);
    EXPECT_NEAR(c[2][2], 1.25, 1e-6);
    gw->RunTimeStep(24, 2, 1, 2000);
    EXPECT_NEAR(c[2][2], 0.625, 1e-6);
}

TEST(GwTracers, CellWithoutWaterGetsConcentrationZero) {
    TracerWorld t(1, 1, 1);
    // Must be set before Build, which derives the start head: 100 - 12 = 88, while the layer
    // bottom is at 90. The zero avoids a concentration in a cell with no volume to divide by.
    t.world.Fill("groundwater_distance", -12);  // 2 m below the bottom
    auto gw = t.Build();
    gw->RunTimeStep(24, 1, 1, 2000);
    EXPECT_EQ(t.world.Grid("concstor_tracer_1_layer_1_groundwater_flow")[1][1], 0);
}

TEST(GwTracers, NoTracersRegisterNothing) {
    TracerWorld t;
    // Built through the world and not through t.Build, so that the free entry can be noted between
    // construction and PostInit.
    auto gw = t.world.Build(t.dir, t.section);
    const int free = FirstFreeGridEntry(t.world.grids.data());
    int error = -1;
    gw->PostInit(&error, 0, t.tracers.data(), t.world.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(FirstFreeGridEntry(t.world.grids.data()), free);
    gw->RunTimeStep(24, 1, 1, 2000);
    EXPECT_FALSE(std::filesystem::exists("out/salgrou1.sta"));
}

TEST(GwTracers, FullGridTableIs12) {
    TracerWorld t;
    auto gw = t.world.Build(t.dir, t.section);
    // Filled after construction, so the flow grids still find room and it is PostInit that runs
    // out of entries.
    t.world.Occupy(FirstFreeGridEntry(t.world.grids.data()), gridmaxanzahl - 1);
    int error = -1;
    t.world.out.str("");
    EXPECT_EQ(ThrownCode([&] {
                  gw->PostInit(&error, 1, t.tracers.data(), t.world.stats.data(), kStatisticsTableSize);
              }),
              12);
    // Only the end of the output is compared. The wording differs from the one the constructor
    // gives for the same code 12.
    const std::string tail = "kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n";
    EXPECT_EQ(t.world.out.str().substr(t.world.out.str().size() - tail.size()), tail);
}

}  // namespace
}  // namespace tamsel
