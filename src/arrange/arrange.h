#pragma once
// The arranged loop: the only form of a loop that is played, exported, shown
// in the step grid and unfolded into the song. A pure function of the edited
// loop: every decision comes from a stream of the loop key.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arrange/fill.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace tbx {

inline constexpr int kCellFill = 1;
inline constexpr int kCellAccent = 2;
inline constexpr int kCellEnergy = 4;
inline constexpr int kCellDetail = 8;

// One cell of the arranged loop that a fill, an accent, the energy pass or
// the detail pass changed.
struct FillCell {
    std::string track;
    int step = 0;
    bool hit = false;      // holds a note (after settling: in the final arrangement)
    bool baseHit = false;  // held one in the base the pass was compared with
    int prob = 100;        // of the cell's first new note
    int ratchet = 1;
    int flags = 0;
};

// The cells of one arrangement, in the order recorded, with an index that
// every change keeps current: the step grid asks for every cell on every
// frame.
class ArrangeInfo {
public:
    const std::vector<FillCell>& cells() const { return cells_; }
    void clear();
    void add(FillCell cell);
    void setCells(std::vector<FillCell> cells);
    // The first cell of that track id and step, or null.
    const FillCell* find(const std::string& track, int step) const;

private:
    std::vector<FillCell> cells_;
    std::unordered_map<std::string, std::unordered_map<int, size_t>> first_;
};

// A copy of the loop's fill edits by track and step, first match kept: for
// the step grid, which asks for every cell on every frame. It answers for the
// loop it was built from.
class FillEditIndex {
public:
    explicit FillEditIndex(const Loop& loop);
    const FillEdit* find(const std::string& track, int step) const;

private:
    std::unordered_map<std::string, std::unordered_map<int, FillEdit>> first_;
};

struct ArrangeOpts {
    int length = 0;  // 2, 4, or 0 for the stored length
    int energy = 50;
    bool lastBarFill = false;
    int feel = 0;
};

Loop arrange(const Loop& loop, ArrangeInfo* info);
Loop arrangeCore(const Loop& loop, bool partBPass, ArrangeInfo* info);
// The loop as played and exported (the song in song mode).
Loop playable(const Loop& loop);
ArrangeOpts arrangeOpts(const Loop& loop);

// The stream of a take of the user's fill on `bar` (a seed other than 0), and
// the size it draws first: on the last of `bars` bars medium, strong or
// subtle; on another bar subtle or medium.
Rng fillTakeStream(const Loop& loop, int bar, uint32_t seed);
FillSize drawTakeSize(Rng& stream, int bar, int bars);

// The user's edit of the fill hit at that track id and step, or null.
const FillEdit* fillEditAt(const Loop& loop, const std::string& track, int step);

// (track index, step) pairs the arrangement removes at its end.
using RemovalList = std::vector<std::pair<int, int>>;
void touchedCells(Loop& arranged, const std::vector<std::vector<Note>>& before,
                  const std::vector<std::vector<Note>>* base, bool compareAll, const std::vector<FillEdit>& edits,
                  ArrangeInfo* info, RemovalList& out);
void settleCells(const Loop& loop, const Loop& arranged, ArrangeInfo* info);

}  // namespace tbx
