// The routing descriptions of "[routing_model]": one group of lines per
// routed subbasin, counted in a first pass and parsed into routed subbasins
// and their elements in a second.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "routing/abfluss.h"

namespace tamsel {
namespace {

// Looked for as capitals anywhere in a line. A line with none of them ends the descriptions, so a
// continuation line needs at least one too.
const char* const kKeywords[] = {"TG", "SUMTRIB", "OL", "AL", "ZL", "SP"};

// Where a value is read: from the position behind the next "=".
bool TakeValue(const std::string& text, std::size_t& pos, float& value) {
    // pos moves behind the "=" even if no number follows. From "A = 12.5 f = 1" the first call
    // gives 12.5 and the second 1, because the search resumes behind the first "=".
    const std::size_t eq = text.find('=', pos);
    if (eq == std::string::npos) return false;
    pos = eq + 1;
    return std::sscanf(text.c_str() + pos, "%f", &value) == 1;
}

// An int right behind position pos; pos moves past it.
bool TakeInt(const std::string& text, std::size_t& pos, int& value) {
    int used = 0;
    // sscanf does not count %n in its result, so 1 means success. used includes skipped blanks: "
    // 12 (" gives the value 12 and used = 3.
    if (std::sscanf(text.c_str() + pos, "%d%n", &value, &used) != 1) return false;
    pos += static_cast<std::size_t>(used);
    return true;
}

// A word behind position pos (blanks skipped); pos moves past it.
std::string TakeWord(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    // At the end of the text the word is empty, which the callers refuse as missing or
    // unsupported.
    const std::size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
}

}  // namespace

// An empty pattern has to be turned away, since it would match at each position of the text.
int abflussmodellklasse::CountSubstring(const std::string& text, const std::string& pattern) {
    if (pattern.empty()) return 0;
    int n = 0;
    for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1)) ++n;
    return n;
}

bool abflussmodellklasse::HasKeyword(const std::string& line) {
    for (const char* k : kKeywords)
        if (line.find(k) != std::string::npos) return true;
    return false;
}

ElementCounts abflussmodellklasse::CountElements(const std::string& text) {
    ElementCounts c;
    // TG counts once at most, because a line with TG opens one description, while the other
    // elements may repeat. "SUMTRIB" contains none of the other keywords and so is not counted
    // under a second one.
    c.tg = text.find("TG") != std::string::npos ? 1 : 0;
    c.ol = CountSubstring(text, "OL");
    c.joins = CountSubstring(text, "&");
    c.sumtrib = CountSubstring(text, "SUMTRIB");
    c.zl = CountSubstring(text, "ZL");
    c.al = CountSubstring(text, "AL");
    c.sp = CountSubstring(text, "SP");
    return c;
}

// First pass: adds up the elements from the current position to the first line without a keyword.
// That closing line must exist, as reaching the end of the file inside the descriptions is an
// error. ParseDescriptions sizes its tables by totals and nTG, so this has to run before it.
void abflussmodellklasse::CountDescriptions() {
    std::ostream& o = Out();
    std::string line;
    if (!ReadLine(line)) {
        o << "error reading a routing description from control file! (eof reached).\n";
        throw 35;
    }
    totals = ElementCounts();
    while (HasKeyword(line)) {
        const ElementCounts c = CountElements(line);
        totals.tg += c.tg;
        totals.ol += c.ol;
        totals.joins += c.joins;
        totals.sumtrib += c.sumtrib;
        totals.zl += c.zl;
        totals.al += c.al;
        totals.sp += c.sp;
        if (!ReadLine(line)) {
            o << "error reading a routing description from control file! (eof reached).\n";
            throw 38;
        }
    }
    nTG = totals.tg;
    // A joined subbasin shares the channel of its SUMTRIB. One OL and one "SUMTRIB 3 & 4 & 5" give
    // 1 + 2 + 1 = 4 tributaries but only 1 + 1 = 2 channels.
    o << "number inbetween areas (routings)    : " << nTG << "\n"
      << "number tributaries  total      (OL)  : " << totals.ol + totals.joins + totals.sumtrib << "\n"
      << " - flowing into another at the end   : " << totals.ol << "\n"
      << " - flowing into another at the start : " << totals.joins + totals.sumtrib << "\n"
      << "so the total of routingchannels is   : " << totals.ol + totals.sumtrib << "\n"
      << "number of inflows              (ZL)  : " << totals.zl << "\n"
      << "number of abstractions         (AL)  : " << totals.al << "\n"
      << "number reservoirs              (SP)  : " << totals.sp << "\n";
}

