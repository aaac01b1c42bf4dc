// Program entry: one run per control file, the banner and the final lines.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <iostream>
#include <memory>
#include <string>

#include "app/modapuzr.h"
#include "app/program.h"
#include "framework/interrupt.h"

namespace tamsel {

std::atomic<ModellApplication*> CurrentApplication{nullptr};
int ExitCode = 0;
static_assert(std::atomic<ModellApplication*>::is_always_lock_free, "the signal handlers read CurrentApplication");

namespace {

// Clears CurrentApplication before the run object goes, also when an error
// unwinds past it, so a late signal never reaches a deleted object.
struct CurrentApplicationScope {
    explicit CurrentApplicationScope(ModellApplication* app) { CurrentApplication.store(app); }
    ~CurrentApplicationScope() { CurrentApplication.store(nullptr); }
    CurrentApplicationScope(const CurrentApplicationScope&) = delete;
    CurrentApplicationScope& operator=(const CurrentApplicationScope&) = delete;
};

void WriteRaw(const char* text) {
    ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

void OnInterrupt(int) {
    std::signal(SIGINT, SIG_IGN);
    ModellApplication* app = CurrentApplication.load();
    if (app && app->CtrlCState == 0) {
        app->CtrlCState = 1;
        WriteRaw("\nCntr-C pressed! please wait...\n\n");
    }
}

void OnFloatingPointError() {
    std::signal(SIGFPE, [](int) { OnFloatingPointError(); });
    ModellApplication* app = CurrentApplication.load();
    if (!app || app->RaiseFloatingPointFlags()) WriteRaw("floating point error\n");
    // Returning would repeat the faulting instruction forever.
    ::_exit(105);
}

std::string BuildVersionText(const std::string& release) {
    std::string text;
    for (char c : release)
        if (c != '$') text.push_back(c);
    return text;
}

void PrintBanner(std::ostream& out) {
    const std::string release = std::string("$Release: 0.1 $ $Date: 2026-12-26 $ $Revision: 1 $ build ") +
                                __DATE__ + " " + __TIME__;
    out << "\n"
        << std::string(76, '-') << "\n"
        << "Tamsel-Ovo \n"
        << "Version: " << BuildVersionText(release) << "\n"
        << "grid-based distributed water balance and runoff model\n"
        << std::string(75, '-') << "\n";
}

int ExitStatusFor(int code) {
    if (code == 0) return 0;
    const int status = code & 0xff;
    return status == 0 ? 255 : status;
}

namespace {

int ReportTopLevelError(std::ostream& out, int code) {
    out << "Execption " << code << " caught at top level!\n";
    out << "Program aborted with exit code " << code << "\n";
    out.flush();
    return ExitStatusFor(code);
}

}  // namespace

int RunProgram(int argc, char** argv) {
    SetInterruptHandler(&OnInterrupt);
    std::ostream& out = std::cout;
    // Before the banner: a signal while the first control file is read finds
    // no run object, which both handlers allow for.
    std::signal(SIGINT, &OnInterrupt);
    std::signal(SIGFPE, [](int) { OnFloatingPointError(); });
    try {
        PrintBanner(out);
        const int last = argc > 1 ? argc - 1 : 0;
        for (int index = argc > 1 ? 1 : 0; index <= last; ++index) {
            auto app = std::make_unique<ModellApplication>(&out, argc, argv, index);
            CurrentApplicationScope current(app.get());
            ExitCode = 0;
            std::signal(SIGINT, &OnInterrupt);
            std::signal(SIGFPE, [](int) { OnFloatingPointError(); });
            ExitCode = app->run();
            app->ClearMemory();
        }
        out << "exitcode " << ExitCode << "\n" << "o.k.\n\nthe end.\n";
        out.flush();
        return ExitCode;
    } catch (int code) {
        return ReportTopLevelError(out, code);
    } catch (const std::bad_alloc&) {
        // Out of memory outside the checked allocations: the memory error's code.
        out << "out of memory\n";
        return ReportTopLevelError(out, 1);
    } catch (const std::exception& e) {
        out << e.what() << "\n";
        return ReportTopLevelError(out, 103);
    }
}

}  // namespace tamsel
