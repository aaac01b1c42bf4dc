/*
 * Builds the tracer table from the control file while the object is constructed. The constructor
 * runs ReadTracerTable, which reads the tracer count and then one line per tracer, and
 * ReadTracerLine picks the values out of a line by key word, so the keys may stand in any order
 * after the name. Faults travel as thrown integer codes, which the constructor turns into *error.
 * The table is filled in a local vector and handed to the member after the file has been closed,
 * so a fault leaves no half-read table behind.
 */
#include "control/tracerini.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/fileptr.h"

namespace tamsel {

namespace {

// isspace needs a value in the range of unsigned char; without the cast a negative char, such as
// an umlaut where char is signed, would be undefined behaviour.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Keys are whole words: a key inside another word or inside a path
// ("out/gwini/x") is not the key.
bool StartsWord(const std::string& line, std::size_t pos) { return pos == 0 || IsBlank(line[pos - 1]); }

// Position of word as a blank-delimited word of line, npos when absent.
std::size_t FindWord(const std::string& line, const std::string& word) {
    // The blank test on both sides keeps opposite flags apart: "radioactive" is found inside
    // "non_radioactive" at position 4, but the "_" before it rejects the hit and the search goes
    // on one character later.
    for (std::size_t p = line.find(word); p != std::string::npos; p = line.find(word, p + 1)) {
        const std::size_t end = p + word.size();
        if (StartsWord(line, p) && (end == line.size() || IsBlank(line[end]))) return p;
    }
    return std::string::npos;
}

// Position just after the "=" of "key =" (blanks allowed before "="),
// npos when the key never stands as a word followed by "=".
std::size_t FindValuedKey(const std::string& line, const std::string& key) {
    // A rejected hit does not end the search. In "out/gwini/x gwini = 0.5" the first hit follows a
    // "/" and is skipped, and the second one gives the position after its "=".
    for (std::size_t p = line.find(key); p != std::string::npos; p = line.find(key, p + 1)) {
        if (!StartsWord(line, p)) continue;
        std::size_t q = p + key.size();
        while (q < line.size() && IsBlank(line[q])) ++q;
        // The result may equal line.size() when "=" ends the line; the scan functions then see an
        // empty rest and report failure.
        if (q < line.size() && line[q] == '=') return q + 1;
    }
    return std::string::npos;
}

// On success pos moves behind the number, so the caller can go on to read a unit: after "= 12.3 d"
// it stands on the blank before "d". On failure pos stays where it was.
bool ScanDouble(const std::string& line, std::size_t& pos, double& value) {
    const char* begin = line.c_str() + pos;
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    pos += static_cast<std::size_t>(end - begin);
    return true;
}

bool ScanInt(const std::string& line, std::size_t pos, int& value) {
    const char* begin = line.c_str() + pos;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    // The INT bounds matter where long is wider than int: 3000000000 fits a 64-bit long without
    // ERANGE but not an int.
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// The next blank-delimited word from pos, empty when the line ends first.
std::string ScanWord(const std::string& line, std::size_t pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    std::size_t end = pos;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    return line.substr(pos, end - pos);
}

// The first up to three characters of the line's first word, filled up with
// "_", in lower case.
std::string ShortName(const std::string& line) {
    // "Nitrate" and "nitrite" both give "nit", "Cl" gives "cl_" and an empty line gives "___".
    std::string name = ScanWord(line, 0).substr(0, 3);
    name.resize(3, '_');
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int* error, std::ostream* out, const std::string& controlFile)
    : modelobject(out, controlFile) {
    *error = 0;
    // No exception from the reading leaves the constructor. Integer codes are passed on as they
    // are, and anything else, such as a failed allocation, becomes 103.
    try {
        objectName_ = "tracer_ini";
        ReadTracerTable();
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
    // A fault can be thrown while the control file is still open, so it is closed here.
    if (*error != 0) {
        CloseControlFile();
        count = 0;
        table.clear();
    }
}

// Pointers obtained from GetTracerTable are invalid afterwards; with count at 0 a new call returns
// nullptr.
void tracer_ini_class::FreeMemory() {
    table.clear();
    table.shrink_to_fit();
    count = 0;
    modelobject::FreeMemory();
}

void tracer_ini_class::ReadTracerTable() {
    if (!OpenControlFile()) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 28;
    }
    std::FILE* f = controlFile.get();
    FindSection("[substance_transport]", true);
    int n = 0;
    ReadParameter(f, "%i", &n, " number of tracers in ");
    // Checked before the vector is sized, so a mistyped huge count does not lead to a huge
    // allocation.
    if (n > kMaxTracers) {
        Out() << "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)\n";
        throw 58;
    }
    std::vector<tracer_info> read;
    if (n > 0) {
        // One element more than tracers, so that tracer j sits at index j: 3 tracers need 4
        // elements.
        read.resize(static_cast<std::size_t>(n) + 1);
        std::string line;
        ReadWholeLine(f, line);  // what is left of the count's line
        for (int j = 1; j <= n; ++j) {
            Out() << "reading parameters for tracer " << j << " ...";
            if (!ReadWholeLine(f, line)) {
                Out() << "\nerror reading parameters for tracer " << j
                      << ":\nthe control file ends before the line of this tracer (may be, the number of tracers ("
                      << n << ") is wrong?)\n";
                throw 56;
            }
            // The name is checked before the keys, so a line that repeats a
            // name reports that first whatever else is wrong with it.
            const std::string name = ShortName(line);
            // Comparing with the earlier tracers is enough, because each pair is met when its
            // later line is read.
            for (int k = 1; k < j; ++k) {
                const std::string& other = read[static_cast<std::size_t>(k)].short_name;
                if (name == other) {
                    Out() << "\n\n----------- ERROR in substance_transport ---------\n\nsubstance #" << j
                          << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) in its name ("
                          << name << " <-> " << other
                          << ")\n\n--------------------------------------------------\n";
                    throw 59;
                }
            }
            // Stored before the next line is read, since the name check of later tracers looks at
            // this entry.
            read[static_cast<std::size_t>(j)] = ReadTracerLine(line, j, n);
            Out() << "done.\n";
        }
    }
    // release() takes the file away from its owner first, so it is not closed a second time, even
    // when fclose fails and the code below throws.
    if (std::fclose(controlFile.release()) != 0) {
        Out() << "error closing " << controlFilePath << "\n";
        throw 11;
    }
    // A negative number skips the reading like 0 does, and is stored as 0 to match the empty
    // table.
    count = n > 0 ? n : 0;
    table = std::move(read);
}

// The first fault prints its message and throws 56, dropping the partly filled entry. j and n
// serve the messages alone.
tracer_info tracer_ini_class::ReadTracerLine(const std::string& line, int j, int n) {
    tracer_info t;
    std::ostream& o = Out();

    t.short_name = ShortName(line);

    auto needFlag = [&](const char* yes, const char* no) {
        // The "non_" word wins when both words stand in the line.
        const bool hasNo = FindWord(line, no) != std::string::npos;
        if (!hasNo && FindWord(line, yes) == std::string::npos) {
            o << "\nerror reading parameters for tracer " << j << ":\n need a key word \"" << yes << "\" or \"" << no
              << "\"\n(may be, the number of tracers (" << n << ") is wrong?\n";
            throw 56;
        }
        return hasNo ? 0 : 1;
    };
    // Position of the value of key; a key without "=" and a missing key have
    // their own messages.
    auto valueOf = [&](const char* key) {
        const std::size_t pos = FindValuedKey(line, key);
        if (pos != std::string::npos) return pos;
        if (FindWord(line, key) != std::string::npos) {
            o << "\nerror reading " << key << " for tracer " << j << ": no \"" << key << " =\" found!\n";
        } else {
            o << "\nerror reading parameters for tracer " << j << ":\nneed a key word \"" << key << " = xxxx\"\n";
        }
        throw 56;
    };

    t.radioactive = needFlag("radioactive", "non_radioactive");
    if (t.radioactive == 0) {
        // The half_time key is not looked at for such a tracer and may be missing from its line.
        t.half_time = -9999;
    } else {
        if (FindValuedKey(line, "half_time") == std::string::npos && FindWord(line, "half_time") == std::string::npos) {
            o << "\n error in tracer_info_table tracer " << j << ": need a \"half_time = xxxx d\" sequence!\n";
            throw 56;
        }
        std::size_t pos = valueOf("half_time");
        // In "half_time = 4500 d" the number moves pos behind 4500 and the next word is the unit
        // "d". A missing number and a missing unit both leave unit empty and share one message.
        const bool number = ScanDouble(line, pos, t.half_time);
        const std::string unit = number ? ScanWord(line, pos) : std::string();
        if (unit.empty()) {
            o << "\nerror reading half_time for tracer " << j << "\n";
            throw 56;
        }
        if (unit != "d") {
            o << "\nerror reading half_time for tracer " << j << ": no \"d\" for measure found!\n";
            throw 56;
        }
        // Written as a negation so that NaN, which strtod returns for the text "nan", is rejected
        // too; a test for <= 0 would let it pass.
        if (!(t.half_time > 0)) {
            o << "\n error in half_time for tracer " << j << ": must be greater than 0!\n";
            throw 56;
        }
    }

    t.evaporating = needFlag("evaporating", "non_evaporating");

    std::size_t pos = valueOf("min_conc");
    if (!ScanDouble(line, pos, t.min_conc)) {
        o << "\nerror reading min_conc for tracer " << j << "\n";
        throw 56;
    }

    pos = valueOf("max_conc");
    if (!ScanDouble(line, pos, t.max_conc)) {
        o << "\nerror reading max_conc for tracer " << j << "\n";
        throw 56;
    }
    // The default applies when nothing follows the number on the line; otherwise the next word is
    // taken as the unit and must be one of the four spellings below.
    std::string unit = ScanWord(line, pos);
    if (unit.empty()) unit = "kg/kg";
    if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
        o << "\nerror reading max_conc for tracer " << j
          << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " << unit << "\n";
        throw 56;
    }

    const std::pair<const char*, double*> initial[] = {{"soilini", &t.soilini}, {"gwini", &t.gwini}};
    for (auto [key, target] : initial) {
        pos = valueOf(key);
        if (!ScanDouble(line, pos, *target)) {
            o << "\nerror reading " << key << " for tracer " << j << "!\n";
            throw 56;
        }
    }

    // "statcode =" and the keys after it are one text with their "=".
    auto keyedValue = [&](const char* key) {
        const std::size_t p = FindValuedKey(line, key);
        if (p == std::string::npos) {
            o << "\nerror reading " << key << " for tracer " << j << ":\nneed a key word \"" << key
              << " = xxxx\"\n";
            throw 56;
        }
        return p;
    };
    const std::pair<const char*, int*> codes[] = {{"statcode", &t.statcode}, {"gridcode", &t.gridcode}};
    for (auto [key, target] : codes) {
        if (!ScanInt(line, keyedValue(key), *target)) {
            o << "\nerror reading " << key << " for tracer " << j << "!\n";
            throw 56;
        }
    }
    // These values are single words, so a path ends at its first blank: "path = my out" gives
    // "my".
    const std::pair<const char*, std::string*> words[] = {
        {"path", &t.path}, {"statext", &t.statext}, {"gridext", &t.gridext}};
    for (auto [key, target] : words) {
        *target = ScanWord(line, keyedValue(key));
        if (target->empty()) {
            o << "\nerror reading " << key << " for tracer " << j << "!\n";
            throw 56;
        }
        if (target->size() > 299) {
            o << "\nerror reading " << key << " for tracer " << j << ": the word is longer than 299 characters\n";
            throw 56;
        }
    }
    return t;
}

}  // namespace tamsel
