#pragma once

// What waits on one long-lived tray connection for the tray's late answers
// ("uuid#payload"): page sessions in the page command map, held "/webpage"
// requests in the HTTP command map, each by uuid, with the action echoed in
// the answer. An entry is answered once. When the connection ends, every
// entry still waiting gets one failure answer and nothing is registered any
// more: a late registration is refused and its caller answers the failure.
// A uuid that waits for one sender's request is refused to another's.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/traylink/RequestSender.h"

class CHeldRequest;
class CWebsocketBaseSession;

class CTrayCommandMaps : public std::enable_shared_from_this<CTrayCommandMaps> {
public:
    // Takes the payload of an ask-resume answer: "<transfer id>#<answer>".
    using AskResumeSink = std::function<void(const std::string& payload)>;

    explicit CTrayCommandMaps(AskResumeSink askResume);

    // The page session (empty: nobody waits, as for the ask-resume question)
    // under the uuid, replacing an earlier page entry of the sender. False,
    // with nothing registered, once the connection has ended or while the
    // uuid waits for another sender's request.
    bool PushCommand(const std::wstring& uuid, const std::string& action,
                     std::shared_ptr<CWebsocketBaseSession> page, const RequestSender& sender = std::nullopt);
    // The held request under the uuid in the HTTP command map; one of the
    // sender's that it replaces gets {"value": false}, so that it has
    // exactly one reply. False as above.
    bool PushCommand(const std::wstring& uuid, const std::string& action, std::shared_ptr<CHeldRequest> held,
                     const RequestSender& sender = std::nullopt);
    // Whether a held request waits under the uuid.
    bool ExistCommand(const std::wstring& uuid);
    // Whether a request of another sender waits under the uuid.
    bool WaitsForAnother(const std::wstring& uuid, const RequestSender& sender);
    // Drops the uuid's page entry when it is the sender's; a held request
    // stays.
    void RemoveCommand(const std::wstring& uuid, const RequestSender& sender = std::nullopt);
    // The uuid's action: the HTTP entry's first, then the page entry's;
    // empty when none waits.
    std::string GetAction(const std::string& uuid);

    // One message of the tray: the waiting side gets the payload (a held
    // request a 200 reply with it as body, a page its page answer, the
    // dispatcher an ask-resume answer); anything else is dropped.
    void OnMessage(const std::string& message);
    // The connection has ended.
    void End();

    // The one failure answer of a waiting side whose connection ended (also
    // when its registration came too late or was refused).
    static void AnswerEnded(const std::wstring& uuid, const std::string& action,
                            const std::shared_ptr<CWebsocketBaseSession>& page);
    static void AnswerEnded(const std::shared_ptr<CHeldRequest>& held);

    // The page or the held request ended first: its entry goes unanswered.
    void DropPage(const std::wstring& uuid, const std::shared_ptr<CWebsocketBaseSession>& page);
    void DropHeld(const std::wstring& uuid, const std::shared_ptr<CHeldRequest>& held);

private:
    struct PageEntry {
        std::string action;
        std::shared_ptr<CWebsocketBaseSession> page;
        RequestSender sender;
    };
    struct HttpEntry {
        std::string action;
        std::shared_ptr<CHeldRequest> held;
        RequestSender sender;
    };
    // With the lock held.
    bool WaitsForAnotherLocked(const std::wstring& uuid, const RequestSender& sender) const;

    AskResumeSink m_askResume;
    std::mutex m_commandMutex;
    std::map<std::wstring, PageEntry> m_pageCommands;
    std::map<std::wstring, HttpEntry> m_httpCommands;
    bool m_ended = false;
};
