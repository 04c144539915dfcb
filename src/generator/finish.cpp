/*
 * Runs the finishing passes over a loop in a fixed order, editing it in place, and carries out the
 * clap passes itself. The clap passes go first because later ones pan and nudge whatever tracks
 * and notes exist by then. The ghost clap draws from a random stream made from the loop's key and
 * a salt, so the order of its draws is part of the result.
 */
#include "generator/finish.h"

#include <algorithm>
#include <vector>

#include "generator/finish_steps.h"
#include "generator/generate.h"
#include "library/catalog.h"
#include "rules/style.h"

namespace tbx {

namespace finishing {

namespace {

constexpr uint64_t kGhostClapSalt = 0x3DEECE8305D987A1ull;
constexpr int kMaxTracksForGhostClap = 14;

bool hasNoteAt(const std::vector<Note>& notes, int step) {
    return std::any_of(notes.begin(), notes.end(), [step](const Note& n) { return n.step == step; });
}

}  // namespace

void onKickClaps(Loop& loop) {
    const int bar = barLength(loop);
    const int beat = beatLength(loop);
    for (Track& clap : loop.tracks) {
        // The mark in the rhythm keeps a second run from rewriting the part; a locked clap keeps
        // its notes.
        if (clap.role != Role::Clap || clap.lock_midi || clap.group != "Clap_4x4_EDM" || carries(clap.rhythm, "+onkick"))
            continue;
        clap.notes.clear();
        for (int b = 0; b < loop.bars; ++b) {
            clap.notes.push_back(passNote(b * bar, 112, false));
            for (int k = beat; k < bar; k += beat) clap.notes.push_back(passNote(b * bar + k, 104, false));
        }
        clap.rhythm += "+onkick";
        // The clap now plays every kick, so the snare gives up its backbeat.
        for (Track& snare : loop.tracks) {
            if (snare.role != Role::Snare || snare.lock_midi) continue;
            // With a bar of 16 and a beat of 4, steps 4 and 12 leave remainder 4 modulo 8 and go,
            // while 0 and 8 stay.
            std::erase_if(snare.notes, [&](const Note& n) { return (n.step % bar) % (2 * beat) == beat; });
        }
    }
}

bool ghostClapAllowed(const Ctx& ctx, const Loop& loop) {
    // The negated comparison refuses a NaN percentage as well as zero and below.
    if (ctx.style == nullptr || !(ctx.style->clap_ghost_pct > 0)) return false;
    if (ctx.catalog == nullptr || ctx.catalog->groupSize("Clap_Trap_Short") == 0) return false;
    if (loop.tracks.empty() || loop.tracks.size() > kMaxTracksForGhostClap) return false;
    bool backbeat = false;
    for (const Track& t : loop.tracks) {
        // An existing clap fill, such as the ghost part of an earlier run, rules out another.
        if (t.role == Role::ClapFill) return false;
        if (t.role == Role::Clap || t.role == Role::Snare) backbeat = true;
    }
    return backbeat;
}

void writeGhostClaps(const Loop& loop, Track& ghost, Rng& r) {
    const int bar = barLength(loop);
    const int beat = beatLength(loop);
    std::vector<int> taken;
    for (const Track& t : loop.tracks) {
        if (t.role != Role::Kick && t.role != Role::Clap && t.role != Role::Snare) continue;
        for (const Note& n : t.notes) taken.push_back(n.step);
    }
    std::sort(taken.begin(), taken.end());

    ghost.notes.clear();
    std::vector<int> candidates;
    for (int j = 0; j < loop.bars; ++j) {
        candidates.clear();
        for (int a = 1; a < bar; ++a) {
            if (a % beat == 0) continue;
            const int s = j * bar + a;
            if (!std::binary_search(taken.begin(), taken.end(), s)) candidates.push_back(s);
        }
        // The count is drawn even for a bar without room, so every bar moves
        // the stream the same way.
        uint64_t count = r.next() % 2 + 1;
        // A bar without room gets a count of 0, so the modulo below cannot divide by zero.
        count = std::min<uint64_t>(count, candidates.size());
        for (uint64_t c = 0; c < count; ++c) {
            const int s = candidates[r.next() % candidates.size()];
            // Steps are picked with replacement: one drawn twice is kept once, so a bar may end
            // with one hit instead of two.
            if (hasNoteAt(ghost.notes, s)) continue;
            ghost.notes.push_back(passNote(s, 56 + static_cast<int>(r.next() % 14), true));
        }
    }
    std::stable_sort(ghost.notes.begin(), ghost.notes.end(),
                     [](const Note& a, const Note& b) { return a.step < b.step; });
    ghost.rhythm = "trap_short_ghost";
}

void ghostClapPart(const Ctx& ctx, Loop& loop) {
    if (!ghostClapAllowed(ctx, loop)) return;
    Rng r = Rng::salted(loop.key(), kGhostClapSalt);
    if (!r.chance(ctx.style->clap_ghost_pct)) return;
    bool midSweetUsed = false;
    Track ghost;
    if (!newTrack(ctx, loop, "clap_ghost", Role::ClapFill, midSweetUsed, ghost, "")) return;
    writeGhostClaps(loop, ghost, r);
    if (!ghost.notes.empty()) loop.tracks.push_back(std::move(ghost));
}

}  // namespace finishing

void clapRoles(const Ctx& ctx, Loop& loop) {
    // The on-kick rewrite comes first because the ghost part avoids the steps that claps and
    // snares hold afterwards.
    finishing::onKickClaps(loop);
    finishing::ghostClapPart(ctx, loop);
}

void finish(const Ctx& ctx, Loop& loop) {
    using namespace finishing;
    clapRoles(ctx, loop);
    if (loop.rules_version <= 3) shakerRoles(ctx, loop);
    panParts(loop);
    // Clashing hats go before the shaker is thinned, because thinning counts closed-hat notes: 25
    // with 2 removed is 23, below its limit of 24.
    openHatsWin(loop);
    thinBusyShaker(ctx, loop);
    if (loop.rules_version >= 2) {
        accentCurve(ctx, loop);
        ghostNotes(ctx, loop);
    }
    humanize(loop, "");
    tailWarnings(ctx, loop);
}

}  // namespace tbx
