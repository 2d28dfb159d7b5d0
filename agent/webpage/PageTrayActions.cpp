#include "agent/webpage/PageTrayActions.h"

#include "agent/traylink/TolvtrayManager.h"

#include "common/json/JsonParse.h"
#include "common/system/FileCheck.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"

#include <boost/filesystem/operations.hpp>
#include <climits>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// One tray command, members in the order they are added.
class TrayCommand {
public:
    explicit TrayCommand(const char* action) : m_writer(m_buffer)
    {
        m_writer.StartObject();
        Text("action", action);
    }
    TrayCommand& Text(const char* key, const std::string& value)
    {
        m_writer.Key(key);
        m_writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
        return *this;
    }
    TrayCommand& Text(const char* key, const std::wstring& value) { return Text(key, WideToUtf8(value)); }
    TrayCommand& Bool(const char* key, bool value)
    {
        m_writer.Key(key);
        m_writer.Bool(value);
        return *this;
    }
    TrayCommand& Int(const char* key, std::int32_t value)
    {
        m_writer.Key(key);
        m_writer.Int(value);
        return *this;
    }
    TrayCommand& UInt64(const char* key, std::uint64_t value)
    {
        m_writer.Key(key);
        m_writer.Uint64(value);
        return *this;
    }
    TrayCommand& Float(const char* key, float value)
    {
        m_writer.Key(key);
        m_writer.Double(static_cast<double>(value));
        return *this;
    }
    std::string Finish()
    {
        m_writer.EndObject();
        return std::string(m_buffer.GetString(), m_buffer.GetSize());
    }

private:
    rapidjson::StringBuffer m_buffer;
    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
};

std::wstring TrayParamText(const WValue& params, const wchar_t* key)
{
    return JsonValueToWideString(JsonMember(params, key), L"");
}

bool Flag(const WValue& params, const wchar_t* key, bool defaultValue)
{
    return JsonValueToBool(JsonMember(params, key), defaultValue);
}

std::int32_t Integer(const WValue& params, const wchar_t* key, std::int32_t defaultValue)
{
    return JsonValueToInt(JsonMember(params, key), defaultValue);
}

bool IsTrayAction(const WValue& params, const wchar_t* action)
{
    return TrayParamText(params, L"action") == action;
}

// The action check and a non-empty uuid.
bool CheckedUuid(const WValue& params, const wchar_t* action, std::wstring& uuid)
{
    if (!IsTrayAction(params, action))
        return false;
    uuid = TrayParamText(params, L"uuid");
    return !uuid.empty();
}

bool Forward(const std::wstring& userName, const TrayPageWaiter& waiter, const std::wstring& uuid,
             const std::string& command, bool startTray)
{
    return CTolvtrayManager::Instance()->SendPageCommand(userName, waiter, uuid, command, startTray);
}

} // namespace

bool ParsePageParams(const std::wstring& text, WDocument& document)
{
    return ParseJson(document, text) && document.IsObject();
}

bool ForwardOpenFileDialog(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"openFileDialog", uuid))
        return false;
    TrayCommand command("openFileDialog");
    command.Text("uuid", uuid)
        .Text("path", TrayParamText(params, L"path"))
        .Text("resource", TrayParamText(params, L"resource"))
        .Text("allowExtension", TrayParamText(params, L"allowExtension"))
        .Bool("isAddOneFile", Flag(params, L"isAddOneFile", false))
        .Bool("addEmptyFile", Flag(params, L"addEmptyFile", true))
        .Bool("useSignature", Flag(params, L"useSignature", false))
        .Bool("isWebsocket", waiter.IsWebsocket());
    return Forward(userName, waiter, uuid, command.Finish(), true);
}

bool ForwardDirectoryDialog(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"directoryDialog", uuid))
        return false;
    TrayCommand command("dirDialog");
    command.Text("uuid", uuid)
        .Text("resource", TrayParamText(params, L"resource"))
        .Text("defaultPath", TrayParamText(params, L"path"))
        .Bool("addEmptyDirectory", Flag(params, L"addEmptyDirectory", true))
        .Bool("addEmptyFile", Flag(params, L"addEmptyFile", true))
        .Bool("useSignature", Flag(params, L"useSignature", false))
        .Int("largeModeCount", Integer(params, L"largeModeCount", -1))
        .Bool("isGetFolderSize", Flag(params, L"isGetFolderSize", false))
        .UInt64("maxFileSize", JsonValueToUIntmax_t(JsonMember(params, L"maxFileSize"), 0))
        .Bool("isWebsocket", waiter.IsWebsocket());
    return Forward(userName, waiter, uuid, command.Finish(), true);
}

bool ForwardDownloadPathDialog(const WValue& params, const std::wstring& userName,
                               const TrayPageWaiter& waiter)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"downloadPathDialog", uuid))
        return false;
    TrayCommand command("downloadPathDialog");
    command.Text("uuid", uuid)
        .Text("resource", TrayParamText(params, L"resource"))
        .Text("defaultPath", TrayParamText(params, L"defaultPath"))
        .Bool("isWebsocket", waiter.IsWebsocket());
    return Forward(userName, waiter, uuid, command.Finish(), true);
}

