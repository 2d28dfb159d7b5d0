// The commands that need the desktop: they hand a payload to the GUI thread,
// whose answer follows as a late reply, or do their small work at once.

#include "common/thread/ThreadName.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include "common/json/JsonWriter.h"
#include "common/system/ExecuteFile.h"
#include "common/system/FileCheck.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/ProxyConfig.h"
#include "engine/monitor/LastFolderMonitoring.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/CommandKeys.h"
#include "tray/commands/DownloadFolders.h"
#include "tray/commands/FolderOpener.h"
#include "tray/commands/LaunchableFile.h"
#include "tray/server/TrayWebsocketServer.h"
#include "tray/ui/TrayUi.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <climits>
#include <thread>

namespace {

// Queues the event when the tray icon object exists; otherwise the payload
// is dropped.
void PostToUi(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
              const std::wstring& text = std::wstring())
{
    if (CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi())
        ui->PostTrayEvent(type, std::move(payload), text);
}

bool HaveDialogId(const std::wstring& id)
{
    CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi();
    return ui != nullptr && ui->HaveDialogId(id);
}

void Register(const std::wstring& id, const std::shared_ptr<CWebsocketSession>& session)
{
    CTrayWebsocketServer::Instance()->PushCommand(id, session);
}

std::wstring ParentFolder(const std::wstring& path)
{
    return Utf8ToWide(boost::filesystem::path(WideToUtf8(path)).parent_path().string());
}

} // namespace

