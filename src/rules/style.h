#pragma once
// One style (genre) of the rulebook, its parts and patterns, and the per-style
// data of the rule packages. Plain values: copied deeply, compared member by
// member. Maps are ordered by byte-wise key.

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tbx {

// One weighted pattern of a part.
struct PartPattern {
    std::string name = "p";
    double w = 1.0;
    // One or two bars; each hit is (step within the bar counted from 0,
    // velocity as written).
    std::vector<std::vector<std::pair<int, int>>> bars;

    bool operator==(const PartPattern&) const = default;
};

// One part of a patterns-engine style.
struct Part {
    std::string id;
    std::string role;       // a role key ("kick", "perc_mid"); not validated here
    double presence = 100;  // percent
    std::string category;   // an inventory category id; not validated here
    std::map<std::string, double> families;  // bank -> weight
    std::vector<PartPattern> patterns;
    double vary = 30;  // percent
    bool swing = true;
    bool fixed = false;
    double gain = 30;  // percent
    std::string excludes;  // id of another part of the style

    bool operator==(const Part&) const = default;
};

// A sound a loop may receive sparingly (wp2).
struct EarCandy {
    std::string id;
    std::string bank;
    std::string role;
    double pct = 0;
    double gain_lo = 10;
    double gain_hi = 20;

    bool operator==(const EarCandy&) const = default;
};

// A special rhythm for one part of a style (wp2).
struct PartSpecial {
    std::string role;
    std::string bank;
    double pct = 0;

    bool operator==(const PartSpecial&) const = default;
};

struct Wp2Style {
    // The backbeat material of one part.
    struct BbShared {
        std::vector<PartPattern> patterns;
        std::vector<int> outside;  // indices into the part's own patterns

        bool operator==(const BbShared&) const = default;
    };

    bool present = false;
    std::string profile;
    std::string template_;  // "template" in the rulebook
    std::set<std::string> forbidden;
    std::map<std::string, std::map<std::string, double>> slots;
    std::map<std::string, double> rim;
    std::map<std::string, PartSpecial> part_special;
    // Sorted by a fixed rank of the id, then by id: the rule passes draw a
    // chance per entry in this order.
    std::vector<EarCandy> ear_candy;
    int ear_candy_max = 1;
    int ear_candy_slot = 0;  // 0..2
    double low_perc_african_pct = 0;
    double rimshot_perc_pct = 0;
    double heavy_snare_under_clap_pct = 0;
    double ride_gain = 1.0;
    double clap_on_kick_pct = 0;
    std::map<std::string, double> rimshot_perc_banks;
    std::map<std::string, double> snare_layers;
    std::map<std::string, double> shaker_mode;
    std::string shaker_open_patterns = "open";
    bool has_backbeat = false;
    double backbeat_presence = -1;
    double snare_layer_gain_lo = 35;
    double snare_layer_gain_hi = 55;
    double snap_layer_gain = 50;
    double clap_layer_if_snare = -1;  // negative: none
    std::map<std::string, double> backbeat_modes;
    std::map<std::string, double> layer_if_clap;
    std::map<std::string, std::string> backbeat_parts;  // mode -> part id
    std::map<std::string, BbShared> backbeat_shared;    // part id -> material

    bool operator==(const Wp2Style&) const = default;
};

struct Wp3Style {
    bool present = false;
    double p4 = 0;      // percent, crash every four bars
    double p2 = 0;      // percent, crash every two bars; at most p4
    double second = 0;  // percent, a second crash
    bool whitelist = false;
    std::map<std::string, double> banks;  // CRASH banks
    double gain = 30;                     // 0..200
    bool hat_choke = false;

    bool operator==(const Wp3Style&) const = default;
};

struct Wp5Role {
    double pct = 0;
    double min = 0;
    double max = 0;

    bool operator==(const Wp5Role&) const = default;
};

struct Wp5Style {
    bool present = false;
    std::string mode = "off";  // "beat", "kick", "auto" or "off"
    std::array<double, 2> release{0.25, 0.6};
    std::map<std::string, Wp5Role> roles;
    // Chance in percent, then the weights of the four rhythm masks.
    std::array<double, 5> reverse_clap{0, 75, 10, 10, 5};
    double fr_hats = 0;

    bool operator==(const Wp5Style&) const = default;
};

struct Wp6Style {
    bool present = false;
    std::array<double, 3> swing{0, 50, 50};  // chance, lowest and highest ratio

    bool operator==(const Wp6Style&) const = default;
};

struct P27Style {
    bool present = false;
    int accent_min = 112;
    int accent_max = 112;
    double crash_cap = -1;  // negative: no cap
    bool edm = false;
    bool trap = false;
    std::map<std::string, double> roll_banks;
    double roll_pct = 0;
    bool dense_only = false;
    int swell_min = 112;
    int swell_max = 123;
    int drop_min = 120;
    int drop_max = 120;
    int kit_live_pct = -1;  // -1: no kit character
    int kit_disco_pct = 0;
    bool has_swing_override = false;
    std::array<double, 3> swing_override{0, 50, 50};

    bool operator==(const P27Style&) const = default;
};

struct Style {
    std::string id;
    std::string name;
    std::string style_description;
    P27Style p27;
    Wp2Style wp2;
    Wp3Style wp3;
    Wp5Style wp5;
    Wp6Style wp6;
    std::string engine = "house";  // "patterns" marks a part-based style
    std::string group = "House";
    std::vector<std::string> also_groups;
    double clap_ghost_pct = 0;
    int steps_per_bar = 16;
    int beat_steps = 4;
    std::vector<Part> parts;
    double tempo_min = 120;
    double tempo_max = 128;
    double tempo_default = 124;
    double last_bar_extra_kick_fill_pct_per_loop = 0;
    double swing_activation_pct_per_loop = 0;
    double swing_ratio_pct_lo = 50;
    double swing_ratio_pct_hi = 50;
    std::map<std::string, double> role_presence_pct_per_loop;
    std::map<std::string, double> backbeat_mode_weights_pct_if_present;
    std::map<std::string, double> percussion_slot_count_probability_pct;
    std::map<std::string, double> percussion_role_choice_weights_pct_if_slot;
    std::map<std::string, double> gain_pct_relative_to_kick_after_sample_calibration;
    std::map<std::string, std::map<std::string, double>> sample_family_weights_pct_if_role_selected;
    std::map<std::string, std::map<std::string, double>> midi_rhythm_family_weights_pct_if_role_present;
    std::map<std::string, std::vector<std::string>> percussion_subgroup_eligibility_by_slot;
    double backbeat_fill_any_pct_per_loop = 0;
    double clap_trap_short_weight_if_backbeat_fill = 0;
    double snare_short_trap_weight_if_backbeat_fill = 0;
    double regular_backbeat_fill_weight_if_backbeat_fill = 0;
    double perc_high_tamb_reverb_overlay_pct_if_clap_present = 0;
    std::map<std::string, double> fill_weights;         // fill key -> weight, 0..1000
    std::map<std::string, double> fill_weights_legacy;  // fill key -> weight
    double fill_p2bar = 0.2;
    std::map<std::string, double> fill_intensity;  // "subtle", "medium", "strong"
    double ghost_density_pct = -1;                 // -1: the style sets none
    std::vector<double> accent_curve_pct;          // one value per step of a bar

    bool operator==(const Style&) const = default;
};

}  // namespace tbx
