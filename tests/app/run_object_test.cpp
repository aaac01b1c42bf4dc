// The run object's construction, time loop and end of run, checked through
// recording modules put in place by the module factory.
#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <filesystem>
#include <sstream>

#include "app/modapuzr.h"
#include "framework/zonalstatistic.h"
#include "tests/control/settings_fixture.h"
#include "tests/support/external_model.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ThrownCode;

// One log for all fakes, in call order. Tests that care only about the run or its end clear it
// after construction.
std::vector<std::string> g_trace;
// The real evapotranspiration and the groundwater step may run on two threads at once, so
// appending to the shared vector needs the critical section.
void Rec(const std::string& what) {
#pragma omp critical(test_trace)
    g_trace.push_back(what);
}

// The tracer count and table each sub-model's tracer set-up was handed.
std::vector<std::pair<int, tracer_info*>> g_postInitTracers;

// Records the deletion of the module it belongs to.
struct DeleteMark {
    // A pointer, not a copy, so the tag must outlive the module; the fakes pass string literals.
    const char* tag;
    ~DeleteMark() { Rec(std::string("~") + tag); }
};

// The progress line a switched-on module prints itself outside a thread team.
void OwnProgressLine(teilmodellklasse& module, const std::string& name, long h, long d, long m, long y) {
    // Takes interval and shift from the module itself, so a line appears only in the hours that
    // IsProgressStep accepts for this run.
    if (IsProgressStep(module.GetOutputInterval(), module.GetHourShift(), h))
        module.Out() << ProgressLine(name, h, d, m, y);
}

// Recording overrides shared by every sub-model fake.
#define TAMSEL_RECORD_SUBMODEL(Base, tag)                                                                  \
    using Base::Base;                                                                                      \
    void PostInit(int* error, int c, tracer_info* t, StatisticsEntry* s, int size) override {             \
        Rec(tag ".PostInit");                                                                              \
        g_postInitTracers.emplace_back(c, t);                                                              \
        Base::PostInit(error, c, t, s, size);                                                              \
    }                                                                                                      \
    void RunTimeStep(long h, long d, long m, long y) override {                                            \
        Rec(tag ".RunTimeStep");                                                                           \
        if (onStep) onStep(h, d, m, y);                                                                    \
        Base::RunTimeStep(h, d, m, y);                                                                     \
    }                                                                                                      \
    void CloseTracerStatistics() override {                                                                \
        Rec(tag ".CloseTracerStatistics");                                                                 \
        Base::CloseTracerStatistics();                                                                     \
    }                                                                                                      \
    void FreeMemory() override {                                                                           \
        Rec(tag ".FreeMemory");                                                                            \
        if (throwOnFree) {                                                                                 \
            Out() << "write error storage.ftz ! (18)\n";                                                  \
            throw 18;                                                                                      \
        }                                                                                                  \
        Base::FreeMemory();                                                                                \
    }                                                                                                      \
    void SetInitialized(int flag) override {                                                               \
        Rec(tag ".SetInitialized");                                                                        \
        Base::SetInitialized(flag);                                                                        \
    }                                                                                                      \
    void SetEndDate(long y, long m, long d, long h) override {                                             \
        Rec(tag ".SetEndDate " + std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) + \
            " " + std::to_string(h));                                                                      \
        Base::SetEndDate(y, m, d, h);                                                                      \
    }                                                                                                      \
    std::function<void(long, long, long, long)> onStep;                                                    \
    bool throwOnFree = false;                                                                              \
    DeleteMark deleteMark{tag};

// The macro inherits the base constructors and gives the fake overrides that record their name
// first and then call the base, so the real module still does its work. A step calls onStep, if
// set, between the two. With throwOnFree set, FreeMemory prints a message and throws 18 before it
// reaches the base, so nothing of that module is released.
struct FakeExpokorr : expokorrklasse {
    TAMSEL_RECORD_SUBMODEL(expokorrklasse, "expokorr")
    float** GetRadiationCorrection() override {
        Rec("expokorr.GetRadiationCorrection");
        return expokorrklasse::GetRadiationCorrection();
    }
};
// Stands in for a module that the control file leaves switched off. A test sets method to make it
// look switched on to whoever asks GetMethod, without having to supply the full parameter section.
struct FakeEtp : verdunstungsmodellklasse {
    TAMSEL_RECORD_SUBMODEL(verdunstungsmodellklasse, "etp")
    int method = 0;
    int GetMethod() override { return method; }
    void SetRadiationCorrection(float** c) override {
        Rec("etp.SetRadiationCorrection");
        verdunstungsmodellklasse::SetRadiationCorrection(c);
    }
    void SetSnowStorage(float** s) override {
        Rec("etp.SetSnowStorage");
        verdunstungsmodellklasse::SetSnowStorage(s);
    }
    void InitLakeModel(const std::string& s) override {
        Rec("etp.InitLakeModel " + s);
        verdunstungsmodellklasse::InitLakeModel(s);
    }
    void CalcPotentialETP(long h, long d, long m, long y) override {
        Rec("etp.CalcPotentialETP");
        verdunstungsmodellklasse::CalcPotentialETP(h, d, m, y);
    }
    void CalcSnowEvaporation(long h, long d, long m, long y) override {
        Rec("etp.CalcSnowEvaporation");
        verdunstungsmodellklasse::CalcSnowEvaporation(h, d, m, y);
    }
    void SumRealETP(long h, long d, long m, long y) override {
        Rec("etp.SumRealETP");
        // Inside a thread team the module stays silent and leaves its progress line to the run
        // object; alone it prints the line itself. Without this split the line would be missing in
        // one case or appear twice in the other.
        if (method != 0 && !omp_in_parallel()) OwnProgressLine(*this, "real evapotranspir.", h, d, m, y);
        verdunstungsmodellklasse::SumRealETP(h, d, m, y);
    }
    // Recorded but not passed on to the base, as with the FlushStatistics of the other fakes, so a
    // flush shows in the trace and does nothing else.
    void FlushStatistics() override { Rec("etp.FlushStatistics"); }
};
struct FakeSnow : schneemodellklasse {
    TAMSEL_RECORD_SUBMODEL(schneemodellklasse, "snow")
    void SetRadiationCorrection(float** c) override {
        Rec("snow.SetRadiationCorrection");
        schneemodellklasse::SetRadiationCorrection(c);
    }
    // The getter is recorded too, so the trace shows that the storage is fetched from here just
    // before it is handed to the evapotranspiration module.
    float** GetSnowStorage() override {
        Rec("snow.GetSnowStorage");
        return schneemodellklasse::GetSnowStorage();
    }
    void InitLakeModel(const std::string& s) override {
        Rec("snow.InitLakeModel " + s);
        schneemodellklasse::InitLakeModel(s);
    }
    void SetSubbasinRunoff(RunoffArrays q) override {
        Rec("snow.SetSubbasinRunoff");
        schneemodellklasse::SetSubbasinRunoff(q);
    }
    void FlushStatistics() override { Rec("snow.FlushStatistics"); }
};
struct FakeInterception : interzeptionsmodellklasse {
    TAMSEL_RECORD_SUBMODEL(interzeptionsmodellklasse, "interception")
    void FlushStatistics() override { Rec("interception.FlushStatistics"); }
};
struct FakeSilting : siltingupclass {
    TAMSEL_RECORD_SUBMODEL(siltingupclass, "silting")
    void FlushStatistics() override { Rec("silting.FlushStatistics"); }
};
// The getters record every fetch and not just the first. The construction test can therefore see
// which module receives which array: soil.GetQg followed by gw.SetQgArray means that the
// groundwater model got the soil model's runoff.
struct FakeSoil : unsatzonmodellklasse {
    TAMSEL_RECORD_SUBMODEL(unsatzonmodellklasse, "soil")
    void ComputeMaxPumping() override { Rec("soil.ComputeMaxPumping"); }
    RunoffArrays GetQg() override {
        Rec("soil.GetQg");
        return unsatzonmodellklasse::GetQg();
    }
    RunoffArrays GetQBb() override {
        Rec("soil.GetQBb");
        return unsatzonmodellklasse::GetQBb();
    }
    RiverflowRecord* GetRiverflowTable() override {
        Rec("soil.GetRiverflowTable");
        return unsatzonmodellklasse::GetRiverflowTable();
    }
    std::string GetStorageFileName() override {
        Rec("soil.GetStorageFileName");
        return unsatzonmodellklasse::GetStorageFileName();
    }
    // The time step becomes part of the entry, so a test can check which value was passed as well
    // as when. Nothing is applied to the soil model.
    void ApplyExternalGWTable(int step) override { Rec("soil.ApplyExternalGWTable " + std::to_string(step)); }
    void FlushOutputs() override { Rec("soil.FlushOutputs"); }
};
// The method decides where the routing gets its runoff. With 0 it comes straight from the soil
// model; otherwise it passes through this module.
struct FakeSurfrout : surfaceroutingclass {
    TAMSEL_RECORD_SUBMODEL(surfaceroutingclass, "surfrout")
    int method = 0;
    int GetMethod() override { return method; }
    void SetBaseflow(RunoffArrays q) override {
        Rec("surfrout.SetBaseflow");
        surfaceroutingclass::SetBaseflow(q);
    }
    RunoffArrays GetQg() override {
        Rec("surfrout.GetQg");
        return surfaceroutingclass::GetQg();
    }
    void FlushStatistics() override { Rec("surfrout.FlushStatistics"); }
};
struct FakeIrrigation : irrigationclass {
    TAMSEL_RECORD_SUBMODEL(irrigationclass, "irrigation")
    const ZoneTable* zonesSeen = nullptr;
    void SetQgArray(RunoffArrays q) override {
        Rec("irrigation.SetQgArray");
        irrigationclass::SetQgArray(q);
    }
    zone_entry* GetSurfaceWaterDemand() override {
        Rec("irrigation.GetSurfaceWaterDemand");
        return irrigationclass::GetSurfaceWaterDemand();
    }
    void SetRiverflowTable(RiverflowRecord* r) override {
        Rec("irrigation.SetRiverflowTable");
        irrigationclass::SetRiverflowTable(r);
    }
    void SetMaxIrrigation(float** a, float** b) override {
        Rec("irrigation.SetMaxIrrigation");
        irrigationclass::SetMaxIrrigation(a, b);
    }
    void SetRoutingTarget(int** t) override {
        Rec("irrigation.SetRoutingTarget");
        irrigationclass::SetRoutingTarget(t);
    }
    void SetAbfrel(float** a) override {
        Rec("irrigation.SetAbfrel");
        irrigationclass::SetAbfrel(a);
    }
    // Only recorded, so the real linking does not run in these tests.
    void LinkTracerStorages() override { Rec("irrigation.LinkTracerStorages"); }
    void FlushStatistics() override { Rec("irrigation.FlushStatistics"); }
};
struct FakeGw : gwflowclass {
    TAMSEL_RECORD_SUBMODEL(gwflowclass, "gw")
    int method = 0;
    int throwInStep = 0;
    // Also decides the GroundwaterOn flag that the soil model receives during construction.
    int GetMethod() override { return method; }
    void SetRiverflowTable(RiverflowRecord* r) override {
        Rec("gw.SetRiverflowTable");
        gwflowclass::SetRiverflowTable(r);
    }
    void SetQgArray(RunoffArrays q) override {
        Rec("gw.SetQgArray");
        gwflowclass::SetQgArray(q);
    }
    void FlushOutputs() override { Rec("gw.FlushOutputs"); }
};
struct FakeRouting : abflussmodellklasse {
    TAMSEL_RECORD_SUBMODEL(abflussmodellklasse, "routing")
    void SetStorageFile(const std::string& f, int code) override {
        Rec("routing.SetStorageFile");
        abflussmodellklasse::SetStorageFile(f, code);
    }
    // Replaced by a record, so construction does no routing initialisation of its own here.
    void InitRouting() override { Rec("routing.InitRouting"); }
    void SetRunoffArrays(RunoffArrays q) override {
        Rec("routing.SetRunoffArrays");
        abflussmodellklasse::SetRunoffArrays(q);
    }
    void SetRiverflowTable(RiverflowRecord* r) override {
        Rec("routing.SetRiverflowTable");
        abflussmodellklasse::SetRiverflowTable(r);
    }
    void SetIrrigationDemand(zone_entry* d) override {
        Rec("routing.SetIrrigationDemand");
        abflussmodellklasse::SetIrrigationDemand(d);
    }
    // These four getters return null and leave no trace entry. The matching irrigation setters are
    // still called, so in the expected order they appear without a getter before them.
    float** GetMaxIrrig() override { return nullptr; }
    float** GetMaxIrrigFromReservoirs() override { return nullptr; }
    int** GetRoutingTarget() override { return nullptr; }
    float** GetAbfrel() override { return nullptr; }
    void FlushOutputs() override { Rec("routing.FlushOutputs"); }
};

