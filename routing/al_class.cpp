/*
 * Works out how much water one abstraction takes from a subbasin's flow in a step and buffers the
 * amounts for its output file. SetContext comes first, since ReadParams needs its stream, time
 * step and tracers; ReadParams then picks the mode, opens the input, writes the header and sizes
 * the buffer. ReadRules fills the table for the rule modes, and ConnectTarget names the target
 * whose flow can limit them. CalcAbstraction answers in mm per step and adds to the caller's
 * running sum, while input values and rules are in m3/s. StoreRecord fills the buffer that
 * FlushBuffer empties.
 */
#include "routing/al_class.h"

#include <algorithm>
#include <cstdlib>

#include "routing/routingclass.h"

namespace tamsel {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A word that names an element belongs to the next element, not to this one.
bool NamesElement(const std::string& word) {
    // The letters may stand anywhere in the word and must be capitals: "AL7" names an element,
    // "m^3/s" does not.
    for (const char* key : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"})
        if (word.find(key) != std::string::npos) return true;
    return false;
}

}  // namespace

void AL_class::SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode, float tgArea,
                          float tgAreaFactor, float timeStep) {
    out_ = out;
    tracerTable_ = tracerTable;
    nTr_ = tracerCount;
    tgCode_ = tgCode;
    tgArea_ = tgArea;
    tgAreaFactor_ = tgAreaFactor;
    dt_ = timeStep;
}

double AL_class::M3sToMm(double q, double area, double dt) { return routingclass::M3sToMm(q, area, dt); }
double AL_class::MmToM3s(double q, double area, double dt) { return routingclass::MmToM3s(q, area, dt); }

// Does not return, so the code behind a failed check can rely on it, for instance use eq + 1 once
// a missing "=" is ruled out.
void AL_class::ParamError(const std::string& what) {
    *out_ << "for abstraction " << code_ << ": " << what << "\n";
    throw 44;
}

// Reads from left to right: pos stands behind the last piece taken, and the length returned is
// derived from it. code_ is set before the first check because ParamError prints it.
std::size_t AL_class::ReadParams(std::FILE* /*controlFile*/, int code, const std::string& text, int /*nSub*/,
                                 int year, int month, int day, int hour) {
    code_ = code;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) ParamError("no \"=\" before the mode found!");
    std::size_t pos = eq + 1;
    const std::string word = ElementWord(text, pos);
    if (word == "intern")
        mode_ = kIntern;
    else if (word == "extern")
        mode_ = kExtern;
    else if (word == "from_file")
        mode_ = kFromFile;
    else if (word == "intern_with_rule")
        mode_ = kInternWithRule;
    else if (word == "extern_with_rule")
        mode_ = kExternWithRule;
    else {
        *out_ << "the modus \"" << word << "\" is not supported for abstraction " << code << "\n";
        throw 44;
    }

    // The output name of extern modes is a word of at most 256 characters;
    // the names of an input-file abstraction are paths of up to 1200.
    auto fileName = [&](const char* what, std::size_t limit) {
        std::string name = ElementWord(text, pos);
        if (name.empty()) ParamError(std::string("no ") + what + " found!");
        if (name.size() > limit)
            ParamError(std::string("the ") + what + " is longer than " + std::to_string(limit) + " characters");
        return name;
    };
    // Searches from pos onward only, so input_file, column and output_file must come in this
    // order. pos ends behind the "=" of the key.
    auto after = [&](const char* key) {
        const std::size_t k = text.find(key, pos);
        const std::size_t e = k == std::string::npos ? k : text.find('=', k);
        if (e == std::string::npos) ParamError(std::string("no \"") + key + " =\" found!");
        pos = e + 1;
    };

    if (mode_ == kExtern || mode_ == kExternWithRule) outputFile_ = fileName("output file name", 256);
    if (mode_ == kFromFile) {
        after("input_file");
        inputFile_ = fileName("input file name", 1200);
        after("column");
        double column = 0;
        // A column of 2 passes, 2.5 does not, since the cast gives 2. Whether the file has the
        // column is checked in OpenInputFile.
        if (!ElementNumber(text, pos, column) || column != static_cast<int>(column))
            ParamError("the value of \"column =\" is not a whole number");
        inputColumn_ = static_cast<int>(column);
        after("output_file");
        outputFile_ = fileName("output file name", 1200);
    }
    fraction_ = minRemaining_ = maxAbstraction_ = 0;
    limitsInM3s_ = false;
    if (mode_ == kIntern || mode_ == kExtern) {
        double v[3];
        for (double& x : v)
            if (!ElementNumber(text, pos, x))
                ParamError("three numbers (minimum remaining flow, fraction, maximum abstraction) and a unit "
                           "must follow the mode \"" + word + "\"");
        minRemaining_ = static_cast<float>(v[0]);
        fraction_ = static_cast<float>(v[1]);
        maxAbstraction_ = static_cast<float>(v[2]);
        // The unit is tried on a position of its own, and pos follows only if the word names no
        // element, so a missing unit does not swallow the next element. "0.5 0.2 3 m3/s" gives
        // limits in m3/s; "0.5 0.2 3 SP1" leaves "SP1" unread and the limits in mm per step. A
        // unit of another spelling also means mm per step.
        std::size_t unitPos = pos;
        SkipElementSeparators(text, unitPos);
        std::string unit;
        while (unitPos < text.size() && !IsSpace(text[unitPos]) && text[unitPos] != ')' && text[unitPos] != ',')
            unit.push_back(text[unitPos++]);
        if (!NamesElement(unit)) {
            pos = unitPos;
            limitsInM3s_ = unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
                           unit.find("m3s") != std::string::npos;
        }
    }
    if (mode_ == kFromFile) OpenInputFile(year, month, day, hour);
    if (WritesFile()) {
        // Opening with "w" empties the file, so the header has to be written before any record is
        // appended.
        WriteHeader();
        // The more tracers, the fewer records fit: without tracers 262143 / 36 gives 7281, with
        // two tracers 262143 / 44 gives 5957. A record holds four date values, the discharge and
        // nTr_ concentrations, hence nTr_ + 5. Slot 0 of the buffer is unused.
        capacity_ = std::max(1, 262143 / (4 * (nTr_ + 1) + 32));
        records_.assign(static_cast<std::size_t>(capacity_) + 1,
                        std::vector<float>(static_cast<std::size_t>(nTr_) + 5, 0.0f));
        stored_ = 0;
    }
    return ElementEnd(text, pos);
}

