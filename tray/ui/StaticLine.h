#pragma once

// A borderless control drawing a one-pixel line in a chosen colour across its
// middle: the separator of the tray's dialogs and pop-up frames.

#include <wx/colour.h>
#include <wx/window.h>

class wxDC;

class CTolvStaticLine : public wxWindow {
public:
    // orientation wxVERTICAL draws a vertical line, any other value a
    // horizontal one.
    CTolvStaticLine(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                    long orientation, long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style);
    // Takes effect with the next paint.
    void SetColor(const wxColour& color) { m_color = color; }
    const wxColour& GetColor() const { return m_color; }

    // Draws the line of a control of that size on the device context.
    static void DrawLine(wxDC& dc, const wxSize& size, const wxColour& color, long orientation);

    // A separator is no stop of the keyboard's way through a dialog.
    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    wxColour m_color;
    long m_orientation;

    wxDECLARE_EVENT_TABLE();
};
