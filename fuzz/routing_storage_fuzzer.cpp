// The routing section of the storage-content file, read into a routing of
// one routed subbasin with a tributary, a summed pair, an inflow, a river
// table, a reservoir and one tracer. A file that does not fit is an
// ordinary outcome (61, 71); the sizes of the routing state must survive
// whatever the file holds.
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "routing/abfluss.h"
#include "tests/framework/submodel_world.h"

namespace {

using namespace tamsel;

const char* const kChannel =
    "(kh = 2, kv = 4, bm = 5, bf = 50, depth = 1, nm = 30, nf = 15, slope = 0.001, length = 5000, area = 4)";

// Members are destroyed in reverse order, so the module goes before the world, stream and tracers
// it was built on.
struct Routing {
    test::SubModelWorld world{1, 1, {1}};
    std::ostringstream out;
    std::vector<tracer_info> tracers = std::vector<tracer_info>(2);
    std::unique_ptr<abflussmodellklasse> module;
    RunoffArrays runoff = nullptr;
    RiverflowRecord* riverflow = nullptr;
    std::vector<std::size_t> sizes;

    Routing() {
        world.SetSubbasins({1, 2, 3, 4, 9}, {0.2, 0.2, 0.2, 0.2, 0.2}, 10);
        const std::string control =
            std::string("[routing_model]\n1\n60\n1 1000 20 2\nrouted.sta 0\nnone.txt\n1\n1 1\n0\n") +
            "TG 9 (area = 10, factor = 1)\n   OL 1 " + kChannel + "\n   SUMTRIB 3 & 4 " + kChannel +
            "\n   ZL 1 mode = constant 2 " + kChannel + "\n   SP 1 (file = res1.out V0 = 1000 C0 = 0)\n" +
            "end of the routing descriptions\n[output_interval]\n24\n0\n1\n60\n"
            "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 11.574\n";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the module's constructor is given its name.
        std::ofstream("routing.cntrl") << control;
        SubModelArgs a = world.Args("routing_model", "routing.cntrl", &out);
        a.hour = 24;
        a.day = 1;
        a.month = 1;
        a.year = 2001;
        // Starting at -1 makes a constructor that never sets the value count as failed.
        int error = -1;
        module = std::make_unique<abflussmodellklasse>(&error, a, 1, tracers.data());
        if (error) fuzz::Fault("the harness's routing cannot be built");
        runoff = world.Runoff(1);
        riverflow = world.Riverflow();
        module->SetRunoffArrays(runoff);
        module->InitRouting();
        module->SetRiverflowTable(riverflow);
        // Taken last, after InitRouting and the tables, as the reference for every input.
        sizes = Sizes();
    }

    // Flattens the dimensions into one list in a fixed order. A table gives its row count before
    // its row lengths, so 2 rows of 3 yield 2, 3, 3, and a lost row shows as well as a shortened
    // one.
    std::vector<std::size_t> Sizes() const {
        std::vector<std::size_t> s;
        for (const auto& byIndex : module->Queues())
            for (const auto& q : byIndex) s.push_back(q.size());
        const routingclass& tg = module->Tg(1);
        for (int k = 1; k <= tg.ChannelCount(); ++k) {
            const wqtab& w = tg.Table(k);
            s.push_back(w.Qaus.size());
            for (const auto& row : w.Qaus) s.push_back(row.size());
            s.push_back(w.qvzuq.size());
        }
        s.push_back(tg.Reservoir(1).Content().size());
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::EnterWorkDirectory();
    // Built once, on the first call, and only after EnterWorkDirectory, because the constructor
    // writes routing.cntrl to the current directory. The same routing then takes every input, so
    // values read from one can still be there for the next.
    static Routing routing;
    const std::string name = fuzz::WriteInput("storage.ftz", data, size);
    for (int code : {1, 3}) {
        // The stream lives as long as the static routing, so its text would otherwise pile up over
        // the inputs.
        routing.out.str("");
        fuzz::Outcome([&] { routing.module->SetStorageFile(name, code); });
    }
    // Reached after a thrown code too: a read that gives up halfway must also leave the sizes
    // unchanged.
    if (routing.Sizes() != routing.sizes) fuzz::Fault("the routing state changed its size");
    return 0;
}
