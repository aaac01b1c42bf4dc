// The run object's construction, time loop and end of run, checked through
// recording modules put in place by the module factory.
#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>
#include <filesystem>
#include <sstream>

#include "app/modapuzr.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

std::vector<std::string> g_trace;
void Rec(const std::string& what) {
#pragma omp critical(test_trace)
    g_trace.push_back(what);
}

// Recording overrides shared by every sub-model fake.
#define TAMSEL_RECORD_SUBMODEL(Base, tag)                                                                  \
    using Base::Base;                                                                                      \
    void PostInit(int* error, int c, tracer_info* t, StatisticsEntry* s, int size) override {             \
        Rec(tag ".PostInit");                                                                              \
        Base::PostInit(error, c, t, s, size);                                                              \
    }                                                                                                      \
    void RunTimeStep(long h, long d, long m, long y) override {                                            \
        Rec(tag ".RunTimeStep");                                                                           \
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
    bool throwOnFree = false;

struct FakeExpokorr : expokorrklasse {
    TAMSEL_RECORD_SUBMODEL(expokorrklasse, "expokorr")
    float** GetRadiationCorrection() override {
        Rec("expokorr.GetRadiationCorrection");
        return expokorrklasse::GetRadiationCorrection();
    }
};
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
        if (method != 0 && !omp_in_parallel()) {
            SetOutputInterval(GetOutputInterval());
            Out() << std::string(1, ' ') << "real evapotranspir. own " << d << "." << m << "." << y << " " << h
                  << "\n";
        }
        verdunstungsmodellklasse::SumRealETP(h, d, m, y);
    }
    void FlushStatistics() override { Rec("etp.FlushStatistics"); }
};
struct FakeSnow : schneemodellklasse {
    TAMSEL_RECORD_SUBMODEL(schneemodellklasse, "snow")
    void SetRadiationCorrection(float** c) override {
        Rec("snow.SetRadiationCorrection");
        schneemodellklasse::SetRadiationCorrection(c);
    }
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
    void ApplyExternalGWTable(int step) override { Rec("soil.ApplyExternalGWTable " + std::to_string(step)); }
    void FlushOutputs() override { Rec("soil.FlushOutputs"); }
};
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
    void LinkTracerStorages() override { Rec("irrigation.LinkTracerStorages"); }
    void FlushStatistics() override { Rec("irrigation.FlushStatistics"); }
};
struct FakeGw : gwflowclass {
    TAMSEL_RECORD_SUBMODEL(gwflowclass, "gw")
    int method = 0;
    int throwInStep = 0;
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
    float** GetMaxIrrig() override { return nullptr; }
    float** GetMaxIrrigFromReservoirs() override { return nullptr; }
    int** GetRoutingTarget() override { return nullptr; }
    float** GetAbfrel() override { return nullptr; }
    void FlushOutputs() override { Rec("routing.FlushOutputs"); }
};

// A meteorological variable with a fixed list of dated records (hour, day, month, year).
struct FakeMeteo : meteointerpol {
    FakeMeteo(std::ostream* out, const std::string& name, std::vector<std::array<long, 4>> records)
        : meteointerpol(out, name), records(std::move(records)) {}
    std::vector<std::array<long, 4>> records;
    std::size_t current = 0;
    void GetActualDate(long* h, long* d, long* m, long* y) override {
        const auto& r = records[std::min(current, records.size() - 1)];
        *h = r[0];
        *d = r[1];
        *m = r[2];
        *y = r[3];
    }
    void InterpolateStep(long, long, long, long) override { Rec("meteo.InterpolateStep"); }
    void WriteResultGrid() override { Rec("meteo.WriteResultGrid"); }
    void ReadNextStep() override {
        Rec("meteo.ReadNextStep");
        if (current + 1 < records.size() && !stopped) ++current;
        else endOfData = 1;
    }
    bool HasNextRecord() override { return current + 1 < records.size(); }
    void SetEndToActualDate() override {
        Rec("meteo.SetEndToActualDate");
        stopped = true;
    }
    void FlushStatistics() override { Rec("meteo.FlushStatistics"); }
    void FreeMemory() override { Rec("meteo.FreeMemory"); }
    void SetNoStationWarning(int on) override {
        Rec("meteo.SetNoStationWarning " + std::to_string(on));
        meteointerpol::SetNoStationWarning(on);
    }
    bool stopped = false;
};