// Second pass: goes back to descriptionsStart, gathers the lines of a description into one text
// and hands it to ParseDescription. The inner loop reads one line ahead, so the line that ends
// description k is already the first line of k + 1.
void abflussmodellklasse::ParseDescriptions() {
    std::ostream& o = Out();
    std::FILE* f = ControlFile();
    if (!f || std::fseek(f, descriptionsStart, SEEK_SET) != 0) {
        o << "error searching the second time for routing descriptions\nthe first run was ok., but not the second\n";
        throw 38;
    }
    const auto fitSize = static_cast<std::size_t>(nZones + 1) * 6;
    for (int table = 0; table < 2; ++table) {
        // One block holds 21 rows of six values for the zone indices 0..nZones. It gets its size
        // before the row pointers are taken, because resizing it later could move it and leave
        // them dangling.
        fitData[table].assign(21 * fitSize, 0.0);
        fitRows[table].clear();
        for (std::size_t s = 0; s <= 20; ++s) fitRows[table].push_back(fitData[table].data() + s * fitSize);
    }
    std::string line;
    bool complete = true;
    if (!ReadLine(line, &complete)) {
        o << "rerror reading routing description \n2nd run, (1st run: o.k.)\n";
        throw 38;
    }
    // Elements with no TG at all would otherwise be counted and never built.
    if (nTG == 0 && HasKeyword(line)) {
        o << "routing description 1 does not begin with \"TG\" and the code of its subbasin\n";
        throw 41;
    }
    // Both tables hold the number of the routing description that uses a subbasin or an inflow; 0
    // means still free. sourceOf is indexed by zone index, inflowOf by inflow number, both from 1.
    sourceOf.assign(static_cast<std::size_t>(nZones) + 1, 0);
    inflowOf.assign(static_cast<std::size_t>(totals.zl) + 1, 0);
    tgs.clear();
    // Descriptions count from 1, so slot 0 stays null.
    tgs.resize(static_cast<std::size_t>(nTG) + 1);
    auto tooLong = [&] {
        o << "string is too long (max. " << 1200 << " chars):\n" << line.substr(0, 1199) << "\n";
        throw 40;
    };
    for (int k = 1; k <= nTG; ++k) {
        o << "routing description " << k << "\n";
        // The length is checked only once the line is known to belong to a description; the line
        // that closes the last one is not checked.
        if (!complete) tooLong();
        std::string text = " " + line;
        for (;;) {
            if (!ReadLine(line, &complete)) {
                o << "unexpected end of control file reached reading routing descriptions\n";
                throw 38;
            }
            if (!HasKeyword(line) || line.find("TG") != std::string::npos) break;
            if (!complete) tooLong();
            // The blank keeps the last word of one line apart from the first word of the next.
            text += " " + line;
        }
        ParseDescription(k, text);
    }
    // Has to wait for the last description, because only then are the downstream links complete.
    RefuseRoutingCycles();
}

// Follows the downstream links from each zone and marks the zones on the way. Meeting a 1 means
// the walk has come back to itself; meeting a 2, or an index of 0 or less, means it ends. A
// finished walk is marked 2, so later walks stop there and no zone is followed twice.
void abflussmodellklasse::RefuseRoutingCycles() {
    // A subbasin that drains, through other TGs, back into itself would have
    // its water counted again in every TG of the cycle, and the walk down the
    // network for the irrigation surplus would never end.
    const int* downstream = targetRows[1];
    std::vector<char> state(static_cast<std::size_t>(nZones) + 1, 0);  // 1 on the walk, 2 known to end
    std::vector<int> walk;
    for (int start = 1; start <= nZones; ++start) {
        walk.clear();
        int i = start;
        while (i > 0 && state[static_cast<std::size_t>(i)] == 0) {
            state[static_cast<std::size_t>(i)] = 1;
            walk.push_back(i);
            i = downstream[i];
        }
        if (i > 0 && state[static_cast<std::size_t>(i)] == 1) {
            std::ostream& o = Out();
            auto code = [&](int index) { return static_cast<int>(zoneTable->zones[static_cast<std::size_t>(index)].code); };
            o << "the routing descriptions route subbasins into each other in a cycle: ";
            // A walk can enter a cycle from outside, so printing starts at the repeated zone. For
            // 1 -> 2 -> 3 -> 2 the walk holds 1, 2, 3, and the codes of 2, 3 and 2 are printed.
            const auto first = std::find(walk.begin(), walk.end(), i);
            for (auto it = first; it != walk.end(); ++it) o << code(*it) << " -> ";
            o << code(i) << "\nthe water of a subbasin must leave the network at exactly one outlet\n";
            throw 41;
        }
        for (int index : walk) state[static_cast<std::size_t>(index)] = 2;
    }
}

