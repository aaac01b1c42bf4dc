// The evapotranspiration module's steps: the potential evapotranspiration,
// the snow evaporation and the real-evapotranspiration totals.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "control/landuse_layers.h"
#include "control/landuse_table.h"
#include "framework/lake_cell.h"
#include "framework/output_lock.h"
#include "framework/parallel_error.h"
#include "surface/etp_physics.h"
#include "surface/etpetr.h"

namespace tamsel {
namespace {

// Computes a step's potential evapotranspiration for each valid cell, lets the snow cover use part
// of it, then totals the real amounts. CalcPotentialETP prepares the sun's values for the whole
// grid, and its rows then turn radiation into amounts, layer by layer with method 1 or as one
// daily figure otherwise. CalcSnowEvaporation draws on those potentials, so it has to follow.
// SumRealETP comes last, because it adds the snow evaporation to the real totals that the
// potential step set to zero. The layer grids carry the results between the three steps, with
// index 0 holding the cell's total.
constexpr double kPi = 3.14159265359;

}  // namespace

bool verdunstungsmodellklasse::LayerPresent(int k, int r, int c) const {
    float** const landuse = vegetation[static_cast<std::size_t>(k)].landuse;
    // Without a land use grid the layer counts as present in every cell.
    return !landuse || !IsMissingLanduseLayer(landuse[r][c], nodata);
}

bool verdunstungsmodellklasse::IsOpenWater(int r, int c) const {
    return IsOpenWaterLakeCell(lakeCodes, pondingStorage, r, c);
}

// Fills cosz[1..subSteps] with the sun's height at the middle of each daylight sub-step.
// CalcPotentialETP sums the clear-sky radiation from this table.
void verdunstungsmodellklasse::ComputeSubSteps(double hourForSun) {
    const double hours = TimeStep / 60.0;
    // TimeStep is in minutes. A step of 1440 with DayFraction 0.5 has 12 daylight hours and gets
    // 12 sub-steps of one hour; the 0.001 keeps a rounding error just above 12 from making 13.
    subSteps = static_cast<int>(std::ceil(hours * DayFraction - 0.001));
    if (subSteps < 1) subSteps = 1;
    subStepHours = static_cast<float>(hours * DayFraction / subSteps);
    // Steps of several days have more sub-steps than one day's table holds.
    if (static_cast<int>(cosz.size()) < subSteps + 1) cosz.assign(static_cast<std::size_t>(subSteps) + 1, 0.0f);
    // A step of several days has its daylight hours on each of its days: the
    // sub-steps are laid out day by day, not run on through the nights.
    const double daylight = 24.0 * DayFraction;
    for (int i = 1; i <= subSteps; ++i) {
        double elapsed = (i - 0.5) * subStepHours;
        // With a step of 2880 and 12 daylight hours a day, sub-step 13 has 12.5 hours elapsed. One
        // full day lies behind it, so 12 night hours are added and it falls at 24.5, half an hour
        // into the second day's light.
        if (TimeStep > 1440 && daylight > 0) {
            const double days = std::floor(elapsed / daylight);
            elapsed += days * (24.0 - daylight);
        }
        // The given hour ends the step: going back by its length reaches the start, and the
        // morning's night hours are then skipped.
        const double t = hourForSun + HourShift - hours + MorningNightHours + elapsed;
        double azimuth = 0, elevationAngle = 0;
        SunPosition(actDay, actMonth, azimuth, elevationAngle, Latitude, Longitude, t);
        // The cosine of the zenith angle, which is the sine of the elevation: 0 at the horizon and
        // negative below it.
        cosz[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(kPi / 2 - elevationAngle));
    }
}

// Opens the zones' books when daylight begins and turns them into means when it ends. dayState
// makes each change happen once, however many steps the day or night has.
void verdunstungsmodellklasse::UpdateSunshineBook() {
    if (sunshineBook.size() < 2) return;
    // Zone 1 speaks for the others, since both branches switch every zone together. Entry 0 is
    // unused, so a book of fewer than two entries has no zone.
    const double state = sunshineBook[1].dayState;
    if (DayFraction > 0.05f && state == 0) {
        for (std::size_t z = 1; z < sunshineBook.size(); ++z) sunshineBook[z] = SunshineBook{0, 0, 0, 1, 0};
    } else if (DayFraction <= 0.05f && state == 1) {
        for (std::size_t z = 1; z < sunshineBook.size(); ++z) {
            SunshineBook& b = sunshineBook[z];
            b.dayState = 0;
            // A zone that gathered no weight keeps the mean it has.
            if (b.weight != 0) b.mean = b.sum / b.weight;
        }
    }
}

// The order matters: day fractions and clear-sky radiation first, then the rows, which read them,
// then the statistics, which read the rows' grids.
void verdunstungsmodellklasse::CalcPotentialETP(long hour, long day, long month, long year) {
    if (IsOff()) return;
    SetActualDate(hour, day, month, year);
    const long sunHour = static_cast<long>(static_cast<float>(hour) + DataTimeShift);
    // The shifted hour stands in actHour during the calculation; the caller's hour is put back
    // before the results are written.
    actHour = sunHour;
    if (IsProgressStep(OutputInterval, HourShift, hour))
        Out() << ProgressLine("pot. evaptranspir.", hour, day, month, year);
    int doy = static_cast<int>(day);
    // For 10 March this adds the lengths of January and February to 10.
    for (long m = 1; m < month && m <= 12; ++m) doy += monthLengths[m];
    dayOfYear = static_cast<float>(doy);
    for (LayerGrids& g : layerGrids) {
        g.statistics[0]->ResetStep();
        g.statistics[2]->ResetStep();
    }
    singleStatistics[2]->ResetStep();
    singleStatistics[0]->ResetStep();

    DayNightFraction();
    // Methods 2 and 4 use no radiation, so they take the same short way through the radiation
    // balance as a night step.
    noDaylight = NightFlag != 0 || method == 2 || method == 4;
    // The cosine is -1 on 20 June (20 + 10 + 152.5 = 182.5, half of 365) and comes back to 1
    // around 20 December.
    transmissivity = static_cast<float>(transmissivityMean +
                                        transmissivityAmplitude *
                                            std::cos(2 * kPi * (day + 10 + 30.5 * (month - 1)) / 365));
    clearSkyRadiation = 0;
    if (!noDaylight && (inputFlags & 12) != 12) {
        ComputeSubSteps(static_cast<double>(sunHour));
        // The same for every cell: the sun's path and the day's transmissivity.
        // The middle sub-step of a step of several days may fall at a sunrise.
        const bool sunUp = TimeStep > 1440 || cosz[static_cast<std::size_t>(subSteps / 2 + 1)] > 0.017;
        for (int i = 1; i <= subSteps && sunUp; ++i) {
            const double cz = cosz[static_cast<std::size_t>(i)];
            // Also keeps the division by cz below away from zero and from negative values.
            if (cz <= 0.017) continue;
            // The lower the sun, the larger the exponent and the weaker the beam. With cz = 0.5,
            // one hour and a transmissivity of 0.7 the exponent is about 1.92, which gives about
            // 345 Wh/m2.
            clearSkyRadiation += cz * 1367 * subStepHours * std::pow(transmissivity, (970.0 / 1013.0) / cz);
        }
    }
    // Has to run before the rows: the first night step reads the mean of the day just ended. This
    // step's own sunshine enters the book only after the rows.
    if (TimeStep < 720) UpdateSunshineBook();
    if (TimeStep > 720 && method == 1) {
        const int m = static_cast<int>(std::clamp(month, 1L, 12L));
        // The monthly values hold at mid-month. Days up to the 15th lie between the previous month
        // and this one, later days between this one and the next, so January reads entry 0 and
        // December entry 13.
        if (day <= 15)
            amplitudeToday = static_cast<float>(LinearInterpolation(-15.5, amplitude[m - 1], 15, amplitude[m], day));
        else
            amplitudeToday = static_cast<float>(
                LinearInterpolation(16, amplitude[m], monthLengths[m] + 15, amplitude[m + 1], day));
        shareShift = static_cast<float>(dtj * std::cos(2 * kPi * dayOfYear / 365));
    }

    // An exception must not leave an OpenMP region, so it is kept inside and thrown again after
    // the loop. Rows can run side by side because each writes its own cells.
    ParallelError error;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) error.Run(r, [&] { PotentialETPRow(r); });
    error.Rethrow();

