#pragma once
// The naming contract of the factory library's files:
//   <Group>_<number>[_(<n>ms)][_(<note>)].wav
// for example Kick_House_Classic_018_(35ms)_(D#).wav, compared without regard
// to case. Pure functions of their arguments.

#include <cstdint>
#include <string>
#include <vector>

namespace tbx {

struct NameInfo {
    // The name before its trailing "_<digits>", suffixes removed; empty when
    // the name does not end that way.
    std::string prefix;
    // Pre-transient length from a "(35ms)" suffix, at most 500.
    float preMs = 0.0f;
    // A pre-transient suffix above 500 ms was seen; it does not set preMs.
    bool preOver = false;
    // The note suffix as written, without brackets ("D#", "Bb", "a1").
    std::string note;
    // Pitch class of `note` (0..11), -1 without a note suffix.
    int32_t noteClass = -1;
    // For a prefix beginning "shaker" (any case): 1 with the word "fast",
    // 2 with the word "open" (and not "fast"), else 0.
    int32_t shaker = 0;
};

// Takes apart a file name without its extension. Never fails: a name outside
// the contract gives the defaults (possibly with some suffix fields filled).
NameInfo parseName(const std::string& stem);

// The first of `groups` that equals the prefix of `fileName` (a ".wav" name,
// any case) without regard to ASCII case, spelled as in the list; empty when
// the name is not a ".wav" name, has no prefix or matches no group. Callers
// pass the groups longest first.
std::string matchPrefix(const std::vector<std::string>& groups, const std::string& fileName);

// `s` with ASCII capitals made small; other bytes as they are.
std::string lowerAscii(std::string s);

// An ASCII digit '0'..'9', whatever the locale (names are bytes, not text).
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name of at least one byte before a ".wav" ending in any case.
bool isWavName(const std::string& name);

}  // namespace tbx
