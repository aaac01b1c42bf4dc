// The silting-up step: the sealing of every cell in parallel over the rows,
// then the statistics and outputs serially.
#include <cmath>

#include "control/landuse_layers.h"
#include "control/landuse_table.h"
#include "control/soil_table.h"
#include "framework/parallel_error.h"
#include "framework/zonalstatistic.h"
#include "surface/siltingup.h"

namespace tamsel {
namespace siltingup {
namespace {

// Works out how far rain has sealed the soil surface and how much water runs off because of it.
// RunTimeStep resets the statistics, lets SiltingUpCellLoop compute the cells in parallel, and
// then feeds statistics and outputs from the finished grids. The loop first turns every soil type
// into a CellSoil; Cell then reads its grids, mixes the tracers, finds tillage and coverage, calls
// StepCell and stores the result. Rain pause and summed energy live in the grids between steps, so
// the steps have to run in time order.
double ClassTerm(double lower, double upper) { return std::log10(lower) + std::log10(upper); }

struct SubClass {
    double lower, upper, weight;
};
// A class term is twice the log10 of the class's geometric mean; GrainDiameter halves the sum at
// the end. The weights of a list add up to 1, which keeps sand and silt on the same scale as the
// single-class fractions.
double FractionTerm(std::initializer_list<SubClass> classes) {
    double t = 0;
    for (const SubClass& s : classes) t += s.weight * ClassTerm(s.lower, s.upper);
    return t;
}

// sand, silt, clay, stones1..stones4, as the soil table orders them.
const std::array<double, 7>& ClassTerms() {
    static const std::array<double, 7> terms = {
        FractionTerm({{63, 100, 0.1336}, {100, 200, 0.2005}, {200, 630, 0.3318}, {630, 2000, 0.3341}}),
        FractionTerm({{2, 6.3, 0.3326}, {6.3, 20, 0.3348}, {20, 36, 0.1704}, {36, 63, 0.1622}}),
        ClassTerm(0.04, 2),
        ClassTerm(2000, 6300),
        ClassTerm(6300, 20000),
        ClassTerm(20000, 63000),
        ClassTerm(63000, 200000),
    };
    return terms;
}

}  // namespace

// Ten to the fraction-weighted mean of the log10 class diameters. Clay alone gives 0.5 * (log10
// 0.04 + log10 2) = -0.55, thus about 0.28 micrometres. The fractions should add up to 1, since
// nothing here rescales them.
double GrainDiameter(const std::array<double, 7>& fractions) {
    double sum = 0;
    for (std::size_t i = 0; i < fractions.size(); ++i) sum += fractions[i] * ClassTerms()[i];
    return std::pow(10.0, 0.5 * sum);
}

double SealedCapacity(double grainDiameter, double sandFraction) {
    return 12.2 * std::pow(grainDiameter, 0.52) * std::pow(100 * sandFraction, -0.64);
}

double Disposition(double grainDiameter, double sandFraction, double daysSinceTillage) {
    return 0.013 * std::pow(grainDiameter, 0.7) * std::pow(100 * sandFraction, -1.03) *
           std::pow(daysSinceTillage, -0.19);
}

CellSoil MakeCellSoil(const std::array<double, 7>& fractions) {
    CellSoil soil;
    soil.grainDiameter = GrainDiameter(fractions);
    soil.sandFraction = fractions[0];
    soil.sealedCapacity = SealedCapacity(soil.grainDiameter, soil.sandFraction);
    // One day makes the time factor 1, so the stored value is the soil part alone. StepCell
    // multiplies it by tsbb to the power -0.19.
    soil.dispositionFactor = Disposition(soil.grainDiameter, soil.sandFraction, 1);
    return soil;
}

double KineticEnergy(double W, float B) {
    if (B <= 0.05f) return 0;
    // At 10 mm/h a millimetre carries 11.89 + 8.73 = 20.62. The curve reaches about 28.32 at 76.2
    // mm/h, where the constant takes over almost without a jump.
    if (B < 76.2f) return W * (11.89 + 8.73 * std::log10(static_cast<double>(B)));
    return W * 28.33;
}

double DaysSinceTillage(int jd, int count, const int* list) {
    double days = 0;
    if (!list || count < 1) {
        days = jd + 10000.0;  // no tillage at all
    } else if (jd >= list[count]) {
        days = jd - list[count];
    } else {
        // The list must rise: the first entry after jd ends the search, and the one before it is
        // the last tillage. With {-10, 100, 280}, day 50 gives 60 and day 150 gives 50.
        for (int k = 1; k <= count; ++k) {
            if (jd < list[k]) {
                days = jd - list[k - 1];
                break;
            }
        }
    }
    // On a tillage day the difference is 0, and 0 to the power -0.19 would be infinite in
    // StepCell.
    return days <= 0 ? 1 : days;
}

double StepCell(CellState& s, const CellSoil& soil, double tsbb, double dtMinutes, double minRainPause,
                double coverage) {
    const double hours = dtMinutes / 60;
    const double W = s.input;
    const auto B = static_cast<float>(W / hours);
    const double KE = KineticEnergy(W, B);
    s.tsbb = static_cast<float>(tsbb);
    s.sdisp = static_cast<float>(soil.dispositionFactor * std::pow(tsbb, -0.19));
    // Counted in days. The bound is the one KineticEnergy uses, so a step either resets the pause
    // or brings no energy.
    s.rainpause = B > 0.05f ? 0.0f : static_cast<float>(s.rainpause + dtMinutes / 1440);
    // The step's energy: the same rain gives the same energy at any step length.
    const double energy = (1 - coverage) * KE;
    // Energy adds up while the pause is shorter than the minimum. Once a dry spell reaches it, the
    // step's own energy of 0 replaces the sum and the crust is gone.
    s.ekin = static_cast<float>(minRainPause > s.rainpause ? s.ekin + energy : energy);
    const double Is = soil.sealedCapacity;
    const float sealing = std::exp(-s.sdisp * s.ekin);
    // 65 mm/h without any energy, moving towards Is as energy grows, then turned into mm per step.
    // With Is 5, sealing 0.5 and one hour it is 35 mm.
    const double IC = (Is + (65 - Is) * static_cast<double>(sealing)) * hours;
    const double total = W + s.surface;
    // Keeps the whole water, runoff included, because Cell relates the tracer mass to it. With 40
    // mm and a capacity of 35, surface is 40, qdsu 5 and input 35.
    s.surface = static_cast<float>(total);
    const double qdsu = total - (total < IC ? total : IC);
    s.qdsu = static_cast<float>(qdsu);
    s.input = static_cast<float>(total - qdsu);
    return KE;
}

}  // namespace siltingup

namespace {

// No tillage: one day far beyond the year.
const landuse_entry& NoTillage() {
    // On day 120 this list gives 120 + 10000 = 10120 days, the same as the branch of
    // DaysSinceTillage without a list. The entry is static because Cell keeps a pointer to it.
    static const landuse_entry entry = [] {
        landuse_entry e;
        e.SoilTillageCount = 1;
        e.SoilTillage = {-10000, 10000};
        return e;
    }();
    return entry;
}

}  // namespace

void siltingupclass::RunTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (Method == 0) return;
    if (firstStep) {
        surfaceRouting = FindGrid("SurfaceRoutingWeights") > 0;
        firstStep = false;
    }
    for (auto& s : statistics) s->ResetStep();
    for (int t = 1; t <= TracerCount; ++t) TracerRecords[static_cast<std::size_t>(t)].statistics->ResetStep();

