#pragma once
// The platform of in-process tests: it answers menus, text entry, file and
// folder dialogs and message boxes from a script the test queues beforehand
// ("choose item 3 of submenu House", "type 128", "pick file F", "cancel"),
// records every request so that a test can say what the interface asked for,
// and keeps a clock the test sets.
//
// Answers come as the desktop's do: never from inside the request, but when
// the host's loop runs again (Deliver, which the test driver calls after
// every event and before every frame).
//
// A request with nothing scripted, or with an answer of another kind at the
// head of the script, or an answer the request cannot take (an index beyond
// the menu, a disabled item, a submenu name that is not there) is a failure:
// the failure handler gets a sentence naming the request and the script's
// head; by default it throws ScriptError, which fails the test with that
// sentence. The request is then recorded and left unanswered.

#include <cstddef>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gfx/platform.h"

namespace iplug::igraphics {

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScriptedPlatform : public IPlatform {
public:
    // One request the interface made, in order.
    struct Call {
        enum class Kind { Menu, TextEntry, FileDialog, DirectoryDialog, MessageBox, DragOut, OpenURL, Cursor, WindowSize };
        Kind kind;
        // A line that says what was asked: the menu's items (MenuText), the
        // entry's initial text, the dialog's "open"/"save", proposed name,
        // folder and extensions, the message box's title and text, the
        // dragged path, the URL, the cursor's number, the window size.
        std::string text;
        IRECT rect;  // where it was asked for (logical pixels), if anywhere
    };

    ScriptedPlatform() = default;

    // ---- The script, in the order the requests will come ---------------------

    // A menu: the item at `index` of the menu reached through the submenu
    // items named in `path` (item texts, outermost first; empty: the menu itself).
    ScriptedPlatform& ChooseMenuItem(int index, std::vector<std::string> path = {});
    // A menu: the item with these texts, submenus first ({"House", "Deep House"}).
    ScriptedPlatform& ChooseMenuText(std::vector<std::string> textPath);
    ScriptedPlatform& DismissMenu();
    ScriptedPlatform& TypeText(std::string text);  // a text entry, committed
    ScriptedPlatform& CancelTextEntry();
    ScriptedPlatform& PickFile(std::string path);       // an open or save dialog
    ScriptedPlatform& PickDirectory(std::string path);  // a folder dialog
    ScriptedPlatform& CancelDialog();                   // a file or folder dialog
    ScriptedPlatform& AnswerMessageBox(EMsgBoxResult result);
    // Script entries not used yet.
    size_t Unanswered() const { return script_.size(); }
    // The unused entries, one line each, for a failure message.
    std::string ScriptText() const;

    // Drag-out and links are not choices of the user: they succeed unless
    // told otherwise.
    void SetDragResult(bool started) { dragResult_ = started; }
    void SetOpenURLResult(bool opened) { urlResult_ = opened; }

    // Runs the completions of the requests answered so far, in order;
    // returns how many ran. A completion that makes a new request has it
    // answered at the next Deliver.
    int Deliver();

    void SetNowMs(double ms) { nowMs_ = ms; }

    // ---- What was asked -------------------------------------------------------

    const std::vector<Call>& Calls() const { return calls_; }
    // The calls of one kind, in order.
    std::vector<Call> CallsOf(Call::Kind kind) const;
    void ClearCalls() { calls_.clear(); }
    int FrameRequests() const { return frameRequests_; }
    ECursor Cursor() const { return cursor_; }
    int RequestedWidth() const { return requestedWidth_; }
    int RequestedHeight() const { return requestedHeight_; }

    // A menu as text, one line per item: the text, "[x] " before a checked
    // item, " (disabled)" after a disabled one, "---" for a separator, and
    // a submenu's items below its item, indented by two spaces.
    static std::string MenuText(const IPopupMenu& menu);

    using FailureHandler = std::function<void(const std::string& message)>;
    void SetFailureHandler(FailureHandler fn) { onFailure_ = std::move(fn); }

    // ---- IPlatform ------------------------------------------------------------

    void ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor, MenuDone done) override;
    void ShowTextEntry(const IText& style, const IRECT& bounds, const std::string& initial,
                       TextEntryDone done) override;
    void PromptForFile(EFileAction action, const std::string& fileName, const std::string& folder,
                       const std::string& extensions, FileDialogDone done) override;
    void PromptForDirectory(const std::string& folder, FileDialogDone done) override;
    void ShowMessageBox(const std::string& title, const std::string& text, EMsgBoxType type,
                        MsgBoxDone done) override;
    bool InitiateExternalFileDragDrop(const std::string& path, const IRECT& from) override;
    bool OpenURL(const std::string& url) override;
    void SetMouseCursor(ECursor cursor) override;
    void RequestFrame() override { ++frameRequests_; }
    void RequestWindowSize(int width, int height) override;
    double NowMs() const override { return nowMs_; }

private:
    struct Answer {
        enum class Kind { MenuIndex, MenuText, MenuDismiss, Text, TextCancel, File, Directory, DialogCancel, MsgBox };
        Kind kind;
        int index = -1;
        std::vector<std::string> path;
        std::string text;
        EMsgBoxResult result = EMsgBoxResult::OK;
    };
    static std::string Describe(const Answer& a);
    ScriptedPlatform& Queue(Answer a);
    // The head of the script when it is one of `kinds`; else a failure
    // naming `request`, and null.
    const Answer* Take(const std::vector<Answer::Kind>& kinds, const std::string& request);
    void Fail(const std::string& message);
    void Record(Call::Kind kind, std::string text, const IRECT& rect = IRECT());

    std::deque<Answer> script_;
    Answer taken_;  // the last answer taken from the script
    std::vector<std::function<void()>> pending_;
    std::vector<Call> calls_;
    FailureHandler onFailure_;
    double nowMs_ = 0.0;
    bool dragResult_ = true;
    bool urlResult_ = true;
    int frameRequests_ = 0;
    ECursor cursor_ = ECursor::ARROW;
    int requestedWidth_ = 0;
    int requestedHeight_ = 0;
};

}  // namespace iplug::igraphics
