// The tray manager's desktop, verify-key, transfer and ask-resume requests:
// each builds one compact JSON message ("action" first, the members in a
// fixed order) and reads the tray's reply by its rule.

#include "agent/traylink/TolvtrayManager.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <rapidjson/document.h>

namespace {

// One message under construction.
class TrayMessage {
public:
    explicit TrayMessage(const char* action) : m_document(rapidjson::kObjectType)
    {
        m_document.AddMember("action", rapidjson::StringRef(action), m_document.GetAllocator());
    }
    TrayMessage& Text(const char* name, const std::string& value)
    {
        m_document.AddMember(rapidjson::StringRef(name), rapidjson::Value(value, m_document.GetAllocator()),
                             m_document.GetAllocator());
        return *this;
    }
    TrayMessage& Text(const char* name, const std::wstring& value) { return Text(name, WideToUtf8(value)); }
    TrayMessage& Bool(const char* name, bool value)
    {
        m_document.AddMember(rapidjson::StringRef(name), value, m_document.GetAllocator());
        return *this;
    }
    TrayMessage& Int(const char* name, std::int32_t value)
    {
        m_document.AddMember(rapidjson::StringRef(name), value, m_document.GetAllocator());
        return *this;
    }
    TrayMessage& UInt64(const char* name, std::uint64_t value)
    {
        m_document.AddMember(rapidjson::StringRef(name), static_cast<uint64_t>(value),
                             m_document.GetAllocator());
        return *this;
    }
    std::string Finish() const { return WriteJson(m_document); }

private:
    rapidjson::Document m_document;
};

const char* const kAskResumeDialogAction = "openAskResumeDialog";

} // namespace

int CTolvtrayManager::RequestPort(const std::wstring& userName, bool runTray)
{
    if (runTray)
        RunTray(userName);
    return GetTolvtrayPort(userName, false);
}

bool CTolvtrayManager::ExchangeBeside(const std::wstring& userName, const std::string& command, bool runTray,
                                      std::string& reply)
{
    const int port = RequestPort(userName, runTray);
    return port != 0 && Channel()->SendCommand(port, command, reply);
}

bool CTolvtrayManager::SendExecuteFile(const std::wstring& userName, const std::wstring& filePath)
{
    return PostTrayCommand(userName, TrayMessage("executeFile").Text("filePath", filePath).Finish(), true);
}

bool CTolvtrayManager::SendOpenFolder(const std::wstring& userName, const std::wstring& folderPath)
{
    std::string reply;
    // A reply read before a failed close counts.
    ExchangeTrayCommand(userName, TrayMessage("openFolder").Text("folderPath", folderPath).Finish(), true,
                        reply);
    return reply == "true";
}

std::vector<std::wstring> CTolvtrayManager::SendGetProxyUrlList(const std::wstring& userName,
                                                                const std::wstring& url)
{
    std::string reply;
    ExchangeTrayCommand(userName, TrayMessage("getProxyUrlList").Text("url", url).Finish(), true, reply);
    std::vector<std::wstring> proxies;
    rapidjson::Document answer;
    if (reply.empty() || !ParseJson(answer, reply) || !answer.IsArray())
        return proxies;
    for (const rapidjson::Value& element : answer.GetArray()) {
        std::wstring text = JsonValueToWideString(element, L"");
        if (!text.empty())
            proxies.push_back(std::move(text));
    }
    return proxies;
}

bool CTolvtrayManager::SendShowDisconnectServer(const std::wstring& userName)
{
    std::string reply;
    return ExchangeTrayCommand(userName, TrayMessage("showDisconnectServer").Finish(), true, reply) &&
           reply == "true";
}

bool CTolvtrayManager::GetVerifyKey(const std::wstring& userName, const std::string& verifyKey)
{
    std::string reply;
    return ExchangeBeside(userName, TrayMessage("getVerifyKey").Text("verifyKey", verifyKey).Finish(), true,
                          reply) &&
           reply == "true";
}

bool CTolvtrayManager::TrayTransferStart(const std::wstring& userName, eTransferInfoType type,
                                         const std::string& transferId, const std::wstring& requestParams,
                                         const std::string& origin, const std::string& referer, bool retry,
                                         std::int32_t retryCount, bool execute)
{
    const std::string message = TrayMessage("transferStart")
                                    .Int("transferType", type)
                                    .Text("transferId", transferId)
                                    .Text("param", requestParams)
                                    .Bool("retryTransfer", retry)
                                    .Int("retryTransferCount", retryCount)
                                    .Text("origin", origin)
                                    .Text("referer", referer)
                                    .Bool("execute", execute)
                                    .Finish();
    std::string reply;
    ExchangeBeside(userName, message, true, reply);
    return reply == "true";
}

bool CTolvtrayManager::TrayTransferPause(const std::wstring& userName, eTransferInfoType type,
                                         const std::string& transferId)
{
    std::string reply;
    ExchangeBeside(
        userName,
        TrayMessage("transferPause").Int("transferType", type).Text("transferId", transferId).Finish(), false,
        reply);
    return reply == "true";
}

