// Appending a point buffer's rows to its single-point file.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "framework/fileptr.h"
#include "framework/interrupt.h"
#include "soil/unsatzon.h"

namespace tamsel {

// Appends rows 1 to count, one line per row with four time fields and then the values from first
// on, and empties the buffer. An empty buffer returns before the file is touched.
void unsatzonmodellklasse::FlushPointBuffer(const std::string& file, PointOutputBuffer& buffer, int first,
                                            int last) {
    if (buffer.count == 0) return;
    IgnoreInterrupts();
    Out() << "write " << file << "\n";
    FilePtr f(std::fopen(file.c_str(), "a+"));
    if (!f) {
        // The throw leaves count as it is, so the rows remain in the buffer.
        Out() << "\nerror opening file " << file << "\n";
        ArmInterruptHandler();
        throw 61;
    }
    const int end = last < layer_count ? last : layer_count;
    // The balance rows always carry their sixteen terms.
    const int stop = last == 16 ? 16 : end;
    for (long i = 1; i <= buffer.count; ++i) {
        const PointOutputRow& row = buffer.rows[static_cast<std::size_t>(i)];
        std::fprintf(f.get(), "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, row.year, row.month, row.day,
                     row.hour);
        for (int k = first; k <= stop && static_cast<std::size_t>(k) < row.values.size(); ++k)
            std::fprintf(f.get(), "\t%g", static_cast<double>(row.values[static_cast<std::size_t>(k)]));
        std::fputs("\n", f.get());
    }
    f.reset();
    Out() << "(" << (static_cast<long>(layer_count) * 4 + 32) * buffer.count << " of " << kPointBufferBytes
          << " buffer-bytes)\n";
    buffer.count = 0;
    ArmInterruptHandler();
}

}  // namespace tamsel
