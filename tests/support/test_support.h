#pragma once
// Small helpers shared by the tests: scratch directories, files, running the program.
#include <filesystem>
#include <string>

namespace tamsel::test {

// A fresh directory below the test's working directory, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Makes another directory the working directory for its lifetime (the model
// writes modell.log to the working directory).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& p);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path old_;
};

std::string ReadFile(const std::string& path);

// What SIGINT is set to now: a handler, SIG_DFL or SIG_IGN.
using SignalHandler = void (*)(int);
SignalHandler CurrentSigintHandler();

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};

// Runs the program with the given arguments in the directory, stdin from
// /dev/null unless input is given.
ProcessResult RunTamsel(const std::string& args, const std::string& workdir, const std::string& input = "");

std::string SourceDir();

// Copies the example catchment's input files (control file, grids, station
// series, regressions) into dir; returns the path of the copied control file.
std::string CopyExampleCatchment(const ScratchDir& dir);

// The int error code that f throws, 0 when it returns.
template <class F>
int ThrownCode(F&& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace tamsel::test
