// The irrigation step: the amount of every cell, the withdrawals from the
// rivers and reservoirs, the amounts cut to what the sources can give, the
// tracers of the water and its addition to the precipitation.
#include <algorithm>
#include <cmath>

#include "lateral/irrigate.h"
#include "soil/external_gwtable.h"

namespace tamsel {
namespace {

// Works out the irrigation water of the cells for one step, takes it from groundwater or from
// rivers and reservoirs, and adds it to the precipitation. RunTimeStep drives the order:
// ComputeAmounts fills the amounts grid and the list surfaceCells, WithdrawSurfaceWater cuts the
// surface-water amounts to what the sources give, and MixTracersAndAddToPrecipitation uses the
// final amounts. IrrigationDemand carries the sums per subbasin between the first two. The amounts
// grid also lives on from step to step, because soil-moisture control reads a cell's previous
// amount.
std::size_t U(int i) { return static_cast<std::size_t>(i); }

// The layer the dry and wet thresholds are computed for.
constexpr int kThresholdLayer = 2;

}  // namespace

double SoilMoistureIrrigation(double s, double thetaSat, double low, double high, double roots, double dt,
                              double current) {
    const double content = s * thetaSat;
    if (content < low) return current == 0 ? (high - content) * roots * 1000 * dt / 1440 : current;
    // Between the thresholds a running irrigation goes on and a cell at 0 stays at 0. A step of a
    // day or more already brought the whole deficit, so it stops here.
    return dt < 1440 && content < high ? current : 0;
}

// Event amounts are per day and are spread evenly over its steps: 24 mm with dt 60 gives 1 mm per
// step. The lists count from 1, and the size tests keep a tabcnt larger than the lists from
// reading past their ends. Without a matching date the result is 0.
double DatedIrrigation(const irrigation_entry& type, long month, long day, double dt) {
    for (int i = 1; i <= type.tabcnt && U(i) < type.month.size() && U(i) < type.day.size() && U(i) < type.amount.size();
         ++i)
        if (type.month[U(i)] == month && type.day[U(i)] == day) return type.amount[U(i)] * dt / 1440;
    return 0;
}

double ShortStepFactor(double a, double f, double mean) { return mean == 0 ? 1 : (a + f * (mean - a)) / mean; }

double DrawFromGroundwater(const soil_entry& soil, float* theta, const float* geodetic, float& level,
                           float& distance, double amount) {
    // Written as a negated test so that NaN ends here too, as do 0 and negative amounts.
    if (!(amount > 0)) return 0;
    const int n = soil.LayerCount;
    const int L = std::clamp(static_cast<int>(level), 1, n);
    // Walk down from the table until the drainable pore volume holds the amount.
    double rest = amount / 1000;  // m of water
    // distance is added to the surface height, so a table below the surface has a negative
    // distance.
    double top = geodetic[0] + distance;
    // The fallback is the profile bottom, kept when the layers together cannot hold the amount;
    // the caller then gets less than it asked for.
    double b = geodetic[n];
    for (int k = L; k <= n; ++k) {
        const double porosity = DrainablePorosity(soil, k);
        const double span = top - geodetic[k];
        // For 30 mm, rest starts at 0.03 m. If the first span of 0.2 m has porosity 0.1 it yields
        // 0.02 m, and 0.01 m is left; porosity 0.2 in the next layer then puts the table 0.05 m
        // below that layer's top.
        if (porosity > 0 && span * porosity >= rest) {
            b = top - rest / porosity;
            break;
        }
        if (porosity > 0 && span > 0) rest -= span * porosity;
        top = geodetic[k];
    }
    float table = static_cast<float>(b);
    const double added = ApplyExternalTableToColumn(soil, theta, geodetic, level, distance, table);
    // The column's change counts water gained as positive, so a falling table gives a negative
    // value, and its opposite is the water drained.
    return std::max(0.0, -added);
}

float irrigationclass::Weight(int r, int c) const {
    if (RelCellArea && RelCellArea[r][c] > nodata) return RelCellArea[r][c];
    return 1;
}

// In these records cell_count holds the weighted sum of the amounts and weight_sum2 the sum of the
// weights. Cells without surface water count in the weights, so one cell with 8 mm among four of
// weight 1 gives a mean of 2 mm over the subbasin.
double irrigationclass::Mean(int z) const {
    const zone_entry& e = IrrigationDemand[U(z)];
    return e.weight_sum2 > 0 ? e.cell_count / e.weight_sum2 : 0;
}

// Entry 0 of the soil table carries the highest valid index in Code. Callers must handle the null
// result for a soil type outside 1 to that index.
const soil_entry* irrigationclass::SoilOf(int r, int c) const {
    const int i = static_cast<int>(soilTypes[r][c]);
    if (!soilTable || i < 1 || i > soilTable[0].Code) return nullptr;
    return &soilTable[i];
}

void irrigationclass::ComputeAmounts(long month, long day) {
    const int types = irrigationTable ? irrigationTable[0].code : 0;
    const auto dt = static_cast<double>(TimeStep);
    surfaceCells.clear();
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            float& I = amounts[r][c];
            if (!(zoneGrid[r][c] > nodata)) {
                I = nodata;
                continue;
            }
            const int z = SubbasinIndexOf(*zoneTable, zoneGrid[r][c]);
            const float codeValue = irrigationCodes[r][c];
            // The range is tested on the float before the cast. With 3 types, 3.7 becomes entry 3,
            // while 4 or a negative code becomes 0, which means no irrigation.
            const int e = codeValue >= 1 && codeValue < static_cast<float>(types) + 1 ? static_cast<int>(codeValue) : 0;
            if (e == 0 || irrigationTable[e].method <= 0) {
                I = 0;
                groundwaterStatistic->AddValue(r, c, z, 0);
                surfaceCells.push_back({r, c, z, false});
                continue;
            }
            const irrigation_entry& type = irrigationTable[e];
            if (type.method == 3) {
                // Without a soil of the table the moisture is unknown: no water.
                const soil_entry* soil = SoilOf(r, c);
                I = soil ? static_cast<float>(SoilMoistureIrrigation(
                               sb1[r][c], soil->theta_sat[U(std::min(kThresholdLayer, std::max(1, soil->LayerCount)))],
                               sbLow[r][c], sbHigh[r][c], rootDepth[r][c], dt, I))
                         : 0.0f;
            } else if (type.method == 1 || type.method == 2) {
                I = static_cast<float>(DatedIrrigation(type, month, day, dt));
            }
            if (type.origin == 1) {
                // The pumping limit is applied before the draw, and the amount then becomes what
                // the column really gave up, so the cell receives no more than was drained from
                // it.
                I = std::min(I, maxPumping[r][c]);
                const soil_entry* soil = SoilOf(r, c);
                // The water leaves the saturated zone the pumping limit measured.
                I = soil && theta ? static_cast<float>(DrawFromGroundwater(*soil, theta[r][c], geodetic[r][c],
                                                                           gwLevel[r][c], gwDistance[r][c], I))
                                  : 0.0f;
                groundwaterStatistic->AddValue(r, c, z, I);
                surfaceCells.push_back({r, c, z, false});
            } else if (type.origin == 2) {
                groundwaterStatistic->AddValue(r, c, z, 0);
                surfaceCells.push_back({r, c, z, true});
            }
        }
    }
    // The surface-water demand: what the statistic averages, per subbasin.
    for (std::size_t z = 1; z < IrrigationDemand.size(); ++z)
        IrrigationDemand[z].weight_sum = IrrigationDemand[z].cell_count = IrrigationDemand[z].weight_sum2 = 0;
    // Cells of other origins are counted with their weight but add no amount, which makes Mean a
    // depth over the subbasin and comparable with the limits of the sources.
    for (const SurfaceCell& s : surfaceCells) {
        zone_entry& d = IrrigationDemand[U(s.zone)];
        const double w = Weight(s.row, s.col);
        d.weight_sum += 1;
        d.weight_sum2 += w;
        if (s.surfaceWater) d.cell_count += w * amounts[s.row][s.col];
    }
}

