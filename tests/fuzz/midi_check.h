#pragma once
// What must hold for any bytes handed to the MIDI file reader and for any
// read file imported into a loop; shared by the fuzz target and the replay of
// its saved cases. Returns "" or what broke.
//
// Inputs that start with "MThd" go to the reader and, when it accepts them, to
// the import. Any other input is also turned directly into a read file (hits
// with times up to 2^40 ticks, as the reader can give), so that the import's
// quantisation is reached without a well-formed file.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arrange/midi_import.h"
#include "model/loop.h"
#include "model/midi_file.h"
#include "model/roles.h"

namespace tbxfuzz {

inline bool knownReadError(const std::string& e) {
    static const char* const kTexts[] = {
        "The MIDI file is too big.",
        "That is not a MIDI file.",
        "This MIDI file format is not supported.",
        "MIDI files with SMPTE time are not supported. Export it with bars and beats.",
        "The MIDI file is cut short.",
        "The MIDI file is broken.",
        "The MIDI file has too many notes.",
    };
    for (const char* t : kTexts)
        if (e == t) return true;
    return false;
}

inline std::string checkRead(const tbx::MidiFile& f) {
    if (f.hits.size() > tbx::kMidiMaxHits) return "more hits than the limit";
    if (!(f.lengthQuarters >= 0.0) || !std::isfinite(f.lengthQuarters)) return "length not a finite non-negative";
    if (!(f.bpm >= 0.0) || !std::isfinite(f.bpm)) return "bpm not a finite non-negative";
    if (f.bpm != 0.0 && (f.bpm < 60000000.0 / 16777215.0 - 1e-9 || f.bpm > 60000000.0)) return "bpm outside a 24-bit tempo";
    if (f.timeSigNum < 0 || f.timeSigNum > 255) return "time signature numerator outside a byte";
    if (f.timeSigDen != 0 && (f.timeSigDen > 128 || (f.timeSigDen & (f.timeSigDen - 1)) != 0))
        return "time signature denominator not a power of two up to 128";
    double prev = 0.0;
    for (const tbx::MidiHit& h : f.hits) {
        if (h.note < 0 || h.note > 127) return "hit note outside 0..127";
        if (h.velocity < 1 || h.velocity > 127) return "hit velocity outside 1..127";
        if (!(h.quarters >= prev)) return "hits not sorted by time";
        if (h.quarters > f.lengthQuarters) return "hit after the file's length";
        prev = h.quarters;
    }
    return {};
}

// The loops an input is imported into: fixed and compact maps, with and
// without a tom part, straight and swung, slow and fast, few and many steps.
inline std::vector<tbx::Loop> importTargets() {
    using tbx::Role;
    auto part = [](tbx::Loop& l, const char* id, Role r) {
        tbx::Track t;
        t.id = id;
        t.role = r;
        t.notes.push_back(tbx::Note{});
        l.tracks.push_back(t);
    };
    std::vector<tbx::Loop> out;
    tbx::Loop a;  // fixed map, 124 BPM, straight
    part(a, "k", Role::Kick);
    part(a, "s", Role::Snare);
    part(a, "h", Role::ClosedHat);
    part(a, "t", Role::Tom);
    part(a, "k2", Role::Kick);
    out.push_back(a);

    tbx::Loop b = a;  // compact map, slow and heavily swung, a stale slot
    b.note_map = 1;
    b.bpm = 20.0f;
    b.swing_ratio = 0.8f;
    b.steps_per_bar = 32;
    tbx::NoteSlot stale;
    stale.id = "gone";
    stale.role = Role::Clap;
    stale.note = 100;
    b.note_slots.push_back(stale);
    out.push_back(b);

    tbx::Loop c;  // fast, few steps per bar, unlinked bars 3-4 already
    c.bpm = 400.0f;
    c.swing_ratio = 0.6f;
    c.steps_per_bar = 4;
    c.length_bars = 4;
    c.bars34 = 1;
    part(c, "k", Role::Kick);
    part(c, "h", Role::OpenHat);
    out.push_back(c);
    return out;
}

inline std::string checkNotes(const std::vector<tbx::Note>& notes, int lastStep) {
    if (notes.size() > static_cast<size_t>(tbx::kMaxNotes)) return "more notes than a part holds";
    for (const tbx::Note& n : notes) {
        if (n.step < 0 || n.step > lastStep) return "note step outside the pattern";
        if (n.vel < 1 || n.vel > 127) return "note velocity outside 1..127";
        if (!(n.nudge_ms >= -50.0f && n.nudge_ms <= 50.0f)) return "nudge outside -50..50 ms";
        if (n.ratchet < 1 || n.ratchet > 4) return "ratchet outside 1..4";
        if (n.pitch != 0 && n.pitch != -3 && n.pitch != -6 && n.pitch != -9) return "pitch not a tom tier";
        if (n.prob != 100 || n.mark != 0) return "probability or mark not plain";
    }
    for (size_t i = 1; i < notes.size(); ++i)
        if (notes[i].step < notes[i - 1].step) return "notes not sorted by step";
    return {};
}

inline bool sameNotes(const std::vector<tbx::Note>& x, const std::vector<tbx::Note>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const tbx::Note& a = x[i];
        const tbx::Note& b = y[i];
        if (a.step != b.step || a.vel != b.vel || a.swing != b.swing || a.ratchet != b.ratchet ||
            a.pitch != b.pitch || std::memcmp(&a.nudge_ms, &b.nudge_ms, sizeof(float)) != 0)
            return false;
    }
    return true;
}

