#include "tray/ui/StaticLine.h"

#include <wx/dcclient.h>
#include <wx/pen.h>
#include <wx/settings.h>

wxBEGIN_EVENT_TABLE(CTolvStaticLine, wxWindow) EVT_PAINT(CTolvStaticLine::OnPaint)
    EVT_SIZE(CTolvStaticLine::OnSize) wxEND_EVENT_TABLE()

        CTolvStaticLine::CTolvStaticLine(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                         const wxSize& size, long orientation, long style)
    : m_color(*wxLIGHT_GREY), m_orientation(orientation)
{
    Create(parent, id, position, size, style);
}

bool CTolvStaticLine::Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                             long style)
{
    if (!wxWindow::Create(parent, id, position, size, style, wxT("panel")))
        return false;
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    return true;
}

void CTolvStaticLine::DrawLine(wxDC& dc, const wxSize& size, const wxColour& color, long orientation)
{
    const int width = size.GetWidth();
    const int height = size.GetHeight();
    wxPen pen(color, 1, wxPENSTYLE_SOLID);
    pen.SetCap(wxCAP_PROJECTING); // the first pixel is covered whole, as the others
    dc.SetPen(pen);
    if (orientation == wxVERTICAL)
        dc.DrawLine(width / 2, 0, width / 2, height);
    else
        dc.DrawLine(0, height / 2, width, height / 2);
}

void CTolvStaticLine::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawLine(dc, GetClientSize(), m_color, m_orientation);
}

void CTolvStaticLine::OnSize(wxSizeEvent&)
{
    Refresh();
}