// Where a test lets a Ctrl-C arrive while the last record is advanced.
volatile std::sig_atomic_t* g_interruptAtEnd = nullptr;

// A meteorological variable with a fixed list of dated records (hour, day, month, year).
struct FakeMeteo : meteointerpol {
    // Passes only the stream and the name to the base and takes over the list of dates. No station
    // file or grid is read; the step dates come from the list.
    FakeMeteo(std::ostream* out, const std::string& name, std::vector<std::array<long, 4>> records)
        : meteointerpol(out, name), records(std::move(records)) {}
    std::vector<std::array<long, 4>> records;
    std::size_t current = 0;
    void GetActualDate(long* h, long* d, long* m, long* y) override {
        // The index is held at the last record, so asking for the date after the end of the data
        // repeats the last one. The list needs at least one entry by then, since size() - 1 wraps
        // round for an empty list.
        const auto& r = records[std::min(current, records.size() - 1)];
        *h = r[0];
        *d = r[1];
        *m = r[2];
        *y = r[3];
    }
    void InterpolateStep(long, long, long, long) override { Rec("meteo.InterpolateStep"); }
    void WriteResultGrid() override { Rec("meteo.WriteResultGrid"); }
    // Moves on while a further record exists and nobody has asked for the end. With three records
    // the first two calls move to the second and third, and the third call sets endOfData, so the
    // last record is still used for a full step.
    void ReadNextStep() override {
        Rec("meteo.ReadNextStep");
        if (current + 1 < records.size() && !stopped) {
            ++current;
        } else {
            endOfData = 1;
            // Raises the request only if none is pending, in the way the signal handler does. At
            // this moment the last step is over, so the run has no further step in which to show
            // its menu.
            if (g_interruptAtEnd && *g_interruptAtEnd == 0) *g_interruptAtEnd = 1;
        }
    }
    bool HasNextRecord() override { return current + 1 < records.size(); }
    void SetEndToActualDate() override {
        Rec("meteo.SetEndToActualDate");
        // The current record stays valid. Only the next ReadNextStep sees the flag and reports the
        // end, which is why a cancelled run still completes the step it is in.
        stopped = true;
    }
    void FlushStatistics() override { Rec("meteo.FlushStatistics"); }
    void FreeMemory() override { Rec("meteo.FreeMemory"); }
    void SetNoStationWarning(int on) override {
        Rec("meteo.SetNoStationWarning " + std::to_string(on));
        meteointerpol::SetNoStationWarning(on);
    }
    void SetHourShift(float hours) override {
        // std::to_string writes a float with six decimals, so half an hour reads "0.500000" in the
        // expected trace.
        Rec("meteo.SetHourShift " + std::to_string(hours));
        meteointerpol::SetHourShift(hours);
    }
    void SetInitialized(int flag) override {
        Rec("meteo.SetInitialized");
        meteointerpol::SetInitialized(flag);
    }
    int IsEndOfData() override {
        // Lets an error arise where the run checks its variables for the end of data. The message
        // goes out before the throw, so a test can see both the text and the code 43.
        if (throwAtEnd) {
            Out() << "end test failed\n";
            throw 43;
        }
        return meteointerpol::IsEndOfData();
    }
    bool stopped = false;
    bool throwAtEnd = false;
    DeleteMark deleteMark{"meteo"};
};

struct FakeTracers : tracer_ini_class {
    using tracer_ini_class::tracer_ini_class;
    void SetInitialized(int flag) override {
        Rec("tracers.SetInitialized");
        tracer_ini_class::SetInitialized(flag);
    }
    void FreeMemory() override {
        Rec("tracers.FreeMemory");
        tracer_ini_class::FreeMemory();
    }
    DeleteMark deleteMark{"tracers"};
};

struct FakePrecicorr : precicorrclass {
    using precicorrclass::precicorrclass;
    // Recorded only. It is the first call of each time step, and several tests use it to count
    // steps or to cut the trace before the first one.
    void CorrectPrecipitation() override { Rec("precicorr.CorrectPrecipitation"); }
    void SetMaxElevation(float e) override {
        // Shortened to a whole number so that the entry reads "precicorr.SetMaxElevation 512".
        Rec("precicorr.SetMaxElevation " + std::to_string(static_cast<int>(e)));
        precicorrclass::SetMaxElevation(e);
    }
    void SetInitialized(int flag) override {
        Rec("precicorr.SetInitialized");
        precicorrclass::SetInitialized(flag);
    }
    void FreeMemory() override {
        Rec("precicorr.FreeMemory");
        precicorrclass::FreeMemory();
    }
    DeleteMark deleteMark{"precicorr"};
};

// Settings with a coupling switched on, when asked.
struct FakeSettings : defaultini {
    using defaultini::defaultini;
    char couplingMode = 0;  // 0: no coupling
    std::string semaphore;
    // Follows from the mode, so a test switches the coupling on just by choosing a letter.
    bool IsCouplingActive() override { return couplingMode != 0; }
    char GetCouplingMode() override { return couplingMode; }
    std::string GetSemaphoreFileName() override { return semaphore; }
    long GetCouplingWaitInterval() override { return 1; }
    // Keeps the date in the entry and reads nothing. The coupling test cuts the date out after the
    // 27 characters of "settings.ReadExternalGrids ", so the prefix and the format belong
    // together.
    void ReadExternalGrids(long y, long m, long d, long h) override {
        Rec("settings.ReadExternalGrids " + std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) +
            " " + std::to_string(h));
    }
    void AccumulateCouplingOutput() override { Rec("settings.AccumulateCouplingOutput"); }
    // The flags for end of day, month and year are joined without blanks: "100" is the end of a
    // day only, "111" the end of all three. The coupling test reads the text after the first 29
    // characters.
    void WriteCouplingOutput(long d, long m, long y, int eod, int eom, int eoy) override {
        Rec("settings.WriteCouplingOutput " + std::to_string(d) + "." + std::to_string(m) + "." +
            std::to_string(y) + " " + std::to_string(eod) + std::to_string(eom) + std::to_string(eoy));
    }
    std::string GetOutSemaphoreFileName() override { return outSemaphore; }
    std::string GetOutSemaphoreContent() override { return "go"; }
    void UpdateVegetation(long h, long d, long m, long y, int step) override {
        Rec("settings.UpdateVegetation " + std::to_string(step));
        defaultini::UpdateVegetation(h, d, m, y, step);
    }
    void UpdateVariableGrids(long h, long d, long m, long y) override {
        Rec("settings.UpdateVariableGrids");
        defaultini::UpdateVariableGrids(h, d, m, y);
    }
    void LinkCouplingGrids(StatisticsEntry* s, int size) override {
        Rec("settings.LinkCouplingGrids");
        defaultini::LinkCouplingGrids(s, size);
    }
    void SetEndDate(long y, long m, long d, long h) override {
        Rec("settings.SetEndDate " + std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) + " " +
            std::to_string(h));
        defaultini::SetEndDate(y, m, d, h);
    }
    void FreeMemory() override {
        Rec("settings.FreeMemory");
        defaultini::FreeMemory();
    }
    void SetInitialized(int flag) override {
        Rec("settings.SetInitialized");
        defaultini::SetInitialized(flag);
    }
    // A fixed value in place of a search through the elevation grid. Finding 512 again in the
    // precipitation correction's entry shows that the result was passed on.
    float GetMaxElevation() override {
        Rec("settings.GetMaxElevation");
        return 512.0f;
    }
    bool HasExternalGWTable() override { return gwTable; }
    // This value comes back in the trace as "soil.ApplyExternalGWTable 60".
    int GetExternalTimeStep() override { return 60; }
    std::string outSemaphore;
    bool gwTable = false;
    DeleteMark deleteMark{"settings"};
};

