/*
 * Plays the user's part from a queue of answers. The choosing methods append to script_; a request
 * that waits for the user is recorded first, then takes the head of the script, checks it, and
 * puts its completion with the result bound in on pending_, where it stays until Deliver runs it.
 * Answers must therefore be queued in the order the requests will come. When an answer is missing
 * or does not fit, the request goes through Fail and returns with nothing pending, though its
 * record stays. Drag-out, links, cursor and window size take nothing from the script.
 */
#include "gfx/scripted_platform.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace iplug::igraphics {

namespace {

const char* resultName(EMsgBoxResult r) {
    switch (r) {
        case EMsgBoxResult::OK: return "OK";
        case EMsgBoxResult::CANCEL: return "Cancel";
        case EMsgBoxResult::YES: return "Yes";
        case EMsgBoxResult::NO: return "No";
        case EMsgBoxResult::RETRY: return "Retry";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Puts the separator before each text but the first: {"House", "Deep House"} becomes "House > Deep
// House".
std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& p : path) out += (out.empty() ? "" : " > ") + p;
    return out;
}

std::string rectText(const IRECT& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " at (%g, %g, %g, %g)", r.L, r.T, r.R, r.B);
    return buf;
}

void appendMenu(const IPopupMenu& menu, const std::string& indent, std::string& out) {
    for (int i = 0; i < menu.NItems(); ++i) {
        const IPopupMenu::Item& item = *menu.GetItem(i);
        out += indent;
        if (item.GetIsSeparator()) {
            out += "---\n";
            continue;
        }
        if (item.GetChecked()) out += "[x] ";
        out += item.GetText();
        if (item.GetFlags() & IPopupMenu::Item::kDisabled) out += " (disabled)";
        out += '\n';
        // Each level gets its own longer indent string, so the items after a submenu return to the
        // indent of their own level.
        if (item.GetSubmenu() != nullptr) appendMenu(*item.GetSubmenu(), indent + "  ", out);
    }
}

}  // namespace

// ---- The script -----------------------------------------------------------------

ScriptedPlatform& ScriptedPlatform::Queue(Answer a) {
    // Returning the platform lets a test chain its answers in one expression.
    script_.push_back(std::move(a));
    return *this;
}

ScriptedPlatform& ScriptedPlatform::ChooseMenuItem(int index, std::vector<std::string> path) {
    return Queue({Answer::Kind::MenuIndex, index, std::move(path), {}, {}});
}
ScriptedPlatform& ScriptedPlatform::ChooseMenuText(std::vector<std::string> textPath) {
    // The index stays -1 because the item is looked up by its text only when the menu opens.
    return Queue({Answer::Kind::MenuText, -1, std::move(textPath), {}, {}});
}
ScriptedPlatform& ScriptedPlatform::DismissMenu() { return Queue({Answer::Kind::MenuDismiss, -1, {}, {}, {}}); }
ScriptedPlatform& ScriptedPlatform::TypeText(std::string text) {
    return Queue({Answer::Kind::Text, -1, {}, std::move(text), {}});
}
ScriptedPlatform& ScriptedPlatform::CancelTextEntry() { return Queue({Answer::Kind::TextCancel, -1, {}, {}, {}}); }
ScriptedPlatform& ScriptedPlatform::PickFile(std::string path) {
    // The file travels in the answer's `text`; its `path` holds menu texts only.
    return Queue({Answer::Kind::File, -1, {}, std::move(path), {}});
}
ScriptedPlatform& ScriptedPlatform::PickDirectory(std::string path) {
    return Queue({Answer::Kind::Directory, -1, {}, std::move(path), {}});
}
ScriptedPlatform& ScriptedPlatform::CancelDialog() { return Queue({Answer::Kind::DialogCancel, -1, {}, {}, {}}); }
ScriptedPlatform& ScriptedPlatform::AnswerMessageBox(EMsgBoxResult result) {
    return Queue({Answer::Kind::MsgBox, -1, {}, {}, result});
}

std::string ScriptedPlatform::Describe(const Answer& a) {
    switch (a.kind) {
        case Answer::Kind::MenuIndex:
            // Index 3 with the path {"House"} reads "choose menu item 3 of House"; an empty path
            // drops the "of" part.
            return "choose menu item " + std::to_string(a.index) + (a.path.empty() ? "" : " of " + joined(a.path));
        case Answer::Kind::MenuText: return "choose menu item " + joined(a.path);
        case Answer::Kind::MenuDismiss: return "dismiss a menu";
        case Answer::Kind::Text: return "type \"" + a.text + "\"";
        case Answer::Kind::TextCancel: return "cancel a text entry";
        case Answer::Kind::File: return "pick file " + a.text;
        case Answer::Kind::Directory: return "pick folder " + a.text;
        case Answer::Kind::DialogCancel: return "cancel a dialog";
        case Answer::Kind::MsgBox: return std::string("answer a message box with ") + resultName(a.result);
    }
    return "?";
}

