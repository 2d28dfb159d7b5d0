#include "tray/commands/TolvTrayWebsocketModule.h"

#include "common/constants/ConfigNames.h"
#include "common/crypto/Encryption.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/CommandKeys.h"
#include "tray/commands/DownloadFolders.h"
#include "tray/server/TrayWebsocketServer.h"
#include "tray/ui/TrayUi.h"

#include <boost/filesystem.hpp>
#include <cwctype>
#include <map>
#include <unistd.h>

namespace {

constexpr const char* UNPARSABLE_REPLY = "{\"result\":{\"success\":false}}";

std::string JsonText(const rapidjson::Value& value)
{
    return WriteJson(value);
}

// The path a file id names: the id is the path, encrypted and in Base64.
std::string PathOfFileId(const std::string& id)
{
    if (id.empty())
        return std::string();
    try {
        return CEncryption().StringDecryptBase64(id);
    } catch (const std::exception&) {
        return std::string(); // an id that does not decrypt names no file
    }
}

// The agent names the local user a file request is for ("uid") when that is
// not root or the agent's own user; only this tray's own user is served.
bool AskedForThisUser(const WValue& request)
{
    const WValue& uid = JsonMember(request, L"uid");
    if (uid.IsNull())
        return true;
    return uid.IsUint64() && uid.GetUint64() == static_cast<std::uint64_t>(::getuid());
}

} // namespace

bool ParseTrayJson(WDocument& document, const std::wstring& text)
{
    std::size_t first = 0;
    while (first < text.size() && std::iswspace(text[first]))
        ++first;
    if (first == text.size() || (text[first] != L'{' && text[first] != L'['))
        return false;
    return ParseJson(document, text) && (document.IsObject() || document.IsArray());
}

std::string CTolvTrayWebsocketModule::GetJsonResult(bool value, std::int32_t errorCode)
{
    rapidjson::Document result(rapidjson::kObjectType);
    result.AddMember("value", value, result.GetAllocator());
    if (errorCode != 0)
        result.AddMember("error", errorCode, result.GetAllocator());
    return JsonText(result);
}

std::string CTolvTrayWebsocketModule::GetJsonResult(bool value, const std::wstring& key,
                                                    const std::wstring& text)
{
    rapidjson::Document result(rapidjson::kObjectType);
    auto& allocator = result.GetAllocator();
    result.AddMember("value", value, allocator);
    result.AddMember(rapidjson::Value(WideToUtf8(key).c_str(), allocator),
                     rapidjson::Value(WideToUtf8(text).c_str(), allocator), allocator);
    return JsonText(result);
}

std::string CTolvTrayWebsocketModule::Run(const std::string& message,
                                          const std::shared_ptr<CWebsocketSession>& session, bool& isFile)
{
    isFile = false;
    WDocument request;
    if (!ParseTrayJson(request, Utf8ToWide(message))) {
        m_reply = UNPARSABLE_REPLY;
        return m_reply;
    }
    // An array root has no members: it reads like a request without action.
    static const WValue emptyObject(rapidjson::kObjectType);
    const WValue& root = request.IsObject() ? static_cast<const WValue&>(request) : emptyObject;
    const std::wstring uuid = KeyText(root, L"uuid");
    const std::wstring action = KeyText(root, L"action");
    if (const Command* command = FindCommand(action))
        command->run(*this, Call{root, uuid, session, isFile});
    return m_reply;
}

const CTolvTrayWebsocketModule::Command* CTolvTrayWebsocketModule::FindCommand(const std::wstring& action)
{
    // The families in this order; an action a family lists again is the
    // first family's.
    static const std::map<std::wstring, Command> table = [] {
        std::map<std::wstring, Command> rows;
        for (const auto& family :
             {CoreCommands(), UiCommands(), FileSystemCommands(), SearchCommands(), TransferCommands()}) {
            for (const Command& command : family)
                rows.emplace(command.action, command);
        }
        return rows;
    }();
    const auto found = table.find(action);
    return found == table.end() ? nullptr : &found->second;
}

std::vector<CTolvTrayWebsocketModule::Command> CTolvTrayWebsocketModule::CoreCommands()
{
    // The file behind an id, when it is this user's and of the kind asked
    // for: its content answers.
    static constexpr auto serveFile = [](CTolvTrayWebsocketModule& m, const Call& call, bool image) {
        const std::string path = PathOfFileId(KeyUtf8(call.request, L"id"));
        // A file asked for another local user than the one this tray runs
        // for is not served: that user's rights are not this tray's.
        if (path.empty() || !AskedForThisUser(call.request))
            return;
        bool usable = false;
        if (image) {
            usable = IsImageFile(path);
        } else {
            boost::system::error_code error;
            usable = boost::filesystem::is_regular_file(boost::filesystem::path(path), error);
        }
        if (usable) {
            call.isFile = true;
            m.m_reply = path;
        }
    };
    return {
        {L"terminate", [](CTolvTrayWebsocketModule& m, const Call&) { m.Terminate(); }},
        {L"version",
         [](CTolvTrayWebsocketModule& m, const Call&) {
             rapidjson::Document result(rapidjson::kObjectType);
             result.AddMember("value",
                              rapidjson::Value(WideToUtf8(TOLVANE_VERSION).c_str(), result.GetAllocator()),
                              result.GetAllocator());
             m.m_reply = JsonText(result);
         }},
        {L"getDefaultDownloadPath",
         [](CTolvTrayWebsocketModule& m, const Call&) { m.m_reply = WideToUtf8(UserDownloadFolder()); }},
        {L"getVerifyKey",
         [](CTolvTrayWebsocketModule& m, const Call& call) {
             CTolvagentConfig::Instance()->SetVerifyKey(KeyUtf8(call.request, L"verifyKey"));
             m.m_reply = GetJsonResult(true, 0);
         }},
        {L"removeRealTimeSchedule",
         [](CTolvTrayWebsocketModule& m, const Call& call) {
             // Each step runs whatever the one before it found.
             const std::string scheduleId = KeyUtf8(call.request, L"scheduleId");
             std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
             schedules->TerminateThread(scheduleId);
             schedules->RemoveRealTimeFolderInfo(scheduleId);
             CFileDBManager::Instance()->DeleteFileInfoFile(scheduleId);
             m.m_reply = GetJsonResult(true, 0);
         }},
        {L"sendImage", [](CTolvTrayWebsocketModule& m, const Call& call) { serveFile(m, call, true); }},
        {L"sendPreview", [](CTolvTrayWebsocketModule& m, const Call& call) { serveFile(m, call, false); }},
    };
}

void CTolvTrayWebsocketModule::Terminate()
{
    CTrayProcess::Instance()->RequestExit();
}
