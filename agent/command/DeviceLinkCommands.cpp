// Management commands that link the device to its account, unlink it, and
// check whether a server or relay server can be reached from this machine.
#include "agent/command/CommandHandlers.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/monitor/DirectoryMonitorManager.h"
#include "agent/traylink/TolvtrayManager.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/FileCheck.h"
#include "common/system/SystemInfo.h"
#include "common/text/CommandErrorMessages.h"
#include "common/text/LogExcerpt.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/OwnAddresses.h"
#include "engine/http/ResponseData.h"
#include "engine/http/SpeedCheck.h"
#include "engine/http/TolvCURL.h"
#include "engine/monitor/FileDBManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <rapidjson/document.h>

namespace {

namespace fs = boost::filesystem;

const wchar_t* const kAcceptList =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// The relay probe's time limit and the time-outs of its settings.
constexpr std::int32_t kRelayProbeMilliseconds = 1500;
constexpr std::int32_t kRelayTimeoutSeconds = 2000;

std::string ValueWithError(const std::string& errorMessage)
{
    rapidjson::Document answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember("value", false, allocator);
    answer.AddMember("errorMessage", rapidjson::Value(errorMessage, allocator), allocator);
    return WriteJson(answer);
}

std::string ConnectedNow()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return "{\"connected\":true,\"date\":" +
           std::to_string((CTolvClock::UniversalNow() - epoch).total_seconds()) + "}";
}

bool Register(CCommandCall& call)
{
    const std::wstring url = call.WideMember(L"url");
    const std::wstring uniqueId = call.WideMember(L"UniqueId");
    const bool platform = !call.PlatformVersion().empty();
    std::string result;
    if (!uniqueId.empty())
        result = platform ? R"({"value":true})" : "true";
    else
        result = platform ? ValueWithError(WideToUtf8(ERROR_NO_DEVICE_ID)) : "false";
    // The device counts as linked only once the service has its answer.
    if (!call.Answer(result) || uniqueId.empty())
        return false;
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    config->SetUniqueId(WideToUtf8(uniqueId));
    if (platform) {
        config->SetTrayUrl(url);
        CWebsocketSailsClient::Instance()->RunSendTaskbarFrameThread(CWebsocketSailsClient::FRAME_REGISTERED);
    }
    return true;
}

bool GetTempId(CCommandCall& call)
{
    const std::string tempId = call.Utf8Member(L"tempId");
    const std::string uniqueCode = call.Utf8Member(L"uniqueCode");
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    std::string error;
    if (!config->GetUniqueId().empty())
        error = "have deviceId";
    else if (config->GetUniqueCode().empty())
        error = "not have uniqueCode";
    else if (config->GetUniqueCode() != uniqueCode)
        error = "invalid uniqueCode";
    if (!error.empty()) {
        call.Answer(ValueWithError(error));
        return false;
    }
    config->SetTempId(tempId);
    call.Answer(std::string(R"({"value":true})"));
    return true;
}

// Unique id and callback URLs emptied, monitored files and monitors gone.
void Unlink()
{
    CTolvagentConfig::Instance()->ClearHostFile(false);
    CFileDBManager::Instance()->DeleteFileDataDbFolder();
    CDirectoryMonitorManager::Instance()->RemoveAllDirectoryMonitoringThread(true);
}

bool Disconnect(CCommandCall& call)
{
    if (!call.IsSocket()) {
        if (!call.ParamParsed())
            return false;
        if (!call.ParamActionMatches())
            return true;
    }
    const std::wstring mac = call.WideMember(L"Macaddress");
    const std::string uuid = call.Utf8Member(L"uuid");
    const std::wstring ownMac = call.IsSocket() ? GetLocalMAC(GetLocalIP()) : GetLocalMAC();
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    if (mac != ownMac || !config->Parse())
        return call.Finish(false);
    if (config->GetUniqueId() != uuid)
        return call.Finish(!call.IsSocket());
    Unlink();
    if (call.IsSocket())
        CTolvtrayManager::Instance()->SendShowNumberFrame(call.TrayUserName(), call.WideMember(L"url"), "",
                                                          false);
    return call.Finish(true);
}

// Whether the page's host may become the cloud service: the agent runs that
// service's commands with its own rights, and any local user can send this
// request naming any page, so no address of this machine, in any spelling,
// is one. A request that names no page (or one that was not taken) leaves
// the link as it is.
bool IsServiceHost(const std::string& host)
{
    if (host.empty())
        return false;
    const std::string refusal = RefusalOfUrl(host, true);
    if (refusal.empty())
        return true;
    LogErrorLine("cloud service " + LogExcerpt(host) + " not taken from the page: " + refusal);
    return false;
}

bool Connect(CCommandCall& call)
{
    if (!call.ParamParsed())
        return false;
    if (!call.ParamActionMatches()) {
        call.Answer(std::string());
        return true;
    }
    const std::string uniqueId = WideToUtf8(call.WideMember(L"UniqueId"));
    if (!uniqueId.empty()) {
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        if (config->GetUniqueId().empty())
            config->SetUniqueId(uniqueId);
        if (config->GetUniqueId() == uniqueId && config->GetHost() != call.Host() &&
            IsServiceHost(call.Host()))
            config->SetHost(call.Host());
    }
    call.Answer(ConnectedNow());
    return true;
}

