// A restart of the example catchment: February 2012 in one run, and in two
// halves, the second started from the state the first left (state grids and
// the storage-content file). Every statistic of the second half and the
// state at the end must equal those of the one run, to the digits the
// storage-content file and the float state grids keep; but for the first days
// of surface routing's interflow, and the first week of the routed discharge,
// since the file's routing section does not hold the whole routing state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;

// The first word of the line lines after the one that starts with key.
void SetValueAfter(std::string& text, const std::string& key, const std::string& value, int lines = 1) {
    const std::size_t at = text.find("\n" + key);
    ASSERT_NE(at, std::string::npos) << key;
    std::size_t line = at + 1;
    for (int i = 0; i < lines; ++i) line = text.find('\n', line) + 1;
    text.replace(line, text.find_first_of(" \t", line) - line, value);
}

// The first word of the line whose comment is comment.
void SetValueOf(std::string& text, const std::string& comment, const std::string& value) {
    const std::size_t at = text.find(comment);
    ASSERT_NE(at, std::string::npos) << comment;
    const std::size_t line = text.rfind('\n', at) + 1;
    text.replace(line, text.find_first_of(" \t", line) - line, value);
}

void SetDates(std::string& text, const char* from, const char* to) {
    const std::string start = "24      starting hour\n1       starting day\n1       starting month\n2012    starting year";
    const std::string end = "24      end hour\n31      end day\n12      end month\n2015    end year";
    ASSERT_NE(text.find(start), std::string::npos) << "the example's start date moved";
    ASSERT_NE(text.find(end), std::string::npos) << "the example's end date moved";
    text.replace(text.find(start), start.size(), from);
    text.replace(text.find(end), end.size(), to);
}

const char* const kStateGrids[] = {
    "snow_rain.grd",     "snow_snow.grd",         "snow_age.grd",     "snow_solid.grd",   "snow_liquid.grd",
    "interception_storage.grd", "silting_sdisp.grd", "silting_rainpause.grd", "silting_ekin.grd",
    "silting_tsbb.grd",  "soil_theta.asc",        "soil_hh.asc",      "soil_hgeo.asc",    "soil_gwstand.asc",
    "soil_gwtheta.asc",  "soil_gwlevel.asc",      "soil_deltagw.asc",
};
const char* const kReadCodes[] = {
    "read code: 1 reads the state grids from their files",
    "read the storage grids at the start: 1 yes",
    "read the state grids at the start: 1 yes",
    "initial state: 0 from the groundwater layer, 1 and 3 from the state grids",
};

enum class Part { whole, first, second };

std::string Example(const test::ScratchDir& dir, Part part) {
    const std::string control = test::CopyExampleCatchment(dir);
    std::string text = ReadFile(control);
    const char* start = "24      starting hour\n1       starting day\n2       starting month\n2012    starting year";
    const char* end = "24      end hour\n29      end day\n2       end month\n2012    end year";
    if (part == Part::first) end = "24      end hour\n14      end day\n2       end month\n2012    end year";
    if (part == Part::second) start = "24      starting hour\n15      starting day\n2       starting month\n2012    starting year";
    SetDates(text, start, end);
    for (const char* grid : kStateGrids) SetValueAfter(text, grid, "3");
    if (part == Part::second) {
        for (const char* comment : kReadCodes) SetValueOf(text, comment, "1");
        // the surface water, a variable grid: its read flag
        SetValueAfter(text, "surface_storage.grd SurfStorSiltingUp", "1", 2);
    }
    std::ofstream(control, std::ios::binary) << text;
    return control;
}

// Rows of a statistics file by their date columns.
std::map<std::string, std::vector<double>> Rows(const std::string& path) {
    std::map<std::string, std::vector<double>> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string date, field;
        for (int i = 0; i < 4 && std::getline(fields, field, '\t'); ++i) date += field + " ";
        std::vector<double> values;
        while (std::getline(fields, field, '\t')) values.push_back(std::stod(field));
        rows[date] = values;
    }
    return rows;
}

