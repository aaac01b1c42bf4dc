// The precipitation correction by wind and phase: station values, the refit
// of the regression sections, and runs with and without a precipitation
// variable.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "tests/control/settings_fixture.h"
#include "tests/meteo/meteo_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::MeteoSection;
using test::MeteoWorld;
using test::Station;
using test::StationText;

// After the leading 1 come the threshold temperature, then constant and wind factor for rain, then
// the same pair for snow. At wind 5 the rain factor is 0.02 * 5 + 1.05 = 1.15 and the snow factor
// 0.1 * 5 + 1.2 = 1.7.
const char* kSection = "[precipitation_correction]\n1\n0.0\n1.05\n0.02\n1.2\n0.1\n";

// The variables of one correction: built in the world, handed over by name.
struct Variables {
    // owned keeps the variables alive; list and names are parallel and start with a placeholder,
    // so the variables are numbered from 1.
    std::vector<std::unique_ptr<meteointerpol>> owned;
    std::vector<meteointerpol*> list{nullptr};
    std::vector<std::string> names{""};

    // The returned reference stays valid when more variables are added: the vectors may move their
    // pointers, but the objects themselves stay where they are.
    meteointerpol& Add(MeteoWorld& w, const std::string& name, MeteoSection s) {
        int code = 0;
        owned.push_back(w.Build(s.Text(name), &code, name));
        EXPECT_EQ(code, 0) << name << w.out.str();
        list.push_back(owned.back().get());
        names.push_back(name);
        return *owned.back();
    }
    // The placeholder is not counted: three variables give 3 although list has four entries.
    int Count() const { return static_cast<int>(owned.size()); }
    // All variables move together. If one were left behind, precipitation would be corrected with
    // the temperature or wind of another step.
    void Advance() {
        for (auto& v : owned) v->ReadNextStep();
    }
    // Tests declare this after the world, so it is destroyed first and FreeMemory runs while the
    // world still exists.
    ~Variables() {
        for (auto& v : owned)
            if (v) v->FreeMemory();
    }
};

MeteoSection StationSection(MeteoWorld& w, const std::string& name, const std::vector<Station>& st,
                            const std::vector<std::vector<std::string>>& rows, int method = 4) {
    // The default method 4 takes the nearest station, so a variable with a single station has that
    // station's value wherever it is asked for.
    MeteoSection s;
    s.method = method;
    s.stationLines = {w.Write(name + ".txt", StationText(st, rows))};
    return s;
}

std::unique_ptr<precicorrclass> Correction(MeteoWorld& w, Variables& v, const std::string& section, int* error) {
    // The lists and the count are taken at this call, so every variable has to be added
    // beforehand. Callers preset error to -1; a 0 afterwards was therefore written by the
    // constructor.
    return std::make_unique<precicorrclass>(error, &w.out, v.list, v.names, w.Write("c.$$$", section), v.Count(), 1,
                                            nullptr, nullptr);
}

TEST(PrecipitationCorrection, StationValuesByWindAndPhase) {
    struct Case {
        const char* what;
        bool withWind;
        const char* temperature;  // at the station
        double expected;          // the corrected 10 mm
    };
    const std::vector<Case> cases = {
        {"rain above the threshold: 10 (0.02 x 5 + 1.05)", true, "2.0", 11.5},
        {"snow at the threshold: 10 (0.1 x 5 + 1.2)", true, "0.0", 17.0},
        {"no temperature at the station: rain", true, "-20000", 11.5},
        {"no wind variable: the constants alone", false, "2.0", 10.5},
    };
    for (const Case& k : cases) {
        test::ScratchDir logDir;
        // modell.log is written to the working directory, so each case gets its own. cwd is
        // declared after logDir and thus destroyed first, before the directory object it refers
        // to.
        test::WorkingDirectory cwd(logDir.path());
        MeteoWorld w;
        Variables v;
        // Two precipitation stations: the second has no value.
        meteointerpol& p = v.Add(w, "precipitation",
                                 StationSection(w, "precipitation", {{300, 1500, 2500}, {500, 3500, 3500}},
                                                {{"10", "-20000"}}));
        // The temperature and wind stations lie beside the precipitation station, not on it, so
        // their values have to be evaluated at its coordinates.
        v.Add(w, "temperature", StationSection(w, "temperature", {{300, 1400, 2400}}, {{k.temperature}}));
        if (k.withWind) v.Add(w, "wind_speed", StationSection(w, "wind_speed", {{300, 1600, 2600}}, {{"5.0"}}));
        int error = -1;
        auto c = Correction(w, v, kSection, &error);
        ASSERT_EQ(error, 0) << w.out.str();
        c->CorrectPrecipitation();
        EXPECT_NEAR(p.Station(0).values[1], k.expected, 1e-9) << k.what;
        // The missing value must be left out of the multiplication: the rain factor 1.15 would
        // turn -10000 into -11500, which no longer equals the missing mark.
        EXPECT_EQ(p.Station(0).values[2], -10000) << k.what;  // stored as -1 - N
        c->FreeMemory();
    }
}

