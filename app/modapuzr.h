#pragma once
// The run object: one complete model run for one control file.
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/statistics_table.h"

namespace tamsel {

class ModellApplication : public memory_handling {
public:
    ModellApplication(std::ostream* out, int argc, char** argv, int index);
    ~ModellApplication() override;

    virtual int run();
    virtual void ClearMemory();
    virtual long BusyWait(long ticks);
    virtual int WaitForFile(const std::string& path, long ticks);

    // Interrupt state shared with the SIGINT handler: 0 none, 1 menu
    // pending, 99 end after this step.
    volatile std::sig_atomic_t CtrlCState = 0;

    // Called from the SIGFPE handler: raises the floating-point flag of every
    // sub-model unless the soil model's report is still pending. Returns
    // whether a new report was raised. Async-signal-safe.
    bool RaiseFloatingPointFlags();

    const RunSettings& Settings() const { return settings; }

private:
    void Construct(int argc, char** argv, int index);

    int initialised = 0;
    long lastSyncHour = -1, lastSyncDay = -1, lastSyncMonth = -1, lastSyncYear = -1;
    char CouplingMode = 'I';
    int StopFlag = 0;
    std::string controlFilePath;
    std::string preprocessedPath;
    long curHour = -9999, curDay = -9999, curMonth = -9999, curYear = -9999;
    RunSettings settings;
    std::vector<StatisticsEntry> statisticsTable;  // 101 entries, 100 offered
    std::vector<MemoryGrid> gridTable;             // 0..gridmaxanzahl
    std::unique_ptr<defaultini> defaults;
};

}  // namespace tamsel
