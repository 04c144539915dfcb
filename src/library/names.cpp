/*
 * Takes file names of the library's naming contract apart from right to left: bracketed suffixes
 * first, then the number, and what remains is the group prefix. Group matching builds on that and
 * compares without regard to ASCII case. Letters and digits are tested by byte value, so the
 * locale has no influence.
 */
#include "library/names.h"

namespace tbx {

namespace {

constexpr int kMaxSuffixes = 4;
constexpr int kMaxPreMs = 500;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// An empty range is no number, so a name ending in "_" has none.
bool allDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!isDigit(s[i])) return false;
    return true;
}

// "(35ms)": the inner text is "35ms". Digits only before the "ms".
bool readPreMs(const std::string& inner, NameInfo& info) {
    if (inner.size() <= 2) return false;
    const size_t n = inner.size();
    if (lower(inner[n - 2]) != 'm' || lower(inner[n - 1]) != 's') return false;
    if (!allDigits(inner, 0, n - 2)) return false;
    // Saturate: a suffix of twenty digits is simply "over".
    int value = 0;
    // Stops at the first value above the limit, which is at most 5009, so a long run of digits
    // cannot overflow.
    for (size_t i = 0; i + 2 < n && value <= kMaxPreMs; ++i) value = value * 10 + (inner[i] - '0');
    if (value <= kMaxPreMs)
        info.preMs = static_cast<float>(value);
    else
        info.preOver = true;
    return true;
}

// "D#", "Bb", "a1": a letter A..G, an optional "#" or "b", an optional digit.
bool readNote(const std::string& inner, NameInfo& info) {
    if (inner.empty() || inner.size() > 3) return false;
    static constexpr int kClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    const char letter = upper(inner[0]);
    if (letter < 'A' || letter > 'G') return false;
    int pc = kClass[letter - 'A'];
    size_t i = 1;
    if (i < inner.size() && (inner[i] == '#' || inner[i] == 'b')) {
        pc += inner[i] == '#' ? 1 : -1;
        ++i;
    }
    if (inner.size() - i > 1) return false;
    if (inner.size() - i == 1 && !isDigit(inner[i])) return false;
    info.note = inner;
    // Adding 12 keeps the remainder from going negative: "Cb" is 0 - 1 + 12 = 11, and "B#" is 12 +
    // 12, which wraps to 0.
    info.noteClass = (pc + 12) % 12;
    return true;
}

}  // namespace

NameInfo parseName(const std::string& stem) {
    NameInfo info;
    std::string name = stem;

    // "Kick_018_(35ms)_(D#)" loses "(D#)", then "(35ms)", and stops at "018", which has no closing
    // bracket.
    for (int found = 0; found < kMaxSuffixes; ++found) {
        const size_t us = name.rfind('_');
        if (us == std::string::npos) break;
        const std::string token = name.substr(us + 1);
        if (token.size() < 3 || token.back() != ')') break;
        const bool open = token.front() == '(';
        const std::string inner = token.substr(open ? 1 : 0, token.size() - 1 - (open ? 1 : 0));
        // The length needs its opening bracket, but a note is also read without one, as in "_D#)".
        const bool recognised = (open && readPreMs(inner, info)) || readNote(inner, info);
        if (!recognised) break;
        name.resize(us);
    }

    const size_t us = name.rfind('_');
    // Suffix fields filled above stay set even when no number follows and the prefix is left
    // empty.
    if (us == std::string::npos || !allDigits(name, us + 1, name.size())) return info;
    info.prefix = name.substr(0, us);

    const std::string low = lowerAscii(info.prefix);
    if (low.compare(0, 6, "shaker") == 0) {
        // The added underscores let the first and last word match like the inner ones, and only
        // whole words match: "faster" is not "fast".
        const std::string words = "_" + low + "_";
        if (words.find("_fast_") != std::string::npos)
            info.shaker = 1;
        else if (words.find("_open_") != std::string::npos)
            info.shaker = 2;
    }
    return info;
}

std::string matchPrefix(const std::vector<std::string>& groups, const std::string& fileName) {
    if (!isWavName(fileName)) return {};
    const NameInfo info = parseName(fileName.substr(0, fileName.size() - 4));
    if (info.prefix.empty()) return {};
    const std::string want = lowerAscii(info.prefix);
    for (const std::string& g : groups)
        if (lowerAscii(g) == want) return g;
    return {};
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

bool isWavName(const std::string& name) {
    // The size test must come first, as the subtraction would wrap around for shorter names.
    return name.size() >= 5 && lowerAscii(name.substr(name.size() - 4)) == ".wav";
}

}  // namespace tbx
