/*
 * Walks the chunks of a MIDI file held in memory and gathers the note-on hits of its tracks.
 * readMidi checks the header, then hands each track's byte range to readTrack, which adds up delta
 * times and appends hits straight to the caller's MidiFile. One State spans the tracks, so the
 * first usable tempo and the first time signature in file order win. Each track starts again at
 * tick 0, so the hits are sorted only after the last one; a failure returns earlier and leaves
 * them unsorted.
 */
#include "model/midi_file.h"

#include <algorithm>

#include "model/byte_order.h"

namespace tbx {

namespace {

const char* const kTooBig = "The MIDI file is too big.";
const char* const kNotMidi = "That is not a MIDI file.";
const char* const kFormat = "This MIDI file format is not supported.";
const char* const kSmpte = "MIDI files with SMPTE time are not supported. Export it with bars and beats.";
const char* const kCutShort = "The MIDI file is cut short.";
const char* const kBroken = "The MIDI file is broken.";
const char* const kTooMany = "The MIDI file has too many notes.";

using bytes::be16;
using bytes::be32;

bool isId(const uint8_t* p, const char* id) {
    return p[0] == uint8_t(id[0]) && p[1] == uint8_t(id[1]) && p[2] == uint8_t(id[2]) && p[3] == uint8_t(id[3]);
}

// The events of one track chunk. Every read is checked against the chunk's
// end, so a hostile length or quantity can only fail the read.
struct TrackReader {
    const uint8_t* data;
    size_t pos;
    size_t end;

    size_t left() const { return end - pos; }

    bool byte(uint8_t& b) {
        if (pos >= end) return false;
        b = data[pos++];
        return true;
    }

    // Variable-length quantity: 7 bits per byte, at most four bytes.
    bool vlq(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!byte(b)) return false;
            // The high bit says that another byte follows: 0x81 0x48 gives (1 << 7) | 72 = 200.
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0) return true;
        }
        // A fourth byte that still asks for more is an error. This keeps v below 2^28, which the
        // tick sum in readTrack relies on.
        return false;
    }
};

struct State {
    MidiFile* out;
    uint32_t division;
    bool tempoTaken = false;
    bool timeSigTaken = false;
};

// Reads one track; `finalTick` gets the tick of its last event.
bool readTrack(TrackReader& r, State& st, uint64_t& finalTick, const char*& why) {
    // Preset, so that a plain false return reports a broken file; only the hit limit replaces it.
    why = kBroken;
    uint64_t tick = 0;
    uint8_t running = 0;
    while (r.pos < r.end) {
        uint32_t delta = 0;
        if (!r.vlq(delta)) return false;
        tick += delta;  // tick <= 2^40 and delta < 2^28: no wrap
        if (tick > kMidiMaxTick) return false;
        // Taken from events that give no hit too, so silence before the end-of-track event counts
        // towards the length.
        finalTick = tick;

        uint8_t status = 0;
        if (!r.byte(status)) return false;

        if (status == 0xF0 || status == 0xF7) {
            uint32_t len = 0;
            // The length is compared with what is left, not added to pos first, so a huge value
            // cannot wrap.
            if (!r.vlq(len) || len > r.left()) return false;
            r.pos += len;
            // Running status ends here: a data byte straight after this event fails the running ==
            // 0 test below.
            running = 0;
            continue;
        }
        if (status == 0xFF) {
            uint8_t type = 0;
            uint32_t len = 0;
            if (!r.byte(type) || !r.vlq(len) || len > r.left()) return false;
            const uint8_t* d = r.data + r.pos;
            if (type == 0x51 && len == 3 && !st.tempoTaken) {
                const uint32_t usPerQuarter = (uint32_t{d[0]} << 16) | (uint32_t{d[1]} << 8) | uint32_t{d[2]};
                // A zero tempo would divide by zero. It is passed over with the flag still clear,
                // so a later tempo can be taken. 500000 microseconds per quarter gives 120 bpm.
                if (usPerQuarter != 0) {
                    st.out->bpm = 60000000.0 / static_cast<double>(usPerQuarter);
                    st.tempoTaken = true;
                }
            } else if (type == 0x58 && len >= 2 && !st.timeSigTaken) {
                st.out->timeSigNum = d[0];
                // The file stores the denominator as a power of two: 3 gives 8.
                st.out->timeSigDen = d[1] < 8 ? (1 << d[1]) : 0;
                st.timeSigTaken = true;
            }
            // Skipping by the stated length puts the reader on the next delta time, whatever the
            // type or however much of the payload was used.
            r.pos += len;
            if (type == 0x2F) return true;
            continue;
        }

        uint8_t d1 = 0;
        if (status >= 0x80) {
            running = status;
            if (!r.byte(d1)) return false;
        } else {
            if (running == 0) return false;
            // Under running status the byte just read is already the first data byte.
            d1 = status;
        }
        // Program change and channel pressure carry one data byte; reading two would swallow the
        // next delta time.
        const bool oneByte = running >= 0xC0 && running <= 0xDF;
        uint8_t d2 = 0;
        if (!oneByte && !r.byte(d2)) return false;
        // A note-on with velocity 0 means note-off, so it gives no hit.
        if ((running & 0xF0) == 0x90 && d2 != 0) {
            if (st.out->hits.size() >= kMidiMaxHits) {
                why = kTooMany;
                return false;
            }
            MidiHit h;
            h.quarters = static_cast<double>(tick) / static_cast<double>(st.division);
            h.note = d1 & 0x7F;
            h.velocity = std::max(d2 & 0x7F, 1);
            st.out->hits.push_back(h);
        }
    }
    return true;
}

