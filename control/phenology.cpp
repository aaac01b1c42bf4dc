// Dynamic phenology: the forcing and chilling sums of each cell, its
// phenological start and, for the third method, its own fix-point days.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "control/defaultini.h"
#include "control/landuse_layers.h"
#include "control/landuse_table.h"
#include "control/vegetation.h"
#include "framework/parallel_error.h"

namespace tamsel {

namespace phenology {

double ForcingRate(double t, double base) {
    if (!(t > base)) return 0.0;
    return 28.4 / (1.0 + std::exp(-0.185 * ((t - base) - 18.4)));
}

// A triangle: 0 at offset1, rising to 1 at base, falling to 0 at offset2. With -10, 0 and 10, both
// -5 and 5 give 0.5. The order offset1 <= base <= offset2 must hold; when base equals one offset,
// the branch that would divide by zero cannot be reached.
double ChillingRate(double t, double offset1, double base, double offset2) {
    if (t <= offset1 || t >= offset2) return 0.0;
    if (t <= base) return (t - offset1) / (base - offset1);
    return (t - offset2) / (base - offset2);
}

// Falls linearly from 1 at the dry limit to 0 at 150: with hReduDry = 50, a psi of 100 gives 50 /
// 100 = 0.5.
double StressFactor(double psi, double hReduDry) {
    if (psi < hReduDry) return 1.0;
    // A suction of 150 m or more stops the forcing; the test also keeps a
    // dry limit at or above 150 m from dividing by zero.
    if (!(psi < 150.0)) return 0.0;
    const double f = (150.0 - psi) / (150.0 - hReduDry);
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

// A factor of 0 or below switches off scaling and stress together: rate 10 with stress 0.5 gives 5
// for factor 1, but 10 for factor 0.
double ForcingIncrement(double rate, float stressFactorDynPhen, double stress) {
    if (stressFactorDynPhen > 0) return static_cast<double>(stressFactorDynPhen) * rate * stress;
    return rate;
}

// Without chilling the threshold is parA; a negative parB lowers it as chilling grows, e.g. 100
// and -0.01 with a chilling sum of 100 give about 36.8.
float ThresholdFromChilling(float parA, float parB, float chilling) { return parA * std::exp(parB * chilling); }

namespace {

void AddForcing(float& sum, double rate, const landuse_entry& e, double f) {
    sum = static_cast<float>(sum + ForcingIncrement(rate, e.StressFactorDynPhen, f));
}

void ForcingRules(const landuse_entry& e, int d, double t, double f, CellState& s) {
    // The sum grows only while no start is known, so it stays frozen from the day the start is
    // found until the reset day.
    if (*s.phenoStart < 0 && d >= e.DP1_t1_dorm) {
        AddForcing(*s.forcingSum, ForcingRate(t, e.DP1_T_Bf), e, f);
        if (*s.forcingSum > e.FStar) *s.phenoStart = static_cast<float>(d);
    }
    // The reset comes last, so it also discards the forcing added, or a start found, on the reset
    // day itself.
    if (d == e.JDReset_TStart) {
        *s.forcingSum = 0;
        *s.phenoStart = -1;
    }
}

// Order within a day matters: forcing is tested against the threshold as it stood before today,
// then chilling is added, then the resets and the new threshold follow. With DP2_t0_dorm = 305 and
// DP2_t1_dorm = 60, chilling is cleared on day 304, gathered from 305 to 59, turned into a
// threshold on 59, and forcing starts on 60.
void ChillingRules(const landuse_entry& e, int d, double t, double f, CellState& s) {
    if (*s.phenoStart < 0 && d >= e.DP2_t1_dorm) {
        AddForcing(*s.forcingSum, ForcingRate(t, e.DP2_T_Bf), e, f);
        if (*s.forcingSum > *s.forcingThreshold) *s.phenoStart = static_cast<float>(d);
    }
    // The dormancy months run over the end of the year.
    if (d >= e.DP2_t0_dorm || d < e.DP2_t1_dorm)
        *s.chillingSum = static_cast<float>(*s.chillingSum +
                                            ChillingRate(t, e.DP2_Offset_1, e.DP2_T_Bc, e.DP2_Offset_2));
    if (d == e.JDReset_TStart) {
        *s.forcingSum = 0;
        *s.phenoStart = -1;
    }
    if (d == e.DP2_t0_dorm - 1) *s.chillingSum = 0;
    // Must stay below the chilling update, as this is the last chilling day and its share belongs
    // in the threshold.
    if (d == e.DP2_t1_dorm - 1) *s.forcingThreshold = ThresholdFromChilling(e.DP2_Par_a, e.DP2_Par_b, *s.chillingSum);
}

// p[1..n] holds the cell's fix-point days, -1 while a day is still open, and p[0] the threshold
// reached last. The forcing sum is not cleared between fix points, so the thresholds are totals
// counted from the start of the year.
void FixPointRules(const landuse_entry& e, int d, double t, double f, CellState& s) {
    const int n = e.FixPointCount;
    if (n < 1 || !s.fixPoints) return;
    float* p = s.fixPoints;
    const float day = static_cast<float>(d);
    int i = 1;
    // Picks the first fix point that is still open or not earlier than today, and n if there is
    // none. For days 1, 90, -1, -1 on day 120 this is i = 3.
    if (!(day <= p[1] || p[1] <= 0)) {
        i = n;
        for (int j = 2; j <= n; ++j) {
            if (p[j] >= day || p[j] <= 0) {
                i = j;
                break;
            }
        }
    }
    const std::size_t k = static_cast<std::size_t>(i);
    const float threshold = e.ForcingThreshold[k];
    // The table day is the latest possible day: once it has come, the fix point is set even if the
    // sum fell short. Doing this before the threshold test keeps that test from replacing it with
    // today.
    if (e.JulDays[k] <= d && threshold > 0) {
        p[i] = static_cast<float>(e.JulDays[k]);
        p[0] = threshold;
    }
    // Unlike the other two methods, this one sums plain degrees above DP1_T_Bf, not the S-curve
    // rate.
    AddForcing(*s.forcingSum, t > e.DP1_T_Bf ? t - e.DP1_T_Bf : 0.0, e, f);
    if (p[i] < 0 && *s.forcingSum >= threshold) {
        p[i] = day;
        p[0] = threshold;
    }
    // The new year overrides everything done above. Table days 1, 110, 366 with thresholds -1,
    // 200, -1 become 1, -1, 366: only points with a threshold of 0 or more and a day after 1 are
    // opened again.
    if (d == 1) {
        *s.forcingSum = 0;
        p[0] = 0;
        for (int j = 1; j <= n; ++j) {
            const std::size_t m = static_cast<std::size_t>(j);
            p[j] = (e.ForcingThreshold[m] < 0 || e.JulDays[m] <= 1) ? static_cast<float>(e.JulDays[m]) : -1.0f;
        }
    }
}

}  // namespace

// Method 4 runs on the simple forcing rules while ForcingActive is set, since no chilling sum is
// available yet, and changes to the chilling rules once it is cleared. Methods 1 and 2 leave the
// state alone.
void AdvanceCell(const landuse_entry& e, int d, double t, double f, CellState& s) {
    if (e.Method == 3 || (e.Method == 4 && e.ForcingActive)) {
        ForcingRules(e, d, t, f, s);
    } else if (e.Method == 4) {
        ChillingRules(e, d, t, f, s);
    } else if (e.Method == 5) {
        FixPointRules(e, d, t, f, s);
    }
}

}  // namespace phenology

// Must run before InitialisePhenologyCell, which copies TStart into the cells and may clear
// ForcingActive again. With maxStartJDforDP1 = 120 and a following fix point of 20, TStart becomes
// 100.
void landuse_entry::ShiftPhenoStart(int day, int month, int year) {
    if (Method != 3 && Method != 4) return;
    ForcingActive = true;
    const int j = GetJulianDay(day, month, year);
    if (j > maxStartJDforDP1 && TStartFixPoint >= 1 && TStartFixPoint + 1 <= FixPointCount)
        TStart = maxStartJDforDP1 - JulDays[static_cast<std::size_t>(TStartFixPoint) + 1];
}

// ---- state grids of the set-up ----

void defaultini::TakeOrCreatePhenologyGrids(int k, int& index) {
    VegetationGrids& v = vegetation;
    const std::size_t layer = static_cast<std::size_t>(k);
    const std::string suffix = std::to_string(k);
    // Created grids of the phenological start, the chilling sum and the
    // threshold start below 0, so that a fresh run takes the entry's values.
    struct Grid {
        const char* name;
        std::vector<float**>& data;
        float initial;
    } grids[] = {
        {"SumOfForcingUnits", v.forcingSum, 0.0f},
        {"Pheno_start", v.phenoStart, -1.0f},
        {"SumOfChillingUnits", v.chillingSum, -1.0f},
        {"FStar_ForcingThreshold", v.forcingThreshold, -1.0f},
    };
    for (Grid& g : grids) {
        bool created = false;
        g.data[layer] = TakeOrCreateGrid(g.name + suffix, index, &created);
        // A grid that was given keeps its contents, which lets a run continue from an earlier
        // state.
        if (!created) continue;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g.data[layer][r][c] = g.initial;
    }
    if (!v.phenology3) return;

    const std::string name = "MultipleStartTimes" + suffix;
    const int given = FindGrid(name);
    const int values = v.maxFixPointCount;
    if (given > 0) {
        MemoryGrid& e = GridTable[given];
        // The grid lists read plain grids: the fix points of a grid from the
        // control file come from its file, the end state of an earlier run.
        // A variable grid made from its default value has none to give; a file
        // of its name may be left from another run and is not taken.
        const int j = given - firstVariableGrid + 1;
        // j is the 1-based position among the variable grids; a grid outside that range counts as
        // not made from a default.
        const bool made = j >= 1 && j <= variableGridCount && readFlags[static_cast<std::size_t>(j)] != 1;
        if (!e.layered && !made && std::filesystem::exists(e.file_name)) {
            float*** read = nullptr;
            const int layers = ReadLayeredGrid(e.file_name, read);
            v.ownedFixPoints.push_back(read);
            v.ownedFixPointLayers.push_back(layers);
            e.layered = read;
            e.layers = layers;
        }
        // layers is the highest index, so a cell holds one value more: with 8 fix points the file
        // needs 9. A file that does not exist also ends here.
        if (!e.layered || e.layers != values) {
            Out() << "grid " << name << " (" << e.file_name << ") must hold " << values + 1
                  << " values per cell (the fix points of the dynamic phenology), not "
                  << (e.layered ? e.layers + 1 : 1) << "\n";
            throw 22;
        }
        v.fixPoints[layer] = e.layered;
        v.fixPointFiles[layer] = e.file_name;
        return;
    }
    float** data = AllocateGrid();
    float*** layered = matrix3d(1, nrows, 1, ncols, values);
    v.ownedFixPoints.push_back(layered);
    v.ownedFixPointLayers.push_back(values);
    RegisterGrid(index, name, data, layered, values, name, 3);
    lastEnteredGrid = std::max(lastEnteredGrid, index);
    ++gridCount;
    ++index;
    v.fixPoints[layer] = layered;
    v.fixPointFiles[layer] = name;
    // Needs v.fixPoints[layer] set above. Given grids have returned earlier, so their days are not
    // overwritten.
    InitialFixPoints(k);
}

void defaultini::InitialFixPoints(int k) {
    VegetationGrids& v = vegetation;
    float*** p = v.fixPoints[static_cast<std::size_t>(k)];
    float** landuse = landuseLayers[static_cast<std::size_t>(k)];
    const int values = v.maxFixPointCount;
    const int d0 = landuseTable[0].GetJulianDay(static_cast<int>(startDay), static_cast<int>(startMonth),
                                                static_cast<int>(startYear));
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            float* cell = p[r][c];
            cell[0] = 0;
            if (!InsideCatchment(r, c) || IsMissingLanduseLayer(landuse[r][c], nodata)) {
                for (int s = 1; s <= values; ++s) cell[s] = nodata;
                continue;
            }
            const landuse_entry& e = landuseTable[static_cast<std::size_t>(landuse[r][c])];
            const double h = CellAltitude(r, c);
            for (int s = 1; s <= values; ++s) {
                const std::size_t i = static_cast<std::size_t>(s);
                // All cells share the depth of the longest list; the places a shorter type does
                // not use are filled with nodata.
                if (s > e.FixPointCount) {
                    cell[s] = nodata;
                    continue;
                }
                const bool method5 = e.Method == 5;
                // Start day 120 with table days 1, 90, 200 and thresholds -1, 150, 400 gives, at
                // altitude 400, days 1, 90, -1 and cell[0] = 150, the threshold of the last point
                // already passed.
                if (method5 && e.ForcingThreshold[i] >= 0 && e.JulDays[i] > d0) {
                    cell[s] = -1;
                } else {
                    // Whole days only, cut toward zero: AltDep 0.03 at 550 m gives 4.5, hence 4
                    // days later.
                    const double shift = std::trunc(static_cast<double>(e.AltDep[i]) * (h - 400));
                    cell[s] = static_cast<float>(e.JulDays[i] + shift);
                }
                if (method5 && e.JulDays[i] <= d0 && e.ForcingThreshold[i] > 0) cell[0] = e.ForcingThreshold[i];
            }
        }
    }
}

