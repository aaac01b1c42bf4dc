#pragma once
// A C file that closes itself, so that an error thrown mid-read never leaves
// it open.
#include <cstdio>
#include <memory>
#include <string>

namespace tamsel {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The whole next line of any length without its line end (a "\r" before it
// is dropped too); false at the end of the file.
inline bool ReadWholeLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = std::getc(f);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
        c = std::getc(f);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace tamsel
