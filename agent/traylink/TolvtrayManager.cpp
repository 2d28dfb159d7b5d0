#include "agent/traylink/TolvtrayManager.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/httpkit/PageReplies.h"
#include "agent/traylink/WebsocketSession.h"
#include "engine/config/TolvagentConfig.h"

#include "common/constants/ConfigNames.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/PeerSocketOwner.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <rapidjson/document.h>

#include <vector>

namespace {

// What a held "/webpage" request gets when it will get no tray answer.
const char* const kNoAnswerBody = "{\"value\":false}";

// A decimal 32-bit number with an optional sign; 0 otherwise.
int PortFromText(const std::wstring& text)
{
    std::wstring::size_type i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    if (i == text.size())
        return 0;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return 0;
        value = value * 10 + (text[i] - L'0');
        if (value > 2147483648LL)
            return 0;
    }
    value = negative ? -value : value;
    return value > 2147483647LL ? 0 : static_cast<int>(value);
}

std::string TrayCommandText(const char* action, const std::string* id,
                            std::optional<uid_t> forUser = std::nullopt)
{
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", rapidjson::StringRef(action), allocator);
    if (id != nullptr)
        command.AddMember("id", rapidjson::Value(*id, allocator), allocator);
    if (forUser)
        command.AddMember("uid", static_cast<std::uint64_t>(*forUser), allocator);
    return WriteJson(command);
}

} // namespace

CTolvtrayManager::CTolvtrayManager() : m_channel("tray channel") {}

void CTolvtrayManager::EndWaits()
{
    std::shared_ptr<CTolvtrayManager> manager = CurrentInstance();
    if (!manager)
        return;
    std::lock_guard<std::mutex> lock(manager->m_waitMutex);
    manager->m_waitsEnded = true;
    manager->m_waitCondition.notify_all();
}

bool CTolvtrayManager::WaitsEnded()
{
    std::shared_ptr<CTolvtrayManager> manager = CurrentInstance();
    if (!manager)
        return false;
    std::lock_guard<std::mutex> lock(manager->m_waitMutex);
    return manager->m_waitsEnded;
}

void CTolvtrayManager::FreeInstance()
{
    std::shared_ptr<CTolvtrayManager> manager = CurrentInstance();
    if (manager) {
        for (const auto& entry : manager->GetTolvtrayPortList()) {
            if (entry.second != 0)
                manager->SendTerminate(entry.first, entry.second);
        }
    }
    CSingleton<CTolvtrayManager>::FreeInstance();
}

bool CTolvtrayManager::SendTerminate(const std::wstring& userName, int port)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    if (port == 0)
        return false;
    const std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel)
        return false;
    std::string reply;
    channel->SendFinalUserCommand(userName, port, TrayCommandText("terminate", nullptr), reply);
    return reply == "true";
}

std::map<std::wstring, int> CTolvtrayManager::GetTolvtrayPortList()
{
    std::shared_lock<std::shared_mutex> lock(m_portMutex);
    return m_ports;
}

void CTolvtrayManager::SetTrayChannel(std::shared_ptr<CTrayChannel> channel)
{
    m_channel.Install(std::move(channel));
}

std::shared_ptr<CTrayChannel> CTolvtrayManager::Channel()
{
    return m_channel.Get();
}

bool CTolvtrayManager::IsExistProcess(const std::wstring& userName)
{
    const std::shared_ptr<CTrayChannel> channel = Channel();
    return channel && channel->IsTrayRunning(userName);
}

std::wstring CTolvtrayManager::GetTolvtrayPath()
{
    return AppendPath(CTolvagentConfig::Instance()->GetTolvagentPath(), std::wstring(TOLVTRAY_PROCESS_NAME));
}

int CTolvtrayManager::KnownPort(const std::wstring& userName)
{
    std::shared_lock<std::shared_mutex> lock(m_portMutex);
    auto found = m_ports.find(userName);
    return found == m_ports.end() ? 0 : found->second;
}

bool CTolvtrayManager::TrayRunsFor(const std::wstring& userName, uid_t uid)
{
    int port = KnownPort(userName);
    if (port == 0) {
        const std::shared_ptr<CTrayChannel> channel = Channel();
        port = channel ? channel->FindRunningTrayPort(userName) : 0;
    }
    if (port <= 0 || port > 65535)
        return false;
    const std::optional<uid_t> owner = ListeningSocketOwner(static_cast<std::uint16_t>(port));
    return owner && *owner == uid;
}

