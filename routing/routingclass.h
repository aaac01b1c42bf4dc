#pragma once
// One routed subbasin (TG) of a routing description: its own subbasin, the
// channels bringing water into it (tributaries, summed tributaries and
// inflows, numbered 1..K in that order), its abstractions and reservoirs.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/tablefile_reader.h"
#include "framework/teilmodellklasse.h"
#include "framework/tracer.h"
#include "framework/zonetable.h"
#include "routing/al_class.h"
#include "routing/mixing.h"
#include "routing/sp_class.h"

namespace tamsel {

class StorageBlockReader;

// The irrigation's surface-water statistics hand their zone records over
// with n, sx, zonenwert, rel and RelCellSum in the five fields, in order.
inline double& DemandSx(zone_entry& e) { return e.cell_count; }
inline double DemandRel(const zone_entry& e) { return e.rel_area; }
inline double DemandCellSum(const zone_entry& e) { return e.weight_sum2; }

// Translation queues of the channel sources, owned by the routing module:
// [tracer][flow index][position 1..n_sub + storage elements].
using TransQueues = std::vector<std::vector<std::vector<float>>>;

// The water-level/discharge table of one channel, rows 1..I+1 from qmin up to
// qmax, and the channel's routing state per sub-channel.
struct wqtab {
    std::vector<float> q_spec;  // l/s/km2
    std::vector<float> q_mm;    // mm per step
    std::vector<float> Q;       // m3/s
    std::vector<float> v, vm, vf;  // m/s: mean, mean channel, flood plains
    std::vector<float> t;       // travel time through the whole channel [h]
    float n_sc = 0;             // sub-channels, a whole number >= 1
    std::vector<float> Rm, Rf;  // hydraulic radii [m]
    std::vector<float> dm, df;  // depths [m]; df above the flood-plain level
    int n_elements = 0;         // storage elements, (n_sub + largest delta) * n_sc
    int largest_delta = 0;      // the sub-channel stride is n_sub + this
    std::vector<int> delta;     // delay of one sub-channel in sub-intervals
    std::vector<float> QfQ;     // flood-plain share of the discharge
    // per sub-channel 1..n_sc
    std::vector<int> fillpos;
    std::vector<std::vector<float>> Qreserve;  // [tracer][sc]
    std::vector<float> qvzuq;
    std::vector<std::vector<float>> Qaus;  // [sc][sub-interval]
};

// The ten channel values of a routing description, in their order.
struct ChannelValues {
    float storageMean = 0;   // h
    float storageFlood = 0;  // h
    float widthMean = 0;     // m
    float widthFlood = 0;    // m
    float depthMean = 0;     // m
    float manningMean = 0;   // m^(1/3)/s
    float manningFlood = 0;  // m^(1/3)/s
    float slope = 0;         // 1/1
    float length = 0;        // m
    float area = 0;          // km2
};

// What the routing module hands every routed subbasin at construction.
struct RoutedSubbasinSetup {
    std::ostream* out = nullptr;
    std::string controlFile;
    float dt = 0;  // minutes
    float areaTG = 0;  // km2
    float areaFactor = 1;
    float xllcorner = 0, yllcorner = 0, cellsize = 0, nodata = 0;
    int nOL = 0, nSUMTRIB = 0, nJoins = 0, nZL = 0, nAL = 0, nSP = 0;
    int tgCode = 0;
    float** abfrel = nullptr;  // [0..1][0..nZones]
    const ZoneTable* zones = nullptr;  // the soil model's
    int tracerCount = 0;
    tracer_info* tracerTable = nullptr;  // [1..nTr]
    MemoryGrid* gridTable = nullptr;
    const ColumnRange* validColumnRanges = nullptr;
    int ncols = 0, nrows = 0;
    int lakeFlowControl = 0;
    int lakeReadGrids = 0;
    int n_sub = 1;
};

class routingclass : public modelobject {
public:
    // Integer errors go to *error, anything else as 103.
    routingclass(int* error, const RoutedSubbasinSetup& setup);