    // Has to finish before the statistics, which read the grids it fills.
    SiltingUpCellLoop();

    float** const zone = ZoneGridData();
    auto forEachCell = [&](auto&& f) {
        ForEachRangeCell([&](int r, int c, bool inside) {
            if (inside) f(r, c, zone && zoneTable ? SubbasinIndexOf(*zoneTable, zone[r][c]) : 0);
        });
    };
    // The two statistics and the tracers', each summed in row order.
    CollectByTask(2 + TracerCount, forEachCell, [&](int task, int r, int c, int z) {
        const float qdsu = grids[kQDSU][r][c];
        if (task == 0) {
            statistics[0]->AddValue(r, c, z, grids[kSDISP][r][c]);
        } else if (task == 1) {
            statistics[1]->AddValue(r, c, z, qdsu);
        } else {
            // Tasks 0 and 1 are taken, so task 2 belongs to tracer 1.
            TracerRecord& rec = TracerRecords[static_cast<std::size_t>(task - 1)];
            rec.statistics->AddVolumeValue(r, c, z, rec.concflux[r][c], qdsu);
        }
    });

    for (auto& s : statistics) s->EndStep(year, month, day, hour);
    for (int g = 0; g < kGrids; ++g) OutputGrid(gridIndex[g]);
    for (int t = 1; t <= TracerCount; ++t) {
        TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
        rec.statistics->EndStep(year, month, day, hour);
        OutputGrid(rec.concflux_index);
    }
}

void siltingupclass::SiltingUpCellLoop() {
    const int soilCount = soilTable ? soilTable[0].Code : 0;
    // Slot 0 only fills the gap, so that the table's codes from 1 index directly. The threads just
    // read the vector.
    std::vector<siltingup::CellSoil> soils(static_cast<std::size_t>(soilCount > 0 ? soilCount : 0) + 1);
    for (int s = 1; s <= soilCount; ++s)
        soils[static_cast<std::size_t>(s)] = siltingup::MakeCellSoil(soilTable[s].GrainSizeDist);
    ParallelError error;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows; ++r) {
        // An exception must not leave an OpenMP loop, so the row runs inside error.Run, and
        // Rethrow raises the failure after the loop.
        error.Run(static_cast<long long>(r) * (ncols + 1), [&] {
            const ColumnRange range = RowRange(r);
            for (int c = range.first; c <= range.last; ++c) Cell(r, c, soils);
        });
    }
    if (error.Failed()) {
        // Name the first cell whose soil has no record.
        bool reported = false;
        ForEachRangeCell([&](int r, int c, bool inside) {
            const int s = static_cast<int>(soilTypes[r][c]);
            if (reported || !inside || (s >= 1 && s <= soilCount)) return;
            Out() << "soil type " << soilTypes[r][c] << " at row " << r << ", column " << c
                  << " is not in the soil table (" << soilCount << " types) for " << objectName_ << "\n";
            reported = true;
        });
    }
    error.Rethrow();
}

