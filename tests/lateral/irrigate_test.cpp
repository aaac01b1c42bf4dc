// Irrigation: the amount of every cell by its type, the groundwater it
// draws, the rivers and reservoirs it takes from and the amounts cut to
// what they can give.
#include "lateral/irrigate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/framework/submodel_world.h"
#include "tests/routing/routing_steps.h"
#include "tests/soil/soil_column_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SubModelWorld;
using test::WorkingDirectory;

// The tests run the irrigation module on one row of cells and compare the amounts, the
// precipitation and the state of the water sources afterwards. IrrigationWorld owns the grids, the
// soil and type tables and the arrays that otherwise come from the routing. A test fills the type
// table, calls Build and then Wire, sets irrigation codes and limits, and calls Step, which resets
// amounts and rain before running the module. The type table has to be complete before Build,
// which puts a header entry in front and passes the table on. Several kernels are also called
// directly with hand-worked numbers.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

// Events are triples of month, day and amount. They are stored from index 1, so the arrays are one
// longer than the count: a single event {5, 5, 20} gives tabcnt 1 and amount[1] = 20, with entry 0
// left at 0.
irrigation_entry Type(int method, int origin, std::vector<std::array<double, 3>> events = {}) {
    irrigation_entry e;
    e.method = method;
    e.origin = origin;
    e.tabcnt = static_cast<int>(events.size());
    e.month.assign(events.size() + 1, 0);
    e.day.assign(events.size() + 1, 0);
    e.amount.assign(events.size() + 1, 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        e.month[i + 1] = static_cast<long>(events[i][0]);
        e.day[i + 1] = static_cast<long>(events[i][1]);
        e.amount[i + 1] = events[i][2];
    }
    return e;
}

// One row of cells, each with its subbasin code and irrigation type; the
// grids the module reads, the routing's link arrays and a loam soil.
class IrrigationWorld : public SubModelWorld {
public:
    IrrigationWorld(const std::vector<float>& cellCodes, const std::vector<int>& subbasins,
                    const std::vector<double>& rel, double area)
        : SubModelWorld(1, static_cast<int>(cellCodes.size()), std::vector<int>(cellCodes.size(), 1)) {
        SetSubbasins(subbasins, rel, area);
        // Cell codes arrive from index 0 but the grid row starts at column 1. The codes are
        // subbasin codes, not positions in the subbasin list.
        for (std::size_t c = 0; c < cellCodes.size(); ++c) zoneRows[1][c + 1] = cellCodes[c];
        for (const char* name : {"precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts", "SB_1_grid",
                                 "SBLOW_grid", "SBHIGH_grid", "root_depth1", "soil_types"})
            AddGrid(name, 0);
        Fill("soil_types", 1);
        // The pumping limit is set far above the amounts asked for, so it has no effect until a
        // test lowers it.
        Fill("Max_Pumping", 1000);
        soils = {soil_entry{}, test::LoamSoil()};
        // Entry 0 describes no soil; its Code is 1 with one soil behind it, in the way Build fills
        // the head of the type table.
        soils[0].Code = 1;
        // Subbasins are counted from 1, so the arrays need one more place than there are zones.
        const auto n = static_cast<std::size_t>(zones.count) + 1;
        for (auto* a : {&maxirrigData, &reservoirData}) a->assign(1, std::vector<float>(n, 0.0f));
        // The row vectors hold plain pointers into the data vectors, which must therefore not be
        // resized once this is done.
        maxirrigRows = {maxirrigData[0].data()};
        reservoirRows = {reservoirData[0].data()};
        targetData.assign(3, std::vector<int>(2 * n + 1, 0));
        targetRows = {targetData[0].data(), targetData[1].data(), targetData[2].data()};
        // A share of 1 everywhere leaves the amounts unscaled unless a test changes it.
        abfrelData.assign(2, std::vector<float>(n, 1.0f));
        abfrelRows = {abfrelData[0].data(), abfrelData[1].data()};
    }

