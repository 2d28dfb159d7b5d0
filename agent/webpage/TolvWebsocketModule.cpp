#include "agent/webpage/TolvWebsocketModule.h"

#include "agent/httpkit/BodyMemory.h"
#include "agent/httpkit/PageReplies.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/WebsocketSession.h"
#include "agent/webpage/PageActionTable.h"
#include "agent/webpage/PageResumeActions.h"
#include "agent/webpage/PageTransferActions.h"
#include "agent/webpage/PageTrayActions.h"
#include "engine/config/TolvagentConfig.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/system/SystemInfo.h"
#include "common/text/Utf8Text.h"
#include "common/util/TextConversion.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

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

// The top-level "uuid" and "action" of a message, read as far as the text
// goes, making no document: the reader stops once it has both.
class MessageHead : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MessageHead> {
public:
    static constexpr rapidjson::SizeType kLongest = 256;

    bool Default()
    {
        m_key = nullptr;
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (m_depth == 1 && m_key != nullptr && length <= kLongest)
            m_key->assign(text, length);
        m_key = nullptr;
        return uuid.empty() || action.empty();
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view key(text, length);
        m_key = m_depth != 1 ? nullptr : key == "uuid" ? &uuid : key == "action" ? &action : nullptr;
        return true;
    }
    bool StartObject() { return Enter(); }
    bool StartArray() { return Enter(); }
    bool EndObject(rapidjson::SizeType) { return Leave(); }
    bool EndArray(rapidjson::SizeType) { return Leave(); }

    std::string uuid;
    std::string action;

private:
    bool Enter()
    {
        m_key = nullptr;
        return ++m_depth <= JSON_MAX_DEPTH;
    }
    bool Leave()
    {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    std::string* m_key = nullptr;
};

TrayPageWaiter SessionWaiter(const std::shared_ptr<CWebsocketBaseSession>& session, const wchar_t* action,
                             const std::optional<LocalUser>& sender)
{
    TrayPageWaiter waiter;
    waiter.session = session;
    waiter.action = WideToUtf8(action);
    waiter.sender = SenderOf(sender);
    return waiter;
}

} // namespace

CTolvWebsocketModule::CTolvWebsocketModule(std::string origin, std::string referer, std::string peerAddress,
                                           std::int32_t peerPort, std::optional<LocalUser> sender)
    : m_origin(std::move(origin)), m_referer(std::move(referer)), m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort), m_userName(GetUserNameFromPort(peerPort)), m_sender(std::move(sender))
{
}

std::string CTolvWebsocketModule::RefusedReply(std::string_view message)
{
    const std::string_view start = message.substr(0, REFUSED_HEAD_BYTES);
    MessageHead head;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(start.data(), start.size());
    reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, head);
    std::wstring uuid;
    std::wstring action;
    if (!CleanUtf8ToWide(head.uuid, uuid) || !CleanUtf8ToWide(head.action, action) || action.empty())
        return PageMalformedReply();
    return GetJsonResult(uuid, action, false, 0);
}

std::string CTolvWebsocketModule::Run(std::string_view message,
                                      const std::shared_ptr<CWebsocketBaseSession>& session)
{
    CBodyMemoryShare memory("page message");
    return Run(message, session, memory);
}

std::string CTolvWebsocketModule::Run(std::string_view message,
                                      const std::shared_ptr<CWebsocketBaseSession>& session,
                                      CBodyMemoryShare& memory)
{
    m_reply.clear();
    // Charged as the wide text the message was read through: the document
    // is parsed from the UTF-8 itself, which a message of 100,000 files
    // spared 36 MB at its start.
    if (!memory.Add(sizeof(wchar_t) * message.size()))
        return RefusedReply(message);
    if (!IsCleanUtf8(message)) {
        LogErrorLine("page message refused: not UTF-8 text without NUL");
        return PageMalformedReply();
    }
    const std::uint64_t documentBytes = JsonWideDocumentBytes(message);
    if (!memory.Add(documentBytes))
        return RefusedReply(message);
    WDocument document;
    // A root that is not an object has no members to read.
    if (!ParseJson(document, message) || !document.IsObject())
        return PageMalformedReply();
    const std::wstring uuid = JsonValueToWideString(JsonMember(document, L"uuid"), L"");
    const std::wstring actionName = JsonValueToWideString(JsonMember(document, L"action"), L"");
    const PageAction* action = FindPageAction(actionName);
    if (action == nullptr || (action->peers == PagePeers::Loopback && m_peerAddress != "127.0.0.1"))
        return m_reply;
    if (!memory.Add(PageActionCopyMemory(*action, documentBytes, Utf8Characters(message))))
        return RefusedReply(message);
    return Render(*action, uuid, actionName, Request{document, document, message, session});
}

std::string CTolvWebsocketModule::Render(const PageAction& action, const std::wstring& uuid,
                                         const std::wstring& actionName, Request request)
{
    const bool trayServes =
        action.tray == PageTray::None || CTolvtrayManager::Instance()->ServesSender(m_sender, m_userName);
    switch (action.reply) {
    case PageReply::Version:
        return GetJsonResult(uuid, actionName, true, WideToUtf8(TOLVANE_VERSION));
    case PageReply::TrayVersion: {
        std::wstring error;
        const std::wstring version =
            trayServes ? CTolvtrayManager::Instance()->SendGetVersion(m_userName, error) : std::wstring();
        return GetJsonResult(uuid, actionName, trayServes, WideToUtf8(version));
    }
    case PageReply::RegisterCode:
        return RegisterCodeReply();
    default:
        break;
    }

    if (action.tray == PageTray::Started && trayServes)
        RunTray();
    if (action.reply == PageReply::Done)
        m_reply = GetJsonResult(uuid, actionName, true, 0);
    // A request the tray does not serve gets its action's failure answer.
    const bool result = trayServes && action.overWebsocket(*this, request);
    switch (action.reply) {
    case PageReply::TrayLater:
    case PageReply::TrayLaterOnly:
    case PageReply::DownloadPath:
    case PageReply::ResumeList:
        if (!result)
            m_reply = GetJsonResult(uuid, actionName, false, 0);
        break;
    case PageReply::Value:
    case PageReply::Flag:
        m_reply = GetJsonResult(uuid, actionName, result, 0);
        break;
    case PageReply::ValueWithCode:
        m_reply = GetJsonResult(uuid, actionName, result, result ? 0 : request.code);
        break;
    default:
        break;
    }
    // Handed over, not copied: a state reply of many files is tens of MB.
    return std::move(m_reply);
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
    return ForwardOpenFileDialog(params, m_userName, SessionWaiter(session, L"openFileDialog", m_sender));
}

