/*
 * Hosts one graphics context in a GTK window, with a menu bar above a drawing area. Input signals
 * reach static handlers that get the Impl as their data, convert positions to design units and
 * call the context; the context's own requests come back through GtkPlatform to the Host methods.
 * Drawing takes two steps: ScheduleFrame arms a one-shot timer whose OnFrame renders into the
 * canvas, and OnDraw copies that canvas to the screen. SetMenus belongs before Show, and Show
 * before Run. Close shuts down in a fixed order and clears the graphics pointer, which handlers
 * test before they use the context.
 */
#include "desktop/gtk_window.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>

#include "desktop/gtk_keys.h"
#include "desktop/gtk_platform.h"
#include "desktop/host_loop.h"
#include "desktop/uri_list.h"
#include "plug/plug_app.h"

namespace iplug::desktop {

using namespace igraphics;

// GTK and GLib hold this object's address as handler data, so it must not move and must outlive
// the widgets and sources. AppWindow keeps it on the heap for its whole life.
struct AppWindow::Impl final : GtkPlatform::Host {
    GtkWidget* window = nullptr;
    GtkWidget* menuBar = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* area = nullptr;
    GtkAccelGroup* accel = nullptr;
    GtkPlatform platform{*this};
    // Borrowed. Null before Show and after Close.
    IGraphics* graphics = nullptr;
    std::function<void()> idle, onShown, onClose;
    std::vector<std::unique_ptr<std::function<void()>>> commands;  // the menu items' actions
    // Replaced in Show by one at the context's own frame rate.
    FramePacer pacer{60};
    // GLib source ids, 0 when not armed. A non-zero frameSource means that a frame is already
    // waiting for its time.
    guint beatSource = 0, frameSource = 0, interruptSource = 0, terminateSource = 0;
    // closed does not go back to false. running is true while Run is inside gtk_main, which Close
    // then has to quit.
    bool closed = false, running = false, shown = false;
    bool resizingFromWindow = false;  // the window's own size change is being applied
    // Logical pixels, measured in Show. The context's sizes leave the bar out, so it is added
    // wherever the height of the whole window is meant.
    int menuBarHeight = 0;

    // The pointer, in design units, and the press a double click pairs with.
    float x = 0.f, y = 0.f;
    bool pressed = false;
    // Buttons and modifiers of the last press. Drags take their buttons from it, and DragOutEnded
    // makes up the missing release with it.
    IMouseMod pressMod;
    guint lastPressButton = 0;
    guint32 lastPressTime = 0;
    // Far outside the window, so that the first press pairs with nothing.
    double lastPressX = -1e9, lastPressY = -1e9;  // logical pixels
    bool lastWasDouble = false;

    FILE* log = nullptr;

    // The sources go first because they call into this object, and the platform before the window
    // because its handlers sit on the area. The menu items point into commands, which as a member
    // is freed after this body. onClose is not called here; that is left to Close.
    ~Impl() override {
        RemoveSources();
        platform.CloseAll();
        if (window) gtk_widget_destroy(window);
        if (accel) g_object_unref(accel);
        if (log) std::fclose(log);
    }

    // The attribute lets the compiler check the arguments against the format. It counts the hidden
    // this as 1, which makes the format 2.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!log) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(log, format, args);
        va_end(args);
        std::fputc('\n', log);
        // Flushed line by line, so the log can be followed while the program runs and a crash
        // loses no finished line.
        std::fflush(log);
    }

    // Each id is zeroed once its source is removed, so the destructor can call this again after
    // Close.
    void RemoveSources() {
        for (guint* source : {&beatSource, &frameSource, &interruptSource, &terminateSource})
            if (*source) {
                g_source_remove(*source);
                *source = 0;
            }
    }

    // ---- Frames -------------------------------------------------------------

    void ScheduleFrame() override {
        // A frame already waiting serves this request too: several changes within one interval end
        // in one frame.
        if (!graphics || frameSource || closed) return;
        const double delay = pacer.DelayMs(SteadyMs());
        // The timer counts whole milliseconds, and rounding down would draw too early: a delay of
        // 16.2 becomes 17.
        frameSource = g_timeout_add(static_cast<guint>(std::ceil(delay)), &Impl::OnFrame, this);
    }

