// Loop to kit: a dropped drum loop sliced into a kit on a worker, listened to
// part by part, and then its groove written into the loop and its sounds
// added to "My Sounds" (on the same worker slot). Housekeeping takes over
// both phases; everything else runs on the main thread.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/genre_guesser.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_kit_ref.h"
#include "library/catalog.h"
#include "library/wav.h"
#include "model/roles.h"
#include "packages/swing_tempo.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

void Tambrix::LoopToKit(const std::string& path) {
    if (kitBusy.load() || kitStage != 0 || !hasLoop || !catalog) return;
    if (kitThread.joinable()) kitThread.join();
    kitStage = 1;
    kitBusy.store(true);
    kitFileName = std::filesystem::path(path).filename().string();
    // Building the reference reads every sound of the library: a second loop
    // on the same catalog reuses the first one's.
    std::shared_ptr<const LoopKitRef> ref = kitRefCatalog.lock() == catalog ? kitRef : nullptr;
    kitJobCatalog_ = catalog;
    kitThread = std::thread([this, path, from = catalog, ref = std::move(ref)]() mutable {
        if (!ref) ref = prepareLoopKit(*from);
        Sample decoded;
        kitResult = loopToKitFile(path, *ref, kJobKitLimits, &decoded);
        {
            // The genre network runs only on a thread that says it is a
            // model worker; the guess reads the compiled-in rulebook, so the
            // same loop gets the same genres on any library.
            ml::WorkerScope scope;
            if (kitResult.ok) {
                auto guesser = std::make_unique<ml::GenreGuesser>();
                kitHintResult = guesser->guess(kitResult, Rules::embedded());
            } else {
                kitHintResult = ml::GenreHint{};
            }
        }
        // Measured here rather than in housekeeping: a minute of audio is
        // worth keeping off the main thread.
        if (kitResult.ok) {
            decoded.id = "loop";
            analyse(decoded);
        }
        kitLoopSound = std::move(decoded);
        kitRefResult = std::move(ref);
        kitBusy.store(false);
    });
}

void Tambrix::KitHousekeeping() {
    if (kitBusy.load() || !kitThread.joinable()) return;
    kitThread.join();
    // The reference stays good for its catalog even when the kit it was made
    // for was cancelled.
    if (kitRefResult) {
        kitRef = std::move(kitRefResult);
        kitRefResult.reset();
        kitRefCatalog = kitJobCatalog_;
    }
    kitJobCatalog_.reset();
    if (kitStage == 0) {
        // Cancelled after the slicing ended: nothing of it is wanted.
        kitResult = LoopKit{};
        kitHintResult = ml::GenreHint{};
        kitLoopSound = Sample{};
        return;
    }
    if (kitStage == 1) {
        pendingKit = std::move(kitResult);
        kitResult = LoopKit{};
        kitHint = std::move(kitHintResult);
        kitHintResult = ml::GenreHint{};
        kitGenre.clear();
        if (pendingKit.ok) {
            std::vector<Sample> sounds;
            sounds.reserve(pendingKit.parts.size() + 1);
            sounds.push_back(std::move(kitLoopSound));
            for (const KitPart& p : pendingKit.parts) sounds.push_back(p.sound);
            auto listen = std::make_shared<Catalog>();
            listen->setSamples(std::move(sounds));
            kitCatalog = std::move(listen);
            kitStage = 2;
        } else {
            status = pendingKit.message.empty() ? "No drum hits found in that file." : pendingKit.message + ".";
            kitStage = 0;
        }
        kitLoopSound = Sample{};
        return;
    }
    if (kitStage != 3) return;
    std::string msg = kitSoundsMessage.empty() ? "No new sounds" : kitSoundsMessage;
    kitSoundsMessage.clear();
    if (kitGrooveApplied) {
        // The parts that took the kit's rhythm get the sounds cut for them
        // once the reloaded library holds those sounds.
        for (const auto& [index, file] : kitStored)
            for (const auto& [kitIndex, partId] : kitGroove.targets)
                if (kitIndex == index) kitAssignments.emplace_back(partId, std::filesystem::path(file).stem().string());
        msg = kitGroove.message + ". " + msg;
    }
    status = msg + kWhereAdded;
    kitStored.clear();
    kitStage = 0;
    pendingKit = LoopKit{};
    // A load already running may have read the folder before the copies;
    // LoadLibraryAsync then runs this one after it, and the assignments wait.
    LoadLibraryAsync(libraryPath);
}

