#include "tray/server/TrayWebsocketServer.h"
#include "common/thread/ThreadName.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TrayCertificateFile.h"
#include "tray/app/TrayConstants.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <condition_variable>

namespace {

// How long a stop lets the late answers already handed over go out (the
// cancel answers of pickers and drop zones at "terminate").
constexpr std::chrono::seconds LATE_ANSWERS_BOUND{10};

std::string ReadTextFile(const std::string& path, bool& ok)
{
    std::string text;
    ok = ReadFileContent(path, text);
    return text;
}

std::string DispatchCommand(const std::string& message, const std::shared_ptr<CWebsocketSession>& session,
                            bool& isFile)
{
    CTolvTrayWebsocketModule module;
    return module.Run(message, session, isFile);
}

void AnnounceToAgent(const std::wstring& agentFolder, int port)
{
    auto process = CTrayProcess::Instance();
    process->SetTolvaneTrayPort(agentFolder, port);
    process->SendTolvaneTrayPort(port);
}

} // namespace

std::vector<int> TrayPortCandidates(int configuredPort, std::mt19937& random)
{
    std::vector<int> drawn(CTrayWebsocketServer::DRAWN_PORT_COUNT);
    for (int i = 0; i < CTrayWebsocketServer::DRAWN_PORT_COUNT; ++i)
        drawn[i] = CTrayWebsocketServer::DRAWN_PORT_FIRST + i;
    std::shuffle(drawn.begin(), drawn.end(), random);
    std::vector<int> ports;
    if (configuredPort >= 1 && configuredPort <= 65535)
        ports.push_back(configuredPort);
    ports.insert(ports.end(), drawn.begin(), drawn.end());
    return ports;
}

CTrayWebsocketServer::CTrayWebsocketServer() : m_handler(DispatchCommand), m_announcer(AnnounceToAgent) {}

CTrayWebsocketServer::~CTrayWebsocketServer()
{
    Stop();
}

void CTrayWebsocketServer::FreeInstance()
{
    if (auto server = CurrentInstance())
        server->Stop();
    CSingleton<CTrayWebsocketServer>::FreeInstance();
}

void CTrayWebsocketServer::Run(const std::wstring& agentFolder)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable() || m_stopped)
            return;
        m_agentFolder = agentFolder;
    }
    ReadConfigFile(AppendPathToString(agentFolder, std::string(MONGOOSE_CONFIG_FILE_NAME)));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thread = std::thread([this]() {
        NameThisThread("tray-server");
        Entry();
    });
}

bool CTrayWebsocketServer::ReadConfigFile(const std::string& path)
{
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(boost::filesystem::path(path), error))
        return false;
    bool read = false;
    const std::string text = ReadTextFile(path, read);
    rapidjson::Document document;
    if (!read || !ParseJson(document, text))
        return false;
    const int port = JsonValueToInt(JsonMember(document, TOLVTRAY_PORT_KEYWORD), 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port = port;
    return true;
}

int CTrayWebsocketServer::GetPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

int CTrayWebsocketServer::WaitUntilListening()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_listening.wait(lock, [this]() { return m_listenDone; });
    return m_port;
}

void CTrayWebsocketServer::FinishListening(int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port = port;
    m_listenDone = true;
    m_listening.notify_all();
}

void CTrayWebsocketServer::Entry()
{
    std::wstring agentFolder;
    int configuredPort = 0;
    TrayMessageHandler handler;
    TrayConnectionLimits limits;
    std::function<void(const std::wstring&, int)> announcer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        agentFolder = m_agentFolder;
        configuredPort = m_port;
        handler = m_handler;
        limits = m_limits;
        announcer = m_announcer;
    }
    const std::string pemPath = ConfiguredTrayCertificateFile(WideToUtf8(agentFolder));
    bool read = false;
    const std::string pem = ReadTextFile(pemPath, read);
    std::unique_ptr<CTrayServing> serving;
    if (!read)
        CTolvLog().Write(LOG_LEVEL_ERROR, "tray command server: no certificate file " + pemPath,
                         LOG_FLAG_TIME);
    else
        serving = CTrayServing::Create(pem, std::move(handler), limits);
    if (!serving) {
        FinishListening(0);
        return;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    const int port = serving->Listen(TrayPortCandidates(configuredPort, random));
    if (port == 0) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("tray command server: no free port to listen on"),
                         LOG_FLAG_TIME);
        FinishListening(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) {
            m_listenDone = true;
            m_listening.notify_all();
            return;
        }
        m_serving = std::move(serving);
    }
    FinishListening(port);
    CTrayServing* active = m_serving.get();
    active->OnStopSignal([]() { CTrayProcess::Instance()->RequestExit(); });
    if (active->StartWorkers(IO_THREADS - 1)) {
        announcer(agentFolder, port);
        active->Serve();
    }
    active->JoinWorkers();
    std::lock_guard<std::mutex> lock(m_registryMutex);
    m_registry.clear();
}

void CTrayWebsocketServer::Stop()
{
    std::lock_guard<std::mutex> stopping(m_stopMutex);
    CTrayServing* serving = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        serving = m_serving.get();
    }
    // Waited for outside the state lock: handlers may read the state. Only a
    // stop lets the serving object go, and stops take turns.
    if (serving != nullptr && !serving->WaitForLateWrites(LATE_ANSWERS_BOUND))
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         std::string("tray command server: late answers still unsent at stop"),
                         LOG_FLAG_TIME);
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        if (m_serving)
            m_serving->Stop();
        thread.swap(m_thread);
    }
    if (thread.joinable())
        thread.join();
    std::unique_ptr<CTrayServing> stopped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopped.swap(m_serving);
    }
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        m_registry.clear();
    }
    stopped.reset();
}

void CTrayWebsocketServer::PushCommand(const std::wstring& uuid,
                                       const std::shared_ptr<CWebsocketSession>& session)
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    m_registry[uuid] = session;
}

void CTrayWebsocketServer::RemoveCommand(const std::wstring& uuid)
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    m_registry.erase(uuid);
}

bool CTrayWebsocketServer::SendLate(const std::wstring& uuid, const std::wstring& message, bool erase)
{
    std::shared_ptr<CWebsocketSession> session;
    {
        std::lock_guard<std::mutex> lock(m_registryMutex);
        auto entry = m_registry.find(uuid);
        if (entry == m_registry.end() || !entry->second)
            return false;
        session = entry->second;
        if (erase)
            m_registry.erase(entry);
    }
    // Handed over outside the registry lock: the write never waits here.
    session->LateWrite(WideToUtf8(message));
    return true;
}

bool CTrayWebsocketServer::ResponseCommand(const std::wstring& uuid, const std::wstring& text, bool erase)
{
    return SendLate(uuid, uuid + L"#" + text, erase);
}

bool CTrayWebsocketServer::ResponseCommand(const std::wstring& uuid, const std::wstring& first,
                                           const std::wstring& second)
{
    return SendLate(uuid, uuid + L"#" + first + L"#" + second, true);
}

void CTrayWebsocketServer::SetMessageHandler(TrayMessageHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void CTrayWebsocketServer::SetPortAnnouncer(std::function<void(const std::wstring&, int)> announcer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_announcer = std::move(announcer);
}

void CTrayWebsocketServer::SetConnectionLimits(const TrayConnectionLimits& limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits = limits;
}
