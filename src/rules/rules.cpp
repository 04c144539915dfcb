#include "rules/rules.h"

namespace tbx {

std::string Rules::categoryOf(const std::string& group) const {
    for (const auto& [category, groups] : inventory)
        if (groups.find(group) != groups.end()) return category;
    return {};
}

std::string Rules::migrateId(const std::string& id, int from) const {
    if (from < 2) {
        const auto it = legacy_ids.find(id);
        if (it != legacy_ids.end()) return it->second;
    }
    return id;
}

const Rules& Rules::embedded() {
    // The rulebook text is not compiled in yet: until it is, the process runs
    // on the default rulebook, which knows no groups and no legacy ids.
    static const Rules rules;
    return rules;
}

}  // namespace tbx