bool CTolvWebsocketModule::DirectroyDialog(const WValue& params,
                                           const std::shared_ptr<CWebsocketBaseSession>& session,
                                           std::int32_t&)
{
    return ForwardDirectoryDialog(params, m_userName, SessionWaiter(session, L"directoryDialog", m_sender));
}

bool CTolvWebsocketModule::DownloadPathDialog(const WValue& params,
                                              const std::shared_ptr<CWebsocketBaseSession>& session)
{
    return ForwardDownloadPathDialog(params, m_userName,
                                     SessionWaiter(session, L"downloadPathDialog", m_sender));
}

bool CTolvWebsocketModule::AddLocalFiles(const WValue& params,
                                         const std::shared_ptr<CWebsocketBaseSession>& session, std::int32_t&)
{
    return ForwardAddLocalFiles(params, m_userName, SessionWaiter(session, L"addLocalFiles", m_sender));
}

bool CTolvWebsocketModule::GetDownloadPath(const WValue& params,
                                           const std::shared_ptr<CWebsocketBaseSession>& session)
{
    return ForwardGetDownloadPath(params, m_userName, SessionWaiter(session, L"getDownloadPath", m_sender));
}

bool CTolvWebsocketModule::ShowDropZone(const WValue& params,
                                        const std::shared_ptr<CWebsocketBaseSession>& session, std::int32_t&)
{
    return ForwardShowDropZone(params, m_userName, SessionWaiter(session, L"showDropZone", m_sender));
}

bool CTolvWebsocketModule::HideDropZone(const WValue& params)
{
    return SendHideDropZone(params, m_userName, SenderOf(m_sender));
}

bool CTolvWebsocketModule::ExistDropZone(const WValue& params)
{
    // Asked and answered at once: the uuid is the open drop zone's, whose
    // own request keeps waiting for the drop under it.
    return AskExistDropZone(params, m_userName, SenderOf(m_sender));
}

bool CTolvWebsocketModule::OpenFolder(const WValue& params)
{
    return AskOpenFolder(params, m_userName);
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
    return SendExecuteFile(params, m_userName);
}

PageRequester CTolvWebsocketModule::Requester() const
{
    return PageRequester{m_origin, m_referer, m_userName, m_sender};
}

bool CTolvWebsocketModule::ReplyState(PageTransferKind kind, const WValue& params, const wchar_t* action)
{
    PageStateText document;
    if (!ReadPageTransferState(kind, params, action, m_sender, document))
        return false;
    const std::wstring uuid = JsonValueToWideString(JsonMember(params, L"uuid"), L"");
    // While the start is queued the page learns "Ready" as an object; the
    // job's document travels as one string, escaped from its pieces.
    if (document.Empty()) {
        m_reply = GetJsonResult(uuid, action, true, L"transferState", L"Ready");
        return true;
    }
    m_reply = PageTextResult(
        uuid, action, true, document.Size(),
        [&document](const std::function<void(std::string_view)>& piece) { document.ForEachPiece(piece); });
    return true;
}

bool CTolvWebsocketModule::ReplyPauseOrCancel(PageTransferKind kind, const WValue& params,
                                              const wchar_t* action, bool pause)
{
    bool hasTransferId = false;
    if (!PauseOrCancelPageTransfer(kind, params, action, pause, m_sender, hasTransferId))
        return false;
    const std::wstring uuid = JsonValueToWideString(JsonMember(params, L"uuid"), L"");
    m_reply = GetJsonResult(uuid, action, true, L"hasTransferID", hasTransferId ? L"true" : L"false");
    return true;
}

bool CTolvWebsocketModule::Upload(WDocument& params, std::wstring& messageText, std::int32_t& code)
{
    return StartPageUpload(std::move(params), std::move(messageText), Requester(), code);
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

bool CTolvWebsocketModule::Download(WDocument& params, std::string_view messageText, std::int32_t& code)
{
    return StartPageDownload(std::move(params), std::string(messageText), Requester(), code);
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
    const RequestSender sender = SenderOf(m_sender);
    // A "/webpage" request of the sender's under that uuid is at work: it
    // keeps the answer. Another sender's uuid is not this request's.
    const bool takenOver = tray->IsExistConnectionCommand(uuid, sender);
    if (!tray->HoldWithoutSession(uuid, WideToUtf8(kAction), sender) || takenOver)
        return false;
    std::string answer;
    const bool found = BuildResumeListAnswer(params, m_sender, answer);
    if (found)
        m_reply = GetJsonResult(uuid, kAction, true, L"param", Utf8ToWide(answer));
    tray->RemoveCommand(uuid, sender);
    return found;
}

bool CTolvWebsocketModule::RemoveResumeListInfo(const WValue& params)
{
    return RemoveResumeListEntry(params, m_sender);
}