    static gboolean OnFrame(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Forgotten before drawing: this source ends with the call, and ScheduleFrame must be able
        // to arm a new one while Draw runs.
        self->frameSource = 0;
        IGraphics* g = self->graphics;
        if (g && g->IsDirty()) {
            // Paced from its start: a frame asked for while this one draws
            // (an animation) is scheduled then, and must wait a whole
            // interval after this one, not after the one before.
            self->pacer.Drawn(SteadyMs());
            g->Draw();
            self->Log("frame %llu", static_cast<unsigned long long>(self->pacer.Frames()));
            gtk_widget_queue_draw(self->area);
        }
        return G_SOURCE_REMOVE;
    }

    // Shows the canvas as it is; frames are drawn only by OnFrame.
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Black stays visible wherever the canvas does not reach, and fills the area while there
        // is no context.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (!self->graphics) return TRUE;
        const Canvas& canvas = self->graphics->GetCanvas();
        cairo_surface_t* pixels = canvas.Pixels().Surface();
        if (!pixels) return TRUE;
        canvas.Flush();
        // The canvas holds device pixels already: undo the window's scale
        // factor so that each lands on exactly one pixel of the screen.
        const double factor = gtk_widget_get_scale_factor(widget);
        cairo_save(cr);
        cairo_scale(cr, 1.0 / factor, 1.0 / factor);
        cairo_set_source_surface(cr, pixels, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        // Replaces the black instead of blending with it, so translucent canvas pixels are copied
        // as they are.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, 0, 0, canvas.Width(), canvas.Height());
        cairo_fill(cr);
        cairo_restore(cr);
        return TRUE;
    }

    // ---- Loop duties ----------------------------------------------------------

    static gboolean OnBeat(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The idle work goes first, so a frame for what it changed is asked for in the same beat.
        // It may also close the window; graphics is null then and FrameIfDirty does nothing.
        Beat(self->idle);
        self->FrameIfDirty();
        return G_SOURCE_CONTINUE;
    }

    // The context asks for frames itself; this catches a change it could not
    // ask for (a control marked while a frame was being drawn).
    void FrameIfDirty() {
        if (graphics && graphics->IsDirty()) ScheduleFrame();
    }

    // ---- Size and scale ---------------------------------------------------------

    void ResizeForCanvas(int width, int height) override {
        // While the window's own size change is applied, the context may ask for a window size in
        // turn. Following that would resize the window under the user's hand.
        if (resizingFromWindow || !window) return;
        LogSize();
        // Once the area gets this size it equals the context's own, and OnSizeAllocate returns
        // early, so the two do not chase each other.
        gtk_window_resize(GTK_WINDOW(window), width, height + menuBarHeight);
    }

    // Needs graphics, so Show sets that first. With a minimum of 400 x 300 and a menu bar of 25,
    // the area asks for 400 x 300 and the window for 400 x 325.
    void ApplySizeLimits() {
        int minW = 0, minH = 0, maxW = 0, maxH = 0;
        graphics->GetWindowSizeLimits(minW, minH, maxW, maxH);
        gtk_widget_set_size_request(area, minW, minH);
        GdkGeometry hints{};
        hints.min_width = minW;
        hints.min_height = minH + menuBarHeight;
        hints.max_width = maxW;
        hints.max_height = maxH + menuBarHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }

    void LogSize() {
        if (!graphics) return;
        Log("size %d %d scale %.4f screen %d canvas %d %d menubar %d", graphics->WindowWidth(),
            graphics->WindowHeight(), graphics->GetDrawScale(), graphics->GetScreenScale(),
            graphics->GetCanvas().Width(), graphics->GetCanvas().Height(), menuBarHeight);
    }

