/*
 * Drives the interception model on small synthetic worlds and compares its grids, statistics and
 * messages with values worked out by hand, with balances or with a second run. A test lays out a
 * world, registers land uses and input grids, builds the model from a section text, checks the
 * world's error code, writes the inputs of a step and calls RunTimeStep. With tracers, PostInit
 * comes between the build and the first step, and CloseTracerStatistics before FreeMemory. Model
 * and world share one grid table, so results are read back by name; the names end in the layer
 * number, with 0 for the whole cell.
 */
#include "surface/interzep.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/surface/surface_world.h"

namespace tamsel {
namespace {

using test::InterceptionSection;
using test::ScratchDir;
using test::SurfaceWorld;

// GoogleTest builds a new fixture for each test, so the scratch directory, and with it the
// statistics files, are not shared between tests.
class Interception : public ::testing::Test {
protected:
    ScratchDir dir;
    InterceptionSection Section() {
        InterceptionSection s;
        // An empty file name yields the directory itself as prefix, so the files the model writes
        // land where dir.file finds them again.
        s.prefix = dir.file("");
        return s;
    }
};

// One cell, one layer: a fill and an evaporation by each method, with the
// values worked out by hand.
TEST_F(Interception, OneLayerFillsAndEvaporatesByMethod) {
    // T goes into the layer's potential transpiration and E into its potential interception
    // evaporation. The last four values are expected in layer 1 and in layer 0 alike.
    struct Case {
        const char* name;
        int method;
        float intercepCap, lai, vcf, storage, input, T, E;
        float throughfall, storageAfter, evaporation, Tafter;
    };
    // The first row holds back 0.8 of 3 and passes 2.2; nothing evaporates in that wet step
    // although T and E are above zero. An IntercepCap of 0.3 with LAI 2 at full cover stores 0.3 x
    // 2 = 0.6, leaving 2.4. Method 1 is bounded by T: of 0.8 stored, 0.5 evaporates and T is used
    // up. Method 2 is bounded by E: 1 exceeds the 0.8 stored, so all of it goes, and T of 0.3 ends
    // at 0, not below. In the tie, demand and storage are both spent.
    const Case cases[] = {
        {"fill without IntercepCap", 3, -1, 4, 0.5f, 0, 3, 0.7f, 0.9f, 2.2f, 0.8f, 0, 0.7f},
        {"IntercepCap 0.3 x LAI 2", 3, 0.3f, 2, 1, 0, 3, 0, 0, 2.4f, 0.6f, 0, 0},
        {"method 1", 1, -1, 4, 0.5f, 0.8f, 0, 0.5f, 2, 0, 0.3f, 0.5f, 0},
        {"method 2", 2, -1, 4, 0.5f, 0.8f, 0, 0.3f, 1, 0, 0, 0.8f, 0},
        {"method 1 tie", 1, -1, 4, 0.5f, 0.8f, 0, 0.8f, 0, 0, 0, 0.8f, 0},
    };
    for (const Case& k : cases) {
        SurfaceWorld w(1, 1, {1});
        // Each case registers its own land use for the capacity under test; -1 means that no
        // IntercepCap is given.
        const int type = w.AddLanduse(k.intercepCap);
        w.AddInterceptionInputs();
        InterceptionSection s = Section();
        s.evaporation = k.method;
        auto m = w.BuildInterception(dir, s.Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        w.At("landuse1", 1, 1) = static_cast<float>(type);
        w.At("leaf_area_index1", 1, 1) = k.lai;
        w.At("vegetation_coverage_degree1", 1, 1) = k.vcf;
        w.At("interception_storage1", 1, 1) = k.storage;
        w.At("precipitation", 1, 1) = k.input;
        w.At("pot_transpiration1", 1, 1) = k.T;
        w.At("potential_InterceptionEvap1", 1, 1) = k.E;
        m->RunTimeStep(12, 1, 6, 2003);
        // With one layer the cell total has to repeat the layer. Only pot_transpiration1 was set
        // above, so the value expected in pot_transpiration0 must come from the model.
        for (int layer : {1, 0}) {
            const std::string i = std::to_string(layer);
            EXPECT_NEAR(w.At("throughfall" + i, 1, 1), k.throughfall, 1e-6) << k.name << " layer " << layer;
            EXPECT_NEAR(w.At("interception_storage" + i, 1, 1), k.storageAfter, 1e-6) << k.name << " layer " << layer;
            EXPECT_NEAR(w.At("interception_evaporation" + i, 1, 1), k.evaporation, 1e-6) << k.name << " layer " << layer;
            EXPECT_NEAR(w.At("pot_transpiration" + i, 1, 1), k.Tafter, 1e-6) << k.name << " layer " << layer;
        }
        // Evaporation lowers the potential transpiration grid, but this one stays as given, even
        // when method 2 draws on it.
        EXPECT_FLOAT_EQ(w.At("potential_InterceptionEvap1", 1, 1), k.E) << k.name;
        m->FreeMemory();
    }
}

TEST_F(Interception, AGlacierCellPassesItsInputUnchanged) {
    SurfaceWorld w(1, 2, {1, 1});
    w.AddInterceptionInputs();
    // No data means no ice, so only cell (1,1) becomes a glacier through the 1 set below. Rows and
    // columns of grid data count from 1.
    const int ice = w.AddGrid("ice_firn", SurfaceWorld::kNodata);
    w.grids[static_cast<std::size_t>(ice)].data[1][1] = 1;
    auto m = w.BuildInterception(dir, Section().Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    for (int c = 1; c <= 2; ++c) {
        w.At("precipitation", 1, c) = 3;
        w.At("pot_transpiration1", 1, c) = 0.5f;
    }
    m->RunTimeStep(12, 1, 6, 2003);
    // On ice the whole input of 3 leaves again, and the potential transpiration of 0.5 finds
    // nothing to evaporate.
    EXPECT_FLOAT_EQ(w.At("throughfall0", 1, 1), 3);
    for (const char* q : {"interception_evaporation", "interception_storage"})
        for (const char* i : {"0", "1"}) EXPECT_EQ(w.At(std::string(q) + i, 1, 1), 0) << q << i;
    // The neighbour without ice is intercepted as usual.
    EXPECT_NEAR(w.At("throughfall0", 1, 2), 2.2f, 1e-6);
    m->FreeMemory();
}

TEST_F(Interception, WithoutEvapotranspirationItStopsNamingTheFirstMissingGrid) {
    SurfaceWorld w(1, 1, {1});
    // With false the helper leaves out the potential transpiration grids. The search starts at
    // layer 0, which is why pot_transpiration0 is the name in the message.
    w.AddInterceptionInputs(false);
    auto m = w.BuildInterception(dir, Section().Text());
    EXPECT_EQ(w.error, 33);
    EXPECT_NE(w.out.str().find("pot_transpiration0 not found in memory,\nThese data are needed within "
                               "interception_model"),
              std::string::npos)
        << w.out.str();
}

TEST_F(Interception, GridsStatisticsAndLayerNames) {
    SurfaceWorld w(1, 1, {1});
    w.SetLayers(2);
    w.AddInterceptionInputs();
    // Taken before the build, this is the index where the model's own grids begin.
    const int first = FirstFreeGridEntry(w.grids.data());
    InterceptionSection s = Section();
    s.statcode = 2001;
    auto m = w.BuildInterception(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    const char* names[] = {"interception_storage", "interception_evaporation", "throughfall"};
    // The entries are grouped by layer, not by quantity. The entry first + 5 checked below is
    // therefore i = 1, q = 2, the throughfall of layer 1.
    for (int i = 0; i <= 2; ++i)
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ(w.grids[static_cast<std::size_t>(first + 3 * i + q)].internal_name, names[q] + std::to_string(i));
    EXPECT_EQ(w.grids[static_cast<std::size_t>(first + 5)].file_name, dir.file("throughfall_Layer_1.asc"));
    const std::string text = test::ReadFile(dir.file("ei.sta"));
    // The title stands in the second line of the file, so the text up to the first line break is
    // skipped.
    const std::size_t line = text.find('\n') + 1;
    EXPECT_EQ(text.substr(line, text.find('\n', line) - line),
              "interception_evaporation_in_mm_layer_0__submodel:interception_model");
    // Layer 0 uses the plain file name, while the numbered layers add _Layer_ and their number.
    EXPECT_NE(test::ReadFile(dir.file("si_Layer_2.sta")).find("interception_storage_in_mm_layer_2__submodel:"),
              std::string::npos);
    m->FreeMemory();
    // FreeMemory takes the model's names out of the grid table, and Find answers 0 for a name that
    // is not there.
    EXPECT_EQ(w.Find("throughfall0"), 0);
}

TEST_F(Interception, PostInitNeedsAnInputConcentrationForEveryTracer) {
    SurfaceWorld w(1, 1, {1});
    w.AddInterceptionInputs();
    // Two tracers are passed on, but only the first has an input grid, so PostInit has to stop at
    // tracer 2. Its message names the snow model's grid, though an _input grid is accepted as
    // well.
    w.AddGrid("concflux_tracer_1_input", 1);
    auto m = w.BuildInterception(dir, Section().Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    auto tracers = w.Tracers(dir, {1, 1});
    // Starting at -1, which is neither success nor the expected code, shows whether PostInit wrote
    // a result.
    int error = -1;
    m->PostInit(&error, 2, tracers.data(), w.stats.data(), kStatisticsTableSize);
    EXPECT_EQ(error, 33);
    EXPECT_NE(w.out.str().find("concflux_tracer_2_snow_model"), std::string::npos) << w.out.str();
    m->CloseTracerStatistics();
    m->FreeMemory();
}

// Three layers: cell 1 holds (A, missing, B), cell 2 (A, B, missing). The
// missing layer passes its water on, so both cells end alike; every step
// the input equals throughfall, storage change and evaporation.
TEST_F(Interception, AMissingLayerPassesItsWaterAndTheCellBalanceCloses) {
    SurfaceWorld w(1, 2, {1, 1});
    w.SetLayers(3);
    const int A = w.AddLanduse(-1);
    const int B = w.AddLanduse(0.5f);
    w.AddInterceptionInputs();
    InterceptionSection s = Section();
    s.evaporation = 1;
    auto m = w.BuildInterception(dir, s.Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    // Rows are cells and columns are layers 1 to 3; grid columns and layer numbers count from 1,
    // hence the - 1 in the lookups.
    const float layout[2][3] = {{float(A), SurfaceWorld::kNodata, float(B)}, {float(A), float(B), SurfaceWorld::kNodata}};
    for (int c = 1; c <= 2; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const std::string i = std::to_string(k);
            w.At("landuse" + i, 1, c) = layout[c - 1][k - 1];
            // The leaf area follows the land use and not the layer number, so B behaves the same
            // in layer 3 of cell 1 and in layer 2 of cell 2.
            w.At("leaf_area_index" + i, 1, c) = layout[c - 1][k - 1] == float(A) ? 3.0f : 4.0f;
            w.At("vegetation_coverage_degree" + i, 1, c) = 0.6f;
        }
    }
    // Dry steps among the wet ones let the storage be drawn down as well as filled.
    const float inputs[] = {3, 0, 0.4f, 7, 0, 1.2f};
    // Indexed by grid column, so element 0 stays unused. Both cells start with empty storage.
    float before[3] = {0, 0, 0};
    for (int step = 0; step < 6; ++step) {
        for (int c = 1; c <= 2; ++c) {
            w.At("precipitation", 1, c) = inputs[step];
            w.At("pot_transpiration0", 1, c) = 1.0f;
            // The potentials are set again in every step because the model lowers them in place by
            // what it evaporates.
            for (const char* k : {"1", "2", "3"}) w.At(std::string("pot_transpiration") + k, 1, c) = 0.25f;
        }
        m->RunTimeStep(12, 1 + step, 6, 2003);
        for (int c = 1; c <= 2; ++c) {
            const float S = w.At("interception_storage0", 1, c);
            EXPECT_NEAR(inputs[step], w.At("throughfall0", 1, c) + (S - before[c]) + w.At("interception_evaporation0", 1, c),
                        1e-5)
                << "step " << step << " cell " << c;
            before[c] = S;
        }
        for (const char* q : {"throughfall", "interception_storage", "interception_evaporation"}) {
            const std::string n = q;
            EXPECT_FLOAT_EQ(w.At(n + "0", 1, 1), w.At(n + "0", 1, 2)) << n << " step " << step;
            EXPECT_FLOAT_EQ(w.At(n + "1", 1, 1), w.At(n + "1", 1, 2)) << n << " step " << step;
            // B is compared crosswise, layer 3 of cell 1 with layer 2 of cell 2. The missing layer
            // 2 of cell 1 reports 0 in all three quantities, throughfall included, although water
            // went past it.
            EXPECT_FLOAT_EQ(w.At(n + "3", 1, 1), w.At(n + "2", 1, 2)) << n << " step " << step;
            EXPECT_EQ(w.At(n + "2", 1, 1), 0) << n << " step " << step;
        }
        EXPECT_FLOAT_EQ(w.At("pot_transpiration0", 1, 1), w.At("pot_transpiration0", 1, 2));
    }
    // The first step fills both layers: some of the water was held.
    EXPECT_GT(w.At("interception_storage0", 1, 1), 0);
    m->FreeMemory();
}

TEST_F(Interception, WithSeveralLayersTheOutflowCarriesTheInputConcentration) {
    // Zone 0 puts cell (2,2) outside the area. It receives rain too, but its outflow is not
    // checked.
    SurfaceWorld w(2, 2, {1, 1, 1, 0});
    w.SetLayers(2);
    w.AddInterceptionInputs();
    const int input = w.AddGrid("concflux_tracer_1_input", 0);
    auto m = w.BuildInterception(dir, Section().Text());
    ASSERT_EQ(w.error, 0) << w.out.str();
    auto tracers = w.Tracers(dir, {0});
    int error = -1;
    m->PostInit(&error, 1, tracers.data(), w.stats.data(), kStatisticsTableSize);
    ASSERT_EQ(error, 0) << w.out.str();
    // This points into the grid itself, so concentrations written after PostInit are the ones the
    // step reads.
    float** cin = w.grids[static_cast<std::size_t>(input)].data;
    cin[1][1] = 2;
    cin[1][2] = 0.5f;
    cin[2][1] = 7;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) w.At("precipitation", r, c) = 2;
    m->RunTimeStep(12, 1, 6, 2003);
    float** cf = w.Grid("concflux_tracer_1_interception_model");
    for (auto [r, c] : {std::pair{1, 1}, {1, 2}, {2, 1}}) EXPECT_EQ(cf[r][c], cin[r][c]) << r << "," << c;
    m->CloseTracerStatistics();
    m->FreeMemory();
}

// One layer: the stored mass of a non-evaporating tracer changes by what
// falls in less what leaves with the throughfall, also when the storage
// overflows and max_conc limits what the overflow takes.
TEST_F(Interception, ANonEvaporatingTracerKeepsItsMass) {
    // The limit of 1e6 lies far above the concentrations used here and has no effect, while 0.05
    // is no higher than the smallest of them.
    for (double maxConc : {1e6, 0.05}) {
        SurfaceWorld w(1, 1, {1});
        w.AddInterceptionInputs();
        const int input = w.AddGrid("concflux_tracer_1_input", 0);
        InterceptionSection s = Section();
        s.evaporation = 1;
        auto m = w.BuildInterception(dir, s.Text());
        ASSERT_EQ(w.error, 0) << w.out.str();
        auto tracers = w.Tracers(dir, {0}, maxConc);
        int error = -1;
        m->PostInit(&error, 1, tracers.data(), w.stats.data(), kStatisticsTableSize);
        ASSERT_EQ(error, 0) << w.out.str();
        const float P[] = {0.3f, 2.0f, 0.0f, 1.5f, 0.1f};
        const float c[] = {0.4f, 0.9f, 0.2f, 0.05f, 0.7f};
        float** cs = w.Grid("concstor_tracer_1_interception_model");
        float** cf = w.Grid("concflux_tracer_1_interception_model");
        bool overflowed = false;
        for (int step = 0; step < 5; ++step) {
            // Read before the step, because RunTimeStep overwrites the stored mass in this grid.
            const double before = cs[1][1];
            w.grids[static_cast<std::size_t>(input)].data[1][1] = c[step];
            w.At("precipitation", 1, 1) = P[step];
            w.At("pot_transpiration1", 1, 1) = 0.1f;
            m->RunTimeStep(12, 1 + step, 6, 2003);
            const double thr = w.At("throughfall1", 1, 1);
            // Throughfall above half the input is taken as a sign of overflow. At least one step
            // has to show it, or the balance would hold without testing that path; the small
            // margin keeps rounding from counting.
            overflowed |= thr > 0.5 * P[step] + 1e-6;
            // There is no evaporation term because this tracer stays behind when water evaporates.
            // In the first step 0.4 x 0.3 = 0.12 comes in and must be found again as added mass
            // plus outflow concentration times throughfall.
            EXPECT_NEAR(c[step] * P[step], (cs[1][1] - before) + cf[1][1] * thr, 1e-6)
                << "max_conc " << maxConc << " step " << step;
        }
        EXPECT_TRUE(overflowed);
        m->CloseTracerStatistics();
        m->FreeMemory();
    }
}

// The cells run in parallel, the statistics in row order: the same grids
// and statistics at 1 and at 4 threads, with one layer and a tracer and
// with three layers, glacier cells and cells outside among them.
TEST_F(Interception, TheSameGridsAndStatisticsAtOneAndFourThreads) {
    const int rows = 23, cols = 31;
    std::vector<int> inside(rows * cols);
    // Of the 713 cells every eleventh, 65 in all, lies outside, which leaves 648 inside.
    for (int i = 0; i < rows * cols; ++i) inside[static_cast<std::size_t>(i)] = i % 11 == 0 ? 0 : 1;
    for (int layers : {1, 3}) {
        std::vector<std::vector<float>> grids[2];
        std::vector<double> sums[2];
        for (int run = 0; run < 2; ++run) {
            omp_set_num_threads(run == 0 ? 1 : 4);
            SurfaceWorld w(rows, cols, inside);
            if (layers > 1) w.SetLayers(layers);
            const int type = w.AddLanduse(0.4f);
            w.AddInterceptionInputs();
            const int ice = w.AddGrid("ice_firn", SurfaceWorld::kNodata);
            // Columns 3, 10, 17, 24 and 31 of row 4 all lie inside, so there are five glacier
            // cells.
            for (int c = 3; c <= cols; c += 7) w.grids[static_cast<std::size_t>(ice)].data[4][c] = 1;
            const int input = w.AddGrid("concflux_tracer_1_input", 0);
            ScratchDir own;  // each run its own statistics files
            InterceptionSection s;
            s.prefix = own.file("");
            s.evaporation = 1;
            s.statcode = 1001;
            auto m = w.BuildInterception(own, s.Text());
            ASSERT_EQ(w.error, 0) << w.out.str();
            auto tracers = w.Tracers(own, {0});
            // Entries are indexed by tracer number, which starts at 1.
            tracers[1].statcode = 1001;
            int error = -1;
            m->PostInit(&error, 1, tracers.data(), w.stats.data(), kStatisticsTableSize);
            ASSERT_EQ(error, 0) << w.out.str();
            for (int step = 0; step < 3; ++step) {
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) {
                        // The value runs from 0 to 16 and shifts with the step, so dry cells lie
                        // among wet ones and the rain reaches at most 4.8.
                        const float x = static_cast<float>((r * 37 + c * 11 + step * 5) % 17);
                        w.At("precipitation", r, c) = x * 0.3f;
                        w.grids[static_cast<std::size_t>(input)].data[r][c] = 0.1f * x;
                        for (int k = 0; k <= layers; ++k) {
                            const std::string i = std::to_string(k);
                            w.At("pot_transpiration" + i, r, c) = 0.05f * x;
                            w.At("potential_InterceptionEvap" + i, r, c) = 0.04f * x;
                            if (k > 0) {
                                // For k from 1 to 3 at most one sum is divisible by 5, so a cell
                                // with three layers lacks one at most. With a single layer some
                                // cells have none.
                                w.At("landuse" + i, r, c) = (r + c + k) % 5 == 0 ? SurfaceWorld::kNodata : type;
                                w.At("leaf_area_index" + i, r, c) = 1 + 0.2f * x;
                            }
                        }
                    }
                m->RunTimeStep(12, 1 + step, 6, 2003);
            }
            for (const char* q : {"throughfall", "interception_storage", "interception_evaporation", "pot_transpiration"})
                for (int k = 0; k <= layers; ++k) {
                    std::vector<float> cells;
                    for (int r = 1; r <= rows; ++r)
                        for (int c = 1; c <= cols; ++c) cells.push_back(w.At(q + std::to_string(k), r, c));
                    grids[run].push_back(cells);
                }
            for (int q = 0; q < interzeptionsmodellklasse::kQuantities; ++q)
                for (int k = 0; k <= layers; ++k)
                    for (int z = 0; z <= 1; ++z) sums[run].push_back(m->GetStatistics(q, k)->ZoneSum(z));
            // layer 0 counts every cell inside, the layers above it leave out
            // the glacier cells; the tracer counts the one-layer cells and
            // the glacier cells
            int insideCells = 0, glacierCells = 0;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    if (!inside[static_cast<std::size_t>((r - 1) * cols + c - 1)]) continue;
                    ++insideCells;
                    if (w.grids[static_cast<std::size_t>(ice)].data[r][c] == 1) ++glacierCells;
                }
            ASSERT_GT(glacierCells, 0);
            // This gives 648 cells for layer 0 and 643 for the numbered layers. A missing land use
            // does not lower the count, only ice does.
            for (int q = 0; q < interzeptionsmodellklasse::kQuantities; ++q)
                for (int k = 0; k <= layers; ++k)
                    EXPECT_EQ(m->GetStatistics(q, k)->ZoneCount(1), k == 0 ? insideCells : insideCells - glacierCells)
                        << layers << " layers, quantity " << q << ", layer " << k;
            // The tracer count is 648 with one layer and 5 with three, where only the glacier
            // cells contribute.
            const zonalstatistic& tracer = *m->GetTracerRecord(1).statistics;
            EXPECT_EQ(tracer.ZoneCount(1), layers == 1 ? insideCells : glacierCells) << layers << " layers";
            sums[run].push_back(tracer.ZoneSum(1));
            if (layers == 1) {
                for (const char* g : {"concstor_tracer_1_interception_model", "concflux_tracer_1_interception_model"}) {
                    std::vector<float> cells;
                    for (int r = 1; r <= rows; ++r)
                        for (int c = 1; c <= cols; ++c) cells.push_back(w.Grid(g)[r][c]);
                    grids[run].push_back(cells);
                }
            }
            m->CloseTracerStatistics();
            m->FreeMemory();
        }
        // The thread count would outlast the test, so it goes back to the number of processors.
        omp_set_num_threads(omp_get_num_procs());
        // The comparison is exact. Floating-point sums depend on the order of addition, so adding
        // up in the order in which threads finish could make the sums differ.
        EXPECT_EQ(grids[0], grids[1]) << layers << " layers";
        EXPECT_EQ(sums[0], sums[1]) << layers << " layers";
        // Two runs that produced nothing would agree as well, so the sums must not all be zero.
        EXPECT_NE(sums[0], std::vector<double>(sums[0].size(), 0.0)) << layers << " layers";
    }
}

}  // namespace
}  // namespace tamsel

namespace tamsel {
namespace {

// Room for only part of the module's grids: the table counts as full.
TEST(InterceptionGridTable, RoomForPartOfTheGridsIsAFullTable) {
    test::ScratchDir dir;
    test::SurfaceWorld w(1, 1, {1});
    w.AddInterceptionInputs();
    // With one layer the model needs six grids, three quantities for layers 0 and 1, and fewer
    // entries are left free. Finding a place for the first grid is not enough for the build to
    // succeed.
    w.Occupy(FirstFreeGridEntry(w.grids.data()), gridmaxanzahl - 4);
    test::InterceptionSection s;
    s.prefix = dir.file("");
    auto m = w.BuildInterception(dir, s.Text());
    EXPECT_EQ(w.error, 12);
    EXPECT_NE(w.out.str().find("kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n"), std::string::npos)
        << w.out.str();
}

}  // namespace
}  // namespace tamsel
