#include "analysis/loop_kit_ref.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/loop_kit_signal.h"
#include "library/catalog.h"
#include "library/features.h"
#include "rules/rules.h"

namespace tbx {

namespace {

// Layered or smeared claps whose attack is several hits: as onset templates
// they would match any busy backbeat, but they still take part in naming.
bool noTemplateGroup(const std::string& group) {
    static const char* const kGroups[] = {"Clap_Dub_Bass", "Clap_LoFi", "Clap_Natural", "Clap_Reflected",
                                          "Clap_4x4_EDM"};
    for (const char* g : kGroups)
        if (group == g) return true;
    return false;
}

size_t framesAt(double ms, double rate) { return size_t(std::floor(std::max(ms, 0.0) * rate / 1000.0)); }

}  // namespace

HitClass hitClassOf(const std::string& category) {
    if (category == "KICK") return HitClass::Kick;
    if (category == "CLAP" || category == "SNARE" || category == "SNAP") return HitClass::Backbeat;
    if (category == "CLOSED_HAT" || category == "OPEN_HAT" || category == "SHAKER" || category == "RIDE" ||
        category == "CRASH")
        return HitClass::Hats;
    return HitClass::Percussion;
}

const char* hitClassLabel(HitClass hitClass) {
    switch (hitClass) {
        case HitClass::Kick: return "Kick";
        case HitClass::Backbeat: return "Backbeat";
        case HitClass::Hats: return "Hats";
        default: return "Percussion";
    }
}

Role roleForGroup(const Rules& rules, const std::string& group) {
    static const std::pair<const char*, Role> kByCategory[] = {
        {"KICK", Role::Kick},         {"CLAP", Role::Clap},       {"SNARE", Role::Snare},
        {"SNAP", Role::Snap},         {"CLOSED_HAT", Role::ClosedHat}, {"OPEN_HAT", Role::OpenHat},
        {"SHAKER", Role::Shaker},     {"RIDE", Role::Ride},       {"CRASH", Role::Crash},
        {"TOM", Role::Tom},
    };
    const std::string category = rules.categoryOf(group);
    for (const auto& [name, role] : kByCategory)
        if (category == name) return role;
    if (group.rfind("Perc_Low", 0) == 0) return Role::PercLow;
    if (group.rfind("Perc_High", 0) == 0) return Role::PercHigh;
    return Role::PercMid;
}

std::shared_ptr<const LoopKitRef> prepareLoopKit(const Catalog& catalog) {
    auto ref = std::make_shared<LoopKitRef>();
    ref->rules = &rulesFor(catalog);
    std::array<std::vector<SoundRecogniser::Ref>, 4> refs;

    for (const Sample& entry : catalog.samples()) {
        if ((entry.left.empty() && entry.frames == 0) || entry.indexed || entry.legacyHidden || entry.rate < 8000)
            continue;
        // 0 is no hash (silence): two silent sounds are not the same sound.
        if (const uint64_t hash = audioHash(entry); hash != 0) ref->soundByHash.emplace(hash, entry.id);
        // The user's own files count once they went through the import,
        // which typed them; a file merely dropped into the folder did not.
        if ((entry.user && !entry.listed) || entry.category.empty() || entry.group.empty()) continue;

        const SampleRef held = catalog.pcm(entry);
        if (!held) continue;
        const Sample& sound = *held;
        const double rate = sound.rate;
        const size_t length = sound.left.size();

        // The template looks at the real transient: a pre-transient named in
        // the file puts it after the first audible sample.
        const double k = std::max(double(sound.preMs), sound.onsetMs);
        const size_t window = std::min(length, framesAt(k, rate) + size_t(std::floor(rate * 0.07)));
        const Frames frames = bandFrames(monoOf(sound, window), rate);
        std::array<float, 32> picture{};
        onsetVector(frames, int(std::floor(k)), false, picture, false, nullptr, nullptr, 2.5, 1.5, 0);
        double sum = 0;
        for (float v : picture) sum += double(v);
        if (std::isfinite(sum) && sum > 0 && !noTemplateGroup(sound.group)) {
            LoopKitRef::Tpl t;
            t.group = sound.group;
            t.category = sound.category;
            t.hitClass = hitClassOf(sound.category);
            for (size_t j = 0; j < 32; ++j) t.shape[j] = float(double(picture[j]) / sum);
            ref->templates.push_back(std::move(t));
        }

        // The cuts count from the first audible sample: a loop's hit is cut
        // from where it is heard, whatever its file name says.
        for (size_t i = 0; i < 4; ++i) {
            const size_t end =
                std::min(length, framesAt(sound.onsetMs, rate) + size_t(std::floor(rate * kCutMs[i] / 1000.0)));
            refs[i].push_back({features(cut(sound, 0, end)), sound.category, sound.group});
        }
    }

    for (size_t i = 0; i < 4; ++i) ref->recognisers[i] = std::make_unique<const SoundRecogniser>(std::move(refs[i]));
    return ref;
}

}  // namespace tbx