// Settings with a coupling switched on, when asked.
struct FakeSettings : defaultini {
    using defaultini::defaultini;
    char couplingMode = 0;  // 0: no coupling
    std::string semaphore;
    bool IsCouplingActive() override { return couplingMode != 0; }
    char GetCouplingMode() override { return couplingMode; }
    std::string GetSemaphoreFileName() override { return semaphore; }
    long GetCouplingWaitInterval() override { return 1; }
    void ReadExternalGrids(long y, long m, long d, long h) override {
        Rec("settings.ReadExternalGrids " + std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y) +
            " " + std::to_string(h));
    }
    void AccumulateCouplingOutput() override { Rec("settings.AccumulateCouplingOutput"); }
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
        Rec("settings.SetEndDate");
        defaultini::SetEndDate(y, m, d, h);
    }
    void FreeMemory() override {
        Rec("settings.FreeMemory");
        defaultini::FreeMemory();
    }
    std::string outSemaphore;
};

struct Knobs {
    int surfroutMethod = 0;
    int gwMethod = 0;
    int etpMethod = 0;
    bool throwOnSoilFree = false;
    int gwThrow = 0;
    char couplingMode = 0;
    std::string semaphore;
    std::string outSemaphore;
    std::vector<std::array<long, 4>> records;
    std::vector<const ZoneTable*>* zonesSeen = nullptr;
    FakeIrrigation* irrigation = nullptr;
    FakeSoil* soil = nullptr;
};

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
    Knobs& k;

    std::unique_ptr<defaultini> Settings(int* e, std::ostream* o, const std::string& p, MemoryGrid* g) override {
        Rec("new settings");
        auto s = std::make_unique<FakeSettings>(e, o, p, 2, g);
        s->couplingMode = k.couplingMode;
        s->semaphore = k.semaphore;
        s->outSemaphore = k.outSemaphore;
        return s;
    }
    std::unique_ptr<meteointerpol> Meteo(int* e, const MeteoArgs& a) override {
        Rec("new meteo " + a.name + " at " + std::to_string(a.gridIndex));
        *e = 0;
        return std::make_unique<FakeMeteo>(a.out, a.name, k.records);
    }
    std::unique_ptr<tracer_ini_class> Tracers(int* e, std::ostream* o, const std::string& p) override {
        Rec("new tracers");
        return ModuleFactory::Tracers(e, o, p);
    }
    std::unique_ptr<precicorrclass> PrecipitationCorrection(int* e, std::ostream* o, std::vector<meteointerpol*> v,
                                                            const std::vector<std::string>& names,
                                                            const std::string& p, int n, int r, landuse_entry* l,
                                                            multilayer_landuse_entry* m) override {
        Rec("new precicorr n=" + std::to_string(n));
        return ModuleFactory::PrecipitationCorrection(e, o, std::move(v), names, p, n, r, l, m);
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
        if (k.zonesSeen) k.zonesSeen->push_back(a.zones);
        return std::make_unique<FakeIrrigation>(e, a, i);
    }
    std::unique_ptr<gwflowclass> Groundwater(int* e, const SubModelArgs& a, irrigation_entry* i) override {
        Rec("new " + a.moduleName);
        if (k.zonesSeen) k.zonesSeen->push_back(a.zones);
        std::unique_ptr<FakeGw> m = k.gwThrow ? std::make_unique<FakeGwThrowing>(e, a, i) : std::make_unique<FakeGw>(e, a, i);
        m->method = k.gwMethod;
        return m;
    }
    std::unique_ptr<abflussmodellklasse> Routing(int* e, const SubModelArgs& a, int c, tracer_info* t) override {
        Rec("new " + a.moduleName + " from " + std::to_string(a.day) + "." + std::to_string(a.month) + "." +
            std::to_string(a.year));
        if (k.zonesSeen) k.zonesSeen->push_back(a.zones);
        return std::make_unique<FakeRouting>(e, a, c, t);
    }
};

const char* kSections[] = {"radiation_correction", "evapotranspiration", "snow_model",
                           "interception_model",   "SiltingUpModel",     "unsatzon_model",
                           "SurfaceRoutingModel",  "irrigation",         "groundwater_flow",
                           "routing_model"};

const char* kZones = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
                     "3 3 7\n-9999 7 7\n";

