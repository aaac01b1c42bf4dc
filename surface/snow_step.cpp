// The snow model's step: the parallel cell loop, the statistics, the glacier
// storages of the glacier subbasins, and the outputs.
#include <sstream>
#include <string>
#include <vector>

#include "control/landuse_table.h"
#include "framework/glacier.h"
#include "framework/lake_cell.h"
#include "framework/parallel_error.h"
#include "surface/snowmod.h"

namespace tamsel {

// Runs the snow cover of all valid cells through one step and passes the results on. RunTimeStep
// first fills the factors shared by the cells, among them the seasonal sines, then SnowCellLoop
// updates the storages in parallel with the plain functions of snow_cell.h. AddStatistics and
// RouteGlacierMelt read the grids it leaves, so they have to follow it. Solid and liquid storage,
// snow age, tracer contents and the glacier outflows carry over from step to step. WriteEndState
// saves the storages once the run is over.
double schneemodellklasse::GetSeasonalMeltFactor(long day, long month) {
    return SeasonalValue(meltMean, meltAmplitude, SeasonalDayOfYear(day, month, monthLengths));
}

// The sine is 0 on day 80, so the value equals the mean there and peaks about day 171 for a
// positive amplitude. With 28 days in February, 29 February and 1 March both count as day 60.
double schneemodellklasse::GetSeasonalIceRadFactor(long day, long month) {
    return SeasonalValue(iceMean, iceAmplitude, SeasonalDayOfYear(day, month, monthLengths));
}

double schneemodellklasse::GetSeasonalSnowRadFactor(long day, long month) {
    return SeasonalValue(snowRadMean, snowRadAmplitude, SeasonalDayOfYear(day, month, monthLengths));
}

// SnowMeltPart calls SaturationVapour directly, so a change made only here would not reach the
// melt.
double schneemodellklasse::SaturationVaporPressure(double T) { return SaturationVapour(T); }

// A grid that is absent leaves the default of SnowForcing: no wind, no vapour pressure, a
// radiation factor of 1. The correction counts by half, so 1.4 in the grid becomes 1.2.
SnowForcing schneemodellklasse::ForcingAt(int r, int c, float** temperatureGrid) const {
    SnowForcing w;
    w.T = temperatureGrid[r][c];
    w.P = precipitation[r][c];
    if (windSpeed) w.u = windSpeed[r][c];
    if (vaporPressure) w.e = vaporPressure[r][c];
    if (radiationCorrection) w.radiation = (radiationCorrection[r][c] + 1.0) / 2;
    return w;
}

// Not a mere query: it adds the share f of the precipitation to the stored solid and liquid water,
// and may refreeze some, so a second call for the same part would count it twice. The returned
// melt is neither truncated nor taken from the solid storage; that is left to the caller. The two
// rates are stored for the whole step's precipitation, whatever f is.
double schneemodellklasse::CalcSnowMelt(double T, double f, int row, int col, double& ps) {
    SnowForcing w = ForcingAt(row, col, temperature);
    w.T = T;
    const bool allRain = lakeFlowControl != 0 && IsOpenWaterLakeCell(lakeCodes, pondingStorage, row, col);
    double S = grids[kSolid].data[row][col];
    double L = grids[kLiquid].data[row][col];
    const double m = SnowMeltPart(parameters, factors, w, f, allRain, S, L, ps);
    grids[kSolid].data[row][col] = static_cast<float>(S);
    grids[kLiquid].data[row][col] = static_cast<float>(L);
    grids[kSnowRate].data[row][col] = static_cast<float>(ps * w.P);
    grids[kRainRate].data[row][col] = static_cast<float>((1 - ps) * w.P);
    return m;
}

void schneemodellklasse::SnowCellLoop(long day, long month, long year) {
    float** const S = grids[kSolid].data;
    float** const L = grids[kLiquid].data;
    float** const outflow = grids[kOutflow].data;
    float** const melt = grids[kMelt].data;
    float** const firn = grids[kFirn].data;
    float** const ice = grids[kIce].data;
    float** const landuse = landuseGrids[1];
    const int landuseCount = landuseTable ? landuseTable[0].Code : 0;
    ParallelError error;
    // One slot per row, so the threads can store their text without a lock.
    std::vector<std::string> messages(static_cast<std::size_t>(nrows) + 1);
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        std::ostringstream rowOut;
        error.Run(static_cast<long long>(r) * (ncols + 1), [&] {
            try {
                const ColumnRange range = RowRange(r);
                // A range that starts below 1 yields no columns.
                for (int c = range.first; c >= 1 && c <= range.last; ++c) {
                    if (!IsValid(r, c)) continue;
                    const double P = precipitation[r][c];
                    const double T = temperature[r][c];
                    double s = S[r][c], l = L[r][c];
                    SnowCellResult res;
                    // Glacier cells skip the tracers, whose contents and outflow concentration
                    // stay as they were.
                    if (IsGlacierCell(iceFirn, r, c)) {
                        // Without a radiation grid, method 2 melts by its MF term alone.
                        const double G = globalRadiation ? globalRadiation[r][c] : 0.0;
                        // Values from 1.5 up melt as firn, lower ones as ice.
                        res = GlacierSnowCell(parameters, glacier, factors, T, P, G, iceFirn[r][c] >= 1.5f, s, l);
                    } else {
                        // Has to come before OrdinarySnowCell, because s + l must still be the
                        // water without this step's precipitation. An evaporating tracer of 10 in
                        // 20 mm that gets 5 mm at 20 ends at (200 + 100) / 25 = 12. Decay applies
                        // just to radioactive tracers.
                        for (int t = 1; t <= TracerCount; ++t) {
                            const TracerRecord& tr = TracerRecords[static_cast<std::size_t>(t)];
                            const tracer_info& info = TracerTable[t];
                            const double cIn = tr.input ? tr.input[r][c] : 0.0;
                            tr.concstor[r][c] = static_cast<float>(TracerBeforeSnow(
                                tr.concstor[r][c], info.radioactive == 1 ? tr.decay_factor : 1.0,
                                info.evaporating == 1, cIn, P, s + l));
                        }
                        // On open water of a lake there is no ground for a snow cover, so all
                        // precipitation counts as liquid.
                        const bool allRain =
                            lakeFlowControl != 0 && IsOpenWaterLakeCell(lakeCodes, pondingStorage, r, c);
                        // Both forcings are built whatever the step length, so the night
                        // temperature grid must exist even for steps that have no night part.
                        res = OrdinarySnowCell(parameters, factors, ForcingAt(r, c, temperature),
                                               ForcingAt(r, c, temperatureNight), allRain, s, l);
                        // Here s and l are what the drain has left. With an outflow of 4 and 36 mm
                        // remaining, a mass of 10 would give 1; a max_conc of 0.2 limits it to
                        // 0.8, so 9.2 stays.
                        for (int t = 1; t <= TracerCount; ++t) {
                            const TracerRecord& tr = TracerRecords[static_cast<std::size_t>(t)];
                            const tracer_info& info = TracerTable[t];
                            double conc = tr.concstor[r][c];
                            tr.concflux[r][c] = static_cast<float>(
                                TracerWithOutflow(conc, info.evaporating == 1, info.max_conc, res.outflow, s, l));
                            tr.concstor[r][c] = static_cast<float>(conc);
                        }
                    }
                    S[r][c] = static_cast<float>(s);
                    L[r][c] = static_cast<float>(l);
                    outflow[r][c] = static_cast<float>(res.outflow);
                    melt[r][c] = static_cast<float>(res.meltOutflow);
                    if (firn) firn[r][c] = static_cast<float>(res.firn);
                    if (ice) ice[r][c] = static_cast<float>(res.ice);
                    grids[kSnowRate].data[r][c] = static_cast<float>(res.snowRate);
                    grids[kRainRate].data[r][c] = static_cast<float>(res.rainRate);

                    // Taken from the stored single-precision values, so that the total written
                    // below is the sum of the two grids.
                    const double water = static_cast<double>(S[r][c]) + L[r][c];
                    grids[kDays].data[r][c] = static_cast<float>(SnowDays(water, factors.spd));
                    // The age is brought up to date before the albedo, which falls with it. Fresh
                    // snow of more than 1 mm on a cover above 5 mm sets it back to 0; otherwise it
                    // grows by 1 / spd, for example 0.25 at four steps a day.
                    const double age = SnowAge(grids[kAge].data[r][c], parameters, T, P, water, factors.spd);
                    grids[kAge].data[r][c] = static_cast<float>(age);
                    if (water > 5) {
                        albedo[r][c] = static_cast<float>(SnowAlbedo(parameters, age, T));
                    } else {
                        // Up to 5 mm of water counts as snow-free and takes the albedo of the land
                        // use. Where the code has no table entry, the albedo keeps its former
                        // value.
                        const int k = landuse ? static_cast<int>(landuse[r][c]) : 0;
                        if (k >= 1 && k <= landuseCount) {
                            const LanduseCell cell{1, r, c, LanduseAltitude(elevation ? elevation[r][c] : nodata, nodata)};
                            albedo[r][c] = landuseTable[k].GetAlbedoByDate(rowOut, static_cast<int>(day),
                                                                           static_cast<int>(month),
                                                                           static_cast<int>(year), cell);
                        }
                    }
                    grids[kTotal].data[r][c] = static_cast<float>(water);
                }
            } catch (...) {
                // The text is kept only for a row that fails; what a successful row wrote to
                // rowOut is dropped. The rethrow hands the failure on to error.Run.
                messages[static_cast<std::size_t>(r)] = rowOut.str();
                throw;
            }
        });
    }
    if (error.Failed()) {
        // The report of the first failing row, so that the text does not
        // depend on the threads.
        for (const std::string& m : messages) {
            if (m.empty()) continue;
            Out() << m;
            break;
        }
    }
    error.Rethrow();
}

