// Coupling with an external model: the "[ExternalCoupling]" section, the
// linking of its grids and statistics, the reading of the external grids and
// the output handed over at every coupling time point.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "control/defaultini.h"
#include "framework/interrupt.h"
#include "framework/pathnames.h"

namespace tamsel {
namespace {

// Length limits in characters for words from the control file: an item word longer than its limit
// ends in an error and is not shortened.
constexpr std::size_t kMaxCouplingName = 1200;
constexpr std::size_t kMaxWriteCode = 49;
// Limits only the title in the first line of a statistics file; a longer name is cut to 100
// characters and gets "..." behind it.
constexpr std::size_t kMaxHeadName = 100;

const char* const kErrorHead = "\n-----------------error------------\n";
const char* const kReadItemText = "error reading external (read) grid name/entity/fill code/rename code ";
const char* const kWriteItemText = "error reading external (write) grid name/entity/Writecode";
const char* const kStatItemText = "error reading external (write) Statfile name/entity/writecode";

// Only numbers and short fixed texts are formatted here.
template <class... Args>
std::string Format(const char* format, Args... args) {
    // snprintf cuts at 159 characters without any error, so file names, which may have up to 1200
    // characters, are joined to the result by the callers and are not passed in.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// A prefix test, so the plain code "SumTotal" and each variant with a suffix such as "SumTotal_DM"
// count as running totals.
bool IsSumTotal(const std::string& code) { return code.starts_with("SumTotal"); }

bool AccumulatesStatistic(const std::string& code) {
    return code == "Sum" || code == "Mean" || IsSumTotal(code);
}

// The prefix also covers "SumTotal_DM" and "SumTotal_DMY", so those codes get a day copy in
// addition to the longer periods.
bool WantsDayCopy(const std::string& code) { return code.starts_with("SumTotal_D"); }
bool WantsMonthCopy(const std::string& code) {
    return code.starts_with("SumTotal_M") || code.starts_with("SumTotal_DM");
}
// Month and year suffixes combine: "SumTotal_MY" starts with "SumTotal_M" and is listed here, so
// it gets month and year copies but no day copy. "SumTotal_M" alone gets no year copy.
bool WantsYearCopy(const std::string& code) {
    return code == "SumTotal_Y" || code == "SumTotal_MY" || code.starts_with("SumTotal_DMY");
}

// Looks for the pattern as a case-sensitive substring of a copy of the name in which blanks have
// become underscores. The pattern "zone_mean" therefore finds "soil zone mean", while a pattern
// containing a blank can't match. A null name matches nothing.
bool MatchesPattern(const std::string* name, const std::string& pattern) {
    if (!name) return false;
    std::string underscored = *name;
    for (char& c : underscored)
        if (c == ' ') c = '_';
    return underscored.find(pattern) != std::string::npos;
}

}  // namespace

// Decides in ReadExternalCoupling which written grids get an accumulator. WriteCouplingOutput uses
// the accumulator for the same codes without a null check, so a new accumulating code has to be
// added here too, and in AccumulatesStatistic for the statistics.
bool AccumulatesGrid(const std::string& code) { return code == "Sum" || code == "Mean" || IsSumTotal(code); }

// The period text goes between the directory part and the file name, so the copy keeps its
// extension. For 2003, 4, 7 the inserted text is "SumTotal_EndOf_Day_2003_04_07_"; the zero
// padding makes the names sort by date.
std::string EndOfDayCopyName(const std::string& file, long year, long month, long day) {
    return DirectoryPart(file) + Format("SumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_", year, month, day) +
           file.substr(FileNameStart(file));
}

std::string EndOfMonthCopyName(const std::string& file, long year, long month) {
    return DirectoryPart(file) + Format("SumTotal_EndOf_Month_%.04ld_%.02ld_", year, month) +
           file.substr(FileNameStart(file));
}

std::string EndOfYearCopyName(const std::string& file, long year) {
    return DirectoryPart(file) + Format("SumTotal_EndOf_Year_%.04ld_", year) + file.substr(FileNameStart(file));
}

// Appends to the whole name, behind any extension: "gw.grd" with 2003, 4, 7, 12 and 5310 becomes
// "gw.grd_2003_04_07_12_5310". The clock count helps to tell apart files renamed for the same
// model hour.
std::string RenamedExternalGridName(const std::string& file, long year, long month, long day, long hour,
                                    long clockCount) {
    return file + Format("_%.4ld_%.2ld_%.2ld_%.2ld_%ld", year, month, day, hour, clockCount);
}

// ---- reading the section ----

void defaultini::CouplingItemError(const char* text) {
    // Does not return: the thrown 10 ends the reading, so callers need no error path after the
    // call.
    Out() << kErrorHead << text << objectName_
          << "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n";
    throw 10;
}

// The full length is compared with the limit after reading, so an overlong name stops the run
// instead of continuing as a shortened, wrong one. At most its first 60 characters are shown in
// the message.
void defaultini::ReadCouplingItemWord(std::string& word, std::size_t maxLength, const char* text) {
    std::size_t full = 0;
    if (ReadWord(controlFile.get(), word, maxLength, &full) != 1) CouplingItemError(text);
    if (full > maxLength) {
        Out() << "error in control file, [ExternalCoupling]: \"" << word.substr(0, 60) << "...\" is longer than "
              << maxLength << " characters";
        CouplingItemError(text);
    }
}

// "%d" skips white space including line ends, so the number may stand on a following line. Text
// that is no number fails, as does the end of the file.
void defaultini::ReadCouplingItemNumber(int& value, const char* text) {
    if (std::fscanf(controlFile.get(), "%d", &value) != 1) CouplingItemError(text);
}

void defaultini::ReadExternalCoupling() {
    // Set before anything can fail or return, so a control file without the section leaves the
    // coupling switched off.
    coupling.switchValue = 0;
    if (!OpenControlFile()) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 21;
    }
    std::FILE* f = controlFile.get();
    if (!FindSection("[ExternalCoupling]", false)) return;

