/*
 * Turns the requests of a graphics context into GTK widgets and hands the answers back through
 * callbacks. An open menu sits in menu_ and an open text entry in entry_, at most one of each;
 * FinishMenu and FinishTextEntry take the object out of its member, destroy the widget and Post
 * the completion. Dialogs sit in dialogs_, keyed by their GTK object, and DialogAnswered runs
 * their closure straight from the response signal. SetWidgets has to come before requests that
 * need a widget. CloseAll tears all of this down and must first run while the drawing area still
 * exists, because it disconnects handlers from it.
 */
#include "desktop/gtk_platform.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include "desktop/host_loop.h"
#include "desktop/offscreen.h"
#include "desktop/uri_list.h"

namespace iplug::desktop {

using namespace igraphics;

// ---------------------------------------------------------------------------
// Posting work to the main loop

struct GtkPlatform::Posted {
    GtkPlatform* self;
    std::function<void()> fn;
    // The id of the idle source, with which CloseAll cancels work that has not run yet.
    guint source = 0;
};

// The record made here is deleted by RunPosted when the loop gets to it, or by CloseAll when the
// platform closes first. posted_ holds those still waiting.
void GtkPlatform::Post(std::function<void()> fn) {
    auto* p = new Posted{this, std::move(fn)};
    // Default priority rather than GLib's lower idle priority, so that pending redraws do not go
    // ahead of the completion.
    p->source = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPlatform::RunPosted, p, nullptr);
    posted_.insert(p);
}

gboolean GtkPlatform::RunPosted(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    // The record leaves posted_ and is freed before fn runs. fn may call CloseAll or destroy the
    // platform, and then must not find this record to remove a second time; self is not used after
    // this line.
    p->self->posted_.erase(p);
    std::function<void()> fn = std::move(p->fn);
    delete p;
    fn();
    return G_SOURCE_REMOVE;
}

GtkPlatform::GtkPlatform(Host& host) : host_(host) {}

// CloseAll leaves the cursors alone, so their references are given back here.
GtkPlatform::~GtkPlatform() {
    CloseAll();
    for (auto& [cursor, gdkCursor] : cursors_) g_object_unref(gdkCursor);
}

// Call once. The handler ids are kept for CloseAll, and a second call would lose the first pair.
// Both handlers stay connected between drags and do nothing while dragPath_ is empty.
void GtkPlatform::SetWidgets(GtkWindow* window, GtkOverlay* overlay, GtkWidget* area) {
    window_ = window;
    overlay_ = overlay;
    area_ = area;
    dragGetHandler_ = g_signal_connect(area, "drag-data-get", G_CALLBACK(&GtkPlatform::OnDragDataGet), this);
    dragEndHandler_ = g_signal_connect(area, "drag-end", G_CALLBACK(&GtkPlatform::OnDragEnd), this);
}

// ---------------------------------------------------------------------------
// Popup menus

struct GtkPlatform::OpenMenu {
    // The handler data of one menu item. It names the menu as well as the index, since index 2 of
    // a submenu is not index 2 of the root.
    struct Choice {
        OpenMenu* open;
        IPopupMenu* menu;
        int index;
    };
    GtkPlatform* self = nullptr;
    GtkWidget* widget = nullptr;  // the root GtkMenu
    MenuDone done;
    // Held by pointer: GTK keeps the address of each Choice as handler data, and a growing vector
    // of plain values would move them.
    std::vector<std::unique_ptr<Choice>> choices;
    // Stays null when the menu is closed without a choice, which is how FinishMenu tells a
    // dismissal.
    IPopupMenu* chosenMenu = nullptr;
    int chosenIndex = -1;

