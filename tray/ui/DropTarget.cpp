#include "tray/ui/DropTarget.h"

#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "tray/ui/DropUriList.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

namespace {

// The URI list comes first, so that a source offering it and text as well
// (a file manager) hands over the URIs.
GtkTargetEntry g_targets[] = {
    {const_cast<gchar*>("text/uri-list"), 0, 0},
    {const_cast<gchar*>("text/plain"), 0, 0},
    {const_cast<gchar*>("application/x-rootwindow-drop"), 0, 0},
};

gboolean OnWindowDraw(GtkWidget*, cairo_t* cairo, gpointer data)
{
    auto* target = static_cast<GTKDropTarget*>(data);
    if (target->IsDebug())
        return FALSE;
    cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cairo);
    return FALSE;
}

// Without a compositor nothing shows through a window: the zone is drawn as
// a drop area of its own, light, with a dashed border and its label.
gboolean OnOpaqueWindowDraw(GtkWidget* widget, cairo_t* cairo, gpointer data)
{
    auto* target = static_cast<GTKDropTarget*>(data);
    if (target->IsDebug())
        return FALSE;
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cairo, 0.96, 0.97, 0.99);
    cairo_paint(cairo);
    const double dashes[] = {6.0, 4.0};
    cairo_set_dash(cairo, dashes, 2, 0);
    cairo_set_line_width(cairo, 2.0);
    cairo_set_source_rgb(cairo, 0.36, 0.49, 0.69);
    cairo_rectangle(cairo, 3.0, 3.0, width - 6.0, height - 6.0);
    cairo_stroke(cairo);

    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "Drop files here");
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold 13");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_set_source_rgb(cairo, 0.2, 0.25, 0.33);
    cairo_move_to(cairo, (width - textWidth) / 2.0, (height - textHeight) / 2.0);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    return TRUE;
}

gboolean OnDragMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer)
{
    return TRUE;
}

gboolean OnDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer)
{
    return gdk_drag_context_list_targets(context) != nullptr ? TRUE : FALSE;
}

void OnDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer data)
{
    int x = -1, y = -1;
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    if (window != nullptr && seat != nullptr)
        gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    static_cast<GTKDropTarget*>(data)->DragLeft(x, y);
}

void OnDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data)
{
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    const std::string text =
        (bytes != nullptr && length > 0)
            ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
            : std::string();
    const std::vector<std::string> paths = ParseDroppedUriList(text);
    gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
    static_cast<GTKDropTarget*>(data)->AnswerDrop(paths);
}

} // namespace

std::wstring DropAnswer(const std::vector<std::string>& paths, const TrayFolderOptions& options)
{
    WDocument answer;
    StartFileListAnswer(answer, options.websocket);
    WValue& list = FileListOf(answer, options.websocket);
    for (const std::string& path : paths)
        AppendChosenPath(list, answer.GetAllocator(), Utf8ToWide(path), options);
    return WriteJson(answer);
}

void DropTargetBase::Show(const DropZoneSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
    m_settings.folder.dropItems = true;
    m_settings.folder.dropId = settings.dropId;
}

bool DropTargetBase::IsShown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

std::wstring DropTargetBase::CommandId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.commandId;
}

void DropTargetBase::SetShown(bool shown)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown = shown;
}

DropZoneSettings DropTargetBase::Settings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

GTKDropTarget::GTKDropTarget(IDropTargetEventListener* listener) : DropTargetBase(listener) {}

// The owner destroys the window first (destroyWindow).
GTKDropTarget::~GTKDropTarget() = default;

bool GTKDropTarget::createWindow()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), "tolvtray drop zone");
    gtk_drag_dest_set(m_window, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP),
                      g_targets, G_N_ELEMENTS(g_targets), GDK_ACTION_COPY);
    gtk_drag_dest_add_text_targets(m_window);
    gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(m_window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), TRUE);
    makeTransparentWindow();
    g_signal_connect(m_window, "drag-motion", G_CALLBACK(OnDragMotion), this);
    g_signal_connect(m_window, "drag-leave", G_CALLBACK(OnDragLeave), this);
    g_signal_connect(m_window, "drag-drop", G_CALLBACK(OnDragDrop), this);
    g_signal_connect(m_window, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
    // Closing it from the window manager hides it; the owner destroys it.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    return true;
}

bool GTKDropTarget::makeTransparentWindow()
{
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    // A screen offers an RGBA visual whether or not anything composites it;
    // without a compositor its clear pixels show black.
    GdkVisual* visual =
        screen != nullptr && gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (visual == nullptr) {
        gtk_widget_set_app_paintable(m_window, TRUE);
        g_signal_connect(m_window, "draw", G_CALLBACK(OnOpaqueWindowDraw), this);
        return false;
    }
    gtk_widget_set_visual(m_window, visual);
    gtk_widget_set_app_paintable(m_window, TRUE);
    g_signal_connect(m_window, "draw", G_CALLBACK(OnWindowDraw), this);
    return true;
}

bool GTKDropTarget::destroyWindow()
{
    if (m_window != nullptr) {
        gtk_widget_destroy(m_window);
        m_window = nullptr;
    }
    SetShown(false);
    return true;
}

void GTKDropTarget::Show(const DropZoneSettings& settings)
{
    DropTargetBase::Show(settings);
    if (m_window == nullptr)
        return;
    gtk_window_move(GTK_WINDOW(m_window), settings.x, settings.y);
    gtk_window_resize(GTK_WINDOW(m_window), settings.width > 0 ? settings.width : 1,
                      settings.height > 0 ? settings.height : 1);
    m_width = settings.width;
    m_height = settings.height;
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(m_window);
    SetShown(true);
}

void GTKDropTarget::Hide()
{
    if (m_window != nullptr)
        gtk_widget_hide(m_window);
    SetShown(false);
}

void GTKDropTarget::DragLeft(int pointerX, int pointerY)
{
    if (pointerX > 0 && pointerX < m_width && pointerY > 0 && pointerY < m_height)
        return; // still over the window: GTK's leave before a drop
    m_listener->OnDragLeave();
    Hide();
}

void GTKDropTarget::AnswerDrop(const std::vector<std::string>& paths)
{
    if (paths.empty()) {
        m_listener->OnDragLeave();
        Hide();
        return;
    }
    const DropZoneSettings settings = Settings();
    const std::wstring answer = DropAnswer(paths, settings.folder);
    m_listener->OnDropFiles();
    m_listener->OnDropAnswer(settings.commandId, answer, settings.folder.websocket);
    Hide();
}
