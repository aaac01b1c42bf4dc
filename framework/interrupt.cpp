/*
 * Holds the chosen handler in an atomic and installs it only on arming, so a newly set handler
 * takes effect at the next ArmInterruptHandler call.
 */
#include "framework/interrupt.h"

#include <atomic>
#include <csignal>

namespace tamsel {
namespace {
std::atomic<InterruptHandler> g_handler{nullptr};
}

void SetInterruptHandler(InterruptHandler handler) { g_handler.store(handler); }

void ArmInterruptHandler() {
    InterruptHandler h = g_handler.load();
    std::signal(SIGINT, h ? h : SIG_DFL);
}

void ResetInterruptHandler() { std::signal(SIGINT, SIG_DFL); }

void IgnoreInterrupts() { std::signal(SIGINT, SIG_IGN); }

}  // namespace tamsel
