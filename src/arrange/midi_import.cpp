#include "arrange/midi_import.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "arrange/bars34.h"
#include "arrange/ops.h"
#include "generator/ctx.h"
#include "model/notes.h"
#include "model/roles.h"

namespace tbx {

namespace {

const char* const kBadMeter = "This loop's meter can't take a MIDI file.";
const char* const kNoNotes = "The MIDI file has no notes.";
const char* const kNoPart = "No note of the file plays a part of this loop. ";

// The loop document keeps nudges within this range; a larger one would move
// the hit when the loop is saved and read back.
constexpr double kNudgeLimitMs = 50.0;
constexpr double kTie = 1e-9;
constexpr double kRatchetTolerance = 0.01;
constexpr int kRatchetVelSlack = 4;

// One file hit routed to a part.
struct Raw {
    double pos = 0.0;  // 16th notes from the file start
    int vel = 0;
    int pitch = 0;     // 0, or a tom tier's -3/-6/-9
};

// One quantised hit.
struct Hit {
    int track = 0;
    int step = 0;
    int vel = 0;
    int pitch = 0;
    int ratchet = 1;
    bool swing = false;
    float nudge = 0.0f;  // milliseconds, held in the range a note keeps
    // The nudge before it was held in range: which hits of a cell are apart
    // in time (a flam) or together (doubled) is the file's timing, not the
    // range's. Equal to `nudge` whenever that was not cut.
    float fileNudge = 0.0f;
};

bool fail(std::string* err, const std::string& why) {
    if (err) *err = why;
    return false;
}

// The role an unplayed note stands for, or false.
bool roleForNote(const Loop& loop, int note, Role& role) {
    if (loop.note_map == 1) {
        bool found = false;
        for (const NoteSlot& s : loop.note_slots) {
            if (s.note != note || slotOwned(loop, s)) continue;
            role = s.role;  // the last unowned slot wins
            found = true;
        }
        return found;
    }
    if (note >= 60 && note <= 76) {
        role = static_cast<Role>(note - 60);
        return true;
    }
    if (note >= 77 && note <= 79) {
        role = Role::Tom;
        return true;
    }
    return false;
}

int trackOfNote(const NoteAssign& a, int note) {
    for (size_t i = 0; i < a.notes.size(); ++i)
        if (a.notes[i] == note) return static_cast<int>(i);
    return -1;
}

// How many hits from k on form one ratchet: 4, 3 or 2 evenly spaced hits of
// the same pitch within one step, none clearly louder than the first; else 1.
int ratchetAt(const std::vector<Raw>& raws, size_t k) {
    const Raw& first = raws[k];
    auto fits = [&](int count) {
        if (k + static_cast<size_t>(count) > raws.size()) return false;
        for (int j = 1; j < count; ++j) {
            const Raw& h = raws[k + static_cast<size_t>(j)];
            const double want = static_cast<double>(j) / static_cast<double>(count);
            if (h.pitch != first.pitch) return false;
            if (std::fabs(h.pos - first.pos - want) > kRatchetTolerance) return false;
            if (h.vel > first.vel + kRatchetVelSlack) return false;
        }
        return true;
    };
    if (fits(4)) return 4;
    if (fits(3)) return 3;
    if (fits(2)) return 2;
    return 1;
}

struct GridPos {
    int step = 0;
    bool swung = false;
};

// Nearest straight or swung grid position of p (0 <= p < 4 x N + 2). Ties keep
// the earlier candidate, except that a swung position tying with its own
// straight step wins for every part but the kick.
GridPos nearest(double p, double swing, bool kick) {
    const int base = static_cast<int>(std::floor(p));
    GridPos best;
    double bestDist = 0.0;
    bool any = false;
    for (int i = std::max(0, base - 1); i <= base + 1; ++i) {
        const double d = std::fabs(p - static_cast<double>(i));
        if (!any || d < bestDist - kTie) {
            best = {i, false};
            bestDist = d;
            any = true;
        }
        if (i % 2 == 1) {
            const double ds = std::fabs(p - (static_cast<double>(i) + swing));
            if (ds < bestDist - kTie) {
                best = {i, true};
                bestDist = ds;
            } else if (!kick && best.step == i && !best.swung && std::fabs(ds - bestDist) <= kTie) {
                best = {i, true};
                bestDist = ds;
            }
        }
    }
    return best;
}

std::string joinParts(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += i + 1 == items.size() ? " and " : ", ";
        s += items[i];
    }
    return s;
}

Note toNote(const Hit& h, int ratchet) {
    Note n;
    n.step = h.step;
    n.vel = h.vel;
    n.swing = h.swing;
    n.nudge_ms = h.nudge;
    n.prob = 100;
    n.ratchet = ratchet;
    n.pitch = h.pitch;
    n.mark = 0;
    return n;
}

}  // namespace

