// Lakes: a reservoir whose water is the soil model's ponding water on the
// cells of the lake grid, with a level-volume table from the elevation model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "routing/sp_class.h"

namespace tamsel {

// Inverts the volume of a level water surface over cells of area a. z must ascend, and prefix[k]
// is the sum of its first k bottoms. With z = {1, 2, 4}, a = 10 and v = 30, one flooded cell holds
// up to 10 and two hold up to 50, so k is 2 and the level is (3 + 3) / 2 = 3. No volume gives the
// lowest bottom.
double LakeLevelOfVolume(const std::vector<double>& z, const std::vector<double>& prefix, double a, double v) {
    const std::size_t n = z.size();
    if (n == 0) return 0;
    if (v <= 0 || a <= 0) return z[0];
    // Between the k-th and the next bottom the volume is a * (k h - sum of k bottoms).
    for (std::size_t k = 1; k <= n; ++k) {
        const double kd = static_cast<double>(k);
        // The test k == n comes first because z[n] does not exist; with all cells flooded the
        // level has no upper bound.
        if (k == n || v < a * (kd * z[k] - prefix[k])) return (v / a + prefix[k]) / kd;
    }
    return z[n - 1];
}

// Both ends of the column range belong to it. A cell with a nodata zone is no lake cell even if it
// carries the lake's code.
bool SP_class::IsLakeCell(int row, int col) const {
    if (validColumnRanges_) {
        const ColumnRange& range = validColumnRanges_[row];
        if (col < range.first || col > range.last) return false;
    }
    if (lake_.zones && static_cast<int>(lake_.zones[row][col]) == nodata_) return false;
    return lake_.lakeCodes[row][col] == static_cast<float>(code_);
}

void SP_class::LakeError(const std::string& reason) {
    *out_ << "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization for lake "
          << code_ << ".\n" << reason << "\n\n=======================================\n";
    throw 213;
}

void SP_class::InitLake() {
    if (!IsLake()) return;
    std::ostream& o = *out_;
    if (!lake_.lakeCodes || !lake_.elevation || !lake_.maxPonding || !lake_.ponding || !lake_.zones) {
        o << "lake " << code_ << ": the grids of the lake are not in memory\n";
        throw 33;
    }
    // Written as a negation so that NaN is refused as well.
    if (!(cellsize_ > 0)) LakeError("The cell size of the grids must be above 0.");
    double first = 0, hMax = 0, hMin = 9999;
    bool found = false;
    bottoms_.clear();
    for (int r = 1; r <= nrows_; ++r) {
        int c0 = 1, c1 = ncols_;
        if (validColumnRanges_) {
            c0 = validColumnRanges_[r].first;
            c1 = validColumnRanges_[r].last;
        }
        for (int c = std::max(c0, 1); c <= c1; ++c) {
            if (static_cast<int>(lake_.zones[r][c]) == nodata_ ||
                lake_.lakeCodes[r][c] != static_cast<float>(code_))
                continue;
            const double z = lake_.elevation[r][c];
            // The elevation is in m and the maximum ponding in mm: 250 m with 2000 mm gives a rim
            // of 252 m.
            const double h = z + static_cast<double>(lake_.maxPonding[r][c]) / 1000;
            // The first cell found sets the reference rim and starts the bounding box; later cells
            // are compared with this one, not with their neighbours.
            if (!found) {
                first = h;
                boxFirstRow_ = boxLastRow_ = r;
                boxFirstCol_ = boxLastCol_ = c;
            } else if (std::fabs(h - first) > 0.01) {
                o << "\n\n=======================================\n"
                  << "!!!! ERROR !!!! \n\n"
                  << "Error in initialization for lake " << code_ << ".\n"
                  << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                  << "Value at row " << r << ", col " << c << " is " << z << "\n"
                  << "but first value of dhm for this lake was " << first
                  << "\n\n\n=======================================\n\n";
                throw 213;
            }
            const int zone = static_cast<int>(lake_.zones[r][c]);
            int index = 0;
            if (zones_ && zone >= 0 && static_cast<std::size_t>(zone) < zones_->code_map.size())
                index = zones_->code_map[static_cast<std::size_t>(zone)];
            // Index 0 stands for a zone that is negative, beyond the code map or without an entry,
            // and is refused like a foreign subbasin.
            if (index == 0 || index != tgIndex_) {
                o << " error in routing description or LAKE grid:\n Lake " << code_
                  << " must be located completely within subbasin " << tgCode_ << ".\n";
                throw 224;
            }
            found = true;
            boxFirstRow_ = std::min(boxFirstRow_, r);
            boxLastRow_ = std::max(boxLastRow_, r);
            boxFirstCol_ = std::min(boxFirstCol_, c);
            boxLastCol_ = std::max(boxLastCol_, c);
            hMax = std::max(hMax, h);
            hMin = std::min(hMin, z);
            bottoms_.push_back(z);
        }
    }
    if (!found) LakeError("No cell of the grid lake_codes carries the code of this lake.");
    // The binary search below and LakeLevelOfVolume both rely on ascending bottoms. The sums have
    // one more entry than the bottoms: {1, 2, 4} gives {0, 1, 3, 7}.
    std::sort(bottoms_.begin(), bottoms_.end());
    bottomSums_.assign(bottoms_.size() + 1, 0.0);
    for (std::size_t k = 0; k < bottoms_.size(); ++k) bottomSums_[k + 1] = bottomSums_[k] + bottoms_[k];

    // Noise of the floating-point difference must not cost a row.
    auto rowsIn = [](double depth, double spacing) { return static_cast<int>(depth / spacing + 1e-9); };
    // Rows lie 0.01 m apart in the top 4 m, 0.02 m in the next 10 m and 0.05 m below that. A depth
    // of 16 m gives 400 + 500 + 40 = 940 rows.
    const double d = hMax - hMin;
    const double e1 = d >= 4 ? 4 : d;
    const int p1 = d >= 4 ? 400 : std::max(1, rowsIn(d, 0.01));
    const double rest = d - e1;
    const double e2 = rest >= 10 ? 10 : rest;
    const int p2 = rest >= 10 ? 500 : rowsIn(rest, 0.02);
    const int p3 = rest > 10 ? rowsIn(rest - 10, 0.05) : 0;
    levelRows_ = p1 + p2 + p3;
    // The look-up needs two rows to form a segment.
    if (levelRows_ < 2) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Its depth range of %g m (DEM + MAXPOND down to the lowest DEM) gives fewer than two rows "
                      "of the waterlevel-volume-table.",
                      d);
        LakeError(text);
    }
    levels_.clear();
    // Each part starts where the one above would have had its next row, so no level appears twice.
    // The last row lies above the lowest bottom.
    for (int i = 0; i < p1; ++i) levels_.push_back(hMax - i * 0.01);
    for (int i = 0; i < p2; ++i) levels_.push_back(hMax - e1 - i * 0.02);
    for (int i = 0; i < p3; ++i) levels_.push_back(hMax - e1 - e2 - i * 0.05);
    const double a = CellArea();
    levelVolumes_.clear();
    for (double h : levels_) {
        // k counts the bottoms strictly below h, which are the flooded cells. For bottoms {1, 2,
        // 4}, h = 3 and a = 100, k is 2 and the volume 100 * (2 * 3 - 3) = 300.
        const auto k = static_cast<std::size_t>(std::lower_bound(bottoms_.begin(), bottoms_.end(), h) - bottoms_.begin());
        levelVolumes_.push_back(a * (static_cast<double>(k) * h - bottomSums_[k]));
    }

    char name[64];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code_);
    std::ofstream f(name);
    if (!f) {
        o << "error opening " << name << " for writing the waterlevel-volume-relation to disk.\n";
        throw 225;
    }
    f << "waterlevel-volume-table lake " << code_ << "\n" << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (std::size_t i = 0; i < levels_.size(); ++i) f << levels_[i] << "\t" << levelVolumes_[i] << "\n";
    if (!f) {
        o << "error opening " << name << " for writing the waterlevel-volume-relation to disk.\n";
        throw 225;
    }
}

