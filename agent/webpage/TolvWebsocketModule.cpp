#include "agent/webpage/TolvWebsocketModule.h"

#include "agent/config/TolvagentConfig.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/webpage/PageReplies.h"
#include "agent/webpage/PageTrayActions.h"
#include "agent/webpage/WebsocketSession.h"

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
    Later,            // true: nothing now; false: the code, if any
    LaterElseFailure, // true: nothing now; false: success false
    OwnReply,         // the handler fills the reply itself
    Result,           // success = result
    ResultWithCode,   // success = result, the code on failure
    SuccessFirst,     // success whatever the result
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
    {L"openFileDialog", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.OpenFileDialog(r.params, r.session, r.code); }},
    {L"directoryDialog", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.DirectroyDialog(r.params, r.session, r.code); }},
    {L"downloadPathDialog", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.DownloadPathDialog(r.params, r.session); }},
    {L"addLocalFiles", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.AddLocalFiles(r.params, r.session, r.code); }},
    {L"getDownloadPath", true, false, AnswerKind::LaterElseFailure,
     [](Module& m, Request& r) { return m.GetDownloadPath(r.params, r.session); }},
    {L"showDropZone", true, false, AnswerKind::Later,
     [](Module& m, Request& r) { return m.ShowDropZone(r.params, r.session, r.code); }},
    {L"hideDropZone", true, false, AnswerKind::SuccessFirst,
     [](Module& m, Request& r) { return m.HideDropZone(r.params); }},
    {L"existDropZone", true, false, AnswerKind::OwnReply,
     [](Module& m, Request& r) { return m.ExistDropZone(r.params, r.session); }},
    {L"openFolder", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.OpenFolder(r.params); }},
    {L"existPath", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.ExistPath(r.params); }},
    {L"checkImageFile", false, false, AnswerKind::Result,
     [](Module& m, Request& r) { return m.CheckImageFile(r.params); }},
    {L"execute", true, true, AnswerKind::Result, [](Module& m, Request& r) { return m.Execute(r.params); }},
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
                                           std::int32_t peerPort)
    : m_origin(std::move(origin)), m_referer(std::move(referer)), m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort), m_userName(GetUserNameFromPort(peerPort))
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
    case AnswerKind::Later:
        if (!result && request.code != 0)
            m_reply = GetJsonResult(uuid, actionName, false, request.code);
        break;
    case AnswerKind::LaterElseFailure:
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

bool CTolvWebsocketModule::ExistDropZone(const WValue& params,
                                         const std::shared_ptr<CWebsocketBaseSession>& session)
{
    return ForwardExistDropZone(params, m_userName, SessionWaiter(session, L"existDropZone"));
}

bool CTolvWebsocketModule::OpenFolder(const WValue& params)
{
    return AskOpenFolder(params, m_userName);
}

bool CTolvWebsocketModule::ExistPath(const WValue& params)
{
    return CheckPathExists(params);
}

bool CTolvWebsocketModule::CheckImageFile(const WValue& params)
{
    return CheckImageFileAction(params);
}

bool CTolvWebsocketModule::Execute(const WValue& params)
{
    return SendExecuteFile(params, m_userName);
}