std::string MidiImportResult::message() const {
    std::string s = "Imported " + std::to_string(hitsImported) + (hitsImported == 1 ? " hit" : " hits") + " into ";
    s += joinParts(parts);
    s += " (" + std::to_string(bars) + " bars, locked; fills off).";
    if (!added.empty()) {
        s += " Added ";
        for (size_t i = 0; i < added.size(); ++i) {
            if (i > 0) s += ", ";
            s += added[i];
        }
        s += ".";
    }
    if (!leftOutNotes.empty()) {
        s += " Left out " + std::to_string(leftOut) + " on ";
        for (size_t i = 0; i < leftOutNotes.size() && i < 4; ++i) {
            if (i > 0) s += ", ";
            s += noteName(leftOutNotes[i]);
        }
        if (leftOutNotes.size() > 4) s += "...";
        s += " (no part).";
    }
    if (flams != 0)
        s += " " + std::to_string(flams) +
             (flams == 1 ? " flam kept with its grace hit." : " flams kept with their grace hits.");
    if (doubled != 0)
        s += " " + std::to_string(doubled) + (doubled == 1 ? " doubled hit" : " doubled hits") +
             " inside a 16th: the louder hit kept.";
    if (pastBar4 != 0) s += " " + std::to_string(pastBar4) + " past bar 4 left out.";
    return s;
}