namespace {

// Linear through the segment of the descending table that holds v,
// extrapolating beyond both ends.
double TableLookUp(const std::vector<double>& from, const std::vector<double>& to, double v) {
    const std::size_t n = from.size();
    std::size_t b = 0;
    // Segment 0 also serves values above the table, and the last segment those below it. For from
    // = {30, 20, 10} and v = 12, b becomes 1 and the result is 0.2 * to[1] + 0.8 * to[2]. At least
    // two rows are required, which both callers check.
    if (!(v >= from[1] || n < 3)) {
        b = n - 2;
        for (std::size_t k = 1; k + 1 < n; ++k)
            if (from[k + 1] <= v) {
                b = k;
                break;
            }
    }
    const double span = from[b] - from[b + 1];
    // Two rows with the same value would divide by zero; the upper row's entry is taken.
    if (span == 0) return to[b];
    return ((from[b] - v) * to[b + 1] + (v - from[b + 1]) * to[b]) / span;
}

}  // namespace

double SP_class::LevelFromVolume(double volume) {
    if (!IsLake() || levels_.size() < 2) return 0;
    return TableLookUp(levelVolumes_, levels_, volume);
}

// The same table read the other way round; both columns descend, so one look-up serves both.
double SP_class::VolumeFromLevel(double level) {
    if (!IsLake() || levels_.size() < 2) return 0;
    return TableLookUp(levels_, levelVolumes_, level);
}