// The real settings object. One statistic is in the table before the
// coupling links, as a module's statistic would be.
struct CouplingSettings : defaultini {
    using defaultini::defaultini;
    StatisticsBlock statistic;
    // The statistic has to be in the table before the base call, which looks for the statistics
    // named in the coupling section. Codes and values start at index 1. Zone 3 has 0.5 and zone 7
    // has 1.5 in every step, so the daily sums can be predicted.
    void LinkCouplingGrids(StatisticsEntry* table, int size) override {
        statistic.Allocate(4, 3);
        statistic.name = "runoff total_submodel:unsatzon_model";
        statistic.codes[1] = 3;
        statistic.codes[2] = 7;
        statistic.current[1] = 0.5;
        statistic.current[2] = 1.5;
        statistic.Enter(table[FirstFreeStatisticsEntry(table, size)]);
        defaultini::LinkCouplingGrids(table, size);
    }
    // The statistic belongs to this object, so its memory is given back here before the base
    // releases the rest.
    void FreeMemory() override {
        statistic.Free();
        defaultini::FreeMemory();
    }
};

// Carries settings into the factory and findings out of it. A test fills the methods, dates and
// failure switches before the run is built, and afterwards reads the soil pointer, the zone tables
// and the routing tracers. The pointers to modules do not own them and are good only while the run
// object still has its modules.
struct Knobs {
    bool realSettings = false;
    int surfroutMethod = 0;
    int gwMethod = 0;
    int etpMethod = 0;
    bool throwOnSoilFree = false;
    int gwThrow = 0;
    char couplingMode = 0;
    bool gwTable = false;
    bool meteoThrowAtEnd = false;
    std::string semaphore;
    std::string outSemaphore;
    std::vector<std::array<long, 4>> records;
    std::vector<const ZoneTable*>* zonesSeen = nullptr;
    std::vector<std::pair<int, tracer_info*>> routingTracers;
    FakeIrrigation* irrigation = nullptr;
    FakeSoil* soil = nullptr;
};

// Replaces the step completely: no trace entry, no onStep and no base call. The exception leaves
// from inside a parallel section, which is the situation the error test needs.
struct FakeGwThrowing : FakeGw {
    using FakeGw::FakeGw;
    void RunTimeStep(long, long, long, long) override {
        Out() << "groundwater step failed\n";
        throw 42;
    }
};

class RecordingFactory : public ModuleFactory {
public:
    explicit RecordingFactory(Knobs& k) : k(k) {}
    // A reference, so changes made by the factory are visible to the test. The knobs must
    // therefore live at least as long as the factory uses them.
    Knobs& k;

    std::unique_ptr<defaultini> Settings(int* e, std::ostream* o, const std::string& p, MemoryGrid* g) override {
        Rec("new settings");
        // The coupling exchange tests need the real reading and writing of grids. The other tests
        // get the fake, whose answers come from the knobs.
        if (k.realSettings) return std::make_unique<CouplingSettings>(e, o, p, 2, g);
        auto s = std::make_unique<FakeSettings>(e, o, p, 2, g);
        s->couplingMode = k.couplingMode;
        s->semaphore = k.semaphore;
        s->outSemaphore = k.outSemaphore;
        s->gwTable = k.gwTable;
        return s;
    }
    std::unique_ptr<meteointerpol> Meteo(int* e, const MeteoArgs& a) override {
        Rec("new meteo " + a.name + " at " + std::to_string(a.gridIndex));
        *e = 0;
        // Each variable gets its own copy of the dates and its own position in them, so two
        // variables advance independently.
        auto m = std::make_unique<FakeMeteo>(a.out, a.name, k.records);
        m->throwAtEnd = k.meteoThrowAtEnd;
        return m;
    }
    std::unique_ptr<tracer_ini_class> Tracers(int* e, std::ostream* o, const std::string& p) override {
        Rec("new tracers");
        return std::make_unique<FakeTracers>(e, o, p);
    }
    std::unique_ptr<precicorrclass> PrecipitationCorrection(int* e, std::ostream* o, std::vector<meteointerpol*> v,
                                                            const std::vector<std::string>& names,
                                                            const std::string& p, int n, int r, landuse_entry* l,
                                                            multilayer_landuse_entry* m) override {
        Rec("new precicorr n=" + std::to_string(n));
        // The parameters pass through unchanged apart from the vector, which is moved. The entry
        // above has already recorded the count, which the construction test compares with the
        // number of variables.
        return std::make_unique<FakePrecicorr>(e, o, std::move(v), names, p, n, r, l, m);
    }
    std::unique_ptr<expokorrklasse> RadiationCorrection(int* e, const SubModelArgs& a) override {
        Rec("new " + a.moduleName);
        return std::make_unique<FakeExpokorr>(e, a);
    }
    std::unique_ptr<verdunstungsmodellklasse> Evapotranspiration(int* e, const SubModelArgs& a) override {
        Rec("new " + a.moduleName);
        auto m = std::make_unique<FakeEtp>(e, a);
        m->method = k.etpMethod;
        return m;
    }
    std::unique_ptr<schneemodellklasse> Snow(int* e, const SubModelArgs& a) override {
        Rec("new " + a.moduleName);
        return std::make_unique<FakeSnow>(e, a);
    }
    std::unique_ptr<interzeptionsmodellklasse> Interception(int* e, const SubModelArgs& a) override {
        Rec("new " + a.moduleName);
        return std::make_unique<FakeInterception>(e, a);
    }
    std::unique_ptr<siltingupclass> SiltingUp(int* e, const SubModelArgs& a) override {
        Rec("new " + a.moduleName);
        return std::make_unique<FakeSilting>(e, a);
    }
    std::unique_ptr<unsatzonmodellklasse> UnsaturatedZone(int* e, const SubModelArgs& a,
                                                          irrigation_entry* i) override {
        Rec("new " + a.moduleName);
        auto m = std::make_unique<FakeSoil>(e, a, i);
        m->throwOnFree = k.throwOnSoilFree;
        // Kept before ownership goes to the run object, since the tests later read GroundwaterOn
        // and the zone table from the soil model.
        k.soil = m.get();
        return m;
    }
    std::unique_ptr<surfaceroutingclass> SurfaceRouting(int* e, const SubModelArgs& a) override {
        Rec("new " + a.moduleName);
        auto m = std::make_unique<FakeSurfrout>(e, a);
        m->method = k.surfroutMethod;
        return m;
    }
    std::unique_ptr<irrigationclass> Irrigation(int* e, const SubModelArgs& a, irrigation_entry* i) override {
        Rec("new " + a.moduleName);
        // Irrigation, groundwater and routing each note the zone table they were given, so a test
        // can check that all three share one table and did not receive copies.
        if (k.zonesSeen) k.zonesSeen->push_back(a.zones);
        return std::make_unique<FakeIrrigation>(e, a, i);
    }
    std::unique_ptr<gwflowclass> Groundwater(int* e, const SubModelArgs& a, irrigation_entry* i) override {
        Rec("new " + a.moduleName);
        if (k.zonesSeen) k.zonesSeen->push_back(a.zones);
        // The pointer type is the common fake, so the settings below apply to either variant.
        std::unique_ptr<FakeGw> m = k.gwThrow ? std::make_unique<FakeGwThrowing>(e, a, i) : std::make_unique<FakeGw>(e, a, i);
        m->method = k.gwMethod;
        // Captures the plain pointer because m is moved out on return; the object itself stays
        // where it is. The hook belongs to that same object, so the pointer cannot outlive it.
        // With method 0 it does nothing, which keeps the extra entries out of the traces that
        // compare whole steps.
        m->onStep = [gw = m.get()](long h, long d, long mo, long y) {
            if (gw->method == 0) return;
            Rec(omp_in_parallel() ? "gw in a team" : "gw alone");
            if (!omp_in_parallel()) OwnProgressLine(*gw, gw->ModuleName(), h, d, mo, y);
        };
        return m;
    }
    std::unique_ptr<abflussmodellklasse> Routing(int* e, const SubModelArgs& a, int c, tracer_info* t) override {
        // The start date is part of the entry, so the trace also shows that the model start from
        // the control file, 1.1.2004, reached the routing.
        Rec("new " + a.moduleName + " from " + std::to_string(a.day) + "." + std::to_string(a.month) + "." +
            std::to_string(a.year));
        if (k.zonesSeen) k.zonesSeen->push_back(a.zones);
        // The routing receives its tracers in the constructor; the other modules get theirs
        // through PostInit. They are therefore collected separately.
        k.routingTracers.emplace_back(c, t);
        return std::make_unique<FakeRouting>(e, a, c, t);
    }
};

// ControlFile writes one section for each name, in this order. A name must match the section the
// run object looks for, or construction ends with a control file error.
const char* kSections[] = {"radiation_correction", "evapotranspiration", "snow_model",
                           "interception_model",   "SiltingUpModel",     "unsatzon_model",
                           "SurfaceRoutingModel",  "irrigation",         "groundwater_flow",
                           "routing_model"};

// Zones 3 and 7, with one nodata cell at the start of the second row. Expected grids elsewhere in
// these tests show that cell as -9999.
const char* kZones = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                     "3 3 7\n-9999 7 7\n";

