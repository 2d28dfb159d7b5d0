#pragma once

// The toolkit started once in a test process, for tests that build windows
// or use the icon theme on the test display. Nothing is shown unless a test
// shows it.

#include <cstdlib>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/init.h>

namespace tolv::test {

// False when there is no display to start on.
inline bool StartGuiToolkit()
{
    static const bool started = [] {
        if (std::getenv("DISPLAY") == nullptr)
            return false;
        gdk_set_allowed_backends("x11");
        wxApp::SetInstance(new wxApp());  // the toolkit owns it
        static int argc = 1;
        static char name[] = "tolv_tray_tests";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv))
            return false;
        // Icons come from one known theme, whatever the machine prefers.
        g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "Adwaita", nullptr);
        return true;
    }();
    return started;
}

} // namespace tolv::test