std::vector<CTolvTrayWebsocketModule::Command> CTolvTrayWebsocketModule::UiCommands()
{
    using Module = CTolvTrayWebsocketModule;
    return {
        {L"openFileDialog",
         [](Module& m, const Call& call) {
             const WValue& request = call.request;
             Register(call.uuid, call.session);
             m.OpenFileDialog(call.uuid, KeyText(request, L"path"), KeyText(request, L"resource"),
                              KeyBool(request, L"isAddOneFile", true),
                              KeyBool(request, L"addEmptyFile", false), KeyText(request, L"allowExtension"),
                              KeyBool(request, L"useSignature", false),
                              KeyBool(request, L"isWebsocket", false));
         }},
        {L"dirDialog",
         [](Module& m, const Call& call) {
             const WValue& request = call.request;
             Register(call.uuid, call.session);
             m.DirDialog(call.uuid, KeyText(request, L"defaultPath"), KeyText(request, L"resource"),
                         KeyBool(request, L"addEmptyDirectory", false),
                         KeyBool(request, L"addEmptyFile", true), KeyInt(request, L"largeModeCount", 0),
                         KeyBool(request, L"isGetFolderSize", false), KeyUInt64(request, L"maxFileSize"),
                         KeyBool(request, L"useSignature", false), KeyBool(request, L"isWebsocket", false));
         }},
        {L"downloadPathDialog",
         [](Module& m, const Call& call) {
             Register(call.uuid, call.session);
             m.DownloadPathDialog(call.uuid, KeyText(call.request, L"defaultPath"),
                                  KeyText(call.request, L"resource"),
                                  KeyBool(call.request, L"isWebsocket", false));
         }},
        {L"showDropZone",
         [](Module& m, const Call& call) {
             Register(call.uuid, call.session);
             m.ShowDropZone(call.request, call.uuid);
         }},
        {L"hideDropZone",
         [](Module& m, const Call& call) {
             m.HideDropZone(call.uuid);
             m.m_reply = "true";
         }},
        {L"existDropZone",
         [](Module& m, const Call& call) { m.m_reply = m.ExistDropZone(call.uuid) ? "true" : "false"; }},
        {L"addLocalFiles",
         [](Module& m, const Call& call) {
             Register(call.uuid, call.session);
             m.AddLocalFiles(call.uuid, KeyText(call.request, L"filePath"),
                             KeyBool(call.request, L"useSignature", false),
                             KeyBool(call.request, L"isWebsocket", false));
         }},
        {L"getDownloadPath", [](Module& m, const Call& call) { m.GetDownloadPath(call.uuid); }},
        {L"openAskResumeDialog",
         [](Module& m, const Call& call) {
             Register(call.uuid, call.session);
             m.OpenAskResumeDialog(call.request);
         }},
        {L"getTempDirectoryPath", [](Module& m, const Call&) { m.GetTempDirectoryPath(); }},
        {L"executeFile",
         [](Module&, const Call& call) {
             const std::wstring path = KeyText(call.request, L"filePath");
             // Opening waits for the opened program; the connection does not.
             std::thread([path]() {
                 NameThisThread("open-temp-file");
                 CTolvTrayWebsocketModule module;
                 if (!module.ExecuteTempFile(path))
                     module.OpenFolder(ParentFolder(path));
             }).detach();
         }},
        {L"openFolder",
         [](Module& m, const Call& call) {
             m.m_reply = m.OpenFolder(KeyText(call.request, L"folderPath")) ? "true" : "false";
         }},
        {L"fileCount",
         [](Module& m, const Call& call) {
             m.m_reply = std::to_string(m.FileCount(KeyText(call.request, L"folderPath")));
         }},
        {L"getProxyUrlList",
         [](Module& m, const Call& call) {
             m.m_reply = WideToUtf8(m.GetProxyUrlList(KeyText(call.request, L"url")));
         }},
        {L"showNumberFrame",
         [](Module& m, const Call& call) {
             m.ShowNumberFrame(TASKBAR_FRAME_NOT_ADDED, KeyBool(call.request, L"isShow", false),
                               KeyText(call.request, L"url"), KeyText(call.request, L"uniqueCode"));
             m.m_reply = "true";
         }},
        {L"showRegistering",
         [](Module& m, const Call& call) {
             m.ShowNumberFrame(TASKBAR_FRAME_REGISTERING, KeyBool(call.request, L"isShow", false), L"", L"");
             m.m_reply = "true";
         }},
        {L"showRegistered",
         [](Module& m, const Call& call) {
             m.ShowNumberFrame(TASKBAR_FRAME_CONNECTED, KeyBool(call.request, L"isShow", false),
                               KeyText(call.request, L"url"), L"");
             m.m_reply = "true";
         }},
        {L"showDisconnectServer",
         [](Module& m, const Call&) {
             m.ShowNumberFrame(TASKBAR_FRAME_NOT_CONNECTED, true, L"", L"");
             m.m_reply = "true";
         }},
        {L"hideNumberFrame",
         [](Module& m, const Call&) {
             m.HideNumberFrame();
             m.m_reply = "true";
         }},
        {L"insertDirectoryMonitor",
         [](Module& m, const Call& call) {
             const WValue& request = call.request;
             const std::wstring monitorId = KeyText(request, L"monitorId");
             Register(monitorId, call.session);
             m.m_reply = GetJsonResult(m.InsertDirectoryMonitor(monitorId, KeyText(request, L"uniqueId"),
                                                                KeyText(request, L"monitoringPath"),
                                                                KeyBool(request, L"isSendFileInfo", false)),
                                       0);
         }},
        {L"removeDirectoryMonitor",
         [](Module& m, const Call& call) {
             const std::wstring monitorId = KeyText(call.request, L"monitorId");
             m.RemoveDirectoryMonitor(monitorId);
             CTrayWebsocketServer::Instance()->RemoveCommand(monitorId);
         }},
        {L"removeAllDirectoryMonitor", [](Module& m, const Call&) { m.RemoveAllDirectoryMonitor(); }},
        {L"insertLastFolderMonitor",
         [](Module& m, const Call& call) {
             m.m_reply = GetJsonResult(m.InsertLastFolderMonitor(KeyUtf8(call.request, L"transferId")), 0);
         }},
    };
}

void CTolvTrayWebsocketModule::OpenFileDialog(const std::wstring& id, const std::wstring& path,
                                              const std::wstring& resource, bool isAddOneFile,
                                              bool addEmptyFile, const std::wstring& allowExtension,
                                              bool useSignature, bool isWebsocket)
{
    if (HaveDialogId(id))
        return;
    PostToUi(TRAY_EVENT_OPENFILEDIALOG,
             std::make_unique<CDialogInfo>(id, path, resource, isWebsocket, isAddOneFile, addEmptyFile,
                                           allowExtension, useSignature, -1, false, 0));
}

void CTolvTrayWebsocketModule::DirDialog(const std::wstring& id, const std::wstring& defaultPath,
                                         const std::wstring& resource, bool addEmptyDirectory,
                                         bool addEmptyFile, std::int32_t largeModeCount, bool isGetFolderSize,
                                         std::uint64_t maxFileSize, bool useSignature, bool isWebsocket)
{
    if (HaveDialogId(id))
        return;
    auto info = std::make_unique<CDialogInfo>(id, defaultPath, resource, isWebsocket, useSignature,
                                              largeModeCount, isGetFolderSize, maxFileSize);
    info->IsAddEmptyFile(addEmptyFile);
    info->IsAddEmptyDirectory(addEmptyDirectory);
    PostToUi(TRAY_EVENT_DIRDIALOG, std::move(info));
}

