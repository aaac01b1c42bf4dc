#pragma once
#include <ostream>

namespace tamsel {

// The line every module constructor prints about the source it was built from.
inline void PrintCompileLine(std::ostream& out, const char* source) {
    out << "file " << source << ", compiled at " << __DATE__ << ", " << __TIME__ << "\n";
}

}  // namespace tamsel
