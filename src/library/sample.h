#pragma once
// One sound of the library and the report of a scan: plain values that the
// decoders, the analysis and the catalog share. The catalog itself lives in
// its own header, next to the rulebook lookups it needs.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tbx {

struct Sample {
    std::string id;        // file name without ".wav", or the index cache's id
    std::string category;  // "KICK", "CLAP", ...
    std::string group;     // inventory group (bank)
    std::string path;      // the file that was decoded (the linked file for a link)

    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t bits = 16;
    bool isFloat = false;

    double lengthMs = 0;
    double onsetMs = 0;
    double tailMs = 0;
    float peak = 0;
    float rms = 0;
    float lowShare = 0;
    float zcr = 0;
    float gain = 1.0f;

    // Decoded audio, one value per frame, full scale +-1. A mono file fills
    // both. Other subsystems may leave `right` shorter than `left` (or empty);
    // every reader here goes through rightOrLeft() below.
    std::vector<float> left;
    std::vector<float> right;

    bool user = false;
    std::vector<std::string> genres;
    bool genresSet = false;
    bool indexed = false;
    bool confirmed = false;
    // Named in the user folder's "imported.json", confirmed or not: the file
    // came in through the program's import rather than being dropped there.
    bool listed = false;
    float preMs = 0;
    std::string note;
    int32_t noteClass = -1;
    int32_t shaker = 0;
    bool legacyHidden = false;
    std::string home;
    bool pcmDropped = false;
    uint64_t frames = 0;
    uint64_t audioHash = 0;
    double activeLengthMs = -1.0;
    std::vector<float> features;
    std::string linkPath;
};

// The right channel to read alongside `left`: the sample's own when it covers
// every frame of `left`, else `left` itself. A right channel that is shorter
// than the left cannot be paired frame by frame, so such a sound is read as
// mono, the same way reverse shaping treats a mismatched pair. Never null
// unless `left` is empty.
inline const float* rightOrLeft(const Sample& s) {
    return s.right.size() >= s.left.size() ? s.right.data() : s.left.data();
}

// The mono mix, (left + right) * 0.5 in float, paired as rightOrLeft pairs.
// Formed again on each read rather than stored: the scan analyses thousands
// of sounds and a buffer per sound costs more than the adds.
struct MonoMix {
    const float* L;
    const float* R;
    size_t n;
    explicit MonoMix(const Sample& s) : L(s.left.data()), R(rightOrLeft(s)), n(s.left.size()) {}
    float operator[](size_t k) const {
        const float m = (L[k] + R[k]) * 0.5f;
        // A float file may hold any finite value, and two near the top of the
        // range overflow when added: halving each first keeps their mean.
        // Every other pair keeps the rounding of the plain sum.
        return std::isinf(m) ? L[k] * 0.5f + R[k] * 0.5f : m;
    }
    // Frames k .. k + 3 as operator[] gives them, four lanes of the same
    // float operations (GCC's vector extension), with no branch.
    typedef float Four __attribute__((vector_size(16)));
    Four four(size_t k) const {
        typedef int32_t Bits __attribute__((vector_size(16)));
        Four l, r;
        std::memcpy(&l, L + k, sizeof l);
        std::memcpy(&r, R + k, sizeof r);
        const Four m = (l + r) * 0.5f;
        Bits magnitude;
        std::memcpy(&magnitude, &m, sizeof magnitude);
        magnitude &= 0x7fffffff;
        return magnitude == 0x7f800000 ? l * 0.5f + r * 0.5f : m;  // infinite: the halves
    }
};

struct ScanReport {
    int32_t total = 0;
    std::map<std::string, int32_t> groups;
    std::vector<std::string> counts;
    std::vector<std::string> unnamed;
    std::vector<std::string> unreadable;
    int32_t userSounds = 0;
    std::vector<std::string> notes;
    int32_t legacyShown = 0;
    int32_t legacyHidden = 0;
    double seconds = 0;
};

}  // namespace tbx
