#pragma once
// The standalone program's pieces that need no window system: its
// controller, its editor (the graphics context with the interface built on
// it), the screenshot it writes, its menu commands' work and the run without
// a display. The program's main joins them to the GTK window
// (platform/desktop); tests run them in-process.
//
// Main thread only.

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "gfx/graphics.h"
#include "gfx/platform.h"
#include "plugin/controller.h"

namespace tbx::shell {

// The editor's frames per second and first scale; its design size is the
// controller's configured editor size.
inline constexpr int kEditorFps = 60;
inline constexpr float kEditorScale = 1.f;
// The automatic screenshot is taken this long after the window opens, or
// later, once the sound library has loaded (a first window still saying
// "Loading" shows nothing of the program), but never later than the
// longest wait.
inline constexpr int kScreenshotDelayMs = 500;
inline constexpr int kScreenshotLongestWaitMs = 30000;
// Whether the library's load has ended and its catalog been taken in.
bool libraryLoaded(const Tambrix& plug);
// For tests: the window logs the events it dispatched and its frames into
// the file this variable names.
inline constexpr const char* kEventLogVariable = "TBX_EVENT_LOG";
// For tests: TBX_TEST_PLAY=LOOP.json makes the loop in that file the one to
// edit when the first catalog is adopted, and the program plays it once the
// controller has it, saying so on stdout (see main.cpp). TBX_TEST_ANIMATE=1
// shows the graphics test page asking for a frame every frame, so that the
// window repaints at its frame rate (a load for the xrun figure);
// TBX_TEST_PAGE=1 shows that page without animating it. TBX_TEST_HOST_MENUS=1
// shows the play-mode button a plug-in has, so that its play-mode and
// diagnostics menus can be tried in the program.
inline constexpr const char* kTestPlayVariable = "TBX_TEST_PLAY";
inline constexpr const char* kTestAnimateVariable = "TBX_TEST_ANIMATE";
inline constexpr const char* kTestHostMenusVariable = "TBX_TEST_HOST_MENUS";
// For tests: TBX_TEST_SEED=N (a decimal number) makes the controller's seeds
// a fixed sequence from N, so that the loops, and pictures of them, repeat.
inline constexpr const char* kTestSeedVariable = "TBX_TEST_SEED";

// The program's controller on the user's folders, as the standalone host
// ("standalone") makes it; with TBX_TEST_SEED, on the test's seeds.
std::unique_ptr<Tambrix> makeController();

// Makes the loop in the file at `path` the one the controller takes with the
// first catalog it adopts (as a host's saved state would be). "" when done,
// else why not.
std::string queueLoopFile(Tambrix& plug, const std::string& path);

// The editor: a graphics context on `platform`, with the interface built
// for `plug` (which takes it); its page animates when TBX_TEST_ANIMATE is set,
// and it has the host's menus when TBX_TEST_HOST_MENUS is.
std::unique_ptr<iplug::igraphics::IGraphics> openEditor(Tambrix& plug, iplug::igraphics::IPlatform& platform);
// Closes the editor: the controller forgets its interface before the
// graphics go.
void closeEditor(Tambrix& plug, std::unique_ptr<iplug::igraphics::IGraphics>& graphics);

// The window's picture as a PNG at `path`, a frame drawn first when one is
// owed, so that it shows what the window shows. "" when written, else why
// not; a failure leaves nothing at `path` (an older file stays as it was).
std::string writeScreenshot(iplug::igraphics::IGraphics& graphics, const std::filesystem::path& path);

// "Save Screenshot": the picture in the temporary folder, named by the local
// time `when`; then, with Yes and No, whether to open it (Yes hands it to
// the desktop's handler); on a failure "Failed to save screenshot".
void saveScreenshotCommand(iplug::igraphics::IGraphics& graphics, const std::tm& when);
// "About": the owner line and the build date.
void aboutCommand(iplug::igraphics::IGraphics& graphics);

// True when the environment names a display server (DISPLAY or
// WAYLAND_DISPLAY not empty).
bool displayNamed();

// Screenshot mode on a machine without a display: the controller (without
// devices) and the editor run offscreen for kScreenshotDelayMs and until the
// library has loaded, as they would in a window, then the picture is
// written to `path`. The exit status
// of the program: 0 when written, 1 when not; nothing is printed either way.
int offscreenScreenshot(const std::string& path);

}  // namespace tbx::shell
