#pragma once
// "links.json" of a deduplicated library: sounds whose audio lives in another
// file of the library, with that file's SHA-256, and the path rule both the
// reader and the writer apply.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "model/file_io.h"  // readFile, shared by the links' readers

namespace tbx {

inline constexpr const char* kLinksFile = "links.json";
inline constexpr const char* kLinksSchema = "tambrix.library-links.v1";

struct LibraryLink {
    std::string path;    // library-relative place of the sound
    std::string audio;   // library-relative file holding its audio
    std::string sha256;  // of the whole audio file, lower-case hex
};

// The links of the library in `folder`; one line per fault appended to
// *problems (when not null). No "links.json" gives no links and no line.
std::vector<LibraryLink> readLibraryLinks(const std::filesystem::path& folder, std::vector<std::string>* problems);

// A relative ".wav" path that cannot leave the library: no root, no "." or
// ".." parts, no empty parts, no backslash, colon or zero byte, 5..1024 bytes.
bool safeLibraryPath(const std::string& p);

}  // namespace tbx
