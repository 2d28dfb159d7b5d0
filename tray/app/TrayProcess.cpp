#include "tray/app/TrayProcess.h"

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/LocalAgentRequest.h"
#include "tray/app/TrayConstants.h"
#include "tray/app/TrayPortFiles.h"

#include <boost/format.hpp>

namespace {

// Announcements and notices are tried this often, one after another.
constexpr int AGENT_POST_ATTEMPTS = 5;

const std::vector<std::pair<std::wstring, std::wstring>>& AgentRequestHeaders()
{
    static const std::vector<std::pair<std::wstring, std::wstring>> headers = {
        {L"Accept", L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*"},
        {L"Cache-Control", L"no-cache"}};
    return headers;
}

} // namespace

void CTrayProcess::SetLaunchValues(const TrayLaunchValues& values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_launch = values;
}

TrayLaunchValues CTrayProcess::GetLaunchValues() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launch;
}

int CTrayProcess::GetPort() const
{
    return GetLaunchValues().httpPort;
}
int CTrayProcess::GetSslPort() const
{
    return GetLaunchValues().httpsPort;
}
bool CTrayProcess::IsTolvagentSsl() const
{
    return GetSslPort() != 0;
}
std::wstring CTrayProcess::GetTolvagentPath() const
{
    return GetLaunchValues().agentFolder;
}
std::wstring CTrayProcess::GetSqliteDbPath() const
{
    return GetLaunchValues().databaseFolder;
}

void CTrayProcess::IsTerminate(bool terminate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminate = terminate;
}

bool CTrayProcess::IsTerminate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_terminate;
}

void CTrayProcess::SetFullName(const std::wstring& fullName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fullName = fullName;
    m_fullNameSet = true;
}

std::wstring CTrayProcess::GetFullName() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fullNameSet)
            return m_fullName;
    }
    return AccountFullName();
}

void CTrayProcess::SetTrayUi(CTrayUi* ui)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ui = ui;
}

CTrayUi* CTrayProcess::GetTrayUi() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ui;
}

void CTrayProcess::SetExitRequest(std::function<void()> request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exitRequest = std::move(request);
}

void CTrayProcess::RequestExit()
{
    std::function<void()> request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        request = m_exitRequest;
    }
    if (request)
        request();
}

bool CTrayProcess::ReadAgentConfiguration()
{
    const std::shared_ptr<CTolvagentConfig> configuration = CTolvagentConfig::Instance();
    configuration->ReadTolvagentConfigPath();
    return configuration->ParseTolvagentConfig();
}

std::wstring CTrayProcess::AgentUrl(const wchar_t* httpFormat, const wchar_t* httpsFormat) const
{
    const TrayLaunchValues launch = GetLaunchValues();
    const bool https = launch.httpsPort != 0;
    return (boost::wformat(https ? httpsFormat : httpFormat) % (https ? launch.httpsPort : launch.httpPort))
        .str();
}

bool CTrayProcess::PostToAgent(const std::wstring& url, const AgentFormFields& fields,
                               std::wstring* body) const
{
    const std::string certificate = AppendPathToString(GetTolvagentPath(), TOLVAGENT_CERTIFICATE_FILE_NAME);
    LocalAgentReply reply = SendLocalAgentRequest(url, certificate, fields, AgentRequestHeaders());
    if (reply.answered && body != nullptr)
        *body = reply.body;
    return reply.answered;
}

bool CTrayProcess::SendStatusFrameAction(const std::string& action)
{
    std::wstring body;
    return PostToAgent(AgentUrl(TOLVAGENT_SERVER_HTTP_URL, TOLVAGENT_SERVER_HTTPS_URL), {{"_action", action}},
                       &body) &&
           body == L"true";
}

bool CTrayProcess::SetTolvaneTrayPort(const std::wstring& agentFolder, int port)
{
    return WriteTrayPortFiles(agentFolder, port, GetLaunchValues().userName, GetFullName());
}

bool CTrayProcess::SendTolvaneTrayPort(int port)
{
    const AgentFormFields fields = {{"_action", "port"},
                                    {"_port", std::to_string(port)},
                                    {"_inputUserName", WideToUtf8(GetLaunchValues().userName)},
                                    {"_userName", WideToUtf8(GetFullName())}};
    const std::wstring url = AgentUrl(TOLVAGENT_SERVER_HTTP_URL, TOLVAGENT_SERVER_HTTPS_URL);
    for (int attempt = 0; attempt < AGENT_POST_ATTEMPTS; ++attempt) {
        if (PostToAgent(url, fields))
            return true;
    }
    return false;
}

bool CTrayProcess::SendNewFile(const std::string& scheduleId)
{
    const AgentFormFields fields = {{"_action", "newfile"}, {"_scheduleId", scheduleId}};
    const std::wstring url = AgentUrl(TOLVAGENT_SERVER_HTTP_URL, TOLVAGENT_SERVER_HTTPS_URL);
    for (int attempt = 0; attempt < AGENT_POST_ATTEMPTS; ++attempt) {
        if (PostToAgent(url, fields))
            return true;
    }
    return false;
}

void CTrayProcess::RemoveTrayPortFile(const std::wstring& agentFolder)
{
    RemoveTrayPortFiles(agentFolder, GetLaunchValues().userName, GetFullName());
}
