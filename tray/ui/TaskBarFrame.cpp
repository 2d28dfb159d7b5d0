#include "tray/ui/TaskBarFrame.h"

#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/ui/StaticLine.h"
#include "tray/ui/TaskBarFrameLayout.h"
#include "tray/ui/TrayImages.h"
#include "tray/ui/TrayUi.h"

#include <gtk/gtk.h>

#include <wx/display.h>
#include <wx/generic/statbmpg.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>

namespace {

const wxColour BACKGROUND(44, 44, 44);
const wxColour LINE_COLOUR(60, 60, 60);

wxFont FrameFont(int points)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                  wxT("Segoe UI"));
}

// The list's text for the type, in the desktop's encoding; empty for a type
// the lists do not hold.
wxString TextOfType(const std::vector<std::string>& list, eTaskBarFrameType type)
{
    const auto index = static_cast<std::size_t>(type);
    return index < list.size() ? wxString(list[index].c_str(), wxConvLibc) : wxString();
}

// A fixed gap in a row.
void Gap(wxSizer* sizer, int width, int height)
{
    sizer->Add(width, height, 0, 0, 0);
}

} // namespace

CTaskBarFrame::CTaskBarFrame(wxWindow* parent, const wxSize& size, long style)
    : wxFrame(parent, wxID_ANY, wxT("tolvtray"), wxDefaultPosition, size, style, wxT("frame")),
      m_hideTimer(this, HIDE_TIMER_ID)
{
    BuildLayout(size);
}

CTaskBarFrame::CTaskBarFrame(wxWindow* parent, eTaskBarFrameType type, const wxSize& size, long style)
    : CTaskBarFrame(parent, size, style)
{
    SetTypeTexts(type);
    SetTypeButton(type);
}

CTaskBarFrame::~CTaskBarFrame()
{
    m_hideTimer.Stop();
    if (m_dragging)
        FinishDrag();
    for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_panel)}) {
        window->Unbind(wxEVT_LEFT_DOWN, &CTaskBarFrame::OnMouseLeftDown, this);
        window->Unbind(wxEVT_MOUSE_CAPTURE_LOST, &CTaskBarFrame::OnMouseCaptureLost, this);
    }
    m_closeImage->Unbind(wxEVT_LEFT_DOWN, &CTaskBarFrame::OnCloseButtonDown, this);
    m_addButton->Unbind(wxEVT_LEFT_DOWN, &CTaskBarFrame::OnLeftButtonDown, this);
    Unbind(wxEVT_TIMER, &CTaskBarFrame::OnHideFrameTimer, this, HIDE_TIMER_ID);
}

