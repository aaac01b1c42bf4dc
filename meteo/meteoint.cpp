// Set-up and release of a meteorological variable: its section, result
// grid, statistics and scenarios.
#include "meteo/meteoint.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "framework/console.h"
#include "framework/fileptr.h"

namespace tamsel {

namespace {

constexpr std::size_t kMaxPath = 1200;
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kDescriptionSize = 8192;

// Text beyond 8191 characters is cut off. Strings have to be passed as C strings, since the
// arguments are variadic.
std::string Format(const char* format, ...) {
    std::vector<char> text(kDescriptionSize);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    return std::string(text.data());
}

// Skips what is left of the current line, its line end included.
void SkipLine(std::FILE* f) {
    // An int is needed here to keep EOF apart from the byte values.
    int c = std::getc(f);
    while (c != EOF && c != '\n') c = std::getc(f);
}

}  // namespace

// Failures reach the caller twice, in *error and as the thrown code; anything that is not an int
// becomes 103. The destructor does not run for an object whose constructor throws, so Release has
// to be called here.
meteointerpol::meteointerpol(int* error, const MeteoArgs& args) : modelobject(args.out, args.controlFile) {
    *error = 0;
    try {
        PrintCompileLine(Out(), "meteoint");
        Construct(args);
    } catch (int code) {
        *error = code;
        Release();
        throw;
    } catch (...) {
        *error = 103;
        Release();
        throw 103;
    }
}

// Construct is not run here: no section is read and no grid is registered, yet the destructor
// still calls Release.
meteointerpol::meteointerpol(std::ostream* out, const std::string& name) : modelobject(out, "") {
    objectName_ = name;
}

meteointerpol::~meteointerpol() { Release(); }

// The order matters: the geometry grids fix regionCount, which sizes the regression list,
// ReadSection supplies the names and codes for the grids, and the description must exist before
// the statistics header is written.
void meteointerpol::Construct(const MeteoArgs& args) {
    if (args.name.size() > kMaxName) {
        Out() << "error in control file, [meteo_names]: the name " << args.name.substr(0, 60)
              << "... is longer than " << kMaxName << " characters\n";
        throw 17;
    }
    statisticsTable = args.statisticsTable;
    statisticsCount = args.statisticsCount;
    objectName_ = args.name;
    min_to_int_end = args.minToIntEnd;
    xllcorner = args.xllcorner;
    yllcorner = args.yllcorner;
    cellsize = args.cellsize;
    nodata = args.nodata;
    OutputInterval = args.outputInterval;
    outputList = args.outputList;
    // Element 0 is reserved for the number of entries that follow, so an empty list still needs
    // one element. A list of three elements stores 2 there.
    if (outputList.empty()) outputList.push_back(0);
    outputListCount = static_cast<int>(outputList.size()) - 1;
    outputList[0] = outputListCount;
    GridTable = args.gridTable;
    resultIndex = args.gridIndex;
    zoneTable = args.zones;
    ValidColumnRanges = args.validColumnRanges;
    regions = args.regions;
    largestRegionCode = args.largestRegionCode;
    regionCodeMap = args.regionCodeMap;
    ncols = args.ncols;
    nrows = args.nrows;
    startHour = args.startHour;
    startDay = args.startDay;
    startMonth = args.startMonth;
    startYear = args.startYear;
    SetEndDate(args.endYear, args.endMonth, args.endDay, args.endHour);
    if (!GridTable || !zoneTable) {
        Out() << "meteorological variable " << objectName_ << ": no grid table or zone table given\n";
        throw 103;
    }
    // Entries 1 and 2 are taken by position, whereas TakeGeometryGrids finds its grids by name.
    zoneGrid = GridTable[1].data;
    elevation = GridTable[2].data;

    TakeGeometryGrids(args);
    // Two station entries exist even if the method reads one file, because FormatDescription
    // refers to the second for every method. Regressions are counted from 1.
    stations.assign(2, StationFile{});
    regressions.assign(static_cast<std::size_t>(regionCount) + 1, RegressionInput{});

    ReadSection();
    RegisterResultGrid();
    // The scaling grid takes the entry after the result grid. Its file names are only read for
    // scenario methods 5 and 6, hence the same condition as in ReadScenarios.
    if (SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6)) RegisterScalingGrid();

