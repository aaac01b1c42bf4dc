#pragma once
// Buffered reader of time-series tables: optional header lines, then records
// of a date (year, month, day, hour) and a fixed number of values. One block
// of records is held in memory; the file is opened only to load a block, so
// any number of tables can be read side by side.
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamsel {

class tablefile_reader {
public:
    enum State {
        kNotOpened = 0,  // constructed, not opened
        kMoreData = 1,   // the file holds more records after the block
        kLastBlock = 2,  // the block holds the last records of the file
        kNoFile = 3,     // the file could not be opened
        kPastEnd = 4,    // the caller moved past the last record
    };

    tablefile_reader() = default;
    tablefile_reader(const std::string& fileName, int option, long bufferBytes);
    tablefile_reader(const tablefile_reader&) = delete;
    tablefile_reader& operator=(const tablefile_reader&) = delete;

    // Returns the number of header lines, 3 when the file cannot be opened.
    // Throws 202 for a file without records, 201 for an unreadable first date.
    int Open(const std::string& fileName, int option, long bufferBytes);
    int Open(const std::string& fileName, long bufferBytes) { return Open(fileName, 0, bufferBytes); }
    void Refill();
    void Next();
    // Off a record (empty block, cursor before the first or after the last)
    // the date is -9999 and every value -9999.
    void GetDate(int& year, int& month, int& day, int& hour) const;
    float GetValue(int column) const;
    // Accepts -1 .. records in block; other positions are ignored.
    void SetPosition(long position);
    void MovePosition(long offset);

    int GetState() const { return state_; }
    long Cursor() const { return cursor_; }
    long RecordsInBlock() const { return records_; }
    long ValueColumns() const { return columns_; }
    long Capacity() const { return capacity_; }
    const std::string& FileName() const { return fileName_; }

private:
    bool OnRecord() const { return cursor_ >= 0 && cursor_ < records_; }

    std::string fileName_;
    long bufferBytes_ = 0;
    long cursor_ = 0;
    long records_ = 0;
    long columns_ = 0;
    long capacity_ = 0;
    off_t nextPosition_ = 0;
    int option_ = 0;
    int state_ = kNotOpened;
    int headerLines_ = 0;
    std::vector<long> dates_;    // 4 per record
    std::vector<float> values_;  // columns_ per record
};

}  // namespace tamsel
