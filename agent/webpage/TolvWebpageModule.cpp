#include "agent/webpage/TolvWebpageModule.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/httpkit/PageReplies.h"
#include "agent/webpage/PageResumeActions.h"
#include "agent/webpage/PageTrayActions.h"

#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"

#include <string_view>
#include <vector>

struct CTolvWebpageModule::Request {
    mg_connection* connection;
    const std::wstring& param;
    std::int32_t code = 0;
    std::wstring path{};
    bool replyFlag = true;
    std::string body{};
};

namespace {

enum class AnswerKind {
    Later,              // true: answered later; false: the code in a 200, or 500
    LaterElseFailure,   // true: answered later; false: 500
    HandlerWrites,      // true: the handler answered; false: 500
    Value,              // {"value": result}
    ValueWithCode,      // {"value": result}, the code on failure
    Bare,               // true or false
    Path,               // {"value": true, "path": p} or {"value": false}
    SuccessElseFailure, // {"value": true}, or 500
    Flagged,            // the handler may answer itself
    Version,
    TrayVersion,
};

} // namespace

struct CTolvWebpageModule::Action {
    const wchar_t* name;
    bool trayFirst;
    bool loopbackOnly;
    AnswerKind kind;
    bool (*handler)(CTolvWebpageModule&, Request&);
};

namespace {

using Module = CTolvWebpageModule;
using Request = CTolvWebpageModule::Request;

constexpr std::uint32_t kLoopbackPeer = 0x7F000001;

const CTolvWebpageModule::Action kActions[] = {
    {L"openFileDialog", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.OpenFileDialog(r.connection, r.param, r.code); }},
    {L"directoryDialog", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.DirectroyDialog(r.connection, r.param, r.code); }},
    {L"downloadPathDialog", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.DownloadPathDialog(r.connection, r.param); }},
    {L"addLocalFiles", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.AddLocalFiles(r.connection, r.param, r.code); }},
    {L"getDownloadPath", true, false, AnswerKind::Path,
     [](Module& m, Request& r) { return m.GetDownloadPath(r.param, r.path); }},
    {L"showDropZone", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.ShowDropZone(r.connection, r.param, r.code); }},
    {L"hideDropZone", true, false, AnswerKind::SuccessElseFailure,
     [](Module& m, Request& r) { return m.HideDropZone(r.param); }},
    {L"existDropZone", true, false, AnswerKind::Value,
     [](Module& m, Request& r) { return m.ExistDropZone(r.param); }},
    {L"openFolder", false, false, AnswerKind::Bare,
     [](Module& m, Request& r) { return m.OpenFolder(r.param); }},
    {L"existPath", false, false, AnswerKind::Bare,
     [](Module& m, Request& r) { return m.ExistPath(r.param); }},
    {L"checkImageFile", false, false, AnswerKind::Bare,
     [](Module& m, Request& r) { return m.CheckImageFile(r.param); }},
    {L"execute", true, true, AnswerKind::Bare, [](Module& m, Request& r) { return m.Execute(r.param); }},
    {L"getResumeListInfo", false, false, AnswerKind::Flagged,
     [](Module& m, Request& r) { return m.GetResumeListInfo(r.connection, r.param, r.replyFlag); }},
    {L"removeResumeListInfo", false, false, AnswerKind::Value,
     [](Module& m, Request& r) { return m.RemoveResumeListInfo(r.param); }},
    {L"upload", false, false, AnswerKind::ValueWithCode,
     [](Module& m, Request& r) { return m.Upload(r.param, r.code); }},
    {L"uploadState", false, false, AnswerKind::HandlerWrites,
     [](Module& m, Request& r) { return m.UploadState(r.connection, r.param); }},
    {L"uploadCancel", false, false, AnswerKind::HandlerWrites,
     [](Module& m, Request& r) { return m.UploadCancel(r.connection, r.param); }},
    {L"uploadPause", false, false, AnswerKind::HandlerWrites,
     [](Module& m, Request& r) { return m.UploadPause(r.connection, r.param); }},
    {L"addUploadFiles", false, false, AnswerKind::Value,
     [](Module& m, Request& r) { return m.AddUploadFiles(r.param); }},
    {L"download", false, false, AnswerKind::ValueWithCode,
     [](Module& m, Request& r) { return m.Download(r.param, r.code); }},
    {L"downloadState", false, false, AnswerKind::HandlerWrites,
     [](Module& m, Request& r) { return m.DownloadState(r.connection, r.param); }},
    {L"downloadCancel", false, false, AnswerKind::HandlerWrites,
     [](Module& m, Request& r) { return m.DownloadCancel(r.connection, r.param); }},
    {L"downloadPause", false, false, AnswerKind::HandlerWrites,
     [](Module& m, Request& r) { return m.DownloadPause(r.connection, r.param); }},
    {L"immediateOpen", false, true, AnswerKind::ValueWithCode,
     [](Module& m, Request& r) { return m.ImmediateOpen(r.param, r.code); }},
    {L"version", false, false, AnswerKind::Version, nullptr},
    {L"trayVersion", false, false, AnswerKind::TrayVersion, nullptr},
};

