#pragma once
// Common base of every module: control-file reading, error reports, dates,
// the log file, and (in the grid sources) the grid table and grid files.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "framework/fileptr.h"
#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/zonetable.h"

namespace tamsel {

// Bounded forms of the scanf reads of the control file.
// Reads one whitespace-delimited word; returns -1 at end of file before any
// character, else 1. The whole word is consumed, at most maxStored kept;
// *fullLength (when given) receives the word's real length.
int ReadWord(std::FILE* f, std::string& word, std::size_t maxStored = 1200,
             std::size_t* fullLength = nullptr);
// Reads the rest of the current line, at most maxChars characters, without
// the line end; a longer line leaves its remainder for the next read.
void ReadRestOfLine(std::FILE* f, std::string* into, std::size_t maxChars = 1199);

// ASCII grids begin with "ncol" in any letter case; the file is rewound.
bool IsAsciiGridFile(std::FILE* f);

// Keeps count + 1 characters from position start; unchanged for negative arguments.
std::string& StrSubstr(std::string& text, int start, int count);
// Position of the first occurrence, 0 when there is none (so 0 means "not found").
int StrPos(const std::string& text, const std::string& pattern);

class modelobject : public memory_handling {
public:
    modelobject(std::ostream* out, const std::string& controlFilePath);
    ~modelobject() override = default;

    virtual void WriteLogEntry(const std::string& text);
    virtual void SetEndDate(long year, long month, long day, long hour);
    virtual void SetOutputInterval(int interval) { OutputInterval = interval; }
    virtual int GetOutputInterval() { return OutputInterval; }
    virtual float GetHourShift() { return HourShift; }

    // ---- grid table (gridtable.cpp) ----
    // Index of the grid, 0 when it is not in the table.
    virtual int FindGrid(const std::string& name);
    // Index of the grid; a missing grid is error 33.
    virtual int RequireGrid(const std::string& name);
    // Index of the first name present, in argument order; none is error 33.
    virtual int RequireOneOf3Grids(const std::string& name1, const std::string& name2, const std::string& name3);
    virtual int RequireOneOf4Grids(const std::string& name1, const std::string& name2, const std::string& name3,
                                   const std::string& name4);
    // ---- end grid table ----

    [[noreturn]] virtual void ControlFileError(const std::string& text1, const std::string& text2);
    [[noreturn]] virtual void WriteError(const std::string& fileName, int code);
    [[noreturn]] virtual void ReadError(const std::string& fileName, int code);

    // One positional value with a scanf-style format ("%d", "%f", "%ld",
    // "%lf", "%s"); the rest of the line goes to *line (the second work
    // buffer when null). Returns 1; failure reports error 17.
    virtual int ReadParameter(std::FILE* f, const char* format, int* target, const char* description,
                              std::string* line = nullptr);
    virtual int ReadParameter(std::FILE* f, const char* format, long* target, const char* description,
                              std::string* line = nullptr);
    virtual int ReadParameter(std::FILE* f, const char* format, float* target, const char* description,
                              std::string* line = nullptr);
    virtual int ReadParameter(std::FILE* f, const char* format, double* target, const char* description,
                              std::string* line = nullptr);
    // A word longer than maxLength is refused with error 17.
    virtual int ReadParameter(std::FILE* f, const char* format, std::string* target, const char* description,
                              std::string* line = nullptr, std::size_t maxLength = 1200);
    virtual int ReadParameterPair(std::FILE* f, const char* format, float* target1, float* target2,
                                  const char* description, std::string* line = nullptr);
    virtual int ReadParameterPair(std::FILE* f, const char* format, int* target1, int* target2,
                                  const char* description, std::string* line = nullptr);
    virtual int ReadParameterPair(std::FILE* f, const char* format, double* target1, double* target2,
                                  const char* description, std::string* line = nullptr);
    // "%s%d": a word (at most maxLength characters, else error 17) and an int.
    virtual int ReadParameterPair(std::FILE* f, const char* format, std::string* word, int* number,
                                  const char* description, std::string* line = nullptr,
                                  std::size_t maxLength = 1200);
    virtual bool FindSection(const std::string& header, bool reportAtEnd);

