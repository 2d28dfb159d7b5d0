// The command thread of a management command from the cloud socket: log
// line, device-id gate, one handler, removal from the creator's map.
#include "agent/command/ExecuteCommandThread.h"

#include "agent/command/CommandHandlers.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/job/EngineThread.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <vector>

#include <rapidjson/document.h>

namespace {

// An optional sign and decimal digits, nothing else, inside 32 bits.
bool ReadVersionField(const std::wstring& field, long& value)
{
    std::size_t digits = field.size();
    std::size_t start = 0;
    if (!field.empty() && (field[0] == L'+' || field[0] == L'-')) {
        start = 1;
        --digits;
    }
    if (digits == 0)
        return false;
    for (std::size_t i = start; i < field.size(); ++i) {
        if (field[i] < L'0' || field[i] > L'9')
            return false;
    }
    errno = 0;
    const long long read = std::wcstoll(field.c_str(), nullptr, 10);
    if (errno == ERANGE || read < INT32_MIN || read > INT32_MAX)
        return false;
    value = static_cast<long>(read);
    return true;
}

std::vector<std::wstring> VersionFields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    for (const std::wstring& piece : Split(text, L".")) {
        if (!piece.empty())
            fields.push_back(piece);
    }
    return fields;
}

bool IsExistDirAction(const std::wstring& action)
{
    return action == L"existdir" || action == L"existdirOrigin" || action == L"existdirDestination";
}

} // namespace

CExecuteCommandThread::CExecuteCommandThread(const std::wstring& userName, const WValue& command,
                                             bool socketReply)
    : m_socketReply(socketReply), m_userName(userName)
{
    m_command.CopyFrom(command, m_command.GetAllocator());
}

CExecuteCommandThread::CExecuteCommandThread(const std::wstring& userName, const std::wstring& commandText,
                                             bool socketReply)
    : m_socketReply(socketReply), m_userName(userName)
{
    if (!ParseJson(m_command, commandText))
        m_command.SetNull();
}

// Releasing the handle lets a running thread go on to its end.
CExecuteCommandThread::~CExecuteCommandThread() = default;

bool CExecuteCommandThread::Run()
{
    if (m_thread)
        return true;
    std::shared_ptr<CExecuteCommandThread> self = weak_from_this().lock();
    if (!self) {
        LogErrorLine("executeCommand: a command not held by a shared pointer is not run");
        return false;
    }
    // The thread's handle keeps its body, and with it this share, until the
    // handle goes: the body lets go of the command when it ends, or command
    // and handle would keep each other (and the unjoined thread) for good.
    m_thread = StartEngineThread("command", [self]() mutable {
        self->Entry();
        self.reset();
    });
    if (!m_thread) {
        LogErrorLine("executeCommand: the command's thread could not start");
        return false;
    }
    return true;
}

bool CExecuteCommandThread::join()
{
    return JoinEngineThread(m_thread);
}

bool CExecuteCommandThread::CheckPlatformVersion(const std::wstring& version, const std::wstring& minimum)
{
    const std::vector<std::wstring> versionFields = VersionFields(version);
    const std::vector<std::wstring> minimumFields = VersionFields(minimum);
    const std::size_t count = std::max(versionFields.size(), minimumFields.size());
    for (std::size_t i = 0; i < count; ++i) {
        long have = 0;
        long need = 0;
        if (!ReadVersionField(i < versionFields.size() ? versionFields[i] : L"0", have) ||
            !ReadVersionField(i < minimumFields.size() ? minimumFields[i] : L"0", need))
            continue;
        if (have != need)
            return have > need;
    }
    return true;
}

void CExecuteCommandThread::CallbackEraseCommad(const std::string& uuid)
{
    if (m_eraseCommand)
        m_eraseCommand(Utf8ToWide(uuid));
    else if (m_eraseSocketCommand)
        m_eraseSocketCommand(uuid);
}

void CExecuteCommandThread::Entry()
{
    if (!m_command.IsObject())
        return;
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::string uniqueId = config->GetUniqueId();
    const std::string tempId = config->GetTempId();
    const std::wstring action = JsonValueToWideString(JsonMember(m_command, L"action"), L"");
    const std::string uuid = JsonValueToString(JsonMember(m_command, L"uuid"), "");
    const std::string deviceId = JsonValueToString(JsonMember(m_command, L"deviceId"), "");
    const std::wstring platform = JsonValueToWideString(JsonMember(m_command, L"platformVersion"), L"");
    const std::wstring paramText = JsonValueToWideString(JsonMember(m_command, L"param"), L"");

    LogErrorLine("executeCommand\t" + LogExcerpt(uniqueId) + " - " + LogExcerpt(tempId) + " - " +
                 LogExcerpt(deviceId));
    try {
        Dispatch(action, deviceId, uniqueId, tempId, platform, paramText);
    } catch (const std::exception& error) {
        LogErrorLine("executeCommand: " + LogExcerpt(WideToUtf8(action)) + " failed: " + error.what());
    } catch (...) {
        LogErrorLine("executeCommand: " + LogExcerpt(WideToUtf8(action)) + " failed");
    }
    // Last act: the creator may drop its reference here; the thread's own
    // share keeps the object until the body has returned.
    CallbackEraseCommad(uuid);
}

void CExecuteCommandThread::Dispatch(const std::wstring& action, const std::string& deviceId,
                                     const std::string& uniqueId, const std::string& tempId,
                                     const std::wstring& platform, const std::wstring& paramText)
{
    CCommandCall call = CCommandCall::ForSocket(
        this, action, paramText, platform, m_userName,
        [this](const std::wstring& result, std::wstring* reply) { return SendResult(result, reply); });
    if (!call.ParamParsed())
        return;
    bool allowed = false;
    if (uniqueId.empty()) {
        if (action == L"register" || action == L"getTempId")
            allowed = true;
        else
            allowed = !tempId.empty() && deviceId == tempId && IsExistDirAction(action);
    } else {
        allowed = deviceId == uniqueId && action != L"register" && action != L"getTempId";
    }
    if (!allowed)
        return;
    const CCommandTable& table = m_table != nullptr ? *m_table : CCommandTable::Standard();
    const CommandAction* found = table.Find(action, CommandForm::Socket);
    if (found != nullptr)
        found->handler(call);
}

std::string CExecuteCommandThread::GetJsonResult(bool value, const std::string& name, const std::string& text)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("value", value, allocator);
    document.AddMember(rapidjson::Value(name, allocator), rapidjson::Value(text, allocator), allocator);
    return WriteJson(document);
}

std::string CExecuteCommandThread::GetJsonResult(bool value, std::int32_t error)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("value", value, allocator);
    if (error != 0)
        document.AddMember("error", error, allocator);
    return WriteJson(document);
}