TrayPageWaiter ConnectionWaiter(mg_connection* connection)
{
    TrayPageWaiter waiter;
    waiter.connection = connection;
    return waiter;
}

// The value of name in "a=1&b=2" text: split first, then only that value
// percent-decoded ("+" a blank when plusIsBlank). found is set when the
// name occurs.
std::string FormValue(std::string_view text, std::string_view name, bool plusIsBlank, bool& found)
{
    found = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::string_view rest = text.substr(start);
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const std::size_t equals = piece.find('=');
        if (!piece.empty() && piece.substr(0, equals) == name) {
            found = true;
            const std::string_view raw = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            std::string decoded(raw.size() + 1, '\0');
            const int length = mg_url_decode(raw.data(), static_cast<int>(raw.size()), &decoded[0],
                                             static_cast<int>(decoded.size()), plusIsBlank ? 1 : 0);
            decoded.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
            return decoded;
        }
        if (amp == std::string_view::npos)
            break;
        start += amp + 1;
    }
    return std::string();
}

// Runs the action on the parsed "_param"; false when it is no JSON object.
template <typename Action> bool WithParams(const std::wstring& param, Action action)
{
    WDocument params;
    return ParsePageParams(param, params) && action(params);
}

} // namespace

CTolvWebpageModule::CTolvWebpageModule(std::int32_t peerPort)
    : m_peerPort(peerPort), m_userName(GetUserNameFromPort(peerPort))
{
}

const CTolvWebpageModule::Action* CTolvWebpageModule::FindAction(const std::wstring& name)
{
    for (const Action& action : kActions) {
        if (name == action.name)
            return &action;
    }
    return nullptr;
}

std::wstring CTolvWebpageModule::FieldValue(mg_connection* connection, const std::wstring& name) const
{
    if (HasField(name))
        return GetValue(name);
    const std::string key = WideToUtf8(name);
    bool found = false;
    const mg_request_info* info = mg_get_request_info(connection);
    if (info != nullptr && info->hasQueryString) {
        const std::string value = FormValue(info->queryString, key, false, found);
        if (found)
            return Utf8ToWide(value);
    }
    const std::string value = FormValue(GetFormData(), key, true, found);
    return found ? Utf8ToWide(value) : std::wstring();
}

bool CTolvWebpageModule::Run(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr)
        return false;
    const Action* action = FindAction(FieldValue(connection, L"_action"));
    if (action == nullptr || (action->loopbackOnly && info->remoteIp != kLoopbackPeer))
        return false;

    switch (action->kind) {
    case AnswerKind::Version:
        WritePForm(connection, true, WebpageTextValue(WideToUtf8(TOLVANE_VERSION)));
        return true;
    case AnswerKind::TrayVersion: {
        std::wstring error;
        const std::wstring version = CTolvtrayManager::Instance()->SendGetVersion(m_userName, error);
        WritePForm(connection, true, WebpageTextValue(WideToUtf8(version)));
        return true;
    }
    default:
        break;
    }
    // Only the actions that take "_param" read it. Their handlers take it as
    // wide text: that copy and its decoded form count against the memory of
    // request bodies as the body does.
    if (!CoverWorkingCopies(5))
        return false;
    const std::wstring param = FieldValue(connection, L"_param");
    Request request{connection, param};

    if (action->trayFirst)
        RunTray();
    std::string body{};
    bool replyFlag = true;
    if (action->kind == AnswerKind::SuccessElseFailure)
        body = GetJsonResult(true, 0);
    if (action->kind == AnswerKind::Later || action->kind == AnswerKind::LaterElseFailure ||
        action->kind == AnswerKind::HandlerWrites)
        replyFlag = false;
    const bool result = action->handler(*this, request);
    switch (action->kind) {
    case AnswerKind::Later:
        if (result)
            return true;
        if (request.code == 0)
            return false;
        body = GetJsonResult(false, request.code);
        replyFlag = true;
        break;
    case AnswerKind::LaterElseFailure:
    case AnswerKind::HandlerWrites:
    case AnswerKind::SuccessElseFailure:
        if (!result)
            return false;
        break;
    case AnswerKind::Value:
        body = GetJsonResult(result, 0);
        break;
    case AnswerKind::ValueWithCode:
        body = GetJsonResult(result, result ? 0 : request.code);
        break;
    case AnswerKind::Bare:
        body = result ? "true" : "false";
        break;
    case AnswerKind::Path:
        body = result ? GetJsonResult(true, L"path", request.path) : GetJsonResult(false, 0);
        break;
    case AnswerKind::Flagged:
        replyFlag = request.replyFlag;
        body = result ? request.body : GetJsonResult(false, 0);
        break;
    default:
        break;
    }
    if (replyFlag)
        WritePForm(connection, true, body);
    return true;
}

