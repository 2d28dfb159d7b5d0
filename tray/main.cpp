#include "tray/ui/TrayApp.h"

#include <gdk/gdk.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Positions, stay-on-top windows and the XEmbed tray icon need X11.
    gdk_set_allowed_backends("x11");
    // Without a display the toolkit ends without saying why; the agent that
    // launched the tray reads this line from its standard error.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "tolvtray: no display to show the tray on (DISPLAY is not set)\n");
        return 1;
    }
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    wxApp::SetInstance(new CTrayApp()); // the toolkit deletes it after OnExit
    return wxEntry(argc, argv);
}