// Call once per cell: the first call raises a negative chilling sum to 0, and a second would take
// that 0 for a given state and clear ForcingActive. The flag belongs to the type, so a single cell
// with a given sum clears it for all its cells.
void defaultini::InitialisePhenologyCell(landuse_entry& e, int k, int r, int c) {
    VegetationGrids& v = vegetation;
    const std::size_t layer = static_cast<std::size_t>(k);
    float& sum = v.forcingSum[layer][r][c];
    float& start = v.phenoStart[layer][r][c];
    float& chilling = v.chillingSum[layer][r][c];
    float& threshold = v.forcingThreshold[layer][r][c];
    if (sum < 0) sum = 0;
    if (start < 0) start = static_cast<float>(e.TStart);
    if (chilling < 0)
        chilling = 0;
    else
        e.ForcingActive = false;
    if (threshold < 0) threshold = e.FStar;
}

// ---- every step ----

void defaultini::AccumulateTemperature(int minutes) {
    VegetationGrids& v = vegetation;
    // The grids are looked up once and their pointers kept. The flag is set last, so a failed
    // lookup is repeated on the next call. The second grid is optional; without it no stress is
    // applied.
    if (!v.inputsLooked) {
        const int t = FindGrid("temperature");
        if (t == 0) {
            Out() << "could not find grid with label \"temperature\". \nThis grid must be present (either by "
                     "interpolating or by reading or as standard grid) for using dynamic phenology\n";
            throw 33;
        }
        v.temperature = GridTable[t].data;
        const int theta = FindGrid("MeanThetaInRootZone");
        v.meanTheta = theta > 0 ? GridTable[theta].data : nullptr;
        v.inputsLooked = true;
    }
    float** avg = v.temperatureAvg;
    float** temperature = v.temperature;
    float** const zone = ZoneGridData();
    // The step's share of a day: 24 steps of 60 minutes at 12 degrees add up to 12. The grid is a
    // daily mean only if it begins the day at 0 and the steps cover 1440 minutes.
    const double weight = static_cast<double>(minutes) / 1440.0;
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c)
            if (!zone || IsValidCell(zone[r][c], nodata))
                avg[r][c] = static_cast<float>(avg[r][c] + weight * temperature[r][c]);
    }
}

