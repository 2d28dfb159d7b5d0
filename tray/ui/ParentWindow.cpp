#include "tray/ui/ParentWindow.h"

#include "tray/ui/TrayImages.h"

#include <wx/icon.h>
#include <wx/thread.h>

namespace {

wxCriticalSection& InstanceLock()
{
    static wxCriticalSection lock;
    return lock;
}

CParentWindow* g_instance = nullptr;

} // namespace

// A window of no size is refused by the desktop toolkit with a warning at
// every start, and so is one that the window manager's frame, taken off its
// size, leaves with none: it is made larger than any frame. It is shown
// only for an instant, at start.
CParentWindow::CParentWindow()
    : wxTopLevelWindow(nullptr, wxID_ANY, wxT("Quandrel"), wxDefaultPosition, wxSize(100, 100),
                       wxBORDER_NONE | wxSTAY_ON_TOP, wxT("frame"))
{
    wxIcon icon;
    icon.CopyFromBitmap(LoginImage());
    SetIcon(icon);
}

CParentWindow* CParentWindow::GetInstance()
{
    wxCriticalSectionLocker lock(InstanceLock());
    if (g_instance == nullptr)
        g_instance = new CParentWindow(); // a top-level window: the toolkit owns it
    return g_instance;
}

void CParentWindow::FreeInstance()
{
    wxCriticalSectionLocker lock(InstanceLock());
}

void CParentWindow::ShowTopWindow(bool show)
{
    Show(show);
}

bool CParentWindow::IsShownTopWindow() const
{
    return IsShown();
}

void CParentWindow::AddChildTopWindow(wxWindowBase* child)
{
    AddChild(child);
}

void CParentWindow::RemoveChildTopWindow(wxWindowBase* child)
{
    RemoveChild(child);
}

int CParentWindow::GetChildSizeTopWindow() const
{
    return static_cast<int>(GetChildren().GetCount());
}

void CParentWindow::TopWindow()
{
    SetFocus();
}
