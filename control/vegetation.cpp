// Vegetation grids of the land-use layers: created and filled for the start
// date at the set-up, recomputed at the last step of every day, with the
// vegetation period of each cell and the global balance-day flags.
#include "control/vegetation.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "control/defaultini.h"
#include "control/landuse_layers.h"
#include "control/landuse_table.h"
#include "framework/parallel_error.h"

namespace tamsel {

namespace {

// The seasonal values of one cell and layer.
struct CellValues {
    // The evaporation resistance stays 0 below the first layer, and the callers store it for layer
    // 1 alone.
    float rootDepth = 0, leafAreaIndex = 0, coverage = 0, canopyResistance = 0, interceptionResistance = 0,
          roughness = 0, evaporationResistance = 0;
};

// The same limits at the set-up and in the daily update: a value
// extrapolated from the fix points must not leave its physical range.
void Limit(CellValues& v) {
    // Root depth and roughness keep a floor above zero, the others may become 0: a root depth of
    // -0.2 becomes 0.01, a coverage of 1.07 becomes 1 and a leaf area index of -0.3 becomes 0.
    // Missing layers must not pass through here, as a negative nodata would turn into a plausible
    // value; both callers write nodata for them beforehand.
    v.rootDepth = std::max(v.rootDepth, 0.01f);
    v.coverage = std::clamp(v.coverage, 0.0f, 1.0f);
    v.leafAreaIndex = std::max(v.leafAreaIndex, 0.0f);
    v.canopyResistance = std::max(v.canopyResistance, 0.0f);
    v.interceptionResistance = std::max(v.interceptionResistance, 0.0f);
    v.evaporationResistance = std::max(v.evaporationResistance, 0.0f);
    v.roughness = std::max(v.roughness, 0.01f);
}

// Some values are looked up by julDay and others by the calendar date, so both must mean the same
// day; the callers derive julDay from the date they pass.
CellValues ValuesOfDay(std::ostream& out, const landuse_entry& e, int julDay, int day, int month, int year,
                       const LanduseCell& cell, bool firstLayer) {
    CellValues v;
    v.rootDepth = e.GetRootDepth(out, julDay, cell);
    v.leafAreaIndex = e.GetLAI(out, julDay, cell);
    v.coverage = e.GetVCF(out, julDay, cell);
    v.canopyResistance = e.GetRscByDate(out, day, month, year, cell);
    v.interceptionResistance = e.GetRsInterceptionByDate(out, day, month, year, cell);
    v.roughness = e.GetZ0(out, julDay, cell);
    if (firstLayer) v.evaporationResistance = e.GetRsEvaporationByDate(out, day, month, year, cell);
    Limit(v);
    return v;
}

}  // namespace

// Without an elevation model nodata goes in as the altitude, and LanduseAltitude settles what the
// cell gets.
float defaultini::CellAltitude(int row, int column) const {
    return LanduseAltitude(elevationModel ? elevationModel[row][column] : nodata, nodata);
}

// An existing grid of this name is looked for and taken over when the caller passes created; with
// the default a new grid is entered without looking.
float** defaultini::TakeOrCreateGrid(const std::string& name, int& index, bool* created) {
    if (created) {
        const int given = FindGrid(name);
        if (given > 0) {
            *created = false;
            return GridTable[given].data;
        }
        *created = true;
    }
    // index moves on when a slot has been used, not when a grid is taken over. With index 40, a
    // grid taken over leaves it at 40, and the next one created gets slot 40 and leaves 41.
    float** data = EnterDerivedGrid(index, name, name);
    ++index;
    return data;
}

// Collects what the land-use entries need, enters the grids, fills them layer by layer for the
// start date and writes them. The early return leaves the layer count untouched; while that is 0,
// UpdateVegetation does nothing.
void defaultini::CreateVegetationGrids(int layerCount) {
    Out() << "1\n";
    if (landuseLayers.size() < 2 || landuseTable.empty()) return;
    // Element 0 of landuseLayers is unused, so a size of 3 means two layers, and a layerCount of 3
    // is then cut to 2.
    const int L = std::min(layerCount, static_cast<int>(landuseLayers.size()) - 1);
    VegetationGrids& v = vegetation;
    v = VegetationGrids();
    const int day = static_cast<int>(startDay), month = static_cast<int>(startMonth),
              year = static_cast<int>(startYear);

    // This pass must come before any grid is entered: the methods decide whether the phenology
    // grids are needed, and the largest fix-point count fixes how many values per cell they hold.
    // Entry 0 is left out because it carries the global settings.
    for (std::size_t i = 1; i < landuseTable.size(); ++i) {
        const landuse_entry& e = landuseTable[i];
        v.maxFixPointCount = std::max(v.maxFixPointCount, e.FixPointCount);
        if (e.Method >= 3 && e.Method <= 5) v.dynamicPhenology = true;
        if (e.Method == 5) v.phenology3 = true;
    }
    for (std::size_t i = 1; i < landuseTable.size(); ++i) landuseTable[i].ShiftPhenoStart(day, month, year);

    const int albedoIndex = FindGrid("albedo");
    // Unlike the grids below, albedo is not created here. Its data must exist already, and the
    // cell loops write the land-use values straight into it.
    if (albedoIndex == 0) {
        Out() << "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
                 "variable grid (there, it can be created automatically)";
        throw 12;
    }
    v.albedo = GridTable[albedoIndex].data;
    int index = FreeEntryOrFail("no free grid found in memory (at position ");

    v.layers = L;
    // Element k belongs to layer k, so L layers need L + 1 elements. They stay null until the loop
    // reaches their layer.
    const std::size_t size = static_cast<std::size_t>(L) + 1;
    for (auto* list : {&v.rootDepth, &v.coverage, &v.leafAreaIndex, &v.canopyResistance, &v.interceptionResistance,
                       &v.roughness, &v.start, &v.stop, &v.duration, &v.forcingSum, &v.phenoStart, &v.chillingSum,
                       &v.forcingThreshold})
        list->assign(size, nullptr);
    v.fixPoints.assign(size, nullptr);
    v.fixPointFiles.assign(size, std::string());

    // One grid without a layer number, since the evaporation resistance is kept for the first
    // layer alone.
    v.evaporationResistance = TakeOrCreateGrid("SurfaceEvaporationResistance", index);
    if (v.dynamicPhenology) v.temperatureAvg = TakeOrCreateGrid("TemperatureAVG", index);

    const int julDay = landuseTable[0].GetJulianDay(day, month, year);
    for (int k = 1; k <= L; ++k) {
        const std::size_t layer = static_cast<std::size_t>(k);
        const std::string suffix = std::to_string(k);
        v.rootDepth[layer] = TakeOrCreateGrid("root_depth" + suffix, index);
        v.coverage[layer] = TakeOrCreateGrid("vegetation_coverage_degree" + suffix, index);
        v.leafAreaIndex[layer] = TakeOrCreateGrid("leaf_area_index" + suffix, index);
        v.canopyResistance[layer] = TakeOrCreateGrid("SurfaceCanopyResistance" + suffix, index);
        v.interceptionResistance[layer] = TakeOrCreateGrid("SurfaceIntercepResistance" + suffix, index);
        v.roughness[layer] = TakeOrCreateGrid("RoughnessLength" + suffix, index);
        bool created = false;
        // Passing the pointer is what allows a grid already in memory to be taken over; the value
        // it receives is not read afterwards.
        v.start[layer] = TakeOrCreateGrid("VegetationStart" + suffix, index, &created);
        v.stop[layer] = TakeOrCreateGrid("VegetationStop" + suffix, index, &created);
        v.duration[layer] = TakeOrCreateGrid("VegetationDuration" + suffix, index, &created);
        if (v.dynamicPhenology) {
            TakeOrCreatePhenologyGrids(k, index);
            // The entries get the addresses of the whole arrays, so linking them once is enough:
            // later layers fill further elements of the same arrays. It has to happen before the
            // first cell loop, which already asks the entries for values. Resizing one of these
            // vectors afterwards would leave the entries with dangling pointers.
            if (k == 1) {
                for (std::size_t i = 1; i < landuseTable.size(); ++i) {
                    landuse_entry& e = landuseTable[i];
                    if (e.Method < 3 || e.Method > 5) continue;
                    e.CellPhenoStart = v.phenoStart.data();
                    e.CellForcingThreshold = v.forcingThreshold.data();
                    e.CellForcingSum = v.forcingSum.data();
                    e.CellFixPoints = v.phenology3 ? v.fixPoints.data() : nullptr;
                    e.MaxFixPointCount = v.maxFixPointCount;
                }
            }
        }

        float** landuse = landuseLayers[layer];
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                const bool inside = InsideCatchment(r, c);
                // This test must come before the code is used as a table index, because nodata is
                // no valid index.
                if (!inside || IsMissingLanduseLayer(landuse[r][c], nodata)) {
                    for (auto* list : {&v.rootDepth, &v.leafAreaIndex, &v.coverage, &v.canopyResistance,
                                       &v.interceptionResistance, &v.roughness, &v.start, &v.stop, &v.duration})
                        (*list)[layer][r][c] = nodata;
                    if (k == 1) {
                        v.evaporationResistance[r][c] = nodata;
                        // Outside the catchment the albedo keeps what it held before, whereas the
                        // other grids receive nodata there.
                        if (inside) v.albedo[r][c] = nodata;
                    }
                    if (v.dynamicPhenology) {
                        for (auto* list : {&v.forcingSum, &v.phenoStart, &v.chillingSum, &v.forcingThreshold})
                            (*list)[layer][r][c] = nodata;
                    }
                    continue;
                }
                // The land-use code, cut to a whole number, is itself the index into the table:
                // code 7 selects entry 7.
                landuse_entry& e = landuseTable[static_cast<std::size_t>(landuse[r][c])];
                const LanduseCell cell{k, r, c, CellAltitude(r, c)};
                // Done before ValuesOfDay, so that the cell state the entry points to is filled
                // when the entry is asked for the first day's values.
                if (e.Method == 3 || e.Method == 4) InitialisePhenologyCell(e, k, r, c);
                const CellValues values = ValuesOfDay(Out(), e, julDay, day, month, year, cell, k == 1);
                v.rootDepth[layer][r][c] = values.rootDepth;
                v.leafAreaIndex[layer][r][c] = values.leafAreaIndex;
                v.coverage[layer][r][c] = values.coverage;
                v.canopyResistance[layer][r][c] = values.canopyResistance;
                v.interceptionResistance[layer][r][c] = values.interceptionResistance;
                v.roughness[layer][r][c] = values.roughness;
                // A positive start from a grid taken over is kept; otherwise the entry is asked
                // for it. Duration and stop begin anew, and the -1 makes the daily update ask for
                // the stop.
                if (v.start[layer][r][c] <= 0) v.start[layer][r][c] = e.GetVegetationStart(Out(), julDay, cell);
                v.duration[layer][r][c] = 0;
                v.stop[layer][r][c] = -1;
                if (k == 1) {
                    v.evaporationResistance[r][c] = values.evaporationResistance;
                    v.albedo[r][c] = e.GetAlbedo(Out(), julDay, cell);
                }
            }
        }