bool importMidi(const Ctx* ctx, Loop& loop, const MidiFile& file, MidiImportResult& result, std::string* err) {
    result = MidiImportResult{};
    if (loop.bars != 2 || loop.steps_per_bar > 32) return fail(err, kBadMeter);
    const int n = std::max(1, loop.steps_per_bar);
    const int endStep = 4 * n;

    Loop work = loop;

    // Parts for notes the loop does not play yet.
    NoteAssign assign = noteAssign(work);
    std::set<int> fileNotes;
    for (const MidiHit& h : file.hits) fileNotes.insert(h.note);
    for (int note : fileNotes) {
        if (trackOfNote(assign, note) >= 0) continue;
        if (!ctx) continue;
        if (assign.tomTrack >= 0 &&
            std::find(assign.tomTierNotes.begin(), assign.tomTierNotes.end(), note) != assign.tomTierNotes.end())
            continue;
        Role role = Role::Kick;
        if (!roleForNote(work, note, role) || work.hasRole(role)) continue;
        std::string id;
        if (!ops::addTrack(*ctx, work, role, &id)) continue;
        if (Track* t = work.track(id)) t->notes.clear();
        result.added.emplace_back(roleLabel(role));
        syncNoteSlots(work);
        assign = noteAssign(work);
    }

    // Routing.
    std::vector<std::vector<Raw>> raws(work.tracks.size());
    std::map<int, int> leftOutCounts;
    for (const MidiHit& h : file.hits) {
        int track = h.note >= 0 && h.note < 128 ? trackOfNote(assign, h.note) : -1;
        int pitch = 0;
        if (track < 0 && assign.tomTrack >= 0 && h.note >= 0) {
            for (size_t k = 0; k < 3; ++k) {
                if (assign.tomTierNotes[k] == h.note) {
                    track = assign.tomTrack;
                    pitch = kTomTierPitch[k];
                    break;
                }
            }
        }
        if (track < 0) {
            ++leftOutCounts[h.note];
            continue;
        }
        raws[static_cast<size_t>(track)].push_back({h.quarters * 4.0, std::clamp(h.velocity, 1, 127), pitch});
    }
    for (const auto& [note, count] : leftOutCounts) {
        result.leftOutNotes.push_back(note);
        result.leftOut += count;
    }

    // The grid. Tempo and swing are taken within the document's ranges so that
    // a malformed loop cannot make the step length or swing offset unbounded.
    double bpm = static_cast<double>(work.bpm);
    if (!(bpm >= 20.0)) bpm = 20.0;
    if (bpm > 400.0) bpm = 400.0;
    double ratio = static_cast<double>(work.swing_ratio);
    if (!(ratio >= 0.5)) ratio = 0.5;
    if (ratio > 0.8) ratio = 0.8;
    const double stepMs = 60000.0 / bpm / 4.0;
    const double swing = 2.0 * ratio - 1.0;
    const double nudgeLimit = std::min(stepMs / 2.0, kNudgeLimitMs);

    // Ratchets and quantisation.
    std::vector<Hit> kept;
    for (size_t t = 0; t < raws.size(); ++t) {
        std::vector<Raw>& list = raws[t];
        std::stable_sort(list.begin(), list.end(), [](const Raw& a, const Raw& b) { return a.pos < b.pos; });
        const bool kick = work.tracks[t].role == Role::Kick;
        for (size_t k = 0; k < list.size();) {
            const int r = ratchetAt(list, k);
            const Raw& raw = list[k];
            k += static_cast<size_t>(r);
            double p = raw.pos;
            // Anything this far out lands past bar 4 whatever the swing; it
            // is dropped here, before a step is formed, so that file times up
            // to 2^40 ticks never reach an int.
            if (!(p < static_cast<double>(endStep + 2))) {
                result.pastBar4 += r;
                continue;
            }
            if (p < 0.0) p = 0.0;  // the reader never gives one; count it from the start
            const GridPos g = nearest(p, swing, kick);
            if (g.step >= endStep) {
                result.pastBar4 += r;
                continue;
            }
            const bool flag = swing <= 0.0 ? (g.step % 2 == 1 && !kick) : g.swung;
            const double nudge = (p - (static_cast<double>(g.step) + (flag ? swing : 0.0))) * stepMs;
            Hit h;
            h.track = static_cast<int>(t);
            h.step = g.step;
            h.vel = raw.vel;
            h.pitch = raw.pitch;
            h.ratchet = r;
            h.swing = flag;
            h.nudge = static_cast<float>(std::clamp(nudge, -nudgeLimit, nudgeLimit));
            h.fileNudge = static_cast<float>(nudge);
            kept.push_back(h);
            if (r >= 2) ++result.ratchets;
        }
    }

    if (kept.empty()) {
        if (file.hits.empty()) return fail(err, kNoNotes);
        return fail(err, std::string(kNoPart) + result.message());
    }

    // Length in bars.
    int maxStep = 0;
    for (const Hit& h : kept) maxStep = std::max(maxStep, h.step);
    double span = static_cast<double>(maxStep / n + 1);
    const double fileBars = std::ceil(file.lengthQuarters * 4.0 / static_cast<double>(n) - 0.000001);
    if (fileBars > span) span = fileBars;
    result.bars = span >= 3.0 ? 4 : 2;
    const bool repeatBar = span <= 1.0;

    // Cells: per part and step the loudest hit stands; a softer hit of the
    // same pitch clearly apart in time survives as its flam grace hit.
    std::stable_sort(kept.begin(), kept.end(), [](const Hit& a, const Hit& b) {
        if (a.track != b.track) return a.track < b.track;
        if (a.step != b.step) return a.step < b.step;
        if (a.vel != b.vel) return a.vel > b.vel;
        return a.fileNudge < b.fileNudge;
    });
    std::vector<std::vector<Note>> notes(work.tracks.size());
    std::vector<bool> received(work.tracks.size(), false);
    for (size_t g = 0; g < kept.size();) {
        size_t e = g + 1;
        while (e < kept.size() && kept[e].track == kept[g].track && kept[e].step == kept[g].step) ++e;
        const Hit& first = kept[g];
        std::vector<Note>& out = notes[static_cast<size_t>(first.track)];
        received[static_cast<size_t>(first.track)] = true;
        out.push_back(toNote(first, first.ratchet));
        result.hitsImported += first.ratchet;
        size_t next = g + 1;
        if (e - g >= 2) {
            const Hit& second = kept[g + 1];
            if (first.ratchet == 1 && second.ratchet == 1 && first.pitch == second.pitch &&
                std::fabs(static_cast<double>(first.fileNudge) - static_cast<double>(second.fileNudge)) >= 1.0) {
                out.push_back(toNote(second, 1));
                ++result.hitsImported;
                ++result.flams;
                ++next;
            }
        }
        for (size_t j = next; j < e; ++j) result.doubled += kept[j].ratchet;
        g = e;
    }

    // Writing the parts.
    if (result.bars == 4) {
        work.length_bars = 4;
        if (work.bars34 != 1) unlinkBars34(work);
        work.bars34 = 1;
    }
    const int half = 2 * n;
    auto byStep = [](const Note& a, const Note& b) { return a.step < b.step; };
    for (size_t t = 0; t < work.tracks.size(); ++t) {
        if (!received[t]) continue;
        std::vector<Note> front;
        std::vector<Note> back;
        for (const Note& note : notes[t]) {
            if (note.step < half) {
                front.push_back(note);
            } else {
                Note b = note;
                b.step -= half;
                back.push_back(b);
            }
        }
        if (repeatBar) {
            const size_t count = front.size();
            for (size_t j = 0; j < count; ++j) {
                Note copy = front[j];
                copy.step += n;
                front.push_back(copy);
            }
        }
        std::stable_sort(front.begin(), front.end(), byStep);
        std::stable_sort(back.begin(), back.end(), byStep);

        Track& track = work.tracks[t];
        track.notes = front;
        ++track.midi_gen;
        track.rhythm = "imported";
        track.lock_midi = true;
        track.length_steps = 0;
        track.swing_pct = 0.0f;
        track.phrase = -1;
        if (result.bars == 4) {
            track.owns_b = true;
            track.notes_b = std::move(back);
            track.notes_a0 = std::move(front);
            track.gen_b = track.midi_gen;
        } else {
            dropPartB(track);
        }
        result.parts.push_back(partLabel(work, t));
    }

    BarFill fill;
    fill.bar = (result.bars == 4 || work.length_bars == 4) ? 3 : 1;
    fill.type = "none";
    fill.seed = 0;
    work.bar_fills = {fill};
    work.fill_edits.clear();
    work.last_bar_fill = false;
    syncNoteSlots(work);
    loop = std::move(work);
    return true;
}

}  // namespace tbx