    static void OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        IGraphics* g = self->graphics;
        if (!g) return;
        // The allocation is the area's, without the menu bar. An equal size is the echo of
        // ResizeForCanvas or a layout pass that changed nothing.
        if (allocation->width == g->WindowWidth() && allocation->height == g->WindowHeight()) return;
        const float scale = g->ScaleForWindowSize(allocation->width, allocation->height);
        // Another size can still call for the scale in use, and then there is nothing to draw
        // anew.
        if (scale == g->GetDrawScale()) return;
        // Set around this one call, so that ResizeForCanvas can tell a change that began at the
        // window from one the context wants.
        self->resizingFromWindow = true;
        g->Resize(scale);
        self->resizingFromWindow = false;
        self->LogSize();
        self->ScheduleFrame();
    }

    // Runs when the window's scale factor changes, for instance on a move to a monitor with
    // another one. The canvas then needs another number of device pixels for the same logical
    // size.
    static void OnScaleFactor(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->graphics) return;
        self->graphics->SetScreenScale(gtk_widget_get_scale_factor(self->area));
        self->LogSize();
        self->ScheduleFrame();
    }

    // ---- Pointer --------------------------------------------------------------

    float Scale() const { return graphics ? graphics->GetDrawScale() : 1.f; }

    // The caller names the buttons because GDK's state dates from before the event: a press does
    // not include its own button yet, and a release still does.
    static IMouseMod ModOf(guint state, bool left, bool right) {
        return IMouseMod(left, right, (state & GDK_SHIFT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0,
                         (state & GDK_MOD1_MASK) != 0);
    }

    // Turns logical pixels of the area into design units: at a draw scale of 1.5 the point 300,
    // 150 becomes 200, 100. Key events and DragOutEnded use the position stored here.
    void Track(double lx, double ly) {
        x = static_cast<float>(lx / Scale());
        y = static_cast<float>(ly / Scale());
    }

    // A press is the second of a double click when it follows a single
    // press of the same button closely enough in time and place.
    bool IsDoubleClick(const GdkEventButton& e) {
        GtkSettings* settings = gtk_widget_get_settings(area);
        // Milliseconds and logical pixels, overwritten by the desktop's settings in the next call.
        gint time = 400, distance = 5;
        g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
        // The unsigned subtraction stays right when the 32-bit event time wraps. With 400 ms
        // allowed, presses in one place at 1000, 1200, 1350 and 1500 come out as single, double,
        // single, double, because the third follows a double and starts a new pair.
        const bool isDouble = !lastWasDouble && e.button == lastPressButton &&
                              e.time - lastPressTime <= static_cast<guint32>(time) &&
                              std::abs(e.x - lastPressX) <= distance && std::abs(e.y - lastPressY) <= distance;
        // Stored for single and double presses alike, so this function must be called exactly once
        // per press.
        lastPressButton = e.button;
        lastPressTime = e.time;
        lastPressX = e.x;
        lastPressY = e.y;
        lastWasDouble = isDouble;
        return isDouble;
    }

    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // GTK's own double and triple press events follow the plain ones;
        // double clicks are told apart below.
        if (e->type != GDK_BUTTON_PRESS || !self->graphics || (e->button != 1 && e->button != 3)) return TRUE;
        gtk_widget_grab_focus(widget);  // ends an open text entry
        self->Track(e->x, e->y);
        const IMouseMod mod = ModOf(e->state, e->button == 1, e->button == 3);
        self->pressed = true;
        self->pressMod = mod;
        // Lent to the platform for the length of the call, as a drag out or a menu may start from
        // it. It is taken back below because GTK owns the event and may free it after the handler.
        self->platform.SetCurrentEvent(reinterpret_cast<GdkEvent*>(e));
        if (self->IsDoubleClick(*e)) {
            self->Log("dblclick %.1f %.1f", self->x, self->y);
            self->graphics->OnMouseDblClick(self->x, self->y, mod);
        } else {
            self->Log("down %.1f %.1f%s", self->x, self->y, mod.R ? " right" : "");
            self->graphics->OnMouseDown(self->x, self->y, mod);
        }
        self->platform.SetCurrentEvent(nullptr);
        return TRUE;
    }

    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A release with no press on record is ignored, such as one that DragOutEnded has already
        // answered for.
        if (!self->graphics || !self->pressed || (e->button != 1 && e->button != 3)) return TRUE;
        self->Track(e->x, e->y);
        self->pressed = false;
        self->Log("up %.1f %.1f", self->x, self->y);
        self->graphics->OnMouseUp(self->x, self->y, ModOf(e->state, e->button == 1, e->button == 3));
        return TRUE;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->graphics) return TRUE;
        self->Track(e->x, e->y);
        if (self->pressed) {
            self->platform.SetCurrentEvent(reinterpret_cast<GdkEvent*>(e));
            self->Log("drag %.1f %.1f", self->x, self->y);
            // A drag keeps the buttons of its press, while Shift, Control and Alt follow their
            // present state.
            const IMouseMod mod = ModOf(e->state, self->pressMod.L, self->pressMod.R);
            self->graphics->OnMouseDrag(self->x, self->y, mod);
            self->platform.SetCurrentEvent(nullptr);
        } else {
            self->graphics->OnMouseOver(self->x, self->y, ModOf(e->state, false, false));
        }
        return TRUE;
    }

    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Grabs (a menu, a held button) move the pointer's owner, not the pointer.
        if (!self->graphics || self->pressed || e->mode != GDK_CROSSING_NORMAL) return FALSE;
        self->Log("out");
        self->graphics->OnMouseOut();
        return FALSE;
    }

    static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->graphics) return TRUE;
        // Up is positive. GDK's smooth delta grows downwards and is negated, so a delta_y of -0.5
        // gives 0.5. Purely sideways scrolling leaves 0 and is dropped.
        double d = 0.0;
        if (e->direction == GDK_SCROLL_UP)
            d = 1.0;
        else if (e->direction == GDK_SCROLL_DOWN)
            d = -1.0;
        else if (e->direction == GDK_SCROLL_SMOOTH)
            d = -e->delta_y;
        if (d == 0.0) return TRUE;
        self->Track(e->x, e->y);
        self->Log("wheel %.1f %.1f %.2f", self->x, self->y, d);
        self->graphics->OnMouseWheel(self->x, self->y, ModOf(e->state, false, false), static_cast<float>(d));
        return TRUE;
    }

    // The press that began a drag out never sees its release: GTK's drag
    // took the pointer.
    void DragOutEnded() override {
        if (!graphics || !pressed) return;
        // Cleared so that a release which does arrive later is not reported twice. The position is
        // the last one tracked before the drag took the pointer.
        pressed = false;
        Log("up %.1f %.1f", x, y);
        graphics->OnMouseUp(x, y, pressMod);
    }

    static void OnDragDataReceived(GtkWidget*, GdkDragContext*, gint lx, gint ly, GtkSelectionData* selection,
                                   guint, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A transfer that failed comes with no data or a negative length.
        const guchar* bytes = gtk_selection_data_get_data(selection);
        const gint length = gtk_selection_data_get_length(selection);
        if (!self->graphics || !bytes || length <= 0) return;
        const std::vector<std::string> paths =
            PathsFromUriList(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
        if (paths.empty()) return;
        // Converted apart from Track, so a drop leaves the stored pointer position as it was.
        const float dx = static_cast<float>(lx / self->Scale()), dy = static_cast<float>(ly / self->Scale());
        self->Log("drop %.1f %.1f %zu", dx, dy, paths.size());
        self->graphics->OnDrop(paths, dx, dy);
    }

    // ---- Keys -----------------------------------------------------------------

    static gboolean OnKey(GtkWidget* widget, GdkEventKey* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Shift, Control and Alt alone are no keys of their own for the editor.
        if (!self->graphics || e->is_modifier) return FALSE;
        // An open text entry types; the window's default handling gives it the key.
        if (GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(widget)))) return FALSE;
        const bool up = e->type == GDK_KEY_RELEASE;
        // Tried here because this handler runs before the window's own: the editor would otherwise
        // get the key ahead of the menus.
        if (!up && gtk_window_activate_key(GTK_WINDOW(widget), e)) return TRUE;  // the menu's accelerators
        const IKeyPress key = KeyPressOf(*e);
        self->Log("%s %d %s", up ? "key-up" : "key-down", key.VK, key.utf8.c_str());
        // Key events reach the context with the last pointer position tracked on the canvas.
        const bool handled = up ? self->graphics->OnKeyUp(self->x, self->y, key)
                                : self->graphics->OnKeyDown(self->x, self->y, key);
        // FALSE passes a key the context did not use on to GTK's own handling, such as moving the
        // focus.
        return handled ? TRUE : FALSE;
    }

    // ---- Window -----------------------------------------------------------------

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Impl*>(data)->Close();
        return TRUE;  // Close destroys the window itself
    }

    static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A window can be mapped again, for instance after being hidden; onShown runs for the
        // first time alone.
        if (self->shown) return FALSE;
        self->shown = true;
        self->Log("shown");
        if (self->onShown) self->onShown();
        return FALSE;
    }

    // Ctrl+C in the terminal and a polite kill close the window as its close
    // button does (also while a modal dialog runs): the editor, then what the
    // program closes after the window, in order.
    static gboolean OnSignal(gpointer data) {
        // GLib calls this from the main loop and not inside the signal handler, which is why GTK
        // can be used here.
        static_cast<Impl*>(data)->Close();
        return G_SOURCE_CONTINUE;
    }

    // data points to a function that commands owns.
    static void RunCommand(GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

    // Stops the sources, so no beat or frame comes in between, then calls onClose while window,
    // platform and context are still in place. The platform has to let go of the area before the
    // window is destroyed.
    void Close() {
        if (closed) return;
        // Set first, because onClose may lead back here.
        closed = true;
        RemoveSources();
        if (onClose) onClose();
        platform.CloseAll();
        // Signals that GTK still sends while the window is destroyed find no context and are
        // ignored.
        graphics = nullptr;
        if (window) {
            // Dialogs others opened over the window go with it; one that runs
            // its own loop (gtk_dialog_run) returns from it.
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* l = toplevels; l; l = l->next)
                if (gtk_window_get_transient_for(GTK_WINDOW(l->data)) == GTK_WINDOW(window))
                    gtk_widget_destroy(GTK_WIDGET(l->data));
            g_list_free(toplevels);
            gtk_widget_destroy(window);
            // Tells the destructor and Window that the widget is gone.
            window = nullptr;
        }
        // Outside Run there is no loop of ours to quit; a later Run sees closed and returns at
        // once.
        if (running) gtk_main_quit();
    }
};

