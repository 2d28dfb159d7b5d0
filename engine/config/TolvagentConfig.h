#pragma once

#include "common/util/LockedField.h"
#include "common/util/Singleton.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

// The agent's configuration: the folders and switches of "tolvagent.conf",
// the device link of "host.conf" and the values learned while the agent runs.
// One instance per process. Parse may run again on command threads while
// other threads read, so every value sits behind a lock and every getter
// returns a copy.
class CTolvagentConfig : public CSingleton<CTolvagentConfig> {
public:
    // Waits while "host.conf" is being saved, then drops the instance.
    static void FreeInstance();

    CTolvagentConfig();
    CTolvagentConfig(const CTolvagentConfig&) = delete;
    CTolvagentConfig& operator=(const CTolvagentConfig&) = delete;

    // Reads "tolvagent.conf" (or its ".bak") and then "host.conf"; false when
    // the configuration file could not be read.
    bool Parse();
    bool ReadTolvagentConfigPath();
    bool ParseTolvagentConfig();

    // Host file ("host.conf" in the agent path).
    bool LoadHostConf(bool& legacyFound);
    bool SaveHostConf();
    void SetHost(const std::string& host);
    void SetUniqueId(const std::string& uniqueId);
    bool ClearHostFile(bool clearHost);
    bool IsSave();
    // Returns once a save under way has ended.
    void WaitForSave();

    std::wstring GetTolvagentConfigPath();
    std::string GetTolvagentPath();
    std::string GetSqliteDbPath();
    std::string GetPropertyDataPath();
    std::string GetKey();
    std::string GetHost();
    std::string GetUniqueId();
    bool IsSsl();
    std::wstring GetDestPath();
    std::wstring GetOrigPath();
    bool IsFixPath();
    bool IsDeveloperMode();
    bool IsShowTrayIcon();
    bool IsSliceTranfser();
    bool UseCommandUrl();
    std::wstring GetTolvtrayUserName();
    std::wstring GetLatitude() const;
    std::wstring GetLongitude() const;

    void SetSqliteDbPath(const std::string& path);
    void SetDestPath(const std::wstring& path);
    void SetOrigPath(const std::wstring& path);

    void SetSpeedCheckValue(const std::wstring& url, std::uint64_t value);
    std::uint64_t GetSpeedCheckValue(const std::wstring& url);
    void EraseSpeedCheckValue(const std::wstring& url);

private:
    std::string GetHostFilePath();
    // The word of the host file key: only for building that key, never logged
    // nor handed out.
    std::string GetHostKeyWord();

    static std::shared_ptr<CTolvagentConfig> m_tolvagentConfig;

    std::mutex m_parseMutex;
    std::mutex m_hostFileMutex;
    bool m_isSave = false; // under m_hostFileMutex

    // The values of both files: rewritten by Parse and the host-file setters.
    std::shared_mutex m_valueMutex;
    std::wstring m_tolvagentConfigPath;
    std::string m_tolvagentPath;
    std::string m_sqliteDbPath;
    std::string m_key;
    std::string m_hostKeyWord;
    std::string m_host;
    std::string m_uniqueId;
    bool m_isSsl = false;
    std::wstring m_destPath;
    std::wstring m_origPath;
    bool m_isFixPath = false;
    bool m_isDeveloperMode = false;
    bool m_isShowTrayIcon = true;
    bool m_isSliceTransfer = false;
    bool m_useCommandUrl = false;
    std::wstring m_tolvtrayUserName;

    std::mutex m_speedCheckMutex;
    std::map<std::wstring, std::uint64_t> m_speedCheckValues;

    // Values learned while the agent runs, each behind its own lock. The two
    // callback URLs are also part of "host.conf"; the temporary id is not.
    LOCKED_FIELD(std::string, UniqueCode, "")
    LOCKED_FIELD(std::string, VerifyKey, "")
    LOCKED_FIELD(std::wstring, VerifyKeyUrl, L"")
    LOCKED_FIELD(std::wstring, TrayUrl, L"")
    LOCKED_FIELD(std::wstring, OriginCallbackUrl, L"")
    LOCKED_FIELD(std::wstring, DestinationCallbackUrl, L"")
    LOCKED_FIELD(std::string, TempId, "")
};
