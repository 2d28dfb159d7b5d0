#pragma once

// The tray's one hidden top-level window: borderless, zero-sized, the
// application's top window and the owner of every tray dialog and pop-up
// frame, so that they have an owner on the desktop and come to the front.

#include <wx/toplevel.h>

class CParentWindow : public wxTopLevelWindow {
public:
    // The window, created hidden on the first call (from any thread).
    static CParentWindow* GetInstance();
    // Changes nothing: the window lives as long as the process.
    static void FreeInstance();

    void ShowTopWindow(bool show);
    bool IsShownTopWindow() const;
    void AddChildTopWindow(wxWindowBase* child);
    void RemoveChildTopWindow(wxWindowBase* child);
    int GetChildSizeTopWindow() const;
    void TopWindow();

private:
    CParentWindow();
};
