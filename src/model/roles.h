#pragma once
// The 19 drum roles a part can play, and their fixed table.

#include <cstdint>
#include <string>

namespace tbx {

enum class Role : int32_t {
    Kick, Clap, Snare, Rim, Snap, ClosedHat, OpenHat, Shaker, Ride, Crash,
    PercLow, PercMid, PercHigh, Tom, ClapFill, SnareFill, TambOverlay, ReverseClap, ReverseHat,
};

inline constexpr int kRoleCount = 19;

struct RoleRow {
    Role role;
    const char* key;      // JSON and rulebook key
    const char* label;    // shown to the user; also the role's name in kit files
    const char* gainKey;  // key in a style's relative gain table; "" when the role has none
    int gmNote;           // General MIDI percussion note
    int band;             // 0 low, 1 mid, 2 high
};

extern const RoleRow kRoles[kRoleCount];

// The getters index the table without a range check: callers pass valid roles.
const char* roleKey(Role r);
const char* roleLabel(Role r);
const char* roleGainKey(Role r);
int roleGmNote(Role r);
int roleBand(Role r);
// Exact, case-sensitive match on the key column only; `out` untouched on false.
bool roleFromKey(const std::string& key, Role& out);

inline int roleIndex(Role r) { return static_cast<int>(r); }

// Hats, rides, percussion and toms: the parts that keep time, which the
// arrangement varies in a repeat and thins when the feel is pulled back.
bool hatLike(Role r);

}  // namespace tbx
