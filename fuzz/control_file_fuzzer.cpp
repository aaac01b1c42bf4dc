// The control file as a whole: preprocessing, then the settings object's
// staged reading of every section that exists, with the grids that the
// seeds name present as small valid files.
#include <cstdint>
#include <sstream>
#include <vector>

#include "control/defaultini.h"
#include "framework/gridtable.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::EnterWorkDirectory();
    const std::string path = fuzz::WriteInput("run.cntrl", data, size);
    std::vector<MemoryGrid> table(gridmaxanzahl + 1);
    std::ostringstream out;
    int error = 0;
    defaultini settings(&error, &out, path, 2, table.data());
    if (error != 0) fuzz::Fault("the settings object could not be built");
    bool done = false;
    int calls = 0;
    fuzz::Outcome([&] {
        while (!done) {
            if (++calls > 100) fuzz::Fault("the staged initialisation never completes");
            settings.InitStep(&done);
        }
        RunSettings handed;
        settings.GetSettings(handed);
    });
    settings.FreeMemory();
    return 0;
}
