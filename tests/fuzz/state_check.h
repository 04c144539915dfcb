#pragma once
// What must hold for any bytes handed to the state blob reader; shared by the
// fuzz target and the replay of its saved cases. Returns "" or what broke.

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/loop.h"
#include "model/plugin_state.h"

namespace tbxfuzz {

inline std::string checkStateInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) return {};
    const int n = static_cast<int>(size);
    // An exact copy, so a sanitizer sees any read past the end.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    static const uint8_t kEmpty = 0;
    if (!p) p = &kEmpty;

    const int offsets[] = {0, 1, 3, 8, n / 2, n - 1, n, n + 1, -1, INT_MAX, INT_MIN};
    for (int offset : offsets) {
        tbx::PluginState s;
        bool loopRead = false;
        const int end = tbx::readPluginState(p, n, offset, s, loopRead);
        if (end == -1) {
            if (loopRead) return "loopRead set on a cut-short blob";
            continue;
        }
        if (end < offset || end > n) return "result outside the blob at offset " + std::to_string(offset);
        if (s.playMode < 0 || s.playMode > 3) return "play mode outside 0..3";
        if (s.output != 0.0 && s.output != 1.0) return "output neither 0 nor 1";
        // The host applies the volume as read: a number inside the parameter's range.
        if (!(s.volume >= tbx::kVolumeMinDb && s.volume <= tbx::kVolumeMaxDb))
            return "volume not a number within its range";
        if (!loopRead) continue;
        if (end < offset + 20 + static_cast<int>(s.libraryPath.size() + s.loopJson.size()))
            return "strings longer than what was consumed";

        // Whatever was read writes back to a blob that reads the same.
        const std::vector<uint8_t> again = tbx::writePluginState(s);
        tbx::PluginState t;
        bool loopRead2 = false;
        const int end2 = tbx::readPluginState(again.data(), static_cast<int>(again.size()), 0, t, loopRead2);
        if (end2 != static_cast<int>(again.size()) || !loopRead2) return "rewritten blob not read whole";
        if (std::memcmp(&t.volume, &s.volume, sizeof(double)) != 0 || t.libraryPath != s.libraryPath ||
            t.loopJson != s.loopJson || t.playMode != s.playMode || t.output != s.output ||
            t.olderProject != s.olderProject || !t.hasExtension)
            return "rewritten blob reads differently";

        // A loop restored from a project is saved again the way it was read:
        // its saved text must read back to the same text.
        tbx::Loop loop;
        std::string err;
        if (tbx::Loop::fromJson(s.loopJson, loop, &err)) {
            const std::string saved = loop.toJson(0);
            tbx::Loop reread;
            if (!tbx::Loop::fromJson(saved, reread, &err)) return "saved loop refused on reading: " + err;
            if (reread.toJson(0) != saved) return "saved loop reads back differently";
        }
    }
    return {};
}

}  // namespace tbxfuzz