// Checks the subbasin, builds its routingclass and then reads the elements by kind, not in the
// order of the text. Channel numbers run on from kind to kind: two OL, one SUMTRIB, one ZL, one AL
// and one SP get 1 and 2, 3, 4, 5 and 6. Another order of the calls would renumber the channels.
void abflussmodellklasse::ParseDescription(int k, const std::string& text) {
    std::ostream& o = Out();
    const ElementCounts c = CountElements(text);

    std::size_t pos = text.find("TG");
    int tgCode = 0;
    // The comma steps over the two letters of "TG" only after they have been found.
    if (pos == std::string::npos || (pos += 2, !TakeInt(text, pos, tgCode))) {
        o << "routing description " << k << " does not begin with \"TG\" and the code of its subbasin\n";
        throw 41;
    }
    // The range is tested before code_map is read. A 0 in the map means that no zone has this
    // code.
    if (tgCode < 0 || tgCode > zoneTable->largest_code || zoneTable->code_map[static_cast<std::size_t>(tgCode)] == 0) {
        o << "there is no subbasin with code " << tgCode << "\n";
        throw 41;
    }
    // A second description would route the subbasin's water a second time.
    const int tgIndex = zoneTable->code_map[static_cast<std::size_t>(tgCode)];
    if (targetRows[2][tgIndex] != 0) {
        o << "subbasin " << tgCode << " is already routed in routing description " << targetRows[2][tgIndex]
          << "; routing description " << k << " cannot route it again\n";
        throw 41;
    }
    float areaTG = 0, areaFactor = 0;
    // The search starts at the beginning of the text and takes its first two "=", so the area and
    // the factor must stand before the values of any element.
    std::size_t at = 0;
    if (!TakeValue(text, at, areaTG) || !TakeValue(text, at, areaFactor)) {
        o << "routing description " << k << ": the area and the area factor of subbasin " << tgCode
          << " are not found behind two \"=\"\n";
        throw 41;
    }
    // The factor divides the conversion area and the channel shares.
    if (!(areaFactor > 0)) {
        o << "routing description " << k << ": the area factor of subbasin " << tgCode << " is " << areaFactor
          << "; it must be above 0\n";
        throw 41;
    }

    RoutedSubbasinSetup s;
    s.out = OutStream();
    s.controlFile = controlFilePath;
    s.dt = TimeStep;
    s.areaTG = areaTG;
    s.areaFactor = areaFactor;
    s.xllcorner = xllcorner;
    s.yllcorner = yllcorner;
    s.cellsize = cellsize;
    s.nodata = nodata;
    s.nOL = c.ol;
    s.nSUMTRIB = c.sumtrib;
    s.nJoins = c.joins;
    s.nZL = c.zl;
    s.nAL = c.al;
    s.nSP = c.sp;
    s.tgCode = tgCode;
    s.abfrel = abfrelRows.data();
    s.zones = zoneTable;
    s.tracerCount = TracerCount;
    s.tracerTable = TracerTable;
    s.gridTable = GridTable;
    s.validColumnRanges = ValidColumnRanges;
    s.ncols = ncols;
    s.nrows = nrows;
    s.lakeFlowControl = lakeFlowControl;
    s.lakeReadGrids = lakeReadGrids;
    s.n_sub = n_sub;
    int error = 0;
    auto tg = std::make_unique<routingclass>(&error, s);
    // The constructor reports failure through error. The object is then destroyed with tg and does
    // not enter tgs.
    if (error) throw error;
    // The reference stays valid after the move, since only the ownership passes to tgs. From then
    // on FreeMemory can release the subbasin even if one of its elements is refused below.
    routingclass& t = *tg;
    tgs[static_cast<std::size_t>(k)] = std::move(tg);
    // Marks the subbasin as routed by description k; the test for a second description reads this
    // entry.
    targetRows[2][t.TgIndex()] = k;

    int channel = 0;
    ParseTributaries(k, t, text, channel);
    ParseSummedTributaries(k, t, text, channel);
    ParseInflows(k, t, text, channel);

    std::FILE* f = ControlFile();
    // The loop works on a copy that is shortened from the front. It relies on SetAblaufModus
    // taking the element it has read off rest, otherwise the next search would find the same "AL"
    // again.
    std::string rest = text;
    for (int i = 1; i <= c.al; ++i) {
        const std::size_t p = rest.find("AL");
        if (p == std::string::npos) {
            o << "routing description " << k << ": abstraction " << i << " of " << c.al
              << " is not found behind the elements before it\n";
            throw 44;
        }
        rest.erase(0, p);
        t.SetAblaufModus(f, ++channel, rest, n_sub, static_cast<int>(startYear), static_cast<int>(startMonth),
                         static_cast<int>(startDay), static_cast<int>(startHour));
    }
    // Starts again from the whole text, so that a reservoir standing before an abstraction is
    // found too.
    rest = text;
    for (int i = 1; i <= c.sp; ++i) {
        const std::size_t p = rest.find("SP");
        if (p == std::string::npos) {
            o << "routing description " << k << ": reservoir " << i << " of " << c.sp
              << " is not found behind the elements before it\n";
            throw 35;
        }
        rest.erase(0, p);
        t.SetSpeicherParams(f, ++channel, rest, n_sub);
    }
}

