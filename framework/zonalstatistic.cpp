/*
 * Gathers cell values into one accumulator per zone, turns them at the end of a step into zone
 * means and an area-weighted total, and keeps the rows in memory until a full buffer or Release
 * appends them to a text file. WriteHeader has to come first, since it truncates that file. Within
 * a step values are added, then EndStep evaluates them, and ResetStep must clear the accumulators
 * before the next step adds its own. The newest row is also visible to other code through the
 * statistics table, whose entry points into arrays owned here.
 */
#include "framework/zonalstatistic.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <new>

#include "framework/interrupt.h"
#include "framework/output_lock.h"

namespace tamsel {

// The entry holds raw pointers into this block's own vectors and name, so the block must stay in
// place and the vectors must not be resized while a table shows it.
void StatisticsBlock::Allocate(std::size_t length, long columns) {
    current.assign(length, 0.0);
    accumulator.assign(length, 0.0);
    fractions.assign(length, 0.0);
    codes.assign(length, 0);
    entry.columns = columns;
    entry.current = current.data();
    entry.accumulator = accumulator.data();
    entry.fractions = fractions.data();
    entry.name = &name;
    entry.codes = codes.data();
}

// The table receives a copy of the entry, but its pointers lead to the shared arrays, so values
// stored later show up without another call. The slot address is kept for Leave, so the table must
// not move.
bool StatisticsBlock::Enter(StatisticsEntry& at) {
    if (current.empty()) return false;
    at = entry;
    slot = &at;
    return true;
}

void StatisticsBlock::Leave() {
    // Only an entry that still shows our arrays is ours to clear.
    if (slot && !current.empty() && slot->current == current.data()) *slot = StatisticsEntry{};
    slot = nullptr;
}

// Leave comes first because it recognises its table entry by the address of the current array.
// Swapping with empty temporaries gives the memory back, which clear() need not do.
void StatisticsBlock::Free() {
    Leave();
    std::vector<double>().swap(current);
    std::vector<double>().swap(accumulator);
    std::vector<double>().swap(fractions);
    std::vector<long>().swap(codes);
    std::string().swap(name);
    entry.current = entry.accumulator = entry.fractions = nullptr;
    entry.codes = nullptr;
    entry.name = nullptr;
    entry.columns = 0;
}

zonalstatistic::zonalstatistic(int& error, std::ostream* out, StatisticsEntry*, int, float** weights, int gridRows,
                               int gridCols, const zone_entry* zones, int zoneCount, int statcode, int precision,
                               const std::string& fileName, int listCount, const int* listCodes)
    : out_(out) {
    error = 0;
    // Codes up to 1000 switch the statistics off without an error. Above that the thousands select
    // the mode and the remainder the steps per row: 2024 gives mode 2 with a row every 24 steps.
    if (statcode <= 1000) {
        mode_ = -1;
        ready_ = true;
        return;
    }
    weights_ = weights;
    gridRows_ = gridRows;
    gridCols_ = gridCols;
    mode_ = statcode / 1000;
    stepsPerRow_ = statcode % 1000;
    zoneCount_ = (zones && zoneCount > 0) ? zoneCount : 0;
    precision_ = precision;
    fileName_ = fileName;
    listCount_ = listCodes ? std::max(0, std::min(listCount, zoneCount_)) : 0;
    const int n = zoneCount_;
    try {
        // The arrays are indexed by zone from 1. Index 0 can collect values too, but it enters
        // neither a column nor the total.
        acc_.assign(static_cast<std::size_t>(n) + 1, Accumulator{});
        zoneCode_.resize(static_cast<std::size_t>(n) + 1);
        relArea_.resize(static_cast<std::size_t>(n) + 1);
        for (int i = 0; i <= n; ++i) {
            zoneCode_[i] = zones ? zones[i].code : 0;
            relArea_[i] = zones ? zones[i].rel_area : 0;
        }

        listCodes_.assign(static_cast<std::size_t>(listCount_) + 1, 0);
        listMap_.assign(static_cast<std::size_t>(listCount_) + 1, 0);
        for (int j = 1; j <= listCount_; ++j) {
            listCodes_[j] = listCodes[j];
            // Zone codes are cut to whole numbers for the comparison and the first match wins. A
            // listed code without a zone makes the construction fail with error 1.
            for (int i = 1; i <= n; ++i) {
                if (static_cast<long>(zoneCode_[i]) == listCodes_[j]) {
                    listMap_[j] = i;
                    break;
                }
            }
            if (listMap_[j] == 0) {
                Out() << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
                      << listCodes_[j] << ")\n";
                error = 1;
                ready_ = false;
                FreeBuffers();
                return;
            }
        }

        const bool totalOnly = mode_ == 1 || mode_ == 3;
        const bool everyZone = mode_ == 2 || mode_ == 4;
        const long m = everyZone ? n : listCount_;
        // A row is counted as 4 bytes per value, total included, plus 32 for its date. With m = 3
        // that is 48 bytes, and at least one row is kept however many zones there are.
        capacity_ = totalOnly ? 6553 : std::max(1L, kStatisticsBufferBytes / ((m + 1) * 4 + 32));
        // Columns count from 1 and the total follows the zones: m = 3 needs indices 1 to 4, hence
        // a length of 5 with index 0 unused. Rows count from 1 as well, so the buffers below hold
        // capacity_ + 1 of them.
        rowLength_ = totalOnly ? 2 : m + 2;
        rowDates_.assign(static_cast<std::size_t>(4 * (capacity_ + 1)), 0);
        rowValues_.assign(static_cast<std::size_t>((capacity_ + 1) * rowLength_), 0.0f);
        block_.Allocate(static_cast<std::size_t>(rowLength_), totalOnly ? 2 : m + 1);

        if (stepsPerRow_ >= 2) interval_.assign(static_cast<std::size_t>(n) + 1, Accumulator{});
    } catch (const std::bad_alloc&) {
        Out() << "no free memory in zonalstatistik::zonalstatistik \n";
        error = 1;
        ready_ = false;
        FreeBuffers();
        return;
    }
    ready_ = true;
}

// Buffered rows are not written here; only Release or a full buffer does that. The table entry is
// withdrawn before the arrays behind it are destroyed.
zonalstatistic::~zonalstatistic() {
    block_.Leave();
    if (file_) std::fclose(file_);
}

std::ostream& zonalstatistic::Out() const { return out_ ? *out_ : std::cout; }

void zonalstatistic::OpenFile(const char* mode) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    file_ = std::fopen(fileName_.c_str(), mode);
    if (!file_) {
        Out() << "error opening \n" << fileName_ << "\n";
        throw 15;
    }
}

