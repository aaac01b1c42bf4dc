// The routing section of the storage-content file: per routed subbasin the
// translation queues, the sub-channel storages and the river records of its
// channels, the queues of its inflows and the contents of its reservoirs.
#include <cstdio>
#include <string>

#include "framework/fileptr.h"
#include "routing/abfluss.h"

namespace tamsel {
namespace {

// Indexes are ints counting from 1 here; this turns them into vector subscripts without sign
// warnings.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The queue of a source, a line end after every 10th value.
void WriteQueue(std::FILE* f, const std::vector<float>& q, int count) {
    for (int m = 1; m <= count; ++m) {
        std::fprintf(f, "%g ", static_cast<double>(q[U(m)]));
        if (m % 10 == 0) std::fputc('\n', f);
    }
}

// Drops the bracketed labels, which serve human readers only; also stops at the end of the file.
void SkipRestOfLine(std::FILE* f) {
    int c = 0;
    while ((c = std::getc(f)) != EOF && c != '\n') {
    }
}

}  // namespace

// Two lines per sub-channel, values first and label behind. ReadSubChannels relies on that order
// and on the line ends.
void routingclass::WriteSubChannels(std::FILE* f, int record, int label) const {
    const wqtab& w = tables[U(record)];
    for (int sc = 1; sc <= static_cast<int>(w.n_sc); ++sc) {
        for (int i = 1; i <= n_sub; ++i) std::fprintf(f, "%g ", static_cast<double>(w.Qaus[U(sc)][U(i)]));
        std::fprintf(f, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, sc, n_sub);
        std::fprintf(f, "%g (wqtab[local tributary %d].qvzuq[subchannel %d])\n", static_cast<double>(w.qvzuq[U(sc)]),
                     label, sc);
    }
}

// Fixes the layout that ReadStorageBlock walks through in the same order. Lengths are not stored,
// so both sides derive them from the current model setup, and any change here needs its
// counterpart there.
void routingclass::WriteStorageBlock(std::FILE* f) const {
    std::fprintf(f, "%d (routing subbasin with tributaries", tgCode_);
    for (int k = 1; k <= nOL_; ++k) std::fprintf(f, " %d", sourceCode[U(k)]);
    std::fputc('\n', f);
    for (int k = 1; k <= nOL_ + nSUMTRIB_; ++k) {
        // The queue length depends on the channel: n_sub = 4 and n_elements = 12 give 16 values,
        // ten on the first line and six on the next.
        const int count = n_sub + tables[U(k)].n_elements;
        for (int p : sources[U(k)]) {
            for (int t = 0; t <= nTr; ++t) {
                std::fprintf(f, "%d %d (tracer/flow index and tributary subbasin)\n", t, p);
                WriteQueue(f, (*Qtrans)[U(t)][U(p)], count);
                std::fputc('\n', f);
            }
            // Written once per source, so a channel with two sources has its storages in the file
            // twice. The reader repeats this as well and ends with the same values.
            WriteSubChannels(f, k, k);
            // Present only when river records are bound; the reader makes the same test, so both
            // runs have to agree on it.
            if (riverflow) {
                const RiverflowRecord& r = riverflow[p];
                for (int t = 0; t <= nTr; ++t) std::fprintf(f, "%lg ", r.flow_mm[t]);
                std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", p, nTr + 1);
                std::fprintf(f, "%lg %lg (riverflow_table[%d].flowm3s/speed\n", r.flowm3s, r.speed, p);
            }
        }
    }
    for (int k = 1; k <= nZL_; ++k) {
        // External inflows keep their queues behind those of the zones in Qtrans, while their
        // channel records follow the tributaries' and sums' in tables.
        const int p = nZones + zlNumber[U(k)];
        const int count = n_sub + tables[U(nOL_ + nSUMTRIB_ + k)].n_elements;
        for (int t = 0; t <= nTr; ++t) {
            std::fprintf(f, "%d %d (tracer/flow index and external inflow)\n", t, p);
            // No line end follows here, so after 16 values the next heading continues on the same
            // line. That reads back because the reader counts values, not lines.
            WriteQueue(f, (*Qtrans)[U(t)][U(p)], count);
        }
        std::fputc('\n', f);
        // The storages of the TG's k-th channel, as the file has always held.
        WriteSubChannels(f, k, k);
    }
    std::fprintf(f, "%d (number of reservoirs)\n", nSP_);
    for (int l = 1; l <= nSP_; ++l) {
        // Slot 0 is the volume, the others are the tracer concentrations.
        const std::vector<double>& content = reservoirs[U(l)]->Content();
        for (int t = 0; t <= nTr; ++t) std::fprintf(f, "%lg ", content[U(t)]);
        std::fprintf(f, " (reservoir %d)\n", l);
    }
    std::fputs("\n\n", f);
}

// Numbers read as scanf reads them; a failure ends the reading with its
// message and the position reached.
class StorageBlockReader {
public:
    // Keeps references to the name and the stream, so both have to outlive the reader.
    StorageBlockReader(std::FILE* f, const std::string& name, std::ostream& out) : f_(f), name_(name), out_(out) {}

