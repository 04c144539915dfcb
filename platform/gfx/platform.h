#pragma once
// The services of the desktop that the graphics context needs beyond its own
// canvas: popup menus, text entry, file and folder dialogs, message boxes,
// dragging a file out of the window, opening links, the mouse cursor, frame
// requests and the clock. IGraphics holds one IPlatform and calls it on the
// main thread only; nothing here draws.
//
// Two implementations: the desktop's (GTK, in platform/desktop) and
// ScriptedPlatform (gfx/scripted_platform.h), which answers from a script for
// tests.
//
// Rectangles handed to the platform are in the window's logical pixels:
// design units times the draw scale (IGraphics::GetDrawScale), the units the
// desktop places widgets in; the desktop's own integer factor is not applied.
//
// Completions. A request that waits for the user returns at once and calls
// its completion later on the main thread, exactly once (also when the user
// cancels, unless said otherwise), and never from inside the request itself:
// callers may rely on the completion not running before the request returns.
// IGraphics guards the completions it passes, so a completion called after
// the context is gone does nothing; a platform need not track that.

#include <functional>
#include <string>

#include "gfx/popup_menu.h"
#include "gfx/types.h"

namespace iplug::igraphics {

enum class EFileAction { Open, Save };

enum class EMsgBoxType { OK, OKCANCEL, YESNO, YESNOCANCEL, RETRYCANCEL };
enum class EMsgBoxResult { OK, CANCEL, YES, NO, RETRY };

// The chosen menu and item: the menu (the root or one of its submenus) the
// item was chosen in and the item's index there; menu null when dismissed.
using MenuDone = std::function<void(IPopupMenu* menu, int itemIndex)>;
// A text entry ended: `committed` false when it was cancelled (Escape).
using TextEntryDone = std::function<void(bool committed, const std::string& text)>;
// A file dialog ended: `fileName` the chosen file's full path, `path` its
// folder; for a folder dialog both are the chosen folder. Both empty when
// the dialog was cancelled.
using FileDialogDone = std::function<void(const std::string& fileName, const std::string& path)>;
using MsgBoxDone = std::function<void(EMsgBoxResult result)>;

class IPlatform {
public:
    virtual ~IPlatform() = default;

    // Shows `menu` (with its submenus) under `anchor`. Items flagged disabled
    // or separators cannot be chosen; checked items show a mark. The menu
    // must stay unchanged while it is shown; IGraphics keeps it alive until
    // `done`. The platform calls `done` with the menu the choice was made in
    // and the index in it, or (nullptr, -1) when the menu was dismissed; it
    // need not set the chosen index (IGraphics does).
    virtual void ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor, MenuDone done) = 0;

    // An editable one-line text field over `bounds`, holding `initial`
    // selected, in the style's font size (logical pixels), colours and
    // alignment (the font id is the one given to IGraphics::LoadFont;
    // IGraphics::GetFontNames gives the family and style it holds). Enter
    // and losing the focus commit; Escape cancels. At most one entry is open;
    // a second request first ends the first as cancelled.
    virtual void ShowTextEntry(const IText& style, const IRECT& bounds, const std::string& initial,
                               TextEntryDone done) = 0;

    // A file dialog. `extensions`: space-separated, without dots
    // ("wav aif aiff"); empty for any file. `fileName`: the name proposed
    // by a save dialog; `folder`: where the dialog starts (empty: the
    // desktop's choice).
    virtual void PromptForFile(EFileAction action, const std::string& fileName, const std::string& folder,
                               const std::string& extensions, FileDialogDone done) = 0;
    virtual void PromptForDirectory(const std::string& folder, FileDialogDone done) = 0;

    virtual void ShowMessageBox(const std::string& title, const std::string& text, EMsgBoxType type,
                                MsgBoxDone done) = 0;

    // Starts dragging the file at `path` out of the window, from within the
    // drag event of the press that began it (`from` is the rectangle it
    // started on). True when the desktop started the drag; the drag then
    // runs on its own and reports nothing back.
    virtual bool InitiateExternalFileDragDrop(const std::string& path, const IRECT& from) = 0;

    // Opens a web page (or a file given as file:// URL) in the user's
    // default application; true when it was handed over.
    virtual bool OpenURL(const std::string& url) = 0;

    virtual void SetMouseCursor(ECursor cursor) = 0;

    // Something became dirty: the platform should run a frame (IsDirty,
    // Draw, then show the canvas) soon, at most at the context's frame
    // rate. Called at most once between two frames.
    virtual void RequestFrame() = 0;

    // The context's canvas changed size (a new scale): the window should
    // become `width` x `height` logical pixels. A platform that is itself
    // resizing the window to this size ignores it.
    virtual void RequestWindowSize(int width, int height) = 0;

    // A steady clock in milliseconds (any origin): the time animations and
    // double clicks are measured with.
    virtual double NowMs() const = 0;
};

}  // namespace iplug::igraphics