std::string ScriptedPlatform::ScriptText() const {
    std::string out;
    for (const auto& a : script_) out += Describe(a) + "\n";
    return out;
}

std::string ScriptedPlatform::MenuText(const IPopupMenu& menu) {
    std::string out;
    appendMenu(menu, "", out);
    return out;
}

// A handler that returns hands control back to the request, so callers of Fail must stop by
// themselves. Without a handler the exception leaves through the request.
void ScriptedPlatform::Fail(const std::string& message) {
    if (onFailure_) {
        onFailure_(message);
        return;
    }
    throw ScriptError(message);
}

const ScriptedPlatform::Answer* ScriptedPlatform::Take(const std::vector<Answer::Kind>& kinds,
                                                      const std::string& request) {
    if (script_.empty()) {
        Fail("scripted platform: " + request + ", with nothing scripted");
        return nullptr;
    }
    // An answer of the wrong kind stays at the head, so the message can describe it and a later
    // request can still take it.
    if (std::find(kinds.begin(), kinds.end(), script_.front().kind) == kinds.end()) {
        Fail("scripted platform: " + request + ", but the script's next answer is: " + Describe(script_.front()));
        return nullptr;
    }
    // The answer is moved out before pop_front destroys its element. The returned pointer leads to
    // taken_, which the next Take overwrites, so completions capture copies and never the pointer.
    taken_ = std::move(script_.front());
    script_.pop_front();
    return &taken_;
}

void ScriptedPlatform::Record(Call::Kind kind, std::string text, const IRECT& rect) {
    calls_.push_back({kind, std::move(text), rect});
}

std::vector<ScriptedPlatform::Call> ScriptedPlatform::CallsOf(Call::Kind kind) const {
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// Completions run from a local batch because they may append to pending_, which would invalidate a
// loop over that vector. Requests made meanwhile are not in the returned count.
int ScriptedPlatform::Deliver() {
    // A completion may make a new request: that one waits for the next call.
    auto batch = std::move(pending_);
    pending_.clear();
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
}

// ---- Requests -----------------------------------------------------------------------

void ScriptedPlatform::ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor, MenuDone done) {
    // Made once, for the record and for every failure message below.
    const std::string items = MenuText(menu);
    Record(Call::Kind::Menu, items, anchor);
    const std::string request = "a popup menu opened" + rectText(anchor) + " with items:\n" + items;
    const Answer* a = Take({Answer::Kind::MenuIndex, Answer::Kind::MenuText, Answer::Kind::MenuDismiss}, request);
    if (a == nullptr) return;
    if (a->kind == Answer::Kind::MenuDismiss) {
        pending_.push_back([done = std::move(done)] { done(nullptr, -1); });
        return;
    }
    // Walks the submenus named (all of the path for an index, all but the
    // last text for a text path), then finds the item.
    IPopupMenu* in = &menu;
    // The index {"House"} walks one submenu, and so does the text path {"House", "Deep House"},
    // whose last text is the item. The min keeps an empty text path at 0 instead of wrapping
    // around below zero.
    const size_t submenus = a->kind == Answer::Kind::MenuIndex ? a->path.size() : a->path.size() - std::min<size_t>(a->path.size(), 1);
    // The first item with the text wins when several share it; separators are passed over. -1
    // means not found.
    auto findText = [](const IPopupMenu& m, const std::string& text) {
        for (int i = 0; i < m.NItems(); ++i)
            if (!m.GetItem(i)->GetIsSeparator() && m.GetItem(i)->GetText() == text) return i;
        return -1;
    };
    for (size_t i = 0; i < submenus; ++i) {
        const int at = findText(*in, a->path[i]);
        // A text that is not there and an item without a submenu both give null, and so fail
        // alike.
        IPopupMenu* sub = at >= 0 ? in->GetItem(at)->GetSubmenu() : nullptr;
        if (sub == nullptr) {
            Fail("scripted platform: cannot " + Describe(*a) + ": no submenu \"" + a->path[i] + "\" in\n" + items);
            return;
        }
        in = sub;
    }
    // An empty text path gives -1, for which GetItem returns null, so it ends as "no such item".
    const int index = a->kind == Answer::Kind::MenuIndex ? a->index : a->path.empty() ? -1 : findText(*in, a->path.back());
    const IPopupMenu::Item* item = in->GetItem(index);
    // Refuses what a user could not choose as a final item. The null test must come first, here
    // and in the reason below, as the others read the item. A disabled item with a submenu is
    // reported as opening a submenu.
    if (item == nullptr || !item->GetEnabled() || item->GetSubmenu() != nullptr) {
        const char* why = item == nullptr ? "no such item" : item->GetSubmenu() != nullptr ? "it opens a submenu"
                          : item->GetIsSeparator()                                        ? "it is a separator"
                                                                                          : "it is disabled";
        Fail("scripted platform: cannot " + Describe(*a) + " (" + why + ") in\n" + items);
        return;
    }
    // `in` is a plain pointer into the caller's menu, so the menu must live, with its submenus
    // unchanged, until Deliver has run this.
    pending_.push_back([done = std::move(done), in, index] { done(in, index); });
}