    // Builds one level and calls itself for submenus; the levels share one list of choices. The
    // IPopupMenu objects are kept by pointer and the chosen one is passed to the completion, so
    // the caller's menu must live until that has run.
    GtkWidget* Build(IPopupMenu& menu) {
        GtkWidget* gtkMenu = gtk_menu_new();
        for (int i = 0; i < menu.NItems(); ++i) {
            const IPopupMenu::Item* item = menu.GetItem(i);
            GtkWidget* w;
            if (item->GetIsSeparator()) {
                w = gtk_separator_menu_item_new();
            } else if (item->GetChecked()) {
                w = gtk_check_menu_item_new_with_label(item->GetText().c_str());
                // Must come before the activate handler is connected: making a check item active
                // emits activate itself, and the handler would record a choice the user did not
                // make.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
            } else {
                w = gtk_menu_item_new_with_label(item->GetText().c_str());
            }
            // An item that opens a submenu gets no handler, so it cannot become the choice itself.
            if (IPopupMenu* sub = item->GetSubmenu()) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), Build(*sub));
            } else if (item->GetEnabled()) {
                choices.push_back(std::make_unique<Choice>(Choice{this, &menu, i}));
                g_signal_connect(w, "activate", G_CALLBACK(&GtkPlatform::OnMenuItemActivate), choices.back().get());
            }
            // GTK greys an insensitive item and does not let the user pick it. This also reaches a
            // disabled item with a submenu, which the branch above does not test.
            gtk_widget_set_sensitive(w, !(item->GetFlags() & IPopupMenu::Item::kDisabled));
            gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), w);
        }
        return gtkMenu;
    }
};

// Pops the menu up and returns at once. The answer comes later through OnMenuDeactivate and
// FinishMenu: the chosen item's menu and index, or null and -1 when the menu was dismissed,
// replaced or could not be shown.
void GtkPlatform::ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor, MenuDone done) {
    if (menu_) FinishMenu();  // dismissed by the new one
    // Until the area is realized there is no GdkWindow to place the menu against, so the request
    // is answered as a dismissal.
    if (!area_ || !gtk_widget_get_window(area_)) {
        Post([done = std::move(done)] { done(nullptr, -1); });
        return;
    }
    menu_ = std::make_unique<OpenMenu>();
    menu_->self = this;
    menu_->done = std::move(done);
    menu_->widget = menu_->Build(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu_->widget), area_, nullptr);
    g_signal_connect(menu_->widget, "deactivate", G_CALLBACK(&GtkPlatform::OnMenuDeactivate), menu_.get());
    // For a GtkMenu this shows the items but not the menu itself. The menu becomes visible in the
    // popup call, which the visibility test at the end relies on.
    gtk_widget_show_all(menu_->widget);
    // Whole pixels and at least 1 by 1: an anchor with L 10.6 and width 20.2 becomes x 10 and
    // width 21, and a width of 0 becomes 1.
    const GdkRectangle rect{static_cast<int>(std::floor(anchor.L)), static_cast<int>(std::floor(anchor.T)),
                            std::max(1, static_cast<int>(std::ceil(anchor.W()))),
                            std::max(1, static_cast<int>(std::ceil(anchor.H())))};
    // Hangs the menu's top left corner from the rectangle's bottom left one. Outside a pointer
    // event currentEvent_ is null, and GTK uses the event it is handling itself.
    gtk_menu_popup_at_rect(GTK_MENU(menu_->widget), gtk_widget_get_window(area_), &rect, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, currentEvent_);
    // Without a grab GTK does not show the menu, and no deactivate follows.
    if (!gtk_widget_get_visible(menu_->widget)) FinishMenu();
}

// Records the choice and no more; FinishMenu reads it in the step that OnMenuDeactivate has
// posted.
void GtkPlatform::OnMenuItemActivate(GtkMenuItem*, gpointer data) {
    auto* choice = static_cast<OpenMenu::Choice*>(data);
    choice->open->chosenMenu = choice->menu;
    choice->open->chosenIndex = choice->index;
}

// GTK deactivates the menu before it activates the chosen item: the choice
// is read once the loop runs again.
void GtkPlatform::OnMenuDeactivate(GtkMenuShell*, gpointer data) {
    auto* open = static_cast<OpenMenu*>(data);
    GtkPlatform* self = open->self;
    self->Post([self, open] {
        // Here open is compared but not read: another ShowPopupMenu may have finished and freed
        // that menu before this step runs, and then there is nothing left to do.
        if (self->menu_.get() == open) self->FinishMenu();
    });
}