void Tambrix::AuditionKit(int index, double now) {
    if (kitStage != 2 || !kitCatalog || index < -1) return;
    if (static_cast<int64_t>(index) + 1 >= static_cast<int64_t>(kitCatalog->samples().size())) return;
    AuditionFrom(kitCatalog, index + 1, now);
}

std::string Tambrix::KitTarget(int index) const {
    if (!hasLoop || index < 0 || static_cast<size_t>(index) >= pendingKit.parts.size()) return {};
    const Role role = roleForGroup(LibRules(), pendingKit.parts[static_cast<size_t>(index)].group);
    const bool present =
        std::any_of(loop.tracks.begin(), loop.tracks.end(), [role](const Track& t) { return t.role == role; });
    return present ? std::string(roleLabel(role)) : std::string("new ") + roleLabel(role);
}

void Tambrix::PickKitGenre(const std::string& id) {
    if (kitStage != 2) return;
    kitGenre = kitGenre == id ? std::string() : id;
}

void Tambrix::ApplyKit(bool groove, bool sounds) {
    if (kitStage != 2 || kitBusy.load()) return;
    kitGrooveApplied = false;
    kitGroove = KitGrooveResult{};
    std::string genreText;
    bool built = false;

    // A picked genre is built first only when the guess stands behind it and
    // the genre can carry a sixteenth-note groove.
    if (groove && !kitGenre.empty() && hasLoop && kitGenre != loop.genre && kitHint.ok && kitHint.confident) {
        const Style* style = Rules::embedded().style(kitGenre);
        const bool guessed = std::any_of(kitHint.genres.begin(), kitHint.genres.end(),
                                         [&](const ml::GenreChoice& g) { return g.id == kitGenre; });
        if (style != nullptr && guessed && style->steps_per_bar == 16) {
            BuildImpl(kitGenre, 0.0f, true);
            if (hasLoop && loop.genre == kitGenre) {
                genreText = "Genre: " + style->name + ". ";
                built = true;
            }
        }
    }
    kitGenre.clear();

    tbx::Ctx* context = nullptr;
    if (groove && hasLoop && Ctx(context)) {
        const Loop before = loop;
        if (!built) Push();
        kitGroove = applyKitGroove(*context, loop, pendingKit);
        if (kitGroove.written == 0) {
            loop = before;
            if (!built) DropPush();
        } else {
            // The kit's tempo (as the groove just wrote it) as a manual,
            // locked tempo: left following the host, the next host tick would
            // replace it, and unlocked, the next variation or genre draws a
            // new one. The groove was made for this tempo.
            tempoSetManual(loop, loop.bpm);
            tempoSetLock(loop, true);
            kitGrooveApplied = true;
            ApplyKey();
            PublishSnapshot();
        }
        status = genreText + kitGroove.message + ".";
    }

    if (!sounds) {
        kitStage = 0;
        pendingKit = LoopKit{};
        return;
    }
    if (kitThread.joinable()) kitThread.join();
    kitStage = 3;
    kitBusy.store(true);
    kitThread = std::thread([this, kit = pendingKit, folder = UserSoundsPath(), name = kitFileName, from = catalog] {
        const Rules& rules = rulesFor(from.get());
        std::string message;
        std::vector<std::pair<int, std::string>> stored;
        addKitSounds(kit, folder, rules, name, message, &stored);
        kitSoundsMessage = std::move(message);
        kitStored = std::move(stored);
        kitBusy.store(false);
    });
}

void Tambrix::CancelKit() {
    // Sounds being added (or added and not yet reported) cannot be taken
    // back; housekeeping reports them.
    if (kitBusy.load() || kitStage == 3) return;
    kitStage = 0;
    pendingKit = LoopKit{};
    kitHint = ml::GenreHint{};
    kitGenre.clear();
}

}  // namespace tbx
