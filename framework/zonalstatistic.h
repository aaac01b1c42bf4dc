#pragma once
// Per-subbasin statistics file: each step the cell values of a grid quantity
// are averaged per zone (weighted by the cell weights), rows are formed every
// N steps, kept in a memory buffer and appended to a tab-separated text file.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "framework/statistics_table.h"
#include "framework/zonetable.h"

namespace tamsel {

// Memory budget of a statistics row buffer.
constexpr long kStatisticsBufferBytes = 262143;

// The live arrays a statistic offers to other modules through one entry of
// the statistics table.
struct StatisticsBlock {
    StatisticsBlock() = default;
    // The entry points into the block's own arrays.
    StatisticsBlock(const StatisticsBlock&) = delete;
    StatisticsBlock& operator=(const StatisticsBlock&) = delete;

    StatisticsEntry entry;
    std::vector<double> current;
    std::vector<double> accumulator;
    std::vector<double> fractions;
    std::vector<long> codes;
    std::string name;
    StatisticsEntry* slot = nullptr;  // the table entry that shows the block

    // Arrays of length elements, offered as a row of the given columns.
    void Allocate(std::size_t length, long columns);
    // Shows the block in the table entry; false (and nothing entered) when
    // the block has no arrays.
    bool Enter(StatisticsEntry& at);
    // Clears the table entry, as long as it still shows this block.
    void Leave();
    void Free();
};

class zonalstatistic {
public:
    // error is set to 0, or to 1 after a construction error (the message is
    // already written). zones holds records [0..zoneCount] with code and
    // relative area; they are copied, because the statistic accumulates in
    // three of their fields. listCodes is 1-based, [1..listCount]. The table
    // arguments are not used here; the statistic enters itself in WriteHeader.
    zonalstatistic(int& error, std::ostream* out, StatisticsEntry* table, int tableSize, float** weights,
                   int gridRows, int gridCols, const zone_entry* zones, int zoneCount, int statcode,
                   int precision, const std::string& fileName, int listCount, const int* listCodes);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    virtual void OpenFile(const char* mode);
    virtual void CloseFile();
    virtual void FlushBuffer();
    virtual void AddValue(int row, int column, int zone, double value);
    // For means weighted by more than the cell weight: adds count to the
    // zone's count, weightedValue to its sum and weight to its weights.
    virtual void AddWeighted(int zone, double count, double weightedValue, double weight);
    // A concentration of a volume: averaged by volume times the cell weight.
    virtual void AddVolumeValue(int row, int column, int zone, double value, double volume);
    virtual void ResetStep();
    virtual void EndStep(long year, long month, long day, long hour);
    // Creates the file with its header and enters the statistic in the first
    // free entry of table[0..tableSize-1]; returns that index, -1 when the
    // statistic is off or no entry is free.
    virtual int WriteHeader(const std::string& title, const std::string& moduleName, StatisticsEntry* table,
                            int tableSize);
    // Flushes pending rows, clears the table entry and frees the buffers.
    virtual void Release();

    bool IsOn() const { return mode_ >= 0; }
    bool IsReady() const { return ready_; }
    int Mode() const { return mode_; }
    int StepsPerRow() const { return stepsPerRow_; }
    long Capacity() const { return capacity_; }
    long RowsStored() const { return rowsStored_; }
    const StatisticsEntry& Entry() const { return block_.entry; }
    const std::string& FileName() const { return fileName_; }
    // Accumulated cell count and weighted sum of zone position i.
    double ZoneCount(int i) const { return acc_[static_cast<std::size_t>(i)].count; }
    double ZoneSum(int i) const { return acc_[static_cast<std::size_t>(i)].sum; }
    std::ostream& Out() const;

protected:
    struct Accumulator {
        double count = 0;    // cells added
        double sum = 0;      // weighted values
        double weights = 0;  // weights
    };

    // Operations are live only when on, constructed and not yet released.
    bool Active() const { return mode_ >= 0 && ready_ && !released_; }
    bool Averaging() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
    bool RowDue() const { return stepsPerRow_ > 0 && stepsCounted_ == stepsPerRow_; }
    // Zone columns of a row and the zone position shown in column j (1-based).
    int ZoneColumns() const;
    int ZoneOfColumn(int j) const;
    // Adds the interval accumulators of zones first..n to the step's ones.
    void AddInterval(int first);
    void CopyToInterval();
    void ClearInterval();
    // Starts the next buffered row and returns its value array (index 1 up).
    float* BeginRow(long year, long month, long day, long hour);
    void StoreColumn(float* rowValues, double value);
    void FreeBuffers();

    std::ostream* out_;
    bool ready_ = false;
    bool released_ = false;
    int mode_ = -1;
    int stepsPerRow_ = 0;
    int zoneCount_ = 0;
    int precision_ = 0;
    std::string fileName_;
    std::FILE* file_ = nullptr;

    std::vector<Accumulator> acc_;       // [0..n], the statistic's own zone records
    std::vector<Accumulator> interval_;  // [0..n], only when N >= 2
    std::vector<double> zoneCode_;       // [0..n]
    std::vector<double> relArea_;        // [0..n]
    std::vector<int> listCodes_;         // [1..list count]
    std::vector<int> listMap_;           // [1..list count]: zone position of each code
    int listCount_ = 0;

    float** weights_ = nullptr;
    int gridRows_ = 0, gridCols_ = 0;
    float weightFloor_ = -9999.0f;

    long capacity_ = 0;
    long rowsStored_ = 0;
    long columns_ = 0;
    long rowLength_ = 0;              // elements of each row value array
    std::vector<long> rowDates_;      // 4 per row, rows 1..capacity
    std::vector<float> rowValues_;    // rowLength_ per row

    int stepsCounted_ = 0;

    StatisticsBlock block_;  // the live row, offered in the statistics table
};

// Runs tasks 0..count-1 side by side, each over every cell forEachCell
// gives (f(row, column, zone)), in its order. A task that alone feeds its
// statistics sums them as one serial pass would, at any thread count.
template <class ForEachCell, class Task>
void CollectByTask(int count, const ForEachCell& forEachCell, const Task& task) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < count; ++t) forEachCell([&](int r, int c, int z) { task(t, r, c, z); });
}

}  // namespace tamsel
