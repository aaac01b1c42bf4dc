/*
 * Runs the routing statistic through its life cycle and compares the text it writes with the
 * expected text. A typical test constructs it, lets WriteHeader claim two entries of a statistics
 * table, repeats ResetStep, AddValue and EndStep, and calls Release before reading the file. The
 * table and the statistic share live rows, so values pass between them in both directions. The fit
 * tests feed sums for 21 time shifts into WriteFitStatistics, or sums for one series straight into
 * FitMeasure, and compare the results with separately coded efficiencies or known values.
 */
#include "framework/routstatistic.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "framework/interrupt.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;
using test::ScratchDir;

// Subbasins count from 1, so index 0 stays a default record and n + 1 records are needed.
// Subbasins(3) gives the codes 101 to 103 with a relative area of 1/3 each.
std::vector<zone_entry> Subbasins(int n) {
    std::vector<zone_entry> z(n + 1);
    for (int i = 1; i <= n; ++i) {
        z[i].code = 100 + i;
        z[i].rel_area = 1.0 / n;
    }
    return z;
}

// A newline at the very end of the text adds no empty last line, so three header rows and one data
// row give four lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    return f;
}

TEST(RoutStatistic, HeaderRowsWithoutTotalAndTwoTableEntries) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = Subbasins(3);
    // Entry 0 is not a subbasin's fraction. The third header row must start with entry 1, and
    // 1234.5 would stand out there.
    const float fractions[] = {1234.5f, 0.2f, 0.3f, 0.5f};
    int err = -1;
    const std::string file = dir.file("q.sta");
    routstatistic s(err, &out, nullptr, 0, nullptr, 1, 1, zones.data(), fractions, 3, 2001, 5, file, 0, nullptr);
    ASSERT_EQ(err, 0);
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    // A non-null current pointer marks an entry as taken. With entry 0 taken, the header must
    // claim entries 1 and 2 and return 2, the index of the second.
    double taken = 0;
    table[0].current = &taken;
    EXPECT_EQ(s.WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", table.data(), kStatisticsTableSize),
              2);
    EXPECT_EQ(ReadFile(file),
              "YY\tMM\tDD\tHH\t\"101\"\t\"102\"\t\"103\"\n"
              "routed discharge [ m3 per sec ] _submodel:routing_model\n"
              "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\n");

    const StatisticsEntry& q = table[1];
    const StatisticsEntry& obs = table[2];
    ASSERT_NE(q.current, nullptr);
    ASSERT_NE(obs.current, nullptr);
    EXPECT_EQ(q.columns, 3);
    EXPECT_EQ(obs.columns, 3);
    EXPECT_EQ(*q.name, "routed discharge [ m3 per sec ] _submodel:routing_model");
    EXPECT_EQ(*obs.name, "observed Runoff");
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(q.codes[j], 100 + j);
        EXPECT_EQ(obs.codes[j], 100 + j);
        EXPECT_DOUBLE_EQ(q.fractions[j], fractions[j]);
        EXPECT_DOUBLE_EQ(obs.fractions[j], fractions[j]);
    }
    // The routing writes observed values through the table into the live row.
    obs.current[2] = 4.25;
    EXPECT_EQ(s.ObservedEntry().current[2], 4.25);

    s.ResetStep();
    // Both values of subbasin 1 weigh the same, so its average is (1 + 2) / 2 = 1.5. Subbasin 3
    // gets no value and must appear as 0 in the row.
    s.AddValue(1, 1, 1, 1.0);
    s.AddValue(1, 1, 1, 2.0);
    s.AddValue(1, 1, 2, 2.0);
    s.EndStep(2001, 1, 1, 1);
    EXPECT_DOUBLE_EQ(q.current[1], 1.5);
    EXPECT_EQ(s.ObservedEntry().hour, 1);
    // Must come before the file is read, because the row is still buffered. It also clears the
    // claimed entries while table exists: table was declared after s and is destroyed before it.
    s.Release();
    EXPECT_EQ(SplitLines(ReadFile(file))[3], "2001\t 1\t 1\t 1\t1.50000\t2.00000\t0.00000");
    EXPECT_EQ(out.str(), "write " + file + "(44 of 262143 buffer-bytes)\n");
    EXPECT_EQ(table[1].current, nullptr);
    EXPECT_EQ(table[2].current, nullptr);
    EXPECT_EQ(table[2].name, nullptr);
}

