/*
 * Reads a control file by position: a caller opens it with OpenControlFile, moves to a header with
 * FindSection, then takes values one after another with ReadParameter or ReadParameterPair. Each
 * successful read also takes the text left on its line into the caller's string or workBuffer2,
 * but leaves the newline in the stream for the next read to skip as whitespace. Failures print to
 * Out() and throw an int code, 17 for control file errors, so the reading functions do not return
 * on bad input. Small string helpers, the log file, the end date and linear interpolation complete
 * the base class.
 */
#include "framework/modelobject.h"

#include <cctype>
#include <ctime>
#include <iostream>

namespace tamsel {

int ReadWord(std::FILE* f, std::string& word, std::size_t maxStored, std::size_t* fullLength) {
    word.clear();
    if (fullLength) *fullLength = 0;
    if (!f) return -1;
    int c = std::getc(f);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c))) c = std::getc(f);
    if (c == EOF) return -1;
    std::size_t n = 0;
    while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
        // Characters past maxStored are still consumed and counted, so the stream ends up behind
        // the word either way: with maxStored 3, "abcdef" stores "abc" and reports length 6.
        // Callers detect an overlong word by comparing that length with their limit.
        if (n < maxStored) word.push_back(static_cast<char>(c));
        ++n;
        c = std::getc(f);
    }
    // The delimiter must go back: when it is the newline, a following ReadRestOfLine has to stop
    // on this line instead of swallowing the next one.
    if (c != EOF) std::ungetc(c, f);
    if (fullLength) *fullLength = n;
    return 1;
}

void ReadRestOfLine(std::FILE* f, std::string* into, std::size_t maxChars) {
    if (into) into->clear();
    if (!f) return;
    for (std::size_t n = 0; n < maxChars; ++n) {
        int c = std::getc(f);
        if (c == EOF) return;
        if (c == '\n') {
            // Because the newline stays unread, a second call straight after this one yields an
            // empty string; only a read that skips whitespace moves on to the next line.
            std::ungetc(c, f);
            return;
        }
        if (into) into->push_back(static_cast<char>(c));
    }
}

std::string& StrSubstr(std::string& text, int start, int count) {
    if (start >= 0 && count >= 0) {
        const std::size_t s = static_cast<std::size_t>(start);
        // With text "abcdef", start 1 and count 2 the result is "bcd". A start at or past the end
        // gives an empty string, tested first because substr throws for a start beyond the size.
        text = s < text.size() ? text.substr(s, static_cast<std::size_t>(count) + 1) : std::string();
    }
    return text;
}

int StrPos(const std::string& text, const std::string& pattern) {
    const std::size_t pos = text.find(pattern);
    return pos == std::string::npos ? 0 : static_cast<int>(pos);
}

modelobject::modelobject(std::ostream* out, const std::string& path)
    : memory_handling(out), controlFilePath(path) {}

bool modelobject::OpenControlFile() {
    controlFile.reset(std::fopen(controlFilePath.c_str(), "r"));
    return controlFile != nullptr;
}

void modelobject::WriteLogEntry(const std::string& text) {
    // Opened for appending on each call; when that fails the entry is dropped without an error, so
    // logging cannot stop a run.
    FilePtr log(std::fopen("modell.log", "a"));
    if (!log) return;
    std::time_t now = std::time(nullptr);
    std::fprintf(log.get(), "%s: %s\n", std::ctime(&now), text.c_str());
}

void modelobject::SetEndDate(long year, long month, long day, long hour) {
    endYear = year;
    endMonth = month;
    endDay = day;
    endHour = hour;
    // The key is computed once here because AtRunEnd compares it with the key of the current date;
    // changing the end fields without it would leave the run end where it was.
    endKey = GetDateKey(year, month, day, hour);
}

void modelobject::ControlFileError(const std::string& text1, const std::string& text2) {
    Out() << "error in control file, " << text1 << text2 << "not found!\n";
    throw 17;
}

void modelobject::WriteError(const std::string& fileName, int code) {
    Out() << "write error " << fileName << " ! (" << code << ")\n";
    throw code;
}

void modelobject::ReadError(const std::string& fileName, int code) {
    Out() << "read error " << fileName << " ! (" << code << ")\n";
    throw code;
}

void modelobject::ReadFailure(std::FILE* f, int result, const char* format, const void* target,
                              const char* description, const std::string& line) {
    std::ostream& o = Out();
    o << "--> In .\n";
    o << " Status of read statement: " << result << "\n";
    o << "     Format of input read: " << format << "\n";
    o << "                   string: ";
    if (!line.empty()) o << line[0];
    o << "\n";
    o << "                     &val: " << target << " or direct as var: " << target << "\n";
    o << "\n";
    std::string next;
    // After a failed conversion the offending text is still in the stream, so this picks up the
    // word that stopped the read. With a null file the word stays empty.
    ReadWord(f, next);
    o << "  Next line in Tamsel control file: " << next << "\n\n\n";
    ControlFileError(description, objectName_);
    throw 17;  // an override that returns must not let the read go on
}

