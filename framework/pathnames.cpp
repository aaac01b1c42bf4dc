/*
 * Derives file names from a given path by cutting it behind its last separator and at the last dot
 * after that, so a dot in a directory name does not count as the start of an extension.
 */
#include "framework/pathnames.h"

namespace tamsel {

std::size_t FileNameStart(const std::string& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsPathSeparator(path[i - 1])) return i;
    }
    return 0;
}

std::string DirectoryPart(const std::string& path) { return path.substr(0, FileNameStart(path)); }

std::size_t LastDotInFileName(const std::string& path, std::size_t skip) {
    // Skipping keeps a leading dot from counting: for "a/.cfg" with skip 1 the search stops at
    // index 3, the dot at index 2 is not seen, and npos is returned.
    const std::size_t first = FileNameStart(path) + skip;
    for (std::size_t i = path.size(); i > first; --i) {
        if (path[i - 1] == '.') return i - 1;
    }
    return std::string::npos;
}

std::string ReplaceExtension(const std::string& path, const std::string& newExtension, std::size_t skip) {
    const std::size_t dot = LastDotInFileName(path, skip);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + newExtension;
}

}  // namespace tamsel

namespace tamsel {

std::string LayerFileName(const std::string& path, int layer) {
    const std::size_t dot = LastDotInFileName(path);
    const std::string suffix = "_Layer_" + std::to_string(layer);
    if (dot == std::string::npos) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

}  // namespace tamsel
