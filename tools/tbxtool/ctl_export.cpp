// ctl script words for drag files, export folders, auditions and the host
// state. What they write is shown by file name, size and SHA-256 (never by
// the drag folder's random path), so two runs of a script print the same.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audition_mailbox.h"
#include "cli.h"
#include "ctl.h"
#include "library/sha2.h"
#include "model/file_io.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

constexpr double kLoadSec = 120.0;
// A state blob holds two texts and a few numbers; this is far beyond any a
// host would keep for us.
constexpr std::size_t kMaxStateBytes = kMaxTextFileBytes + 65536;
constexpr std::size_t kMaxDragBytes = std::size_t(1) << 32;

void showFile(const char* what, const std::string& path) {
    if (path.empty()) {
        std::printf("  %s: nothing written\n", what);
        return;
    }
    tbx::Sha256 sha;
    std::size_t bytes = 0;
    const tbx::FileStatus st = tbx::streamFile(path, kMaxDragBytes, [&](const char* data, std::size_t size) {
        sha.update(data, size);
        bytes += size;
        return true;
    });
    const std::string name = std::filesystem::path(path).filename().string();
    if (!st.ok()) {
        std::printf("  %s: \"%s\" cannot be read back: %s\n", what, shown(name).c_str(), st.message().c_str());
        return;
    }
    uint8_t digest[32];
    sha.final(digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    std::printf("  %s: \"%s\" %zu bytes, sha256 %s\n", what, shown(name).c_str(), bytes, hex);
}

bool kindWord(const std::string& word, bool& midi) {
    if (word == "wav") return midi = false, true;
    if (word == "mid") return midi = true, true;
    return false;
}

const char* const kDragUsage = "drag loop wav|mid | drag part ID wav|mid | drag own PATH|last";

std::string drag(tbx::Tambrix& plug, const Words& a) {
    bool midi = false;
    if (a.size() == 2 && a[0] == "loop" && kindWord(a[1], midi)) {
        showFile("drag", plug.DragFile(midi));
        return {};
    }
    if (a.size() == 3 && a[0] == "part" && kindWord(a[2], midi)) {
        showFile("drag", plug.DragPartFile(a[1], midi));
        return {};
    }
    if (a.size() == 2 && a[0] == "own") {
        const std::string path = a[1] == "last" ? plug.lastDragPath : a[1];
        std::printf("  own drag file: %s\n", plug.IsOwnDragFile(path) ? "yes" : "no");
        return {};
    }
    return kDragUsage;
}

std::string exportFolder(tbx::Tambrix& plug, const Words& a) {
    if (a.size() != 1) return "export DIR";
    std::string message;
    plug.Export(a[0], message);
    plug.status = message;  // the interface shows it as the status
    return {};
}

const char* const kAuditionUsage = "audition SOUND_ID | audition part PART_ID | audition kit N (-1: the dropped loop)";

// A sound of the shown kit: prints what the player was handed.
std::string auditionKit(tbx::Tambrix& plug, const std::string& word) {
    int index = 0;
    if (!wordInt(word, -1, 1000000, index)) return kAuditionUsage;
    const uint32_t before = plug.player.auditionRequests();
    plug.AuditionKit(index);
    const uint32_t after = plug.player.auditionRequests();
    const tbx::SampleRef& sound = plug.auditionSounds[tbx::AuditionMailbox::slotOf(after)];
    if (after == before || !sound) {
        std::printf("  audition: kit %d nothing to play\n", index);
        return {};
    }
    // As much as the player is given: at most 40 seconds.
    const double frames = std::min(static_cast<double>(sound->left.size()), 40.0 * static_cast<double>(sound->rate));
    std::printf("  audition: kit %d, id \"%s\", %.0f frames\n", index, shown(sound->id).c_str(), frames);
    return {};
}

std::string audition(tbx::Tambrix& plug, const Words& a) {
    std::string id;
    if (a.size() == 2 && a[0] == "kit") return auditionKit(plug, a[1]);
    if (a.size() == 1) {
        id = a[0];
    } else if (a.size() == 2 && a[0] == "part") {
        // The sound of a part of the loop, since a script cannot know the
        // library's sound ids in advance.
        const tbx::Track* t = plug.hasLoop ? plug.loop.track(a[1]) : nullptr;
        if (t != nullptr) id = t->sample;
    } else {
        return kAuditionUsage;
    }
    const uint32_t before = plug.player.auditionRequests();
    if (!id.empty()) plug.Audition(id);
    std::printf("  audition: \"%s\" %s\n", shown(id).c_str(),
                plug.player.auditionRequests() != before ? "handed to the player" : "nothing to play");
    return {};
}

std::string state(tbx::Tambrix& plug, const Words& a) {
    if (a.size() != 2 || (a[0] != "save" && a[0] != "load")) return "state save|load FILE";
    if (a[0] == "save") {
        std::vector<uint8_t> chunk;
        plug.SerializeState(chunk);
        std::string err;
        if (!writeBytes(a[1], chunk, err))
            std::printf("  state: not saved: %s\n", shown(err).c_str());
        else
            std::printf("  state: %zu bytes, sha256 %s\n", chunk.size(),
                        tbx::Sha256::hex(chunk.data(), chunk.size()).c_str());
        return {};
    }
    const tbx::FileRead r = tbx::readFileCapped(a[1], kMaxStateBytes);
    if (!r.ok()) {
        std::printf("  state: cannot read: %s\n", r.status.message().c_str());
        return {};
    }
    const int end = plug.UnserializeState(reinterpret_cast<const uint8_t*>(r.bytes.data()),
                                          static_cast<int>(r.bytes.size()), 0);
    // A library named by the state loads now, so that the following lines
    // see it (and a second run prints the same).
    const bool loaded = settle(plug, loadsIdle, kLoadSec);
    std::printf("  state: %d of %zu bytes read%s\n", end, r.bytes.size(), loaded ? "" : " (library still loading)");
    return {};
}

const bool registered =
    registerCtl({"drag", kDragUsage, &drag}) &&
    registerCtl({"export", "export DIR   the export folder inside DIR", &exportFolder}) &&
    registerCtl({"audition", kAuditionUsage, &audition}) &&
    registerCtl({"state", "state save|load FILE   the host state", &state});

}  // namespace

}  // namespace tbxtool::ctl
