// Control-file preprocessor: "$set" symbols, "#" comments and "//" joins,
// written into the copy that every module reads instead of the control file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/pathnames.h"

namespace tamsel {
namespace {

// A line's text, after its comment is cut and its symbols are expanded,
// without the blank put before it and without its line end.
constexpr std::size_t kMaxText = 1200;
constexpr std::size_t kMaxSymbols = 999;
constexpr std::size_t kMaxSymbolText = 299;
const char* const kDashes = "\n-----------------------------------------------------------\n";

// Reads one line with its line end; a last line without one gets it, so a
// file with and without a final line end gives the same copy.
bool ReadLine(std::FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') return true;
    }
    if (line.empty()) return false;
    line.push_back('\n');
    return true;
}

bool EndsSymbolName(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The symbol name at text[pos] (a "$"): up to a blank, tab or line end, cut at "//".
std::string SymbolWordAt(const std::string& text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && !EndsSymbolName(text[end])) ++end;
    std::string word = text.substr(pos, end - pos);
    const std::size_t join = word.find("//");
    if (join != std::string::npos) word.resize(join);
    return word;
}

// Length of a work text without the blank put before it and its line end
// (a symbol's value has neither).
std::size_t TextLength(const std::string& text) {
    std::size_t n = text.size();
    if (n > 0 && text.back() == '\n') --n;
    if (n > 0 && text.front() == ' ') --n;
    return n;
}

// A symbol whose value names itself would be substituted for ever.
bool RefersToItself(const ControlFileSymbol& s) {
    for (std::size_t p = s.value.find('$'); p != std::string::npos; p = s.value.find('$', p + 1)) {
        if (SymbolWordAt(s.value, p) == s.name) return true;
    }
    return false;
}

// Whole text consumed by a floating-point read; the empty text counts as a number.
bool ReadsAsNumber(const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == '\0';
}

bool LooksLikeInfOrNan(const std::string& v) {
    for (const char* w : {"inf", "nan", "INF", "NAN", "Inf", "Nan"}) {
        if (v.find(w) != std::string::npos) return true;
    }
    return false;
}

// The first count blank-separated words; missing ones stay empty.
std::vector<std::string> Words(const std::string& text, std::size_t count) {
    std::vector<std::string> words(count);
    std::istringstream in(text);
    for (std::string& word : words) {
        if (!(in >> word)) break;
    }
    return words;
}

void RemoveJoins(std::string& text) {
    for (std::size_t p = text.find("//"); p != std::string::npos; p = text.find("//", p)) text.erase(p, 2);
}

}  // namespace

std::string defaultini::PreprocessedCopyName(const std::string& path) {
    // Without a directory the first character is never taken for an extension.
    const std::size_t skip = FileNameStart(path) == 0 ? 1 : 0;
    return ReplaceExtension(path, ".$$$", skip);
}

std::string& defaultini::SubstituteSymbols(std::string& text, int lineNumber,
                                           const std::vector<ControlFileSymbol>& symbols) {
    // The comment goes from its "#" on, together with the blanks before it;
    // the line end stays, so a pure comment line becomes a bare line end.
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos && hash > 0) {
        const bool lineEnd = !text.empty() && text.back() == '\n';
        std::size_t keep = hash;
        while (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t' || text[keep - 1] == '\r')) --keep;
        text.resize(keep);
        if (lineEnd) text.push_back('\n');
    }
    if (text.find("$set") != std::string::npos) return CheckLength(text, lineNumber);

    // Every substitution of a defined symbol removes one "$", so a line needs
    // at most this many; more means the expansion runs in a circle.
    std::size_t substitutions = 0;
    for (std::size_t pos = text.find('$'); pos != std::string::npos; pos = text.find('$')) {
        const std::string word = SymbolWordAt(text, pos);
        const ControlFileSymbol* found = nullptr;
        for (const ControlFileSymbol& s : symbols) {
            if (s.name == word) {
                found = &s;
                break;
            }
        }
        if (!found) {
            Out() << kDashes << "\npossible error in control file!\n\n"
                  << "undefied symbol at line " << lineNumber << ":\n"
                  << text << "\n"
                  << kDashes;
            throw 17;
        }
        if (RefersToItself(*found) || ++substitutions > kMaxText) {
            Out() << kDashes << "\npossible error in control file!\n\n"
                  << "symbol " << found->name << " refers to itself at line " << lineNumber << ":\n"
                  << text << "\n"
                  << kDashes;
            throw 17;
        }
        text.replace(pos, found->name.size(), found->value);
    }
    RemoveJoins(text);
    return CheckLength(text, lineNumber);
}

