#include "update/version.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tbxupd {
namespace {

constexpr std::size_t kMaxVersionLength = 16;
constexpr std::size_t kMaxNotesLength = 160;
constexpr int kComparedParts = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first four numbers of a version, missing ones 0. A piece's value
// saturates instead of wrapping, so an absurdly long piece from an unclean
// text still orders above every shorter number.
std::array<uint64_t, kComparedParts> parts(const std::string& text) {
    std::array<uint64_t, kComparedParts> out{};
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    std::size_t piece = 0;
    std::size_t i = 0;
    while (piece < out.size()) {
        uint64_t value = 0;
        bool leading = true;
        for (; i < text.size() && text[i] != '.'; ++i) {
            if (!leading) continue;
            if (!isDigit(text[i])) {
                leading = false;
                continue;
            }
            const auto d = static_cast<uint64_t>(text[i] - '0');
            value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
        }
        out[piece++] = value;
        if (i >= text.size()) break;
        ++i;  // the dot
    }
    return out;
}

}  // namespace

std::string cleanVersion(const std::string& text) {
    if (text.empty() || text.size() > kMaxVersionLength) return {};
    int groups = 0;
    bool inGroup = false;
    for (const char c : text) {
        if (isDigit(c)) {
            if (!inGroup) ++groups;
            inGroup = true;
        } else if (c == '.' && inGroup) {
            inGroup = false;
        } else {
            return {};  // a stray byte, a leading dot or two dots in a row
        }
    }
    if (!inGroup || groups < 2 || groups > 4) return {};  // a trailing dot, or too few or many groups
    return text;
}

int compareVersions(const std::string& a, const std::string& b) {
    const auto pa = parts(a);
    const auto pb = parts(b);
    for (std::size_t k = 0; k < pa.size(); ++k)
        if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
    return 0;
}

std::string cleanNotes(const std::string& text) {
    std::string out;
    out.reserve(text.size() < kMaxNotesLength ? text.size() : kMaxNotesLength);
    for (const char c : text) {
        if (out.size() >= kMaxNotesLength) break;
        if (c == '\t' || c == '\n')
            out.push_back(' ');
        else if (c >= 32 && c <= 126)
            out.push_back(c);
    }
    return out;
}

}  // namespace tbxupd
