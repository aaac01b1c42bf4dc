// The soil tracers through the real column loop and step: mass kept over
// multi-step runs, decay by the half-life whatever the substep count, the
// subbasin concentration handed to the statistic, the same bits on any
// number of threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>

#include "tests/soil/soil_column_fixture.h"
#include "tests/soil/soil_step_rig.h"

namespace tamsel {
namespace {

using test::LoamTheta;
using test::Sand;
using test::SoilWorld;
using test::StepRig;

std::size_t U(int i) { return static_cast<std::size_t>(i); }

struct MassCase {
    const char* name;
    bool drainingColumn;  // every layer at theta(0.1 m), else the equilibrium column
    double input;         // mm per step
    float conc;           // of the input
    double capacity;      // ponding capacity in m, -1 without ponding
    int steps;
    bool evaporating = false;
    int method = 2;  // 3 on sand, whose conductivity asks for substeps
};

// An evaporating tracer's amount in the layers, concentration x mm of water.
double EvaporatingAmount(StepRig& rig) {
    const float* store = rig.model->GetTracerStorage(1)[1][1];
    const float* theta = rig.Layered("theta")[1][1];
    double m = 0;
    for (int k = 1; k <= rig.Layers(); ++k)
        m += static_cast<double>(store[k]) * theta[k] * 1000 * rig.Soil().thickness[U(k)];
    return m;
}

// The column's tracer changes by what came in less what left with the
// direct runoff and the interflow, step by step and over the run.
TEST(SoilTracerStep, TheColumnKeepsItsTracerMass) {
    const MassCase cases[] = {
        {"drains into its bottom layer", true, 0, 0, -1, 24},
        {"direct runoff", false, 30, 2, -1, 6},
        {"an overflowing pond", false, 30, 2, 0.005, 6},
        {"an evaporating tracer with direct runoff", false, 30, 2, -1, 6, true},
        {"direct runoff over substeps", false, 400, 2, -1, 6, false, 3},
        {"an overflowing pond over substeps", false, 400, 2, 0.005, 6, false, 3},
    };
    for (const MassCase& mc : cases) {
        SCOPED_TRACE(mc.name);
        StepRig rig(1, 1, {1}, {1}, mc.method == 3 ? Sand(10) : SoilWorld::Loam(10));
        if (mc.capacity >= 0) rig.section.pond = 1;
        rig.section.soilMethod = mc.method;
        rig.section.substeps = "60\nsubsteps.sta 0\nsubsteps.asc\n0\n";
        rig.AddStandIns();
        rig.AddTracer("abc", mc.conc).evaporating = mc.evaporating ? 1 : 0;
        if (mc.capacity >= 0) rig.world->AddGrid("max_ponding_storage", static_cast<float>(mc.capacity));
        test::WorkingDirectory here(rig.dir.path());
        ASSERT_TRUE(rig.Build()) << rig.world->out.str();
        if (mc.drainingColumn) {
            const float* geo = rig.Layered("geodetic_heads")[1][1];
            const double theta = LoamTheta(0.1);
            rig.SetColumn(1, 1, std::vector<double>(10, theta), geo[10] - geo[0], theta);
            ASSERT_EQ(rig.Grid("groundwater_level")[1][1], 10);
        } else {
            rig.SetEquilibrium(1, 1);
        }
        rig.SetTracer(1, 1, 1, 1);
        if (mc.evaporating)
            for (int k = 1; k <= 10; ++k) rig.model->GetTracerStorage(1)[1][1][k] = 1;
        auto amount = [&] { return mc.evaporating ? EvaporatingAmount(rig) : rig.TracerMass(1, 1, 1); };
        rig.Grid("precipitation")[1][1] = static_cast<float>(mc.input);
        const double start = amount();
        const double water = rig.Water(1, 1);
        int substeps = 1;
        double in = 0, out = 0, ponded = 0;
        for (int i = 1; i <= mc.steps; ++i) {
            rig.Step(i);
            if (mc.method == 3) substeps = std::max(substeps, static_cast<int>(rig.Grid("number_of_substeps")[1][1]));
            in += mc.input * mc.conc;
            if (mc.evaporating) {
                // concentrations of the water that left
                out += rig.Grid("_CONC_QD_1_")[1][1] * rig.Grid("directflow")[1][1] +
                       rig.Grid("_CONC_QI_1_")[1][1] * rig.Grid("interflow")[1][1];
            } else {
                out += rig.Grid("_CONC_QD_1_")[1][1] + rig.Grid("_CONC_QI_1_")[1][1];
            }
            if (mc.capacity >= 0) ponded = std::max(ponded, static_cast<double>(rig.Grid("ponding_storage")[1][1]));
            const double change = amount() - start;
            EXPECT_NEAR(change, in - out, 1e-5 * std::max(1.0, start + in)) << "step " << i;
        }
        if (mc.drainingColumn) {
            // the water went down into the bottom layer and no tracer left it
            EXPECT_NEAR(rig.Water(1, 1), water, 1e-3);
            EXPECT_GT(rig.Layered("theta")[1][1][10], LoamTheta(0.1) + 0.001);
            EXPECT_NEAR(rig.TracerMass(1, 1, 1), start, 1e-5 * start);
        } else {
            EXPECT_GT(out, 0.1 * in) << "the case needs direct runoff";
            if (mc.method == 3) {
                EXPECT_GT(substeps, 1) << "the case needs substeps";
            }
            if (mc.capacity >= 0) {
                EXPECT_NEAR(ponded, 5, 1e-3);
            }
        }
        rig.model->FreeMemory();
    }
}

// A cell that takes river water (it runs after the parallel pass) gets the
// tracer of the linked river at the river's concentration.
TEST(SoilTracerStep, RiverWaterBringsTheRiversTracer) {
    StepRig rig(1, 1, {1}, {1}, SoilWorld::Loam(10));
    rig.section.surfaceWater = 2;
    rig.AddStandIns();
    rig.AddTracer("abc", 0);
    rig.world->AddGrid("river_depth", 1.0f);
    rig.world->AddGrid("river_width", 5.0f);
    rig.world->AddGrid("river_links", 1.0f);
    rig.world->AddGrid("kolmation", 1e-5f);
    // no aquifer below the profile: the column holds all the tracer
    rig.world->AddGrid("aquifer_thickness_1", 1.8f);
    rig.world->AddGrid("gw_storage_coeff_1", 0.1f);
    rig.world->AddGrid("concstor_tracer_1_layer_1_groundwater_flow", 0.0f);
    test::WorkingDirectory here(rig.dir.path());
    ASSERT_TRUE(rig.Build(1)) << rig.world->out.str();
    std::vector<double> theta(10, 0.43);
    for (int k = 1; k < 8; ++k) theta[U(k - 1)] = 0.3;
    const float* geo = rig.Layered("geodetic_heads")[1][1];
    rig.SetColumn(1, 1, theta, geo[7] - geo[0], 0.3);
    rig.SetTracer(1, 1, 1, 0);
    rig.Grid("concstor_tracer_1_layer_1_groundwater_flow")[1][1] = 0;
    rig.Grid("baseflow")[1][1] = 0;
    RiverflowRecord* rivers = rig.model->GetRiverflowTable();
    rivers[1].flowm3s = 5;
    rivers[1].speed = 1;
    rivers[1].flow_mm[1] = 5;
    rig.Step(1);
    const double infiltrated = rig.Grid("_river_infiltration_")[1][1];
    ASSERT_GT(infiltrated, 0.01);
    EXPECT_EQ(rig.Grid("_river_exfiltration_")[1][1], 0);
    EXPECT_NEAR(rig.TracerMass(1, 1, 1), 5 * infiltrated, 1e-4 * 5 * infiltrated);
    rig.model->FreeMemory();
}

// Half-life 1 day, hourly steps: 24 steps leave half of the tracer, with one
// substep per step as with six.
TEST(SoilTracerStep, DecayFollowsTheHalfLifeWhateverTheSubsteps) {
    const double factor = std::pow(0.5, 1.0 / 24);
    EXPECT_NEAR(factor, 0.9715319, 1e-7);
    for (const int method : {2, 3}) {
        SCOPED_TRACE(method);
        StepRig rig(1, 1, {1}, {1}, Sand(10));
        rig.section.soilMethod = method;
        rig.section.substeps = "60\nsubsteps.sta 0\nsubsteps.asc\n0\n";
        rig.AddStandIns();
        tracer_info& t = rig.AddTracer("abc", 0);
        t.radioactive = 1;
        t.half_time = 1;
        test::WorkingDirectory here(rig.dir.path());
        ASSERT_TRUE(rig.Build()) << rig.world->out.str();
        std::vector<double> theta(10, 0.43);
        for (int k = 1; k < 8; ++k) theta[U(k - 1)] = 0.2;
        const float* geo = rig.Layered("geodetic_heads")[1][1];
        rig.SetColumn(1, 1, theta, geo[7] - geo[0], 0.2);
        rig.SetTracer(1, 1, 1, 1);
        rig.Grid("precipitation")[1][1] = 0.5f;
        const double start = rig.TracerMass(1, 1, 1);
        for (int i = 1; i <= 24; ++i) {
            rig.Step(i);
            if (method == 3 && i == 1) {
                EXPECT_EQ(rig.Grid("number_of_substeps")[1][1], 6);
            }
        }
        EXPECT_NEAR(rig.TracerMass(1, 1, 1), 0.5 * start, 1e-5 * start);
        rig.model->FreeMemory();
    }
}

// A pond on a saturated column keeps its water; its tracer decays once per
// step like every other store.
TEST(SoilTracerStep, APondsTracerDecaysOncePerStep) {
    StepRig rig(1, 1, {1}, {1}, SoilWorld::Loam(10));
    rig.section.pond = 1;
    rig.AddStandIns();
    tracer_info& t = rig.AddTracer("abc", 0);
    t.radioactive = 1;
    t.half_time = 1;
    rig.world->AddGrid("max_ponding_storage", 0.05f);
    test::WorkingDirectory here(rig.dir.path());
    ASSERT_TRUE(rig.Build()) << rig.world->out.str();
    rig.SetColumn(1, 1, std::vector<double>(10, std::nextafter(0.43f, 0.0f)), 0, 0.43);
    rig.Grid("ponding_storage")[1][1] = 10;
    rig.SetTracer(1, 1, 1, 1);
    rig.model->GetTracerStorage(1)[1][1][0] = 20;
    for (int i = 1; i <= 24; ++i) rig.Step(i);
    EXPECT_NEAR(rig.Grid("ponding_storage")[1][1], 10, 1e-4);
    EXPECT_NEAR(rig.model->GetTracerStorage(1)[1][1][0], 10, 1e-5 * 10);
    rig.model->FreeMemory();
}

// The tracer statistic of a subbasin gets the mix of its three flows, step
// by step, in a run where all three carry tracer.
TEST(SoilTracerStep, TheSubbasinRowIsTheMixOfItsFlows) {
    StepRig rig(1, 3, {1, 1, 1}, {1, 1, 1}, SoilWorld::Loam(10));
    rig.section.block = "1\n2\n1\n1\n4\n0.5\n0.2\n";
    rig.AddStandIns();
    rig.AddTracer("abc", 2);
    // conductivities falling with depth give interflow
    for (int k = 1; k <= 10; ++k) rig.world->soil[1].ksat[U(k)] = 2.889e-6 * std::pow(0.7, k - 1);
    test::WorkingDirectory here(rig.dir.path());
    for (int c = 1; c <= 3; ++c) rig.Grid("slope_angle")[1][c] = 8;
    ASSERT_TRUE(rig.Build()) << rig.world->out.str();
    for (int c = 1; c <= 3; ++c) {
        rig.SetEquilibrium(1, c);
        rig.SetTracer(1, c, 1, 0.5 * c);
        rig.Grid("precipitation")[1][c] = 10.0f * static_cast<float>(c);
    }
    const zonalstatistic* statistic = rig.model->GetTracerRecord(1).statistics.get();
    ASSERT_NE(statistic, nullptr);
    bool allThree = false;
    for (int i = 1; i <= 6; ++i) {
        rig.Step(i);
        RunoffArrays qdd = rig.model->GetQDd(), qii = rig.model->GetQIi(), qbb = rig.model->GetQBb();
        const double water = qdd[0][1] + qii[0][1] + qbb[0][1];
        const double mix =
            water > 0 ? (qdd[0][1] * qdd[1][1] + qii[0][1] * qii[1][1] + qbb[0][1] * qbb[1][1]) / water : 0.0;
        const float qg = rig.model->GetQg()[1][1];
        EXPECT_NEAR(qg, mix, 1e-5 * std::max(mix, 1e-3)) << "step " << i;
        EXPECT_NEAR(statistic->ZoneSum(1), qg, 1e-6 * std::max(1.0, static_cast<double>(qg))) << "step " << i;
        allThree = allThree || (qdd[0][1] > 0 && qii[0][1] > 0 && qbb[0][1] > 0 && qdd[1][1] > 0 &&
                                qii[1][1] > 0 && qbb[1][1] > 0);
    }
    EXPECT_TRUE(allThree) << "the case needs all three flows with tracer";
    rig.model->FreeMemory();
}

// Every tracer grid and subbasin concentration of a mixed world after four
// steps: ponds, river cells, substeps.
std::vector<float> TracerWorldAfterFourSteps(int threads) {
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    const int rows = test::MixedWorld::rows, cols = test::MixedWorld::cols;
    test::MixedWorld mixed;
    StepRig& rig = mixed.rig;
    rig.section.pond = 1;
    rig.AddTracer("abc", 2);
    tracer_info& decaying = rig.AddTracer("xyz", 1);
    decaying.radioactive = 1;
    decaying.half_time = 0.5;
    rig.world->AddGrid("max_ponding_storage", 0.002f);
    for (int t = 1; t <= 2; ++t)
        rig.world->AddGrid("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow", 0.5f);
    test::WorkingDirectory here(rig.dir.path());
    if (!mixed.Build([&](int r, int c) {
            for (int t = 1; t <= 2; ++t) rig.SetTracer(r, c, t, 0.1 * ((r + c + t) % 4));
        })) {
        ADD_FAILURE() << rig.world->out.str();
        return {};
    }
    mixed.Run([](RiverflowRecord& river, int j) {
        river.flow_mm[1] = 3.0 * j;
        river.flow_mm[2] = 1.0 * j;
    });
    std::vector<float> all;
    for (int t = 1; t <= 2; ++t) {
        const std::string s = std::to_string(t);
        float*** store = rig.model->GetTracerStorage(t);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                for (int k = 0; k <= 10; ++k) all.push_back(store[r][c][k]);
                all.push_back(rig.model->GetTracerGrid(t)[r][c]);
                all.push_back(rig.Grid("_CONC_QD_" + s + "_")[r][c]);
                all.push_back(rig.Grid("_CONC_QI_" + s + "_")[r][c]);
                all.push_back(rig.Grid("concstor_tracer_" + s + "_layer_1_groundwater_flow")[r][c]);
            }
        for (RunoffArrays a : {rig.model->GetQD(), rig.model->GetQDd(), rig.model->GetQI(), rig.model->GetQIi(),
                               rig.model->GetQBb(), rig.model->GetQg()})
            for (int j = 1; j <= 2; ++j) all.push_back(a[t][j]);
    }
    all.push_back(static_cast<float>(rig.model->FpeFlag));
    rig.model->FreeMemory();
    return all;
}

TEST(SoilTracerStep, OneAndEightThreadsGiveTheSameBits) {
    const std::vector<float> one = TracerWorldAfterFourSteps(1);
    const std::vector<float> eight = TracerWorldAfterFourSteps(8);
    omp_set_num_threads(1);
    ASSERT_EQ(one.size(), eight.size());
    ASSERT_GT(one.size(), 48u * 15 * 2);
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0);
    // the world moves tracer: river water brings it, cells hold it
    double sum = 0;
    for (float v : one) sum += std::fabs(v);
    EXPECT_GT(sum, 0);
}

}  // namespace
}  // namespace tamsel
