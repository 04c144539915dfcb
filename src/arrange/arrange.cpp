// The arrangement: the edited loop's short patterns and settings become the
// loop that is heard. Pass order and streams decide what a saved loop sounds
// like; they must not move.

#include "arrange/arrange.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>
#include <utility>

#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "arrange/fill_write.h"
#include "arrange/shaping.h"
#include "arrange/song.h"
#include "generator/rng.h"
#include "packages/crash.h"
#include "packages/linked.h"
#include "packages/validate.h"
#include "rules/rules.h"

namespace tbx {

// ------------------------------------------------------------------ cells

void ArrangeInfo::clear() {
    cells_.clear();
    first_.clear();
}

void ArrangeInfo::add(FillCell cell) {
    first_[cell.track].emplace(cell.step, cells_.size());
    cells_.push_back(std::move(cell));
}

void ArrangeInfo::setCells(std::vector<FillCell> cells) {
    clear();
    cells_.reserve(cells.size());
    for (FillCell& c : cells) add(std::move(c));
}

const FillCell* ArrangeInfo::find(const std::string& track, int step) const {
    const auto t = first_.find(track);
    if (t == first_.end()) return nullptr;
    const auto s = t->second.find(step);
    return s == t->second.end() ? nullptr : &cells_[s->second];
}

FillEditIndex::FillEditIndex(const Loop& loop) {
    for (const FillEdit& e : loop.fill_edits) first_[e.track].emplace(e.step, e);
}

const FillEdit* FillEditIndex::find(const std::string& track, int step) const {
    const auto t = first_.find(track);
    if (t == first_.end()) return nullptr;
    const auto s = t->second.find(step);
    return s == t->second.end() ? nullptr : &s->second;
}

const FillEdit* fillEditAt(const Loop& loop, const std::string& track, int step) {
    for (const FillEdit& e : loop.fill_edits)
        if (e.step == step && e.track == track) return &e;
    return nullptr;
}

namespace {

using Snapshot = std::vector<std::vector<Note>>;

bool sameNote(const Note& a, const Note& b) {
    return a.step == b.step && a.vel == b.vel && a.swing == b.swing && a.nudge_ms == b.nudge_ms &&
           a.prob == b.prob && a.ratchet == b.ratchet && a.pitch == b.pitch;
}

double stepMsOf(const Loop& loop) { return loop.bpm > 0 ? 60000.0 / static_cast<double>(loop.bpm) * 0.25 : 0.0; }

// The ratchet hits that follow a surviving note of ratchet r >= 2, while
// the list holds fewer than `limit` notes.
void appendRatchet(std::vector<Note>& out, const Note& n, int ratchet, double stepMs,
                   size_t limit = std::numeric_limits<size_t>::max()) {
    const int count = std::min(ratchet, 4);
    for (int k = 1; k < count && out.size() < limit; ++k) {
        // Copied whole, then changed where it lies: a note put together on
        // the stack field by field and then copied stalls on every copy.
        out.push_back(n);
        Note& h = out.back();
        h.vel = std::max(1, n.vel * (2 * count - k) / (2 * count));
        h.nudge_ms = static_cast<float>(static_cast<double>(n.nudge_ms) + k * stepMs / count);
        h.prob = 100;
        h.ratchet = 1;
    }
}

// A note with chance 99 or less sounds when its own stream, named
// id + purpose + its step, says so. `prefix` is the hash of id + purpose.
bool survives(uint64_t key, uint64_t prefix, const Note& n, int prob) {
    if (prob > 99) return true;
    Rng r = Rng::salted(key, fnvExtendDecimal(prefix, n.step));
    return static_cast<long long>(r.next() % 100) < std::max(prob, 0);
}

uint64_t namePrefix(const std::string& id, std::string_view purpose) {
    return fnvExtend(fnvExtend(kFnvBasis, id), purpose);
}

const Style* styleOf(const Loop& loop) {
    const Rules& base = Rules::embedded();
    return (base.library3_rules ? *base.library3_rules : base).style(loop.genre);
}

constexpr uint64_t kLoopEndSalt = 0x55E36F32F5F59FF8ull;
constexpr uint64_t kLegacyLoopEndSalt = 0xA7340C9EE23121F1ull;

// The fill at the end of the loop, chosen by the arrangement.
void loopEndFill(const Loop& loop, Loop& r, const Snapshot& preFill) {
    const int v = loop.rules_version;
    if (loop.fill != "none") return;
    const int spb = std::max(loop.steps_per_bar, 1);
    const int total = r.steps_per_bar * r.bars;
    const int bars = total / spb;
    const int energy = std::clamp(loop.energy, 0, 100);
    const Style* style = styleOf(loop);
    const uint64_t key = loop.key();
    Fill kind;
    if (v >= 3) {
        if (barFill(loop, bars - 1) != nullptr || loop.song_mode) return;
        Rng s = Rng::salted(key, kLoopEndSalt);
        if (bars < 4 && !loop.last_bar_fill) {
            const double p = style != nullptr ? style->fill_p2bar * 100.0 : 20.0;
            if (!(s.uniform() * 100.0 < p)) return;
        }
        if (!chooseFill(r, style, FillSpot::Loop, energy, s, kind)) return;
        FillSize size = FillSize::Subtle;
        if (bars >= 4) size = chooseFillSize(style, s);
        if (loop.last_bar_fill) size = s.uniform() * 100.0 < 60.0 ? FillSize::Medium : FillSize::Strong;
        applyFillV3(r, kind, total - spb, size, s, false);
        if (v >= 5) wp3MarkNewCrash(preFill, r, 2);
        return;
    }
    if (!loop.last_bar_fill) return;
    if (v == 2) {
        Rng s = Rng::salted(key, kLegacyLoopEndSalt);
        if (chooseFill(r, style, FillSpot::Loop, energy, s, kind)) applyFill(r, kind, total - spb, energy, s);
        return;
    }
    // The oldest loops: a fixed roll on the backbeat over the last beat.
    Track* roll = nullptr;
    for (const Role role : {Role::Snare, Role::Clap, Role::Rim}) {
        for (Track& t : r.tracks)
            if (t.role == role && !t.mute) {
                roll = &t;
                break;
            }
        if (roll != nullptr) break;
    }
    if (roll == nullptr) return;
    const int beat = std::max(loop.beat_steps, 1);
    const int divisor = std::max(loop.beat_steps, 2) - 1;
    for (int i = 0; i < beat; ++i) {
        const int s = total - beat + i;
        // A beat longer than the whole loop reaches back before its first
        // step, where a hit would never sound.
        if (s < 0) continue;
        const int vel = 62 + (48 * i) / divisor;
        auto it = std::find_if(roll->notes.begin(), roll->notes.end(), [s](const Note& n) { return n.step == s; });
        if (it != roll->notes.end())
            it->vel = std::max(it->vel, vel);
        else
            roll->notes.push_back(plainHit(s, vel, (s & 1) != 0));
    }
    sortNotes(roll->notes);
}

// The fills the user chose per bar.
void userBarFills(const Loop& loop, Loop& r) {
    const int spb = std::max(loop.steps_per_bar, 1);
    const int total = r.steps_per_bar * r.bars;
    const int bars = total / spb;
    const int energy = std::clamp(loop.energy, 0, 100);
    const uint64_t key = loop.key();
    for (const BarFill& bf : loop.bar_fills) {
        Fill kind;
        if (!fillFromKey(bf.type, kind)) continue;
        if (bf.bar < 0 || static_cast<long long>(bf.bar + 1) * spb > total) continue;
        const std::string bar = std::to_string(bf.bar);
        if (bf.seed != 0) {
            Rng s = fillTakeStream(loop, bf.bar, bf.seed);
            const FillSize size = drawTakeSize(s, bf.bar, bars);
            applyFillV3(r, kind, bf.bar * spb, size, s, true);
        } else {
            Rng s = Rng::sub(key, "arr:fill:bar:" + bar);
            applyFill(r, kind, bf.bar * spb, energy, s);
        }
    }
}

}  // namespace

Rng fillTakeStream(const Loop& loop, int bar, uint32_t seed) {
    return Rng::sub(loop.key() ^ (static_cast<uint64_t>(seed) << 20), "arr:fill:take:" + std::to_string(bar));
}

FillSize drawTakeSize(Rng& s, int bar, int bars) {
    const double u = s.uniform();
    if (bar == bars - 1)
        return u * 100.0 < 55.0 ? FillSize::Medium : (s.uniform() * 100.0 < 50.0 ? FillSize::Strong : FillSize::Subtle);
    return u * 100.0 >= 70.0 ? FillSize::Medium : FillSize::Subtle;
}

// ------------------------------------------------------------------ cells of a pass

namespace {

// A note of one of the three lists of a track.
struct NoteRef {
    int list;  // 0 base, 1 before, 2 after
    const Note* note;
};

struct Span {
    const NoteRef* b = nullptr;
    const NoteRef* e = nullptr;
    bool empty() const { return b == e; }
    size_t size() const { return static_cast<size_t>(e - b); }
};

// Spans up to this long are compared note against note. Longer ones (a file
// may stack hundreds of hits on one step) go through sorted copies, so that
// such a step costs n log n instead of n squared.
constexpr size_t kShortSpan = 16;

bool nanNudge(const Note& n) { return std::isnan(n.nudge_ms); }

// An order in which the notes sameNote calls equal stand together. A NaN
// nudge equals nothing, not even itself: such notes are left out of it.
bool noteBefore(const Note* a, const Note* b) {
    if (a->step != b->step) return a->step < b->step;
    if (a->vel != b->vel) return a->vel < b->vel;
    if (a->swing != b->swing) return b->swing;
    if (a->nudge_ms != b->nudge_ms) return a->nudge_ms < b->nudge_ms;
    if (a->prob != b->prob) return a->prob < b->prob;
    if (a->ratchet != b->ratchet) return a->ratchet < b->ratchet;
    return a->pitch < b->pitch;
}

// The span's notes without a NaN nudge, in noteBefore order.
void sortedNotes(Span s, std::vector<const Note*>& out) {
    out.clear();
    for (const NoteRef* r = s.b; r != s.e; ++r)
        if (!nanNudge(*r->note)) out.push_back(r->note);
    std::sort(out.begin(), out.end(), noteBefore);
}

// Whether a span holds a note equal to a given one.
class SpanLookup {
public:
    SpanLookup(Span span, std::vector<const Note*>& scratch) : span_(span), sorted_(scratch) {
        if (span_.size() > kShortSpan) sortedNotes(span_, sorted_);
    }
    bool has(const Note& n) const {
        if (span_.size() <= kShortSpan) {
            for (const NoteRef* r = span_.b; r != span_.e; ++r)
                if (sameNote(*r->note, n)) return true;
            return false;
        }
        if (nanNudge(n)) return false;
        const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), &n, noteBefore);
        return at != sorted_.end() && sameNote(**at, n);
    }

private:
    Span span_;
    std::vector<const Note*>& sorted_;
};

