#include "agent/webpage/TolvWebsocketModule.h"

#include "engine/config/TolvagentConfig.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/httpkit/PageReplies.h"
#include "agent/webpage/PageResumeActions.h"
#include "agent/webpage/PageTransferActions.h"
#include "agent/webpage/PageTrayActions.h"
#include "agent/traylink/WebsocketSession.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonParse.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// What a handler gets of the message.
struct CTolvWebsocketModule::Request {
    const WValue& params;
    const std::wstring& messageText;
    const std::shared_ptr<CWebsocketBaseSession>& session;
    std::int32_t code = 0;
};

namespace {

// What the dispatch makes of a handler's result.
enum class AnswerKind {
    LaterElseFailure,    // true: nothing now; false: success false, so the page
                         // never waits for an answer that cannot come
    OwnReply,            // the handler fills the reply itself
    OwnReplyElseFailure, // as OwnReply; false: success false
    Result,              // success = result
    ResultWithCode,      // success = result, the code on failure
    SuccessFirst,        // success whatever the result
    Version,
    TrayVersion,
    RegisterCode,
};

} // namespace

struct CTolvWebsocketModule::Action {
    const wchar_t* name;
    bool trayFirst;
    bool loopbackOnly;
    AnswerKind kind;
    bool (*handler)(CTolvWebsocketModule&, Request&);
};

namespace {

using Module = CTolvWebsocketModule;
using Request = CTolvWebsocketModule::Request;

const CTolvWebsocketModule::Action kActions[] = {
    {L"openFileDialog", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.OpenFileDialog(r.params, r.session, r.code); }},
    {L"directoryDialog", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.DirectroyDialog(r.params, r.session, r.code); }},
    {L"downloadPathDialog", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.DownloadPathDialog(r.params, r.session); }},
    {L"addLocalFiles", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.AddLocalFiles(r.params, r.session, r.code); }},
    {L"getDownloadPath", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.GetDownloadPath(r.params, r.session); }},
    {L"showDropZone", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.ShowDropZone(r.params, r.session, r.code); }},
    {L"hideDropZone", true, false, AnswerKind::SuccessFirst,
     [](Module& m, Request& r) { return m.HideDropZone(r.params); }},
    {L"existDropZone", true, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.ExistDropZone(r.params); }},
    {L"openFolder", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.OpenFolder(r.params); }},
    {L"existPath", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.ExistPath(r.params); }},
    {L"checkImageFile", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.CheckImageFile(r.params); }},
    {L"execute", true, true, AnswerKind::Result, [](Module& m, Request& r) { return m.Execute(r.params); }},
    {L"getResumeListInfo", false, false, AnswerKind::OwnReplyElseFailure,
     [](Module& m, Request& r) { return m.GetResumeListInfo(r.params); }},
    {L"removeResumeListInfo", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.RemoveResumeListInfo(r.params); }},
    {L"upload", false, false, AnswerKind::ResultWithCode,
     [](Module& m, Request& r) { return m.Upload(r.params, r.messageText, r.code); }},
    {L"uploadState", false, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.UploadState(r.params); }},
    {L"uploadCancel", false, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.UploadCancel(r.params); }},
    {L"uploadPause", false, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.UploadPause(r.params); }},
    {L"addUploadFiles", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.AddUploadFiles(r.params, r.messageText); }},
    {L"download", false, false, AnswerKind::ResultWithCode,
     [](Module& m, Request& r) { return m.Download(r.params, r.messageText, r.code); }},
    {L"downloadState", false, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.DownloadState(r.params); }},
    {L"downloadCancel", false, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.DownloadCancel(r.params); }},
    {L"downloadPause", false, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.DownloadPause(r.params); }},
    {L"immediateOpen", false, false, AnswerKind::ResultWithCode,
     [](Module& m, Request& r) { return m.ImmediateOpen(r.params, r.code); }},
    {L"version", false, false, AnswerKind::Version, nullptr},
    {L"trayVersion", false, false, AnswerKind::TrayVersion, nullptr},
    {L"getRegisterCode", false, false, AnswerKind::RegisterCode, nullptr},
};

