// The song form. The sections, the order of the figures within a section and
// every stream name decide what a saved loop sounds like in song mode: they
// must not move.

#include "arrange/song.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "generator/rng.h"
#include "packages/crash.h"
#include "packages/linked.h"
#include "packages/snare_roll.h"
#include "packages/validate.h"
#include "rules/rules.h"

namespace tbx {

namespace {

enum Section { kIntro, kGroove, kBreak, kBuild, kDrop, kSectionCount };

struct FormRow {
    const char* name;
    int bars;
};

constexpr FormRow kForm[kSectionCount] = {{"Intro", 8}, {"Groove", 16}, {"Break", 8}, {"Build", 4}, {"Drop", 16}};
constexpr int kSongBars = 52;
constexpr int kLongestSection = 16;
// Above this many steps the song is not built and the loop plays as it is.
constexpr long long kSongStepLimit = 2048;

constexpr FillSpot kEndSpot[kSectionCount] = {FillSpot::IntroEnd, FillSpot::GrooveEnd, FillSpot::BreakEnd,
                                              FillSpot::Loop, FillSpot::Loop};

const Style* styleOf(const Loop& loop) {
    const Rules& base = Rules::embedded();
    return (base.library3_rules ? *base.library3_rules : base).style(loop.genre);
}

// The parts a section leaves out of bar b of its B bars.
bool silentIn(Section section, Role r, int b, int bars) {
    switch (section) {
        case kIntro: return r != Role::Kick && r != Role::ClosedHat && r != Role::Shaker && r != Role::PercLow;
        case kBreak:
            return r == Role::Kick || r == Role::PercLow || r == Role::Tom || (r == Role::OpenHat && b >= bars - 2);
        case kBuild:
            return r == Role::Clap || r == Role::Snare || r == Role::Rim || r == Role::Crash ||
                   (r == Role::Kick && b == bars - 1);
        default: return false;
    }
}

bool hasStep(const Track& t, int step) {
    return std::any_of(t.notes.begin(), t.notes.end(), [step](const Note& n) { return n.step == step; });
}

// The first track of the first role in `roles` that has one, optionally only
// among tracks whose rhythm is not locked; -1 when there is none.
int firstOf(const Loop& loop, std::initializer_list<Role> roles, bool unlockedOnly) {
    for (Role r : roles)
        for (size_t i = 0; i < loop.tracks.size(); ++i) {
            const Track& t = loop.tracks[i];
            if (t.role == r && !(unlockedOnly && t.lock_midi)) return static_cast<int>(i);
        }
    return -1;
}

bool drifts(Role r) {
    switch (r) {
        case Role::ClosedHat:
        case Role::OpenHat:
        case Role::Shaker:
        case Role::Ride:
        case Role::Crash:
        case Role::PercMid:
        case Role::PercHigh:
        case Role::Tom: return true;
        default: return false;
    }
}

class SongBuilder {
public:
    explicit SongBuilder(const Loop& source)
        : L(source),
          song(source),
          spb(std::max(source.steps_per_bar, 1)),
          beat(std::max(source.beat_steps, 1)),
          loopBars(std::max(source.bars, 1)),
          v(source.rules_version),
          wp3(source.rules_version >= 5),
          energy(std::clamp(source.energy, 0, 100)),
          key(source.key()),
          style(styleOf(source)) {}

