#pragma once

// A larger window that shows a registration code digit by digit and closes
// with its OK button. It has no title bar of its own to drag, so a press on
// its background or on the code moves it.

#include <string>

#include <wx/frame.h>

class wxButton;
class wxStaticText;

// The code as the frame shows it: its characters separated by one blank.
std::wstring SpacedCode(const std::wstring& code);

class CNumberFrame : public wxFrame {
public:
    CNumberFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                 const wxSize& size, long style);
    ~CNumberFrame() override;

    void Show(const wxString& text);
    void FinishDrag();
    wxStaticText* CodeText() const { return m_codeText; }
    wxButton* OkButton() const { return m_okButton; }

private:
    void OnClose(wxCloseEvent& event);
    void OnMouseLeftDown(wxMouseEvent& event);
    void OnNumberTextMouseLeftDown(wxMouseEvent& event);
    void OnOkButtonOnLeftDown(wxMouseEvent& event);
    void OnMouseMotion(wxMouseEvent& event);
    void OnMouseLeftUp(wxMouseEvent& event);
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void StartDrag(wxWindow* pressed, const wxPoint& at);
    void FitHeight();

    wxPoint m_pointerStart;
    wxPoint m_frameStart;
    bool m_dragging = false;
    wxStaticText* m_codeText = nullptr;
    wxButton* m_okButton = nullptr;
};
