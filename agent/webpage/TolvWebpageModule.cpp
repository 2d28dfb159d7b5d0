#include "agent/webpage/TolvWebpageModule.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/httpkit/PageReplies.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/webpage/PageActionTable.h"
#include "agent/webpage/PageResumeActions.h"
#include "agent/webpage/PageTrayActions.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/system/SystemInfo.h"
#include "common/text/LogExcerpt.h"
#include "common/text/Utf8Text.h"
#include "common/util/TextConversion.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kLoopbackPeerAddress = 0x7F000001;

TrayPageWaiter ConnectionWaiter(mg_connection* connection)
{
    TrayPageWaiter waiter;
    waiter.connection = connection;
    waiter.sender = SenderOf(connection->Sender());
    return waiter;
}

// The value of name in a query "a=1&b=2": split first, then only that value
// percent-decoded ("+" stays). found is set when the name occurs.
std::string QueryValue(std::string_view text, std::string_view name, bool& found)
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
            const std::string_view raw =
                equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            std::string decoded(raw.size() + 1, '\0');
            const int length = mg_url_decode(raw.data(), static_cast<int>(raw.size()), &decoded[0],
                                             static_cast<int>(decoded.size()), 0);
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

std::wstring CTolvWebpageModule::FieldValue(mg_connection* connection, const std::wstring& name)
{
    if (HasField(name))
        return GetValue(name);
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr || !info->hasQueryString)
        return std::wstring();
    bool found = false;
    const std::string value = QueryValue(info->queryString, WideToUtf8(name), found);
    std::wstring text;
    if (found && !CleanUtf8ToWide(value, text)) {
        LogErrorLine("page action refused: query " + WideToUtf8(name) + " is not UTF-8 text without NUL");
        m_refused = true;
    }
    return text;
}

std::uint64_t CTolvWebpageModule::WideCopiesOf(const std::wstring& name) const
{
    return name == L"_action" || name == L"_param" ? 2 : 0;
}

bool CTolvWebpageModule::Run(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr)
        return false;
    m_connection = connection;
    const PageAction* action = FindPageAction(FieldValue(connection, L"_action"));
    if (action == nullptr || !action->offeredOverHttp || m_refused)
        return false;
    const bool loopbackOnly =
        action->peers == PagePeers::Loopback || action->peers == PagePeers::LoopbackOverHttp;
    if (loopbackOnly && info->remoteIp != kLoopbackPeerAddress)
        return false;
    return Render(*action, connection);
}

bool CTolvWebpageModule::Render(const PageAction& action, mg_connection* connection)
{
    const bool trayServes =
        action.tray == PageTray::None || CTolvtrayManager::Instance()->ServesSender(Sender(), m_userName);
    switch (action.reply) {
    case PageReply::Version:
        WritePForm(connection, true, WebpageTextValue(WideToUtf8(TOLVANE_VERSION)));
        return true;
    case PageReply::TrayVersion: {
        std::wstring error;
        const std::wstring version =
            trayServes ? CTolvtrayManager::Instance()->SendGetVersion(m_userName, error) : std::wstring();
        WritePForm(connection, true, WebpageTextValue(WideToUtf8(version)));
        return true;
    }
    default:
        break;
    }
    // Only the actions that take "_param" read it, as wide text (a copy the
    // request's field table was charged for); what is made from it is
    // charged before it is parsed.
    std::wstring param = FieldValue(connection, L"_param");
    const std::uint64_t documentBytes = JsonDocumentBytes(param);
    if (m_refused ||
        !ChargeBodyMemory(documentBytes + PageActionCopyMemory(action, documentBytes, param.size())))
        return false;
    Request request{connection, param};

    if (action.tray == PageTray::Started && trayServes)
        RunTray();
    std::string body{};
    bool replyFlag = true;
    if (action.reply == PageReply::Done)
        body = GetJsonResult(true, 0);
    if (action.reply == PageReply::TrayLater || action.reply == PageReply::TrayLaterOnly ||
        action.reply == PageReply::OwnReply)
        replyFlag = false;
    // A request the tray does not serve gets its action's failure answer.
    const bool result = trayServes && action.overHttp(*this, request);
    switch (action.reply) {
    case PageReply::TrayLater:
        if (result)
            return true;
        if (request.code == 0)
            return false;
        body = GetJsonResult(false, request.code);
        replyFlag = true;
        break;
    case PageReply::TrayLaterOnly:
    case PageReply::OwnReply:
    case PageReply::Done:
        if (!result)
            return false;
        break;
    case PageReply::Value:
        body = GetJsonResult(result, 0);
        break;
    case PageReply::ValueWithCode:
        body = GetJsonResult(result, result ? 0 : request.code);
        break;
    case PageReply::Flag:
        body = result ? "true" : "false";
        break;
    case PageReply::DownloadPath:
        body = result ? GetJsonResult(true, L"path", request.path) : GetJsonResult(false, 0);
        break;
    case PageReply::ResumeList:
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
    const std::optional<LocalUser> sender = Sender();
    if (sender && sender->ActsAsProcess())
        CTolvtrayManager::Instance()->RunTray(m_userName);
}

std::optional<LocalUser> CTolvWebpageModule::Sender() const
{
    return m_connection != nullptr ? m_connection->Sender() : std::nullopt;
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
    return WithParams(param, [&](const WValue& params) {
        return SendHideDropZone(params, m_userName, SenderOf(Sender()));
    });
}

bool CTolvWebpageModule::ExistDropZone(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) {
        return AskExistDropZone(params, m_userName, SenderOf(Sender()));
    });
}