std::string ControlFile(int meteoCount, int outputInterval = 24) {
    std::string c = "[output_interval]\n" + std::to_string(outputInterval) + "\n0\n0\n0\n[output_list]\n0\n"
                    "[coordinates]\n49.6\n6.1\n15\n0\n[meteo_data_count]\n" + std::to_string(meteoCount) +
                    "\n[meteo_names]\n";
    for (int i = 1; i <= meteoCount; ++i) c += i == 1 ? "temperature\n" : "irrigation_amounts_" + std::to_string(i) + "\n";
    c += "[model_time]\n0\n1\n1\n2004\n24\n2\n1\n2004\n";
    c += "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n0\n[variable_grids]\n0\n";
    for (const char* s : kSections) c += std::string("[") + s + "]\n0 method\n60 time step\n";
    return c;
}

class RunObjectTest : public ::testing::Test {
protected:
    void SetUp() override { g_trace.clear(); }
    std::unique_ptr<ModellApplication> Build(const std::string& control, Knobs& k) {
        WriteControl(control);
        arg1 = path;
        char* argv[] = {arg0, arg1.data(), nullptr};
        return std::make_unique<ModellApplication>(&out, 2, argv, 1, std::make_unique<RecordingFactory>(k));
    }
    // The control file names the zone grid by its full path: tests run in the build folder.
    void WriteControl(std::string control) {
        const std::string zones = dir.write("zones.asc", kZones);
        for (std::size_t p = control.find("\nzones.asc\n"); p != std::string::npos;
             p = control.find("\nzones.asc\n", p + 1))
            control.replace(p + 1, 9, zones);
        path = dir.write("run.cntrl", control);
    }
    std::vector<std::string> TraceFrom(const std::string& first) const {
        auto it = std::find(g_trace.begin(), g_trace.end(), first);
        return std::vector<std::string>(it, g_trace.end());
    }
    test::ScratchDir dir;
    std::ostringstream out;
    std::string path, arg1;
    char arg0[10] = "tamselrun";
};

// Joined with line ends, so that a failure shows the whole trace.
std::string Lines(const std::vector<std::string>& trace) {
    std::string r;
    for (const auto& t : trace) r += t + "\n";
    return r;
}

std::vector<std::string> Without(const std::vector<std::string>& trace, const std::string& prefix) {
    std::vector<std::string> r;
    for (const auto& t : trace)
        if (t.rfind(prefix, 0) != 0) r.push_back(t);
    return r;
}

TEST_F(RunObjectTest, ConstructionFollowsTheWiringOrder) {
    for (int surfrout : {0, 1}) {
        g_trace.clear();
        Knobs k;
        k.surfroutMethod = surfrout;
        std::vector<const ZoneTable*> zones;
        k.zonesSeen = &zones;
        auto app = Build(ControlFile(0), k);
        std::vector<std::string> expected = {
            "new settings", "new tracers", "new precicorr n=0", "new radiation_correction",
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
                         "soil.GetQg", "snow.SetSubbasinRunoff", "snow.SetInitialized",
                         "settings.LinkCouplingGrids"});
        EXPECT_EQ(Lines(g_trace), Lines(expected)) << "surface routing method " << surfrout;
        ASSERT_EQ(zones.size(), 3u);
        for (const ZoneTable* z : zones) EXPECT_EQ(z, k.soil->GetZoneTable());
        EXPECT_EQ(k.soil->GroundwaterOn, 0);
        EXPECT_NE(out.str().find("end of initialization reached...\n"), std::string::npos);
        app->ClearMemory();
    }
}

TEST_F(RunObjectTest, GroundwaterOnFollowsTheGroundwaterMethod) {
    Knobs k;
    k.gwMethod = 1;
    auto app = Build(ControlFile(0), k);
    EXPECT_EQ(k.soil->GroundwaterOn, 1);
    app->ClearMemory();
}

TEST_F(RunObjectTest, EndOfRunFollowsTheReleaseOrder) {
    Knobs k;
    auto app = Build(ControlFile(0), k);
    g_trace.clear();
    app->ClearMemory();
    const std::vector<std::string> expected = {
        "etp.FlushStatistics", "snow.FlushStatistics", "interception.FlushStatistics",
        "irrigation.FlushStatistics", "silting.FlushStatistics", "soil.FlushOutputs", "surfrout.FlushStatistics",
        "gw.FlushOutputs", "routing.FlushOutputs", "snow.CloseTracerStatistics",
        "interception.CloseTracerStatistics", "silting.CloseTracerStatistics", "surfrout.CloseTracerStatistics",
        "irrigation.CloseTracerStatistics", "gw.CloseTracerStatistics", "routing.FreeMemory", "soil.FreeMemory",
        "silting.FreeMemory", "surfrout.FreeMemory", "interception.FreeMemory", "irrigation.FreeMemory",
        "snow.FreeMemory", "etp.FreeMemory", "expokorr.FreeMemory", "gw.FreeMemory", "settings.FreeMemory"};
    EXPECT_EQ(Lines(g_trace), Lines(expected));
    EXPECT_NE(out.str().find("reached end of simulation sucessfully\nif () free memory ...o.k.\n\ndeleting modules..."),
              std::string::npos);
}