// out[0] becomes the volume and out[t] the volume-weighted mean of tracer t. Cells with 100 and 50
// m^3 and tracer values 2 and 5 give (200 + 250) / 150 = 3. A lake without water gives 0
// throughout; for a reservoir that is no lake, out is left untouched.
double SP_class::LakeVolumeFromGrids(std::vector<double>& out) {
    if (!IsLake()) return 0;
    out.assign(static_cast<std::size_t>(nTr_) + 1, 0.0);
    const double a = CellArea();
    ForEachLakeCell([&](int r, int c) {
        const double p = lake_.ponding[r][c];
        if (p <= 0) return;
        const double v = p / 1000 * a;
        out[0] += v;
        for (int t = 1; t <= nTr_; ++t) out[static_cast<std::size_t>(t)] += lake_.tracerStorage[static_cast<std::size_t>(t)][0][r][c] * v;
    });
    for (int t = 1; t <= nTr_; ++t) {
        double& m = out[static_cast<std::size_t>(t)];
        m = out[0] > 0 ? m / out[0] : 0;
    }
    return out[0];
}

void SP_class::SetLakeLevel(double volume) {
    if (!IsLake() || bottoms_.empty()) return;
    // The level that puts exactly this volume on the cells; the table's
    // interpolation would gain or lose water wherever a bottom lies between
    // two of its rows.
    const double h = LakeLevelOfVolume(bottoms_, bottomSums_, CellArea(), volume);
    ForEachLakeCell([&](int r, int c) {
        const double z = lake_.elevation[r][c];
        const bool wet = h > z;
        // Cells at or above the level are set to 0, so no earlier water remains on them. A level
        // of 3 m over a bottom of 1 m gives 2000 mm. With no volume the level equals the lowest
        // bottom and the whole lake falls dry.
        lake_.ponding[r][c] = wet ? static_cast<float>((h - z) * 1000) : 0.0f;
        for (int t = 1; t <= nTr_; ++t)
            lake_.tracerStorage[static_cast<std::size_t>(t)][0][r][c] =
                wet ? static_cast<float>(content_[static_cast<std::size_t>(t)]) : 0.0f;
    });
}

// Derives the contents from the first wet cell visited, taking its water level for the whole lake.
// The contents are cleared first, so a dry lake ends with zeros.
void SP_class::InitFromGrids() {
    if (!IsLake()) return;
    std::fill(content_.begin(), content_.end(), 0.0);
    bool done = false;
    ForEachLakeCell([&](int r, int c) {
        const double p = lake_.ponding[r][c];
        // A return ends the visit of this cell, not the loop, so the flag keeps later wet cells
        // from replacing the result.
        if (done || p <= 0) return;
        done = true;
        // Needs the table from InitLake; without it VolumeFromLevel would answer 0.
        content_[0] = VolumeFromLevel(lake_.elevation[r][c] + p / 1000);
        for (int t = 1; t <= nTr_; ++t)
            content_[static_cast<std::size_t>(t)] = lake_.tracerStorage[static_cast<std::size_t>(t)][0][r][c];
    });
}

}  // namespace tamsel