        // The created grids carry their internal names as file names.
        const std::pair<const char*, float**> written[] = {
            {"root_depth", v.rootDepth[layer]},
            {"vegetation_coverage_degree", v.coverage[layer]},
            {"leaf_area_index", v.leafAreaIndex[layer]},
            {"SurfaceCanopyResistance", v.canopyResistance[layer]},
            {"SurfaceIntercepResistance", v.interceptionResistance[layer]},
        };
        for (const auto& [name, grid] : written) WriteGrid(name + suffix, grid);
        // phenology3 implies dynamicPhenology, so the phenology grids of this layer have been set
        // up by now.
        if (v.phenology3) WriteLayeredGrid(v.fixPointFiles[layer] + "_Start", v.fixPoints[layer], v.maxFixPointCount);
        if (k == 1) WriteGrid("SurfaceEvaporationResistance", v.evaporationResistance);
        WriteGrid("RoughnessLength" + suffix, v.roughness[layer]);
    }
}

// The order counts. The temperature of the current step is taken in before the daily update uses
// and clears the average, and the period is counted last, so that a start or stop found today
// already applies to this step.
void defaultini::UpdateVegetation(long hour, long day, long month, long year, int timeStepMinutes) {
    VegetationGrids& v = vegetation;
    if (v.layers == 0) return;
    if (v.dynamicPhenology) AccumulateTemperature(timeStepMinutes);
    // HourShift is cut to whole hours. With a shift of 1 the daily update runs at hour 23, as 23 +
    // 1 = 24.
    if (hour + static_cast<long>(static_cast<int>(HourShift)) == 24) DailyVegetationUpdate(hour, day, month, year);
    CountVegetationPeriod();
}