void AL_class::OpenInputFile(int year, int month, int day, int hour) {
    std::ostream& o = *out_;
    input_.Open(inputFile_, 1000000);
    if (input_.GetState() == tablefile_reader::kNoFile) {
        o << "error opening " << inputFile_ << " for abstraction " << code_ << "\n";
        throw 37;
    }
    // Reads forward until all four parts of the date match the start. The matching record stays
    // the current one and its value is loaded below, so the first CalcAbstraction uses it before
    // it moves on.
    inYear_ = inMonth_ = inDay_ = inHour_ = 0;
    input_.MovePosition(-1);
    while (inYear_ != year || inMonth_ != month || inDay_ != day || inHour_ != hour) {
        input_.Next();
        if (PastLastRecord(input_)) {
            o << "starting date " << day << "." << month << "." << year << ", " << hour << ". h in " << inputFile_
              << " not found.\n";
            throw 38;
        }
        RecordDate(input_, inYear_, inMonth_, inDay_, inHour_);
    }
    // A column the file lacks would read as -9999 every step.
    if (inputColumn_ < 0 || inputColumn_ >= input_.ValueColumns()) {
        o << "the input file " << inputFile_ << " of abstraction " << code_ << " has " << input_.ValueColumns()
          << " value columns; column " << inputColumn_ << " (counted from 0) is not among them\n";
        throw 38;
    }
    inputValue_ = input_.GetValue(inputColumn_);
}

void AL_class::WriteHeader() {
    FilePtr f(std::fopen(outputFile_.c_str(), "w"));
    if (!f) {
        *out_ << "error opening " << outputFile_ << " for abstraction " << code_ << "\n";
        throw 37;
    }
    std::fprintf(f.get(), "abstraction_%d\nYY\tMM\tDD\tHH\tm^3/s", code_);
    for (int t = 1; t <= nTr_; ++t) std::fprintf(f.get(), "\t%s", tracerTable_[t].short_name.c_str());
    std::fputs("\nYY\tMM\tDD\tHH", f.get());
    for (int t = 0; t <= nTr_; ++t) std::fputs("\t----------", f.get());
    std::fputs("\n", f.get());
}

void AL_class::FindSection(std::FILE* f, const std::string& header) { FindRuleSection(f, header, *out_); }

void AL_class::ReadRules(std::FILE* controlFile) {
    if (!HasRule()) return;
    // For code 7 the section is "[abstraction_rule_abstraction_7]".
    const std::string header = "[abstraction_rule_abstraction_" + std::to_string(code_) + "]";
    FindSection(controlFile, header);
    rules_ = ReadRuleTable(controlFile, header, *out_, true);
}

// Until this is called targetIndex_ is -1 and AbstractionByRule applies no target limit.
void AL_class::ConnectTarget(int flowIndex, int /*tgCode*/, float area, float areaFactor) {
    targetIndex_ = flowIndex;
    targetArea_ = area;
    targetAreaFactor_ = areaFactor;
}