    // An unknown name or a grid without data yields null. At and Fill use the result unchecked, so
    // they need a grid that has been added and not removed.
    float** Grid(const std::string& name) {
        for (MemoryGrid& g : grids)
            if (g.internal_name == name && g.data) return g.data;
        return nullptr;
    }
    float& At(const std::string& name, int col) { return Grid(name)[1][col]; }
    void Fill(const std::string& name, float v) {
        // Column 0 is filled too, although the cells start at 1; the row is 1 because this world
        // has a single one.
        for (int c = 0; c <= cols_; ++c) Grid(name)[1][c] = v;
    }
    void Remove(const std::string& name) {
        for (MemoryGrid& g : grids)
            if (g.internal_name == name) g = MemoryGrid();
    }
    // The soil columns: theta and geodetic heads [row][col][layer].
    void AddColumns(const std::vector<float>& theta, const std::vector<float>& geodetic, float level,
                    float distance) {
        // Every column gets its own copy of the profile, so water drawn from one cell cannot show
        // up in another.
        columnTheta.assign(U(cols_) + 1, theta);
        columnGeodetic.assign(U(cols_) + 1, geodetic);
        for (int c = 0; c <= cols_; ++c) {
            // The pointers are appended, and the rows below take the address of the finished list.
            // Call this once per world, since a second call would leave the pointers of the first
            // at the front.
            thetaCells.push_back(columnTheta[U(c)].data());
            geodeticCells.push_back(columnGeodetic[U(c)].data());
        }
        // Rows 0 and 1 point to the same cells, so row index 1 works without separate storage for
        // the unused row 0.
        thetaRows = {thetaCells.data(), thetaCells.data()};
        geodeticRows = {geodeticCells.data(), geodeticCells.data()};
        for (auto [name, rows] : {std::pair{"theta", thetaRows.data()}, std::pair{"geodetic_heads", geodeticRows.data()}}) {
            const int i = AddGrid(name, 0);
            grids[U(i)].layered = rows;
        }
        AddGrid("groundwater_level", level);
        AddGrid("groundwater_distance", distance);
    }

    std::unique_ptr<irrigationclass> Build(const ScratchDir& dir, int dt, const std::string& statistics = "gw.sta 0\nsw.sta 0\n") {
        const std::string path = dir.write("irrigation.cntrl", "[irrigation]\n1\n" + std::to_string(dt) + "\n" + statistics);
        out.str("");
        // The start value differs from 0, so a test that finds 0 knows that the constructor has
        // set it.
        error = -1;
        SubModelArgs a = Args("irrigation", path, &out);
        a.soil = soils.data();
        // The header entry goes in front at every call, so a world is meant for one Build: a
        // second would shift the types by another place.
        table.insert(table.begin(), irrigation_entry());
        table[0].code = static_cast<int>(table.size()) - 1;
        // The address is taken after the insertion, because inserting may move the table to new
        // storage.
        auto m = std::make_unique<irrigationclass>(&error, a, table.data());
        return m;
    }
    // Wired as the run object wires it, with the link arrays here.
    void Wire(irrigationclass& m, RiverflowRecord* riverflow = nullptr) {
        // The table may be null. The amounts are still applied then, but there is no flow record
        // to take the water from.
        m.SetRiverflowTable(riverflow);
        m.SetMaxIrrigation(maxirrigRows.data(), reservoirRows.data());
        m.SetRoutingTarget(targetRows.data());
        m.SetAbfrel(abfrelRows.data());
    }

    std::vector<irrigation_entry> table;  // types 1..n; entry 0 made by Build
    std::vector<soil_entry> soils;
    // The data vectors own the numbers and the row vectors beside them hold the pointers handed to
    // the module. Both have to outlive the module's steps.
    std::vector<std::vector<float>> maxirrigData, reservoirData, abfrelData;
    std::vector<float*> maxirrigRows, reservoirRows, abfrelRows;
    std::vector<std::vector<int>> targetData;
    std::vector<int*> targetRows;
    std::vector<std::vector<float>> columnTheta, columnGeodetic;
    std::vector<float*> thetaCells, geodeticCells;
    std::vector<float**> thetaRows, geodeticRows;
    std::ostringstream out;
    int error = -1;
};

