// A stand-in for a file manager in the window tests: a small window at a
// given place whose whole face can be dragged, offering the files named on
// its command line as text/uri-list, as a file manager offers the files a
// user drags out of it. It says on stdout when a drag begins, when the
// target asked for the data and how the drag ended, so that a failed test
// can tell where the drag stopped.
//
// Usage: drag_source X Y FILE... (X Y: the window's top left corner on the
// screen; there is no window manager under Xvfb to place it. FILE: absolute
// paths.)

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// The target under the pointer took the offer (or no longer does): a test
// releases the button only once it has, as the release is the drop.
void onAction(GdkDragContext* context, GdkDragAction, gpointer) {
    say(gdk_drag_context_get_selected_action(context) != 0 ? "accepted" : "not accepted");
}

void onBegin(GtkWidget*, GdkDragContext* context, gpointer) {
    g_signal_connect(context, "action-changed", G_CALLBACK(onAction), nullptr);
    say("drag-begin");
}

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
    std::vector<gchar*> list;
    for (std::string& u : uris) list.push_back(u.data());
    list.push_back(nullptr);
    say(gtk_selection_data_set_uris(selection, list.data()) ? "drag-data-get" : "drag-data-get refused");
}

void onEnd(GtkWidget*, GdkDragContext*, gpointer) { say("drag-end"); }

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::printf("drag-failed %d\n", static_cast<int>(result));
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: drag_source X Y FILE...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
        if (uri == nullptr) {
            std::fprintf(stderr, "drag_source: %s: %s\n", argv[i], error != nullptr ? error->message : "no URI");
            if (error != nullptr) g_error_free(error);
            return 2;
        }
        uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 160);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    // An event box: the drag starts from a press on a widget with a window
    // of its own.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Files"));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-begin", G_CALLBACK(onBegin), nullptr);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(onEnd), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(onFailed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