bool CTolvtrayManager::ServesSender(const std::optional<LocalUser>& sender, const std::wstring& userName)
{
    if (sender)
        return ServesUser(sender->uid, userName);
    LogErrorLine("tray request refused: its sender is not known");
    return false;
}

bool CTolvtrayManager::ServesUser(uid_t uid, const std::wstring& userName)
{
    LocalUser user;
    user.uid = uid;
    if (user.ActsAsProcess() || (IsExistProcess(userName) && TrayRunsFor(userName, uid)))
        return true;
    LogErrorLine("tray request refused: no tray runs for user " + std::to_string(uid));
    return false;
}

int CTolvtrayManager::GetTolvtrayPort(const std::wstring& userName, bool knownOnly)
{
    const int known = KnownPort(userName);
    if (known != 0 || knownOnly)
        return known;
    // Serialised with RunTray, so that two callers that find no tray start
    // one: the second finds the first one's process.
    std::lock_guard<std::mutex> runLock(m_runTrayMutex);
    std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel)
        return 0;
    if (channel->IsTrayRunning(userName)) {
        const int running = channel->FindRunningTrayPort(userName);
        std::unique_lock<std::shared_mutex> lock(m_portMutex);
        m_ports[userName] = running;
        return running;
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_portMutex);
        m_ports.erase(userName);
    }
    if (channel->LaunchTray(userName))
        WaitForLaunchedTray(*channel, userName);
    return KnownPort(userName);
}

void CTolvtrayManager::WaitForPort(const std::wstring& userName, std::chrono::seconds bound)
{
    std::unique_lock<std::mutex> waitLock(m_waitMutex);
    m_waitCondition.wait_for(waitLock, bound, [&] { return m_waitsEnded || KnownPort(userName) != 0; });
}

void CTolvtrayManager::WaitForLaunchedTray(CTrayChannel& channel, const std::wstring& userName)
{
    // A tray that ends before it announces its port (no display, a broken
    // program) ends the wait at once: the page gets its answer promptly.
    const auto bound = std::chrono::steady_clock::now() + TRAY_PORT_WAIT;
    std::unique_lock<std::mutex> waitLock(m_waitMutex);
    bool ended = false;
    while (!m_waitsEnded && KnownPort(userName) == 0 && std::chrono::steady_clock::now() < bound) {
        m_waitCondition.wait_for(waitLock, TRAY_END_CHECK);
        if (KnownPort(userName) != 0)
            break;
        waitLock.unlock();
        ended = channel.LaunchedTrayEnded(userName);
        waitLock.lock();
        if (ended)
            break;
    }
    waitLock.unlock();
    const bool announced = KnownPort(userName) != 0;
    if (announced || ended)
        channel.LaunchSettled(userName, announced);
}

void CTolvtrayManager::SetTolvtrayPort(const std::wstring& userName, const std::wstring& port)
{
    std::unique_lock<std::shared_mutex> lock(m_portMutex);
    m_ports[userName] = PortFromText(port);
}

void CTolvtrayManager::NotifyRunTrayCondition()
{
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_waitCondition.notify_all();
}

bool CTolvtrayManager::Remember(const std::wstring& uuid, PendingRequest& request)
{
    PendingRequest replaced;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        const auto found = m_pending.find(uuid);
        if (found != m_pending.end() && found->second.sender != request.sender)
            return false;
        PendingRequest& entry = m_pending[uuid];
        replaced = std::move(entry);
        entry = std::move(request);
    }
    if (replaced.held)
        replaced.held->Answer(BuildPForm(true, kNoAnswerBody));
    return true;
}

bool CTolvtrayManager::TakePending(const std::wstring& uuid, PendingRequest& taken, const RequestSender* only)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto found = m_pending.find(uuid);
    if (found == m_pending.end() || (only != nullptr && found->second.sender != *only))
        return false;
    taken = std::move(found->second);
    m_pending.erase(found);
    return true;
}

void CTolvtrayManager::RememberPendingRequest(const std::wstring& uuid, PendingReply reply)
{
    PendingRequest request;
    request.reply = std::move(reply);
    Remember(uuid, request);
}

