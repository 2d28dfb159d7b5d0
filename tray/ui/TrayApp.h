#pragma once

// The tray program's application object: starts the tray for one desktop
// user from the agent's launch arguments and shuts it down in a fixed order.
// The launch values themselves live in CTrayProcess, which every other unit
// reads without the toolkit.

#include "tray/ui/ModalDialogs.h"

#include <memory>

#include <wx/app.h>
#include <wx/snglinst.h>
#include <wx/timer.h>

class CTrayTaskBar;

class CTrayApp : public wxApp {
public:
    CTrayApp() = default;
    ~CTrayApp() override;

    bool OnInit() override;
    int OnExit() override;

    CTrayTaskBar* GetTrayTaskBar() const { return m_trayTaskBar; }

    // True when another process runs this program file as this user.
    static bool IsExistProcess();

private:
    // "terminate" and the stop signals: open pickers and the drop zone are
    // answered, then every modal run is ended before the main loop.
    void BeginExit();
    void EndModalDialogsAndExit();

    CTrayTaskBar* m_trayTaskBar = nullptr;
    std::unique_ptr<wxSingleInstanceChecker> m_singleInstanceChecker;
    wxTimer m_exitTimer;
    CModalDialogs m_modalDialogs;
};

wxDECLARE_APP(CTrayApp);
