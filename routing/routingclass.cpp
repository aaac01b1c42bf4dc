/*
 * Sets up one routed subbasin (TG), works out which share of the area each channel brings, fills
 * the translation queues and releases everything again. The constructor copies the setup and sizes
 * the per-channel arrays so that channel k sits at index k and entry 0 is the TG's own runoff or
 * unused. CheckCatchmentArea needs the channel codes in place; SetFlowArrays also needs channel
 * tables, channel areas and inflow values, because queue lengths and starting flows come from
 * them. Zone table, grids, flow arrays and queues are held as plain pointers into storage kept
 * elsewhere, so that storage must outlive the object's use of it.
 */
#include "routing/routingclass.h"

#include <new>
#include <stdexcept>

namespace tamsel {
namespace {

// Sizes a set-up array; a failed allocation is reported with its number.
template <class V>
void Allocate(std::ostream& out, V& v, std::size_t n, int number) {
    try {
        // A count below -1 becomes a huge std::size_t, for which assign throws length_error
        // instead of bad_alloc; both therefore end in the same error 1.
        v.assign(n, typename V::value_type{});
    } catch (const std::bad_alloc&) {
        out << "routing: memory allocation error " << number << " \n";
        throw 1;
    } catch (const std::length_error&) {
        out << "routing: memory allocation error " << number << " \n";
        throw 1;
    }
}

}  // namespace

// Error codes are caught inside the body, so the object exists even after a failed set-up and the
// caller must look at *error before using it. The base class is built ahead of the try block, so
// an exception from there leaves the constructor instead of landing in *error.
routingclass::routingclass(int* error, const RoutedSubbasinSetup& s) : modelobject(s.out, s.controlFile) {
    *error = 0;
    try {
        objectName_ = "routingmodel";
        if (!s.zones || !s.abfrel) throw 103;
        zoneTable = s.zones;
        nZones = s.zones->count;
        dt = s.dt;
        area_TG = s.areaTG;
        area_factor = s.areaFactor;
        xllcorner = s.xllcorner;
        yllcorner = s.yllcorner;
        cellsize = s.cellsize;
        nodata = s.nodata;
        nOL_ = s.nOL;
        nSUMTRIB_ = s.nSUMTRIB;
        nJoins_ = s.nJoins;
        nZL_ = s.nZL;
        nAL_ = s.nAL;
        nSP_ = s.nSP;
        tgCode_ = s.tgCode;
        abfrel = s.abfrel;
        nTr = s.tracerCount;
        tracerTable = s.tracerTable;
        GridTable = s.gridTable;
        ValidColumnRanges = s.validColumnRanges;
        ncols = s.ncols;
        nrows = s.nrows;
        lakeFlowControl = s.lakeFlowControl;
        lakeReadGrids = s.lakeReadGrids;
        n_sub = s.n_sub;

        // FlowIndex reads zoneTable, which must therefore be copied first. It returns 0 for an
        // unknown code, and going on with that would take the TG's own share from abfrel[0][0],
        // which is no subbasin's entry.
        const int tgIndex = FlowIndex(tgCode_);
        if (tgIndex == 0) {
            Out() << "there is no subbasin with code " << tgCode_ << "\n";
            throw 41;
        }

        std::ostream& o = Out();
        // Entry 0 holds the water and entries 1..nTr the tracers, so three tracers need four
        // entries.
        const auto tracers = static_cast<std::size_t>(nTr) + 1;
        Allocate(o, mixSums, tracers, 2);
        Allocate(o, mixWeights, tracers, 2);
        Allocate(o, exchange_vector, tracers, 2);
        Allocate(o, fillConcentration, tracers, 2);

        const auto channels = static_cast<std::size_t>(ChannelCount()) + 1;
        Allocate(o, sourceCode, channels, 2);
        Allocate(o, sumtrib, channels, 2);
        // Joins get extra room behind the channels: 5 channels and 2 joins give 5 + 1 + 2 = 8
        // entries. A negative join count adds nothing rather than wrapping to a huge size.
        Allocate(o, chanshare, channels + static_cast<std::size_t>(nJoins_ > 0 ? nJoins_ : 0), 3);
        Allocate(o, kh, channels, 0);
        Allocate(o, kv, channels, 1);
        Allocate(o, widthMean, channels, 4);
        Allocate(o, widthFlood, channels, 5);
        Allocate(o, manningMean, channels, 6);
        Allocate(o, manningFlood, channels, 7);
        Allocate(o, depthMean, channels, 8);
        Allocate(o, sqrtSlope, channels, 9);
        Allocate(o, length, channels, 10);
        Allocate(o, chanarea, channels, 11);
        Allocate(o, logStep, channels, 12);
        Allocate(o, qmin, channels, 13);
        Allocate(o, qmax, channels, 14);
        Allocate(o, n_wq, channels, 15);
        Allocate(o, tables, channels, 16);
        Allocate(o, storageMeanHours, channels, 0);
        Allocate(o, storageFloodHours, channels, 1);

        // Channel 0 stands for the TG's own runoff, which has no channel to flow through: its
        // recession factors are zero and its share is the TG's own entry in abfrel.
        sourceCode[0] = tgCode_;
        kh[0] = kv[0] = 0;
        chanshare[0] = abfrel[0][tgIndex];

        // Every routed subbasin routes its own runoff, with or without elements.
        Allocate(o, Qtg, tracers, 2);
        Allocate(o, QtgWork, tracers, 2);
        for (std::size_t t = 0; t < tracers; ++t) {
            // Sub-intervals are counted from 1 to n_sub, hence the additional entry.
            Allocate(o, Qtg[t], static_cast<std::size_t>(n_sub) + 1, 2);
            Allocate(o, QtgWork[t], static_cast<std::size_t>(n_sub) + 1, 2);
        }

        if (nZL_ > 0) {
            const auto n = static_cast<std::size_t>(nZL_) + 1;
            inflowReader.clear();
            // The readers are made one by one because unique_ptr cannot be copied, which assign
            // would need. Slot 0 is filled as well, so that inflow p is found at index p.
            for (std::size_t p = 0; p < n; ++p) inflowReader.push_back(std::make_unique<tablefile_reader>());
            zlNumber.assign(n, 0);
            zlMode.assign(n, 0);
            inflowStartRow.assign(n, 0);
            inflowStartColumn.assign(n, 0);
            inflowValue.assign(tracers, std::vector<float>(n, 0.0f));
        }

        if (nAL_ > 0) {
            abstractionCode.assign(static_cast<std::size_t>(nAL_) + 1, 0);
            for (int j = 0; j <= nAL_; ++j) abstractions.push_back(std::make_unique<AL_class>());
            // Slot 0 holds an object without a context, so loops over the abstractions have to
            // start at 1; the same holds for the reservoirs below.
            for (int j = 1; j <= nAL_; ++j)
                abstractions[static_cast<std::size_t>(j)]->SetContext(out_, tracerTable, nTr, tgCode_, area_TG,
                                                                      area_factor, dt);
        }

        if (nSP_ > 0) {
            reservoirCode.assign(static_cast<std::size_t>(nSP_) + 1, 0);
            for (int j = 0; j <= nSP_; ++j) reservoirs.push_back(std::make_unique<SP_class>());
            for (int j = 1; j <= nSP_; ++j) {
                SP_class& r = *reservoirs[static_cast<std::size_t>(j)];
                r.SetContext(out_, tracerTable, nTr, tgCode_, GridTable, xllcorner, yllcorner, cellsize, nodata,
                             zoneTable, ValidColumnRanges, ncols, nrows, lakeFlowControl);
                // The grids are looked up only with lake flow control switched on; without it a
                // reservoir is left without bound grids.
                if (lakeFlowControl != 0) LinkLakeGrids(r);
            }
        }
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = 103;
    }
}

// Collects pointers into GridTable, not copies of the grids, and hands them to the reservoir. A
// FindGrid result of 0 counts as absent: ponding then falls back to a second name, while qDown and
// baseflow simply keep their defaults.
void routingclass::LinkLakeGrids(SP_class& reservoir) {
    auto data = [this](int index) { return GridTable[index].data; };
    LakeGrids g;
    g.lakeCodes = data(RequireGrid("lake_codes"));
    const int ponding = FindGrid("ponding_storage");
    g.ponding = data(ponding ? ponding : RequireGrid("ponding_storage_top"));
    g.maxPonding = data(RequireGrid("max_ponding_storage"));
    g.zones = data(RequireGrid("zonegrid_soilmodel"));
    g.elevation = data(RequireGrid("[elevation_model]"));
    g.realTranspiration = data(RequireGrid("real_transpiration" + std::to_string(1)));
    if (const int i = FindGrid("q_down")) g.qDown = GridTable[i].layered;
    if (const int i = FindGrid("baseflow")) g.baseflow = data(i);
    g.waterInput = data(RequireOneOf3Grids("throughfall" + std::to_string(0), "snowcover_outflow", "precipitation"));
    g.readGrids = lakeReadGrids;
    // Tracers count from 1, so entry 0 stays null and must not be read as a grid.
    g.tracerStorage.assign(static_cast<std::size_t>(nTr) + 1, nullptr);
    for (int t = 1; t <= nTr; ++t) {
        char name[64];
        // The longest name has 16 + 10 + 15 = 41 characters for a ten-digit tracer number, so 64
        // bytes hold it with its terminator.
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
        g.tracerStorage[static_cast<std::size_t>(t)] = GridTable[RequireGrid(name)].layered;
    }
    reservoir.BindLakeGrids(std::move(g));
}

// Both limits are tested because code_map may be shorter than largest_code suggests. Callers must
// treat 0 as "no such subbasin" and not as a usable index.
int routingclass::FlowIndex(int code) const {
    if (!zoneTable || code < 0 || code > zoneTable->largest_code) return 0;
    const auto c = static_cast<std::size_t>(code);
    if (c >= zoneTable->code_map.size()) return 0;
    return zoneTable->code_map[c];
}

// One m3/s over dt minutes gives 60 * dt m3, and 1 mm on 1 km2 is 1000 m3, hence the factor 0.06.
// For 2 m3/s, 60 minutes and 7.2 km2 this is 2 * 0.06 * 60 / 7.2 = 1 mm; area must not be zero.
double routingclass::M3sToMm(double q, double area, double dt) { return q * 0.06 * dt / area; }

// The inverse of M3sToMm, with 1 / 0.06 as the factor: 1 mm on 7.2 km2 in 60 minutes gives 2 m3/s
// again.
double routingclass::MmToM3s(double q, double area, double dt) { return q * area * 16.6666667 / dt; }

// Here a points into abfrel itself, and the TG's entry is replaced by the sum at the end. A second
// call would therefore start from the accumulated share instead of the TG's own.
void routingclass::CheckCatchmentArea() {
    const int tg = TgIndex();
    float* a = abfrel[0];
    chanshare[0] = a[tg];
    double sum = chanshare[0];
    for (int k = 1; k <= nOL_; ++k) {
        const int i = FlowIndex(sourceCode[static_cast<std::size_t>(k)]);
        // A channel that names the TG itself adds nothing, because its area is already counted in
        // channel 0; an unknown code adds nothing either.
        chanshare[static_cast<std::size_t>(k)] = (i == tg || i == 0) ? 0.0f : a[i];
        sum += chanshare[static_cast<std::size_t>(k)];
    }
    for (int k = nOL_ + 1; k <= nOL_ + nSUMTRIB_; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        double share = a[FlowIndex(sourceCode[kk])];
        const std::vector<int>& list = sumtrib[kk];
        // Entry 0 of the list is the number of codes, so the codes themselves start at 1.
        for (std::size_t j = 1; j < list.size(); ++j) share += a[FlowIndex(list[j])];
        chanshare[kk] = static_cast<float>(share);
        sum += chanshare[kk];
    }
    const float S = static_cast<float>(sum);
    // A subbasin without cells and without channels has nothing to share.
    for (int k = 0; k <= nOL_ + nSUMTRIB_; ++k) {
        float& share = chanshare[static_cast<std::size_t>(k)];
        // With an own share of 0.2 and one tributary of 0.3, S is 0.5 and the shares become 0.4
        // and 0.6 times area_factor. Inflow channels take no part in this.
        share = S > 0 ? share / S * area_factor : 0.0f;
    }
    // The entry now covers the TG and what flows into it, so a TG that is checked later against
    // the same table and has this one as a source picks up the accumulated share.
    abfrel[0][tg] = S;
    abfrel[1][tg] = area_factor;
    if (a[0] > 0) {
        const double A = static_cast<double>(a[0]) * S;
        // Differences up to 0.001 km2 pass as rounding. With a[0] = 50 and S = 0.4 the grid gives
        // 20 km2, so a stated 21 is reported and replaced by 20.
        if (A - 0.001 > area_TG || area_TG > A + 0.001) {
            Out() << "Basin " << tgCode_ << ": area in contr.file: " << area_TG << " <-> zone-grid " << A
                  << " (adjusted to the latter)\n";
            area_TG = abfrel[0][tg] * a[0];
        }
    }
}

void routingclass::SetFlowArrays(float** qrout, float*** qsub, TransQueues* qtrans, float** ring,
                                 const int* columns) {
    Qrout = qrout;
    Qsub = qsub;
    Qtrans = qtrans;
    observedRing = ring;
    observedColumn = columns;
    const int firstInflow = nOL_ + nSUMTRIB_;
    // Inflow n has its flow index behind the zones, at nZones + n. Its flow must be in Qrout
    // before the queues are made, because makeQueue starts from that value.
    for (int p = 1; p <= nZL_; ++p) {
        const int n = zlNumber[static_cast<std::size_t>(p)];
        Qrout[0][nZones + n] = static_cast<float>(M3sToMm(inflowValue[0][static_cast<std::size_t>(p)],
                                                         chanarea[static_cast<std::size_t>(firstInflow + p)], dt));
    }
    auto makeQueue = [&](int L, int k, bool observed) {
        // Positions run from 1, so n_sub = 4 and 6 storage elements give 11 entries, with entry 0
        // set to zero.
        const auto size = static_cast<std::size_t>(n_sub + tables[static_cast<std::size_t>(k)].n_elements) + 1;
        // The queues are shared through the pointer, so the vectors are only enlarged here;
        // resizing upward leaves queues already filled for other flow indices intact.
        if (Qtrans->size() < static_cast<std::size_t>(nTr) + 1) Qtrans->resize(static_cast<std::size_t>(nTr) + 1);
        for (int t = 0; t <= nTr; ++t) {
            float start = Qrout[t][L];
            // A missing observation (negative) never fills a queue.
            if (t == 0 && observed && observedSwitch && ring && columns && columns[L] != 0 && ring[10][columns[L]] >= 0)
                start = ring[10][columns[L]];
            std::vector<std::vector<float>>& byIndex = (*Qtrans)[static_cast<std::size_t>(t)];
            if (byIndex.size() <= static_cast<std::size_t>(L)) byIndex.resize(static_cast<std::size_t>(L) + 1);
            std::vector<float>& q = byIndex[static_cast<std::size_t>(L)];
            q.assign(size, start);
            q[0] = 0;
        }
    };
    try {
        for (int k = 1; k <= firstInflow; ++k) {
            const std::vector<int>& list = sumtrib[static_cast<std::size_t>(k)];
            for (std::size_t j = 1; j < list.size(); ++j) makeQueue(FlowIndex(list[j]), k, true);
            makeQueue(FlowIndex(sourceCode[static_cast<std::size_t>(k)]), k, true);
        }
        for (int p = 1; p <= nZL_; ++p) makeQueue(nZones + zlNumber[static_cast<std::size_t>(p)], firstInflow + p, false);
        AllocateStepArrays();
    } catch (const std::bad_alloc&) {
        Out() << "error allocating memory for flow-arrays\n";
        throw 1;
    } catch (const std::length_error&) {
        Out() << "error allocating memory for flow-arrays\n";
        throw 1;
    }
}

void routingclass::SetIrrigationArrays(float** maxIrrig, float** maxIrrigFromReservoirs) {
    maxirrig = maxIrrig;
    maxirrigFromReservoirs = maxIrrigFromReservoirs;
}

void routingclass::FreeMemory() {
    std::ostream& o = Out();
    o << " free memory TG " << tgCode_ << "\n";
    // A queue is dropped only where it is this channel's own.
    auto dropQueue = [this](int index) {
        if (!Qtrans) return;
        for (auto& byIndex : *Qtrans)
            if (index > 0 && static_cast<std::size_t>(index) < byIndex.size())
                std::vector<float>().swap(byIndex[static_cast<std::size_t>(index)]);
    };
    const int K = ChannelCount();
    for (int k = 1; k <= K; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        if (IsInflow(k)) {
            o << ",(only ZL's) ";
            dropQueue(nZones + sourceCode[kk]);
        } else {
            o << ", OL " << k << " (Subb. " << sourceCode[kk];
            const std::vector<int>& list = sumtrib[kk];
            for (std::size_t j = 1; j < list.size(); ++j) o << ", " << list[j];
            o << ")";
            dropQueue(FlowIndex(sourceCode[kk]));
        }
        tables[kk] = wqtab();
        if (k == 1) {
            Qtg.clear();
            QtgWork.clear();
        }
    }
    if (nZL_ > 0) {
        o << "\n --> ZLs...";
        for (int p = 1; p <= nZL_; ++p) o << " " << zlNumber[static_cast<std::size_t>(p)] << ",";
        inflowReader.clear();
        inflowValue.clear();
    }
    if (nAL_ > 0) {
        o << "\n --> ALs...";
        for (int j = 1; j <= nAL_; ++j) {
            // Buffered output has to be flushed before the objects are destroyed by clear.
            abstractions[static_cast<std::size_t>(j)]->FlushBuffer(1);
            o << " " << abstractionCode[static_cast<std::size_t>(j)] << ",";
        }
        abstractions.clear();
    }
    if (nSP_ > 0) {
        o << "\n --> SPs...";
        for (int j = 1; j <= nSP_; ++j) {
            reservoirs[static_cast<std::size_t>(j)]->FlushBuffer(1);
            o << " " << j << " \n";
        }
        reservoirs.clear();
    }
    o << " Rest...";
    tables.clear();
    sourceCode.clear();
    sumtrib.clear();
    chanshare.clear();
    o << " ok\n";
    // With the counts at zero a second call finds no channels or elements to walk through,
    // although the vectors behind them are already empty.
    nOL_ = nSUMTRIB_ = nZL_ = nAL_ = nSP_ = 0;
    Qtrans = nullptr;
    modelobject::FreeMemory();
}

}  // namespace tamsel