// The period runs from 0 h on 1.1.2004 to 24 h on 2.1.2004, so tests choose their dates to end at
// that limit or before it. minToIntEnd is given in minutes and reaches the modules as a shift in
// hours: 30 becomes 0.5.
std::string ControlFile(int meteoCount, int outputInterval = 24, int stationMessages = 0, int minToIntEnd = 0) {
    std::string c = "[output_interval]\n" + std::to_string(outputInterval) + "\n" + std::to_string(stationMessages) +
                    "\n0\n" + std::to_string(minToIntEnd) + "\n[output_list]\n0\n"
                    "[coordinates]\n49.6\n6.1\n15\n0\n[meteo_data_count]\n" + std::to_string(meteoCount) +
                    "\n[meteo_names]\n";
    // The first variable is the temperature and further ones are irrigation amounts, which the run
    // treats differently in its station messages. A count of 2 gives "temperature" and
    // "irrigation_amounts_2".
    for (int i = 1; i <= meteoCount; ++i) c += i == 1 ? "temperature\n" : "irrigation_amounts_" + std::to_string(i) + "\n";
    c += "[model_time]\n0\n1\n1\n2004\n24\n2\n1\n2004\n";
    c += "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n0\n" + test::VariableGridsSection();
    // parameter tables
    c += "[landuse_table]\n1\n1 grass 0.2 80 80 70 60 55 50 50 55 60 70 80 80 110 140 250 300 1 2 3 2 0.02 0.03 0.04 0.03 0.8 0.9 0.95 0.9 0.2 0.3 0.4 0.3 1 3.45\n";
    c += "[soil_table]\n1\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 0.1 1000 1\n";
    // Method 0 and a 60 minute step for all ten modules. A test that wants a module to seem
    // switched on does so through the fake's method, not here.
    for (const char* s : kSections) c += std::string("[") + s + "]\n0 method\n60 time step\n";
    // tracer table
    c += "[substance_transport]\n0 tracers\n";
    // precipitation correction
    c += "[precipitation_correction]\n0 off\n0\n1\n0\n1\n0\n";
    return c;
}

class RunObjectTest : public ::testing::Test {
protected:
    void SetUp() override { g_trace.clear(); }
    // The factory refers to k, so the knobs are declared before the run object in each test and
    // are destroyed after it.
    std::unique_ptr<ModellApplication> Build(const std::string& control, Knobs& k) {
        return std::make_unique<ModellApplication>(&out, 2, Args(control), 1, std::make_unique<RecordingFactory>(k));
    }
    // The program's arguments for a run of this control file. The control
    // file names the zone grid by its full path.
    char** Args(std::string control) {
        const std::string zones = dir.write("zones.asc", kZones);
        // Replaces the 9 characters of "zones.asc" after the line break and leaves the break
        // itself in place. The next search cannot hit the new text again, because in a full path
        // the file name follows a slash.
        for (std::size_t p = control.find("\nzones.asc\n"); p != std::string::npos;
             p = control.find("\nzones.asc\n", p + 1))
            control.replace(p + 1, 9, zones);
        // The path is kept in a member, so argv[1] stays valid until the fixture ends or the next
        // call of Args gives it a new value.
        arg1 = dir.write("run.cntrl", control);
        argv[1] = arg1.data();
        return argv;
    }
    // Declared before the working directory guard: it must exist when the guard enters it, and
    // since members are destroyed in reverse order the guard leaves the folder before it goes
    // away.
    test::ScratchDir dir;
    // Each test writes its log and grids in its own folder: the tests of
    // this binary run side by side in separate processes.
    test::WorkingDirectory here{dir.path()};
    std::ostringstream out;
    std::string arg1;
    // Nine letters and the closing zero fill the ten characters exactly.
    char arg0[10] = "tamselrun";
    char* argv[3] = {arg0, nullptr, nullptr};
};

using RunObjectDeathTest = RunObjectTest;

// Joined with line ends, so that a failure shows the whole trace.
std::string Lines(const std::vector<std::string>& trace) {
    // Comparing one joined string makes a missing, added or swapped call visible in its
    // surroundings, where comparing element by element would show little.
    std::string r;
    for (const auto& t : trace) r += t + "\n";
    return r;
}

// Fixes the complete order in which modules are created, connected and marked as initialised. A
// getter followed by a setter is one connection. A module is marked only after its last
// connection, so the snow model, which needs the subbasin runoff, is marked last although it is
// created early.
TEST_F(RunObjectTest, ConstructionFollowsTheWiringOrder) {
    for (int surfrout : {0, 1}) {
        g_trace.clear();
        Knobs k;
        k.surfroutMethod = surfrout;
        std::vector<const ZoneTable*> zones;
        k.zonesSeen = &zones;
        // One variable, with the station messages on and a shift of half an hour.
        auto app = Build(ControlFile(1, 24, 1, 30), k);
        // The variable's grid follows the land-use grid and the five derived geometry grids.
        std::vector<std::string> expected = {
            "new settings", "settings.SetInitialized", "new meteo temperature at 20",
            "meteo.SetNoStationWarning 1", "meteo.SetHourShift 0.500000", "meteo.SetInitialized", "new tracers",
            "tracers.SetInitialized", "new precicorr n=1", "settings.GetMaxElevation",
            "precicorr.SetMaxElevation 512", "precicorr.SetInitialized", "new radiation_correction",
            "expokorr.SetInitialized", "new evapotranspiration",
            "expokorr.GetRadiationCorrection", "etp.SetRadiationCorrection",
            "new snow_model", "expokorr.GetRadiationCorrection",
            "snow.SetRadiationCorrection", "snow.GetSnowStorage", "etp.SetSnowStorage", "etp.SetInitialized",
            "new interception_model", "new SiltingUpModel",
            "new unsatzon_model", 
            "soil.ComputeMaxPumping", "etp.InitLakeModel [lake_model]", "snow.InitLakeModel [lake_model]",
            "new SurfaceRoutingModel", "new irrigation",
            "new groundwater_flow", 
            "irrigation.PostInit", "snow.PostInit", "interception.PostInit", "interception.SetInitialized",
            "silting.PostInit", "silting.SetInitialized", "gw.PostInit", "soil.PostInit", "soil.SetInitialized",
            "surfrout.PostInit", "surfrout.SetInitialized", "new routing_model from 1.1.2004"};
        // With surface routing off, the river routing reads the soil model's runoff directly.
        // Switched on, the soil model's baseflow goes into the surface routing first and the river
        // routing takes that module's result.
        if (surfrout == 0) {
            expected.insert(expected.end(), {"soil.GetQg", "routing.SetRunoffArrays"});
        } else {
            expected.insert(expected.end(),
                            {"soil.GetQBb", "surfrout.SetBaseflow", "surfrout.GetQg", "routing.SetRunoffArrays"});
        }
        expected.insert(expected.end(),
                        {"routing.InitRouting", "irrigation.GetSurfaceWaterDemand", "routing.SetIrrigationDemand",
                         "soil.GetRiverflowTable", "gw.SetRiverflowTable", "soil.GetRiverflowTable",
                         "routing.SetRiverflowTable", "soil.GetStorageFileName", "routing.SetStorageFile",
                         "routing.SetInitialized", "soil.GetRiverflowTable", "irrigation.SetRiverflowTable",
                         "soil.GetQg", "irrigation.SetQgArray", "irrigation.LinkTracerStorages",
                         "irrigation.SetMaxIrrigation", "irrigation.SetRoutingTarget", "irrigation.SetAbfrel",
                         "irrigation.SetInitialized", "soil.GetQg", "gw.SetQgArray", "gw.SetInitialized",
                         surfrout == 0 ? "soil.GetQg" : "surfrout.GetQg", "snow.SetSubbasinRunoff",
                         "snow.SetInitialized", "settings.LinkCouplingGrids"});
        EXPECT_EQ(Lines(g_trace), Lines(expected)) << "surface routing method " << surfrout;
        ASSERT_EQ(zones.size(), 3u);
        // Compares addresses, not contents: a module with its own copy of the table would fail
        // here even if all values agreed.
        for (const ZoneTable* z : zones) EXPECT_EQ(z, k.soil->GetZoneTable());
        EXPECT_EQ(k.soil->GroundwaterOn, 0);
        EXPECT_NE(out.str().find("end of initialization reached...\n"), std::string::npos);
        app->ClearMemory();
    }
}

// Follows two tracers from the text of the control file to the modules. The tables are counted
// from 1, so chloride is entry 1 and tritium entry 2, and the short names are the first three
// letters in lower case.
TEST_F(RunObjectTest, TracersOfTheControlFileReachTheModules) {
    Knobs k;
    const std::string path = dir.path().string() + "/";
    std::string control = ControlFile(0);
    const std::string tracers =
        "[substance_transport]\n2 tracers\n"
        "Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 1 gwini = 2 "
        "statcode = 1000 gridcode = 0 path = " + path + " statext = sta gridext = grd\n"
        "Tritium radioactive half_time = 4500 d non_evaporating min_conc = 0 max_conc = 1 kg/kg soilini = 0 gwini = 0 "
        "statcode = 1000 gridcode = 0 path = " + path + " statext = sta gridext = grd\n";
    const std::string none = "[substance_transport]\n0 tracers\n";
    // The replaced text has to match the section that ControlFile writes, including its words
    // after the number.
    control.replace(control.find(none), none.size(), tracers);
    g_postInitTracers.clear();
    std::unique_ptr<ModellApplication> app;
    ASSERT_EQ(ThrownCode([&] { app = Build(control, k); }), 0) << out.str();
    // Seven modules take tracers through PostInit: irrigation, snow, interception, silting,
    // groundwater, soil and surface routing.
    ASSERT_EQ(g_postInitTracers.size(), 7u);
    for (auto [count, table] : g_postInitTracers) {
        EXPECT_EQ(count, 2);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table[1].short_name, "chl");
        EXPECT_EQ(table[1].path, path);
    }
    ASSERT_EQ(k.routingTracers.size(), 1u);
    EXPECT_EQ(k.routingTracers[0].first, 2);
    ASSERT_NE(k.routingTracers[0].second, nullptr);
    EXPECT_EQ(k.routingTracers[0].second[2].short_name, "tri");
    EXPECT_DOUBLE_EQ(k.routingTracers[0].second[2].half_time, 4500);
    EXPECT_NE(out.str().find("reading parameters for tracer 2 ...done.\n"), std::string::npos);
    app->ClearMemory();
}

