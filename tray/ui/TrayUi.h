#pragma once

// What the command handlers need of the tray icon object: its open-dialog
// list, the drop-zone wait, a few desktop services and the queue of events
// to the GUI thread. The toolkit's tray icon object implements it; nothing
// here touches a window.

#include <memory>
#include <string>

#include "tray/ui/TrayPayloads.h"

class CTrayUi {
public:
    virtual ~CTrayUi() = default;

    virtual bool HaveDialogId(const std::wstring& id) = 0;
    // Waits up to 3000 ms for the drop zone of the id to be shown; a newer
    // wait for the same id ends this one.
    virtual void WaitDropZone(const std::wstring& id) = 0;
    // Queues the event for the GUI thread; the payload (may be null) goes
    // with it, text is the event's string.
    virtual void PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
                               const std::wstring& text = std::wstring()) = 0;
    // Closing steps of "terminate", on the GUI thread.
    virtual void CloseDropZoneAndDialogs() = 0;

    virtual bool InsertDirectoryMonitoringThread(const std::wstring& monitorId, const std::wstring& uniqueId,
                                                 const std::wstring& monitoringPath, bool isSendFileInfo) = 0;
    virtual void RemoveDirectoryMonitoringThread(const std::wstring& monitorId) = 0;
    virtual void RemoveAllDirectoryMonitor() = 0;
};