    auto forEachCell = [&](auto&& f) {
        for (int r = 1; r <= nrows; ++r) {
            const ColumnRange range = RowRange(r);
            // A row whose range starts below column 1 is passed over.
            for (int c = range.first; c >= 1 && c <= range.last; ++c)
                if (IsValid(r, c)) f(r, c, ZoneIndex(r, c));
        }
    };
    // One task per statistic (two per vegetation layer with method 1, then
    // the totals); the last one keeps the sunshine book.
    const int layerTasks = method == 1 ? 2 * layerCount : 0;
    // With method 1 and two layers, tasks 0 and 1 serve layer 1, tasks 2 and 3 layer 2, and 4 to 8
    // the totals and the sunshine book. No two tasks write the same statistic, so none needs a
    // lock.
    CollectByTask(layerTasks + 5, forEachCell, [&](int task, int r, int c, int z) {
        if (task < layerTasks) {
            const int k = task / 2 + 1;
            const LayerGrids& g = layerGrids[static_cast<std::size_t>(k)];
            const bool present = LayerPresent(k, r, c);
            if (task % 2 == 0)
                g.statistics[0]->AddValue(r, c, z, present ? g.potTranspiration[r][c] : 0.0);
            else
                g.statistics[2]->AddValue(r, c, z, present ? g.potInterception[r][c] : 0.0);
            return;
        }
        switch (task - layerTasks) {
            case 0:
                layerGrids[0].statistics[0]->AddValue(r, c, z, layerGrids[0].potTranspiration[r][c]);
                break;
            case 1:
                layerGrids[0].statistics[2]->AddValue(r, c, z, layerGrids[0].potInterception[r][c]);
                break;
            case 2:
                singleStatistics[2]->AddValue(r, c, z, potentialEvaporation[r][c]);
                break;
            case 3:
                singleStatistics[0]->AddValue(r, c, z, correctedRadiation[r][c]);
                break;
            default:
                // Zone 0 means there is no zone table, and it has no book.
                if (z >= 1 && static_cast<std::size_t>(z) < sunshineBook.size()) {
                    const double w = RelCellArea ? RelCellArea[r][c] : 1.0;
                    SunshineBook& b = sunshineBook[static_cast<std::size_t>(z)];
                    b.count += 1;
                    b.weight += w;
                    b.sum += w * ssdTemp[r][c];
                }
        }
    });