// The format has to match T exactly, since fscanf writes through the pointer unchecked. A null
// file is treated like end of file, and any result other than one converted value ends in
// ReadFailure, so the return value is 1 whenever there is one.
template <class T>
int modelobject::ReadNumber(std::FILE* f, const char* format, T* target, const char* description,
                            std::string* line) {
    std::string& buf = line ? *line : workBuffer2;
    const int r = f ? std::fscanf(f, format, target) : -1;
    if (r != 1) ReadFailure(f, r, format, target, description, buf);
    ReadRestOfLine(f, &buf);
    return 1;
}

int modelobject::ReadParameter(std::FILE* f, const char* format, int* target, const char* description,
                               std::string* line) {
    return ReadNumber(f, format, target, description, line);
}
int modelobject::ReadParameter(std::FILE* f, const char* format, long* target, const char* description,
                               std::string* line) {
    return ReadNumber(f, format, target, description, line);
}
int modelobject::ReadParameter(std::FILE* f, const char* format, float* target, const char* description,
                               std::string* line) {
    return ReadNumber(f, format, target, description, line);
}
int modelobject::ReadParameter(std::FILE* f, const char* format, double* target, const char* description,
                               std::string* line) {
    return ReadNumber(f, format, target, description, line);
}

int modelobject::ReadParameter(std::FILE* f, const char* format, std::string* target, const char* description,
                               std::string* line, std::size_t maxLength) {
    std::string& buf = line ? *line : workBuffer2;
    std::size_t full = 0;
    std::string word;
    const int r = ReadWord(f, word, maxLength, &full);
    if (r != 1) ReadFailure(f, r, format, target, description, buf);
    // The limit is tested on the real length before *target is assigned, so a refused word leaves
    // the caller's string unchanged instead of handing over a cut one.
    if (full > maxLength) {
        Out() << "value of " << full << " characters is longer than " << maxLength << " characters: "
              << description << objectName_ << "\n";
        ControlFileError(description, objectName_);
    }
    *target = word;
    ReadRestOfLine(f, &buf);
    return 1;
}

template <class T>
int modelobject::ReadPair(std::FILE* f, const char* format, T* t1, T* t2, const char* description,
                          std::string* line) {
    std::string& buf = line ? *line : workBuffer2;
    const int r = f ? std::fscanf(f, format, t1, t2) : -1;
    // Both values must convert; if only the first does, *t1 has already been overwritten when the
    // error is thrown.
    if (r != 2) ControlFileError(description, objectName_);
    ReadRestOfLine(f, &buf);
    return 2;
}

int modelobject::ReadParameterPair(std::FILE* f, const char* format, float* t1, float* t2,
                                   const char* description, std::string* line) {
    return ReadPair(f, format, t1, t2, description, line);
}
int modelobject::ReadParameterPair(std::FILE* f, const char* format, int* t1, int* t2, const char* description,
                                   std::string* line) {
    return ReadPair(f, format, t1, t2, description, line);
}
int modelobject::ReadParameterPair(std::FILE* f, const char* format, double* t1, double* t2,
                                   const char* description, std::string* line) {
    return ReadPair(f, format, t1, t2, description, line);
}

int modelobject::ReadParameterPair(std::FILE* f, const char*, std::string* word, int* number,
                                   const char* description, std::string* line, std::size_t maxLength) {
    std::string& buf = line ? *line : workBuffer2;
    std::size_t full = 0;
    // ReadWord comes first and returns -1 for a null file, which keeps fscanf from being called
    // with one. The format argument is ignored: the number is always read with "%d".
    if (ReadWord(f, *word, maxLength, &full) != 1 || std::fscanf(f, "%d", number) != 1)
        ControlFileError(description, objectName_);
    if (full > maxLength) {
        Out() << "value of " << full << " characters is longer than " << maxLength << " characters: "
              << description << objectName_ << "\n";
        ControlFileError(description, objectName_);
    }
    ReadRestOfLine(f, &buf);
    return 2;
}

// Scans from the start of the file each time, so sections may be requested in any order. Only the
// first word of a line is compared with the header; on success the stream stands at the end of the
// header line, ready for the section's first value.
bool modelobject::FindSection(const std::string& header, bool reportAtEnd) {
    std::FILE* f = controlFile.get();
    if (f) {
        std::rewind(f);
        std::string word;
        int r = 1;
        while (word != header && !std::feof(f) && r > 0) {
            r = ReadWord(f, word);
            ReadRestOfLine(f, nullptr);
        }
        if (!std::feof(f)) return true;
    }
    // ControlFileError throws, so false is returned only to callers that passed reportAtEnd as
    // false and can do without the section.
    if (reportAtEnd) ControlFileError(header, "(EOF)");
    return false;
}

double modelobject::LinearInterpolation(double x1, double y1, double x2, double y2, double x) {
    // Equal abscissas would divide by zero, so the first value is returned. Otherwise the two
    // ordinates are weighted by distance: from (0, 10) to (10, 20), x = 4 gives 6 + 8 = 14. An x
    // outside the interval extrapolates.
    if (x2 == x1) return y1;
    return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

void modelobject::FreeMemory() {
    objectName_.clear();
    controlFilePath.clear();
    workBuffer1.clear();
    workBuffer2.clear();
}

}  // namespace tamsel
