#include "audio/writers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/file_io.h"
#include "model/notes.h"
#include "model/roles.h"

namespace tbx {

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body) {
    out.insert(out.end(), id, id + 4);
    const uint32_t n = uint32_t(body.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
}

// --- WAV ------------------------------------------------------------------

namespace {

constexpr std::size_t kHeaderBytes = 44;
// Frames encoded per write: the file goes out in pieces of at most 64 KB, so
// writing a long stem needs no second copy of it in memory.
constexpr std::size_t kWriteFrames = 8192;

int bytesPerSample(int bits) { return bits / 8; }

// Clamped to [-1, 1]; NaN, which has no place on that line, becomes silence.
inline float clampSample(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    if (v != v) return 0.0f;
    return v;
}

// Nearest integer, ties to even (the default rounding mode's), in double so
// that the product is exact before it is rounded.
inline int32_t scaled(float v, double fullScale) {
    return int32_t(std::nearbyint(double(clampSample(v)) * fullScale));
}

inline uint8_t* putSample(uint8_t* p, float v, int bits) {
    if (bits == 32) {
        const float c = clampSample(v);
        uint32_t u;
        std::memcpy(&u, &c, 4);
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(u >> (8 * i));
    } else if (bits == 24) {
        const uint32_t u = uint32_t(scaled(v, 8388607.0));
        *p++ = uint8_t(u);
        *p++ = uint8_t(u >> 8);
        *p++ = uint8_t(u >> 16);
    } else {
        const uint32_t u = uint32_t(scaled(v, 32767.0));
        *p++ = uint8_t(u);
        *p++ = uint8_t(u >> 8);
    }
    return p;
}

void header(uint8_t* b, int rate, std::size_t frames, int bits) {
    const uint32_t B = uint32_t(bytesPerSample(bits));
    const uint32_t D = uint32_t(uint64_t(frames) * 2 * B);
    auto p16 = [&](std::size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto p32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(b, "RIFF", 4);
    p32(4, 36 + D);
    std::memcpy(b + 8, "WAVE", 4);
    std::memcpy(b + 12, "fmt ", 4);
    p32(16, 16);
    p16(20, bits == 32 ? 3 : 1);
    p16(22, 2);
    p32(24, uint32_t(rate));
    p32(28, uint32_t(rate) * B * 2);
    p16(32, B * 2);
    p16(34, uint32_t(bits));
    std::memcpy(b + 36, "data", 4);
    p32(40, D);
}

// Frames [from, to) as interleaved samples into `p`.
uint8_t* encode(uint8_t* p, const float* left, const float* right, std::size_t from, std::size_t to, int bits) {
    for (std::size_t f = from; f < to; ++f) {
        p = putSample(p, left[f], bits);
        p = putSample(p, right[f], bits);
    }
    return p;
}

const float* rightOf(const Stereo& audio) {
    return audio.right.size() >= audio.left.size() ? audio.right.data() : audio.left.data();
}

}  // namespace

bool wavBitsSupported(int bits) { return bits == 16 || bits == 24 || bits == 32; }

uint64_t wavMaxFrames(int bits) {
    if (!wavBitsSupported(bits)) return 0;
    return (uint64_t(0xFFFFFFFFu) - 36) / (2 * uint64_t(bytesPerSample(bits)));
}

std::vector<uint8_t> wavBytes(int rate, const float* left, const float* right, std::size_t frames, int bits) {
    const std::size_t frameBytes = 2 * std::size_t(bytesPerSample(bits));
    std::vector<uint8_t> b(kHeaderBytes + frames * frameBytes);
    header(b.data(), rate, frames, bits);
    encode(b.data() + kHeaderBytes, left, right, 0, frames, bits);
    return b;
}

std::vector<uint8_t> wavBytes(int rate, const Stereo& audio, int bits) {
    return wavBytes(rate, audio.left.data(), rightOf(audio), audio.frames(), bits);
}

std::string writeWavFile(const std::filesystem::path& path, int rate, const float* left, const float* right,
                         std::size_t frames, int bits, bool durable) {
    if (!wavBitsSupported(bits)) return "unsupported bit depth " + std::to_string(bits);
    if (rate <= 0 || uint64_t(rate) * 2 * uint64_t(bytesPerSample(bits)) > 0xFFFFFFFFu)
        return "unsupported sample rate " + std::to_string(rate);
    if (uint64_t(frames) > wavMaxFrames(bits)) return "too long for a WAV file";

    AtomicFile out;
    if (!out.open(path)) return out.error();
    uint8_t head[kHeaderBytes];
    header(head, rate, frames, bits);
    if (!out.write(head, sizeof head)) return out.error();
    const std::size_t frameBytes = 2 * std::size_t(bytesPerSample(bits));
    std::vector<uint8_t> buf(std::min(frames, kWriteFrames) * frameBytes);
    for (std::size_t from = 0; from < frames; from += kWriteFrames) {
        const std::size_t to = std::min(frames, from + kWriteFrames);
        encode(buf.data(), left, right, from, to, bits);
        if (!out.write(buf.data(), (to - from) * frameBytes)) return out.error();
    }
    if (!out.commit(durable)) return out.error();
    return {};
}

bool writeWav(const std::filesystem::path& path, int rate, const Stereo& audio, int bits, std::string* err) {
    const std::string why = writeWavFile(path, rate, audio.left.data(), rightOf(audio), audio.frames(), bits);
    if (why.empty()) return true;
    if (err) *err = "cannot write " + path.string() + ": " + why;
    return false;
}

// --- MIDI -----------------------------------------------------------------

namespace {

void vlq(std::vector<uint8_t>& out, uint64_t v) {
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 10);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void endOfTrack(std::vector<uint8_t>& t, uint64_t delta) {
    vlq(t, delta);
    t.insert(t.end(), {0xFF, 0x2F, 0x00});
}

struct MidiEvent {
    int64_t tick;
    uint8_t status;
    uint8_t note;
    uint8_t velocity;
};

constexpr uint8_t kNoteOn = 0x99;   // channel 10, the drum channel
constexpr uint8_t kNoteOff = 0x89;

// The tick of a time in seconds, held to [0, last]: a hit nudged past the
// loop's end starts on its last tick.
int64_t tickOf(double seconds, double secondsPerTick, int64_t last) {
    double x = seconds / secondsPerTick;
    if (!(x >= 0.0)) x = 0.0;  // also NaN from a broken tempo
    if (x > double(last)) x = double(last);
    return std::llround(x);
}

}  // namespace

std::vector<uint8_t> toMidi(const Loop& loop, const Loop* source) {
    const int64_t T = std::max<int64_t>(1, int64_t(loop.bars) * loop.steps_per_bar * kMidiTicksPerStep);
    const double bpm = double(loop.bpm);

    std::vector<uint8_t> file;
    chunk(file, "MThd",
          {0x00, 0x01, uint8_t((loop.tracks.size() + 1) >> 8), uint8_t(loop.tracks.size() + 1),
           uint8_t(kMidiDivision >> 8), uint8_t(kMidiDivision & 0xFF)});

    std::vector<uint8_t> conductor;
    double usPerQuarter = 60000000.0 / bpm;
    if (!(usPerQuarter >= 1.0)) usPerQuarter = 1.0;
    if (usPerQuarter > double(0xFFFFFF)) usPerQuarter = double(0xFFFFFF);
    const uint32_t tempo = uint32_t(std::llround(usPerQuarter));
    conductor.insert(conductor.end(),
                     {0x00, 0xFF, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
    // Quarters when the bar divides into them and the beat is not a
    // dotted quarter; eighths otherwise (12 steps in threes is 6/8).
    const bool quarters = loop.steps_per_bar % 4 == 0 && loop.beat_steps != 3;
    const int numerator = quarters ? loop.steps_per_bar / 4 : loop.steps_per_bar / 2;
    conductor.insert(conductor.end(),
                     {0x00, 0xFF, 0x58, 0x04, uint8_t(numerator), uint8_t(quarters ? 2 : 3), 0x18, 0x08});
    endOfTrack(conductor, uint64_t(T));
    chunk(file, "MTrk", conductor);

    const NoteAssign own = noteAssign(loop);
    const NoteAssign fromSource = source ? noteAssign(*source) : NoteAssign{};
    const double secondsPerTick = 60.0 / bpm / double(kMidiDivision);

    std::vector<MidiEvent> events;
    for (std::size_t i = 0; i < loop.tracks.size(); ++i) {
        const Track& part = loop.tracks[i];

        // The edited loop numbers the parts the user sees; a part the
        // arrangement added has no counterpart there and takes its own.
        const NoteAssign* map = &own;
        std::size_t index = i;
        if (source) {
            for (std::size_t j = 0; j < source->tracks.size(); ++j) {
                if (source->tracks[j].id == part.id) {
                    map = &fromSource;
                    index = j;
                    break;
                }
            }
        }
        const int mapNote = index < map->notes.size() ? map->notes[index] : -1;
        const bool mapped = mapNote >= 0 && mapNote <= 127;
        const int base = mapped ? mapNote : roleGmNote(part.role);

        events.clear();
        events.reserve(part.notes.size() * 2);
        for (const Note& n : part.notes) {
            // Reverse hats are placed by the grid alone: their sound is
            // rendered to end on the step, whatever the swing.
            const double t = part.role == Role::ReverseHat ? double(n.step) * 60.0 / bpm * 0.25 : noteTimeSec(loop, n);
            const int64_t on = tickOf(t, secondsPerTick, T - 1);
            int note = mapped ? map->hitNote(index, n.pitch) : base;
            if (note < 0 || note > 127) note = base;
            const uint8_t vel = uint8_t(std::clamp(n.vel, 1, 127));
            events.push_back({on, kNoteOn, uint8_t(note), vel});
            events.push_back({std::min<int64_t>(on + kMidiNoteTicks, T), kNoteOff, uint8_t(note), 0});
        }
        // A hit that ends where the next begins releases first, or the
        // reader would see the new note cut at once.
        std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            return a.status == kNoteOff && b.status != kNoteOff;
        });

        std::vector<uint8_t> t;
        const std::string name = std::string(roleLabel(part.role)) + " - " + part.sample;
        t.insert(t.end(), {0x00, 0xFF, 0x03});
        vlq(t, name.size());
        t.insert(t.end(), name.begin(), name.end());
        int64_t at = 0;
        for (const MidiEvent& e : events) {
            vlq(t, uint64_t(e.tick - at));
            t.insert(t.end(), {e.status, e.note, e.velocity});
            at = e.tick;
        }
        endOfTrack(t, uint64_t(std::max<int64_t>(0, T - at)));
        chunk(file, "MTrk", t);
    }
    return file;
}

}  // namespace tbx
