/*
 * Pulls the entries of a table section out of an open file and turns the "key = value;" items
 * inside them into numbers and lists. TableSection walks the file: ReadCount comes first, because
 * it leaves the file at the start of the following line, then ReadFirstLine and CompleteBlock
 * gather one entry as text. A TableEntryBlock holds such a text, and its value readers find their
 * key through ValueText and differ in how they convert the result. An absent key shows in the
 * return value, while malformed input writes a message and throws the table's int error code.
 * Vector lists are filled from element 1, and what element 0 holds depends on the reader.
 */
#include "control/tableblock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace tamsel {

namespace {

// Tab, blank, ";" and "," separate the values a counting reader counts; line
// ends as well, so a list continued on the next line is counted in full.
const char* const kCountDelimiters = "\t ;,\r\n";

// The cast matters where char is signed: isalnum is undefined for negative arguments other than
// EOF.
bool IsWordChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_';
}

// The classic locale fixes "." as the decimal point and allows no digit grouping, so a changed
// global locale cannot alter how table values read.
std::istringstream ValueStream(const std::string& value) {
    std::istringstream in(value);
    in.imbue(std::locale::classic());
    return in;
}

int CountTokens(const std::string& value) {
    std::vector<std::string> tokens;
    int n = 0;
    Tokenize(value, kCountDelimiters, tokens, false);
    for (const std::string& t : tokens)
        if (!t.empty()) ++n;
    return n;
}

bool OnlyBlank(const std::string& s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Leading delimiters are dropped even with keepEmpty, and a delimiter at the very end adds no
// empty token. The list is not cleared first, so the return value includes tokens it already held.
int Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
             bool keepEmpty) {
    const auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string::npos; };
    const bool quoteIsDelimiter = isDelimiter('"');
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size && isDelimiter(text[pos])) ++pos;
    while (pos < size) {
        // A quote counts as an opening one only at the start of a token; inside a token such as
        // ab"c it is an ordinary character.
        if (text[pos] == '"' && !quoteIsDelimiter) {
            std::size_t close = std::string::npos;
            for (std::size_t j = pos + 1; j < size; ++j) {
                if (text[j] != '"') continue;
                // A quote after a backslash is escaped unless that backslash is itself preceded by
                // one. The test j >= pos + 3 keeps text[j - 2] behind the opening quote, so the
                // second quote in "\" is escaped and the token stays open, while "\\" closes.
                const bool escaped = text[j - 1] == '\\' && !(j >= pos + 3 && text[j - 2] == '\\');
                if (!escaped) {
                    close = j;
                    break;
                }
            }
            if (close == std::string::npos) {
                tokens.push_back(text.substr(pos));
                break;
            }
            tokens.push_back(text.substr(pos, close + 1 - pos));
            pos = close + 1;
            if (pos < size && isDelimiter(text[pos])) ++pos;  // the delimiter that ends the quoted token
            continue;
        }
        std::size_t end = pos;
        while (end < size && !isDelimiter(text[end])) ++end;
        if (end > pos || keepEmpty) tokens.push_back(text.substr(pos, end - pos));
        // Steps over a single delimiter, so with keepEmpty "a,,b" gives "a", "" and "b"; without
        // it the empty piece is dropped above.
        pos = end + 1;
    }
    return static_cast<int>(tokens.size());
}

std::size_t FindWholeWord(const std::string& text, const std::string& key, std::size_t from) {
    if (key.empty()) return std::string::npos;
    // The search resumes one character after a rejected hit. Since "_" is a word character, key
    // "n" skips the one in "Par_n = 2; n = 3" and finds the second item.
    for (std::size_t pos = text.find(key, from); pos != std::string::npos; pos = text.find(key, pos + 1)) {
        const bool startOk = pos == 0 || !IsWordChar(text[pos - 1]);
        const std::size_t after = pos + key.size();
        const bool endOk = after >= text.size() || !IsWordChar(text[after]);
        if (startOk && endOk) return pos;
    }
    return std::string::npos;
}

