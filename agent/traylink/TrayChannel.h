#pragma once

// How the tray manager reaches the desktop user's tray program: finding a
// running tray, launching one and one synchronous command over the tray link.
// The stand-in below finds no tray, launches none and gets no answer, so the
// manager answers "no tray port" until the tray link is plugged in.

#include <cstdint>
#include <functional>
#include <string>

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
    // Sends one command to the tray on the port and waits, bounded, for its
    // reply (bytes: JSON, or a picture for the image commands). False when
    // the tray gave no answer. The wait also ends when the agent stops
    // (CTolvtrayManager::EndWaits), so that no serving thread outlives it.
    virtual bool SendCommand(int port, const std::string& command, std::string& reply) = 0;
    // Sends one command over the user's tray link without waiting; the tray
    // answers later with "uuid#text" through CTolvtrayManager::OnTrayMessage.
    // False when no link to the tray on the port could be opened.
    virtual bool PostCommand(int port, const std::wstring& userName, const std::string& command)
    {
        (void)port;
        (void)userName;
        (void)command;
        return false;
    }
    // PostCommand that first hands beforeSend the number of the link the
    // command goes out on (0: no link number known), so that what waits for
    // the answer is registered on that link before the tray can answer; what
    // still waits on a link when it ends is answered with a failure
    // (CTolvtrayManager::OnTrayLinkEnded).
    virtual bool PostCommandRegistered(int port, const std::wstring& userName, const std::string& command,
                                       const std::function<void(std::uint64_t link)>& beforeSend)
    {
        beforeSend(0);
        return PostCommand(port, userName, command);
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

class CNoTrayChannel : public CTrayChannel {
public:
    int FindRunningTrayPort(const std::wstring&) override { return 0; }
    bool LaunchTray(const std::wstring&) override { return false; }
    bool SendCommand(int, const std::string&, std::string&) override { return false; }
};
