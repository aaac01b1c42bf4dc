// The soil model's post-initialisation: flow-time zones, exchange arrays,
// the initial total runoff and the storage-content section.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "soil/soil_state.h"
#include "tests/soil/soil_world.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SoilSection;
using test::SoilWorld;

SoilSection Section(const ScratchDir& dir) {
    SoilSection s;
    // The trailing slash is needed because file names are appended directly to pointDir.
    s.pointDir = dir.path().string() + "/";
    return s;
}

// error starts at -1, so a result of 0 shows that PostInit really set it and did not just leave it
// alone.
int PostInit(SoilWorld& w, unsatzonmodellklasse& m, int tracers = 0) {
    int error = -1;
    m.PostInit(&error, tracers, nullptr, w.stats.data(), kStatisticsTableSize);
    return error;
}

// The state files read with codes 1 and 3.
void WriteStateFiles(const SoilWorld& w, const ScratchDir& dir) {
    for (const char* stack : {"grid4.asc", "grid5.asc", "grid6.asc"})
        w.WriteStack(dir, stack, 10, [](int, int, int) { return 0.3f; });
    for (const char* grid : {"grid8.asc", "grid9.asc", "grid11.asc", "grid17.asc"})
        w.WriteGrid(dir, grid, [](int, int) { return 2.0f; });
    // Replaces the 2.0 the loop has just written, so it has to stay after the loop. grid8.asc is
    // the groundwater distance, which is negative below the surface.
    w.WriteGrid(dir, "grid8.asc", [](int, int) { return -1.0f; });
}