// Needs an open menu, unlike FinishTextEntry, which checks for its entry. menu_ is emptied first,
// so whatever runs from here on sees no menu open.
void GtkPlatform::FinishMenu() {
    std::unique_ptr<OpenMenu> open = std::move(menu_);
    // Destroying the menu may deactivate it, which would post another finishing step for a menu
    // that is about to be freed.
    g_signal_handlers_disconnect_by_data(open->widget, open.get());
    gtk_widget_destroy(open->widget);
    // The choice is copied into the closure because open is freed when this function returns,
    // before the completion runs.
    Post([done = std::move(open->done), menu = open->chosenMenu, index = open->chosenIndex] {
        if (menu)
            done(menu, index);
        else
            done(nullptr, -1);
    });
}

// ---------------------------------------------------------------------------
// Text entry

struct GtkPlatform::TextEntry {
    GtkWidget* widget = nullptr;
    // One reference is held here; the style context takes its own, and DestroyTextEntry gives this
    // one back.
    GtkCssProvider* css = nullptr;
    TextEntryDone done;
};

// May run more than once, from the host and again from the destructor. Each part empties what it
// has closed, and the area is touched only while the drag handler ids are non-zero, so a later
// call does not reach for destroyed widgets.
void GtkPlatform::CloseAll() {
    if (menu_) {
        // The handlers are still connected here. A deactivate emitted now can only Post a step,
        // and posted work is dropped further down.
        gtk_widget_destroy(menu_->widget);
        menu_.reset();
    }
    if (entry_) DestroyTextEntry();
    for (auto& [dialog, onResponse] : dialogs_) {
        // Keeps DialogAnswered, which erases from dialogs_, from being called while the map is
        // being walked.
        g_signal_handlers_disconnect_by_data(dialog, this);
        if (GTK_IS_NATIVE_DIALOG(dialog)) {
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
            // Destroying a native dialog does not drop the reference from its creation, so that is
            // done here. A GtkDialog is a toplevel that GTK owns, and destroying it is enough.
            g_object_unref(dialog);
        } else {
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }
    }
    dialogs_.clear();
    // Comes after the steps above because they may have posted more. Deleting a record also frees
    // the completion inside it, uncalled.
    for (Posted* p : posted_) {
        g_source_remove(p->source);
        delete p;
    }
    posted_.clear();
    if (area_ && dragGetHandler_) {
        g_signal_handler_disconnect(area_, dragGetHandler_);
        g_signal_handler_disconnect(area_, dragEndHandler_);
        dragGetHandler_ = dragEndHandler_ = 0;
    }
    graphics_ = nullptr;
}

namespace {

// The CSS weight of a face's style name ("SemiBold" is 600).
int cssWeight(std::string style) {
    std::string s;
    // Case, spaces and hyphens are dropped, so "Extra-Light Italic" is searched as
    // "extralightitalic".
    for (char c : style)
        if (c != ' ' && c != '-') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first name found wins, so compound names must stand before the "light" and "bold" inside
    // them: "ExtraLight" gives 200, but would give 300 if "light" were tested first.
    static const std::pair<const char*, int> kWeights[] = {
        {"extralight", 200}, {"ultralight", 200}, {"semibold", 600}, {"demibold", 600}, {"extrabold", 800},
        {"ultrabold", 800},  {"thin", 100},       {"light", 300},    {"medium", 500},   {"bold", 700},
        {"black", 900},      {"heavy", 900},
    };
    for (const auto& [name, weight] : kWeights)
        if (s.find(name) != std::string::npos) return weight;
    // Names without a listed word, such as "Regular" or "Italic", get the normal weight.
    return 400;
}

std::string cssColor(const IColor& c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", c.R, c.G, c.B, c.A / 255.0);
    return buf;
}

// A family name inside CSS quotes: quotes and backslashes would end it.
std::string cssQuoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s)
        if (c != '"' && c != '\\' && c != '\n') out += c;
    return out + "\"";
}

}  // namespace