std::string& defaultini::CheckLength(std::string& text, int lineNumber) {
    if (TextLength(text) > kMaxText) {
        Out() << "error in control file, line " << lineNumber << " is longer than " << kMaxText << " characters\n";
        throw 17;
    }
    return text;
}

void defaultini::CompileSymbols(const std::string& inputPath, std::string& outputPath) {
    Out() << "compiling symbols in control file " << inputPath << "\n";
    outputPath = PreprocessedCopyName(inputPath);
    const std::string copyName = outputPath;

    FilePtr in(std::fopen(inputPath.c_str(), "r"));
    if (!in) {
        Out() << "error opening " << inputPath << "\n";
        throw 28;
    }
    // A directory opens like a file and reads as an empty one.
    std::error_code dirError;
    if (std::filesystem::is_directory(inputPath, dirError)) {
        Out() << "error opening " << inputPath << " (a directory, not a control file)\n";
        throw 28;
    }
    // A control file already named like a copy would be overwritten by its own copy.
    std::error_code ec;
    if (copyName == inputPath || std::filesystem::equivalent(copyName, inputPath, ec)) {
        Out() << "error opening " << copyName << " (the preprocessed copy would be the control file itself)\n";
        throw 28;
    }

    // Lines are read whole, whatever their length: a long comment goes with
    // its cut, and only the text that remains is held to the limit.
    auto readLine = [&](std::string& line, int) { return ReadLine(in.get(), line); };

    std::vector<ControlFileSymbol> symbols;
    std::string line, work;
    for (int lineNumber = 1; readLine(line, lineNumber); ++lineNumber) {
        if (line[0] == '#' || line.find("$set") == std::string::npos) continue;
        work = " " + line;
        const std::vector<std::string> words = Words(work, 4);
        if (symbols.size() >= kMaxSymbols) {
            Out() << "error in control file, more than " << kMaxSymbols << " symbols defined (line "
                  << lineNumber << ")\n";
            throw 17;
        }
        symbols.push_back(ControlFileSymbol{words[1], words[3]});
        ControlFileSymbol& added = symbols.back();
        if (added.name.size() > kMaxSymbolText) {
            Out() << "error in control file, symbol name at line " << lineNumber << " is longer than "
                  << kMaxSymbolText << " characters\n";
            throw 17;
        }
        std::string value = added.value;
        SubstituteSymbols(value, lineNumber, symbols);
        if (value.size() > kMaxSymbolText) {
            Out() << "error in control file, value of symbol " << added.name << " at line " << lineNumber
                  << " is longer than " << kMaxSymbolText << " characters\n";
            throw 17;
        }
        added.value = value;

        if (!LooksLikeInfOrNan(value) && !ReadsAsNumber(value)) {
            for (std::size_t j = 0; j + 1 < symbols.size(); ++j) {
                if (symbols[j].value != value) continue;
                Out() << "\n------------------------ WARNING --------------------------\n"
                      << "\npossible error in control file!\n\n"
                      << "content of symbol " << symbols[j].name << " is the same as symbol " << added.name
                      << ", \n (what is: " << value << ").\n"
                      << "this may leed to collusions!\n"
                      << "\n-----------------------------------------------------------\n";
            }
        }
    }

    if (std::fseek(in.get(), 0, SEEK_SET) != 0) {
        Out() << "error rewinding " << inputPath << "\n";
        throw 28;
    }
    FilePtr out(std::fopen(copyName.c_str(), "w"));
    if (!out) {
        Out() << "error opening " << copyName << "\n";
        throw 28;
    }
    for (int lineNumber = 1; readLine(line, lineNumber); ++lineNumber) {
        work = " " + line;
        SubstituteSymbols(work, lineNumber, symbols);
        // A definition at the start of a line, and a line that held only a
        // comment, leave nothing in the copy.
        if (work.size() > 1 && work[1] != '$') std::fwrite(work.data() + 1, 1, work.size() - 1, out.get());
    }

    if (std::fclose(in.release()) != 0) {
        Out() << "error closing " << inputPath << "\n";
        throw 11;
    }
    const bool writeFailed = std::ferror(out.get()) != 0;
    if (std::fclose(out.release()) != 0 || writeFailed) {
        Out() << "error closing " << copyName << "\n";
        throw 11;
    }
}

}  // namespace tamsel