// Uses no factory of its own, so the default one builds the real modules. With all of them
// switched off and no variable, the run makes a single step and prints nothing but its closing
// lines.
TEST_F(RunObjectTest, ExampleWithTheRealModulesInitialisesInOrderAndMakesOneStep) {
    ModellApplication app(&out, 2, Args(ControlFile(0)), 1);
    std::string order;
    const std::string o = out.str();
    // The phrase searched for is 20 characters long, so the name starts at p + 20 and reaches to
    // the end of the line.
    for (auto p = o.find("initializing module "); p != std::string::npos; p = o.find("initializing module ", p + 1))
        order += o.substr(p + 20, o.find('\n', p) - p - 20) + " ";
    EXPECT_EQ(order,
              "radiation_correction evapotranspiration snow_model interception_model SiltingUpModel unsatzon_model "
              "SurfaceRoutingModel irrigation groundwater_flow routing_model ");
    EXPECT_EQ(o.rfind("file modapuzr, compiled at ", 0), 0u) << o;
    const std::string tail = "initializing module routing_model\nend of initialization reached...\n";
    ASSERT_GE(o.size(), tail.size());
    EXPECT_EQ(o.substr(o.size() - tail.size()), tail) << o;
    // Emptied so that the last check can compare the complete output of the run and its release.
    out.str("");
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(app.CurrentYear(), -9999);
    app.ClearMemory();
    EXPECT_EQ(out.str(), "reached end of simulation sucessfully\nif () free memory ...o.k.\n\ndeleting modules...");
}

TEST_F(RunObjectTest, MeteorologicalVariableOfAMeshMethodRunsToTheEndOfItsData) {
    // A 2 x 2 station mesh around the grid (lower-left corner 0, 0).
    std::string control = ControlFile(1);
    // Four stations at the corners of a rectangle from -500 to 2500 and from -500 to 1500. The
    // cell centres of the 3 by 2 grid lie between 500 and 2500 and between 500 and 1500, so the
    // mesh covers each of them. The two data rows are for hours 0 and 1, which is why the data end
    // at 1 h.
    const std::string stations = dir.write("t.txt", "temperature\nYY MM DD HH 300 300 300 300\n"
                                                    "YY MM DD HH -500 2500 -500 2500\nYY MM DD HH -500 -500 1500 1500\n"
                                                    "line 5\n2004 1 1 0 2.5 3 4 1\n2004 1 1 1 3 3 3 3\n");
    control += "[temperature]\n5\n" + stations + "\nnone.reg\n" + dir.file("t.asc") +
               "\n0\n1\nt.sta 0\n9999\n2\n0.5\n1e5\n0\n1\n-100\n-100\n100\n100\n0\n";
    ModellApplication app(&out, 2, Args(control), 1);
    EXPECT_NE(out.str().find("\nfile meteoint, compiled at "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("choosing look-up-stations..." + std::string(2, '.') + "\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("end of initialization reached...\n"), std::string::npos) << out.str();
    EXPECT_EQ(app.run(), 0) << out.str();
    EXPECT_EQ(out.str().find("not built in this version"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("meteorological data end at 1.1.2004 1 h"), std::string::npos) << out.str();
    app.ClearMemory();
}

TEST_F(RunObjectTest, OverlongControlFilePathIsRefused) {
    // No file of this name is created. The length alone has to be refused with 28, before any
    // attempt to build a module, which the empty trace confirms.
    std::string longPath = dir.file(std::string(1300, 'a') + ".cntrl");
    argv[1] = longPath.data();
    Knobs k;
    EXPECT_EQ(ThrownCode([&] { ModellApplication app(&out, 2, argv, 1, std::make_unique<RecordingFactory>(k)); }),
              28);
    EXPECT_NE(out.str().find("...: the control-file path is longer than 1200 characters\n"
                             "exceptions in ModellApplication::init() caught!\n"),
              std::string::npos)
        << out.str();
    EXPECT_TRUE(g_trace.empty());  // nothing was built
}

// The control file still says 0. The flag has to come from asking the groundwater module, whose
// fake answers 1.
TEST_F(RunObjectTest, GroundwaterOnFollowsTheGroundwaterMethod) {
    Knobs k;
    k.gwMethod = 1;
    auto app = Build(ControlFile(0), k);
    EXPECT_EQ(k.soil->GroundwaterOn, 1);
    app->ClearMemory();
}

// Release has three phases: every module is flushed, then memory is released, then the objects are
// deleted. Flushing comes first because the data must still be there to be written. No step is run
// here, so the trace holds the release alone.
TEST_F(RunObjectTest, EndOfRunFollowsTheReleaseOrder) {
    Knobs k;
    // The variables need a date list before anything asks them for their date.
    k.records = {{1, 1, 1, 2004}};
    auto app = Build(ControlFile(2), k);
    g_trace.clear();
    app->ClearMemory();
    // Two variables: flushed first to last, released and deleted last to first
    // (the fakes cannot tell which is which, so both show as "meteo").
    const std::vector<std::string> expected = {
        "meteo.FlushStatistics", "meteo.FlushStatistics", "etp.FlushStatistics", "snow.FlushStatistics",
        "interception.FlushStatistics", "irrigation.FlushStatistics", "silting.FlushStatistics",
        "soil.FlushOutputs", "surfrout.FlushStatistics", "gw.FlushOutputs", "routing.FlushOutputs",
        "meteo.FreeMemory", "meteo.FreeMemory", "snow.CloseTracerStatistics",
        "interception.CloseTracerStatistics", "silting.CloseTracerStatistics", "surfrout.CloseTracerStatistics",
        "irrigation.CloseTracerStatistics", "gw.CloseTracerStatistics", "routing.FreeMemory", "soil.FreeMemory",
        "silting.FreeMemory", "surfrout.FreeMemory", "interception.FreeMemory", "irrigation.FreeMemory",
        "snow.FreeMemory", "etp.FreeMemory", "expokorr.FreeMemory", "precicorr.FreeMemory", "gw.FreeMemory",
        "tracers.FreeMemory", "settings.FreeMemory", "~meteo", "~meteo", "~tracers", "~routing", "~gw",
        "~irrigation", "~silting", "~surfrout", "~soil", "~interception", "~snow", "~etp", "~expokorr",
        "~precicorr", "~settings"};
    EXPECT_EQ(Lines(g_trace), Lines(expected));
    EXPECT_NE(out.str().find("reached end of simulation sucessfully\nif () free memory ...o.k.\n\ndeleting modules..."),
              std::string::npos);
}

TEST_F(RunObjectTest, ReleaseErrorEndsTheRunWithItsCode) {
    Knobs k;
    k.throwOnSoilFree = true;
    auto app = Build(ControlFile(0), k);
    g_trace.clear();
    EXPECT_EQ(ThrownCode([&] { app->ClearMemory(); }), 18);
    EXPECT_NE(out.str().find("write error storage.ftz ! (18)\nException in Modellapplication::ClearMemory() caught!\n"),
              std::string::npos)
        << out.str();
    // Nothing after the failing release runs.
    EXPECT_EQ(g_trace.back(), "soil.FreeMemory");
    EXPECT_EQ(out.str().find("o.k."), std::string::npos);
}

TEST_F(RunObjectTest, FullGridTableStopsTheMeteorologicalSetUp) {
    // Entries 20..499 all named: the settings' grids are faked here by hand;
    // 1..19 stay for the zone grid, the elevation model, the land-use and
    // albedo grids, the five derived geometry grids and the ten vegetation
    // grids.
    struct FullSettingsFactory : RecordingFactory {
        using RecordingFactory::RecordingFactory;
        std::unique_ptr<defaultini> Settings(int* e, std::ostream* o, const std::string& p,
                                             MemoryGrid* g) override {
            // The names are set before the settings object exists, so the table is already full
            // when the first variable looks for an entry of its own. An entry counts as free while
            // its internal name is empty.
            for (int i = 20; i < gridmaxanzahl; ++i) g[i].internal_name = "grid" + std::to_string(i);
            return RecordingFactory::Settings(e, o, p, g);
        }
    };
    Knobs k;
    k.records = {{1, 1, 1, 2004}};
    char** args = Args(ControlFile(1));
    EXPECT_EQ(ThrownCode([&] { ModellApplication app(&out, 2, args, 1, std::make_unique<FullSettingsFactory>(k)); }),
              12);
    EXPECT_NE(out.str().find("no more if () free grids in memeory, (max. 500)!\n"
                             "exceptions in ModellApplication::init() caught!\n"),
              std::string::npos)
        << out.str();
}

TEST_F(RunObjectTest, IrrigationAmountsNeverWarnAboutMissingStations) {
    Knobs k;
    k.records = {{1, 1, 1, 2004}};
    // Station messages switched on for the run.
    auto app = Build(ControlFile(2, 24, 1), k);
    // The run's setting reaches both variables first, and the irrigation amounts are then switched
    // back to 0. Both variables are offered entry 20, because the fake does not put a name on the
    // grid entry it receives.
    const std::vector<std::string> expected = {"new meteo temperature at 20", "meteo.SetNoStationWarning 1",
                                               "new meteo irrigation_amounts_2 at 20", "meteo.SetNoStationWarning 1",
                                               "meteo.SetNoStationWarning 0"};
    // The other setup calls are left out of the comparison, so this test does not depend on the
    // complete wiring order.
    std::vector<std::string> got;
    for (const auto& t : g_trace)
        if (t.rfind("new meteo", 0) == 0 || t.rfind("meteo.SetNoStation", 0) == 0) got.push_back(t);
    EXPECT_EQ(Lines(got), Lines(expected));
    app->ClearMemory();
}

TEST_F(RunObjectTest, ThreeRecordsGiveThreeStepsInTheLoopOrder) {
    Knobs k;
    // The last record is the model end: the run ends by its end date.
    k.records = {{22, 2, 1, 2004}, {23, 2, 1, 2004}, {24, 2, 1, 2004}};
    auto app = Build(ControlFile(1), k);
    g_trace.clear();
    EXPECT_EQ(app->run(), 0);
    // Evapotranspiration is switched off here, so the vegetation is updated with 1440 minutes, a
    // whole day. The order matters: the potential evaporation comes before the modules that draw
    // on it, and the soil step before the surface routing that takes its runoff.
    const std::vector<std::string> before = {
        "precicorr.CorrectPrecipitation", "meteo.InterpolateStep", "settings.UpdateVegetation 1440",
        "meteo.WriteResultGrid", "expokorr.RunTimeStep", "etp.CalcPotentialETP", "irrigation.RunTimeStep",
        "snow.RunTimeStep", "etp.CalcSnowEvaporation", "interception.RunTimeStep", "silting.RunTimeStep",
        "soil.RunTimeStep", "soil.ComputeMaxPumping", "surfrout.RunTimeStep"};
    const std::vector<std::string> after = {"routing.RunTimeStep", "settings.UpdateVariableGrids",
                                            "meteo.ReadNextStep"};
    // The two parallel sections may record in either order.
    std::vector<std::string> expected;
    for (int s = 0; s < 3; ++s) {
        expected.insert(expected.end(), before.begin(), before.end());
        expected.push_back("section");
        expected.push_back("section");
        expected.insert(expected.end(), after.begin(), after.end());
    }
    std::vector<std::string> got = g_trace;
    // Both section names are replaced by one neutral word, so either order of the two gives the
    // same trace. The counts below then make sure that each ran three times and that one did not
    // run twice in place of the other.
    for (auto& t : got)
        if (t == "etp.SumRealETP" || t == "gw.RunTimeStep") t = "section";
    EXPECT_EQ(Lines(got), Lines(expected));
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "etp.SumRealETP"), 3);
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "gw.RunTimeStep"), 3);
    EXPECT_EQ(out.str().find("meteorological data end at"), std::string::npos) << out.str();
    app->ClearMemory();
}