TEST_F(RunObjectTest, ReleaseErrorEndsTheRunWithItsCode) {
    Knobs k;
    k.throwOnSoilFree = true;
    auto app = Build(ControlFile(0), k);
    try {
        app->ClearMemory();
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, 18);
    }
    EXPECT_NE(out.str().find("Exception in Modellapplication::ClearMemory() caught!\n"), std::string::npos);
}

TEST_F(RunObjectTest, FullGridTableStopsTheMeteorologicalSetUp) {
    // Entries 1..499 all named: the settings' grids are faked here by hand.
    struct FullSettingsFactory : RecordingFactory {
        using RecordingFactory::RecordingFactory;
        std::unique_ptr<defaultini> Settings(int* e, std::ostream* o, const std::string& p,
                                             MemoryGrid* g) override {
            for (int i = 1; i < gridmaxanzahl; ++i) g[i].internal_name = "grid" + std::to_string(i);
            return RecordingFactory::Settings(e, o, p, g);
        }
    };
    Knobs k;
    k.records = {{1, 1, 1, 2004}};
    WriteControl(ControlFile(1));
    arg1 = path;
    char* argv[] = {arg0, arg1.data(), nullptr};
    try {
        ModellApplication app(&out, 2, argv, 1, std::make_unique<FullSettingsFactory>(k));
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, 12);
    }
    EXPECT_NE(out.str().find("no more if () free grids in memeory, (max. 500)!\n"
                             "exceptions in ModellApplication::init() caught!\n"),
              std::string::npos)
        << out.str();
}

TEST_F(RunObjectTest, IrrigationAmountsNeverWarnAboutMissingStations) {
    Knobs k;
    k.records = {{1, 1, 1, 2004}};
    auto app = Build(ControlFile(2), k);
    const std::vector<std::string> expected = {"new meteo temperature at 3", "meteo.SetNoStationWarning 0",
                                               "new meteo irrigation_amounts_2 at 3", "meteo.SetNoStationWarning 0",
                                               "meteo.SetNoStationWarning 0"};
    std::vector<std::string> got;
    for (const auto& t : g_trace)
        if (t.rfind("new meteo", 0) == 0 || t.rfind("meteo.SetNoStation", 0) == 0) got.push_back(t);
    EXPECT_EQ(Lines(got), Lines(expected));
    app->ClearMemory();
}

TEST_F(RunObjectTest, ThreeRecordsGiveThreeStepsInTheLoopOrder) {
    Knobs k;
    k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}, {3, 1, 1, 2004}};
    auto app = Build(ControlFile(1), k);
    g_trace.clear();
    EXPECT_EQ(app->run(), 0);
    const std::vector<std::string> step = {
        "meteo.InterpolateStep", "settings.UpdateVegetation 1440", "meteo.WriteResultGrid",
        "expokorr.RunTimeStep", "etp.CalcPotentialETP", "irrigation.RunTimeStep", "snow.RunTimeStep",
        "etp.CalcSnowEvaporation", "interception.RunTimeStep", "silting.RunTimeStep", "soil.RunTimeStep",
        "soil.ComputeMaxPumping", "surfrout.RunTimeStep"};
    // The model end lies after the data: the last step moves the end date first.
    std::vector<std::string> got = Without(Without(g_trace, "etp.SumRealETP"), "gw.RunTimeStep");
    got = Without(Without(Without(got, "meteo.SetEndToActualDate"), "settings.SetEndDate"), "x");
    for (const char* m : {"expokorr", "etp", "snow", "interception", "silting", "irrigation", "soil", "surfrout", "gw",
                          "routing"})
        got = Without(got, std::string(m) + ".SetEndDate");
    std::vector<std::string> expected;
    for (int s = 0; s < 3; ++s) {
        expected.insert(expected.end(), step.begin(), step.end());
        expected.insert(expected.end(), {"routing.RunTimeStep", "settings.UpdateVariableGrids", "meteo.ReadNextStep"});
    }
    EXPECT_EQ(Lines(got), Lines(expected));
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "etp.SumRealETP"), 3);
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "gw.RunTimeStep"), 3);
    app->ClearMemory();
}

