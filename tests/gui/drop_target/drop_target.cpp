// A stand-in for a DAW's track in the window tests: a small window at a given
// place that accepts drops of text/uri-list, as a file manager or a DAW does,
// and writes the URIs of each drop, one a line, into a file the test reads.
// The file appears whole (written beside it, then renamed).
//
// Usage: drop_target OUT_FILE X Y (the window's top left corner on the
// screen; there is no window manager under Xvfb to place it).

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string outFile;

bool writeWhole(const std::string& text) {
    const std::string part = outFile + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed && std::rename(part.c_str(), outFile.c_str()) == 0;
}

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                gpointer) {
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::string text;
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) text += std::string(*u) + "\n";
    g_strfreev(uris);
    const bool ok = !text.empty() && writeWhole(text);
    if (!ok) std::fprintf(stderr, "drop_target: no URIs taken\n");
    gtk_drag_finish(context, ok, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: drop_target OUT_FILE X Y\n");
        return 2;
    }
    outFile = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drop target");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 160);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(onReceived), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