TEST_F(RunObjectTest, NoVariableMakesOneStepDatedMissing) {
    // Without a variable there is no source of dates. The loop still passes once and carries -9999
    // as its date instead of reading past the end of an empty list.
    Knobs k;
    auto app = Build(ControlFile(0), k);
    g_trace.clear();
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "soil.RunTimeStep"), 1);
    EXPECT_EQ(app->CurrentYear(), -9999);
    EXPECT_EQ(app->CurrentHour(), -9999);
    app->ClearMemory();
}

TEST_F(RunObjectTest, EvapotranspirationStepDrivesTheVegetationUpdate) {
    Knobs k;
    // With the method at 1 the update takes the module's own step of 60 minutes from the control
    // file, where a switched-off module gives 1440.
    k.etpMethod = 1;
    k.records = {{1, 1, 1, 2004}};
    auto app = Build(ControlFile(1), k);
    g_trace.clear();
    app->run();
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "settings.UpdateVegetation 60"), 1);
    app->ClearMemory();
}

const char* kMenu =
    "\n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the above "
    "options: ";

TEST_F(RunObjectTest, InterruptMenuOptions) {
    struct MenuCase {
        std::string input;
        int result;
        std::vector<std::string> first;  // what the menu does before the first step
    };
    // Option 1 moves the end of every module and of the settings to the date of the current
    // record, 22 h on 2.1.2004. The variable is told first so that it stops reading.
    const std::vector<std::string> endDates = {
        "meteo.SetEndToActualDate",         "expokorr.SetEndDate 2.1.2004 22",
        "etp.SetEndDate 2.1.2004 22",       "snow.SetEndDate 2.1.2004 22",
        "interception.SetEndDate 2.1.2004 22", "silting.SetEndDate 2.1.2004 22",
        "irrigation.SetEndDate 2.1.2004 22", "soil.SetEndDate 2.1.2004 22",
        "surfrout.SetEndDate 2.1.2004 22",  "gw.SetEndDate 2.1.2004 22",
        "routing.SetEndDate 2.1.2004 22",   "settings.SetEndDate 2.1.2004 22"};
    // Silting up is flushed before irrigation here, while the flush at the end of the run takes
    // them the other way round. The two lists can therefore not be shared between the tests.
    const std::vector<std::string> flush = {
        "meteo.FlushStatistics", "etp.FlushStatistics", "snow.FlushStatistics", "interception.FlushStatistics",
        "silting.FlushStatistics", "irrigation.FlushStatistics", "soil.FlushOutputs", "surfrout.FlushStatistics",
        "gw.FlushOutputs", "routing.FlushOutputs"};
    // An unknown number, a letter and the end of the input all count as "continue". In "  \n 4"
    // the blanks and the line break are skipped before the 4 is read, and 4 is not an option
    // either.
    const std::vector<MenuCase> cases = {
        {"0\n", 0, {}}, {"7\n", 0, {}}, {"x\n", 0, {}}, {"  \n 4", 0, {}},
        {"", 0, {}},  // end of input continues
        {"3\n", 0, flush}, {"1\n", 99, endDates},
    };
    for (const auto& c : cases) {
        g_trace.clear();
        out.str("");
        Knobs k;
        k.records = {{22, 2, 1, 2004}, {23, 2, 1, 2004}, {24, 2, 1, 2004}};
        auto app = Build(ControlFile(1), k);
        std::istringstream in(c.input);
        app->SetInput(&in);
        // Set by hand in place of a signal, so the request is already pending when the first step
        // begins.
        app->CtrlCState = 1;
        g_trace.clear();
        EXPECT_EQ(app->run(), c.result) << c.input;
        const std::string o = out.str();
        ASSERT_NE(o.find(kMenu), std::string::npos) << c.input;
        // A second menu would mean that the request was not cleared after the answer.
        EXPECT_EQ(o.find(kMenu, o.find(kMenu) + 1), std::string::npos) << "menu shown twice: " << c.input;
        // Option 1 lets the current step finish and then ends with 99, so one step is recorded.
        // Every other answer here leaves all three steps in place.
        EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "soil.RunTimeStep"), c.result == 99 ? 1 : 3) << c.input;
        const auto firstStep = std::find(g_trace.begin(), g_trace.end(), "precicorr.CorrectPrecipitation");
        // Takes the part of the trace before the first step, which holds just what the menu did.
        // For the answers that merely continue it must be empty.
        EXPECT_EQ(Lines(std::vector<std::string>(g_trace.begin(), firstStep)), Lines(c.first)) << c.input;
        app->ClearMemory();
    }
}

TEST_F(RunObjectTest, CtrlCDuringTheLastStepIsNotAnsweredAndTheRunReturnsOne) {
    Knobs k;
    k.records = {{23, 2, 1, 2004}, {24, 2, 1, 2004}};
    auto app = Build(ControlFile(1), k);
    // The fake variable sets this state when it finds no further record, after the second and last
    // step. The run then ends normally and returns the pending state, 1, without using the answer
    // waiting in the input.
    g_interruptAtEnd = &app->CtrlCState;
    std::istringstream in("1\n");
    app->SetInput(&in);
    const int result = app->run();
    // Cleared at once, since the address points into this run object and later tests share the
    // global.
    g_interruptAtEnd = nullptr;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.str().find("Ctrl-C: cancel the model?"), std::string::npos);
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "soil.RunTimeStep"), 2);
    app->ClearMemory();
}

// Records the coupling waits; its busy wait can let a late file appear.
struct RecordingApp : ModellApplication {
    using ModellApplication::ModellApplication;
    int WaitForFile(const std::string& p, long t) override {
        Rec("WaitForFile");
        return ModellApplication::WaitForFile(p, t);
    }
    // Stands between two looks at the file, so creating the file here makes the following look
    // succeed. That gives a test exactly one busy wait without depending on a second thread.
    long BusyWait(long ticks) override {
        ++busyWaits;
        if (!lateFile.empty()) std::ofstream(lateFile) << "x";
        return ModellApplication::BusyWait(ticks);
    }
    std::string lateFile;
    int busyWaits = 0;
};

// Hours run from 1 to 24, with 24 as the end of the day and not 0 of the next. Two days give 48
// records, and hour 1 of the second day is record 25.
std::vector<std::array<long, 4>> HourlyRecords(int days) {
    std::vector<std::array<long, 4>> r;
    for (long d = 1; d <= days; ++d)
        for (long h = 1; h <= 24; ++h) r.push_back({h, d, 1, 2004});
    return r;
}

