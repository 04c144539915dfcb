#pragma once
// Nearest-neighbour classification of a sound among reference sounds of
// known category and group, over standardised feature values.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "library/features.h"

namespace tbx {

class SoundRecogniser {
public:
    struct Ref {
        Features features;
        std::string category;  // restricts the search ("KICK", ...)
        std::string group;     // what the vote is for
    };

    explicit SoundRecogniser(std::vector<Ref> refs);

    // Squared standardised distance; non-finite values count as 0.
    double distance(const Features& a, const Features& b) const;

    // Lets the k nearest references (of the allowed categories, or all when
    // `allowed` is null) vote for their group with weight 1 / (d + 0.25).
    // Adds to `votes` without clearing it; returns the sum of the weights added.
    double knn(const Features& features, const std::vector<std::string>* allowed,
               std::map<std::string, double>& votes, size_t k) const;

    std::vector<Ref> refs;
    std::vector<float> mean;   // kFeatureCount values
    std::vector<float> scale;  // kFeatureCount values, at least 0.0001 with two or more refs
};

}  // namespace tbx
