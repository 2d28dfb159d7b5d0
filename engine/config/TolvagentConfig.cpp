#include "engine/config/TolvagentConfig.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/system/ConfigurationFolder.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <rapidjson/document.h>

namespace {

// Exactly one leading "~" stands for the home folder.
std::string ExpandHome(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    return GetHomeDir() + path.substr(1);
}

} // namespace

void CTolvagentConfig::FreeInstance()
{
    if (std::shared_ptr<CTolvagentConfig> current = CurrentInstance())
        current->WaitForSave();
    CSingleton<CTolvagentConfig>::FreeInstance();
}

CTolvagentConfig::CTolvagentConfig() = default;

bool CTolvagentConfig::Parse()
{
    std::lock_guard<std::mutex> lock(m_parseMutex);
    ReadTolvagentConfigPath();
    if (!ParseTolvagentConfig())
        return false;
    bool legacyFound = false;
    if (LoadHostConf(legacyFound) && legacyFound)
        SaveHostConf();
    return true;
}

bool CTolvagentConfig::ReadTolvagentConfigPath()
{
    std::wstring folder = GetConfigurationFolder();
    std::unique_lock<std::shared_mutex> lock(m_valueMutex);
    m_tolvagentConfigPath = folder;
    return true;
}

bool CTolvagentConfig::ParseTolvagentConfig()
{
    std::wstring configFolder = GetTolvagentConfigPath();
    std::string path = AppendPathToString(configFolder, std::string(TOLVAGENTCONFIG_FILE_NAME));
    boost::system::error_code error;
    if (!boost::filesystem::exists(path, error)) {
        std::string backup = path + ".bak";
        if (!boost::filesystem::exists(backup, error))
            return false;
        path = backup;
    }

    CTolvaneFile file(path, O_RDONLY | O_CLOEXEC);
    if (!file.IsOpen())
        return false;
    std::string text = file.ReadToString();
    file.Close();
    rapidjson::Document document;
    // Keys are only ever looked up in an object; any other root is no
    // configuration at all.
    if (!ParseJson(document, text) || !document.IsObject())
        return false;

    std::string agentPath = JsonValueToString(JsonMember(document, TOLVAGENT_PATH_KEYWORD), "");
    std::string key = JsonValueToString(JsonMember(document, KEY_KEYWORD), "");
    std::string hostKeyWord = JsonValueToString(JsonMember(document, HOST_KEY_WORD_KEYWORD), "");
    std::string logPath = JsonValueToString(JsonMember(document, LOG_KEYWORD), "");
    bool showTrayIcon = JsonValueToBool(JsonMember(document, SHOW_TRAY_ICON_KEYWORD), true);
    bool sliceTransfer = JsonValueToBool(JsonMember(document, SLICE_TRANSFER_KEYWORD), false);
    std::wstring userName = JsonValueToWideString(JsonMember(document, USER_NAME_KEYWORD), L"");
    bool developerMode = JsonValueToBool(JsonMember(document, DEVELOPER_MODE_KEYWORD), false);
    std::string origPath = JsonValueToString(JsonMember(document, ORIG_PATH_KEYWORD), "");
    std::string destPath = JsonValueToString(JsonMember(document, DEST_PATH_KEYWORD), "");
    bool fixPath = JsonValueToBool(JsonMember(document, FIX_PATH_KEYWORD), false);
    bool useCommandUrl = JsonValueToBool(JsonMember(document, USE_COMMANDURL_KEYWORD), false);

    if (!logPath.empty())
        CTolvLog::SetLogPath(logPath);

    std::unique_lock<std::shared_mutex> lock(m_valueMutex);
    if (!agentPath.empty())
        m_tolvagentPath = agentPath;
    if (!key.empty())
        m_key = key;
    if (!hostKeyWord.empty())
        m_hostKeyWord = hostKeyWord;
    m_isShowTrayIcon = showTrayIcon;
    m_isSliceTransfer = sliceTransfer;
    m_tolvtrayUserName = userName;
    m_isDeveloperMode = developerMode;
    if (!origPath.empty())
        m_origPath = Utf8ToWide(ExpandHome(origPath));
    if (!destPath.empty())
        m_destPath = Utf8ToWide(ExpandHome(destPath));
    m_isFixPath = fixPath;
    m_useCommandUrl = useCommandUrl;
    if (m_destPath.empty())
        m_destPath = AppendPath(configFolder, std::wstring(L"dest"));
    if (m_origPath.empty())
        m_origPath = AppendPath(configFolder, std::wstring(L"orig"));
    return true;
}

