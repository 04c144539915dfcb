#pragma once
// What must hold for any bytes handed to the WAV and AIFF decoders and for the
// analysis of whatever they accept; shared by the fuzz targets and the replay
// of their saved cases. Returns "" or what broke.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/active_region.h"
#include "library/aiff.h"
#include "library/audio_file.h"
#include "library/features.h"
#include "library/wav.h"

namespace tbxfuzz {

// A refusal must be one of the decoders' own short reasons.
inline bool knownReason(const std::string& e) {
    static const std::set<std::string> fixed = {
        "not a RIFF/WAVE file", "no fmt chunk", "no data chunk",
        "compressed Ogg Vorbis data inside .wav - re-save as PCM WAV",
        "MP3 data inside .wav - re-save as PCM WAV", "bad format", "unsupported sample size",
        "not an AIFF file", "bad AIFF format", "no sound data", "not a WAV or AIFF file"};
    if (fixed.count(e)) return true;
    const std::string wavPre = "unsupported WAV format ", wavPost = " - re-save as PCM WAV";
    if (e.size() > wavPre.size() + wavPost.size() && e.compare(0, wavPre.size(), wavPre) == 0 &&
        e.compare(e.size() - wavPost.size(), wavPost.size(), wavPost) == 0)
        return true;
    const std::string aiffPre = "compressed AIFF (", aiffPost = ") - re-save as PCM";
    return e.size() == aiffPre.size() + 4 + aiffPost.size() && e.compare(0, aiffPre.size(), aiffPre) == 0 &&
           e.compare(e.size() - aiffPost.size(), aiffPost.size(), aiffPost) == 0;
}

// Every analysis of the library over one decoded sample; anything it yields
// must be a number where a number is promised.
inline std::string analyseAll(tbx::Sample s) {
    tbx::analyse(s);
    if (!std::isfinite(s.peak) || s.peak < 0) return "peak not a finite non-negative number";
    // Stored in the catalog and compared between sounds: a NaN would make a
    // sound differ from itself.
    const std::pair<const char*, double> figures[] = {
        {"rms", s.rms},         {"lowShare", s.lowShare}, {"zcr", s.zcr},
        {"onsetMs", s.onsetMs}, {"tailMs", s.tailMs},     {"lengthMs", s.lengthMs}};
    for (const auto& [name, value] : figures)
        if (!std::isfinite(value)) return std::string(name) + " not a finite number";
    const tbx::Features f = tbx::features(s);
    float v[tbx::kFeatureCount];
    tbx::featureValues(f, v);
    for (int i = 0; i < tbx::kFeatureCount; ++i)
        if (!std::isfinite(v[i])) return "feature " + std::to_string(i) + " not a finite number";
    const float pitch = tbx::estimatePitch(s);
    if (!std::isfinite(pitch) || pitch < 0) return "pitch not a finite non-negative number";
    (void)tbx::noteName(pitch);
    (void)tbx::audioHash(s);
    const double active = tbx::activeLengthMs(s.left.data(), tbx::rightOrLeft(s), s.left.size(), s.rate);
    if (!(active >= 0)) return "active length negative";
    return {};
}

// `aiff` chooses the decoder under test; the other one and the dispatcher
// must then agree with it on the same bytes.
inline std::string checkSoundInput(const uint8_t* data, size_t size, bool aiff) {
    // An exact copy, so a sanitizer sees any read past the end.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();

    tbx::Sample s;
    s.id = "untouched";
    s.left = {0.25f};
    s.right = {0.5f};
    const tbx::Sample before = s;
    std::string error;
    const bool ok = aiff ? tbx::decodeAiffBytes(p, size, s, error) : tbx::decodeWavBytes(p, size, s, error);

    tbx::Sample viaAny;
    std::string anyError;
    const bool anyOk = tbx::decodeAudioBytes(p, size, viaAny, anyError);
    const bool routed = size >= 12 && std::memcmp(p, aiff ? "FORM" : "RIFF", 4) == 0;
    if (routed && (anyOk != ok || (!ok && anyError != error))) return "decodeAudioBytes disagrees";

    if (!ok) {
        if (!knownReason(error)) return "unknown reason: " + error;
        if (s.left != before.left || s.right != before.right || s.rate != before.rate || s.id != before.id)
            return "refused input changed the sample";
        return {};
    }
    if (s.left.size() != s.right.size()) return "channels of unequal length";
    if (s.rate <= 0 || s.channels <= 0) return "accepted a rate or channel count below 1";
    for (size_t k = 0; k < s.left.size(); ++k)
        if (!std::isfinite(s.left[k]) || !std::isfinite(s.right[k]) || std::fabs(s.left[k]) > 1.0f ||
            std::fabs(s.right[k]) > 1.0f) {
            // Float files may hold any finite value; integer ones stay in range.
            if (!s.isFloat || !std::isfinite(s.left[k]) || !std::isfinite(s.right[k]))
                return "decoded value out of range";
        }
    if (s.id != "untouched") return "decoder changed the id";

    std::string fault = analyseAll(s);
    if (!fault.empty()) return fault;

    // Other subsystems may hand over a shorter or empty right channel.
    tbx::Sample shorter = s;
    shorter.right.resize(shorter.right.size() / 2);
    fault = analyseAll(shorter);
    if (!fault.empty()) return "short right channel: " + fault;

    // Written as 24-bit stereo and read back: same length, rate and values
    // within one step of 24 bits.
    tbx::Sample back;
    std::string backError;
    const std::vector<uint8_t> wav = tbx::wav24Bytes(shorter);
    if (!tbx::decodeWavBytes(wav.data(), wav.size(), back, backError)) return "own WAV refused: " + backError;
    if (back.left.size() != s.left.size() || back.rate != s.rate || back.bits != 24 || back.channels != 2)
        return "own WAV reads back differently";
    for (size_t k = 0; k < s.left.size(); ++k) {
        const float want = std::fmax(-1.0f, std::fmin(1.0f, s.left[k]));
        if (std::fabs(back.left[k] - want) > 2.0f / 8388607 || std::fabs(back.right[k] - want) > 2.0f / 8388607)
            return "own WAV values differ";
    }
    return {};
}

}  // namespace tbxfuzz
