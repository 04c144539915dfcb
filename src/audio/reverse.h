#pragma once
// Reversed sounds of the reverse-clap and reverse-hat parts: the audible part
// of a sound played backwards, trimmed and faded so that its swell ends on
// the note, and the raised-cosine fades they use.

#include <cstddef>
#include <vector>

#include "model/loop.h"

namespace tbx {

// Replaces `left` and `right` (the part's sound at `rate` on entry; a right
// channel of another length is read as a copy of the left) by the part's
// reversed sound, and `preMs` (the forward sound's lead-in on entry, 0 when
// unknown) by the reversed sound's lead-in. A reverse-clap part reverses from
// its attack to the end of the audible region, at most rev_len_ms (default
// 250 ms) long; any other role is shaped as a reverse hat, limited by
// rev_len_ms, rev_max_ms and rev_tail_ms. When no usable sound results both
// buffers are left empty and `preMs` is 0.
void makeReverse(const Track& part, int rate, std::vector<float>& left, std::vector<float>& right, float& preMs);

// The frame of the transient of a (reversed hat) buffer: the loudest 2 ms
// window (the last on ties), moved back over the windows before it that stay
// at 60 % of that level or more; 0 for an empty buffer. A right channel
// shorter than the left is ignored.
size_t hatAnchor(const std::vector<float>& left, const std::vector<float>& right, int rate);

// A raised-cosine fade-out over the last min(frames, left's length) frames of
// both channels; `right` must be at least as long as `left`.
void fadeOut(std::vector<float>& left, std::vector<float>& right, size_t frames);

}  // namespace tbx