void CTolvtrayManager::ForgetPendingRequest(const std::wstring& uuid)
{
    PendingRequest taken;
    if (TakePending(uuid, taken) && taken.held)
        taken.held->Answer(BuildPForm(true, kNoAnswerBody));
}

void CTolvtrayManager::RemoveCommand(const std::wstring& uuid, const RequestSender& sender)
{
    PendingRequest taken;
    if (TakePending(uuid, taken, &sender) && taken.held)
        taken.held->Answer(BuildPForm(true, kNoAnswerBody));
}

std::shared_ptr<CHeldRequest> CTolvtrayManager::HoldRequest(const std::wstring& uuid,
                                                            mg_connection* connection)
{
    // The entry goes when the page's request ends first, so that an answer
    // never reaches another client on that connection.
    auto heldRef = std::make_shared<std::weak_ptr<CHeldRequest>>();
    std::shared_ptr<CHeldRequest> held = connection->Hold(
        [uuid, heldRef] {
            std::shared_ptr<CTolvtrayManager> manager = CurrentInstance();
            if (manager)
                manager->DropEndedHold(uuid, heldRef->lock());
        },
        PAGE_REQUEST_HOLD);
    *heldRef = held;
    return held;
}

bool CTolvtrayManager::HoldConnection(const std::wstring& uuid, mg_connection* connection,
                                      const RequestSender& sender)
{
    PendingRequest request;
    request.sender = sender;
    request.held = HoldRequest(uuid, connection);
    if (!request.held)
        return false;
    const std::shared_ptr<CHeldRequest> held = request.held;
    if (Remember(uuid, request))
        return true;
    // Another sender's: the route answers this request itself.
    held->Release();
    return false;
}

bool CTolvtrayManager::HoldWithoutSession(const std::wstring& uuid, const std::string& action,
                                          const RequestSender& sender)
{
    PendingRequest request;
    request.action = action;
    request.sender = sender;
    return Remember(uuid, request);
}

bool CTolvtrayManager::IsExistConnectionCommand(const std::wstring& uuid)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto found = m_pending.find(uuid);
    return found != m_pending.end() && found->second.held;
}

bool CTolvtrayManager::IsExistConnectionCommand(const std::wstring& uuid, const RequestSender& sender)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto found = m_pending.find(uuid);
    return found != m_pending.end() && found->second.held && found->second.sender == sender;
}

bool CTolvtrayManager::HeldForAnotherSender(const std::wstring& userName, const std::wstring& uuid,
                                            const RequestSender& sender)
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        auto found = m_pending.find(uuid);
        if (found != m_pending.end() && found->second.sender != sender)
            return true;
    }
    const std::shared_ptr<CTrayChannel> channel = Channel();
    return channel && channel->WaitsForAnotherSender(userName, uuid, sender);
}

bool CTolvtrayManager::IsExistCommand(const std::wstring& uuid)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pending.count(uuid) != 0;
}

bool CTolvtrayManager::IsExistTrayCommand(const std::wstring& userName, const std::wstring& uuid)
{
    const std::shared_ptr<CTrayChannel> channel = Channel();
    return channel && channel->ExistPageRequest(userName, uuid);
}

void CTolvtrayManager::ResponseCommand(const std::wstring& uuid, const std::string& result)
{
    PendingRequest taken;
    if (TakePending(uuid, taken))
        Deliver(uuid, taken, result);
}

void CTolvtrayManager::ResponseCommand(const std::wstring& uuid, const std::string& result,
                                       const RequestSender& sender)
{
    PendingRequest taken;
    if (TakePending(uuid, taken, &sender))
        Deliver(uuid, taken, result);
}

void CTolvtrayManager::Deliver(const std::wstring& uuid, PendingRequest& taken, const std::string& result)
{
    // Written outside the lock: the writer may wait for the connection.
    if (taken.held)
        taken.held->Answer(BuildPForm(true, result));
    else if (taken.session)
        taken.session->Write(PageTrayAnswer(WideToUtf8(uuid), taken.action, result));
    else if (taken.reply)
        taken.reply(result);
    else if (taken.action == "openAskResumeDialog")
        HandAskResumeAnswer(result);
}

void CTolvtrayManager::OnTrayMessage(const std::string& message)
{
    // The uuid before the first "#", the payload after it; a text without
    // "#" is both (such a text, like a bare immediate reply, is normally
    // registered nowhere and dropped).
    const std::string::size_type mark = message.find('#');
    if (mark == std::string::npos)
        ResponseCommand(Utf8ToWide(message), message);
    else
        ResponseCommand(Utf8ToWide(message.substr(0, mark)), message.substr(mark + 1));
}

