// The soil section of the storage-content file: the flow-time zones and the
// linear storages of every subbasin, with the configuration they belong to.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "soil/unsatzon.h"

namespace tamsel {
namespace {

// The vectors of the section are indexed by int numbers that start at 1; the cast does not check
// for negative values.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

std::string Printf(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// The section's numbers as a scanf reader sees them: whitespace, line ends
// included, is skipped before each number; the descriptive rest of a line is
// skipped after it.
class SectionCursor {
public:
    // The cursor keeps a reference, so the text must outlive it. at_ stays within the text or at
    // its end, where c_str() still has its terminating zero, so a read there finds no number
    // instead of running on.
    SectionCursor(const std::string& text, std::size_t at) : text_(text), at_(at) {}

    // False means that no number stands here, and v is unchanged; reading stops at the first
    // character that is no digit. errno has to be cleared first, since strtol sets it on overflow
    // but does not reset it.
    bool Int(long& v) {
        SkipSpace();
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        errno = 0;
        const long read = std::strtol(start, &end, 10);
        if (end == start) return false;
        at_ += static_cast<std::size_t>(end - start);
        // an overflowing count can match nothing that exists
        v = errno == ERANGE ? std::numeric_limits<long>::min() : read;
        return true;
    }
    // strtod also takes inf and nan, which is how printf writes such values, so an infinite
    // constant survives the round trip. If no number is found, v becomes 0.
    bool Double(double& v) {
        SkipSpace();
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        v = std::strtod(start, &end);
        if (end == start) return false;
        at_ += static_cast<std::size_t>(end - start);
        return true;
    }
    void SkipLine() {
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string::npos ? text_.size() : end + 1;
    }

private:
    void SkipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    const std::string& text_;
    std::size_t at_;
};

// Throws instead of printing; ReadStorageContent catches it, writes the message and turns it into
// code 71.
[[noreturn]] void Mismatch(const std::string& label, double current, double stored, bool missing = false) {
    throw StorageMismatch{label, current, stored, missing};
}

// A missing number is flagged apart from a different one, because the two give different messages.
long ReadCount(SectionCursor& in, const std::string& label, long current) {
    long v = 0;
    if (!in.Int(v)) Mismatch(label, static_cast<double>(current), 0, true);
    if (v != current) Mismatch(label, static_cast<double>(current), static_cast<double>(v));
    return v;
}

// The five fields must stand in the order in which FormatSoilStorageSection prints them. The
// bracketed text after them stops the reading, so a line with four numbers before that text is
// reported as 4 instead of 5 and takes no number from the next line.
void ReadZone(SectionCursor& in, FlowTimeZone& z, const char* label) {
    double* fields[] = {&z.n, &z.sx, &z.zonenwert, &z.rel, &z.RelCellSum};
    int read = 0;
    for (double* f : fields) {
        if (!in.Double(*f)) break;
        ++read;
    }
    if (read < 5) Mismatch(label, 5, read);
    in.SkipLine();
}

float ReadStorage(SectionCursor& in, const std::string& label) {
    double v = 0;
    if (!in.Double(v)) Mismatch(label, 0, 0, true);
    in.SkipLine();
    return static_cast<float>(v);
}

}  // namespace

bool CheckStorageValue(float current, float stored) {
    // A recession constant of 0 is stored as an infinite reciprocal.
    if (stored == current) return true;
    // Avoids the division by zero: against a stored 0 only an exact 0 passes.
    if (stored == 0.0f) return false;
    const float relative = std::fabs((stored - current) / stored);
    return relative <= 0.00001f;
}

// The text is positional: ReadSoilStorageSection goes through the same order of lines and numbers
// and skips the bracketed texts, so a change of the order here needs the same change there.
std::string FormatSoilStorageSection(const SoilStorageSection& s) {
    const int n = s.subbasins;
    std::string out = "[unsatzon_model]\n";
    out += std::to_string(n) + " (number of subasins)\n";
    for (int j = 1; j <= n; ++j) out += Printf("%.0f\t", s.codes[U(j)]);
    out += "(code)\n";
    auto line = [&](const std::vector<float>& values, const char* text) {
        for (int j = 1; j <= n; ++j) out += Printf("%g ", values[U(j)]);
        out += text;
    };
    line(s.kelsqd, "(kelsqd in min)\n");
    line(s.kelsqi, "(kelsqi in min)\n");
    line(s.density, "(drainage density)\n");
    line(s.kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])\n");
    line(s.baseflowMaximum, "(max. baseflow [needed when using no groundwater model])\n");
    line(s.snowRunoffFraction, "(surface runoff fraction of snowmelt)\n");
    out += std::to_string(s.tracers) + " (number of tracers)\n";
    char buffer[512];
    for (int t = 0; t <= s.tracers; ++t) {
        out += std::to_string(t) + " (0=runoff, 1...9 = tracers)\n";
        for (int j = 1; j <= n; ++j) {
            // maxzeit is the number of zones; each zone list needs maxzeit + 1 entries, because
            // the zones count from 1. QD and QI alternate within a zone, and the reader relies on
            // this.
            const int zones = static_cast<int>(s.maxzeit[U(j)]);
            std::snprintf(buffer, sizeof buffer, "%d %d (zone %d and maxzeit)\n", j, zones, j);
            out += buffer;
            for (int k = 1; k <= zones; ++k) {
                for (const FlowTimeZoneSet* set : {&s.qd, &s.qi}) {
                    const FlowTimeZone& z = (*set)[U(t)][U(j)][U(k)];
                    std::snprintf(buffer, sizeof buffer, "%lg %lg %lg %lg %lg (zoneFZT_%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                                  z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum, set == &s.qd ? "QD" : "QI");
                    out += buffer;
                }
            }
            std::snprintf(buffer, sizeof buffer, "%g (QDd[%d][%d])\n", static_cast<double>(s.qdd[U(t)][U(j)]), t, j);
            out += buffer;
            std::snprintf(buffer, sizeof buffer, "%g (QIi[%d][%d])\n", static_cast<double>(s.qii[U(t)][U(j)]), t, j);
            out += buffer;
        }
    }
    out += "\n";
    return out;
}

// s comes in with the running configuration, which the file is checked against, and leaves with
// the zones and storages of the file. A mismatch throws with s possibly half filled, so callers
// should pass a copy. False means that there is no such section.
bool ReadSoilStorageSection(const std::string& text, SoilStorageSection& s) {
    // The last section: the one the latest run appended.
    std::size_t head = std::string::npos;
    for (std::size_t at = 0; at < text.size();) {
        // Without a final line end find gives npos; min turns it into the text size, and at = end
        // + 1 then ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (std::string_view(text).substr(at, end - at).find("unsatzon_model") != std::string_view::npos)
            head = end;
        at = end + 1;
    }
    if (head == std::string::npos) return false;
    SectionCursor in(text, std::min(head + 1, text.size()));
    const int n = s.subbasins;
    ReadCount(in, "number of subbasins", n);
    in.SkipLine();
    for (int j = 1; j <= n; ++j) ReadCount(in, "subbasin code", static_cast<long>(s.codes[U(j)]));
    in.SkipLine();
    // The order must be that of the writer's lines. The labels only appear in error messages.
    const std::pair<const std::vector<float>*, const char*> parameters[] = {
        {&s.kelsqd, "m"},        {&s.kelsqi, "kelsqi"}, {&s.density, "flussdichte"},
        {&s.kelsqlat, "kelsqlat"}, {&s.baseflowMaximum, "Q0"}, {&s.snowRunoffFraction, "SR_Anteil"}};
    for (const auto& [values, label] : parameters) {
        for (int j = 1; j <= n; ++j) {
            const double current = (*values)[U(j)];
            double stored = 0;
            if (!in.Double(stored)) Mismatch(label, current, 0, true);
            if (!CheckStorageValue(static_cast<float>(current), static_cast<float>(stored)))
                Mismatch(label, current, static_cast<float>(stored));
        }
        in.SkipLine();
    }
    ReadCount(in, "number of tracers", s.tracers);
    in.SkipLine();
    // t = 0 is the runoff itself, so the loop runs TracerCount + 1 times and restores the runoff
    // even without tracers.
    for (int t = 0; t <= s.tracers; ++t) {
        ReadCount(in, "actual tracers(0=runoff)", t);
        in.SkipLine();
        for (int j = 1; j <= n; ++j) {
            ReadCount(in, "actual zone", j);
            const int zones = static_cast<int>(s.maxzeit[U(j)]);
            ReadCount(in, "maxzeit of actual subbasin", zones);
            in.SkipLine();
            for (int k = 1; k <= zones; ++k) {
                ReadZone(in, s.qd[U(t)][U(j)][U(k)], "number of fields for zonal statistics QD");
                ReadZone(in, s.qi[U(t)][U(j)][U(k)], "number of fields for zonal statistics QI");
            }
            s.qdd[U(t)][U(j)] = ReadStorage(in, "QDd");
            s.qii[U(t)][U(j)] = ReadStorage(in, "QIi");
        }
    }
    return true;
}

SoilStorageSection unsatzonmodellklasse::StorageSection() const {
    SoilStorageSection s;
    s.subbasins = soilZones.count;
    s.tracers = TracerCount;
    s.codes = subbasin_codes;
    s.kelsqd = kelsqd;
    s.kelsqi = kelsqi;
    s.density = channel_network_density;
    s.kelsqlat = kelsqlat;
    s.baseflowMaximum = QBRedFaktor;
    s.snowRunoffFraction = SnowRunoff_fraction;
    s.maxzeit = maxzeit;
    s.qd = zoneFZT_QD;
    s.qi = zoneFZT_QI;
    const auto copy = [&](const RunoffMatrix& m) {
        std::vector<std::vector<float>> rows(U(TracerCount) + 1, std::vector<float>(U(soilZones.count) + 1, 0.0f));
        // Without a matrix the rows stay zero but keep their full size, which the formatter
        // indexes.
        for (int t = 0; t <= TracerCount && m.Exists(); ++t)
            for (int j = 0; j <= soilZones.count; ++j) rows[U(t)][U(j)] = m.At(t, j);
        return rows;
    };
    s.qdd = copy(QDd);
    s.qii = copy(QIi);
    return s;
}

void unsatzonmodellklasse::WriteStorageContent() {
    if (maxzeit.empty()) return;  // nothing to save before the post-initialisation
    const std::string text = FormatSoilStorageSection(StorageSection());
    // Appending keeps earlier sections in the file; the reader takes the last one.
    std::FILE* f = std::fopen(storage_file_name.c_str(), "a");
    bool ok = f != nullptr && std::fputs(text.c_str(), f) >= 0;
    // The close is tested too, because buffered text may only be written then; it stands before
    // "&& ok" so that the file is closed even after a failed write.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        Out() << "error opening storage content file " << storage_file_name << "\n";
        throw 61;
    }
}

void unsatzonmodellklasse::ReadStorageContent() {
    std::ifstream file(storage_file_name, std::ios::binary);
    if (!file) {
        Out() << "error opening storage content file " << storage_file_name << "\n";
        throw 61;
    }
    std::ostringstream content;
    content << file.rdbuf();
    // The current section serves as the template: it brings the expected configuration and zone
    // lists of the right size, so the model's zones must be set up before.
    SoilStorageSection s = StorageSection();
    try {
        if (!ReadSoilStorageSection(content.str(), s)) {
            Out() << "error locking for the section [unsatzon_model] in " << storage_file_name << "\n";
            throw 71;
        }
    } catch (const StorageMismatch& m) {
        if (m.storedMissing) {
            Out() << "error in storage file content reading " << m.label << ":\nvalue in actual control is:   "
                  << m.current << "\nbut the storage file holds no number there\nTamsel throws...\n";
            throw 71;
        }
        StorageContentError(m.label, m.current, m.stored);
    }
    // Taken over only after the whole section was read and matched; every failure above has
    // thrown, and the model's zones and storages are then unchanged.
    zoneFZT_QD = std::move(s.qd);
    zoneFZT_QI = std::move(s.qi);
    for (int t = 0; t <= TracerCount; ++t)
        for (int j = 1; j <= soilZones.count; ++j) {
            QDd.At(t, j) = s.qdd[U(t)][U(j)];
            QIi.At(t, j) = s.qii[U(t)][U(j)];
        }
}

// Never returns. ReadStorageContent depends on that, as a return would let it take over a
// half-read section.
void unsatzonmodellklasse::StorageContentError(const std::string& label, double current, double stored) {
    Out() << "error in storage file content reading " << label << ":\nvalue in actual control is:   " << current
          << "\nbut value in storage file is: " << stored << "\nTamsel throws...\n";
    throw 71;
}

}  // namespace tamsel