// Lays a GtkEntry over the area at bounds with its text selected. Enter or a loss of focus commits
// it; Escape or a newer request ends it uncommitted.
void GtkPlatform::ShowTextEntry(const IText& style, const IRECT& bounds, const std::string& initial,
                                TextEntryDone done) {
    if (entry_) FinishTextEntry(false);
    if (!overlay_) {
        Post([done = std::move(done)] { done(false, {}); });
        return;
    }
    entry_ = std::make_unique<TextEntry>();
    entry_->done = std::move(done);
    GtkWidget* e = gtk_entry_new();
    entry_->widget = e;
    gtk_entry_set_text(GTK_ENTRY(e), initial.c_str());
    gtk_entry_set_has_frame(GTK_ENTRY(e), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(e), 1);  // the rectangle decides the width
    // Alignments other than Near and Far are centred.
    const float xalign = style.mAlign == EAlign::Near ? 0.f : style.mAlign == EAlign::Far ? 1.f : 0.5f;
    gtk_entry_set_alignment(GTK_ENTRY(e), xalign);
    // With start alignment the margins act as the entry's position and the size request as its
    // size, so L 12.6 puts it at 13. The default alignment would stretch it over the whole
    // overlay.
    gtk_widget_set_halign(e, GTK_ALIGN_START);
    gtk_widget_set_valign(e, GTK_ALIGN_START);
    gtk_widget_set_margin_start(e, static_cast<int>(std::lround(bounds.L)));
    gtk_widget_set_margin_top(e, static_cast<int>(std::lround(bounds.T)));
    gtk_widget_set_size_request(e, std::max(1, static_cast<int>(std::lround(bounds.W()))),
                                std::max(1, static_cast<int>(std::lround(bounds.H()))));

    std::string family, face;
    std::ostringstream css;
    // The theme's padding, border and minimum height could make the entry larger than the bounds
    // asked for.
    css << "entry { min-height: 0; padding: 0 2px; border: none; box-shadow: none; border-radius: 0;";
    // Without a context, or for a font it does not know, the entry keeps the theme's family and
    // weight.
    if (graphics_ && graphics_->GetFontNames(style.mFont, family, face))
        css << " font-family: " << cssQuoted(family) << "; font-weight: " << cssWeight(face) << ";";
    css << " font-size: " << std::max(1.f, style.mSize) << "px; color: " << cssColor(style.mTextEntryFGColor)
        << "; background-color: " << cssColor(style.mTextEntryBGColor) << "; }";
    entry_->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(entry_->css, css.str().c_str(), -1, nullptr);
    // The provider is added to this entry's own style context, so its rule for "entry" does not
    // restyle other entries.
    gtk_style_context_add_provider(gtk_widget_get_style_context(e), GTK_STYLE_PROVIDER(entry_->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    gtk_overlay_add_overlay(overlay_, e);
    gtk_widget_show(e);
    // Works only once the entry is inside the window and shown, hence after the two calls above.
    gtk_widget_grab_focus(e);
    gtk_editable_select_region(GTK_EDITABLE(e), 0, -1);
    g_signal_connect(e, "activate", G_CALLBACK(&GtkPlatform::OnEntryActivate), this);
    g_signal_connect(e, "key-press-event", G_CALLBACK(&GtkPlatform::OnEntryKey), this);
    g_signal_connect(e, "focus-out-event", G_CALLBACK(&GtkPlatform::OnEntryFocusOut), this);
}

void GtkPlatform::OnEntryActivate(GtkEntry*, gpointer data) { static_cast<GtkPlatform*>(data)->FinishTextEntry(true); }

gboolean GtkPlatform::OnEntryKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    // Other keys go on to the entry's own handling; Escape is consumed.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    static_cast<GtkPlatform*>(data)->FinishTextEntry(false);
    return TRUE;
}

gboolean GtkPlatform::OnEntryFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    // A click on the canvas ends up here, as the window's press handler moves the focus to the
    // area. FALSE lets GTK finish its own handling of the focus change.
    static_cast<GtkPlatform*>(data)->FinishTextEntry(true);
    return FALSE;
}