bool ReadTableLine(std::FILE* f, std::string& line, std::size_t maxChars) {
    line.clear();
    if (!f) return false;
    // The line end stays in the string, so lines appended one after another remain separated by
    // white space. A line cut at maxChars has no line end, and the next call continues it.
    while (line.size() < maxChars) {
        const int c = std::getc(f);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

// ---- TableSection ----

TableSection::TableSection(std::FILE* f, std::ostream& o, std::string h, int code)
    : file(f), out(o), header(std::move(h)), errorCode(code) {}

// White space before the number may span several lines. After the digits, c already holds the
// character that stopped them; if that is the line end, the final skip reads nothing more, so "3"
// directly followed by a line end does not cost the first entry its line.
int TableSection::ReadCount() {
    // Read by hand rather than with "%d", whose overflow is undefined.
    std::string digits;
    int c = EOF;
    if (file) {
        do c = std::getc(file);
        while (c != EOF && std::isspace(c));
        if (c == '+' || c == '-') {
            digits.push_back(static_cast<char>(c));
            c = std::getc(file);
        }
        while (c != EOF && std::isdigit(c)) {
            digits.push_back(static_cast<char>(c));
            c = std::getc(file);
        }
    }
    // Testing the last character also catches a lone sign, which leaves the string non-empty but
    // without a digit.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.back()))) {
        out << header << ": the number of entries couldn't be read\n";
        throw errorCode;
    }
    errno = 0;
    const long long count = std::strtoll(digits.c_str(), nullptr, 10);
    // strtoll saturates on overflow, so a hugely negative count is still below zero and gets the
    // negative message; the range test that follows then deals with positive values.
    if (count < 0) {
        out << header << ": the number of entries must not be negative (" << digits << ")\n";
        throw errorCode;
    }
    if (errno == ERANGE || count > std::numeric_limits<int>::max()) {
        out << header << ": the number of entries is too large (" << digits << ")\n";
        throw errorCode;
    }
    while (c != EOF && c != '\n') c = std::getc(file);
    return static_cast<int>(count);
}

std::string TableSection::ReadFirstLine(int entry, int count) {
    std::string line;
    if (!ReadTableLine(file, line)) {
        out << header << ": end of file before entry " << entry << " of " << count << "\n";
        throw errorCode;
    }
    return line;
}

// An entry already closed on its first line reads nothing further. Text after the "}" on the
// closing line stays in the block.
void TableSection::CompleteBlock(std::string& text, int entry) {
    std::string line;
    while (text.find('}') == std::string::npos) {
        if (!ReadTableLine(file, line)) {
            out << header << ": end of file inside entry " << entry << ", no closing \"}\":\n" << text << "\n";
            throw errorCode;
        }
        text += line;
    }
}

// ---- TableEntryBlock ----

TableEntryBlock::TableEntryBlock(std::string t, std::ostream& o, int code, bool searchFromBrace)
    : text(std::move(t)), out(o), errorCode(code) {
    // Starting at the brace keeps a word in the entry's code or name from being taken for a key of
    // the same spelling.
    if (searchFromBrace) {
        const std::size_t brace = text.find('{');
        if (brace != std::string::npos) searchStart = brace;
    }
}

void TableEntryBlock::Fail(const std::string& key, const std::string& what) const {
    out << entryLabel << ": parameter \"" << key << "\" " << what << "\n";
    throw errorCode;
}

bool TableEntryBlock::Has(const std::string& key) const {
    return FindWholeWord(text, key, searchStart) != std::string::npos;
}

bool TableEntryBlock::ValueText(const std::string& key, std::string& value) const {
    const std::size_t pos = FindWholeWord(text, key, searchStart);
    if (pos == std::string::npos) return false;
    // An "=" past the end of the key's own item belongs to a later item:
    // taking it would hand this key that item's value.
    const std::size_t itemEnd = text.find_first_of(";}", pos + key.size());
    const std::size_t equals = text.find('=', pos + key.size());
    // With "flag; b = 2" and key "flag", the "=" lies beyond the ";", so the value becomes "flag"
    // itself and a numeric reader rejects it instead of returning 2. When nothing ends the item,
    // itemEnd is npos and any "=" found is accepted.
    const std::size_t start = equals == std::string::npos || equals > itemEnd ? pos : equals + 1;
    const std::size_t end = text.find_first_of(";}", start);
    value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

template <class T>
bool TableEntryBlock::ReadDecimalT(const std::string& key, T& value) const {
    std::string v;
    if (!ValueText(key, v)) return false;
    const char* begin = v.c_str();
    char* end = nullptr;
    errno = 0;
    if constexpr (std::is_integral_v<T>) {
        // strtol stops at the first unsuitable character, so "2.5" gives 2. Where long is wider
        // than int, 3000000000 converts without ERANGE and is caught by the int limits; where it
        // is not, ERANGE catches it.
        const long x = std::strtol(begin, &end, 10);
        const bool outOfRange =
            errno == ERANGE || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max();
        if (end != begin && outOfRange) Fail(key, "is out of range: " + v);
        value = static_cast<T>(x);
    } else {
        const double x = std::strtod(begin, &end);
        // the conversion takes "inf" and "nan", which stream extraction refuses,
        // and a double beyond the range of a float has no float value
        if (end != begin && (!std::isfinite(x) || std::fabs(x) > std::numeric_limits<T>::max()))
            Fail(key, "is out of range: " + v);
        value = static_cast<T>(x);
    }
    if (end == begin) Fail(key, "is not a number: " + v);
    return true;
}

bool TableEntryBlock::ReadDecimal(const std::string& key, double& value) const { return ReadDecimalT(key, value); }
bool TableEntryBlock::ReadDecimal(const std::string& key, float& value) const { return ReadDecimalT(key, value); }
bool TableEntryBlock::ReadDecimal(const std::string& key, int& value) const { return ReadDecimalT(key, value); }

template <class T>
bool TableEntryBlock::ReadSingleT(const std::string& key, T& value) const {
    std::string v;
    if (!ValueText(key, v)) return false;
    std::istringstream in = ValueStream(v);
    // Extracting into a local leaves the caller's value, for example a preset default, untouched
    // when the conversion fails.
    T x{};
    if (!(in >> x)) Fail(key, "is not a number: " + v);
    value = x;
    return true;
}

bool TableEntryBlock::ReadSingleValue(const std::string& key, double& value) const { return ReadSingleT(key, value); }
bool TableEntryBlock::ReadSingleValue(const std::string& key, float& value) const { return ReadSingleT(key, value); }
bool TableEntryBlock::ReadSingleValue(const std::string& key, int& value) const { return ReadSingleT(key, value); }

template <class T>
int TableEntryBlock::ReadCountedT(const std::string& key, std::vector<T>& list, int maxCount) const {
    std::string v;
    if (!ValueText(key, v)) return -1;
    // Counting splits at commas too, but the extraction below splits at white space. "1 2 3" gives
    // 3 values, whereas "1, 2, 3" also counts 3 and then fails at the first comma, with 1 value
    // read.
    const int n = CountTokens(v);
    if (n == 0) Fail(key, "holds no values");
    if (n > maxCount)
        Fail(key, "holds " + std::to_string(n) + " values, at most " + std::to_string(maxCount) + " are allowed");
    list.assign(static_cast<std::size_t>(n) + 1, T{});
    std::istringstream in = ValueStream(v);
    for (int i = 1; i <= n; ++i) {
        if (!(in >> list[static_cast<std::size_t>(i)]))
            Fail(key, "holds " + std::to_string(n) + " values but only " + std::to_string(i - 1) +
                          " could be read (values are separated by blanks): " + v);
    }
    return n;
}

int TableEntryBlock::ReadCountedList(const std::string& key, std::vector<int>& list, int maxCount) const {
    return ReadCountedT(key, list, maxCount);
}
int TableEntryBlock::ReadCountedList(const std::string& key, std::vector<double>& list, int maxCount) const {
    return ReadCountedT(key, list, maxCount);
}

// Values beyond the n-th are ignored. The target is written in place, so a failure part way leaves
// the earlier elements already changed.
template <class T>
bool TableEntryBlock::ReadValuesT(const std::string& key, T* first, int n) const {
    std::string v;
    if (!ValueText(key, v)) return false;
    std::istringstream in = ValueStream(v);
    for (int i = 0; i < n; ++i) {
        if (!(in >> first[i]))
            Fail(key, "needs " + std::to_string(n) + " values but only " + std::to_string(i) +
                          " could be read: " + v);
    }
    return true;
}

bool TableEntryBlock::ReadValues(const std::string& key, std::vector<float>& list, int n) const {
    // Growing has to precede data() + 1, since a resize can move the storage. A longer list is not
    // shortened, and element 0 is not assigned from the text.
    if (list.size() < static_cast<std::size_t>(n) + 1) list.resize(static_cast<std::size_t>(n) + 1);
    return ReadValuesT(key, list.data() + 1, n);
}
bool TableEntryBlock::ReadValues(const std::string& key, std::vector<double>& list, int n) const {
    if (list.size() < static_cast<std::size_t>(n) + 1) list.resize(static_cast<std::size_t>(n) + 1);
    return ReadValuesT(key, list.data() + 1, n);
}
bool TableEntryBlock::ReadValues(const std::string& key, double* values, int n) const {
    return ReadValuesT(key, values, n);
}

int TableEntryBlock::ReadIntList(const std::string& key, std::vector<int>& list) const {
    std::string v;
    if (!ValueText(key, v)) return -1;
    std::vector<std::string> tokens;
    Tokenize(v, ",;", tokens, false);
    // Built aside with a slot reserved for the count, so list changes only on success. "4, ,7"
    // skips the blank token and yields {2, 4, 7}.
    std::vector<int> codes(1, 0);
    for (const std::string& t : tokens) {
        if (OnlyBlank(t)) continue;
        std::istringstream in = ValueStream(t);
        int code = 0;
        if (!(in >> code)) Fail(key, "holds a value that is not an integer: " + t);
        codes.push_back(code);
    }
    if (codes.size() == 1) Fail(key, "holds no values");
    codes[0] = static_cast<int>(codes.size()) - 1;
    list = std::move(codes);
    return list[0];
}

// "layers = 2 3 1" gives layersPerHorizon {6, 2, 3, 1}, horizonCount 3 and the result 6. This form
// runs before the value form, which needs both outputs.
int TableEntryBlock::ReadHorizonValues(std::vector<int>& layersPerHorizon, int& horizonCount) const {
    const int h = ReadCountedT(std::string("layers"), layersPerHorizon, 1 << 20);
    if (h < 0) return -1;
    horizonCount = h;
    long sum = 0;
    for (int i = 1; i <= h; ++i) sum += layersPerHorizon[static_cast<std::size_t>(i)];
    if (sum > std::numeric_limits<int>::max() || sum < std::numeric_limits<int>::min())
        Fail("layers", "gives too many layers");
    layersPerHorizon[0] = static_cast<int>(sum);
    return layersPerHorizon[0];
}

int TableEntryBlock::ReadHorizonValues(const std::string& key, const std::vector<int>& layersPerHorizon,
                                       int horizonCount, std::vector<double>& values) const {
    std::vector<double> perHorizon(static_cast<std::size_t>(horizonCount) + 1, 0.0);
    if (!ReadValuesT(key, perHorizon.data() + 1, horizonCount)) return -1;
    int layers = 0;
    // A negative layer count adds nothing here, just as the filling loop below does not run for
    // it, so values has exactly the room that loop needs.
    for (int h = 1; h <= horizonCount; ++h) layers += std::max(0, layersPerHorizon[static_cast<std::size_t>(h)]);
    values.assign(static_cast<std::size_t>(layers) + 1, 0.0);
    int layer = 0;
    // With layers {6, 2, 3, 1} and horizon values 0.4 0.3 0.2, elements 1 to 6 become 0.4 0.4 0.3
    // 0.3 0.3 0.2, and element 0 then copies the 0.4.
    for (int h = 1; h <= horizonCount; ++h)
        for (int k = 0; k < layersPerHorizon[static_cast<std::size_t>(h)]; ++k)
            values[static_cast<std::size_t>(++layer)] = perHorizon[static_cast<std::size_t>(h)];
    if (layers > 0) values[0] = values[1];
    return layers;
}

// Without the key the array keeps its contents, so defaults set beforehand survive. The sum of the
// fractions is not checked here.
bool TableEntryBlock::ReadGrainSizeDist(double fractions[7]) const {
    return ReadValuesT(std::string("GrainSizeDist"), fractions, 7);
}

}  // namespace tamsel