void ScriptedPlatform::ShowTextEntry(const IText&, const IRECT& bounds, const std::string& initial,
                                     TextEntryDone done) {
    Record(Call::Kind::TextEntry, initial, bounds);
    const Answer* a = Take({Answer::Kind::Text, Answer::Kind::TextCancel},
                           "a text entry opened" + rectText(bounds) + " holding \"" + initial + "\"");
    if (a == nullptr) return;
    // A scripted cancel carries no text, so the completion gets false and an empty string, not the
    // initial text.
    const bool committed = a->kind == Answer::Kind::Text;
    pending_.push_back([done = std::move(done), committed, text = a->text] { done(committed, text); });
}

void ScriptedPlatform::PromptForFile(EFileAction action, const std::string& fileName, const std::string& folder,
                                     const std::string& extensions, FileDialogDone done) {
    std::string what = action == EFileAction::Open ? "open" : "save";
    what += " name=\"" + fileName + "\" folder=\"" + folder + "\" extensions=\"" + extensions + "\"";
    Record(Call::Kind::FileDialog, what);
    const Answer* a = Take({Answer::Kind::File, Answer::Kind::DialogCancel}, "a file dialog opened: " + what);
    if (a == nullptr) return;
    // For "/tmp/kick.wav" the folder is "/tmp"; a name without a slash gives an empty folder. A
    // cancelled dialog has empty text, so both strings come out empty, which is how a completion
    // recognises it.
    std::string file = a->text, dir;
    if (const size_t slash = file.find_last_of('/'); slash != std::string::npos) dir = file.substr(0, slash);
    pending_.push_back([done = std::move(done), file, dir] { done(file, dir); });
}

void ScriptedPlatform::PromptForDirectory(const std::string& folder, FileDialogDone done) {
    Record(Call::Kind::DirectoryDialog, folder);
    const Answer* a = Take({Answer::Kind::Directory, Answer::Kind::DialogCancel},
                           "a folder dialog opened at \"" + folder + "\"");
    if (a == nullptr) return;
    // A folder dialog reports its choice in both arguments; both are empty after a cancel.
    pending_.push_back([done = std::move(done), dir = a->text] { done(dir, dir); });
}

void ScriptedPlatform::ShowMessageBox(const std::string& title, const std::string& text, EMsgBoxType,
                                      MsgBoxDone done) {
    Record(Call::Kind::MessageBox, title + ": " + text);
    // CancelDialog does not fit here: a cancelled message box is scripted as AnswerMessageBox with
    // CANCEL.
    const Answer* a = Take({Answer::Kind::MsgBox}, "a message box \"" + title + "\" opened saying \"" + text + "\"");
    if (a == nullptr) return;
    pending_.push_back([done = std::move(done), r = a->result] { done(r); });
}

// The result is needed at once, so it comes from the preset flag and nothing waits for Deliver.
bool ScriptedPlatform::InitiateExternalFileDragDrop(const std::string& path, const IRECT& from) {
    Record(Call::Kind::DragOut, path, from);
    return dragResult_;
}

bool ScriptedPlatform::OpenURL(const std::string& url) {
    Record(Call::Kind::OpenURL, url);
    return urlResult_;
}

void ScriptedPlatform::SetMouseCursor(ECursor cursor) {
    // Only changes are recorded. Setting ARROW on a new platform leaves no call, as that is the
    // starting cursor.
    if (cursor == cursor_) return;
    cursor_ = cursor;
    Record(Call::Kind::Cursor, std::to_string(static_cast<int>(cursor)));
}

// The getters give the latest size only, while the recorded calls keep each request, repeated
// sizes included.
void ScriptedPlatform::RequestWindowSize(int width, int height) {
    requestedWidth_ = width;
    requestedHeight_ = height;
    Record(Call::Kind::WindowSize, std::to_string(width) + " x " + std::to_string(height));
}

}  // namespace iplug::igraphics
