/*
 * Keeps the fixed properties of all roles in one table and answers lookups from it. The accessors
 * index the table by roleIndex without a range check, so a role made from a number must be checked
 * before it is passed in. roleFromKey goes the other way and searches the rows by key.
 */
#include "model/roles.h"

namespace tbx {

// Rows must stand in roleIndex order, or the accessors return another role's data. Notes repeat,
// as with 39 for three clap roles, so a note does not identify a role.
const RoleRow kRoles[kRoleCount] = {
    {Role::Kick, "kick", "Kick", "kick", 36, 0},
    {Role::Clap, "clap", "Clap", "clap", 39, 1},
    {Role::Snare, "snare", "Snare", "snare", 38, 1},
    {Role::Rim, "rim", "Rim", "rim", 37, 1},
    {Role::Snap, "snap", "Snap", "snap", 40, 1},
    {Role::ClosedHat, "closed_hat", "Closed Hat", "closed_hat", 42, 2},
    {Role::OpenHat, "open_hat", "Open Hat", "open_hat", 46, 2},
    {Role::Shaker, "shaker", "Shaker", "shaker", 70, 2},
    {Role::Ride, "ride", "Ride", "ride", 51, 2},
    {Role::Crash, "crash", "Crash", "crash", 49, 2},
    {Role::PercLow, "perc_low", "Perc Low", "low_perc", 64, 0},
    {Role::PercMid, "perc_mid", "Perc Mid", "mid_perc", 63, 1},
    {Role::PercHigh, "perc_high", "Perc High", "high_perc", 62, 2},
    {Role::Tom, "tom", "Tom", "tom", 45, 0},
    {Role::ClapFill, "clap_fill", "Clap Fill", "", 39, 1},
    {Role::SnareFill, "snare_fill", "Snare Fill", "", 38, 1},
    {Role::TambOverlay, "tamb_overlay", "Tamb Layer", "", 54, 2},
    {Role::ReverseClap, "reverse_clap", "Reverse Clap", "", 39, 1},
    {Role::ReverseHat, "reverse_hat", "Reverse Hat", "", 42, 2},
};

const char* roleKey(Role r) { return kRoles[roleIndex(r)].key; }
const char* roleLabel(Role r) { return kRoles[roleIndex(r)].label; }
const char* roleGainKey(Role r) { return kRoles[roleIndex(r)].gainKey; }
int roleGmNote(Role r) { return kRoles[roleIndex(r)].gmNote; }
int roleBand(Role r) { return kRoles[roleIndex(r)].band; }

// The match is exact, including case; on failure `out` keeps its old value.
bool roleFromKey(const std::string& key, Role& out) {
    for (const RoleRow& row : kRoles) {
        if (key == row.key) {
            out = row.role;
            return true;
        }
    }
    return false;
}

bool hatLike(Role r) {
    switch (r) {
        case Role::ClosedHat:
        case Role::OpenHat:
        case Role::Shaker:
        case Role::Ride:
        case Role::PercLow:
        case Role::PercMid:
        case Role::PercHigh:
        case Role::Tom:
            return true;
        // Crash is not included, and a newly added role counts as not hat-like until it is listed
        // above.
        default:
            return false;
    }
}

}  // namespace tbx