// With only the first file corrected, the share that depends on elevation would keep its
// uncorrected size, and the error would grow with height.
TEST(PrecipitationCorrection, GradientMethodsCorrectBothFilesOfAStation) {
    // k (a + b z) = k a + k b z: both station files take the factor.
    for (int method : {6, 8}) {
        MeteoWorld w(4, 4);
        Variables v;
        std::vector<Station> st;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) st.push_back({300.0 + 10 * (3 * i + j), 500.0 + 2000 * j, 1500.0 + 2000 * i});
        MeteoSection s;
        s.method = method;
        s.stationLines = {w.Write("a.txt", StationText(st, {std::vector<std::string>(st.size(), "4")})),
                          w.Write("b.txt", StationText(st, {std::vector<std::string>(st.size(), "0.002")}))};
        meteointerpol& p = v.Add(w, "precipitation", s);
        v.Add(w, "temperature", StationSection(w, "temperature", {{300, 1400, 2400}}, {{"2.0"}}));
        v.Add(w, "wind_speed", StationSection(w, "wind_speed", {{300, 1600, 2600}}, {{"5.0"}}));
        int error = -1;
        auto c = Correction(w, v, kSection, &error);
        ASSERT_EQ(error, 0) << w.out.str();
        c->CorrectPrecipitation();
        // Station values are indexed from 1. The factor is 1.15 everywhere, so 4 becomes 4.6 and
        // 0.002 becomes 0.0023.
        for (int i = 1; i <= static_cast<int>(st.size()); ++i) {
            EXPECT_NEAR(p.Station(0).values[i], 4 * 1.15, 1e-9) << method << " station " << i;
            EXPECT_NEAR(p.Station(1).values[i], 0.002 * 1.15, 1e-12) << method << " station " << i;
        }
        c->FreeMemory();
    }
}

TEST(PrecipitationCorrection, IdenticalInputRowsGiveIdenticalCorrectedGrids) {
    // Station values and the regression law are read afresh every step, so
    // the correction never builds on the last one.
    test::ScratchDir logDir;
    test::WorkingDirectory cwd(logDir.path());
    MeteoWorld w;
    Variables v;
    const std::vector<float> law = {1, 0.002f, 0, 1, 0.002f, 600, 0.5f, 0.003f, -20000, 0, 0};
    MeteoSection s = StationSection(w, "precipitation", {{300, 1500, 2500}, {400, 3500, 3500}},
                                    {{"10", "4"}, {"10", "4"}, {"10", "4"}}, 3);
    // One record for each of the three hours, all with the same law, so any difference between the
    // grids can only come from state carried over.
    s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, law) +
                                              test::RegressionRecord(2004, 1, 1, 1, law) +
                                              test::RegressionRecord(2004, 1, 1, 2, law))};
    meteointerpol& p = v.Add(w, "precipitation", s);
    v.Add(w, "temperature", StationSection(w, "temperature", {{300, 1400, 2400}}, {{"-1"}, {"-1"}, {"-1"}}));
    v.Add(w, "wind_speed", StationSection(w, "wind_speed", {{300, 1600, 2600}}, {{"3"}, {"3"}, {"3"}}));
    int error = -1;
    auto c = Correction(w, v, kSection, &error);
    ASSERT_EQ(error, 0) << w.out.str();
    // The refit takes the maximum elevation as an input, so it is set before the first correction.
    c->SetMaxElevation(900);
    std::vector<std::vector<float>> grids;
    for (int step = 0; step < 3; ++step) {
        // Build already leaves the variables at the first step; advancing before step 0 would skip
        // that row.
        if (step > 0) v.Advance();
        // The correction changes the station values and the law that InterpolateStep then reads,
        // so it has to come first, and again after each advance.
        c->CorrectPrecipitation();
        long h, d, mo, y;
        p.GetActualDate(&h, &d, &mo, &y);
        p.InterpolateStep(h, d, mo, y);
        std::vector<float> g;
        for (int r = 1; r <= w.kRows; ++r)
            for (int col = 1; col <= w.kCols; ++col) g.push_back(p.ResultGrid()[r][col]);
        grids.push_back(g);
    }
    // The factor at -1 degrees and wind 3 is 1.5, giving 15. Had the corrections piled up, the
    // second step would already hold 22.5.
    EXPECT_NEAR(p.Station(0).values[1], 10 * (0.1 * 3 + 1.2), 1e-9);
    // The grids are compared exactly, without a tolerance, because identical input has to take the
    // same path through the arithmetic.
    EXPECT_EQ(grids[1], grids[0]);
    EXPECT_EQ(grids[2], grids[0]);
}

