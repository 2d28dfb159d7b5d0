#pragma once

// The agent's one connection to the cloud dispatch service: connecting on
// demand (each attempt a session of its own, over TLS 1.2 with verified
// peer and host name, or plain), the announcement of the device with a
// fresh key pair, the keep-alive thread, the tray status frames, the
// incoming replies and remote commands, and the writes. Asio and Beast stay
// in the source file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cryptopp/rsa.h>

#include "agent/cloud/CloudCommands.h"
#include "agent/cloud/CloudSession.h"
#include "agent/cloud/CloudTray.h"

namespace boost {
class thread;
}

class CloudSocketSession;

class CCloudConnection : public CCloudSession, public std::enable_shared_from_this<CCloudConnection> {
public:
    struct Hooks {
        // The local server's port that pages reach, as text (HTTPS when ssl).
        std::function<std::string(bool ssl)> localPort;
        // The service's answer to a page request.
        std::function<void(const std::string& uuid, const std::string& value)> answer;
        // Page requests of a session that ended unanswered.
        std::function<void(const std::vector<std::string>& uuids)> unanswered;
    };

    static constexpr int kDefaultWaitMilliseconds = 25000;

    CCloudConnection(Hooks hooks, std::shared_ptr<CCloudTray> tray,
                     std::shared_ptr<CCloudCommandRunner> commands);
    // Terminate, then joins the threads it started.
    ~CCloudConnection() override;
    CCloudConnection(const CCloudConnection&) = delete;
    CCloudConnection& operator=(const CCloudConnection&) = delete;

    // Empty: no frame is shown, no remote command runs.
    void SetTray(std::shared_ptr<CCloudTray> tray);
    void SetCommandRunner(std::shared_ptr<CCloudCommandRunner> commands);

    // Once set, Run connects no more.
    void SetFinalize(bool finalize) { m_finalize = finalize; }
    // Connects when no connection is up or under way; true only when this
    // call's new attempt became connected within about 2.5 s.
    bool Run();
    // Announces the device with a new key pair; true when it was written.
    bool SendFirstCommand();
    // Stops the keep-alive thread, closes the session and ends its thread.
    void Terminate();
    void Close();
    // Wakes the keep-alive thread.
    void Notify();
    void RunSendTaskbarFrameThread(eTaskBarFrameType frame);

    // ---- Writes: false when no session could be had or the write failed ----
    bool Write(const std::string& eventJson) override;
    bool SendEvent(const std::string& event, const std::string& requestId,
                   const std::map<std::string, std::string>& data) override;

    // ---- Keys ----
    std::string GetPublicKeyString() override;
    // Empty when neither key of the session opens the whole text.
    std::wstring DecryptText(const std::string& base64Text) override;
    // The service's key of the current session; an empty key without one.
    CryptoPP::RSAFunction GetServerKey();
    bool GetServerKey(CryptoPP::RSAFunction& key) override;

    void RemoveCommand(const std::string& uuid);
    void RemoveTrayCommand();

    // ---- State, for the read loop and tests ----
    bool IsTerminate() const { return m_terminate; }
    int GetWaitTime() const { return m_waitTime; }
    void SetWaitTime(int milliseconds);
    int GetSyncCommandCount() const { return m_syncCommandCount; }
    void DecSyncCommandCount() { --m_syncCommandCount; }
    // Open, connected and acknowledged.
    bool IsReady();
    std::size_t RunningCommandCount();

private:
    friend class CloudSocketSession;

    std::shared_ptr<CloudSocketSession> CurrentSession();
    std::shared_ptr<CloudSocketSession> SessionForWrite();
    void SessionEnded(const CloudSocketSession* session, const std::vector<std::string>& unanswered);
    void SyncCommand();
    void SendTaskbarFrame(eTaskBarFrameType frame);
    void WaitFrame(std::chrono::milliseconds time);
    std::shared_ptr<CCloudTray> Tray();
    std::shared_ptr<CCloudCommandRunner> Commands();
    void Answer(const std::string& uuid, const std::string& value);

    Hooks m_hooks;
    std::mutex m_servicesMutex;
    std::shared_ptr<CCloudTray> m_tray;
    std::shared_ptr<CCloudCommandRunner> m_commands;

    std::atomic<bool> m_finalize{false};
    std::atomic<bool> m_terminate{false};
    std::mutex m_runMutex;
    std::mutex m_sessionMutex;
    std::shared_ptr<CloudSocketSession> m_session;
    std::vector<std::shared_ptr<boost::thread>> m_ioThreads; // joined at Terminate
    std::mutex m_syncStartMutex;
    std::shared_ptr<boost::thread> m_syncThread;
    std::atomic<int> m_waitTime{kDefaultWaitMilliseconds};
    std::atomic<int> m_syncCommandCount{0};
    std::mutex m_syncWaitMutex;
    std::condition_variable m_syncWake;
    bool m_syncWakePending = false;
    std::mutex m_frameStartMutex;
    std::shared_ptr<boost::thread> m_frameThread;
    std::atomic<bool> m_terminateFrame{false};
    std::mutex m_frameWaitMutex;
    std::condition_variable m_frameWake;
    std::mutex m_publicKeyMutex;
    std::string m_publicKeyString;
};
