// The outer layer of loop to kit: reading the dropped file, settling the
// tempo with a second pass when the first heard half of it, writing the
// kit's groove into the loop and adding its sounds to the user's folder.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/import_commit.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_kit_detail.h"
#include "analysis/loop_kit_files.h"
#include "analysis/loop_kit_ref.h"
#include "arrange/bars34.h"
#include "arrange/track_ops.h"
#include "generator/ctx.h"
#include "library/audio_file.h"
#include "library/import_analysis.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "model/roles.h"
#include "rules/rules.h"

namespace tbx {

namespace {

namespace fs = std::filesystem;

LoopKit refused(const char* why) {
    LoopKit kit;
    kit.message = why;
    return kit;
}

// Parts of a related role share a family, so a kit's second clap can take
// the loop's snare rather than add a part; -1 for the roles of no family.
int roleFamily(Role role) {
    switch (role) {
        case Role::Kick: return 0;
        case Role::Clap:
        case Role::Snare:
        case Role::Rim:
        case Role::Snap: return 1;
        case Role::ClosedHat:
        case Role::Shaker:
        case Role::Ride: return 2;
        case Role::OpenHat: return 3;
        case Role::Crash: return 4;
        case Role::PercLow:
        case Role::PercMid:
        case Role::PercHigh:
        case Role::Tom: return 5;
        default: return -1;
    }
}

// A non-finite value takes the low end, so a broken kit cannot put NaN into
// the loop's tempo or swing.
float clampFinite(float v, float lo, float hi) {
    if (!std::isfinite(v)) return lo;
    return std::min(hi, std::max(lo, v));
}

HitClass classOfPart(const LoopKit& kit, int part) {
    return kit.parts[static_cast<size_t>(part)].hitClass;
}

bool validPart(const LoopKit& kit, int part) { return part >= 0 && static_cast<size_t>(part) < kit.parts.size(); }

// Removes the working folder with everything in it however the call ends.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

LoopKit loopToKitFile(const std::string& path, const LoopKitRef& ref, const LoopKitLimits& limits,
                      Sample* outSound) {
    // The size decides before a byte is read: a huge file is refused without
    // the wait, and a folder, pipe or device never gets opened.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::is_regular_file(st)) return refused("Could not read that file");
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return refused("Could not read that file");
    if (uint64_t(size) > limits.maxFileBytes) return refused("That file is too large for a loop (over 64 MB)");
    if (!isAudioExtension(ext(path))) return refused("Loop to kit reads WAV and AIFF files");

    const uint64_t cap = std::min<uint64_t>(limits.maxFileBytes, std::numeric_limits<std::size_t>::max());
    const FileRead read = readFileCapped(path, static_cast<std::size_t>(cap));
    if (!read.ok()) {
        // It grew past the limit between the size check and the read.
        if (read.status.error == FileError::tooLarge) return refused("That file is too large for a loop (over 64 MB)");
        return refused("Could not open that file");
    }

    Sample sound;
    std::string why;
    if (!decodeAudioBytes(reinterpret_cast<const uint8_t*>(read.bytes.data()), read.bytes.size(), sound, why)) {
        LoopKit kit;
        kit.message = "Could not read that file: " + why;
        return kit;
    }
    LoopKit kit = loopToKit(sound, ref, fs::path(path).filename().string(), limits);
    if (outSound != nullptr) *outSound = std::move(sound);
    return kit;
}

namespace loopkit {

bool measuredAtHalfTempo(const LoopKit& first, const LoopKitLimits& limits) {
    if (!first.ok || 2.0 * double(first.bpm) > double(limits.maxBpm) + 0.5) return false;

    std::set<int> evenKicks, oddKicks;
    int n = 0, a = 0, b = 0;
    for (const KitHit& hit : first.hits) {
        if (!validPart(first, hit.part)) continue;
        const KitPart& part = first.parts[static_cast<size_t>(hit.part)];
        bool kick = part.hitClass == HitClass::Kick;
        bool backbeat = part.hitClass == HitClass::Backbeat && part.leftOut.empty();
        for (int layer : hit.layers) {
            if (!validPart(first, layer)) continue;
            kick = kick || classOfPart(first, layer) == HitClass::Kick;
            backbeat = backbeat || classOfPart(first, layer) == HitClass::Backbeat;
        }
        if (kick && hit.step >= 0) (hit.step % 2 == 0 ? evenKicks : oddKicks).insert(hit.step);
        if (backbeat) {
            ++n;
            if (hit.step >= 0 && hit.step % 4 == 2) ++a;
            if (hit.step >= 0 && hit.step % 8 == 4) ++b;
        }
    }
    // Backbeats on the off-beat eighths of the measured grid: the real
    // backbeat lands there when every beat was heard as two.
    if (n > 1 && a * 10 >= n * 6 && b * 5 <= n) return true;
    // A kick on nearly every even step is four-on-the-floor heard at half tempo.
    const int64_t even = int64_t(evenKicks.size()), odd = int64_t(oddKicks.size());
    return first.bars >= 1 && even * 10 >= int64_t(first.bars) * 72 && odd * 8 <= even;
}

}  // namespace loopkit

LoopKit loopToKit(const Sample& sound, const LoopKitRef& ref, const std::string& name, const LoopKitLimits& limits) {
    LoopKit first = loopkit::loopToKitAt(sound, ref, name, limits, 1);
    if (!loopkit::measuredAtHalfTempo(first, limits)) return first;
    LoopKit second = loopkit::loopToKitAt(sound, ref, name, limits, 2);
    return second.ok ? second : first;
}

KitGrooveResult applyKitGroove(const Ctx& ctx, Loop& loop, const LoopKit& kit) {
    KitGrooveResult result;
    if (!kit.ok || kit.bars <= 0) {
        result.message = "Nothing to apply";
        return result;
    }
    if (loop.steps_per_bar != 16) {
        result.message = "This genre is not counted in 16ths - pick a 4/4 genre to use the groove";
        return result;
    }
    const int64_t steps = int64_t(loop.bars) * 16;
    if (steps < 1 || steps > 128) {
        result.message = "Nothing to apply";
        return result;
    }
    const Rules& rules = ctx.rules != nullptr ? *ctx.rules : Rules::embedded();

    // The busiest parts choose their loop parts first.
    std::vector<int> order;
    for (size_t i = 0; i < kit.parts.size(); ++i)
        if (kit.parts[i].useGroove && !kit.parts[i].steps.empty()) order.push_back(int(i));
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        const KitPart& p = kit.parts[size_t(x)];
        const KitPart& q = kit.parts[size_t(y)];
        return int64_t(p.hitCount) + p.underCount > int64_t(q.hitCount) + q.underCount;
    });