    actHour = hour;
    for (int i = 0; i <= layerCount; ++i) {
        LayerGrids& g = layerGrids[static_cast<std::size_t>(i)];
        g.statistics[0]->EndStep(year, month, day, hour);
        g.statistics[2]->EndStep(year, month, day, hour);
        OutputGrid(g.entry[0]);
        OutputGrid(g.entry[2]);
    }
    // Statistics and grid entries are numbered differently: potential evaporation is statistic 2
    // but entry 0.
    singleStatistics[2]->EndStep(year, month, day, hour);
    OutputGrid(singleEntry[0]);
    singleStatistics[0]->EndStep(year, month, day, hour);
}

void verdunstungsmodellklasse::PotentialETPRow(int r) {
    const ColumnRange range = RowRange(r);
    for (int c = range.first; c >= 1 && c <= range.last; ++c) {
        if (!IsValid(r, c)) {
            for (LayerGrids& g : layerGrids) {
                g.potTranspiration[r][c] = nodata;
                g.potInterception[r][c] = nodata;
            }
            continue;
        }
        const CellRadiation rad = CellRadiationBalance(r, c);
        // These are cleared here because later steps may not write them. Without a snow storage
        // grid CalcSnowEvaporation returns at once, and SumRealETP would otherwise add an old snow
        // evaporation.
        potentialEvaporation[r][c] = 0;
        realEvaporation[r][c] = 0;
        snowEvaporation[r][c] = 0;
        if (method == 1)
            PenmanMonteithCell(r, c, rad);
        else
            DailyMethodCell(r, c, rad);
    }
}

