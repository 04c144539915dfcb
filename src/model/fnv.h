#pragma once
// FNV-1a-64: the loop key, every named random stream and the audio hash are
// built on it, so its constants live in one place.

#include <cstdint>
#include <string_view>

namespace tbx {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Continued over more bytes: the hash of a name built piece by piece equals
// the hash of the whole name, so a stream name "id:purpose:step" can be
// hashed without building the text for every note.
constexpr uint64_t fnvExtend(uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

}  // namespace tbx