void defaultini::UpdateDynamicPhenology(int dayOfYear, int layers) {
    VegetationGrids& v = vegetation;
    // Done before the parallel loop, because the records are shared there and only read.
    for (std::size_t i = 1; i < landuseTable.size(); ++i) {
        landuse_entry& e = landuseTable[i];
        if (e.Method == 4 && e.DP2_t0_dorm == dayOfYear) e.ForcingActive = false;
    }
    const int count = std::min(layers, v.layers);
    float** const zone = ZoneGridData();
    ParallelError error;
#pragma omp parallel for schedule(static)
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (zone && !IsValidCell(zone[r][c], nodata)) continue;
            // An exception must not leave an OpenMP loop, so it is held until Rethrow. The number
            // is unique per cell and grows row by row: with 10 columns, cell (2, 3) gives 25.
            error.Run(static_cast<long long>(r) * (ncols + 1) + c, [&] {
                const double t = v.temperatureAvg[r][c];
                for (int k = 1; k <= count; ++k) {
                    const std::size_t layer = static_cast<std::size_t>(k);
                    const float code = landuseLayers[layer][r][c];
                    if (IsMissingLanduseLayer(code, nodata)) continue;
                    const landuse_entry& e = landuseTable[static_cast<std::size_t>(code)];
                    if (e.Method < 3 || e.Method > 5) continue;
                    const double f = v.meanTheta ? phenology::StressFactor(v.meanTheta[r][c], e.HReduDry) : 1.0;
                    phenology::CellState s;
                    s.forcingSum = &v.forcingSum[layer][r][c];
                    s.phenoStart = &v.phenoStart[layer][r][c];
                    s.chillingSum = &v.chillingSum[layer][r][c];
                    s.forcingThreshold = &v.forcingThreshold[layer][r][c];
                    s.fixPoints = v.fixPoints[layer] ? v.fixPoints[layer][r][c] : nullptr;
                    phenology::AdvanceCell(e, dayOfYear, t, f, s);
                }
            });
        }
    }
    error.Rethrow();
}

// ---- release ----

void defaultini::ReleaseVegetation() {
    VegetationGrids& v = vegetation;
    // The first write error stops further writing but is thrown only at the end, so the memory is
    // released in either case.
    int failure = 0;
    // Every layer's end state is written, given or created, so that a
    // following run can carry on from it.
    for (std::size_t k = 1; k < v.fixPoints.size(); ++k) {
        if (!v.fixPoints[k] || failure != 0) continue;
        try {
            WriteLayeredGrid(v.fixPointFiles[k] + "_End", v.fixPoints[k], v.maxFixPointCount);
        } catch (int code) {
            failure = code;
        }
    }
    v.ReleaseOwned(*this, nrows, ncols);
    // Has to follow ReleaseOwned, which needs the pointers; it also drops the cached input grids,
    // so they are looked up anew.
    v = VegetationGrids();
    if (failure != 0) throw failure;
}

}  // namespace tamsel
