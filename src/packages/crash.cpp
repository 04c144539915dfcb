// Crash phrases (wp3). A crash part carries a small bit set, its phrase code,
// drawn once when the part is made; everything that later places or thins
// crashes reads the code instead of drawing again:
//   1  a crash at the start of every four-bar phrase
//   8  the style allows two-bar crashes
//   4  a two-bar crash (loops of two or three bars)
//   2  a second crash two bars into every four-bar phrase
#include "packages/crash.h"

#include <algorithm>

#include "generator/gates.h"
#include "generator/rng.h"
#include "model/loop.h"
#include "packages/snare_roll.h"
#include "rules/rules.h"

namespace tbx {

namespace {

constexpr int kPhrase4 = 1;
constexpr int kSecond = 2;
constexpr int kPhrase2 = 4;
constexpr int kWhitelist = 8;

// The style's crash chances; a style without wp3 data has none.
const Wp3Style& wp3Of(const Ctx& ctx) {
    static const Wp3Style kNone;
    return ctx.style != nullptr && ctx.style->wp3.present ? ctx.style->wp3 : kNone;
}

}  // namespace

// --- generation: the phrase code and the live kit ---

int wp3DrawPhrase(const Ctx& ctx, uint64_t seed, const std::string& name) {
    const Wp3Style& w = wp3Of(ctx);
    Rng rng = Rng::sub(seed, "wp3:crash:" + name);
    const double u1 = 100.0 * rng.uniform();
    int code = u1 < p27CrashP4(ctx, w.p4) ? kPhrase4 : 0;
    if (!w.whitelist) return code;
    code += kWhitelist;
    // One draw decides both the four-bar and the two-bar crash, so a style
    // whose two chances are equal gets both or neither.
    if (u1 < w.p2) code += kPhrase2;
    const double u2 = 100.0 * rng.uniform();
    const double threshold = (code & kPhrase4) != 0 ? w.second : w.p2;
    if (u2 < threshold) code |= kSecond;
    return code;
}

bool wp3LiveKit(const Ctx& ctx) {
    return wp2On(ctx) && ctx.rules->wp3.loaded && ctx.style->wp3.present && ctx.style->wp3.hat_choke;
}

double wp3CrashPresence(const Ctx& ctx) {
    const Wp3Style& w = wp3Of(ctx);
    const double p = p27CrashP4(ctx, w.p4);
    return w.whitelist ? p + (100.0 - p) * w.p2 / 100.0 : p;
}

// --- arrangement: phrase accents and the crash budget ---

namespace {

// The crash part whose phrase code speaks for the loop: the first crash part
// that has one.
const Track* phraseCrash(const Loop& loop) {
    for (const Track& t : loop.tracks)
        if (t.role == Role::Crash && t.phrase >= 0) return &t;
    return nullptr;
}

bool hasStep(const std::vector<Note>& notes, long long step) {
    return std::any_of(notes.begin(), notes.end(), [step](const Note& n) { return n.step == step; });
}

}  // namespace

void wp3PlaceAccents(Loop& loop) {
    Track* crash = nullptr;
    for (Track& t : loop.tracks)
        if (t.role == Role::Crash && t.phrase >= 0) {
            crash = &t;
            break;
        }
    if (crash == nullptr) return;
    const int code = crash->phrase;
    const long long spb = std::max(loop.steps_per_bar, 1);
    const long long bars = static_cast<long long>(loop.steps_per_bar) * loop.bars / spb;

    std::vector<long long> accents;
    if (bars < 4) {
        if (bars >= 2 && (code & kPhrase2) != 0 && (code & kWhitelist) != 0) accents.push_back(0);
    } else {
        for (long long k = 0; 4 * (k + 1) <= bars; ++k) {
            const long long start = 4 * k * spb;
            if ((code & kPhrase4) != 0) accents.push_back(start);
            if ((code & kSecond) != 0 && (code & kWhitelist) != 0) accents.push_back(start + 2 * spb);
        }
    }
    for (long long step : accents) {
        if (hasStep(crash->notes, step)) continue;
        Note n = plainHit(static_cast<int32_t>(step), p27AccentVel(loop, static_cast<int>(step)));
        n.mark = 1;
        crash->notes.push_back(n);
    }
    sortNotes(crash->notes);
}

void wp3MarkNewCrash(const std::vector<std::vector<Note>>& before, Loop& loop, uint8_t mark) {
    const size_t n = std::min(loop.tracks.size(), before.size());
    std::vector<Note> was;
    for (size_t i = 0; i < n; ++i) {
        Track& t = loop.tracks[i];
        if (t.role != Role::Crash) continue;
        // The notes before the step, by step, to look each note up once.
        was = before[i];
        sortNotes(was);
        for (Note& note : t.notes) {
            if (note.mark != 0) continue;
            const auto lo = std::lower_bound(was.begin(), was.end(), note.step,
                                             [](const Note& a, int32_t s) { return a.step < s; });
            bool old = false;
            for (auto it = lo; it != was.end() && it->step == note.step && !old; ++it)
                old = it->nudge_ms == note.nudge_ms;
            if (!old) note.mark = mark;
        }
    }
}

void wp3CrashBudget(Loop& loop) {
    const Track* coded = phraseCrash(loop);
    const bool wl = coded != nullptr && (coded->phrase & kWhitelist) != 0;
    const long long spb = std::max(loop.steps_per_bar, 1);
    const long long total = static_cast<long long>(loop.steps_per_bar) * loop.bars;
    const long long bars = total / spb;
    if (bars <= 0) return;

    // Window length in bars, the bar offsets a fill crash may take within it
    // (bit b for offset b) and how many crashes a window may hold.
    long long window = 1;
    unsigned allowed = 0;
    long long budget = 0;
    if (bars >= 4) {
        window = 4;
        allowed = wl ? 0b101u : 0b1u;
        budget = wl ? 2 : 1;
    } else if (bars >= 2) {
        window = bars;
        allowed = wl ? 0b1u : 0u;
        budget = wl ? 1 : 0;
    }
    const long long span = window * spb;
    // Window of a step, or -1 outside every window (before the loop, past its
    // end, or in the part of a bar the windows leave out).
    const auto windowOf = [&](long long step) -> long long {
        if (step < 0 || step >= total) return -1;
        const long long w = step / span;
        return w * window < bars ? w : -1;
    };

    struct Fill {
        long long step;
        size_t track;
        size_t note;
    };
    std::vector<long long> held;  // steps of crashes the fills did not write
    std::vector<Fill> fills;
    for (size_t ti = 0; ti < loop.tracks.size(); ++ti) {
        const Track& t = loop.tracks[ti];
        if (t.role != Role::Crash) continue;
        for (size_t ni = 0; ni < t.notes.size(); ++ni) {
            const long long s = t.notes[ni].step;
            if (windowOf(s) < 0) continue;
            if (t.notes[ni].mark == 2)
                fills.push_back({s, ti, ni});
            else
                held.push_back(s);
        }
    }
    if (fills.empty()) return;
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    // Part order, then note order, within a step.
    std::stable_sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.step < b.step; });

    std::vector<std::vector<char>> gone(loop.tracks.size());
    long long current = -1;
    long long count = 0;
    std::vector<long long> taken;  // fill crashes kept in the current window
    for (const Fill& f : fills) {
        const long long w = windowOf(f.step);
        const long long start = w * span;
        if (w != current) {
            current = w;
            const long long end = std::min(start + span, total);
            count = std::lower_bound(held.begin(), held.end(), end) - std::lower_bound(held.begin(), held.end(), start);
            taken.clear();
        }
        const long long offset = f.step - start;
        const bool onBar = offset % spb == 0 && offset / spb < 32 && ((allowed >> (offset / spb)) & 1u) != 0;
        const bool free = !std::binary_search(held.begin(), held.end(), f.step) &&
                          std::find(taken.begin(), taken.end(), f.step) == taken.end();
        if (onBar && free && count < budget) {
            taken.push_back(f.step);
            ++count;
            continue;
        }
        std::vector<char>& g = gone[f.track];
        if (g.empty()) g.assign(loop.tracks[f.track].notes.size(), 0);
        g[f.note] = 1;
    }
    for (size_t ti = 0; ti < loop.tracks.size(); ++ti) {
        if (gone[ti].empty()) continue;
        std::vector<Note>& notes = loop.tracks[ti].notes;
        size_t out = 0;
        for (size_t ni = 0; ni < notes.size(); ++ni)
            if (!gone[ti][ni]) notes[out++] = notes[ni];
        notes.resize(out);
    }
}

}  // namespace tbx