// The least-squares line through (z, m) in closed form.
void LeastSquares(const std::vector<double>& z, const std::vector<double>& m, double& slope, double& intercept) {
    // The means come first because the second loop works with deviations from them. At least two
    // different z are needed, otherwise sxx is 0 and the slope undefined. Points (0, 1) and (10,
    // 3) give sxy = 10 and sxx = 50, so slope 0.2 and intercept 1.
    const double n = static_cast<double>(z.size());
    double mz = 0, mm = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        mz += z[i] / n;
        mm += m[i] / n;
    }
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        sxy += (z[i] - mz) * (m[i] - mm);
        sxx += (z[i] - mz) * (z[i] - mz);
    }
    slope = sxy / sxx;
    intercept = mm - slope * mz;
}

// The factor jumps at 1800 m, from 1.11 at 1000 m to 1.6 at 2000 m, so the corrected samples do
// not lie on a line. A refit through the two end points alone would therefore miss the expected
// result.
TEST(PrecipitationCorrection, SectionRefitIsTheLeastSquaresLineOfElevenSamples) {
    // A factor that varies with elevation (snow above 1800 m, wind growing).
    auto factor = [](double z) { return z > 1800 ? 1.2 + 0.1 * (2 + z / 1000) : 1.05 + 0.02 * (2 + z / 1000); };
    std::vector<double> seen;
    float c = 0.8f, g = 0.0015f;
    // RefitSection overwrites c and g with the new line and asks for the factor once per sample.
    // The callback records the elevations, so their number, order and spacing can be checked.
    ASSERT_TRUE(RefitSection(c, g, 1000, 3000, [&](double z) {
        seen.push_back(z);
        return factor(z);
    }));
    ASSERT_EQ(seen.size(), 11u);
    std::vector<double> m;
    for (int k = 0; k <= 10; ++k) {
        // Eleven samples make ten equal intervals, (3000 - 1000) / 10 = 200, with both ends of the
        // section included.
        EXPECT_DOUBLE_EQ(seen[static_cast<std::size_t>(k)], 1000 + 200 * k);
        const double z = 1000 + 200 * k;
        // The original law is written out again because c and g already hold the refitted one. The
        // f suffixes reproduce the rounding of the float inputs.
        m.push_back((0.8f + 0.0015f * z) * factor(z));
    }
    std::vector<double> z;
    for (int k = 0; k <= 10; ++k) z.push_back(1000 + 200 * k);
    double slope = 0, intercept = 0;
    LeastSquares(z, m, slope, intercept);
    // The tolerance is relative because slope and intercept differ widely in size and both are
    // stored as floats.
    EXPECT_NEAR(g, slope, 1e-5 * std::fabs(slope));
    EXPECT_NEAR(c, intercept, 1e-5 * std::fabs(intercept));

    // A section of no height, or of a negative one, has no line and keeps its law.
    for (double high : {1000.0, 900.0}) {
        float c0 = 0.8f, g0 = 0.0015f;
        int calls = 0;
        // A factor of 2 would double the law if it were applied. Neither a call nor a changed
        // coefficient is accepted, so exact comparison is right here.
        EXPECT_FALSE(RefitSection(c0, g0, 1000, high, [&](double) {
            ++calls;
            return 2.0;
        }));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(c0, 0.8f);
        EXPECT_EQ(g0, 0.0015f);
    }
}