// Turns a subbasin code into its zone index and books the subbasin as a source for description k.
// The booking is made at once, so a repeat within one description is refused as well, as in
// "SUMTRIB 3 & 3". channel only serves the message.
int abflussmodellklasse::CheckTributary(int k, int tgCode, int channel, int code) {
    std::ostream& o = Out();
    if (code < 0 || code > zoneTable->largest_code || zoneTable->code_map[static_cast<std::size_t>(code)] == 0) {
        o << "there cant be a tributary with code " << code << " for no subbasin (according to zones)\n";
        throw 41;
    }
    if (code == tgCode) {
        o << "subbasin " << tgCode << ": code of tributary " << channel << " (" << code
          << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \n"
             "the same subbasin. Use a reservoir instead.\n";
        throw 41;
    }
    const int index = zoneTable->code_map[static_cast<std::size_t>(code)];
    // Its queue would be made twice and its water routed twice.
    int& owner = sourceOf[static_cast<std::size_t>(index)];
    if (owner != 0) {
        o << "subbasin " << code << " already flows into a channel of routing description " << owner
          << "; in routing description " << k << " it cannot be the source of another channel\n";
        throw 41;
    }
    owner = k;
    return index;
}

// Puts the source into the first slot of targetRows[0] that holds less than 1 and notes the
// receiving subbasin in targetRows[1], the link that RefuseRoutingCycles follows. CheckTributary
// lets a zone through once, so the descriptions add at most nZones entries to a list of 2 *
// nZones.
void abflussmodellklasse::AddRoutingTarget(int index, int tgIndex) {
    int* list = targetRows[0];
    for (int i = 1; i <= 2 * nZones; ++i) {
        if (list[i] < 1) {
            list[i] = index;
            break;
        }
    }
    targetRows[1][index] = tgIndex;
}

namespace {

// The ten channel values behind pos; a missing or unreadable one is the
// element's error.
ChannelValues TakeChannelValues(std::ostream& o, const std::string& text, std::size_t& pos, int k,
                                const char* element, int code, int error) {
    // The values are told apart by their order alone; the names before the "=" are not compared.
    // An element therefore needs ten "=" in the order of the assignments below.
    float v[10] = {};
    for (int i = 0; i < 10; ++i) {
        if (!TakeValue(text, pos, v[i])) {
            o << "routing description " << k << ": channel value " << i + 1 << " of " << element << " " << code
              << " is not found behind a \"=\"\n";
            throw error;
        }
    }
    ChannelValues c;
    c.storageMean = v[0];
    c.storageFlood = v[1];
    c.widthMean = v[2];
    c.widthFlood = v[3];
    c.depthMean = v[4];
    c.manningMean = v[5];
    c.manningFlood = v[6];
    c.slope = v[7];
    c.length = v[8];
    c.area = v[9];
    return c;
}

}  // namespace