// The text is read while the widget still exists and is passed on even when committed is false. A
// call without an open entry does nothing, so an entry is answered once.
void GtkPlatform::FinishTextEntry(bool committed) {
    if (!entry_) return;
    std::string text = gtk_entry_get_text(GTK_ENTRY(entry_->widget));
    TextEntryDone done = std::move(entry_->done);
    DestroyTextEntry();
    Post([done = std::move(done), committed, text = std::move(text)] { done(committed, text); });
}

void GtkPlatform::DestroyTextEntry() {
    std::unique_ptr<TextEntry> e = std::move(entry_);
    // Handlers first: moving the focus away would otherwise commit it again.
    g_signal_handlers_disconnect_by_data(e->widget, this);
    // Only when the entry still has the focus. If it ends because the user went to another widget,
    // the focus stays there.
    if (area_ && gtk_widget_has_focus(e->widget)) gtk_widget_grab_focus(area_);
    gtk_widget_destroy(e->widget);
    g_object_unref(e->css);
}

// ---------------------------------------------------------------------------
// Dialogs

namespace {

// Case-insensitive: "wav" also matches "KICK.WAV".
std::string anyCasePattern(const std::string& extension) {
    // A letter becomes a set of both its cases and a wildcard character a set of itself, which
    // makes it literal: "mp3" gives "*.[mM][pP]3".
    std::string p = "*.";
    for (char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u))
            p += std::string("[") + static_cast<char>(std::tolower(u)) + static_cast<char>(std::toupper(u)) + "]";
        else if (c == '*' || c == '?' || c == '[' || c == ']')
            p += std::string("[") + c + "]";
        else
            p += c;
    }
    return p;
}

// Takes over a string that GLib allocated: copies it, frees it and turns null into an empty
// string.
std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace

void GtkPlatform::PromptForFile(EFileAction action, const std::string& fileName, const std::string& folder,
                                const std::string& extensions, FileDialogDone done) {
    ShowFileChooser(action == EFileAction::Save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                    fileName, folder, extensions, std::move(done));
}

void GtkPlatform::PromptForDirectory(const std::string& folder, FileDialogDone done) {
    ShowFileChooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, folder, {}, std::move(done));
}