void zonalstatistic::CloseFile() {
    // The stream's error flag has to be read before fclose ends the stream, and fclose itself can
    // fail while writing out the rest. The handle is cleared before the throw so that it is not
    // closed twice.
    if (!file_) return;
    // A failed write shows up here at the latest; rows must never vanish silently.
    const bool writeFailed = std::ferror(file_) != 0;
    const int rc = std::fclose(file_);
    file_ = nullptr;
    if (writeFailed || rc != 0) {
        Out() << "Fehler beim Schliessen " << fileName_ << "\n";
        throw 16;
    }
}

int zonalstatistic::ZoneColumns() const {
    if (mode_ == 2 || mode_ == 4) return zoneCount_;
    if (mode_ == 5 || mode_ == 6) return listCount_;
    return 0;
}

// Without every zone as a column, column j goes through the list map: if the second listed code
// belongs to zone 7, column 2 reads zone 7.
int zonalstatistic::ZoneOfColumn(int j) const { return (mode_ == 2 || mode_ == 4) ? j : listMap_[j]; }

// A cell off the weight grid, or with a weight not above the floor, counts with weight 1. Values
// 10 and 4 with weights 0.5 and 1 give sum 9 and weights 1.5, so a mean of 6. The zone index is
// not checked.
void zonalstatistic::AddValue(int row, int column, int zone, double value) {
    if (!Active()) return;
    Accumulator& a = acc_[static_cast<std::size_t>(zone)];
    a.count += 1;
    if (weights_ && row >= 1 && row <= gridRows_ && column >= 1 && column <= gridCols_) {
        const float w = weights_[row][column];
        if (w > weightFloor_) {
            a.weights += w;
            a.sum += w * value;
            return;
        }
    }
    a.weights += 1;
    a.sum += value;
}

