#include "app/modapuzr.h"

#include <ctime>
#include <iostream>

#include "framework/console.h"

namespace tamsel {

ModellApplication::ModellApplication(std::ostream* out, int argc, char** argv, int index)
    : memory_handling(out) {
    try {
        Construct(argc, argv, index);
    } catch (int) {
        Out() << "exceptions in ModellApplication::init() caught!\n";
        throw;
    }
}

ModellApplication::~ModellApplication() = default;

void ModellApplication::Construct(int argc, char** argv, int index) {
    PrintCompileLine(Out(), "modapuzr");
    if (argc < 2) {
        Out() << "\nusage: tamselrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n";
        throw 2;
    }
    controlFilePath = argv[index];
    if (controlFilePath.size() > 1200) {
        Out() << "control file path longer than 1200 characters: " << controlFilePath.substr(0, 60) << "...\n";
        throw 28;
    }

    gridTable.assign(gridmaxanzahl + 1, MemoryGrid());
    statisticsTable.assign(kStatisticsTableSize + 1, StatisticsEntry());

    int error = 0;
    defaults = std::make_unique<defaultini>(&error, OutStream(), controlFilePath, 2, gridTable.data());
    if (error) throw error;
    bool done = false;
    while (!done) defaults->InitStep(&done);
    defaults->GetSettings(settings);
    preprocessedPath = settings.preprocessedPath;
    defaults->SetInitialized(1);

    Out() << "end of initialization reached...\n";
    initialised = 1;
}

int ModellApplication::run() {
    try {
        for (;;) {
            if (StopFlag) return CtrlCState;
            curHour = curDay = curMonth = curYear = -9999;
            defaults->UpdateVariableGrids(curHour, curDay, curMonth, curYear);
            // Without meteorological variables the run makes exactly one step.
            StopFlag = 1;
        }
    } catch (int) {
        Out() << "Exception in Modellapplication::run() caught!\n";
        throw;
    }
}

void ModellApplication::ClearMemory() {
    try {
        Out() << "reached end of simulation sucessfully\n" << "if () free memory ...";
        if (defaults) defaults->FreeMemory();
        gridTable.clear();
        Out() << "o.k.\n" << "\n" << "deleting modules...";
        defaults.reset();
        statisticsTable.clear();
    } catch (int) {
        Out() << "Exception in Modellapplication::ClearMemory() caught!\n";
        throw;
    }
}

long ModellApplication::BusyWait(long ticks) {
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    while (now < start + ticks) now = std::clock();
    return static_cast<long>(now);
}

int ModellApplication::WaitForFile(const std::string&, long) { return 1; }

bool ModellApplication::RaiseFloatingPointFlags() { return true; }

}  // namespace tamsel
