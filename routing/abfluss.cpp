// The routing module's construction: its settings, the observed-discharge
// file, the routed-discharge statistics and the irrigation link arrays. The
// routing descriptions are read in descriptions.cpp.
#include "routing/abfluss.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/console.h"

namespace tamsel {

// Failures travel as thrown ints up to here, where they land in *error; a failed allocation
// becomes 1 and any exception that is not an int becomes 103. Callers therefore test *error after
// construction, since nothing thrown by Construct leaves this body. If the base class reports an
// error or the module is off, Construct is skipped and the members keep their defaults, which is
// why the public getters test IsOff first.
abflussmodellklasse::abflussmodellklasse(int* error, const SubModelArgs& args, int tracerCount,
                                         tracer_info* tracerTable)
    : teilmodellklasse(error, args) {
    if (error && *error) return;
    if (IsOff()) return;
    try {
        Construct(args, tracerCount, tracerTable);
    } catch (int code) {
        if (error) *error = code;
    } catch (const std::bad_alloc&) {
        Out() << "routing: memory allocation error in " << objectName_ << "\n";
        if (error) *error = 1;
    } catch (...) {
        if (error) *error = 103;
    }
}

abflussmodellklasse::~abflussmodellklasse() = default;

// The order matters: observedColumn must be sized before ReadSettings writes into it, the lake
// settings and descriptions need the control file still open, and the flow arrays need n_sub and
// totals.zl. The file is closed only at the very end.
void abflussmodellklasse::Construct(const SubModelArgs& args, int tracerCount, tracer_info* tracerTable) {
    PrintCompileLine(Out(), "abfluss");
    observedSwitch = Method == 2 ? 1 : 0;
    if (!zoneTable) throw 103;
    nZones = zoneTable->count;
    // One element more than there are zones, because indices run from 0 to nZones; 3 zones give
    // arrays of 4.
    const auto zones = static_cast<std::size_t>(nZones) + 1;

    codeBuffer.assign(10, 0);
    // Row 0 takes the zones' relative areas, row 1 keeps 1.0. The row tables built here and below
    // hold raw pointers into the vectors, so resizing the data afterwards would leave them
    // dangling.
    abfrelData.assign(2, std::vector<float>(zones, 1.0f));
    for (std::size_t i = 0; i < zones; ++i) abfrelData[0][i] = static_cast<float>(zoneTable->zones[i].rel_area);
    abfrelRows = {abfrelData[0].data(), abfrelData[1].data()};
    targetData = {std::vector<int>(2 * static_cast<std::size_t>(nZones) + 1, 0), std::vector<int>(zones, 0),
                  std::vector<int>(zones, 0)};
    targetRows = {targetData[0].data(), targetData[1].data(), targetData[2].data()};
    observedColumn.assign(zones, 0);
    startYear = args.year;
    startMonth = args.month;
    startDay = args.day;
    startHour = args.hour;

    ReadSettings();
    CountDescriptions();

    // A local error code is used so that a failure is thrown and passes through the constructor's
    // handlers like all the others.
    int error = 0;
    PostInit(&error, tracerCount, tracerTable, statisticsTable, statisticsSize);
    if (error) throw error;

    const auto tracers = static_cast<std::size_t>(TracerCount) + 1;
    maxirrigData.assign(tracers, std::vector<float>(zones, 0.0f));
    maxirrigResData.assign(tracers, std::vector<float>(zones, 0.0f));
    maxirrigRows.clear();
    maxirrigResRows.clear();
    for (std::size_t t = 0; t < tracers; ++t) {
        maxirrigRows.push_back(maxirrigData[t].data());
        maxirrigResRows.push_back(maxirrigResData[t].data());
    }
    irrigationDemand = nullptr;

    InitLakeModel("[lake_model]");
    ParseDescriptions();

    std::FILE* f = ControlFile();
    // All TGs read their rules from the shared file before the first one is checked or given its
    // arrays. Index 0 of tgs is not used.
    for (int k = 1; k <= nTG; ++k) {
        tgs[static_cast<std::size_t>(k)]->InitReservoirRules(f);
        tgs[static_cast<std::size_t>(k)]->InitAbstractionRules(f);
    }
    for (int k = 1; k <= nTG; ++k) {
        routingclass& tg = *tgs[static_cast<std::size_t>(k)];
        tg.CheckCatchmentArea();
        tg.PassCheckedArea();
        tg.WriteWqTables();
        tg.SetIrrigationArrays(maxirrigRows.data(), maxirrigResRows.data());
    }

    CreateStatistics();
    AllocateFlowArrays();
    OpenObservedFile();

    // Ownership is given up before fclose, so the member cannot close the same file a second time
    // when the error below is thrown.
    std::FILE* file = controlFile.release();
    if (file && std::fclose(file) != 0) {
        Out() << "error closing " << controlFilePath << "\n";
        throw 11;
    }
}

// An empty line still returns true; false means that there is no file or that not one character
// was left. A last line without a line end is returned as well. Overlong lines are not cut, only
// flagged through complete, which stays untouched when the result is false.
bool abflussmodellklasse::ReadLine(std::string& line, bool* complete) {
    line.clear();
    std::FILE* f = ControlFile();
    if (!f) return false;
    int c = std::getc(f);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getc(f);
    }
    // 1200 characters with the line end.
    if (complete) *complete = line.size() <= 1199;
    return true;
}