void irrigationclass::WithdrawSurfaceWater() {
    const int n = zoneTable ? zoneTable->count : 0;
    if (n < 1) return;
    const auto dt = static_cast<double>(TimeStep);
    const double A0 = IrrigationDemand[0].rel_area;
    const int* downstream = routingTarget[1];
    for (int z = 1; z <= n; ++z) {
        // Reservoirs are used first; the rivers are asked for the part of the mean demand that
        // goes beyond this share.
        const double reservoir = maxirrigFromReservoirs[0][z];
        reservoirShare[U(z)] = reservoir > 0 ? std::min(Mean(z), reservoir) : 0;
    }
    auto withdraw = [&](int record, double volume) {
        if (!riverflowTable || riverflowTable[record].routing_tg == 0) return;
        RiverflowRecord& rec = riverflowTable[record];
        // The volume is a depth in mm times an area in km2, or 1000 m3, and dt is in minutes,
        // hence the factor 0.06. 2 mm on 30 km2 in 60 minutes is 60 / 3.6 = 16.67 m3/s.
        rec.flowm3s -= volume / (dt * 0.06);
        rec.flow_mm[0] = rec.flowm3s / rec.channel_area * dt * 0.06;
        // Depth and discharge are set to 0 together so that a withdrawal larger than the flow
        // leaves no negative river.
        if (rec.flow_mm[0] < 0) rec.flow_mm[0] = rec.flowm3s = 0;
    };
    for (int z = 1; z <= n; ++z) {
        const int t = downstream[z];
        if (t <= 0 || t > n) continue;
        const double relT = IrrigationDemand[U(t)].rel_area;
        const double r = std::max(0.0, std::min(Mean(t) - reservoirShare[U(t)], static_cast<double>(maxirrig[0][t])));
        withdraw(t, r * A0 * relT);
        int guard = 0;
        // Water taken at t is missing further down, so the flows and limits there fall as well.
        // The depth is converted by area: 2 mm on a share of 0.1 is 0.5 mm on a share of 0.4.
        // guard ends the walk after n steps should the links form a circle.
        for (int u = downstream[t]; u > 0 && u <= n && guard < n; u = downstream[u], ++guard) {
            const double relU = IrrigationDemand[U(u)].rel_area;
            maxirrig[0][u] = static_cast<float>(std::max(0.0, maxirrig[0][u] - r * relT / relU));
            withdraw(u, r * A0 * relT);
        }
    }
    bool shortStep = false;
    for (int z = 1; z <= n; ++z) {
        const double wanted = Mean(z) - reservoirShare[U(z)];
        double f = 1;
        if (IrrigationDemand[U(z)].cell_count > 0 && static_cast<float>(wanted) > 1e-8f) f = maxirrig[0][z] / wanted;
        f = std::min(f, 1.0);
        // Row 0 changes its meaning here from a limit in mm to the supply fraction. The next call
        // reads it as mm again, so it has to be refilled in between.
        maxirrig[0][z] = static_cast<float>(f);
        supplyFraction[U(z)] = f;
        if (f < 1 || Mean(z) > maxirrigFromReservoirs[0][z]) shortStep = true;
    }
    if (shortStep) {
        // The means of the uncut demand are saved first, because the sums behind Mean are cleared
        // and rebuilt from the cut amounts below.
        std::vector<double> means(U(n) + 1, 0.0);
        for (int z = 1; z <= n; ++z) means[U(z)] = Mean(z);
        for (int z = 1; z <= n; ++z)
            IrrigationDemand[U(z)].weight_sum = IrrigationDemand[U(z)].cell_count = IrrigationDemand[U(z)].weight_sum2 = 0;
        for (const SurfaceCell& s : surfaceCells) {
            zone_entry& d = IrrigationDemand[U(s.zone)];
            const double w = Weight(s.row, s.col);
            d.weight_sum += 1;
            d.weight_sum2 += w;
            if (!s.surfaceWater || s.zone < 1 || s.zone > n) continue;
            float& I = amounts[s.row][s.col];
            I = static_cast<float>(
                I * ShortStepFactor(reservoirShare[U(s.zone)], supplyFraction[U(s.zone)], means[U(s.zone)]));
            d.cell_count += w * I;
        }
    }
    for (int z = 1; z <= n; ++z) maxirrigFromReservoirs[0][z] = static_cast<float>(reservoirShare[U(z)]);
}