inline std::string checkImport(const tbx::MidiFile& file) {
    for (const tbx::Loop& target : importTargets()) {
        tbx::Loop loop = target;
        tbx::MidiImportResult r;
        std::string err;
        const bool ok = tbx::importMidi(nullptr, loop, file, r, &err);
        if (!ok) {
            if (loop.toJson(-1) != target.toJson(-1)) return "a refused import changed the loop";
            if (err.empty()) return "a refused import gave no reason";
            if (r.hitsImported != 0 || !r.parts.empty()) return "a refused import counted imported hits";
            continue;
        }
        if (!err.empty()) return "a successful import wrote an error";
        if (r.bars != 2 && r.bars != 4) return "imported length neither 2 nor 4 bars";
        if (!r.added.empty()) return "parts added without a context";
        if (loop.tracks.size() != target.tracks.size()) return "the import changed the part count";
        if (r.parts.empty() || r.hitsImported < 1) return "a successful import imported nothing";
        if (r.message().empty()) return "empty summary";
        const size_t routed = file.hits.size() - static_cast<size_t>(r.leftOut);
        const size_t counted =
            static_cast<size_t>(r.hitsImported) + static_cast<size_t>(r.doubled) + static_cast<size_t>(r.pastBar4);
        if (r.leftOut < 0 || static_cast<size_t>(r.leftOut) > file.hits.size() || counted != routed)
            return "hits imported, doubled and past bar 4 do not add up to the routed hits";
        const int last = 2 * loop.steps_per_bar - 1;
        for (const tbx::Track& t : loop.tracks) {
            std::string why = checkNotes(t.notes, last);
            if (why.empty() && t.owns_b) why = checkNotes(t.notes_b, last);
            if (!why.empty()) return why;
        }
        // What was imported survives saving and reading back unchanged.
        tbx::Loop back;
        std::string jerr;
        if (!tbx::Loop::fromJson(loop.toJson(-1), back, &jerr)) return "imported loop not read back: " + jerr;
        if (back.tracks.size() != loop.tracks.size()) return "read-back part count differs";
        for (size_t i = 0; i < loop.tracks.size(); ++i) {
            if (!sameNotes(back.tracks[i].notes, loop.tracks[i].notes)) return "notes move on save and reload";
            if (loop.tracks[i].owns_b && !sameNotes(back.tracks[i].notes_b, loop.tracks[i].notes_b))
                return "part-B notes move on save and reload";
        }
    }
    return {};
}

// A read file made directly from bytes: the first byte gives the division,
// then 7 bytes per hit (a 40-bit tick, note, velocity), sorted as the reader
// sorts.
inline tbx::MidiFile fileFromBytes(const uint8_t* p, size_t n) {
    tbx::MidiFile f;
    if (n == 0) return f;
    const double division = static_cast<double>(p[0]) + 1.0;
    uint64_t maxTick = 0;
    for (size_t i = 1; i + 7 <= n && f.hits.size() < tbx::kMidiMaxHits; i += 7) {
        uint64_t tick = 0;
        for (size_t k = 0; k < 5; ++k) tick = (tick << 8) | p[i + k];
        tbx::MidiHit h;
        h.quarters = static_cast<double>(tick) / division;
        h.note = p[i + 5] & 0x7F;
        h.velocity = std::max(p[i + 6] & 0x7F, 1);
        f.hits.push_back(h);
        maxTick = std::max(maxTick, tick);
    }
    f.lengthQuarters = static_cast<double>(maxTick) / division;
    std::stable_sort(f.hits.begin(), f.hits.end(),
                     [](const tbx::MidiHit& a, const tbx::MidiHit& b) { return a.quarters < b.quarters; });
    return f;
}

inline std::string checkMidiInput(const uint8_t* data, size_t size) {
    if (size > tbx::kMidiMaxBytes + 16) return {};
    // An exact copy, so a sanitizer sees any read past the end.
    const std::vector<uint8_t> bytes(data, data + size);
    tbx::MidiFile f;
    std::string err;
    if (tbx::readMidi(bytes, f, &err)) {
        if (!err.empty()) return "a successful read wrote an error";
        std::string why = checkRead(f);
        if (why.empty()) why = checkImport(f);
        if (!why.empty()) return why;
    } else if (!knownReadError(err)) {
        return "read refused without one of its sentences: \"" + err + "\"";
    }
    if (size >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) return {};
    return checkImport(fileFromBytes(bytes.data(), bytes.size()));
}

}  // namespace tbxfuzz