void CTolvtrayManager::RunTray(const std::wstring& userName)
{
    std::lock_guard<std::mutex> runLock(m_runTrayMutex);
    std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel)
        return;
    if (!channel->IsTrayRunning(userName)) {
        {
            std::unique_lock<std::shared_mutex> lock(m_portMutex);
            m_ports.erase(userName);
        }
        if (channel->LaunchTray(userName))
            WaitForLaunchedTray(*channel, userName);
        return;
    }
    if (KnownPort(userName) != 0)
        return;
    // A running tray whose port was not announced: its port file, read
    // again a second later when the tray has not written it yet.
    SetTolvtrayPort(userName, std::to_wstring(channel->FindRunningTrayPort(userName)));
    if (KnownPort(userName) != 0)
        return;
    WaitForPort(userName, std::chrono::seconds(1));
    if (KnownPort(userName) == 0)
        SetTolvtrayPort(userName, std::to_wstring(channel->FindRunningTrayPort(userName)));
}

bool CTolvtrayManager::SendPageCommand(const std::wstring& userName, const TrayPageWaiter& waiter,
                                       const std::wstring& uuid, const std::string& command, bool startTray)
{
    std::unique_lock<std::mutex> lock(m_commandMutex, std::defer_lock);
    if (startTray)
        lock.lock();
    const int port = RequestPort(userName, startTray);
    if (port == 0)
        return false;
    std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel)
        return false;
    // The tray link registers the waiter on the connection the command goes
    // out on; that connection answers it or, when it ends, fails it.
    if (channel->KeepsWaiters())
        return channel->PostPageCommand(port, userName, uuid, waiter, command);
    return PostWithPendingRequest(*channel, port, userName, waiter, uuid, command);
}

bool CTolvtrayManager::PostWithPendingRequest(CTrayChannel& channel, int port, const std::wstring& userName,
                                              const TrayPageWaiter& waiter, const std::wstring& uuid,
                                              const std::string& command)
{
    PendingRequest request;
    request.action = waiter.action;
    request.sender = waiter.sender;
    if (waiter.session) {
        request.session = waiter.session;
    } else if (waiter.connection != nullptr) {
        request.held = HoldRequest(uuid, waiter.connection);
        if (!request.held)
            return false;
    }
    std::shared_ptr<CWebsocketBaseSession> session = request.session;
    std::shared_ptr<CHeldRequest> held = request.held;
    // Registered before it is sent, so that an answer coming back at once
    // finds its page; never under another sender's uuid.
    if (!Remember(uuid, request)) {
        if (held)
            held->Release();
        return false;
    }
    if (channel.PostCommand(port, userName, command)) {
        if (session) {
            std::weak_ptr<CWebsocketBaseSession> weakSession = session;
            session->AddEndListener([uuid, weakSession] {
                std::shared_ptr<CTolvtrayManager> manager = CurrentInstance();
                if (manager)
                    manager->DropEndedSession(uuid, weakSession);
            });
        }
        return true;
    }
    // Not sent: the page gets the refusal of its action instead.
    PendingRequest taken;
    {
        std::lock_guard<std::mutex> pendingLock(m_pendingMutex);
        auto found = m_pending.find(uuid);
        if (found != m_pending.end() && found->second.session == session && found->second.held == held) {
            taken = std::move(found->second);
            m_pending.erase(found);
        }
    }
    if (held)
        held->Release();
    return false;
}

bool CTolvtrayManager::SendHideDropZone(const std::wstring& userName, const std::wstring& uuid,
                                        const RequestSender& sender)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    // Another sender's drop zone is not this request's to take away.
    if (HeldForAnotherSender(userName, uuid, sender))
        return false;
    const int port = GetTolvtrayPort(userName, false);
    if (port == 0)
        return false;
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", "hideDropZone", allocator);
    command.AddMember("uuid", rapidjson::Value(WideToUtf8(uuid), allocator), allocator);
    std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel)
        return false;
    const bool sent = channel->PostCommand(port, userName, WriteJson(command));
    // The drop zone's request of a page session gets no late answer after
    // this; a held "/webpage" request keeps waiting for its answer.
    if (channel->KeepsWaiters()) {
        channel->RemovePageCommand(userName, uuid, sender);
    } else {
        PendingRequest dropped; // released outside the lock
        std::lock_guard<std::mutex> pendingLock(m_pendingMutex);
        auto found = m_pending.find(uuid);
        if (found != m_pending.end() && found->second.session && found->second.sender == sender) {
            dropped = std::move(found->second);
            m_pending.erase(found);
        }
    }
    return sent;
}

