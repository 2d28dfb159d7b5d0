#pragma once

// The small pop-up frame near the notification area that tells how the
// device stands with the account service and offers at most one action. It
// never hides or deletes itself: it asks the tray icon object, its owner, by
// posting events. GUI thread only.

#include "tray/ui/TrayPayloads.h"

#include <mutex>
#include <string>

#include <wx/frame.h>
#include <wx/timer.h>

class CTolvStaticLine;
class wxPanel;
class wxGenericStaticBitmap;
class wxStaticText;

class CTaskBarFrame : public wxFrame {
public:
    static constexpr int HIDE_TIMER_ID = 17;

    // The untyped frame: both texts "MyLabel", the Add button shown.
    CTaskBarFrame(wxWindow* parent, const wxSize& size, long style);
    CTaskBarFrame(wxWindow* parent, eTaskBarFrameType type, const wxSize& size, long style);
    ~CTaskBarFrame() override;

    // Switches to the type and returns the size that fits it.
    wxSize SetTaskBarFrameType(eTaskBarFrameType type);
    eTaskBarFrameType GetTaskBarFrameType() const { return m_type; }
    void SetUrl(const std::wstring& url) { m_url = url; }
    void SetUniqueCode(const std::wstring& code) { m_uniqueCode = code; }
    // The show state last asked for through Show; hiding by the owner or the
    // timer leaves it.
    bool IsShow() const { return m_show; }

    // Place the frame in the corner beside the desktop's panel and show it
    // (isShow) or keep it hidden; an untyped frame does nothing.
    void Show(const std::wstring& url, const std::wstring& uniqueCode, bool isShow);
    void Show();

    // One request to the agent each; true when it answered "true".
    bool SendDisconnect();
    bool SendCancelRegister();

    const wxTimer& GetHideTimer() const { return m_hideTimer; }

private:
    void BuildLayout(const wxSize& size);
    // The type's texts; the Add button shown for type 1, hidden for 3 to 6.
    void SetTypeTexts(eTaskBarFrameType type);
    void SetTypeButton(eTaskBarFrameType type);
    void ShowFrame(const std::wstring* url, const std::wstring* uniqueCode, bool isShow);
    void MoveToCorner();
    void PostToOwner(TrayEventOffset type);

    void OnMouseLeftDown(wxMouseEvent& event);
    void OnMouseMotion(wxMouseEvent& event);
    void OnMouseLeftUp(wxMouseEvent& event);
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void FinishDrag();
    void OnCloseButtonDown(wxMouseEvent& event);
    void OnLeftButtonDown(wxMouseEvent& event);
    void OnHideFrameTimer(wxTimerEvent& event);

    wxPoint m_pointerStart;
    wxPoint m_frameStart;
    bool m_dragging = false;
    std::wstring m_url;
    std::wstring m_uniqueCode;
    eTaskBarFrameType m_type = TASKBAR_FRAME_NONE;
    bool m_show = false;
    std::mutex m_lock;
    wxTimer m_hideTimer;

    wxPanel* m_panel = nullptr;
    wxStaticText* m_titleText = nullptr;
    wxGenericStaticBitmap* m_closeImage = nullptr;
    CTolvStaticLine* m_line = nullptr;
    wxStaticText* m_topText = nullptr;
    wxStaticText* m_bottomText = nullptr;
    wxGenericStaticBitmap* m_addButton = nullptr;
};
