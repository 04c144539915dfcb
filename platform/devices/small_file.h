#pragma once
// The settings file's own reading and writing. This layer sits below the
// program's file code, so it keeps the same two rules in a small form:
// reading takes regular files only (a folder, a pipe or a device is refused
// before a byte is read) up to a ceiling; writing goes to a temporary file
// beside the target, every write, the flush and the close are checked, and
// only a complete file is renamed over the old one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tbxdev {

// The whole file into `out`; false with the reason in `why` (and `out`
// empty) when it is missing, no regular file, larger than `maxBytes` or
// unreadable.
bool readSmallFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& out, std::string& why);

// Writes `bytes` as the file at `path`, making its folder when missing.
// "" on success, else the reason; the old file is then untouched and no
// temporary file is left.
std::string replaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tbxdev
