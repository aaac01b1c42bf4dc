/*
 * Checks the balance of a reservoir without a lake model, from its element text and rule table to
 * the records in its output file. The fixture's Make writes the rules to a control file, reads the
 * element and then the rules, and returns a reference into the TG it keeps, which is valid until
 * the next Make. A step goes through CalcBalance, which takes the demands, adds the inflow and
 * releases water by the rule; StoreRecord then buffers the result and FlushOutputBuffers has to
 * run before the file is read. Expected values are worked out in the tests from the balance
 * equations.
 */
#include "routing/sp_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/fileptr.h"
#include "routing/routingclass.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::RoutingWorld;
using test::ScratchDir;

// One TG (code 9) with reservoir 4 (lake model off), set up from its
// element text, and its rule section.
class Reservoir : public ::testing::Test {
protected:
    // Members are built in this order: the directory has to exist before cwd enters it, and the TG
    // comes after the world whose arrays it points to.
    ScratchDir dir;
    // The element text names r4.out without a path, so the file lands in the working directory.
    test::WorkingDirectory cwd{dir.path()};
    RoutingWorld w{{9}, {1.0}, 100};
    std::unique_ptr<routingclass> tg;
    std::vector<std::vector<float>> qroutData;
    std::vector<float*> qrout;

    // Tracers have to be set in w before this call, as the setup takes their number and qrout gets
    // one row for the water and one per tracer.
    SP_class& Make(const std::string& rules, const std::string& element = " SP 4 (file = r4.out V0 = 0 C0 = 0)") {
        RoutedSubbasinSetup s = w.Setup(9, 0, 0, 0, 60);
        s.nSP = 1;
        tg = w.Make(s);
        dir.write("c.cntrl", "[routing_model]\n" + rules);
        FilePtr control(std::fopen(dir.file("c.cntrl").c_str(), "r"));
        std::string text = element;
        tg->SetSpeicherParams(control.get(), 1, text, 1);
        tg->InitReservoirRules(control.get());
        qroutData.assign(w.tracers.size(), std::vector<float>(2, 0.0f));
        // The row pointers are collected anew, because the assignment above may have moved the
        // rows.
        qrout.clear();
        for (auto& row : qroutData) qrout.push_back(row.data());
        return tg->Reservoir(1);
    }
};

// An hour's outflow is 3600 / 86400 = 1/24 of the content after inflow. From empty, the first step
// gives 3600 * 23/24 = 3450 m3; the limit is 82800 m3, where the 86400 m3 present after the inflow
// release exactly 1 m3/s.
TEST_F(Reservoir, OutflowProportionalToTheContentApproachesTheInflow) {
    // outflow V / 86400 s; 1 m3/s in at dt 60: V_n = (V_n-1 + 3600) 23/24
    SP_class& r = Make("[abstraction_rule_reservoir_4]\n2\n0 0\n1000000 11.574074074074\n");
    const float inflow[] = {1};
    double previous = 0;
    for (int n = 1; n <= 400; ++n) {
        r.CalcBalance(qrout.data(), inflow, 2001, 1, 1 + n % 28, 60, 0, 0, 24);
        const double expected = 82800 * (1 - std::pow(23.0 / 24, n));
        ASSERT_NEAR(r.Content()[0], expected, 1e-6 * expected) << n;
        // The outflow follows from the content with the step's inflow already in it, not from the
        // content at the start.
        ASSERT_NEAR(r.Outflow(), (previous + 3600) / 86400, 1e-6) << n;
        previous = expected;
    }
    EXPECT_NEAR(r.Outflow(), 1, 1e-5);
}