bool CTolvWebpageModule::OpenFolder(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return AskOpenFolder(params, m_userName); });
}

bool CTolvWebpageModule::ExistPath(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return CheckPathExists(params, Sender()); });
}

bool CTolvWebpageModule::CheckImageFile(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return CheckImageFileAction(params, Sender()); });
}

bool CTolvWebpageModule::Execute(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return SendExecuteFile(params, m_userName); });
}

PageRequester CTolvWebpageModule::Requester() const
{
    return PageRequester{m_origin, m_referer, m_userName, Sender()};
}

bool CTolvWebpageModule::ReplyState(mg_connection* connection, PageTransferKind kind,
                                    const std::wstring& param, const wchar_t* action)
{
    PageStateText document;
    const bool answered = WithParams(param, [&](const WValue& params) {
        return ReadPageTransferState(kind, params, action, Sender(), document);
    });
    if (!answered)
        return false;
    WritePForm(connection, true,
               document.Empty() ? GetJsonResult(true, L"transferState", L"Ready") : document.Joined());
    return true;
}

bool CTolvWebpageModule::ReplyPauseOrCancel(mg_connection* connection, PageTransferKind kind,
                                            const std::wstring& param, const wchar_t* action, bool pause)
{
    bool hasTransferId = false;
    // Another inner action queues nothing and gets the 500 reply, as the state poll does.
    const bool handled = WithParams(param, [&](const WValue& params) {
        return PauseOrCancelPageTransfer(kind, params, action, pause, Sender(), hasTransferId);
    });
    if (!handled)
        return false;
    WritePForm(connection, true, GetJsonResult(true, L"hasTransferID", hasTransferId ? L"true" : L"false"));
    return true;
}

bool CTolvWebpageModule::Upload(std::wstring& param, std::int32_t& code)
{
    WDocument params;
    if (!ParsePageParams(param, params)) {
        code = 2;
        return false;
    }
    return StartPageUpload(std::move(params), std::move(param), Requester(), code);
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
    return WithParams(param,
                      [&](const WValue& params) { return AddPageUploadFiles(params, param, Sender()); });
}

bool CTolvWebpageModule::Download(std::wstring& param, std::int32_t& code)
{
    WDocument params;
    if (!ParsePageParams(param, params)) {
        code = 2;
        return false;
    }
    return StartPageDownload(std::move(params), std::move(param), Requester(), code);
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
    const RequestSender sender = SenderOf(Sender());
    const bool takenOver = tray->IsExistConnectionCommand(uuid, sender);
    // Held, this request is answered through the registry: the one of the
    // sender's that loses its place there gets {"value": false}, so each
    // gets one reply. A uuid held for another sender is not this one's.
    if (!tray->HoldConnection(uuid, connection, sender))
        return false;
    replyFlag = false;
    if (takenOver)
        return false;
    std::string answer;
    const bool found = BuildResumeListAnswer(params, Sender(), answer);
    if (found)
        tray->ResponseCommand(uuid, GetJsonResult(true, L"param", Utf8ToWide(answer)), sender);
    tray->RemoveCommand(uuid, sender);
    return found;
}

bool CTolvWebpageModule::RemoveResumeListInfo(const std::wstring& param)
{
    return WithParams(param, [&](const WValue& params) { return RemoveResumeListEntry(params, Sender()); });
}
