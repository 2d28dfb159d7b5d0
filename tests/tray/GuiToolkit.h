#pragma once

// The toolkit started once in a test process, for tests that build windows
// or use the icon theme on the test display. Nothing is shown unless a test
// shows it.

#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/init.h>

namespace tolv::test {

// Whether the display takes a client. A display server busy with many test
// processes at once can turn a new one away for a moment, which the toolkit
// would take for no display: the first connection is tried for a few
// seconds.
inline bool DisplayAnswers()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (GdkDisplay* display = gdk_display_open(nullptr)) {
            gdk_display_close(display);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// False when there is no display to start on.
inline bool StartGuiToolkit()
{
    static const bool started = [] {
        if (std::getenv("DISPLAY") == nullptr)
            return false;
        gdk_set_allowed_backends("x11");
        if (!DisplayAnswers())
            return false;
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

// Runs the GUI thread (modal runs included) until `done` holds; false when
// it still does not after `bound`, which only guards against a hang.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60))
{
    return WaitUntil(
        [&] {
            wxTheApp->ProcessPendingEvents();
            return done();
        },
        bound);
}

} // namespace tolv::test
