#pragma once
// What must hold for any text handed to the loop reader; shared by the fuzz
// target and the replay of its saved cases. Returns "" or what broke.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "arrange/arrange.h"
#include "arrange/invariants.h"
#include "model/loop.h"

namespace tbxfuzz {

// A loop unlike anything a reader makes from scratch, to see that a refused
// text leaves its target alone.
inline tbx::Loop loopJsonSentinel() {
    tbx::Loop l;
    l.genre = "sentinel";
    l.seed = 0xfeedface;
    l.bpm = 99.5f;
    l.warnings = {"untouched"};
    tbx::Track t;
    t.id = "s";
    t.role = tbx::Role::Ride;
    t.notes.push_back(tbx::Note{3, 77});
    l.tracks.push_back(t);
    return l;
}

inline std::string loopRangeFault(const tbx::Loop& l) {
    if (!(l.bpm >= 20.0f && l.bpm <= 400.0f)) return "bpm outside 20..400";
    if (l.bars < 1 || l.bars > 4 || l.steps_per_bar < 4 || l.steps_per_bar > 32) return "grid outside its range";
    if (l.tracks.size() > static_cast<size_t>(tbx::kMaxTracks)) return "too many tracks read";
    if (l.note_slots.size() > static_cast<size_t>(tbx::kMaxNoteSlots) ||
        l.bar_fills.size() > static_cast<size_t>(tbx::kMaxBarFills) ||
        l.fill_edits.size() > static_cast<size_t>(tbx::kMaxFillEdits))
        return "a list longer than its limit";
    if (l.groove_ms.size() != l.groove_vel.size()) return "groove lists of different lengths";
    const int last = l.bars * l.steps_per_bar - 1;
    auto hitsFault = [](const std::vector<tbx::Note>& notes, int lastStep) -> const char* {
        if (notes.size() > static_cast<size_t>(tbx::kMaxNotes)) return "too many notes read";
        for (const tbx::Note& n : notes) {
            if (n.step < 0 || n.step > lastStep) return "hit outside the grid";
            if (n.vel < 1 || n.vel > 127 || n.prob < 0 || n.prob > 100 || n.ratchet < 1 || n.ratchet > 4 ||
                n.pitch < -24 || n.pitch > 24 || !(n.nudge_ms >= -50.0f && n.nudge_ms <= 50.0f) || n.mark != 0)
                return "hit value outside its range";
        }
        return nullptr;
    };
    for (const tbx::Track& t : l.tracks) {
        if (const char* f = hitsFault(t.notes, last)) return f;
        if (const char* f = hitsFault(t.notes_b, 63)) return f;
        if (const char* f = hitsFault(t.notes_a0, last)) return f;
        if (t.owns_b && l.bars34 != 1) return "part B in a linked loop";
        if (!(t.gain_pct >= 0.0f && t.gain_pct <= 200.0f) || !(t.pan >= -1.0f && t.pan <= 1.0f))
            return "part level outside its range";
    }
    return {};
}

inline std::string checkLoopJsonInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const tbx::Loop sentinel = loopJsonSentinel();
    const std::string sentinelText = sentinel.toJson(-1);

    tbx::Loop loop = sentinel;
    std::string err;
    if (!tbx::Loop::fromJson(text, loop, &err)) {
        if (err.empty()) return "refused without a reason";
        if (loop.toJson(-1) != sentinelText) return "a refused text changed its target";
        return {};
    }
    if (std::string f = loopRangeFault(loop); !f.empty()) return f;

    // What the writer puts out reads back to the same text, in every form,
    // and is exactly what the JSON library itself would print for it.
    const std::string once = loop.toJson(-1);
    for (int indent : {-1, 0, 2}) {
        const std::string written = indent < 0 ? once : loop.toJson(indent);
        try {
            if (nlohmann::ordered_json::parse(written).dump(indent) != written)
                return "written text differs from the library's form (indent " + std::to_string(indent) + ")";
        } catch (const std::exception& e) {
            return std::string("written text is no JSON: ") + e.what();
        }
        tbx::Loop again = sentinel;
        std::string err2;
        if (!tbx::Loop::fromJson(written, again, &err2))
            return "written text refused (indent " + std::to_string(indent) + "): " + err2;
        if (again.toJson(-1) != once) return "written text reads back differently (indent " + std::to_string(indent) + ")";
    }

    // Whatever the reader accepts arranges, within the arrangement's
    // invariants, and the same way twice.
    tbx::ArrangeInfo info;
    const tbx::Loop arranged = tbx::arrange(loop, &info);
    const std::vector<std::string> problems = tbx::arrangedProblems(loop, arranged);
    if (!problems.empty()) return problems.front();
    for (const tbx::FillCell& c : info.cells())
        if (arranged.track(c.track) == nullptr) return "a cell of a part the arranged loop lacks";
    return {};
}

}  // namespace tbxfuzz
