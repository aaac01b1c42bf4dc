#pragma once
// The run's zone table, built from the zone grid.
#include <ostream>
#include <string>
#include <vector>

#include "framework/zonetable.h"

namespace tamsel {

// Fills the zone table (zones in ascending code order, entry 0 holding the
// catchment area in km2) and the first and last valid column of every row of
// a zone grid [1..rows][1..columns]; relCellArea, when given, weights the
// cells. Errors: 3 (code outside 0..32767), 4 (more than 16000 zones), 7 (no
// zone, or total weight 0); zoneFile names the grid in the messages.
void RankZoneGrid(std::ostream& out, const std::string& zoneFile, const float* const* zone,
                  const float* const* relCellArea, int columns, int rows, float noData, float cellSize,
                  ZoneTable& table, std::vector<ColumnRange>& ranges);

}  // namespace tamsel