    // The bitwise complement of a number always differs from it, so the start value cannot be
    // mistaken for nodata: -9999 gives 9998.
    const long placeholder = ~static_cast<long>(sectionNodataInt);
    for (StationFile& s : stations) s.hour = s.day = s.month = s.year = placeholder;
    actHour = actDay = actMonth = actYear = placeholder;
    endOfData = 0;

    FormatDescription();
    CreateStatistics(args);

    // Method 2 works from regressions alone and method 9 from a list of grids, so neither sets up
    // station data. Method 3 passes through both this step and the next.
    if (method != 2 && method != 9) SetUpStationInputs();
    if (method == 2 || method == 3) {
        for (int k = 1; k <= regionCount; ++k) {
            FindRegressionStartDate(k);
            regressions[k].buffer.Allocate(3276, 11);
        }
    }
    if (method == 9) {
        FindGridListStartDate();
        stations[0].allValuesEqual = 0;
        // For the other methods with station files, SetUpStationInputs takes over the date; method
        // 9 skips it and has to do so here.
        actHour = stations[0].hour;
        actDay = stations[0].day;
        actMonth = stations[0].month;
        actYear = stations[0].year;
    }
}

void meteointerpol::TakeGeometryGrids(const MeteoArgs& args) {
    if (FindGrid("RelCellArea") == 0) {
        Out() << "\n-----------------------------------------------------------\n"
                 "Tamsel-Ovo no longer works without a RelCellArea-Grid.\n"
                 "If this message appears, then something is wrong with the code,\n"
                 "so please contact the author.\n"
                 "-----------------------------------------------------------\n\n";
        throw 74;
    }
    RelCellArea = GridTable[RequireGrid("RelCellArea")].data;
    coordX = GridTable[RequireGrid("CoordX")].data;
    coordY = GridTable[RequireGrid("CoordY")].data;
    // Until rotated grids are built, these point to the unrotated ones. Release tells the two
    // cases apart by coordXRotIndex and coordYRotIndex, not by the pointers.
    coordXRot = coordX;
    coordYRot = coordY;

    // Without a region code map there is a single region and no layers. With one, up to three
    // layers are looked up, and a layer or weight grid that is not found is left null.
    if (regionCodeMap) {
        regionCount = args.regionCount > 0 ? args.regionCount : 1;
        const char* layers[4] = {nullptr, "regression_regions", "regression_regions2", "regression_regions3"};
        const char* weights[4] = {nullptr, "regression_weights1", "regression_weights2", "regression_weights3"};
        for (int l = 1; l <= 3 && l <= regionCount; ++l) {
            const int r = FindGrid(layers[l]);
            const int w = FindGrid(weights[l]);
            regionLayers[l] = r > 0 ? GridTable[r].data : nullptr;
            regionWeights[l] = w > 0 ? GridTable[w].data : nullptr;
        }
        CheckRegionCodes();
    } else {
        regionCount = 1;
    }
}

// Takes the first word of the line as the file name and searches the whole line for the optional
// column count. For "a.dat AdditionalColumns=2" the name is a.dat and the count 2; without the key
// the count is 0.
void meteointerpol::ReadStationLine(std::FILE* f, int file) {
    StationFile& s = stations[static_cast<std::size_t>(file)];
    if (file == 0) SkipLine(f);  // the end of the line the method stood on
    std::string line;
    std::string token;
    if (ReadWholeLine(f, line)) {
        const std::size_t begin = line.find_first_not_of(" \t\r\f\v");
        // If the name runs to the end of the line, the search returns npos and substr stops at the
        // end by itself.
        if (begin != std::string::npos) token = line.substr(begin, line.find_first_of(" \t\r\f\v", begin) - begin);
    }
    if (token.empty()) {
        Out() << "error reading station data file name nr. " << file << " for interpolation of " << objectName_
              << "\n";
        throw 49;
    }
    if (token.size() > kMaxPath) {
        Out() << "error reading station data file name nr. " << file << " for interpolation of " << objectName_
              << ": the name is longer than " << kMaxPath << " characters\n";
        throw 49;
    }
    s.name = token;
    s.line = line;
    s.additionalColumns = 0;
    const std::string key = "AdditionalColumns=";
    const std::size_t at = line.find(key);
    if (at != std::string::npos) {
        int columns = 0;
        // The number must follow the key, though blanks between them are accepted. A missing or
        // negative number ends the run.
        if (std::sscanf(line.c_str() + at + key.size(), "%d", &columns) != 1 || columns < 0) {
            Out() << "error reading station data file name nr. " << file << " for interpolation of " << objectName_
                  << ": " << key << " needs a number of 0 or more: " << line << "\n";
            throw 49;
        }
        s.additionalColumns = columns;
    }
}

