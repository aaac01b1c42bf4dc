#pragma once
// Discharge routing through channels, reservoirs and lakes ("routing_model").
#include <memory>
#include <string>
#include <vector>

#include "framework/routstatistic.h"
#include "framework/tablefile_reader.h"
#include "framework/teilmodellklasse.h"
#include "routing/routingclass.h"

namespace tamsel {

// Element counts of one line or one routing description.
struct ElementCounts {
    int tg = 0, ol = 0, joins = 0, sumtrib = 0, zl = 0, al = 0, sp = 0;
};

class abflussmodellklasse : public teilmodellklasse {
public:
    // args carries the soil model's zone table and, in the place of the end
    // date, the model start; the routing sets up its tracers itself.
    abflussmodellklasse(int* error, const SubModelArgs& args, int tracerCount, tracer_info* tracerTable);
    ~abflussmodellklasse() override;

    void PostInit(int* error, int tracerCount, tracer_info* tracerTable, StatisticsEntry* statisticsTable,
                  int tableSize) override;
    void CloseTracerStatistics() override;
    void FreeMemory() override;

    // Occurrences of pattern in text, overlapping ones included (case-sensitive).
    virtual int CountSubstring(const std::string& text, const std::string& pattern);
    virtual void SetStorageFile(const std::string& fileName, int readCode);
    virtual void WriteStorageContent();
    // Reports a stored value that differs from the control file's; 71.
    virtual void StorageContentError(const std::string& label, double current, double stored);
    virtual void InitRouting();
    virtual void SetRunoffArrays(RunoffArrays runoff);
    virtual void SetRiverflowTable(RiverflowRecord* riverflow);
    // The irrigation link arrays; none when the module is off.
    virtual int** GetRoutingTarget();
    virtual float** GetAbfrel();
    virtual void SetOutputMeasure(int measure);
    virtual void SetIrrigationDemand(zone_entry* demand);
    virtual float** GetMaxIrrig();
    virtual float** GetMaxIrrigFromReservoirs();
    virtual void FlushOutputs();
    virtual void InitLakeModel(const std::string& section);
    void RunTimeStep(long hour, long day, long month, long year) override;

    // ---- read access ----
    int TgCount() const { return nTG; }
    const routingclass& Tg(int k) const { return *tgs[static_cast<std::size_t>(k)]; }
    int InflowCount() const { return totals.zl; }
    int SubIntervals() const { return n_sub; }
    int ObservedColumn(int index) const { return observedColumn[static_cast<std::size_t>(index)]; }
    int ObservedColumnCount() const { return nObservedColumns; }
    bool ObservedOpen() const { return observedOpen; }
    int EndOfDataCounter() const { return endOfData; }
    const float* ObservedRow(int r) const { return ringRows[static_cast<std::size_t>(r)]; }
    int OutputMeasure() const { return outputMeasure; }
    int LakeFlowControl() const { return lakeFlowControl; }
    int LakeReadGrids() const { return lakeReadGrids; }
    int TimeOffset() const { return timeOffset; }
    int StatCode() const { return statcode; }
    int ObservedEntry() const { return observedEntry; }
    const routstatistic* Statistics() const { return routStatistic.get(); }
    float** FlowArray() { return QroutRows.empty() ? nullptr : QroutRows.data(); }
    routingclass& Tg(int k) { return *tgs[static_cast<std::size_t>(k)]; }
    const TransQueues& Queues() const { return Qtrans; }
    TransQueues& Queues() { return Qtrans; }
    // Steps that reached the fit stage.
    int FitSteps() const { return fitSteps; }
    // The six sums of subbasin position z at shift row s (0..20) of the
    // linear (0) or logarithmic (1) fit table.
    const double* FitRecord(int table, int s, int z) const {
        return fitRows[table][static_cast<std::size_t>(s)] + 6 * z;
    }
    int InitializationPasses() const { return initPasses; }
    // Decay factors of tracer t: per step and per sub-interval.
    double StepDecay(int t) const { return stepDecay[static_cast<std::size_t>(t)]; }
    double SubIntervalDecay(int t) const { return subDecay[static_cast<std::size_t>(t)]; }

protected:
    void Construct(const SubModelArgs& args, int tracerCount, tracer_info* tracerTable);
    void ReadSettings();
    void CountDescriptions();
    void ParseDescriptions();
    void ParseDescription(int k, const std::string& text);
    // 41 when the TGs' channels lead round in a cycle.
    void RefuseRoutingCycles();
    void ParseTributaries(int k, routingclass& tg, const std::string& text, int& channel);
    void ParseSummedTributaries(int k, routingclass& tg, const std::string& text, int& channel);
    void ParseInflows(int k, routingclass& tg, const std::string& text, int& channel);
    // The flow index of a tributary code of description k, checked against
    // the zone table and the TG; every subbasin feeds one channel at most.
    int CheckTributary(int k, int tgCode, int channel, int code);
    void AddRoutingTarget(int index, int tgIndex);
    void CreateStatistics();
    void AllocateFlowArrays();
    void OpenObservedFile();
    // The next whole line of the control file, without its line end; false at
    // the end of the file. complete: the line end was within the line limit.
    bool ReadLine(std::string& line, bool* complete = nullptr);
    // The step's flow of every sub-interval is the step's flow.
    void FillSubIntervals();
    void ConnectInternalInflows();
    void AdvanceObservedRing();
    void AddFitSums();
    void SetObservedStatistics();
    void WriteStepStatistics(long hour, long day, long month, long year);
    void SkipLine();
    ElementCounts CountElements(const std::string& text);
    static bool HasKeyword(const std::string& line);

