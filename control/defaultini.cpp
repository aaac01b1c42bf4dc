/*
 * Takes a run's settings from the control file and the input grids into one object, one
 * initialisation step per call. InitStep looks up the next member function in a fixed table and
 * runs it; the call after the last step closes up and reports completion. The steps share state
 * through members: the open control file, the grid dimensions and the grid table, so each relies
 * on what earlier ones left there. GetSettings then hands out a snapshot whose table pointers
 * still refer to this object, and FreeMemory ends their validity. Failures travel as thrown int
 * codes, usually after a message on the output stream.
 */
#include "control/defaultini.h"

#include <algorithm>
#include <cstdio>

#include "control/landuse_table.h"
#include "framework/console.h"
#include "framework/dates.h"

namespace tamsel {

// A failure in the body does not leave the constructor: a thrown int goes to error as it is,
// anything else becomes 103, and 0 means success. The grid table is the caller's; only its pointer
// is kept.
defaultini::defaultini(int* error, std::ostream* out, const std::string& path, int modeArg, MemoryGrid* gridTable)
    : modelobject(out, path) {
    *error = 0;
    try {
        PrintCompileLine(Out(), "defltuzr");
        objectName_ = "defaults";
        mode = modeArg;
        GridTable = gridTable;
        stepCounter = 0;
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
}

// The position in the array is the step number, and the order carries dependencies. Step 1 opens
// the file that steps 2 to 5 read on and step 5 closes. Step 6 delivers the dimensions for the
// grids of step 7, and step 8 looks among those for the cell areas that step 10 weights with. The
// empty steps 17 and 21 hold their numbers.
const std::array<defaultini::Step, defaultini::kStepCount>& defaultini::Steps() {
    static const std::array<Step, kStepCount> steps = {
        &defaultini::StepGeneralSettings,    // 0
        &defaultini::StepOpenAndGridList,    // 1
        &defaultini::StepModelTime,          // 2
        &defaultini::StepLanduseTables,      // 3
        &defaultini::StepSoilTable,          // 4
        &defaultini::StepIrrigationAndClose, // 5
        &defaultini::StepZoneGrid,           // 6
        &defaultini::StepGrids,              // 7
        &defaultini::StepRelCellArea,        // 8
        // The cell sizes come before the zone table, so that the zones are
        // weighted by the same relative cell areas as every module's cells.
        &defaultini::StepCellSizes,          // 9
        &defaultini::StepRankZones,          // 10
        &defaultini::StepCoordinateGrids,    // 11
        &defaultini::StepElevation,          // 12
        &defaultini::StepLanduseCodes,       // 13
        &defaultini::StepVegetationGrids,    // 14
        &defaultini::StepIrrigationCodes,    // 15
        &defaultini::StepSoilCodes,          // 16
        &defaultini::StepNothing,            // 17
        &defaultini::StepTopography,         // 18
        &defaultini::StepGlacierZones,       // 19
        &defaultini::StepRegressionRegions,  // 20
        &defaultini::StepNothing,            // 21
        &defaultini::StepExternalCoupling,   // 22
    };
    return steps;
}

int defaultini::InitStep(bool* done) {
    const unsigned step = static_cast<unsigned>(stepCounter);
    // The unsigned comparison catches a negative counter as well. With 23 steps, calls 1 to 23 run
    // steps 0 to 22 and call 24 completes; done is written only then, so the caller has to start
    // it as false.
    if (step >= static_cast<unsigned>(kStepCount)) {
        Complete(done);
        return 0;
    }
    // Counted before the step runs, so a step that throws is not repeated by a further call.
    ++stepCounter;
    (this->*Steps()[step])();
    return 0;
}

void defaultini::CloseControlFileOrFail(const char* failureText, const std::string& path) {
    // release() gives up ownership before fclose, since a stream must not be closed a second time
    // even when closing it failed. Without an open file nothing happens, which lets Complete call
    // this after step 5 has already closed it.
    if (controlFile && std::fclose(controlFile.release()) != 0) {
        Out() << failureText << path << "\n";
        throw 11;
    }
}

void defaultini::Complete(bool* done) {
    CloseControlFileOrFail("error closing ", controlFilePath);
    OutputInterval = 1;
    *done = true;
}

void defaultini::StepGeneralSettings() {
    // The path is copied first because CompileSymbols overwrites controlFilePath with the name of
    // the preprocessed copy; passing the member as both input and output would let the input
    // change during the work. From here on all reading goes to the copy.
    nameBuffer = controlFilePath;
    CompileSymbols(nameBuffer, controlFilePath);
    nameBuffer = controlFilePath;
    ReadGeneralSettings(controlFilePath, general);
    min_to_int_end = general.minToIntEnd;
    // Minutes to hours: 30 minutes give a shift of 0.5.
    HourShift = min_to_int_end / 60.0f;
}

// ReadGeneralSettings closed its own stream, so the copy is opened afresh here and stays open up
// to step 5.
void defaultini::StepOpenAndGridList() {
    if (!OpenControlFile()) {
        Out() << "Fehler beim Oeffnen " << controlFilePath << "\n";
        throw 28;
    }
    ReadGridList();
}

void defaultini::StepModelTime() {
    ReadModelTime();
    // Built after ReadModelTime has expanded the year and clamped month and day, so the key
    // belongs to a date that exists.
    endKey = GetDateKey(endYear, endMonth, endDay, endHour);
}

void defaultini::StepLanduseTables() {
    ReadMultilayerLanduseTable(mode);
    ReadLanduseTable(mode);
}

void defaultini::StepSoilTable() { ReadSoilTable(mode); }

void defaultini::StepIrrigationAndClose() {
    irrigationSwitch = 0;
    ReadIrrigationTable(mode);
    ReadRadiationCorrectionSwitch();
    CloseControlFileOrFail("Fehler beim schliessen ", controlFilePath);
}

void defaultini::StepZoneGrid() {
    zoneGrid = nullptr;
    elevationModel = nullptr;
    soilStorage = nullptr;
    relCellArea = nullptr;
    cellSizeX = cellSizeY = coordX = coordY = slopeAngle = slopeAspect = nullptr;
    // Sets the dimensions and nodata value that later allocations and grid loops depend on; no
    // model-sized grid can be made before this.
    ReadZoneGrid(ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
    zoneGrid = GridTable[1].data;
}

void defaultini::StepGrids() {
    // Entry 1 is the zone grid and entry 2 the elevation model, so gridCount further grids end at
    // gridCount + 2, inclusive. With gridCount 3 the loop reads entries 2 to 5.
    for (int i = 2; i <= gridCount + 2; ++i) {
        float** data = nullptr;
        ReadGrid(GridTable[i].file_name, data, fillCodes[i], true, true);
        AdoptGrid(data);
        GridTable[i].data = data;
    }
    ReadVariableGrids();
}

void defaultini::StepRelCellArea() {
    // An index of 0 means that no such grid is listed; the null pointer then tells RankZones that
    // there are no relative cell areas.
    const int index = FindGrid("RelCellArea");
    relCellArea = index > 0 ? GridTable[index].data : nullptr;
    RelCellArea = relCellArea;
}

void defaultini::StepRankZones() { RankZones(GridTable, relCellArea, ncols, nrows, nodata); }
void defaultini::StepCellSizes() { CheckCellSizes(); }
void defaultini::StepCoordinateGrids() { CreateCoordinateGrids(); }

void defaultini::StepElevation() {
    elevationModel = GridTable[2].data;
    maxElevation = GetGridMaximum(2);
}

void defaultini::StepVegetationGrids() { CreateVegetationGrids(landuseLayerCount); }

void defaultini::StepSoilCodes() { CheckSoilCodes(FindGrid("soil_types")); }
void defaultini::StepTopography() { CalculateTopography(); }
void defaultini::StepGlacierZones() { CheckGlacierZones(); }
void defaultini::StepRegressionRegions() { SetupRegressionRegions(); }
void defaultini::StepExternalCoupling() { ReadExternalCoupling(); }

float** defaultini::AllocateGrid() {
    // Rows and columns count from 1. The grid is entered in the owned list at once, so callers
    // must not free it themselves.
    float** grid = matrix(1, nrows, 1, ncols);
    AdoptGrid(grid);
    return grid;
}

void defaultini::AdoptGrid(float** grid) {
    if (grid) ownedGrids.push_back(grid);
}

void defaultini::ReleaseOwnedGrids() {
    // The bounds must equal those of the allocation, so nrows and ncols may not change while grids
    // are owned. A grid adopted twice would be freed twice here. Clearing the list makes a
    // repeated call harmless.
    for (float** grid : ownedGrids) free_matrix(grid, 1, nrows, 1, ncols);
    ownedGrids.clear();
}

defaultini::~defaultini() {
    // Only reached unreleased when a run ends with an error; the grid table
    // may already be gone then, so it is left alone.
    try {
        // An exception leaving a destructor would terminate the program, hence the catch-all
        // around the release.
        vegetation.ReleaseOwned(*this, nrows, ncols);
        ReleaseOwnedGrids();
    } catch (...) {
    }
}

namespace {

// The general settings report a failed read without the diagnostics.
template <class T>
bool ScanValue(std::FILE* f, const char* format, T* target) {
    // On a failed conversion the target keeps its old value; callers that ignore the result rely
    // on that for their defaults.
    return std::fscanf(f, format, target) == 1;
}

// Bytes from the reading position to the end of the file.
long long RemainingBytes(std::FILE* f) {
    // The reading position is restored afterwards, so the caller can go on scanning. A failed
    // position query or seek counts as 0 bytes left.
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end > here ? end - here : 0;
}

// A model year outside 1..9999 is no date the calendar helpers can take.
void CheckYear(std::ostream& out, long year, const char* which) {
    if (year >= 1 && year <= 9999) return;
    out << "error in control file, [model_time]: " << which << " year " << year << " is outside 1..9999\n";
    throw 17;
}

// Both 0 and 24 are accepted, so midnight may be written either way.
void CheckHour(std::ostream& out, long hour, const char* which) {
    if (hour >= 0 && hour <= 24) return;
    out << "error in control file, [model_time]: " << which << " hour " << hour << " is outside 0..24\n";
    throw 17;
}

}  // namespace

// Uses a stream of its own, closed again at the end. Values are taken one per line, with the rest
// of each line skipped as free text. Missing required values end in ControlFileError, while the
// station messages, the output measure and the minutes are optional.
void defaultini::ReadGeneralSettings(const std::string& path, GeneralSettings& s) {
    controlFile.reset(std::fopen(path.c_str(), "r"));
    if (!controlFile) {
        Out() << "Fehler beim Oeffnen " << path << "\n";
        throw 28;
    }
    std::FILE* f = controlFile.get();
    auto rest = [f] { ReadRestOfLine(f, nullptr, 1200); };

    s.stationMessages = 0;
    FindSection("[output_interval]", true);
    if (!ScanValue(f, "%d", &s.outputInterval)) ControlFileError("output control", "");
    rest();
    ScanValue(f, "%d", &s.stationMessages);
    rest();
    // The cast folds negative values into the same test: -1 and 7 both become 1 here, whereas the
    // output measure below falls back to 0.
    if (static_cast<unsigned>(s.stationMessages) > 1u) s.stationMessages = 1;
    ScanValue(f, "%d", &s.outputMeasure);
    rest();
    if (static_cast<unsigned>(s.outputMeasure) > 1u) s.outputMeasure = 0;
    ScanValue(f, "%f", &s.minToIntEnd);
    if (s.minToIntEnd < 0) s.minToIntEnd = 0;
    rest();

    FindSection("[output_list]", true);
    if (!ScanValue(f, "%d", &s.outputListCount)) ControlFileError("number of subbasins in output list", "");
    rest();  // the count's line may carry free text like every value line
    s.outputList.clear();
    // The codes are ascending subbasin codes 0..32767, so a longer list can
    // only be a mistake; it is refused before anything of its size is made.
    if (s.outputListCount > kMaxZoneCode + 1) {
        Out() << "error in control file, [output_list]: " << s.outputListCount
              << " subbasin codes, more than the " << kMaxZoneCode + 1 << " codes 0.." << kMaxZoneCode << "\n";
        throw 17;
    }
    if (s.outputListCount > 0) {
        // Codes are stored from index 1, element 0 being a filler. A count of zero or less leaves
        // the list empty.
        s.outputList.assign(static_cast<std::size_t>(s.outputListCount) + 1, 0);
        for (int i = 1; i <= s.outputListCount; ++i) {
            if (!ScanValue(f, "%d", &s.outputList[i])) ControlFileError("codes in output-list", "");
            rest();
        }
        for (int i = 2; i <= s.outputListCount; ++i) {
            // Equal neighbours are refused too, so the list has no duplicates: 3, 5, 5 fails at i
            // = 3.
            if (s.outputList[i] <= s.outputList[i - 1]) {
                Out() << "\nError in control file: order of subbasin codes in output_list!\n"
                         "if output should be written for a specified set of subbasins,\n"
                         "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                         "than the codes has to be arranged in ascendend order\n"
                         ".look in [output_list]\n";
                throw 97;
            }
        }
    }

    FindSection("[coordinates]", true);
    if (!ScanValue(f, "%f", &s.latitude)) ControlFileError("geographic latitude", "");
    rest();
    if (!ScanValue(f, "%f", &s.longitude)) ControlFileError("geographic longitude", "");
    rest();
    if (!ScanValue(f, "%f", &s.meridian)) ControlFileError("reference meridian", "");
    rest();
    if (!ScanValue(f, "%f", &s.timeShift)) ControlFileError("time shift of data time to lokal time", "");
    rest();

    FindSection("[meteo_data_count]", true);
    if (!ScanValue(f, "%d", &s.meteoCount)) ControlFileError("number of meteorological variables", "");
    if (s.meteoCount < 0) {
        Out() << "error in control file, [meteo_data_count] must not be negative (" << s.meteoCount << ")\n";
        throw 17;
    }

    FindSection("[meteo_names]", true);
    // Every name takes a line of its own, so the rest of the file bounds the
    // count; the names are made as they are read.
    if (static_cast<long long>(s.meteoCount) > (RemainingBytes(f) + 1) / 2) {
        Out() << "error in control file, [meteo_data_count]: " << s.meteoCount
              << " meteorological variables, more names than [meteo_names] can hold\n";
        throw 17;
    }
    // Element 0 stays empty so that names are addressed from 1 to meteoCount.
    s.meteoNames.assign(1, std::string());
    for (int i = 1; i <= s.meteoCount; ++i) {
        std::size_t full = 0;
        s.meteoNames.emplace_back();
        ReadWord(f, s.meteoNames[i], 200, &full);
        if (full > 200) {
            Out() << "error in control file, [meteo_names]: name " << i << " is longer than 200 characters\n";
            throw 17;
        }
        rest();
    }

    CloseControlFileOrFail("error closing ", path);
}

// Reads from the stream opened in step 1, in the fixed order hour, day, month, year, first for the
// start and then for the end. Years and hours out of range are errors; months and days are moved
// to the nearest valid value instead.
void defaultini::ReadModelTime() {
    std::FILE* f = controlFile.get();
    FindSection("[model_time]", true);
    ReadParameter(f, "%ld", &startHour, "starting hour in ");
    ReadParameter(f, "%ld", &startDay, "starting day in ");
    ReadParameter(f, "%ld", &startMonth, "starting month in ");
    ReadParameter(f, "%ld", &startYear, "starting year in ");
    ReadParameter(f, "%ld", &endHour, "end hour in ");
    ReadParameter(f, "%ld", &endDay, "and day in ");
    ReadParameter(f, "%ld", &endMonth, "end month in ");
    ReadParameter(f, "%ld", &endYear, "end year in ");
    // Short years count from 1900 and are expanded before the range check: 85 becomes 1985 and 105
    // becomes 2005, while 1000 stays.
    if (startYear <= 999) startYear += 1900;
    if (endYear <= 999) endYear += 1900;
    CheckYear(Out(), startYear, "starting");
    CheckYear(Out(), endYear, "end");
    CheckHour(Out(), startHour, "starting");
    CheckHour(Out(), endHour, "end");
    auto clampMonth = [](long& m) {
        if (m < 1) m = 1;
        if (m > 12) m = 12;
    };
    clampMonth(startMonth);
    clampMonth(endMonth);
    auto clampDay = [](long& d, long m, long y) {
        if (d < 1) d = 1;
        const long len = DaysInMonth(m, y);
        if (d > len) d = len;
    };
    // Days come after the months and years because the month's length depends on both; 31 April
    // becomes 30 April.
    clampDay(endDay, endMonth, endYear);
    clampDay(startDay, startMonth, startYear);
}

// The general settings are copied, but the zones and tables are passed as pointers into this
// object's members. They hold only until FreeMemory or a change in a vector's size. An empty table
// is passed as null.
int defaultini::GetSettings(RunSettings& s) {
    s.preprocessedPath = nameBuffer;
    s.general = general;
    s.gridCount = gridCount;
    s.zones = &zones;
    s.validColumnRanges = validColumns.empty() ? nullptr : validColumns.data();
    s.regions = regionTable.empty() ? nullptr : regionTable.data();
    s.regionCount = regionCount;
    s.largestRegionCode = largestRegionCode;
    s.regionCodeMap = regionCodeMap.empty() ? nullptr : regionCodeMap.data();
    s.ncols = ncols;
    s.nrows = nrows;
    s.xllcorner = xllcorner;
    s.yllcorner = yllcorner;
    s.cellsize = cellsize;
    s.nodata = nodata;
    s.startHour = startHour;
    s.startDay = startDay;
    s.startMonth = startMonth;
    s.startYear = startYear;
    s.endHour = endHour;
    s.endDay = endDay;
    s.endMonth = endMonth;
    s.endYear = endYear;
    s.irrigation = irrigationTable.empty() ? nullptr : irrigationTable.data();
    s.landuse = landuseTable.empty() ? nullptr : landuseTable.data();
    s.multilayer = multilayerTable.empty() ? nullptr : multilayerTable.data();
    s.soil = soilTable.empty() ? nullptr : soilTable.data();
    // The path is handed over once; a second call would deliver an empty one.
    nameBuffer.clear();
    nameBuffer.shrink_to_fit();
    return 0;
}

void defaultini::UpdateVariableGrids(long hour, long day, long month, long year) {
    SetActualDate(hour, day, month, year);
    // The variable grids occupy consecutive table entries: with the first at 12 and a count of 3,
    // entries 12 to 14 are handled.
    for (int i = 0; i < variableGridCount; ++i) OutputGrid(firstVariableGrid + i);
}

// The released flag limits the object's own release to one pass, while the base class release runs
// on every call.
void defaultini::FreeMemory() {
    int failure = 0;
    if (!released) {
        ReleaseCoupling();
        multilayerTable.clear();
        multilayerTable.shrink_to_fit();
        landuseTable.clear();
        landuseTable.shrink_to_fit();
        try {
            // Must precede the freeing of the owned grids, as the vegetation's end state is still
            // written here. An error code is held back and thrown at the very end, after the base
            // class has released its part.
            ReleaseVegetation();
        } catch (int code) {
            failure = code;  // the rest is released all the same
        }
        readFlags.clear();
        irrigationTable.clear();
        irrigationTable.shrink_to_fit();
        if (GridTable) {
            // Grids entered later can lie beyond the listed ones, so the higher bound counts:
            // gridCount 10 and lastEnteredGrid 15 clear entries 1 to 15. This runs before the
            // grids are freed, so the table is not left pointing at freed memory.
            for (int i = 1; i <= std::max(gridCount + 2, lastEnteredGrid); ++i) {
                GridTable[i].data = nullptr;
                UnregisterGrid(i);
            }
        }
        ReleaseOwnedGrids();
        zoneGrid = elevationModel = relCellArea = soilStorage = nullptr;
        RelCellArea = nullptr;
        // Back to the initial state of one null element, since element 0 is expected to exist.
        landuseLayers.assign(1, nullptr);
        validColumns.clear();
        soilTable.clear();
        soilTable.shrink_to_fit();
        zones = ZoneTable();
        zoneTable = nullptr;
        ValidColumnRanges = nullptr;
        regionCodeMap.clear();
        regionTable.clear();
        regionCount = largestRegionCode = 0;
        cellSizeX = cellSizeY = coordX = coordY = slopeAngle = slopeAspect = nullptr;
        for (int k = 0; k < 4; ++k) regionWeights[k] = regionCodes[k] = nullptr;
        released = true;
    }
    modelobject::FreeMemory();
    if (failure != 0) throw failure;
}

}  // namespace tamsel
