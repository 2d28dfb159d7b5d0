#include "agent/cloud/WebsocketSailsClient.h"
#include "common/thread/ThreadName.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/localserver/MongooseServer.h"
#include "engine/config/TolvagentConfig.h"

#include "common/crypto/Encryption.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <rapidjson/document.h>

namespace {

void LogCloudError(const std::string& text)
{
    LogErrorLine("cloud client: " + text);
}

InstallSlot<CCloudTray>& TraySlot()
{
    static InstallSlot<CCloudTray> slot("cloud client's tray frames");
    return slot;
}

InstallSlot<CCloudCommandRunner>& CommandSlot()
{
    static InstallSlot<CCloudCommandRunner> slot("cloud client's command runner");
    return slot;
}

std::mutex g_answerWaitMutex;
std::chrono::milliseconds g_answerWait = CWebsocketSailsClient::ANSWER_WAIT;

std::chrono::milliseconds AnswerWait()
{
    std::lock_guard<std::mutex> lock(g_answerWaitMutex);
    return g_answerWait;
}

} // namespace

std::atomic<bool> CWebsocketSailsClient::s_finalize{false};

void CWebsocketSailsClient::SetAnswerWait(std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> lock(g_answerWaitMutex);
    g_answerWait = wait;
}

void CWebsocketSailsClient::EndExpiredWaits(const std::shared_ptr<WaitingRegistry>& registry)
{
    std::unique_lock<std::mutex> lock(registry->mutex);
    while (!registry->stopped) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Waiting> expired;
        auto earliest = std::chrono::steady_clock::time_point::max();
        for (auto it = registry->entries.begin(); it != registry->entries.end();) {
            if (it->second.deadline <= now) {
                expired.push_back(it->second);
                it = registry->entries.erase(it);
            } else {
                earliest = std::min(earliest, it->second.deadline);
                ++it;
            }
        }
        if (!expired.empty()) {
            // Answered outside the lock: the kit's end-of-hold call takes it.
            lock.unlock();
            for (Waiting& waiting : expired)
                waiting.request->Answer(BuildPForm(false, std::string()));
            lock.lock();
            continue;
        }
        if (earliest == std::chrono::steady_clock::time_point::max())
            registry->changed.wait(lock);
        else
            registry->changed.wait_until(lock, earliest);
    }
}

CWebsocketSailsClient::CWebsocketSailsClient()
{
    CCloudConnection::Hooks hooks;
    hooks.localPort = [](bool ssl) {
        std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
        return ssl ? server->GetSslPort() : server->GetPort();
    };
    // The connection is stopped first in the destructor: its threads never
    // see the client go.
    hooks.answer = [this](const std::string& uuid, const std::string& value) { AnswerRequest(uuid, value); };
    hooks.unanswered = [this](const std::vector<std::string>& uuids) { FailRequests(uuids); };
    m_connection =
        std::make_shared<CCloudConnection>(std::move(hooks), TraySlot().Get(), CommandSlot().Get());
    m_connection->SetFinalize(s_finalize);
    m_session = m_connection;
    try {
        m_waitEnder = std::thread([waiting = m_waiting] {
            NameThisThread("cloud-waits");
            EndExpiredWaits(waiting);
        });
    } catch (const std::exception& error) {
        // The kit's own bound still ends the waits, without an answer.
        LogCloudError(std::string("no thread to end the page waits: ") + error.what());
    }
}

CWebsocketSailsClient::~CWebsocketSailsClient()
{
    m_connection->Terminate();
    {
        std::lock_guard<std::mutex> lock(m_waiting->mutex);
        m_waiting->stopped = true;
    }
    m_waiting->changed.notify_all();
    if (m_waitEnder.joinable())
        m_waitEnder.join();
    std::map<std::string, Waiting> waiting;
    {
        std::lock_guard<std::mutex> lock(m_waiting->mutex);
        waiting.swap(m_waiting->entries);
    }
    // Requests still waiting will get no answer from the service any more.
    for (auto& entry : waiting)
        entry.second.request->Answer(BuildPForm(false, std::string()));
}