    std::string storageFile;
    int storageReadCode = 0;
    RiverflowRecord* riverflowTable = nullptr;
    ElementCounts totals;
    std::vector<int> codeBuffer;  // [0] count of "&" codes, [1..9] the codes
    std::string statisticsFile, observedFile;
    int nDescriptors = 0;
    int statcode = 0;
    int timeOffset = 0;
    int fitSteps = 0;
    zone_entry* irrigationDemand = nullptr;
    std::vector<std::vector<float>> maxirrigData, maxirrigResData, abfrelData;  // [t][0..nZones]
    std::vector<float*> maxirrigRows, maxirrigResRows, abfrelRows;
    std::vector<std::vector<int>> targetData;  // list [1..2 nZones], downstream, TG number
    std::vector<int*> targetRows;
    tablefile_reader observedReader;
    std::unique_ptr<routstatistic> routStatistic;
    std::vector<zone_entry> statisticsZones;  // [0..nZones]
    int observedEntry = 0;
    bool observedOpen = false;
    int observedSwitch = 0;
    int nTG = 0;
    RunoffArrays runoffArrays = nullptr;
    std::vector<std::vector<float>> QroutData;  // [t][0..nZones + nZL]
    std::vector<float*> QroutRows;
    std::vector<std::vector<std::vector<float>>> QsubData;  // [t][s][flow index]
    std::vector<std::vector<float*>> QsubRows;
    std::vector<float**> QsubPlanes;
    TransQueues Qtrans;
    std::vector<std::vector<float>> ringData;  // rows 0..20 of nCol + 1
    std::vector<float*> ringRows;
    int observedYear = 0, observedMonth = 0, observedDay = 0, observedHour = 0;
    std::vector<int> observedColumn;  // [flow index 1..nZones], 0 none
    int endOfData = 0;
    int nObservedColumns = 0;
    int n_sub = 1;
    float qmin = 0, qmax = 0, n_wq = 0;
    std::vector<std::unique_ptr<routingclass>> tgs;  // [1..nTG]
    std::vector<int> sourceOf;  // per flow index: the description whose channel it feeds, 0 none
    std::vector<int> inflowOf;  // per ZL number: the description that names it, 0 none
    int outputMeasure = 0;
    std::vector<double> fitData[2];  // [shift][zone][6]
    std::vector<double*> fitRows[2];
    int lakeFlowControl = 0;
    int lakeReadGrids = 0;
    long startYear = 0, startMonth = 0, startDay = 0, startHour = 0;
    std::vector<double> stepDecay, subDecay;  // [1..nTr]
    std::vector<std::vector<float>> QroutSaved;  // the flows an initialization pass starts from
    int initPasses = 0;
    bool routingReady = false;  // InitRouting has bound the flow arrays
    long descriptionsStart = 0;  // control-file position of the first description line
    int nZones = 0;
};

}  // namespace tamsel