    ReadParameter(f, "%d", &coupling.switchValue, "Coupling mode ");
    // With 0 the remaining entries of the section are not needed and stay unread. Any other value
    // makes the whole section mandatory, though IsCouplingActive answers true only for 1.
    if (coupling.switchValue == 0) return;
    ReadParameter(f, "%s", &coupling.semaphore, "name of the semaphore file ", nullptr, kMaxCouplingName);
    ReadParameter(f, "%ld", &coupling.waitInterval, "wait interval for scanning for external grids ");

    // The letter must open the line after the wait interval.
    int c = std::getc(f);
    while (c != EOF && c != '\n') c = std::getc(f);
    // Takes the very first character of the next line, so a leading blank or a lower-case letter
    // is rejected below. An end of file met in the loop is kept and not read past.
    c = c == EOF ? EOF : std::getc(f);
    if (c == EOF) ControlFileError("Coupling mode for external grids (I, H, D, M or Y) ", objectName_);
    if (c != 'I' && c != 'H' && c != 'D' && c != 'M' && c != 'Y') {
        CouplingItemError("error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");
    }
    coupling.mode = static_cast<char>(c);
    // Drops whatever follows the letter, so that the next parameter starts on its own line.
    ReadRestOfLine(f, nullptr);

    ReadParameter(f, "%d", &coupling.externalTimeStep, "the external model's timestep in minutes ");

    // Zero is a valid count and leaves the list empty. A negative one must be stopped here,
    // because the cast to std::size_t below would turn it into a huge list size.
    auto readCount = [&](const char* description) {
        int count = 0;
        ReadParameter(f, "%d", &count, description);
        if (count < 0) {
            Out() << "error in control file, [ExternalCoupling]: " << description << " must not be negative ("
                  << count << ")\n";
            throw 17;
        }
        return count;
    };

    const int reads = readCount("number external grids (to read)");
    // Replaces the list with fresh entries, so nothing from an earlier reading survives.
    coupling.reads.assign(static_cast<std::size_t>(reads), CouplingReadGrid{});
    for (CouplingReadGrid& g : coupling.reads) {
        ReadCouplingItemWord(g.file, kMaxCouplingName, kReadItemText);
        ReadCouplingItemWord(g.name, kMaxCouplingName, kReadItemText);
        ReadCouplingItemNumber(g.fill, kReadItemText);
        ReadCouplingItemNumber(g.rename, kReadItemText);
    }
    // The item readers stop behind the last item, still on its line. That line has to be finished
    // before the next count is read; with no items there is no such line, and skipping would
    // swallow the next entry.
    if (reads > 0) ReadRestOfLine(f, nullptr);

