// tambrix: the standalone program. One window with a menu bar, the editor
// filling it, the controller behind it and the audio and MIDI devices
// feeding it; "--no-io" runs without devices, "--screenshot PATH" writes the
// window's picture half a second after it opens and quits (with no display
// too, offscreen).
//
// For tests only, nothing of it without the variable: TBX_TEST_PLAY=LOOP.json
// makes that loop the one to edit when the first library catalog is adopted
// (no first loop is generated then), and once the controller has it the
// program starts its own transport, as the play button does, and prints
// "playing DRIVER DEVICE RATE BUFFER" (flushed) so that a test can start
// recording. While it plays, every change in the count of xruns prints
// "xruns N at S" (S seconds since playing began), and at the end, before the
// devices close, "stopped xruns N" counts those since playing began.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "desktop/gtk_window.h"
#include "devices/audio_host.h"
#include "devices/dialog_gtk.h"
#include "plug/timer.h"
#include "plugin/app_shell.h"
#include "plugin/folders.h"
#include "plugin/shell/shell.h"

namespace {

using iplug::igraphics::EMsgBoxType;
using iplug::igraphics::IGraphics;

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The test hook's side of the program (see the top): the loop queued, the
// transport started once the controller has it, and the xruns reported.
class TestPlay {
public:
    // False, having said why, when the variable names no usable loop.
    bool queue(tbx::Tambrix& plug) {
        const char* path = std::getenv(tbx::shell::kTestPlayVariable);
        on_ = path && *path;
        if (!on_) return true;
        const std::string why = tbx::shell::queueLoopFile(plug, path);
        if (!why.empty()) std::fprintf(stderr, "tambrix: %s: %s\n", tbx::shell::kTestPlayVariable, why.c_str());
        return why.empty();
    }
    // From the window's idle call.
    void idle(tbx::Tambrix& plug, const tbxdev::AudioHost& devices) {
        if (!on_) return;
        if (!playing_) {
            if (!plug.hasLoop) return;
            plug.player.playing = true;
            playing_ = true;
            started_ = std::chrono::steady_clock::now();
            xrunsBefore_ = seen_ = devices.xruns();
            const tbxdev::HostStatus& st = devices.status();
            std::printf("playing %s %s %d %d\n", st.driver.c_str(), st.device.c_str(), st.rate, st.bufferFrames);
            std::fflush(stdout);
            return;
        }
        if (const uint64_t now = devices.xruns(); now != seen_) {
            seen_ = now;
            const std::chrono::duration<double> since = std::chrono::steady_clock::now() - started_;
            std::printf("xruns %llu at %.3f\n", static_cast<unsigned long long>(now - xrunsBefore_), since.count());
            std::fflush(stdout);
        }
    }
    // Before the devices stop.
    void end(const tbxdev::AudioHost& devices) {
        if (!playing_) return;
        std::printf("stopped xruns %llu\n", static_cast<unsigned long long>(devices.xruns() - xrunsBefore_));
        std::fflush(stdout);
    }

private:
    bool on_ = false, playing_ = false;
    std::chrono::steady_clock::time_point started_;
    uint64_t xrunsBefore_ = 0, seen_ = 0;
};

int runWindow(const tbx::ShellOptions& options) {
    std::unique_ptr<tbx::Tambrix> plug = tbx::shell::makeController();
    // Queued before the first catalog can be adopted (on this thread, later).
    TestPlay testPlay;
    if (!testPlay.queue(*plug)) return 1;
    // settings.ini is read in every mode; devices are opened only when the
    // options allow them (screenshot mode never does).
    tbxdev::HostOptions hostOptions;
    hostOptions.noIO = !options.devices();
    tbxdev::AudioHost devices(*plug, tbx::settingsDir(), hostOptions);
    devices.start();

    int status = 0;
    {
        iplug::desktop::AppWindow window("Tambrix");
        if (const char* log = std::getenv(tbx::shell::kEventLogVariable); log && *log) window.SetEventLog(log);
        std::unique_ptr<IGraphics> graphics = tbx::shell::openEditor(*plug, window.Platform());
        window.SetMenus({{"_Tambrix",
                          {{"_Preferences...", "<Control>comma",
                            [&] { tbxdev::RunAudioMidiDialog(window.Window(), devices); }},
                           {},
                           {"_Save Screenshot", "<Control><Shift>s",
                            [&] {
                                if (graphics) tbx::shell::saveScreenshotCommand(*graphics, localNow());
                            }},
                           {"_About", "",
                            [&] {
                                if (graphics) tbx::shell::aboutCommand(*graphics);
                            }},
                           {},
                           {"_Quit", "<Control>q", [&] { window.Close(); }}}}});
        // The editor closes before its graphics go, and both before the window.
        window.SetOnClose([&] { tbx::shell::closeEditor(*plug, graphics); });

        std::unique_ptr<iplug::Timer> screenshot;
        if (options.screenshotMode()) {
            status = 1;
            window.SetOnShown([&] {
                screenshot = iplug::Timer::Create(
                    [&, waited = 0](iplug::Timer& timer) mutable {
                        waited += tbx::shell::kScreenshotDelayMs;
                        if (!tbx::shell::libraryLoaded(*plug) && waited < tbx::shell::kScreenshotLongestWaitMs) return;
                        timer.Stop();
                        if (graphics && tbx::shell::writeScreenshot(*graphics, options.screenshotPath).empty())
                            status = 0;
                        window.Close();
                    },
                    tbx::shell::kScreenshotDelayMs);
            });
        }
        window.Show(*graphics, [&] {
            plug->OnIdle();
            testPlay.idle(*plug, devices);
        });
        // No device: said once the window is up.
        if (const tbxdev::HostStatus& audio = devices.status(); !audio.errorText.empty())
            graphics->ShowMessageBox(audio.errorTitle, audio.errorText, EMsgBoxType::OK, nullptr);
        window.Run();
    }
    testPlay.end(devices);
    // Faded, stopped and closed, MIDI too, before the controller goes.
    devices.stop();
    plug.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const tbx::ShellOptions options = tbx::parseShellOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help || options.version) {
        std::fputs((options.help ? tbx::usageText() : tbx::versionText()).c_str(), stdout);
        return 0;
    }
    g_set_prgname("tambrix");  // the window's class, which the desktop file names
    if (!tbx::shell::displayNamed() || !gtk_init_check(&argc, &argv)) {
        if (options.screenshotMode()) return tbx::shell::offscreenScreenshot(options.screenshotPath);
        std::fprintf(stderr, "tambrix: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset or "
                             "unusable); --screenshot PATH works without one\n");
        return 1;
    }
    gtk_window_set_default_icon_name("tambrix");
    return runWindow(options);
}