float AL_class::CalcAbstraction(float** Qrout, double& sum, float avail, int year, int month, int day, int hour) {
    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    // sum is what has already been taken from avail in this step, so a is what is left.
    const double a = avail - sum;
    double amount = 0;
    switch (mode_) {
        case kIntern:
        case kExtern: {
            const double minimum = limitsInM3s_ ? M3sToMm(minRemaining_, Area(), dt_) : minRemaining_;
            const double maximum = limitsInM3s_ ? M3sToMm(maxAbstraction_, Area(), dt_) : maxAbstraction_;
            // The fraction applies to the whole flow above the minimum, not to what is left; the
            // minimum is protected afterwards. With avail 10, minimum 2 and fraction 0.5, v is 4.
            // If 5 are already taken, a is 5, the rest of 1 would be below 2, and v becomes 3.
            // With a below the minimum v turns negative and ends as 0.
            double v = a >= minimum ? (avail - minimum) * fraction_ : 0;
            if (a - v < minimum) v = a - minimum;
            amount = std::min(v, maximum);
            break;
        }
        case kFromFile:
            amount = std::min(M3sToMm(inputValue_, Area(), dt_), a);
            // The loaded value has been used for this step, and the record read here serves the
            // next call. With a month of 0 or less the input stays where it is.
            if (month > 0) {
                input_.Next();
                if (!PastLastRecord(input_)) {
                    RecordDate(input_, inYear_, inMonth_, inDay_, inHour_);
                    inputValue_ = input_.GetValue(inputColumn_);
                }
            }
            break;
        case kInternWithRule:
        case kExternWithRule:
            // The rule is asked with the whole flow avail in m3/s, but the amount is still held to
            // the rest a.
            amount = std::min(AbstractionByRule(MmToM3s(avail, Area(), dt_), Qrout, year, month, day, hour), a);
            break;
        default:
            break;
    }
    // An abstraction never hands water to the river.
    const auto result = static_cast<float>(std::max(0.0, amount));
    // The float that is returned is added, not the double before rounding, so sum matches what the
    // caller receives.
    sum += result;
    return result;
}

// The table is read in m3/s and only the result is turned into mm per step. A table without rows
// gives 0.
double AL_class::AbstractionByRule(double q, float** Qrout, int year, int month, int day, int hour) {
    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    if (rules_.rows < 1) return 0;
    const int c = rules_.Column(monthLengths_, month, day);
    double v = rules_.Interpolate(c, q, rules_.rows);
    const float cap = rules_.targetCap[static_cast<std::size_t>(c)];
    if (targetIndex_ >= 1 && cap != -1.0f && Qrout) {
        // The target's flow is converted with the target's own area. With a cap of 5 and T = 4 a v
        // of 3 is cut to 1; with T = 6 nothing is taken. A cap of -1 means no limit.
        const double T = MmToM3s(Qrout[0][targetIndex_], static_cast<double>(targetArea_) / targetAreaFactor_, dt_);
        if (T + v > cap) v = std::max(0.0, cap - T);
    }
    return M3sToMm(v, Area(), dt_);
}

void AL_class::StoreRecord(int year, int month, int day, int hour, const float* values) {
    if (!WritesFile()) return;
    // Writing a full buffer sets stored_ back to 0, so the new record lands in slot 1.
    if (stored_ >= capacity_) FlushBuffer(1);
    std::vector<float>& r = records_[static_cast<std::size_t>(++stored_)];
    r[0] = static_cast<float>(year);
    r[1] = static_cast<float>(month);
    r[2] = static_cast<float>(day);
    r[3] = static_cast<float>(hour);
    for (int t = 0; t <= nTr_; ++t) r[static_cast<std::size_t>(t) + 4] = values[t];
    valuesInLast_ = nTr_ + 1;
}

void AL_class::FlushBuffer(int flag) {
    if (!WritesFile() || flag <= 0 || stored_ == 0) return;
    AppendBufferedRecords(*out_, outputFile_, [this](std::FILE* f) {
        for (int i = 1; i <= stored_; ++i) {
            const std::vector<float>& r = records_[static_cast<std::size_t>(i)];
            std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", static_cast<double>(r[0]), static_cast<double>(r[1]),
                         static_cast<double>(r[2]), static_cast<double>(r[3]));
            for (int t = 0; t <= nTr_; ++t) std::fprintf(f, "\t%lg", static_cast<double>(r[static_cast<std::size_t>(t) + 4]));
            std::fputc('\n', f);
        }
    });
    // Reset only after the append has returned, so the records are still there if it throws.
    stored_ = 0;
}

}  // namespace tamsel
