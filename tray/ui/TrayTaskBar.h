#pragma once

// The notification-area icon object: one per tray program, living on the GUI
// thread. Command handlers reach it through CTrayUi from any thread; it keeps
// the ids of open pickers and drop zones, wakes drop-zone waits and receives
// the tray's custom events, whose payloads its handlers own.

#include "tray/ui/TrayUi.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <wx/event.h>
#include <wx/taskbar.h>
#include <wx/weakref.h>

class wxApp;
class CTaskBarFrame;

// The toolkit event type of a tray event.
wxEventType TrayEventType(TrayEventOffset offset);

class CTrayTaskBar : public wxTaskBarIcon, public CTrayUi {
public:
    CTrayTaskBar(wxApp* app, bool menu);
    ~CTrayTaskBar() override;

    // Shows the icon in its signed-in state.
    void ChangeIcon();
    void CloseDropZone();
    // Asks every open picker to close and empties the open-dialog list.
    void CloseDialog();

    void PushDialogId(const std::wstring& id);
    void EraseDialogId(const std::wstring& id);
    void NotifyDropZone(const std::wstring& id);

    // CTrayUi
    bool HaveDialogId(const std::wstring& id) override;
    void WaitDropZone(const std::wstring& id) override;
    void PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
                       const std::wstring& text) override;
    void CloseDropZoneAndDialogs() override;
    bool InsertDirectoryMonitoringThread(const std::wstring& monitorId, const std::wstring& uniqueId,
                                         const std::wstring& monitoringPath, bool isSendFileInfo) override;
    void RemoveDirectoryMonitoringThread(const std::wstring& monitorId) override;
    void RemoveAllDirectoryMonitor() override;

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnTrayEvent(wxCommandEvent& event);
    // Asks on the GUI thread and sends the answer to the agent.
    void OnOpenAskResumeDialog(const CAskResumeDialogInfo& question);
    // The status frame: built for the asked type, shown, hidden.
    void OnShowTaskBarFrame(const CNumberFrameInfo* request);
    void OnHideTaskBarFrame(bool withEffect);

    bool m_menu;

    std::mutex m_dialogMutex;
    std::set<std::wstring> m_dialogIds;

    // One pending drop-zone wait per id; a newer wait for the id ends it.
    struct DropZoneWait {
        bool woken = false;
    };
    std::mutex m_dropZoneMutex;
    std::condition_variable m_dropZoneWake;
    std::map<std::wstring, std::shared_ptr<DropZoneWait>> m_dropZoneWaits;

    std::mutex m_monitorMutex;

    std::mutex m_frameMutex;
    wxWeakRef<CTaskBarFrame> m_taskBarFrame;
};
