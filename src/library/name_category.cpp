/*
 * Guesses a sound's category, group, key and tempo from a free-form file name. The name loses its
 * extension and is cut into tokens; the category search looks for whole tokens and for fragments
 * of the lowered stem, while key and tempo work on tokens alone. A category comes from the first
 * matching branch of a fixed chain, and refinements then propose groups that count only when the
 * rulebook knows them. Nothing is kept between calls, and a name that says nothing gives an empty
 * text or 0.
 */
#include "library/name_category.h"

#include <map>
#include <set>
#include <vector>

#include "library/names.h"
#include "rules/rules.h"

namespace tbx {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Cuts at the last dot only, so "Kick.v2.wav" keeps "Kick.v2"; a name without a dot stays whole.
std::string stemOf(const std::string& text) {
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(0, dot);
}

// Letters, digits and "#" form tokens; a letter meeting a digit (either way,
// "#" aside) starts a new one; every other byte separates.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (isLetter(c) || isDigit(c) || c == '#') {
            if (!cur.empty()) {
                const char last = cur.back();
                // "120bpm" becomes "120" and "bpm", and "C3" becomes "C" and "3", while "F#m"
                // stays in one piece because "#" joins whatever touches it. The tempo and key
                // readers below depend on both effects.
                if (c != '#' && last != '#' && isDigit(c) != isDigit(last)) {
                    out.push_back(cur);
                    cur.clear();
                }
            }
            cur.push_back(c);
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Two views of one name. Short or ambiguous words are looked up as whole tokens, longer ones also
// as fragments, which finds "kick" in "MyKick01" where the token is "mykick". The words asked for
// must be lower case, as both views are.
struct Words {
    std::set<std::string> toks;
    std::string stem;  // lowered
    bool has(std::initializer_list<const char*> words) const {
        for (const char* w : words)
            if (toks.count(w) != 0) return true;
        return false;
    }
    bool contains(std::initializer_list<const char*> parts) const {
        for (const char* p : parts)
            if (stem.find(p) != std::string::npos) return true;
        return false;
    }
};

// A candidate the rulebook does not place in a category leaves the group as it was. An accepted
// one replaces an earlier one, so among several offers the last accepted wins.
void offer(const std::string& candidate, std::string& group, const Rules& rules) {
    const std::string b = rules.bank(candidate);
    if (!rules.categoryOf(b).empty()) group = b;
}

}  // namespace