void meteointerpol::ReadStatisticsLine(std::FILE* f) {
    ReadParameterPair(f, "%s%d", &statisticsFileName, &statcode, "name of the statistic result file in ", &workBuffer2,
                      kMaxPath);
}

// The scenario method decides what follows in the control file: twelve grid names for 5 and 6,
// otherwise a row count and that many rows of 14 values. Reading the wrong form would shift
// everything after it.
void meteointerpol::ReadScenarios(std::FILE* f) {
    ReadParameter(f, "%d", &SzenMeth, "SzenMeth in ");
    if (SzenMeth == 5 || SzenMeth == 6) {
        scenarioGridNames.assign(13, std::string());
        for (int month = 1; month <= 12; ++month) {
            std::size_t full = 0;
            // A name longer than kMaxPath is refused.
            if (ReadWord(f, scenarioGridNames[month], kMaxPath, &full) != 1 || full > kMaxPath) {
                Out() << "error in the control file: scenariogrid for month " << month << " in " << objectName_
                      << " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
                         "referring to each of the 12 months if using scenario method 5.\n"
                         "However, if methods 0..4 are used, NO FILENAMES are allowed there\n"
                         " (for backwards compatibility reasons)\n";
                throw 17;
            }
            ReadRestOfLine(f, nullptr);
        }
        return;
    }
    ReadParameter(f, "%d", &SzenNum, "SzenNum in ");
    // Without rows every cell would take the change 0: refused here.
    if (SzenNum == 0) {
        Out() << "error in the control file: [" << objectName_
              << "] uses scenarios (SzenUse 1) but gives no scenario-data rows (SzenNum 0)\n";
        throw 17;
    }
    if (SzenNum < 0) {
        Out() << "\nerror! the number of scenario-data rows in " << objectName_ << " must not be negative (here: "
              << SzenNum << ")\n";
        throw 48;
    }
    // Rows and columns are both counted from 1, so row 0 and column 0 stay unused.
    scenarioTable.assign(static_cast<std::size_t>(SzenNum) + 1, std::array<float, 16>{});
    for (int row = 1; row <= SzenNum; ++row) {
        for (int column = 1; column <= 14; ++column) {
            float value = 0;
            if (std::fscanf(f, "%f", &value) != 1) {
                Out() << "\nerror! scenario-data row " << row << ", column " << column << " in " << objectName_
                      << ": read error!";
                throw 48;
            }
            // In method 3 the values from column 3 on are percentages and are stored as factors:
            // 10 becomes 1.1 and -20 becomes 0.8. The first two columns stay as read.
            if (SzenMeth == 3 && column >= 3) value = value / 100.0f + 1.0f;
            scenarioTable[row][column] = value;
        }
        ReadRestOfLine(f, nullptr);
    }
}

