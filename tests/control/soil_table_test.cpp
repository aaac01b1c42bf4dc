// Soil types: the one-line and block entries, the retention and conductivity
// tables against the van Genuchten and Mualem closed forms, the look-ups.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/soil_table.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ThrownCode;

// Class means of Carsel and Parrish (1988); alpha converted to 1/m.
struct SoilClass {
    const char* name;
    // The rows of kClasses fill these by position, residual water content first. The entry line
    // written by OneLine has the saturated value first, so the two orders must not be mixed up.
    double thetaRes, thetaSat, alpha, n;
};
// Tests pick classes by index: 0 is sand, 1 loam, 3 clay. Block repeats the numbers of loam and
// clay as text, so a change to those rows has to be made there too.
const SoilClass kClasses[] = {
    {"sand", 0.045, 0.43, 14.5, 2.68},
    {"loam", 0.078, 0.43, 3.6, 1.56},
    {"silt_loam", 0.067, 0.45, 2.0, 1.41},
    {"clay", 0.068, 0.38, 0.8, 1.09},
};

// The 23 heads in metres at which the tables are expected to hold points. The tables count points
// from 1, so kHeads[i - 1] belongs to table point i. The heads must stay ascending, because the
// look-up tests interpolate between neighbours.
const double kHeads[] = {0,   0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.4,
                         0.6, 0.8,   1.2,  1.6,  2.6,  3.45, 6.9,  20,  50,   100, 150};

// van Genuchten (1980): effective saturation at suction head h.
double Saturation(const SoilClass& s, double h) {
    // m is tied to n and so never stored: sand with n = 2.68 gives m of about 0.627. At h = 0 the
    // power term is 0 and the saturation exactly 1.
    const double m = 1 - 1 / s.n;
    return std::pow(1 + std::pow(s.alpha * h, s.n), -m);
}
// Scales the saturation between the two water contents: loam at h = 0 gives 0.078 + 0.352 = 0.43.
// The sum is rounded, so tests compare against it with a tolerance.
double Theta(const SoilClass& s, double h) { return s.thetaRes + (s.thetaSat - s.thetaRes) * Saturation(s, h); }
// Mualem (1976) with the van Genuchten curve, in its saturation form
// Se^tau (1 - (1 - Se^(1/m))^m)^2, the difference taken without cancellation.
double Krel(const SoilClass& s, double h, double tau = 0.5) {
    const double m = 1 - 1 / s.n;
    const double se = Saturation(s, h);
    // This is 1 - (1 - x)^m with x = Se^(1/m). In dry soil x gets tiny: at x = 1e-20 the plain
    // form would round 1 - x to 1 and return 0, while this one returns about m * 1e-20. At full
    // saturation log1p(-1) is minus infinity, expm1 turns it into -1 and the result is 1.
    const double inner = -std::expm1(m * std::log1p(-std::pow(se, 1 / m)));
    // A negative tau, such as the -1 used for the clay horizon below, raises the conductivity.
    // That works because the saturation stays above 0 at the heads used here.
    return std::pow(se, tau) * inner * inner;
}

// Builds the text of a one-line entry. The columns without a parameter are constants the field
// test expects again: 25 as FCap, 35 as mSB, 300 as suction, 1 as Method and 1000 as maxratio.
std::string OneLine(int code, const SoilClass& s, int layers = 5, double d = 0.1, double ksat = 1e-5,
                    double base = 1.0) {
    std::ostringstream line;
    // Seventeen digits let a double survive the trip through text unchanged, which the exact
    // comparisons of theta_sat, alpha and n rely on. As a side effect 0.1 appears in the line as
    // 0.10000000000000001.
    line.precision(17);
    line << code << " " << s.name << " 25 35 " << ksat << " 300 1 " << s.thetaSat << " " << s.thetaRes << " "
         << s.alpha << " " << s.n << " " << layers << " " << d << " 1000 " << base << "\n";
    return line.str();
}

// Parses one line into a fresh entry and turns a thrown error into a number, 0 meaning that
// nothing was thrown. The entry is returned after a failure too and may then be incomplete, so
// callers that pass no code pointer check LayerCount before they index its tables.
soil_entry FromLine(const std::string& line, std::ostream& log, int* code = nullptr) {
    soil_entry e;
    // Stands for the index of the entry in its table. The parser replaces it once it has read the
    // code; until then its messages name this number.
    e.Code = 1;
    const int thrown = ThrownCode([&] { e.ParseOldSoilEntry(log, line, 2); });
    if (code) *code = thrown;
    return e;
}