// Finds the sunshine share s, the relative radiation r, the radiation R and its absorbed part K.
// It also writes the corrected radiation and ssdTemp, which the statistics read later.
verdunstungsmodellklasse::CellRadiation verdunstungsmodellklasse::CellRadiationBalance(int r, int c) {
    CellRadiation rad;
    if (albedo) rad.albedo = albedo[r][c];
    if (noDaylight) {
        const int z = ZoneIndex(r, c);
        // Without daylight there is no sunshine to measure, so the zone's last daily mean stands
        // in; the long-wave loss of the night needs it. K, R and r stay 0.
        rad.s = z >= 1 && static_cast<std::size_t>(z) < sunshineBook.size()
                    ? sunshineBook[static_cast<std::size_t>(z)].mean
                    : 0.0;
        correctedRadiation[r][c] = 0;
        ssdTemp[r][c] = nodata;
        return rad;
    }
    // Needed only when one of the two grids is missing: to get s from measured radiation, or R
    // from measured sunshine. With both grids present it is not read.
    const double Rmax = clearSkyRadiation;
    double s = 0, rel = 0;
    if (sunshine) {
        s = sunshine[r][c];
        rel = etp::Cubic(CG, s);
    } else if (Rmax > 0 && radiation) {
        rel = radiation[r][c] / Rmax;
        // At or below the threshold the sky counts as sunless and s stays 0.
        if (rel > sunshineThreshold) s = std::clamp(etp::Cubic(CS, rel), 0.0, 1.0);
    }
    const float E = radiationCorrection ? radiationCorrection[r][c] : 1.0f;
    double R = 0;
    if (radiation) {
        R = radiation[r][c];
        if (radiationCorrection) {
            // The correction grows with the sunshine and vanishes at s = 0. With CG[0] = 0.25, s =
            // 0.8 and E = 1.5 the factor is 0.75 * 0.8 * 0.5 + 1 = 1.3.
            R = radiation[r][c] * ((1 - CG[0]) * s * (E - 1) + 1);
            // The input grid itself is changed, so a second pass over the same values would
            // correct them twice.
            radiation[r][c] = static_cast<float>(R);
        }
    } else if (radiationCorrection) {
        // E scales just the terms that grow with s; the share CG[0] reaches the cell under a
        // cloudy sky too.
        R = Rmax * (CG[0] + E * s * (CG[1] + s * (CG[2] + s * CG[3])));
    } else {
        R = Rmax * rel;
    }
    ssdTemp[r][c] = static_cast<float>(s);
    // The cap grows with the daylight: a step of 1440 with DayFraction 0.5 allows 15120 Wh/m2.
    R = std::min(R, TimeStep * 1260.0 / 60 * DayFraction);
    correctedRadiation[r][c] = static_cast<float>(R);
    // Must come before K, which is computed with this albedo.
    if (IsOpenWater(r, c)) rad.albedo = albedoOpenWater;
    rad.R = static_cast<float>(R);
    rad.K = (1 - rad.albedo) * R;
    rad.s = s;
    rad.r = static_cast<float>(rel);
    return rad;
}