void CTolvWebpageModule::RunTray()
{
    // A tray the agent starts runs with the agent's rights: only for the
    // agent's own requests.
    if (m_sender && m_sender->ActsAsProcess())
        CTolvtrayManager::Instance()->RunTray(m_userName);
}

std::string CTolvWebpageModule::GetJsonResult(bool success, std::int32_t code)
{
    return WebpageValueResult(success, code);
}

std::string CTolvWebpageModule::GetJsonResult(bool success, const std::wstring& name,
                                              const std::wstring& text)
{
    return WebpageNamedResult(success, name, text);
}

bool CTolvWebpageModule::OpenFileDialog(mg_connection* connection, const std::wstring& param, std::int32_t&)
{
    return WithParams(param, [&](const WValue& params) {
        return ForwardOpenFileDialog(params, m_userName, ConnectionWaiter(connection));
    });
}

bool CTolvWebpageModule::DirectroyDialog(mg_connection* connection, const std::wstring& param, std::int32_t&)
{
    return WithParams(param, [&](const WValue& params) {
        return ForwardDirectoryDialog(params, m_userName, ConnectionWaiter(connection));
    });
}

bool CTolvWebpageModule::DownloadPathDialog(mg_connection* connection, const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) {
        return ForwardDownloadPathDialog(params, m_userName, ConnectionWaiter(connection));
    });
}

bool CTolvWebpageModule::AddLocalFiles(mg_connection* connection, const std::wstring& param, std::int32_t&)
{
    return WithParams(param, [&](const WValue& params) {
        return ForwardAddLocalFiles(params, m_userName, ConnectionWaiter(connection));
    });
}

bool CTolvWebpageModule::GetDownloadPath(const std::wstring& param, std::wstring& path)
{
    return WithParams(param, [&](const WValue& params) { return AskDownloadPath(params, m_userName, path); });
}

bool CTolvWebpageModule::ShowDropZone(mg_connection* connection, const std::wstring& param, std::int32_t&)
{
    return WithParams(param, [&](const WValue& params) {
        return ForwardShowDropZone(params, m_userName, ConnectionWaiter(connection));
    });
}

bool CTolvWebpageModule::HideDropZone(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return SendHideDropZone(params, m_userName); });
}

bool CTolvWebpageModule::ExistDropZone(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return AskExistDropZone(params, m_userName); });
}

bool CTolvWebpageModule::OpenFolder(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return AskOpenFolder(params, m_userName, m_sender); });
}

bool CTolvWebpageModule::ExistPath(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return CheckPathExists(params, m_sender); });
}

bool CTolvWebpageModule::CheckImageFile(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return CheckImageFileAction(params, m_sender); });
}

bool CTolvWebpageModule::Execute(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return SendExecuteFile(params, m_userName, m_sender); });
}

PageRequester CTolvWebpageModule::Requester() const
{
    return PageRequester{m_origin, m_referer, m_userName, m_sender};
}

bool CTolvWebpageModule::ReplyState(mg_connection* connection, PageTransferKind kind,
                                    const std::wstring& param, const wchar_t* action)
{
    std::wstring document;
    const bool answered = WithParams(
        param, [&](const WValue& params) { return ReadPageTransferState(kind, params, action, document); });
    if (!answered)
        return false;
    WritePForm(connection, true,
               document.empty() ? GetJsonResult(true, L"transferState", L"Ready") : WideToUtf8(document));
    return true;
}

