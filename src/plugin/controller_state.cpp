// The state a host keeps with its project: the volume and output parameters,
// the library folder, the edited loop as JSON text and the way the loop meets
// the host (play mode, the older-project gate). The bytes are the plug-in
// state record (model/plugin_state.h); this is what the controller puts in
// and takes out, and when a restored loop becomes live or waits for its
// library.

#include <filesystem>
#include <system_error>

#include "model/plugin_state.h"
#include "plugin/controller.h"
#include "rules/rules.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

// A host hands back whatever it kept, possibly damaged or forged: texts
// beyond these sizes are not a loop or a folder of ours and are ignored.
constexpr size_t kMaxLoopTextBytes = 64u << 20;
constexpr size_t kMaxFolderBytes = 4096;

// A library folder a state may switch to: an absolute path of an existing
// directory, with no zero byte that would make the system look at another
// folder than the one named.
bool usableFolder(const std::string& folder) {
    if (folder.empty() || folder.size() > kMaxFolderBytes || folder.find('\0') != std::string::npos) return false;
    const fs::path p(folder);
    std::error_code ec;
    return p.is_absolute() && fs::is_directory(p, ec);
}

}  // namespace

bool Tambrix::SerializeState(std::vector<uint8_t>& chunk) const {
    PluginState s;
    s.volume = ParamValue(kVolume);
    s.libraryPath = libraryPath;
    // A loop still waiting for its catalog is saved as it came, so that a
    // project saved before the library finished loading keeps its loop.
    s.loopJson = hasLoop ? loop.toJson(0) : pendingState;
    s.playMode = static_cast<int>(player.playMode.load());
    s.output = ParamValue(kOutput);
    s.olderProject = player.legacyGate().load();
    const std::vector<uint8_t> bytes = writePluginState(s);
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    return true;
}

int Tambrix::UnserializeState(const uint8_t* data, int size, int start) {
    PluginState s;
    bool complete = false;
    const int r = readPluginState(data, size, start, s, complete);
    if (r < 0) return r;

    // Both stored as given (the reader made them legal); the player's copies
    // follow with the change.
    SetParam(kVolume, s.volume, ParamSource::Preset);
    SetParam(kOutput, s.output, ParamSource::Preset);
    if (!complete) return r;

    player.playMode.store(static_cast<PlayMode>(s.playMode >= 0 && s.playMode <= 3 ? s.playMode : 0));
    player.legacyGate().store(s.olderProject);
    player.legacyGateOpen().store(false);

    Loop restored;
    if (!s.loopJson.empty() && s.loopJson.size() <= kMaxLoopTextBytes &&
        Loop::fromJson(s.loopJson, restored, nullptr) && Rules::embedded().style(restored.genre) != nullptr) {
        if (!catalog || loading.load() || loadReady.load()) {
            // Housekeeping applies it when the next catalog is adopted.
            pendingState = std::move(s.loopJson);
        } else {
            AdaptLoaded(restored);
            loop = std::move(restored);
            hasLoop = true;
            // The restored loop's ZORVA amount is the parameter's now; a
            // host change noted before the restore must not overwrite it.
            zorvaAutomated.store(false);
            PublishSnapshot();
        }
    }
    // Announced once each, after the loop, so the host reads ZORVA as the
    // restored loop has it.
    OnParamChange(kZorva, ParamSource::Preset, -1);

    if (s.libraryPath != libraryPath && usableFolder(s.libraryPath)) {
        // While a load runs, or its result waits for adoption, the request
        // waits for it and then runs; it is not dropped.
        LoadLibraryAsync(s.libraryPath);
    }
    return r;
}

bool Tambrix::SerializeState(iplug::IByteChunk& chunk) const {
    std::vector<uint8_t> bytes;
    SerializeState(bytes);
    return chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

int Tambrix::UnserializeState(const iplug::IByteChunk& chunk, int start) {
    return UnserializeState(chunk.GetData(), chunk.Size(), start);
}

}  // namespace tbx
