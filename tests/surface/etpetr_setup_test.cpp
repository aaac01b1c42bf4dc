// Construction of the evapotranspiration module: the checks of its section,
// the input grids by method and the grids and statistics it registers.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "framework/pathnames.h"
#include "tests/surface/etp_world.h"

namespace tamsel::test {
namespace {

// One zone code for each of the four cells of a 2 x 2 world, so that all of them lie inside.
const std::vector<int> kAll(4, 1);

// The frame around the messages about the method and the monthly values. Cases that join a text to
// one of its halves also check that the message starts or ends exactly there.
const char* const kMethodBox = "\n\n---------------------- error in evapotranspiration model ------------------- \n";
const char* const kBoxEnd = "\n\n-----------------------------------------------------------------------\n\n";

// Each case starts from a valid section and world, spoils one thing and expects both the error
// code and a piece of the message in the log. The log is searched for a substring, so other output
// around it does not matter.
TEST(EtpSetup, SectionErrorsWithTheirCodesAndTexts) {
    struct Case {
        const char* what;
        int layers;
        // Receives the section and the world, because a fault can lie in a control value or in a
        // grid that is absent.
        std::function<void(EtpSection&, EtpWorld&)> change;
        int code;
        std::string text;
    };
    const std::string humidity =
        "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
        "Dampfdruck (e, in mbar) bzw. relative Luftfeuchtigkeit (RLF, in 1/1).\n";
    // Also the answer to method 5 with the default grids, although net radiation and sunshine
    // duration are both registered there.
    const std::string radiation =
        "Die Verdunstungsberechnung benoetigt mindestens eine der Datenarten\n"
        "Sonnenscheindauer (SSD, in 1/1)  bzw.  Globalstrahlung  (RG, in Wh/m^2).\n"
        "oder Nettostrahlung (RN, auch in Wh/m^2) (entweder RG oder RN!)\n";
    // The two range cases for CG[0] keep the sum at 1 (0.04 + 0.3 + 0.36 + 0.3 and 0.6 + 0.2 + 0.1
    // + 0.1), so that the sum check cannot answer in place of the range check. In the rows with
    // too few values an "x" stops the reading; without it the reader could go on into the next
    // line and take its numbers.
    const Case cases[] = {
        {"method 2, two layers", 2, [](EtpSection& s, EtpWorld&) { s.method = "2"; }, 44,
         std::string(kMethodBox) +
             "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
             "Vegetation. Actual parameters: method: 2, number of layers: 2" + kBoxEnd},
        {"method 2, 60 minutes", 1, [](EtpSection& s, EtpWorld&) { s.method = "2"; s.step = 60; }, 44,
         "for daily time steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
         "2, timestep: 60 minutes" + std::string(kBoxEnd)},
        {"method 2, 60 minutes, PEC unreadable", 1,
         [](EtpSection& s, EtpWorld&) {
             // Two faults at once: the message about the time step and its code 44 must win over
             // the 45 of an unreadable PEC row.
             s.method = "2";
             s.step = 60;
             s.pec = "x";
         },
         44, "actual parameters: method: 2, timestep: 60 minutes"},
        {"text after the PEC values", 1, [](EtpSection& s, EtpWorld&) { s.pec += " PEC Jan..Dec"; }, 45,
         std::string(kMethodBox) +
             "there have to be 12 (monthly) values for the fh-parameter for \nHAUDE-evaporation in the control "
             "file." + kBoxEnd},
        {"eleven PEC values", 1, [](EtpSection& s, EtpWorld&) { s.pec = "1 1 1 1 1 1 1 1 1 1 1\nx"; }, 45,
         "values for the PEC-parameter for \nHAMON-evaporation"},
        {"CG sum 1.1", 1, [](EtpSection& s, EtpWorld&) { s.cg = "0.2 0.3 0.3 0.3"; }, 10,
         "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
         " derzeitige Summe: 0.2 + 0.3 + 0.3 + 0.3 = 1.1\n"},
        {"CG[0] 0.04", 1, [](EtpSection& s, EtpWorld&) { s.cg = "0.04 0.3 0.36 0.3"; }, 10,
         "Anteil diffuser Strahlung an max. moegl. Strahlung ist mit 0.04 zu klein (0.05 ... 0.5)\n"},
        {"CG[0] 0.6", 1, [](EtpSection& s, EtpWorld&) { s.cg = "0.6 0.2 0.1 0.1"; }, 10,
         "ist mit 0.6 zu gross (0.05 ... 0.5)\n"},
        {"CS linear relation missing", 1, [](EtpSection& s, EtpWorld&) { s.cs = "0.5 0 0 0"; }, 10,
         "Die Koeffizienten zur SSD-Modellierung sind unsinnig!\nEs muss mindestens eine lineare Beziehung "
         "hergestellt werden\nzwischen der relativen Strahlung und der Sonnenscheindauer\nCS[0]=0.5, CS[1]=0, "
         "CS[2]=0, CS[3]=0\n\n"},
        {"CS without zero", 1, [](EtpSection& s, EtpWorld&) { s.cs = "2 1 0 0"; }, 10,
         "Es wurde keine Nullstelle zwischen 0 und 1 gefunden!\nCS[0]=2, CS[1]=1, CS[2]=0, CS[3]=0\n\nBesser"},
        {"day share 1.2", 1, [](EtpSection& s, EtpWorld&) { s.share = "1.2 0.1"; }, 10,
         "den Tag zwischen 0...1 liegt. \ngelesen: Amplitude_Anteil_Tag: 1.2\n\n"},
        {"day share pair short", 1, [](EtpSection& s, EtpWorld&) { s.share = "0.5"; }, 10,
         "Fehler beim Lesen der Aufteilungsrate der Temperaturamplitude auf Tag/Nacht  \n"},
        {"CG row short", 1, [](EtpSection& s, EtpWorld&) { s.cg = "0.2 0.3 x"; }, 10, "the row of coefficients CG"},
        {"amplitude row short", 1, [](EtpSection& s, EtpWorld&) { s.amplitudes = "1 2 3 x"; }, 10,
         "the row of monthly mean daily temperature amplitudes needs 12 numbers"},
        {"no humidity grid", 1, [](EtpSection&, EtpWorld& w) { w.Remove("vapor_pressure"); }, 46, humidity},
        {"HAUDE with the plain humidity grids only", 1,
         [](EtpSection& s, EtpWorld& w) {
             // HAUDE wants the humidity grids whose names end in _14. The plain vapour pressure
             // and humidity are both present here and must not be accepted; temperature_14 is
             // supplied so that humidity is all that is lacking.
             s.method = "4";
             w.Set("air_humidity", 0.5f);
             w.Set("temperature_14", 20);
         },
         46, humidity},
        {"method 1 without radiation and sunshine", 1,
         [](EtpSection&, EtpWorld& w) {
             // The defaults hold no global radiation, so with these two gone no radiation source
             // is left, while the humidity check still passes.
             w.Remove("net_radiation");
             w.Remove("sunshine_duration");
         },
         46, radiation},
        {"method 5", 1, [](EtpSection& s, EtpWorld&) { s.method = "5"; }, 46, radiation},
    };
    for (const Case& c : cases) {
        EtpWorld w(2, 2, kAll, c.layers);
        EtpSection s;
        // The change has to come before Build, which registers the grids and writes the section.
        c.change(s, w);
        std::ostringstream out;
        int error = 0;
        auto etp = w.Build(s, error, &out);
        EXPECT_EQ(error, c.code) << c.what << "\n" << out.str();
        EXPECT_NE(out.str().find(c.text), std::string::npos) << c.what << "\n" << out.str();
    }
}

// The module takes its grids from the table in one run: three for the totals (number 0), three for
// each of the layers 1 to 3, then the five that exist once. That makes 4 * 3 + 5 = 17 entries
// without a gap.
TEST(EtpSetup, ThreeLayersRegisterTwelveLayerGridsThenFiveSingles) {
    EtpWorld w(2, 2, kAll, 3);
    // Net radiation is among the defaults, so both kinds are present and the flag checks further
    // down show which one is used.
    w.Set("global_radiation", 3000);
    // Registered ahead of Build so that the first free entry measured next is the one the module
    // will take.
    w.RegisterInputs();
    const int first = FirstFreeGridEntry(w.grids.data());
    EtpSection s;
    s.prefix = w.dir.file("");
    s.statcode = 1001;
    std::ostringstream out;
    int error = 0;
    auto etp = w.Build(s, error, &out);
    ASSERT_EQ(error, 0) << out.str();
    EXPECT_EQ(etp->LayerEntry(0, 0), first);
    const char* names[] = {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"};
    // For example potential_InterceptionEvap2 has i = 2 and g = 2 and must sit at first + 8.
    for (int i = 0; i <= 3; ++i)
        for (int g = 0; g < 3; ++g) EXPECT_EQ(w.Find(names[g] + std::to_string(i)), first + 3 * i + g);
    const char* singles[] = {"potential_evaporation", "real_evaporation", "snow_evaporation",
                             "AspectCorrectedGlobalRadiation", "SSDTemp"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w.Find(singles[i]), first + 12 + i) << singles[i];
    EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("AspectCorrectedGlobalRadiation"))].file_name,
              "correctedradiation");
    // The sunshine grid starts as nodata but the layer grids start at 0, so a sum over layers is
    // valid before the first step.
    EXPECT_EQ(w.At("SSDTemp"), SubModelWorld::kNodata);
    EXPECT_EQ(w.At("pot_transpiration2"), 0);

