// The table-file reader: the input opened as a time-series table, read to
// its end with a block budget of a few hundred records and with one that
// holds a single record, so every block change is taken.
#include <cstdint>

#include "framework/tablefile_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::EnterWorkDirectory();
    const std::string path = fuzz::WriteInput("table.txt", data, size);
    for (long budget : {8192L, 16L}) {
        fuzz::Outcome([&] {
            tablefile_reader reader(path, 0, budget);
            if (reader.GetState() == tablefile_reader::kNoFile) fuzz::Fault("the table file was not found");
            // Every record takes at least four numbers and their separators.
            const std::size_t most = size / 8 + 2;
            std::size_t steps = 0;
            while (reader.GetState() != tablefile_reader::kPastEnd) {
                if (++steps > most) fuzz::Fault("more records than the file can hold");
                if (reader.RecordsInBlock() > reader.Capacity()) fuzz::Fault("a block beyond its capacity");
                int y, m, d, h;
                reader.GetDate(y, m, d, h);
                for (long c = -1; c <= reader.ValueColumns(); ++c) (void)reader.GetValue(static_cast<int>(c));
                reader.Next();
            }
            reader.MovePosition(-1);
            reader.SetPosition(reader.RecordsInBlock());
        });
    }
    return 0;
}