void schneemodellklasse::AddStatistics() {
    float** const S = grids[kSolid].data;
    float** const L = grids[kLiquid].data;
    auto forEachCell = [&](auto&& f) {
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c >= 1 && c <= range.last; ++c)
                if (IsValid(r, c)) f(r, c, SubbasinAt(r, c));
        }
    };
    // One task per statistic; the last one takes the tracers.
    const int plain[] = {kStatOutflow, kStatMelt, kStatDays, kStatAge, kStatSnow, kStatRain};
    // Must stay in step with the list above: entry i names the grid whose values go to statistic
    // i.
    const int grid[] = {kOutflow, kMelt, kDays, kAge, kSnowRate, kRainRate};
    // Tasks 0 to 5 are the plain grids; 6 to 10 are storage, albedo, firn, ice and tracers.
    constexpr int kPlain = 6, kTasks = kPlain + 5;
    CollectByTask(kTasks, forEachCell, [&](int task, int r, int c, int z) {
        const bool glacier = IsGlacierCell(iceFirn, r, c);
        const double water = static_cast<double>(S[r][c]) + L[r][c];
        if (task < kPlain) {
            statistics[plain[task]]->AddValue(r, c, z, grids[grid[task]].data[r][c]);
        } else if (task == kPlain) {
            statistics[kStatStorage]->AddValue(r, c, z, water);
        } else if (task == kPlain + 1) {
            statistics[kStatAlbedo]->AddValue(r, c, z, albedo[r][c]);
        } else if (task == kPlain + 2) {
            if (glacier) statistics[kStatFirn]->AddValue(r, c, z, grids[kFirn].data[r][c]);
        } else if (task == kPlain + 3) {
            if (glacier) statistics[kStatIce]->AddValue(r, c, z, grids[kIce].data[r][c]);
        } else if (!glacier) {
            const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
            for (int t = 1; t <= TracerCount; ++t) {
                const TracerRecord& tr = TracerRecords[static_cast<std::size_t>(t)];
                if (!tr.statistics) continue;
                const double conc = tr.concstor[r][c];
                // A concentration is weighted by water and area, so 10 in 30 mm enters as 300 with
                // the weight 30. A mass is weighted by area alone.
                if (TracerTable[t].evaporating == 1)
                    tr.statistics->AddWeighted(z, water, conc * water * w, w * water);
                else
                    tr.statistics->AddWeighted(z, 1, conc * w, w);
            }
        }
    });
}