    // m3/s <-> mm per step over area (km2) for a step of dt minutes.
    static double M3sToMm(double q, double area, double dt);
    static double MmToM3s(double q, double area, double dt);

    // Stores channel k and builds its water-level/discharge table.
    // codeBuffer: entry 0 the number of codes joined by "&", then those codes.
    virtual void SetChannelParams(int k, int code, const std::vector<int>& codeBuffer, int nSub, int observedSwitch,
                                  const ChannelValues& values, float qmin, float qmax, float nWq);
    // Depth and velocity of a rectangular section for the discharge q; the
    // velocity given is the starting value.
    virtual void SolveManning(float q, float width, float& depth, float& radius, float& velocity, float coefficient,
                              float sqrtSlope, float tolerance, int maxIterations);
    // Row of channel k's table for a flow in mm per step.
    virtual int GetWqTableRow(int k, float q);
    virtual int GetMaxStorageElements(int m);
    virtual void WriteWqTables();

    virtual void SetInflowMode(int channel, int zlNumber, int mode, const std::string& fileName, long startRow,
                               float constant, int startColumn, int year, int month, int day, int hour);
    virtual void ReadInflows(float** Q, int year, int month, int day, int hour);

    // Abstractions and reservoirs. element counts over every element of the
    // TG (channels first, then abstractions, then reservoirs); text holds the
    // description positioned at the element, whose first "AL" / "SP" is the
    // element's keyword; everything up to the element's end is removed.
    virtual void SetAblaufModus(std::FILE* controlFile, int element, std::string& text, int nSub, int year, int month,
                                int day, int hour);
    virtual void SetSpeicherParams(std::FILE* controlFile, int element, std::string& text, int nSub);
    virtual void InitAbstractionRules(std::FILE* controlFile);
    virtual void InitReservoirRules(std::FILE* controlFile);
    // Abstractions first, then reservoirs.
    virtual void FlushOutputBuffers();
    // Hands the area checked against the zone grid to the abstractions, so
    // that their m3/s convert with the area the routing converts back with.
    void PassCheckedArea();

    virtual void CheckCatchmentArea();
    virtual void SetFlowArrays(float** qrout, float*** qsub, TransQueues* qtrans, float** observedRing,
                               const int* observedColumns);

    // The routing module's irrigation link arrays [tracer][0..nZones].
    virtual void SetIrrigationArrays(float** maxIrrig, float** maxIrrigFromReservoirs);

    // One step of the TG; month < 1 is an initialization pass, which takes
    // no leakage and no irrigation and writes no record.
    virtual void Route(int year, int month, int day, int hour);
    virtual void InitChannelStorages();
    // position: the TG's place in the routing order (1-based).
    virtual void SetRiverflowTable(RiverflowRecord* table, int position);
    virtual void FillRiverflowTable();
    virtual void SetIrrigationDemand(zone_entry* demand);
    // One block of the storage-content file: written, and read back over
    // the state the initialization left (errors 71).
    virtual void WriteStorageBlock(std::FILE* f) const;
    virtual void ReadStorageBlock(std::FILE* f, const std::string& fileName);
    // The largest of a[1..n_sub].
    virtual float GetPeakValue(const float* a) const;
    // mm per step of the last Route.
    virtual double GetAbstractionSum() const { return abstraction_sum; }
    virtual double ScaleValue(double a, double b) { return a * b; }
    virtual double MixConcentration(double c1, double c2, double v1, double v2) {
        return MixByAbsoluteVolumes(c1, c2, v1, v2);
    }
    virtual double ConcentrateByLoss(double c, double V, double loss) {
        const double rest = V - loss;
        return rest == 0 ? 0 : c * V / rest;
    }
    // The largest whole hours of travel at qmin over the TG's channels.
    int LongestTravelHours() const;
    // Prints the release of the TG and frees its channels and elements.
    void FreeMemory() override;