// Builds and connects the widgets without showing them. Handlers may already run before Show and
// then find graphics null.
AppWindow::AppWindow(const std::string& title) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m.window), title.c_str());
    gtk_window_set_position(GTK_WINDOW(m.window), GTK_WIN_POS_CENTER);
    m.accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(m.window), m.accel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m.menuBar = gtk_menu_bar_new();
    m.overlay = gtk_overlay_new();
    m.area = gtk_drawing_area_new();
    // A drawing area takes no focus by default. Without this a click on the canvas could not take
    // it from an open text entry, which is what commits the entry.
    gtk_widget_set_can_focus(m.area, TRUE);
    gtk_widget_set_hexpand(m.area, TRUE);
    gtk_widget_set_vexpand(m.area, TRUE);
    // GDK does not deliver these events to a drawing area unless they are asked for.
    gtk_widget_add_events(m.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_container_add(GTK_CONTAINER(m.overlay), m.area);
    gtk_box_pack_start(GTK_BOX(box), m.menuBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m.overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m.window), box);

    GtkTargetEntry uriList{const_cast<gchar*>("text/uri-list"), 0, 0};
    // With GTK_DEST_DEFAULT_ALL GTK accepts the drag, requests the data and finishes the drop
    // itself, so OnDragDataReceived has just to read it.
    gtk_drag_dest_set(m.area, GTK_DEST_DEFAULT_ALL, &uriList, 1, GDK_ACTION_COPY);

    Impl* self = &m;
    g_signal_connect(m.window, "delete-event", G_CALLBACK(&Impl::OnDelete), self);
    g_signal_connect(m.window, "map-event", G_CALLBACK(&Impl::OnMap), self);
    g_signal_connect(m.window, "key-press-event", G_CALLBACK(&Impl::OnKey), self);
    g_signal_connect(m.window, "key-release-event", G_CALLBACK(&Impl::OnKey), self);
    g_signal_connect(m.area, "draw", G_CALLBACK(&Impl::OnDraw), self);
    g_signal_connect(m.area, "size-allocate", G_CALLBACK(&Impl::OnSizeAllocate), self);
    g_signal_connect(m.area, "notify::scale-factor", G_CALLBACK(&Impl::OnScaleFactor), self);
    g_signal_connect(m.area, "button-press-event", G_CALLBACK(&Impl::OnButtonPress), self);
    g_signal_connect(m.area, "button-release-event", G_CALLBACK(&Impl::OnButtonRelease), self);
    g_signal_connect(m.area, "motion-notify-event", G_CALLBACK(&Impl::OnMotion), self);
    g_signal_connect(m.area, "leave-notify-event", G_CALLBACK(&Impl::OnLeave), self);
    g_signal_connect(m.area, "scroll-event", G_CALLBACK(&Impl::OnScroll), self);
    g_signal_connect(m.area, "drag-data-received", G_CALLBACK(&Impl::OnDragDataReceived), self);
    // Done in the constructor, so the platform has its widgets before a caller can reach it
    // through Platform.
    m.platform.SetWidgets(GTK_WINDOW(m.window), GTK_OVERLAY(m.overlay), m.area);
}