TEST(RoutStatistic, ModesAndEntriesAtTheTableEnd) {
    struct Case {
        // In these cases the last digit gives the steps per row, and the first picks the form: 2
        // averages, 4 sums, 5 averages the listed codes and 1 leaves out the value columns.
        int statcode;
        std::vector<int> list;
        std::string line1;
        std::string row;  // the single row after two steps
    };
    // Step 1: subbasin 1 gets 1 and 3; step 2: 5. Subbasin 3 gets 2 twice.
    const Case cases[] = {
        {2002, {}, "YY\tMM\tDD\tHH\t\"101\"\t\"102\"\t\"103\"", "2001\t 1\t 1\t 2\t3.00000\t0.00000\t2.00000"},
        // Summing keeps the weights of the last step only.
        {4002, {}, "YY\tMM\tDD\tHH\t\"101\"\t\"102\"\t\"103\"", "2001\t 1\t 1\t 2\t9.00000\t0.00000\t4.00000"},
        {5002, {101, 103}, "YY\tMM\tDD\tHH\t\"101\"\t\"103\"", "2001\t 1\t 1\t 2\t3.00000\t2.00000"},
        {1002, {}, "YY\tMM\tDD\tHH", "2001\t 1\t 1\t 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statcode);
        ScratchDir dir;
        std::ostringstream out;
        auto zones = Subbasins(3);
        const float fractions[] = {10.0f, 0.25f, 0.25f, 0.5f};
        // The list is read from index 1, so a dummy 0 fills index 0. The size passed to the
        // constructor doesn't count it.
        std::vector<int> list(1, 0);
        list.insert(list.end(), c.list.begin(), c.list.end());
        int err = -1;
        const std::string file = dir.file("m.sta");
        routstatistic s(err, &out, nullptr, 0, nullptr, 1, 1, zones.data(), fractions, 3, c.statcode, 5, file,
                        static_cast<int>(c.list.size()), list.data());
        ASSERT_EQ(err, 0);
        // Only the last offered entry is free: the observed block goes into the spare record.
        std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
        double taken = 0;
        // Leaves index kStatisticsTableSize - 1 free for the first block. The observed block then
        // lands on index kStatisticsTableSize, which exists because the table holds one record
        // more than the size passed to WriteHeader.
        for (int i = 0; i < kStatisticsTableSize - 1; ++i) table[i].current = &taken;
        EXPECT_EQ(s.WriteHeader("q", "routing_model", table.data(), kStatisticsTableSize), kStatisticsTableSize);
        EXPECT_EQ(*table[kStatisticsTableSize].name, "observed Runoff");
        // Averaging pools the values of both steps: subbasin 1 gets (1 + 3 + 5) / 3 = 3, not 3.5
        // as the mean of its step means 2 and 5. In sum mode it gets 9 / 1, since the last step
        // holds one value.
        s.ResetStep();
        s.AddValue(1, 1, 1, 1.0);
        s.AddValue(1, 1, 1, 3.0);
        s.AddValue(1, 1, 3, 2.0);
        s.EndStep(2001, 1, 1, 1);
        s.ResetStep();
        s.AddValue(1, 1, 1, 5.0);
        s.AddValue(1, 1, 3, 2.0);
        s.EndStep(2001, 1, 1, 2);
        s.Release();
        const auto lines = SplitLines(ReadFile(file));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.line1);
        EXPECT_EQ(lines[3], c.row);
    }
}

TEST(RoutStatistic, OffWritesNothing) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = Subbasins(2);
    const float fractions[] = {1, 0.5f, 0.5f};
    int err = -1;
    const std::string file = dir.file("off.sta");
    // Statistic code 1000 turns the output off. The calls must still be accepted, but leave no
    // file, no claimed table entry and no message.
    routstatistic s(err, &out, nullptr, 0, nullptr, 1, 1, zones.data(), fractions, 2, 1000, 5, file, 0, nullptr);
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    EXPECT_EQ(s.WriteHeader("q", "routing_model", table.data(), kStatisticsTableSize), 0);
    std::vector<double> row(6 * 3, 0.0);
    std::vector<double*> fit(21, row.data());
    s.WriteFitStatistics(fit.data(), fit.data());
    s.Release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(table[0].current, nullptr);
    EXPECT_EQ(out.str(), "");
}

void TestHandler(int) {}