void irrigationclass::MixTracersAndAddToPrecipitation() {
    const int types = irrigationTable ? irrigationTable[0].code : 0;
    for (int r = 1; r <= nrows; ++r) {
        const ColumnRange range = RowRange(r);
        for (int c = range.first; c <= range.last; ++c) {
            if (!(zoneGrid[r][c] > nodata)) continue;
            const float codeValue = irrigationCodes[r][c];
            // Cells skipped here for their code already got an amount of 0 in ComputeAmounts, so
            // their precipitation needs no change.
            if (!(codeValue >= 0 && codeValue < static_cast<float>(types) + 1)) continue;
            const int e = static_cast<int>(codeValue);
            const int z = SubbasinIndexOf(*zoneTable, zoneGrid[r][c]);
            const double P = precipitation[r][c];
            const double I = amounts[r][c];
            for (int t = 1; t <= TracerCount; ++t) {
                TracerRecord& rec = TracerRecords[U(t)];
                const double cin = inputConcentration[U(t)][r][c];
                float& conc = rec.concflux[r][c];
                if (I > 0) {
                    const int origin = e >= 1 ? irrigationTable[e].origin : 0;
                    if (origin == 1 && U(t) < soilConcentration.size() && soilConcentration[U(t)])
                        conc = static_cast<float>(MixConcentration(cin, soilConcentration[U(t)][r][c], P, I));
                    else if (origin == 2)
                        conc = static_cast<float>(MixConcentration(cin, maxirrig[t][z], P, I));
                } else {
                    // Without irrigation the precipitation keeps its own concentration, and a dry
                    // cell gets 0.
                    conc = P > 0 ? static_cast<float>(cin) : 0.0f;
                }
                if (rec.statistics) rec.statistics->AddVolumeValue(r, c, z, conc, P + I);
            }
            precipitation[r][c] = static_cast<float>(P + I);
        }
    }
}

void irrigationclass::RunTimeStep(long hour, long day, long month, long year) {
    if (IsOff()) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (TracerRecord& rec : TracerRecords)
        if (rec.statistics) rec.statistics->ResetStep();
    groundwaterStatistic->ResetStep();
    surfaceStatistic->ResetStep();
    ComputeAmounts(month, day);
    if (maxirrig && maxirrigFromReservoirs && routingTarget) WithdrawSurfaceWater();
    // The surface statistic is filled after the withdrawal so that it sees the cut amounts. Cells
    // of other origins enter with 0 and still count in the averages.
    for (const SurfaceCell& s : surfaceCells)
        surfaceStatistic->AddValue(s.row, s.col, s.zone, s.surfaceWater ? amounts[s.row][s.col] : 0.0f);
    MixTracersAndAddToPrecipitation();
    groundwaterStatistic->EndStep(year, month, day, hour);
    surfaceStatistic->EndStep(year, month, day, hour);
    for (TracerRecord& rec : TracerRecords) {
        if (!rec.statistics) continue;
        rec.statistics->EndStep(year, month, day, hour);
        OutputGrid(rec.concflux_index);
    }
}

}  // namespace tamsel
