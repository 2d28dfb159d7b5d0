#include "tray/ui/TrayApp.h"

#include <gdk/gdk.h>
#include <wx/log.h>

int main(int argc, char** argv)
{
    // Positions, stay-on-top windows and the XEmbed tray icon need X11.
    gdk_set_allowed_backends("x11");
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    wxApp::SetInstance(new CTrayApp());  // the toolkit deletes it after OnExit
    return wxEntry(argc, argv);
}