    const int writes = readCount("number external grids (to write)");
    coupling.writes.assign(static_cast<std::size_t>(writes), CouplingWriteGrid{});
    for (CouplingWriteGrid& g : coupling.writes) {
        ReadCouplingItemWord(g.file, kMaxCouplingName, kWriteItemText);
        ReadCouplingItemWord(g.name, kMaxCouplingName, kWriteItemText);
        ReadCouplingItemWord(g.code, kMaxWriteCode, kWriteItemText);
    }
    if (writes > 0) ReadRestOfLine(f, nullptr);
    // Runs after the whole list has been read, so a faulty item throws before any accumulator is
    // allocated. Grids with other codes keep a null accumulator and are written straight from
    // their source.
    for (CouplingWriteGrid& g : coupling.writes)
        if (AccumulatesGrid(g.code)) g.accumulator = AllocateGrid();

    const int stats = readCount("number external Stats (to write)");
    // The accumulators of the statistics can't be sized yet, since the column count comes with the
    // table in LinkCouplingGrids.
    coupling.statistics.assign(static_cast<std::size_t>(stats), CouplingStatistic{});
    for (CouplingStatistic& s : coupling.statistics) {
        ReadCouplingItemWord(s.file, kMaxCouplingName, kStatItemText);
        ReadCouplingItemWord(s.pattern, kMaxCouplingName, kStatItemText);
        ReadCouplingItemWord(s.code, kMaxWriteCode, kStatItemText);
    }
    if (stats > 0) ReadRestOfLine(f, nullptr);

    ReadParameter(f, "%s", &coupling.outSemaphore, "semaphore file name for informing the external model ",
                  nullptr, kMaxCouplingName);
    ReadParameter(f, "%s", &coupling.outContent, "semaphore Content for informing the external model ", nullptr,
                  kMaxCouplingName);
}

// ---- linking ----

void defaultini::LinkCouplingGrids(StatisticsEntry* table, int size) {
    coupling.table = table;
    coupling.tableSize = size;
    // An index of 0 or below counts as not found. The data pointer itself is stored, so a grid
    // without data at this moment is reported like an unknown name.
    auto linked = [this](const std::string& name) -> float** {
        const int index = FindGrid(name);
        return index > 0 ? GridTable[index].data : nullptr;
    };
    for (CouplingReadGrid& g : coupling.reads) {
        g.target = linked(g.name);
        if (!g.target) {
            Out() << kErrorHead << "error looking for internal grid to read from " << g.file
                  << ", with internal name \"" << g.name
                  << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)\n";
            throw 1004;
        }
    }
    for (CouplingWriteGrid& g : coupling.writes) {
        g.source = linked(g.name);
        if (!g.source) {
            Out() << kErrorHead << "error looking for internal grid to write to " << g.file
                  << " with internal name \"" << g.name
                  << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)\n";
            throw 1004;
        }
    }
    for (CouplingStatistic& s : coupling.statistics) {
        bool found = false;
        // The search ends at the first entry without current values, even if size is larger, and
        // the first matching entry wins when a pattern fits several names.
        for (int i = 0; table && i < size && table[i].current; ++i) {
            if (MatchesPattern(table[i].name, s.pattern)) {
                // The entry is copied: later changes to its column count or pointers in the table
                // are not seen, whereas new values written to the array behind current are.
                s.link = table[i];
                found = true;
                break;
            }
        }
        if (!found) {
            Out() << kErrorHead << "error looking for zozanl statistic with internal name \"" << s.pattern
                  << "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)\n";
            throw 1004;
        }
        // The loops use columns 1 to columns - 1, so the indices fit with room to spare, and index
        // 0 stays unused. The lower bound of 0 keeps a negative column count from becoming a huge
        // size.
        s.accumulator.assign(static_cast<std::size_t>(std::max(s.link.columns, 0L)) + 1, 0.0);
    }
}

// ---- reading the external grids ----