bool fail(std::string* err, const char* why) {
    if (err) *err = why;
    return false;
}

}  // namespace

bool readMidi(const std::vector<uint8_t>& bytes, MidiFile& out, std::string* err) {
    out = MidiFile{};
    const size_t size = bytes.size();
    if (size > kMidiMaxBytes) return fail(err, kTooBig);
    if (size < 14) return fail(err, kNotMidi);
    const uint8_t* data = bytes.data();
    if (!isId(data, "MThd")) return fail(err, kNotMidi);
    const uint64_t headerLen = be32(data + 4);
    // The size is at least 14 here, so size - 8 cannot wrap. A header longer than 6 bytes is
    // accepted and its extra bytes are skipped.
    if (headerLen < 6 || headerLen > size - 8) return fail(err, kNotMidi);
    const uint32_t format = be16(data + 8);
    const uint32_t trackCount = be16(data + 10);
    const uint32_t division = be16(data + 12);
    if (format > 2) return fail(err, kFormat);
    if (division & 0x8000u) return fail(err, kSmpte);
    if (division == 0) return fail(err, kNotMidi);
    if (trackCount == 0) return true;

    State st{&out, division};
    uint64_t maxTick = 0;
    size_t pos = 8 + static_cast<size_t>(headerLen);
    uint32_t tracksRead = 0;
    while (tracksRead < trackCount) {
        if (size - pos < 8) break;  // fewer tracks than announced is accepted
        const uint8_t* chunk = data + pos;
        const uint64_t len = be32(chunk + 4);
        if (len > size - pos - 8) return fail(err, kCutShort);
        const size_t body = pos + 8;
        pos = body + static_cast<size_t>(len);
        // Chunks of other kinds are stepped over and do not count towards the announced tracks.
        if (!isId(chunk, "MTrk")) continue;
        ++tracksRead;
        TrackReader r{data, body, pos};
        uint64_t finalTick = 0;
        const char* why = kBroken;
        if (!readTrack(r, st, finalTick, why)) return fail(err, why);
        maxTick = std::max(maxTick, finalTick);
    }
    out.lengthQuarters = static_cast<double>(maxTick) / static_cast<double>(division);
    // Stable, so hits at the same time keep the order of their tracks and, within a track, of
    // their events.
    std::stable_sort(out.hits.begin(), out.hits.end(),
                     [](const MidiHit& a, const MidiHit& b) { return a.quarters < b.quarters; });
    return true;
}

}  // namespace tbx
