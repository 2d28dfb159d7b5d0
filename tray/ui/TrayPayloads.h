#pragma once

// What travels with the tray's custom events from the command handlers to
// the tray icon object on the GUI thread. Plain data; the receiving handler
// owns it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Types of the registration status frame.
enum eTaskBarFrameType {
    TASKBAR_FRAME_NONE = 0,
    TASKBAR_FRAME_NOT_ADDED = 1,
    TASKBAR_FRAME_REGISTERING = 2,
    TASKBAR_FRAME_CONNECTED = 3,
    TASKBAR_FRAME_REMOVE_QUESTION = 4,
    TASKBAR_FRAME_NOT_CONNECTED = 5,
    TASKBAR_FRAME_INCOMPLETE_TRANSFER = 6,
};

// Offsets of the tray's event types from the toolkit's first user event type.
enum TrayEventOffset {
    TRAY_EVENT_OPENFILEDIALOG = 1000,
    TRAY_EVENT_DIRDIALOG = 1001,
    TRAY_EVENT_SHOWDROPZONE = 1002,
    TRAY_EVENT_HIDEDROPZONE = 1003,
    TRAY_EVENT_START_ANIMATE_TIMER = 1004,
    TRAY_EVENT_OPEN_ASKRESUMEDIALOG = 1005,
    TRAY_EVENT_DOWNLOADPATHDIALOG = 1006,
    TRAY_EVENT_TRAY_OPEN_ASKRESUMEDIALOG = 1007,
    TRAY_EVENT_SHOW_TASKBAR_MASSAGE = 1009,
    TRAY_EVENT_ADDLOCALFILES = 1010,
    TRAY_EVENT_SHOWNUMBERFRAME = 1011,
    TRAY_EVENT_HIDENUMBERFRAME = 1012,
    TRAY_EVENT_SHOWTASKBARFRAME = 1013,
    TRAY_EVENT_HIDETASKBARFRAME = 1014,
    TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT = 1016,
};

class CTrayPayload {
public:
    virtual ~CTrayPayload() = default;
};

class CDialogInfo : public CTrayPayload {
public:
    CDialogInfo(std::wstring id, std::wstring defaultPath, std::wstring resource, bool websocket,
                bool useSignature, std::int32_t largeModeCount, bool getFolderSize, std::uint64_t maxFileSize)
        : id(std::move(id)), defaultPath(std::move(defaultPath)), resource(std::move(resource)),
          useSignature(useSignature), getFolderSize(getFolderSize), websocket(websocket),
          largeModeCount(largeModeCount), maxFileSize(maxFileSize)
    {
    }
    CDialogInfo(std::wstring id, std::wstring defaultPath, std::wstring resource, bool websocket,
                bool addOneFile, bool addEmptyFile, std::wstring allowedExtensions, bool useSignature,
                std::int32_t largeModeCount, bool getFolderSize, std::uint64_t maxFileSize)
        : CDialogInfo(std::move(id), std::move(defaultPath), std::move(resource), websocket, useSignature,
                      largeModeCount, getFolderSize, maxFileSize)
    {
        this->allowedExtensions = std::move(allowedExtensions);
        this->addOneFile = addOneFile;
        this->addEmptyFile = addEmptyFile;
    }
    void IsAddEmptyFile(bool value) { addEmptyFile = value; }
    void IsAddEmptyDirectory(bool value) { addEmptyDirectory = value; }

    std::wstring id;
    std::wstring defaultPath;
    std::wstring resource;
    std::wstring allowedExtensions;
    bool addOneFile = false;
    bool addEmptyFile = true;
    bool addEmptyDirectory = true;
    bool useSignature = false;
    bool getFolderSize = false;
    bool websocket = false;
    std::int32_t largeModeCount = -1;
    std::uint64_t maxFileSize = 0;
};

class CShowDropZoneInfo : public CTrayPayload {
public:
    std::wstring showDropZoneId;
    std::wstring dropId;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t newLeft = 0, newTop = 0, newWidth = 0, newHeight = 0;
    std::int32_t availLeft = 0, availTop = 0;
    std::int32_t screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
    std::int32_t mouseClientX = 0, mouseClientY = 0, mouseScreenX = 0, mouseScreenY = 0;
    float zoom = 0;
    bool chrome = false;
    bool addEmptyFile = true;
    bool addEmptyDirectory = false;
    bool debug = false;
    bool getFolderSize = false;
    bool useSignature = false;
    bool websocket = false;
    std::int32_t largeModeCount = 0;
    std::uint64_t maxFileSize = 0;
};

