#include "audio/writers.h"

#include <algorithm>
#include <cmath>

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

const float* rightOf(const Stereo& audio) {
    return audio.right.size() >= audio.left.size() ? audio.right.data() : audio.left.data();
}

}  // namespace

std::vector<uint8_t> wavBytes(int rate, const Stereo& audio, int bits) {
    return wavBytes(rate, audio.left.data(), rightOf(audio), audio.frames(), bits);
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
