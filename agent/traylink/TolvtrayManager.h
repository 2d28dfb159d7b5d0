#pragma once

// The agent's side of its tray programs, as far as the local servers need
// it: the tray port of each desktop user, the wait for a launched tray to
// report its port, the page requests waiting for a tray's answer, and the
// version, image and preview commands. The tray itself is reached through a
// CTrayChannel.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "agent/traylink/TrayChannel.h"
#include "common/system/LocalUser.h"
#include "common/util/InstallSlot.h"
#include "common/util/Singleton.h"
#include "engine/job/WebpageTransferState.h"
#include "engine/records/TransferInfoType.h"

class mg_connection;
class CHeldRequest;
class CWebsocketBaseSession;

class CTolvtrayManager : public CSingleton<CTolvtrayManager> {
public:
    // Longest wait for a launched tray to report its port.
    static constexpr std::chrono::seconds TRAY_PORT_WAIT{5};
    // How often a wait for a launched tray looks whether it still runs.
    static constexpr std::chrono::milliseconds TRAY_END_CHECK{100};
    // How long a "/webpage" request may wait for a tray's answer (a picker
    // may stay open for long).
    static constexpr std::chrono::seconds PAGE_REQUEST_HOLD{24 * 3600};

    // Writes one tray answer to the page request that waits for it.
    using PendingReply = std::function<void(const std::string& result)>;

    CTolvtrayManager();

    // Ends every wait for a tray and refuses new ones, so that no local
    // request waits for a tray while the agent stops; for the live manager
    // only (none is created).
    static void EndWaits();
    // Whether EndWaits was called on the live manager.
    static bool WaitsEnded();

    // Sends "terminate" to every tray whose port is known, then lets the
    // process's instance go.
    static void FreeInstance();
    // {"action": "terminate"} to the user's tray (a port of 0 sends
    // nothing; any other only says a port is known: the tray link sends on
    // the port it knows for the user); true when the tray answered "true".
    bool SendTerminate(const std::wstring& userName, int port);
    // A copy of the known ports, 0 entries included.
    std::map<std::wstring, int> GetTolvtrayPortList();

    // Installs how the tray is reached (start-up installs the tray process
    // channel before the local servers run; empty takes it out again).
    // Without one, a step that needs the tray says so once in the error log
    // and gets no port and no answer.
    void SetTrayChannel(std::shared_ptr<CTrayChannel> channel);

    // The agent folder joined with the tray program's name.
    std::wstring GetTolvtrayPath();
    // The user's tray port, 0 when none. Without knownOnly an unknown port is
    // looked for in a running tray, or the tray is launched and its port
    // awaited (bounded).
    int GetTolvtrayPort(const std::wstring& userName, bool knownOnly);
    // Stores the port (0 when the text is not a decimal number in range).
    void SetTolvtrayPort(const std::wstring& userName, const std::wstring& port);
    void NotifyRunTrayCondition();

    // Page requests waiting for an answer that comes through "/response" or
    // from the page modules themselves (the resume list), and the page
    // requests of a tray channel whose links keep no waiters,
    // by request uuid. A request that a newer one of the same uuid and
    // sender replaces, or that is forgotten, gets no tray answer; a held
    // "/webpage" request then gets {"value": false}, so that it has exactly
    // one reply. While a uuid is held for one sender, a request of another
    // sender is not registered under it (RequestSender.h). The tray links
    // keep their own waiting requests (CTrayCommandMaps).
    void RememberPendingRequest(const std::wstring& uuid, PendingReply reply);
    // Forgets what waits under the uuid, whoever sent it.
    void ForgetPendingRequest(const std::wstring& uuid);
    void RemoveCommand(const std::wstring& uuid) { ForgetPendingRequest(uuid); }
    // Forgets the sender's request under the uuid; another sender's stays.
    void RemoveCommand(const std::wstring& uuid, const RequestSender& sender);
    // Whether a page request waits under the uuid.
    bool IsExistCommand(const std::wstring& uuid);
    // Whether a "/webpage" request is held under the uuid (of the sender).
    bool IsExistConnectionCommand(const std::wstring& uuid);
    bool IsExistConnectionCommand(const std::wstring& uuid, const RequestSender& sender);
    // Holds the sender's "/webpage" request under the uuid (its answer then
    // goes through ResponseCommand); false, with the request not held, when
    // it cannot be held or the uuid is held for another sender.
    bool HoldConnection(const std::wstring& uuid, mg_connection* connection,
                        const RequestSender& sender = std::nullopt);
    // Registers the uuid with the action and no one to answer; false when
    // the uuid is held for another sender.
    bool HoldWithoutSession(const std::wstring& uuid, const std::string& action,
                            const RequestSender& sender = std::nullopt);
    // Writes the result to the request waiting under the uuid and forgets it;
    // nothing when none waits. A session gets the page envelope, a held
    // "/webpage" request a 200 reply with the result as its body. With a
    // sender, only that sender's request is answered.
    void ResponseCommand(const std::wstring& uuid, const std::string& result);
    void ResponseCommand(const std::wstring& uuid, const std::string& result, const RequestSender& sender);
    // A late answer over a channel whose links keep no waiters: the uuid,
    // "#" and the answer text.
    void OnTrayMessage(const std::string& message);
    // Whether a "/webpage" request waits under the uuid on the user's tray
    // link.
    bool IsExistTrayCommand(const std::wstring& userName, const std::wstring& uuid);

