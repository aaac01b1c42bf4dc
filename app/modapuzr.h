#pragma once
// The run object: one complete model run for one control file.
#include <array>
#include <csignal>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/module_factory.h"
#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/statistics_table.h"

namespace tamsel {

class ModellApplication : public memory_handling {
public:
    // Builds the whole run; throws the error code when anything fails. A
    // null factory builds the real modules.
    ModellApplication(std::ostream* out, int argc, char** argv, int index,
                      std::unique_ptr<ModuleFactory> factory = nullptr);
    ~ModellApplication() override;

    virtual int run();
    virtual void ClearMemory();
    virtual long BusyWait(long ticks);
    virtual int WaitForFile(const std::string& path, long ticks);
    virtual void WriteSemaphore(const std::string& path, const std::string& content);

    // Interrupt state shared with the SIGINT handler: 0 none, 1 menu
    // pending, 99 end after this step.
    volatile std::sig_atomic_t CtrlCState = 0;

    // Called from the SIGFPE handler: unless the soil model's report is still
    // pending, raises the flag of every sub-model. Async-signal-safe.
    bool RaiseFloatingPointFlags();

    // Where the menus read their answers (standard input by default).
    void SetInput(std::istream* in) { input = in; }

    const RunSettings& Settings() const { return settings; }
    long CurrentHour() const { return curHour; }
    long CurrentDay() const { return curDay; }
    long CurrentMonth() const { return curMonth; }
    long CurrentYear() const { return curYear; }
    MemoryGrid* Grids() { return gridTable.data(); }

private:
    void Construct(int argc, char** argv, int index);
    SubModelArgs CommonArgs(const std::string& name);
    void TrackFpeFlag(teilmodellklasse* module);
    void StepOnce();
    bool CouplingAfterStep();
    void RunParallelSections();
    void EndOfDataLoop();
    bool DataEndBeforeModelEnd();
    void InterruptMenu();
    int ReadMenuAnswer();
    [[noreturn]] void EndProgramNow();
    void SetEndDateEverywhere(long year, long month, long day, long hour);
    void FlushEverything(bool menuOrder);
    void PrintSectionProgress(teilmodellklasse* module, const std::string& name);

    std::unique_ptr<ModuleFactory> factory;
    std::istream* input = &std::cin;
    int initialised = 0;
    long lastSyncHour = -1, lastSyncDay = -1, lastSyncMonth = -1, lastSyncYear = -1;
    char CouplingMode = 'I';
    volatile int StopFlag = 0;
    std::string controlFilePath;
    std::string preprocessedPath;
    long curHour = -9999, curDay = -9999, curMonth = -9999, curYear = -9999;
    RunSettings settings;
    int n = 0;
    std::vector<StatisticsEntry> statisticsTable;  // 101 entries, 100 offered
    std::vector<MemoryGrid> gridTable;             // 0..gridmaxanzahl
    int tracerCount = 0;
    tracer_info* tracerTable = nullptr;
    const ZoneTable* soilZones = nullptr;

    std::unique_ptr<defaultini> defaults;
    std::vector<std::unique_ptr<meteointerpol>> meteo;  // [1..n]
    std::unique_ptr<tracer_ini_class> tracers;
    std::unique_ptr<precicorrclass> precicorr;
    std::unique_ptr<expokorrklasse> expokorr;
    std::unique_ptr<verdunstungsmodellklasse> etp;
    std::unique_ptr<schneemodellklasse> snow;
    std::unique_ptr<interzeptionsmodellklasse> interception;
    std::unique_ptr<siltingupclass> silting;
    std::unique_ptr<unsatzonmodellklasse> soil;
    std::unique_ptr<surfaceroutingclass> surfrout;
    std::unique_ptr<irrigationclass> irrigation;
    std::unique_ptr<gwflowclass> gw;
    std::unique_ptr<abflussmodellklasse> routing;

    // The sub-models' floating-point flags, for the signal handler.
    std::array<volatile std::sig_atomic_t*, 10> fpeFlags{};
    volatile std::sig_atomic_t* soilFpeFlag = nullptr;
};

}  // namespace tamsel
