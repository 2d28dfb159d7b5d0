#include "agent/httpkit/MongooseSetting.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/system/SystemInfo.h"
#include "common/util/Utility.h"

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <rapidjson/document.h>

namespace {

} // namespace

// The members of "server.conf" that were present and usable.
struct CMongooseSettingBase::FileValues {
    bool read = false;
    std::string threadCount, port, sslPort, certificate; // empty: keep the default
    std::int32_t websocketServerPort = 31124;
    std::int32_t tolvtrayPort = 0;
    bool hasOrigins = false;
    std::vector<std::string> origins;
};

namespace {

using ServerConfigValues = CMongooseSettingBase::FileValues;

std::string SettingText(const rapidjson::Value& document, const char* key)
{
    return JsonValueToString(JsonMember(document, key), "");
}

// A missing, unreadable or malformed file reads as nothing (read false).
ServerConfigValues ReadServerConfig(const std::string& path)
{
    ServerConfigValues values;
    if (path.empty())
        return values;
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(path, error) || error)
        return values;
    CTolvaneFile file(path, O_RDONLY | O_CLOEXEC);
    if (!file.IsOpen())
        return values;
    const std::string text = file.ReadToString();
    file.Close();
    rapidjson::Document document;
    if (!ParseJson(document, text) || !document.IsObject())
        return values;
    values.read = true;
    values.threadCount = SettingText(document, THREAD_COUNT_KEYWORD);
    values.port = SettingText(document, PORT_KEYWORD);
    values.sslPort = SettingText(document, SSL_PORT_KEYWORD);
    values.websocketServerPort = JsonValueToInt(JsonMember(document, WEBSOCKET_SERVER_PORT_KEYWORD), 31124);
    values.tolvtrayPort = JsonValueToInt(JsonMember(document, TOLVTRAY_PORT_KEYWORD), 0);
    values.certificate = SettingText(document, SSL_CERTIFICATE_KEYWORD);
    const rapidjson::Value& origins = JsonMember(document, ALLOWED_ORIGINS_KEYWORD);
    if (origins.IsArray()) {
        values.hasOrigins = true;
        for (const rapidjson::Value& entry : origins.GetArray()) {
            const std::string origin = JsonValueToString(entry, "");
            if (!origin.empty())
                values.origins.push_back(origin);
        }
    }
    return values;
}

void KeepUnlessEmpty(const std::string& value, std::string& target)
{
    if (!value.empty())
        target = value;
}

// The ports of a listening list ("5033, 5543s"), each once.
void AddListedPorts(const std::string& list, std::set<std::uint16_t>& ports)
{
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::int32_t port = 0;
        std::size_t at = list.find_first_not_of(' ', start);
        for (; at < end && list[at] >= '0' && list[at] <= '9' && port <= 65535; ++at)
            port = port * 10 + (list[at] - '0');
        if (port > 0 && port <= 65535)
            ports.insert(static_cast<std::uint16_t>(port));
        start = end + 1;
    }
}

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

CMongooseSettingBase::CMongooseSettingBase() = default;

std::shared_ptr<const CMongooseSettingBase::FileValues>
CMongooseSettingBase::ReadCommonKeys(const std::string& path)
{
    auto values = std::make_shared<const FileValues>(ReadServerConfig(path));
    if (!values->read)
        return nullptr;
    KeepUnlessEmpty(values->threadCount, m_threadCount);
    KeepUnlessEmpty(values->port, m_port);
    KeepUnlessEmpty(values->sslPort, m_sslPort);
    if (values->hasOrigins)
        m_allowedOrigins = values->origins;
    return values;
}

void CMongooseSettingBase::ReadConfigFile(const std::string& path)
{
    if (std::shared_ptr<const FileValues> values = ReadCommonKeys(path))
        m_websocketServerPort = values->websocketServerPort;
}

int CMongooseSettingBase::FillCommonOptions(const char** options)
{
    int slot = 0;
    if (!m_threadCount.empty()) {
        options[slot++] = THREAD_COUNT_KEYWORD;
        options[slot++] = m_threadCount.c_str();
    }
    options[slot++] = PORT_KEYWORD;
    options[slot++] = m_listeningList.c_str();
    options[slot++] = ENABLE_KEEP_ALIVE_KEYWORD;
    options[slot++] = m_keepAlive.c_str();
    return slot;
}

void CMongooseSettingBase::GetMongooseSetting(const char** options)
{
    m_listeningList = m_port;
    if (!m_sslPort.empty())
        m_listeningList += ", " + m_sslPort + "s";
    FillCommonOptions(options);
}

CMongooseSetting::CMongooseSetting()
    : m_httpCandidates{"5033", "5055", "5056", "5057", "36033"}, m_httpsCandidates{"5543", "5624", "5625",
                                                                                   "5626", "36543"},
      m_certificatePath(DEFAULT_SSL_CERTIFICATE_FILE_NAME), m_portCheck(&CheckTcpPort)
{
    m_port = "5033";
    m_sslPort = "5543";
}

void CMongooseSetting::ReadConfigFile(const std::string& path)
{
    if (path.empty())
        return;
    m_configFolder = FolderOf(path);
    if (std::shared_ptr<const FileValues> values = ReadCommonKeys(path)) {
        m_websocketServerPort = values->websocketServerPort;
        m_tolvtrayPort = values->tolvtrayPort;
        KeepUnlessEmpty(values->certificate, m_certificatePath);
    }
}

std::set<std::uint16_t>
CMongooseSetting::OwnPorts(const std::function<bool(std::uint16_t)>& heldCandidate) const
{
    std::set<std::uint16_t> ports;
    for (const std::string* list : {&m_port, &m_sslPort})
        AddListedPorts(*list, ports);
    std::set<std::uint16_t> candidatePorts;
    for (const std::vector<std::string>* candidates : {&m_httpCandidates, &m_httpsCandidates})
        for (const std::string& candidate : *candidates)
            AddListedPorts(candidate, candidatePorts);
    for (const std::uint16_t port : candidatePorts)
        if (!heldCandidate || heldCandidate(port))
            ports.insert(port);
    AddListedPorts(std::to_string(m_websocketServerPort), ports);
    return ports;
}

std::string CMongooseSetting::GetCertificatePath() const
{
    if (m_certificatePath.empty() || m_certificatePath[0] == '/' || m_configFolder.empty())
        return m_certificatePath;
    return AppendPathToString(m_configFolder, m_certificatePath);
}

void CMongooseSetting::GetMongooseSetting(const char** options)
{
    m_listeningList = m_port;
    auto append = [this](const std::string& entry) {
        if (!m_listeningList.empty())
            m_listeningList += ", ";
        m_listeningList += entry;
    };
    for (const std::string& candidate : m_httpCandidates) {
        if (candidate != m_port && m_portCheck(candidate))
            append(candidate);
    }
    if (!m_sslPort.empty())
        append(m_sslPort + "s");
    for (const std::string& candidate : m_httpsCandidates) {
        if (candidate != m_sslPort && m_portCheck(candidate))
            append(candidate + "s");
    }
    int slot = FillCommonOptions(options);
    m_resolvedCertificate = GetCertificatePath();
    options[slot++] = SSL_CERTIFICATE_KEYWORD;
    options[slot++] = m_resolvedCertificate.c_str();
}
