#pragma once
// A made loop's onsets against those a reader found, matched in time: how
// the reports weigh found hits where they sound, whatever grid or step they
// were put on.

#include <cstddef>
#include <utility>
#include <vector>

namespace tbxdemo {

// How far a found hit's start may lie from the truth's and still be the same
// onset: what a listener hears as one stroke.
constexpr double kOnsetWindow = 0.030;
// Truth hits this close to the first of a group are one onset: the layers of
// one step, each humanised on its own, strike as one.
constexpr double kOnsetGroup = 0.025;

struct Onset {
    double time = 0;  // seconds
    int classes = 0;  // a bit per class the caller counts
};

// Hits (time, class bits) in any order, grouped into onsets in time order:
// each onset at its first hit's time, with the bits of all its hits.
std::vector<Onset> groupOnsets(std::vector<std::pair<double, int>> hits);

// Truth and found onsets paired one to one within kOnsetWindow, as (truth
// index, found index) in time order. `period` > 0 is a cyclic loop's length:
// a hit just before its end and one just after its start are neighbours.
std::vector<std::pair<size_t, size_t>> matchOnsets(const std::vector<Onset>& truth, const std::vector<Onset>& found,
                                                   double period);

}  // namespace tbxdemo
