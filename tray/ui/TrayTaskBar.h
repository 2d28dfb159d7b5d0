#pragma once

// The notification-area icon object: one per tray program, living on the GUI
// thread. Command handlers reach it through CTrayUi from any thread; it keeps
// the ids of open pickers and drop zones, wakes drop-zone waits and receives
// the tray's custom events, whose payloads its handlers own.

#include "tray/ui/TrayUi.h"

#include "common/json/JsonValue.h"
#include "tray/ui/RememberedFolders.h"

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <wx/event.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/weakref.h>

class wxApp;
class CTaskBarFrame;
class CNumberFrame;
class CTaskBarMessage;
class CDialogThreadBase;
class CTimedWait;
class DropZone;

// The toolkit event type of a tray event.
wxEventType TrayEventType(TrayEventOffset offset);

// The cloud account site that the icon menu's first item opens.
void SetAccountSiteUrl(const std::wstring& url);
std::wstring GetAccountSiteUrl();
// Opens an existing folder with the desktop's opener; false for anything
// else or when the opener cannot start.
bool OpenFolder(const std::wstring& path);

class CTrayTaskBar : public wxTaskBarIcon, public CTrayUi {
public:
    CTrayTaskBar(wxApp* app, bool menu);
    ~CTrayTaskBar() override;

    // Shows the icon in its signed-in state.
    void ChangeIcon();
    // Ends a shown drop zone with the cancel answer (GUI thread).
    void CloseDropZone();
    void ShowDropZone(const CShowDropZoneInfo& request);
    // Hides the zone when it serves the id; the id leaves the open list.
    void HideDropZone(const std::wstring& id);
    DropZone* GetDropZone() { return m_dropZone.get(); }
    // Asks every picker run from a thread of its own to close (each answers
    // as cancelled) and empties the open-dialog list.
    void CloseDialog();
    // Keeps a picker run from a thread of its own under its request id, for
    // CloseDialog; EraseDialogId of the id lets it go.
    void InsertDialogThread(const std::wstring& id, std::shared_ptr<CDialogThreadBase> picker);

    // Open pickers and drop zones by request uuid; an id pushed twice stays
    // until erased twice.
    void PushDialogId(const std::wstring& id);
    void EraseDialogId(const std::wstring& id);
    void NotifyDropZone(const std::wstring& id);

    void PushTransferId(const std::wstring& id);
    void EraseTransferId(const std::wstring& id);
    std::size_t TransferIdCount();
    void ClearTransferId();

    // Notification texts, a JSON object of key to text; an empty text loads
    // the built-in table. False (and an empty table) for text that is not JSON.
    bool SetStringTable(const std::wstring& json);
    std::wstring GetStringFromStringTable(const std::wstring& key);
    static std::wstring GetSystemLanguage() { return L"en"; }

    static std::wstring GetTempDirectoryPath();
    static bool ExecuteTempFile(const std::wstring& path);
    // The late answer of a picker or drop zone: uuid "#" answer, once.
    static void SendFileInfo(const std::wstring& id, const std::wstring& answer, bool websocket);

    std::wstring GetLastDefaultPath() { return m_remembered.Get(RememberedFolder::Default); }
    std::wstring GetLastDownloadPath() { return m_remembered.Get(RememberedFolder::Download); }
    std::wstring GetLastOpenFolderPath() { return m_remembered.Get(RememberedFolder::LastOpen); }
    void SetLastDefaultPath(const std::wstring& path) { m_remembered.Set(RememberedFolder::Default, path); }
    void SetLastDownloadPath(const std::wstring& path) { m_remembered.Set(RememberedFolder::Download, path); }
    bool SetLastOpenFolderPath(const std::wstring& path)
    {
        return m_remembered.Set(RememberedFolder::LastOpen, path);
    }