TEST(IrrigationSetUp, StatisticsTitlesAndTheGridsItNeeds) {
    ScratchDir dir;
    // The control file names gw.sta and sw.sta without a directory, so the test moves into the
    // scratch directory to find them there.
    WorkingDirectory here(dir.path());
    IrrigationWorld w({1}, {1}, {1}, 1);
    w.table = {Type(1, 2)};
    auto m = w.Build(dir, 60, "gw.sta 2001\nsw.sta 2001\n");
    ASSERT_EQ(w.error, 0) << w.out.str();
    EXPECT_NE(test::ReadFile(dir.file("gw.sta")).find("irrigation water amount from groundwater [mm]_submodel:irrigation\n"),
              std::string::npos);
    // The two blanks before "surface" belong to the title, and the comparison depends on them.
    EXPECT_NE(test::ReadFile(dir.file("sw.sta")).find("irrigation water amount from  surface water [mm]_submodel:irrigation\n"),
              std::string::npos);
    // A search from position 0 that must return 0 checks how the text begins; the rest holds the
    // compile time and varies.
    EXPECT_EQ(w.out.str().rfind("initializing module irrigation\nfile irrigate, compiled at ", 0), 0u) << w.out.str();

    IrrigationWorld missing({1}, {1}, {1}, 1);
    // Taking away one required grid is enough to make the set-up end with error 33.
    missing.Remove("Max_Pumping");
    auto none = missing.Build(dir, 60);
    EXPECT_EQ(missing.error, 33) << missing.out.str();
}

