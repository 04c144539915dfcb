// Taking the loop out of the program: drag files (the whole loop or one part,
// as WAV or MIDI), the export folder, and listening to one library sound.
// Rendering and writing run on the main thread while the interface waits;
// the audio thread plays on from its snapshot.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "arrange/arrange.h"
#include "audio/audition_mailbox.h"
#include "audio/engine_rate.h"
#include "audio/export_all.h"
#include "audio/render.h"
#include "audio/writers.h"
#include "model/file_io.h"
#include "model/roles.h"
#include "packages/processing.h"
#include "plugin/controller.h"
#include "plugin/folders.h"
#include "rules/rules.h"
#include "rules/style.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kOwnDragNs = 120'000'000'000;  // a drop within two minutes is our own drag
constexpr size_t kMaxNameBytes = 159;
constexpr double kMaxAuditionSec = 40.0;

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The rate drag files and exports are rendered at: the engine's, when it is
// a real one.
int renderRate(double engineRate) {
    if (!(engineRate > kMinEngineRate) || !(engineRate <= kMaxEngineRate)) return 48000;
    return static_cast<int>(engineRate);
}

std::string styleName(const std::string& genre) {
    const Style* s = Rules::embedded().style(genre);
    return s != nullptr && !s->name.empty() ? s->name : genre;
}

double shownBpm(const Loop& loop) { return std::isfinite(loop.bpm) ? static_cast<double>(loop.bpm) : 0.0; }

// printf-style into at most 159 bytes; a cut never ends inside a UTF-8
// character.
template <class... A>
std::string formatName(const char* format, A... args) {
    char buf[kMaxNameBytes + 1];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n < 0) return {};
    std::string out(buf, std::min(static_cast<size_t>(n), kMaxNameBytes));
    if (static_cast<size_t>(n) > kMaxNameBytes) {
        size_t start = out.size();
        while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(out[start - 1]);
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (out.size() - (start - 1) < need) out.resize(start - 1);
        }
    }
    return out;
}

// A name that stays one file-name component.
std::string cleaned(std::string name) {
    for (char& c : name)
        if (c == ':' || c == '/' || c == '\\') c = '-';
    return name;
}

std::string loopFileName(const Loop& loop) {
    return cleaned(formatName("TAMBRIX %s %.0f BPM", styleName(loop.genre).c_str(), shownBpm(loop)));
}

// The whole-loop name rounds the tempo as printf does (halves to even); the
// part names round halves away from zero.
std::string partFileName(const Loop& loop, Role role) {
    const double bpm = std::clamp(shownBpm(loop), -1.0e9, 1.0e9);
    return cleaned(std::string("TAMBRIX ") + roleLabel(role) + " " + std::to_string(std::lround(bpm)) + " BPM");
}