// The reads follow the order of the entries in the section, so none can be moved or skipped.
// Station line and regression names are read for every method, even one that does not use them.
void meteointerpol::ReadSection() {
    FilePtr f(std::fopen(controlFilePath.c_str(), "rb"));
    if (!f) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 28;
    }
    // The member owns the open file from here on, so it is not leaked if a later read throws.
    controlFile = std::move(f);
    FindSection("[" + objectName_ + "]", true);
    std::FILE* c = controlFile.get();
    ReadParameter(c, "%d", &method,
                  "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] "
                  "8 [SPLINERES] 9 [ReadGrid] for ");
    // Methods 6 and 8 combine gradients and residuals, each from its own station file.
    stationFileCount = (method == 6 || method == 8) ? 2 : 1;
    for (int file = 0; file < stationFileCount; ++file) ReadStationLine(c, file);
    for (int k = 1; k <= regionCount; ++k)
        ReadParameter(c, "%s", &regressions[k].name, "name of the regression file in ", nullptr, kMaxPath);
    ReadParameter(c, "%s", &resultFileName, "name of the result grid in ", nullptr, kMaxPath);
    ReadParameter(c, "%d", &resultWriteCode, "grid write code for result grid in ");
    ReadParameter(c, "%f", &scalingFactor, "scaling factor for ");
    ReadStatisticsLine(c);
    // The value is kept twice, as read and as an integer. NaN becomes 0 there because clamp would
    // let it through, and 1e12 is held at 2147483647.
    ReadParameter(c, "%f", &sectionNodata, "nodata value in ");
    // Truncating a bound beyond the int range is undefined; the bound itself stays as read.
    sectionNodataInt = std::isnan(sectionNodata) ? 0
                       : static_cast<int>(std::clamp(static_cast<double>(sectionNodata), -2147483648.0, 2147483647.0));
    ReadParameter(c, "%f", &idwWeight, "idw-weight in ");
    ReadParameter(c, "%f", &idwFraction, "fraction of idw on weighted interpolation (method 3)");
    ReadParameter(c, "%f", &maxDistance, "maximum distance in ");
    // In degrees at this point. Methods 5 to 8 replace it and the anisotropy with their own
    // estimate before it is converted to radians.
    ReadParameter(c, "%f", &anisotropySlope, "slope of the main axis of the anisotropy ellipse in ");
    ReadParameter(c, "%f", &anisotropy, "anisotropy b/a in ");
    ReadParameter(c, "%f", &lowerLimit, "lower limit of results in ");
    ReadParameter(c, "%f", &lowerReplacement, "lower replacement for limit-exceeding results in ");
    ReadParameter(c, "%f", &upperLimit, "upper limit of results in ");
    ReadParameter(c, "%f", &upperReplacement, "upper replacement for limit-exceeding results in ");
    ReadParameter(c, "%d", &SzenUse, "SzenUse in ");
    if (SzenUse == 1) ReadScenarios(c);
    // release() hands the file over, so that fclose can report an error and the pointer does not
    // close it a second time.
    if (std::fclose(controlFile.release()) != 0) {
        Out() << "error closing " << controlFilePath << "\n";
        throw 11;
    }
}

// The cells start with the grid nodata value from the arguments, which is separate from the nodata
// value of the section.
void meteointerpol::RegisterResultGrid() {
    resultGrid = matrix(1, nrows, 1, ncols);
    RegisterGrid(resultIndex, resultFileName, resultGrid, nullptr, 0, objectName_, resultWriteCode);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) resultGrid[r][c] = nodata;
}

void meteointerpol::RegisterScalingGrid() {
    // The bound is tested before the name, which keeps the lookup inside the table.
    const int index = resultIndex + 1;
    // The entry after the result grid must be free, or another grid would be lost.
    if (index >= gridmaxanzahl || !GridTable[index].internal_name.empty()) {
        Out() << "no free grid in memory,(max. " << gridmaxanzahl << ")!\n";
        throw 12;
    }
    scalingMonth = startMonth;
    // A start month outside 1 to 12 falls back to the January file, while scalingMonth keeps the
    // month as given.
    const std::string& file = scenarioGridNames[static_cast<std::size_t>(scalingMonth >= 1 && scalingMonth <= 12 ? scalingMonth : 1)];
    ReadGrid(file, scalingGrid, 1, true, true);
    RegisterGrid(index, file, scalingGrid, nullptr, 0, "scalinggrid_" + objectName_, 0);
    // Set only once the grid is registered. Should registering throw, Release still frees the grid
    // but does not try to unregister it.
    scalingIndex = index;
}

// Also the range check for the method: an unknown number ends the run here, before any station
// file is opened by SetUpStationInputs.
void meteointerpol::FormatDescription() {
    const std::string& zones = GridTable[1].file_name;
    const StationFile& s0 = stations[0];
    const StationFile& s1 = stations[1];
    const char* v = objectName_.c_str();
    const char* path = controlFilePath.c_str();
    switch (method) {
        case 1:
            description = Format("%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
                                 "control file %s, additional columns: %d",
                                 v, s0.name.c_str(), zones.c_str(), idwWeight, maxDistance, path, s0.additionalColumns);
            break;
        case 2: {
            std::string text = Format("%s interpolated with regression from ", v);
            // The list grows by one name per pass. Format builds a new string from the old text
            // before the assignment replaces it.
            for (int k = 1; k <= regionCount; ++k) text = Format("%s %s,", text.c_str(), regressions[k].name.c_str());
            description = Format("%s zones from %s, control file: %s", text.c_str(), zones.c_str(), path);
            break;
        }
        case 3:
            description = Format("%s interpolated with idh+regression from %s, zones from %s,weighting = %4.1f, "
                                 "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
                                 "columns: %d",
                                 v, s0.name.c_str(), zones.c_str(), idwWeight, idwFraction, maxDistance, path,
                                 s0.additionalColumns);
            break;
        case 4:
            description = Format("%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
                                 "columns: %d",
                                 v, s0.name.c_str(), zones.c_str(), path, s0.additionalColumns);
            break;
        case 5:
            description = Format("%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                                 "additional columns: %d",
                                 v, s0.name.c_str(), zones.c_str(), path, s0.additionalColumns);
            break;
        case 6:
            description = Format("%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
                                 "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                                 v, s0.name.c_str(), s0.additionalColumns, s1.name.c_str(), s1.additionalColumns,
                                 zones.c_str(), path);
            break;
        case 7:
            description = Format("%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from "
                                 "%s, control file %s",
                                 v, s0.name.c_str(), s0.additionalColumns, zones.c_str(), path);
            break;
        case 8:
            description = Format("%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) "
                                 "and residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
                                 v, s0.name.c_str(), s0.additionalColumns, s1.name.c_str(), s1.additionalColumns,
                                 zones.c_str(), path);
            break;
        case 9:
            description = Format("%s read in from grids containing already interpolated data (%s, add. col.: %d) "
                                 "zones from %s, control file %s",
                                 v, s0.name.c_str(), s0.additionalColumns, zones.c_str(), path);
            break;
        default:
            Out() << "error! interpolation method has to range from 1..9 (here: " << method << ")\n";
            throw 53;
    }
}