// All layers of a one-line entry share one set of parameters, so a single closed form serves for
// every layer, including the extra layer 0.
TEST(SoilRetention, TablesEqualTheClosedFormsInEveryLayer) {
    for (const SoilClass& s : kClasses) {
        SCOPED_TRACE(s.name);
        std::ostringstream log;
        int code = 0;
        const soil_entry e = FromLine(OneLine(3, s), log, &code);
        ASSERT_EQ(code, 0) << log.str();
        // Asserted, not merely expected, because the loops below index up to point 23.
        ASSERT_EQ(e.KrelTableSize, 23);
        ASSERT_EQ(e.SuctionTableSize, 23);
        for (int j = 0; j <= e.LayerCount; ++j) {
            const auto& theta = e.ThetaTable[j];
            const auto& krel = e.KrelTable[j];
            // Stops at 22 because the last point does not follow the curve; it is checked
            // separately below.
            for (int i = 1; i <= 22; ++i) {
                const double h = kHeads[i - 1];
                SCOPED_TRACE(h);
                EXPECT_EQ(e.SuctionTable[j][i], h);
                EXPECT_NEAR(theta[i], Theta(s, h), 1e-12);
                EXPECT_EQ(e.ThetaKrelTable[j][i], theta[i]);
                const double k = Krel(s, h);
                // The bound is relative because the conductivity falls by many orders of magnitude
                // towards the dry end. A fixed bound such as 1e-6 would accept a table of zeros
                // there. Water content stays within one order and gets a fixed bound.
                EXPECT_NEAR(krel[i], k, 1e-6 * k);
            }
            EXPECT_EQ(e.SuctionTable[j][23], 150);
            // The table is closed at the residual water content whatever the curve says. For clay
            // the curve still gives about 0.27 at 150 m, but the table holds 0.068 there, so the
            // segment from 100 to 150 m falls much more steeply than the curve.
            EXPECT_EQ(theta[23], s.thetaRes);
            EXPECT_EQ(e.ThetaKrelTable[j][23], s.thetaRes);
            EXPECT_EQ(krel[23], 0);
            // Element 0 lies before the first point and repeats the saturated value, so the water
            // contents never rise with the index.
            EXPECT_EQ(theta[0], s.thetaSat);
            EXPECT_EQ(theta[1], s.thetaSat);
            EXPECT_EQ(krel[1], 1);
        }
    }
}

TEST(SoilRetention, LookupsAtTheBoundsAndBetweenThePoints) {
    const SoilClass& loam = kClasses[1];
    std::ostringstream log;
    const soil_entry e = FromLine(OneLine(3, loam), log);
    ASSERT_EQ(e.LayerCount, 5) << log.str();
    const double tr = loam.thetaRes, ts = loam.thetaSat;
    struct Case {
        double theta, suction, krel;
    };
    // Water contents on or beyond an end are clamped to the end point: 150 m and conductivity 0 on
    // the dry side, 0 m and conductivity 1 on the wet side. The results are table values and not
    // interpolated, hence the exact comparison.
    const Case byTheta[] = {
        {tr, 150, 0}, {tr - 0.01, 150, 0}, {0, 150, 0}, {ts, 0, 1}, {ts + 0.01, 0, 1}, {1, 0, 1},
    };
    for (int layer : {0, 1, 5}) {
        for (const Case& c : byTheta) {
            SCOPED_TRACE(c.theta);
            EXPECT_EQ(e.GetSuctionForTheta(layer, c.theta), c.suction);
            EXPECT_EQ(e.GetKrelForTheta(layer, c.theta), c.krel);
        }
        // A negative head means saturation, and a head of 150 m or more means residual water
        // content. Neither may be extrapolated from the nearest segment.
        for (double h : {-0.001, -5.0}) EXPECT_EQ(e.GetThetaForSuction(layer, h), ts);
        for (double h : {150.0, 150.5, 1e6}) EXPECT_EQ(e.GetThetaForSuction(layer, h), tr);
        EXPECT_EQ(e.GetThetaForSuction(layer, 0), ts);
    }
    // at a table point and halfway between two, in both directions
    for (int i = 1; i + 1 < 23; ++i) {
        // The loop ends at i = 21, so the last pair is 50 and 100 m. The segment up to 150 m is
        // left out because its far end is the residual value and not the curve.
        const double h0 = kHeads[i - 1], h1 = kHeads[i];
        const double t0 = Theta(loam, h0), t1 = Theta(loam, h1);
        const double k0 = Krel(loam, h0), k1 = Krel(loam, h1);
        SCOPED_TRACE(h0);
        EXPECT_NEAR(e.GetThetaForSuction(2, h0), t0, 1e-12);
        // The look-up is linear between points and does not follow the curve: at 0.125 m, halfway
        // from 0.1 to 0.15, it must give the mean of the two water contents.
        EXPECT_NEAR(e.GetThetaForSuction(2, 0.5 * (h0 + h1)), 0.5 * (t0 + t1), 1e-12);
        EXPECT_NEAR(e.GetThetaForSuction(2, 0.25 * h0 + 0.75 * h1), 0.25 * t0 + 0.75 * t1, 1e-12);
        // The tolerance grows with the head, to about 1e-7 at 100 m. The curve is flat in dry
        // soil, so a tiny error in water content turns into a much larger one in head.
        EXPECT_NEAR(e.GetSuctionForTheta(2, t1), h1, 1e-9 * (1 + h1));
        EXPECT_NEAR(e.GetSuctionForTheta(2, 0.5 * (t0 + t1)), 0.5 * (h0 + h1), 1e-9 * (1 + h1));
        // Conductivity is interpolated over water content and not over head. k0 is the larger of
        // the two values, since conductivity falls as suction rises, and it sets the scale of the
        // tolerance.
        EXPECT_NEAR(e.GetKrelForTheta(2, 0.5 * (t0 + t1)), 0.5 * (k0 + k1), 1e-6 * k0);
    }
}