void CTaskBarFrame::BuildLayout(const wxSize& size)
{
    wxIcon icon;
    icon.CopyFromBitmap(LoginImage());
    SetIcon(icon);
    // The frame has no decorations, so its size is its client size. Set as
    // such, and fixed for the window manager directly, it holds even while
    // the toolkit still guesses decorations of an ordinary window for it.
    SetClientSize(size);
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = size.GetWidth();
    fixed.min_height = fixed.max_height = size.GetHeight();
    gtk_window_set_geometry_hints(GTK_WINDOW(GetHandle()), nullptr, &fixed,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    SetBackgroundColour(BACKGROUND);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->SetMinSize(size);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, size, wxTAB_TRAVERSAL, wxT("panel"));
    m_panel->SetSizeHints(size, size);
    m_panel->SetBackgroundColour(BACKGROUND);
    auto* rows = new wxBoxSizer(wxVERTICAL);

    rows->Add(0, 0, 0, wxTOP, 5);

    auto* titleRow = new wxBoxSizer(wxHORIZONTAL);
    Gap(titleRow, 17, 0);
    auto* titleGroup = new wxBoxSizer(wxHORIZONTAL);
    m_titleText = new wxStaticText(m_panel, wxID_ANY, wxT("Pellwick"));
    m_titleText->SetFont(FrameFont(12));
    m_titleText->SetForegroundColour(*wxWHITE);
    titleGroup->Add(m_titleText, 0, wxTOP | wxBOTTOM, 5);
    titleRow->Add(titleGroup, 1, 0, 0);
    m_closeImage =
        new wxGenericStaticBitmap(m_panel, wxID_ANY, CloseImage(), wxDefaultPosition, wxSize(13, 13));
    m_closeImage->SetScaleMode(wxStaticBitmapBase::Scale_Fill);
    titleRow->Add(m_closeImage, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);
    Gap(titleRow, 17, 0);
    rows->Add(titleRow, 0, wxEXPAND, 1);

    auto* lineRow = new wxBoxSizer(wxHORIZONTAL);
    m_line = new CTolvStaticLine(m_panel, wxID_ANY, wxDefaultPosition, wxSize(355, 2), wxHORIZONTAL,
                                 wxBORDER_NONE);
    m_line->SetColor(LINE_COLOUR);
    m_line->SetBackgroundColour(LINE_COLOUR);
    lineRow->Add(m_line, 0, wxEXPAND, 0);
    rows->Add(lineRow, 0, wxEXPAND, 0);

    auto* texts = new wxBoxSizer(wxVERTICAL);
    Gap(texts, 0, 12);
    for (wxStaticText** text : {&m_topText, &m_bottomText}) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        Gap(row, 17, 0);
        *text = new wxStaticText(m_panel, wxID_ANY, wxT("MyLabel"));
        (*text)->SetFont(FrameFont(10));
        (*text)->SetForegroundColour(*wxWHITE);
        row->Add(*text, 0, 0, 0);
        texts->Add(row, 0, 0, 0);
    }
    rows->Add(texts, 0, wxBOTTOM, 10);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    Gap(buttonRow, 17, 0);
    m_addButton =
        new wxGenericStaticBitmap(m_panel, wxID_ANY, AddImage(), wxDefaultPosition, wxSize(105, 45));
    buttonRow->Add(m_addButton, 0, 0, 0);
    rows->Add(buttonRow, 0, 0, 0);

    m_panel->SetSizer(rows);
    m_panel->Layout();
    outer->Add(m_panel, 1, wxEXPAND, 0);
    SetSizer(outer);
    Layout();
    Centre(wxBOTH);
    m_dragging = false;

    // The panel covers the frame: a press on it is a press on the frame.
    for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_panel)}) {
        window->Bind(wxEVT_LEFT_DOWN, &CTaskBarFrame::OnMouseLeftDown, this);
        window->Bind(wxEVT_MOUSE_CAPTURE_LOST, &CTaskBarFrame::OnMouseCaptureLost, this);
    }
    m_closeImage->Bind(wxEVT_LEFT_DOWN, &CTaskBarFrame::OnCloseButtonDown, this);
    m_addButton->Bind(wxEVT_LEFT_DOWN, &CTaskBarFrame::OnLeftButtonDown, this);
    Bind(wxEVT_TIMER, &CTaskBarFrame::OnHideFrameTimer, this, HIDE_TIMER_ID);
}

wxSize CTaskBarFrame::SetTaskBarFrameType(eTaskBarFrameType type)
{
    SetTypeTexts(type);
    if (type == TASKBAR_FRAME_NONE)
        return GetClientSize();
    SetTypeButton(type);
    const wxSize top = m_topText->GetBestSize();
    const wxSize bottom = m_bottomText->GetBestSize();
    const int width = TaskBarFrameWidth(top.GetWidth(), bottom.GetWidth());
    const int height = TaskBarFrameHeight(m_addButton->IsShown(),
                                          m_addButton->GetPosition().y + m_addButton->GetSize().GetHeight(),
                                          m_bottomText->GetPosition().y + bottom.GetHeight());
    SetClientSize(width, height);
    SetSize(width, height);
    Layout();
    return wxSize(width, height);
}

void CTaskBarFrame::SetTypeTexts(eTaskBarFrameType type)
{
    m_type = type;
    m_topText->SetLabelText(TextOfType(g_topTextList, type));
    m_bottomText->SetLabelText(TextOfType(g_bottomTextList, type));
}

void CTaskBarFrame::SetTypeButton(eTaskBarFrameType type)
{
    if (type == TASKBAR_FRAME_NOT_ADDED) {
        m_addButton->SetBitmap(AddImage());
        m_addButton->Show();
    } else if (type >= TASKBAR_FRAME_CONNECTED) {
        m_addButton->Hide();
    }
}

void CTaskBarFrame::Show(const std::wstring& url, const std::wstring& uniqueCode, bool isShow)
{
    ShowFrame(&url, &uniqueCode, isShow);
}

void CTaskBarFrame::Show()
{
    ShowFrame(nullptr, nullptr, true);
}

