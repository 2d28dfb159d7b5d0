#include "agent/traylink/TrayProcess.h"

#include "agent/localserver/MongooseServer.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayCertificate.h"
#include "agent/traylink/TrayLinkTransport.h"
#include "agent/traylink/WebsocketTrayClient.h"
#include "engine/config/TolvagentConfig.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"
#include "common/system/ProcessTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::mutex g_executeMutex;

std::string SystemError(int error)
{
    return std::strerror(error);
}

// The last line a program wrote to the file, without its line end.
std::string LastLineOf(const std::string& path)
{
    std::string text;
    if (!ReadFileContent(path, text))
        return std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::string::size_type start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// A decimal 32-bit number with an optional sign and nothing else; 0 otherwise.
int StrictPort(const std::string& text)
{
    std::string::size_type i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return 0;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL)
            return 0;
    }
    value = negative ? -value : value;
    return value > 2147483647LL ? 0 : static_cast<int>(value);
}

class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : m_fd(fd) {}
    ~OwnedDescriptor() { reset(); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

class PipePair {
public:
    PipePair() { m_ok = ::pipe2(m_fds, O_CLOEXEC) == 0; }
    ~PipePair()
    {
        CloseRead();
        CloseWrite();
    }
    PipePair(const PipePair&) = delete;
    PipePair& operator=(const PipePair&) = delete;
    bool ok() const { return m_ok; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void CloseRead() { Close(m_fds[0]); }
    void CloseWrite() { Close(m_fds[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int m_fds[2] = {-1, -1};
    bool m_ok = false;
};

// In the child, between fork and exec: only async-signal-safe calls. The
// daemon ignores SIGHUP and SIGCHLD; the tray gets the defaults back and an
// empty mask. It gets only its standard streams: none of the agent's
// listeners, connections or files lives on in the tray. A failed exec sends
// its errno through the close-on-exec pipe.
[[noreturn]] void RunChild(const char* path, char* const* argv, int reportFd, int errorFd)
{
    // Its standard error goes to the launch's file, where the agent finds
    // why a tray ended before it announced its port.
    if (errorFd >= 0)
        ::dup2(errorFd, STDERR_FILENO);
    CloseInheritedDescriptors(reportFd);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    const int error = errno;
    ssize_t written;
    do {
        written = ::write(reportFd, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(1);
}

} // namespace

std::vector<std::string> TrayLaunchArguments(const TrayLaunchSettings& settings, const std::wstring& userName,
                                             const std::wstring& launchUuid)
{
    return {WideToUtf8(TOLVTRAY_PROCESS_NAME),
            settings.agentFolder,
            settings.databaseFolder,
            settings.httpPort,
            settings.httpsPort,
            WideToUtf8(userName),
            settings.showTrayIcon ? "true" : "false",
            settings.host.empty() ? "false" : "true",
            WideToUtf8(launchUuid)};
}

bool IsTrayProcessRunning(const std::string& agentFolder)
{
    // The launch starts the tray as the agent's own user.
    return IsOtherProcessRunning(AppendPathToString(agentFolder, std::wstring(TOLVTRAY_PROCESS_NAME)),
                                 ::getuid());
}

int ReadTrayPortFile(const std::string& agentFolder, const std::wstring& userName)
{
    // A user name that is not a plain file name would lead outside the
    // agent folder: it names no port file.
    if (!userName.empty() && !IsPlainFolderName(WideToUtf8(userName)))
        return 0;
    const std::string path = AppendPathToString(
        agentFolder, userName.empty() ? std::wstring(TOLVANETRAY_PORT_FILE_NAME) : userName);
    std::string text;
    if (!ReadFileContent(path, text))
        return 0;
    return text.empty() ? 0 : StrictPort(text);
}

void CTrayLaunchReport::Failed(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (line == m_last)
            return;
        m_last = line;
    }
    LogErrorLine(line);
}

void CTrayLaunchReport::Succeeded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last.clear();
}

bool ExecuteTray(const std::string& programPath, const std::vector<std::string>& arguments,
                 CTrayLaunchReport* report, const std::string& errorOutput)
{
    const auto fail = [&](const std::string& line) {
        if (report != nullptr)
            report->Failed(line);
        else
            LogErrorLine(line);
        return false;
    };
    std::lock_guard<std::mutex> lock(g_executeMutex);
    if (programPath.empty())
        return fail("TolvtrayPath empty");
    struct stat status {};
    if (::stat(programPath.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return fail("TolvtrayPath not exist\t" + programPath + "\t" + SystemError(error));
        return fail("TolvtrayPath error code (" + std::to_string(error) + ")\t" + programPath + "\t" +
                    SystemError(error));
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    PipePair report_;
    if (!report_.ok()) {
        const int error = errno;
        return fail("Tolvtray pipe error code (" + std::to_string(error) + ")\t" + SystemError(error));
    }
    // Without the file the tray keeps the agent's standard error.
    OwnedDescriptor errorFile(
        errorOutput.empty()
            ? -1
            : ::open(errorOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const pid_t pid = ::fork();
    if (pid == 0)
        RunChild(programPath.c_str(), argv.data(), report_.writeEnd(), errorFile.get());
    errorFile.reset();
    bool started = false;
    if (pid < 0) {
        const int error = errno;
        fail("Tolvtray fork error code (" + std::to_string(error) + ")\t" + programPath + "\t" +
             SystemError(error));
    } else {
        report_.CloseWrite();
        // End of file: the exec closed the pipe, the tray runs.
        int execError = 0;
        ssize_t got;
        do {
            got = ::read(report_.readEnd(), &execError, sizeof execError);
        } while (got < 0 && errno == EINTR);
        started = got == 0;
        if (!started) {
            const int error = got > 0 ? execError : errno;
            fail("Tolvtray exec error code (" + std::to_string(error) + ")\t" + programPath + "\t" +
                 SystemError(error));
            // The child has ended (or ends now); with SIGCHLD ignored there is
            // nothing to reap and waitpid fails at once.
            int childStatus = 0;
            while (::waitpid(pid, &childStatus, 0) < 0 && errno == EINTR) {
            }
        }
    }
    CTolvLog().WriteLine(LOG_LEVEL_DEBUG, "Tolvtray finish");
    return started;
}

bool CTrayProcessChannel::IsRunning()
{
    return IsTrayProcessRunning(m_settings().agentFolder);
}

bool CTrayProcessChannel::IsTrayRunning(const std::wstring&)
{
    return IsRunning();
}

int CTrayProcessChannel::FindRunningTrayPort(const std::wstring& userName)
{
    if (!IsRunning())
        return 0;
    return ReadTrayPortFile(m_settings().agentFolder, userName);
}

bool CTrayProcessChannel::LaunchTray(const std::wstring& userName)
{
    const TrayLaunchSettings settings = m_settings();
    const std::string program = AppendPathToString(settings.agentFolder, std::wstring(TOLVTRAY_PROCESS_NAME));
    return ExecuteTray(program, TrayLaunchArguments(settings, userName, CreateUUIDWideString()),
                       &m_launchReport, TrayErrorOutputPath(settings.agentFolder));
}

bool CTrayProcessChannel::LaunchedTrayEnded(const std::wstring&)
{
    return !IsRunning();
}

void CTrayProcessChannel::LaunchSettled(const std::wstring&, bool announced)
{
    if (announced) {
        m_launchReport.Succeeded();
        return;
    }
    const std::string agentFolder = m_settings().agentFolder;
    const std::string program = AppendPathToString(agentFolder, std::wstring(TOLVTRAY_PROCESS_NAME));
    std::string reason = LastLineOf(TrayErrorOutputPath(agentFolder));
    if (reason.empty())
        reason = "it gave no reason";
    m_launchReport.Failed("Tolvtray ended before it announced its port\t" + program + "\t" + reason);
}

std::string TrayErrorOutputPath(const std::string& agentFolder)
{
    return AppendPathToString(agentFolder, std::wstring(L"tolvtray.stderr"));
}

bool CTrayProcessChannel::SendCommand(int port, const std::string& command, std::string& reply)
{
    TrayExchangeOptions options;
    options.stopped = [] { return CTolvtrayManager::WaitsEnded(); };
    return TrayExchange(port, m_settings().trayCertificate, command, reply, options);
}

bool CTrayProcessChannel::SendBytesCommand(int port, const std::string& command, std::string& reply)
{
    TrayExchangeOptions options;
    options.unlimitedReply = true;
    options.userAgentSuffix = " websocket-client-coro";
    options.stopped = [] { return CTolvtrayManager::WaitsEnded(); };
    return TrayExchange(port, m_settings().trayCertificate, command, reply, options);
}

bool CTrayProcessChannel::SendFinalCommand(int port, const std::string& command, std::string& reply)
{
    // The tray's usual answer time: no end of waits applies.
    TrayExchangeOptions options;
    options.replyBound = TRAY_STAGE_BOUND;
    return TrayExchange(port, m_settings().trayCertificate, command, reply, options);
}

bool CTrayProcessChannel::SendFinalUserCommand(const std::wstring& userName, int, const std::string& command,
                                               std::string& reply)
{
    return Client()->WriteSyncFinal(userName, command, reply);
}

void CTrayProcessChannel::SetClient(std::shared_ptr<CWebsocketTrayClient> client)
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    m_client = std::move(client);
}

std::shared_ptr<CWebsocketTrayClient> CTrayProcessChannel::Client()
{
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        if (m_client)
            return m_client;
    }
    return CWebsocketTrayClient::Instance();
}

bool CTrayProcessChannel::PostCommand(int, const std::wstring& userName, const std::string& command)
{
    // The client finds the tray's port itself (it may have moved).
    return Client()->Write(userName, command);
}

bool CTrayProcessChannel::PostPageCommand(int, const std::wstring& userName, const std::wstring& uuid,
                                          const TrayPageWaiter& waiter, const std::string& command)
{
    if (waiter.session || waiter.connection == nullptr)
        return Client()->Write(userName, uuid, waiter.action, command, waiter.session, waiter.sender);
    return Client()->Write(userName, uuid, waiter.action, command, waiter.connection, waiter.sender);
}

void CTrayProcessChannel::RemovePageCommand(const std::wstring& userName, const std::wstring& uuid,
                                            const RequestSender& sender)
{
    Client()->RemoveCommand(userName, uuid, sender);
}

bool CTrayProcessChannel::WaitsForAnotherSender(const std::wstring& userName, const std::wstring& uuid,
                                                const RequestSender& sender)
{
    return Client()->WaitsForAnother(userName, uuid, sender);
}

bool CTrayProcessChannel::ExistPageRequest(const std::wstring& userName, const std::wstring& uuid)
{
    return Client()->ExistCommand(userName, uuid);
}

TrayLaunchSettings AgentTrayLaunchSettings()
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    TrayLaunchSettings settings;
    settings.agentFolder = config->GetTolvagentPath();
    settings.databaseFolder = config->GetSqliteDbPath();
    settings.showTrayIcon = config->IsShowTrayIcon();
    settings.host = config->GetHost();
    settings.trayCertificate = AgentTrayCertificatePath();
    // The tray is launched once the local server runs.
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
    settings.httpPort = server->GetPort();
    settings.httpsPort = server->GetSslPort();
    return settings;
}
