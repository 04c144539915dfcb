#pragma once
// The generation context handed to every generating and editing operation.
// A plain value that owns nothing: the rulebook, style and catalog it points
// to must outlive every operation that receives it.

#include <cstdint>

namespace tbx {

struct Rules;
struct Style;
struct Catalog;

struct Ctx {
    const Rules* rules = nullptr;      // the rulebook variant for the catalog's library version
    const Style* style = nullptr;      // the genre being generated or edited
    const Catalog* catalog = nullptr;  // the user's sounds
    // Percent chance of taking one of the user's own sounds when both own and
    // library sounds fit a part; -1 means no preference.
    int32_t own_share = -1;
    // Tempo of the loop being generated or finished; 0 when unset.
    double bpm = 0.0;
};

}  // namespace tbx