    // ---- grid statistics, grid files, grid output (gridtable.cpp, gridfile.cpp, gridoutput.cpp) ----
    virtual void ResetGridStatistics(double threshold);
    virtual void AddGridStatistics(double value, float weight);
    virtual void GetGridStatistics(float& count, float& minimum, float& maximum, float& sum, float& mean,
                                   float& standardDeviation);
    // Creates the layered grid (layers 0..L) and returns L.
    virtual int ReadLayeredGrid(const std::string& path, float***& layered);
    // Mode 1 fills nodata holes inside the catchment; with allocate the grid
    // is created here, otherwise the caller's grid is filled.
    virtual void ReadGrid(const std::string& path, float**& grid, int mode = 1, bool allocate = true,
                          bool verbose = true);
    virtual void WriteLayeredGrid(const std::string& path, float*** layered, int layers);
    // Sets the cells outside each row's valid column range to nodata.
    virtual void WriteGrid(const std::string& path, float** grid);
    virtual void WriteDoubleGrid(const std::string& path, double** grid);
    virtual void OutputLayeredGrid(int index);
    virtual void OutputGrid(int index);
    // Writes the grid again to the file under its own name that OutputGrid
    // wrote at this step, if any: for a state a later module of the same
    // step has changed.
    void RewriteOwnGridFile(int index);
    virtual void RegisterGrid(int index, const std::string& fileName, float** data, float*** layered, int layers,
                              const std::string& internalName, int writeCode);
    virtual void UnregisterGrid(int index);

protected:
    // The zone grid (table entry 1), or null before it is registered.
    float** ZoneGridData() const;
    // Whether a cell lies in the catchment; without a zone grid every cell does.
    bool InsideCatchment(int row, int col) const;
    // First and last valid column of a row; the whole row without column ranges.
    ColumnRange RowRange(int row) const;
    // The two moments of the timed outputs: the current date is at or past
    // the end of the run; the current step is the last of its day.
    bool AtRunEnd() const { return GetDateKey(actYear, actMonth, actDay, actHour) >= endKey; }
    bool AtDayEnd() const { return static_cast<long>(static_cast<int>(HourShift)) + actHour == 24; }
    // Calls f(row, col, inside) for each cell of every row's valid column
    // range; inside tells whether the cell belongs to the catchment.
    template <class F>
    void ForEachRangeCell(F&& f) const {
        float** const zone = ZoneGridData();
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c <= range.last; ++c) f(r, c, !zone || IsValidCell(zone[r][c], nodata));
        }
    }
    int ScanForGrid(const std::string& name) const;
    void ReleaseDerivedGrids(MemoryGrid& entry);
    // Compares gridHeader with the model geometry; on a mismatch reports,
    // closes the file and fails with 24.
    void CheckGridMeasures(const std::string& path, FilePtr& f, bool exact, const char* closeText);
    // The nodata repair of a grid just read.
    void FillNodataHoles(const std::string& path, float** grid, bool verbose);
    template <class T>
    void WriteStatisticsGrid(const std::string& path, T** grid, const char* lineEnd);

public:
    virtual double LinearInterpolation(double x1, double y1, double x2, double y2, double x);
    virtual void SetInitialized(int flag) { initialised = flag; }
    virtual void FreeMemory();

    int IsInitialized() const { return initialised; }
    const std::string& ModuleName() const { return objectName_; }
    const std::string& ControlFilePath() const { return controlFilePath; }
    long GetDateKey(long year, long month, long day, long hour) const { return DateKey(year, month, day, hour); }
    // Month length for a real date (February 29 in leap years).
    int MonthLength(long month, long year) const { return DaysInMonth(month, year); }

    // Opens the control file for reading; returns false when it cannot be opened.
    bool OpenControlFile();
    void CloseControlFile() { controlFile.reset(); }
    std::FILE* ControlFile() const { return controlFile.get(); }

protected:
    template <class T>
    int ReadNumber(std::FILE* f, const char* format, T* target, const char* description, std::string* line);
    template <class T>
    int ReadPair(std::FILE* f, const char* format, T* t1, T* t2, const char* description, std::string* line);
    [[noreturn]] void ReadFailure(std::FILE* f, int result, const char* format, const void* target,
                                  const char* description, const std::string& line);

    int initialised = 0;
    int outputListCount = 0;
    std::vector<int> outputList;  // [1..count]
    float min_to_int_end = 0;
    float HourShift = 0;
    // The plain table, February always 28, for the sub-models that take it as
    // it is; a real date's month length comes from MonthLength.
    int monthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::string workBuffer1;
    std::string workBuffer2;
    std::string controlFilePath;
    FilePtr controlFile;

    // grid statistics accumulators; statStarted: a value has counted since the last reset
    double statCount = 0, statMin = 0, statMax = 0, statSum = 0, statSumSquares = 0, statThreshold = 0;
    bool statStarted = false;

    // model grid geometry
    int ncols = 0, nrows = 0;
    float xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    float** RelCellArea = nullptr;
    float gridHeader[12] = {};

    const ZoneTable* zoneTable = nullptr;
    const ColumnRange* ValidColumnRanges = nullptr;  // [1..rows]

    long actHour = 0, actDay = 0, actMonth = 0, actYear = 0;
    // The date of the step being run, for the module and its outputs.
    void SetActualDate(long hour, long day, long month, long year) {
        actHour = hour;
        actDay = day;
        actMonth = month;
        actYear = year;
    }
    long endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    long endKey = 0;

    MemoryGrid* GridTable = nullptr;  // [0..gridmaxanzahl]
    int OutputInterval = 0;
};

}  // namespace tamsel
