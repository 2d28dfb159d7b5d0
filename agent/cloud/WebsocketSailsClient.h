#pragma once

// The agent's client of the cloud dispatch service, as far as the local HTTP
// server needs it: the events that local requests send, and the local
// requests that wait for the service's answer. A request waits as a held
// connection under the event's request id until the answer comes
// (AnswerRequest), the page goes away or the wait's limit passes. The service
// itself is reached through a CCloudSession.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/cloud/CloudSession.h"
#include "common/util/Singleton.h"

class mg_connection;
namespace boost {
class thread;
}
class CHeldRequest;

class CWebsocketSailsClient : public CSingleton<CWebsocketSailsClient> {
public:
    // Longest wait of a local request for the service's answer.
    static constexpr std::chrono::seconds ANSWER_WAIT{60};

    CWebsocketSailsClient();
    // Ends the waits of the held requests (their pages get nothing more).
    ~CWebsocketSailsClient();

    // Replaces how the service is reached (the stand-in by default).
    void SetCloudSession(std::shared_ptr<CCloudSession> session);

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

    // The cloud server's key of the current connection; an empty key (zero
    // modulus) without one.
    CryptoPP::RSAFunction GetServerKey();
    // A management command's answer to the service; false when not written.
    bool Write(const std::string& text);

    // Frame types of the tray's status frame.
    static constexpr int FRAME_REGISTERED = 3;
    // Stops and joins a frame thread still running, then starts one for the
    // frame type. For the registered frame it waits 3 s, then asks the tray
    // every 0.5 s to show it with the tray page URL until the tray has it or
    // the client stops. Other types start nothing.
    void RunSendTaskbarFrameThread(int frameType);

    // The service's answer to a request id: written to the local request
    // that waits for it (form P 200 with the value, encrypted for the page's
    // key when one was given) and forgotten. False when none waits.
    bool AnswerRequest(const std::string& requestId, const std::string& value);
    std::size_t WaitingRequestCount();

private:
    struct Waiting {
        std::shared_ptr<CHeldRequest> request;
        std::string pagePublicKey;
    };
    // Shared with the kit's end-of-hold calls, which may come after the
    // client is gone.
    struct WaitingRegistry {
        std::mutex mutex;
        std::map<std::string, Waiting> entries;
    };

    std::shared_ptr<CCloudSession> Session();
    // Sends the event; on success the connection waits under the request id.
    bool SendAndHold(const std::string& event, mg_connection* connection, std::map<std::string, std::string> data,
                     const std::string& pagePublicKey = std::string());

    struct FrameStop {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
    };
    void StopFrameThread();

    std::mutex m_frameMutex;
    std::shared_ptr<boost::thread> m_frameThread;
    std::shared_ptr<FrameStop> m_frameStop;

    std::mutex m_sessionMutex;
    std::shared_ptr<CCloudSession> m_session;
    std::shared_ptr<WaitingRegistry> m_waiting = std::make_shared<WaitingRegistry>();
};
