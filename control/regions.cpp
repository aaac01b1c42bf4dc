// Regression regions: ranking of the region codes, the region centroids and
// the grids of the second and third region with the transition weights.
#include <algorithm>
#include <cmath>
#include <string>

#include "control/defaultini.h"
#include "framework/parallel_error.h"
#include "framework/pathnames.h"

namespace tamsel {
namespace {

// Counts distinct codes, not cells; RankRegions throws 4 when the 31st one turns up.
constexpr int kMaxRegions = 30;
// Sizes the table of seen codes and bounds the check. The limit is tested on the untruncated
// value, so 32767.5 still passes and counts as 32767.
constexpr int kMaxRegionCode = 32767;

// The up to three regions of one cell and their weights.
struct CellRegions {
    float weight1 = 0, weight2 = 0, weight3 = 0;
    // 0 means that no such region lies within the transition distance. Codes are kept as float
    // because they go straight into float grids.
    float region2 = 0, region3 = 0;
};

// Regions and weights of the catchment cell (row, col) of the region grid,
// v the transition distance in cells; the search keeps distances in the
// weights until the weights are formed.
CellRegions WeighCell(float* const* regions, int row, int col, int rows, int cols, float nodata, int regionCount,
                      double v) {
    CellRegions out;
    // Regions are told apart by their truncated codes, as in the ranking.
    const float own = std::trunc(regions[row][col]);
    // Starting at the full transition distance stands for "nothing found nearer"; a cell with no
    // foreign region in reach then ends with weight 1.
    double w1 = static_cast<float>(v), w2 = w1, w3 = w1;
    float r2 = 0, r3 = 0;
    int near2Row = row, near2Col = col, near3Row = row, near3Col = col;
    const int reach = static_cast<int>(v);
    for (int l = std::max(1, row - reach); l <= std::min(rows, row + reach); ++l) {
        const int dy = row - l;
        // Half width of the search circle in this row: v 5 and dy 3 give 4 columns to either side.
        // The root stays real because dy never exceeds the truncated v.
        const int across = static_cast<int>(std::sqrt(v * v - static_cast<double>(dy) * dy));
        for (int m = std::max(1, col - across); m <= std::min(cols, col + across); ++m) {
            if (!(regions[l][m] > nodata)) continue;
            const float r = std::trunc(regions[l][m]);
            if (r == own) continue;
            const int dx = col - m;
            // Distances are cut to whole cells, so a diagonal neighbour counts as 1 and not 1.41.
            const double s = std::trunc(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
            // The first foreign region met in scan order takes the second place, the next
            // different one the third; nearer regions can push them out later.
            if (r2 == 0) r2 = r;
            if (r == r2) {
                // On equal distance the later cell wins, which moves the remembered position that
                // the three-region formula measures from.
                if (w1 >= s) {
                    w1 = w2 = s;
                    near2Row = l, near2Col = m;
                }
                continue;
            }
            if (r3 == 0) r3 = r;
            if (r == r3) {
                if (w3 >= s) {
                    w3 = s;
                    near3Row = l, near3Col = m;
                }
            } else if (w3 > w2) {
                // Both places are taken by other regions and the third is the farther one, so it
                // is the one to give up. Only a strictly nearer cell replaces it; a tie keeps the
                // earlier region.
                if (w3 > s) {
                    r3 = r, w3 = s;
                    near3Row = l, near3Col = m;
                }
            } else if (w2 > s) {
                r2 = r, w2 = s;
                near2Row = l, near2Col = m;
            }
        }
    }

    const double t = 2.0 * v;
    // The own region has half the weight right at a border and all of it at the transition
    // distance: v 10 and w1 4 give 0.7, which leaves 0.3 for the second region.
    const float first = static_cast<float>(std::clamp(w1 / t + 0.5, 0.5, 1.0));
    out.weight1 = first;
    out.region2 = r2;
    out.region3 = r3;
    if (regionCount == 2) {
        out.weight2 = 1.0f - first;
        return out;
    }
    if (r3 > 0) {
        // Measured again from the remembered cells, since the distances of the search were cut to
        // whole cells.
        const double d2 = std::hypot(static_cast<double>(row - near2Row), static_cast<double>(col - near2Col));
        const double d3 = std::hypot(static_cast<double>(row - near3Row), static_cast<double>(col - near3Col));
        // Keeps the reciprocals below finite: a foreign cell at exactly distance v would give 0
        // here and is replaced by 1.
        auto positive = [](double x) { return x > 0 ? x : 1.0; };
        const double own_ = positive(v - std::min(d2, d3));
        const double second = positive(d2 + v);
        const double third = positive(d3 + v);
        // Example with v 10, d2 3 and d3 5: the three distances are 7, 13 and 15, u is 0.454 and k
        // 0.0337. The reciprocals less k are 0.109, 0.043 and 0.033, and divided by their sum they
        // give the weights 0.59, 0.23 and 0.18.
        const double nearest = std::min({own_, second, third});
        const double u = std::cos(nearest / v * 1.5707963);
        const double k = (0.9 - 0.5 * u) / t;
        const double q1 = std::max(1.0 / own_ - k, 0.0);
        const double q2 = std::max(1.0 / second - k, 0.0);
        const double q3 = std::max(1.0 / third - k, 0.0);
        const double sum = q1 + q2 + q3;
        out.weight1 = static_cast<float>(q1 / sum);
        out.weight2 = static_cast<float>(q2 / sum);
        // Rounding to float can lift the two weights just above 1, which would make the third one
        // negative.
        if (static_cast<double>(out.weight1) + out.weight2 > 1.0) out.weight2 = 1.0f - out.weight1;
        out.weight3 = static_cast<float>(1.0 - (static_cast<double>(out.weight1) + out.weight2));
    } else {
        out.weight3 = 0;
        out.weight2 = r2 > 0 ? 1.0f - first : 0.0f;
    }
    return out;
}

}  // namespace

// The order matters: ranking sets regionCount, which decides how many derived grids are entered,
// and these must exist before the weights are filled in and written. Places 1 to 3 of the pointer
// arrays are used, place 0 stays null.
void defaultini::SetupRegressionRegions() {
    for (int k = 0; k < 4; ++k) regionWeights[k] = regionCodes[k] = nullptr;
    regionCount = largestRegionCode = 0;
    regionCodeMap.clear();
    regionTable.clear();

    // Without a region grid everything stays as cleared above, with a regionCount of 0.
    regionGridIndex = FindGrid("regression_regions");
    if (regionGridIndex == 0) return;
    if (!OpenControlFile()) {
        Out() << "error opening " << controlFilePath << "\n";
        throw 21;
    }
    FindSection("[region_transition_distance]", true);
    ReadParameter(controlFile.get(), "%lf", &transitionDistance, "transition distance (if using a region grid) ");
    CloseControlFileOrFail("error closing ", controlFilePath);

    RankRegions(regionGridIndex);
    // This is the input grid's own data and no copy, so the masking in CreateRegionWeightGrids
    // changes the loaded grid itself.
    regionCodes[1] = GridTable[regionGridIndex].data;
    const std::string source = GridTable[regionGridIndex].file_name;
    const bool hasExtension = LastDotInFileName(source) != std::string::npos;
    const int first = FreeEntryOrFail("no free grid found in memory (at position ");
    int index = first;
    regionWeights[1] =
        EnterDerivedGrid(index++, ReplaceExtension(source, hasExtension ? ".$w1" : ".$rw1"), "regression_weights1");
    // One region needs only the weight grid entered above; two regions make three derived grids,
    // three or more make five.
    for (int k = 2; k <= std::min(regionCount, 3); ++k) {
        const std::string n = std::to_string(k);
        regionCodes[k] = EnterDerivedGrid(index++, ReplaceExtension(source, ".$r" + n), "regression_regions" + n);
        regionWeights[k] = EnterDerivedGrid(index++, ReplaceExtension(source, ".$w" + n), "regression_weights" + n);
    }
    CreateRegionWeightGrids();
    for (int i = first; i < index; ++i) WriteGridOnce(i);
}

// Works in two passes: the first checks and collects the codes, the second sums rows and columns
// per rank. The tables can only be sized once the first pass knows the count and the largest code.
void defaultini::RankRegions(int index) {
    const std::string& file = GridTable[index].file_name;
    float** regions = GridTable[index].data;
    Out() << "ranking regions from " << file << " for " << objectName_ << "\n";

    std::vector<bool> seen(kMaxRegionCode + 1, false);
    int count = 0, largest = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InsideCatchment(r, c)) continue;
            const float v = regions[r][c];
            // The nodata value and NaN fail here too.
            if (!(v >= 1.0f && v < static_cast<float>(kMaxRegionCode) + 1.0f)) {
                Out() << "invalid region code in " << file << "!\n (codes has to be between 1 and " << kMaxRegionCode
                      << ")!\n";
                throw 3;
            }
            const int code = static_cast<int>(v);
            if (seen[code]) continue;
            if (++count > kMaxRegions) {
                Out() << "too much zones in " << file << ", (max. " << kMaxRegions << ")!\n";
                throw 4;
            }
            seen[code] = true;
            largest = std::max(largest, code);
        }
    }
    // Ranks follow ascending codes; map and table both use the truncated code.
    regionCodeMap.assign(static_cast<std::size_t>(largest) + 1, 0);
    int rank = 0;
    for (int code = 1; code <= largest; ++code) {
        // Codes 3, 7 and 12 get the ranks 1, 2 and 3; codes that do not occur keep 0.
        if (seen[code]) regionCodeMap[code] = ++rank;
    }
    regionCount = count;
    largestRegionCode = largest;

    regionTable.assign(static_cast<std::size_t>(count) + 1, region_entry{});
    std::vector<long long> rowSums(static_cast<std::size_t>(count) + 1, 0), colSums(rowSums);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InsideCatchment(r, c)) continue;
            // The first pass has checked every catchment cell, so the code lies within the map and
            // its rank is at least 1.
            const int k = regionCodeMap[static_cast<int>(regions[r][c])];
            region_entry& e = regionTable[k];
            rowSums[k] += r;
            colSums[k] += c;
            e.meanRowD += r;
            e.meanColumnD += c;
            e.cellCount += 1;
        }
    }
    for (int k = 1; k <= count; ++k) {
        region_entry& e = regionTable[k];
        const long long n = static_cast<long long>(e.cellCount);
        // n is at least 1 because a rank exists only for a code that was seen. Rows 4, 5 and 5
        // give meanRow 4 and meanRowD 4.67.
        e.meanRow = static_cast<int>(rowSums[k] / n);
        e.meanColumn = static_cast<int>(colSums[k] / n);
        e.meanRowD /= e.cellCount;
        e.meanColumnD /= e.cellCount;
    }
}