    // Makes sure the user's tray program runs: when none runs its port is
    // forgotten, it is started and its port awaited (bounded). Serialised,
    // so that pages asking at once start one tray.
    void RunTray(const std::wstring& userName);
    // Registers the waiter under the uuid, then posts the command over the
    // user's tray link; startTray first makes sure the tray runs (RunTray),
    // then the port is the known, found or awaited one. A request that does
    // not start the tray (the drop-zone check) runs beside the request lock,
    // so that it is not held up by another request's tray start. False, with nothing
    // registered and nothing written to the page, when no port is known or
    // the link did not open.
    bool SendPageCommand(const std::wstring& userName, const TrayPageWaiter& waiter, const std::wstring& uuid,
                         const std::string& command, bool startTray);
    // The user's temporary folder from the tray (the tray is started when
    // needed, also when a folder is kept); the first non-empty answer is
    // kept for every later call, whatever the user. Empty when no folder is
    // known.
    std::wstring SendGetTempDirectoryPath(const std::wstring& userName);
    // {"action": "hideDropZone", "uuid": ...} to the user's tray (no tray
    // start); then, whatever the send gave, the sender's page session's
    // drop-zone request of the uuid on the user's tray link gets no late
    // answer any more (a held "/webpage" request stays). False when not
    // sent; nothing is sent for a uuid held for another sender.
    bool SendHideDropZone(const std::wstring& userName, const std::wstring& uuid,
                          const RequestSender& sender = std::nullopt);
    // {"action": "existDropZone", "uuid": ...} as a one-shot exchange, beside
    // the request lock and without a tray start: true when the tray's reply
    // is exactly "true" (a reply read before a failed close counts). False
    // without asking for a uuid held for another sender.
    bool SendExistDropZone(const std::wstring& userName, const std::wstring& uuid,
                           const RequestSender& sender = std::nullopt);
    // Whether a page request of another sender waits under the uuid, here or
    // on the user's tray link.
    bool HeldForAnotherSender(const std::wstring& userName, const std::wstring& uuid,
                              const RequestSender& sender);
    // Posts a command that is not answered; false as above (startTray as
    // there, the port step taken in any case).
    bool PostTrayCommand(const std::wstring& userName, const std::string& command, bool startTray);
    // A one-shot exchange (bounded by the tray channel): the tray's answer
    // into reply and true; false without a port or an answer. startTray and
    // the request lock as for SendPageCommand.
    bool ExchangeTrayCommand(const std::wstring& userName, const std::string& command, bool startTray,
                             std::string& reply);

    // The management commands' tray calls, each a one-shot exchange with the
    // user's tray (started when needed). "showNumberFrame": true when the
    // tray answered the text "true".
    bool SendShowNumberFrame(const std::wstring& userName, const std::wstring& url,
                             const std::string& uniqueCode, bool show);
    // "showRegistered" with "isShow" true: true when the tray answered "true".
    bool SendShowRegistered(const std::wstring& userName, const std::wstring& url);
    // "existFile": true with the tray's "freeDiskSpace" when its "value" is
    // true; else false with its "errorMessage" (untouched without an answer).
    bool SendExistPath(const std::wstring& userName, const std::wstring& path, bool isOrigin,
                       std::uint64_t& freeSpace, std::wstring& error, const std::wstring& userId,
                       const std::wstring& password);
    // "removeRealTimeSchedule": the "value" of the tray's answer; false
    // without a usable answer.
    bool RemoveRealTimeSchedule(const std::wstring& userName, const std::string& scheduleId);