// The constructor reports failure through error, which is thrown on as the code of this object.
// RelCellArea and the description must already be set.
void meteointerpol::CreateStatistics(const MeteoArgs&) {
    int error = 0;
    statistic = std::make_unique<zonalstatistic>(error, OutStream(), statisticsTable, statisticsCount, RelCellArea,
                                                 nrows, ncols, zoneTable->zones.data(), zoneTable->count, statcode, 3,
                                                 statisticsFileName, outputListCount, outputList.data());
    if (error != 0) throw error;
    statistic->WriteHeader(description, "", statisticsTable, statisticsCount);
}

// Later steps pair the two files by station number, so equal stations in a different order are
// refused too. The comparison is exact, with no tolerance for rounding.
void meteointerpol::CompareStationFiles() {
    const StationFile& a = stations[0];
    const StationFile& b = stations[1];
    const char* head = "\n\n------- Error 73 in Interpolation input data ---------\n";
    const char* tail = "------- Program terminated due to input data error ---------\n\n";
    if (b.count != a.count) {
        Out() << head << "meteorological station files " << b.name << " \nand " << a.name
              << " contain a different number of stations \n(" << b.count << " and " << a.count << ", resp.)\n"
              << "these data has to be identical in both files for interpolation method 6\n" << tail;
        throw 73;
    }
    for (int i = 1; i <= a.count; ++i) {
        if (a.altitude[i] == b.altitude[i] && a.x[i] == b.x[i] && a.y[i] == b.y[i]) continue;
        Out() << head << "Altitude and/or coordinates of station " << i << " are different in\n"
              << "meteorological station files " << b.name << "\nH: " << b.altitude[i] << ",\tX: " << b.x[i]
              << "\tY: " << b.y[i] << "\nand\n" << a.name << "\nH: " << a.altitude[i] << ",\tX: " << a.x[i]
              << "\tY: " << a.y[i] << "\n"
              << "These data has to be identical in both files for interpolation method 6\n" << tail;
        throw 73;
    }
}

// Each file is read and checked before its buffer is sized. The geometry then follows in a fixed
// order: direction, conversion to radians, rotation of grids and stations, mean spacing, and last
// the lookup or mesh, which needs all of these.
void meteointerpol::SetUpStationInputs() {
    for (int file = 0; file < stationFileCount; ++file) {
        ReadStationHeader(file);
        if (file == 1) CompareStationFiles();
        FindStationStartDate(file);
        StationFile& s = stations[static_cast<std::size_t>(file)];
        // Divides a fixed amount of space by the size of a row. For 60 stations a row takes 276,
        // which gives 949 rows; with so many stations that the division yields 0, one row is still
        // allocated.
        const int perRow = (s.count + 1) * 4 + 32;
        s.buffer.Allocate(std::max(1, 262143 / perRow), s.count);
    }
    EstimateMeshRotation();
    // Converts degrees to radians, 45 becoming about 0.785. This must happen exactly once, after
    // EstimateMeshRotation and before anything is rotated.
    anisotropySlope = static_cast<float>(anisotropySlope * 0.017453292519944444);
    BuildRotatedCoordGrids();
    RotateStationCoords();
    CalcMeanStationDistance();
    if (method == 5 || method == 6) BuildBilinearLookup(stationFileCount);
    if (method == 7 || method == 8) BuildSplineMesh(0);
    // The date of the first file stands for both.
    actHour = stations[0].hour;
    actDay = stations[0].day;
    actMonth = stations[0].month;
    actYear = stations[0].year;
}

