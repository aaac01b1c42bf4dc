#pragma once
// Table sections of the control file ("[landuse_table]", "[multilayer_landuse]",
// "[soil_table]"): the entry count, the collection of one entry (one line or
// a block up to "}"), and the reading of named values inside a block.
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel {

// Splits text at any of the delimiter characters and appends the tokens;
// returns the number of tokens the list holds afterwards. A double quote
// that is not a delimiter opens a token running to the next unescaped
// double quote (included); an unclosed quote runs to the end of the text.
// Empty tokens between adjacent delimiters are kept only with keepEmpty.
int Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
             bool keepEmpty = false);

// First occurrence of key in text at or after from whose neighbours are no
// letter, digit or "_"; npos when there is none.
std::size_t FindWholeWord(const std::string& text, const std::string& key, std::size_t from = 0);

// One line of a table section: at most maxChars characters, the line end
// included when it fits (a longer line leaves its rest for the next read).
// Returns false at end of file before any character.
bool ReadTableLine(std::FILE* f, std::string& line, std::size_t maxChars = 1199);

// The frame of one table section, positioned after its header line. Every
// failure names the section and the entry, reports to out and throws the
// table's error code.
class TableSection {
public:
    TableSection(std::FILE* f, std::ostream& out, std::string header, int errorCode);

    // The entry count (first integer after the header); the rest of its line
    // is skipped. A count that is not a number or is negative fails.
    int ReadCount();
    // The first line of entry `entry` of `count`; end of file fails.
    std::string ReadFirstLine(int entry, int count);
    // Appends lines to text until it contains "}" (the closing line
    // included); end of file before it fails.
    void CompleteBlock(std::string& text, int entry);

    int ErrorCode() const { return errorCode; }
    const std::string& Header() const { return header; }

private:
    std::FILE* file;
    std::ostream& out;
    std::string header;
    int errorCode;
};

// The block form of a table entry: "<code> <name> {", items "key = values;"
// over any number of lines, and "}". Keys are searched as whole words from
// the first "{" on, or in the whole text. A value that is present but cannot
// be read, or a list with fewer values than it needs, reports a message
// naming the entry and the key and throws the table's error code; an absent
// key is left to the caller (the readers return false or -1).
class TableEntryBlock {
public:
    TableEntryBlock(std::string text, std::ostream& out, int errorCode, bool searchFromBrace = true);

    const std::string& Text() const { return text; }
    // The searched part: from the first "{" on (the whole text without one,
    // or when the block is searched whole).
    std::string SearchedText() const { return text.substr(searchStart); }
    bool HasBrace() const { return text.find('{') != std::string::npos; }
    int ErrorCode() const { return errorCode; }
    std::ostream& Out() const { return out; }
    // Names the entry in the messages, e.g. "landuse table code 10".
    void SetEntryLabel(std::string label) { entryLabel = std::move(label); }
    const std::string& EntryLabel() const { return entryLabel; }

    bool Has(const std::string& key) const;
    // The text between the "=" after the key and the next ";" (or "}", or the
    // end of the block); without "=" in the key's item it starts at the key
    // itself.
    bool ValueText(const std::string& key, std::string& value) const;

    // Single values by decimal conversion: leading white space skipped, the
    // conversion stops at the first character that does not fit.
    bool ReadDecimal(const std::string& key, double& value) const;
    bool ReadDecimal(const std::string& key, float& value) const;
    bool ReadDecimal(const std::string& key, int& value) const;
    // Single values by stream extraction.
    bool ReadSingleValue(const std::string& key, double& value) const;
    bool ReadSingleValue(const std::string& key, float& value) const;
    bool ReadSingleValue(const std::string& key, int& value) const;

    // Counting readers: the count is the number of non-empty tokens at tab,
    // blank, line end, ";" and ","; list gets count + 1 elements and 1..count
    // are read from the value text (element 0 is left for the caller).
    // Returns the count, -1 when the key is absent. No value, or more than
    // maxCount, fails.
    int ReadCountedList(const std::string& key, std::vector<int>& list, int maxCount) const;
    int ReadCountedList(const std::string& key, std::vector<double>& list, int maxCount) const;
    // Exactly n values into list[1..n] (list must hold n + 1 elements).
    bool ReadValues(const std::string& key, std::vector<float>& list, int n) const;
    bool ReadValues(const std::string& key, std::vector<double>& list, int n) const;
    bool ReadValues(const std::string& key, double* values, int n) const;  // values[0..n-1]

    // Integers separated by "," or ";": each token that reads as an integer
    // is kept (a token "3 5" gives 3); list[1..k] with list[0] = k. A token
    // that holds no integer fails. Returns k, -1 when the key is absent.
    int ReadIntList(const std::string& key, std::vector<int>& list) const;

    // Per-horizon values. Counting form (key "layers"): layersPerHorizon[1..H]
    // with element 0 = their sum L; H through horizonCount; returns L, -1 when
    // absent.
    int ReadHorizonValues(std::vector<int>& layersPerHorizon, int& horizonCount) const;
    // Value form: H values, horizon h's value written to each of its layers
    // (layers counted from the top) in values[1..L], element 0 = element 1;
    // returns L, -1 when absent.
    int ReadHorizonValues(const std::string& key, const std::vector<int>& layersPerHorizon, int horizonCount,
                          std::vector<double>& values) const;
    // The seven fractions of "GrainSizeDist", in order.
    bool ReadGrainSizeDist(double fractions[7]) const;

    // Reports "<entry label>: parameter "<key>" <what>" and throws the table's code.
    [[noreturn]] void Fail(const std::string& key, const std::string& what) const;

private:
    template <class T>
    bool ReadDecimalT(const std::string& key, T& value) const;
    template <class T>
    bool ReadSingleT(const std::string& key, T& value) const;
    template <class T>
    int ReadCountedT(const std::string& key, std::vector<T>& list, int maxCount) const;
    template <class T>
    bool ReadValuesT(const std::string& key, T* first, int n) const;

    std::string text;
    std::ostream& out;
    int errorCode;
    std::size_t searchStart = 0;
    std::string entryLabel = "table entry";
};

}  // namespace tamsel
