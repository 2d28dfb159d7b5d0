// "/command": dispatch of one request and its reply.
#include "agent/command/TolvCommandModule.h"

#include "agent/command/CommandHandlers.h"
#include "agent/command/ExecuteCommandThread.h"
#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/system/SystemInfo.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"

#include <exception>
#include <map>
#include <mutex>

namespace {

// The file searches' waiting connections, one list per process.
std::map<std::wstring, mg_connection*> g_fileSearchCommandList;
std::mutex g_fileSearchCommandListLock;

} // namespace

CTolvCommandModule::CTolvCommandModule(std::int32_t port, const std::wstring& originPath,
                                       const std::wstring& destinationPath)
    : m_originPath(originPath), m_destinationPath(destinationPath), m_port(port),
      m_userName(GetUserNameFromPort(port))
{
}

CTolvCommandModule::~CTolvCommandModule() = default;

void CTolvCommandModule::SetHost(const std::string& headerValue)
{
    const std::size_t slashes = headerValue.find("//");
    if (slashes == std::string::npos)
        return;
    const std::string scheme = headerValue.substr(0, slashes + 2);
    const std::string rest = headerValue.substr(slashes + 2);
    m_host = scheme + rest.substr(0, rest.find('/'));
}

std::wstring CTolvCommandModule::Field(const std::wstring& name) const
{
    // A POST carries its fields in the body, a GET in its query.
    const std::wstring value = GetValue(name);
    return !value.empty() ? value : Utf8ToWide(GetQuery(WideToUtf8(name)));
}

std::uint64_t CTolvCommandModule::WideCopiesOf(const std::wstring& name) const
{
    return name == L"_action" || name == L"_param" ? 2 : 0;
}

bool CTolvCommandModule::Run(mg_connection* connection)
{
    const std::wstring action = Field(L"_action");
    const CCommandTable& table = m_table != nullptr ? *m_table : CCommandTable::Standard();
    const CommandAction* found = table.Find(action, CommandForm::Http);
    if (found == nullptr)
        return false;
    // The call parses the parameters; a transfer command's request record
    // copies and parses them again.
    const std::wstring param = Field(L"_param");
    if (!ChargeBodyMemory(2 * JsonDocumentBytes(param) + 2 * sizeof(wchar_t) * param.size()))
        return false;
    CCommandCall call =
        CCommandCall::ForHttp(connection, action, param, m_host, m_originPath, m_destinationPath);
    if (connection != nullptr)
        call.SetRequester(connection->Sender());
    bool success = false;
    try {
        success = found->handler(call);
    } catch (const std::exception& error) {
        LogErrorLine("command " + LogExcerpt(WideToUtf8(action)) + " failed: " + error.what());
        success = false;
    }
    std::string body;
    switch (found->http) {
    case HttpAnswer::NotServed:
        return false;
    case HttpAnswer::ByHandler:
        return success;
    case HttpAnswer::TrueElse500:
        if (!success)
            return false;
        body = "true";
        break;
    case HttpAnswer::TrueElseFalse:
        body = success ? "true" : "false";
        break;
    case HttpAnswer::BodyElse500:
        if (!success)
            return false;
        body = call.Body();
        break;
    case HttpAnswer::BodyElseFalse:
        body = success ? call.Body() : "false";
        break;
    }
    m_result = body;
    WritePForm(connection, true, body);
    return true;
}

std::string CTolvCommandModule::GetJsonResult(bool value, std::int32_t error)
{
    return CExecuteCommandThread::GetJsonResult(value, error);
}

std::string CTolvCommandModule::GetJsonResult(bool value, const std::string& name, const std::string& text)
{
    return CExecuteCommandThread::GetJsonResult(value, name, text);
}

bool CTolvCommandModule::CheckFileSearchCommandList(const std::wstring& key, mg_connection* connection)
{
    std::lock_guard<std::mutex> lock(g_fileSearchCommandListLock);
    auto found = g_fileSearchCommandList.find(key);
    if (found == g_fileSearchCommandList.end()) {
        g_fileSearchCommandList.emplace(key, connection);
        return false;
    }
    found->second = connection;
    return true;
}

bool CTolvCommandModule::EraseFileSearchCommand(const std::wstring& key)
{
    std::lock_guard<std::mutex> lock(g_fileSearchCommandListLock);
    return g_fileSearchCommandList.erase(key) > 0;
}

bool CTolvCommandModule::WriteFileSearchReply(const std::wstring& key,
                                              const std::function<bool(mg_connection*)>& write)
{
    std::lock_guard<std::mutex> lock(g_fileSearchCommandListLock);
    auto found = g_fileSearchCommandList.find(key);
    if (found == g_fileSearchCommandList.end())
        return false;
    return write(found->second);
}