// One request to the server; true when it completed and answered as a
// server that knows this device (or any device, without "UniqueId").
bool ProbeServer(const std::wstring& url, const std::wstring& uniqueId, bool socketForm)
{
    CTolvCURL curl(std::string(), 10, 30, false, std::string(), std::string(), socketForm);
    curl.SetURL(socketForm ? url : url + L"/deviceId", false);
    curl.SetHeader(L"Accept", kAcceptList);
    curl.SetHeader(L"Cache-Control", L"no-cache");
    if (socketForm)
        curl.SetPostData(L"_action", std::wstring(L"deviceId"), false);
    CResponseData response("UTF-8", false);
    curl.SetResponseHeaderPtr(&response);
    curl.SetDownloadDataPtr(&response, WriteResponseData);
    if (curl.Perform() != CURLE_OK)
        return false;
    if (socketForm && response.GetStatusCode() == 500)
        return true;
    return uniqueId.empty() || response.GetResponseData() == uniqueId;
}

// The path check of the socket "checkConnect": free space on success, else
// the error text.
bool CheckLocalPath(const CCommandCall& call, const std::wstring& path, std::uint64_t& freeSpace,
                    std::wstring& error)
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const fs::path target(WideToUtf8(path));
    if (config->IsFixPath() && target != fs::path(WideToUtf8(config->GetOrigPath()))) {
        error = ERROR_PERMISSION_DEFINED;
        return false;
    }
    boost::system::error_code code;
    const fs::file_status status = fs::status(target, code);
    if (!code && !fs::exists(status)) {
        error = ERROR_NOT_EXISTS_PATH;
        return false;
    }
    if (code && (code.value() == ENOENT || code.value() == ENOTDIR)) {
        error = ERROR_NOT_EXISTS_PATH;
        return false;
    }
    if (!code) {
        if (!IsReadable(path)) {
            error = ERROR_READ_PERMISSION;
            return false;
        }
        const fs::space_info space =
            fs::space(fs::is_directory(status) ? target : target.parent_path(), code);
        if (!code) {
            freeSpace = space.free;
            return true;
        }
    }
    // The agent may not look: the user's tray checks the path instead.
    std::wstring trayError;
    if (CTolvtrayManager::Instance()->SendExistPath(call.TrayUserName(), path, true, freeSpace, trayError,
                                                    call.WideMember(L"nId"), call.WideMember(L"nPass")))
        return true;
    error = !trayError.empty() ? trayError : GetErrorMessage(L"ExistDir", code);
    return false;
}

bool CheckConnect(CCommandCall& call)
{
    const std::wstring url = call.WideMember(L"url");
    const std::wstring uniqueId = call.WideMember(L"UniqueId");
    if (!call.IsSocket()) {
        if (!call.ParamParsed() || !call.ParamActionMatches() || url.empty())
            return false;
        return ProbeServer(url, uniqueId, false);
    }
    bool reachable = false;
    if (!url.empty()) {
        std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
        config->Parse();
        if (!config->IsSliceTranfser())
            reachable = ProbeServer(url, uniqueId, true);
    }
    const std::wstring path = call.WideMember(L"path");
    if (path.empty())
        return call.Finish(reachable);
    std::uint64_t freeSpace = 0;
    std::wstring error;
    rapidjson::Document answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember("checkConnect", reachable, allocator);
    if (CheckLocalPath(call, path, freeSpace, error)) {
        answer.AddMember("existPath", true, allocator);
        answer.AddMember("freeDiskSpace", static_cast<std::int64_t>(freeSpace), allocator);
    } else {
        answer.AddMember("existPath", false, allocator);
        answer.AddMember("errorMessage", rapidjson::Value(WideToUtf8(error), allocator), allocator);
    }
    call.Answer(WriteJson(answer));
    return reachable;
}

bool CheckRelayServer(CCommandCall& call)
{
    const WValue& info = call.Member(L"info");
    if (!info.IsArray() || info.Empty())
        return false;
    for (const WValue& element : info.GetArray()) {
        const std::string id = JsonValueToString(JsonMember(element, L"id"), "");
        const std::wstring url = JsonValueToWideString(JsonMember(element, L"url"), L"");
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
        settings->SetConnectTimeoutSecond(kRelayTimeoutSeconds);
        settings->SetSocketTimeoutSecond(kRelayTimeoutSeconds);
        CSpeedCheck probe(settings);
        std::int32_t responseTime = 0;
        std::uint64_t bytes = 0;
        std::uint64_t speed = 0;
        std::wstring errorText;
        rapidjson::Document answer(rapidjson::kObjectType);
        auto& allocator = answer.GetAllocator();
        if (probe.CheckOneSessionSpeedFromPacket(url, kRelayProbeMilliseconds, responseTime, bytes, speed,
                                                 errorText)) {
            answer.AddMember("value", true, allocator);
            answer.AddMember("id", rapidjson::Value(id, allocator), allocator);
            answer.AddMember("responseTime", responseTime, allocator);
            answer.AddMember("transferBytes", static_cast<std::int64_t>(bytes), allocator);
            answer.AddMember("transferSpeed", static_cast<std::int64_t>(speed), allocator);
        } else {
            answer.AddMember("value", false, allocator);
            answer.AddMember("id", rapidjson::Value(id, allocator), allocator);
            answer.AddMember("errorMessage", rapidjson::Value(WideToUtf8(errorText), allocator), allocator);
        }
        call.Answer(WriteJson(answer));
    }
    return true;
}

} // namespace

void RegisterDeviceLinkCommands(CCommandTable& table)
{
    table.Add({L"register", true, HttpAnswer::NotServed, Register});
    table.Add({L"getTempId", true, HttpAnswer::NotServed, GetTempId});
    table.Add({L"disconnect", true, HttpAnswer::TrueElseFalse, Disconnect});
    table.Add({L"connect", false, HttpAnswer::BodyElseFalse, Connect});
    table.Add({L"checkConnect", true, HttpAnswer::TrueElseFalse, CheckConnect});
    table.Add({L"checkRelayServer", true, HttpAnswer::NotServed, CheckRelayServer});
}