// The hinted look-ups must give the scan's values whatever the hint:
// at the table points (where two segments touch), past both ends, for NaN,
// and with a stale, a wrong or an out-of-range hint.
TEST(SoilRetention, HintedLookupsEqualTheScanForEveryHint) {
    for (const SoilClass& s : kClasses) {
        SCOPED_TRACE(s.name);
        std::ostringstream log;
        const soil_entry e = FromLine(OneLine(3, s), log);
        ASSERT_EQ(e.LayerCount, 5) << log.str();
        // These are the values on both ends, just past them, and NaN, for which every ordering
        // comparison is false. They come first; the points and an even grid are added below.
        std::vector<double> thetas = {s.thetaRes - 0.01, s.thetaRes, s.thetaSat, s.thetaSat + 0.01, std::nan("")};
        for (int i = 0; i < 23; ++i) {
            const double t = Theta(s, kHeads[i]);
            // A value 1e-9 to either side of a point falls into one of the two segments that meet
            // there, so a hint that is one segment off is exercised from both sides.
            for (double d : {-1e-9, 0.0, 1e-9}) thetas.push_back(t + d);
        }
        // Adds 201 evenly spaced values from residual to saturated; for loam the step is 0.352 /
        // 200 = 0.00176.
        for (int k = 0; k <= 200; ++k) thetas.push_back(s.thetaRes + (s.thetaSat - s.thetaRes) * k / 200.0);
        for (int layer : {0, 2, 5})
            for (double theta : thetas)
                for (int start = -1; start <= 24; ++start) {
                    // Each look-up gets its own copy of the hint because it changes the one it is
                    // given. The starting values run from -1 to 24, past both ends of the table
                    // indices, so an unchecked hint would read outside the table.
                    int suctionHint = start, krelHint = start;
                    const double scanned[] = {e.GetSuctionForTheta(layer, theta), e.GetKrelForTheta(layer, theta)};
                    const double hinted[] = {e.GetSuctionForTheta(layer, theta, suctionHint),
                                             e.GetKrelForTheta(layer, theta, krelHint)};
                    // Bytes are compared because NaN is not equal to itself, so == would fail even
                    // where both look-ups return the same NaN. It also tells 0 from -0.
                    ASSERT_TRUE(std::memcmp(scanned, hinted, sizeof scanned) == 0)
                        << "layer " << layer << " theta " << theta << " hint " << start;
                    // the hints they leave work for the next calls too
                    const double again[] = {e.GetSuctionForTheta(layer, theta, suctionHint),
                                            e.GetKrelForTheta(layer, theta, krelHint)};
                    ASSERT_TRUE(std::memcmp(scanned, again, sizeof scanned) == 0);
                }
    }
}

TEST(SoilRetention, ParallelLookupsEqualSerialOnes) {
    std::ostringstream log;
    // Eight layers plus layer 0 give the nine that the probe walks through with i % 9.
    const soil_entry e = FromLine(OneLine(3, kClasses[3], 8), log);
    ASSERT_EQ(e.LayerCount, 8) << log.str();
    constexpr long kCount = 1000000;
    // The result depends on i alone, so the order in which threads take the iterations cannot
    // matter unless the look-ups share changing state. The entry itself is const and read by all
    // threads at once.
    auto probe = [&](long i) {
        const int layer = static_cast<int>(i % 9);
        // Runs from 0.03 to just under 0.43, past both ends of clay's 0.068 to 0.38. The heads
        // below run from -1 to just under 159 m, so the clamped branches are taken in parallel as
        // well.
        const double theta = 0.03 + 0.4 * static_cast<double>(i % 9973) / 9973.0;
        const double h = -1 + 160 * static_cast<double>((i * 7919) % 10007) / 10007.0;
        // The weights fold three results into one number while keeping them on different scales,
        // so one comparison covers all three look-ups.
        return e.GetSuctionForTheta(layer, theta) + 1e3 * e.GetKrelForTheta(layer, theta) +
               1e6 * e.GetThetaForSuction(layer, h);
    };
    // Both vectors have their full size before the loops, so each iteration writes only its own
    // element and nothing is reallocated while threads run.
    std::vector<double> serial(kCount), parallel(kCount);
    for (long i = 0; i < kCount; ++i) serial[i] = probe(i);
#pragma omp parallel for schedule(dynamic, 997)
    for (long i = 0; i < kCount; ++i) parallel[i] = probe(i);
    // Exact equality is right here: the same arithmetic on the same input must give the same bits
    // in any thread. A tolerance would hide a race that disturbs a result only slightly.
    EXPECT_EQ(serial, parallel);
}