void CWebsocketSailsClient::FreeInstance(bool finalize)
{
    s_finalize = finalize;
    if (std::shared_ptr<CWebsocketSailsClient> client = CurrentInstance()) {
        client->m_connection->SetFinalize(finalize);
        client->m_connection->Terminate();
    }
}

void CWebsocketSailsClient::SetCloudSession(std::shared_ptr<CCloudSession> session)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_session = session ? std::move(session) : m_connection;
}

void CWebsocketSailsClient::InstallParts(std::shared_ptr<CCloudTray> tray,
                                         std::shared_ptr<CCloudCommandRunner> commands)
{
    TraySlot().Install(tray);
    CommandSlot().Install(commands);
    if (std::shared_ptr<CWebsocketSailsClient> client = CurrentInstance()) {
        client->SetTray(std::move(tray));
        client->SetCommandRunner(std::move(commands));
    }
}

void CWebsocketSailsClient::SetTray(std::shared_ptr<CCloudTray> tray)
{
    m_connection->SetTray(std::move(tray));
}

void CWebsocketSailsClient::SetCommandRunner(std::shared_ptr<CCloudCommandRunner> commands)
{
    m_connection->SetCommandRunner(std::move(commands));
}

bool CWebsocketSailsClient::Run()
{
    return m_connection->Run();
}

bool CWebsocketSailsClient::SendFirstCommand()
{
    return m_connection->SendFirstCommand();
}

void CWebsocketSailsClient::RunSendTaskbarFrameThread(int frameType)
{
    m_connection->RunSendTaskbarFrameThread(static_cast<eTaskBarFrameType>(frameType));
}

bool CWebsocketSailsClient::Write(const std::string& eventJson)
{
    return Session()->Write(eventJson);
}

bool CWebsocketSailsClient::Write(const std::wstring& eventJson)
{
    return Write(WideToUtf8(eventJson));
}

CryptoPP::RSAFunction CWebsocketSailsClient::GetServerKey()
{
    CryptoPP::RSAFunction key;
    if (!Session()->GetServerKey(key))
        return CryptoPP::RSAFunction();
    return key;
}

void CWebsocketSailsClient::RemoveCommand(const std::string& uuid)
{
    m_connection->RemoveCommand(uuid);
}

void CWebsocketSailsClient::RemoveTrayCommand()
{
    m_connection->RemoveTrayCommand();
}

void CWebsocketSailsClient::FailRequests(const std::vector<std::string>& requestIds)
{
    std::vector<Waiting> failed;
    {
        std::lock_guard<std::mutex> lock(m_waiting->mutex);
        for (const std::string& requestId : requestIds) {
            auto found = m_waiting->entries.find(requestId);
            if (found != m_waiting->entries.end()) {
                failed.push_back(found->second);
                m_waiting->entries.erase(found);
            }
        }
    }
    for (Waiting& waiting : failed)
        waiting.request->Answer(BuildPForm(false, std::string()));
}

std::shared_ptr<CCloudSession> CWebsocketSailsClient::Session()
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session;
}

std::string CWebsocketSailsClient::GetPublicKeyString()
{
    return Session()->GetPublicKeyString();
}

std::wstring CWebsocketSailsClient::DecryptText(const std::string& base64Text)
{
    return Session()->DecryptText(base64Text);
}

