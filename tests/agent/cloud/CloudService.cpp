#include "tests/agent/cloud/CloudService.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolv::test {
namespace {

// Generous: node starts and makes its key on a loaded two-core machine, and
// the whole agent program starts behind some of the waits.
constexpr auto kBound = std::chrono::seconds(180);

std::string JsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

std::string Member(const rapidjson::Value& object, const char* name)
{
    auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString()
                                                                    : std::string();
}

bool Exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

std::string FindNode()
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(at, end - at) + "/node";
        if (end > at && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return std::string();
}

std::string ScriptJson(const CloudService::Script& script, rapidjson::Document::AllocatorType& allocator,
                       rapidjson::Value& out)
{
    out.SetObject();
    out.AddMember("connect", script.connect, allocator);
    out.AddMember("answerConnect", script.answerConnect, allocator);
    out.AddMember("answerSync", script.answerSync, allocator);
    rapidjson::Document extra;
    extra.Parse(("{" + script.connectExtra + "}").c_str());
    if (extra.HasParseError())
        return "the reply members do not parse: " + script.connectExtra;
    rapidjson::Value copy(extra, allocator);
    out.AddMember("connectExtra", copy, allocator);
    return std::string();
}

std::string EventName(const std::string& data)
{
    rapidjson::Document document;
    document.Parse(data.c_str());
    return document.IsObject() ? Member(document, "event") : std::string();
}

} // namespace

std::string EnvelopeData(const std::string& message)
{
    if (message.rfind("420[", 0) != 0)
        return std::string();
    rapidjson::Document document;
    document.Parse(message.c_str() + 3);
    if (!document.IsArray() || document.Size() < 2 || !document[1].IsObject() ||
        !document[1].HasMember("data"))
        return std::string();
    return JsonText(document[1]["data"]);
}

CloudService::CloudService(Options options)
{
    Start(options);
}

CloudService::CloudService(bool tls, Script script)
{
    Options options;
    options.tls = tls;
    options.script = std::move(script);
    Start(options);
}

void CloudService::Start(const Options& options)
{
    m_tls = options.tls;
    const std::string node = FindNode();
    const std::string folder = TestProgramDirectory() + "/cloudservice";
    if (node.empty()) {
        m_error = "node is not installed (no node on PATH): the cloud service of these tests runs on Node.js";
        return;
    }
    if (!Exists(folder + "/service.js") || !Exists(folder + "/node_modules/socket.io")) {
        m_error = "the cloud service is not installed in " + folder +
                  ": build the tolv-cloud-service target (npm ci)";
        return;
    }

    rapidjson::Document argument(rapidjson::kObjectType);
    auto& allocator = argument.GetAllocator();
    rapidjson::Value script;
    m_error = ScriptJson(options.script, allocator, script);
    if (!m_error.empty())
        return;
    argument.AddMember("script", script, allocator);
    argument.AddMember("pingInterval", options.pingInterval, allocator);
    if (options.tls) {
        rapidjson::Value tls(rapidjson::kObjectType);
        tls.AddMember("cert", rapidjson::Value(TestCa().certFile.c_str(), allocator), allocator);
        tls.AddMember("key", rapidjson::Value(TestCa().keyFile.c_str(), allocator), allocator);
        argument.AddMember("tls", tls, allocator);
    }
    if (options.raw) {
        rapidjson::Value open(rapidjson::kArrayType);
        for (const std::string& packet : options.rawOpenPackets)
            open.PushBack(rapidjson::Value(packet.c_str(), allocator), allocator);
        rapidjson::Value raw(rapidjson::kObjectType);
        raw.AddMember("open", open, allocator);
        argument.AddMember("raw", raw, allocator);
    }
    const std::string scriptPath = folder + "/service.js";
    const std::string argumentText = JsonText(argument);
    std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(scriptPath.c_str()),
                            const_cast<char*>(argumentText.c_str()), nullptr};

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls here. The service ends with this
        // process even when it is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(node.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        m_error = "fork failed";
        return;
    }
    m_pid = pid;
    m_input = in[1];
    m_output = out[0];
    m_reader = std::thread([this] { ReadOutput(); });

    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, kBound, [this] { return m_port > 0 || m_ended; }))
        m_error = "the cloud service did not start listening";
    else if (m_port == 0)
        m_error = "the cloud service ended before it listened (see its error output)";
}