TEST(RoutStatistic, HeaderAndFooterLeaveCtrlCAtTheDefault) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = Subbasins(2);
    const float fractions[] = {1, 0.5f, 0.5f};
    int err = -1;
    routstatistic s(err, &out, nullptr, 0, nullptr, 1, 1, zones.data(), fractions, 2, 2001, 5, dir.file("s.sta"), 0,
                    nullptr);
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    SetInterruptHandler(TestHandler);
    // Armed before the header is written, and again before the footer; without that, finding
    // SIG_DFL afterwards would prove nothing.
    ArmInterruptHandler();
    s.WriteHeader("q", "routing_model", table.data(), kStatisticsTableSize);
    EXPECT_EQ(test::CurrentSigintHandler(), SIG_DFL);
    s.ResetStep();
    s.EndStep(2001, 1, 1, 1);
    ArmInterruptHandler();
    std::vector<double> row(6 * 3, 0.0);
    std::vector<double*> fit(21, row.data());
    s.WriteFitStatistics(fit.data(), fit.data());  // flushes the row first, which arms the handler
    EXPECT_EQ(test::CurrentSigintHandler(), SIG_DFL);
    SetInterruptHandler(nullptr);
    s.Release();
}

// Textbook Nash-Sutcliffe efficiency and its bias-free variant (variance of
// the errors in place of their mean square).
double Nse(const std::vector<double>& sim, const std::vector<double>& obs) {
    // Both vectors need the same length, and obs must not be empty or constant, or den is no
    // usable divisor. Sim 2, 2, 2 against obs 1, 2, 3 gives 1 - 2 / 2 = 0.
    double mean = 0;
    for (double o : obs) mean += o;
    mean /= obs.size();
    double num = 0, den = 0;
    for (std::size_t i = 0; i < obs.size(); ++i) {
        num += (sim[i] - obs[i]) * (sim[i] - obs[i]);
        den += (obs[i] - mean) * (obs[i] - mean);
    }
    return 1 - num / den;
}

// Needs two passes, because the mean error must be known before it can be subtracted. For obs 1,
// 2, 3 and sim 3, 4, 5 the mean error is 2 and the result 1, while Nse gives 1 - 12 / 2 = -5.
double BiasFreeNse(const std::vector<double>& sim, const std::vector<double>& obs) {
    double mo = 0, md = 0;
    for (std::size_t i = 0; i < obs.size(); ++i) {
        mo += obs[i];
        md += sim[i] - obs[i];
    }
    mo /= obs.size();
    md /= obs.size();
    double num = 0, den = 0;
    for (std::size_t i = 0; i < obs.size(); ++i) {
        const double d = sim[i] - obs[i] - md;
        num += d * d;
        den += (obs[i] - mo) * (obs[i] - mo);
    }
    return 1 - num / den;
}

std::vector<double> Log(const std::vector<double>& v) {
    std::vector<double> r;
    for (double x : v) r.push_back(std::log(x));
    return r;
}

// Provides five pairs of series, one per subbasin and kind of fit, and the sums per time shift
// that the footer is computed from. Index 0 of the series stays empty.
class FitFixture : public ::testing::Test {
protected:
    static constexpr int kZones = 5;
    static constexpr int kSteps = 30;

    void SetUp() override {
        for (int t = 1; t <= kSteps; ++t) {
            const double o = 10 + 5 * std::sin(t / 3.0) + 0.2 * t;
            obs[1].push_back(o);
            sim[1].push_back(0.9 * o + 1.5 + 0.8 * std::cos(t));
            obs[2].push_back(o);
            sim[2].push_back(o);  // perfect
            obs[3].push_back(o);
            sim[3].push_back(o + 2);  // constant bias
            // A 0 stands for a missing observation and is skipped when summing, so subbasin 4 has
            // at most two pairs at a shift.
            obs[4].push_back(t <= 2 ? o : 0);  // two observations only
            sim[4].push_back(o);
            obs[5].push_back(7);  // constant observations
            sim[5].push_back(o);
        }
        for (int s = 0; s <= 20; ++s) {
            lin[s].assign(6 * (kZones + 1), 0.0);
            lg[s].assign(6 * (kZones + 1), 0.0);
            linRows[s] = lin[s].data();
            logRows[s] = lg[s].data();
            // Simulated value at t against the observation at t + shift.
            for (int z = 1; z <= kZones; ++z) {
                for (int t = 0; t < kSteps; ++t) {
                    // Index s from 0 to 20 means a shift of -10 to 10. At s = 13 the simulated
                    // value at t = 4 meets observation 7. Partners outside the series are dropped,
                    // which leaves at most 20 of the 30 pairs at the outermost shifts.
                    const int u = t + s - 10;
                    if (u < 0 || u >= kSteps) continue;
                    const double g = obs[z][u], h = sim[z][t];
                    if (g <= 0) continue;
                    Add(&lin[s][6 * z], h, g);
                    if (h > 0) Add(&lg[s][6 * z], std::log(h), std::log(g));
                }
            }
        }
    }