TEST(PrecipitationCorrection, RegressionSectionsAreRefittedAndJoined) {
    // With a factor of 1 the refit returns each section's own line apart from rounding, so
    // differences larger than that come from joining the sections.
    auto unit = [](double) { return 1.0; };
    struct Case {
        const char* what;
        RegressionParams law;
        float maxElevation;
        RegressionParams expected;
        int skips;
    };
    RegressionParams twoSections;  // h1 = 0: sections 2 and 3 meet where their lines cross
    twoSections.c[2] = 1;
    twoSections.g[2] = 0.002f;
    twoSections.h2 = 600;
    twoSections.c[3] = 2.5f;
    twoSections.g[3] = 0.0005f;
    RegressionParams crossing = twoSections;
    // 1 + 0.002 z and 2.5 + 0.0005 z are both 3 at z = 1000, so the bound moves there from 600 and
    // the law has no jump.
    crossing.h2 = (1 - 2.5f) / (0.0005f - 0.002f);  // 1000

    RegressionParams three;  // section 2 becomes the line from section 1 at h1 to section 3 at h2
    three.c[1] = 1;
    three.g[1] = 0.004f;
    three.h1 = 300;
    // These coefficients are far from the joining line, so a section 2 left unchanged cannot pass
    // by chance.
    three.c[2] = 7;
    three.g[2] = 0.5f;
    three.h2 = 800;
    three.c[3] = 3;
    three.g[3] = 0.001f;
    RegressionParams joined = three;
    // Section 1 gives 2.2 at 300 and section 3 gives 3.8 at 800, so the slope is 1.6 / 500 =
    // 0.0032 and the intercept 0.0008 * 300 + 1 = 1.24.
    joined.g[2] = ((800 * 0.001f + 3) - (300 * 0.004f + 1)) / 500;
    joined.c[2] = (0.004f - joined.g[2]) * 300 + 1;

    // The slope of a joining line would divide by h2 - h1, which is 0 here, so the section keeps
    // its own coefficients.
    RegressionParams equalBounds = three;  // nothing to join between equal bounds
    equalBounds.h2 = 300;
    RegressionParams flatTop = twoSections;  // no second bound above zero: section 2 has no height
    flatTop.h2 = 0;
    // The skipped section still has a line, so its crossing with section 3 is still found and h2
    // moves from 0 to 1000.
    RegressionParams flatTopMoved = flatTop;
    flatTopMoved.h2 = crossing.h2;

    const std::vector<Case> cases = {
        {"sections 2 and 3 meet at 1000 m", twoSections, 3000, crossing, 0},
        {"section 2 joins sections 1 and 3", three, 3000, joined, 0},
        {"equal bounds keep section 2", equalBounds, 3000, equalBounds, 0},
        {"section 2 of no height is skipped and told", flatTop, 3000, flatTopMoved, 1},
    };
    for (const Case& k : cases) {
        RegressionParams p = k.law;
        int skips = 0;
        // The callback reports a section that could not be refitted. The case with equal bounds
        // above zero expects no report, although its section 2 has no height either.
        CorrectRegressionLaw(p, k.maxElevation, unit, [&](int section, double, double) {
            EXPECT_EQ(section, 2);
            ++skips;
        });
        EXPECT_EQ(skips, k.skips) << k.what;
        for (int s = 1; s <= 3; ++s) {
            EXPECT_NEAR(p.c[s], k.expected.c[s], 1e-4) << k.what << " c" << s;
            EXPECT_NEAR(p.g[s], k.expected.g[s], 1e-7) << k.what << " g" << s;
        }
        EXPECT_NEAR(p.h2, k.expected.h2, 1e-2) << k.what;
        // The lower bound h1 is an input that stays fixed; only h2 may move.
        EXPECT_EQ(p.h1, k.law.h1) << k.what;
    }
}