TEST(IrrigationSetUp, WithoutTheRoutingItStops) {
    ScratchDir dir;
    IrrigationWorld w({1}, {1}, {1}, 1);
    auto m = w.Build(dir, 60);
    ASSERT_EQ(w.error, 0) << w.out.str();
    const std::string head = "if irrigation is modelled, also routing has to be modelled!";
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // Every setter gets a null where the routing's array belongs. The second case passes a valid
    // first array, so the check of the reservoir array is reached. Spelling, brackets and the
    // blank before the line break are part of the expected text.
    const std::vector<Case> cases = {
        {[&] { m->SetMaxIrrigation(nullptr, nullptr); }, head + "\n(Adress of array maxirrig[] is NULL\n"},
        {[&] { m->SetMaxIrrigation(w.maxirrigRows.data(), nullptr); },
         head + "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {[&] { m->SetRoutingTarget(nullptr); }, head + " \n(Adress of array routing-target is NULL)\n"},
        {[&] { m->SetAbfrel(nullptr); }, head + " \n(Adress of array abfrel is NULL)\n"},
    };
    for (const Case& c : cases) {
        // Messages are compared as a whole, so what the set-up or the previous case printed has to
        // go first.
        w.out.str("");
        EXPECT_EQ(test::ThrownCode(c.call), 60);
        EXPECT_EQ(w.out.str(), c.message);
    }
}

// Steps of a run with the soil model's clearing of the amounts and fresh
// precipitation of 1 mm before every step.
void Step(IrrigationWorld& w, irrigationclass& m, const test::StepDate& d) {
    w.Fill("irrigation_amounts", 0);
    // A known rain of 1 mm makes the irrigation visible as the amount above 1 in the precipitation
    // grid.
    w.Fill("precipitation", 1);
    m.RunTimeStep(d.hour, d.day, d.month, d.year);
}

TEST(IrrigationStep, DatedEventsOnTheirDayOnly) {
    ScratchDir dir;
    // Cells: type 1 in subbasin 5, type 1 in subbasin 0, not irrigated.
    IrrigationWorld w({5, 0, 5}, {0, 5}, {0.5, 0.5}, 3);
    // Two events fall on 5 May, and the expected amount shows that the first one, 20, is used and
    // they are not added up. The event of 1 June lies outside the 72 hours.
    w.table = {Type(1, 2, {{5, 5, 20}, {5, 5, 30}, {6, 1, 7}})};
    auto m = w.Build(dir, 60);
    ASSERT_EQ(w.error, 0) << w.out.str();
    w.Wire(*m);
    // Column 3 keeps code 0 and serves as the cell without irrigation, though it shares its
    // subbasin with column 1.
    w.At("irrigation_codes", 1) = w.At("irrigation_codes", 2) = 1;
    test::StepDate d(60);
    d.month = 5;
    d.day = 4;
    for (int k = 0; k < 72; ++k, d.Next()) {
        for (float& v : w.maxirrigData[0]) v = 100;  // the river can give it all
        Step(w, *m, d);
        // The daily amount is spread over the steps of the day: 20 mm become 20 * 60 / 1440 =
        // 0.8333 mm per hour.
        const double I = d.day == 5 && d.hour >= 1 ? 20.0 * 60 / 1440 : 0;
        for (int c : {1, 2}) {
            EXPECT_NEAR(w.At("irrigation_amounts", c), I, 1e-6) << d.day << " " << d.hour;
            // The sum is compared exactly, so the expected value is rounded to float at the same
            // places as the grids.
            EXPECT_EQ(w.At("precipitation", c), static_cast<float>(1 + static_cast<float>(I))) << c;
        }
        EXPECT_EQ(w.At("irrigation_amounts", 3), 0);
        EXPECT_EQ(w.At("precipitation", 3), 1);
    }
}

// Below the dry threshold the root zone is filled up to the wet one: (0.35 - 0.5 * 0.4) * 0.5 m =
// 0.075 m, or 75 mm in a daily step. An hourly step applies a twenty-fourth of it, 3.125 mm.
// Between the thresholds nothing is started.
TEST(IrrigationStep, SoilMoistureControlled) {
    struct Case {
        int dt;
        float s;
        double expected;
    };
    // theta_s 0.4: 0.5 is a content of 0.2, below the dry 0.25; 0.7 is 0.28.
    const Case cases[] = {{1440, 0.5f, 75}, {60, 0.5f, 3.125}, {1440, 0.7f, 0}, {60, 0.7f, 0}};
    for (const Case& c : cases) {
        ScratchDir dir;
        IrrigationWorld w({1}, {1}, {1}, 1);
        for (double& t : w.soils[1].theta_sat) t = 0.4;
        w.table = {Type(3, 2)};
        auto m = w.Build(dir, c.dt);
        ASSERT_EQ(w.error, 0) << w.out.str();
        w.Wire(*m);
        w.At("irrigation_codes", 1) = 1;
        w.At("SB_1_grid", 1) = c.s;
        w.At("SBLOW_grid", 1) = 0.25f;
        w.At("SBHIGH_grid", 1) = 0.35f;
        w.At("root_depth1", 1) = 0.5f;
        // The river can supply far more than 75 mm, so the result shows the demand of the soil
        // alone.
        w.maxirrigData[0][1] = 1000;
        test::StepDate d(c.dt);
        Step(w, *m, d);
        EXPECT_NEAR(w.At("irrigation_amounts", 1), c.expected, 1e-5) << c.dt << " " << c.s;
    }
    // An amount left from before (a cell the soil model does not compute)
    // stays while the soil is dry, and in short steps up to the wet threshold.
    EXPECT_EQ(SoilMoistureIrrigation(0.5, 0.4, 0.25, 0.35, 0.5, 60, 2.0), 2.0);
    // The last argument is the amount already there. A content of 0.28 lies between the
    // thresholds, so the short step carries the 2 mm on.
    EXPECT_EQ(SoilMoistureIrrigation(0.7, 0.4, 0.25, 0.35, 0.5, 60, 2.0), 2.0);
    EXPECT_EQ(SoilMoistureIrrigation(0.7, 0.4, 0.25, 0.35, 0.5, 1440, 2.0), 0.0);
    // 0.9 * 0.4 = 0.36 is above the wet threshold of 0.35, which ends the irrigation in short
    // steps as well.
    EXPECT_EQ(SoilMoistureIrrigation(0.9, 0.4, 0.25, 0.35, 0.5, 60, 2.0), 0.0);
}

// The loam column of the soil kernels: level 6, table at -0.9 m.
struct LoamColumn {
    std::vector<float> theta = std::vector<float>(test::kLoamLayers + 1, 0.0f);
    std::vector<float> geodetic = std::vector<float>(test::kLoamLayers + 1, 0.0f);
    LoamColumn() {
        // Entry 0 is a filler, since layers count from 1. Layer 6 contains the water table and is
        // partly filled; the layers below it are saturated.
        const float start[] = {0, 0.2545871f, 0.2639329f, 0.2860904f, 0.3222961f, 0.3754163f, 0.40f};
        for (int j = 1; j <= test::kLoamLayers; ++j) {
            theta[U(j)] = j <= 6 ? start[j] : static_cast<float>(test::kLoamSat);
            // The heights add up downwards from 0 at the surface, so each entry is the negative
            // depth of its layer's lower edge.
            geodetic[U(j)] = static_cast<float>(geodetic[U(j - 1)] - test::LoamThickness(j));
        }
    }
    double Water() const {
        double sum = 0;
        // Thickness in metres times water content gives metres of water, turned into millimetres
        // at the end.
        for (int j = 1; j <= test::kLoamLayers; ++j) sum += test::LoamThickness(j) * theta[U(j)];
        return 1000 * sum;
    }
};

TEST(IrrigationStep, GroundwaterLeavesTheSaturatedZone) {
    const soil_entry soil = test::LoamSoil();
    // This is the water a saturated layer gives up when the table falls through it: saturation
    // less the content at a suction of 3.45, about 0.267 of the volume.
    const double drainable = test::kLoamSat - test::LoamTheta(3.45);
    EXPECT_NEAR(drainable, test::kLoamSat - 0.1632712, 1e-7);
    {
        LoamColumn col;
        float level = 6, distance = -0.9f;
        const double before = col.Water();
        // Level and distance are changed by the call along with the water contents. The return
        // value is what was really drawn, which can be less than the 2 mm asked for.
        const double drawn = DrawFromGroundwater(soil, col.theta.data(), col.geodetic.data(), level, distance, 2);
        EXPECT_NEAR(drawn, 2, 1e-4);
        EXPECT_NEAR(before - col.Water(), drawn, 1e-9);
        // Taking 2 mm from pores that yield 0.2667 lowers the table by 0.002 / 0.2667 = 0.0075 m.
        EXPECT_NEAR(distance, -0.9 - 0.002 / drainable, 1e-6);
        EXPECT_NEAR(distance, -0.9074982, 1e-6);
        // The water leaves layer 6, where the table stands: 2 mm out of 0.2 m lower its content by
        // 0.01, from 0.40 to 0.39.
        EXPECT_NEAR(col.theta[6], 0.39, 1e-6);
        EXPECT_EQ(level, 6);
    }
    {
        // More than the column holds: it drains to the bottom, and what it gave is booked.
        LoamColumn col;
        float level = 6, distance = -0.9f;
        const double before = col.Water();
        const double drawn = DrawFromGroundwater(soil, col.theta.data(), col.geodetic.data(), level, distance, 1e4);
        // Above the bottom lie 0.1 m of layer 6 below the table and four full layers of 0.2 m.
        // These 0.9 m yield about 240 mm of the 10000 asked for.
        EXPECT_NEAR(drawn, 1000 * (0.1 + 0.2 * 4) * drainable, 1e-3);
        EXPECT_NEAR(before - col.Water(), drawn, 1e-9);
        EXPECT_EQ(level, 10);
    }

    // In the module: the pumping limit first, then the column.
    ScratchDir dir;
    IrrigationWorld w({1}, {1}, {1}, 1);
    LoamColumn col;
    w.AddColumns(col.theta, col.geodetic, 6, -0.9f);
    // Origin 1 draws from the groundwater, where the other tests use 2 for surface water.
    w.table = {Type(3, 1)};
    for (double& t : w.soils[1].theta_sat) t = 0.4;
    auto m = w.Build(dir, 60);
    ASSERT_EQ(w.error, 0) << w.out.str();
    w.Wire(*m);
    w.At("irrigation_codes", 1) = 1;
    w.At("SB_1_grid", 1) = 0.5f;
    w.At("SBLOW_grid", 1) = 0.25f;
    w.At("SBHIGH_grid", 1) = 0.35f;
    w.At("root_depth1", 1) = 0.5f;
    // The dry soil asks for 3.125 mm in the hour, so this limit of 2 mm decides the amount.
    w.At("Max_Pumping", 1) = 2;
    // A fresh column has the same contents as the one copied into the world and gives the water
    // before the step.
    LoamColumn same;
    const double before = same.Water();
    Step(w, *m, test::StepDate(60));
    const float I = w.At("irrigation_amounts", 1);
    EXPECT_NEAR(I, 2, 1e-4);
    double after = 0;
    // The sum is taken over the world's own copy of cell 1, the storage the module was given and
    // has changed.
    for (int j = 1; j <= test::kLoamLayers; ++j) after += 1000 * test::LoamThickness(j) * w.columnTheta[1][U(j)];
    EXPECT_NEAR(before - after, I, 1e-5);
    EXPECT_FLOAT_EQ(w.At("precipitation", 1), 1 + I);
}

// Two subbasins of a 100 km2 basin, 1 (0.75) draining into routed subbasin
// 2 (0.25); one surface-water cell in 2 asks for 2 mm in a daily step.
struct RiverWorld {
    ScratchDir dir;
    IrrigationWorld w{{2}, {1, 2}, {0.75, 0.25}, 100};
    // Declared after the world, the module is destroyed before the grids and arrays it was handed.
    std::unique_ptr<irrigationclass> m;
    std::vector<RiverflowRecord> records = std::vector<RiverflowRecord>(3);

    // The flag chooses between wiring the flow records and passing null, with everything else the
    // same.
    explicit RiverWorld(bool table, double flow) {
        w.table = {Type(1, 2, {{1, 1, 2}})};
        m = w.Build(dir, 1440);
        w.At("irrigation_codes", 1) = 1;
        w.targetData[1][1] = 2;  // 1 flows through the channel of TG 2
        records[2].routing_tg = 1;
        records[2].channel_area = 100;
        records[2].flowm3s = flow;
        w.Wire(*m, table ? records.data() : nullptr);
    }
    void Run() {
        // The river's limit is set well above the 2 mm asked for, so the flow record is what the
        // cases test.
        w.maxirrigData[0][2] = 50;
        test::StepDate d(1440);
        d.hour = 24;
        d.day = 1;
        Step(w, *m, d);
    }
};

TEST(IrrigationStep, WithdrawalsFromTheRiver) {
    {
        RiverWorld r(true, 5);
        ASSERT_EQ(r.w.error, 0) << r.w.out.str();
        r.Run();
        // 2 mm over 25 km2 in a day.
        const double once = 2.0 * 100 * 0.25 / (1440 * 0.06);
        EXPECT_NEAR(once, 0.578704, 1e-6);
        EXPECT_NEAR(r.records[2].flowm3s, 5 - once, 1e-9);
        // The depth in the record must follow the reduced flow: 4.4213 m3/s over 100 km2 make
        // about 3.82 mm a day.
        EXPECT_NEAR(r.records[2].flow_mm[0], r.records[2].flowm3s / 100 * 1440 * 0.06, 1e-9);
        EXPECT_NEAR(r.w.At("irrigation_amounts", 1), 2, 1e-6);
    }
    {
        // The flow of 0.5 is smaller than the withdrawal of 0.5787, so flow and depth end at 0 and
        // do not turn negative.
        RiverWorld r(true, 0.5);
        r.Run();
        EXPECT_EQ(r.records[2].flowm3s, 0);
        EXPECT_EQ(r.records[2].flow_mm[0], 0);
    }
    {
        // Without the table the record keeps its 5 m3/s, while the cell still receives its 2 mm.
        RiverWorld r(false, 5);
        r.Run();
        EXPECT_EQ(r.records[2].flowm3s, 5);
        EXPECT_NEAR(r.w.At("irrigation_amounts", 1), 2, 1e-6);
    }
}

TEST(IrrigationStep, ShortStepsGiveWhatTheSourcesHave) {
    EXPECT_EQ(ShortStepFactor(0, 0.5, 2), 0.5);   // no reservoir
    EXPECT_EQ(ShortStepFactor(2, 1, 2), 1.0);     // 10 stored, 2 asked
    EXPECT_EQ(ShortStepFactor(2, 0.5, 4), 0.75);  // 2 stored, 4 asked
    // With nothing asked for the factor is 1, so a demand of 0 leads to no division.
    EXPECT_EQ(ShortStepFactor(0, 0.5, 0), 1.0);

    struct Case {
        float river, reservoir;
        double applied, reservoirTaken;
    };
    // 4 mm asked in subbasin 2.
    const Case cases[] = {{2, 0, 2, 0}, {0, 10, 4, 4}, {1, 2, 3, 2}, {100, 0, 4, 0}};
    // The river is used first and the reservoir covers the rest. In the third case 1 mm comes from
    // the river and 2 mm from the reservoir, so 3 of the 4 mm are applied. The second takes 4 of
    // the 10 mm stored.
    for (const Case& c : cases) {
        ScratchDir dir;
        IrrigationWorld w({2}, {1, 2}, {0.75, 0.25}, 100);
        w.table = {Type(1, 2, {{1, 1, 4}})};
        auto m = w.Build(dir, 1440);
        w.Wire(*m);
        w.At("irrigation_codes", 1) = 1;
        w.maxirrigData[0][2] = c.river;
        w.reservoirData[0][2] = c.reservoir;
        test::StepDate d(1440);
        Step(w, *m, d);
        EXPECT_NEAR(w.At("irrigation_amounts", 1), c.applied, 1e-6) << c.river << " " << c.reservoir;
        // The array has two roles: before the step it holds what the reservoir can give,
        // afterwards what was taken from it.
        EXPECT_NEAR(w.reservoirData[0][2], c.reservoirTaken, 1e-6);
        // The quotient of the two sums gives the applied depth, so the demand record has been cut
        // along with the cells and no longer shows the 4 mm asked for.
        EXPECT_NEAR(m->GetSurfaceWaterDemand()[2].cell_count / m->GetSurfaceWaterDemand()[2].weight_sum2, c.applied,
                    1e-6);
    }
}

}  // namespace
}  // namespace tamsel
