/*
 * Reads a row of subbasin codes and the parameter rows below it, and spreads the columns over all
 * subbasins of the zone table. The code row comes first and settles which subbasins own a column.
 * The value rows then follow that plan, so they must hold as many columns as the code row. Each
 * fault goes through one helper that prints the message with a layout hint and throws, which can
 * leave the rows partly filled.
 */
#include "framework/subbasin_groups.h"

#include <cmath>
#include <string>

#include "framework/modelobject.h"

namespace tamsel {
namespace {

const char* const kErrorHead = "\n-----------------error------------\n";

// The advice follows from the code loop, which ends without an error only at the largest code of
// the zone table.
const char* const kLayoutHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\n"
    "at least the first AND the last subbasin code have\nto be specified with all their parameters like this:\n"
    "(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n"
    "0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the \n"
    "parameters of subbasin 1 will be assigned!\n";

[[noreturn]] void Fail(std::ostream& out, const std::string& message) {
    out << kErrorHead << message << kLayoutHint;
    throw 10;
}

}  // namespace

std::vector<int> ReadSubbasinGroupParameters(std::FILE* f, const ZoneTable& zones, const std::string& moduleName,
                                             const std::string& controlFilePath, std::vector<SubbasinGroupRow>& rows,
                                             std::ostream& out) {
    const int n = zones.count;
    std::vector<int> marks(static_cast<std::size_t>(n) + 1, 0);
    // Kept apart from marks because code 0 can be a real subbasin, so a mark of 0 does not tell
    // whether an index was visited.
    std::vector<bool> marked(static_cast<std::size_t>(n) + 1, false);
    std::vector<bool> listed(static_cast<std::size_t>(n) + 1, false);
    for (SubbasinGroupRow& row : rows) row.values.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (n <= 0) return marks;

    long smallest = 0;
    while (smallest < zones.largest_code && zones.code_map[static_cast<std::size_t>(smallest)] == 0) ++smallest;
    const long largest = zones.largest_code;
    auto mark = [&](int i, int value, bool isListed) {
        marks[static_cast<std::size_t>(i)] = value;
        marked[static_cast<std::size_t>(i)] = true;
        listed[static_cast<std::size_t>(i)] = isListed;
    };

    long prev = smallest;
    long lastRead = smallest;  // what the message shows when no code has been read yet
    bool first = true;
    for (;;) {
        long code = 0;
        if (!f || std::fscanf(f, "%ld", &code) != 1)
            Fail(out, "error reading code[" + std::to_string(lastRead) + "] for " + moduleName);
        lastRead = code;
        // Code 0 is a subbasin like any other when cells carry it.
        const bool known = code >= 0 && code <= largest && zones.code_map[static_cast<std::size_t>(code)] != 0;
        if (!known)
            Fail(out, "error! there is no code " + std::to_string(code) + " (from " + controlFilePath +
                          ") for a subbasin in " + moduleName);
        // Codes out of order would spread the columns over the wrong subbasins.
        if (!first && code <= prev)
            Fail(out, "error! code " + std::to_string(code) + " (from " + controlFilePath +
                          ") must be above the previous code " + std::to_string(prev) + " in " + moduleName);
        const int k = zones.code_map[static_cast<std::size_t>(code)];
        mark(k, static_cast<int>(code), true);
        const int p = zones.code_map[static_cast<std::size_t>(prev)];
        if (k >= 2 && !marked[1]) {
            // The first column also serves every subbasin up to the first listed one.
            mark(1, static_cast<int>(smallest), true);
            // Index k gives up its own column here. With codes 1 to 4 at indexes 1 to 4 and the
            // row "3 4", the first column is read at index 1 and copied to 2 and 3, so two codes
            // still mean two values per row.
            for (int i = 2; i <= k; ++i) mark(i, kInheritedSubbasin, false);
        } else if (k > p + 1) {
            // With the same four subbasins, the row "1 4" gives the marks 1, -1, -1, 4, and the
            // values 8 and 14 become 8, 8, 8, 14.
            for (int i = p + 1; i < k; ++i) mark(i, kInheritedSubbasin, false);
        }
        prev = code;
        first = false;
        if (code >= largest) break;
    }
    ReadRestOfLine(f, nullptr);

    for (SubbasinGroupRow& row : rows) {
        for (int i = 1; i <= n; ++i) {
            double& value = row.values[static_cast<std::size_t>(i)];
            if (!listed[static_cast<std::size_t>(i)]) {
                // Index 1 is always listed once the code row is read, so the copy starts from a
                // value read in this pass and runs up through a chain of unlisted subbasins.
                value = row.values[static_cast<std::size_t>(i) - 1];
                continue;
            }
            // "nan" and "inf" are words, not numbers of the block.
            if (std::fscanf(f, "%lf", &value) != 1 || !std::isfinite(value))
                Fail(out, "error reading " + row.name + "[" + std::to_string(marks[static_cast<std::size_t>(i)]) +
                              "] for " + moduleName + row.text);
        }
        ReadRestOfLine(f, nullptr);
    }
    return marks;
}

}  // namespace tamsel
