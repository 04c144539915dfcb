#pragma once
// Sound ids across library versions. A loop outlives the catalog it was made
// with, and the factory library renamed its files between versions, so a
// stored id may carry the library version it belongs to ("lib2:Kick_01") and
// is translated whenever the loop meets a new catalog.

#include <cstdint>
#include <string>

namespace tbx {

struct Catalog;
struct Loop;
struct Rules;
struct Sample;

struct AdaptResult {
    int32_t changed = 0;  // ids rewritten
    int32_t legacy = 0;   // main sounds that resolved to hidden legacy sounds
    int32_t missing = 0;  // main sounds the catalog does not have
};

// "lib<1-3 digits>:<rest>", at least six characters. With that syntax `lib`
// and `rest` are written and the result says whether the number is above 0;
// without it both are left untouched and the result is false.
bool splitLibMark(const std::string& text, int32_t& lib, std::string& rest);

// `id` itself when it already carries a valid mark, else "lib<lib>:<id>".
std::string libMark(int32_t lib, const std::string& id);

// The id without a valid mark, as the interface shows it.
std::string shownId(const std::string& id);

// The group a loop's part takes from its sound: a hidden legacy sound's home
// bank when it has one, else the sound's group.
std::string bankOf(const Sample& sample);

// The id under which `catalog` holds the sound that the stored `id` names for
// a loop of library version `lib`; empty when it holds none. `rules` is the
// compiled-in rulebook (its id tables translate between versions).
std::string soundIdIn(const Catalog& catalog, const std::string& id, int32_t lib);
std::string soundIdIn(const Catalog& catalog, const std::string& id, int32_t lib, const Rules& rules);

// Re-points every part's sound and layer of `loop` to `catalog` and sets the
// loop's library version to the catalog's (3 for version 3 and above, else
// 2). Sounds the catalog lacks keep their ids, marked with the version they
// came from, and are counted as missing. Never fails.
AdaptResult adaptToCatalog(Loop& loop, const Catalog& catalog);
AdaptResult adaptToCatalog(Loop& loop, const Catalog& catalog, const Rules& rules);

}  // namespace tbx
