// The parameter tables of the control file: the input read as the
// preprocessed copy whose "[multilayer_landuse]", "[landuse_table]" and
// "[soil_table]" sections the settings object reads, one line or one block
// per entry.
#include <cstdint>
#include <sstream>
#include <vector>

#include "control/defaultini.h"
#include "control/landuse_table.h"
#include "framework/gridtable.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::EnterWorkDirectory();
    const std::string path = fuzz::WriteInput("tables.$$$", data, size);
    std::vector<MemoryGrid> table(gridmaxanzahl + 1);
    std::ostringstream out;
    int error = 0;
    defaultini settings(&error, &out, path, 2, table.data());
    if (error != 0) fuzz::Fault("the settings object could not be built");
    if (!settings.OpenControlFile()) fuzz::Fault("the table file cannot be opened");
    // Every entry takes at least one line, so a table the reader accepts
    // has no more entries than the file has bytes.
    const int landuse = fuzz::Outcome([&] {
        settings.ReadMultilayerLanduseTable(2);
        settings.ReadLanduseTable(2);
    });
    if (landuse == 0) {
        const landuse_entry* t = settings.LanduseTable();
        if (!t || t[0].Code < 0 || static_cast<std::size_t>(t[0].Code) > size)
            fuzz::Fault("a land-use table of more entries than the file holds");
    }
    const int soil = fuzz::Outcome([&] { settings.ReadSoilTable(2); });
    if (soil == 0) {
        const std::vector<soil_entry>& t = settings.SoilTable();
        if (t.empty() || t[0].Code != static_cast<int>(t.size()) - 1 || t.size() > size)
            fuzz::Fault("a soil table whose count differs from its entries");
    }
    settings.FreeMemory();
    return 0;
}