TEST(PrecipitationCorrection, RegressionOfTheCorrectedLawWithALogLineForASectionOfNoHeight) {
    test::ScratchDir logDir;
    test::WorkingDirectory cwd(logDir.path());
    MeteoWorld w;
    Variables v;
    // Snow everywhere (-5 degrees), wind 2: factor 1.4. Section 2 reaches no height.
    const std::vector<float> law = {1, 0.002f, 0, 1, 0.002f, 0, 0.5f, 0.003f, -20000, 0, 0};
    // Method 2 uses the regression law alone, so precipitation has no station file here and only
    // the law can be corrected.
    MeteoSection s;
    s.method = 2;
    s.regressionLines = {w.Write("r.bin", test::RegressionRecord(2004, 1, 1, 0, law) +
                                              test::RegressionRecord(2004, 1, 1, 1, law))};
    meteointerpol& p = v.Add(w, "precipitation", s);
    v.Add(w, "temperature", StationSection(w, "temperature", {{300, 1400, 2400}}, {{"-5"}, {"-5"}}));
    v.Add(w, "wind_speed", StationSection(w, "wind_speed", {{300, 1600, 2600}}, {{"2"}, {"2"}}));
    int error = -1;
    auto c = Correction(w, v, kSection, &error);
    ASSERT_EQ(error, 0) << w.out.str();
    c->SetMaxElevation(2000);
    for (int step = 0; step < 2; ++step) {
        if (step > 0) v.Advance();
        c->CorrectPrecipitation();
        // The factor does not vary with elevation, so the refit just multiplies: section 3 becomes
        // 0.7 and 0.0042, while the skipped section 2 keeps 1 and 0.002. Building on the previous
        // step would give 0.98 for c[3] in the second round.
        const RegressionParams& r = p.Region(1).params;
        EXPECT_NEAR(r.c[3], 0.5 * 1.4, 1e-5) << step;
        EXPECT_NEAR(r.g[3], 0.003 * 1.4, 1e-8) << step;
        EXPECT_NEAR(r.c[2], 1, 1e-7) << step;
        EXPECT_NEAR(r.g[2], 0.002, 1e-9) << step;
    }
    const std::string log = test::ReadFile(logDir.file("modell.log"));
    const std::string line = "section 2 of regression region 1";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // First and last occurrence coincide, so the line stands in the log once although both steps
    // skipped the section.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // told once
}

TEST(PrecipitationCorrection, WithoutAPrecipitationVariableARunGoesOnAndTheLogSaysSoOnce) {
    test::ScratchDir dir;
    const std::string grid = test::AsciiGrid({{1, 2, 3}, {4, 5, -9999}});
    dir.write("zones.asc", grid);
    dir.write("t.txt", "temperature\nYY MM DD HH 300\nYY MM DD HH 1500\nYY MM DD HH 3000\nline 5\n"
                       "2004 1 1 0 1\n2004 1 1 1 2\n2004 1 1 2 3\n");
    test::ControlSections s;
    // Temperature is the only variable, while the correction below is switched on, so the run
    // meets a correction with nothing to correct.
    s.meteoCount = "1\n";
    s.meteoNames = "temperature\n";
    s.precipitationCorrection = "1\n0.0\n1.05\n0.02\n1.2\n0.1\n";
    std::string c = s.Text();
    // The other modules each get a section that starts with 0, which keeps the run to the
    // meteorological part.
    for (const char* m : {"radiation_correction", "evapotranspiration", "snow_model", "interception_model",
                          "SiltingUpModel", "unsatzon_model", "SurfaceRoutingModel", "irrigation", "groundwater_flow",
                          "routing_model"})
        c += std::string("[") + m + "]\n0\n60\n";
    c += "[temperature]\n4\nt.txt\nnone.reg\nt.asc\n0\n1\nt.sta 0\n9999\n2\n0.5\n1e5\n0\n1\n-100\n-100\n100\n100\n0\n";
    dir.write("a.cntrl", c);
    // This runs the whole program in the scratch directory, so the relative names in the control
    // file and the log resolve there.
    const auto r = test::RunTamsel("a.cntrl", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string log = test::ReadFile(dir.file("modell.log"));
    const std::string line = "Es erfolgt keine Niederschlagskorrektur, da [Niederschlag] in ";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // The station file holds three hourly records; the message must not be repeated for each of
    // them.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    // The end of the message is matched separately, which leaves the text between the two parts
    // unchecked.
    EXPECT_NE(log.find(" nicht gefunden wurde!\n\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tamsel