bool CWebsocketSailsClient::SendAndHold(const std::string& event, mg_connection* connection,
                                        std::map<std::string, std::string> data,
                                        const std::string& pagePublicKey)
{
    std::string requestId;
    try {
        requestId = CreateUUIDString();
    } catch (const std::exception& error) {
        LogCloudError(std::string("no request id for ") + event + ": " + error.what());
        return false;
    }
    std::shared_ptr<CHeldRequest> held;
    if (connection != nullptr) {
        // The kit's bound lies beyond ours: at ours the page still gets its
        // failure answer.
        const std::chrono::milliseconds wait = AnswerWait();
        const auto holdLimit =
            std::chrono::duration_cast<std::chrono::seconds>(wait) + std::chrono::seconds(30);
        std::weak_ptr<WaitingRegistry> registry = m_waiting;
        held = connection->Hold(
            [registry, requestId] {
                if (std::shared_ptr<WaitingRegistry> alive = registry.lock()) {
                    std::lock_guard<std::mutex> lock(alive->mutex);
                    alive->entries.erase(requestId);
                }
            },
            holdLimit);
        if (!held)
            return false;
        // Remembered before the event goes out: the answer may come at once.
        {
            std::lock_guard<std::mutex> lock(m_waiting->mutex);
            m_waiting->entries[requestId] =
                Waiting{held, pagePublicKey, std::chrono::steady_clock::now() + wait};
        }
        m_waiting->changed.notify_all();
    }
    if (Session()->SendEvent(event, requestId, data))
        return true;
    if (held) {
        {
            std::lock_guard<std::mutex> lock(m_waiting->mutex);
            m_waiting->entries.erase(requestId);
        }
        held->Release();
    }
    return false;
}

bool CWebsocketSailsClient::SendRegister(mg_connection*, const std::string& id, const std::string& password,
                                         const std::string& uniqueCode)
{
    // The local request is answered at once with whether the event went out
    // (one answer per request); the service's reply is the session's.
    return SendAndHold("register", nullptr, {{"id", id}, {"password", password}, {"uniqueCode", uniqueCode}});
}

bool CWebsocketSailsClient::SendCheckDevice(mg_connection* connection, const std::string& user,
                                            const std::string& password)
{
    return SendAndHold("check_device", connection, {{"user", user}, {"password", password}});
}

bool CWebsocketSailsClient::SendGetDevices(mg_connection* connection)
{
    return SendAndHold("get_devices", connection, {});
}

bool CWebsocketSailsClient::SendGetUploadUrl(mg_connection* connection, const std::string& group,
                                             const std::string& name)
{
    return SendAndHold("get_uploadurl", connection, {{"group", group}, {"name", name}});
}

bool CWebsocketSailsClient::SendGetObjectStorage(mg_connection* connection, const std::string& group,
                                                 const std::string& name, const std::string& pagePublicKey)
{
    return SendAndHold("get_objectstorage", connection, {{"group", group}, {"name", name}}, pagePublicKey);
}

bool CWebsocketSailsClient::SendDisconnect(mg_connection* connection, bool& writeReply)
{
    if (CTolvagentConfig::Instance()->GetUniqueId().empty()) {
        writeReply = true;
        return true;
    }
    if (!SendAndHold("disconnect", connection, {}))
        return false;
    writeReply = false;
    return true;
}

bool CWebsocketSailsClient::SendCancelRegister(mg_connection* connection, bool& writeReply)
{
    if (!SendAndHold("cancelRegister", connection, {}))
        return false;
    writeReply = false;
    return true;
}

bool CWebsocketSailsClient::SendNewFile(const std::string& scheduleId)
{
    return SendAndHold("newfile", nullptr, {{"scheduleId", scheduleId}});
}

bool CWebsocketSailsClient::AnswerRequest(const std::string& requestId, const std::string& value)
{
    Waiting waiting;
    {
        std::lock_guard<std::mutex> lock(m_waiting->mutex);
        auto found = m_waiting->entries.find(requestId);
        if (found == m_waiting->entries.end())
            return false;
        waiting = found->second;
        m_waiting->entries.erase(found);
    }
    std::string body = value;
    if (!waiting.pagePublicKey.empty()) {
        try {
            CEncryption encryption;
            CryptoPP::RSAFunction pageKey = encryption.RSAPublicKeyFromString(waiting.pagePublicKey);
            body = encryption.StringEncryptBase64(encryption.RSAStringEncrypt(value, pageKey, false));
        } catch (const std::exception& error) {
            LogCloudError(std::string("answer not encrypted for the page's key: ") + error.what());
            return waiting.request->Answer(BuildPForm(false, std::string()));
        }
    }
    return waiting.request->Answer(BuildPForm(true, body));
}

std::size_t CWebsocketSailsClient::WaitingRequestCount()
{
    std::lock_guard<std::mutex> lock(m_waiting->mutex);
    return m_waiting->entries.size();
}