std::string categoryFromName(const std::string& name, std::string& group, const Rules& rules) {
    group.clear();
    Words w;
    const std::string stem = stemOf(name);
    for (const std::string& t : tokens(stem)) w.toks.insert(lowerAscii(t));
    w.stem = lowerAscii(stem);

    // The token "lo" is there for names such as "lo fi", which split in two. The flag is read only
    // for hats and rides, so a low drum named "lo" is not affected by it.
    const bool lofi = w.has({"lofi", "lo", "dusty", "vinyl"}) || w.contains({"lofi", "lo-fi"});
    const bool reverb = w.has({"reverb", "verb", "rev", "wet", "hall", "room"});
    const bool open = w.has({"open", "oh", "ohh", "ophat", "openhat"}) || w.contains({"openhat", "open_hat", "open hat"});

    std::string cat;
    // The order of the branches decides names that fit several: "Kick_Snare_01" is a KICK. Moving
    // a branch changes the result for such names.
    if (w.has({"kick", "kik", "kck", "bd", "bassdrum"}) || w.contains({"kick", "bassdrum"})) {
        cat = "KICK";
    } else if (w.has({"rim", "rimshot", "rims", "sidestick", "stick"}) || w.contains({"rimshot"})) {
        cat = "SNARE";
        offer("Snare_Rimshot", group, rules);
    } else if (w.has({"snare", "sd", "snr", "sn"}) || w.contains({"snare"})) {
        cat = "SNARE";
    } else if (w.has({"clap", "clp", "claps", "handclap"}) || w.contains({"clap"})) {
        cat = "CLAP";
    } else if (w.has({"snap", "snaps", "finger", "fingersnap", "fingers"}) || w.contains({"snap"})) {
        cat = "SNAP";
        if (reverb) offer("Snap_Reverb", group, rules);
    } else if (open && (w.has({"hat", "hh", "hihat", "hats", "oh", "ohh"}) || w.contains({"hat", "hihat"}))) {
        cat = "OPEN_HAT";
    } else if (w.has({"hat", "hh", "hihat", "hats", "ch", "chh", "closed", "clhat"}) || w.contains({"hihat", "hat"})) {
        cat = "CLOSED_HAT";
    } else if (w.has({"ride", "rd", "rides"}) || w.contains({"ride"})) {
        cat = "RIDE";
    } else if (w.has({"crash", "cymbal", "cym", "splash", "china", "cr"}) || w.contains({"crash", "cymbal"})) {
        cat = "CRASH";
    } else if (w.has({"shaker", "shk", "shake", "shakers", "maraca", "maracas", "cabasa"}) || w.contains({"shaker"})) {
        cat = "SHAKER";
    } else if (w.has({"tom", "toms", "floortom", "lowtom", "midtom", "hitom"}) || w.contains({"tom_", "_tom"})) {
        cat = "TOM";
    } else if (w.has({"tamb", "tambourine", "tamborine", "riq"}) || w.contains({"tamb"})) {
        cat = "PERC";
        offer(reverb ? "Perc_High_Tamb_Reverb" : "Perc_High_Tamb", group, rules);
    } else if (w.has({"wood", "woodblock", "block", "clave", "claves", "stick"}) || w.contains({"wood", "clave"})) {
        cat = "PERC";
        offer("Perc_Wood", group, rules);
    } else if (w.has({"perc", "percussion", "conga", "congas", "bongo", "bongos", "cowbell", "bell", "timbale",
                      "timbales", "djembe", "darbuka", "darbouka", "doumbek", "dumbek", "tabla", "cajon", "agogo",
                      "triangle", "guiro", "frame", "bendir", "dhol", "daf", "tar", "udu", "surdo", "shekere",
                      "cuica", "talking"}) ||
               w.contains({"perc", "conga", "bongo", "darbuk", "doumbek", "tabla", "djembe", "cowbell"})) {
        cat = "PERC";
        // Pitch is offered first and the instrument after it, so a "Low_Cowbell" ends in the
        // cowbell group if the rulebook has it and otherwise keeps the low one.
        if (w.has({"low", "lo", "doum", "dum", "bass", "surdo"}))
            offer("Perc_Low", group, rules);
        else if (w.has({"high", "hi", "tek", "ka"}))
            offer("Perc_High", group, rules);
        if (w.has({"cowbell"}) || w.contains({"cowbell"}))
            offer(w.has({"phonk"}) ? "Perc_Cowbell_Phonk" : "Perc_Cowbell_Main", group, rules);
        else if (w.has({"bell", "agogo", "triangle"}))
            offer("Perc_High_Bell", group, rules);
        else if (w.has({"glass", "bottle"}))
            offer("Perc_Glass", group, rules);
    }

    if (cat == "CLOSED_HAT" && lofi) offer("Closed_Hat_LoFi", group, rules);
    if (cat == "OPEN_HAT" && lofi) offer("Open_Hat_LoFi", group, rules);
    if (cat == "RIDE" && lofi) offer("Ride_LoFi", group, rules);
    // Unlike the other refinements this one gives way to a group already found, so a rimshot with
    // "trap" in its name stays a rimshot.
    if (cat == "SNARE" && group.empty() && w.has({"trap"})) offer("Snare_Short_Trap", group, rules);
    if (cat == "KICK" && w.has({"afro"})) offer("Kick_House_Afro", group, rules);
    if (cat == "KICK" && w.has({"deep"})) offer("Kick_House_Deep", group, rules);
    if (cat == "KICK" && w.has({"pounder"})) offer("Kick_Pounder", group, rules);
    if (cat == "KICK" && w.has({"future"}) && w.has({"bass"})) offer("Kick_Future_Bass", group, rules);
    if (cat == "KICK" && w.has({"asian", "taiko"})) offer("Kick_World_Asian", group, rules);
    if (cat == "SNARE" && w.has({"bassheavy"})) offer("Snare_BassHeavy", group, rules);
    if (cat == "CRASH" && w.has({"light", "soft"})) offer("Crash_Light", group, rules);

    // A category that the rulebook's inventory does not list is not reported, whatever the name
    // says.
    if (!cat.empty() && rules.inventory.find(cat) == rules.inventory.end()) cat.clear();
    return cat;
}