// The caller passes the value already multiplied by its weight; only the sums are formed here.
void zonalstatistic::AddWeighted(int zone, double count, double weightedValue, double weight) {
    if (!Active()) return;
    Accumulator& a = acc_[static_cast<std::size_t>(zone)];
    a.count += count;
    a.weights += weight;
    a.sum += weightedValue;
}

// Volume serves as count and as weight, so a zone without water keeps count 0 and reports 0. With
// grid weight 1, volumes 2 and 6 holding 10 and 2 give 32 / 8 = 4.
void zonalstatistic::AddVolumeValue(int row, int column, int zone, double value, double volume) {
    double w = 1;
    if (weights_ && row >= 1 && row <= gridRows_ && column >= 1 && column <= gridCols_ &&
        weights_[row][column] > weightFloor_)
        w = weights_[row][column];
    AddWeighted(zone, volume, w * volume * value, w * volume);
}

void zonalstatistic::ResetStep() {
    if (!Active()) return;
    ++stepsCounted_;
    std::fill(acc_.begin(), acc_.end(), Accumulator{});
}

// When averaging, counts and weights are added as well, so the later division gives a mean over
// the steps; otherwise only the sums grow and the division uses the last step's weights. One cell
// of weight 1 with values 2 and 4 gives 6 / 2 = 3 in the first case and 6 / 1 = 6 in the second.
void zonalstatistic::AddInterval(int first) {
    const bool all = Averaging();
    for (int i = first; i <= zoneCount_; ++i) {
        Accumulator& a = acc_[i];
        const Accumulator& s = interval_[i];
        a.sum += s.sum;
        if (all) {
            a.count += s.count;
            a.weights += s.weights;
        }
    }
}

void zonalstatistic::CopyToInterval() { std::copy(acc_.begin(), acc_.end(), interval_.begin()); }

void zonalstatistic::ClearInterval() { std::fill(interval_.begin(), interval_.end(), Accumulator{}); }

float* zonalstatistic::BeginRow(long year, long month, long day, long hour) {
    columns_ = 0;
    ++rowsStored_;
    long* d = &rowDates_[static_cast<std::size_t>(4 * rowsStored_)];
    d[0] = block_.entry.year = year;
    d[1] = block_.entry.month = month;
    d[2] = block_.entry.day = day;
    d[3] = block_.entry.hour = hour;
    return &rowValues_[static_cast<std::size_t>(rowsStored_ * rowLength_)];
}

// Columns must be stored in header order, because each call takes the next index. The row keeps a
// float, the shared array the full double.
void zonalstatistic::StoreColumn(float* rowValues, double value) {
    ++columns_;
    rowValues[columns_] = static_cast<float>(value);
    block_.current[static_cast<std::size_t>(columns_)] = value;
}

void zonalstatistic::EndStep(long year, long month, long day, long hour) {
    if (!Active()) return;
    const bool due = RowDue();
    // Afterwards acc_ holds the whole interval so far and is copied back below. Without ResetStep
    // before the next step, those earlier sums would be added twice.
    if (stepsPerRow_ >= 2) AddInterval(0);

    auto zoneMean = [this](int i) {
        const Accumulator& a = acc_[static_cast<std::size_t>(i)];
        return a.count > 0 ? a.sum / a.weights : 0.0;
    };
    double total = 0;
    // A zone without values contributes 0 but keeps its area share. Means 8 and 4 with shares 0.25
    // and 0.75 give 2 + 3 = 5.
    for (int i = 1; i <= zoneCount_; ++i) total += zoneMean(i) * relArea_[i];

    float* row = nullptr;
    if (due) {
        row = BeginRow(year, month, day, hour);
        // The list is walked through its map, so columns follow the header
        // even for a zone table that is not sorted by code.
        const int zc = ZoneColumns();
        for (int j = 1; j <= zc; ++j) StoreColumn(row, zoneMean(ZoneOfColumn(j)));
    }
    if (stepsPerRow_ >= 2) CopyToInterval();
    if (due) {
        StoreColumn(row, total);
        if (stepsPerRow_ >= 2) ClearInterval();
        stepsCounted_ = 0;
        // Flushing as soon as the buffer is full leaves room for the row the next BeginRow takes.
        if (rowsStored_ >= capacity_) FlushBuffer();
    }
}