    // {"action": "version"} to the user's tray; its "value", or empty with
    // "info parsing failed" in error for an unusable reply (error untouched
    // when no port is known).
    std::wstring SendGetVersion(const std::wstring& userName, std::wstring& error);
    // {"action": "sendImage" | "sendPreview", "id": ...}: writes the picture
    // the tray sends as the file answer and gives true, or the file failure
    // when no port is known or the tray does not answer and gives false.
    // The request has its one answer either way.
    // forUser: the local user the file is for, when that is not root or
    // the agent's own user; the command then names its id ("uid"), and the
    // tray serves it only when it runs for that user.
    bool SendImage(const std::wstring& userName, mg_connection* connection, const std::string& id,
                   const std::string& mimeType, std::optional<uid_t> forUser = std::nullopt);
    bool SendPreview(const std::wstring& userName, mg_connection* connection, const std::string& id,
                     const std::string& mimeType, std::optional<uid_t> forUser = std::nullopt);
    // Whether the user's tray runs and its command server belongs to the
    // local user of that id (the owner of its listening socket); a tray of
    // another user is never handed that user's requests.
    bool TrayRunsFor(const std::wstring& userName, uid_t uid);
    // Whether the user's tray may take a request of that local user: root's
    // and the agent's own user's requests go to it (the tray the agent
    // starts runs as the agent's user); another user's only to a tray of
    // that user's own that runs already, never to one the agent would
    // start. An unknown sender is refused. Each refusal is logged.
    bool ServesSender(const std::optional<LocalUser>& sender, const std::wstring& userName);
    bool ServesUser(uid_t uid, const std::wstring& userName);

    // Whether the user's tray program runs.
    bool IsExistProcess(const std::wstring& userName);

    // Desktop actions and questions. "executeFile" is posted (true once
    // handed over); "openFolder" is true when the tray answered "true".
    bool SendExecuteFile(const std::wstring& userName, const std::wstring& filePath);
    bool SendOpenFolder(const std::wstring& userName, const std::wstring& folderPath);
    // The proxy URLs of the tray's answer (a JSON array; empty texts left
    // out); empty without a usable answer.
    std::vector<std::wstring> SendGetProxyUrlList(const std::wstring& userName, const std::wstring& url);
    // "showDisconnectServer": true when the exchange succeeded with "true".
    bool SendShowDisconnectServer(const std::wstring& userName);
    // The verify key to the user's tray; runs beside the requests that hold
    // the request lock. True when the exchange succeeded with "true".
    bool GetVerifyKey(const std::wstring& userName, const std::string& verifyKey);

    // Transfers the tray runs; none of these waits for the request lock.
    bool TrayTransferStart(const std::wstring& userName, eTransferInfoType type,
                           const std::string& transferId, const std::wstring& requestParams,
                           const std::string& origin, const std::string& referer, bool retry,
                           std::int32_t retryCount, bool execute);
    bool TrayTransferPause(const std::wstring& userName, eTransferInfoType type,
                           const std::string& transferId);
    bool TrayTransferCancel(const std::wstring& userName, eTransferInfoType type,
                            const std::string& transferId, bool terminateByCommand, bool stopRetry);
    // To every tray with a known port; the last hand-over's result.
    bool TrayTransferAllCancel(eTransferInfoType type);
    // The tray's state of the transfer: true with the outputs set when it
    // answered a JSON object (state 6 when it named none).
    bool TrayUploadState(const std::wstring& userName, const std::string& transferId,
                         eWebpageTransferState& state, std::string& stateText);
    bool TrayDownloadState(const std::wstring& userName, const std::string& transferId,
                           eWebpageTransferState& state, std::string& stateText);
    bool AddMakeFilesInfo(const std::wstring& userName, const std::string& transferId,
                          const std::wstring& fileInfo);
    bool AddDownloadFiles(const std::wstring& userName, const std::string& transferId,
                          const std::wstring& files);

