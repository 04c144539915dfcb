// The screenshot series: with TBX_SNAP_DIR naming a folder, the standalone
// program walks its own screens through sixteen states and pictures each,
// so that the pictures of a release can be made without a person at the
// mouse. Every state is reached through the controller's ordinary commands
// and the interface's own members, as a user's clicks would reach it.

#include "ui/snapshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "arrange/bars34.h"
#include "arrange/taps.h"
#include "gfx/image.h"
#include "ui/root.h"

namespace tbxupd {

bool savePng(const std::string& path, int width, int height, const uint8_t* pixels, bool bgra) {
    using iplug::igraphics::Image;
    if (pixels == nullptr || width <= 0 || height <= 0 || path.empty()) return false;
    // Cairo refuses sizes it cannot hold (the image is then empty), so the
    // byte counts below cannot overflow.
    Image image(width, height);
    if (image.Empty()) return false;
    uint8_t* out = image.Data();
    const size_t rowBytes = static_cast<size_t>(width) * 4u;
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = pixels + static_cast<size_t>(y) * rowBytes;
        uint8_t* to = out + static_cast<ptrdiff_t>(y) * image.Stride();
        if (bgra) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        // R, G, B, A bytes into the image's native words (alpha on top).
        auto* words = reinterpret_cast<uint32_t*>(to);
        for (int x = 0; x < width; ++x, from += 4)
            words[x] = static_cast<uint32_t>(from[3]) << 24 | static_cast<uint32_t>(from[0]) << 16 |
                       static_cast<uint32_t>(from[1]) << 8 | from[2];
    }
    return image.WritePng(path).empty();
}

}  // namespace tbxupd

namespace tbxui {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSnapDirVariable = "TBX_SNAP_DIR";
constexpr double kLogSeconds = 2.0;
constexpr double kFirstShotSeconds = 2.0;  // after the series can start
constexpr double kShotSeconds = 1.5;       // between a state's preparation and its picture
constexpr int kShots = 16;

constexpr std::array<const char*, kShots> kShotNames{
    "01-main",         "02-sound-tab",      "03-sound-map",      "04-song",
    "05-mixer",        "06-libraries",      "07-tour-part",      "08-tour-swing",
    "09-update",       "10-main-after",     "11-four-bars",      "12-tour-tools",
    "13-four-bars-many", "14-song-four-bars", "15-own-bars-34", "16-tap-to-build"};

// Appends the whole line or, when the file cannot take it, loses it: the
// log is a witness of the run, never a reason to stop it.
void appendLine(const fs::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(fd);
}

}  // namespace

void Root::snapshotTick() {
    if (!shotDirRead) {
        shotDirRead = true;
        if (const char* dir = std::getenv(kSnapDirVariable)) shotDir = dir;
    }
    if (shotDir.empty() || !core.IsStandalone()) return;
    const double t = now();
    const bool loading = core.loading.load();

    if (!shotLogged || t - shotLastLog > kLogSeconds) {
        shotLogged = true;
        shotLastLog = t;
        appendLine(fs::path(shotDir) / "log.txt",
                   "tick step=" + std::to_string(shotStep) + " cat=" + (core.catalog ? "1" : "0") +
                       " loading=" + (loading ? "1" : "0") + " tracks=" + std::to_string(core.loop.tracks.size()) +
                       " pending=" + (shotPath.empty() ? "0" : "1") + " draws=" + std::to_string(frameCount) + "\n");
    }

    if (shotStep == -1) {
        if (core.catalog && !loading && !core.loop.tracks.empty()) {
            shotStep = 0;
            shotTime = t + kFirstShotSeconds;
            tourStep = -1;  // the series pictures the tour itself, at the steps it chooses
        }
        return;
    }
    if (t < shotTime || shotStep >= kShots || !shotPath.empty()) return;

    if (shotReady) {
        shotReady = false;
        const int k = shotStep;
        shotStep = k + 1;
        shotPrepare(k);
        shotTime = t + kShotSeconds;
    } else {
        shotPath = (fs::path(shotDir) / (std::string(kShotNames[static_cast<size_t>(shotStep)]) + ".png")).string();
        shotReady = true;
    }
    SetDirty(false);
}

// Sets up the state pictured after picture k.
void Root::shotPrepare(int k) {
    switch (k) {
        case 0:
            rightTab = 1;  // the part panel's Sound tab
            break;
        case 1:
            rightTab = 0;
            if (!core.loop.tracks.empty()) openMap(core.loop.tracks.front().id, false);
            break;
        case 2:
            soundMapOpen = false;
            core.ToggleSong();
            break;
        case 3:
            core.ToggleSong();
            mixerShown = true;
            break;
        case 4:
            mixerShown = false;
            librariesOpen = true;
            break;
        case 5:
            librariesOpen = false;
            tourStep = 7;
            break;
        case 6:
            tourStep = 2;
            break;
        case 7:
            tourStep = -1;
            updateNoticeOpen = true;
            break;
        case 8:
            updateNoticeOpen = false;
            break;
        case 9:
            core.SetLengthBars(4);
            stepTool = 2;
            core.SetBarFill(3, "snare_roll");
            break;
        case 10:
            tourStep = 5;
            break;
        case 11:
            tourStep = -1;
            for (const tbx::Role role : {tbx::Role::Tom, tbx::Role::Ride, tbx::Role::PercHigh, tbx::Role::Crash})
                core.AddTrack(role);
            rowsScroll = 1000.f;
            gridPage = 1;
            followPlay = false;
            break;
        case 12:
            core.ToggleSong();
            break;
        case 13: {
            core.ToggleSong();
            stepTool = 0;
            for (const tbx::Track& part : core.loop.tracks) {
                if (part.role != tbx::Role::ClosedHat && part.role != tbx::Role::Shaker) continue;
                // The fourth step of bar 3.
                const std::string id = part.id;
                core.ToggleStep(id, 2 * core.loop.steps_per_bar + 3);
                break;
            }
            if (tbx::bars34Linked(core.loop)) core.SetBars34Linked(false);
            gridPage = 1;
            followPlay = false;
            break;
        }
        case 14:
            core.OpenTap();
            // Two passes of one bar of sixteenths at 124 BPM: kicks on the
            // beats, a clap on two and four, hats between the beats.
            for (int n = 0; n < 2 * 16; ++n) {
                const int i = n % 16;
                const double at = 1000.0 + n * 0.12096774193548387;
                for (const int lane : {0, 1, 2}) {
                    const bool hit = (lane == 0 && i % 4 == 0) || (lane == 1 && i % 8 == 4) ||
                                     (lane == 2 && i % 4 == 2);
                    if (!hit) continue;
                    tbx::Tap tap;
                    tap.lane = lane;
                    tap.seconds = at;
                    // Tapped at their own time, long past: no lane flashes
                    // in the picture, whenever it is taken.
                    core.AddTap(tap, at);
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace tbxui