void verdunstungsmodellklasse::PenmanMonteithCell(int r, int c, const CellRadiation& rad) {
    if (TimeStep > 720) {
        // The daily swing shrinks under a dull sky, through r, and with height.
        const float a = static_cast<float>(rad.r * amplitudeToday * std::exp(-elevation[r][c] / amplitudeScale));
        // The shift moves both temperatures the same way, so their spread stays (dayShare +
        // nightShare) * a. Both grids are changed in place and need fresh temperatures each step.
        dayTemperature[r][c] += (dayShare + shareShift) * a;
        nightTemperature[r][c] -= (nightShare - shareShift) * a;
    }
    LayerGrids& total = layerGrids[0];
    total.potTranspiration[r][c] = 0;
    total.potInterception[r][c] = 0;
    total.realTranspiration[r][c] = 0;
    double ra1 = 0;
    // These values travel down the layers: each call leaves the energy it did not absorb for the
    // next layer, with night and day kept apart. The loop must therefore run from the top layer
    // down.
    float LAIabove = 0, restNight = 0, restDay = 0, laiOfLast = 0;
    bool abovePresent = false;
    const float fd = DayFraction, fn = NightFraction;
    for (int k = 1; k <= layerCount; ++k) {
        LayerGrids& g = layerGrids[static_cast<std::size_t>(k)];
        if (!LayerPresent(k, r, c)) {
            g.potTranspiration[r][c] = 0;
            g.potInterception[r][c] = 0;
            continue;
        }
        // The leaf area above counts the layers the cell has, not the table's.
        if (abovePresent) LAIabove += laiOfLast;
        float eN = 0, iN = 0, tN = 0, eD = 0, iD = 0, tD = 0;
        // A day part under one hundredth of the step is skipped and contributes 0.
        if (fn >= 0.01f)
            tN = CalcPenmanMonteith(k, r, c, 0, eN, nightTemperature[r][c], fn, iN, ra1, restNight, restDay, rad.s,
                                    rad.K, LAIabove);
        if (fd >= 0.01f)
            tD = CalcPenmanMonteith(k, r, c, 1, eD, dayTemperature[r][c], fd, iD, ra1, restNight, restDay, rad.s,
                                    rad.K, LAIabove);
        // The limit applies to the sum, so a negative night lowers the day first: 1.0 and -0.2
        // give 0.8.
        g.potTranspiration[r][c] = std::max(0.0f, tD + tN);
        g.potInterception[r][c] = std::max(0.0f, iD + iN);
        potentialEvaporation[r][c] += eD + eN;
        g.realTranspiration[r][c] = 0;
        total.potTranspiration[r][c] += g.potTranspiration[r][c];
        // The total includes the soil evaporation. Just the lowest present layer returns any, so
        // the running sum is still 0 for the layers above and is added once.
        total.potTranspiration[r][c] += potentialEvaporation[r][c];
        total.potInterception[r][c] += g.potInterception[r][c];
        laiOfLast = vegetation[static_cast<std::size_t>(k)].lai[r][c];
        abovePresent = true;
    }
}

// Splits the energy reaching layer k into an absorbed part and a rest, then applies the
// combination equation with a different resistance for each of the three results.
float verdunstungsmodellklasse::CalcPenmanMonteith(int k, int r, int c, int part, float& soilEvaporation, float T,
                                                   float fraction, float& interceptionEvaporation, double& ra1,
                                                   float& restNight, float& restDay, double s, double K,
                                                   float LAIabove) {
    // The top layer is the highest one the cell has, the bottom layer the
    // lowest: a missing layer between two present ones changes neither.
    bool top = true, bottom = true;
    for (int j = 1; j < k && top; ++j) top = !LayerPresent(j, r, c);
    for (int j = k + 1; j <= layerCount && bottom; ++j) bottom = !LayerPresent(j, r, c);
    // Water lies under the vegetation, so just the lowest present layer can be replaced by it;
    // layers above keep their own values.
    const bool openWater = bottom && IsOpenWater(r, c);
    const Vegetation& v = vegetation[static_cast<std::size_t>(k)];
    double LAI = v.lai[r][c], VCF = v.coverage[r][c], rsc = v.canopyResistance[r][c], z0 = v.roughness[r][c];
    const double ri = v.interceptionResistance[r][c];
    if (openWater) {
        LAI = 0;
        VCF = 0;
        rsc = 0;
        z0 = z0OpenWater;
    }
    const double P = airPressure ? airPressure[r][c] : etp::AirPressure(elevation[r][c], T);
    const double es = etp::SaturationVaporPressure(T);
    const double e = vaporPressure ? vaporPressure[r][c] : humidity[r][c] * es;
    double kx = 0.3, u = 10;
    if (layerCount > 1 && landuseIndex && multilayerTable) {
        const int idx = static_cast<int>(landuseIndex[r][c]);
        // Entry 0 of the table holds the number of entries in its Code. An index outside the table
        // leaves the two defaults in force.
        if (idx >= 1 && idx <= multilayerTable[0].Code) {
            kx = multilayerTable[idx].k_extinct;
            u = multilayerTable[idx].LAI_scale;
        }
    }
    const double lambdaMm = etp::LatentHeatPerMm(T);
    // A reference: the assignment below changes the caller's value, which the next lower layer
    // reads as its energy.
    float& rest = part == 0 ? restNight : restDay;
    double En = 0;
    if (top) {
        if (netRadiation) {
            // Here the grid already holds the net balance, so it is just shared out by the length
            // of the day part.
            En = fraction * radiation[r][c] / lambdaMm;
        } else {
            const double Lw = etp::LongWaveLoss(e, CG[0], s, T, fraction, TimeStep);
            // A tenth of the daytime net radiation goes into the soil heat flux.
            En = part == 1 ? 0.9 * (K - Lw) / lambdaMm : -Lw / lambdaMm;
        }
    } else {
        En = rest;
    }
    // With coverage 0.8, En = 5 mm, kx = 0.3 and LAI = 4 the layer absorbs 0.8 * 5 * 0.70 = 2.8 mm
    // and leaves 2.2 mm.
    const double Ra = VCF * En * (1 - std::exp(-kx * LAI));
    // A net loss at night is not handed down: the layers below and the soil start from 0.
    rest = static_cast<float>(std::max(En - Ra, 0.0));
    // Air holding more vapour than saturation counts as saturated.
    const double D = std::max(0.0, es - e);
    const double eps = etp::SaturationSlope(T) / etp::PsychrometricConstant(P, T);
    double ra = 0;
    if (top) {
        ra = etp::AerodynamicResistance(z0, windSpeed[r][c]);
        // Night and day share one ra1, since the top layer's roughness and wind are the same for
        // both.
        ra1 = ra;
    } else {
        // Each unit of leaf area above adds u to the resistance: 10 * 4 gives 40 more.
        ra = ra1 + u * LAIabove;
    }
    const double rs = etp::CanopyResistance(part == 1 || openWater, LAI, VCF, rsc);
    const double A = etp::AerodynamicTerm(TimeStep, fraction, D, T, ra);
    const double transpiration = etp::CombinationForm(eps, Ra, A, rs, ra);
    if (openWater) {
        // Open water returns its evaporation as transpiration, so the other two are 0 and nothing
        // counts twice.
        soilEvaporation = 0;
        interceptionEvaporation = 0;
        return static_cast<float>(transpiration);
    }
    interceptionEvaporation = static_cast<float>(etp::CombinationForm(eps, Ra, A, ri, ra));
    // The soil gets the energy left under the lowest layer, hence rest in place of Ra.
    soilEvaporation = bottom ? static_cast<float>(etp::CombinationForm(eps, rest, A, soilResistance[r][c], ra)) : 0.0f;
    return static_cast<float>(transpiration);
}

