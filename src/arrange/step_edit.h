#pragma once
// Editing one cell of one part with a step tool, and the loop's hat-choke
// flag. The step grid shows the arranged loop, so a click names a step of the
// arranged four bars; `editArrangedStep` works out whether that cell is a hit
// the arrangement wrote (edited through a fill edit, never through the
// pattern), a step of the part's own bars 3-4, or a step of its pattern, and
// edits that one.

#include <cstdint>
#include <string>

#include "arrange/arrange.h"
#include "model/loop.h"

namespace tbx::ops {

enum class StepTool : int32_t {
    Hit,           // add a plain hit; on a hit, remove every hit of the step
    Ratchet2,      // add a hit of ratchet 2; on a hit, toggle its ratchet between 2 and 1
    Ratchet3,
    Ratchet4,
    Chance,        // add a hit of chance 75; on a hit, cycle its chance
    CycleChance,   // on a hit only: 100, 75, 50, 25, 100, ...
    CycleRatchet,  // on a hit only: 1, 2, 3, 4, 1, ...
};

inline constexpr int kStepToolCount = 7;

// Results of the step edits.
inline constexpr int kStepNothing = 0;   // no such part, or the step lies outside the pattern
inline constexpr int kStepAdded = 1;     // a hit added, or an arranged hit brought back
inline constexpr int kStepRemoved = 2;   // a hit removed
inline constexpr int kStepChanged = 3;   // ratchet or chance changed, or an arranged hit turned off over an earlier one
inline constexpr int kStepKickStays = 4; // refused: the main kick of a house-engine style stays on the beat
inline constexpr int kStepEmpty = 5;     // a chance or ratchet cycle on a step without a hit

// The next chance of the cycle 100, 75, 50, 25, 100, ...
int nextChance(int prob);

// Edits the pattern of the part at a pattern step (0 .. bars x steps_per_bar
// - 1). Results 0, 4 and 5 leave the loop as it was; 1 to 3 rename the part's
// rhythm "edited".
int editStep(Loop& loop, const std::string& id, int step, StepTool tool);

// Edits the user's fill edit of the arranged cell (id, step) that `info`
// (the cells of the loop's own arrangement) records. Changes the loop's fill
// edits only for a result above 0; 0 when there is no such cell or the tool
// has nothing to do on it, and the caller then edits the pattern.
int editFillStep(Loop& loop, const ArrangeInfo& info, const std::string& id, int step, StepTool tool);

// Edits the part at a step of the arranged loop (0 .. arrangedLength - 1; any
// other step gives 0). `loopView` is set while the loop is not in song mode:
// a click in bars 3-4 then edits the part's own bars 3-4 (unlinking them when
// needed), and a click in bars 1-2 of a linked four-bar loop unlinks it so
// that bars 3-4 keep what they played. `unlinked` (may be null) reports that
// this edit gave bars 3-4 notes of their own; `fillEdited` (may be null) that
// the edit went to a fill edit. Results 0, 4 and 5 leave the loop as it was.
int editArrangedStep(Loop& loop, const std::string& id, int step, StepTool tool, bool loopView, bool* unlinked,
                     bool* fillEdited);

// The user's hat choke: "hat_choke" = on, remembered as the user's choice.
void setHatChoke(Loop& loop, bool on);
// A new loop that keeps the arrangement of `previous` keeps the user's hat
// choke; loops of rules version 4 or less also take an automatic one.
void keepHatChoke(Loop& loop, const Loop& previous);

}  // namespace tbx::ops
