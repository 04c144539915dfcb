#pragma once
// The library side of loop to kit: what every hit cut from a dropped loop is
// compared with. Built once per catalog on the loop-to-kit worker, then only
// read, by that run's slicer and by later runs on the same catalog.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/recogniser.h"
#include "model/roles.h"

namespace tbx {

struct Catalog;
struct Rules;

// The four drum classes a loop's hits are sorted into, in this order.
enum class HitClass : int32_t { Kick = 0, Backbeat = 1, Hats = 2, Percussion = 3 };

// "KICK" is a kick; "CLAP", "SNARE", "SNAP" a backbeat; the five cymbal and
// shaker categories hats; anything else, the empty text included, percussion.
HitClass hitClassOf(const std::string& category);

// "Kick", "Backbeat", "Hats", "Percussion"; any value past Hats reads as
// percussion, as hitClassOf sorts every unknown category there.
const char* hitClassLabel(HitClass hitClass);

// The drum role that a part playing sounds of `group` takes: the role of the
// group's category, and for percussion the register its name states.
Role roleForGroup(const Rules& rules, const std::string& group);

// How far past its onset a reference sound is cut for each recogniser, in ms.
// A hit of the loop is classified against references of about its own length:
// a hat choked by the next kick after 60 ms must not be compared with whole
// ringing hats.
inline constexpr int kCutMs[4] = {50, 100, 200, 400};

struct LoopKitRef {
    struct Tpl {
        std::string group;
        std::string category;
        HitClass hitClass = HitClass::Percussion;
        // The onset picture scaled to sum 1: values 0..15 the attack per
        // band, 16..31 the tail per band.
        std::array<float, 32> shape{};
    };

    // One per eligible sound with a usable onset picture, in catalog order.
    std::vector<Tpl> templates;
    // Recogniser i knows every eligible sound cut kCutMs[i] ms past its
    // onset. Always four, never null.
    std::array<std::unique_ptr<const SoundRecogniser>, 4> recognisers;
    // Audio hash to the id of the first sound in catalog order with that
    // audio; lets a slice that equals a sound the user has be named as such.
    std::map<uint64_t, std::string> soundByHash;
    // The rulebook of the catalog's library version, which tells which drum
    // role a library group plays; null reads as the compiled-in rulebook.
    const Rules* rules = nullptr;
};

// Never fails: a catalog without eligible sounds gives no templates, four
// recognisers without references and an empty map. Reads audio through the
// catalog's store, one sound at a time.
std::shared_ptr<const LoopKitRef> prepareLoopKit(const Catalog& catalog);

}  // namespace tbx
