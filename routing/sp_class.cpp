#include "routing/sp_class.h"

namespace tamsel {

void SP_class::SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode,
                          MemoryGrid* gridTable, float /*xllcorner*/, float /*yllcorner*/, float cellsize, float nodata,
                          const ZoneTable* zones, const ColumnRange* validColumnRanges, int ncols, int nrows,
                          int lakeFlowControl) {
    out_ = out;
    tracerTable_ = tracerTable;
    nTr_ = tracerCount;
    tgCode_ = tgCode;
    gridTable_ = gridTable;
    cellsize_ = static_cast<int>(cellsize);
    nodata_ = static_cast<int>(nodata);
    zones_ = zones;
    validColumnRanges_ = validColumnRanges;
    ncols_ = ncols;
    nrows_ = nrows;
    lakeFlowControl_ = lakeFlowControl;
    const auto n = static_cast<std::size_t>(tracerCount) + 1;
    content_.assign(n, 0.0);
    previousContent_.assign(n, 0.0);
    gridContent_.assign(n, 0.0);
}

}  // namespace tamsel