// Averages the distance from each station to its nearest neighbour in the east and in the north.
// In a square mesh of 3 by 3 stations 1000 m apart, six stations count in each direction and both
// means are 1000.
void meteointerpol::CalcMeanStationDistance() {
    // WindowSearch widens its windows by this share of the spacing, so it has to be set before a
    // mesh is searched.
    windowTolerance = 0.25;
    Out() << "calculating average horizontal and vertical distance to the next station...\n";
    const StationFile& s = stations[0];
    double eastSum = 0, northSum = 0;
    int eastCount = 0, northCount = 0;
    for (int i = 1; i <= s.count; ++i) {
        double east = -9999, north = -9999;
        for (int j = 1; j <= s.count; ++j) {
            if (j == i) continue;
            const double dx = s.xRot[j] - s.xRot[i];
            const double dy = s.yRot[j] - s.yRot[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // The larger offset decides the direction, and an exact diagonal counts as east. A
            // neighbour 3 east and 4 north counts as north with the full distance 5. Neighbours to
            // the west and south are left out, so a pair is not counted from both ends.
            if (std::fabs(dy) > std::fabs(dx)) {
                if (dy > 0 && (d < north || north < -1000)) north = d;
            } else if (dx > 0 && (d < east || east < -1000)) {
                east = d;
            }
        }
        if (east > -1000) {
            eastSum += east;
            ++eastCount;
        }
        if (north > -1000) {
            northSum += north;
            ++northCount;
        }
    }
    // With no neighbour at all the mean stays -9999, which RequireMeshSpacing recognises; it also
    // avoids a division by zero.
    meanEast = eastCount > 0 ? eastSum / eastCount : -9999;
    meanNorth = northCount > 0 ? northSum / northCount : -9999;
    Out() << "avg. horizontal distance: " << meanEast << " m\n";
    Out() << "avg. vertical   distance: " << meanNorth << " m\n";
}

void meteointerpol::GetActualDate(long* hour, long* day, long* month, long* year) {
    *hour = actHour;
    *day = actDay;
    *month = actMonth;
    *year = actYear;
}

void meteointerpol::SetEndToActualDate() { SetEndDate(actYear, actMonth, actDay, actHour); }

// Reached from a failed constructor, from FreeMemory and from the destructor, so the flag lets
// only the first call through. Grids are unregistered before they are freed, or the grid table
// would point to freed memory. The station list is empty afterwards, so methods that use it must
// not be called any more.
void meteointerpol::Release() {
    if (released) return;
    released = true;
    if (scalingGrid) {
        if (scalingIndex > 0) UnregisterGrid(scalingIndex);
        free_matrix(scalingGrid, 1, nrows, 1, ncols);
        scalingGrid = nullptr;
        scalingIndex = 0;
    }
    scenarioGridNames.clear();
    scenarioTable.clear();
    if (resultGrid) {
        UnregisterGrid(resultIndex);
        free_matrix(resultGrid, 1, nrows, 1, ncols);
        resultGrid = nullptr;
    }
    // A positive index means that a separate rotated grid was registered. Otherwise the pointer is
    // just another name for coordX, which is not freed here.
    if (coordXRotIndex > 0) {
        UnregisterGrid(coordXRotIndex);
        free_matrix(coordXRot, 1, nrows, 1, ncols);
    }
    if (coordYRotIndex > 0) {
        UnregisterGrid(coordYRotIndex);
        free_matrix(coordYRot, 1, nrows, 1, ncols);
    }
    coordXRotIndex = coordYRotIndex = -1;
    coordXRot = coordX;
    coordYRot = coordY;
    if (statistic) {
        statistic->Release();
        statistic.reset();
    }
    gridList.reset();
    // Has to come while nrows and ncols are unchanged, as the second spline grid is freed with
    // them.
    ReleaseMesh();
    stations.clear();
    regressions.clear();
    gridName.clear();
    description.clear();
}

void meteointerpol::FreeMemory() {
    // The object's own grids and tables go first, and the base class follows.
    Release();
    modelobject::FreeMemory();
}

}  // namespace tamsel