TEST(SoilOneLineEntry, FieldsLayerGeometryAndConductivityDecline) {
    const SoilClass& loam = kClasses[1];
    struct Case {
        int layers;
        double d, base;
    };
    // The first case has base 1, whose powers are all 1, so there is no decline. The second
    // declines within a shallow profile. The third, 30 layers of 0.2 m, reaches 5.8 m and so
    // passes the 2 m limit.
    for (const Case c : {Case{5, 0.1, 1.0}, Case{5, 0.1, 0.5}, Case{30, 0.2, 0.3}}) {
        SCOPED_TRACE(c.d);
        std::ostringstream log;
        int code = 0;
        const soil_entry e = FromLine(OneLine(7, loam, c.layers, c.d, 2e-5, c.base), log, &code);
        ASSERT_EQ(code, 0) << log.str();
        EXPECT_EQ(e.Code, 7);
        EXPECT_EQ(e.Name, "loam");
        EXPECT_EQ(e.Method, 1);
        EXPECT_EQ(e.FCap, 25.0f);
        EXPECT_EQ(e.mSB, 35.0f);
        // Follows from the two fields above: (35 - 25) / 100 = 0.1.
        EXPECT_FLOAT_EQ(e.FillablePorosity, 0.1f);
        EXPECT_EQ(e.ksat_topmodel, 2e-5f);
        EXPECT_EQ(e.suction, 300.0f);
        EXPECT_EQ(e.maxratio, 1000);
        EXPECT_EQ(e.KReductionBase, c.base);
        EXPECT_EQ(e.LayerCount, c.layers);
        // no macropores in the one-line form
        EXPECT_EQ(e.PMacroThresh, 1.0);
        EXPECT_EQ(e.MacroCapacity, 0);
        // One element more than there are layers, because layers count from 1 and element 0 exists
        // too.
        ASSERT_EQ(e.thickness.size(), static_cast<std::size_t>(c.layers) + 1);
        // The top layer is fixed at 0.05 m and the second takes what is left of the first d. With
        // d = 0.2 they are 0.05 and 0.15 m, and the third layer starts at 0.2 m.
        EXPECT_DOUBLE_EQ(e.thickness[1], 0.05);
        EXPECT_DOUBLE_EQ(e.thickness[2], c.d - 0.05);
        // The conductivity passes through a float before the layers are computed. Starting from
        // the double 2e-5 would differ from about the eighth digit on, far more than
        // EXPECT_DOUBLE_EQ allows.
        const double k = static_cast<double>(2e-5f);
        // The exponent is a depth in metres: 0.025 is the middle of the 0.05 m top layer. The
        // second layer is expected at d / 2, which is 0.05 for d = 0.1.
        EXPECT_DOUBLE_EQ(e.ksat[1], k * std::pow(c.base, 0.025));
        EXPECT_DOUBLE_EQ(e.ksat[2], k * std::pow(c.base, c.d / 2));
        // The first two layers together end at depth d, so the third begins there.
        double top = c.d, lastCentreWithin2m = 0;
        for (int j = 3; j <= c.layers; ++j, top += c.d) {
            SCOPED_TRACE(j);
            EXPECT_DOUBLE_EQ(e.thickness[j], c.d);
            const double centre = top + c.d / 2;
            // deeper than 2 m a layer keeps the conductivity of the last one above
            if (centre <= 2.0) lastCentreWithin2m = centre;
            // With d = 0.2 the centres are 0.3, 0.5 and so on up to 1.9 m in layer 11. Layer 12
            // has its centre at 2.1 m, so from there down the exponent stays at 1.9.
            EXPECT_DOUBLE_EQ(e.ksat[j], k * std::pow(c.base, lastCentreWithin2m));
        }
        for (int j = 0; j <= c.layers; ++j) {
            EXPECT_EQ(e.theta_sat[j], loam.thetaSat);
            EXPECT_EQ(e.theta_res[j], loam.thetaRes);
            EXPECT_EQ(e.alpha[j], loam.alpha);
            EXPECT_EQ(e.Par_n[j], loam.n);
            // The line has no column for m or tau: m is derived from n, and tau takes 0.5, the
            // same value Krel uses by default.
            EXPECT_DOUBLE_EQ(e.Par_m[j], 1 - 1 / loam.n);
            EXPECT_EQ(e.Par_tau[j], 0.5);
        }
    }
}

// With d = 0.1 the remainder for the second layer equals the fixed top layer, so five layers reach
// down to 0.05 + 0.05 + 3 * 0.1 = 0.4 m.
TEST(SoilOneLineEntry, TenCentimetreLayersGiveTheFixedTopLayers) {
    std::ostringstream log;
    const soil_entry e = FromLine(OneLine(1, kClasses[0], 5, 0.1), log);
    ASSERT_EQ(e.LayerCount, 5) << log.str();
    const double expected[] = {0.05, 0.05, 0.1, 0.1, 0.1};
    for (int j = 1; j <= 5; ++j) EXPECT_NEAR(e.thickness[j], expected[j - 1], 1e-15) << j;
}

