#pragma once

// The agent's client of the cloud dispatch service: its one connection
// (CCloudConnection: connecting, keep-alive, announcements, remote commands,
// tray frames), the writes of other subsystems, and the local requests that
// wait for the service's answer. A request waits as a held connection under
// the event's request id until the answer comes (AnswerRequest), the page
// goes away, the session that carried it ends or the wait's limit passes.
// Page events reach the service through a CCloudSession, the connection
// unless a test installs another.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/cloud/CloudConnection.h"
#include "agent/cloud/CloudSession.h"
#include "common/util/Singleton.h"

class mg_connection;
class CHeldRequest;

class CWebsocketSailsClient : public CSingleton<CWebsocketSailsClient> {
public:
    // Longest wait of a local request for the service's answer.
    static constexpr std::chrono::seconds ANSWER_WAIT{60};
    // Tests: a shorter wait for the requests held from now on.
    static void SetAnswerWait(std::chrono::milliseconds wait);

    CWebsocketSailsClient();
    // Stops the connection and ends the waits of the held requests.
    ~CWebsocketSailsClient();

    // At the agent's stop: with true no later Run connects; the connection
    // is closed and its threads end. The client object stays.
    static void FreeInstance(bool finalize);
    // Lets the client go (tests start the next one afresh).
    using CSingleton<CWebsocketSailsClient>::FreeInstance;

    // What every client reaches above the cloud folder, installed by the
    // agent's start-up: the status frames through the tray and the runner of
    // remote commands. The live client takes them at once, a later one when
    // it is made; a client made while they are missing logs it once and
    // shows no frame and runs no command.
    static void InstallParts(std::shared_ptr<CCloudTray> tray, std::shared_ptr<CCloudCommandRunner> commands);

    // Replaces how page events reach the service (the connection by default).
    void SetCloudSession(std::shared_ptr<CCloudSession> session);
    void SetTray(std::shared_ptr<CCloudTray> tray);
    void SetCommandRunner(std::shared_ptr<CCloudCommandRunner> commands);
    const std::shared_ptr<CCloudConnection>& Connection() const { return m_connection; }

    bool Run();
    bool SendFirstCommand();
    // Frame types of the tray's status frame (eTaskBarFrameType).
    static constexpr int FRAME_NUMBER = TASKBAR_FRAME_NUMBER;
    static constexpr int FRAME_REGISTERED = TASKBAR_FRAME_REGISTERED;
    static constexpr int FRAME_DISCONNECTED = TASKBAR_FRAME_DISCONNECTED;
    // Replaces a frame thread still running (stopped and joined first).
    void RunSendTaskbarFrameThread(int frameType);
    // A compact JSON object (a command result, a folder-watch notice) sent
    // in the request envelope; up to four attempts. False when not written.
    bool Write(const std::string& eventJson);
    bool Write(const std::wstring& eventJson);
    // The cloud server's key of the current connection; an empty key (zero
    // modulus) without one.
    CryptoPP::RSAFunction GetServerKey();
    void RemoveCommand(const std::string& uuid);
    void RemoveTrayCommand();

    std::string GetPublicKeyString();
    std::wstring DecryptText(const std::string& base64Text);

    // The registration's local request is not held: its router answers at once.
    bool SendRegister(mg_connection* connection, const std::string& id, const std::string& password,
                      const std::string& uniqueCode);
    bool SendCheckDevice(mg_connection* connection, const std::string& user, const std::string& password);
    bool SendGetDevices(mg_connection* connection);
    bool SendGetUploadUrl(mg_connection* connection, const std::string& group, const std::string& name);
    // The answer is RSA-encrypted for the page's key (Base64 text of its
    // X.509 form) before it is written.
    bool SendGetObjectStorage(mg_connection* connection, const std::string& group, const std::string& name,
                              const std::string& pagePublicKey);
    // writeReply stays set when the caller is to answer: no unique id (true,
    // nothing sent) or the event could not be sent (false).
    bool SendDisconnect(mg_connection* connection, bool& writeReply);
    bool SendCancelRegister(mg_connection* connection, bool& writeReply);
    bool SendNewFile(const std::string& scheduleId);

    // The service's answer to a request id: written to the local request
    // that waits for it (form P 200 with the value, encrypted for the page's
    // key when one was given) and forgotten. False when none waits.
    bool AnswerRequest(const std::string& requestId, const std::string& value);
    std::size_t WaitingRequestCount();

private:
    struct Waiting {
        std::shared_ptr<CHeldRequest> request;
        std::string pagePublicKey;
        std::chrono::steady_clock::time_point deadline;
    };
    // Shared with the kit's end-of-hold calls, which may come after the
    // client is gone.
    struct WaitingRegistry {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false;
        std::map<std::string, Waiting> entries;
    };
    // Answers each request whose wait has passed with the failure answer,
    // until the registry is stopped.
    static void EndExpiredWaits(const std::shared_ptr<WaitingRegistry>& registry);

    std::shared_ptr<CCloudSession> Session();
    // Sends the event; on success the connection waits under the request id.
    bool SendAndHold(const std::string& event, mg_connection* connection,
                     std::map<std::string, std::string> data,
                     const std::string& pagePublicKey = std::string());

    // Page requests whose session ended: each gets the failure answer.
    void FailRequests(const std::vector<std::string>& requestIds);

    static std::atomic<bool> s_finalize;
    std::shared_ptr<CCloudConnection> m_connection;
    std::mutex m_sessionMutex;
    std::shared_ptr<CCloudSession> m_session;
    std::shared_ptr<WaitingRegistry> m_waiting = std::make_shared<WaitingRegistry>();
    std::thread m_waitEnder;
};