bool ForwardAddLocalFiles(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"addLocalFiles", uuid))
        return false;
    const std::wstring filePath = TrayParamText(params, L"filePath");
    if (filePath.empty())
        return false;
    TrayCommand command("addLocalFiles");
    command.Text("uuid", uuid)
        .Text("filePath", filePath)
        .Bool("useSignature", Flag(params, L"useSignature", false))
        .Bool("isWebsocket", waiter.IsWebsocket());
    return Forward(userName, waiter, uuid, command.Finish(), true);
}

bool ForwardGetDownloadPath(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"getDownloadPath", uuid))
        return false;
    TrayCommand command("getDownloadPath");
    command.Text("uuid", uuid);
    return Forward(userName, waiter, uuid, command.Finish(), true);
}

bool AskDownloadPath(const WValue& params, const std::wstring& userName, std::wstring& folder)
{
    if (!IsTrayAction(params, L"getDownloadPath"))
        return false;
    std::string reply;
    if (!CTolvtrayManager::Instance()->ExchangeTrayCommand(userName, TrayCommand("getDownloadPath").Finish(),
                                                           true, reply))
        reply.clear();
    folder = Utf8ToWide(reply);
    return !folder.empty();
}

bool ForwardShowDropZone(const WValue& params, const std::wstring& userName, const TrayPageWaiter& waiter)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"showDropZone", uuid))
        return false;
    TrayCommand command("showDropZone");
    command.Text("uuid", uuid).Text("dropId", TrayParamText(params, L"dropId"));
    for (const char* key : {"x", "y", "width", "height"})
        command.Int(key, Integer(params, Utf8ToWide(key).c_str(), 0));
    for (const char* key :
         {"newLeft", "newTop", "newWidth", "newHeight", "availLeft", "availTop", "screenX", "screenY",
          "screenWidth", "screenHeight", "mouseClientX", "mouseClientY", "mouseScreenX", "mouseScreenY"})
        command.Int(key, Integer(params, Utf8ToWide(key).c_str(), INT32_MIN));
    command.Float("zoom", JsonValueToFloat(JsonMember(params, L"zoom"), 0.0f))
        .Bool("chrome", Flag(params, L"isChrome", false))
        .Bool("addEmptyDirectory", Flag(params, L"addEmptyDirectory", true))
        .Bool("addEmptyFile", Flag(params, L"addEmptyFile", true))
        .Bool("debug", Flag(params, L"debug", false))
        .Bool("useSignature", Flag(params, L"useSignature", false))
        .Int("largeModeCount", Integer(params, L"largeModeCount", -1))
        .Bool("isGetFolderSize", Flag(params, L"isGetFolderSize", false))
        .UInt64("maxFileSize", JsonValueToUIntmax_t(JsonMember(params, L"maxFileSize"), 0))
        .Bool("isWebsocket", waiter.IsWebsocket());
    return Forward(userName, waiter, uuid, command.Finish(), true);
}

bool SendHideDropZone(const WValue& params, const std::wstring& userName, const RequestSender& sender)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"hideDropZone", uuid))
        return false;
    return CTolvtrayManager::Instance()->SendHideDropZone(userName, uuid, sender);
}

bool AskExistDropZone(const WValue& params, const std::wstring& userName, const RequestSender& sender)
{
    std::wstring uuid;
    if (!CheckedUuid(params, L"existDropZone", uuid))
        return false;
    return CTolvtrayManager::Instance()->SendExistDropZone(userName, uuid, sender);
}

bool AskOpenFolder(const WValue& params, const std::wstring& userName)
{
    if (!IsTrayAction(params, L"openFolder"))
        return false;
    return CTolvtrayManager::Instance()->SendOpenFolder(userName, TrayParamText(params, L"folderPath"));
}

bool SendExecuteFile(const WValue& params, const std::wstring& userName)
{
    if (!IsTrayAction(params, L"execute"))
        return false;
    return CTolvtrayManager::Instance()->PostTrayCommand(
        userName, TrayCommand("executeFile").Text("filePath", TrayParamText(params, L"path")).Finish(), true);
}

bool CheckPathExists(const WValue& params, const std::optional<LocalUser>& sender)
{
    if (!IsTrayAction(params, L"existPath") || !sender)
        return false;
    const std::string path = WideToUtf8(TrayParamText(params, L"path"));
    if (path.empty())
        return false;
    CScopedFileUser asSender(sender);
    boost::system::error_code error;
    const bool exists = asSender.Ok() && boost::filesystem::exists(path, error);
    return exists && !error;
}

bool CheckImageFileAction(const WValue& params, const std::optional<LocalUser>& sender)
{
    if (!IsTrayAction(params, L"checkImageFile") || !sender)
        return false;
    CScopedFileUser asSender(sender);
    return asSender.Ok() && IsImageFile(TrayParamText(params, L"path"));
}
