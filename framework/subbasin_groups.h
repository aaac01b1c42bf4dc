#pragma once
// Parameters per group of subbasins inside a module's section: a row of
// subbasin codes, then one row of values per parameter. A subbasin that is
// not listed takes the values of the listed code below it; those below the
// first listed code take the first column.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "framework/zonetable.h"

namespace tamsel {

// One value row of a block, in the order the module defines.
struct SubbasinGroupRow {
    std::string name;  // shown in the read-error message: name[code]
    std::string text;  // follows the module name in that message
    std::vector<double> values;  // [0..n], filled by the reader; 0 stays 0
};

// Mark of a subbasin that takes the values of a lower one.
constexpr int kInheritedSubbasin = -1;

// Reads the block from f (positioned at the code row) over the subbasins of
// zones and fills rows[*].values. Returns the marks [0..n]: the listed code
// of a listed subbasin, kInheritedSubbasin for the others (index 0 unused).
// The file is left behind the last value row. Every fault is reported to out
// and thrown as 10.
std::vector<int> ReadSubbasinGroupParameters(std::FILE* f, const ZoneTable& zones, const std::string& moduleName,
                                             const std::string& controlFilePath, std::vector<SubbasinGroupRow>& rows,
                                             std::ostream& out);

}  // namespace tamsel
