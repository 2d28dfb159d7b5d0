#include "tray/ui/NumberFrame.h"

#include "tray/app/TrayProcess.h"
#include "tray/ui/TrayImages.h"
#include "tray/ui/TrayTaskBar.h"
#include "tray/ui/TrayUi.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

std::wstring SpacedCode(const std::wstring& code)
{
    std::wstring spaced;
    for (wchar_t c : code) {
        if (!spaced.empty())
            spaced += L' ';
        spaced += c;
    }
    return spaced;
}

CNumberFrame::CNumberFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                           const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style)
{
    wxIcon icon;
    icon.CopyFromBitmap(LoginImage());
    SetIcon(icon);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* codeBox = new wxBoxSizer(wxVERTICAL);
    m_codeText = new wxStaticText(this, wxID_ANY, wxT("1 2 3 4 5 6"), wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE);
    m_codeText->Wrap(-1);
    m_codeText->SetFont(wxFont(40, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    codeBox->Add(m_codeText, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 50);
    main->Add(codeBox, 0, wxEXPAND | wxBOTTOM, 5);
    auto* buttonBox = new wxBoxSizer(wxVERTICAL);
    m_okButton = new wxButton(this, wxID_ANY, wxT("OK"));
    m_okButton->SetMinSize(wxSize(-1, 35));
    buttonBox->Add(m_okButton, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 1);
    main->Add(buttonBox, 0, wxEXPAND | wxBOTTOM, 10);
    SetSizer(main);
    FitHeight();
    Centre(wxBOTH);

    Bind(wxEVT_CLOSE_WINDOW, &CNumberFrame::OnClose, this);
    Bind(wxEVT_LEFT_DOWN, &CNumberFrame::OnMouseLeftDown, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CNumberFrame::OnMouseCaptureLost, this);
    m_codeText->Bind(wxEVT_LEFT_DOWN, &CNumberFrame::OnNumberTextMouseLeftDown, this);
    m_okButton->Bind(wxEVT_LEFT_DOWN, &CNumberFrame::OnOkButtonOnLeftDown, this);
}

CNumberFrame::~CNumberFrame()
{
    FinishDrag();
    Unbind(wxEVT_CLOSE_WINDOW, &CNumberFrame::OnClose, this);
    Unbind(wxEVT_LEFT_DOWN, &CNumberFrame::OnMouseLeftDown, this);
    Unbind(wxEVT_MOUSE_CAPTURE_LOST, &CNumberFrame::OnMouseCaptureLost, this);
    m_codeText->Unbind(wxEVT_LEFT_DOWN, &CNumberFrame::OnNumberTextMouseLeftDown, this);
    m_okButton->Unbind(wxEVT_LEFT_DOWN, &CNumberFrame::OnOkButtonOnLeftDown, this);
}

void CNumberFrame::FitHeight()
{
    // The width stays; the height is what the contents need. Done again once
    // shown: before, the toolkit still guesses the frame's decorations.
    const int width = GetClientSize().GetWidth();
    SetClientSize(width, GetSizer()->ComputeFittingClientSize(this).GetHeight());
    Layout();
}

void CNumberFrame::Show(const wxString& text)
{
    m_codeText->SetLabel(text);
    if (!IsShown()) {
        wxFrame::Show(true);
        FitHeight();
    } else {
        m_codeText->Refresh();
    }
}

void CNumberFrame::OnClose(wxCloseEvent&)
{
    // The tray icon object hides and deletes the frame.
    if (CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi())
        ui->PostTrayEvent(TRAY_EVENT_HIDENUMBERFRAME, nullptr);
}

void CNumberFrame::OnOkButtonOnLeftDown(wxMouseEvent&)
{
    Close();
}

void CNumberFrame::StartDrag(wxWindow* pressed, const wxPoint& at)
{
    if (m_dragging)
        return;
    Bind(wxEVT_LEFT_UP, &CNumberFrame::OnMouseLeftUp, this);
    Bind(wxEVT_MOTION, &CNumberFrame::OnMouseMotion, this);
    m_dragging = true;
    m_pointerStart = pressed->ClientToScreen(at);
    m_frameStart = GetPosition();
    CaptureMouse();
}

void CNumberFrame::OnMouseLeftDown(wxMouseEvent& event)
{
    StartDrag(this, event.GetPosition());
}

void CNumberFrame::OnNumberTextMouseLeftDown(wxMouseEvent& event)
{
    StartDrag(m_codeText, event.GetPosition());
}

void CNumberFrame::OnMouseMotion(wxMouseEvent& event)
{
    const wxPoint pointer = ClientToScreen(event.GetPosition());
    Move(m_frameStart + (pointer - m_pointerStart));
}

void CNumberFrame::OnMouseLeftUp(wxMouseEvent&)
{
    FinishDrag();
}

void CNumberFrame::OnMouseCaptureLost(wxMouseCaptureLostEvent&)
{
    FinishDrag();
}

void CNumberFrame::FinishDrag()
{
    if (m_dragging) {
        Unbind(wxEVT_LEFT_UP, &CNumberFrame::OnMouseLeftUp, this);
        Unbind(wxEVT_MOTION, &CNumberFrame::OnMouseMotion, this);
        m_dragging = false;
    }
    if (HasCapture())
        ReleaseMouse();
}
