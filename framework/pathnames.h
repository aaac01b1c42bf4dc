#pragma once
// Path rules shared by every file name the model derives from another one:
// "/" and "\" both separate directories, and an extension is looked for in
// the last path component only.
#include <cstddef>
#include <string>

namespace tamsel {

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the first character of the last path component (0 without a separator).
std::size_t FileNameStart(const std::string& path);

// Everything up to and including the last separator ("" without one).
std::string DirectoryPart(const std::string& path);

// Position in the path of the last "." of the last component, not counting the
// first `skip` characters of that component; npos when there is none.
std::size_t LastDotInFileName(const std::string& path, std::size_t skip = 0);

// The path with its extension (from that last ".") replaced by newExtension,
// which is appended when there is no extension.
std::string ReplaceExtension(const std::string& path, const std::string& newExtension, std::size_t skip = 0);

}  // namespace tamsel

namespace tamsel {

// The file name of vegetation layer k: "_Layer_<k>" before the extension of
// the last path component, at the end of a name without one.
std::string LayerFileName(const std::string& path, int layer);

}  // namespace tamsel