void abflussmodellklasse::ParseTributaries(int k, routingclass& tg, const std::string& text, int& channel) {
    const int count = CountSubstring(text, "OL");
    std::size_t from = 0;
    for (int i = 1; i <= count; ++i) {
        std::size_t pos = text.find("OL", from) + 2;
        // The next search starts right behind this keyword, while pos runs on through the
        // element's values. As count was taken from the same text, find succeeds in each round.
        from = pos;
        int code = 0;
        if (!TakeInt(text, pos, code)) {
            Out() << "routing description " << k << ": no subbasin code behind \"OL\" of tributary " << i << "\n";
            throw 41;
        }
        // Counted up before the check, because the check's message names the channel.
        ++channel;
        const int index = CheckTributary(k, tg.TgCode(), channel, code);
        // Slot 0 of this list is the number of joined codes, so ten zeros mean that no other
        // subbasin shares the channel.
        const std::vector<int> none(10, 0);
        const ChannelValues values = TakeChannelValues(Out(), text, pos, k, "OL", code, 41);
        tg.SetChannelParams(channel, code, none, n_sub, observedSwitch, values, qmin, qmax, n_wq);
        AddRoutingTarget(index, tg.TgIndex());
    }
}

// Lets several subbasins share one channel. "SUMTRIB 3 & 4 & 5 (" gives first = 3, joined = 4 and
// 5, and a codeBuffer of 2, 4, 5 followed by zeros. The channel values are read behind the
// bracket.
void abflussmodellklasse::ParseSummedTributaries(int k, routingclass& tg, const std::string& text, int& channel) {
    std::ostream& o = Out();
    const int count = CountSubstring(text, "SUMTRIB");
    std::size_t from = 0;
    for (int i = 1; i <= count; ++i) {
        std::size_t pos = text.find("SUMTRIB", from) + 7;
        from = pos;
        int first = 0;
        if (!TakeInt(text, pos, first)) {
            o << "routing description " << k << ": no subbasin code behind \"SUMTRIB\" of summed tributary " << i
              << "\n";
            throw 41;
        }
        const std::size_t paren = text.find('(', pos);
        if (paren == std::string::npos) {
            o << "routing description " << k << ": the summed tributary of subbasin " << first
              << " needs a \"(\" behind its codes\n";
            throw 41;
        }
        ++channel;
        const int firstIndex = CheckTributary(k, tg.TgCode(), channel, first);
        std::vector<int> joined;
        // Only an "&" before the bracket belongs to this element; those of a later SUMTRIB are
        // left to their own round.
        for (std::size_t amp = text.find('&', pos); amp != std::string::npos && amp < paren;
             amp = text.find('&', amp + 1)) {
            std::size_t at = amp + 1;
            int code = 0;
            if (!TakeInt(text, at, code)) {
                o << "routing description " << k << ": no subbasin code behind \"&\" in the summed tributary of "
                  << "subbasin " << first << "\n";
                throw 41;
            }
            joined.push_back(code);
        }
        // codeBuffer has ten slots and the first holds the count, which leaves nine for codes.
        if (joined.size() > 9) {
            o << "routing description " << k << ": the summed tributary of subbasin " << first << " joins "
              << joined.size() << " codes with \"&\"; at most 9 are possible\n";
            throw 41;
        }
        std::vector<int> joinedIndex;
        // Joined codes pass the same checks as the first one. All of them are checked before the
        // channel is set up or a routing target is entered.
        for (int code : joined) joinedIndex.push_back(CheckTributary(k, tg.TgCode(), channel, code));
        codeBuffer.assign(10, 0);
        codeBuffer[0] = static_cast<int>(joined.size());
        for (std::size_t j = 0; j < joined.size(); ++j) codeBuffer[j + 1] = joined[j];

        std::size_t at = paren + 1;
        const ChannelValues values = TakeChannelValues(o, text, at, k, "SUMTRIB", first, 41);
        tg.SetChannelParams(channel, first, codeBuffer, n_sub, observedSwitch, values, qmin, qmax, n_wq);
        AddRoutingTarget(firstIndex, tg.TgIndex());
        // The joined subbasins share the channel but get a downstream link each; without it the
        // cycle check would not see them.
        for (int index : joinedIndex) AddRoutingTarget(index, tg.TgIndex());
    }
}