void defaultini::CreateRegionWeightGrids() {
    Out() << "generating region weight grids\n";
    // A distance of 0 would lead to a division by zero when the weights are formed.
    if (transitionDistance <= 0) transitionDistance = 0.01;
    const double v = transitionDistance / cellsize;
    float** regions = regionCodes[1];
    // WeighCell knows only the nodata test, so cells outside the catchment must be blanked before
    // any row is searched.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InsideCatchment(r, c)) regions[r][c] = nodata;
        }
    }

    // Each row writes only its own cells and reads the region grid, which
    // the loop leaves alone, so the result does not depend on the threads.
    ParallelError error;
#pragma omp parallel for schedule(dynamic)
    for (int r = 1; r <= nrows; ++r) {
        // An exception must not leave an OpenMP loop body, so each row runs through the error
        // object and a failure is thrown again after the loop.
        error.Run(static_cast<long long>(r) * (ncols + 1), [&] {
            const ColumnRange range = RowRange(r);
            for (int c = std::max(range.first, 1); c <= std::min(range.last, ncols); ++c) {
                if (!InsideCatchment(r, c)) {
                    for (int k = 1; k <= std::min(regionCount, 3); ++k) {
                        regionWeights[k][r][c] = nodata;
                        if (k > 1) regionCodes[k][r][c] = nodata;
                    }
                    continue;
                }
                if (regionCount == 1) {
                    regionWeights[1][r][c] = 1.0f;
                    continue;
                }
                const CellRegions w = WeighCell(regions, r, c, nrows, ncols, nodata, regionCount, v);
                regionWeights[1][r][c] = w.weight1;
                regionCodes[2][r][c] = w.region2;
                regionWeights[2][r][c] = w.weight2;
                if (regionCount > 2) {
                    regionCodes[3][r][c] = w.region3;
                    regionWeights[3][r][c] = w.weight3;
                }
            }
        });
    }
    error.Rethrow();
    // The threads do not share the stream: the row dots come after the loop.
    Out() << std::string(static_cast<std::size_t>(std::max(nrows, 0)), '.') << "\n";
}

}  // namespace tamsel