TEST_F(RunObjectTest, CouplingWaitsAndSignalsByItsMode) {
    struct CouplingCase {
        char mode;
        std::vector<std::array<long, 4>> records;
        bool gwTable;
        std::vector<std::string> reads;   // the dates the external grids are read for, one per wait
        std::vector<int> waitSteps;       // steps that wait before they run
        std::vector<std::string> writes;  // "step: day.month.year flags" of each coupling output
    };
    // The last step signals with all flags set, whatever the mode. The date in an output is that
    // of the latest synchronisation, not of the step: mode 'M' reads at step 1 and writes 1.1.2004
    // at step 48. In mode 'Y' the first record closes a year, so it writes at once, the second
    // step waits again, and the third writes with the second's date. Without any synchronisation
    // the date stays at -1.
    const std::vector<CouplingCase> cases = {
        {'D', HourlyRecords(2), true, {"1.1.2004 1", "2.1.2004 1"}, {1, 25},
         {"24: 1.1.2004 100", "48: 2.1.2004 111"}},
        {'I', {{1, 1, 1, 2004}, {2, 1, 1, 2004}, {3, 1, 1, 2004}}, false,
         {"1.1.2004 1", "1.1.2004 2", "1.1.2004 3"}, {1, 2, 3},
         {"1: 1.1.2004 000", "2: 1.1.2004 000", "3: 1.1.2004 111"}},
        {'H', {{1, 1, 1, 2004}, {2, 1, 1, 2004}}, false, {"1.1.2004 1", "1.1.2004 2"}, {1, 2},
         {"1: 1.1.2004 000", "2: 1.1.2004 111"}},
        {'M', HourlyRecords(2), false, {"1.1.2004 1"}, {1}, {"48: 1.1.2004 111"}},
        {'Y', {{24, 31, 12, 2003}, {24, 1, 1, 2004}, {24, 2, 1, 2004}}, false, {"31.12.2003 24", "1.1.2004 24"},
         {1, 2}, {"1: 31.12.2003 111", "3: 1.1.2004 111"}},
        // An unknown letter never synchronises; the end still signals.
        {'X', {{1, 1, 1, 2004}, {2, 1, 1, 2004}}, false, {}, {}, {"2: -1.-1.-1 111"}},
    };
    for (const auto& c : cases) {
        g_trace.clear();
        Knobs k;
        k.records = c.records;
        k.couplingMode = c.mode;
        k.gwTable = c.gwTable;
        // The file is there before the run starts, so each wait succeeds at its first look and no
        // busy wait is needed.
        k.semaphore = dir.write("external.sem", "x");
        k.outSemaphore = dir.file(std::string("tamsel_") + c.mode + ".sem");
        RecordingApp app(&out, 2, Args(ControlFile(1)), 1, std::make_unique<RecordingFactory>(k));
        g_trace.clear();
        EXPECT_EQ(app.run(), 0);
        std::vector<int> waits, gwTables;
        std::vector<std::string> reads, writes;
        int step = 0, accumulations = 0;
        // The precipitation correction opens a step. A wait or a read seen before it belongs to
        // the step about to start, hence step + 1, while an output seen after it belongs to the
        // current step.
        for (const auto& t : g_trace) {
            if (t == "precicorr.CorrectPrecipitation") ++step;
            if (t == "WaitForFile") waits.push_back(step + 1);
            if (t.rfind("settings.ReadExternalGrids ", 0) == 0) reads.push_back(t.substr(27));
            if (t.rfind("soil.ApplyExternalGWTable 60", 0) == 0) gwTables.push_back(step + 1);
            if (t.rfind("settings.WriteCouplingOutput ", 0) == 0)
                writes.push_back(std::to_string(step) + ": " + t.substr(29));
            if (t == "settings.AccumulateCouplingOutput") ++accumulations;
        }
        const int steps = static_cast<int>(c.records.size());
        EXPECT_EQ(waits, c.waitSteps) << c.mode;
        EXPECT_EQ(reads, c.reads) << c.mode;
        EXPECT_EQ(gwTables, c.gwTable ? c.waitSteps : std::vector<int>{}) << c.mode;
        EXPECT_EQ(writes, c.writes) << c.mode;
        // A step either adds to the running sums or writes them. For mode 'D' that is 48 - 2 = 46
        // accumulations.
        EXPECT_EQ(accumulations, steps - static_cast<int>(c.writes.size())) << c.mode;
        EXPECT_EQ(test::ReadFile(k.outSemaphore), "go") << c.mode;
        EXPECT_FALSE(std::filesystem::exists("Tamsel_Ovo_temporary_semaphore.file"));
        app.ClearMemory();
    }
}

TEST_F(RunObjectTest, WaitForFileFindsALateFileAndSemaphoreErrorsEndWith18) {
    Knobs k;
    auto app = Build(ControlFile(0), k);
    const std::string late = dir.file("late.sem");
    // The file appears after 200 milliseconds, so the first look fails and the search has to be
    // repeated. The path is copied into the thread, which keeps no reference to the test's
    // variable.
    std::thread writer([late] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(late) << "x";
    });
    out.str("");
    EXPECT_EQ(app->WaitForFile(late, 1000), 1);
    writer.join();
    EXPECT_EQ(out.str(), "waiting for external synchronisation file " + late + "...found it! \n");
    out.str("");
    // The folder does not exist, so the semaphore cannot be put in place. The call has to end with
    // 18 and leave no temporary file behind.
    const std::string target = dir.file("no/such/dir/tamsel.sem");
    EXPECT_EQ(ThrownCode([&] { app->WriteSemaphore(target, "go"); }), 18);
    EXPECT_EQ(out.str(), "write error " + target + " ! (18)\n");
    EXPECT_FALSE(std::filesystem::exists("Tamsel_Ovo_temporary_semaphore.file"));
    app->ClearMemory();
}

TEST_F(RunObjectTest, UnwritableSemaphoreEndsTheCoupledRunWith18) {
    Knobs k;
    k.records = {{1, 1, 1, 2004}};
    k.couplingMode = 'I';
    k.semaphore = dir.write("external.sem", "x");
    k.outSemaphore = dir.file("no/such/dir/tamsel.sem");
    auto app = Build(ControlFile(1), k);
    EXPECT_EQ(ThrownCode([&] { app->run(); }), 18);
    // The failing write prints its own message and the run adds its line directly after it, so the
    // error passes through the run's handler once and keeps its code.
    EXPECT_NE(out.str().find("write error " + k.outSemaphore + " ! (18)\nException in Modellapplication::run() caught!\n"),
              std::string::npos)
        << out.str();
}

TEST_F(RunObjectTest, WaitingMenuContinuesTheWaitForEveryAnswerButTwo) {
    // Only option 2 ends a wait. Even 1 and 3, which mean something in the other menu, continue
    // here, as does the end of the input.
    for (const std::string input : {"0\n", "1\n", "3\n", "x\n", ""}) {
        Knobs k;
        RecordingApp app(&out, 2, Args(ControlFile(0)), 1, std::make_unique<RecordingFactory>(k));
        const std::string late = dir.file("late.sem");
        // The round before has created this file, and a file already present would end the wait
        // without a menu.
        std::filesystem::remove(late);
        app.lateFile = late;
        std::istringstream in(input);
        app.SetInput(&in);
        app.CtrlCState = 1;
        out.str("");
        EXPECT_EQ(app.WaitForFile(late, 10), 1);
        EXPECT_EQ(out.str(), "waiting for external synchronisation file " + late +
                                 "...\n\nCtrl-C pressed while waiting for " + late +
                                 "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\n"
                                 "choose one of the above options: found it! \n")
            << input;
        EXPECT_EQ(app.CtrlCState, 0) << input;
        // One busy wait follows the answer and creates the file, and the next look finds it.
        EXPECT_EQ(app.busyWaits, 1) << input;
        app.ClearMemory();
    }
}

TEST_F(RunObjectTest, CancelChosenBeforeACouplingWaitStillEndsWith99) {
    // Option 1 leaves the state at 99; the wait of the same step must not
    // take that for a new Ctrl-C and ask again.
    Knobs k;
    k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}, {3, 1, 1, 2004}};
    k.couplingMode = 'I';
    k.semaphore = dir.file("external.sem");
    k.outSemaphore = dir.file("tamsel.sem");
    RecordingApp app(&out, 2, Args(ControlFile(1)), 1, std::make_unique<RecordingFactory>(k));
    app.lateFile = k.semaphore;
    // The second answer is there as a trap: if the wait asked again, it would read the 0 and
    // continue, and the run would no longer end with 99.
    std::istringstream in("1\n0\n");
    app.SetInput(&in);
    app.CtrlCState = 1;
    EXPECT_EQ(app.run(), 99);
    EXPECT_EQ(out.str().find("Ctrl-C pressed while waiting"), std::string::npos) << out.str();
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "soil.RunTimeStep"), 1);
    app.ClearMemory();
}

// Option 2 of either menu ends the process at once with 98: nothing follows
// the prompt, not even the run's own exception line. The run is built before
// the fork; the child only answers the menu, which opens no thread team.
TEST_F(RunObjectDeathTest, OptionTwoOfEitherMenuExitsWith98AtOnce) {
    Knobs k;
    k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}};
    // A second stream on the buffer of out, so the destination can be changed later without
    // rebuilding the run. The child switches it to standard error, the only output that
    // EXPECT_EXIT compares.
    std::ostream console(out.rdbuf());
    ModellApplication app(&console, 2, Args(ControlFile(1)), 1, std::make_unique<RecordingFactory>(k));
    std::istringstream in("2\n");
    app.SetInput(&in);
    auto menu = [&] {
        console.rdbuf(std::cerr.rdbuf());
        app.CtrlCState = 1;
        app.run();
        // Appears only if the run comes back. The pattern ends with $, so this text after the
        // prompt would make the test fail.
        std::cerr << "run returned";
    };
    auto waiting = [&] {
        console.rdbuf(std::cerr.rdbuf());
        app.CtrlCState = 1;
        // This file is never created, so the menu is the only way out of the wait.
        app.WaitForFile(dir.file("never.sem"), 10);
        std::cerr << "wait returned";
    };
    EXPECT_EXIT(menu(), ::testing::ExitedWithCode(98), "choose one of the above options: $");
    EXPECT_EXIT(waiting(), ::testing::ExitedWithCode(98),
                "Ctrl-C pressed while waiting for .*choose one of the above options: $");
    // Both menus ran in child processes. The parent's object is unchanged and can still be
    // released normally.
    app.ClearMemory();
}