void zonalstatistic::FlushBuffer() {
    if (!Active() || rowsStored_ == 0) return;
    // The two parallel sections of a step may both flush statistics.
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
    // Interrupts are ignored while rows go out, so that one cannot leave the file cut off in
    // mid-row.
    IgnoreInterrupts();
    Out() << "write " << fileName_;
    // Appending keeps the header and the rows of earlier flushes.
    OpenFile("a+");
    // A precision of 99 or more means six significant digits; a smaller one is the number of
    // decimals.
    const bool general = precision_ >= 99;
    for (long r = 1; r <= rowsStored_; ++r) {
        const long* d = &rowDates_[static_cast<std::size_t>(4 * r)];
        std::fprintf(file_, "%2ld\t%2ld\t%2ld\t%2ld", d[0], d[1], d[2], d[3]);
        const float* v = &rowValues_[static_cast<std::size_t>(r * rowLength_)];
        for (long c = 1; c <= columns_; ++c) {
            if (general)
                std::fprintf(file_, "\t%.6g", static_cast<double>(v[c]));
            else
                std::fprintf(file_, "\t%.*f", precision_, static_cast<double>(v[c]));
        }
        std::fputc('\n', file_);
    }
    CloseFile();
    Out() << "(" << (columns_ * 4 + 32) * rowsStored_ << " of " << kStatisticsBufferBytes << " buffer-bytes)\n";
    ArmInterruptHandler();
    // The counters are reset only after the file closed without error; if opening or closing
    // throws, the rows remain in the buffer.
    rowsStored_ = 0;
    columns_ = 0;
}

int zonalstatistic::WriteHeader(const std::string& title, const std::string& moduleName, StatisticsEntry* table,
                                int tableSize) {
    if (!Active()) return -1;
    IgnoreInterrupts();
    OpenFile("wt");

    const int index = FirstFreeStatisticsEntry(table, tableSize);
    // With no free table entry the file is still written, and the negative index goes back to the
    // caller.
    if (index >= 0) block_.Enter(table[index]);

    const int zc = ZoneColumns();
    std::fputs("YY\tMM\tDD\tHH", file_);
    for (int j = 1; j <= zc; ++j) {
        const int z = ZoneOfColumn(j);
        std::fprintf(file_, "\t\"%.0lf\"", zoneCode_[z]);
        block_.current[j] = 0;
        block_.accumulator[j] = 0;
        block_.codes[j] = static_cast<long>(zoneCode_[z]);
    }
    std::fputs("\ttot_average\n", file_);

    // The table entry points at this string, so the title appears there although the entry was
    // made earlier.
    block_.name = title + "_submodel:" + moduleName;
    std::fprintf(file_, "%s\n", block_.name.c_str());

    std::fputs("--\t--\t--\t--", file_);
    for (int j = 1; j <= zc; ++j) {
        const int z = ZoneOfColumn(j);
        std::fprintf(file_, "\t%.7lf", relArea_[z]);
        block_.fractions[j] = relArea_[z];
    }
    std::fputs("\t1.0000\n", file_);

    // The total takes the column after the zones, with code 0 and area share 1; in the modes that
    // write only the total, it is column 1.
    const int t = zc + 1;
    block_.current[t] = 0;
    block_.accumulator[t] = 0;
    block_.codes[t] = 0;
    block_.fractions[t] = 1.0;

    CloseFile();
    ResetInterruptHandler();
    return index;
}

void zonalstatistic::FreeBuffers() {
    block_.Free();
    std::vector<long>().swap(rowDates_);
    std::vector<float>().swap(rowValues_);
    std::vector<int>().swap(listMap_);
    std::vector<Accumulator>().swap(interval_);
    rowsStored_ = 0;
    columns_ = 0;
}

// Pending rows must be written before the buffers go. An object whose construction failed has
// nothing to write, and a second call returns at once.
void zonalstatistic::Release() {
    if (mode_ < 0 || released_) return;
    if (rowsStored_ > 0 && ready_) FlushBuffer();
    // Freeing the buffers also clears the table entry that points at them.
    FreeBuffers();
    released_ = true;
}

}  // namespace tamsel
