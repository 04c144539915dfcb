#pragma once
// The global data of the rule packages wp2, wp3, wp5, wp6 and p27, held by the
// library-3 variant of the rulebook only. Each record has `loaded` (set only in
// a rulebook that was read completely) and the package's rules version.

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tbx {

struct Wp2Global {
    bool loaded = false;
    int rules_version = 4;
    std::map<std::string, std::string> kick_exclusive;  // bank -> the only style that may use it
    std::string fractured_bank = "Kick_Fractured";
    double max_bpm_four_on_floor = 118;
    std::map<std::string, std::map<std::string, double>> shaker_patterns;  // set -> rhythm -> weight
    int shaker_open_min_gap_steps = 2;
    int shaker_open_max_per_bar = 6;
    int closed_heavy_max_per_bar = 4;
    int mid_sweet_max_per_2_bars = 3;
    std::string closed_heavy_bank = "Hat_Closed_Heavy";
    std::set<std::string> no_roll_snare_banks;
    std::set<std::string> special_only_new_sound;
    std::vector<std::vector<int>> son_3_2;    // two bars of steps counted from 0
    std::vector<std::vector<int>> rumba_3_2;  // two bars of steps counted from 0
    double structural_son_pct = 80;
    double decorative_quote_pct = 25;
    std::map<std::string, double> tom_contour;
    std::vector<int> tom_contour_velocity;

    bool operator==(const Wp2Global&) const = default;
};

struct Wp3Global {
    bool loaded = false;
    int rules_version = 5;
    double live_kit_fade_ms = 5.0;  // 2..8

    bool operator==(const Wp3Global&) const = default;
};

struct Wp5Global {
    bool loaded = false;
    int rules_version = 6;
    std::array<double, 2> reverse_clap_gain_pct{30, 45};
    double reverse_clap_gain_cap_pct = 50;
    // Weights of "continuous", "phrase_gaps", "staggered_gaps", "sparse".
    std::array<double, 4> fr_masks{40, 35, 20, 5};
    double fr_same_file_pct = 85;  // 0..100

    bool operator==(const Wp5Global&) const = default;
};

struct Wp6Global {
    bool loaded = false;
    int rules_version = 7;
    int zorva_new_pct = 25;     // 0..100
    int zorva_legacy_pct = 0;   // 0..100
    double zorva_smoothing_ms = 20;  // 1..100

    bool operator==(const Wp6Global&) const = default;
};

// A style profile that p27 lists as not active.
struct P27Inactive {
    std::string name;
    std::string template_;  // "template" in the rulebook
    bool active = false;

    bool operator==(const P27Inactive&) const = default;
};

struct P27Global {
    bool loaded = false;
    int rules_version = 8;
    std::map<std::string, double> edm_banks;
    std::map<std::string, double> trap_banks;
    double max_active_ms = 250;
    double tail_hits = 4;
    // A copy of the ducking envelope's constants, checked against the code's.
    double length_min_beats = 1.0 / 6.0;
    double length_max_beats = 0.7;
    double length_default_beats = 0.45;
    double floor_at_key = 0.05;
    double pre_dip_ms = 2.5;
    double fall_ms = 3;
    double external_midi_smooth_ms = 2;
    double fr_level = 0.8;
    std::array<double, 2> fr_amount{50, 100};
    double independent_hat_pct = 50;
    double timing_straight = 0.5;
    double timing_reference = 0.8;
    double layer_db = -3;
    int zorva_new_pct = 25;
    int zorva_algo = 2;
    bool zorva_new_on = true;
    bool zorva_legacy_on = false;
    std::vector<P27Inactive> inactive_profiles;

    bool operator==(const P27Global&) const = default;
};

}  // namespace tbx