// Equal as multisets under note equality. A pass that left a step alone left
// its notes in order, which settles most steps at once.
bool sameMultiset(Span a, Span b, std::vector<const Note*>& sortedA, std::vector<const Note*>& sortedB) {
    if (a.size() != b.size()) return false;
    bool inOrder = true;
    for (size_t i = 0; i < a.size() && inOrder; ++i) inOrder = sameNote(*a.b[i].note, *b.b[i].note);
    if (inOrder) return true;
    if (a.size() <= kShortSpan) {
        bool used[kShortSpan] = {};
        for (const NoteRef* x = a.b; x != a.e; ++x) {
            size_t j = 0;
            while (j < b.size() && (used[j] || !sameNote(*x->note, *b.b[j].note))) ++j;
            if (j == b.size()) return false;
            used[j] = true;
        }
        return true;
    }
    // A note with a NaN nudge has no partner, so a span holding one matches
    // no span of its size.
    sortedNotes(a, sortedA);
    sortedNotes(b, sortedB);
    if (sortedA.size() != a.size() || sortedB.size() != b.size()) return false;
    return std::equal(sortedA.begin(), sortedA.end(), sortedB.begin(),
                      [](const Note* x, const Note* y) { return sameNote(*x, *y); });
}

bool sameList(const std::vector<Note>& a, const std::vector<Note>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameNote);
}

}  // namespace

