#pragma once
// Small Standard MIDI File builder for tests: a header, track chunks of
// delta-timed events, and any raw bytes a test needs to break the format.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace midibytes {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline Bytes vlq(uint32_t v) {
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// The events of one track chunk.
struct Track {
    Bytes b;

    Track& raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
    Track& delta(uint32_t ticks) {
        const Bytes v = vlq(ticks);
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Note-on with its own status byte (channel 10 by default).
    Track& on(uint32_t ticks, int note, int vel, int channel = 9) {
        return delta(ticks).raw({uint8_t(0x90 | channel), uint8_t(note), uint8_t(vel)});
    }
    // Two data bytes under the running status.
    Track& run(uint32_t ticks, int d1, int d2) { return delta(ticks).raw({uint8_t(d1), uint8_t(d2)}); }
    Track& meta(uint32_t ticks, uint8_t type, const Bytes& data) {
        delta(ticks).raw({0xFF, type});
        const Bytes len = vlq(uint32_t(data.size()));
        b.insert(b.end(), len.begin(), len.end());
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    Track& tempo(uint32_t ticks, uint32_t usPerQuarter) {
        return meta(ticks, 0x51, {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)});
    }
    Track& timeSig(uint32_t ticks, int num, int denExp) { return meta(ticks, 0x58, {uint8_t(num), uint8_t(denExp), 24, 8}); }
    Track& end(uint32_t ticks = 0) { return meta(ticks, 0x2F, {}); }
};

inline Bytes header(uint32_t format, uint32_t tracks, uint32_t division, uint32_t length = 6) {
    Bytes b{'M', 'T', 'h', 'd'};
    put32(b, length);
    put16(b, format);
    put16(b, tracks);
    put16(b, division);
    for (uint32_t i = 6; i < length; ++i) b.push_back(0);
    return b;
}

inline Bytes chunk(const std::string& id, const Bytes& body) {
    Bytes b(id.begin(), id.end());
    put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A whole file: header announcing the tracks given, then one MTrk per track.
inline Bytes smf(uint32_t division, const std::vector<Track>& tracks, uint32_t format = 1) {
    Bytes b = header(format, uint32_t(tracks.size()), division);
    for (const Track& t : tracks) append(b, chunk("MTrk", t.b));
    return b;
}

}  // namespace midibytes