TEST_F(RunObjectTest, NoVariableMakesOneStepDatedMissing) {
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
    k.etpMethod = 1;
    k.records = {{1, 1, 1, 2004}};
    auto app = Build(ControlFile(1), k);
    g_trace.clear();
    app->run();
    EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), "settings.UpdateVegetation 60"), 1);
    app->ClearMemory();
}

struct MenuCase {
    std::string input;
    int result;
    std::vector<std::string> mustContain;
};

TEST_F(RunObjectTest, InterruptMenuOptions) {
    const std::string menu =
        "\n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids and "
        "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one of the above "
        "options: ";
    const std::vector<MenuCase> cases = {
        {"0\n", 0, {}},
        {"7\n", 0, {}},
        {"x\n", 0, {}},
        {"", 0, {}},  // end of input continues
        {"3\n", 0, {"meteo.FlushStatistics", "etp.FlushStatistics"}},
        {"1\n", 99, {"meteo.SetEndToActualDate", "settings.SetEndDate"}},
    };
    for (const auto& c : cases) {
        g_trace.clear();
        out.str("");
        Knobs k;
        k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}, {3, 1, 1, 2004}};
        auto app = Build(ControlFile(1), k);
        std::istringstream in(c.input);
        app->SetInput(&in);
        app->CtrlCState = 1;
        EXPECT_EQ(app->run(), c.result) << c.input;
        EXPECT_NE(out.str().find(menu), std::string::npos) << c.input;
        const auto steps = std::count(g_trace.begin(), g_trace.end(), "soil.RunTimeStep");
        EXPECT_EQ(steps, c.result == 99 ? 1 : 3) << c.input;
        for (const auto& m : c.mustContain)
            EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), m), g_trace.end()) << c.input << ": " << m;
        if (c.input == "3\n") {
            const std::vector<std::string> flush = {
                "meteo.FlushStatistics", "etp.FlushStatistics", "snow.FlushStatistics",
                "interception.FlushStatistics", "silting.FlushStatistics", "irrigation.FlushStatistics",
                "soil.FlushOutputs", "surfrout.FlushStatistics", "gw.FlushOutputs", "routing.FlushOutputs"};
            auto first = std::find(g_trace.begin(), g_trace.end(), "meteo.FlushStatistics");
            ASSERT_LE(static_cast<std::size_t>(g_trace.end() - first), g_trace.size());
            EXPECT_EQ(std::vector<std::string>(first, first + 10), flush);
        }
        app->ClearMemory();
    }
}

TEST_F(RunObjectTest, DailyCouplingWaitsAtTheFirstStepOfEachDay) {
    Knobs k;
    for (long d = 1; d <= 2; ++d)
        for (long h = 1; h <= 24; ++h) k.records.push_back({h, d, 1, 2004});
    k.couplingMode = 'D';
    k.semaphore = dir.write("external.sem", "x");
    k.outSemaphore = dir.file("tamsel.sem");
    struct RecordingApp : ModellApplication {
        using ModellApplication::ModellApplication;
        int WaitForFile(const std::string& p, long t) override {
            Rec("WaitForFile");
            return ModellApplication::WaitForFile(p, t);
        }
    };
    WriteControl(ControlFile(1));
    arg1 = path;
    char* argv[] = {arg0, arg1.data(), nullptr};
    RecordingApp app(&out, 2, argv, 1, std::make_unique<RecordingFactory>(k));
    g_trace.clear();
    EXPECT_EQ(app.run(), 0);
    std::vector<int> waits, writes, accumulations;
    int step = 0;
    for (const auto& t : g_trace) {
        if (t == "meteo.InterpolateStep") ++step;
        if (t == "WaitForFile") waits.push_back(step + 1);
        if (t.rfind("settings.WriteCouplingOutput", 0) == 0) writes.push_back(step);
        if (t == "settings.AccumulateCouplingOutput") accumulations.push_back(step);
    }
    EXPECT_EQ(waits, (std::vector<int>{1, 25}));
    EXPECT_EQ(writes, (std::vector<int>{24, 48}));
    EXPECT_EQ(accumulations.size(), 46u);
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), "settings.WriteCouplingOutput 1.1.2004 100"), g_trace.end());
    EXPECT_NE(std::find(g_trace.begin(), g_trace.end(), "settings.WriteCouplingOutput 2.1.2004 111"), g_trace.end());
    EXPECT_EQ(test::ReadFile(k.outSemaphore), "go");
    EXPECT_FALSE(std::filesystem::exists("Tamsel_Ovo_temporary_semaphore.file"));
    app.ClearMemory();
}

