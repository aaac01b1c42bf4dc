#pragma once
// Driving a routing module step by step on a stand-in soil model's runoff,
// and the water it holds at any moment.
#include <cstdio>
#include <string>
#include <vector>

#include "routing/abfluss.h"
#include "tests/routing/routing_world.h"

namespace tamsel::test {

// The ten channel values of a description element.
inline std::string Channel(double kh, double kv, double bm, double bf, double depth, double nm, double nf,
                           double slope, double length, double area) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "(kh = %g, kv = %g, bm = %g, bf = %g, depth = %g, nm = %g, nf = %g, slope = %g, length = %g, "
                  "area = %g)",
                  kh, kv, bm, bf, depth, nm, nf, slope, length, area);
    return text;
}

// Model dates from the fixture's start (hour 24 of 1 January 2001) on, one
// step of dt minutes at a time; February has 28 days.
struct StepDate {
    explicit StepDate(int dtMinutes) : dt(dtMinutes) {}
    void Next() {
        static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        hour += dt / 60;
        while (hour > 24) {
            hour -= 24;
            if (++day > days[month - 1]) {
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
        }
    }
    std::string Record() const {
        return std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + " " +
               std::to_string(hour);
    }
    int dt;
    int hour = 24, day = 1, month = 1, year = 2001;
};

// The routing module of a RoutingModuleWorld with the stand-in soil model's
// runoff bound and initialised; Step routes the runoff set in Qg.
class RoutedRun {
public:
    RoutedRun(RoutingModuleWorld& world, const RoutingControl& control, int dtMinutes, int tracers = 0)
        : w(world), date(dtMinutes) {
        r = &w.Make(control);
        if (w.error) return;
        Qg = w.world.Runoff(tracers);
    }
    bool Ok() const { return w.error == 0; }
    void Init() {
        r->SetRunoffArrays(Qg);
        r->InitRouting();
    }
    // One dated step at the next model date.
    void Step() {
        if (steps++ > 0) date.Next();
        r->RunTimeStep(date.hour, date.day, date.month, date.year);
    }
    float& Runoff(int code, int t = 0) { return Qg[t][w.world.zones.code_map[static_cast<std::size_t>(code)]]; }
    float Flow(int code, int t = 0) { return r->FlowArray()[t][w.world.zones.code_map[static_cast<std::size_t>(code)]]; }
    int Index(int code) const { return w.world.zones.code_map[static_cast<std::size_t>(code)]; }

    RoutingModuleWorld& w;
    abflussmodellklasse* r = nullptr;
    RunoffArrays Qg = nullptr;
    StepDate date;
    int steps = 0;
};

// Water held in channel k of a TG, in m3: the queued values not yet
// consumed, the translation reserves and the two linear storages of every
// sub-channel. A value in a sub-interval is 1 / n_sub of a step's flow.
inline double ChannelWater(const abflussmodellklasse& r, const routingclass& tg, int k) {
    const wqtab& w = tg.Table(k);
    const int ns = tg.SubIntervals();
    const int L = tg.ChannelSources(k).back();
    const std::vector<float>& q = r.Queues()[0][static_cast<std::size_t>(L)];
    const int stride = ns + w.largest_delta;
    double sum = 0;
    for (int sc = 1; sc <= static_cast<int>(w.n_sc); ++sc) {
        const auto s = static_cast<std::size_t>(sc);
        for (int m = (sc - 1) * stride + ns + 1; m <= w.fillpos[s]; ++m) sum += q[static_cast<std::size_t>(m)];
        sum += w.Qreserve[0][s];
        const double share = w.qvzuq[s];
        const double b = tg.Kh(k) * (1 - share) + tg.Kv(k) * share;
        for (int i = 1; i <= ns; ++i) sum += b / (1 - b) * w.Qaus[s][static_cast<std::size_t>(i)];
    }
    return sum / ns * tg.ChannelFlowArea(k) * 1000;
}

// Every channel and reservoir of the module, m3.
inline double RoutingWater(const abflussmodellklasse& r) {
    double sum = 0;
    for (int j = 1; j <= r.TgCount(); ++j) {
        const routingclass& tg = r.Tg(j);
        for (int k = 1; k <= tg.ChannelCount(); ++k) sum += ChannelWater(r, tg, k);
        for (int s = 1; s <= tg.ReservoirCount(); ++s) sum += tg.Reservoir(s).Content()[0];
    }
    return sum;
}

}  // namespace tamsel::test