    // Uses the field order the footer expects: 0 and 3 count pairs, 1 and 2 sum the error and its
    // square, 4 and 5 the observation and its square. For h = 12 and g = 10 the six fields grow by
    // 1, 2, 4, 1, 10 and 100.
    static void Add(double* e, double h, double g) {
        e[0] += 1;
        e[3] += 1;
        e[4] += g;
        e[5] += g * g;
        e[1] += h - g;
        e[2] += (h - g) * (h - g);
    }

    std::vector<double> sim[kZones + 1], obs[kZones + 1];
    std::vector<double> lin[21], lg[21];
    double* linRows[21];
    double* logRows[21];
};

TEST_F(FitFixture, FooterLayoutAndShiftZeroMeasures) {
    ScratchDir dir;
    std::ostringstream out;
    auto zones = Subbasins(kZones);
    std::vector<float> fractions(kZones + 1, 0.2f);
    int err = -1;
    const std::string file = dir.file("fit.sta");
    routstatistic s(err, &out, nullptr, 0, nullptr, 1, 1, zones.data(), fractions.data(), kZones, 2001, 5, file, 0,
                    nullptr);
    ASSERT_EQ(err, 0);
    std::vector<StatisticsEntry> table(kStatisticsTableSize + 1);
    s.WriteHeader("q", "routing_model", table.data(), kStatisticsTableSize);
    for (int t = 1; t <= kSteps; ++t) {
        s.ResetStep();
        for (int z = 1; z <= kZones; ++z) s.AddValue(1, 1, z, sim[z][t - 1]);
        s.EndStep(2001, 1, t, 24);
    }
    s.WriteFitStatistics(linRows, logRows);
    s.Release();

    const auto lines = SplitLines(ReadFile(file));
    ASSERT_EQ(lines.size(), 3u + kSteps + 89u);  // rows are flushed before the footer
    // The footer follows 3 header and 30 data rows. Its 4 blocks have a dashed line and 21 shift
    // lines each, and a dashed line ends it: 4 * 22 + 1 = 89. Block 1 thus starts at index 33 + 22
    // = 55.
    const std::size_t f0 = 3 + kSteps;
    const char* labels[4][2] = {{"lin. R-square", "LIN. R-SQUARE"},
                                {"log. R-square", "LOG. R-SQUARE"},
                                {"coeff.var.lin", "COEFF.VAR.LIN"},
                                {"coeff.var.log", "COEFF.VAR.LOG"}};
    const std::regex number("-?[0-9]+\\.[0-9]{4}");
    double shift0[4][kZones + 1];
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(lines[f0 + 22 * b], "----------------------");
        for (int s = 0; s <= 20; ++s) {
            const auto f = SplitTabs(lines[f0 + 22 * b + 1 + s]);
            ASSERT_EQ(f.size(), 2u + kZones);
            EXPECT_EQ(f[0], labels[b][s == 10]);
            EXPECT_EQ(f[1], std::to_string(s - 10));
            for (int z = 1; z <= kZones; ++z) {
                EXPECT_TRUE(std::regex_match(f[1 + z], number)) << f[1 + z];
                if (s == 10) shift0[b][z] = std::stod(f[1 + z]);
            }
            // Two observations never make a fit, at any shift.
            EXPECT_EQ(f[1 + 4], "-9999.0000") << lines[f0 + 22 * b + 1 + s];
        }
    }
    EXPECT_EQ(lines.back(), "----------------------");

    // Half a unit of the fourth printed decimal plus a little slack, because the values were read
    // back from rounded text.
    const double tol = 0.00005 + 1e-9;
    EXPECT_NEAR(shift0[0][1], Nse(sim[1], obs[1]), tol);
    EXPECT_NEAR(shift0[1][1], Nse(Log(sim[1]), Log(obs[1])), tol);
    EXPECT_NEAR(shift0[2][1], BiasFreeNse(sim[1], obs[1]), tol);
    EXPECT_NEAR(shift0[3][1], BiasFreeNse(Log(sim[1]), Log(obs[1])), tol);
    EXPECT_LT(shift0[0][1], 0.99);  // a real, imperfect fit
    for (int b = 0; b < 4; ++b) EXPECT_EQ(shift0[b][2], 1.0) << "perfect, block " << b;
    EXPECT_EQ(shift0[2][3], 1.0);  // a constant bias leaves the bias-free measure at 1
    EXPECT_LT(shift0[0][3], 1.0);
    EXPECT_NEAR(shift0[0][3], Nse(sim[3], obs[3]), tol);
    EXPECT_EQ(shift0[0][5], 1.0);  // constant observations: no variance to compare with

    // The zero-shift bias-free values are left in the statistic's zone records.
    EXPECT_NEAR(s.ZoneSum(1), BiasFreeNse(sim[1], obs[1]), 1e-9);
    EXPECT_EQ(s.ZoneCount(1), 1.0);
    EXPECT_EQ(s.ZoneSum(4), -9999.0);
}