void touchedCells(Loop& arranged, const Snapshot& before, const Snapshot* base, bool compareAll,
                  const std::vector<FillEdit>& edits, ArrangeInfo* info, RemovalList& out) {
    const int total = arranged.steps_per_bar * arranged.bars;
    // No step lies within a loop without length: nothing to compare or edit.
    if (total <= 0) return;
    const size_t steps = static_cast<size_t>(total);
    const uint64_t key = arranged.key();
    const double stepMs = stepMsOf(arranged);
    const size_t count = std::min(arranged.tracks.size(), before.size());
    // Reused by every part: the notes by step (a counting sort, stable), the
    // first edit of each step, the sorted copies of long spans.
    std::vector<NoteRef> refs;
    std::vector<size_t> counts(3 * steps), starts(steps + 1), next(steps);
    std::vector<const FillEdit*> editAt(steps);
    std::vector<const Note*> sortedA, sortedB, sortedCmp;
    std::vector<Note> rebuilt;
    for (size_t i = 0; i < count; ++i) {
        Track& track = arranged.tracks[i];
        const std::vector<Note>* baseList = base != nullptr && i < base->size() ? &(*base)[i] : nullptr;
        // A track no stage changed has no cell and nothing to edit.
        const bool unchanged = sameList(before[i], track.notes);
        if (unchanged && (baseList == nullptr || sameList(*baseList, before[i]))) continue;

        // How many notes each list holds on each step.
        const std::vector<Note>* lists[3] = {baseList, &before[i], &track.notes};
        std::fill(counts.begin(), counts.end(), 0);
        for (int which = 0; which < 3; ++which)
            if (lists[which] != nullptr)
                for (const Note& n : *lists[which])
                    if (n.step >= 0 && n.step < total)
                        ++counts[3 * static_cast<size_t>(n.step) + static_cast<size_t>(which)];
        // A step has a cell, or an edit to apply, only where the base and the
        // notes before differ in holding a hit, or where the pass changed it:
        // its notes when every note counts, else whether it holds any. Unless
        // the pass changed notes that count, the counts tell whether any step
        // does.
        if (unchanged || !compareAll) {
            bool touched = false;
            for (size_t s = 0; s < steps && !touched; ++s) {
                const bool baseHeld = counts[3 * s] > 0, beforeHeld = counts[3 * s + 1] > 0,
                           afterHeld = counts[3 * s + 2] > 0;
                touched = (baseList != nullptr && baseHeld != beforeHeld) || (!compareAll && beforeHeld != afterHeld);
            }
            if (!touched) continue;
        }

        // Within a step the lists follow each other: base, before, after,
        // each in its own order.
        starts[0] = 0;
        for (size_t s = 0; s < steps; ++s)
            starts[s + 1] = starts[s] + counts[3 * s] + counts[3 * s + 1] + counts[3 * s + 2];
        refs.resize(starts[steps]);
        std::copy(starts.begin(), starts.end() - 1, next.begin());
        for (int which = 0; which < 3; ++which)
            if (lists[which] != nullptr)
                for (const Note& n : *lists[which])
                    if (n.step >= 0 && n.step < total) refs[next[static_cast<size_t>(n.step)]++] = {which, &n};

        // Only a part with an edit can be rebuilt: for the others the notes
        // kept need not be gathered.
        bool edited = false;
        std::fill(editAt.begin(), editAt.end(), nullptr);
        for (const FillEdit& fe : edits) {
            if (fe.track != track.id) continue;
            edited = true;
            if (fe.step >= 0 && fe.step < total && editAt[static_cast<size_t>(fe.step)] == nullptr)
                editAt[static_cast<size_t>(fe.step)] = &fe;
        }
        const uint64_t editPrefix = edited ? namePrefix(track.id, ":fprob:") : 0;

        rebuilt.clear();
        bool rebuild = false;
        for (size_t step = 0; step < steps; ++step) {
            const NoteRef* const first = refs.data() + starts[step];
            const NoteRef* const last = refs.data() + starts[step + 1];
            if (first == last) continue;
            const int s = static_cast<int>(step);
            Span spans[3];
            for (const NoteRef* k = first; k != last;) {
                const NoteRef* m = k;
                while (m != last && m->list == k->list) ++m;
                spans[k->list] = {k, m};
                k = m;
            }
            const Span baseS = spans[0], beforeS = spans[1], afterS = spans[2];
            const bool e = baseList != nullptr && baseS.empty() != beforeS.empty();
            const bool c = compareAll ? !sameMultiset(beforeS, afterS, sortedA, sortedB)
                                      : beforeS.empty() != afterS.empty();
            const auto keepAfter = [&] {
                if (edited)
                    for (const NoteRef* r = afterS.b; r != afterS.e; ++r) rebuilt.push_back(*r->note);
            };
            if (!e && !c) {
                keepAfter();
                continue;
            }
            const Span cmp = e ? baseS : beforeS;
            const SpanLookup old(cmp, sortedCmp);
            const auto isNew = [&](const NoteRef* r) { return !old.has(*r->note); };
            const NoteRef* firstNew = nullptr;
            bool allAccents = true, anyNew = false;
            for (const NoteRef* r = afterS.b; r != afterS.e; ++r)
                if (isNew(r)) {
                    if (firstNew == nullptr) firstNew = r;
                    anyNew = true;
                    allAccents = allAccents && r->note->mark == 1;
                }
            if (info != nullptr && info->find(track.id, s) == nullptr) {
                FillCell fc;
                fc.track = track.id;
                fc.step = s;
                fc.hit = !afterS.empty();
                fc.baseHit = !cmp.empty();
                if (firstNew != nullptr) {
                    fc.prob = firstNew->note->prob;
                    fc.ratchet = firstNew->note->ratchet;
                }
                int flags = e ? kCellEnergy : 0;
                if (c) flags |= compareAll ? (anyNew && allAccents ? kCellAccent : kCellFill) : kCellDetail;
                fc.flags = flags;
                info->add(std::move(fc));
            }
            const FillEdit* edit = edited ? editAt[step] : nullptr;
            if (edit == nullptr) {
                keepAfter();
                continue;
            }
            if (edit->off) {
                if (cmp.empty()) {
                    out.push_back({static_cast<int>(i), s});
                    keepAfter();
                } else {
                    for (const NoteRef* r = cmp.b; r != cmp.e; ++r) rebuilt.push_back(*r->note);
                    rebuild = true;
                }
                continue;
            }
            rebuild = true;
            for (const NoteRef* r = afterS.b; r != afterS.e; ++r) {
                if (!isNew(r)) {
                    rebuilt.push_back(*r->note);
                    continue;
                }
                if (!survives(key, editPrefix, *r->note, edit->prob)) continue;
                Note kept = *r->note;
                kept.prob = 100;
                kept.ratchet = 1;
                rebuilt.push_back(kept);
                if (edit->ratchet >= 2) appendRatchet(rebuilt, kept, edit->ratchet, stepMs);
            }
        }
        if (!rebuild) continue;
        for (const Note& n : track.notes)
            if (n.step < 0 || n.step >= total) rebuilt.push_back(n);
        sortNotes(rebuilt);
        track.notes.swap(rebuilt);
    }
}

