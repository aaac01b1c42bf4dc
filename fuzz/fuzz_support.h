#pragma once
// Shared set-up of the reader harnesses: a private working directory with
// small valid grids, the input written as a file there, and the rule that
// a thrown error code is an ordinary outcome.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsel::fuzz {

// Geometry of the grids the harnesses lay out and of the grid seeds.
constexpr int kCols = 10;
constexpr int kRows = 4;
constexpr float kXll = 1000, kYll = 2000, kCellSize = 1000, kNodata = -9999;

// Creates the private directory once, makes it the working directory (the
// readers write "modell.log" and derived files there) and writes the grids
// that the control-file seeds name.
void EnterWorkDirectory();

// Writes the bytes into a file of the working directory; returns its name.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// Ends the process with a report: a fault the sanitizers do not see.
[[noreturn]] void Fault(const char* what);

// Runs f; an int thrown by it is the reader's error code and counts as an
// ordinary outcome. Anything else thrown is a fault.
template <class F>
int Outcome(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    } catch (...) {
        Fault("an exception other than an error code left the reader");
    }
    return 0;
}

}  // namespace tamsel::fuzz