std::wstring CTolvagentConfig::GetTolvagentConfigPath()
{
    std::shared_lock<std::shared_mutex> lock(m_valueMutex);
    return m_tolvagentConfigPath;
}

std::string CTolvagentConfig::GetTolvagentPath()
{
    std::shared_lock<std::shared_mutex> lock(m_valueMutex);
    return ExpandHome(m_tolvagentPath);
}

std::string CTolvagentConfig::GetSqliteDbPath()
{
    std::shared_lock<std::shared_mutex> lock(m_valueMutex);
    return ExpandHome(m_sqliteDbPath.empty() ? m_tolvagentPath : m_sqliteDbPath);
}

std::string CTolvagentConfig::GetPropertyDataPath()
{
    return AppendPathToString(GetTolvagentPath(), std::string(PROPERTYDATA_FILE_NAME));
}

std::string CTolvagentConfig::GetHostFilePath()
{
    return AppendPathToString(GetTolvagentPath(), std::string(HOST_FILE_NAME));
}

#define TOLV_LOCKED_GETTER(Type, Name, Field)                                                                \
    Type CTolvagentConfig::Name()                                                                            \
    {                                                                                                        \
        std::shared_lock<std::shared_mutex> lock(m_valueMutex);                                              \
        return Field;                                                                                        \
    }

TOLV_LOCKED_GETTER(std::string, GetKey, m_key)
TOLV_LOCKED_GETTER(std::string, GetHostKeyWord, m_hostKeyWord)
TOLV_LOCKED_GETTER(std::string, GetHost, m_host)
TOLV_LOCKED_GETTER(std::string, GetUniqueId, m_uniqueId)
TOLV_LOCKED_GETTER(bool, IsSsl, m_isSsl)
TOLV_LOCKED_GETTER(std::wstring, GetDestPath, m_destPath)
TOLV_LOCKED_GETTER(std::wstring, GetOrigPath, m_origPath)
TOLV_LOCKED_GETTER(bool, IsFixPath, m_isFixPath)
TOLV_LOCKED_GETTER(bool, IsDeveloperMode, m_isDeveloperMode)
TOLV_LOCKED_GETTER(bool, IsShowTrayIcon, m_isShowTrayIcon)
TOLV_LOCKED_GETTER(bool, IsSliceTranfser, m_isSliceTransfer)
TOLV_LOCKED_GETTER(bool, UseCommandUrl, m_useCommandUrl)
TOLV_LOCKED_GETTER(std::wstring, GetTolvtrayUserName, m_tolvtrayUserName)
#undef TOLV_LOCKED_GETTER

std::wstring CTolvagentConfig::GetLatitude() const
{
    return L"0";
}

std::wstring CTolvagentConfig::GetLongitude() const
{
    return L"0";
}

void CTolvagentConfig::SetSqliteDbPath(const std::string& path)
{
    std::unique_lock<std::shared_mutex> lock(m_valueMutex);
    m_sqliteDbPath = path;
}

void CTolvagentConfig::SetDestPath(const std::wstring& path)
{
    std::unique_lock<std::shared_mutex> lock(m_valueMutex);
    m_destPath = path;
}

void CTolvagentConfig::SetOrigPath(const std::wstring& path)
{
    std::unique_lock<std::shared_mutex> lock(m_valueMutex);
    m_origPath = path;
}

void CTolvagentConfig::SetSpeedCheckValue(const std::wstring& url, std::uint64_t value)
{
    std::lock_guard<std::mutex> lock(m_speedCheckMutex);
    m_speedCheckValues[url] = value;
}

std::uint64_t CTolvagentConfig::GetSpeedCheckValue(const std::wstring& url)
{
    std::lock_guard<std::mutex> lock(m_speedCheckMutex);
    auto it = m_speedCheckValues.find(url);
    return it == m_speedCheckValues.end() ? 0 : it->second;
}

void CTolvagentConfig::EraseSpeedCheckValue(const std::wstring& url)
{
    std::lock_guard<std::mutex> lock(m_speedCheckMutex);
    m_speedCheckValues.erase(url);
}