class CNumberFrameInfo : public CTrayPayload {
public:
    CNumberFrameInfo(eTaskBarFrameType type, std::wstring url, std::wstring uniqueCode)
        : m_type(type), m_url(std::move(url)), m_uniqueCode(std::move(uniqueCode))
    {
    }
    eTaskBarFrameType GetTaskBarFrameType() const { return m_type; }
    const std::wstring& GetUrl() const { return m_url; }
    const std::wstring& GetUniqueCode() const { return m_uniqueCode; }
    bool IsShow() const { return m_show; }
    void IsShow(bool show) { m_show = show; }

private:
    eTaskBarFrameType m_type;
    std::wstring m_url;
    std::wstring m_uniqueCode;
    bool m_show = true;
};

class CAskResumeDialogInfo : public CTrayPayload {
public:
    CAskResumeDialogInfo(std::wstring id, std::wstring transferId, std::wstring filePath,
                         std::wstring autoFileName, std::uint64_t fileSize, bool resumeDownload,
                         std::wstring language, std::wstring resource)
        : id(std::move(id)), transferId(std::move(transferId)), filePath(std::move(filePath)),
          autoFileName(std::move(autoFileName)), fileSize(fileSize), resumeDownload(resumeDownload),
          language(std::move(language)), resource(std::move(resource))
    {
    }
    std::wstring id;
    std::wstring transferId;
    std::wstring filePath;
    std::wstring autoFileName;
    std::uint64_t fileSize = 0;
    bool resumeDownload = false;
    std::wstring language;
    std::wstring resource;
    // When the agent names it, the question is about an unfinished download
    // (not a finished file), which has received that many bytes.
    std::optional<std::uint64_t> receivedBytes;
};

// A desktop notification to show: its texts and what a click on it does.
class CTaskBarMessageInfo : public CTrayPayload {
public:
    CTaskBarMessageInfo() = default;
    CTaskBarMessageInfo(std::wstring title, std::wstring message)
        : title(std::move(title)), message(std::move(message))
    {
    }
    std::wstring url;
    std::wstring title;
    std::wstring message;
    std::wstring folderPath;
    std::wstring param;
    int timeout = -1; // the notification service chooses
};

// A question of the tray's own download job. The job keeps it, waits for
// its answer and deletes it; the handler only answers.
class CTrayAskResumeDialogInfo : public CAskResumeDialogInfo {
public:
    CTrayAskResumeDialogInfo(std::wstring transferId, std::wstring filePath, std::wstring autoFileName,
                             std::uint64_t fileSize, bool resumeDownload, std::wstring language,
                             std::wstring resource, std::shared_ptr<std::mutex> mutex,
                             std::shared_ptr<std::condition_variable_any> condition)
        : CAskResumeDialogInfo(std::wstring(), std::move(transferId), std::move(filePath),
                               std::move(autoFileName), fileSize, resumeDownload, std::move(language),
                               std::move(resource)),
          m_mutex(std::move(mutex)), m_condition(std::move(condition))
    {
    }
    void SetWaitCondition(std::shared_ptr<std::mutex> mutex,
                          std::shared_ptr<std::condition_variable_any> condition)
    {
        m_mutex = std::move(mutex);
        m_condition = std::move(condition);
    }
    // Stores the answer under the requester's lock and wakes it; without a
    // lock and a condition the answer is only stored.
    void SetResult(const std::wstring& result)
    {
        if (!m_mutex || !m_condition) {
            m_result = result;
            return;
        }
        std::lock_guard<std::mutex> lock(*m_mutex);
        m_result = result;
        m_condition->notify_one();
    }
    // The answer; the requester reads it under its lock.
    const std::wstring& GetResult() const { return m_result; }
    // Waits, under the requester's lock, until the answer is there.
    std::wstring WaitResult()
    {
        std::unique_lock<std::mutex> lock(*m_mutex);
        m_condition->wait(lock, [this] { return !m_result.empty(); });
        return m_result;
    }

private:
    std::wstring m_result;
    std::shared_ptr<std::mutex> m_mutex;
    std::shared_ptr<std::condition_variable_any> m_condition;
};
