#pragma once

// Stands in for the tray icon object in command tests: records, as one line
// each, every event queued to it (with its payload's fields) and every call
// the handlers make. One picker, of the uuid "open", is still shown.

#include "common/util/TextConversion.h"
#include "tray/ui/TrayUi.h"

#include <climits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tolv::test {

inline std::string Flag(bool value)
{
    return value ? "1" : "0";
}

inline std::string Describe(TrayEventOffset type, const CTrayPayload* payload, const std::wstring& text)
{
    std::ostringstream out;
    out << static_cast<int>(type) << ' ';
    if (const auto* dialog = dynamic_cast<const CDialogInfo*>(payload)) {
        out << "dialog " << WideToUtf8(dialog->id) << '|' << WideToUtf8(dialog->defaultPath) << '|'
            << WideToUtf8(dialog->resource) << '|' << WideToUtf8(dialog->allowedExtensions) << '|'
            << Flag(dialog->addOneFile) << Flag(dialog->addEmptyFile) << Flag(dialog->addEmptyDirectory)
            << Flag(dialog->useSignature) << '|' << dialog->largeModeCount << '|'
            << Flag(dialog->getFolderSize) << '|' << dialog->maxFileSize << '|' << Flag(dialog->websocket);
    } else if (const auto* drop = dynamic_cast<const CShowDropZoneInfo*>(payload)) {
        out << "drop " << WideToUtf8(drop->showDropZoneId) << '|' << WideToUtf8(drop->dropId);
        for (std::int32_t value :
             {drop->x, drop->y, drop->width, drop->height, drop->newLeft, drop->newTop, drop->newWidth,
              drop->newHeight, drop->availLeft, drop->availTop, drop->screenX, drop->screenY,
              drop->screenWidth, drop->screenHeight, drop->mouseClientX, drop->mouseClientY,
              drop->mouseScreenX, drop->mouseScreenY})
            out << '|' << (value == INT32_MIN ? std::string("MIN") : std::to_string(value));
        out << '|' << drop->zoom << '|' << Flag(drop->chrome) << Flag(drop->addEmptyDirectory)
            << Flag(drop->addEmptyFile) << Flag(drop->debug) << Flag(drop->useSignature) << '|'
            << drop->largeModeCount << '|' << Flag(drop->getFolderSize) << '|' << drop->maxFileSize << '|'
            << Flag(drop->websocket);
    } else if (const auto* frame = dynamic_cast<const CNumberFrameInfo*>(payload)) {
        out << "frame " << static_cast<int>(frame->GetTaskBarFrameType()) << '|'
            << WideToUtf8(frame->GetUrl()) << '|' << WideToUtf8(frame->GetUniqueCode()) << '|'
            << Flag(frame->IsShow());
    } else if (const auto* ask = dynamic_cast<const CAskResumeDialogInfo*>(payload)) {
        out << "ask " << WideToUtf8(ask->id) << '|' << WideToUtf8(ask->transferId) << '|'
            << WideToUtf8(ask->filePath) << '|' << WideToUtf8(ask->autoFileName) << '|' << ask->fileSize
            << '|' << Flag(ask->resumeDownload) << '|' << WideToUtf8(ask->language) << '|'
            << WideToUtf8(ask->resource);
    } else {
        out << (payload == nullptr ? "none" : "other") << ' ' << WideToUtf8(text);
    }
    return out.str();
}

class RecordingUi : public CTrayUi {
public:
    bool HaveDialogId(const std::wstring& id) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return id == L"open";
    }
    void WaitDropZone(const std::wstring& id) override { Record("wait " + WideToUtf8(id)); }
    void PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
                       const std::wstring& text) override
    {
        Record(Describe(type, payload.get(), text));
    }
    void CloseDropZoneAndDialogs() override { Record("close"); }
    bool InsertDirectoryMonitoringThread(const std::wstring& monitorId, const std::wstring& uniqueId,
                                         const std::wstring& monitoringPath, bool isSendFileInfo) override
    {
        Record("monitor " + WideToUtf8(monitorId) + '|' + WideToUtf8(uniqueId) + '|' +
               WideToUtf8(monitoringPath) + '|' + Flag(isSendFileInfo));
        return true;
    }
    void RemoveDirectoryMonitoringThread(const std::wstring& monitorId) override
    {
        Record("unmonitor " + WideToUtf8(monitorId));
    }
    void RemoveAllDirectoryMonitor() override { Record("unmonitor all"); }

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

private:
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

} // namespace tolv::test