void defaultini::DailyVegetationUpdate(long hour, long day, long month, long year) {
    VegetationGrids& v = vegetation;
    const bool everyStep = OutputInterval == 1;
    const long shiftedHour = actHour + static_cast<long>(static_cast<int>(HourShift));
    // The test for a positive interval also guards the remainder against division by zero. At
    // shifted hour 24 an interval of 12 prints the line, and one of 5 does not, as 24 % 5 is 4.
    if (everyStep || (OutputInterval > 0 && shiftedHour % OutputInterval == 0)) {
        // Built in a stream of its own and sent as one string. The width covers the first text
        // alone: its 17 characters get 3 leading blanks.
        std::ostringstream line;
        line << std::setw(20) << "actual parameters" << " " << day << "." << month << "." << year << " " << hour
             << (everyStep ? ". h" : ". h (time of meteo data)") << "\n";
        Out() << line.str();
    }
    SetActualDate(hour, day, month, year);
    const int d = static_cast<int>(day), m = static_cast<int>(month), y = static_cast<int>(year);
    const int julDay = landuseTable[0].GetJulianDay(d, m, y);
    // The phenology state moves on first, so that the recomputation below works with today's
    // state.
    if (v.dynamicPhenology) UpdateDynamicPhenology(julDay, v.layers);
    RecomputeVegetation(julDay, d, m, y);

    float** const zone = ZoneGridData();
    // Cleared after the phenology step, so that the next day starts from 0. Each thread writes its
    // own rows, so no lock is needed, and cells outside the zones keep their value.
    if (v.dynamicPhenology) {
        float** avg = v.temperatureAvg;
#pragma omp parallel for schedule(static)
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c <= range.last; ++c)
                if (!zone || IsValidCell(zone[r][c], nodata)) avg[r][c] = 0;
        }
    }

    // The balance days of entry 0 set the flags for all grids, whereas the start and stop of a
    // cell are reset on the day of the cell's own entry.
    const landuse_entry& global = landuseTable[0];
    const bool reset = julDay == global.JDVegetationResetForBalance;
    const bool write = julDay == global.JDVegetationWriteForBalance;
    // The walk ends at the first slot without a name, so the grids must fill the table without
    // gaps. The flags are raised here and not lowered, and both can be raised on the same day.
    for (int i = 1; i < gridmaxanzahl && !GridTable[i].internal_name.empty(); ++i) {
        if (reset) GridTable[i].vegetation_reset_flag = 1;
        if (write) GridTable[i].vegetation_end_flag = 1;
    }
}