TEST(SoilOneLineEntry, FaultsAreCode30WithTheirTexts) {
    const SoilClass& sand = kClasses[0];
    // Closes the log of each case after the specific message. It names code 4, so every line in
    // the list has to carry that code.
    const std::string tail = "soil table code 4: some values couldn't be read\n";
    struct Case {
        std::string line, text;
    };
    // Raw lines stand where OneLine cannot produce the fault: a method other than 1, a missing
    // last column, a word in place of a number, an overlong name. Several values sit at a limit:
    // 0.09 m is just under 2 * 0.05, 200 characters are one more than the 199 allowed, and n = 1
    // and equal water contents are refused as well.
    const Case cases[] = {
        {OneLine(4, sand, 5, 0.09),
         "\nerror soil type 4:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice as thick as "
         "the\nthickness of the top layer (here 0.05 m)\n"},
        {"4 sand 25 35 1e-5 300 2 0.43 0.045 14.5 2.68 5 0.1 1000 1\n",
         "error reading soil parameters for soil type 4: only old method 1 (van-Genuchten Parameter) is "
         "supported in Tamsel newer than 6.4.\nUse the new soil type table format instead.\n"},
        {"4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 5 0.1 1000\n",
         "error reading soil parameters for soil type 4: value KReductionBase is missing or not a number\n"},
        {"4 sand 25 35 1e-5 300 1 0.43 0.045 x 2.68 5 0.1 1000 1\n",
         "error reading soil parameters for soil type 4: value alpha is missing or not a number\n"},
        {OneLine(4, sand, 1), "error reading soil parameters for soil type 4: the layer count must be at least 2 (here 1)\n"},
        {OneLine(4, sand, 0), "error reading soil parameters for soil type 4: the layer count must be at least 2 (here 0)\n"},
        {OneLine(4, {"sand", 0.045, 0.43, 14.5, 1.0}),
         "soil type 4, layer 1: van Genuchten n must be greater than 1 (here 1)\n"},
        {OneLine(4, {"sand", 0.045, 0.43, 0, 2.68}),
         "soil type 4, layer 1: van Genuchten alpha must be greater than 0 (here 0 1/m)\n"},
        {OneLine(4, {"sand", 0.43, 0.43, 14.5, 2.68}),
         "soil type 4, layer 1: theta_res must be smaller than theta_sat (here 0.43 and 0.43)\n"},
        {OneLine(4, sand, 5, 0.1, 1e-5, -0.5),
         "error reading soil parameters for soil type 4: KReductionBase must be greater than 0 (here -0.5)\n"},
        {"4 " + std::string(200, 'x') + " 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 5 0.1 1000 1\n",
         "error reading soil parameters for soil type 4: the name is longer than 199 characters\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ostringstream log;
        int code = 0;
        FromLine(c.line, log, &code);
        EXPECT_EQ(code, 30);
        // the line is repeated as read, its line end included
        EXPECT_EQ(log.str(), c.text + tail + c.line + "\n");
    }
}

// Two horizons: loam over clay, 2 and 3 layers.
std::string Block(const std::string& extra = "", const std::string& layers = "2 3",
                  const std::string& thickness = "0.1 0.3") {
    // Each list has one value per horizon, taken from loam and clay in kClasses so that tests can
    // compare with the closed forms. The extra text lands just before the closing brace and must
    // bring its own semicolons and line end.
    return "3 layered { method = MultipleHorizons;\n"
           "  layers = " + layers + ";\n"
           "  ksat = 1 2; theta_sat = 0.43 0.38; theta_res = 0.078 0.068;\n"
           "  alpha = 3.6 0.8; Par_n = 1.56 1.09;\n"
           "  thickness = " + thickness + ";\n" + extra + "}\n";
}

// Does for a block what FromLine does for a line, with the same starting code of 1 and the same 0
// for success.
soil_entry FromBlock(const std::string& text, std::ostream& log, int* code = nullptr) {
    soil_entry e;
    e.Code = 1;
    const int thrown = ThrownCode([&] { e.ParseSoilEntry(log, text); });
    if (code) *code = thrown;
    return e;
}

TEST(SoilBlockEntry, HorizonValuesSpreadToTheirLayersWithTheDefaults) {
    std::ostringstream log;
    int code = 0;
    const soil_entry e = FromBlock(Block(), log, &code);
    ASSERT_EQ(code, 0) << log.str();
    EXPECT_EQ(e.Code, 3);
    EXPECT_EQ(e.Name, "layered");
    EXPECT_EQ(e.Method, 0);
    EXPECT_EQ(e.LayerCount, 5);
    EXPECT_EQ(e.HorizonCount, 2);
    // Element 0 holds the total, 2 + 3 = 5; the counts of the horizons follow from element 1 on.
    EXPECT_EQ(e.LayersPerHorizon, (std::vector<int>{5, 2, 3}));
    // no k_recession: no decline
    EXPECT_EQ(e.ksat, (std::vector<double>{1, 1, 1, 2, 2, 2}));
    // Six values for five layers: element 0 repeats the first horizon, then come its two layers
    // and the three of the second.
    EXPECT_EQ(e.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.3, 0.3, 0.3}));
    EXPECT_EQ(e.theta_sat, (std::vector<double>{0.43, 0.43, 0.43, 0.38, 0.38, 0.38}));
    EXPECT_EQ(e.Par_tau, std::vector<double>(6, 0.5));
    for (int j = 0; j <= 5; ++j) EXPECT_DOUBLE_EQ(e.Par_m[j], 1 - 1 / e.Par_n[j]);
    // The uneven last digit makes the default fractions add up to 1, as the check on the sum
    // demands of fractions given in the block.
    EXPECT_EQ(e.GrainSizeDist, (std::array<double, 7>{0.3333, 0.3333, 0.3334, 0, 0, 0, 0}));
    // The threshold is stored divided by 3.6e6, so the default of 1000 becomes about 2.78e-4. The
    // one-line form leaves 1.0 in this field instead.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1000 / 3.6e6);
    EXPECT_EQ(e.MacroCapacity, 0);
    EXPECT_EQ(e.CapacityRedu, 1.0);
    EXPECT_EQ(e.MacroDepth, 1.0);
    EXPECT_EQ(e.maxratio, 1000);
    EXPECT_EQ(e.FCap, 25.0f);
    EXPECT_EQ(e.mSB, 35.0f);
    EXPECT_FLOAT_EQ(e.FillablePorosity, 0.1f);
    EXPECT_EQ(e.ksat_topmodel, 0.00001f);
    EXPECT_EQ(e.suction, 300.0f);
    // each layer's tables follow its own horizon's class
    for (int j = 0; j <= 5; ++j) {
        // Layers 0 to 2 belong to the loam horizon, 3 to 5 to the clay one.
        const SoilClass& s = j <= 2 ? kClasses[1] : kClasses[3];
        SCOPED_TRACE(j);
        for (int i = 1; i <= 22; ++i) {
            EXPECT_NEAR(e.ThetaTable[j][i], Theta(s, kHeads[i - 1]), 1e-12);
            EXPECT_NEAR(e.KrelTable[j][i], Krel(s, kHeads[i - 1]), 1e-6 * Krel(s, kHeads[i - 1]));
        }
    }
}

