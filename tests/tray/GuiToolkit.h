#pragma once

// The toolkit started once in a test process, for tests that build windows
// or use the icon theme on the test display. Nothing is shown unless a test
// shows it.

#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/init.h>

namespace tolv::test {

// Starts GTK on the test display. A display server busy with many test
// processes at once can turn a new client away for a moment, which the
// toolkit would take for no display: GTK's start (whose display it keeps,
// and which the toolkit's own start then finds done) is tried for a few
// seconds.
inline bool StartGtk(int& argc, char**& argv)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (gtk_init_check(&argc, &argv))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "GTK did not open the display %s\n", std::getenv("DISPLAY"));
    return false;
}

// False when there is no display to start on.
inline bool StartGuiToolkit()
{
    static const bool started = [] {
        if (std::getenv("DISPLAY") == nullptr)
            return false;
        gdk_set_allowed_backends("x11");
        static int argc = 1;
        static char name[] = "tolv_tray_tests";
        static char* argv[] = {name, nullptr};
        int gtkArgc = argc;
        char** gtkArgv = argv;
        if (!StartGtk(gtkArgc, gtkArgv))
            return false;
        wxApp::SetInstance(new wxApp()); // the toolkit owns it
        if (!wxEntryStart(argc, argv)) {
            std::fprintf(stderr, "the toolkit did not start on the display %s\n", std::getenv("DISPLAY"));
            return false;
        }
        // Icons come from one known theme, whatever the machine prefers.
        g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "Adwaita", nullptr);
        return true;
    }();
    return started;
}

// Runs the GUI thread (modal runs included) until `done` holds; false when
// it still does not after `bound`, which only guards against a hang.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(60))
{
    return WaitUntil(
        [&] {
            wxTheApp->ProcessPendingEvents();
            return done();
        },
        bound);
}

} // namespace tolv::test
