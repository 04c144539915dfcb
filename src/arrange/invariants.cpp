/*
 * Checks generated and arranged loops, collecting a line of text for each broken rule instead of
 * stopping at the first. loopProblems judges a loop against the context it came from, and asks
 * backbeatCertain whether a missing backbeat counts as a problem. arrangedProblems needs both the
 * source loop and its arrangement, because it arranges the source again to compare. The loops
 * passed in are only read.
 */
#include "arrange/invariants.h"

#include <algorithm>
#include <set>

#include "arrange/arrange.h"
#include "generator/gates.h"
#include "generator/rhythm.h"
#include "library/catalog.h"
#include "rules/rules.h"

namespace tbx {

namespace {

bool backbeatRole(const std::string& key) { return key == "clap" || key == "snare" || key == "rim"; }

}  // namespace

bool backbeatCertain(const Ctx& ctx) {
    const Style& s = *ctx.style;
    const bool wp2 = wp2On(ctx);
    if (s.engine != "patterns") {
        // A presence of zero or more settles the answer here: at 80 the result is false even if
        // the per-loop table below says 100. A negative one falls through to that table.
        if (wp2 && s.wp2.has_backbeat && !s.wp2.backbeat_modes.empty() && s.wp2.backbeat_presence >= 0)
            return s.wp2.backbeat_presence >= 100;
        const auto it = s.role_presence_pct_per_loop.find("backbeat");
        return it != s.role_presence_pct_per_loop.end() && it->second >= 100;
    }
    if (wp2 && s.wp2.has_backbeat && !s.wp2.backbeat_parts.empty() && s.wp2.backbeat_presence >= 100) return true;
    std::set<std::string> carried;
    // Parts listed in backbeat_parts can't count as certain through their own presence in the loop
    // below, since the listing's presence, under 100 by now, governs them.
    if (wp2 && s.wp2.has_backbeat)
        for (const auto& [mode, id] : s.wp2.backbeat_parts) carried.insert(id);
    for (const Part& p : s.parts)
        if (backbeatRole(p.role) && p.presence >= 100 && p.excludes.empty() && carried.count(p.id) == 0 &&
            !p.patterns.empty())
            return true;
    return false;
}

std::vector<std::string> loopProblems(const Ctx& ctx, const Loop& loop) {
    std::vector<std::string> out;
    const std::string text = loop.toJson(2);
    Loop back;
    std::string why;
    // Comparing the two texts also catches values the reader accepts but alters, which a plain
    // success check would miss.
    if (!Loop::fromJson(text, back, &why))
        out.push_back("refused by the reader: " + why);
    else if (back.toJson(2) != text)
        out.push_back("reads back as another text");

    const int steps = loop.bars * loop.steps_per_bar;
    if (loop.tracks.size() > static_cast<size_t>(kMaxTracks)) out.push_back("more than 64 parts");
    std::set<std::string> ids;
    for (const Track& t : loop.tracks) {
        const std::string head = "part " + t.id + ": ";
        if (!ids.insert(t.id).second) out.push_back(head + "id used twice");
        if (t.notes.size() > static_cast<size_t>(kMaxNotes)) out.push_back(head + "more than 512 notes");
        // Stops at the first bad note, so a part adds at most one line here. With 2 bars of 16
        // steps, valid steps are 0 to 31.
        for (const Note& n : t.notes) {
            if (n.step < 0 || n.step >= steps) {
                out.push_back(head + "step " + std::to_string(n.step) + " outside the pattern");
                break;
            }
            if (n.vel < 1 || n.vel > 127) {
                out.push_back(head + "velocity " + std::to_string(n.vel));
                break;
            }
        }
        if (ctx.catalog != nullptr) {
            if (t.sample.empty() || ctx.catalog->byId(t.sample) < 0)
                out.push_back(head + "sound \"" + t.sample + "\" not in the catalog");
            if (!t.layer.empty() && ctx.catalog->byId(t.layer) < 0)
                out.push_back(head + "layer \"" + t.layer + "\" not in the catalog");
        }
    }
    const int version = wp2On(ctx) ? rulesVersionFor(ctx) : 3;
    if (loop.rules_version != version)
        out.push_back("rules version " + std::to_string(loop.rules_version) + ", the gates give " +
                      std::to_string(version));
    if (backbeatCertain(ctx) && mainBackbeat(loop) == nullptr) out.push_back("no backbeat part");
    return out;
}

std::vector<std::string> arrangedProblems(const Loop& loop, const Loop& arranged) {
    std::vector<std::string> out;
    if (arranged.bars34 != 0) out.push_back("arranged: bars34 is " + std::to_string(arranged.bars34));
    // Widened before multiplying, so a huge bar count can't overflow int.
    const long long total = static_cast<long long>(arranged.steps_per_bar) * arranged.bars;
    for (const Track& t : arranged.tracks) {
        const std::string head = "arranged part " + t.id + ": ";
        if (t.owns_b || !t.notes_b.empty() || !t.notes_a0.empty()) out.push_back(head + "has a part B");
        // Only steps are compared, so notes sharing a step pass in either order.
        if (!std::is_sorted(t.notes.begin(), t.notes.end(),
                            [](const Note& a, const Note& b) { return a.step < b.step; }))
            out.push_back(head + "notes out of order");
        for (const Note& n : t.notes)
            if (n.step < 0 || n.step >= total) {
                out.push_back(head + "step " + std::to_string(n.step) + " outside the arranged loop");
                break;
            }
        // 4 bars of 16 steps allow 6 * 64 = 384 notes. The floor of 1 keeps the limit at six when
        // the length is zero or negative.
        if (static_cast<long long>(t.notes.size()) > 6 * std::max(total, 1LL))
            out.push_back(head + std::to_string(t.notes.size()) + " notes");
    }
    if (arrange(loop, nullptr).toJson(-1) != arranged.toJson(-1)) out.push_back("arranged: a second arrangement differs");
    return out;
}

}  // namespace tbx