TEST(SoilBlockEntry, NamedValuesMacroporesAndTortuosity) {
    std::ostringstream log;
    int code = 0;
    // Every value here differs from the default checked in the test above, so a key that is
    // silently ignored shows up as a failure.
    const soil_entry e = FromBlock(Block("  ksat_topmodel = 0.002; PMacroThresh = 36; MacroCapacity = 3.6;\n"
                                         "  MacroDepth = 0.8; CapacityRedu = 0.4; maxratio = 50; FCap = 20;\n"
                                         "  mSB = 40; suction = 150; Par_tau = 1 -1; GrainSizeDist = 0.5 0.2 0.1 "
                                         "0.1 0.05 0.05 0;\n"),
                                   log, &code);
    ASSERT_EQ(code, 0) << log.str();
    // "ksat" is not taken from inside "ksat_topmodel"
    EXPECT_EQ(e.ksat[1], 1);
    EXPECT_EQ(e.ksat_topmodel, 0.002f);
    // Both macropore rates are divided by 3.6e6: 36 becomes 1e-5 and 3.6 becomes 1e-6. The depth
    // and the reduction factor are kept as written.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1e-5);
    EXPECT_DOUBLE_EQ(e.MacroCapacity, 1e-6);
    EXPECT_EQ(e.MacroDepth, 0.8);
    EXPECT_EQ(e.CapacityRedu, 0.4);
    EXPECT_EQ(e.maxratio, 50);
    EXPECT_FLOAT_EQ(e.FillablePorosity, 0.2f);
    EXPECT_EQ(e.suction, 150.0f);
    EXPECT_EQ(e.GrainSizeDist, (std::array<double, 7>{0.5, 0.2, 0.1, 0.1, 0.05, 0.05, 0}));
    // One layer from each horizon is enough: layer 1 has tau 1 and layer 4 has tau -1, so a tau
    // taken from the wrong horizon is noticed.
    for (int j : {1, 4}) {
        const SoilClass& s = j <= 2 ? kClasses[1] : kClasses[3];
        const double tau = j <= 2 ? 1 : -1;
        for (int i = 1; i <= 22; ++i) {
            const double k = Krel(s, kHeads[i - 1], tau);
            EXPECT_NEAR(e.KrelTable[j][i], k, 1e-6 * k) << j << " " << i;
        }
    }
}

TEST(SoilBlockEntry, ConductivityDeclinesWithinEachHorizonDownTo2m) {
    std::ostringstream log;
    int code = 0;
    // layers 0.5 0.5 | 1 1 1: centres 0.25 0.75 | 1.5 2.5 3.5 m, depths within
    // the horizon 0.25 0.75 | 0.5 1.5 2.5 m
    const soil_entry e = FromBlock(Block("  k_recession = 0.5 0.8;\n", "2 3", "0.5 1.0"), log, &code);
    ASSERT_EQ(code, 0) << log.str();
    // The decline restarts at the top of each horizon: layer 3 has its centre 0.5 m below that of
    // the clay, giving 2 * 0.8^0.5, about 1.79. Layers 4 and 5 have centres at 2.5 and 3.5 m,
    // below the 2 m limit, and keep the full 2. This differs from the one-line form, where deep
    // layers keep the last reduced value.
    const double expected[] = {1, std::pow(0.5, 0.25), std::pow(0.5, 0.75), 2 * std::pow(0.8, 0.5), 2, 2};
    for (int j = 0; j <= 5; ++j) EXPECT_DOUBLE_EQ(e.ksat[j], expected[j]) << j;
}