void verdunstungsmodellklasse::DailyMethodCell(int r, int c, const CellRadiation& rad) {
    // Steps of several days get their days' amounts.
    const double days = TimeStep / 1440.0;
    const double T = dayTemperature[r][c];
    const int m = static_cast<int>(std::clamp(actMonth, 1L, 12L));
    double etpValue = 0;
    if (method == 2) {
        // Interpolates between mid-month factors. 10 March gives i = 3 and x = 25, between pec[2]
        // and pec[3]; 20 March gives i = 4 and x = 5, between pec[3] and pec[4].
        const int i = m + static_cast<int>(actDay / 16);
        const double x = actDay <= 15 ? actDay + 15.0 : actDay - 15.0;
        const double f = LinearInterpolation(1, pec[i - 1], monthLengths[m], pec[i], x);
        etpValue = etp::Hamon(f, DayFraction, T) * days;
    } else if (method == 3) {
        etpValue = etp::Wendling(rad.R, rad.albedo, fk, T, days);
    } else if (method == 4) {
        const double es = etp::HaudeSaturation(T);
        double d = 0;
        if (inputFlags & 32) {
            d = 1 - humidity[r][c];
        } else {
            const double ratio = vaporPressure[r][c] / es;
            // Keeps the deficit within 0..1, whatever the measured vapour pressure.
            d = ratio < 0 ? 1 : ratio > 1 ? 0 : 1 - ratio;
        }
        etpValue = etp::Haude(fh[m], es, d, days);
    }
    LayerGrids& total = layerGrids[0];
    total.potTranspiration[r][c] = static_cast<float>(etpValue);
    // These methods give one figure per cell, so transpiration and interception both get it in
    // full. Layer 1 gets a copy, as later steps read the layers and not the total.
    total.potInterception[r][c] = static_cast<float>(etpValue);
    total.realTranspiration[r][c] = 0;
    layerGrids[1].potTranspiration[r][c] = total.potTranspiration[r][c];
    layerGrids[1].potInterception[r][c] = total.potInterception[r][c];
}