    Loop build() {
        for (Track& t : song.tracks) t.notes.clear();
        song.bars = kSongBars;
        bucketSourceBars();
        reserveCopies();
        int first = 0;
        for (int s = 0; s < kSectionCount; ++s) {
            const Section section = static_cast<Section>(s);
            const int bars = kForm[s].bars;
            copyBars(section, first, bars);
            if (section == kBuild) riser(first, bars);
            if (section == kGroove || section == kDrop) phrasePoints(section, first, bars);
            if (v >= 2 && (section == kIntro || section == kGroove || section == kBreak)) {
                Rng stream = Rng::sub(key, std::string("song:fill:") + kForm[s].name);
                Fill kind;
                if (chooseFill(song, style, kEndSpot[s], energy, stream, kind))
                    songFill(kind, (first + bars - 1) * spb, stream);
            }
            if (section == kDrop) dropCrash(first);
            first += bars;
        }
        if (wp3) phraseAccents();
        if (song.mutate > 0) drift();
        for (Track& t : song.tracks) sortNotes(t.notes);
        if (v >= 4) {
            std::map<std::string, std::vector<Note>> source;
            for (const Track& t : L.tracks) source.emplace(t.id, t.notes);
            const long long period = static_cast<long long>(L.steps_per_bar) * L.bars;
            wp2Validate(song, source, static_cast<int>(std::clamp<long long>(period, 0, INT_MAX)));
        }
        if (wp3) wp3CrashBudget(song);
        if (v >= 6) wp5Relink(song);
        return std::move(song);
    }

private:
    // Each part's notes by the source bar they stand in; a section copies
    // from its first bar on, so no more bars than its longest section are
    // ever read.
    void bucketSourceBars() {
        const int usable = std::min(loopBars, kLongestSection);
        sourceBars.assign(L.tracks.size(), std::vector<std::vector<const Note*>>(static_cast<size_t>(usable)));
        for (size_t i = 0; i < L.tracks.size(); ++i)
            for (const Note& n : L.tracks[i].notes) {
                // A hit before the first step belongs to no bar.
                if (n.step < 0) continue;
                const int bar = n.step / spb;
                if (bar >= usable) continue;
                if (wp3 && L.tracks[i].role == Role::Crash && n.mark != 0) continue;  // placed anew below
                sourceBars[i][static_cast<size_t>(bar)].push_back(&n);
            }
    }

    // A song holds up to 52 copies of every bar: room for them at once, and
    // a little for the figures, instead of growing each list many times.
    void reserveCopies() {
        for (size_t i = 0; i < L.tracks.size(); ++i) {
            size_t n = 0;
            for (int s = 0; s < kSectionCount; ++s)
                for (int b = 0; b < kForm[s].bars; ++b) {
                    const size_t src = static_cast<size_t>(b % loopBars);
                    const bool silent = silentIn(static_cast<Section>(s), L.tracks[i].role, b, kForm[s].bars);
                    if (src < sourceBars[i].size() && !silent) n += sourceBars[i][src].size();
                }
            song.tracks[i].notes.reserve(n + 64);
        }
    }

    void copyBars(Section section, int first, int count) {
        for (int b = 0; b < count; ++b) {
            const size_t src = static_cast<size_t>(b % loopBars);
            const int offset = (first + b) * spb;
            for (size_t i = 0; i < L.tracks.size(); ++i) {
                const Role r = L.tracks[i].role;
                if (silentIn(section, r, b, count) || src >= sourceBars[i].size()) continue;
                std::vector<Note>& out = song.tracks[i].notes;
                for (const Note* n : sourceBars[i][src]) {
                    Note c = *n;
                    c.step = n->step % spb + offset;
                    // The intro fades in over its first four bars; the kick
                    // keeps the floor.
                    if (section == kIntro && b < 4 && r != Role::Kick) c.vel = std::max(c.vel * 3 / 4, 1);
                    out.push_back(c);
                }
            }
        }
    }

    // Quarters, then eighths, then sixteenths, rising over the build.
    void riser(int first, int count) {
        const int target = firstOf(song, {Role::Snare, Role::Clap, Role::Rim}, false);
        if (target < 0) return;
        std::vector<Note>& out = song.tracks[static_cast<size_t>(target)].notes;
        for (int j = 0; j < count; ++j) {
            const int stride = j == 0 ? beat : j == 1 ? std::max(beat / 2, 1) : 1;
            for (int o = 0; o < spb; o += stride) {
                const int vel = static_cast<int>((j * spb + o) * 62.0 / (count * spb)) + 58;
                out.push_back(plainHit((first + j) * spb + o, vel, (o & 1) != 0));
            }
        }
    }