bool CTolvtrayManager::TrayTransferCancel(const std::wstring& userName, eTransferInfoType type,
                                          const std::string& transferId, bool terminateByCommand,
                                          bool stopRetry)
{
    const std::string message = TrayMessage("transferCancel")
                                    .Int("transferType", type)
                                    .Text("transferId", transferId)
                                    .Bool("terminateByCommand", terminateByCommand)
                                    .Bool("stopRetryTransfer", stopRetry)
                                    .Finish();
    std::string reply;
    ExchangeBeside(userName, message, false, reply);
    return reply == "true";
}

bool CTolvtrayManager::TrayTransferAllCancel(eTransferInfoType type)
{
    const std::string message = TrayMessage("transferAllCancel").Int("transferType", type).Finish();
    bool last = false;
    for (const auto& entry : GetTolvtrayPortList()) {
        if (entry.second != 0)
            last = Channel()->PostCommand(entry.second, entry.first, message);
    }
    return last;
}

bool CTolvtrayManager::StateRequest(const char* action, const std::wstring& userName,
                                    const std::string& transferId, bool runTray, eWebpageTransferState& state,
                                    std::string& stateText)
{
    std::string reply;
    if (!ExchangeBeside(userName, TrayMessage(action).Text("transferId", transferId).Finish(), runTray,
                        reply))
        return false;
    rapidjson::Document answer;
    if (!ParseJson(answer, reply) || !answer.IsObject())
        return false;
    state = static_cast<eWebpageTransferState>(JsonValueToInt(JsonMember(answer, "webpageTransferState"), 6));
    stateText = WideToUtf8(JsonValueToWideString(JsonMember(answer, "transferStateString"), L""));
    return true;
}

bool CTolvtrayManager::TrayUploadState(const std::wstring& userName, const std::string& transferId,
                                       eWebpageTransferState& state, std::string& stateText)
{
    return StateRequest("uploadState", userName, transferId, false, state, stateText);
}

bool CTolvtrayManager::TrayDownloadState(const std::wstring& userName, const std::string& transferId,
                                         eWebpageTransferState& state, std::string& stateText)
{
    return StateRequest("downloadState", userName, transferId, true, state, stateText);
}

bool CTolvtrayManager::AddMakeFilesInfo(const std::wstring& userName, const std::string& transferId,
                                        const std::wstring& fileInfo)
{
    std::string reply;
    ExchangeBeside(
        userName,
        TrayMessage("addMakeFilesInfo").Text("transferId", transferId).Text("fileInfo", fileInfo).Finish(),
        true, reply);
    return reply == "true";
}

bool CTolvtrayManager::AddDownloadFiles(const std::wstring& userName, const std::string& transferId,
                                        const std::wstring& files)
{
    std::string reply;
    ExchangeBeside(
        userName,
        TrayMessage("addDownloadFiles").Text("transferId", transferId).Text("param", files).Finish(), true,
        reply);
    return reply == "true";
}

bool CTolvtrayManager::SendOpenAskResumeDialog(const std::wstring& userName, const std::string& transferId,
                                               const std::wstring& filePath, const std::wstring& autoFileName,
                                               std::uint64_t fileSize, bool resumable,
                                               const std::wstring& language, const std::wstring& resource,
                                               std::optional<std::uint64_t> receivedBytes)
{
    const std::wstring uuid = CreateUUIDWideString();
    TrayMessage question(kAskResumeDialogAction);
    question.Text("uuid", uuid)
        .Text("transferId", transferId)
        .Text("filePath", filePath)
        .Text("autoFileName", autoFileName)
        .UInt64("fileSize", fileSize)
        .Bool("isResumeDownload", resumable)
        .Text("language", language)
        .Text("resource", resource);
    if (receivedBytes)
        question.UInt64("receivedBytes", *receivedBytes);
    const std::string message = question.Finish();
    TrayPageWaiter nobody;
    nobody.action = kAskResumeDialogAction;
    return SendPageCommand(userName, nobody, uuid, message, true);
}

void CTolvtrayManager::SetAskResumeSink(AskResumeSink sink)
{
    std::lock_guard<std::mutex> lock(m_askResumeMutex);
    m_askResumeSink = std::move(sink);
}

void CTolvtrayManager::HandAskResumeAnswer(const std::string& answer)
{
    // "<transfer id>#<answer>"; the answer keeps any further "#".
    const std::string::size_type mark = answer.find('#');
    const std::string transferId = mark == std::string::npos ? answer : answer.substr(0, mark);
    const std::string choice = mark == std::string::npos ? answer : answer.substr(mark + 1);
    HandAskResumeAnswer(transferId, Utf8ToWide(choice));
}

void CTolvtrayManager::HandAskResumeAnswer(const std::string& transferId, const std::wstring& answer)
{
    AskResumeSink sink;
    {
        std::lock_guard<std::mutex> lock(m_askResumeMutex);
        sink = m_askResumeSink;
    }
    if (sink)
        sink(transferId, answer);
    else
        CActivateTransferManagerThread::Instance()->SetAskResumeResult(transferId, answer);
}
