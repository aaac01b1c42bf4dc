// Bilinear interpolation between the four mesh stations around a cell
// (methods 5 and 6): the corners found once at set-up, the value per step.
#include <cmath>
#include <string>

#include "meteo/meteoint.h"

namespace tamsel {

namespace {

// The values are also the slot order in the lookup table, so BuildBilinearLookup and BilinearValue
// depend on this sequence.
enum Corner { kNE, kNW, kSW, kSE };

}  // namespace

// corner counts from 1, so 1 reads slot kNE. A file without a table gives 0, the mark for no
// station; a negative file becomes huge in the cast and ends there too.
int meteointerpol::Corner(int file, int row, int column, int corner) const {
    if (static_cast<std::size_t>(file) >= lookup.size()) return 0;
    return lookup[static_cast<std::size_t>(file)][LookupIndex(row, column) + static_cast<std::size_t>(corner - 1)];
}

void meteointerpol::BuildBilinearLookup(int files) {
    if (method != 5 && method != 6) return;
    RequireMeshSpacing();
    // LookupIndex gives the first of a cell's four slots, so the last cell needs 4 more entries.
    // Slots of invalid cells keep the 0.
    lookup.assign(static_cast<std::size_t>(files), std::vector<int>(LookupIndex(nrows, ncols) + 4, 0));
    Out() << "choosing look-up-stations...";
    for (int f = 0; f < files; ++f) {
        const StationFile& s = stations[static_cast<std::size_t>(f)];
        std::vector<int>& set = lookup[static_cast<std::size_t>(f)];
        // Each cell's corners depend on nothing but the cell: rows in any order.
#pragma omp parallel for schedule(dynamic, 4)
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!IsValidCell(zoneGrid[r][c], nodata)) continue;
                const double xc = coordXRot[r][c], yc = coordYRot[r][c];
                int nearest = 0;
                double best = 1e30;
                for (int k = 1; k <= s.count; ++k) {
                    const double dx = s.xRot[k] - xc, dy = s.yRot[k] - yc;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    // The strict comparison keeps the lower station number when two are equally
                    // near.
                    if (d < best) {
                        best = d;
                        nearest = k;
                    }
                }
                int corner[4] = {0, 0, 0, 0};
                if (nearest > 0) {
                    // The quadrant of the nearest station decides which corner it is. A difference
                    // of 0 counts as west or south, so a station exactly on the cell becomes the
                    // south-west corner.
                    const bool east = s.xRot[nearest] - xc > 0;
                    const bool north = s.yRot[nearest] - yc > 0;
                    if (north && east) {
                        corner[kNE] = nearest;
                        // The other corners are reached from ones already found, so the order of
                        // these searches matters: south-west starts from north-west, which must be
                        // set first.
                        corner[kNW] = WindowSearch(corner[kNE], kWindowWest);
                        corner[kSW] = WindowSearch(corner[kNW], kWindowSouth);
                        corner[kSE] = WindowSearch(corner[kNE], kWindowSouth);
                    } else if (north) {
                        corner[kNW] = nearest;
                        corner[kSW] = WindowSearch(corner[kNW], kWindowSouth);
                        corner[kSE] = WindowSearch(corner[kSW], kWindowEast);
                        corner[kNE] = WindowSearch(corner[kNW], kWindowEast);
                    } else if (east) {
                        corner[kSE] = nearest;
                        corner[kSW] = WindowSearch(corner[kSE], kWindowWest);
                        corner[kNW] = WindowSearch(corner[kSW], kWindowNorth);
                        corner[kNE] = WindowSearch(corner[kSE], kWindowNorth);
                    } else {
                        corner[kSW] = nearest;
                        corner[kNW] = WindowSearch(corner[kSW], kWindowNorth);
                        corner[kNE] = WindowSearch(corner[kNW], kWindowEast);
                        corner[kSE] = WindowSearch(corner[kSW], kWindowEast);
                    }
                }
                for (int q = 0; q < 4; ++q) set[LookupIndex(r, c) + static_cast<std::size_t>(q)] = corner[q];
            }
        }
        Out() << std::string(static_cast<std::size_t>(nrows), '.') << "\n";
    }
}

float meteointerpol::BilinearValue(int file, int row, int column, double weights[], double x, double y) {
    const StationFile& s = stations[static_cast<std::size_t>(file)];
    int st[4] = {0, 0, 0, 0};
    if (!lookup.empty()) {
        for (int q = 0; q < 4; ++q) {
            const int k = lookup[0][LookupIndex(row, column) + static_cast<std::size_t>(q)];
            // A station whose value lies below -sectionNodata counts as absent for this call,
            // though it stays in the table.
            st[q] = k > 0 && s.values[k] >= -sectionNodata ? k : 0;
        }
    }
    if (st[0] == st[1] && st[0] == st[2] && st[0] == st[3] && st[0] != 0) return static_cast<float>(s.values[st[0]]);
    // The bilinear formula needs four corners; with one absent, the value comes from
    // IdwAnisoValue.
    if (st[0] == 0 || st[1] == 0 || st[2] == 0 || st[3] == 0) return IdwAnisoValue(file, weights, x, y);
    const double extentX = s.xRot[st[kNE]] - s.xRot[st[kNW]];
    // y grows northwards, so this extent is normally negative. The numerator of ty is then
    // negative too, and ty runs from 0 at the north edge to 1 at the south edge.
    const double extentY = s.yRot[st[kSW]] - s.yRot[st[kNW]];
    if (extentX == 0 || extentY == 0) return IdwAnisoValue(file, weights, x, y);
    const double tx = (x - s.xRot[st[kNW]]) / extentX;
    const double ty = (y - s.yRot[st[kNW]]) / extentY;
    // The four weights add up to 1. For tx = 0.25 and ty = 0.5 they are 0.375 for NW and SW and
    // 0.125 for NE and SE. x and y must be in the rotated coordinates of the stations.
    return static_cast<float>((1 - tx) * (1 - ty) * s.values[st[kNW]] + tx * (1 - ty) * s.values[st[kNE]] +
                              (1 - tx) * ty * s.values[st[kSW]] + tx * ty * s.values[st[kSE]]);
}

}  // namespace tamsel