// Defined here, where Impl is complete and the unique_ptr can delete it.
AppWindow::~AppWindow() = default;

IPlatform& AppWindow::Platform() { return impl_->platform; }

// Null once the window has been closed.
GtkWindow* AppWindow::Window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

// Call before Show, which makes the items visible and measures the bar they give. A further call
// adds menus and does not replace those present.
void AppWindow::SetMenus(const std::vector<MenuSpec>& menus) {
    Impl& m = *impl_;
    for (const MenuSpec& spec : menus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(spec.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), m.accel);
        for (const MenuCommand& command : spec.commands) {
            // An empty label stands for a separator; its other fields are not read.
            if (command.label.empty()) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(command.label.c_str());
            // key stays 0 without an accelerator, or with one GTK cannot parse, and the item then
            // gets none. "<Control>s" gives the key s with Control.
            guint key = 0;
            GdkModifierType mods{};
            if (!command.accelerator.empty()) gtk_accelerator_parse(command.accelerator.c_str(), &key, &mods);
            if (key) gtk_widget_add_accelerator(item, "activate", m.accel, key, mods, GTK_ACCEL_VISIBLE);
            gtk_widget_set_sensitive(item, command.enabled);
            // A copy in its own heap block: GTK keeps the address, so it must stay put when
            // commands grows and outlast the caller's specs.
            m.commands.push_back(std::make_unique<std::function<void()>>(command.run));
            g_signal_connect(item, "activate", G_CALLBACK(&Impl::RunCommand), m.commands.back().get());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(m.menuBar), top);
    }
}