    // ---- read access ----
    int TgCode() const { return tgCode_; }
    int TgIndex() const { return FlowIndex(tgCode_); }
    int ChannelCount() const { return nOL_ + nSUMTRIB_ + nZL_; }
    float AreaTG() const { return area_TG; }
    float AreaFactor() const { return area_factor; }
    int SubIntervals() const { return n_sub; }
    float Kh(int k) const { return kh[static_cast<std::size_t>(k)]; }
    float Kv(int k) const { return kv[static_cast<std::size_t>(k)]; }
    float ChannelShare(int k) const { return chanshare[static_cast<std::size_t>(k)]; }
    float ChannelArea(int k) const { return chanarea[static_cast<std::size_t>(k)]; }
    float SqrtSlope(int k) const { return sqrtSlope[static_cast<std::size_t>(k)]; }
    int SourceCode(int k) const { return sourceCode[static_cast<std::size_t>(k)]; }
    const std::vector<int>& SumtribList(int k) const { return sumtrib[static_cast<std::size_t>(k)]; }
    const wqtab& Table(int k) const { return tables[static_cast<std::size_t>(k)]; }
    wqtab& Table(int k) { return tables[static_cast<std::size_t>(k)]; }
    int InflowCount() const { return nZL_; }
    int InflowNumber(int p) const { return zlNumber[static_cast<std::size_t>(p)]; }
    int InflowMode(int p) const { return zlMode[static_cast<std::size_t>(p)]; }
    float InflowValue(int t, int p) const {
        return inflowValue[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
    }
    const std::vector<std::vector<float>>& TgSums() const { return Qtg; }
    const AL_class& Abstraction(int j) const { return *abstractions[static_cast<std::size_t>(j)]; }
    const SP_class& Reservoir(int j) const { return *reservoirs[static_cast<std::size_t>(j)]; }
    int AbstractionCount() const { return nAL_; }
    int ReservoirCount() const { return nSP_; }
    float** MaxIrrig() const { return maxirrig; }
    float** MaxIrrigFromReservoirs() const { return maxirrigFromReservoirs; }
    AL_class& Abstraction(int j) { return *abstractions[static_cast<std::size_t>(j)]; }
    SP_class& Reservoir(int j) { return *reservoirs[static_cast<std::size_t>(j)]; }
    int AbstractionCode(int j) const { return abstractionCode[static_cast<std::size_t>(j)]; }
    int ReservoirCode(int j) const { return reservoirCode[static_cast<std::size_t>(j)]; }
    // The flow indices a channel takes water from: the joined codes of a
    // summed tributary, then the channel's own source (its flow index L).
    const std::vector<int>& ChannelSources(int k) const { return sources[static_cast<std::size_t>(k)]; }
    // Water entering channel k: the volume of one unit of its flow, km2
    // (a flow in mm per step over this area).
    double ChannelFlowArea(int k) const;
    // The conversion area of the TG's flow, km2.
    double ConversionArea() const { return static_cast<double>(area_TG) / area_factor; }
    // Irrigation water the TG has not yet delivered, in the units of
    // maxirrig (mm per step over the TG's own subbasin).
    double OwedIrrigation() const;
    // The same in the units of the TG's flow.
    double OwedFlow() const { return irrigationOwed; }
    // The TG's own area in the zone table, km2.
    double OwnArea() const;

protected:
    // Index of a subbasin code in the zone table, 0 when it is none.
    int FlowIndex(int code) const;
    bool IsSumtrib(int k) const { return k > nOL_ && k <= nOL_ + nSUMTRIB_; }
    bool IsInflow(int k) const { return k > nOL_ + nSUMTRIB_; }
    void LinkLakeGrids(SP_class& reservoir);
    // A TG without channels takes the sub-interval count of its first
    // abstraction or reservoir element.
    void SizeSubIntervals(int nSub, const char* operation);
    void WriteWqTable(int k);
    // The sub-channel lines of the w-q record of channel record, labelled
    // with label.
    void WriteSubChannels(std::FILE* f, int record, int label) const;
    void ReadSubChannels(StorageBlockReader& in, int record);
    // The work arrays of Route, made once with the flow arrays.
    void AllocateStepArrays();
    // A table without usable travel times: the values of channel k are absurd.
    [[noreturn]] void TravelTimeError(int k, float q, const char* what);

    RiverflowRecord* riverflow = nullptr;
    std::vector<double> mixSums, mixWeights;  // [0..nTr]
    float area_TG = 0;
    float area_factor = 1;
    int nZones = 0;
    int tgCode_ = 0;
    int nOL_ = 0;
    std::vector<int> sourceCode;  // [0..K]; ZL channels hold their ZL number
    int nSUMTRIB_ = 0;
    std::vector<std::vector<int>> sumtrib;  // [0..K]: count, then the joined codes; empty otherwise
    int nJoins_ = 0;
    int nSP_ = 0;
    std::vector<int> reservoirCode;  // [1..nSP]
    int nZL_ = 0;
    std::vector<int> zlNumber;  // [1..nZL]
    int nAL_ = 0;
    std::vector<int> abstractionCode;  // [1..nAL]
    std::vector<int> zlMode;  // [1..nZL]: 1 constant, 3 intern, 4 extern
    std::vector<std::unique_ptr<tablefile_reader>> inflowReader;  // [1..nZL]
    std::vector<std::vector<float>> inflowValue;  // [0..nTr][1..nZL]; entry 0 in m3/s
    std::vector<long> inflowStartRow;             // [1..nZL]
    std::vector<int> inflowStartColumn;           // [1..nZL]
    int inflowYear = 0, inflowMonth = 0, inflowDay = 0, inflowHour = 0;
    std::vector<float> exchange_vector;  // [0..nTr]
    float avail_abstraction = 0;
    float dt = 0;
    std::vector<float> kv, kh;  // recession factors per step (storage constants in h before the table)
    std::vector<float> chanshare;  // [0..K + joins]
    std::vector<std::vector<float>> Qtg, QtgWork;  // [0..nTr][0..n_sub]
    std::vector<float> widthMean, widthFlood, manningMean, manningFlood, depthMean, sqrtSlope, length, chanarea;
    std::vector<float> logStep, qmin, qmax, n_wq;
    // the storage constants as set up, in hours, for the table files
    std::vector<float> storageMeanHours, storageFloodHours;
    int n_sub = 1;
    std::vector<wqtab> tables;  // [0..K]; channel 0 has none
    std::vector<std::unique_ptr<SP_class>> reservoirs;    // [1..nSP]
    std::vector<std::unique_ptr<AL_class>> abstractions;  // [1..nAL]
    int flowIndex = 0;
    std::vector<std::vector<int>> sources;  // [1..K], see ChannelSources
    std::vector<std::vector<float>> Qchan;  // [0..nTr][0..n_sub]
    std::vector<float*> queue;              // [0..nTr] the queue of the channel being routed
    std::vector<double> decay;              // [0..nTr] over the channel's current delay
    std::vector<double> lakeContent;        // [0..nTr] scratch of a lake's content
    std::vector<float> fillConcentration;  // [0..nTr]
    int observedSwitch = 0;
    float** observedRing = nullptr;       // rows 0..20, columns 1..
    const int* observedColumn = nullptr;  // per flow index, 0 none
    float** abfrel = nullptr;
    float** Qrout = nullptr;
    float*** Qsub = nullptr;
    TransQueues* Qtrans = nullptr;
    double abstraction_sum = 0;
    double irrigationOwed = 0;  // flow units, withdrawn with the next demand
    zone_entry* IrrigationDemand = nullptr;
    float** maxirrig = nullptr;
    float** maxirrigFromReservoirs = nullptr;

    int nTr = 0;
    tracer_info* tracerTable = nullptr;
    int lakeFlowControl = 0;
    int lakeReadGrids = 0;
};

}  // namespace tamsel