// Does the set-up's cell work again for the given day, in parallel over the rows. Cells outside
// the zones are left alone, since the set-up has already filled them.
void defaultini::RecomputeVegetation(int julDay, int day, int month, int year) {
    VegetationGrids& v = vegetation;
    float** const zone = ZoneGridData();
    std::ostream& out = Out();
    // An exception must not leave an OpenMP region, so each cell runs inside error.Run and a
    // failure is thrown again after the loop.
    ParallelError error;
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (zone && !IsValidCell(zone[r][c], nodata)) continue;
            // The number passed is unique per cell and rises with row and column. With 100
            // columns, row 1 column 100 gives 201, and row 2 column 5 gives 207.
            error.Run(static_cast<long long>(r) * (ncols + 1) + c, [&] {
                for (int k = 1; k <= v.layers; ++k) {
                    const std::size_t layer = static_cast<std::size_t>(k);
                    const float code = landuseLayers[layer][r][c];
                    if (IsMissingLanduseLayer(code, nodata)) {
                        if (k == 1) v.albedo[r][c] = v.evaporationResistance[r][c] = nodata;
                        for (auto* list : {&v.rootDepth, &v.leafAreaIndex, &v.coverage, &v.interceptionResistance,
                                           &v.canopyResistance, &v.roughness, &v.start, &v.stop})
                            (*list)[layer][r][c] = nodata;
                        continue;
                    }
                    // The entries are shared by all threads and taken as const here; a thread
                    // writes to the grid elements of its own cells.
                    const landuse_entry& e = landuseTable[static_cast<std::size_t>(code)];
                    const LanduseCell cell{k, r, c, CellAltitude(r, c)};
                    if (k == 1) v.albedo[r][c] = e.GetAlbedo(out, julDay, cell);
                    const CellValues values = ValuesOfDay(out, e, julDay, day, month, year, cell, k == 1);
                    if (k == 1) v.evaporationResistance[r][c] = values.evaporationResistance;
                    v.rootDepth[layer][r][c] = values.rootDepth;
                    v.leafAreaIndex[layer][r][c] = values.leafAreaIndex;
                    v.coverage[layer][r][c] = values.coverage;
                    v.canopyResistance[layer][r][c] = values.canopyResistance;
                    v.interceptionResistance[layer][r][c] = values.interceptionResistance;
                    v.roughness[layer][r][c] = values.roughness;
                    float& start = v.start[layer][r][c];
                    float& stop = v.stop[layer][r][c];
                    // The reset comes before the two questions below, so that start and stop are
                    // worked out afresh on the same day.
                    if (julDay == e.JDVegetationResetForBalance) {
                        start = stop = -1;
                        v.duration[layer][r][c] = 0;
                    }
                    // A start is asked for each day until it is positive, a stop until it is no
                    // longer negative. After that both stay fixed until the reset day: a start of
                    // 100 remains 100.
                    if (start <= 0) start = e.GetVegetationStart(out, julDay, cell);
                    if (stop < 0) stop = e.GetVegetationStop(out, julDay, cell);
                }
            });
        }
    }
    // Placed behind the parallel loop, where throwing is allowed again.
    error.Rethrow();
}

// Adds 1 per call to cells whose period has begun and not ended, so the duration counts calls of
// UpdateVegetation. Start 100 with stop -1 counts; once stop is 280 the duration stands still
// until the reset day sets it to 0.
void defaultini::CountVegetationPeriod() {
    VegetationGrids& v = vegetation;
    float** const zone = ZoneGridData();
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            // RowRange narrows the columns, but cells outside the zones can still lie between its
            // ends, so each cell is tested as well.
            const bool inside = !zone || IsValidCell(zone[r][c], nodata);
            for (int k = 1; k <= v.layers; ++k) {
                const std::size_t layer = static_cast<std::size_t>(k);
                float& duration = v.duration[layer][r][c];
                if (!inside)
                    duration = nodata;
                else if (v.start[layer][r][c] >= 0 && v.stop[layer][r][c] <= 0)
                    duration += 1;
            }
        }
    }
}

}  // namespace tamsel