// Discards everything from the current position through the next line end. After a value has been
// scanned this finishes its open line; at the start of a line it drops that whole line.
void abflussmodellklasse::SkipLine() {
    std::FILE* f = ControlFile();
    if (!f) return;
    int c = std::getc(f);
    while (c != EOF && c != '\n') c = std::getc(f);
}

// Values are consumed strictly in file order, so adding or moving a read shifts all that follow.
// Values that are missing or out of range end in throw 17 where they are tested here.
void abflussmodellklasse::ReadSettings() {
    std::FILE* f = ControlFile();
    std::ostream& o = Out();
    // The time step's line is still open.
    SkipLine();

    std::string line;
    float a = 0, b = 0, c = 0;
    int d = 0;
    // Scanning a line already read keeps the four values on one line; a direct fscanf would run on
    // into the following lines when one is missing.
    if (!ReadLine(line) || std::sscanf(line.c_str(), "%f%f%f%d", &a, &b, &c, &d) != 4) {
        o << "values for min/max specific discharge and/or discharge and time interval splitting   \n"
             "not found in control file\n";
        throw 17;
    }
    // Logarithmic tables need a positive range and at least one interval;
    // a step needs at least one sub-interval.
    if (!(a > 0) || !(b > a) || !std::isfinite(b) || !(c >= 1) || !(c <= 1e6f) || d < 1) {
        // The comparisons are negated so that NaN, for which every ordering test is false, is
        // rejected here too. Infinite values fail through isfinite or the upper bound of 1e6.
        o << "values for min/max specific discharge, intervals and sub-intervals out of range in " << objectName_
          << ": qmin " << a << ", qmax " << b << ", n_wq " << c << ", n_sub " << d
          << " (needed: qmin > 0, qmax > qmin, n_wq >= 1, n_sub >= 1)\n";
        throw 17;
    }
    qmin = a;
    qmax = b;
    n_wq = c;
    n_sub = d;

    const char* statPrompt = "name of the Qstatfiles for ";
    std::size_t full = 0;
    // full receives the length of the word in the file, so an overlong name is reported and not
    // silently used in shortened form: 1200 characters pass, 1201 do not.
    int r = ReadWord(f, statisticsFile, 1200, &full);
    if (r != 1) ReadFailure(f, r, "%s", &statisticsFile, statPrompt, workBuffer1);
    if (full > 1200) {
        o << "value of " << full << " characters is longer than 1200 characters: " << statPrompt << objectName_
          << "\n";
        ControlFileError(statPrompt, objectName_);
    }
    r = std::fscanf(f, "%d", &statcode);
    if (r != 1) ReadFailure(f, r, "%d", &statcode, statPrompt, workBuffer1);
    ReadRestOfLine(f, &workBuffer1);

    ReadParameter(f, "%s", &observedFile, "name of spec.discharge files for ", &workBuffer1, 1200);
    ReadParameter(f, "%d", &nDescriptors, "number column descriptors for", &workBuffer1);
    if (nDescriptors < 0) {
        o << "the number of column descriptors (" << nDescriptors << ") must not be negative in " << objectName_
          << "\n";
        throw 17;
    }
    // The count's own line is still open; without this skip, ReadLine would return its remainder
    // as the first descriptor.
    if (nDescriptors > 0) SkipLine();
    for (int i = 1; i <= nDescriptors; ++i) {
        int code = 0, column = 0;
        const bool got = ReadLine(line);
        // sscanf gives -1 for an empty line, so the test for n < 1 covers empty lines, text
        // without a number and the end of the file.
        const int n = got ? std::sscanf(line.c_str(), "%d%d", &code, &column) : 0;
        if (n < 1) {
            o << "error reading a subbasin index for column indexing in routing model\n";
            throw 17;
        }
        if (n < 2) {
            o << "error reading a column number for column indexing in routing model\n";
            throw 17;
        }
        // A code outside the zone table, or a column below 1, observes nothing.
        if (code < 0 || code > zoneTable->largest_code) continue;
        // An index of 0 or less means the code has no zone, and the line is ignored. Later lines
        // win: "12 3" followed by "12 -1" leaves the zone of code 12 without a column.
        const int index = zoneTable->code_map[static_cast<std::size_t>(code)];
        if (index > 0) observedColumn[static_cast<std::size_t>(index)] = column > 0 ? column : 0;
    }
    ReadParameter(f, "%d", &timeOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", &workBuffer1);
    SkipLine();
    // Taken after the time offset's line has been finished, so that the position is the start of a
    // line.
    descriptionsStart = std::ftell(f);
}

// Without a lake grid both settings stay 0 and the file is not touched.
void abflussmodellklasse::InitLakeModel(const std::string& section) {
    if (IsOff()) return;
    lakeFlowControl = 0;
    lakeReadGrids = 0;
    if (!HasLakeGrid()) return;
    // Inside the constructor the file stays open for the descriptions, which
    // are found again by their position.
    const bool wasOpen = ControlFile() != nullptr;
    OpenLakeSection(section);
    std::FILE* f = ControlFile();
    ReadParameter(f, "%d", &lakeFlowControl, "flow control parameter for ", &workBuffer1);
    SkipLine();
    // The call above only ends the line of the flow control value; these three skip whole lines
    // before the readgrids value.
    for (int i = 0; i < 3; ++i) SkipLine();
    ReadParameter(f, "%d", &lakeReadGrids, "readgrids for ", &workBuffer1);
    // Closes only what was opened here. During construction ParseDescriptions still has to read
    // from the same file.
    if (!wasOpen) CloseLakeSection(section);
}

// Must run while the control file is open, because the output measure is read from it before the
// header can be written.
void abflussmodellklasse::CreateStatistics() {
    statisticsZones.assign(static_cast<std::size_t>(nZones) + 1, zone_entry());
    for (int i = 0; i <= nZones; ++i) {
        statisticsZones[static_cast<std::size_t>(i)].code = zoneTable->zones[static_cast<std::size_t>(i)].code;
        statisticsZones[static_cast<std::size_t>(i)].rel_area =
            zoneTable->zones[static_cast<std::size_t>(i)].rel_area;
    }
    int error = 0;
    routStatistic = std::make_unique<routstatistic>(
        error, OutStream(), statisticsTable, statisticsSize, nullptr, 1, 1, statisticsZones.data(),
        abfrelRows[0], nZones, statcode, 5, statisticsFile, outputListCount,
        outputList.empty() ? nullptr : outputList.data());
    if (error) throw error;

    // 0 is the fallback: if no integer can be read after the three skipped lines, the title says
    // mm per subbasin.
    outputMeasure = 0;
    std::FILE* f = ControlFile();
    FindSection("[output_interval]", true);
    SkipLine();
    SkipLine();
    SkipLine();
    int measure = 0;
    if (std::fscanf(f, "%d", &measure) == 1) outputMeasure = measure;

    const char* title = outputMeasure == 0   ? "routed discharge [mm per subbasin] "
                        : outputMeasure == 1 ? "routed discharge [ m3 per sec ] "
                                             : "routed discharge (unknown measure)";
    observedEntry = routStatistic->WriteHeader(title, objectName_, statisticsTable, statisticsSize);
}

// Flow indices 1 to nZones are subbasins and the zl inflows follow them, with index 0 in front. 5
// zones and 2 inflows give 8 elements per row. The queues in Qtrans start empty, while the
// sub-interval rows start at zero.
void abflussmodellklasse::AllocateFlowArrays() {
    const auto tracers = static_cast<std::size_t>(TracerCount) + 1;
    const auto flows = static_cast<std::size_t>(nZones + totals.zl) + 1;
    Qtrans.assign(tracers, std::vector<std::vector<float>>(flows));
    QsubData.assign(tracers, std::vector<std::vector<float>>(static_cast<std::size_t>(n_sub) + 1,
                                                             std::vector<float>(flows, 0.0f)));
    QsubRows.assign(tracers, {});
    QsubPlanes.assign(tracers, nullptr);
    for (std::size_t t = 0; t < tracers; ++t) {
        // The pointers are taken only after QsubData has its final size, and the plane pointer
        // only after the row table is filled, since a growing vector may move its contents.
        for (auto& row : QsubData[t]) QsubRows[t].push_back(row.data());
        QsubPlanes[t] = QsubRows[t].data();
    }
}

// Missing observations are not an error: routing goes on with the comparison switched off. On
// success, rows 11 to 20 hold ten records from the start date on, and rows 0 to 10 begin as copies
// of the first of them.
void abflussmodellklasse::OpenObservedFile() {
    std::ostream& o = Out();
    auto withoutObservations = [&] {
        o << "Routing will be done without comparison to observed discharge data!\n";
        // endOfData counts the look-ahead rows that lie past the last record; 10 means all of
        // them.
        endOfData = 10;
        observedSwitch = 0;
        observedOpen = false;
        ringData.clear();
        ringRows.clear();
    };
    observedReader.Open(observedFile, 0, 1000000);
    if (observedReader.GetState() == tablefile_reader::kNoFile) {
        o << "error opening " << observedFile << "\n";
        withoutObservations();
        return;
    }
    nObservedColumns = static_cast<int>(observedReader.ValueColumns());
    // Columns the file does not have are set to 0, so these zones count as unobserved and no row
    // is indexed beyond its end.
    for (int& column : observedColumn)
        if (column > nObservedColumns) column = 0;
    const auto columns = static_cast<std::size_t>(nObservedColumns) + 1;
    ringData.assign(21, std::vector<float>(columns, 0.0f));
    ringRows.clear();
    for (auto& row : ringData) ringRows.push_back(row.data());
    endOfData = 0;
    observedYear = observedMonth = observedDay = observedHour = 0;
    // The search loop advances before it reads, so it starts in front of the first record. All
    // four date parts must match exactly.
    observedReader.SetPosition(-1);
    while (observedYear != startYear || observedMonth != startMonth || observedDay != startDay ||
           observedHour != startHour) {
        observedReader.Next();
        if (PastLastRecord(observedReader)) {
            o << "start date " << startDay << "." << startMonth << "." << startYear << ", " << startHour
              << ". h not found in " << observedFile << "\n";
            withoutObservations();
            return;
        }
        RecordDate(observedReader, observedYear, observedMonth, observedDay, observedHour);
    }
    observedOpen = true;
    // Row 10 + m holds record m - 1 from the start date, so that the first
    // step's rotation brings the start-date record into row 10.
    for (int r = 11; r <= 20; ++r) {
        float* row = ringRows[static_cast<std::size_t>(r)];
        // Ring columns count from 1 and the reader's from 0. If only 3 records remain from the
        // start date, rows 11 to 13 hold data and rows 14 to 20 raise endOfData to 7.
        for (int j = 1; j <= nObservedColumns; ++j) row[j] = observedReader.GetValue(j - 1);
        if (PastLastRecord(observedReader)) ++endOfData;
        observedReader.Next();
        if (!PastLastRecord(observedReader))
            RecordDate(observedReader, observedYear, observedMonth, observedDay, observedHour);
    }
    // Copied into place: the ring rotates pointers to these rows.
    for (int r = 0; r <= 10; ++r) std::copy(ringData[11].begin(), ringData[11].end(), ringData[static_cast<std::size_t>(r)].begin());
}

// Needs the counts set during construction. Each call rebuilds the flow array with zeros, so
// pointers obtained earlier from FlowArray must be fetched again.
void abflussmodellklasse::SetRunoffArrays(RunoffArrays runoff) {
    if (IsOff()) return;
    if (!runoff) {
        Out() << "No valid discharges for discharge routing!\n"
                 "You have to run the model including at least precipitation interpolation and soil model\n"
                 "if discharges are wished.\n";
        throw 43;
    }
    runoffArrays = runoff;
    const auto flows = static_cast<std::size_t>(nZones + totals.zl) + 1;
    QroutData.assign(static_cast<std::size_t>(TracerCount) + 1, std::vector<float>(flows, 0.0f));
    QroutRows.clear();
    for (auto& row : QroutData) QroutRows.push_back(row.data());
}


// Changes only the stored value; the title already written by CreateStatistics stays as it is.
void abflussmodellklasse::SetOutputMeasure(int measure) {
    if (IsOff()) return;
    outputMeasure = measure;
}

// These getters hand out pointers into vectors this object owns, so callers must not free them or
// use them after its destruction.
int** abflussmodellklasse::GetRoutingTarget() { return IsOff() ? nullptr : targetRows.data(); }
float** abflussmodellklasse::GetAbfrel() { return IsOff() ? nullptr : abfrelRows.data(); }
float** abflussmodellklasse::GetMaxIrrig() { return IsOff() ? nullptr : maxirrigRows.data(); }
float** abflussmodellklasse::GetMaxIrrigFromReservoirs() { return IsOff() ? nullptr : maxirrigResRows.data(); }

}  // namespace tamsel
