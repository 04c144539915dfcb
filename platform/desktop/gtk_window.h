#pragma once
// The window host: one GTK window with a menu bar and a drawing area that
// shows a graphics context's canvas, and the main loop that drives it.
//
// - The canvas has device pixels: the window's integer scale factor
//   (GDK_SCALE) times the draw scale, copied one to one onto the screen.
// - Pointer events reach the context's dispatch in design units; keys go to
//   its key handler, except those the menu bar's accelerators take.
// - Resizing the window rescales the design (IGraphics::Resize) within the
//   context's scale constraints, which also bound the window's size; the
//   context's own resizes (its corner resizer) resize the window.
// - The main loop beats every iplug::kIdleIntervalMs (host_loop.h: the
//   main-thread timers, then the idle call) and draws a frame only when the
//   context is dirty, at most at its frame rate: an idle window draws none.
//
// Main thread only; gtk_init must have succeeded before one is made.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/platform.h"

namespace iplug::desktop {

// One item of a menu of the menu bar.
struct MenuCommand {
    std::string label;        // with "_" before its mnemonic; empty: a separator
    std::string accelerator;  // as gtk_accelerator_parse reads it ("<Control>q"); empty: none
    std::function<void()> run;
    bool enabled = true;  // shown greyed when off
};

struct MenuSpec {
    std::string title;  // with "_" before its mnemonic
    std::vector<MenuCommand> commands;
};

class AppWindow {
public:
    explicit AppWindow(const std::string& title);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // The services the graphics context shown here must be made with.
    igraphics::IPlatform& Platform();
    GtkWindow* Window() const;

    void SetMenus(const std::vector<MenuSpec>& menus);

    // Shows `graphics` (made on Platform()): the window takes its size and
    // size limits, opens centred on the screen, and from now on the loop's
    // beat calls `idle` every iplug::kIdleIntervalMs.
    void Show(igraphics::IGraphics& graphics, std::function<void()> idle);
    // Called once when the window first shows on the screen.
    void SetOnShown(std::function<void()> fn);
    // Called once when the window closes (its close button, Close()), before
    // the window goes: the place to close the editor and free the graphics.
    void SetOnClose(std::function<void()> fn);

    // Runs the main loop until the window has closed (also by SIGINT or
    // SIGTERM, which close it as its close button does).
    void Run();
    // Closes the window: the close callback, then the window goes and Run
    // returns. A second call does nothing.
    void Close();

    // Frames drawn so far.
    uint64_t Frames() const;

    // For tests of the program: appends a line to the file at `path` for
    // every event handed to the context ("down 12.0 30.5", "key-down 65 a"),
    // every frame ("frame 3") and every change of size or scale. False when
    // the file cannot be opened.
    bool SetEventLog(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace iplug::desktop