void CTaskBarFrame::ShowFrame(const std::wstring* url, const std::wstring* uniqueCode, bool isShow)
{
    if (m_hideTimer.IsRunning())
        m_hideTimer.Stop();
    if (m_type == TASKBAR_FRAME_NONE)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (url != nullptr) {
        m_url = *url;
        m_uniqueCode = *uniqueCode;
    }
    MoveToCorner();
    const bool trayArea = wxTaskBarIcon::IsAvailable();
    if (isShow) {
        m_show = true;
        if (IsIconized()) {
            Refresh();
            Restore();
        } else if (IsShown()) {
            Refresh();
            if (!trayArea) {
                Restore();
                if (m_type == TASKBAR_FRAME_CONNECTED)
                    m_hideTimer.StartOnce(5000);
            }
        } else {
            wxFrame::Show(true);
            if (m_type == TASKBAR_FRAME_CONNECTED)
                m_hideTimer.StartOnce(5000);
        }
    } else {
        m_show = false;
        if (!trayArea) {
            wxFrame::Show(true);
            m_hideTimer.StartOnce(10);
        }
    }
}

void CTaskBarFrame::MoveToCorner()
{
    // The primary display; with none marked so, the first one.
    int index = wxNOT_FOUND;
    const unsigned count = wxDisplay::GetCount();
    for (unsigned i = 0; i < count && index == wxNOT_FOUND; ++i)
        if (wxDisplay(i).IsPrimary())
            index = static_cast<int>(i);
    if (index == wxNOT_FOUND && count > 0)
        index = 0;
    FrameRect area;
    FrameRect geometry;
    if (index != wxNOT_FOUND) {
        const wxDisplay display(static_cast<unsigned>(index));
        const wxRect client = display.GetClientArea();
        const wxRect whole = display.GetGeometry();
        area = {client.x, client.y, client.width, client.height};
        geometry = {whole.x, whole.y, whole.width, whole.height};
    }
    const wxSize size = GetClientSize(); // the whole frame: it has no decorations
    const FramePoint corner = TaskBarFramePosition(area, geometry, size.GetWidth(), size.GetHeight());
    Move(corner.x, corner.y);
}

void CTaskBarFrame::PostToOwner(TrayEventOffset type)
{
    if (CTrayUi* owner = CTrayProcess::Instance()->GetTrayUi())
        owner->PostTrayEvent(type, nullptr);
}

bool CTaskBarFrame::SendDisconnect()
{
    return CTrayProcess::Instance()->SendStatusFrameAction("disconnectDevice");
}

bool CTaskBarFrame::SendCancelRegister()
{
    return CTrayProcess::Instance()->SendStatusFrameAction("cancelRegister");
}

void CTaskBarFrame::OnMouseLeftDown(wxMouseEvent& event)
{
    if (m_dragging)
        return;
    Bind(wxEVT_LEFT_UP, &CTaskBarFrame::OnMouseLeftUp, this);
    Bind(wxEVT_MOTION, &CTaskBarFrame::OnMouseMotion, this);
    m_dragging = true;
    auto* source = static_cast<wxWindow*>(event.GetEventObject());
    m_pointerStart = source->ClientToScreen(event.GetPosition());
    m_frameStart = GetPosition();
    CaptureMouse();
}

void CTaskBarFrame::OnMouseMotion(wxMouseEvent& event)
{
    auto* source = static_cast<wxWindow*>(event.GetEventObject());
    const wxPoint pointer = source->ClientToScreen(event.GetPosition());
    Move(m_frameStart + (pointer - m_pointerStart));
}

void CTaskBarFrame::OnMouseLeftUp(wxMouseEvent&)
{
    FinishDrag();
}

void CTaskBarFrame::OnMouseCaptureLost(wxMouseCaptureLostEvent&)
{
    FinishDrag();
}

void CTaskBarFrame::FinishDrag()
{
    if (m_dragging) {
        Unbind(wxEVT_LEFT_UP, &CTaskBarFrame::OnMouseLeftUp, this);
        Unbind(wxEVT_MOTION, &CTaskBarFrame::OnMouseMotion, this);
        m_dragging = false;
    }
    if (HasCapture())
        ReleaseMouse();
}

void CTaskBarFrame::OnCloseButtonDown(wxMouseEvent&)
{
    PostToOwner(TRAY_EVENT_HIDETASKBARFRAME);
}

void CTaskBarFrame::OnLeftButtonDown(wxMouseEvent&)
{
    switch (m_type) {
    case TASKBAR_FRAME_NOT_ADDED:
        if (!m_url.empty()) {
            OpenURL(m_url);
            PostToOwner(TRAY_EVENT_HIDETASKBARFRAME);
        }
        break;
    case TASKBAR_FRAME_CONNECTED:
        if (!m_url.empty())
            OpenURL(m_url);
        break;
    case TASKBAR_FRAME_REMOVE_QUESTION:
        SendDisconnect(); // the agent's answer changes nothing here
        break;
    default:
        break;
    }
}

void CTaskBarFrame::OnHideFrameTimer(wxTimerEvent& event)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (event.GetId() == HIDE_TIMER_ID)
        PostToOwner(TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT);
}