// Serves opening, saving and choosing a folder. For the file /a/b.wav done gets /a/b.wav and /a,
// for a folder the same path twice, and for a cancelled dialog two empty strings.
void GtkPlatform::ShowFileChooser(GtkFileChooserAction action, const std::string& fileName,
                                  const std::string& folder, const std::string& extensions, FileDialogDone done) {
    const char* title = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "Save"
                        : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Choose a Folder"
                                                                          : "Open";
    // Null labels give GTK's own button texts. The reference returned here is held until
    // DialogAnswered or CloseAll drops it.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title, window_, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!fileName.empty()) gtk_file_chooser_set_current_name(chooser, fileName.c_str());
    }
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    std::istringstream words(extensions);
    std::string ext, shown;
    GtkFileFilter* filter = nullptr;
    // "wav aif" gives one filter with two patterns, named "*.wav *.aif". An empty list makes no
    // filter, so the dialog shows files of every kind.
    while (words >> ext) {
        if (!filter) filter = gtk_file_filter_new();
        gtk_file_filter_add_pattern(filter, anyCasePattern(ext).c_str());
        shown += (shown.empty() ? "*." : " *.") + ext;
    }
    if (filter) {
        gtk_file_filter_set_name(filter, shown.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    GObject* key = G_OBJECT(native);
    // The closure holds chooser as a bare pointer. That works because DialogAnswered runs it
    // before it drops the dialog.
    dialogs_[key] = [chooser, action, done = std::move(done)](int response) {
        if (response != GTK_RESPONSE_ACCEPT) {
            done({}, {});
            return;
        }
        // Empty when the choice has no local path; done then gets two empty strings, as for a
        // cancel.
        const std::string chosen = takeString(gtk_file_chooser_get_filename(chooser));
        if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER || chosen.empty())
            done(chosen, chosen);
        else
            done(chosen, std::filesystem::path(chosen).parent_path().string());
    };
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         static_cast<GtkPlatform*>(data)->DialogAnswered(G_OBJECT(d), response);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkPlatform::ShowMessageBox(const std::string& title, const std::string& text, EMsgBoxType type,
                                 MsgBoxDone done) {
    // GTK's own response codes are negative, so a positive one cannot collide with them.
    constexpr int kRetry = 1;  // GTK has no stock answer for it
    GtkButtonsType buttons = GTK_BUTTONS_NONE;
    switch (type) {
        case EMsgBoxType::OK:
            buttons = GTK_BUTTONS_OK;
            break;
        case EMsgBoxType::OKCANCEL:
            buttons = GTK_BUTTONS_OK_CANCEL;
            break;
        case EMsgBoxType::YESNO:
            buttons = GTK_BUTTONS_YES_NO;
            break;
        // GTK has no ready set with these buttons; they are added one by one below.
        case EMsgBoxType::YESNOCANCEL:
        case EMsgBoxType::RETRYCANCEL:
            break;
    }
    // GTK reads the message as a printf format, so the text goes in as the argument of "%s"; a
    // percent sign in it would otherwise be taken for a directive.
    GtkWidget* d = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type == EMsgBoxType::OK ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, buttons,
                                          "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (type == EMsgBoxType::YESNOCANCEL)
        gtk_dialog_add_buttons(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL, "_No", GTK_RESPONSE_NO, "_Yes",
                               GTK_RESPONSE_YES, nullptr);
    else if (type == EMsgBoxType::RETRYCANCEL)
        gtk_dialog_add_buttons(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL, "_Retry", kRetry, nullptr);
    dialogs_[G_OBJECT(d)] = [type, done = std::move(done)](int response) {
        EMsgBoxResult result;
        switch (response) {
            case GTK_RESPONSE_OK:
                result = EMsgBoxResult::OK;
                break;
            case GTK_RESPONSE_CANCEL:
                result = EMsgBoxResult::CANCEL;
                break;
            case GTK_RESPONSE_YES:
                result = EMsgBoxResult::YES;
                break;
            case GTK_RESPONSE_NO:
                result = EMsgBoxResult::NO;
                break;
            case kRetry:
                result = EMsgBoxResult::RETRY;
                break;
            default:  // closed with the window's button or Escape
                result = ClosedAnswer(type);
                break;
        }
        if (done) done(result);
    };
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         static_cast<GtkPlatform*>(data)->DialogAnswered(G_OBJECT(dialog), response);
                     }),
                     this);
    gtk_widget_show(d);
}

// The entry leaves dialogs_ before its closure runs, so a CloseAll called from the completion does
// not destroy this dialog as well. A second response finds no entry and returns.
void GtkPlatform::DialogAnswered(GObject* dialog, int response) {
    const auto it = dialogs_.find(dialog);
    if (it == dialogs_.end()) return;
    std::function<void(int)> onResponse = std::move(it->second);
    dialogs_.erase(it);
    g_signal_handlers_disconnect_by_data(dialog, this);
    onResponse(response);  // reads the chooser before it goes
    // No member is used from here on, since the completion may have closed the window. The signal
    // being emitted still holds a reference to the dialog.
    if (GTK_IS_NATIVE_DIALOG(dialog)) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    } else {
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
}

// ---------------------------------------------------------------------------
// Drag out, links, cursor

