/*
 * Checks the base class that submodels share, by way of a thin subclass that opens up its inner
 * values. Make writes a control file, fills the arguments and constructs the model, which reports
 * failures through an error number. The constructor reads the method and the time step from the
 * section named after the module. RunTimeStep then takes over the date and prints progress, while
 * DayNightFraction splits the current step at sunrise and sunset. Messages go to a string stream,
 * which tests compare and empty between cases.
 */
#include "framework/teilmodellklasse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/framework/submodel_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ScratchDir;
using test::SubModelWorld;

class TestModel : public teilmodellklasse {
public:
    TestModel(int* error, const SubModelArgs& args) : teilmodellklasse(error, args) {}
    void SetDate(long hour, long day, long month, long year) {
        actHour = hour;
        actDay = day;
        actMonth = month;
        actYear = year;
    }
    float Step() const { return TimeStep; }
    float Shift() const { return HourShift; }
};

class SubModelBase : public ::testing::Test {
protected:
    ScratchDir dir;
    std::ostringstream out;
    SubModelWorld world{1, 1, {1}};

    // Each call rewrites run.cntrl. The model goes on printing to out, so it must be destroyed
    // before the fixture, which a local variable in the test ensures.
    std::unique_ptr<TestModel> Make(const std::string& section, int* error, const std::string& name = "test_model",
                                    float minToIntEnd = 0, int outputInterval = 1) {
        SubModelArgs a = world.Args(name, dir.write("run.cntrl", section), &out);
        a.minToIntEnd = minToIntEnd;
        a.outputInterval = outputInterval;
        return std::make_unique<TestModel>(error, a);
    }
};