// Returns the first token that reads as a key: a letter A to G, an optional accidental, then
// nothing or a word for minor or major. "F#min" gives "F#m" and "Amaj" gives "A".
std::string keyFromName(const std::string& name) {
    const std::vector<std::string> toks = tokens(stemOf(name));
    for (size_t i = 0; i < toks.size(); ++i) {
        const std::string& t = toks[i];
        // Seven characters is the longest spelling accepted, as in "F#minor" or "Bbmajor".
        if (t.empty() || t.size() > 7) continue;
        const char letter = (t[0] >= 'a' && t[0] <= 'z') ? static_cast<char>(t[0] - 'a' + 'A') : t[0];
        if (letter < 'A' || letter > 'G') continue;
        std::string accidental;
        size_t restAt = 1;
        // Only a small "b" is a flat. In "bbmin" the first letter becomes the note B and the
        // second its flat, giving "Bbm".
        if (t.size() >= 2 && (t[1] == '#' || t[1] == 'b')) {
            accidental = t.substr(1, 1);
            restAt = 2;
        }
        const std::string rest = lowerAscii(t.substr(restAt));
        const bool minor = rest == "m" || rest == "min" || rest == "minor";
        if (!rest.empty() && !minor && rest != "maj" && rest != "major") continue;
        const bool afterKey = i > 0 && lowerAscii(toks[i - 1]) == "key";
        // A bare letter is too common in file names to count, so it is taken only right after the
        // token "key": "Key_A" gives "A", while "Kick_A" gives nothing.
        if (rest.empty() && accidental.empty() && !afterKey) continue;
        return std::string(1, letter) + accidental + (minor ? "m" : "");
    }
    return {};
}

float bpmFromName(const std::string& name) {
    std::vector<std::string> toks = tokens(stemOf(name));
    for (std::string& t : toks) t = lowerAscii(t);
    const auto tempo = [&](size_t i, int& value) {
        const std::string& t = toks[i];
        // At most three digits, which also keeps the sum below from overflowing.
        if (t.empty() || t.size() > 3) return false;
        value = 0;
        for (char c : t) {
            if (!isDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        return value >= 50 && value <= 220;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i] != "bpm") continue;
        int value = 0;
        // The number before "bpm" is preferred, and one outside the range is passed over: in
        // "808_bpm_90" the 808 is too high, so the 90 behind it is returned.
        if (i > 0 && tempo(i - 1, value)) return static_cast<float>(value);
        if (i + 1 < toks.size() && tempo(i + 1, value)) return static_cast<float>(value);
    }
    return 0.0f;
}

std::string categoryLabel(const std::string& id) {
    // Built once, on the first call, and only read afterwards.
    static const std::map<std::string, std::string> labels = {
        {"KICK", "Kick"},          {"CLAP", "Clap"},         {"SNARE", "Snare"}, {"SNAP", "Snap"},
        {"CLOSED_HAT", "Closed hat"}, {"OPEN_HAT", "Open hat"}, {"RIDE", "Ride"},  {"CRASH", "Crash"},
        {"SHAKER", "Shaker"},      {"PERC", "Perc"},         {"TOM", "Tom"},
    };
    const auto it = labels.find(id);
    return it == labels.end() ? id : it->second;
}

}  // namespace tbx