    // The duplicate-name question of a page download, under a new uuid; the
    // tray's answer ("<transfer id>#<answer>") goes to the ask-resume sink.
    // With receivedBytes the message carries "receivedBytes": the question
    // is about an unfinished download, which has received that many.
    bool SendOpenAskResumeDialog(const std::wstring& userName, const std::string& transferId,
                                 const std::wstring& filePath, const std::wstring& autoFileName,
                                 std::uint64_t fileSize, bool resumable, const std::wstring& language,
                                 const std::wstring& resource,
                                 std::optional<std::uint64_t> receivedBytes = std::nullopt);
    // Where ask-resume answers go (the transfer dispatcher by default).
    using AskResumeSink = std::function<bool(const std::string& transferId, const std::wstring& answer)>;
    void SetAskResumeSink(AskResumeSink sink);
    // An ask-resume answer, "<transfer id>#<answer>" (the answer keeps any
    // further "#"), to the sink.
    void HandAskResumeAnswer(const std::string& answer);
    void HandAskResumeAnswer(const std::string& transferId, const std::wstring& answer);

private:
    // The tray request procedure's port step: the tray started first when
    // runTray, then the known, found or awaited port.
    int RequestPort(const std::wstring& userName, bool runTray);
    // A one-shot exchange without the request lock.
    bool ExchangeBeside(const std::wstring& userName, const std::string& command, bool runTray,
                        std::string& reply);
    bool StateRequest(const char* action, const std::wstring& userName, const std::string& transferId,
                      bool runTray, eWebpageTransferState& state, std::string& stateText);

    std::mutex m_askResumeMutex;
    AskResumeSink m_askResumeSink;

    bool SendPicture(const char* action, const std::wstring& userName, mg_connection* connection,
                     const std::string& id, const std::string& mimeType, std::optional<uid_t> forUser);
    int KnownPort(const std::wstring& userName);
    // Until the user's port is known, the waits end or the bound passes.
    void WaitForPort(const std::wstring& userName, std::chrono::seconds bound);
    // After a launch: until the port is announced, the launched tray has
    // ended, the waits end or TRAY_PORT_WAIT has passed.
    void WaitForLaunchedTray(CTrayChannel& channel, const std::wstring& userName);
    std::shared_ptr<CTrayChannel> Channel();

    std::mutex m_commandMutex; // one tray command at a time
    std::shared_mutex m_portMutex;
    std::map<std::wstring, int> m_ports;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    bool m_waitsEnded = false;
    struct PendingRequest {
        PendingReply reply; // a reply of the manager's own users
        std::shared_ptr<CWebsocketBaseSession> session;
        std::string action;
        std::shared_ptr<CHeldRequest> held; // a "/webpage" request
        RequestSender sender;
    };
    using PendingMap = std::map<std::wstring, PendingRequest>;
    // Writes the answer to the request taken out of the registry.
    void Deliver(const std::wstring& uuid, PendingRequest& taken, const std::string& result);
    // Takes the entry out of the registry (the caller answers or drops it
    // outside the lock); with only, the entry of that sender alone.
    bool TakePending(const std::wstring& uuid, PendingRequest& taken, const RequestSender* only = nullptr);
    // The page's connection or session ended first: its entry goes unanswered.
    void DropEndedHold(const std::wstring& uuid, const std::shared_ptr<CHeldRequest>& held);
    void DropEndedSession(const std::wstring& uuid, const std::weak_ptr<CWebsocketBaseSession>& session);
    // Registers the request under the uuid, replacing the entry of the same
    // sender there; false, with nothing changed, when another sender's
    // entry is there.
    bool Remember(const std::wstring& uuid, PendingRequest& request);
    // The hold of a connection whose entry goes when the request ends first.
    std::shared_ptr<CHeldRequest> HoldRequest(const std::wstring& uuid, mg_connection* connection);
    // SendPageCommand over a channel whose links keep no waiters.
    bool PostWithPendingRequest(CTrayChannel& channel, int port, const std::wstring& userName,
                                const TrayPageWaiter& waiter, const std::wstring& uuid,
                                const std::string& command);

    std::wstring m_tempDirectory; // under m_commandMutex
    std::mutex m_runTrayMutex;
    std::mutex m_pendingMutex;
    PendingMap m_pending;
    InstallSlot<CTrayChannel> m_channel;
};