    // The pickers and the added local paths: each runs to its end on the GUI
    // thread and sends its answer.
    void ExecuteOpenFileDialog(const CDialogInfo& request);
    void ExecuteDirDialog(const CDialogInfo& request);
    void ExecuteDownloadPathDialog(const CDialogInfo& request);
    void ExecuteAddLocalFiles(const std::wstring& id, const std::wstring& pathsText, bool useSignature,
                              bool websocket);

    // CTrayUi
    bool HaveDialogId(const std::wstring& id) override;
    void WaitDropZone(const std::wstring& id) override;
    void PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
                       const std::wstring& text = std::wstring()) override;
    void CloseDropZoneAndDialogs() override;
    // Desktop notifications: posted from any thread, shown on the GUI thread
    // and kept until clicked.
    void ShowTrayMessage(const std::wstring& title, const std::wstring& message, const std::wstring& url,
                         const std::wstring& folderPath, const std::wstring& param, int unused, int timeout);
    void PushMessageMap(const std::shared_ptr<CTaskBarMessage>& message);
    bool EraseMessageMap(const std::string& uuid);
    std::shared_ptr<CTaskBarMessage> FindMessage(const std::string& uuid);
    std::size_t MessageCount() const { return m_messages.size(); }

    // Posts the tray download job's question; the job keeps the request.
    void PostTrayAskResumeDialog(CTrayAskResumeDialogInfo* request);
    bool InsertDirectoryMonitoringThread(const std::wstring& monitorId, const std::wstring& uniqueId,
                                         const std::wstring& monitoringPath, bool isSendFileInfo) override;
    void RemoveDirectoryMonitoringThread(const std::wstring& monitorId) override;
    void RemoveAllDirectoryMonitor() override;

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnTrayEvent(wxCommandEvent& event);
    void OnStatusMenu(wxCommandEvent& event);
    void OnPellwickMenu(wxCommandEvent& event);
    void OnTaskBarIconClick(wxTaskBarIconEvent& event);
    void OnAnimateIconTimer(wxTimerEvent& event);
    void OnStartTime(int milliseconds);
    void OnCheckDragEnterTimer(wxTimerEvent& event);
    void PostShowStatusFrame();
    // Asks on the GUI thread and sends the answer to the agent.
    void OnOpenAskResumeDialog(const CAskResumeDialogInfo& question);
    void OnTrayOpenAskResumeDialog(CTrayAskResumeDialogInfo& question);
    // Shows the question and gives the ask-resume answer.
    std::string AskResume(const CAskResumeDialogInfo& question);
    // The status frame: built for the asked type, shown, hidden.
    void OnShowTaskBarFrame(const CNumberFrameInfo* request);
    void OnHideTaskBarFrame(bool withEffect);
    void OnShowNumberFrame(const std::wstring& uniqueCode);
    void OnShowTaskBarMessage(const CTaskBarMessageInfo& request);
    void OnHideNumberFrame();

    bool m_menu;

    CRememberedFolders m_remembered;
    std::map<std::string, std::shared_ptr<CTaskBarMessage>> m_messages;

    std::mutex m_dialogMutex;
    std::list<std::wstring> m_dialogIds;
    std::map<std::wstring, std::shared_ptr<CDialogThreadBase>> m_dialogThreads;

    int m_iconState = 5;
    wxTimer m_animateTimer;
    int m_animateFrame = 0;

    std::mutex m_transferMutex;
    std::list<std::wstring> m_transferIds;

    std::shared_mutex m_stringTableMutex;
    WDocument m_stringTable;

    std::unique_ptr<DropZone> m_dropZone;

    // One pending drop-zone wait per id; a newer wait for the id ends it.
    std::mutex m_dropZoneMutex;
    std::map<std::wstring, std::shared_ptr<CTimedWait>> m_dropZoneWaits;

    std::mutex m_monitorMutex;

    std::mutex m_frameMutex;
    wxWeakRef<CTaskBarFrame> m_taskBarFrame;
    wxWeakRef<CNumberFrame> m_numberFrame;

public:
    // For tests: the number frame on screen, if any.
    CNumberFrame* GetNumberFrame() { return m_numberFrame.get(); }
};