// Runs 100 hourly steps, one per day from 21 April to 29 July, so that both rule columns, up to
// day 120 and up to day 365, come into use. The seed is fixed to make a failure repeatable.
TEST_F(Reservoir, BudgetOfRandomSteps) {
    const std::string rules =
        "[abstraction_rule_reservoir_4]\n"
        "3 120 365\n"
        "1000 0 0\n"
        "50000 2 5\n"
        "200000 10 20\n";
    SP_class& r = Make(rules);
    std::mt19937 random(30);
    std::uniform_real_distribution<double> unit(0, 1);
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 4, day = 20;
    bool sawFull = false;
    for (int step = 1; step <= 100; ++step) {
        if (++day > monthDays[month - 1]) {
            day = 1;
            ++month;
        }
        const float inflow[] = {static_cast<float>(6 * unit(random))};
        // Every seventh step asks for ten times the irrigation, to drive the demand beyond the
        // content.
        const double irrigation = 4000 * unit(random) * (step % 7 == 0 ? 10 : 1);
        const double abstraction = 3000 * unit(random);
        const double before = r.Content()[0];
        r.CalcBalance(qrout.data(), inflow, 2001, month, day, 60, irrigation, abstraction, 24);
        const double qin = static_cast<double>(inflow[0]) * 3600;
        // Demands are met from the content before the inflow arrives and cannot take it below 0;
        // the inflow is added after that and is not touched by them in the same step.
        const double afterInflow = std::max(0.0, before - irrigation - abstraction) + qin;
        const double qout = r.Outflow() * 3600;
        const double after = r.Content()[0];
        ASSERT_NEAR(after, afterInflow - qout, 1e-9 * std::max(1.0, after)) << step;
        ASSERT_GE(qout, 0) << step;
        ASSERT_LE(qout, afterInflow * (1 + 1e-12)) << step;
        // At or below the first volume of the rule table, 1000 m3, nothing flows out.
        if (afterInflow <= 1000) {
            EXPECT_EQ(r.Outflow(), 0) << step;
        }
        if (before - irrigation - abstraction < 0) sawFull = true;
        EXPECT_DOUBLE_EQ(r.Inflow().m3, qin);
        // The recorded irrigation and abstraction are the amounts asked for, even in a step where
        // the content could not cover them.
        EXPECT_DOUBLE_EQ(r.Irrigation().m3, irrigation);
        EXPECT_DOUBLE_EQ(r.Abstraction().m3, abstraction);
        EXPECT_DOUBLE_EQ(r.OutflowTerm().m3, qout);
        r.StoreRecord(2001, month, day, 24);
    }
    EXPECT_TRUE(sawFull) << "no step took more than the content";
    tg->FlushOutputBuffers();

    // No lake: level, area and every mm column are 0.
    std::istringstream file(test::ReadFile(dir.file("r4.out")));
    std::string line;
    // Three header lines stand before the records: the column names, the reservoir's name and the
    // column names again.
    for (int i = 0; i < 3; ++i) std::getline(file, line);
    int records = 0;
    while (std::getline(file, line)) {
        ++records;
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) columns.push_back(f);
        // Four date columns, level, area and volume make 7; nine budget terms in m3, mm and m3/s
        // add 27. The mm columns therefore start at 8 and follow at every third place.
        ASSERT_EQ(columns.size(), 34u);
        EXPECT_EQ(columns[4], "0");
        EXPECT_EQ(columns[5], "0");
        for (std::size_t mm = 8; mm < 34; mm += 3) EXPECT_EQ(columns[mm], "0") << line;
    }
    EXPECT_EQ(records, 100);
}

// Between two rows the outflow is interpolated linearly. For 100000 m3 on 30 April it is 2 + 50000
// * 8 / 150000 = 4.67 m3/s; a day later the second column applies and gives 10.
TEST_F(Reservoir, RuleColumnsAndEdges) {
    SP_class& r = Make(
        "[abstraction_rule_reservoir_4]\n"
        "3 120 365\n"
        "1000 0 0\n"
        "50000 2 5\n"
        "200000 10 20\n");
    struct Case {
        double content, q;
        int month, day;
        double outflow;
    };
    const Case cases[] = {
        {100000, 0, 4, 30, 2 + 50000 * 8.0 / 150000},   // day 120: column 1
        {100000, 0, 5, 1, 5 + 50000 * 15.0 / 150000},   // column 2
        {25500, 0, 1, 10, 24500 * 2.0 / 49000},
        {1000, 0, 6, 1, 0},  // at the first volume
        {500, 0.1, 6, 1, 0},
        {200000 - 7000, 2, 6, 1, 2},  // V_R < q 60 dt + W: the inflow passes
        {200000 - 7200, 2, 6, 1, 20 - 7200.0 * 15 / 150000},  // equal: the rule holds
        {200000 - 7000, 1.9, 6, 1, 20 - 7000.0 * 15 / 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content << " on " << c.day << "." << c.month);
        // The content is set directly, which makes the cases independent of each other. For the
        // last three the free volume up to 200000 m3 decides: 2 m3/s bring 7200 m3 in an hour,
        // more than the 7000 free, so the inflow passes through; with 7200 free or an inflow of
        // 1.9 m3/s the rule decides.
        r.Content()[0] = c.content;
        EXPECT_NEAR(r.OutflowByRule(c.q, 60, 2001, c.month, c.day, 24), c.outflow, 1e-5);
    }
    // An initialisation pass gives the outflow and keeps the content.
    r.Content()[0] = 100000;
    const float inflow[] = {3};
    // A date of zeros marks the pass. The inflow of 3 m3/s is not added either, and the outflow
    // comes from the first rule column.
    r.CalcBalance(qrout.data(), inflow, 0, 0, 0, 60, 0, 0, 0);
    EXPECT_EQ(r.Content()[0], 100000);
    EXPECT_NEAR(r.Outflow(), 2 + 50000 * 8.0 / 150000, 1e-5);
    // A dated step with more outflow than content empties the reservoir and no more.
    r.Content()[0] = 199999;
    // The negative inflow would take 360000 m3 from 199999, so the content has to stop at 0.
    const float flood[] = {-100};
    r.CalcBalance(qrout.data(), flood, 2001, 6, 1, 60, 0, 0, 24);
    EXPECT_EQ(r.Content()[0], 0);
    // A daily rule asking for more than the content empties the store
    // exactly; content / seconds * seconds rounds above some of these.
    const float none[] = {0};
    for (const double content : {1353.5, 1360.5, 1417.2, 2345.6, 7777.7, 50000.1}) {
        r.Content()[0] = content;
        // For 1353.5 m3 the rule gives about 0.036 m3/s, or some 3100 m3 a day, more than there
        // is. The content must become exactly 0, not a tiny remainder or a negative value, and the
        // outflow term must equal the content.
        r.CalcBalance(qrout.data(), none, 2001, 6, 1, 1440, 0, 0, 24);
        EXPECT_EQ(r.Content()[0], 0) << content;
        EXPECT_NEAR(r.OutflowTerm().m3, content, 1e-9 * content);
    }
}