bool GtkPlatform::InitiateExternalFileDragDrop(const std::string& path, const IRECT&) {
    // The drag starts from the pointer event being dispatched, so this works only from inside a
    // press or a drag. False means that no drag began.
    if (!area_ || !currentEvent_ || path.empty()) return false;
    std::error_code ec;
    const std::string uri = FileUri(std::filesystem::absolute(path, ec).string());
    if (ec || uri.empty()) return false;
    GdkModifierType state{};
    gdk_event_get_state(currentEvent_, &state);
    // Button 3 counts only when it is held and button 1 is not. A press event's state dates from
    // before the press and may name neither button, which gives 1.
    const int button = (state & GDK_BUTTON3_MASK) && !(state & GDK_BUTTON1_MASK) ? 3 : 1;
    gdouble x = 0, y = 0;
    gdk_event_get_coords(currentEvent_, &x, &y);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Holds a file URI, not a plain path. While it is non-empty, OnDragDataGet and OnDragEnd take
    // a drag to be under way.
    dragPath_ = uri;
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(area_, targets, GDK_ACTION_COPY, button, currentEvent_,
                                        static_cast<int>(x), static_cast<int>(y));
    gtk_target_list_unref(targets);
    if (!context) dragPath_.clear();
    return context != nullptr;
}

void GtkPlatform::OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                                gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    if (self->dragPath_.empty()) return;
    gchar* uris[] = {self->dragPath_.data(), nullptr};
    gtk_selection_data_set_uris(selection, uris);
}

void GtkPlatform::OnDragEnd(GtkWidget*, GdkDragContext*, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    if (self->dragPath_.empty()) return;
    // Cleared before the host is told, so that a drag started from its reaction would keep its own
    // URI.
    self->dragPath_.clear();
    self->host_.DragOutEnded();
}

bool GtkPlatform::OpenURL(const std::string& url) {
    // A path becomes a file URI: it is handed on as one argument, whatever
    // characters it holds, and never reaches a shell.
    const std::string uri = !url.empty() && url.front() == '/' ? FileUri(url) : url;
    // Text without a scheme, the empty string included, is refused here and not passed to the
    // desktop.
    if (uri.find(':') == std::string::npos) return false;
    GError* error = nullptr;
    const gboolean shown = gtk_show_uri_on_window(window_, uri.c_str(), GDK_CURRENT_TIME, &error);
    if (error) g_error_free(error);
    return shown;
}

void GtkPlatform::SetMouseCursor(ECursor cursor) {
    // Before the area is realized the request is dropped, not remembered for later.
    GdkWindow* window = area_ ? gtk_widget_get_window(area_) : nullptr;
    if (!window) return;
    auto it = cursors_.find(cursor);
    if (it == cursors_.end()) {
        // The desktop's names of the shapes (the CSS cursor names); an up
        // arrow has none of its own.
        static const std::map<ECursor, const char*> kNames = {
            {ECursor::ARROW, "default"},        {ECursor::UPARROW, "default"},    {ECursor::IBEAM, "text"},
            {ECursor::WAIT, "wait"},            {ECursor::CROSS, "crosshair"},    {ECursor::SIZENWSE, "nwse-resize"},
            {ECursor::SIZENESW, "nesw-resize"}, {ECursor::SIZEWE, "ew-resize"},   {ECursor::SIZENS, "ns-resize"},
            {ECursor::SIZEALL, "move"},         {ECursor::INO, "not-allowed"},    {ECursor::HAND, "pointer"},
            {ECursor::HELP, "help"},
        };
        const auto name = kNames.find(cursor);
        GdkDisplay* display = gdk_window_get_display(window);
        GdkCursor* made = gdk_cursor_new_from_name(display, name != kNames.end() ? name->second : "default");
        // A cursor theme may lack the name. The default shape is then cached under the requested
        // one, so the search is not repeated; if that is missing too, the pointer stays as it is.
        if (!made) made = gdk_cursor_new_from_name(display, "default");
        if (!made) return;
        it = cursors_.emplace(cursor, made).first;
    }
    gdk_window_set_cursor(window, it->second);
}

void GtkPlatform::RequestFrame() { host_.ScheduleFrame(); }

// The size is that of the canvas; the host adds its menu bar.
void GtkPlatform::RequestWindowSize(int width, int height) { host_.ResizeForCanvas(width, height); }

// The window host paces its frames by the same clock.
double GtkPlatform::NowMs() const { return SteadyMs(); }

}  // namespace iplug::desktop