void CTolvtrayManager::DropEndedHold(const std::wstring& uuid, const std::shared_ptr<CHeldRequest>& held)
{
    if (!held)
        return;
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto found = m_pending.find(uuid);
    if (found != m_pending.end() && found->second.held == held)
        m_pending.erase(found);
}

void CTolvtrayManager::DropEndedSession(const std::wstring& uuid,
                                        const std::weak_ptr<CWebsocketBaseSession>& session)
{
    PendingRequest taken; // released outside the lock
    const std::shared_ptr<CWebsocketBaseSession> ended = session.lock();
    // An expired pointer cannot be an entry's: entries keep their session.
    if (!ended)
        return;
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    auto found = m_pending.find(uuid);
    if (found != m_pending.end() && found->second.session == ended) {
        taken = std::move(found->second);
        m_pending.erase(found);
    }
}

std::wstring CTolvtrayManager::SendGetTempDirectoryPath(const std::wstring& userName)
{
    // The cache is read and written under the request lock; the tray is
    // made to run (a stopped one started) before the cache is looked at.
    std::lock_guard<std::mutex> lock(m_commandMutex);
    RunTray(userName);
    if (!m_tempDirectory.empty())
        return m_tempDirectory;
    const int port = GetTolvtrayPort(userName, false);
    if (port == 0)
        return m_tempDirectory;
    const std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel)
        return m_tempDirectory;
    std::string reply;
    // A reply read before a failed close counts.
    channel->SendCommand(port, TrayCommandText("getTempDirectoryPath", nullptr), reply);
    if (!reply.empty())
        m_tempDirectory = Utf8ToWide(reply);
    return m_tempDirectory;
}

bool CTolvtrayManager::SendExistDropZone(const std::wstring& userName, const std::wstring& uuid,
                                         const RequestSender& sender)
{
    if (HeldForAnotherSender(userName, uuid, sender))
        return false;
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", "existDropZone", allocator);
    command.AddMember("uuid", rapidjson::Value(WideToUtf8(uuid), allocator), allocator);
    std::string reply;
    ExchangeTrayCommand(userName, WriteJson(command), false, reply);
    return reply == "true";
}

bool CTolvtrayManager::PostTrayCommand(const std::wstring& userName, const std::string& command,
                                       bool startTray)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    const int port = RequestPort(userName, startTray);
    if (port == 0)
        return false;
    const std::shared_ptr<CTrayChannel> channel = Channel();
    return channel && channel->PostCommand(port, userName, command);
}

bool CTolvtrayManager::ExchangeTrayCommand(const std::wstring& userName, const std::string& command,
                                           bool startTray, std::string& reply)
{
    std::unique_lock<std::mutex> lock(m_commandMutex, std::defer_lock);
    if (startTray)
        lock.lock();
    const int port = RequestPort(userName, startTray);
    if (port == 0)
        return false;
    const std::shared_ptr<CTrayChannel> channel = Channel();
    return channel && channel->SendCommand(port, command, reply);
}

namespace {

// The answer of a tray exchange as a JSON object; false when it is none.
bool TrayAnswerObject(const std::string& reply, rapidjson::Document& answer)
{
    return ParseJson(answer, reply) && answer.IsObject();
}

} // namespace

bool CTolvtrayManager::SendShowNumberFrame(const std::wstring& userName, const std::wstring& url,
                                           const std::string& uniqueCode, bool show)
{
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", "showNumberFrame", allocator);
    command.AddMember("url", rapidjson::Value(WideToUtf8(url), allocator), allocator);
    command.AddMember("uniqueCode", rapidjson::Value(uniqueCode, allocator), allocator);
    command.AddMember("isShow", rapidjson::StringRef(show ? "true" : "false"), allocator);
    std::string reply;
    return ExchangeTrayCommand(userName, WriteJson(command), true, reply) && reply == "true";
}

