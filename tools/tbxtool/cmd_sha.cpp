// tbxtool sha256 / sha512: the engine's own SHA-2, printed the way
// sha256sum and sha512sum print, so the two can be compared line by line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "library/sha2.h"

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
        const bool useStdin = path == "-";
        std::FILE* f = useStdin ? stdin : std::fopen(path.c_str(), "rb");
        if (!f) {
            rc = tbxtool::refuse(path + ": " + std::strerror(errno));
            continue;
        }
        Hash h;
        static char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) h.update(buf, got);
        const bool failed = std::ferror(f) != 0;
        const int err = errno;
        if (!useStdin) std::fclose(f);
        if (failed) {
            rc = tbxtool::refuse(path + ": " + std::strerror(err));
            continue;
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