TEST(FitMeasure, FewerThanThreePairsIsNoFit) {
    // Observations 1.5 and 2.5 with errors 0.5 and 0. They do vary, so it's the pair count that
    // leads to -9999.
    const double two[6] = {2, 0.5, 0.25, 2, 4, 8.5};
    EXPECT_EQ(FitMeasure(two, false), -9999.0);
    EXPECT_EQ(FitMeasure(two, true), -9999.0);
    // obs 1,2,3 and sim 1,2,3: perfect.
    const double perfect[6] = {3, 0, 0, 3, 6, 14};
    EXPECT_EQ(FitMeasure(perfect, false), 1.0);
    EXPECT_EQ(FitMeasure(perfect, true), 1.0);
}

// Sums as the routing accumulates them, step by step in double precision.
std::array<double, 6> FitSums(const std::vector<double>& sim, const std::vector<double>& obs) {
    std::array<double, 6> e{};
    for (std::size_t i = 0; i < obs.size(); ++i) {
        const double d = sim[i] - obs[i];
        e[0] += 1;
        e[1] += d;
        e[2] += d * d;
        e[3] += 1;
        e[4] += obs[i];
        e[5] += obs[i] * obs[i];
    }
    return e;
}

// Adding 0.1 a hundred times rounds along the way, so a variance computed from the sums can come
// out tiny instead of 0. FitMeasure must still treat it as no variance and return 1.
TEST(FitMeasure, ConstantObservationsThatNoFloatHoldsHaveNoVariance) {
    struct Case {
        double value;
        int steps;
    } cases[] = {{0.1, 100}, {0.3, 1000}, {123.456, 8760}, {1e-6, 50}, {7.7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " x " + std::to_string(c.steps));
        const std::vector<double> obs(static_cast<std::size_t>(c.steps), c.value);
        std::vector<double> sim(obs);
        // Gives the simulation real errors, turning 0.1 into 0.075 and 0.15 in turn. A result of 1
        // then comes from the missing variance and not from a perfect fit.
        for (std::size_t i = 0; i < sim.size(); ++i) sim[i] += (i % 2 ? 0.5 : -0.25) * c.value;
        const auto e = FitSums(sim, obs);
        EXPECT_EQ(FitMeasure(e.data(), false), 1.0);
        EXPECT_EQ(FitMeasure(e.data(), true), 1.0);
    }
}

TEST(FitMeasure, SmallRealVarianceStillCounts) {
    // Observations 1000 +- 0.001 alternating: variance 1e-6 * n / (n - 1),
    // relative to the squared mean 1e-12, far above rounding.
    const int n = 100;
    std::vector<double> obs, sim;
    for (int i = 0; i < n; ++i) obs.push_back(1000.0 + (i % 2 ? 0.001 : -0.001));
    for (int i = 0; i < n; ++i) sim.push_back(1000.0);
    const auto e = FitSums(sim, obs);
    // sim equals the mean: the mean squared difference is the population
    // variance, so R-square = 1 - (n / (n - 1)) / (n / (n - 1)) = 0.
    const double v = 1e-6 * n / (n - 1);
    const double d = 1e-6 * n / (n - 1);
    // The expected value is 0. The tolerance is wide because the squares sum to about 1e8 while
    // the squared deviations sum to 1e-4; doubles near 1e8 are about 1.5e-8 apart, so the
    // subtraction loses many digits.
    EXPECT_NEAR(FitMeasure(e.data(), false), 1.0 - d / v, 1e-2);
}

}  // namespace
}  // namespace tamsel
