#include "model/plugin_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "model/byte_order.h"

namespace tbx {

namespace {

constexpr uint8_t kMarker[4] = {'1', 'x', 'B', 'T'};
constexpr int32_t kExtensionLength = 12;

void putI32(std::vector<uint8_t>& out, int32_t v) { bytes::putLe32(out, static_cast<uint32_t>(v)); }
void putF64(std::vector<uint8_t>& out, double v) { bytes::putLe64(out, std::bit_cast<uint64_t>(v)); }

// A length field is a signed 32-bit count: a longer string (beyond 2 GiB)
// is cut rather than written with a length that would wrap.
void putString(std::vector<uint8_t>& out, const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    putI32(out, static_cast<int32_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(bytes::le32(p)); }
double getF64(const uint8_t* p) { return std::bit_cast<double>(bytes::le64(p)); }

// A blob is whatever the host hands back, possibly damaged or forged: the
// parameters it gives are applied directly, so they are made legal here.
double volumeFrom(double stored) {
    if (!std::isfinite(stored)) return PluginState{}.volume;
    return std::clamp(stored, kVolumeMinDb, kVolumeMaxDb);
}
double outputFrom(double stored) {
    if (!std::isfinite(stored)) return PluginState{}.output;
    return stored > 0.5 ? 1.0 : 0.0;
}

}  // namespace

std::vector<uint8_t> writePluginState(const PluginState& state) {
    const int32_t mode = (state.playMode >= 0 && state.playMode <= 3) ? state.playMode : 0;
    std::vector<uint8_t> out;
    out.reserve(48 + state.libraryPath.size() + state.loopJson.size());
    putF64(out, state.volume);
    putI32(out, 3);
    putString(out, state.libraryPath);
    putString(out, state.loopJson);
    putI32(out, (mode == 0 || mode == 3) ? 1 : 0);
    putI32(out, mode);
    out.insert(out.end(), kMarker, kMarker + 4);
    putI32(out, kExtensionLength);
    putF64(out, state.output);
    putI32(out, (mode == 3 && state.olderProject) ? 1 : 0);
    return out;
}

int readPluginState(const uint8_t* data, int size, int offset, PluginState& state, bool& loopRead) {
    state = PluginState{};
    loopRead = false;
    if (data == nullptr || size < 0 || offset < 0 || offset > size) return -1;
    // pos never passes size, so `size - pos` cannot overflow and every check
    // below compares against what is really left.
    int pos = offset;
    const auto remaining = [&] { return size - pos; };

    if (remaining() < 8) return -1;
    state.volume = volumeFrom(getF64(data + pos));
    pos += 8;

    if (remaining() < 4) return -1;
    const int32_t version = getI32(data + pos);
    pos += 4;
    if (version < 1 || version > 3) return pos;  // only the volume of an unknown version is taken
    state.version = version;

    for (std::string* s : {&state.libraryPath, &state.loopJson}) {
        if (remaining() < 4) return -1;
        const int32_t len = getI32(data + pos);
        pos += 4;
        if (len < 0 || len > remaining()) return -1;
        s->assign(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(len));
        pos += len;
    }
    loopRead = true;

    if (version >= 2 && remaining() >= 4) {
        state.playMode = getI32(data + pos) == 0 ? 2 : 0;
        pos += 4;
    }
    if (version == 3) {
        if (remaining() >= 4) {
            const int32_t mode = getI32(data + pos);
            pos += 4;
            if (mode >= 0 && mode <= 3) state.playMode = mode;
        }
        if (remaining() >= 8 && std::memcmp(data + pos, kMarker, 4) == 0) {
            const int32_t len = getI32(data + pos + 4);
            if (len >= 0 && len <= remaining() - 8) {
                const uint8_t* block = data + pos + 8;
                state.hasExtension = true;
                if (len >= 8) state.output = outputFrom(getF64(block));
                if (len >= 12) state.olderProject = state.playMode == 3 && block[8] != 0;
                pos += 8 + len;
            }
        }
    }
    if (!state.hasExtension && state.playMode == 0) {
        state.playMode = 3;
        state.olderProject = true;
        state.legacyDefaults = true;
    }
    return pos;
}

}  // namespace tbx
