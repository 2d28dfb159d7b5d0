#pragma once

// The agent's side of its tray programs, as far as the local servers need
// it: the tray port of each desktop user, the wait for a launched tray to
// report its port, the page requests waiting for a tray's answer, and the
// version, image and preview commands. The tray itself is reached through a
// CTrayChannel.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/traylink/TrayChannel.h"
#include "common/util/Singleton.h"

class mg_connection;

class CTolvtrayManager : public CSingleton<CTolvtrayManager> {
public:
    // Longest wait for a launched tray to report its port.
    static constexpr std::chrono::seconds TRAY_PORT_WAIT{10};

    // Writes one tray answer to the page request that waits for it.
    using PendingReply = std::function<void(const std::string& result)>;

    CTolvtrayManager();

    // Ends every wait for a tray and refuses new ones, so that no local
    // request waits for a tray while the agent stops; for the live manager
    // only (none is created).
    static void EndWaits();

    // Replaces how the tray is reached (the stand-in by default).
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

    // Page requests waiting for a tray answer, by request uuid.
    void RememberPendingRequest(const std::wstring& uuid, PendingReply reply);
    void ForgetPendingRequest(const std::wstring& uuid);
    // Writes the result to the request waiting under the uuid and forgets it;
    // nothing when none waits.
    void ResponseCommand(const std::wstring& uuid, const std::string& result);

    // {"action": "version"} to the user's tray; its "value", or empty with
    // "info parsing failed" in error for an unusable reply (error untouched
    // when no port is known).
    std::wstring SendGetVersion(const std::wstring& userName, std::wstring& error);
    // {"action": "sendImage" | "sendPreview", "id": ...}: writes the picture
    // the tray sends as the file answer, or the file failure when the tray
    // does not answer. False without writing when no port is known, and
    // false after writing the failure.
    bool SendImage(const std::wstring& userName, mg_connection* connection, const std::string& id,
                   const std::string& mimeType);
    bool SendPreview(const std::wstring& userName, mg_connection* connection, const std::string& id,
                     const std::string& mimeType);

private:
    bool SendPicture(const char* action, const std::wstring& userName, mg_connection* connection,
                     const std::string& id, const std::string& mimeType);
    int KnownPort(const std::wstring& userName);
    std::shared_ptr<CTrayChannel> Channel();

    std::mutex m_commandMutex;  // one tray command at a time
    std::shared_mutex m_portMutex;
    std::map<std::wstring, int> m_ports;
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    bool m_waitsEnded = false;
    std::mutex m_pendingMutex;
    std::map<std::wstring, PendingReply> m_pending;
    std::mutex m_channelMutex;
    std::shared_ptr<CTrayChannel> m_channel;
};
