#pragma once
// The weight of each fill kind in a style: what the fill choice draws from
// and what decides whether a style's loops get a snare-roll part.

#include <map>
#include <string>

namespace tbx {

struct Style;

// Fill key -> weight for rules version 3 and up: the style's own weights when
// it has any, else those of its genre family.
std::map<std::string, double> fillWeights(const Style* style);
// The weights of the style's genre family ("House" for a missing style); they
// name the first eight kinds only.
std::map<std::string, double> familyFillWeights(const Style* style);

}  // namespace tbx