void CTolvTrayWebsocketModule::DownloadPathDialog(const std::wstring& id, const std::wstring& defaultPath,
                                                  const std::wstring& resource, bool isWebsocket)
{
    if (HaveDialogId(id))
        return;
    PostToUi(TRAY_EVENT_DOWNLOADPATHDIALOG,
             std::make_unique<CDialogInfo>(id, defaultPath, resource, isWebsocket, false, -1, false, 0));
}

void CTolvTrayWebsocketModule::AddLocalFiles(const std::wstring& id, const std::wstring& filePath,
                                             bool useSignature, bool isWebsocket)
{
    if (HaveDialogId(id))
        return;
    PostToUi(TRAY_EVENT_ADDLOCALFILES,
             std::make_unique<CDialogInfo>(id, filePath, L"", isWebsocket, useSignature, -1, false, 0));
}

void CTolvTrayWebsocketModule::ShowDropZone(const WValue& request, const std::wstring& id)
{
    if (HaveDialogId(id))
        return;
    auto info = std::make_unique<CShowDropZoneInfo>();
    info->showDropZoneId = id;
    info->dropId = KeyText(request, L"dropId");
    info->x = KeyInt(request, L"x", 0);
    info->y = KeyInt(request, L"y", 0);
    info->width = KeyInt(request, L"width", 0);
    info->height = KeyInt(request, L"height", 0);
    info->newLeft = KeyInt(request, L"newLeft", KEY_INT_MIN);
    info->newTop = KeyInt(request, L"newTop", KEY_INT_MIN);
    info->newWidth = KeyInt(request, L"newWidth", KEY_INT_MIN);
    info->newHeight = KeyInt(request, L"newHeight", KEY_INT_MIN);
    info->availLeft = KeyInt(request, L"availLeft", KEY_INT_MIN);
    info->availTop = KeyInt(request, L"availTop", KEY_INT_MIN);
    info->screenX = KeyInt(request, L"screenX", KEY_INT_MIN);
    info->screenY = KeyInt(request, L"screenY", KEY_INT_MIN);
    info->screenWidth = KeyInt(request, L"screenWidth", KEY_INT_MIN);
    info->screenHeight = KeyInt(request, L"screenHeight", KEY_INT_MIN);
    info->mouseClientX = KeyInt(request, L"mouseClientX", KEY_INT_MIN);
    info->mouseClientY = KeyInt(request, L"mouseClientY", KEY_INT_MIN);
    info->mouseScreenX = KeyInt(request, L"mouseScreenX", KEY_INT_MIN);
    info->mouseScreenY = KeyInt(request, L"mouseScreenY", KEY_INT_MIN);
    info->zoom = KeyFloat(request, L"zoom");
    info->chrome = KeyBool(request, L"chrome", false);
    info->addEmptyDirectory = KeyBool(request, L"addEmptyDirectory", false);
    info->addEmptyFile = KeyBool(request, L"addEmptyFile", true);
    info->debug = KeyBool(request, L"debug", false);
    info->useSignature = KeyBool(request, L"useSignature", false);
    info->largeModeCount = KeyInt(request, L"largeModeCount", 0);
    info->getFolderSize = KeyBool(request, L"isGetFolderSize", false);
    info->maxFileSize = KeyUInt64(request, L"maxFileSize");
    info->websocket = KeyBool(request, L"isWebsocket", false);
    PostToUi(TRAY_EVENT_SHOWDROPZONE, std::move(info));
}

void CTolvTrayWebsocketModule::HideDropZone(const std::wstring& id)
{
    if (HaveDialogId(id))
        PostToUi(TRAY_EVENT_HIDEDROPZONE, nullptr, id);
}

bool CTolvTrayWebsocketModule::ExistDropZone(const std::wstring& id)
{
    CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi();
    if (ui == nullptr)
        return false;
    if (ui->HaveDialogId(id))
        return true;
    ui->WaitDropZone(id);
    return ui->HaveDialogId(id);
}

bool CTolvTrayWebsocketModule::OpenAskResumeDialog(const WValue& request)
{
    if (KeyText(request, L"action") != L"openAskResumeDialog")
        return true;
    auto question = std::make_unique<CAskResumeDialogInfo>(
        KeyText(request, L"uuid"), KeyText(request, L"transferId"), KeyText(request, L"filePath"),
        KeyText(request, L"autoFileName"), KeyUInt64(request, L"fileSize"),
        KeyBool(request, L"isResumeDownload", false), KeyText(request, L"language"),
        KeyText(request, L"resource"));
    const WValue& received = JsonMember(request, L"receivedBytes");
    if (received.IsUint64())
        question->receivedBytes = received.GetUint64();
    PostToUi(TRAY_EVENT_OPEN_ASKRESUMEDIALOG, std::move(question));
    return true;
}

