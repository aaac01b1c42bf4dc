#pragma once
// A C file that closes itself, so that an error thrown mid-read never leaves
// it open.
#include <cstdio>
#include <memory>

namespace tamsel {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace tamsel
