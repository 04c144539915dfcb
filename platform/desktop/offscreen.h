#pragma once
// A host with no window: for a machine without a display, where the program
// still draws its window's picture. The graphics context runs on the steady
// clock exactly as in a window (timers, idle calls, frames when dirty, at
// most at the frame rate), and every service that would need a person or a
// desktop answers as a person who walked away would: menus dismissed, text
// entries and dialogs cancelled, message boxes closed, drags and links
// refused. Nothing here needs GTK.
//
// Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/platform.h"

namespace iplug::desktop {

class HeadlessPlatform : public igraphics::IPlatform {
public:
    // Runs the completions of the requests made so far, in order (never
    // from inside a request, as on a desktop). Returns how many ran.
    int Deliver();

    void ShowPopupMenu(igraphics::IPopupMenu& menu, const igraphics::IRECT& anchor,
                       igraphics::MenuDone done) override;
    void ShowTextEntry(const igraphics::IText& style, const igraphics::IRECT& bounds, const std::string& initial,
                       igraphics::TextEntryDone done) override;
    void PromptForFile(igraphics::EFileAction action, const std::string& fileName, const std::string& folder,
                       const std::string& extensions, igraphics::FileDialogDone done) override;
    void PromptForDirectory(const std::string& folder, igraphics::FileDialogDone done) override;
    void ShowMessageBox(const std::string& title, const std::string& text, igraphics::EMsgBoxType type,
                        igraphics::MsgBoxDone done) override;
    bool InitiateExternalFileDragDrop(const std::string& path, const igraphics::IRECT& from) override;
    bool OpenURL(const std::string& url) override;
    void SetMouseCursor(igraphics::ECursor cursor) override;
    void RequestFrame() override {}  // the loop looks at IsDirty itself
    void RequestWindowSize(int width, int height) override;
    double NowMs() const override;

private:
    std::vector<std::function<void()>> pending_;
};

// The answer of a message box closed without a choice: the button that
// declines (Cancel, else No), OK when OK is the only one.
igraphics::EMsgBoxResult ClosedAnswer(igraphics::EMsgBoxType type);

// Runs `graphics` (made on `platform`) for `ms` milliseconds of the steady
// clock: the beat (the main-thread timers, then `idle`) every
// iplug::kIdleIntervalMs and a frame whenever the context is dirty and the
// frame rate allows.
void RunOffscreen(igraphics::IGraphics& graphics, HeadlessPlatform& platform, const std::function<void()>& idle,
                  double ms);

}  // namespace iplug::desktop
