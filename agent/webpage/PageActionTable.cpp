#include "agent/webpage/PageActionTable.h"

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"

#include <string_view>

namespace {

using Ws = CTolvWebsocketModule;
using WsRequest = CTolvWebsocketModule::Request;
using Web = CTolvWebpageModule;
using WebRequest = CTolvWebpageModule::Request;

// name, tray, peers, reply, WebSocket handler, "/webpage" handler, offered over "/webpage"
const PageAction kPageActions[] = {
    {L"openFileDialog", PageTray::Started, PagePeers::Any, PageReply::TrayLater,
     [](Ws& m, WsRequest& r) { return m.OpenFileDialog(r.params, r.session, r.code); },
     [](Web& m, WebRequest& r) { return m.OpenFileDialog(r.connection, r.param, r.code); }, true},
    {L"directoryDialog", PageTray::Started, PagePeers::Any, PageReply::TrayLater,
     [](Ws& m, WsRequest& r) { return m.DirectroyDialog(r.params, r.session, r.code); },
     [](Web& m, WebRequest& r) { return m.DirectroyDialog(r.connection, r.param, r.code); }, true},
    {L"downloadPathDialog", PageTray::Started, PagePeers::Any, PageReply::TrayLaterOnly,
     [](Ws& m, WsRequest& r) { return m.DownloadPathDialog(r.params, r.session); },
     [](Web& m, WebRequest& r) { return m.DownloadPathDialog(r.connection, r.param); }, true},
    {L"addLocalFiles", PageTray::Started, PagePeers::Any, PageReply::TrayLater,
     [](Ws& m, WsRequest& r) { return m.AddLocalFiles(r.params, r.session, r.code); },
     [](Web& m, WebRequest& r) { return m.AddLocalFiles(r.connection, r.param, r.code); }, true},
    {L"getDownloadPath", PageTray::Started, PagePeers::Any, PageReply::DownloadPath,
     [](Ws& m, WsRequest& r) { return m.GetDownloadPath(r.params, r.session); },
     [](Web& m, WebRequest& r) { return m.GetDownloadPath(r.param, r.path); }, true},
    {L"showDropZone", PageTray::Started, PagePeers::Any, PageReply::TrayLater,
     [](Ws& m, WsRequest& r) { return m.ShowDropZone(r.params, r.session, r.code); },
     [](Web& m, WebRequest& r) { return m.ShowDropZone(r.connection, r.param, r.code); }, true},
    {L"hideDropZone", PageTray::Started, PagePeers::Any, PageReply::Done,
     [](Ws& m, WsRequest& r) { return m.HideDropZone(r.params); },
     [](Web& m, WebRequest& r) { return m.HideDropZone(r.param); }, true},
    {L"existDropZone", PageTray::Started, PagePeers::Any, PageReply::Value,
     [](Ws& m, WsRequest& r) { return m.ExistDropZone(r.params); },
     [](Web& m, WebRequest& r) { return m.ExistDropZone(r.param); }, true},
    {L"openFolder", PageTray::Serves, PagePeers::Any, PageReply::Flag,
     [](Ws& m, WsRequest& r) { return m.OpenFolder(r.params); },
     [](Web& m, WebRequest& r) { return m.OpenFolder(r.param); }, true},
    {L"existPath", PageTray::None, PagePeers::Any, PageReply::Flag,
     [](Ws& m, WsRequest& r) { return m.ExistPath(r.params); },
     [](Web& m, WebRequest& r) { return m.ExistPath(r.param); }, true},
    {L"checkImageFile", PageTray::None, PagePeers::Any, PageReply::Flag,
     [](Ws& m, WsRequest& r) { return m.CheckImageFile(r.params); },
     [](Web& m, WebRequest& r) { return m.CheckImageFile(r.param); }, true},
    {L"execute", PageTray::Started, PagePeers::Loopback, PageReply::Flag,
     [](Ws& m, WsRequest& r) { return m.Execute(r.params); },
     [](Web& m, WebRequest& r) { return m.Execute(r.param); }, true},
    {L"getResumeListInfo", PageTray::None, PagePeers::Any, PageReply::ResumeList,
     [](Ws& m, WsRequest& r) { return m.GetResumeListInfo(r.params); },
     [](Web& m, WebRequest& r) { return m.GetResumeListInfo(r.connection, r.param, r.replyFlag); }, true},
    {L"removeResumeListInfo", PageTray::None, PagePeers::Any, PageReply::Value,
     [](Ws& m, WsRequest& r) { return m.RemoveResumeListInfo(r.params); },
     [](Web& m, WebRequest& r) { return m.RemoveResumeListInfo(r.param); }, true},
    {L"upload", PageTray::None, PagePeers::Any, PageReply::ValueWithCode,
     [](Ws& m, WsRequest& r) {
         std::wstring text = Utf8ToWide(std::string(r.message));
         return m.Upload(r.document, text, r.code);
     },
     [](Web& m, WebRequest& r) { return m.Upload(r.param, r.code); }, true},
    {L"uploadState", PageTray::None, PagePeers::Any, PageReply::OwnReply,
     [](Ws& m, WsRequest& r) { return m.UploadState(r.params); },
     [](Web& m, WebRequest& r) { return m.UploadState(r.connection, r.param); }, true},
    {L"uploadCancel", PageTray::None, PagePeers::Any, PageReply::OwnReply,
     [](Ws& m, WsRequest& r) { return m.UploadCancel(r.params); },
     [](Web& m, WebRequest& r) { return m.UploadCancel(r.connection, r.param); }, true},
    {L"uploadPause", PageTray::None, PagePeers::Any, PageReply::OwnReply,
     [](Ws& m, WsRequest& r) { return m.UploadPause(r.params); },
     [](Web& m, WebRequest& r) { return m.UploadPause(r.connection, r.param); }, true},
    {L"addUploadFiles", PageTray::None, PagePeers::Any, PageReply::Value,
     [](Ws& m, WsRequest& r) { return m.AddUploadFiles(r.params, Utf8ToWide(std::string(r.message))); },
     [](Web& m, WebRequest& r) { return m.AddUploadFiles(r.param); }, true},
    {L"download", PageTray::None, PagePeers::Any, PageReply::ValueWithCode,
     [](Ws& m, WsRequest& r) { return m.Download(r.document, r.message, r.code); },
     [](Web& m, WebRequest& r) { return m.Download(r.param, r.code); }, true},
    {L"downloadState", PageTray::None, PagePeers::Any, PageReply::OwnReply,
     [](Ws& m, WsRequest& r) { return m.DownloadState(r.params); },
     [](Web& m, WebRequest& r) { return m.DownloadState(r.connection, r.param); }, true},
    {L"downloadCancel", PageTray::None, PagePeers::Any, PageReply::OwnReply,
     [](Ws& m, WsRequest& r) { return m.DownloadCancel(r.params); },
     [](Web& m, WebRequest& r) { return m.DownloadCancel(r.connection, r.param); }, true},
    {L"downloadPause", PageTray::None, PagePeers::Any, PageReply::OwnReply,
     [](Ws& m, WsRequest& r) { return m.DownloadPause(r.params); },
     [](Web& m, WebRequest& r) { return m.DownloadPause(r.connection, r.param); }, true},
    {L"immediateOpen", PageTray::Serves, PagePeers::LoopbackOverHttp, PageReply::ValueWithCode,
     [](Ws& m, WsRequest& r) { return m.ImmediateOpen(r.params, r.code); },
     [](Web& m, WebRequest& r) { return m.ImmediateOpen(r.param, r.code); }, true},
    {L"version", PageTray::None, PagePeers::Any, PageReply::Version, nullptr, nullptr, true},
    {L"trayVersion", PageTray::Serves, PagePeers::Any, PageReply::TrayVersion, nullptr, nullptr, true},
    {L"getRegisterCode", PageTray::None, PagePeers::Any, PageReply::RegisterCode, nullptr, nullptr, false},
};

} // namespace

const PageAction* FindPageAction(const std::wstring& name)
{
    for (const PageAction& action : kPageActions) {
        if (name == action.name)
            return &action;
    }
    return nullptr;
}

std::uint64_t PageActionCopyMemory(const PageAction& action, std::uint64_t documentBytes,
                                   std::size_t textUnits)
{
    const std::wstring_view name = action.name;
    if (name == L"download" || name == L"upload")
        return 0;
    return documentBytes + sizeof(wchar_t) * textUnits;
}