void defaultini::ReadExternalGrids(long year, long month, long day, long hour) {
    for (CouplingReadGrid& g : coupling.reads) {
        // Integer codes thrown while reading pass through unchanged for the caller; anything else
        // is reported with the file name and becomes 1001.
        try {
            ReadGrid(g.file, g.target, g.fill, false, true);
        } catch (int) {
            throw;
        } catch (...) {
            Out() << "Fehler beim Einlesen von externem Grid " << g.file << "\n";
            throw 1001;
        }
        ArmInterruptHandler();
        // 1 keeps the file under a dated name and 0 deletes it; any other value leaves it in place
        // under its old name.
        if (g.rename == 1) {
            const std::string renamed = RenamedExternalGridName(g.file, year, month, day, hour,
                                                                static_cast<long>(std::clock()));
            if (std::rename(g.file.c_str(), renamed.c_str()) != 0) {
                Out() << "Fehler beim Umbenennen von externem Grid " << g.file << " nach " << renamed << "\n";
                throw 1002;
            }
        } else if (g.rename == 0) {
            if (std::remove(g.file.c_str()) != 0) {
                Out() << "Fehler beim L\xf6schen von externem Grid " << g.file << "\n";
                throw 1002;
            }
        }
    }
    // The semaphore goes last, after every grid has been read and its file dealt with. If an
    // earlier step throws, the semaphore file is still there.
    if (std::remove(coupling.semaphore.c_str()) != 0) {
        Out() << "Fehler beim L\xf6schen der Semaphor-Datei " << coupling.semaphore << "\n";
        throw 1001;
    }
}

// ---- output ----

void defaultini::AddToCouplingGrid(float** accumulator, float** source) {
    float** const zone = ZoneGridData();
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // Without a zone grid every cell is treated as valid. Otherwise cells outside the
            // zones are set to nodata on each call, so they never gather a sum. Rows and columns
            // count from 1.
            if (!zone || IsValidCell(zone[r][c], nodata))
                accumulator[r][c] += source[r][c];
            else
                accumulator[r][c] = nodata;
        }
    }
}

// Restores the starting state for a new interval: 0 in valid cells and nodata outside, the same
// split that AddToCouplingGrid makes.
void defaultini::ResetCouplingGrid(float** accumulator) {
    float** const zone = ZoneGridData();
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) accumulator[r][c] = (!zone || IsValidCell(zone[r][c], nodata)) ? 0 : nodata;
}

// Meant for time steps between two coupling points. WriteCouplingOutput adds its own step and
// counts it, so calling both for one step would count that step twice.
void defaultini::AccumulateCouplingOutput() {
    for (CouplingWriteGrid& g : coupling.writes)
        if (g.accumulator && g.source) AddToCouplingGrid(g.accumulator, g.source);
    for (CouplingStatistic& s : coupling.statistics) {
        if (!AccumulatesStatistic(s.code) || !s.link.current) continue;
        for (long k = 1; k < s.link.columns; ++k) s.accumulator[static_cast<std::size_t>(k)] += s.link.current[k];
    }
    ++coupling.steps;
}

void defaultini::WriteCouplingStatistic(CouplingStatistic& s) {
    std::ofstream file(s.file, std::ios::out | std::ios::trunc);
    auto fail = [&] {
        Out() << "error creating coupling statistics file " << s.file << "\n";
        throw 1003;
    };
    if (!file) fail();
    const StatisticsEntry& e = s.link;
    const std::string name = e.name ? *e.name : std::string();
    if (name.size() > kMaxHeadName)
        file << name.substr(0, kMaxHeadName) << "..." << "; " << zones.count << " Gebiete\n";
    else
        file << name << "; " << zones.count << " zones\n";

    // Without current values n is 0, the loops do nothing and the file holds just its header line.
    const long n = e.current ? e.columns : 0;
    std::vector<double>& acc = s.accumulator;
    auto code = [&](long k) { return static_cast<unsigned long>(e.codes ? e.codes[k] : 0); };
    auto at = [](long k) { return static_cast<std::size_t>(k); };
    if (s.code == "Sum") {
        for (long k = 1; k < n; ++k) {
            acc[at(k)] += e.current[k];
            file << code(k) << "\t" << acc[at(k)] << "\n";
            acc[at(k)] = 0;
        }
    }
    if (IsSumTotal(s.code)) {
        // The current step is added before writing, and the sum is not cleared, so the total runs
        // on over all coupling intervals.
        for (long k = 1; k < n; ++k) {
            acc[at(k)] += e.current[k];
            file << code(k) << "\t" << acc[at(k)] << "\n";
        }
    } else if (s.code == "Mean") {
        // Example: two accumulated steps with 2 and 4 and a closing step with 6 give a sum of 12;
        // coupling.steps is 3 by then, so 4 is written. Clearing the sum starts the next interval.
        for (long k = 1; k < n; ++k) {
            acc[at(k)] += e.current[k];
            file << code(k) << "\t" << acc[at(k)] / coupling.steps << "\n";
            acc[at(k)] = 0;
        }
    } else {
        for (long k = 1; k < n; ++k) file << code(k) << "\t" << e.current[k] << "\n";
    }
    file.close();
    // Output is buffered, so a full disk may show up only when the file is closed; hence the check
    // after close and not just after opening.
    if (file.fail()) fail();
}