void schneemodellklasse::RouteGlacierMelt() {
    const int zoneCount = zoneTable ? zoneTable->count : 0;
    // Per subbasin: weighted sums of ice and firn melt over glacier cells,
    // of the snow outflow over all cells, and the two weight sums.
    struct Sums {
        double ice = 0, firn = 0, snow = 0, glacierWeight = 0, weight = 0;
    };
    std::vector<Sums> sums(static_cast<std::size_t>(zoneCount) + 1);
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!IsValid(r, c)) continue;
            const int z = SubbasinAt(r, c);
            // Also keeps z within sums, which has the slots 0 to zoneCount.
            if (z < 1 || z > zoneCount || !glacierFlags[static_cast<std::size_t>(z)]) continue;
            const float cellWeight = RelCellArea ? RelCellArea[r][c] : 1.0f;
            // A cell area marked as missing counts as 1.
            const double w = cellWeight > -9999.0f ? cellWeight : 1.0;
            Sums& s = sums[static_cast<std::size_t>(z)];
            s.snow += w * grids[kOutflow].data[r][c];
            s.weight += w;
            // The snow outflow above takes in all cells of the subbasin, while ice and firn melt
            // and their weight come from glacier cells alone.
            if (IsGlacierCell(iceFirn, r, c)) {
                s.ice += w * grids[kIce].data[r][c];
                s.firn += w * grids[kFirn].data[r][c];
                s.glacierWeight += w;
            }
        }
    }
    // A subbasin without weight gets an inflow of 0, so its storages merely recede.
    auto mean = [](double sum, double weight) { return weight != 0 ? sum / weight : 0.0; };
    for (int z = 1; z <= zoneCount; ++z) {
        if (!glacierFlags[static_cast<std::size_t>(z)]) continue;
        const Sums& s = sums[static_cast<std::size_t>(z)];
        const double inflow[3] = {mean(s.ice, s.glacierWeight), mean(s.firn, s.glacierWeight),
                                  mean(s.snow, s.weight)};
        double total = 0;
        for (int x = 0; x < 3; ++x) {
            // A reference, because Q is the storage's memory between steps; this method may
            // therefore run just once per step.
            double& Q = glacierQ[static_cast<std::size_t>(x)][static_cast<std::size_t>(z)];
            // With k 10 the factor e is about 0.905: an outflow of 2 and an inflow of 4 give 1.81
            // + 0.38 = 2.19. A k of 0 passes the inflow straight on.
            Q = LinearStorageOutflow(Q, glacierK[static_cast<std::size_t>(x)], inflow[x]);
            total += Q;
        }
        // One value for the whole subbasin, with no cell behind it, hence row and column 0.
        statistics[kStatGlacier]->AddValue(0, 0, z, total);
        if (Qg) Qg[0][z] = static_cast<float>(total);
    }
}

void schneemodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (IsOff()) return;
    factors.spd = StepsPerDay;
    factors.RMF = GetSeasonalMeltFactor(day, month);
    factors.Asnow = GetSeasonalSnowRadFactor(day, month);
    factors.Aice = GetSeasonalIceRadFactor(day, month);
    // Called before NightFraction and DayFraction are copied into the factors below.
    DayNightFraction();
    factors.longStep = TimeStep > 720;
    factors.nightFraction = NightFraction;
    factors.dayFraction = DayFraction;

    // The statistics from kStatFirn on belong to glaciers and are used only with them. One that
    // every run needs has to stand before it in the enumeration.
    const int statCount = hasGlaciers ? kStatCount : kStatFirn;
    for (int s = 0; s < statCount; ++s) statistics[static_cast<std::size_t>(s)]->ResetStep();
    for (int t = 1; t <= TracerCount; ++t) {
        const auto& st = TracerRecords[static_cast<std::size_t>(t)].statistics;
        if (st) st->ResetStep();
    }

    SnowCellLoop(day, month, year);
    AddStatistics();
    for (int s = 0; s < kStatFirn; ++s) statistics[static_cast<std::size_t>(s)]->EndStep(year, month, day, hour);
    if (hasGlaciers) {
        // Adds the glacier outflow to its statistic, so it has to come before the EndStep calls of
        // the glacier group.
        RouteGlacierMelt();
        for (int s = kStatFirn; s < kStatCount; ++s)
            statistics[static_cast<std::size_t>(s)]->EndStep(year, month, day, hour);
    }
    for (Grid g : {kTotal, kSolid, kLiquid, kDays, kAge, kSnowRate, kRainRate, kOutflow, kMelt})
        OutputGrid(grids[g].index);
    if (hasGlaciers) {
        OutputGrid(grids[kFirn].index);
        OutputGrid(grids[kIce].index);
    }
    for (int t = 1; t <= TracerCount; ++t) {
        const TracerRecord& tr = TracerRecords[static_cast<std::size_t>(t)];
        if (tr.statistics) tr.statistics->EndStep(year, month, day, hour);
        OutputGrid(tr.concflux_index);
    }
}

// Does nothing until the run has ended. The total is summed again from the two storages, so that
// the three files agree even if a storage changed after the last snow loop.
void schneemodellklasse::WriteEndState() {
    if (IsOff() || !AtRunEnd()) return;
    float** const S = grids[kSolid].data;
    float** const L = grids[kLiquid].data;
    float** const total = grids[kTotal].data;
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c)
            if (IsValid(r, c)) total[r][c] = static_cast<float>(static_cast<double>(S[r][c]) + L[r][c]);
    }
    for (Grid g : {kTotal, kSolid, kLiquid}) RewriteOwnGridFile(grids[g].index);
}

}  // namespace tamsel