    void phrasePoints(Section section, int first, int count) {
        const int roll = firstOf(song, {Role::Snare, Role::Clap, Role::Rim}, true);
        const int pickup = firstOf(song, {Role::Tom, Role::PercLow, Role::PercMid, Role::PercHigh}, true);
        for (int b = 3; b < count; b += 4) {
            const int base = (first + b) * spb;
            if (b % 8 == 7 && roll >= 0) {
                if (v < 2) {
                    legacyRoll(song.tracks[static_cast<size_t>(roll)], base);
                    continue;
                }
                // The section's last bar is left to its own end fill.
                if (b == count - 1 && section != kDrop) continue;
                Rng stream = Rng::sub(key, "song:fill:" + std::to_string(first + b));
                Fill kind;
                if (chooseFill(song, style, FillSpot::Phrase, energy, stream, kind)) songFill(kind, base, stream);
                continue;
            }
            if (pickup < 0) continue;
            Track& p = song.tracks[static_cast<size_t>(pickup)];
            for (const auto& [at, vel] : {std::pair{base + spb - 3, 80}, std::pair{base + spb - 1, 96}})
                if (!hasStep(p, at)) p.notes.push_back(plainHit(at, vel, true));
        }
    }

    // The oldest songs: a beat-long roll into the next phrase.
    void legacyRoll(Track& t, int base) {
        const int divisor = std::max(L.beat_steps, 2) - 1;
        for (int o = 0; o < beat; ++o) {
            const int step = base + spb - beat + o;
            const int vel = (o * 48) / divisor + 64;
            const auto it =
                std::find_if(t.notes.begin(), t.notes.end(), [step](const Note& n) { return n.step == step; });
            if (it != t.notes.end())
                it->vel = std::max(it->vel, vel);
            else
                t.notes.push_back(plainHit(step, vel, (step & 1) != 0));
        }
    }

    // A fill of the song; from wp3 on the crashes it adds are fill crashes,
    // which the crash budget may thin.
    void songFill(Fill kind, int start, Rng& stream) {
        std::vector<std::vector<Note>> before;
        if (wp3) {
            // Only crash parts are compared; the other lists stay empty.
            before.resize(song.tracks.size());
            for (size_t i = 0; i < song.tracks.size(); ++i)
                if (song.tracks[i].role == Role::Crash) before[i] = song.tracks[i].notes;
        }
        applyFill(song, kind, start, energy, stream);
        if (wp3) wp3MarkNewCrash(before, song, 2);
    }

    void dropCrash(int first) {
        const int step = first * spb;
        for (Track& t : song.tracks) {
            if (t.role != Role::Crash) continue;
            Note n = plainHit(step, p27DropCrashVel(L, step));
            n.mark = wp3 ? 2 : 0;
            t.notes.push_back(n);
        }
    }

    // Whether the user turned off the arranged loop's accent on `step`: the
    // song's accents on the same place of every phrase stay off with it, in
    // every rules version (the loop view honours the edit in all of them, so
    // the song must not bring the crash back).
    bool accentTurnedOff(const Track& k, int step) const {
        const long long steps = static_cast<long long>(L.steps_per_bar) * L.bars;
        if (step < 0 || step >= steps) return false;
        for (const FillEdit& e : L.fill_edits)
            if (e.step == step && e.track == k.id) return e.off;
        return false;
    }

    void accentOn(Track& k, int step) {
        for (const Note& n : k.notes)
            if (n.step == step && n.mark != 2) return;
        Note n = plainHit(step, p27AccentVel(L, step));
        n.mark = 1;
        k.notes.push_back(n);
    }