    [[noreturn]] void Fail(const char* what, int position) {
        out_ << what << name_ << " (position " << position << ")";
        throw 71;
    }
    // Returns the failure instead of throwing, so that callers can check the value too and name
    // what was wrong.
    bool Int(int& v) { return std::fscanf(f_, "%d", &v) == 1; }
    void Float(float& v) {
        if (std::fscanf(f_, "%f", &v) != 1) Fail("error reading storage values in file ", position);
    }
    void Double(double& v) {
        if (std::fscanf(f_, "%lf", &v) != 1) Fail("error reading storage values in file ", position);
    }
    void SkipLine() { SkipRestOfLine(f_); }
    // A tracer line and the queue behind it.
    void Queue(int t, int p, std::vector<float>& q, int count) {
        ++position;
        int tracer = 0, index = 0;
        const bool tracerRead = Int(tracer);
        if (!tracerRead || tracer != t) Fail("error reading tracer code in file ", position);
        if (!Int(index) || index != p) Fail("error reading tributary index in file ", position);
        SkipLine();
        for (int m = 1; m <= count; ++m) Float(q[U(m)]);
    }

    // Counts headings and labelled lines, not characters, and serves the error messages alone. It
    // starts at 1 for the subbasin line.
    int position = 1;

private:
    std::FILE* f_;
    const std::string& name_;
    std::ostream& out_;
};

// Loop limits come from the model's own table, so n_sc and n_sub have to be set before the file is
// read.
void routingclass::ReadSubChannels(StorageBlockReader& in, int record) {
    wqtab& w = tables[U(record)];
    for (int sc = 1; sc <= static_cast<int>(w.n_sc); ++sc) {
        // Both lines are counted ahead, so a failure in either one reports the same position.
        in.position += 2;
        for (int i = 1; i <= n_sub; ++i) in.Float(w.Qaus[U(sc)][U(i)]);
        in.SkipLine();
        in.Float(w.qvzuq[U(sc)]);
        in.SkipLine();
    }
}

// Overwrites the live queues, storages and contents as it goes. A failure part way throws and
// leaves the values read so far in place.
void routingclass::ReadStorageBlock(std::FILE* f, const std::string& name) {
    StorageBlockReader in(f, name, Out());
    int code = 0;
    // Blocks carry their subbasin code, so a changed order or set of subbasins is noticed at the
    // first line.
    if (!in.Int(code) || code != tgCode_) in.Fail("error reading subbasin code in file ", 1);
    in.SkipLine();
    for (int k = 1; k <= nOL_ + nSUMTRIB_; ++k) {
        const int count = n_sub + tables[U(k)].n_elements;
        for (int p : sources[U(k)]) {
            for (int t = 0; t <= nTr; ++t) in.Queue(t, p, (*Qtrans)[U(t)][U(p)], count);
            ReadSubChannels(in, k);
            if (riverflow) {
                RiverflowRecord& r = riverflow[p];
                in.position += 2;
                for (int t = 0; t <= nTr; ++t) in.Double(r.flow_mm[t]);
                in.SkipLine();
                in.Double(r.flowm3s);
                in.Double(r.speed);
                in.SkipLine();
            }
        }
    }
    for (int k = 1; k <= nZL_; ++k) {
        const int p = nZones + zlNumber[U(k)];
        const int count = n_sub + tables[U(nOL_ + nSUMTRIB_ + k)].n_elements;
        for (int t = 0; t <= nTr; ++t) in.Queue(t, p, (*Qtrans)[U(t)][U(p)], count);
        ReadSubChannels(in, k);
    }
    int reservoirCount = 0;
    // The count guards the content lines below, which have no code of their own that is checked.
    if (!in.Int(reservoirCount) || reservoirCount != nSP_)
        in.Fail("error reading reservoir code in file ", in.position + 1);
    in.SkipLine();
    for (int l = 1; l <= nSP_; ++l) {
        // A reference into the reservoir itself, so the stored state replaces the volume and
        // concentrations it held before.
        std::vector<double>& content = reservoirs[U(l)]->Content();
        for (int t = 0; t <= nTr; ++t) in.Double(content[U(t)]);
        in.SkipLine();
    }
}

// Remembers the name for the later write and, depending on the code, reads the state at once. An
// empty name clears the old one and ends the call without error.
void abflussmodellklasse::SetStorageFile(const std::string& fileName, int readCode) {
    if (IsOff()) return;
    storageReadCode = readCode;
    storageFile.clear();
    if (fileName.empty()) return;
    if (fileName.size() > 1199) {
        Out() << "error opening storage content file " << fileName.substr(0, 1199)
              << "...: the name is longer than 1199 characters\n";
        throw 61;
    }
    storageFile = fileName;
    // With these codes the name is only kept for writing, and the file need not exist yet.
    if (readCode == 0 || readCode == 2 || readCode == 4) return;
    FilePtr f(std::fopen(storageFile.c_str(), "r"));
    if (!f) {
        Out() << "error opening storage content file " << storageFile << "\n";
        throw 61;
    }
    std::string line;
    bool found = false;
    while (!found && ReadWholeLine(f.get(), line)) found = line.find("routing_model") != std::string::npos;
    if (!found) {
        Out() << "error locking for the section routing_model in " << storageFile << "\n";
        throw 71;
    }
    // Without bound flow arrays there is nowhere to put the values; by then the call has checked
    // that the file opens and has the section.
    if (!routingReady) return;
    // Same order and same skipping of empty entries as in WriteStorageContent, which the subbasin
    // codes depend on.
    for (auto& tg : tgs)
        if (tg) tg->ReadStorageBlock(f.get(), storageFile);
}

// Replaces an existing file of that name, including one the state was read from. Failure is
// reported but not thrown, so the run goes on.
void abflussmodellklasse::WriteStorageContent() {
    // Before the flow arrays are bound there is no routing state to save.
    if (IsOff() || !routingReady) return;
    const std::string name = storageFile.empty() ? "storage.ftz" : storageFile;
    FilePtr f(std::fopen(name.c_str(), "w"));
    bool ok = f != nullptr;
    if (ok) {
        std::fputs("[routing_model]\n", f.get());
        for (auto& tg : tgs)
            if (tg) tg->WriteStorageBlock(f.get());
        std::fputc('\n', f.get());
        ok = std::ferror(f.get()) == 0;
        // Buffered data may reach the disk only on closing, so a full disk can show up here first.
        // The close stands before "&& ok" so that it runs even after a write error, and release()
        // keeps the pointer from closing the file twice.
        ok = std::fclose(f.release()) == 0 && ok;
    }
    if (ok) return;
    if (!storageFile.empty())
        Out() << "couldn\xb4t open file \"" << name
              << "\" \n(model version doesn\xb4t support this feature or write access error)\n";
    else
        Out() << "couldn\xb4t open file \"storage.ftz\" \n(no filename was given or model version \ndoesn\xb4t "
                 "support this feature or the current user has no write access)\n";
}

// Reports a stored value that disagrees with the current control, showing both, and always ends
// with error 71.
void abflussmodellklasse::StorageContentError(const std::string& label, double current, double stored) {
    Out() << "error in storage file content reading " << label << ":\nvalue in actual control is:   " << current
          << "\nbut value in storage file is: " << stored << "\nTamsel throws...\n";
    throw 71;
}

}  // namespace tamsel
