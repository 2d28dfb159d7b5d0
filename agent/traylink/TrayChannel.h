#pragma once

// How the tray manager reaches the desktop user's tray program: finding a
// running tray, launching one and one synchronous command over the tray link.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/traylink/RequestSender.h"

class mg_connection;
class CWebsocketBaseSession;

// Who waits for a tray's later answer to a page request: the page's
// WebSocket session with the page's action name (echoed in the answer), or
// the page's "/webpage" request while its route runs; neither for the
// ask-resume question, whose answer goes to the transfer dispatcher. The
// request is its sender's (RequestSender.h).
struct TrayPageWaiter {
    std::shared_ptr<CWebsocketBaseSession> session;
    std::string action;
    mg_connection* connection = nullptr;
    RequestSender sender;

    bool IsWebsocket() const { return session != nullptr; }
};

class CTrayChannel {
public:
    virtual ~CTrayChannel() = default;
    // The port of the user's running tray (from its port file); 0 when no
    // tray program runs for the user.
    virtual int FindRunningTrayPort(const std::wstring& userName) = 0;
    // Whether the user's tray program runs, with or without a known port.
    virtual bool IsTrayRunning(const std::wstring& userName) { return FindRunningTrayPort(userName) != 0; }
    // Starts the user's tray program; true when it was started (its port
    // arrives later through "/response").
    virtual bool LaunchTray(const std::wstring& userName) = 0;
    // Whether the tray program that LaunchTray started has ended again, so
    // that nobody waits for its port any longer.
    virtual bool LaunchedTrayEnded(const std::wstring&) { return false; }
    // The wait for a launched tray is over: announced tells whether its port
    // came. A launch whose tray ended unannounced is reported here.
    virtual void LaunchSettled(const std::wstring&, bool) {}
    // Sends one command to the tray on the port and waits, bounded, for its
    // reply (bytes: JSON, or a picture for the image commands). False when
    // the tray gave no answer. The wait also ends when the agent stops
    // (CTolvtrayManager::EndWaits), so that no serving thread outlives it.
    virtual bool SendCommand(int port, const std::string& command, std::string& reply) = 0;
    // Sends one command over the user's tray link without waiting. False
    // when no link to the tray on the port could be opened.
    virtual bool PostCommand(int port, const std::wstring& userName, const std::string& command)
    {
        (void)port;
        (void)userName;
        (void)command;
        return false;
    }
    // Whether the user's tray links keep the page requests that wait for the
    // tray's late answers (PostPageCommand and the two below). Otherwise the
    // tray manager keeps them and the answers ("uuid#text") come through
    // CTolvtrayManager::OnTrayMessage.
    virtual bool KeepsWaiters() const { return false; }
    // PostCommand for a request answered later: the waiter is registered
    // under the uuid on the link the command goes out on, before it is sent;
    // when that link ends, the waiter gets one failure answer. False, with
    // nothing registered and nothing written to the page, when not sent (as
    // while the uuid waits for another sender's request).
    virtual bool PostPageCommand(int port, const std::wstring& userName, const std::wstring& uuid,
                                 const TrayPageWaiter& waiter, const std::string& command)
    {
        (void)uuid;
        (void)waiter;
        return PostCommand(port, userName, command);
    }
    // Drops the sender's page-session entry of the uuid on the user's link;
    // a held "/webpage" request stays.
    virtual void RemovePageCommand(const std::wstring& userName, const std::wstring& uuid,
                                   const RequestSender& sender)
    {
        (void)userName;
        (void)uuid;
        (void)sender;
    }
    // Whether a page request of another sender waits under the uuid on the
    // user's link.
    virtual bool WaitsForAnotherSender(const std::wstring& userName, const std::wstring& uuid,
                                       const RequestSender& sender)
    {
        (void)userName;
        (void)uuid;
        (void)sender;
        return false;
    }
    // Whether a "/webpage" request waits under the uuid on the user's link.
    virtual bool ExistPageRequest(const std::wstring& userName, const std::wstring& uuid)
    {
        (void)userName;
        (void)uuid;
        return false;
    }
    // SendCommand while the agent stops (after EndWaits): still carried.
    virtual bool SendFinalCommand(int port, const std::string& command, std::string& reply)
    {
        return SendCommand(port, command, reply);
    }
    // SendFinalCommand to the user's tray on the port the tray link itself
    // knows for the user; port only says that one is known.
    virtual bool SendFinalUserCommand(const std::wstring& userName, int port, const std::string& command,
                                      std::string& reply)
    {
        (void)userName;
        return SendFinalCommand(port, command, reply);
    }
    // SendCommand for replies of any size (pictures).
    virtual bool SendBytesCommand(int port, const std::string& command, std::string& reply)
    {
        return SendCommand(port, command, reply);
    }
};
