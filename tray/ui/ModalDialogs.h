#pragma once

// Every dialog the tray runs modally, innermost last, so that the tray's exit
// can end them all. The desktop's native file and folder choosers are not
// among the toolkit's top-level windows: only this hook sees them all.

#include <vector>

#include <wx/modalhook.h>

class wxDialog;

class CModalDialogs : public wxModalDialogHook {
public:
    // Ends the innermost dialog's modal run as cancelled. True while any
    // dialog is still open: its run returns once the caller's event handler
    // has, so the caller looks again later. GUI thread only.
    bool EndInnermost();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // A dialog can be entered twice for one run (a native chooser passes
    // through its base's modal run too); each exit removes one entry.
    std::vector<wxDialog*> m_open;
};
