// tbxtool sha256 / sha512: the engine's own SHA-2, printed the way
// sha256sum and sha512sum print, so the two can be compared line by line.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "library/sha2.h"
#include "model/file_io.h"

namespace {

// coreutils marks a name holding a backslash, newline or carriage return
// with a leading backslash and escapes those characters.
std::string shownName(const std::string& path, bool& escaped) {
    escaped = path.find_first_of("\\\n\r") != std::string::npos;
    if (!escaped) return path;
    std::string out;
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

template <class Hash, size_t DigestSize>
int hashFiles(const tbxtool::Args& args, const char* usage) {
    if (args.empty()) return tbxtool::usageError(usage);
    int rc = tbxtool::kOk;
    for (const std::string& path : args) {
        Hash h;
        if (path == "-") {
            static char buf[1 << 16];
            size_t got;
            while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) h.update(buf, got);
            if (std::ferror(stdin) != 0) {
                rc = tbxtool::refuse(path + ": " + std::strerror(errno));
                continue;
            }
        } else {
            // Regular files only: a pipe or device named here would never end.
            const tbx::FileStatus st = tbx::streamFile(path, SIZE_MAX, [&](const char* p, size_t n) {
                h.update(p, n);
                return true;
            });
            if (!st.ok()) {
                rc = tbxtool::refuse(path + ": " + st.message());
                continue;
            }
        }
        uint8_t digest[DigestSize];
        h.final(digest);
        bool escaped = false;
        const std::string name = shownName(path, escaped);
        std::printf("%s%s  %s\n", escaped ? "\\" : "", tbx::toHex(digest, DigestSize).c_str(), name.c_str());
    }
    return rc;
}

const char* const kUsage256 = "sha256 FILE...   SHA-256 of each file, as sha256sum prints it";
const char* const kUsage512 = "sha512 FILE...   SHA-512 of each file, as sha512sum prints it";

int run256(const tbxtool::Args& args) { return hashFiles<tbx::Sha256, 32>(args, kUsage256); }
int run512(const tbxtool::Args& args) { return hashFiles<tbx::Sha512, 64>(args, kUsage512); }

const bool registered256 = tbxtool::registerCommand({"sha256", kUsage256, &run256});
const bool registered512 = tbxtool::registerCommand({"sha512", kUsage512, &run512});

}  // namespace