// graphics is borrowed and must live until Close has run. Call once, as a second call would
// overwrite the source ids and leave the earlier timers without an owner.
void AppWindow::Show(IGraphics& graphics, std::function<void()> idle) {
    Impl& m = *impl_;
    m.graphics = &graphics;
    m.idle = std::move(idle);
    m.pacer = FramePacer(graphics.FPS());
    m.platform.SetGraphics(&graphics);
    // Comes before measuring, because GTK reports a height of 0 for a hidden widget.
    gtk_widget_show_all(m.menuBar);
    gtk_widget_get_preferred_height(m.menuBar, &m.menuBarHeight, nullptr);
    m.ApplySizeLimits();
    gtk_window_set_default_size(GTK_WINDOW(m.window), graphics.WindowWidth(),
                                graphics.WindowHeight() + m.menuBarHeight);
    // Creates the GdkWindow without showing it, so that the scale factor can be read from it and
    // the canvas has its resolution before the first frame.
    gtk_widget_realize(m.window);
    graphics.SetScreenScale(gtk_widget_get_scale_factor(m.area));
    m.LogSize();
    // The sources start only after the context is set up, since their callbacks use it.
    // RemoveSources ends them.
    m.beatSource = g_timeout_add(kIdleIntervalMs, &Impl::OnBeat, &m);
    m.interruptSource = g_unix_signal_add(SIGINT, &Impl::OnSignal, &m);
    m.terminateSource = g_unix_signal_add(SIGTERM, &Impl::OnSignal, &m);
    gtk_widget_show_all(m.window);
    m.ScheduleFrame();
}

void AppWindow::SetOnShown(std::function<void()> fn) { impl_->onShown = std::move(fn); }

void AppWindow::SetOnClose(std::function<void()> fn) { impl_->onClose = std::move(fn); }

void AppWindow::Run() {
    Impl& m = *impl_;
    // The window may have been closed before the loop began; gtk_main would then wait for a quit
    // that has already been passed over.
    if (m.closed) return;
    m.running = true;
    gtk_main();
    m.running = false;
}

void AppWindow::Close() { impl_->Close(); }

// OnFrame reports each frame it draws to the pacer; repaints by OnDraw are not reported. Show
// starts with a new pacer.
uint64_t AppWindow::Frames() const { return impl_->pacer.Frames(); }

bool AppWindow::SetEventLog(const std::string& path) {
    Impl& m = *impl_;
    // A log already open is closed and replaced. Lines are appended to an existing file, and if
    // the new one cannot be opened, log is null and Log writes nothing.
    if (m.log) std::fclose(m.log);
    m.log = std::fopen(path.c_str(), "a");
    return m.log != nullptr;
}

}  // namespace iplug::desktop