TEST_F(RunObjectTest, WaitForFileFindsALateFileAndSemaphoreErrorsEndWith18) {
    Knobs k;
    auto app = Build(ControlFile(0), k);
    const std::string late = dir.file("late.sem");
    std::thread writer([late] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(late) << "x";
    });
    EXPECT_EQ(app->WaitForFile(late, 1000), 1);
    writer.join();
    EXPECT_NE(out.str().find("waiting for external synchronisation file " + late + "...found it! \n"),
              std::string::npos);
    out.str("");
    const std::string target = dir.file("no/such/dir/tamsel.sem");
    try {
        app->WriteSemaphore(target, "go");
        FAIL();
    } catch (int code) {
        EXPECT_EQ(code, 18);
    }
    EXPECT_EQ(out.str(), "write error " + target + " ! (18)\n");
    app->ClearMemory();
}

TEST_F(RunObjectTest, ParallelSectionProgressLinesAndErrors) {
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        g_trace.clear();
        out.str("");
        Knobs k;
        k.gwMethod = 1;
        k.etpMethod = 1;
        for (long h = 1; h <= 4; ++h) k.records.push_back({h, 1, 1, 2004});
        auto app = Build(ControlFile(1, 2), k);  // output interval 2: hours 2 and 4
        EXPECT_EQ(app->run(), 0);
        const std::string o = out.str();
        std::size_t lines = 0;
        for (std::size_t p = o.find("real evapotranspir."); p != std::string::npos; p = o.find("real evapotranspir.", p + 1))
            ++lines;
        if (threads == 4) {
            EXPECT_EQ(lines, 2u) << o;
            EXPECT_NE(o.find(" real evapotranspir. 1.1.2004 2. h (time of meteo data)\n"), std::string::npos) << o;
            EXPECT_NE(o.find("    groundwater_flow 1.1.2004 4. h (time of meteo data)\n"), std::string::npos) << o;
        } else {
            EXPECT_EQ(o.find(" real evapotranspir. 1.1.2004 2. h (time of meteo data)\n"), std::string::npos) << o;
        }
        app->ClearMemory();
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST_F(RunObjectTest, ErrorInAParallelSectionEndsTheRunWithItsCode) {
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        out.str("");
        Knobs k;
        k.gwThrow = 1;
        k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}};
        auto app = Build(ControlFile(1), k);
        try {
            app->run();
            FAIL();
        } catch (int code) {
            EXPECT_EQ(code, 42);
        }
        EXPECT_NE(out.str().find("groundwater step failed\nException in Modellapplication::run() caught!\n"),
                  std::string::npos)
            << out.str();
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST_F(RunObjectTest, DataEndingEarlyStillWritesTheEndOfRunGrids) {
    Knobs k;
    k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}, {3, 1, 1, 2004}};
    const std::string sumBase = dir.file("state.grd");
    std::string control = ControlFile(1);
    // One variable grid of 2 inside the catchment, summed over the run (write code 10).
    control.replace(control.find("[variable_grids]\n0\n"), 19,
                    "[variable_grids]\n1\n" + sumBase + " state 0 2\n10\n0\n");
    auto app = Build(control, k);
    EXPECT_EQ(app->run(), 0);
    EXPECT_NE(out.str().find("meteorological data end at 1.1.2004 3 h"), std::string::npos) << out.str();
    const std::string sum = dir.file("state.sum");
    ASSERT_TRUE(std::filesystem::exists(sum));
    // Three steps of 2 in every catchment cell, the first cell of the fixture's top row.
    const std::string bytes = test::ReadFile(sum);
    ASSERT_EQ(bytes.size(), 48u + 4u * 6u);
    float first = 0;
    std::memcpy(&first, bytes.data() + 48, sizeof first);
    EXPECT_FLOAT_EQ(first, 6.0f);
    app->ClearMemory();
}

TEST_F(RunObjectTest, ExampleRunLeavesNoFileOpen) {
    auto countOpen = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = countOpen();
    {
        Knobs k;
        k.records = {{1, 1, 1, 2004}, {2, 1, 1, 2004}};
        auto app = Build(ControlFile(1), k);
        app->run();
        app->ClearMemory();
    }
    EXPECT_EQ(countOpen(), before);
}

}  // namespace
}  // namespace tamsel
