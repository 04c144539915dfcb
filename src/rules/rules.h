#pragma once
// The rule model read from the rulebook compiled into the program, and the
// lookups every subsystem asks of it. Read-only once built: any thread may
// call the const members of a shared rulebook without a lock.

#include <map>
#include <string>

namespace tbx {

struct Rules {
    // category id ("KICK") -> group (bank) name -> number of sounds
    std::map<std::string, std::map<std::string, int>> inventory;
    // sound id of library version 1 -> its id in version 2
    std::map<std::string, std::string> legacy_ids;

    // The category whose inventory lists `group` (exact byte match), the first
    // in key order when several do; empty when none does.
    std::string categoryOf(const std::string& group) const;

    // The version-2 id of a version-1 id (`from` below 2) that legacy_ids
    // lists; any other id comes back unchanged.
    std::string migrateId(const std::string& id, int from) const;

    // The process-wide rulebook, built on first use (thread-safe) and shared
    // read-only until the process ends.
    static const Rules& embedded();
};

}  // namespace tbx