std::vector<double> Numbers(const std::string& path) {
    std::vector<double> numbers;
    std::istringstream in(ReadFile(path));
    for (std::string word; in >> word;) {
        char* endp = nullptr;
        const double v = std::strtod(word.c_str(), &endp);
        if (endp != word.c_str() && *endp == '\0') numbers.push_back(v);
    }
    return numbers;
}

std::vector<float> Floats(const std::string& path) {
    const std::string bytes = ReadFile(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Six significant digits, as the storage-content file writes.
bool Close(double a, double b) { return std::fabs(a - b) <= 2e-6 * std::max(1.0, std::fabs(b)); }

TEST(ExampleRestart, TheSecondHalfFromTheFirstOnesStateEqualsTheWholeRun) {
    test::ScratchDir whole, first, second;
    Example(whole, Part::whole);
    Example(first, Part::first);
    Example(second, Part::second);
    for (const test::ScratchDir* dir : {&whole, &first}) {
        const test::ProcessResult r = test::RunTamsel("luxembourg.cntrl", dir->path().string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // every grid the first half wrote, the state among them, and its
    // storage-content file
    for (const auto& e : std::filesystem::directory_iterator(first.path())) {
        const std::string name = e.path().filename().string();
        const bool soilGrid = name.rfind("soil_", 0) == 0 && e.path().extension() == ".asc";
        if (e.path().extension() == ".grd" || soilGrid || name == "soil_storage.ini")
            std::filesystem::copy_file(e.path(), second.path() / name, std::filesystem::copy_options::overwrite_existing);
    }
    const test::ProcessResult r = test::RunTamsel("luxembourg.cntrl", second.path().string());
    ASSERT_EQ(r.status, 0) << r.output;

    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(second.path())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".sta") continue;
        SCOPED_TRACE(name);
        ++files;
        const auto restarted = Rows(e.path().string());
        const auto reference = Rows(whole.file(name));
        ASSERT_EQ(restarted.size(), 15u);
        // Surface routing starts its interflow store empty in every run; a
        // daily step's store has drained to the digits after three days.
        const bool interflowStore = name == "QISR.sta" || name == "QGSR.sta";
        // The routing takes that runoff, and its sub-channels start with a
        // new fill position and an empty reserve: their difference has passed
        // the outlets a week after the start, but for a flip of the fifth
        // decimal the file writes.
        const bool routed = name == "routed_discharge.sta";
        for (const auto& [date, values] : restarted) {
            if (interflowStore && date < "2012  2 18 ") continue;
            if (routed && date < "2012  2 22 ") continue;
            ASSERT_EQ(reference.count(date), 1u) << date;
            const std::vector<double>& expected = reference.at(date);
            ASSERT_EQ(values.size(), expected.size()) << date;
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_TRUE(routed ? std::fabs(values[i] - expected[i]) <= 1.5e-5 : Close(values[i], expected[i]))
                    << date << " column " << i << ": " << values[i] << " against " << expected[i];
        }
    }
    EXPECT_GE(files, 16);
    // the state at the end, to the digits the storage-content file keeps;
    // the restart takes the water contents from float grids, and that
    // rounding grows to a few 1e-6 m of groundwater depth in two weeks
    std::vector<std::string> grids(std::begin(kStateGrids), std::end(kStateGrids));
    grids.push_back("snow_storage.grd");
    for (const std::string& grid : grids) {
        const std::vector<float> a = Floats(second.file(grid)), b = Floats(whole.file(grid));
        ASSERT_EQ(a.size(), b.size()) << grid;
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double d = std::fabs(static_cast<double>(a[i]) - b[i]) / std::max(1.0, std::fabs(static_cast<double>(b[i])));
            if (d > worst) worst = d, at = i;
        }
        EXPECT_LE(worst, 1e-5) << grid << " value " << at << ": " << a[at] << " against " << b[at];
    }
    const std::vector<double> restarted = Numbers(second.file("soil_storage.ini")),
                              reference = Numbers(whole.file("soil_storage.ini"));
    ASSERT_EQ(restarted.size(), reference.size());
    for (std::size_t i = 0; i < restarted.size(); ++i)
        EXPECT_TRUE(Close(restarted[i], reference[i])) << "storage file number " << i;
}

}  // namespace
}  // namespace tamsel
