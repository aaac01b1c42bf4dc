// The time loop of a run: one pass per meteorological record.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <iostream>

#include "app/modapuzr.h"
#include "framework/interrupt.h"
#include "framework/output_lock.h"
#include "framework/parallel_error.h"

namespace tamsel {

namespace {

// Compares just the one field the mode names: with 'D', going from hour 23 of day 5 to hour 0 of
// day 6 counts, but hour 4 to hour 5 does not. Mode 'I' is handled by the callers and gives false
// here, as does an unknown letter.
bool DiffersFrom(char mode, long hour, long day, long month, long year, long sHour, long sDay, long sMonth,
                 long sYear) {
    switch (mode) {
        case 'H': return hour != sHour;
        case 'D': return day != sDay;
        case 'M': return month != sMonth;
        case 'Y': return year != sYear;
        default: return false;
    }
}

}  // namespace

int ModellApplication::ReadMenuAnswer() {
    Out().flush();
    char c = 0;
    if (!(*input >> c)) return 0;  // no input: continue
    // One character decides: '3' gives 3, while a letter gives 0 and so continues the run.
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}

// _exit runs no destructors and flushes no stdio buffers, so the console output is flushed by hand
// first. Data still buffered in the modules is dropped, as the menu text says.
void ModellApplication::EndProgramNow() {
    Out().flush();
    std::fflush(stdout);
    ::_exit(98);
}

void ModellApplication::InterruptMenu() {
    CtrlCState = 0;
    Out() << "\n\nCtrl-C: cancel the model? \n0 = no (continue)\n"
             "1 = cancel with next interval (writing all grids and buffers)\n"
             "2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\n"
             "choose one of the above options: ";
    const int answer = ReadMenuAnswer();
    CtrlCState = answer;
    switch (answer) {
        case 1:
            // The coming step becomes the last one. The date is read again because curHour and the
            // others may still hold the step before, and the modules must end on the same date as
            // the series.
            for (int i = 1; i <= n; ++i) meteo[i]->SetEndToActualDate();
            if (n > 0) meteo[1]->GetActualDate(&curHour, &curDay, &curMonth, &curYear);
            SetEndDateEverywhere(curYear, curMonth, curDay, curHour);
            CtrlCState = 99;
            break;
        case 2:
            // Does not return, so there is no fall-through into case 3.
            EndProgramNow();
        case 3:
            FlushEverything(true);
            CtrlCState = 0;
            break;
        default:
            CtrlCState = 0;
            break;
    }
    // OnInterrupt set SIGINT to be ignored; without this call a later Ctrl-C would have no effect.
    ArmInterruptHandler();
}

// Takes year, month, day, hour, while the step calls take hour, day, month, year. The
// meteorological series are not in the list; both callers move them with SetEndToActualDate.
void ModellApplication::SetEndDateEverywhere(long year, long month, long day, long hour) {
    const std::initializer_list<modelobject*> modules = {
        expokorr.get(), etp.get(),      snow.get(), interception.get(), silting.get(),  irrigation.get(),
        soil.get(),     surfrout.get(), gw.get(),   routing.get(),      defaults.get()};
    for (modelobject* m : modules)
        if (m) m->SetEndDate(year, month, day, hour);
}

void ModellApplication::FlushEverything(bool menuOrder) {
    for (int i = 1; i <= n; ++i) meteo[i]->FlushStatistics();
    etp->FlushStatistics();
    snow->FlushStatistics();
    interception->FlushStatistics();
    // The menu flushes silting-up before irrigation, the end of the run after it.
    if (menuOrder) {
        silting->FlushStatistics();
        irrigation->FlushStatistics();
    } else {
        irrigation->FlushStatistics();
        silting->FlushStatistics();
    }
    soil->FlushOutputs();
    surfrout->FlushStatistics();
    gw->FlushOutputs();
    routing->FlushOutputs();
}

void ModellApplication::PrintSectionProgress(teilmodellklasse* module, const std::string& name) {
    if (!IsProgressStep(module->GetOutputInterval(), module->GetHourShift(), curHour)) return;
    // Built before the locks are taken, so that they are held for the one write only.
    const std::string line = ProgressLine(name, curHour, curDay, curMonth, curYear);
    // The other section's writers hold the output lock, not the critical section.
    const std::lock_guard<std::recursive_mutex> lock(OutputLock());
#pragma omp critical
    Out() << line;
}

// The two sections may run at the same time. An exception must not leave an OpenMP section, so
// each body goes through error.Run and the error is raised again after both have finished.
void ModellApplication::RunParallelSections() {
    ParallelError error;
#pragma omp parallel sections
    {
#pragma omp section
        error.Run(0, [&] {
            etp->SumRealETP(curHour, curDay, curMonth, curYear);
            // omp_in_parallel is false when the region has a single thread, and then no progress
            // line is printed from here.
            if (omp_in_parallel() && etp->GetMethod() != 0) PrintSectionProgress(etp.get(), "real evapotranspir.");
        });
#pragma omp section
        error.Run(1, [&] {
            gw->RunTimeStep(curHour, curDay, curMonth, curYear);
            if (omp_in_parallel() && gw->GetMethod() != 0) PrintSectionProgress(gw.get(), gw->ModuleName());
        });
    }
    error.Rethrow();
}

void ModellApplication::EndOfDataLoop() {
    ParallelError error;
    // Starts at "stop" and is cleared by any series that still has data, so the run ends only when
    // all are finished. The threads write nothing but 0, so their order does not matter. With no
    // series it stays 1 and the run ends after one step.
    StopFlag = 1;
#pragma omp parallel for schedule(runtime)
    for (int i = 1; i <= n; ++i) {
        error.Run(i, [&] {
            if (meteo[i]->IsEndOfData() == 0) StopFlag = 0;
        });
    }
    error.Rethrow();
}

// True only in the step on the last record: no series has another record, none is past its end,
// and the date lies before the model end. State 99 is left out because the menu has already moved
// the end.
bool ModellApplication::DataEndBeforeModelEnd() {
    if (n == 0 || CtrlCState == 99) return false;
    for (int i = 1; i <= n; ++i)
        if (meteo[i]->HasNextRecord() || meteo[i]->IsEndOfData()) return false;
    const long key = DateKey(curYear, curMonth, curDay, curHour);
    return key < DateKey(settings.endYear, settings.endMonth, settings.endDay, settings.endHour);
}

// Returns the interrupt state, 99 after menu option 1. Without coupling the end is noticed at the
// top of the next pass; with coupling CouplingAfterStep reports it after the last exchange.
int ModellApplication::run() {
    try {
        for (;;) {
            if (StopFlag) return CtrlCState;
            if (CtrlCState == 1) InterruptMenu();
            StepOnce();
            if (CouplingAfterStep()) return CtrlCState;
        }
    } catch (int) {
        Out() << "Exception in Modellapplication::run() caught!\n";
        throw;
    }
}

void ModellApplication::StepOnce() {
    if (n > 0) {
        // The first series is the clock for the whole run.
        meteo[1]->GetActualDate(&curHour, &curDay, &curMonth, &curYear);
    } else {
        curHour = curDay = curMonth = curYear = -9999;
    }
    if (defaults->IsCouplingActive()) {
        const char mode = defaults->GetCouplingMode();
        CouplingMode = mode;
        // The stored dates start at -1, so the first step of a coupled run waits in the modes 'H',
        // 'D', 'M' and 'Y' too.
        const bool sync = mode == 'I' || DiffersFrom(mode, curHour, curDay, curMonth, curYear, lastSyncHour,
                                                     lastSyncDay, lastSyncMonth, lastSyncYear);
        if (sync) {
            WaitForFile(defaults->GetSemaphoreFileName(), defaults->GetCouplingWaitInterval());
            lastSyncHour = curHour;
            lastSyncDay = curDay;
            lastSyncMonth = curMonth;
            lastSyncYear = curYear;
            defaults->ReadExternalGrids(curYear, curMonth, curDay, curHour);
            if (defaults->HasExternalGWTable()) soil->ApplyExternalGWTable(defaults->GetExternalTimeStep());
        }
    }
    // The end of the data is known only after the step; when the data end
    // before the model end date, the end is moved here so that the end-of-run
    // outputs are still written, once, for the period simulated.
    if (DataEndBeforeModelEnd()) {
        Out() << "meteorological data end at " << curDay << "." << curMonth << "." << curYear << " " << curHour
              << " h, before the end of the model time; writing the end-of-run outputs for this date\n";
        for (int i = 1; i <= n; ++i) meteo[i]->SetEndToActualDate();
        SetEndDateEverywhere(curYear, curMonth, curDay, curHour);
    }
    // precicorr holds pointers to the series and has to run before they are interpolated.
    precicorr->CorrectPrecipitation();
    for (int i = 1; i <= n; ++i) meteo[i]->InterpolateStep(curHour, curDay, curMonth, curYear);
    const int etpStep = etp->GetMethod() != 0 ? etp->GetTimeStep() : 1440;
    defaults->UpdateVegetation(curHour, curDay, curMonth, curYear, etpStep);
    for (int i = 1; i <= n; ++i) meteo[i]->WriteResultGrid();

    expokorr->RunTimeStep(curHour, curDay, curMonth, curYear);
    etp->CalcPotentialETP(curHour, curDay, curMonth, curYear);
    irrigation->RunTimeStep(curHour, curDay, curMonth, curYear);
    snow->RunTimeStep(curHour, curDay, curMonth, curYear);
    etp->CalcSnowEvaporation(curHour, curDay, curMonth, curYear);
    snow->WriteEndState();
    interception->RunTimeStep(curHour, curDay, curMonth, curYear);
    silting->RunTimeStep(curHour, curDay, curMonth, curYear);
    soil->RunTimeStep(curHour, curDay, curMonth, curYear);
    soil->ComputeMaxPumping();
    surfrout->RunTimeStep(curHour, curDay, curMonth, curYear);

    RunParallelSections();
    routing->RunTimeStep(curHour, curDay, curMonth, curYear);
    defaults->UpdateVariableGrids(curHour, curDay, curMonth, curYear);
    for (int i = 1; i <= n; ++i) meteo[i]->ReadNextStep();
    EndOfDataLoop();
}

bool ModellApplication::CouplingAfterStep() {
    if (!defaults->IsCouplingActive()) return false;
    // ReadNextStep has moved the series on, so this is the date of the coming step. Compared with
    // the last exchange it shows whether an interval has just been completed.
    if (n > 0) meteo[1]->GetActualDate(&curHour, &curDay, &curMonth, &curYear);
    const char mode = defaults->GetCouplingMode();
    CouplingMode = mode;
    // StopFlag forces a last exchange even in the middle of an interval.
    const bool signal = mode == 'I' || StopFlag ||
                        DiffersFrom(mode, curHour, curDay, curMonth, curYear, lastSyncHour, lastSyncDay,
                                    lastSyncMonth, lastSyncYear);
    if (!signal) {
        defaults->AccumulateCouplingOutput();
        return false;
    }
    // In mode 'D' with the last exchange on 31 January, a new date of 1 February sets endOfDay and
    // endOfMonth to 1 and leaves endOfYear at 0. At the end of the run all three are 1.
    const int endOfDay = (curDay != lastSyncDay || StopFlag) ? 1 : 0;
    const int endOfMonth = (curMonth != lastSyncMonth || StopFlag) ? 1 : 0;
    const int endOfYear = (curYear != lastSyncYear || StopFlag) ? 1 : 0;
    defaults->WriteCouplingOutput(lastSyncDay, lastSyncMonth, lastSyncYear, endOfDay, endOfMonth, endOfYear);
    WriteSemaphore(defaults->GetOutSemaphoreFileName(), defaults->GetOutSemaphoreContent());
    return StopFlag != 0;
}

// clock counts the processor time of the process, so this spins rather than sleeps. The ticks are
// in CLOCKS_PER_SEC units, 1000000 to the second on POSIX systems; 0 or less returns at once.
long ModellApplication::BusyWait(long ticks) {
    const std::clock_t start = std::clock();
    std::clock_t now = start;
    while (now < start + ticks) now = std::clock();
    return static_cast<long>(now);
}

int ModellApplication::WaitForFile(const std::string& path, long ticks) {
    try {
        Out() << "waiting for external synchronisation file " << path << "...";
        for (;;) {
            // Opening for reading only tests that the file exists; it is neither read nor removed
            // here. The test comes first, so a file already present costs no wait.
            if (std::FILE* f = std::fopen(path.c_str(), "r")) {
                std::fclose(f);
                Out() << "found it! " << "\n";
                return 1;
            }
            // Only a pending Ctrl-C is answered here: after option 1 of the step's
            // menu (state 99) no key was pressed, and the run must still end with 99.
            if (CtrlCState == 1) {
                CtrlCState = 0;
                Out() << "\n\nCtrl-C pressed while waiting for " << path
                      << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\n"
                         "choose one of the above options: ";
                if (ReadMenuAnswer() == 2) EndProgramNow();
                CtrlCState = 0;
                ArmInterruptHandler();
            }
            // The wait can be long, and without the flush the message could stay in the buffer.
            Out().flush();
            BusyWait(ticks);
            ArmInterruptHandler();
        }
    } catch (int) {
        Out() << "Exception in Modellapplication::WaitForFile() caught!\n";
        throw;
    }
}

// The text goes to a temporary file that is then renamed, so the external model never finds a
// half-written semaphore under the final name. The temporary file lies in the working directory,
// and rename does not work across file systems, so a target elsewhere ends in the error branch.
void ModellApplication::WriteSemaphore(const std::string& path, const std::string& content) {
    const char* temporary = "Tamsel_Ovo_temporary_semaphore.file";
    std::FILE* f = std::fopen(temporary, "w");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fputs(content.c_str(), f) >= 0;
        // fclose writes out the buffered text and can fail even when fputs succeeded, so both
        // results count.
        ok = (std::fclose(f) == 0) && ok;
    }
    // A semaphore the external model never sees would hang the coupled run.
    if (!ok || std::rename(temporary, path.c_str()) != 0) {
        std::remove(temporary);
        defaults->WriteError(path, 18);
    }
}

}  // namespace tamsel
