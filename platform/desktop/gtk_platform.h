#pragma once
// The desktop's services for a graphics context shown in a GTK window:
// popup menus (GtkMenu), text entry (a GtkEntry laid over the drawing
// area), file and folder dialogs (GtkFileChooserNative), message boxes
// (GtkMessageDialog), dragging a file out (a drag source of text/uri-list),
// the pointer's cursor and opening links and files with the desktop's
// handler. The window host (gtk_window.h) owns it and hands it the widgets.
//
// Completions run from the main loop, never inside the request that asked
// for them. Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "gfx/graphics.h"
#include "gfx/platform.h"

namespace iplug::desktop {

class GtkPlatform : public igraphics::IPlatform {
public:
    // What the platform asks of the window it serves.
    class Host {
    public:
        virtual ~Host() = default;
        // A frame is owed: draw it when the frame rate allows.
        virtual void ScheduleFrame() = 0;
        // The canvas wants a window of this many logical pixels.
        virtual void ResizeForCanvas(int width, int height) = 0;
        // A drag out of the window ended; the press that started it will
        // never see its release.
        virtual void DragOutEnded() = 0;
    };

    explicit GtkPlatform(Host& host);
    ~GtkPlatform() override;
    GtkPlatform(const GtkPlatform&) = delete;
    GtkPlatform& operator=(const GtkPlatform&) = delete;

    // The window, the overlay over the drawing area (text entries go there)
    // and the drawing area itself; before any request.
    void SetWidgets(GtkWindow* window, GtkOverlay* overlay, GtkWidget* area);
    // The context the platform serves (its fonts name the text entry's
    // face); null when it is gone.
    void SetGraphics(igraphics::IGraphics* graphics) { graphics_ = graphics; }
    // The pointer event being dispatched: a drag out starts from it.
    void SetCurrentEvent(GdkEvent* event) { currentEvent_ = event; }
    // Ends whatever is open (menu, text entry, dialogs) without calling
    // their completions, and drops completions not yet run: the window is
    // closing.
    void CloseAll();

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
    void RequestFrame() override;
    void RequestWindowSize(int width, int height) override;
    double NowMs() const override;

private:
    struct OpenMenu;
    struct TextEntry;
    struct Posted;

    // Runs `fn` from the main loop soon.
    void Post(std::function<void()> fn);
    void FinishMenu();
    void FinishTextEntry(bool committed);
    void DestroyTextEntry();
    void ShowFileChooser(GtkFileChooserAction action, const std::string& fileName, const std::string& folder,
                         const std::string& extensions, igraphics::FileDialogDone done);
    void DialogAnswered(GObject* dialog, int response);

    static gboolean RunPosted(gpointer data);
    static void OnMenuItemActivate(GtkMenuItem* item, gpointer data);
    static void OnMenuDeactivate(GtkMenuShell* shell, gpointer data);
    static void OnEntryActivate(GtkEntry* entry, gpointer data);
    static gboolean OnEntryKey(GtkWidget* entry, GdkEventKey* event, gpointer data);
    static gboolean OnEntryFocusOut(GtkWidget* entry, GdkEventFocus* event, gpointer data);
    static void OnDragDataGet(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection, guint info,
                              guint time, gpointer data);
    static void OnDragEnd(GtkWidget* widget, GdkDragContext* context, gpointer data);

    Host& host_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    GtkWidget* area_ = nullptr;
    igraphics::IGraphics* graphics_ = nullptr;
    GdkEvent* currentEvent_ = nullptr;

    std::unique_ptr<OpenMenu> menu_;
    std::unique_ptr<TextEntry> entry_;
    // Open dialogs (file choosers and message boxes) and what their answer
    // does; destroyed unanswered on CloseAll.
    std::map<GObject*, std::function<void(int response)>> dialogs_;
    std::set<Posted*> posted_;
    std::string dragPath_;
    std::map<igraphics::ECursor, GdkCursor*> cursors_;
    gulong dragGetHandler_ = 0;
    gulong dragEndHandler_ = 0;
};

}  // namespace iplug::desktop