    loop.bpm = clampFinite(kit.bpm, 40.0f, 240.0f);
    loop.swing_ratio = clampFinite(kit.swing, 0.5f, 0.75f);

    const int64_t kitSteps = int64_t(kit.bars) * 16;
    std::set<std::string> used;
    for (int index : order) {
        const KitPart& part = kit.parts[size_t(index)];
        const Role role = roleForGroup(rules, part.group);
        const int family = roleFamily(role);

        Track* target = nullptr;
        for (Track& t : loop.tracks)
            if (t.role == role && used.count(t.id) == 0) {
                target = &t;
                break;
            }
        if (target == nullptr && family >= 0)
            for (Track& t : loop.tracks)
                if (roleFamily(t.role) == family && used.count(t.id) == 0) {
                    target = &t;
                    break;
                }
        if (target == nullptr) {
            std::string newId;
            if (!ops::addTrack(ctx, loop, role, &newId)) continue;
            result.added.push_back(newId);
            target = loop.track(newId);
            if (target == nullptr) continue;
        }
        used.insert(target->id);
        if (target->lock_midi) {
            result.locked.push_back(target->id);
            continue;
        }

        // A kit shorter than the loop repeats; a longer one is cut.
        std::vector<Note> notes;
        for (int64_t i = 0; i < steps; ++i) {
            const int r = int(i % kitSteps);
            const auto at = std::find(part.steps.begin(), part.steps.end(), r);
            if (at == part.steps.end()) continue;
            const size_t j = size_t(at - part.steps.begin());
            const int vel = j < part.velocities.size() ? part.velocities[j] : 100;
            notes.push_back(plainHit(int32_t(i), std::clamp(vel, 1, 127), i % 2 == 1 && role != Role::Kick));
        }
        target->notes = std::move(notes);
        dropPartB(*target);
        target->rhythm = "loop";
        target->length_steps = 0;
        target->swing_pct = 0.0f;
        result.targets.emplace_back(index, target->id);
        ++result.written;
    }

