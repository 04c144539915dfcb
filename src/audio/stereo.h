#pragma once
// Rendered audio: two channels of 32-bit float samples at full scale +-1.

#include <cstddef>
#include <vector>

namespace tbx {

// `left` and `right` hold the same number of frames; a reader that meets a
// right channel shorter than the left takes the left for both (mono) rather
// than read past the end.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    std::size_t frames() const { return left.size(); }
};

}  // namespace tbx