bool CTolvWebpageModule::ReplyPauseOrCancel(mg_connection* connection, PageTransferKind kind,
                                            const std::wstring& param, const wchar_t* action, bool pause)
{
    bool hasTransferId = false;
    // Another inner action queues nothing and gets the 500 reply, as the state poll does.
    const bool handled = WithParams(param, [&](const WValue& params) {
        return PauseOrCancelPageTransfer(kind, params, action, pause, hasTransferId);
    });
    if (!handled)
        return false;
    WritePForm(connection, true, GetJsonResult(true, L"hasTransferID", hasTransferId ? L"true" : L"false"));
    return true;
}

bool CTolvWebpageModule::Upload(const std::wstring& param, std::int32_t& code)
{
    WDocument params;
    if (!ParsePageParams(param, params)) {
        code = 2;
        return false;
    }
    return StartPageUpload(params, param, Requester(), code);
}

bool CTolvWebpageModule::UploadState(mg_connection* connection, const std::wstring& param)
{
    return ReplyState(connection, PageTransferKind::Upload, param, L"uploadState");
}

bool CTolvWebpageModule::UploadCancel(mg_connection* connection, const std::wstring& param)
{
    return ReplyPauseOrCancel(connection, PageTransferKind::Upload, param, L"uploadCancel", false);
}

bool CTolvWebpageModule::UploadPause(mg_connection* connection, const std::wstring& param)
{
    return ReplyPauseOrCancel(connection, PageTransferKind::Upload, param, L"uploadPause", true);
}

bool CTolvWebpageModule::AddUploadFiles(const std::wstring& param)
{
    LogErrorLine(param);
    return WithParams(param, [&](const WValue& params) { return AddPageUploadFiles(params, param, m_sender); });
}

bool CTolvWebpageModule::Download(const std::wstring& param, std::int32_t& code)
{
    WDocument params;
    if (!ParsePageParams(param, params)) {
        code = 2;
        return false;
    }
    return StartPageDownload(params, param, Requester(), code);
}

bool CTolvWebpageModule::DownloadState(mg_connection* connection, const std::wstring& param)
{
    return ReplyState(connection, PageTransferKind::Download, param, L"downloadState");
}

bool CTolvWebpageModule::DownloadCancel(mg_connection* connection, const std::wstring& param)
{
    return ReplyPauseOrCancel(connection, PageTransferKind::Download, param, L"downloadCancel", false);
}

bool CTolvWebpageModule::DownloadPause(mg_connection* connection, const std::wstring& param)
{
    return ReplyPauseOrCancel(connection, PageTransferKind::Download, param, L"downloadPause", true);
}

bool CTolvWebpageModule::ImmediateOpen(const std::wstring& param, std::int32_t& code)
{
    return WithParams(param,
                      [&](const WValue& params) { return StartImmediateOpen(params, Requester(), code); });
}

bool CTolvWebpageModule::GetResumeListInfo(mg_connection* connection, const std::wstring& param,
                                           bool& replyFlag)
{
    WDocument params;
    if (!ParsePageParams(param, params) ||
        JsonValueToWideString(JsonMember(params, L"action"), L"") != L"getResumeListInfo")
        return false;
    const std::wstring uuid = JsonValueToWideString(JsonMember(params, L"uuid"), L"");
    if (uuid.empty())
        return false;
    std::shared_ptr<CTolvtrayManager> tray = CTolvtrayManager::Instance();
    const bool takenOver = tray->IsExistConnectionCommand(uuid);
    // Held, this request is answered through the registry: the one that
    // loses its place there gets {"value": false}, so each gets one reply.
    if (!tray->HoldConnection(uuid, connection))
        return false;
    replyFlag = false;
    if (takenOver)
        return false;
    std::string answer;
    const bool found = BuildResumeListAnswer(params, m_userName, answer);
    if (found)
        tray->ResponseCommand(uuid, GetJsonResult(true, L"param", Utf8ToWide(answer)));
    tray->RemoveCommand(uuid);
    return found;
}

bool CTolvWebpageModule::RemoveResumeListInfo(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return RemoveResumeListEntry(params, m_userName); });
}
