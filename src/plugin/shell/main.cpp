// tambrix: the standalone program. One window with a menu bar, the editor
// filling it, the controller behind it and the audio and MIDI devices
// feeding it; "--no-io" runs without devices, "--screenshot PATH" writes the
// window's picture half a second after it opens and quits (with no display
// too, offscreen).

#include <gtk/gtk.h>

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

int runWindow(const tbx::ShellOptions& options) {
    std::unique_ptr<tbx::Tambrix> plug = tbx::shell::makeController();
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
                    [&](iplug::Timer& timer) {
                        timer.Stop();
                        if (graphics && tbx::shell::writeScreenshot(*graphics, options.screenshotPath).empty())
                            status = 0;
                        window.Close();
                    },
                    tbx::shell::kScreenshotDelayMs);
            });
        }
        window.Show(*graphics, [&] { plug->OnIdle(); });
        // No device: said once the window is up.
        if (const tbxdev::HostStatus& audio = devices.status(); !audio.errorText.empty())
            graphics->ShowMessageBox(audio.errorTitle, audio.errorText, EMsgBoxType::OK, nullptr);
        window.Run();
    }
    // Faded, stopped and closed, MIDI too, before the controller goes.
    devices.stop();
    plug.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const tbx::ShellOptions options = tbx::parseShellOptions(std::vector<std::string>(argv + 1, argv + argc));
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
