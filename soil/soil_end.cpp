// The soil model's single-point files and statistics flushed, and its end
// of run: the storage section, the soil water at model end, the release.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "framework/fileptr.h"
#include "framework/interrupt.h"
#include "framework/output_lock.h"
#include "soil/soil_state.h"
#include "soil/unsatzon.h"

namespace tamsel {
namespace {

std::size_t U(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Appends the buffered rows to the file and marks the buffer empty. Interrupts stay ignored while
// the file is open, so both the failing and the normal way out must arm the handler again.
void unsatzonmodellklasse::FlushPointBuffer(const std::string& file, PointOutputBuffer& buffer, int first,
                                            int last) {
    if (buffer.count == 0) return;
    // The mutex is recursive, so a caller that already holds the output lock can flush without
    // blocking itself.
    std::lock_guard<std::recursive_mutex> lock(OutputLock());
    IgnoreInterrupts();
    Out() << "write " << file << "\n";
    FilePtr f(std::fopen(file.c_str(), "a+"));
    if (!f) {
        Out() << "\nerror opening file " << file << "\n";
        ArmInterruptHandler();
        throw 61;
    }
    for (long i = 1; i <= buffer.count; ++i) {
        const PointOutputRow& row = buffer.rows[static_cast<std::size_t>(i)];
        std::fprintf(f.get(), "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year), static_cast<long>(row.month),
                     static_cast<long>(row.day), static_cast<long>(row.hour));
        // A row carries what its buffer holds: the layers, or all sixteen
        // balance terms whatever the layer count.
        const int end = std::min(last, static_cast<int>(row.values.size()) - 1);
        for (int k = first; k <= end; ++k) std::fprintf(f.get(), "\t%g", static_cast<double>(row.values[U(k)]));
        std::fputs("\n", f.get());
    }
    // Buffered output may fail only when it is written out at closing, so the result of fclose is
    // kept. release() takes the file from its owner, which would otherwise close it a second time.
    const bool closed = std::fclose(f.release()) == 0;
    Out() << "(" << (static_cast<long>(layer_count) * 4 + 32) * buffer.count << " of " << kPointBufferBytes
          << " buffer-bytes)\n";
    // The count is reset before the close result is judged, so a later flush does not append the
    // same rows again.
    buffer.count = 0;
    ArmInterruptHandler();
    if (!closed) {
        Out() << "\nerror opening file " << file << "\n";
        throw 61;
    }
}

namespace {

// One entry of the flush list. file indexes both the names and the buffers, first is the first
// value written, and balance asks for sixteen values instead of the layer count.
struct PointFlush {
    int file;
    int first;
    bool balance;
};
// The order the single-point buffers are flushed in.
constexpr PointFlush kPointFlushes[] = {{unsatzonmodellklasse::kQBottom, 1, false},
                                        {unsatzonmodellklasse::kThetaFile, 1, false},
                                        {unsatzonmodellklasse::kHhyd, 1, false},
                                        {unsatzonmodellklasse::kOtherdata, 1, true},
                                        {unsatzonmodellklasse::kEtr, 0, false},
                                        {unsatzonmodellklasse::kInterflow, 1, false}};

}  // namespace

// Can be called repeatedly during a run, since flushed point buffers are empty and are passed
// over. An exception from one buffer ends the call here, unlike in FreeMemory.
void unsatzonmodellklasse::FlushOutputs() {
    if (IsOff()) return;
    if (control_row >= 1)
        for (const PointFlush& p : kPointFlushes)
            FlushPointBuffer(pointFileNames[U(p.file)], pointBuffers[U(p.file)], p.first,
                             p.balance ? 16 : layer_count);
    FlushTracerPointBuffers();
    for (int label : {kQD, kQI, kQB, kGWIN, kGWEX, kQg, kSB1, kSB2, kROOT, kGWSTAND, kGWN, kINFILT, kMACRO,
                      kSUBSTEPS, kINFEX, kPOND, kQDRAIN})
        if (statistics[U(label)]) statistics[U(label)]->FlushBuffer();
    FlushTracerStatistics();
}

// Writes what still depends on the grids, then releases them, and reports a failure only at the
// very end. Storage, soil water and point rows must go out before the buffers and grids are freed.
void unsatzonmodellklasse::FreeMemory() {
    int failure = 0;
    if (!IsOff()) {
        // Read now because SetInitialized(0) below clears it.
        const bool initialised = IsInitialized() != 0;
        // The routing has written its section first; a run that did not
        // complete its start-up leaves the file alone. A failed write still
        // releases everything.
        auto attempt = [&](auto&& f) {
            try {
                f();
            } catch (int code) {
                // The first code wins: if the storage section fails with 12 and a point file with
                // 61, the caller gets 12.
                if (failure == 0) failure = code;
            }
        };
        if (initialised) attempt([&] { WriteStorageContent(); });
        glacierFlags.clear();
        hasGlacierFlags = false;
        if (initialised) attempt([&] {
                LogSoilWater("soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                             "mean soil water content for all cells at model-end: %lf m^3/m^2\n");
            });
        attempt([&] { CloseTracerStatistics(); });
        variant_label.clear();
        // Each buffer has its own attempt, so one file that cannot be opened does not cost the
        // others their rows.
        if (control_row > 0 && initialised)
            for (const PointFlush& p : kPointFlushes)
                attempt([&] {
                    FlushPointBuffer(pointFileNames[U(p.file)], pointBuffers[U(p.file)], p.first,
                                     p.balance ? 16 : layer_count);
                });
        SetInitialized(0);
        for (PointOutputBuffer& b : pointBuffers) b.Free();
        ReleaseStatistics();
        ReleaseGrids(true);
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        for (std::vector<float>* a : {&subbasin_codes, &kelsqd, &kelsqi, &channel_network_density, &kelsqlat,
                                      &QBRedFaktor, &SnowRunoff_fraction})
            std::vector<float>().swap(*a);
        for (auto& list : zoneLists) std::vector<zone_entry>().swap(list);
    }
    // The base class is released even for a module that is off, and before a kept failure is
    // thrown.
    teilmodellklasse::FreeMemory();
    if (failure != 0) throw failure;
}

}  // namespace tamsel