void settleCells(const Loop& loop, const Loop& arranged, ArrangeInfo* info) {
    if (info == nullptr) return;
    std::vector<FillCell> kept;
    for (const FillCell& cell : info->cells()) {
        const Track* t = arranged.track(cell.track);
        const bool present = t != nullptr && std::any_of(t->notes.begin(), t->notes.end(),
                                                         [&](const Note& n) { return n.step == cell.step; });
        if (fillEditAt(loop, cell.track, cell.step) != nullptr) {
            kept.push_back(cell);
            continue;
        }
        if (present != cell.baseHit || (present && cell.hit)) {
            FillCell c = cell;
            c.hit = present;
            kept.push_back(std::move(c));
        }
    }
    info->setCells(std::move(kept));
}

// ------------------------------------------------------------------ the passes

namespace {

// The copies of every part's notes that the cells are compared with. The
// arrangement runs on every edit: kept with the thread, the copies' lists
// keep their room from one arrangement to the next, where fresh copies of a
// large loop would ask the system for (and hand back) megabytes each time.
// What stays is at most two copies of the largest loop a file can hold, per
// thread that arranges.
struct PassCopies {
    Snapshot preEnergy;
    Snapshot preFill;
    bool leased = false;
};

thread_local PassCopies threadCopies;

// The thread's copies, or copies of its own for an arrangement that runs
// while another on the same thread holds them.
class CopiesLease {
public:
    CopiesLease() : copies_(threadCopies.leased ? own_ : threadCopies), leased_(!threadCopies.leased) {
        if (leased_) threadCopies.leased = true;
    }
    ~CopiesLease() {
        if (leased_) threadCopies.leased = false;
    }
    CopiesLease(const CopiesLease&) = delete;
    CopiesLease& operator=(const CopiesLease&) = delete;
    PassCopies* operator->() { return &copies_; }

private:
    PassCopies own_;
    PassCopies& copies_;
    bool leased_;
};

}  // namespace

