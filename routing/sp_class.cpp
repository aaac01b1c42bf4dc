/*
 * Keeps the water and tracer balance of one reservoir or lake and buffers the results for a text
 * file. SetContext comes first because it sizes the content arrays and sets the message stream;
 * ReadParams then fills volume, concentrations and buffer size, and ReadRules the operating rule.
 * Each CalcBalance call updates content_, whose slot 0 is the volume in m3 and whose later slots
 * are tracer concentrations, and leaves the balance terms for StoreRecord to copy. OpenOutputFile
 * writes the heading once, after which FlushBuffer appends the buffered records.
 */
#include "routing/sp_class.h"

#include <algorithm>
#include <cmath>

#include "routing/mixing.h"

namespace tamsel {

// Binds the shared tables and sets all contents to zero, so a later call discards what ReadParams
// put there.
void SP_class::SetContext(std::ostream* out, tracer_info* tracerTable, int tracerCount, int tgCode,
                          MemoryGrid* gridTable, float /*xllcorner*/, float /*yllcorner*/, float cellsize, float nodata,
                          const ZoneTable* zones, const ColumnRange* validColumnRanges, int ncols, int nrows,
                          int lakeFlowControl) {
    out_ = out;
    tracerTable_ = tracerTable;
    nTr_ = tracerCount;
    tgCode_ = tgCode;
    gridTable_ = gridTable;
    cellsize_ = cellsize;
    nodata_ = static_cast<int>(nodata);
    zones_ = zones;
    validColumnRanges_ = validColumnRanges;
    ncols_ = ncols;
    nrows_ = nrows;
    lakeFlowControl_ = lakeFlowControl;
    // Index 0 stands when the code is outside code_map; CalcBalance uses the index to pick the
    // subbasin's inflow concentrations from Qrout.
    tgIndex_ = 0;
    if (zones && tgCode >= 0 && static_cast<std::size_t>(tgCode) < zones->code_map.size())
        tgIndex_ = zones->code_map[static_cast<std::size_t>(tgCode)];
    const auto n = static_cast<std::size_t>(tracerCount) + 1;
    content_.assign(n, 0.0);
    previousContent_.assign(n, 0.0);
    gridContent_.assign(n, 0.0);
}

// Finds each item by searching the whole text, so the items may stand in any order; a missing or
// unreadable one is error 35. The result is the furthest position reached, not that of the last
// item parsed.
std::size_t SP_class::ReadParams(std::FILE* /*controlFile*/, int code, const std::string& text) {
    code_ = code;
    std::ostream& o = *out_;
    auto missing = [&](const char* item) {
        o << "for reservoir " << code << ": no \"" << item << "\" found!\n";
        throw 35;
    };
    std::size_t end = 0;
    const std::size_t file = text.find("file");
    const std::size_t fileEq = file == std::string::npos ? file : text.find('=', file);
    if (fileEq == std::string::npos) missing("file =");
    std::size_t pos = fileEq + 1;
    outputFile_ = ElementWord(text, pos);
    if (outputFile_.empty()) missing("file =");
    if (outputFile_.size() > 1200) {
        o << "for reservoir " << code << ": the name after \"file =\" is longer than 1200 characters\n";
        throw 35;
    }
    end = std::max(end, pos);

    const std::size_t v0 = text.find("V0");
    const std::size_t v0Eq = v0 == std::string::npos ? v0 : text.find('=', v0);
    if (v0Eq == std::string::npos) missing("V0 =");
    pos = v0Eq + 1;
    if (!ElementNumber(text, pos, v0_)) {
        o << "for reservoir " << code << ": the value of \"V0 =\" cannot be read\n";
        throw 35;
    }
    end = std::max(end, pos);

    // Matched literally with exactly one blank, unlike "file" and "V0", whose "=" may follow at
    // any distance.
    const std::size_t c0 = text.find("C0 =");
    if (c0 == std::string::npos) missing("C0 =");
    pos = c0 + 4;
    std::vector<double> c0Values;
    double v = 0;
    while (c0Values.size() < 9 && ElementNumber(text, pos, v)) c0Values.push_back(v);
    // Too few values are an error, while surplus ones are read and ignored. Reading stops at nine
    // values or at the first text that is not a number.
    if (static_cast<int>(c0Values.size()) < nTr_) {
        o << "for reservoir " << code << ": \"C0 =\" holds " << c0Values.size() << " values, " << nTr_
          << " needed\n";
        throw 35;
    }
    end = std::max(end, pos);

    content_[0] = v0_;
    for (int t = 1; t <= nTr_; ++t) content_[static_cast<std::size_t>(t)] = c0Values[static_cast<std::size_t>(t) - 1];
    // As many records of nTr_ + 35 doubles as fit into 262143 bytes, but at least one. With 2
    // tracers a record takes 37 * 8 = 296 bytes, which gives 885 records.
    capacity_ = std::max(1, 262143 / ((nTr_ + 35) * 8));
    // One row more than the capacity because records count from 1; row 0 stays unused.
    records_.assign(static_cast<std::size_t>(capacity_) + 1,
                    std::vector<double>(static_cast<std::size_t>(nTr_) + 35, 0.0));
    stored_ = 0;
    return ElementEnd(text, end);
}

// Creates or empties the file and closes it on return. It has to run before the first flush, since
// opening for writing would erase records already appended.
void SP_class::OpenOutputFile() {
    FilePtr f(std::fopen(outputFile_.c_str(), "w"));
    if (!f) {
        *out_ << "error opening " << outputFile_ << " for reservoir " << code_ << "\n";
        throw 37;
    }
    // The column order has to match the order in which StoreRecord fills a record; nothing else
    // ties the two together.
    auto columns = [&] {
        std::fputs("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]"
                   "\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]"
                   "\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]"
                   "\tErr[m3]\tErr[mm]\tErr[m3s]",
                   f.get());
        for (int t = 1; t <= nTr_; ++t) std::fprintf(f.get(), "\t%s", tracerTable_[t].short_name.c_str());
    };
    columns();
    std::fprintf(f.get(), "\nreservoir_%d\n", code_);
    columns();
    std::fputs("\n", f.get());
}

void SP_class::FindSection(std::FILE* f, const std::string& header) { FindRuleSection(f, header, *out_); }

void SP_class::ReadRules(std::FILE* controlFile) {
    const std::string header = "[abstraction_rule_reservoir_" + std::to_string(code_) + "]";
    FindSection(controlFile, header);
    rules_ = ReadRuleTable(controlFile, header, *out_, false);
}

double SP_class::MixConcentration(double c1, double c2, double v1, double v2) {
    return MixByAbsoluteVolumes(c1, c2, v1, v2);
}

// Outflow in m3/s for a stored volume, with dt in minutes. Without a table the inflow q passes
// straight through.
double SP_class::OutflowByRule(double q, float dt, int year, int month, int day, int hour) {
    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    if (rules_.rows < 1) return q;
    const int c = rules_.Column(monthLengths_, month, day);
    const double W = content_[0];
    // W already holds the step's inflow; the rule counts it once more.
    if (rules_.x[static_cast<std::size_t>(rules_.rows)] < q * 60 * dt + W) return q;
    // Starts one row below the top because volumes beyond the last row were handled above. A
    // volume not above the first row gives 0, and so does a table with a single row.
    return rules_.Interpolate(c, W, rules_.rows - 1);
}

// Order matters here: lake grids, withdrawals, decay, mixing with the inflow, then outflow. A year
// of 0 or less computes the terms and the outflow but skips decay, mixing, and the addition of
// inflow and removal of outflow.
void SP_class::CalcBalance(float** Qrout, const float* exchange, int year, int month, int day, float dt,
                           double irrigation, double abstraction, int hour) {
    const double seconds = 60.0 * dt;
    for (BalanceTerm* b : {&abstraction_, &irrigation_, &precipitation_, &inflow_, &outflowBal_, &groundwater_,
                           &evaporation_, &volumeChange_, &error_})
        *b = BalanceTerm();
    area_ = 0;
    irrigation_.m3 = irrigation;
    abstraction_.m3 = abstraction;
    inflow_.m3 = exchange[0] * seconds;
    inflow_.m3s = inflow_.m3 / seconds;

    const auto tracers = static_cast<std::size_t>(nTr_) + 1;
    if (IsLake()) {
        // Grid depths in mm become m3 by cell area / 1000. Cells without ponding water add nothing
        // to these terms.
        const double a = CellArea();
        const bool groundwater = lake_.qDown && lake_.baseflow;
        ForEachLakeCell([&](int r, int c) {
            if (lake_.ponding[r][c] <= 0) return;
            if (lake_.realTranspiration) evaporation_.m3 += a * lake_.realTranspiration[r][c] / 1000;
            if (lake_.waterInput) precipitation_.m3 += a * lake_.waterInput[r][c] / 1000;
            if (groundwater) {
                const double q = lake_.qDown[0][r][c];
                // A downward flux of practically zero is replaced by the baseflow with its sign
                // turned, so positive baseflow takes water out of the lake.
                groundwater_.m3 += std::fabs(q) > 1e-10 ? a * q * seconds : a * lake_.baseflow[r][c] * (-seconds);
            }
        });
        // The soil model has changed the ponding water since the last step, so the grids replace
        // the content; the old values are kept for the error term.
        LakeVolumeFromGrids(gridContent_);
        for (std::size_t t = 0; t < tracers; ++t) {
            previousContent_[t] = content_[t];
            content_[t] = gridContent_[t];
        }
        // Levelled with the concentrations just taken from the grids, so the
        // ponding water keeps its tracer mass.
        SetLakeLevel(content_[0]);
        // Counted after levelling, because levelling can wet or dry cells.
        ForEachLakeCell([&](int r, int c) {
            if (lake_.ponding[r][c] > 0) area_ += a;
        });
    }

    // Withdrawals come off before the inflow is added and leave the concentrations as they are.
    content_[0] = std::max(0.0, content_[0] - irrigation_.m3 - abstraction_.m3);

    if (IsLake()) {
        // Inflow and outflow are absent because neither has touched the content yet. If the volume
        // went from 1000 to 990 while the terms sum to -12, the error is 2 m3.
        volumeChange_.m3 = groundwater_.m3 - evaporation_.m3 - irrigation_.m3 - abstraction_.m3 + precipitation_.m3;
        error_.m3 = (content_[0] - previousContent_[0]) - volumeChange_.m3;
    }

    year_ = year;
    month_ = month;
    day_ = day;
    hour_ = hour;
    const bool dated = year > 0;
    if (dated) {
        // Decay runs before mixing, so it acts on the stored water and not on what flows in during
        // this step. A radioactive tracer without a positive half-life drops to 0.
        for (int t = 1; t <= nTr_; ++t) {
            const tracer_info& info = tracerTable_[t];
            if (info.radioactive != 1) continue;
            const double factor = info.half_time > 0 ? TracerDecayFactor(dt, info.half_time) : 0;
            content_[static_cast<std::size_t>(t)] *= factor;
        }
        // Needs the volume before the inflow as the weight of the stored water, hence the addition
        // of the inflow only after this loop.
        for (int t = 1; t <= nTr_; ++t) {
            double& c = content_[static_cast<std::size_t>(t)];
            c = MixConcentration(c, Qrout[t][tgIndex_], content_[0], inflow_.m3);
        }
        content_[0] += inflow_.m3;
    }

    outflow_ = OutflowByRule(inflow_.m3s, dt, year, month, day, hour);
    // No more can leave than is stored: with 1800 m3, dt = 60 and a rule value of 1 m3/s, the
    // outflow becomes 1800 / 3600 = 0.5 m3/s.
    if (content_[0] < outflow_ * seconds) outflow_ = content_[0] / seconds;

    if (dated) {
        // An outflow limited to the content empties the store; the rounding
        // of content / seconds * seconds must not leave a negative volume.
        content_[0] = std::max(0.0, content_[0] - seconds * outflow_);
        SetLakeLevel(content_[0]);
    }

    outflowBal_.m3 = seconds * outflow_;
    outflowBal_.m3s = outflow_;
    // A depth needs a lake area; where area_ is 0, as for a plain reservoir, mm stays 0. 500 m3
    // over 10000 m2 give 50 mm.
    for (BalanceTerm* b : {&abstraction_, &irrigation_, &precipitation_, &inflow_, &outflowBal_, &groundwater_,
                           &evaporation_, &volumeChange_, &error_})
        b->mm = area_ > 0 ? b->m3 / area_ * 1000 : 0;
    // Inflow and outflow are left out because their rates were set directly above.
    for (BalanceTerm* b : {&irrigation_, &abstraction_, &groundwater_, &evaporation_, &precipitation_,
                           &volumeChange_, &error_})
        b->m3s = b->m3 / seconds;
}

// Writes the buffer out first when it is full, then fills the next row. Records still buffered at
// the end reach the file only through a FlushBuffer call with a positive flag.
void SP_class::StoreRecord(int year, int month, int day, int hour) {
    if (stored_ >= capacity_) FlushBuffer(1);
    std::vector<double>& r = records_[static_cast<std::size_t>(++stored_)];
    std::size_t i = 0;
    for (int v : {year, month, day, hour}) r[i++] = v;
    r[i++] = IsLake() ? LevelFromVolume(content_[0]) : 0;
    r[i++] = area_;
    r[i++] = content_[0];
    for (const BalanceTerm* b : {&inflow_, &outflowBal_, &irrigation_, &groundwater_, &evaporation_, &precipitation_,
                                 &volumeChange_, &abstraction_, &error_}) {
        r[i++] = b->m3;
        r[i++] = b->mm;
        r[i++] = b->m3s;
    }
    for (int t = 1; t <= nTr_; ++t) r[i++] = content_[static_cast<std::size_t>(t)];
    valuesInLast_ = static_cast<int>(i);
}

// A flag of 0 or less, or an empty buffer, leaves the file untouched. The count is reset after the
// append, so records are not dropped if the append throws.
void SP_class::FlushBuffer(int flag) {
    if (flag <= 0 || stored_ == 0) return;
    AppendBufferedRecords(*out_, outputFile_, [this](std::FILE* f) {
        // Four date values, level, area and volume, nine terms of three values each, then the
        // tracers: 4 + 3 + 27 + nTr_. Rows are one value longer than this.
        const std::size_t values = 34 + static_cast<std::size_t>(nTr_);
        for (int k = 1; k <= stored_; ++k) {
            const std::vector<double>& r = records_[static_cast<std::size_t>(k)];
            std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]);
            for (std::size_t i = 4; i < values; ++i) std::fprintf(f, "\t%lg", r[i]);
            std::fputc('\n', f);
        }
    });
    stored_ = 0;
}

}  // namespace tamsel