// A folder of ours: a real directory (not a link), owned by this user and
// closed to everybody else. A folder of the same name that somebody else
// made after ours was cleaned away is not used.
bool privateFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The instance's drag folder, made when missing: a new folder with a random
// name and mode 0700 under the temporary folder, so that no other user can
// put or swap files in it. Empty when it cannot be made.
std::string dragFolderOf(std::string& remembered) {
    if (privateFolder(remembered)) return remembered;
    std::string pattern = (tempDir() / "TAMBRIX-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    remembered = pattern;
    return remembered;
}

std::string_view bytesOf(const std::vector<uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Writes a drag file: the MIDI file of `notes` (note map from `source`), or
// `audible` rendered and written as 24-bit WAV. False on any failure.
bool writeDragFile(const fs::path& path, bool midi, const Loop& audible, const Loop& notes, const Loop& source,
                   const Catalog& catalog, int rate) {
    if (midi) {
        // A drag file is temporary: no need to wait for the disk.
        return writeFileAtomic(path, bytesOf(toMidi(notes, &source)), false).empty();
    }
    const RenderResult r = render(audible, catalog, rate, RenderMode::Loop);
    return writeWav(path, rate, r.mix, 24, nullptr);
}

}  // namespace

std::string Tambrix::DragFile(bool midi) {
    if (!hasLoop || !catalog) return {};
    const std::string folder = dragFolderOf(dragFolder);
    if (folder.empty()) return {};
    const fs::path path = fs::path(folder) / (loopFileName(loop) + (midi ? ".mid" : ".wav"));
    const Loop p = playable(loop);
    if (!writeDragFile(path, midi, p, p, loop, *catalog, renderRate(sampleRate))) return {};
    if (midi) MidiNoAudioNote(loop);
    lastDragPath = path.string();
    lastDragTime = steadyNanos();
    return lastDragPath;
}

std::string Tambrix::DragPartFile(const std::string& id, bool midi) {
    if (!hasLoop || !catalog) return {};
    Loop p = playable(loop);
    const Track* part = p.track(id);
    if (part == nullptr) return {};
    const Role role = part->role;
    for (Track& t : p.tracks) {
        t.solo = t.id == id;
        t.mute = false;
    }
    const std::string folder = dragFolderOf(dragFolder);
    if (folder.empty()) return {};
    const fs::path path = fs::path(folder) / (partFileName(loop, role) + (midi ? ".mid" : ".wav"));
    Loop only;
    if (midi) {
        only = p;
        std::erase_if(only.tracks, [&](const Track& t) { return t.id != id; });
    }
    if (!writeDragFile(path, midi, p, only, loop, *catalog, renderRate(sampleRate))) return {};
    if (midi) MidiNoAudioNote(only);
    lastDragPath = path.string();
    lastDragTime = steadyNanos();
    return lastDragPath;
}

bool Tambrix::IsOwnDragFile(const std::string& path) const {
    if (lastDragPath.empty() || steadyNanos() - lastDragTime > kOwnDragNs) return false;
    std::error_code e1, e2;
    const fs::path a = fs::weakly_canonical(fs::path(path), e1);
    const fs::path b = fs::weakly_canonical(fs::path(lastDragPath), e2);
    if (e1 || e2) return path == lastDragPath;
    return a == b;
}

void Tambrix::MidiNoAudioNote(const Loop& dragged) {
    bool processed = false, reversed = false;
    for (const Track& t : dragged.tracks) {
        processed = processed || procActive(dragged, t);
        reversed = reversed || t.role == Role::ReverseClap || t.role == Role::ReverseHat;
    }
    if (!processed && !reversed) return;
    const char* what = processed && reversed ? "the sidechain and the reverse sounds are"
                       : processed           ? "the sidechain is"
                                             : "the reverse sounds are";
    status = std::string("MIDI holds the notes only: ") + what + " in the audio (WAV) drag and Export.";
}

bool Tambrix::Export(const std::string& folder, std::string& message) {
    if (!hasLoop || !catalog) {
        message = "Nothing to export yet.";
        return false;
    }
    if (folder.empty()) {
        message = "Export failed: no folder was chosen";
        return false;
    }
    const std::string name =
        cleaned(formatName("TAMBRIX %s %.0f BPM %08llX", styleName(loop.genre).c_str(), shownBpm(loop),
                           static_cast<unsigned long long>(loop.seed & 0xFFFFFFFFull)));
    const fs::path target = fs::path(folder) / name;
    std::string err;
    fs::path placed;
    // The folder is built under a temporary name and put in place whole:
    // a failure leaves nothing half-written behind. The name stays the same
    // through edits, so exporting again replaces the earlier export (or goes
    // beside it, numbered, when the user keeps files of their own in it).
    if (!exportAll(playable(loop), *catalog, target, renderRate(sampleRate), 24, RenderMode::Loop, nullptr, &err,
                   &loop, nullptr, &placed)) {
        message = "Export failed: " + err;
        return false;
    }
    message = "Exported to " + placed.string();
    return true;
}

void Tambrix::Audition(const std::string& sampleId) {
    if (!catalog) return;
    const int32_t at = catalog->byId(sampleId);
    if (at >= 0) AuditionFrom(catalog, at);
}

void Tambrix::AuditionFrom(const CatalogRef& from, int32_t index, double now) {
    if (!from || index < 0 || static_cast<size_t>(index) >= from->samples().size()) return;
    const Sample& listed = from->samples()[static_cast<size_t>(index)];
    if (listed.left.empty() && listed.frames == 0) return;
    const SampleRef sound = from->pcm(index);
    if (!sound || sound->left.empty()) return;

    if (auditionCatalog != from) {
        if (auditionCatalog) retiredCatalogs.emplace_back(now, auditionCatalog);
        auditionCatalog = from;
    }
    const uint64_t framesDone = exchange.framesDone.load();
    const uint32_t epoch = exchange.resetEpoch.load();
    // Replaced sounds wait until no voice can still read them; the list is
    // swept here, so it holds only the auditions of the last half minute or so.
    std::erase_if(auditionRetired, [&](const auto& r) { return graveDone(r.first, now, framesDone, epoch); });
    SampleRef& held = auditionSounds[AuditionMailbox::slotOf(player.auditionRequests() + 1)];
    if (held)
        auditionRetired.emplace_back(
            graveMark(now, framesDone, epoch, held->left.size(), static_cast<double>(held->rate), sampleRate),
            std::move(held));
    held = sound;

    const double rate = static_cast<double>(sound->rate);
    const double cap = rate > 0.0 ? kMaxAuditionSec * rate : 0.0;
    const int frames = static_cast<int>(std::min(static_cast<double>(sound->left.size()), cap));
    // The peak of what will play, measured rather than taken from the
    // catalog: a stale or missing figure there must not make an audition
    // blast.
    const float* left = sound->left.data();
    const float* right = rightOrLeft(*sound);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    const float gain = static_cast<float>(0.251 / std::max(static_cast<double>(peak), 1e-6) * 0.8);
    player.requestAudition(left, right, frames, rate, gain);

    // The sound is heard alone, unless the host's transport drives the loop.
    if (player.playing.load() && !player.hostPlaying()) player.playing.store(false);
}

}  // namespace tbx
