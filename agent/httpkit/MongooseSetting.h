#pragma once

// The settings of the local HTTP server, read from "server.conf" in the agent
// folder: worker threads, main HTTP and HTTPS ports, the WebSocket and tray
// ports, the certificate file of the HTTPS listeners and the origins of
// pages allowed besides the loopback ones and the linked servers. The agent's
// settings add the candidate ports tried besides the main ones.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CMongooseSettingBase {
public:
    // Slots of the option array handed to GetMongooseSetting.
    static constexpr int OPTION_SLOTS = 256;

    CMongooseSettingBase();
    virtual ~CMongooseSettingBase() = default;

    // Reads "num_threads", "listening_ports", "ssl_port",
    // "websocket_server_port" and "allowed_origins". A missing, unreadable or
    // malformed file changes nothing.
    void ReadConfigFile(const std::string& path);
    // Option list of the port and the SSL port only.
    virtual void GetMongooseSetting(const char** options);

    virtual std::string GetPort() const { return m_port; }
    virtual std::string GetSslPort() const { return m_sslPort; }
    std::string GetThreadCount() const { return m_threadCount; }
    std::int32_t GetWebsocketServerPort() const { return m_websocketServerPort; }
    // The "allowed_origins" entries, as written.
    const std::vector<std::string>& GetAllowedOrigins() const { return m_allowedOrigins; }
    void SetThreadCount(const std::string& count) { m_threadCount = count; }
    void SetMongoosePort(const std::string& port) { m_port = port; }

    // What the file held (defined with the reader).
    struct FileValues;

protected:
    // Reads the file and applies the keys both readers share; null when the
    // file gave nothing.
    std::shared_ptr<const FileValues> ReadCommonKeys(const std::string& path);
    // The slots from the start: "num_threads" (when set), "listening_ports",
    // "enable_keep_alive"; the index of the next free slot.
    int FillCommonOptions(const char** options);

    std::string m_threadCount = "50";
    std::string m_port = "38080";
    std::string m_sslPort;
    // Kept here: the option list points into it.
    std::string m_listeningList;
    std::string m_keepAlive = "yes";
    std::int32_t m_websocketServerPort = 31124;
    std::vector<std::string> m_allowedOrigins;
};

class CMongooseSetting : public CMongooseSettingBase {
public:
    using PortCheck = std::function<bool(const std::string& port)>;

    CMongooseSetting();

    // Reads "num_threads", "listening_ports", "ssl_port",
    // "websocket_server_port", "tolvtray_port", "ssl_certificate" and
    // "allowed_origins". The certificate path, when relative, is taken from
    // the folder of the file.
    void ReadConfigFile(const std::string& path);
    // Every port the agent's servers listen on or may listen on: the HTTP and
    // HTTPS ports, their candidates (those heldCandidate says it holds, when
    // given) and the page WebSocket port.
    std::set<std::uint16_t> OwnPorts(const std::function<bool(std::uint16_t)>& heldCandidate = nullptr) const;
    // The listening list with every free candidate port, then the options.
    void GetMongooseSetting(const char** options) override;

    std::int32_t GetTolvtrayPort() const { return m_tolvtrayPort; }
    // The certificate file: absolute, or as configured when no folder is known.
    std::string GetCertificatePath() const;
    std::string GetListeningList() const { return m_listeningList; }

    // Test seam: how a candidate port is found free (CheckTcpPort by default).
    void SetPortCheck(PortCheck check) { m_portCheck = std::move(check); }

private:
    std::int32_t m_tolvtrayPort = 0;
    std::vector<std::string> m_httpCandidates;
    std::vector<std::string> m_httpsCandidates;
    std::string m_certificatePath;
    std::string m_configFolder;
    std::string m_resolvedCertificate; // the option list points into it
    PortCheck m_portCheck;
};
