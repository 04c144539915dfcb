/*
 * Keeps note lists in step order, finds parts, and derives fingerprints and hit times from the
 * loop's current state, with nothing cached. Sorting, checking and merging share one comparison
 * that looks at the step alone, so hits on the same step keep their relative order.
 */
#include "model/loop.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "model/fnv.h"

namespace tbx {

namespace {

bool byStep(const Note& a, const Note& b) { return a.step < b.step; }

}  // namespace

void sortNotes(std::vector<Note>& notes) {
    // Most lists arrive in order; sorting them again would only copy.
    if (!inStepOrder(notes)) std::stable_sort(notes.begin(), notes.end(), byStep);
}

bool inStepOrder(const std::vector<Note>& notes) { return std::is_sorted(notes.begin(), notes.end(), byStep); }

// `scratch` must be neither of the other two lists, as it is cleared before they are read.
void addSorted(std::vector<Note>& notes, const std::vector<Note>& more, std::vector<Note>& scratch) {
    scratch.clear();
    scratch.reserve(notes.size() + more.size());
    if (inStepOrder(notes) && inStepOrder(more)) {
        // A merge is stable: on one step the notes come before the ones added.
        std::merge(notes.begin(), notes.end(), more.begin(), more.end(), std::back_inserter(scratch), byStep);
    } else {
        scratch.insert(scratch.end(), notes.begin(), notes.end());
        scratch.insert(scratch.end(), more.begin(), more.end());
        sortNotes(scratch);
    }
    notes.swap(scratch);
}

void dropPartB(Track& track) {
    track.owns_b = false;
    track.notes_b.clear();
    track.notes_a0.clear();
    track.gen_b = 0;
}

uint64_t fnv1a64(const std::string& bytes) { return fnvExtend(kFnvBasis, bytes); }

uint64_t Loop::key() const { return fnv1a64(genre) ^ seed; }

const Track* Loop::track(const std::string& id) const {
    for (const Track& t : tracks)
        if (t.id == id) return &t;
    return nullptr;
}

Track* Loop::track(const std::string& id) {
    // Casting const away is allowed here because this overload runs only on a Loop that is not
    // const.
    return const_cast<Track*>(static_cast<const Loop*>(this)->track(id));
}

bool Loop::hasRole(Role role) const {
    return std::any_of(tracks.begin(), tracks.end(), [role](const Track& t) { return t.role == role; });
}

std::string Loop::fingerprint() const { return fp(*this, true); }
std::string Loop::rhythmFingerprint() const { return fp(*this, false); }

// Hits count by step alone, in list order: without samples, hits on steps 0 and 4 give the role
// label, then ":0.4.|".
std::string fp(const Loop& loop, bool withSample) {
    std::vector<std::string> texts;
    texts.reserve(loop.tracks.size());
    for (const Track& t : loop.tracks) {
        std::string s = roleLabel(t.role);
        s += ':';
        if (withSample) {
            s += t.sample;
            s += ':';
        }
        for (const Note& n : t.notes) {
            s += std::to_string(n.step);
            s += '.';
        }
        // The 'B' keeps part B's steps from reading as more hits of the first list.
        if (loop.bars34 == 1 && t.owns_b) {
            s += 'B';
            for (const Note& n : t.notes_b) {
                s += std::to_string(n.step);
                s += '.';
            }
        }
        texts.push_back(std::move(s));
    }
    // Sorted, so that the order of the parts in the loop does not change the result.
    std::sort(texts.begin(), texts.end());
    std::string out;
    for (const std::string& s : texts) {
        out += s;
        out += '|';
    }
    return out;
}

double noteTimeSec(const Loop& loop, const Note& note) {
    // A step is a quarter of a beat: at 120 bpm, 500 ms * 0.25 = 125 ms, so 0.125.
    const double s = 60000.0 / static_cast<double>(loop.bpm) * 0.25 / 1000.0;
    double t = static_cast<double>(note.step) * s;
    // Swing delays odd steps only: ratio 0.5 adds nothing, 0.6 adds a fifth of a step, 25 ms at
    // 120 bpm.
    if (note.step % 2 == 1 && note.swing) t += s * (2.0 * static_cast<double>(loop.swing_ratio) - 1.0);
    t += static_cast<double>(note.nudge_ms) / 1000.0;
    // A negative nudge on step 0 would otherwise land before the loop start.
    return std::max(t, 0.0);
}

}  // namespace tbx
