// The soil section of the storage-content file: the input read against two
// configurations, without and with a tracer and a subbasin of two zones.
// A difference to the configuration is an ordinary outcome; the sizes of the
// zone records must survive whatever the file holds.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "soil/soil_state.h"

namespace {

tamsel::SoilStorageSection Configuration(int tracers) {
    using namespace tamsel;
    SoilStorageSection s;
    s.subbasins = 2;
    s.tracers = tracers;
    s.codes = {0, 1, 5};
    s.kelsqd = {0, 120, 120};
    s.kelsqi = {0, 240, 240};
    s.density = {0, 0.5f, 0.5f};
    s.kelsqlat = {0, 0.25f, 0.25f};
    s.baseflowMaximum = {0, 2, 2};
    s.snowRunoffFraction = {0, 0.3f, 0.3f};
    s.maxzeit = {0, 1, static_cast<float>(1 + tracers)};
    for (FlowTimeZoneSet* set : {&s.qd, &s.qi}) {
        set->assign(static_cast<std::size_t>(tracers) + 1, std::vector<std::vector<FlowTimeZone>>(3));
        for (auto& perTracer : *set)
            for (int j = 1; j <= 2; ++j)
                perTracer[static_cast<std::size_t>(j)].assign(static_cast<std::size_t>(s.maxzeit[static_cast<std::size_t>(j)]) + 1,
                                                              FlowTimeZone());
    }
    s.qdd.assign(static_cast<std::size_t>(tracers) + 1, std::vector<float>(3, 0.0f));
    s.qii = s.qdd;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int tracers : {0, 1}) {
        SoilStorageSection s = Configuration(tracers);
        fuzz::Outcome([&] {
            try {
                (void)ReadSoilStorageSection(text, s);
            } catch (const StorageMismatch&) {
                return;
            }
        });
        for (FlowTimeZoneSet* set : {&s.qd, &s.qi})
            for (const auto& perTracer : *set)
                for (int j = 1; j <= 2; ++j)
                    if (perTracer[static_cast<std::size_t>(j)].size() !=
                        static_cast<std::size_t>(s.maxzeit[static_cast<std::size_t>(j)]) + 1)
                        fuzz::Fault("the zone records changed their size");
        if (s.qdd.size() != static_cast<std::size_t>(tracers) + 1 || s.qdd[0].size() != 3)
            fuzz::Fault("the linear storages changed their size");
    }
    return 0;
}
