#include "arrange/step_edit.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "arrange/bars34.h"
#include "rules/rules.h"

namespace tbx::ops {

namespace {

bool validTool(StepTool tool) {
    const int t = static_cast<int>(tool);
    return t >= 0 && t < kStepToolCount;
}

int ratchetOf(StepTool tool) {
    switch (tool) {
        case StepTool::Ratchet2: return 2;
        case StepTool::Ratchet3: return 3;
        case StepTool::Ratchet4: return 4;
        default: return 1;
    }
}

int nextRatchet(int ratchet) { return ratchet >= 4 ? 1 : std::max(ratchet, 1) + 1; }

// House-engine styles build their groove on the kick on every beat; that hit
// is the one thing a click may not take away. The style comes from the
// compiled-in rulebook: editing has no generation context.
bool kickStays(const Loop& loop, const Track& track, int step) {
    if (track.role != Role::Kick || step % 4 != 0) return false;
    const Rules& base = Rules::embedded();
    const Style* style = (base.library3_rules ? *base.library3_rules : base).style(loop.genre);
    return style != nullptr && style->engine == "house";
}

// A hit as the step tools write it: accented on the beat, soft and swung on
// the off-sixteenths (a kick is never swung).
Note toolHit(const Track& track, int step, int prob, int ratchet) {
    const bool odd = (step & 1) != 0;
    Note n = plainHit(step, step % 4 == 0 ? 110 : odd ? 64 : 92, odd && track.role != Role::Kick);
    n.prob = prob;
    n.ratchet = ratchet;
    return n;
}

bool hasNoteAt(const Loop& arranged, const std::string& id, int step) {
    const Track* t = arranged.track(id);
    return t != nullptr &&
           std::any_of(t->notes.begin(), t->notes.end(), [step](const Note& n) { return n.step == step; });
}

// Stores `edit` as the loop's one edit of its cell (a neutral edit is no
// edit); the first stored edit keeps its place.
void recordFillEdit(Loop& loop, const FillEdit& edit) {
    const bool neutral = !edit.off && edit.prob == 100 && edit.ratchet == 1;
    const auto same = [&](const FillEdit& e) { return e.step == edit.step && e.track == edit.track; };
    auto first = std::find_if(loop.fill_edits.begin(), loop.fill_edits.end(), same);
    if (first == loop.fill_edits.end()) {
        if (!neutral) loop.fill_edits.push_back(edit);
        return;
    }
    if (!neutral) {
        *first = edit;
        ++first;
    }
    // A document may hold the cell twice; the copy behind would take over.
    loop.fill_edits.erase(std::remove_if(first, loop.fill_edits.end(), same), loop.fill_edits.end());
}

bool canAppendFillEdit(const Loop& loop) { return loop.fill_edits.size() < static_cast<size_t>(kMaxFillEdits); }

}  // namespace

int nextChance(int prob) {
    if (prob >= 100) return 75;
    if (prob > 50) return 50;
    if (prob > 25) return 25;
    return 100;
}

int editStep(Loop& loop, const std::string& id, int step, StepTool tool) {
    Track* t = loop.track(id);
    const long long length = static_cast<long long>(loop.bars) * loop.steps_per_bar;
    if (t == nullptr || step < 0 || step >= length || !validTool(tool)) return kStepNothing;
    std::vector<Note>& notes = t->notes;
    const auto at = std::find_if(notes.begin(), notes.end(), [step](const Note& n) { return n.step == step; });
    const bool held = at != notes.end();

    if (tool == StepTool::Hit && held && kickStays(loop, *t, step)) return kStepKickStays;
    if (!held && (tool == StepTool::CycleChance || tool == StepTool::CycleRatchet)) return kStepEmpty;

    int result = kStepChanged;
    if (!held) {
        // A file may already hold the most hits a part keeps.
        if (notes.size() >= static_cast<size_t>(kMaxNotes)) return kStepNothing;
        notes.push_back(toolHit(*t, step, tool == StepTool::Chance ? 75 : 100, ratchetOf(tool)));
        sortNotes(notes);
        result = kStepAdded;
    } else {
        switch (tool) {
            case StepTool::Hit:
                notes.erase(std::remove_if(notes.begin(), notes.end(), [step](const Note& n) { return n.step == step; }),
                            notes.end());
                result = kStepRemoved;
                break;
            case StepTool::Ratchet2:
            case StepTool::Ratchet3:
            case StepTool::Ratchet4: {
                const int r = ratchetOf(tool);
                at->ratchet = at->ratchet == r ? 1 : r;
                break;
            }
            case StepTool::Chance:
            case StepTool::CycleChance: at->prob = nextChance(at->prob); break;
            case StepTool::CycleRatchet: at->ratchet = nextRatchet(at->ratchet); break;
        }
    }
    t->rhythm = "edited";
    return result;
}

int editFillStep(Loop& loop, const ArrangeInfo& info, const std::string& id, int step, StepTool tool) {
    const FillCell* cell = info.find(id, step);
    if (cell == nullptr || !validTool(tool)) return kStepNothing;
    const FillEdit* stored = fillEditAt(loop, id, step);
    if (stored == nullptr && !canAppendFillEdit(loop)) return kStepNothing;
    FillEdit e = stored != nullptr ? *stored : FillEdit{id, step, false, cell->prob, cell->ratchet};
    const bool offBefore = stored != nullptr && stored->off;

    int result = kStepNothing;
    if (tool == StepTool::Hit) {
        if (offBefore) {
            // Only a hit the arrangement wrote comes back; an "off" that
            // restored an earlier hit stays, and the click edits the pattern.
            if (cell->hit && !cell->baseHit) {
                e.off = false;
                result = kStepAdded;
            }
        } else {
            e.off = true;
            result = !cell->hit ? kStepAdded : !cell->baseHit ? kStepRemoved : kStepChanged;
        }
    } else if (!offBefore && cell->hit) {
        switch (tool) {
            case StepTool::Ratchet2:
            case StepTool::Ratchet3:
            case StepTool::Ratchet4: {
                const int r = ratchetOf(tool);
                e.ratchet = e.ratchet == r ? 1 : r;
                break;
            }
            case StepTool::Chance:
            case StepTool::CycleChance: e.prob = nextChance(e.prob); break;
            case StepTool::CycleRatchet: e.ratchet = nextRatchet(e.ratchet); break;
            case StepTool::Hit: break;
        }
        result = kStepChanged;
    }
    if (result > 0) recordFillEdit(loop, e);
    return result;
}

int editArrangedStep(Loop& loop, const std::string& id, int step, StepTool tool, bool loopView, bool* unlinked,
                     bool* fillEdited) {
    if (unlinked != nullptr) *unlinked = false;
    if (fillEdited != nullptr) *fillEdited = false;
    const Track* track = loop.track(id);
    // The grid has no cell outside the arranged loop; wrapping such a step
    // into the pattern would edit a cell nobody clicked.
    if (track == nullptr || step < 0 || step >= arrangedLength(loop) || !validTool(tool)) return kStepNothing;

    // A hit the arrangement wrote is edited through the user's fill edit.
    ArrangeInfo info;
    const Loop before = arrange(loop, &info);
    if (info.find(id, step) != nullptr) {
        Loop w = loop;
        // Edits of cells the arrangement no longer writes are left-overs.
        w.fill_edits.erase(std::remove_if(w.fill_edits.begin(), w.fill_edits.end(),
                                          [&](const FillEdit& e) { return info.find(e.track, e.step) == nullptr; }),
                           w.fill_edits.end());
        const int result = editFillStep(w, info, id, step, tool);
        if (result > 0) {
            loop = std::move(w);
            if (fillEdited != nullptr) *fillEdited = true;
            return result;
        }
    }

    const StepTarget target = stepTarget(loop, *track, step, loopView);
    Loop w = loop;
    bool gaveBars34 = false;
    int result = kStepNothing;
    if (target.partB) {
        if (!bars34Linked(w)) freezePartB(w, id);
        else gaveBars34 = unlinkBars34(w);
        // The part B is edited as a two-bar pattern of its own.
        Track& t = *w.track(id);
        std::swap(t.notes, t.notes_b);
        const int bars = w.bars;
        w.bars = 2;
        result = editStep(w, id, target.step, tool);
        w.bars = bars;
        std::swap(t.notes, t.notes_b);
    } else {
        const int half = bars34Half(w);
        const bool ownLength = track->length_steps >= 2 && static_cast<long long>(track->length_steps) < 2LL * half;
        if (bars34Linked(w) && half > 0 && loopView && w.page_edits != 1 && !ownLength)
            gaveBars34 = unlinkBars34(w);  // bars 3-4 keep what they played
        else
            freezePartB(w, id);
        result = editStep(w, id, target.step, tool);
    }
    if (result < kStepAdded || result > kStepChanged) return result;

    if (tool == StepTool::Hit && loop.rules_version >= 5) {
        // A click whose cell the arrangement covers anyway (a fill or accent
        // writes it) would change nothing audible: the arranged hit gives way
        // to the user's edit instead.
        ArrangeInfo after;
        const Loop arranged = arrange(w, &after);
        if (hasNoteAt(before, id, step) == hasNoteAt(arranged, id, step) && after.find(id, step) != nullptr &&
            fillEditAt(w, id, step) == nullptr && canAppendFillEdit(w))
            w.fill_edits.push_back(FillEdit{id, step, true, 100, 1});
    }
    loop = std::move(w);
    if (unlinked != nullptr) *unlinked = gaveBars34;
    return result;
}

void setHatChoke(Loop& loop, bool on) {
    loop.hat_choke = on;
    loop.hat_choke_user = true;
}

void keepHatChoke(Loop& loop, const Loop& previous) {
    if (previous.hat_choke_user) {
        loop.hat_choke = previous.hat_choke;
        loop.hat_choke_user = true;
    } else if (loop.rules_version <= 4) {
        loop.hat_choke = previous.hat_choke;
    }
}

}  // namespace tbx::ops
