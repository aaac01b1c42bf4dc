// The example's routing descriptions, switched on over the twelve cantons with
// the areas of the zone grid: every canton's water reaches the one outlet,
// none is lost or made on the way.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/routing/routing_steps.h"
#include "tests/routing/routing_world.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;

constexpr int kOutlet = 12;

// Cells of each canton 1..12 in the example's zone grid (1 km2 cells).
std::vector<int> CantonCells() {
    std::istringstream in(ReadFile(test::SourceDir() + "/examples/zones.asc"));
    std::string key;
    double value = 0, nodata = 0;
    for (int i = 0; i < 6; ++i) {
        in >> key >> value;
        if (key == "NODATA_value" || key == "nodata_value") nodata = value;
    }
    std::vector<int> cells(12, 0);
    while (in >> value)
        if (value > nodata && value >= 1 && value <= 12) ++cells[static_cast<std::size_t>(value) - 1];
    return cells;
}

bool HasElementKeyword(const std::string& line) {
    for (const char* k : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"})
        if (line.find(k) != std::string::npos) return true;
    return false;
}

// The example's "[routing_model]" section, switched on: its values line by
// line, then its descriptions up to the first line without an element keyword.
test::RoutingControl ExampleRoutingSection() {
    std::istringstream in(ReadFile(test::SourceDir() + "/examples/luxembourg.cntrl"));
    std::string line;
    while (std::getline(in, line) && line.rfind("[routing_model]", 0) != 0) {
    }
    auto next = [&in] {
        std::string l;
        std::getline(in, l);
        return l;
    };
    test::RoutingControl c;
    c.method = "1";
    next();
    c.dt = next();
    c.settings = next();
    c.statistics = next();
    c.observed = next();
    c.descriptors.resize(static_cast<std::size_t>(std::stoi(next())));
    for (std::string& d : c.descriptors) d = next();
    c.offset = next();
    c.descriptions.clear();
    while (std::getline(in, line) && HasElementKeyword(line)) c.descriptions += line + "\n";
    c.measure = "1";
    return c;
}

TEST(ExampleRouting, EveryCantonDrainsToTheOutletAndTheWaterBalanceCloses) {
    const std::vector<int> cells = CantonCells();
    std::vector<int> codes;
    std::vector<double> rel;
    double total = 0;
    for (int n : cells) total += n;
    ASSERT_EQ(total, 2564);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        codes.push_back(static_cast<int>(i) + 1);
        rel.push_back(cells[i] / total);
    }
    test::RoutingModuleWorld w(codes, rel, total);
    // The example's gauges, dated from the fixture's start on.
    std::string observed = "observed\nYY MM DD HH q7 q12\n";
    test::StepDate date(1440);
    for (int d = 0; d < 400; ++d, date.Next()) observed += date.Record() + " 1 1\n";
    w.dir.write("observed_discharge.txt", observed);

    test::RoutedRun run(w, ExampleRoutingSection(), 1440);
    ASSERT_TRUE(run.Ok()) << w.out.str();
    run.Init();
    // The descriptions' areas are those of the zone grid.
    EXPECT_EQ(w.out.str().find("Basin "), std::string::npos) << w.out.str();

    // Each canton's target chain ends at the outlet, upstream before downstream.
    int** target = run.r->GetRoutingTarget();
    for (int code : codes) {
        int index = run.Index(code), hops = 0;
        while (index != run.Index(kOutlet) && index > 0 && hops++ < 12) index = target[1][index];
        EXPECT_EQ(index, run.Index(kOutlet)) << "canton " << code;
    }
    EXPECT_NEAR(run.r->GetAbfrel()[0][run.Index(kOutlet)], 1.0, 1e-6);
    const routingclass* outlet = nullptr;
    for (int k = 1; k <= run.r->TgCount(); ++k)
        if (run.r->Tg(k).TgCode() == kOutlet) outlet = &run.r->Tg(k);
    ASSERT_NE(outlet, nullptr);
    ASSERT_EQ(outlet, &run.r->Tg(run.r->TgCount())) << "the outlet is routed last";
    EXPECT_NEAR(outlet->ConversionArea(), total, 1e-3);

    // Runoff for 60 days, then 200 dry days: what went in has left at the
    // outlet or is still in the channels.
    const double start = test::RoutingWater(*run.r);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> runoff(0.2, 4.0);
    double in = 0, out = 0;
    for (int n = 1; n <= 260; ++n) {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            run.Runoff(codes[i]) = n <= 60 ? static_cast<float>(runoff(random)) : 0.0f;
            in += run.Runoff(codes[i]) * rel[i] * total * 1000;
        }
        run.Step();
        out += run.Flow(kOutlet) * outlet->ConversionArea() * 1000;
    }
    const double stored = test::RoutingWater(*run.r) - start;
    EXPECT_NEAR(in - out - stored, 0.0, 1e-5 * in) << "in " << in << " out " << out << " stored " << stored;
    EXPECT_LT(stored, 1e-3 * in) << "the channels drain within the dry days";
}

}  // namespace
}  // namespace tamsel