bool CTolvtrayManager::SendShowRegistered(const std::wstring& userName, const std::wstring& url)
{
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", "showRegistered", allocator);
    command.AddMember("url", rapidjson::Value(WideToUtf8(url), allocator), allocator);
    command.AddMember("isShow", true, allocator);
    std::string reply;
    return ExchangeTrayCommand(userName, WriteJson(command), true, reply) && reply == "true";
}

bool CTolvtrayManager::SendExistPath(const std::wstring& userName, const std::wstring& path, bool isOrigin,
                                     std::uint64_t& freeSpace, std::wstring& error,
                                     const std::wstring& userId, const std::wstring& password)
{
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", "existFile", allocator);
    command.AddMember("filePath", rapidjson::Value(WideToUtf8(path), allocator), allocator);
    command.AddMember("userId", rapidjson::Value(WideToUtf8(userId), allocator), allocator);
    command.AddMember("password", rapidjson::Value(WideToUtf8(password), allocator), allocator);
    command.AddMember("isOrigin", isOrigin, allocator);
    freeSpace = 0;
    std::string reply;
    if (!ExchangeTrayCommand(userName, WriteJson(command), true, reply))
        return false;
    rapidjson::Document answer;
    if (!TrayAnswerObject(reply, answer))
        return false;
    if (JsonValueToBool(JsonMember(answer, "value"), false)) {
        freeSpace = JsonValueToUIntmax_t(JsonMember(answer, "freeDiskSpace"), 0);
        return true;
    }
    error = JsonValueToWideString(JsonMember(answer, "errorMessage"), L"");
    return false;
}

bool CTolvtrayManager::RemoveRealTimeSchedule(const std::wstring& userName, const std::string& scheduleId)
{
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    command.AddMember("action", "removeRealTimeSchedule", allocator);
    command.AddMember("scheduleId", rapidjson::Value(scheduleId, allocator), allocator);
    std::string reply;
    // Beside the request lock: a management command waits for it alone.
    if (!ExchangeBeside(userName, WriteJson(command), true, reply))
        return false;
    rapidjson::Document answer;
    return TrayAnswerObject(reply, answer) && JsonValueToBool(JsonMember(answer, "value"), false);
}

std::wstring CTolvtrayManager::SendGetVersion(const std::wstring& userName, std::wstring& error)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    const int port = RequestPort(userName, true);
    if (port == 0)
        return std::wstring();
    std::string reply;
    if (const std::shared_ptr<CTrayChannel> channel = Channel())
        channel->SendCommand(port, TrayCommandText("version", nullptr), reply);
    rapidjson::Document document;
    std::wstring version;
    if (ParseJson(document, reply) && document.IsObject())
        version = JsonValueToWideString(JsonMember(document, "value"), L"");
    if (version.empty())
        error = L"info parsing failed";
    return version;
}

bool CTolvtrayManager::SendImage(const std::wstring& userName, mg_connection* connection,
                                 const std::string& id, const std::string& mimeType,
                                 std::optional<uid_t> forUser)
{
    return SendPicture("sendImage", userName, connection, id, mimeType, forUser);
}

bool CTolvtrayManager::SendPreview(const std::wstring& userName, mg_connection* connection,
                                   const std::string& id, const std::string& mimeType,
                                   std::optional<uid_t> forUser)
{
    return SendPicture("sendPreview", userName, connection, id, mimeType, forUser);
}

bool CTolvtrayManager::SendPicture(const char* action, const std::wstring& userName,
                                   mg_connection* connection, const std::string& id,
                                   const std::string& mimeType, std::optional<uid_t> forUser)
{
    std::lock_guard<std::mutex> lock(m_commandMutex);
    // A tray is started only for the process's own requests: another user's
    // request has found that user's tray running already.
    const int port = RequestPort(userName, !forUser);
    if (port == 0) {
        // No tray to ask: the request gets its one failure answer here.
        WriteGFailure(connection);
        return false;
    }
    std::string picture;
    const std::shared_ptr<CTrayChannel> channel = Channel();
    if (!channel || !channel->SendBytesCommand(port, TrayCommandText(action, &id, forUser), picture)) {
        WriteGFailure(connection);
        return false;
    }
    WriteGHead(connection, mimeType, picture.size());
    mg_write(connection, picture.data(), picture.size());
    return true;
}