ArrangeOpts arrangeOpts(const Loop& loop) {
    ArrangeOpts o;
    o.length = loop.length_bars == 2 || loop.length_bars == 4 ? loop.length_bars : 0;
    o.energy = std::clamp(loop.energy, 0, 100);
    o.lastBarFill = loop.last_bar_fill;
    o.feel = std::clamp(loop.feel, 0, 100);
    return o;
}

Loop arrangeCore(const Loop& loop, bool partBPass, ArrangeInfo* info) {
    Loop r = loop;
    const int v = loop.rules_version;
    const int spb = std::max(loop.steps_per_bar, 1);
    const int length = arrangeOpts(loop).length;
    const uint64_t key = loop.key();
    const double stepMs = stepMsOf(loop);

    // 1. The patterns repeated over the loop's length.
    if (length != 0 && loop.bars > 0 && loop.bars < length && length % loop.bars == 0 && spb * length <= 128) {
        r.bars = length;
        const int reps = length / loop.bars;
        const int half = bars34Half(loop);
        for (size_t i = 0; i < r.tracks.size(); ++i) {
            const Track& src = loop.tracks[i];
            std::vector<Note> notes = repeated(loop, src, reps);
            if (partBPass && half != 0 && partOwnsB(loop, src)) {
                notes.erase(std::remove_if(notes.begin(), notes.end(), [half](const Note& n) { return n.step >= half; }),
                            notes.end());
                for (const Note& n : src.notes_b)
                    if (n.step >= 0 && n.step < half) {
                        Note m = n;
                        m.step += half;
                        notes.push_back(m);
                    }
                sortNotes(notes);
            }
            r.tracks[i].notes = std::move(notes);
        }
    }
    const int total = r.steps_per_bar * r.bars;
    // A file may stack hundreds of hits on one step; tiled and ratcheted they
    // would grow a part far beyond anything audible (and cost seconds on every
    // edit). A part keeps at most six hits a step of the loop, the earliest,
    // as after a fill; parts within that bound are untouched.
    const size_t cap = static_cast<size_t>(6 * std::max(total, 0));

    // 2. Parts with a cycle of their own, tiled over the whole loop. Two
    // buffers serve every part in turn.
    std::vector<Note> pattern, tiled;
    for (size_t i = 0; i < r.tracks.size(); ++i) {
        const int c = loop.tracks[i].length_steps;
        if (c < 2 || c >= total) continue;
        // Sorted, the pattern leaves the sorted tiled list as it was: hits on
        // one step follow each other by cycle, and within a cycle in the
        // pattern's order, which a stable sort keeps. A part already in step
        // order within its cycle is its own pattern.
        const std::vector<Note>& stored = loop.tracks[i].notes;
        const bool own = inStepOrder(stored) && (stored.empty() || stored.back().step < c);
        if (!own) {
            pattern.clear();
            for (const Note& n : stored)
                if (n.step < c) pattern.push_back(n);
            sortNotes(pattern);
        }
        const std::vector<Note>& cycle = own ? stored : pattern;
        // Each cycle then comes in step order and covers later steps than the
        // one before (unless a step lies before 0, which no file holds): the
        // list is in order as it is made, and no hit after the bound could
        // be kept.
        const bool inOrder = cycle.empty() || cycle.front().step >= 0;
        const size_t cycles = static_cast<size_t>((total + c - 1) / c);
        tiled.clear();
        tiled.reserve(inOrder ? std::min(cap, cycle.size() * cycles) : cycle.size() * cycles);
        for (long long o = 0; o < total && tiled.size() < cap; o += c) {
            // In step order, the hits of the cycle that fall within the loop
            // come first: they are copied whole and moved where they lie.
            const auto within = std::lower_bound(cycle.begin(), cycle.end(), total - o,
                                                 [](const Note& n, long long end) { return n.step < end; });
            size_t count = static_cast<size_t>(within - cycle.begin());
            if (inOrder) count = std::min(count, cap - tiled.size());
            const size_t from = tiled.size();
            tiled.insert(tiled.end(), cycle.begin(), cycle.begin() + static_cast<std::ptrdiff_t>(count));
            for (size_t k = from; k < tiled.size(); ++k) {
                Note& m = tiled[k];
                m.step = static_cast<int32_t>(m.step + o);
                m.swing = m.swing && (m.step & 1) != 0;
            }
        }
        if (!inOrder) sortNotes(tiled);
        if (tiled.size() > cap) tiled.resize(cap);
        r.tracks[i].notes.swap(tiled);
    }
    for (Track& t : r.tracks)
        if (t.notes.size() > cap) {
            sortNotes(t.notes);
            t.notes.resize(cap);
        }

    // 3. What each part played before the arrangement added anything, for
    // the parts the bank check limits (by id, the first part of an id).
    std::map<std::string, std::vector<Note>> source;
    if (v >= 4)
        for (const Track& t : r.tracks)
            if (wp2Checks(t) && source.find(t.id) == source.end()) source.emplace(t.id, r.track(t.id)->notes);

    // 4. Chance and ratchet. One buffer serves every part in turn: each part
    // hands its old list over for the next.
    std::vector<Note> out;
    for (Track& t : r.tracks) {
        const bool needed =
            std::any_of(t.notes.begin(), t.notes.end(), [](const Note& n) { return n.prob < 100 || n.ratchet >= 2; });
        if (!needed) continue;
        // A ratchet's hits share its step, so a part in step order stays in
        // order as it is made, and no hit after the bound could be kept: it
        // stops there and needs no more room.
        const bool inOrder = inStepOrder(t.notes);
        const size_t limit = inOrder ? cap : std::numeric_limits<size_t>::max();
        size_t most = 0;
        for (size_t k = 0; k < t.notes.size() && most < limit; ++k)
            most += t.notes[k].ratchet >= 2 ? static_cast<size_t>(std::min(t.notes[k].ratchet, 4)) : 1;
        out.clear();
        out.reserve(std::min(most, limit));
        const uint64_t prefix = namePrefix(t.id, ":prob:");
        for (const Note& n : t.notes) {
            if (out.size() >= limit) break;
            if (!survives(key, prefix, n, n.prob)) continue;
            out.push_back(n);
            out.back().prob = 100;
            out.back().ratchet = 1;
            if (n.ratchet >= 2) appendRatchet(out, n, n.ratchet, stepMs, limit);
        }
        if (!inOrder) sortNotes(out);
        if (out.size() > cap) out.resize(cap);
        t.notes.swap(out);
    }

    // 5-11. Energy, fills, accents and the cells they changed.
    const bool tracking = info != nullptr || !loop.fill_edits.empty();
    CopiesLease copies;
    const bool energy = loop.energy != 50 && !r.tracks.empty();
    Snapshot& preEnergy = copies->preEnergy;
    if (energy) energyPass(loop, r, tracking && v >= 5 ? &preEnergy : nullptr);
    // The cells and the crash marks of the loop's end fill compare with it.
    Snapshot& preFill = copies->preFill;
    if (tracking || v >= 5) snapNotes(r, preFill);
    loopEndFill(loop, r, preFill);
    userBarFills(loop, r);
    if (v >= 5) wp3PlaceAccents(r);
    RemovalList removals;
    // Without the energy pass, the notes before it are those before the fills.
    const Snapshot* energyBase = v >= 5 ? (energy ? &preEnergy : &preFill) : nullptr;
    if (tracking) touchedCells(r, preFill, energyBase, true, loop.fill_edits, info, removals);

    // 12-15. Feel, groove, detail, swing.
    if (loop.feel > 0 && !r.tracks.empty()) feelPass(loop, r);
    if (r.groove_ms.size() == 16 && r.groove_vel.size() == 16 && r.steps_per_bar == 16) groovePass(loop, r);
    if (loop.detail > 0) {
        const bool cells = v >= 5 && tracking;
        // Into the lists of the energy's copy, no longer needed.
        Snapshot& preDetail = preEnergy;
        detailPass(loop, r, cells ? &preDetail : nullptr);
        if (cells) touchedCells(r, preDetail, nullptr, false, loop.fill_edits, info, removals);
    }
    swingPass(loop, r);

    // 16. The arranged loop has no part B.
    r.bars34 = 0;
    for (Track& t : r.tracks) dropPartB(t);

    // 17-19. The packages' checks, the fill hits the user turned off, the
    // linked parts.
    if (v >= 4) wp2Validate(r, source, 0);
    for (const auto& [index, step] : removals) {
        if (index < 0 || static_cast<size_t>(index) >= r.tracks.size()) continue;
        std::vector<Note>& notes = r.tracks[static_cast<size_t>(index)].notes;
        notes.erase(std::remove_if(notes.begin(), notes.end(), [s = step](const Note& n) { return n.step == s; }),
                    notes.end());
    }
    wp5Arrange(r, loop);
    return r;
}

