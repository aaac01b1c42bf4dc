#pragma once
#include <atomic>
#include <ostream>
#include <string>

namespace tamsel {

class ModellApplication;

extern std::atomic<ModellApplication*> CurrentApplication;
extern int ExitCode;

void OnInterrupt(int signal);
void OnFloatingPointError();
std::string BuildVersionText(const std::string& release);
void PrintBanner(std::ostream& out);
// Exit status for an error code: Linux keeps only the low byte, and an error
// must never look like success.
int ExitStatusFor(int code);
// The whole program: banner, one run per control file, the final lines.
int RunProgram(int argc, char** argv);

}  // namespace tamsel
