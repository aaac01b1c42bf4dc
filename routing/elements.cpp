// Abstraction and reservoir elements of a routed subbasin: their set-up from
// the routing description, their rule tables and their output buffers.
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "routing/routingclass.h"

namespace tamsel {
namespace {

// The number right after the first occurrence of key; end receives the
// position behind it. False when there is no key or no number.
bool NumberAfterKey(const std::string& text, const char* key, int& number, std::size_t& end) {
    // strtol skips white space ahead of the digits, so "AL 12 x" and "AL12 x" both give 12. The
    // end is counted from the start of text, not from the key: 4 for "AL12 x".
    const std::size_t k = text.find(key);
    if (k == std::string::npos) return false;
    const char* start = text.c_str() + k + std::char_traits<char>::length(key);
    char* stop = nullptr;
    const long v = std::strtol(start, &stop, 10);
    // No digits were converted; number and end keep the caller's values.
    if (stop == start) return false;
    number = static_cast<int>(v);
    end = static_cast<std::size_t>(stop - text.c_str());
    return true;
}

}  // namespace

// Leaves everything as it is when the subbasin has channels or already uses nSub. Otherwise each
// row of Qtg and QtgWork gets nSub + 1 zeros, so nSub = 6 gives indices 0 to 6, and earlier
// contents are lost.
void routingclass::SizeSubIntervals(int nSub, const char* operation) {
    if (ChannelCount() > 0 || nSub == n_sub) return;
    try {
        n_sub = nSub;
        const auto sub = static_cast<std::size_t>(n_sub) + 1;
        for (auto* sums : {&Qtg, &QtgWork})
            for (std::vector<float>& row : *sums) row.assign(sub, 0.0f);
    } catch (const std::bad_alloc&) {
        Out() << "memory allocation error in " << operation << "()\n";
        throw 1;
    } catch (const std::length_error&) {
        Out() << "memory allocation error in " << operation << "()\n";
        throw 1;
    }
}

void routingclass::SetAblaufModus(std::FILE* controlFile, int element, std::string& text, int nSub, int year,
                                  int month, int day, int hour) {
    // Element numbers run through the channels first, then the abstractions, then the reservoirs.
    // With 3 channels and 2 abstractions, element 5 is abstraction 2 and element 6 is reservoir 1.
    const int j = element - ChannelCount();
    std::ostream& o = Out();
    if (j < 1 || j > nAL_) {
        o << "element " << element << " of subbasin " << tgCode_ << " is not one of its " << nAL_
          << " abstractions\n";
        throw 44;
    }
    int number = 0;
    std::size_t end = 0;
    if (!NumberAfterKey(text, "AL", number, end)) {
        o << "abstraction " << j << " of subbasin " << tgCode_ << ": no number after \"AL\"\n";
        throw 44;
    }
    abstractionCode[static_cast<std::size_t>(j)] = number;
    SizeSubIntervals(nSub, "SetAblaufModus");
    const std::size_t used = abstractions[static_cast<std::size_t>(j)]->ReadParams(
        controlFile, number, text.substr(end), nSub, year, month, day, hour);
    // used counts from behind the number, hence the sum. What stood ahead of the key goes too, so
    // the caller's text then begins with the part not yet read.
    text.erase(0, end + used);
}

void routingclass::SetSpeicherParams(std::FILE* controlFile, int element, std::string& text, int nSub) {
    const int j = element - ChannelCount() - nAL_;
    std::ostream& o = Out();
    if (j < 1 || j > nSP_) {
        o << "element " << element << " of subbasin " << tgCode_ << " is not one of its " << nSP_
          << " reservoirs\n";
        throw 35;
    }
    int code = 0;
    std::size_t end = 0;
    if (!NumberAfterKey(text, "SP", code, end)) {
        o << "reservoir " << j << " of subbasin " << tgCode_ << ": no code after \"SP\"\n";
        throw 35;
    }
    reservoirCode[static_cast<std::size_t>(j)] = code;
    SizeSubIntervals(nSub, "SetSpeicherParams");
    SP_class& r = *reservoirs[static_cast<std::size_t>(j)];
    const std::size_t used = r.ReadParams(controlFile, code, text.substr(end));
    text.erase(0, end + used);
    // The order matters: InitLake collects the cell bottoms that SetLakeLevel needs and builds the
    // level-volume table that InitFromGrids looks up. For a reservoir that is no lake, these three
    // return at once.
    r.InitLake();
    r.OpenOutputFile();
    // With lakeReadGrids the ponding grid is the starting state and the contents follow from it;
    // otherwise the volume V0 is spread over the cells.
    if (lakeReadGrids)
        r.InitFromGrids();
    else
        r.SetLakeLevel(r.GetV0());
}

void routingclass::InitReservoirRules(std::FILE* controlFile) {
    for (int j = 1; j <= nSP_; ++j) reservoirs[static_cast<std::size_t>(j)]->ReadRules(controlFile);
}

void routingclass::InitAbstractionRules(std::FILE* controlFile) {
    for (int j = 1; j <= nAL_; ++j) abstractions[static_cast<std::size_t>(j)]->ReadRules(controlFile);
}

void routingclass::FlushOutputBuffers() {
    for (int j = 1; j <= nAL_; ++j) abstractions[static_cast<std::size_t>(j)]->FlushBuffer(1);
    for (int j = 1; j <= nSP_; ++j) reservoirs[static_cast<std::size_t>(j)]->FlushBuffer(1);
}

// The reservoirs are not given the area here.
void routingclass::PassCheckedArea() {
    for (int j = 1; j <= nAL_; ++j) abstractions[static_cast<std::size_t>(j)]->SetCheckedArea(area_TG);
}

}  // namespace tamsel