void defaultini::WriteCouplingOutput(long day, long month, long year, int endOfDay, int endOfMonth, int endOfYear) {
    // The closing step counts too, and this must come before any mean is formed: it makes the
    // divisor at least 1, even if no step was accumulated before.
    ++coupling.steps;
    for (CouplingWriteGrid& g : coupling.writes) {
        if (!g.source) continue;
        if (g.code == "Sum" || IsSumTotal(g.code)) {
            AddToCouplingGrid(g.accumulator, g.source);
            WriteGrid(g.file, g.accumulator);
            // Totals keep their accumulator and may write extra copies of the same values. A plain
            // "Sum" is cleared once written, so it covers one coupling interval.
            if (IsSumTotal(g.code)) {
                if (endOfDay && WantsDayCopy(g.code))
                    WriteGrid(EndOfDayCopyName(g.file, year, month, day), g.accumulator);
                if (endOfMonth && WantsMonthCopy(g.code))
                    WriteGrid(EndOfMonthCopyName(g.file, year, month), g.accumulator);
                if (endOfYear && WantsYearCopy(g.code)) WriteGrid(EndOfYearCopyName(g.file, year), g.accumulator);
            } else {
                ResetCouplingGrid(g.accumulator);
            }
        } else if (g.code == "Mean") {
            float** const zone = ZoneGridData();
            const float steps = static_cast<float>(coupling.steps);
            for (int r = 1; r <= nrows; ++r) {
                for (int c = 1; c <= ncols; ++c) {
                    // The division happens in the accumulator itself, which then holds means and
                    // no longer sums. It must therefore be reset after writing, before the next
                    // step is added.
                    g.accumulator[r][c] = (!zone || IsValidCell(zone[r][c], nodata))
                                              ? (g.accumulator[r][c] + g.source[r][c]) / steps
                                              : nodata;
                }
            }
            WriteGrid(g.file, g.accumulator);
            ResetCouplingGrid(g.accumulator);
        } else {
            // Codes that don't accumulate hand over the values of the current step only.
            WriteGrid(g.file, g.source);
        }
    }
    if (!coupling.statistics.empty()) {
        IgnoreInterrupts();
        for (CouplingStatistic& s : coupling.statistics) WriteCouplingStatistic(s);
        ArmInterruptHandler();
    }
    // Reset only here, because grids and statistics both divide by the same step count.
    coupling.steps = 0;
}

// ---- getters and release ----

bool defaultini::IsCouplingActive() { return coupling.switchValue == 1; }
std::string defaultini::GetSemaphoreFileName() { return coupling.semaphore; }
std::string defaultini::GetOutSemaphoreFileName() { return coupling.outSemaphore; }
std::string defaultini::GetOutSemaphoreContent() { return coupling.outContent; }
long defaultini::GetCouplingWaitInterval() { return coupling.waitInterval; }
char defaultini::GetCouplingMode() { return coupling.mode; }
int defaultini::GetExternalTimeStep() { return coupling.externalTimeStep; }

// Looks at the names read from the control file and not at linked targets, so it can be asked
// before LinkCouplingGrids has run. The comparison is exact, including case.
bool defaultini::HasExternalGWTable() {
    for (const CouplingReadGrid& g : coupling.reads)
        if (g.name == "GWTableExtern") return true;
    return false;
}

// Replaces the whole coupling state at once, which also drops the linked pointers. The section has
// to be read and linked again before further coupling calls are of use.
void defaultini::ReleaseCoupling() {
    // The accumulators are owned grids and go with the others.
    coupling = ExternalCoupling();
}

}  // namespace tamsel
