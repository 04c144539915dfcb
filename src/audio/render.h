#pragma once
// The offline renderer: one loop cycle mixed from its parts, notes and mix
// settings into a stereo mix and one stem per part, the way the player plays
// it, then through the reverb, ZORVA and a final peak limit. Export folders
// and drag files are made from its result.
//
// Two ways in, bit for bit the same audio:
//   - render(): everything held at once (drag files, tests, short loops);
//   - renderStreamed(): the mix first, then each stem rendered again and
//     handed to a StemSink one at a time, so a long song never holds more
//     than a few full-length buffers. The final limit scales every stem by a
//     factor known only after the whole mix went through ZORVA; rendering a
//     stem is deterministic, so the second rendition equals the first.
//
// Main thread only: it makes its own reverb and ZORVA instances and shares
// only immutable data (the catalog and its sounds) with the audio thread.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audio/export.h"
#include "audio/stereo.h"
#include "library/catalog.h"
#include "model/gain.h"
#include "model/loop.h"

namespace tbx {

enum class RenderMode {
    // Exactly one cycle; every tail past the end wraps to the start, so the
    // file repeats seamlessly.
    Loop = 0,
};

struct RenderResult {
    int rate = 0;
    Stereo mix;  // after ZORVA and the peak limit
    Stereo dry;  // before ZORVA (scaled by the limit too); empty when ZORVA did not run
    std::vector<std::pair<std::string, Stereo>> stems;  // found parts in order, then "reverb"
    float peakDb = -120.0f;                              // final peak of `mix`, dBFS
    float limitDb = 0.0f;                                // gain the limit applied, 0 or negative
};

// Gain of a note's velocity: (velocity / 127)^1.5 in single precision; the
// velocity is held in 0..127.
float velCurve(int velocity);

// The factor every voice of the loop is multiplied by, so that the reference
// part's calibrated peak plays at 0.251 of full scale; exactly 1 when no
// part's sound is in the catalog.
float masterGain(const Loop& loop, const Catalog& catalog);

// The ride's voice limit: for notes whose voices start at `starts` and last
// `lengths` frames (equal sizes), the frame at which each is cut so that no
// more than `maxVoices` sound at once, the oldest cut first; -1 for a note
// never cut. With `loopFrames` of 1 or more the loop repeats, so a note near
// the end counts against the next cycle's first notes.
std::vector<int64_t> polyReleases(const std::vector<int64_t>& starts, const std::vector<int64_t>& lengths,
                                  int maxVoices, int64_t loopFrames);

// The sample ceiling of the final limit (about -1 dBFS).
inline constexpr float kRenderCeiling = 0.891f;

// The whole render held at once. Reports no errors; a part whose sound the
// catalog lacks has no stem. `sampleRate` is the audio device's rate (above
// 8000, else pass 48000).
RenderResult render(const Loop& loop, const Catalog& catalog, int sampleRate, RenderMode mode);

// What a streamed render reports beside the audio it handed over.
struct RenderSummary {
    int rate = 0;
    int64_t frames = 0;
    float peakDb = -120.0f;
    float limitDb = 0.0f;
    std::vector<std::string> stemNames;  // in the order the stems were (or would have been) handed over
    std::vector<size_t> missing;         // indices into loop.tracks of the parts whose sound the catalog lacks
};

// Called once with the finished mix (and the dry mix when asked for and
// ZORVA ran, else null); false stops the render.
using MixSink = std::function<bool(const Stereo& mix, const Stereo* dry)>;

// The same render as render(), handed over piece by piece: first the mix to
// `onMix`, then every stem in render() order to `stems` (may be null: mix
// only). Peak memory is about the mix (and its dry copy when asked for),
// one mono float a frame for the reverb and, later, one stem at a time,
// instead of one stereo buffer per part. False when a sink returned false (the
// sink holds the reason); `summary` is filled either way.
bool renderStreamed(const Loop& loop, const Catalog& catalog, int sampleRate, RenderMode mode,
                    const MixSink& onMix, StemSink* stems, bool wantDry, RenderSummary* summary);

// The frame count of one cycle at `rate`: llround(bars x steps_per_bar x
// 0.25 x 60 / bpm x rate); 0 when that is not a positive finite count.
int64_t renderFrames(const Loop& loop, int rate);

}  // namespace tbx