TEST_F(SubModelBase, ReadsTheSectionHeadAndStaysOpenBehindIt) {
    int error = -1;
    // The section may stand behind others, and the words after the numbers are skipped. The 77
    // belongs to the submodel: the file stays open just behind the head so that a derived class
    // can read on from there.
    auto m = Make("[other]\n0\n[test_model]\n1     method\n60    minutes\n77\n", &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(out.str(), "initializing module test_model\n");
    EXPECT_EQ(m->GetMethod(), 1);
    EXPECT_EQ(m->GetTimeStep(), 60);
    EXPECT_FLOAT_EQ(m->GetStepsPerDay(), 24);
    ASSERT_NE(m->ControlFile(), nullptr);
    int next = 0;
    ASSERT_EQ(std::fscanf(m->ControlFile(), "%d", &next), 1);
    EXPECT_EQ(next, 77);
}

TEST_F(SubModelBase, TimeStepKeepsItsFractionButReportsWholeMinutes) {
    int error = -1;
    auto m = Make("[test_model]\n1\n90.7\n", &error);
    EXPECT_EQ(error, 0);
    EXPECT_FLOAT_EQ(m->Step(), 90.7f);
    // The reported minutes are cut, not rounded: 90.7 gives 90, while TimeStep keeps the float.
    EXPECT_EQ(m->GetTimeStep(), 90);
}

TEST_F(SubModelBase, SwitchedOffClosesTheControlFileAndPrintsNoProgress) {
    int error = -1;
    auto m = Make("[test_model]\n0\n60\n", &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m->GetMethod(), 0);
    // A module with method 0 is no error, but its control file pointer is null, so code that reads
    // on must look at the method first.
    EXPECT_EQ(m->ControlFile(), nullptr);
    m->RunTimeStep(12, 15, 3, 2004);
    EXPECT_EQ(out.str(), "initializing module test_model\n");
}

TEST_F(SubModelBase, HeadErrors) {
    struct Case {
        const char* content;
        int code;
        const char* message;
    };
    // The cases break the head at the section name, the method and the time step in turn. They
    // share code 17, so only the message tells which part failed.
    const Case cases[] = {
        {"[model_test]\n1\n60\n", 17, "error in control file, [test_model](EOF)not found!\n"},
        {"[test_model]\nx\n60\n", 17, "error in control file, flow control parameter for test_modelnot found!\n"},
        {"[test_model]\n1\n\n", 17, "error in control file, time interval for test_modelnot found!\n"},
    };
    for (const Case& c : cases) {
        out.str("");
        int error = 0;
        Make(c.content, &error);
        EXPECT_EQ(error, c.code) << c.content;
        EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
    }
}

TEST_F(SubModelBase, MissingControlFileIs28) {
    SubModelArgs a = world.Args("test_model", dir.file("absent.cntrl"), &out);
    int error = 0;
    TestModel m(&error, a);
    EXPECT_EQ(error, 28);
    EXPECT_EQ(out.str(), "initializing module test_model\nerror opening " + dir.file("absent.cntrl") + "\n");
}

TEST_F(SubModelBase, MinutesToIntervalEndMayEqualButNotExceedTheStep) {
    int error = -1;
    auto ok = Make("[test_model]\n1\n60\n", &error, "test_model", 60);
    EXPECT_EQ(error, 0);
    // A step of 60 minutes still passes with an offset of 60, which is kept as a shift of one
    // hour; 61 is the first whole minute refused.
    EXPECT_FLOAT_EQ(ok->Shift(), 1);

    out.str("");
    Make("[test_model]\n1\n60\n", &error, "test_model", 61);
    EXPECT_EQ(error, 63);
    EXPECT_EQ(out.str(),
              "initializing module test_model\n"
              "\n-------- error --------\n\nthe time step 60 minutes as given in the section for the module "
              "test_model \nis shorter than the parameter min_to_int_end with 61 minutes\n"
              "from the [program_output]-section which gives the shift from \n"
              "the hour entry of meteo-data to the time step end\n"
              "this parameter (the 4-th in the section [program_output])\n"
              "should be set to 0 if the hour markes the end of the time step\n"
              "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
              "and it should set to the variable $time, if the hour marks the time step start\n"
              "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n"
              "\n-------- error --------\n");
}

TEST_F(SubModelBase, ProgressLineIsByteExact) {
    int error = -1;
    auto m = Make("[snow_model]\n1\n60\n", &error, "snow_model");
    ASSERT_EQ(error, 0);
    out.str("");
    m->RunTimeStep(12, 15, 3, 2004);
    EXPECT_EQ(out.str(), "          snow_model 15.3.2004 12. h (time of meteo data)\n");
    EXPECT_EQ(m->GetCurrentHour(), 12);
}

TEST_F(SubModelBase, ProgressLinesFollowTheOutputInterval) {
    struct Case {
        int interval;
        float minToIntEnd;
        std::string hours;
    };
    // A line appears when hour plus shift divides by the interval. With interval 6 and 60 minutes
    // the shift is 1, so 5 + 1 = 6 prints and 6 + 1 = 7 does not. An interval of 0 or below prints
    // nothing.
    const Case cases[] = {
        {6, 60, "5 11 17 23 "},
        {6, 0, "0 6 12 18 24 "},
        {1, 60, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 "},
        {0, 60, ""},
        {-3, 0, ""},
    };
    for (const Case& c : cases) {
        out.str("");
        int error = -1;
        auto m = Make("[snow_model]\n1\n60\n", &error, "snow_model", c.minToIntEnd, c.interval);
        ASSERT_EQ(error, 0);
        std::string printed;
        for (long h = 0; h <= 24; ++h) {
            out.str("");
            m->RunTimeStep(h, 1, 1, 2000);
            if (!out.str().empty()) printed += std::to_string(h) + " ";
        }
        EXPECT_EQ(printed, c.hours) << "interval " << c.interval;
    }
}

TEST_F(SubModelBase, FloatingPointReportPrintsOnceThenRearms) {
    int error = -1;
    auto m = Make("[test_model]\n1\n60\n", &error);
    out.str("");
    // The flag goes 1, 2, 0: a report at 1 prints and sets 2, and the call at 2 stays silent and
    // clears it, so that setting it to 1 again allows the next report.
    m->FpeFlag = 1;
    m->ReportFPE(1, 2, 3, 4, 0.5, 1.5, 2.5, -3, 1e-20);
    EXPECT_EQ(out.str(), "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 a4: -3 a5: 1e-20 \n");
    EXPECT_EQ(m->FpeFlag, 2);
    out.str("");
    m->ReportFPE(5, 6, 7, 8, 0, 0, 0, 0, 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(m->FpeFlag, 0);
}

TEST_F(SubModelBase, ConcentrationFormulas) {
    int error = -1;
    auto m = Make("[test_model]\n1\n60\n", &error);
    // The concentrations are weighted by their amounts: (2 * 1 + 4 * 3) / 4 = 3.5. Two zero
    // amounts give 0, where the division would have no result.
    EXPECT_DOUBLE_EQ(m->MixConcentration(2, 4, 1, 3), 3.5);
    EXPECT_DOUBLE_EQ(m->MixConcentration(2, 4, 0, 0), 0);
    // The mass stays while the volume shrinks: 2 * 10 / (10 - 5) = 4. A complete loss gives 0.
    EXPECT_DOUBLE_EQ(m->ConcentrateByLoss(2, 10, 5), 4);
    EXPECT_DOUBLE_EQ(m->ConcentrateByLoss(2, 10, 10), 0);
    EXPECT_DOUBLE_EQ(m->ScaleValue(2.5, 4), 10);
}

TEST_F(SubModelBase, DayNightFractionOfADailyStepAtMidsummer) {
    int error = -1;
    auto m = Make("[test_model]\n1\n1440\n", &error);
    ASSERT_EQ(error, 0);
    m->SetDate(24, 21, 6, 2004);
    m->DayNightFraction();
    EXPECT_NEAR(m->GetSunriseHour(), 4.648, 5e-4);
    EXPECT_NEAR(m->GetSunsetHour(), 20.335, 5e-4);
    // The daily step covers hours 0 to 24, so the morning night lasts until sunrise and the
    // evening night is 24 - 20.335 = 3.665. Together 8.313 of 24 hours are night, a fraction of
    // 0.3464.
    EXPECT_NEAR(m->GetMorningNightHours(), 4.648, 5e-4);
    EXPECT_NEAR(m->GetEveningNightHours(), 3.665, 5e-4);
    EXPECT_NEAR(m->GetNightFraction(), 0.3464, 5e-5);
    EXPECT_NEAR(m->GetDayFraction(), 0.6536, 5e-5);
    EXPECT_EQ(m->GetNightFlag(), 0);
}

TEST_F(SubModelBase, HourlyStepsAroundSunrise) {
    int error = -1;
    auto m = Make("[test_model]\n1\n60\n", &error);
    ASSERT_EQ(error, 0);
    struct Case {
        long hour;
        float night;
        int flag;
    };
    // Sunrise 4.648, sunset 20.335 (reference-meridian time).
    const Case cases[] = {{3, 1, 1}, {5, 0.648f, 0}, {12, 0, 0}, {21, 0.665f, 0}, {23, 1, 1}};
    for (const Case& c : cases) {
        m->SetDate(c.hour, 21, 6, 2004);
        m->DayNightFraction();
        EXPECT_NEAR(m->GetNightFraction(), c.night, 1e-3) << c.hour;
        EXPECT_NEAR(m->GetDayFraction(), 1 - c.night, 1e-3) << c.hour;
        EXPECT_EQ(m->GetNightFlag(), c.flag) << c.hour;
    }
}

// Polar day and night are told apart: the literal rule would make both look
// like the same mixture of day and night.
TEST_F(SubModelBase, PolarDayIsAllDayAndPolarNightAllNight) {
    for (const char* step : {"1440", "60"}) {
        int error = -1;
        SubModelArgs a = world.Args("test_model", dir.write("polar.cntrl", std::string("[test_model]\n1\n") + step + "\n"), &out);
        a.latitude = 80;
        TestModel m(&error, a);
        ASSERT_EQ(error, 0);
        const int firstHour = std::string(step) == "60" ? 1 : 24;
        for (int h = firstHour; h <= 24; ++h) {
            m.SetDate(h, 21, 6, 2004);
            m.DayNightFraction();
            EXPECT_FLOAT_EQ(m.GetDayFraction(), 1) << step << " " << h;
            EXPECT_FLOAT_EQ(m.GetNightFraction(), 0);
            EXPECT_EQ(m.GetNightFlag(), 0);
            EXPECT_FLOAT_EQ(m.GetMorningNightHours(), 0);
            EXPECT_FLOAT_EQ(m.GetEveningNightHours(), 0);
            EXPECT_DOUBLE_EQ(m.GetSunriseHour(), 0);
            EXPECT_DOUBLE_EQ(m.GetSunsetHour(), 24);

            // The same model switches between polar day and polar night within each pass, so
            // values left over from the previous date would show.
            m.SetDate(h, 21, 12, 2004);
            m.DayNightFraction();
            EXPECT_FLOAT_EQ(m.GetDayFraction(), 0) << step << " " << h;
            EXPECT_FLOAT_EQ(m.GetNightFraction(), 1);
            EXPECT_EQ(m.GetNightFlag(), 1);
            EXPECT_FLOAT_EQ(m.GetMorningNightHours() + m.GetEveningNightHours(), m.Step() / 60);
        }
    }
}

TEST_F(SubModelBase, SunGeometryUsesTheModulesMeridian) {
    int error = -1;
    auto m = Make("[test_model]\n1\n60\n", &error);
    double sunrise = 0, sunset = 0;
    m->SunriseSunset(21, 6, sunrise, sunset, 0, 15);
    EXPECT_NEAR(sunrise, 6.025, 5e-4);
    EXPECT_NEAR(sunset, 18.025, 5e-4);
    m->SunriseSunset(21, 6, sunrise, sunset, 70, 15);
    // Where the sun does not set, as at latitude 70 in June, both times come back as -1, whereas
    // DayNightFraction turns a polar day into 0 and 24.
    EXPECT_EQ(sunrise, -1);
    EXPECT_EQ(sunset, -1);
    EXPECT_NEAR(m->SolarDeclination(21, 6), 23.399, 5e-4);
    EXPECT_NEAR(m->EquationOfTime(1, 3), -0.21, 1e-9);
}

}  // namespace
}  // namespace tamsel
