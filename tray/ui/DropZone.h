#pragma once

// The drop zone of the tray icon: owns the drop window, serves one request
// id at a time and answers that id when files are dropped or the drag ends.

#include <memory>
#include <string>

#include "tray/ui/DropTarget.h"

class CTrayTaskBar;

class DropZone : public IDropTargetEventListener {
public:
    explicit DropZone(CTrayTaskBar* taskBar);
    ~DropZone();
    DropZone(const DropZone&) = delete;
    DropZone& operator=(const DropZone&) = delete;

    void Show(const DropZoneSettings& settings);
    void Hide();
    // Hides the window only when it serves this id.
    void Hide(const std::wstring& id);
    bool IsDragEnter();
    std::wstring GetDropZoneCommandId();
    bool IsShow();

    // IDropTargetEventListener
    void OnDropFiles() override;
    // The cancel answer for the served id, which then leaves the open list.
    void OnDragLeave() override;
    void OnDropAnswer(const std::wstring& commandId, const std::wstring& answer, bool websocket) override;

    DropTargetBase* Window() { return m_target.get(); }

private:
    CTrayTaskBar* m_taskBar;
    std::unique_ptr<DropTargetBase> m_target;
    std::wstring m_commandId;
    bool m_websocket = false;
};
