// The wp2 bank rules: small predicates over a bank name, a track or a loop.
// While generating they read the context's rulebook; the checks made on a
// finished loop (open-shaker limits, rolls, rhythm kinds) read the compiled-in
// rulebook through wp2Global(), whatever catalog is loaded.
#include "generator/bank_rules.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "generator/gates.h"
#include "rules/rules.h"

namespace tbx {

namespace {

constexpr const char* kOnKickClapBank = "Clap_4x4_EDM";
constexpr const char* kSweetMidBank = "Perc_Mids_Sweet";
// The smallest gap reported when fewer than two hits count: larger than any
// loop, so it passes every minimum.
constexpr int kNoGap = 1048576;

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// What a note list asks of the sound that plays it.
struct Shape {
    int mostPerBar = 0;
    int smallestGap = kNoGap;  // counting the gap from the last hit round to the first
    bool ratchets = false;
};

Shape shapeOf(const Loop& loop, const std::vector<Note>& notes) {
    const int bars = std::max(loop.bars, 1);
    const int spb = std::max(loop.steps_per_bar, 4);
    const long long total = std::max<long long>(static_cast<long long>(loop.steps_per_bar) * loop.bars, 1);

    Shape shape;
    // One counter past the last bar, for a grid whose bars are shorter than 4 steps.
    std::vector<int> perBar(static_cast<size_t>(bars) + 1, 0);
    std::vector<int> steps;
    steps.reserve(notes.size());
    for (const Note& n : notes) {
        if (n.step < 0 || n.step >= total) continue;
        ++perBar[static_cast<size_t>(std::min(bars, n.step / spb))];
        steps.push_back(n.step);
        if (n.ratchet >= 2) shape.ratchets = true;
    }
    shape.mostPerBar = *std::max_element(perBar.begin(), perBar.end());
    if (steps.size() < 2) return shape;
    std::sort(steps.begin(), steps.end());
    long long gap = total - steps.back() + steps.front();
    for (size_t i = 1; i < steps.size(); ++i) gap = std::min<long long>(gap, steps[i] - steps[i - 1]);
    shape.smallestGap = static_cast<int>(gap);
    return shape;
}

bool openFits(const Shape& shape, const Wp2Global& g) {
    return shape.smallestGap >= g.shaker_open_min_gap_steps && shape.mostPerBar <= g.shaker_open_max_per_bar &&
           !shape.ratchets;
}

// The rhythm kind a bank imposes: two banks may stand in for each other only
// when their kinds are equal; every ordinary bank has the empty kind.
std::string rhythmKind(const std::string& bank, int mode) {
    if (mode == 2 || wp2ShakerMode(bank) == 2) return "open";
    if (bank == wp2Global().closed_heavy_bank) return "heavy";
    if (bank == kOnKickClapBank) return "4x4";
    // The world kick plays its figure only as an added low percussion, so as
    // a sound it is ordinary.
    if (specialRhythmBank(bank) && bank != "Kick_World_African") return bank;
    return {};
}

}  // namespace

bool specialRhythmBank(const std::string& bank) {
    static const char* const kBanks[] = {"Perc_Mids_Sweet",    "Perc_Glass",        "Perc_High_Bell",
                                         "Perc_High_Clave",    "Perc_Cowbell_Phonk", "Perc_Cowbell_Main",
                                         "Kick_World_African"};
    return std::any_of(std::begin(kBanks), std::end(kBanks), [&](const char* b) { return bank == b; });
}

bool wp2BankAllowed(const Ctx& ctx, const std::string& bank, double bpm, bool fourOnFloor) {
    if (ctx.rules == nullptr || !ctx.rules->wp2.loaded) return true;
    const Wp2Global& g = ctx.rules->wp2;
    const auto exclusive = g.kick_exclusive.find(bank);
    if (exclusive != g.kick_exclusive.end() && (ctx.style == nullptr || ctx.style->id != exclusive->second))
        return false;
    if (ctx.style != nullptr && ctx.style->wp2.forbidden.count(bank) != 0) return false;
    if (bank == g.fractured_bank && fourOnFloor && (bpm <= 0 || bpm > g.max_bpm_four_on_floor)) return false;
    return true;
}

int wp2ShakerMode(const std::string& bank) {
    if (!startsWith(bank, "Shaker")) return 0;
    if (endsWith(bank, "_Fast")) return 1;
    if (endsWith(bank, "_Open")) return 2;
    return 0;
}

bool wp2SpecialBank(const Ctx& ctx, const std::string& bank) {
    return ctx.rules != nullptr && ctx.rules->wp2.special_only_new_sound.count(bank) != 0;
}

bool wp2SameRhythmKind(const std::string& bank, int mode, const std::string& other) {
    return rhythmKind(bank, mode) == rhythmKind(other, 0);
}

bool wp2OnKick(const Track& track) {
    if (track.role != Role::Clap) return false;
    const std::string& r = track.rhythm;
    if (r == "on_kick" || startsWith(r, "on_kick+") || contains(r, "+onkick")) return true;
    // A user-edited on-kick clap keeps its status.
    return track.group == kOnKickClapBank && r == "edited";
}

bool wp2FourFloorKick(const Loop& loop) {
    const Track* kick = nullptr;
    for (const Track& t : loop.tracks)
        if (t.role == Role::Kick) {
            kick = &t;
            break;
        }
    if (kick == nullptr) return false;
    const int spb = std::max(loop.steps_per_bar, 4);
    const int beat = std::max(loop.beat_steps, 2);
    if (kick->notes.empty()) return loop.bars <= 0;
    std::set<int> steps;
    for (const Note& n : kick->notes) steps.insert(n.step);
    for (int b = 0; b < loop.bars; ++b)
        for (int p = 0; p < spb; p += beat)
            if (steps.count(b * spb + p) == 0) return false;
    return true;
}

bool wp2FitsRhythm(const Ctx& ctx, const Loop& loop, const Track& track, const std::string& bank) {
    if (ctx.rules == nullptr || !ctx.rules->wp2.loaded) return true;
    const Wp2Global& g = ctx.rules->wp2;
    const Shape shape = shapeOf(loop, track.notes);
    if (bank == g.closed_heavy_bank) return !shape.ratchets && shape.mostPerBar <= g.closed_heavy_max_per_bar;
    if (wp2ShakerMode(bank) == 2) return openFits(shape, g);
    // An on-kick clap needs the four-to-the-floor clap bank, and that bank
    // needs an on-kick clap.
    if (track.role == Role::Clap) return (bank == kOnKickClapBank) == wp2OnKick(track);
    if (bank == kSweetMidBank) {
        const long long windows = std::max((loop.bars + 1) / 2, 1);
        return !shape.ratchets &&
               static_cast<long long>(track.notes.size()) <= windows * g.mid_sweet_max_per_2_bars;
    }
    return true;
}

bool wp2OpenCompatible(const Loop& loop, const std::vector<Note>& notes) {
    return openFits(shapeOf(loop, notes), wp2Global());
}

bool wp2NoRoll(const std::string& bank) { return wp2Global().no_roll_snare_banks.count(bank) != 0; }

bool wp2NoRollTrack(const Track& track) { return wp2NoRoll(track.group) || contains(track.rhythm, "+noroll"); }

}  // namespace tbx
