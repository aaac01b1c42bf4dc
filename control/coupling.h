#pragma once
// State of the coupling with an external model: what the settings object
// reads from "[ExternalCoupling]" and links to the run's grids and statistics.
#include <string>
#include <vector>

#include "framework/statistics_table.h"

namespace tamsel {

// A grid the external model delivers; it is read into the linked grid.
struct CouplingReadGrid {
    std::string file;
    std::string name;  // internal name of the grid to fill
    int fill = 0;      // read mode: 1 fills nodata holes
    int rename = 0;    // 1 rename with date and clock count, 0 delete, else keep
    float** target = nullptr;
};

// A grid handed to the external model.
struct CouplingWriteGrid {
    std::string file;
    std::string name;  // internal name of the source grid
    std::string code;  // "Sum", "Mean", "SumTotal...", anything else: as it is
    float** source = nullptr;
    float** accumulator = nullptr;  // only for the accumulating codes
};

// A per-subbasin statistic handed to the external model as a text file.
struct CouplingStatistic {
    std::string file;
    std::string pattern;  // matched against the entry names, blanks read as "_"
    std::string code;
    StatisticsEntry link;
    // Its own sums: two coupling statistics of one entry must not share them.
    std::vector<double> accumulator;
};

struct ExternalCoupling {
    int switchValue = 0;  // active only when 1
    std::string semaphore;
    long waitInterval = 100;
    char mode = 'I';
    int externalTimeStep = 0;
    std::vector<CouplingReadGrid> reads;
    std::vector<CouplingWriteGrid> writes;
    std::vector<CouplingStatistic> statistics;
    std::string outSemaphore;
    std::string outContent;
    int steps = 0;  // steps accumulated since the last coupling time point
    StatisticsEntry* table = nullptr;
    int tableSize = 0;
};

// Write codes whose grids carry an accumulator.
bool AccumulatesGrid(const std::string& code);

// The file names of the end-of-period copies of a "SumTotal" grid.
std::string EndOfDayCopyName(const std::string& file, long year, long month, long day);
std::string EndOfMonthCopyName(const std::string& file, long year, long month);
std::string EndOfYearCopyName(const std::string& file, long year);
// The name an external grid is renamed to after reading.
std::string RenamedExternalGridName(const std::string& file, long year, long month, long day, long hour,
                                    long clockCount);

}  // namespace tamsel
