/*
 * Gives tests disposable directories and runs the program through a shell, collecting its status
 * and output. The directory classes act in their constructors and undo it in their destructors, so
 * scope decides how long each effect lasts. A directory filled by CopyExampleCatchment can serve
 * as RunTamsel's workdir, which only the child shell enters.
 */
#include "tests/support/test_support.h"

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tamsel::test {

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    // The process id separates parallel test processes, the counter objects within one. The
    // absolute path still holds after a WorkingDirectory switch.
    path_ = std::filesystem::current_path() /
            ("scratch_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so an earlier run may have left this name behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // With an error_code a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
    return p;
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
}

SignalHandler CurrentSigintHandler() {
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A missing file inserts nothing and so reads as an empty string.
    s << f.rdbuf();
    return s.str();
}

ProcessResult RunTamsel(const std::string& args, const std::string& workdir, const std::string& input) {
    std::string cmd = "cd '" + workdir + "' && ";
    std::string inputFile;
    if (!input.empty()) {
        inputFile = workdir + "/stdin.txt";
        // The temporary stream closes with this statement, so the input is written before the
        // shell opens it.
        std::ofstream(inputFile) << input;
        cmd += std::string(TAMSELRUN_PATH) + " " + args + " < stdin.txt 2>&1";
    } else {
        cmd += std::string(TAMSELRUN_PATH) + " " + args + " < /dev/null 2>&1";
    }
    ProcessResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    // Exit code 3 gives 3, death by SIGINT (2) gives 130.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
    return r;
}

std::string SourceDir() { return TAMSEL_SOURCE_DIR; }

// Throws if dir already holds one of the copied names, as copy_file does not overwrite by default.
std::string CopyExampleCatchment(const ScratchDir& dir) {
    const std::filesystem::path examples = std::filesystem::path(SourceDir()) / "examples";
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cntrl" || ext == ".asc" || ext == ".txt" || ext == ".reg"))
            std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    }
    return dir.file("luxembourg.cntrl");
}

}  // namespace tamsel::test
