#include "library/sound_ids.h"

#include "library/catalog.h"
#include "library/names.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// A stored id as the version it belongs to and the id proper. A mark numbered
// 0 is dropped from the id but names no version.
void unmark(const std::string& id, int32_t& version, std::string& bare) {
    int32_t lib = 0;
    std::string rest;
    const bool valid = splitLibMark(id, lib, rest);
    if (rest.empty()) {  // not the mark's syntax: rest is never empty after it
        bare = id;
        return;
    }
    bare = std::move(rest);
    if (valid) version = lib;
}

bool marked(const std::string& id) {
    int32_t lib = 0;
    std::string rest;
    return splitLibMark(id, lib, rest);
}

}  // namespace

bool splitLibMark(const std::string& text, int32_t& lib, std::string& rest) {
    if (text.size() < 6 || text.compare(0, 3, "lib") != 0) return false;
    if (!isDigit(text[3])) return false;
    size_t end = 4;
    while (end < 6 && isDigit(text[end])) ++end;
    if (end >= text.size() || text[end] != ':' || end + 1 >= text.size()) return false;
    int32_t value = 0;
    for (size_t i = 3; i < end; ++i) value = value * 10 + (text[i] - '0');
    lib = value;
    rest = text.substr(end + 1);
    return value > 0;
}

std::string libMark(int32_t lib, const std::string& id) {
    if (marked(id)) return id;
    return "lib" + std::to_string(lib) + ":" + id;
}

std::string shownId(const std::string& id) {
    int32_t lib = 0;
    std::string rest;
    return splitLibMark(id, lib, rest) ? rest : id;
}

std::string bankOf(const Sample& sample) {
    return sample.legacyHidden && !sample.home.empty() ? sample.home : sample.group;
}

std::string soundIdIn(const Catalog& catalog, const std::string& id, int32_t lib) {
    return soundIdIn(catalog, id, lib, Rules::embedded());
}

std::string soundIdIn(const Catalog& catalog, const std::string& id, int32_t lib, const Rules& rules) {
    int32_t version = lib;
    std::string bare;
    unmark(id, version, bare);
    if (version < 4) {
        std::string mapped = rules.resolveId(bare, version, catalog.version);
        if (mapped.empty() || catalog.byId(mapped) < 0) return {};
        return mapped;
    }
    // A library newer than any this program knows: only the user's own
    // sounds, whose ids no library version changes, can be found.
    const int32_t at = catalog.byId(bare);
    if (at < 0 || !catalog.samples()[static_cast<size_t>(at)].user) return {};
    return bare;
}

AdaptResult adaptToCatalog(Loop& loop, const Catalog& catalog) {
    return adaptToCatalog(loop, catalog, Rules::embedded());
}

AdaptResult adaptToCatalog(Loop& loop, const Catalog& catalog, const Rules& rules) {
    AdaptResult result;
    const int32_t target = catalog.version >= 3 ? 3 : 2;
    const int32_t source = loop.lib;

    bool anyMarked = false;
    for (const Track& t : loop.tracks) anyMarked = anyMarked || marked(t.sample) || marked(t.layer);
    if (source == target && !anyMarked) {
        // Nothing to translate, but a sound this library lacks is still
        // missing, and the user must hear about it like in every other case.
        for (const Track& t : loop.tracks)
            if (!t.sample.empty() && soundIdIn(catalog, t.sample, source, rules).empty()) ++result.missing;
        return result;
    }

    const Rules& targetRules = target > 2 && rules.library3_rules ? *rules.library3_rules : rules;
    for (Track& t : loop.tracks) {
        for (const bool main : {true, false}) {
            std::string& id = main ? t.sample : t.layer;
            if (id.empty()) continue;
            const std::string found = soundIdIn(catalog, id, source, rules);
            if (!found.empty()) {
                if (found != id) {
                    id = found;
                    ++result.changed;
                }
                if (main) {
                    const Sample& s = catalog.samples()[static_cast<size_t>(catalog.byId(found))];
                    t.group = bankOf(s);
                    if (s.legacyHidden) ++result.legacy;
                }
                continue;
            }
            if (main) {
                ++result.missing;
                if (target > 2 && source <= 2) t.group = targetRules.bank(t.group);
            }
            // Keep the version it came from, so the library that has it
            // finds it again.
            if (source != target) id = libMark(source, id);
        }
    }
    loop.lib = target;
    return result;
}

}  // namespace tbx