std::string RegisterCodeReply()
{
    const std::wstring address = GetLocalIP();
    const std::string mac = WideToUtf8(GetLocalMAC(address));
    const std::string code = CTolvagentConfig::Instance()->GetUniqueCode();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("macAddress");
    writer.String(mac.data(), static_cast<rapidjson::SizeType>(mac.size()));
    writer.Key("uniqueCode");
    writer.String(code.data(), static_cast<rapidjson::SizeType>(code.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

TrayPageWaiter SessionWaiter(const std::shared_ptr<CWebsocketBaseSession>& session, const wchar_t* action)
{
    TrayPageWaiter waiter;
    waiter.session = session;
    waiter.action = WideToUtf8(action);
    return waiter;
}

} // namespace

CTolvWebsocketModule::CTolvWebsocketModule(std::string origin, std::string referer, std::string peerAddress,
                                           std::int32_t peerPort, std::optional<LocalUser> sender)
    : m_origin(std::move(origin)), m_referer(std::move(referer)), m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort), m_userName(GetUserNameFromPort(peerPort)), m_sender(std::move(sender))
{
}

const CTolvWebsocketModule::Action* CTolvWebsocketModule::FindAction(const std::wstring& name)
{
    for (const Action& action : kActions) {
        if (name == action.name)
            return &action;
    }
    return nullptr;
}

std::string CTolvWebsocketModule::Run(const std::string& message,
                                      const std::shared_ptr<CWebsocketBaseSession>& session)
{
    m_reply.clear();
    const std::wstring text = Utf8ToWide(message);
    WDocument document;
    // A root that is not an object has no members to read.
    if (!ParseJson(document, text) || !document.IsObject())
        return PageMalformedReply();
    const std::wstring uuid = JsonValueToWideString(JsonMember(document, L"uuid"), L"");
    const std::wstring actionName = JsonValueToWideString(JsonMember(document, L"action"), L"");
    const Action* action = FindAction(actionName);
    if (action == nullptr || (action->loopbackOnly && m_peerAddress != "127.0.0.1"))
        return m_reply;

    switch (action->kind) {
    case AnswerKind::Version:
        return GetJsonResult(uuid, actionName, true, WideToUtf8(TOLVANE_VERSION));
    case AnswerKind::TrayVersion: {
        std::wstring error;
        const std::wstring version = CTolvtrayManager::Instance()->SendGetVersion(m_userName, error);
        return GetJsonResult(uuid, actionName, true, WideToUtf8(version));
    }
    case AnswerKind::RegisterCode:
        return RegisterCodeReply();
    default:
        break;
    }

    if (action->trayFirst)
        RunTray();
    if (action->kind == AnswerKind::SuccessFirst)
        m_reply = GetJsonResult(uuid, actionName, true, 0);
    Request request{document, text, session};
    const bool result = action->handler(*this, request);
    switch (action->kind) {
    case AnswerKind::LaterElseFailure:
    case AnswerKind::OwnReplyElseFailure:
        if (!result)
            m_reply = GetJsonResult(uuid, actionName, false, 0);
        break;
    case AnswerKind::Result:
        m_reply = GetJsonResult(uuid, actionName, result, 0);
        break;
    case AnswerKind::ResultWithCode:
        m_reply = GetJsonResult(uuid, actionName, result, result ? 0 : request.code);
        break;
    default:
        break;
    }
    return m_reply;
}

void CTolvWebsocketModule::RunTray()
{
    // A tray the agent starts runs with the agent's rights: only for the
    // agent's own requests.
    if (m_sender && m_sender->ActsAsProcess())
        CTolvtrayManager::Instance()->RunTray(m_userName);
}

std::string CTolvWebsocketModule::GetJsonResult(const std::wstring& uuid, const std::wstring& action,
                                                bool success, std::int32_t code)
{
    return PageCodeResult(uuid, action, success, code);
}

std::string CTolvWebsocketModule::GetJsonResult(const std::wstring& uuid, const std::wstring& action,
                                                bool success, const std::wstring& name,
                                                const std::wstring& text)
{
    return PageNamedResult(uuid, action, success, name, text);
}

std::string CTolvWebsocketModule::GetJsonResult(const std::wstring& uuid, const std::wstring& action,
                                                bool success, const std::string& text)
{
    return PageTextResult(uuid, action, success, text);
}

bool CTolvWebsocketModule::OpenFileDialog(const WValue& params,
                                          const std::shared_ptr<CWebsocketBaseSession>& session,
                                          std::int32_t&)
{
    return ForwardOpenFileDialog(params, m_userName, SessionWaiter(session, L"openFileDialog"));
}

bool CTolvWebsocketModule::DirectroyDialog(const WValue& params,
                                           const std::shared_ptr<CWebsocketBaseSession>& session,
                                           std::int32_t&)
{
    return ForwardDirectoryDialog(params, m_userName, SessionWaiter(session, L"directoryDialog"));
}

bool CTolvWebsocketModule::DownloadPathDialog(const WValue& params,
                                              const std::shared_ptr<CWebsocketBaseSession>& session)
{
    return ForwardDownloadPathDialog(params, m_userName, SessionWaiter(session, L"downloadPathDialog"));
}

bool CTolvWebsocketModule::AddLocalFiles(const WValue& params,
                                         const std::shared_ptr<CWebsocketBaseSession>& session, std::int32_t&)
{
    return ForwardAddLocalFiles(params, m_userName, SessionWaiter(session, L"addLocalFiles"));
}

bool CTolvWebsocketModule::GetDownloadPath(const WValue& params,
                                           const std::shared_ptr<CWebsocketBaseSession>& session)
{
    return ForwardGetDownloadPath(params, m_userName, SessionWaiter(session, L"getDownloadPath"));
}

bool CTolvWebsocketModule::ShowDropZone(const WValue& params,
                                        const std::shared_ptr<CWebsocketBaseSession>& session, std::int32_t&)
{
    return ForwardShowDropZone(params, m_userName, SessionWaiter(session, L"showDropZone"));
}

bool CTolvWebsocketModule::HideDropZone(const WValue& params)
{
    return SendHideDropZone(params, m_userName);
}

bool CTolvWebsocketModule::ExistDropZone(const WValue& params)
{
    // Asked and answered at once: the uuid is the open drop zone's, whose
    // own request keeps waiting for the drop under it.
    return AskExistDropZone(params, m_userName);
}

bool CTolvWebsocketModule::OpenFolder(const WValue& params)
{
    return AskOpenFolder(params, m_userName, m_sender);
}

bool CTolvWebsocketModule::ExistPath(const WValue& params)
{
    return CheckPathExists(params, m_sender);
}

bool CTolvWebsocketModule::CheckImageFile(const WValue& params)
{
    return CheckImageFileAction(params, m_sender);
}

bool CTolvWebsocketModule::Execute(const WValue& params)
{
    return SendExecuteFile(params, m_userName, m_sender);
}

PageRequester CTolvWebsocketModule::Requester() const
{
    return PageRequester{m_origin, m_referer, m_userName, m_sender};
}

bool CTolvWebsocketModule::ReplyState(PageTransferKind kind, const WValue& params, const wchar_t* action)
{
    std::wstring document;
    if (!ReadPageTransferState(kind, params, action, document))
        return false;
    const std::wstring uuid = JsonValueToWideString(JsonMember(params, L"uuid"), L"");
    // While the start is queued the page learns "Ready" as an object; the
    // job's document travels as one string.
    m_reply = document.empty() ? GetJsonResult(uuid, action, true, L"transferState", L"Ready")
                               : GetJsonResult(uuid, action, true, WideToUtf8(document));
    return true;
}

bool CTolvWebsocketModule::ReplyPauseOrCancel(PageTransferKind kind, const WValue& params,
                                              const wchar_t* action, bool pause)
{
    bool hasTransferId = false;
    if (!PauseOrCancelPageTransfer(kind, params, action, pause, hasTransferId))
        return false;
    const std::wstring uuid = JsonValueToWideString(JsonMember(params, L"uuid"), L"");
    m_reply = GetJsonResult(uuid, action, true, L"hasTransferID", hasTransferId ? L"true" : L"false");
    return true;
}

bool CTolvWebsocketModule::Upload(const WValue& params, const std::wstring& messageText, std::int32_t& code)
{
    return StartPageUpload(params, messageText, Requester(), code);
}

bool CTolvWebsocketModule::UploadState(const WValue& params)
{
    return ReplyState(PageTransferKind::Upload, params, L"uploadState");
}

bool CTolvWebsocketModule::UploadCancel(const WValue& params)
{
    return ReplyPauseOrCancel(PageTransferKind::Upload, params, L"uploadCancel", false);
}

bool CTolvWebsocketModule::UploadPause(const WValue& params)
{
    return ReplyPauseOrCancel(PageTransferKind::Upload, params, L"uploadPause", true);
}

bool CTolvWebsocketModule::AddUploadFiles(const WValue& params, const std::wstring& messageText)
{
    return AddPageUploadFiles(params, messageText, m_sender);
}

bool CTolvWebsocketModule::Download(const WValue& params, const std::wstring& messageText, std::int32_t& code)
{
    return StartPageDownload(params, messageText, Requester(), code);
}

bool CTolvWebsocketModule::DownloadState(const WValue& params)
{
    return ReplyState(PageTransferKind::Download, params, L"downloadState");
}

bool CTolvWebsocketModule::DownloadCancel(const WValue& params)
{
    return ReplyPauseOrCancel(PageTransferKind::Download, params, L"downloadCancel", false);
}

bool CTolvWebsocketModule::DownloadPause(const WValue& params)
{
    return ReplyPauseOrCancel(PageTransferKind::Download, params, L"downloadPause", true);
}

bool CTolvWebsocketModule::ImmediateOpen(const WValue& params, std::int32_t& code)
{
    return StartImmediateOpen(params, Requester(), code);
}

bool CTolvWebsocketModule::GetResumeListInfo(const WValue& params)
{
    static const wchar_t* const kAction = L"getResumeListInfo";
    if (JsonValueToWideString(JsonMember(params, L"action"), L"") != kAction)
        return false;
    const std::wstring uuid = JsonValueToWideString(JsonMember(params, L"uuid"), L"");
    if (uuid.empty())
        return false;
    std::shared_ptr<CTolvtrayManager> tray = CTolvtrayManager::Instance();
    // A "/webpage" request of that uuid is at work: it keeps the answer.
    const bool takenOver = tray->IsExistConnectionCommand(uuid);
    tray->HoldWithoutSession(uuid, WideToUtf8(kAction));
    if (takenOver)
        return false;
    std::string answer;
    const bool found = BuildResumeListAnswer(params, m_userName, answer);
    if (found)
        m_reply = GetJsonResult(uuid, kAction, true, L"param", Utf8ToWide(answer));
    tray->RemoveCommand(uuid);
    return found;
}

bool CTolvWebsocketModule::RemoveResumeListInfo(const WValue& params)
{
    return RemoveResumeListEntry(params, m_userName);
}
