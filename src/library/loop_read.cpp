#include "library/loop_read.h"

#include <exception>
#include <utility>

#include "library/names.h"
#include "model/loop_json.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// Each sound id the legacy list renames takes its library-2 name, and the
// part's group follows a renamed sound when the inventory knows its prefix.
void migrateLib1(Loop& loop, const Rules& rules) {
    for (Track& t : loop.tracks) {
        std::string moved = rules.migrateId(t.sample, 1);
        if (moved != t.sample) {
            t.sample = std::move(moved);
            const std::string prefix = parseName(t.sample).prefix;
            if (!rules.categoryOf(prefix).empty()) t.group = prefix;
        }
        t.layer = rules.migrateId(t.layer, 1);
    }
}

}  // namespace

bool loopFromJson(const std::string& text, Loop& out, std::string* err, const Rules* rules) {
    Loop loop;
    bool lib1 = false;
    if (!loopFromJsonAsStored(text, loop, err, &lib1)) return false;
    if (lib1 && !loop.tracks.empty()) {
        // All or nothing, like the reader: a failure here leaves `out` alone.
        try {
            migrateLib1(loop, rules != nullptr ? *rules : Rules::embedded());
        } catch (const std::exception& e) {
            if (err != nullptr) *err = e.what();
            return false;
        }
    }
    out = std::move(loop);
    return true;
}

bool Loop::fromJson(const std::string& text, Loop& out, std::string* err) {
    return loopFromJson(text, out, err, nullptr);
}

}  // namespace tbx