// Lowers the potentials and the snow storage in place, so it runs once per step, after
// CalcPotentialETP.
void verdunstungsmodellklasse::CalcSnowEvaporation(long hour, long day, long month, long year) {
    if (IsOff() || !snowStorage) return;
    SetActualDate(hour, day, month, year);
    if (IsProgressStep(OutputInterval, HourShift, hour)) Out() << ProgressLine("snow_evaporation", hour, day, month, year);
    zonalstatistic& stat = *singleStatistics[3];
    stat.ResetStep();
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!IsValid(r, c)) continue;
            double evaporated = 0;
            float S = snowStorage[r][c];
            // The snow cover evaporates first what the layers could
            // transpire, then what the soil could evaporate.
            auto draw = [&](float& P) {
                if (S < P) {
                    evaporated += S;
                    P -= S;
                    S = 0;
                } else {
                    evaporated += P;
                    S -= P;
                    P = 0;
                }
            };
            if (S > 0) {
                for (int k = 1; k <= layerCount; ++k) {
                    LayerGrids& g = layerGrids[static_cast<std::size_t>(k)];
                    if (LayerPresent(k, r, c))
                        draw(g.potTranspiration[r][c]);
                    else
                        g.realTranspiration[r][c] = 0;
                }
                draw(potentialEvaporation[r][c]);
                snowStorage[r][c] = S;
            }
            // Written for snow-free cells as well, where it is 0.
            snowEvaporation[r][c] = static_cast<float>(evaporated);
            stat.AddValue(r, c, ZoneIndex(r, c), snowEvaporation[r][c]);
        }
    }
    stat.EndStep(year, month, day, hour);
    OutputGrid(singleEntry[2]);
}

void verdunstungsmodellklasse::SumRealETP(long hour, long day, long month, long year) {
    if (IsOff()) return;
    SetActualDate(hour, day, month, year);
    // Inside a parallel region the progress line is left out, since another section may be using
    // the console.
    if (!omp_in_parallel() && IsProgressStep(OutputInterval, HourShift, hour))
        Out() << ProgressLine("real evapotranspir.", hour, day, month, year);
    // The grid is looked up by name until it is found, then the pointer is kept. Until then
    // interception counts as 0.
    if (!interceptionLinked) {
        const int i = FindGrid("interception_evaporation0");
        if (i > 0) {
            interceptionEvaporation = GridTable[i].data;
            interceptionLinked = 1;
        }
    }
    for (LayerGrids& g : layerGrids) g.statistics[1]->ResetStep();
    singleStatistics[1]->ResetStep();
    LayerGrids& total = layerGrids[0];
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c >= 1 && c <= range.last; ++c) {
            if (!IsValid(r, c)) continue;
            const int z = ZoneIndex(r, c);
            for (int k = 1; k <= layerCount; ++k) {
                const LayerGrids& g = layerGrids[static_cast<std::size_t>(k)];
                g.statistics[1]->AddValue(r, c, z, LayerPresent(k, r, c) ? g.realTranspiration[r][c] : 0.0);
            }
            // Adds to what the cell already holds since CalcPotentialETP cleared it, so a second
            // call in one step would count both parts again. The statistic below needs the
            // finished sum.
            total.realTranspiration[r][c] +=
                (interceptionEvaporation ? interceptionEvaporation[r][c] : 0.0f) + snowEvaporation[r][c];
            total.statistics[1]->AddValue(r, c, z, total.realTranspiration[r][c]);
            singleStatistics[1]->AddValue(r, c, z, realEvaporation[r][c]);
        }
    }
    // The groundwater step beside this one writes the console and files too.
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
    for (int i = 0; i <= layerCount; ++i) {
        LayerGrids& g = layerGrids[static_cast<std::size_t>(i)];
        g.statistics[1]->EndStep(year, month, day, hour);
        OutputGrid(g.entry[1]);
    }
    singleStatistics[1]->EndStep(year, month, day, hour);
    OutputGrid(singleEntry[1]);
}

}  // namespace tamsel