// The file header is there as soon as the reservoir is set up, before any record. The tracers'
// short names become the last columns, after the 34 fixed ones.
TEST_F(Reservoir, FileHeaderAndTracers) {
    w.SetTracers(2);
    w.tracers[1].short_name = "o18";
    w.tracers[2].short_name = "trt";
    w.tracers[2].radioactive = 1;
    w.tracers[2].half_time = 4;
    SP_class& r = Make("[abstraction_rule_reservoir_4]\n2\n0 0\n1e9 0\n", " SP 4 (file = r4.out V0 = 7200, C0 = 10 40)");
    const std::string columns =
        "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]"
        "\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]"
        "\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]\to18\ttrt";
    EXPECT_EQ(test::ReadFile(dir.file("r4.out")), columns + "\nreservoir_4\n" + columns + "\n");
    EXPECT_EQ(r.GetCapacity(), 262143 / (37 * 8));
    EXPECT_EQ(r.Content()[0], 7200);
    EXPECT_EQ(r.Content()[1], 10);
    EXPECT_EQ(r.Content()[2], 40);

    // 3600 m3 of inflow at concentrations 1 and 4 mix into 7200 m3; the
    // radioactive tracer decays first, the other does not.
    qroutData[1][1] = 1;
    qroutData[2][1] = 4;
    const float inflow[] = {1};
    r.CalcBalance(qrout.data(), inflow, 2001, 3, 1, 60, 0, 0, 24);
    // The factor 1.4427 is 1 / ln 2 and turns the half-life into a mean life; the step is
    // expressed in days, 1/24. With a half-life of 4 the decay is about 0.9928, so 40 falls to
    // 39.71 and mixing brings it to about 27.81.
    const double decay = std::exp(-(60.0 / 60 / 24) / (1.442695041111 * 4));
    EXPECT_NEAR(r.Content()[1], (10 * 7200 + 1 * 3600) / 10800.0, 1e-9);
    EXPECT_NEAR(r.Content()[2], (40 * decay * 7200 + 4 * 3600) / 10800.0, 1e-9);
    EXPECT_EQ(r.Content()[0], 10800);  // no rule row above 0: nothing leaves
    r.StoreRecord(2001, 3, 1, 24);
    tg->FlushOutputBuffers();
    const std::string text = test::ReadFile(dir.file("r4.out"));
    // The last occurrence of the year begins the single record. The 7 near its end is the mixed
    // first tracer, (72000 + 3600) / 10800.
    const std::string record = text.substr(text.rfind("2001"));
    EXPECT_EQ(record.substr(0, 28), "2001\t 3\t 1\t24\t0\t0\t10800\t3600");
    char tail[64];
    std::snprintf(tail, sizeof tail, "\t7\t%lg\n", (40 * decay * 7200 + 4 * 3600) / 10800.0);
    EXPECT_EQ(record.substr(record.size() - std::string(tail).size()), tail);
}

}  // namespace
}  // namespace tamsel