    // The swing now comes from the loop's ratio: every part but the kick
    // swings its odd sixteenths and only those.
    for (Track& t : loop.tracks) {
        for (Note& n : t.notes) {
            if (t.role == Role::Kick || n.step % 2 == 0)
                n.swing = false;
            else if (loop.swing_ratio > 0.5f)
                n.swing = true;
        }
    }

    char text[161];
    std::snprintf(text, sizeof text, "Groove written into %d %s", result.written,
                  result.written == 1 ? "part" : "parts");
    result.message = text;
    if (!result.locked.empty())
        result.message += ", " + std::to_string(result.locked.size()) + " locked left as they were";
    return result;
}

namespace loopkit {

int addKitSoundsVia(const LoopKit& kit, const std::string& folder, const Rules& rules, const std::string& loopName,
                    std::string& message, std::vector<std::pair<int, std::string>>* stored,
                    const KitSoundScratch& scratch) {
    message.clear();
    if (kit.parts.empty()) {
        message = "No new sounds to add";
        return 0;
    }
    fs::path root = scratch.root;
    if (root.empty()) root = tempFolder();
    // A private folder of a name nobody can guess or take first: the sounds
    // wait there only while this call runs.
    std::string pattern = (root / "tbx-loopkit-XXXXXX").string();
    ScratchFolder temp;
    if (::mkdtemp(pattern.data()) == nullptr) {
        message = "Cannot write temporary files";
        return 0;
    }
    temp.path = pattern;

    std::string base = fs::path(loopName).stem().string();
    if (base.empty()) base = "Loop";

    std::vector<ImportItem> items;
    std::vector<int> partOf;
    int unwritten = 0;
    for (size_t i = 0; i < kit.parts.size(); ++i) {
        const KitPart& part = kit.parts[i];
        if (!part.useSound || part.sound.left.empty() || !part.sameAs.empty() || part.group.empty() ||
            rules.categoryOf(part.group) != part.category)
            continue;
        const std::string file = (temp.path / ("part" + std::to_string(i) + ".wav")).string();
        std::string why;
        if (scratch.write)
            why = scratch.write(file, part.sound);
        else if (!writeWav24(file, part.sound, why) && why.empty())
            why = "write failed";
        if (!why.empty()) {
            ++unwritten;
            continue;
        }
        ImportItem item;
        item.path = file;
        item.name = base + " - " + part.label();
        item.ok = true;
        item.checked = true;
        item.category = part.category;
        item.group = part.group;
        item.confidence = part.confidence;
        item.source = "loop";
        item.lengthMs = part.sound.rate > 0 ? double(part.sound.left.size()) * 1000.0 / part.sound.rate : 0.0;
        item.bpm = kit.bpm;
        item.genres = suggestGenres(rules, part.category, part.group, 200);
        items.push_back(std::move(item));
        partOf.push_back(int(i));
    }

    // A sound that could not be written is said, not dropped in silence.
    if (items.empty()) {
        if (unwritten == 0)
            message = "No new sounds to add";
        else if (unwritten == 1)
            message = "The new sound could not be written";
        else
            message = "None of the " + std::to_string(unwritten) + " new sounds could be written";
        return 0;
    }
    const int added = importItems(items, folder, rules, message);
    if (unwritten > 0) message += ", " + std::to_string(unwritten) + " could not be written";
    if (stored != nullptr)
        for (size_t k = 0; k < items.size(); ++k)
            if (!items[k].savedAs.empty()) stored->emplace_back(partOf[k], items[k].savedAs);
    return added;
}

}  // namespace loopkit

int addKitSounds(const LoopKit& kit, const std::string& folder, const Rules& rules, const std::string& loopName,
                 std::string& message, std::vector<std::pair<int, std::string>>* stored) {
    return loopkit::addKitSoundsVia(kit, folder, rules, loopName, message, stored, {});
}

}  // namespace tbx