TEST_F(RunObjectTest, ParallelSectionProgressLinesOncePerOutputStep) {
    struct ProgressCase {
        int interval;
        int minToIntEnd;
        std::vector<long> hours;  // the output steps among hours 1..4
    };
    // The hour plus the shift must be a multiple of the interval. With interval 2 and a shift of
    // 60 minutes, hours 1 and 3 count, since 1 + 1 = 2 and 3 + 1 = 4. An interval of 0 or below
    // gives no output at all.
    const std::vector<ProgressCase> cases = {
        {2, 0, {2, 4}}, {2, 60, {1, 3}}, {1, 0, {1, 2, 3, 4}}, {0, 0, {}}, {-2, 0, {}}};
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const auto& c : cases) {
            g_trace.clear();
            out.str("");
            Knobs k;
            k.gwMethod = 1;
            k.etpMethod = 1;
            for (long h = 1; h <= 4; ++h) k.records.push_back({h, 1, 1, 2004});
            auto app = Build(ControlFile(1, c.interval, 0, c.minToIntEnd), k);
            out.str("");
            EXPECT_EQ(app->run(), 0);
            // In a team the run object prints the lines, alone the modules do;
            // either way each appears once per output step.
            EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), threads == 1 ? "gw alone" : "gw in a team"), 4);
            const std::string o = out.str();
            for (long h = 1; h <= 4; ++h) {
                const bool output = std::find(c.hours.begin(), c.hours.end(), h) != c.hours.end();
                // The names are padded on the left to 20 characters, so the blanks are part of the
                // line and have to be in the search text.
                for (const std::string name : {" real evapotranspir.", "    groundwater_flow"}) {
                    const std::string line = name + " 1.1.2004 " + std::to_string(h) + ". h (time of meteo data)\n";
                    std::size_t count = 0;
                    for (auto p = o.find(line); p != std::string::npos; p = o.find(line, p + 1)) ++count;
                    EXPECT_EQ(count, output ? 1u : 0u)
                        << threads << " threads, interval " << c.interval << ", hour " << h << name << "\n" << o;
                }
            }
            app->ClearMemory();
        }
    }
    // The thread count is a setting of the whole process, so it is put back for the tests that
    // follow.
    omp_set_num_threads(omp_get_num_procs());
}

TEST_F(RunObjectTest, ErrorInAParallelRegionEndsTheRunWithItsCode) {
    struct RegionCase {
        bool inSection;  // else in the end-of-data loop
        int code;
        const char* message;
    };
    // OpenMP does not let an exception leave a parallel region, so the run has to catch it inside
    // and raise it again afterwards. Testing with one and with four threads shows that the code
    // and the message survive in both cases.
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const RegionCase c : {RegionCase{true, 42, "groundwater step failed\n"},
                                   RegionCase{false, 43, "end test failed\n"}}) {
            out.str("");
            Knobs k;
            k.gwThrow = c.inSection;
            k.meteoThrowAtEnd = !c.inSection;
            k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}};
            auto app = Build(ControlFile(1), k);
            EXPECT_EQ(ThrownCode([&] { app->run(); }), c.code);
            // The module's message must be followed directly by the run's line, with nothing
            // printed in between.
            EXPECT_NE(out.str().find(std::string(c.message) + "Exception in Modellapplication::run() caught!\n"),
                      std::string::npos)
                << out.str();
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST_F(RunObjectTest, DataEndingEarlyStillWritesTheEndOfRunGrids) {
    Knobs k;
    // The data stop at 3 h on the first day, well before the model end. The run has to end there
    // and still write the sums it has collected.
    k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}, {3, 1, 1, 2004}};
    const std::string sumBase = dir.file("state.grd");
    std::string control = ControlFile(1);
    // One variable grid of 2 inside the catchment, summed over the run (write code 10).
    control.replace(control.find(test::VariableGridsSection()), test::VariableGridsSection().size(),
                    test::VariableGridsSection("1\n" + sumBase + " state 0 2\n10\n0\n"));
    auto app = Build(control, k);
    EXPECT_EQ(app->run(), 0);
    EXPECT_NE(out.str().find("meteorological data end at 1.1.2004 3 h"), std::string::npos) << out.str();
    const std::string sum = dir.file("state.sum");
    ASSERT_TRUE(std::filesystem::exists(sum));
    // Three steps of 2 in every catchment cell, the first cell of the fixture's top row.
    const std::string bytes = test::ReadFile(sum);
    // The cells start after 48 bytes, and the 3 by 2 grid has 6 values of 4 bytes each, which
    // makes 72 bytes in all.
    ASSERT_EQ(bytes.size(), 48u + 4u * 6u);
    float first = 0;
    // Copied byte by byte, because a float must not be read through a pointer into a character
    // buffer that may not be aligned for it.
    std::memcpy(&first, bytes.data() + 48, sizeof first);
    EXPECT_FLOAT_EQ(first, 6.0f);
    app->ClearMemory();
}

TEST_F(RunObjectTest, ExampleRunLeavesNoFileOpen) {
    // Each entry under /proc/self/fd is an open descriptor. The iterator opens one itself, but it
    // does so in both counts, so the comparison still holds.
    auto countOpen = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = countOpen();
    {
        // The block ends before the second count, so files closed only by a destructor are also
        // counted as closed.
        Knobs k;
        k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}};
        auto app = Build(ControlFile(1), k);
        app->run();
        app->ClearMemory();
    }
    EXPECT_EQ(countOpen(), before);
}

// A coupled run with the real settings object: the external model's groundwater
// table is read into "GWTableExtern", its daily sum and the statistic go back.
std::string CoupledControl(const test::ScratchDir& dir, char mode, const std::string& statistics) {
    // Adds a variable grid named GWTableExtern to receive the external levels, then appends the
    // coupling section. The mode is the letter that decides how often data are exchanged, and all
    // files lie in the test's own folder.
    std::string control = ControlFile(1);
    control.replace(control.find(test::VariableGridsSection()), test::VariableGridsSection().size(),
                    test::VariableGridsSection("1\n" + dir.file("gw_state.grd") + " GWTableExtern 0 0\n0\n0\n"));
    return control + "[ExternalCoupling]\n1\n" + dir.file("ext.sem") + "\n1\n" + mode + "\n60\n1\n" +
           dir.file("gw.grd") + " GWTableExtern 0 0\n1\n" + dir.file("gw_sum.grd") + " GWTableExtern Sum\n1\n" +
           statistics + " runoff_total Sum\n" + dir.file("tamsel.sem") + "\ngo\n";
}

TEST_F(RunObjectTest, DailyCouplingExchangesWithTheExternalModel) {
    Knobs k;
    k.realSettings = true;
    k.records = HourlyRecords(2);
    auto app = Build(CoupledControl(dir, 'D', dir.file("runoff.txt")), k);
    const test::GridGeometry geometry{0, 0, 1000, -9999};
    test::ExternalModel external(dir.file("ext.sem"), dir.file("tamsel.sem"), geometry);
    auto level = [](float v) { return test::GridRows{{v, v, v}, {v, v, v}}; };
    // Delivered before the run starts, so its first wait finds the level for the first day.
    external.Deliver({{dir.file("gw.grd"), level(1.5f)}});

    std::vector<std::string> answers;
    std::vector<test::GridRows> sums;
    std::vector<std::string> statistics;
    // Plays the external model for two days: wait for the signal, keep the results, then deliver
    // the next level. The files are read before the new delivery, while the run is still waiting
    // for it and cannot overwrite them. The 0 for the second day means that nothing more is
    // needed.
    std::thread model([&] {
        for (float next : {4.0f, 0.0f}) {
            const auto answer = external.AwaitModel(std::chrono::seconds(30));
            if (!answer) return;
            answers.push_back(*answer);
            sums.push_back(external.Output(dir.file("gw_sum.grd")));
            statistics.push_back(test::ReadFile(dir.file("runoff.txt")));
            if (next > 0) external.Deliver({{dir.file("gw.grd"), level(next)}});
        }
    });
    g_trace.clear();
    // An exception has to be caught here, because leaving the test with the thread still joinable
    // would end the whole process.
    const int result = ThrownCode([&] { EXPECT_EQ(app->run(), 0); });
    model.join();
    ASSERT_EQ(result, 0) << out.str();
    EXPECT_EQ(answers, (std::vector<std::string>{"go", "go"}));
    // Each day sums 24 hourly steps of the level read at its start; the cell
    // outside the catchment is nodata.
    ASSERT_EQ(sums.size(), 2u);
    // The first day sums 24 * 1.5 = 36 and the second 24 * 4 = 96. The second result also shows
    // that the sum starts again each day, or it would be 132.
    EXPECT_EQ(sums[0], (test::GridRows{{36, 36, 36}, {-9999, 36, 36}}));
    EXPECT_EQ(sums[1], (test::GridRows{{96, 96, 96}, {-9999, 96, 96}}));
    // The first pair of lines holds the daily sums, 24 * 0.5 = 12 for zone 3 and 24 * 1.5 = 36 for
    // zone 7. The values never change, so both days give the same text.
    const std::string daily = "runoff total_submodel:unsatzon_model; 2 zones\n3\t12\n7\t36\n3\t0.5\n7\t1.5\n";
    EXPECT_EQ(statistics, (std::vector<std::string>{daily, daily}));
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "soil.ApplyExternalGWTable 60"), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("gw.grd")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ext.sem")));
    app->ClearMemory();
}

TEST_F(RunObjectTest, UncreatableCouplingStatisticsEndTheRunWithoutASemaphore) {
    Knobs k;
    k.realSettings = true;
    k.records = {{1, 1, 1, 2004}};
    // The folder is missing, so the statistics file cannot be created although the external model
    // has delivered its grid.
    const std::string statistics = dir.file("no/such/dir/runoff.txt");
    auto app = Build(CoupledControl(dir, 'I', statistics), k);
    test::ExternalModel(dir.file("ext.sem"), dir.file("tamsel.sem"), {0, 0, 1000, -9999})
        .Deliver({{dir.file("gw.grd"), {{1, 1, 1}, {1, 1, 1}}}});
    EXPECT_EQ(ThrownCode([&] { app->run(); }), 1003);
    EXPECT_NE(out.str().find("error creating coupling statistics file " + statistics + "\n"), std::string::npos)
        << out.str();
    // The semaphore tells the other side that the results are complete. After a failed output it
    // must not appear, or the external model would read files that are not there.
    EXPECT_FALSE(std::filesystem::exists(dir.file("tamsel.sem")));
    EXPECT_FALSE(std::filesystem::exists("Tamsel_Ovo_temporary_semaphore.file"));
}

}  // namespace
}  // namespace tamsel