TEST(SoilBlockEntry, GrainSizeChecks) {
    struct Case {
        const char* fractions;
        const char* fault;  // null: accepted
    };
    // The first four cases bracket the tolerance of the sum: 1.00009 and 0.99991 pass, 1.0002 and
    // 0.9998 do not. The fractions of the last two add up to 1, so only the checks on zero sand
    // and on negative values can refuse them.
    const Case cases[] = {
        {"0.4 0.3 0.30009 0 0 0 0", nullptr},
        {"0.4 0.3 0.29991 0 0 0 0", nullptr},
        {"0.4 0.3 0.3002 0 0 0 0",
         " Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 3"},
        {"0.4 0.3 0.2998 0 0 0 0",
         " Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 3"},
        {"0 0.5 0.5 0 0 0 0", " Grainsize distribution: fraction of sand must be > 0 \nsoil type: 3"},
        {"0.6 0.5 -0.1 0 0 0 0",
         " Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fractions);
        const std::string text = Block(std::string("  GrainSizeDist = ") + c.fractions + ";\n");
        std::ostringstream log;
        int code = 0;
        FromBlock(text, log, &code);
        if (!c.fault) {
            EXPECT_EQ(code, 0) << log.str();
            continue;
        }
        EXPECT_EQ(code, 29);
        // Messages show the block from its brace on, without code and name. The text appears twice
        // in this log, once after the specific message and once after the closing line.
        const std::string shown = text.substr(text.find('{'));
        EXPECT_EQ(log.str(), std::string(c.fault) + "\n" + shown + "\nSoil table code 3: some values couldn't be read\n" +
                                 shown + "\n");
    }
}

TEST(SoilBlockEntry, FaultsAreCode29NamingTheEntry) {
    struct Case {
        std::string text, detail;
    };
    // Has ksat_topmodel but no ksat, so a search that accepts part of a word would find a value
    // here and miss the fault.
    const std::string noKsat = "3 layered { method = MultipleHorizons; layers = 2 3; ksat_topmodel = 1;\n"
                               "theta_sat = 0.43 0.38; theta_res = 0.078 0.068; alpha = 3.6 0.8; Par_n = 1.56 "
                               "1.09; thickness = 0.1 0.3; }\n";
    // Where a message names layer 3, that is the first layer of the lower horizon, since the upper
    // one has two. The detail is only the beginning of the log; the closing lines are compared
    // separately.
    const Case cases[] = {
        {noKsat, "soil table code 3: parameter \"ksat\" "},
        {Block("", "2 0"), "soil type 3, horizon 2: the number of layers must be greater than 0 (here 0)"},
        {Block("", "2 -1"), "soil type 3, horizon 2: the number of layers must be greater than 0 (here -1)"},
        {Block("", "2 3", "0.1 0"), "soil type 3, horizon 2, layer 3: the layer thickness must be greater than 0"},
        {Block("", "2 3", "0.1"), "soil table code 3: parameter \"thickness\" "},
        {Block("", "2 3", "0.1 x"), "soil table code 3: parameter \"thickness\" "},
        {Block("  k_recession = 0.5 0;\n"), "soil type 3, layer 3: k_recession must be greater than 0"},
        {Block("  MacroDepth = deep;\n"), "soil table code 3: parameter \"MacroDepth\" "},
        {Block("  GrainSizeDist = 0.5 0.5;\n"), "soil table code 3: parameter \"GrainSizeDist\" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream log;
        int code = 0;
        FromBlock(c.text, log, &code);
        EXPECT_EQ(code, 29);
        const std::string shown = c.text.substr(c.text.find('{'));
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the log begins with the detail.
        EXPECT_EQ(log.str().rfind(c.detail, 0), 0u) << log.str();
        const std::string tail = "Soil table code 3: some values couldn't be read\n" + shown + "\n";
        // The minimum keeps the subtraction from wrapping when the log is shorter than the
        // expected ending. The whole log is then compared and the mismatch reported, instead of
        // substr throwing.
        EXPECT_EQ(log.str().substr(log.str().size() - std::min(log.str().size(), tail.size())), tail);
    }
    // parameters the retention model cannot take, in the lower horizon
    struct Bad {
        const char* from;
        const char* to;
        const char* detail;
    };
    // Only the second value of a list is changed, so the upper horizon passes and the message must
    // name horizon 2 and its first layer, 3. The value n = 1 is refused too, as m would be 0.
    const Bad bad[] = {
        {"Par_n = 1.56 1.09", "Par_n = 1.56 1", "soil type 3, horizon 2, layer 3: van Genuchten n must be greater than 1 (here 1)\n"},
        {"Par_n = 1.56 1.09", "Par_n = 1.56 0.5", "soil type 3, horizon 2, layer 3: van Genuchten n must be greater than 1 (here 0.5)\n"},
        {"alpha = 3.6 0.8", "alpha = 3.6 0", "soil type 3, horizon 2, layer 3: van Genuchten alpha must be greater than 0 (here 0 1/m)\n"},
        {"theta_res = 0.078 0.068", "theta_res = 0.078 0.5",
         "soil type 3, horizon 2, layer 3: theta_res must be smaller than theta_sat (here 0.5 and 0.38)\n"},
    };
    for (const Bad& b : bad) {
        std::string text = Block();
        // The text to replace must occur in Block exactly as written here. If it did not, find
        // would return npos and replace would throw.
        text.replace(text.find(b.from), std::strlen(b.from), b.to);
        SCOPED_TRACE(text);
        std::ostringstream log;
        int code = 0;
        FromBlock(text, log, &code);
        EXPECT_EQ(code, 29);
        const std::string shown = text.substr(text.find('{'));
        EXPECT_EQ(log.str(), std::string(b.detail) + "Soil table code 3: some values couldn't be read\n" + shown + "\n");
    }
}

TEST(SoilEntries, AnUnreadableCodeLeavesTheTableIndexInTheMessages) {
    std::ostringstream log;
    int code = 0;
    // The code "x4" is no number, so the messages fall back on the 1 that FromLine has set.
    FromLine("x4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 5 0.1 1000 1\n", log, &code);
    EXPECT_EQ(code, 30);
    EXPECT_EQ(log.str(),
              "error reading soil parameters for soil type 1: value code is missing or not a number\n"
              "soil table code 1: some values couldn't be read\nx4 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 5 0.1 "
              "1000 1\n\n");
    std::ostringstream blockLog;
    const std::string text = "x3 layered { method = MultipleHorizons; }\n";
    // The variable still holds 30 from the line above; FromBlock overwrites it whether or not the
    // parser throws.
    FromBlock(text, blockLog, &code);
    EXPECT_EQ(code, 29);
    EXPECT_EQ(blockLog.str(), "soil table entry 1: the code couldn't be read\nSoil table code 1: some values "
                              "couldn't be read\n{ method = MultipleHorizons; }\n\n");
}

TEST(SoilBlockEntry, ABlockWithoutTheMethodIsRefused) {
    std::string text = Block();
    // 16 is the length of "MultipleHorizons". What remains is still a part of the required word,
    // so the parser must look for the whole of it.
    text.replace(text.find("MultipleHorizons"), 16, "Horizons");
    std::ostringstream log;
    int code = 0;
    FromBlock(text, log, &code);
    EXPECT_EQ(code, 29);
    // This refusal shows the entry from its code on, and the usual closing line about unread
    // values does not follow.
    EXPECT_EQ(log.str(), "soil table definition method unknown " + text + "\n");
}

// The settings object over a small catchment with the given soil section body.
struct SoilSectionRun {
    // Members are destroyed in reverse order, so the run goes before the directory that holds its
    // files. Keep this one first.
    test::ScratchDir dir;
    std::unique_ptr<test::SettingsRun> run;
    int code = 0;
    explicit SoilSectionRun(const std::string& soilTable, bool withSection = true) {
        dir.write("zones.asc", test::AsciiGrid({{-9999, 1, 1}, {2, 2, -9999}}));
        test::ControlSections c;
        c.gridDir = dir.path().string() + "/";
        c.soilTable = soilTable;
        // The section goes last, so that a table cut short meets the end of the file.
        const std::string section = "[soil_table]\n" + soilTable;
        std::string text = c.Text();
        // The search text must match what Text() writes, header and body alike; otherwise find
        // returns npos and erase throws. The section is removed in either case and put back only
        // when it is wanted.
        text.erase(text.find(section), section.size());
        if (withSection) text += section;
        // Held by pointer because the run needs the path of the control file, which exists only
        // after the text above has been put together and written.
        run = std::make_unique<test::SettingsRun>(dir.write("run.cntrl", text));
        code = run->Steps();
    }
    std::string Log() const { return run->out.str(); }
};

TEST(SoilTable, BlockAndOneLineEntriesReachTheRunSettings) {
    // One entry of each form. Both have five layers, 5 in the line and 2 + 3 in the block, because
    // a table with differing layer counts is refused.
    const SoilSectionRun r("2 soil types\n" + OneLine(12, kClasses[0]) + Block());
    ASSERT_EQ(r.code, 0) << r.Log();
    RunSettings settings;
    (*r.run)->GetSettings(settings);
    ASSERT_NE(settings.soil, nullptr);
    // Slot 0 is no soil type: its Code holds the number of entries. The types follow from 1 in the
    // order of the section, so code 12 comes before code 3.
    EXPECT_EQ(settings.soil[0].Code, 2);
    EXPECT_EQ(settings.soil[1].Code, 12);
    EXPECT_EQ(settings.soil[1].Name, "sand");
    EXPECT_EQ(settings.soil[1].Method, 1);
    EXPECT_EQ(settings.soil[2].Code, 3);
    EXPECT_EQ(settings.soil[2].Name, "layered");
    EXPECT_EQ(settings.soil[2].LayerCount, 5);
    EXPECT_EQ(settings.soil[2].ksat[4], 2);
    // The settings point into the run's own table and hold no copy. Once FreeMemory has emptied
    // it, settings.soil must not be read any more.
    EXPECT_EQ(&settings.soil[0], (*r.run)->SoilTable().data());
    (*r.run)->FreeMemory();
    EXPECT_TRUE((*r.run)->SoilTable().empty());
}

TEST(SoilTable, SectionFaults) {
    struct Case {
        std::string body;
        int code;
        std::string text;  // the start of the log's last lines
    };
    // An entry count of 2000000000 has to fail at the missing second entry just like a count of 2,
    // and not while making room for that many. Differing layer counts are code 30, the faults in
    // the structure of the section code 29.
    const Case cases[] = {
        {"2\n" + OneLine(12, kClasses[0], 5) + OneLine(13, kClasses[1], 6), 30,
         "the numbers of soil layers has to be equal for all soil types\n(here: soil type 13: 6 layers, but soil type "
         "12: 5 layers)\n\n"},
        {"1\n3 open { method = MultipleHorizons;\n layers = 2 3;\n", 29,
         "[soil_table]: end of file inside entry 1"},
        {"2\n" + OneLine(12, kClasses[0]), 29, "[soil_table]: end of file before entry 2 of 2"},
        {"2000000000\n" + OneLine(12, kClasses[0]), 29, "[soil_table]: end of file before entry 2 of 2000000000"},
        {"two\n" + OneLine(12, kClasses[0]), 29, "[soil_table]: the number of entries couldn't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const SoilSectionRun r(c.body);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.Log().find(c.text), std::string::npos) << r.Log();
    }
    // A section that is absent altogether has a code of its own, apart from the 29 and 30 of one
    // that is there but faulty.
    const SoilSectionRun missing("", false);
    EXPECT_EQ(missing.code, 17);
    EXPECT_NE(missing.Log().find("[soil_table]"), std::string::npos) << missing.Log();
}

TEST(SoilTable, TheExampleCatchmentHasItsSoilType) {
    test::ScratchDir dir;
    test::CopyExampleCatchment(dir);
    // The control file is opened by its bare name, so the copied catchment has to be the working
    // directory before the run is created.
    test::WorkingDirectory here(dir.path());
    test::SettingsRun run("luxembourg.cntrl");
    ASSERT_EQ(run.Steps(), 0) << run.out.str();
    const std::vector<soil_entry>& table = run->SoilTable();
    // One soil type gives two elements, as slot 0 holds the count; the type itself is at index 1.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].Code, 1);
    EXPECT_EQ(table[1].LayerCount, 10);
    EXPECT_EQ(table[1].HorizonCount, 2);
    EXPECT_EQ(table[1].KrelTableSize, 23);
}

}  // namespace
}  // namespace tamsel
