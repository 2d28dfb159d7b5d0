#pragma once

// The drop window: a borderless, transparent top-level window laid over the
// page's drop area. It takes dropped files and folders, answers them as the
// drop-zone file list and tells its listener about drops and leaves. GTK
// drives it directly; the toolkit's own drop support is not used.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tray/ui/TrayFileList.h"

class IDropTargetEventListener {
public:
    // A file drop was answered.
    virtual void OnDropFiles() = 0;
    // The drag left the window, or something other than files was dropped.
    virtual void OnDragLeave() = 0;
    // Sends a drop's answer for the request id and forgets the id.
    virtual void OnDropAnswer(const std::wstring& commandId, const std::wstring& answer, bool websocket) = 0;

protected:
    ~IDropTargetEventListener() = default;
};

// What one zone shows and how it answers.
struct DropZoneSettings {
    std::wstring commandId;
    std::wstring dropId;
    int x = 0, y = 0, width = 0, height = 0;
    bool debug = false;
    TrayFolderOptions folder; // dropItems set, dropId copied
};

class DropTargetBase {
public:
    explicit DropTargetBase(IDropTargetEventListener* listener) : m_listener(listener) {}
    virtual ~DropTargetBase() = default;

    virtual void Show(const DropZoneSettings& settings);
    virtual void Hide() = 0;
    virtual bool IsDragEnter() { return true; }
    virtual bool createWindow() = 0;
    virtual bool destroyWindow() = 0;

    bool IsShown();
    std::wstring CommandId();

protected:
    void SetShown(bool shown);
    DropZoneSettings Settings();

    IDropTargetEventListener* m_listener;

private:
    std::mutex m_mutex;
    bool m_shown = false;
    DropZoneSettings m_settings;
};

struct _GtkWidget;

class GTKDropTarget : public DropTargetBase {
public:
    explicit GTKDropTarget(IDropTargetEventListener* listener);
    ~GTKDropTarget() override;

    void Show(const DropZoneSettings& settings) override;
    void Hide() override;
    bool createWindow() override;
    bool destroyWindow() override;

    // The drop: the dropped local paths (none for a drop of anything but
    // files) answered to the page.
    void AnswerDrop(const std::vector<std::string>& paths);
    // The pointer left the window (GTK also says so just before a drop).
    void DragLeft(int pointerX, int pointerY);
    bool IsDebug() { return Settings().debug; }

    _GtkWidget* Window() const { return m_window; }

private:
    bool makeTransparentWindow();

    _GtkWidget* m_window = nullptr;
    int m_width = 0;
    int m_height = 0;
};

// The drop-zone answer for dropped paths (UTF-8).
std::wstring DropAnswer(const std::vector<std::string>& paths, const TrayFolderOptions& options);