void CTolvTrayWebsocketModule::GetDownloadPath(const std::wstring& id)
{
    const std::wstring folder = LastDownloadFolder(CTrayProcess::Instance()->GetSqliteDbPath());
    m_reply = WideToUtf8(id.empty() ? folder : id + L"#" + folder);
}

void CTolvTrayWebsocketModule::GetTempDirectoryPath()
{
    boost::system::error_code error;
    const boost::filesystem::path folder = boost::filesystem::temp_directory_path(error);
    m_reply = error ? std::string() : folder.string();
}

bool CTolvTrayWebsocketModule::ExecuteTempFile(const std::wstring& path)
{
    // A program or launcher is never started from here: its folder is shown.
    if (IsLaunchableFile(WideToUtf8(path)))
        return false;
    return ExecuteFile(path, false);
}

bool CTolvTrayWebsocketModule::OpenFolder(const std::wstring& path)
{
    const std::string folder = WideToUtf8(path);
    boost::system::error_code error;
    if (folder.empty() || !boost::filesystem::is_directory(boost::filesystem::path(folder), error))
        return false;
    return StartDesktopOpener(folder);
}

std::int32_t CTolvTrayWebsocketModule::FileCount(const std::wstring& path)
{
    std::int64_t count = 0;
    try {
        GetFileCount(path, count);
    } catch (const boost::filesystem::filesystem_error&) {
        // An unreadable folder below ends the walk; what was counted stands.
    }
    // The reply's count is 32 bits wide: a larger tree answers the largest.
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
}

void CTolvTrayWebsocketModule::ShowNumberFrame(std::int32_t frameType, bool isShow, const std::wstring& url,
                                               const std::wstring& uniqueCode)
{
    auto info =
        std::make_unique<CNumberFrameInfo>(static_cast<eTaskBarFrameType>(frameType), url, uniqueCode);
    info->IsShow(isShow);
    PostToUi(TRAY_EVENT_SHOWTASKBARFRAME, std::move(info));
}

void CTolvTrayWebsocketModule::HideNumberFrame()
{
    PostToUi(TRAY_EVENT_HIDETASKBARFRAME, nullptr);
}

bool CTolvTrayWebsocketModule::InsertDirectoryMonitor(const std::wstring& monitorId,
                                                      const std::wstring& uniqueId,
                                                      const std::wstring& monitoringPath, bool isSendFileInfo)
{
    CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi();
    return ui == nullptr ||
           ui->InsertDirectoryMonitoringThread(monitorId, uniqueId, monitoringPath, isSendFileInfo);
}

void CTolvTrayWebsocketModule::RemoveDirectoryMonitor(const std::wstring& monitorId)
{
    if (CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi())
        ui->RemoveDirectoryMonitoringThread(monitorId);
    m_reply = GetJsonResult(true, 0);
}

void CTolvTrayWebsocketModule::RemoveAllDirectoryMonitor()
{
    if (CTrayUi* ui = CTrayProcess::Instance()->GetTrayUi())
        ui->RemoveAllDirectoryMonitor();
    m_reply = GetJsonResult(true, 0);
}

bool CTolvTrayWebsocketModule::InsertLastFolderMonitor(const std::string& transferId)
{
    // The transfer's last-folder store becomes the watch's, then the watch
    // restarts from it.
    if (!CTransferInfoDBManager::Instance()->CopyLastFolderDb(transferId))
        return false;
    return CLastFolderMonitoringManager::Instance()->RunThread();
}

std::wstring CTolvTrayWebsocketModule::GetProxyUrlList(const std::wstring& url)
{
    CProxyConfig proxy;
    proxy.ExcuteProxyUrl();
    if (!proxy.GetUseProxy())
        return std::wstring();
    const std::size_t scheme = url.find(L"://");
    const std::wstring protocol = scheme == std::wstring::npos ? L"http" : url.substr(0, scheme);
    const std::vector<std::wstring> list = proxy.GetProxyUrl(url, GetLocalIP(), protocol, "UTF-8");
    if (list.empty())
        return std::wstring();
    rapidjson::Document array(rapidjson::kArrayType);
    for (const std::wstring& entry : list)
        array.PushBack(rapidjson::Value(WideToUtf8(entry).c_str(), array.GetAllocator()),
                       array.GetAllocator());
    return Utf8ToWide(WriteJson(array));
}