CloudService::~CloudService()
{
    if (m_input >= 0)
        ::close(m_input); // the service ends when its input closes
    if (m_pid > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        for (;;) {
            const pid_t reaped = ::waitpid(m_pid, &status, WNOHANG);
            if (reaped == m_pid || (reaped < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_output >= 0)
        ::close(m_output);
}

void CloudService::ReadOutput()
{
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            Line(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

void CloudService::Line(const std::string& line)
{
    rapidjson::Document document;
    document.Parse(line.c_str());
    if (!document.IsObject())
        return;
    const std::string event = Member(document, "event");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event == "listening") {
            m_publicKey = Member(document, "key");
            m_port = document.HasMember("port") && document["port"].IsInt() ? document["port"].GetInt() : 0;
        } else if (event == "upgrade") {
            ++m_connections;
            m_target = Member(document, "target");
            m_host = Member(document, "host");
            m_userAgent = Member(document, "userAgent");
        } else if (event == "message") {
            m_messages.push_back(Member(document, "text"));
        } else if (event == "result" && document.HasMember("id") && document["id"].IsInt()) {
            Result& result = m_results[document["id"].GetInt()];
            result.text = Member(document, "text");
            result.failed =
                !document.HasMember("failed") || !document["failed"].IsBool() || document["failed"].GetBool();
        }
    }
    m_changed.notify_all();
}

CloudService::Result CloudService::Call(const std::string& op,
                                        const std::map<std::string, std::string>& members)
{
    if (m_input < 0)
        return Result();
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = ++m_nextId;
    }
    command.AddMember("op", rapidjson::Value(op.c_str(), allocator), allocator);
    command.AddMember("id", id, allocator);
    for (const auto& member : members)
        command.AddMember(rapidjson::Value(member.first.c_str(), allocator),
                          rapidjson::Value(member.second.c_str(), allocator), allocator);
    return CallLine(JsonText(command) + "\n", id);
}

CloudService::Result CloudService::CallLine(const std::string& line, int id)
{
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        for (std::size_t written = 0; written < line.size();) {
            const ssize_t n = ::write(m_input, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Result();
            written += static_cast<std::size_t>(n);
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, kBound, [&] { return m_results.count(id) > 0 || m_ended; });
    auto found = m_results.find(id);
    if (found == m_results.end()) {
        std::fprintf(stderr, "cloud service: no answer to %s", line.c_str());
        return Result();
    }
    Result result = found->second;
    m_results.erase(found);
    return result;
}

std::string CloudService::Url() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.2:" + std::to_string(m_port);
}

void CloudService::SetScript(const Script& script)
{
    rapidjson::Document command(rapidjson::kObjectType);
    auto& allocator = command.GetAllocator();
    rapidjson::Value value;
    if (!ScriptJson(script, allocator, value).empty())
        return;
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = ++m_nextId;
    }
    command.AddMember("op", "script", allocator);
    command.AddMember("id", id, allocator);
    command.AddMember("script", value, allocator);
    CallLine(JsonText(command) + "\n", id);
}

std::vector<std::string> CloudService::Messages()
{
    Call("sync", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::string> CloudService::Events(const std::string& name)
{
    std::vector<std::string> events;
    for (const std::string& message : Messages()) {
        const std::string data = EnvelopeData(message);
        if (EventName(data) == name)
            events.push_back(data);
    }
    return events;
}

bool CloudService::WaitFor(const std::function<bool()>& condition)
{
    return WaitUntil(condition, kBound);
}

int CloudService::Connections()
{
    Call("sync", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

std::string CloudService::UpgradeTarget()
{
    Call("sync", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
}

std::string CloudService::UpgradeHost()
{
    Call("sync", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_host;
}

std::string CloudService::UpgradeUserAgent()
{
    Call("sync", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userAgent;
}

void CloudService::Send(const std::string& text)
{
    Call("send", {{"text", text}});
}

void CloudService::Emit(const std::string& channel, const std::string& data)
{
    Call("emit", {{"channel", channel}, {"data", data}});
}

void CloudService::CloseNewest()
{
    Call("close", {});
}

void CloudService::ResetNewest()
{
    Call("reset", {});
}

std::string CloudService::EncryptFor(const std::string& agentKeyText, const std::string& plain)
{
    return Call("encrypt", {{"key", agentKeyText}, {"text", plain}}).text;
}

std::string CloudService::Decrypt(const std::string& base64, bool& failed)
{
    const Result result = Call("decrypt", {{"text", base64}});
    failed = result.failed;
    return result.text;
}

} // namespace tolv::test
