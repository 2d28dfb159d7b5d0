#pragma once

// One page's WebSocket connection to the agent, as the page action modules
// and the holders of a parked request see it. The stream behind it lives in
// the server's source file.

#include "common/system/LocalUser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CWebsocketBaseSession : public std::enable_shared_from_this<CWebsocketBaseSession> {
public:
    // Completes the page's origin and referer from each other: an empty
    // origin becomes the front of the referer, an empty referer the origin.
    CWebsocketBaseSession(std::string origin, std::string referer, std::string peerAddress,
                          std::int32_t peerPort);
    virtual ~CWebsocketBaseSession() = default;
    CWebsocketBaseSession(const CWebsocketBaseSession&) = delete;
    CWebsocketBaseSession& operator=(const CWebsocketBaseSession&) = delete;

    // Sends the text as one message, from any thread, after whatever was
    // queued before it; nothing for an empty text or an ended session.
    virtual void Write(const std::string& text) = 0;
    // False once the page's connection has ended.
    virtual bool IsOpen() const = 0;
    // Runs once when the session ends (at once when it already has), on the
    // thread that ends it; holders forget what they parked for the session.
    // A listener must not call back into this session's listeners.
    virtual void AddEndListener(std::function<void()> listener) = 0;

    const std::string& GetOrigin() const { return m_origin; }
    const std::string& GetReferer() const { return m_referer; }
    const std::string& GetPeerAddress() const { return m_peerAddress; }
    std::int32_t GetPeerPort() const { return m_peerPort; }
    // The local user who opened the session (the owner of the page's
    // socket); empty when not found. Set before the first message.
    const std::optional<LocalUser>& GetSender() const { return m_sender; }
    void SetSender(std::optional<LocalUser> sender) { m_sender = std::move(sender); }

private:
    std::optional<LocalUser> m_sender;
    std::string m_origin;
    std::string m_referer;
    std::string m_peerAddress;
    std::int32_t m_peerPort = 0;
};