// The zone is the flow time divided by the time step, rounded up, and at least 1. With 30 minutes,
// 3601 s is just over two steps and falls in zone 3, and 7000 s in zone 4, which leaves zone 2
// empty with share 0. rel is a zone's share of the subbasin's weight. relCellSum is the weight of
// that zone and all later ones: weights 2, 1, 1 in zones 1 to 3 give 4, 2, 1.
TEST(SoilFlowTimes, ZonesSharesAndThePreFill) {
    const struct {
        const char* name;
        std::vector<float> seconds;
        std::vector<float> weights;
        int step;
        std::vector<float> zones;
        int maxzeit;
        std::vector<double> rel, relCellSum;
        std::string log;
    } cases[] = {
        {"60 minutes", {1800, 3601, 7000}, {1, 1, 1}, 60, {1, 2, 2}, 2, {1.0 / 3, 2.0 / 3}, {3, 2},
         "Fliesszeitverteilung:\nTG\t   1\t(  2\tZonen):\t0.333\t0.667\n"},
        {"30 minutes", {1800, 3601, 7000}, {1, 1, 1}, 30, {1, 3, 4}, 4, {1.0 / 3, 0, 1.0 / 3, 1.0 / 3}, {3, 2, 2, 1},
         "Fliesszeitverteilung:\nTG\t   1\t(  4\tZonen):\t0.333\t0.000\t0.333\t0.333\n"},
        {"weights 2, 1, 1", {3600, 7200, 10800}, {2, 1, 1}, 60, {1, 2, 3}, 3, {0.5, 0.25, 0.25}, {4, 2, 1},
         "TG\t   1\t(  3\tZonen):\t0.500\t0.250\t0.250\n"},
        {"0 s is zone 1", {0, 3600, 3600}, {1, 1, 1}, 60, {1, 1, 1}, 1, {1}, {3}, "(  1\tZonen):\t1.000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        SoilWorld w(1, 3, {1, 1, 1}, {1, 1, 1});
        w.AddStandIns();
        w.AddGrid("RelCellArea", 1);
        w.AddGrid("flow_times", 0);
        for (int col = 1; col <= 3; ++col) {
            w.Grid("flow_times")[1][col] = c.seconds[static_cast<std::size_t>(col - 1)];
            w.Grid("RelCellArea")[1][col] = c.weights[static_cast<std::size_t>(col - 1)];
        }
        std::string text = Section(dir).Text();
        // Overwrites just the two characters of the 60 in the section text, so the search string
        // must match the layout that Text() produces.
        text.replace(text.find("60   time step"), 2, std::to_string(c.step));
        auto m = w.Build(dir, text);
        ASSERT_EQ(w.error, 0) << w.out.str();
        ASSERT_EQ(PostInit(w, *m), 0) << w.out.str();
        // PostInit replaces the seconds in the grid by zone numbers, so the input values are gone
        // afterwards.
        for (int col = 1; col <= 3; ++col)
            EXPECT_EQ(w.Grid("flow_times")[1][col], c.zones[static_cast<std::size_t>(col - 1)]) << col;
        EXPECT_EQ(m->GetMaxzeit()[1], static_cast<float>(c.maxzeit));
        // Direct runoff and interflow each have their own set, and both must start with the same
        // zones. The indices are 0 for the runoff itself and then the subbasin.
        for (FlowTimeZoneSet* set : {&m->FlowTimeZonesQD(), &m->FlowTimeZonesQI()}) {
            const std::vector<FlowTimeZone>& zones = (*set)[0][1];
            // Zones count from 1, so the vector has one unused entry at index 0.
            ASSERT_EQ(zones.size(), static_cast<std::size_t>(c.maxzeit) + 1);
            for (int l = 1; l <= c.maxzeit; ++l) {
                const FlowTimeZone& z = zones[static_cast<std::size_t>(l)];
                EXPECT_NEAR(z.rel, c.rel[static_cast<std::size_t>(l - 1)], 1e-12) << l;
                // Exact comparison works because the weights are small whole numbers, whose sums a
                // double holds without rounding.
                EXPECT_EQ(z.RelCellSum, c.relCellSum[static_cast<std::size_t>(l - 1)]) << l;
                EXPECT_EQ(z.zonenwert, l);
                EXPECT_EQ(z.n, 0);
                EXPECT_EQ(z.sx, 0);
            }
        }
        const std::string log = test::ReadFile(dir.file("modell.log"));
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_NE(w.out.str().find("looking for longest flow travel time\n.\n"), std::string::npos);
        m->FreeMemory();
    }
}

// With no flow_times grid each subbasin gets a single zone holding the whole share. RelCellSum
// stays 0 here, whereas a grid with all cells in zone 1 gives their summed weight, 3 in the last
// case above.
TEST(SoilFlowTimes, WithoutTheGridEveryCellIsInZoneOne) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w(1, 2, {1, 1}, {1, 2});
    w.AddStandIns();
    SoilSection s = Section(dir);
    s.block = "1 2\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n";
    auto m = w.Build(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    ASSERT_EQ(PostInit(w, *m), 0) << w.out.str();
    for (int j = 1; j <= 2; ++j) {
        EXPECT_EQ(m->GetMaxzeit()[static_cast<std::size_t>(j)], 1.0f);
        const FlowTimeZone& z = m->FlowTimeZonesQI()[0][static_cast<std::size_t>(j)][1];
        EXPECT_EQ(z.rel, 1.0);
        EXPECT_EQ(z.RelCellSum, 0.0);
    }
    EXPECT_NE(test::ReadFile(dir.file("modell.log"))
                  .find("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n"),
              std::string::npos);
    m->FreeMemory();
}

// Build accepts all of these grids; the faults surface in PostInit. With a 60 minute step, 4000 s
// and 7000 s both fall in zone 2, so zone 1 is empty and the code is 61. Negative values give code
// 6 and a message with the cell, and nodata is reported the same way as its plain value of -9999.
TEST(SoilFlowTimes, Faults) {
    const struct {
        const char* name;
        float first, second;
        int code;
        const char* message;
    } cases[] = {
        {"an empty first zone", 4000, 7000, 61,
         "Error in flow-travel-time grid: the first time zone of subbasin 1 has no cells!\n"},
        {"a negative flow time", 3600, -5, 6,
         "error in flow-travel-time grid flow_times.asc: cell row 1, column 2 holds -5 s; flow times must be 0 s or "
         "more\n"},
        {"nodata", -9999, 3600, 6, "cell row 1, column 1 holds -9999 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        test::WorkingDirectory here(dir.path());
        SoilWorld w(1, 2, {1, 1}, {1, 1});
        w.AddStandIns();
        w.AddGrid("flow_times", 0);
        w.Grid("flow_times")[1][1] = c.first;
        w.Grid("flow_times")[1][2] = c.second;
        auto m = w.Build(dir, Section(dir).Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        EXPECT_EQ(PostInit(w, *m), c.code);
        EXPECT_NE(w.out.str().find(c.message), std::string::npos) << w.out.str();
        m->FreeMemory();
    }
}

// Two cells of subbasin 1 with weights 1 and 3 and tables at ln 0.2 and
// ln 0.6 m: with Q0 10 mm and a recession of 1 m the base flows are 2 and
// 6 mm, their weighted mean 5.
struct BaseflowWorld {
    // dir comes first because here and the model's files depend on it. Destruction runs backwards:
    // model, world, working directory and last the scratch directory.
    ScratchDir dir;
    std::unique_ptr<test::WorkingDirectory> here;
    SoilWorld w{1, 2, {1, 1}, {1, 1}};
    std::unique_ptr<unsatzonmodellklasse> m;

    explicit BaseflowWorld(const char* kelsqlat, float first = std::log(0.2f), float second = std::log(0.6f)) {
        here = std::make_unique<test::WorkingDirectory>(dir.path());
        w.AddStandIns();
        w.AddGrid("RelCellArea", 1);
        // AddGrid filled the weights with 1, so only the second cell needs its 3.
        w.Grid("RelCellArea")[1][2] = 3;
        w.WriteGrid(dir, "grid8.asc", [&](int, int c) { return c == 1 ? first : second; });
        SoilSection s = Section(dir);
        s.readCode = 2;
        // kelsqlat is the fifth line of the block, the recession constant in metres, and the 10
        // after it is Q0. It is passed as text so that a test can also set 0.
        s.block = std::string("1\n0.5\n1\n0\n") + kelsqlat + "\n10\n0.2\n";
        m = w.Build(dir, s.Text());
    }
    ~BaseflowWorld() { m->FreeMemory(); }
};

// The base flow of a cell is Q0 x exp(distance / recession constant): 10 x exp(ln 0.2) = 2 mm and
// 10 x exp(ln 0.6) = 6 mm. Qg then weights them by RelCellArea, (1 x 2 + 3 x 6) / 4 = 5.
TEST(SoilInitialRunoff, WeightedMeanBaseFlowOfTheGroundwaterTable) {
    BaseflowWorld b("1");
    ASSERT_EQ(b.w.error, 0) << b.w.out.str();
    ASSERT_EQ(PostInit(b.w, *b.m), 0) << b.w.out.str();
    RunoffArrays qg = b.m->GetQg();
    EXPECT_NEAR(qg[0][1], (1 * 2 + 3 * 6) / 4.0, 1e-5);
    EXPECT_EQ(qg[0][0], 0.0f);
    EXPECT_NEAR(b.w.Grid("baseflow")[1][1], 2, 1e-5);
    EXPECT_NEAR(b.w.Grid("baseflow")[1][2], 6, 1e-5);
    // _oldDELTAGW_ holds the same flow as a rate in m/s. 1 mm per hour is 0.001 m in 3600 s, hence
    // the division by 3.6e6.
    EXPECT_NEAR(b.w.Grid("_oldDELTAGW_")[1][1], 2 / 3.6e6, 1e-11);
    EXPECT_NEAR(b.w.Grid("_oldDELTAGW_")[1][2], 6 / 3.6e6, 1e-11);
    EXPECT_EQ(b.m->GetRiverflowTable(), nullptr);
    for (RunoffArrays a : {b.m->GetQD(), b.m->GetQI(), b.m->GetQBb(), b.m->GetQDd(), b.m->GetQIi()})
        EXPECT_EQ(a[0][1], 0.0f);
    // From here on the zone table holds only codes and relative areas.
    const ZoneTable& zones = *b.m->GetZoneTable();
    // The sums used for the weighted means must be back at zero once PostInit is done, while the
    // code stays.
    EXPECT_EQ(zones.zones[1].cell_count, 0);
    EXPECT_EQ(zones.zones[1].weight_sum, 0);
    EXPECT_EQ(zones.zones[1].weight_sum2, 0);
    EXPECT_EQ(zones.zones[1].code, 1);
}

// At the surface the exponent would be 0 x infinity, which is NaN, so BaseflowOfTable has to treat
// that case on its own and return Q0. Below the surface the exponent is minus infinity and the
// flow 0. The mean is then (1 x 10 + 3 x 0) / 4 = 2.5.
TEST(SoilInitialRunoff, RecessionConstantZero) {
    // 1 / 0 is kept infinite: Q0 with the table at the surface, none below.
    BaseflowWorld b("0", 0.0f, -0.5f);
    ASSERT_EQ(b.w.error, 0) << b.w.out.str();
    ASSERT_EQ(PostInit(b.w, *b.m), 0) << b.w.out.str();
    EXPECT_EQ(b.w.Grid("baseflow")[1][1], 10.0f);
    EXPECT_EQ(b.w.Grid("baseflow")[1][2], 0.0f);
    EXPECT_FLOAT_EQ(b.m->GetQg()[0][1], 10.0f / 4);
    const struct {
        float q0, distance, reciprocal, expected;
    } cases[] = {{10, 0, INFINITY, 10}, {10, -0.01f, INFINITY, 0}, {10, -3, 0, 10}, {4, -2, 0.5f, 4 * std::exp(-1.0f)}};
    // The third argument is the reciprocal of the recession constant. A reciprocal of 0 makes the
    // flow independent of depth, so 10 stays 10 at -3 m; 4 at -2 m with 0.5 gives 4 x exp(-1),
    // about 1.47.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(BaseflowOfTable(c.q0, c.distance, c.reciprocal), c.expected);
}

TEST(SoilInitialRunoff, WithTheGroundwaterModuleTheBaseFlowGridIsTheRate) {
    BaseflowWorld b("1");
    ASSERT_EQ(b.w.error, 0) << b.w.out.str();
    for (const char* g : {"aquifer_thickness_1", "gw_storage_coeff_1"}) b.w.AddGrid(g, 1);
    // With the groundwater module on, the baseflow grid is input in m/s and not derived from the
    // table. PostInit converts it to mm for Qg, again 5, but must leave the grid itself as the
    // rate.
    b.w.Grid("baseflow")[1][1] = static_cast<float>(2 / 3.6e6);
    b.w.Grid("baseflow")[1][2] = static_cast<float>(6 / 3.6e6);
    // Set after Build and before PostInit, which is where the groundwater links are looked up and
    // the river grids created.
    b.m->GroundwaterOn = 1;
    // Remembers the first free grid slot, so that NamesFrom lists only the grids PostInit adds.
    const int free = b.w.FirstFree();
    ASSERT_EQ(PostInit(b.w, *b.m), 0) << b.w.out.str();
    EXPECT_NEAR(b.m->GetQg()[0][1], 5, 1e-5);
    EXPECT_FLOAT_EQ(b.w.Grid("_oldDELTAGW_")[1][2], static_cast<float>(6 / 3.6e6));
    EXPECT_FLOAT_EQ(b.w.Grid("baseflow")[1][2], static_cast<float>(6 / 3.6e6));
    EXPECT_EQ(b.w.NamesFrom(free), (std::vector<std::string>{"_river_infiltration_", "_river_exfiltration_"}));
    RiverflowRecord* rivers = b.m->GetRiverflowTable();
    ASSERT_NE(rivers, nullptr);
    EXPECT_EQ(rivers[1].flowm3s, 0);
    EXPECT_NE(b.m->GetStatistics(unsatzonmodellklasse::kGWIN), nullptr);
    EXPECT_NE(b.m->GetStatistics(unsatzonmodellklasse::kGWEX), nullptr);
}

// Both the aquifer thickness and the storage coefficient must be linked; the thickness alone still
// ends in code 33.
TEST(SoilInitialRunoff, GroundwaterLinksThatAreMissing) {
    for (const char* present : {"", "aquifer_thickness_1"}) {
        SCOPED_TRACE(present);
        BaseflowWorld b("1");
        if (*present) b.w.AddGrid(present, 1);
        b.m->GroundwaterOn = 1;
        EXPECT_EQ(PostInit(b.w, *b.m), 33);
    }
}

TEST(SoilExchange, GettersBeforeThePostInitialisation) {
    ScratchDir dir;
    test::WorkingDirectory here(dir.path());
    SoilWorld w(1, 1, {1}, {1});
    w.AddStandIns();
    auto m = w.Build(dir, Section(dir).Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    const struct {
        const char* name;
        RunoffArrays (unsatzonmodellklasse::*get)();
    } getters[] = {{"Qg", &unsatzonmodellklasse::GetQg},
                   {"QD", &unsatzonmodellklasse::GetQD},
                   {"QI", &unsatzonmodellklasse::GetQI},
                   {"QBb", &unsatzonmodellklasse::GetQBb}};
    for (const auto& g : getters) {
        // The output is compared as a whole, so the text of the previous getter has to be cleared
        // first.
        w.out.str("");
        EXPECT_EQ(test::ThrownCode([&] { ((*m).*g.get)(); }), 57);
        EXPECT_EQ(w.out.str(), std::string(g.name) +
                                   " not initialized (may be, tracer module not linked? -> programmers error!)\n");
    }
    EXPECT_EQ(PostInit(w, *m, 0), 0);
    // The same getter that threw 57 now returns an array, even with no tracers.
    EXPECT_NE(m->GetQg(), nullptr);
    m->FreeMemory();
}

// Two subbasins, codes 1 and 5, without flow times.
struct StorageWorld {
    ScratchDir dir;
    std::unique_ptr<test::WorkingDirectory> here;
    SoilWorld w{1, 2, {1, 1}, {1, 5}};
    std::unique_ptr<unsatzonmodellklasse> m;

    // The parameters are given per subbasin as text, with kelsqd in hours and kelsqlat in metres.
    // The storage section holds them converted, as 120 minutes and as the reciprocal 0.25.
    StorageWorld(int readCode, const std::string& storage, const char* kelsqd = "2 2", const char* kelsqlat = "4 4") {
        here = std::make_unique<test::WorkingDirectory>(dir.path());
        w.AddStandIns();
        // Must precede Build, because with readCode 1 the model reads its start state from these
        // files.
        WriteStateFiles(w, dir);
        if (!storage.empty()) dir.write("storage.ini", storage);
        SoilSection s = Section(dir);
        s.readCode = readCode;
        s.storageFile = dir.file("storage.ini");
        s.block = std::string("1 5\n") + kelsqd + "\n4 4\n0.5 0.5\n" + kelsqlat + "\n2 2\n0.3 0.3\n";
        m = w.Build(dir, s.Text());
    }
    // Some tests release the model themselves, so FreeMemory runs twice there and has to accept
    // that. It must not throw from here either, as an exception leaving a destructor ends the
    // program.
    ~StorageWorld() { m->FreeMemory(); }
};

// The exact text written for the default StorageWorld, labels included, and also the input of the
// reading tests. The zone lines carry the index of the subbasin, 1 and 2, not its code, 1 and 5. A
// change to the written format has to be made here too.
const char* const kSection =
    "[unsatzon_model]\n"
    "2 (number of subasins)\n"
    "1\t5\t(code)\n"
    "120 120 (kelsqd in min)\n"
    "240 240 (kelsqi in min)\n"
    "0.5 0.5 (drainage density)\n"
    "0.25 0.25 (inverse recession constant for baseflow [needed when using no groundwater model])\n"
    "2 2 (max. baseflow [needed when using no groundwater model])\n"
    "0.3 0.3 (surface runoff fraction of snowmelt)\n"
    "0 (number of tracers)\n"
    "0 (0=runoff, 1...9 = tracers)\n"
    "1 1 (zone 1 and maxzeit)\n"
    "0 0 0 1 0 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "0 0 0 1 0 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "0 (QDd[0][1])\n"
    "0 (QIi[0][1])\n"
    "2 1 (zone 2 and maxzeit)\n"
    "0 0 0 1 0 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "0 0 0 1 0 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
    "0 (QDd[0][2])\n"
    "0 (QIi[0][2])\n"
    "\n";

TEST(SoilStorageFile, TheSectionIsAppendedAtTheEndOfAnInitialisedRun) {
    std::string written;
    {
        StorageWorld s(0, "[routing_model]\nrouting section\n");
        ASSERT_EQ(s.w.error, 0) << s.w.out.str();
        ASSERT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
        // FreeMemory writes the section only for a run marked as initialised; the next block shows
        // that otherwise no file appears.
        s.m->SetInitialized(1);
        s.m->FreeMemory();
        written = test::ReadFile(s.dir.file("storage.ini"));
        // The routing section already in the file must survive unchanged, with the new section
        // after it.
        EXPECT_EQ(written, std::string("[routing_model]\nrouting section\n") + kSection);
    }
    {
        // Not initialised: the file stays as it is.
        StorageWorld s(0, "");
        ASSERT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
        s.m->FreeMemory();
        EXPECT_FALSE(std::filesystem::exists(s.dir.file("storage.ini")));
    }
    {
        // A file that cannot be appended to; everything is released all the same.
        StorageWorld s(0, "");
        // A directory under the file's name makes opening it fail.
        std::filesystem::create_directory(s.dir.file("storage.ini"));
        ASSERT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
        s.m->SetInitialized(1);
        EXPECT_EQ(test::ThrownCode([&] { s.m->FreeMemory(); }), 61);
        EXPECT_NE(s.w.out.str().find("error opening storage content file " + s.dir.file("storage.ini") + "\n"),
                  std::string::npos);
        // The grids must be gone although FreeMemory threw, so the release may not be skipped when
        // the write fails.
        EXPECT_EQ(s.w.Find("theta"), 0);
    }
}

TEST(SoilStorageFile, ZonesAndLinearStoragesAreReadBack) {
    std::string saved;
    {
        StorageWorld s(0, "");
        ASSERT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
        // The values are changed after PostInit so that they differ from the initial ones and can
        // only reach the second run through the file.
        s.m->GetQDd()[0][1] = 1.234567f;
        s.m->GetQIi()[0][2] = 0.000123456f;
        FlowTimeZone& z = s.m->FlowTimeZonesQD()[0][2][1];
        // In field order: n, sx, zonenwert, rel, RelCellSum.
        z = {1.5, 2.25, 1, 0.125, 3.0 / 7};
        s.m->FlowTimeZonesQI()[0][1][1].sx = 1e-7;
        s.m->SetInitialized(1);
        s.m->FreeMemory();
        saved = test::ReadFile(s.dir.file("storage.ini"));
    }
    // Two runs appended without the routing: the later section counts.
    std::string older = kSection;
    // The older section gets 9 for QDd of subbasin 1. Reading the first section instead of the
    // last would return that 9 and not 1.23457.
    older.replace(older.find("0 (QDd[0][1])"), 1, "9");
    StorageWorld s(1, older + saved);
    ASSERT_EQ(s.w.error, 0) << s.w.out.str();
    ASSERT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
    // The file keeps six significant digits, so 1.234567 comes back as 1.23457 and 3/7 as
    // 0.428571. Values with a short decimal form, such as 2.25 or 1e-7, return exactly.
    EXPECT_NEAR(s.m->GetQDd()[0][1], 1.23457, 1e-6);
    EXPECT_NEAR(s.m->GetQIi()[0][2], 0.000123456, 1e-10);
    const FlowTimeZone& z = s.m->FlowTimeZonesQD()[0][2][1];
    EXPECT_EQ(z.n, 1.5);
    EXPECT_EQ(z.sx, 2.25);
    EXPECT_EQ(z.zonenwert, 1);
    EXPECT_EQ(z.rel, 0.125);
    EXPECT_NEAR(z.RelCellSum, 3.0 / 7, 1e-6);
    EXPECT_EQ(s.m->FlowTimeZonesQI()[0][1][1].sx, 1e-7);
}

TEST(SoilStorageFile, DifferencesStopTheRun) {
    // Changes the first occurrence in the expected section. The text searched for must exist
    // there, as replace throws on a position that was not found.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = kSection;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Code 71 stands for a section that is absent or disagrees with the control file, 61 for a
    // file that cannot be opened. Values are compared after conversion, so kelsqd 2.02 h is
    // reported as 121.2 minutes against 120. A stored 120.0005 still passes.
    const struct {
        const char* name;
        std::string file;
        const char* kelsqd;
        int code;
        std::string message;
    } cases[] = {
        {"kelsqd 2.02 h", kSection, "2.02 2", 71,
         "error in storage file content reading m:\nvalue in actual control is:   121.2\nbut value in storage file "
         "is: 120\nTamsel throws...\n"},
        {"no section", "[routing_model]\n1\n", "2 2", 71, "error locking for the section [unsatzon_model] in "},
        {"no file", "", "2 2", 61, "error opening storage content file "},
        {"a subbasin code", replaced("1\t5\t(code)", "1\t6\t(code)"), "2 2", 71,
         "reading subbasin code:\nvalue in actual control is:   5\nbut value in storage file is: 6\n"},
        {"the subbasin count", replaced("2 (number of subasins)", "3 (number of subasins)"), "2 2", 71,
         "reading number of subbasins:\nvalue in actual control is:   2\n"},
        {"the tracer count", replaced("0 (number of tracers)", "1 (number of tracers)"), "2 2", 71,
         "reading number of tracers:\n"},
        {"a zone count", replaced("2 1 (zone 2", "2 3 (zone 2"), "2 2", 71,
         "reading maxzeit of actual subbasin:\nvalue in actual control is:   1\nbut value in storage file is: 3\n"},
        {"a short zone record", replaced("0 0 0 1 0 (zoneFZT_QI", "0 0 0 (zoneFZT_QI"), "2 2", 71,
         "reading number of fields for zonal statistics QI:\nvalue in actual control is:   5\nbut value in storage "
         "file is: 3\n"},
        {"a parameter without its number", replaced("0.3 0.3 (surface", "0.3 (surface"), "2 2", 71,
         "reading SR_Anteil:\nvalue in actual control is:   0.3\nbut the storage file holds no number there\n"},
        {"a stored 0 against 0.5", replaced("0.5 0.5 (drainage", "0.5 0 (drainage"), "2 2", 71,
         "reading flussdichte:\nvalue in actual control is:   0.5\nbut value in storage file is: 0\n"},
        {"a stored nan", replaced("2 2 (max.", "2 nan (max."), "2 2", 71, "reading Q0:\n"},
        {"within the tolerance", replaced("120 120 (kelsqd", "120.0005 120 (kelsqd"), "2 2", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageWorld s(1, c.file, c.kelsqd);
        ASSERT_EQ(s.w.error, 0) << s.w.out.str();
        EXPECT_EQ(PostInit(s.w, *s.m), c.code);
        EXPECT_NE(s.w.out.str().find(c.message), std::string::npos) << s.w.out.str();
    }
}

// A recession constant of 0 has an infinite reciprocal, which is written as inf. The reader must
// take that text as a number and the comparison must accept infinity against infinity, or such a
// run could not be continued.
TEST(SoilStorageFile, ARecessionConstantOfZeroIsReadBack) {
    std::string saved;
    {
        StorageWorld s(0, "", "2 2", "0 4");
        ASSERT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
        s.m->SetInitialized(1);
        s.m->FreeMemory();
        saved = test::ReadFile(s.dir.file("storage.ini"));
    }
    // The leading newline ties inf to the start of the line, that is to the first subbasin.
    EXPECT_NE(saved.find("\ninf 0.25 (inverse recession constant"), std::string::npos) << saved;
    StorageWorld s(1, saved, "2 2", "0 4");
    ASSERT_EQ(s.w.error, 0) << s.w.out.str();
    EXPECT_EQ(PostInit(s.w, *s.m), 0) << s.w.out.str();
}

TEST(SoilStorageFile, StoredValueComparison) {
    const struct {
        float current, stored;
        bool match;
    } cases[] = {{0.0600001f, 0.06f, true}, {0, 0, true}, {0.001f, 0, false}, {0, 0.001f, false},
                 {120, 120.001f, true},     {120, 120.0015f, false}, {1, NAN, false},
                 {INFINITY, INFINITY, true}, {INFINITY, 1, false}, {1, INFINITY, false}};
    // The tolerance is relative, near 1e-5: at 120 a difference of 0.001 (8.3e-6) passes and
    // 0.0015 (1.25e-5) does not. Zero matches zero but not 0.001, in either order. Infinity needs
    // an equality test, since its difference from itself is NaN, and a stored NaN must be refused.
    for (const auto& c : cases) EXPECT_EQ(CheckStorageValue(c.current, c.stored), c.match) << c.current << " " << c.stored;
}

}  // namespace
}  // namespace tamsel