    // A layer's files get _Layer_ and the number in front of the extension, while the totals keep
    // the name from the section.
    EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("pot_transpiration2"))].file_name, s.prefix + "etp_Layer_2.grd");
    EXPECT_EQ(w.grids[static_cast<std::size_t>(w.Find("pot_transpiration0"))].file_name, s.prefix + "etp.grd");
    EXPECT_EQ(etp->LayerStatistics(2, 0)->FileName(), s.prefix + "etp_Layer_2.sta");
    EXPECT_NE(ReadFile(s.prefix + "etp_Layer_2.sta").find("pot_transpiration2(Penman/Monteith)__submodel:"
                                                          "evapotranspiration\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(s.prefix + "etr.sta")
                  .find("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS__submodel:evapotranspiration\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(s.prefix + "evap.sta").find("potential_evaporation_submodel:\n"), std::string::npos);
    EXPECT_NE(ReadFile(s.prefix + "rgex.sta").find("nach_Exposition_korrigierte_Globalstrahlung__submodel:"),
              std::string::npos);
    // Net radiation is taken before global radiation; with sunshine both bits.
    EXPECT_EQ(etp->GetInputFlags(), 4 | 8 | 64);
    EXPECT_EQ(etp->GetNetRadiationFlag(), 1);
    // With the default CS this is where the slope of 0.072 - 0.808 r + 1.749 r^2 - 0.239 r^3
    // vanishes: -0.808 + 3.498 r - 0.717 r^2 = 0 gives r = 0.24310. It is the low point of the
    // cubic, not one of its own zeros.
    EXPECT_NEAR(etp->GetSunshineThreshold(), 0.24310, 1e-5);

    etp->FreeMemory();
    // FreeMemory must give the table entries back, after which the names are no longer found.
    EXPECT_EQ(w.Find("pot_transpiration0"), 0);
    EXPECT_EQ(w.Find("SSDTemp"), 0);
}

// Counterpart to the test above: with net radiation removed the flag is 0, while bit 4 is set in
// both situations.
TEST(EtpSetup, GlobalRadiationSetsTheFlagOff) {
    EtpWorld w(2, 2, kAll);
    w.Remove("net_radiation");
    w.Set("global_radiation", 3000);
    EtpSection s;
    std::ostringstream out;
    int error = 0;
    auto etp = w.Build(s, error, &out);
    ASSERT_EQ(error, 0) << out.str();
    EXPECT_EQ(etp->GetNetRadiationFlag(), 0);
    EXPECT_EQ(etp->GetInputFlags() & 4, 4);
}

TEST(EtpSetup, FullGridTableIsError12) {
    EtpWorld w(2, 2, kAll);
    // Room for the first layer's grids only.
    w.RegisterInputs();
    const int free = FirstFreeGridEntry(w.grids.data());
    // Leaves the entries free to free + 3. The three totals fit, then layer 1 gets one grid and
    // the table is full in the middle of a layer.
    w.Occupy(free + 4, gridmaxanzahl - 1);
    EtpSection s;
    std::ostringstream out;
    int error = 0;
    auto etp = w.Build(s, error, &out);
    EXPECT_EQ(error, 12);
    EXPECT_NE(out.str().find("kein freies Grid mehr, gridmaxanzahl hoeher als 500 setzen!\n"), std::string::npos);
}

TEST(EtpSetup, LayerFileNameWithoutExtensionGetsTheSuffixAtTheEnd) {
    // Without a dot the suffix goes to the end. In the second name the dot of the directory must
    // not be taken for the extension; the last one counts.
    EXPECT_EQ(LayerFileName("out/etp", 2), "out/etp_Layer_2");
    EXPECT_EQ(LayerFileName("out.d/etp.grd", 3), "out.d/etp_Layer_3.grd");
}

}  // namespace
}  // namespace tamsel::test
