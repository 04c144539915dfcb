/*
 * Converts between the text of a URI list and local file paths. PathsFromUriList cuts the text
 * into lines and hands each to pathOf, which yields a decoded absolute path or nothing; refused
 * lines are dropped without a report, and the rest keep their order and duplicates. FileUri goes
 * the other way, and pathOf reads its result back to the same path unless that path holds a NUL
 * byte.
 */
#include "desktop/uri_list.h"

#include <optional>

namespace iplug::desktop {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only `s` is folded, and only in ASCII, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::optional<std::string> pathOf(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!startsWithNoCase(uri, kScheme)) return std::nullopt;
    uri.remove_prefix(kScheme.size());
    const size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    constexpr std::string_view kLocalHost = "localhost";
    // Without the size check, a host that merely begins with "localhost" would pass.
    if (!host.empty() && !(host.size() == kLocalHost.size() && startsWithNoCase(host, kLocalHost)))
        return std::nullopt;
    const std::string_view escaped = uri.substr(slash);
    // A "#" within a file name has to arrive as %23.
    if (escaped.find('#') != std::string_view::npos) return std::nullopt;
    std::string path;
    path.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            path += escaped[i];
            continue;
        }
        // Both digits must exist: "/a%2" stops here, as 2 + 2 reaches its size of 4.
        if (i + 2 >= escaped.size()) return std::nullopt;
        const int hi = hexValue(escaped[i + 1]), lo = hexValue(escaped[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        // A decoded slash would split one name into two, and a NUL would cut the path short in C
        // calls.
        if (c == '\0' || c == '/') return std::nullopt;
        path += c;
        i += 2;
    }
    return path;
}

}  // namespace

std::vector<std::string> PathsFromUriList(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // At npos, end + 1 would wrap to 0 and the loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (std::optional<std::string> path = pathOf(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::string FileUri(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolutePath) {
        // Plain char may be signed; a negative value would index outside kHex. Byte 0xC3 becomes
        // "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

}  // namespace iplug::desktop
