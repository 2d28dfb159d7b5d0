#pragma once

// A cloud dispatch service on 127.0.0.2 for the cloud client's tests:
// WebSocket, plain or TLS with the tests' authority, speaking the packet
// forms the agent expects, scripted per test. Its keys and its
// encryption are OpenSSL's own, independent of the agent's crypto.
// Beast and Asio stay in its source file.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolv::test {

class FakeCloudService {
public:
    struct Script {
        // The open packet; empty sends none.
        std::string openPacket = "0{\"sid\":\"s1\",\"upgrades\":[],\"pingInterval\":25000,\"pingTimeout\":600000000}";
        bool sendConnect = true;       // "40" after the open packet
        bool answerAnnouncement = true;  // 200 with success and the key
        bool answerSync = true;
        // Extra members of the announcement's reply body, as JSON text
        // after a comma ("\"uniqueId\":\"u1\"").
        std::string announcementExtra;
    };

    FakeCloudService(bool tls, Script script);
    ~FakeCloudService();
    FakeCloudService(const FakeCloudService&) = delete;
    FakeCloudService& operator=(const FakeCloudService&) = delete;

    std::string Url() const;
    int Port() const;
    void SetScript(Script script);

    // Every text message received from the agent, in order.
    std::vector<std::string> Messages() const;
    // The event objects (the envelope's "data") of the named event.
    std::vector<std::string> Events(const std::string& name) const;
    // Waits (bounded, against a hang only) for the condition on the messages.
    bool WaitFor(const std::function<bool()>& condition) const;
    int Connections() const;
    // Target, Host and User-Agent of the latest upgrade request.
    std::string UpgradeTarget() const;
    std::string UpgradeHost() const;
    std::string UpgradeUserAgent() const;

    // To the newest connection.
    void Send(const std::string& text);
    void CloseNewest();
    void ResetNewest();

    // The service's key, as the agent reads it.
    std::string PublicKeyText() const;
    // RSA-OAEP (SHA-1) in blocks, then Base64: with the agent's key text,
    // or read with the service's own key ("" with failed when it does not).
    std::string EncryptFor(const std::string& agentKeyText, const std::string& plain) const;
    std::string Decrypt(const std::string& base64, bool& failed) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The "data" member of an envelope message, as JSON text.
std::string EnvelopeData(const std::string& message);

} // namespace tolv::test
