// A drag source for the drop tests: a small window that offers the files
// named on its command line as "text/uri-list", or with "--text WORDS" only
// plain text, to a drag started on it with the first button.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled from the command line before the drag source is set up; OnDragDataGet reads them at each
// request for data.
std::vector<std::string> g_uris;
std::string g_text;
bool g_textOnly = false;

// Answers the drop target's request. In text mode the length -1 lets GTK measure the string
// itself.
void OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer)
{
    if (g_textOnly) {
        gtk_selection_data_set_text(selection, g_text.c_str(), -1);
        return;
    }
    // GTK expects an array of mutable strings ended by a null pointer. The entries borrow the
    // memory of g_uris, which outlives the call.
    std::vector<gchar*> uris;
    for (std::string& uri : g_uris)
        uris.push_back(&uri[0]);
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
}

void OnDragEnd(GtkWidget*, GdkDragContext*, gpointer)
{
    std::printf("drag-end\n");
    // Output to a pipe is block buffered, so without the flush a waiting reader would not see the
    // line yet.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        // As the last argument, with no word behind it, "--text" falls through and is tried as a
        // file name.
        if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
            g_textOnly = true;
            g_text = argv[++i];
            continue;
        }
        // Takes absolute paths; a relative one gives null and is left out.
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri != nullptr) {
            g_uris.emplace_back(uri);
            g_free(uri);
        }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "tolv drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry uriTarget = {const_cast<gchar*>("text/uri-list"), 0, 0};
    GtkTargetEntry textTarget = {const_cast<gchar*>("text/plain"), 0, 0};
    // One target is offered, so a receiver sees either files or text, not both.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, g_textOnly ? &textTarget : &uriTarget, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(OnDragDataGet), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(OnDragEnd), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
