#pragma once
// Statistics file of the routed discharge: one column per subbasin (no
// total), a second table entry for the observed discharge, and at the end a
// footer of goodness-of-fit tables for time shifts of -10 to +10 steps.
#include <string>
#include <vector>

#include "framework/zonalstatistic.h"

namespace tamsel {

// One goodness-of-fit measure from a record of six sums: pairs, sum of
// (sim - obs), sum of its square, observations, sum of obs, sum of obs^2.
// The variance-of-differences form (biasFree) ignores a constant bias.
// Fewer than three pairs or observations give -9999: no data is no fit.
double FitMeasure(const double* record, bool biasFree);

class routstatistic : public zonalstatistic {
public:
    // columnValues [0..zoneCount] are printed as header line 3 and become
    // the area fractions of both table entries.
    routstatistic(int& error, std::ostream* out, StatisticsEntry* table, int tableSize, float** weights,
                  int gridRows, int gridCols, const zone_entry* zones, const float* columnValues, int zoneCount,
                  int statcode, int precision, const std::string& fileName, int listCount, const int* listCodes);
    ~routstatistic() override;

    void EndStep(long year, long month, long day, long hour) override;
    // Enters the discharge block in the first free entry of table[0..tableSize-1]
    // and the observed block in the entry right after it (so the table must
    // hold tableSize + 1 records, as the run's does). Returns the index of the
    // observed entry; 0 when off, -1 when it could not be entered.
    int WriteHeader(const std::string& title, const std::string& moduleName, StatisticsEntry* table,
                    int tableSize) override;
    void Release() override;
    // Appends the footer; each table has rows 0..20 (shift row - 10), each
    // with six doubles per zone position.
    virtual void WriteFitStatistics(double* const* linear, double* const* logarithmic);

    const StatisticsEntry& ObservedEntry() const { return observed_.entry; }

private:
    const float* columnValues_ = nullptr;
    StatisticsBlock observed_;  // the observed discharge, written by the routing
};

}  // namespace tamsel