void siltingupclass::Cell(int r, int c, const std::vector<siltingup::CellSoil>& soils) {
    float** const zone = ZoneGridData();
    if (zone && !IsValidCell(zone[r][c], nodata)) return;
    const int soilIndex = static_cast<int>(soilTypes[r][c]);
    // Also guards the index into soils, which has one slot more than the table has types.
    if (!soilTable || soilIndex < 1 || soilIndex > soilTable[0].Code) throw 110;

    siltingup::CellState s;
    s.sdisp = grids[kSDISP][r][c];
    s.rainpause = grids[kRAINPAUSE][r][c];
    s.ekin = grids[kEKIN][r][c];
    s.input = waterInput[r][c];
    // Without surface routing no water is carried over from the step before, although the grid is
    // still written below.
    s.surface = surfaceRouting ? surfaceStorage[r][c] : 0.0f;

    // Mixing needs storage and input as they were before the step, so it comes before StepCell,
    // which overwrites both. Decay applies in dry steps too.
    for (int t = 1; t <= TracerCount; ++t) {
        TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
        float& cs = rec.concstor[r][c];
        cs = static_cast<float>(cs * rec.decay_factor);
        if (s.input > 0) {
            const float cin = rec.input[r][c];
            if (TracerTable[t].evaporating) {
                cs = static_cast<float>(MixConcentration(cs, cin, s.surface, s.input));
            } else {
                // The mass belongs to the surface water: where none is left
                // from before, none of the old mass is either.
                if (!(s.surface > 0)) cs = 0;
                cs += cin * s.input;
            }
        }
    }

    // Tillage from the top layer present; coverage of the lowest one present.
    const landuse_entry* tillage = nullptr;
    double coverage = 0;
    bool lowestFound = false;
    const int landuseCount = landuseTable ? landuseTable[0].Code : 0;
    // With layers 1 and 3 present, coverage comes from 3, the first one met, and tillage from 1,
    // the last one to overwrite the pointer. With none present, coverage stays 0.
    for (int k = layers; k >= 1; --k) {
        const float code = landuseGrids[static_cast<std::size_t>(k)][r][c];
        const int index = static_cast<int>(code);
        if (IsMissingLanduseLayer(code, nodata) || index < 1 || index > landuseCount) continue;
        if (!lowestFound) coverage = coverageGrids[static_cast<std::size_t>(k)][r][c];
        lowestFound = true;
        tillage = &landuseTable[static_cast<std::size_t>(index)];
    }
    if (!tillage) tillage = &NoTillage();
    int count = 0;
    const int* list = nullptr;
    tillage->GetSoilTillage(count, list);
    const int jd = tillage->GetJulianDay(static_cast<int>(actDay), static_cast<int>(actMonth),
                                         static_cast<int>(actYear));
    const double tsbb = siltingup::DaysSinceTillage(jd, count, list);

    const int z = zone && zoneTable ? SubbasinIndexOf(*zoneTable, zone[r][c]) : 0;
    // Without a matching ParA entry the minimum pause is 0, and StepCell then keeps only the
    // energy of the current step.
    const double minRainPause = z >= 0 && static_cast<std::size_t>(z) < ParA.size() ? ParA[static_cast<std::size_t>(z)] : 0;
    siltingup::StepCell(s, soils[static_cast<std::size_t>(soilIndex)], tsbb, TimeStep, minRainPause, coverage);

    grids[kSDISP][r][c] = s.sdisp;
    grids[kRAINPAUSE][r][c] = s.rainpause;
    grids[kEKIN][r][c] = s.ekin;
    grids[kTSBB][r][c] = s.tsbb;
    grids[kQDSU][r][c] = s.qdsu;
    // From here on the grid holds the infiltrating part, no longer the full input.
    waterInput[r][c] = s.input;
    surfaceStorage[r][c] = s.surface;

    if (s.qdsu > 0) {
        for (int t = 1; t <= TracerCount; ++t) {
            TracerRecord& rec = TracerRecords[static_cast<std::size_t>(t)];
            float& cs = rec.concstor[r][c];
            float& cout = rec.concflux[r][c];
            if (TracerTable[t].evaporating) {
                // cs is a concentration here, so the runoff leaves it unchanged.
                cout = cs;
            } else {
                // The runoff takes its share of the surface water's mass.
                const double share = s.surface > 0 ? static_cast<double>(cs) * s.qdsu / s.surface : 0.0;
                // Mass 10 in 40 mm with 5 mm of runoff gives a share of 1.25. A max_conc of 0.2
                // caps it at 1, which leaves 9 in the cell and 0.2 in the runoff.
                const double cap = static_cast<double>(s.qdsu) * TracerTable[t].max_conc;
                const double moved = share < cap ? share : cap;
                cs = static_cast<float>(cs - moved);
                cout = static_cast<float>(moved / s.qdsu);
            }
        }
    }
}

}  // namespace tamsel
