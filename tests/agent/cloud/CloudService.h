#pragma once

// The cloud dispatch service of the cloud client's tests: the Node.js
// program in tests/cloudservice (Socket.IO, or a bare WebSocket peer for
// packets Socket.IO never makes) on 127.0.0.2, over http or https with the
// tests' authority, scripted per test. Its keys and its encryption are
// Node's own, independent of the agent's crypto. The program runs for as
// long as the object lives.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolv::test {

class CloudService {
public:
    struct Script {
        bool connect = true;       // "40" once connected
        bool answerConnect = true; // 200 with success and the service's key
        bool answerSync = true;    // 200 to each keep-alive
        // Extra members of the announcement's reply body, as JSON text
        // ("\"uniqueId\":\"u1\"").
        std::string connectExtra;
    };
    struct Options {
        bool tls = false;
        Script script;
        int pingInterval = 25000; // the open packet's keep-alive period
        // A bare WebSocket peer sending these packets first, then "40".
        bool raw = false;
        std::vector<std::string> rawOpenPackets;
    };

    explicit CloudService(Options options);
    CloudService(bool tls, Script script);
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // False (with the reason) when the program did not start.
    bool Started() const { return m_port > 0; }
    const std::string& Error() const { return m_error; }

    std::string Url() const;
    int Port() const { return m_port; }
    void SetScript(const Script& script);

    // Every message received from the agent, whole, in order.
    std::vector<std::string> Messages();
    // The event objects (the envelope's "data") of the named event.
    std::vector<std::string> Events(const std::string& name);
    // Waits (bounded, against a hang only) for the condition.
    bool WaitFor(const std::function<bool()>& condition);
    int Connections();
    // Target, Host and User-Agent of the latest upgrade request.
    std::string UpgradeTarget();
    std::string UpgradeHost();
    std::string UpgradeUserAgent();

    // To the newest connection: an engine packet as its text ("0{...}",
    // "430[...]"), a command on a channel, a close frame, a TCP reset.
    void Send(const std::string& text);
    void Emit(const std::string& channel, const std::string& data);
    void CloseNewest();
    void ResetNewest();

    // The service's key, as the agent reads it.
    const std::string& PublicKeyText() const { return m_publicKey; }
    // RSA-OAEP (SHA-1) in blocks, then Base64: with the agent's key text,
    // or read with the service's own key ("" with failed when it does not).
    std::string EncryptFor(const std::string& agentKeyText, const std::string& plain);
    std::string Decrypt(const std::string& base64, bool& failed);

private:
    struct Result {
        std::string text;
        bool failed = true;
    };
    void Start(const Options& options);
    void ReadOutput();
    void Line(const std::string& line);
    // Sends the command and waits for its result: every line the program
    // printed before is recorded by then.
    Result Call(const std::string& op, const std::map<std::string, std::string>& members);
    Result CallLine(const std::string& line, int id);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::thread m_reader;
    int m_port = 0;
    bool m_tls = false;
    std::string m_publicKey;
    std::string m_error;

    std::mutex m_writeMutex;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    int m_nextId = 0;
    std::map<int, Result> m_results;
    std::vector<std::string> m_messages;
    int m_connections = 0;
    std::string m_target, m_host, m_userAgent;
};

// The "data" member of an envelope message, as JSON text.
std::string EnvelopeData(const std::string& message);

} // namespace tolv::test