namespace {

// What every user of the arranged loop may count on, whatever the file held:
// each part's notes in step order (a text's hits keep the text's order, and
// no pass sorts a part it leaves alone) and, as after a fill, no more than six
// hits per step of the loop, the earliest kept: hits stacked on one step and
// ratcheted must not make the player walk an unbounded list.
void settleParts(Loop& r) {
    const long long total = static_cast<long long>(r.steps_per_bar) * r.bars;
    const size_t cap = static_cast<size_t>(6 * std::max(total, 0LL));
    for (Track& t : r.tracks) {
        sortNotes(t.notes);
        if (t.notes.size() > cap) t.notes.resize(cap);
    }
}

}  // namespace

Loop arrange(const Loop& loop, ArrangeInfo* info) {
    if (info != nullptr) info->clear();
    const bool partB = std::any_of(loop.tracks.begin(), loop.tracks.end(),
                                   [&](const Track& t) { return partOwnsB(loop, t); });
    Loop r;
    if (!partB) {
        r = arrangeCore(loop, false, info);
    } else {
        ArrangeInfo cellsA, cellsB;
        r = arrangeCore(loop, false, info != nullptr ? &cellsA : nullptr);
        Loop copy = loop;
        for (Track& t : copy.tracks)
            if (partOwnsB(loop, t)) {
                t.notes = t.notes_a0;
                t.midi_gen = t.gen_b;
            }
        const Loop b = arrangeCore(copy, true, info != nullptr ? &cellsB : nullptr);
        const int half = bars34Half(loop);
        const size_t n = std::min(r.tracks.size(), b.tracks.size());
        for (size_t i = 0; i < n; ++i) {
            std::vector<Note>& notes = r.tracks[i].notes;
            notes.erase(std::remove_if(notes.begin(), notes.end(), [half](const Note& x) { return x.step >= half; }),
                        notes.end());
            for (const Note& x : b.tracks[i].notes)
                if (x.step >= half) notes.push_back(x);
        }
        if (info != nullptr) {
            for (const FillCell& c : cellsA.cells())
                if (c.step < half) info->add(c);
            for (const FillCell& c : cellsB.cells())
                if (c.step >= half) info->add(c);
        }
    }
    if (loop.rules_version >= 5) wp3CrashBudget(r);
    settleParts(r);
    settleCells(loop, r, info);
    return r;
}

Loop playable(const Loop& loop) {
    Loop arranged = arrange(loop, nullptr);
    if (!loop.song_mode) return arranged;
    return songFrom(arranged);
}

}  // namespace tbx