    void phraseAccents() {
        Track* k = nullptr;
        for (Track& t : song.tracks)
            if (t.role == Role::Crash && t.phrase >= 0) {
                k = &t;
                break;
            }
        if (k == nullptr) return;
        const bool starts = (k->phrase & 1) != 0;
        const bool seconds = (k->phrase & 8) != 0 && (k->phrase & 2) != 0;
        const bool startsOff = starts && accentTurnedOff(*k, 0);
        const bool secondsOff = seconds && accentTurnedOff(*k, 2 * spb);
        int first = 0;
        for (int s = 0; s < kSectionCount; ++s) {
            const int count = kForm[s].bars;
            if (s != kIntro && s != kBuild && count > 3)
                for (int b = 0; b + 4 <= count; b += 4) {
                    if (starts && !startsOff) accentOn(*k, (first + b) * spb);
                    if (seconds && !secondsOff) accentOn(*k, (first + b + 2) * spb);
                }
            first += count;
        }
    }

    // The top parts change a little more with every eight-bar phrase; the
    // first phrase and the notes on a beat never change.
    void drift() {
        const int m = std::min(song.mutate, 100);
        const double pDrop = m / 100.0 * 0.06;
        const double pAdd = m / 100.0 * 0.03;
        const int p8 = 8 * spb;
        const long long total = static_cast<long long>(kSongBars) * song.steps_per_bar;
        std::vector<char> had, kept;
        for (Track& t : song.tracks) {
            if (!drifts(t.role) || t.lock_midi) continue;
            const int w = std::clamp(t.variation, 0, 100);
            const uint64_t mutatePrefix = fnvExtend(fnvExtend(kFnvBasis, t.id), ":song:mutate:");
            const uint64_t addPrefix = fnvExtend(fnvExtend(kFnvBasis, t.id), ":song:add:");
            had.assign(static_cast<size_t>(std::max(total, 0LL)), 0);
            kept.assign(had.size(), 0);
            const auto inSong = [&](long long s) { return s >= 0 && s < total; };

            std::vector<Note> out;
            out.reserve(t.notes.size() + 16);
            for (const Note& n : t.notes) {
                if (inSong(n.step)) had[static_cast<size_t>(n.step)] = 1;
                const int phrase = n.step / p8;
                bool keep = phrase == 0 || n.step % beat == 0;
                if (!keep) {
                    const double p = std::min(1.0, phrase * pDrop * w / 50);
                    uint64_t h = fnvExtend(fnvExtendDecimal(mutatePrefix, phrase), ":");
                    h = fnvExtendDecimal(h, n.step % p8);
                    keep = Rng::salted(key, h).uniform() >= p;
                }
                if (!keep) continue;
                out.push_back(n);
                if (inSong(n.step)) kept[static_cast<size_t>(n.step)] = 1;
            }
            const size_t keptCount = out.size();
            for (long long s = static_cast<long long>(p8) + 1; s < total; s += 2) {
                if (kept[static_cast<size_t>(s)] || !had[static_cast<size_t>(s - 1)]) continue;
                const long long phrase = s / p8;
                const double p = std::min(0.5, phrase * pAdd * w / 50);
                if (Rng::salted(key, fnvExtendDecimal(addPrefix, s)).uniform() < p)
                    out.push_back(plainHit(static_cast<int32_t>(s), 50, true));
            }
            if (out.size() != keptCount || keptCount != t.notes.size()) {
                sortNotes(out);
                t.notes = std::move(out);
            }
        }
    }

    const Loop& L;
    Loop song;
    const int spb;
    const int beat;
    const int loopBars;
    const int v;
    const bool wp3;
    const int energy;
    const uint64_t key;
    const Style* style;
    std::vector<std::vector<std::vector<const Note*>>> sourceBars;  // per track, per source bar
};

}  // namespace

std::vector<SongSection> songSections(const Loop&) {
    std::vector<SongSection> out;
    out.reserve(kSectionCount);
    for (const FormRow& row : kForm) out.push_back({row.name, row.bars});
    return out;
}

Loop songFrom(const Loop& arranged) {
    if (static_cast<long long>(kSongBars) * std::max(arranged.steps_per_bar, 1) > kSongStepLimit) return arranged;
    return SongBuilder(arranged).build();
}

}  // namespace tbx