// An inflow is known by its number and not by a subbasin code. It therefore gets a channel like a
// tributary but no routing target, and it plays no part in the cycle check.
void abflussmodellklasse::ParseInflows(int k, routingclass& tg, const std::string& text, int& channel) {
    std::ostream& o = Out();
    const int count = CountSubstring(text, "ZL");
    std::size_t from = 0;
    for (int i = 1; i <= count; ++i) {
        std::size_t pos = text.find("ZL", from) + 2;
        from = pos;
        int number = 0;
        if (!TakeInt(text, pos, number)) {
            o << "routing description " << k << ": no inflow number behind \"ZL\" of inflow " << i << "\n";
            throw 42;
        }
        // Numbers run over the whole basin, not over one description: with three ZL in all, 1..3
        // may come in any order, but each once. Both bounds are tested before the number is used
        // as an index into inflowOf.
        if (number > totals.zl) {
            o << "there is/are only " << totals.zl << " inflow(s) for the entire basin,\n but the codes ranges from 1.."
              << number << "! in " << objectName_ << "\n";
            throw 42;
        }
        // The number is the inflow's place in the flow arrays.
        if (number < 1) {
            o << "routing description " << k << ": inflow number " << number << " is not allowed; inflows are numbered 1.."
              << totals.zl << " in " << objectName_ << "\n";
            throw 42;
        }
        int& owner = inflowOf[static_cast<std::size_t>(number)];
        if (owner != 0) {
            o << "routing description " << k << ": inflow number " << number
              << " is already used in routing description " << owner << "; every inflow needs a number of its own\n";
            throw 42;
        }
        owner = k;

        const std::size_t eq = text.find('=', pos);
        // Without a "=" the word stays empty and ends in the error for an unsupported mode.
        std::string word;
        if (eq != std::string::npos) {
            pos = eq + 1;
            word = TakeWord(text, pos);
        }
        // The mode word decides what must follow it: a discharge for constant, a file name, start
        // row and column for extern, nothing more for intern. What a mode does not use is passed
        // on as 0 or as an empty name.
        int mode = 0;
        float constant = 0;
        std::string fileName;
        long row = 0;
        int column = 0;
        if (word.size() <= 19 && word == "constant") {
            mode = 1;
            int used = 0;
            if (std::sscanf(text.c_str() + pos, "%f%n", &constant, &used) != 1) {
                o << "routing description " << k << ": the discharge of constant inflow " << number
                  << " cannot be read\n";
                throw 42;
            }
            // Moves behind the discharge, so that the search for the ten channel values starts
            // there.
            pos += static_cast<std::size_t>(used);
        } else if (word.size() <= 19 && word == "extern") {
            mode = 4;
            fileName = TakeWord(text, pos);
            int used = 0;
            if (fileName.empty() || fileName.size() > 1200 ||
                std::sscanf(text.c_str() + pos, "%ld%d%n", &row, &column, &used) != 2) {
                o << "routing description " << k << ": extern inflow " << number
                  << " needs a file name (at most 1200 characters), the start row and the column\n";
                throw 42;
            }
            pos += static_cast<std::size_t>(used);
        } else if (word.size() <= 19 && word == "intern") {
            mode = 3;
        } else {
            o << "the modus \"" << word << "\" is not supported for inflow " << number << "\n";
            throw 42;
        }
        ++channel;
        tg.SetInflowMode(channel, number, mode, fileName, row, constant, column, static_cast<int>(startYear),
                         static_cast<int>(startMonth), static_cast<int>(startDay), static_cast<int>(startHour));
        // No codes are joined to an inflow, and its number goes where a tributary passes its
        // subbasin code.
        const std::vector<int> none(10, 0);
        const ChannelValues values = TakeChannelValues(o, text, pos, k, "ZL", number, 42);
        tg.SetChannelParams(channel, number, none, n_sub, observedSwitch, values, qmin, qmax, n_wq);
    }
}

}  // namespace tamsel
