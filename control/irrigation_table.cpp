// The irrigation table of the settings object: "[irrigation]" switch,
// "[irrigation_table]" types, and the expansion of the text schemes.
#include <cstdio>

#include "control/defaultini.h"

namespace tamsel {

namespace {

// Each scheme text begins with these 13 characters, so its first date is scanned from index 14,
// just behind the keyword and one separator.
const std::string kStart = "starting from";

// The numbers of format read from pos on; false when they are not all there.
template <class... T>
bool ScanAt(const std::string& text, std::size_t pos, const char* format, T*... targets) {
    // Callers add fixed offsets to a keyword's position, which can point past a text that ends at
    // the keyword. A pos equal to the size is still allowed: it reaches the terminating null, and
    // the scan then finds nothing.
    if (pos > text.size()) return false;
    // The count must match exactly. At the end of the text sscanf gives EOF, which is negative and
    // so also counts as a failure. Targets converted before the failure have already been
    // overwritten.
    return std::sscanf(text.c_str() + pos, format, targets...) == static_cast<int>(sizeof...(T));
}

// The text from pos on; empty past its end.
std::string From(const std::string& text, std::size_t pos) {
    // substr throws for a pos beyond the size, and with2 + 5 is one beyond it when the text ends
    // in "with".
    return pos < text.size() ? text.substr(pos) : std::string();
}

}  // namespace

// Ends in a throw on every call. The number shown is the position in the table, as passed down by
// ReadIrrigationTable, not the code read from the file.
void defaultini::IrrigationSchemeError(int entry) {
    Out() << "irrigation description for irrigation type " << entry << " is wrong \n"
          << "there are 2 possibilities:\n"
             "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
             "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
             " where MM and DD are Month and day, XX is the first irrigation amount \n"
             " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
             " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
             " and AA is a repeat counter (only in the secound format).\n"
             " The model recognises both formats by the different formats by analysing the\n"
             " key-words \"starting from\", \"to\" and \"times\"\n"
             " note: there may be defined multiple irrigation schemes in one row,\n"
             " but they have to be of the same type (1. or 2.) \n"
             " and they have to be seperated by a semicolon (;)\n";
    throw 29;
}

// Fills a local table and moves it into irrigationTable only after the last entry was read, so a
// throw on the way leaves the former table in place. The same holds when the mode is below 2 or
// the switch is 0.
void defaultini::ReadIrrigationTable(int modeArg) {
    if (modeArg < 2) return;
    std::FILE* f = controlFile.get();
    FindSection("[irrigation]", true);
    int value = 0;
    // The switch keeps its former value when no number follows the section name.
    if (std::fscanf(f, "%d", &value) == 1) irrigationSwitch = value;
    if (irrigationSwitch == 0) return;

    FindSection("[irrigation_table]", true);
    int n = 0;
    // An unreadable count is taken as zero types, which gives a table holding entry 0 alone.
    if (std::fscanf(f, "%d", &n) != 1) n = 0;
    if (n < 0) {
        Out() << "[irrigation_table]: the number of irrigation types must not be negative (read: " << n << ")\n";
        throw 29;
    }
    std::vector<irrigation_entry> table(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) table[static_cast<std::size_t>(i)].code = i;
    table[0].code = n;

    for (int i = 1; i <= n; ++i) {
        irrigation_entry& e = table[static_cast<std::size_t>(i)];
        std::size_t nameLength = 0;
        // The && chain runs left to right, so the file position moves over code, name and the four
        // numbers in that order, and a failed step keeps the later ones from reading.
        const bool read = std::fscanf(f, "%d", &e.code) == 1 && ReadWord(f, e.name, 49, &nameLength) == 1 &&
                          std::fscanf(f, "%d%d%lf%lf", &e.method, &e.origin, &e.psi_dry, &e.psi_wet) == 4;
        if (!read) {
            Out() << "for irrigation code " << i
                  << ": code, name, method, origin, psi_dry, psi_wet\ncould not be read correctly\n";
            throw 29;
        }
        if (nameLength > 49) {
            Out() << "for irrigation code " << i << ": the name " << e.name << "... is longer than 49 characters\n";
            throw 29;
        }
        if (e.method == 1) {
            if (std::fscanf(f, "%d", &e.tabcnt) != 1) {
                Out() << "for irrigation code " << i << ": tabcnt could not be read correctly\n";
                throw 29;
            }
            if (e.tabcnt < 0) {
                Out() << "for irrigation code " << i << ": tabcnt must not be negative (read: " << e.tabcnt << ")\n";
                throw 29;
            }
            // Events count from 1 and slot 0 stays unused: a tabcnt of 3 needs 4 slots, and a
            // tabcnt of 0 still leaves one.
            const std::size_t size = static_cast<std::size_t>(e.tabcnt) + 1;
            e.month.assign(size, 0);
            e.day.assign(size, 0);
            e.amount.assign(size, 0);
            for (std::size_t j = 1; j < size; ++j) {
                if (std::fscanf(f, "%ld%ld%lf", &e.month[j], &e.day[j], &e.amount[j]) != 3) {
                    Out() << "for irrigation code " << i << " month[" << j << "] or day[" << j << "] or amount[" << j
                          << "] could not be read\n";
                    throw 29;
                }
            }
        } else if (e.method == 2) {
            // The schemes are free text behind psi_wet. They are taken as one string because a row
            // may hold several of them.
            std::string schemes;
            ReadRestOfLine(f, &schemes, std::string::npos);
            ExpandIrrigationSchemes(schemes, i, e);
        } else {
            e.tabcnt = 0;
        }
    }
    irrigationTable = std::move(table);
}

// Cuts the line at each "starting from" and turns every piece into dated events. Numbering runs on
// from scheme to scheme in the order of the text, without sorting by date. The semicolon is never
// looked for; the keyword alone separates the schemes.
void defaultini::ExpandIrrigationSchemes(const std::string& line, int entry, irrigation_entry& e) {
    // Never goes on past a scheme error, whatever an override does.
    auto fail = [&] {
        IrrigationSchemeError(entry);
        throw 29;
    };
    std::size_t start = line.find(kStart);
    if (start == std::string::npos) fail();
    e.month.assign(2, 0);
    e.day.assign(2, 0);
    e.amount.assign(2, 0);
    int last = 0;
    auto append = [&](long month, long day, double amount) {
        // The size of month stands for all three lists, so they must always be resized together.
        // Growth doubles: event 2 brings 4 slots, event 4 brings 8. The surplus is cut off at the
        // end.
        const std::size_t k = static_cast<std::size_t>(++last);
        if (k >= e.month.size()) {
            e.month.resize(2 * k);
            e.day.resize(2 * k);
            e.amount.resize(2 * k);
        }
        e.month[k] = month;
        e.day[k] = day;
        e.amount[k] = amount;
    };
    // Month 1..12 first, then the day within that month (February 28).
    auto limitDate = [&](int month, int day, long& m, long& d) {
        // The month has to be limited first because it then serves as the index into monthLengths.
        // An input of 14 0 becomes month 12, day 1.
        m = month < 1 ? 1 : (month > 12 ? 12 : month);
        const int length = monthLengths[m];
        d = day < 1 ? 1 : (day > length ? length : day);
    };
    auto refuseInterval = [&](const char* what, long value) {
        Out() << "for irrigation code " << entry << ": " << what << " of an irrigation scheme must be at least 1 (read: "
              << value << ")\n";
        fail();
    };

    while (start != std::string::npos) {
        // Each scheme is read from its own text only, so a scheme that lacks
        // a keyword never borrows it from the next one.
        const std::size_t next = line.find(kStart, start + kStart.size());
        const std::string scheme = line.substr(start, next == std::string::npos ? std::string::npos : next - start);
        start = next;

        if (scheme.find("to") == std::string::npos && scheme.find("times") == std::string::npos)
            fail();
        int month = 0, day = 0;
        if (!ScanAt(scheme, kStart.size() + 1, "%d%d", &month, &day)) fail();
        long startMonth = 0, startDay = 0;
        limitDate(month, day, startMonth, startDay);
        const std::size_t with = scheme.find("with");
        if (with == std::string::npos) fail();
        std::string text = scheme.substr(with);
        double first = 0;
        if (!ScanAt(text, 5, "%lf", &first)) fail();
        // Remembers where this scheme's events begin, so that the interpolation below leaves the
        // events of earlier schemes alone.
        const int firstIndex = last + 1;

        // "to" is tested before "times", so a text with both after "with" is read as the first
        // format.
        if (text.find("to") != std::string::npos) {
            text = text.substr(text.find("to"));
            if (!ScanAt(text, 3, "%d%d", &month, &day)) fail();
            long endMonth = 0, endDay = 0;
            limitDate(month, day, endMonth, endDay);
            const std::size_t with2 = text.find("with");
            if (with2 == std::string::npos) fail();
            // Cutting the text behind the second "with" makes the scan start at the last amount
            // and the search for "every" start after it.
            text = From(text, with2 + 5);
            double lastAmount = 0;
            if (!ScanAt(text, 0, "%lf", &lastAmount)) fail();
            const std::size_t every = text.find("every");
            if (every == std::string::npos) fail();
            long interval = 0;
            if (!ScanAt(text, every + 6, "%ld", &interval)) fail();
            // An interval of 0 would append the same date for ever in the loop below.
            if (interval < 1) refuseInterval("the interval ZZ", interval);

            append(startMonth, startDay, first);
            // A start later in the same month than the end, such as 5 20 to 5 10, gives the start
            // event alone instead of a run through the whole year.
            if (!(startMonth == endMonth && startDay > endDay)) {
                for (;;) {
                    long m = e.month[static_cast<std::size_t>(last)];
                    long d = e.day[static_cast<std::size_t>(last)] + interval;
                    if (m == endMonth && d > endDay) break;
                    // The month step is repeated until the day fits; entering
                    // the end month past its end day ends the scheme.
                    bool passedEnd = false;
                    // With the end at 6 10, an event on 5 28 and an interval of 7, day 35 of May
                    // becomes 6 4 and is kept. The next step gives 6 11, which lies past the end.
                    while (d > monthLengths[m] && !passedEnd) {
                        d -= monthLengths[m];
                        m = m % 12 + 1;
                        passedEnd = m == endMonth && d > endDay;
                    }
                    if (passedEnd) break;
                    // The amount is only a placeholder until the interpolation below replaces it.
                    append(m, d, first);
                }
            }
            const double span = last - firstIndex;
            for (int k = firstIndex; k <= last; ++k) {
                // Amounts are spread by event number, not by days: from 2 to 6 over five events,
                // the third gets 2/4 * 6 + 2/4 * 2 = 4. Taking lastAmount directly for the last
                // event also avoids 0/0 when the scheme has a single event, where span is 0.
                e.amount[static_cast<std::size_t>(k)] =
                    k == last ? lastAmount
                              : (k - firstIndex) / span * lastAmount + (last - k) / span * first;
            }
        } else if (text.find("times") != std::string::npos) {
            const std::size_t mm = text.find("mm");
            if (mm == std::string::npos) fail();
            int repeats = 0;
            if (!ScanAt(text, mm + 3, "%d", &repeats)) fail();
            const std::size_t every = text.find("every");
            if (every == std::string::npos) fail();
            long interval = 0;
            if (!ScanAt(text, every + 6, "%ld", &interval)) fail();
            if (repeats < 1) refuseInterval("the repeat count AA", repeats);
            if (interval < 1) refuseInterval("the interval ZZ", interval);

            // The start date counts as the first repeat, so the loop begins at 2 and a repeat
            // count of 1 gives one event.
            append(startMonth, startDay, first);
            for (int r = 2; r <= repeats; ++r) {
                long m = e.month[static_cast<std::size_t>(last)];
                long d = e.day[static_cast<std::size_t>(last)] + interval;
                // A whole year of month steps comes back to the same month.
                if (d > 365) d = (d - 1) % 365 + 1;
                while (d > monthLengths[m]) {
                    d -= monthLengths[m];
                    m = m % 12 + 1;
                }
                append(m, d, first);
            }
        } else {
            // Reached when the keyword stands only before "with": the first test looked at the
            // whole scheme, this one only at the text from "with" on.
            Out() << "none of the keywords \"to\" or \"times\" could be found!\n";
            fail();
        }
    }
    // Trimming to last + 1 drops the slots left over from doubling, so that the lists end at index
    // tabcnt.
    e.tabcnt = last;
    const std::size_t size = static_cast<std::size_t>(last) + 1;
    e.month.resize(size);
    e.day.resize(size);
    e.amount.resize(size);
}

}  // namespace tamsel
