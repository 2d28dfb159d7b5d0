// The host-file half of the configuration: "host.conf" in the agent path,
// which records this device's link to the cloud dispatch service.
#include "engine/config/TolvagentConfig.h"

#include "engine/config/HostFileKey.h"

#include "common/constants/ConfigNames.h"
#include "common/crypto/Encryption.h"
#include "common/file/TolvaneFile.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto kZeroPadding = CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING;

void LogHostFileError(const std::string& path, const std::string& reason)
{
    CTolvLog log;
    log.WriteLine(LOG_LEVEL_ERROR, path + " - " + reason);
}

// Writes the whole text to a fresh file and forces it to disk. The file is
// readable and writable by its owner only: it holds the device's link, and a
// side file left by an earlier run keeps no wider mode.
bool WriteDurably(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

void SyncFolderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool CTolvagentConfig::IsSave()
{
    std::lock_guard<std::mutex> lock(m_hostFileMutex);
    return m_isSave;
}

void CTolvagentConfig::WaitForSave()
{
    // A save holds the host file's lock from its start to its end.
    std::lock_guard<std::mutex> lock(m_hostFileMutex);
}

bool CTolvagentConfig::LoadHostConf(bool& legacyFound)
{
    std::lock_guard<std::mutex> lock(m_hostFileMutex);
    std::string path = GetHostFilePath();
    std::string text;
    {
        CTolvaneFile file(path, O_RDONLY | O_CLOEXEC);
        if (!file.IsOpen())
            return false;
        text = file.ReadToString();
        file.Close();
    }
    if (text.empty()) {
        LogHostFileError(path, "empty host file, device not linked");
        return false;
    }

    bool developerMode = IsDeveloperMode();
    rapidjson::Document document;
    if (ParseJson(document, text)) {
        if (!developerMode) {
            LogHostFileError(path, "plain host file ignored outside developer mode, device not linked");
            return false;
        }
    } else {
        CEncryption encryption;
        if (!SetHostFileKey(encryption, GetHostKeyWord())) {
            LogHostFileError(path, std::string("host file cannot be decrypted without \"") +
                                       HOST_KEY_WORD_KEYWORD + "\" in " + TOLVAGENTCONFIG_FILE_NAME +
                                       ", device not linked");
            return false;
        }
        std::string once = encryption.StringDecryptBase64(text);
        std::string plain = encryption.AESStringDecrypt(once, kZeroPadding);
        if (!plain.empty())
            text = plain;
        ParseJson(document, text);
    }

    if (!document.HasParseError()) {
        if (!document.IsObject()) {
            LogHostFileError(path, "host file is not a JSON object, device not linked");
            return false;
        }
        std::string host = JsonValueToString(JsonMember(document, "host"), "");
        std::string uniqueId = JsonValueToString(JsonMember(document, "uniqueId"), "");
        bool useSsl = JsonValueToBool(JsonMember(document, "useSsl"), false);
        std::wstring origCallbackUrl = JsonValueToWideString(JsonMember(document, "origCallbackUrl"), L"");
        std::wstring destCallbackUrl = JsonValueToWideString(JsonMember(document, "destCallbackUrl"), L"");
        {
            std::unique_lock<std::shared_mutex> valueLock(m_valueMutex);
            m_host = host;
            m_uniqueId = uniqueId;
            m_isSsl = useSsl;
        }
        SetOriginCallbackUrl(origCallbackUrl);
        SetDestinationCallbackUrl(destCallbackUrl);
        return true;
    }

    // The older form: host URL, "|", TLS switch.
    std::vector<std::wstring> fields = Split(Utf8ToWide(text), L"|");
    std::string host;
    if (!fields.empty()) {
        std::string first = WideToUtf8(fields[0]);
        if (boost::starts_with(first, "http://") || boost::starts_with(first, "https://")) {
            host = first;
            if (!host.empty() && host.back() == '\n')
                host.pop_back();
        }
    }
    {
        std::unique_lock<std::shared_mutex> valueLock(m_valueMutex);
        if (!host.empty())
            m_host = host;
        if (fields.size() > 1)
            m_isSsl = fields[1] == L"true";
    }
    if (host.empty())
        LogHostFileError(path, "host file could not be read (other machine or damaged), device not linked");
    else
        legacyFound = true;
    return true;
}

bool CTolvagentConfig::SaveHostConf()
{
    std::lock_guard<std::mutex> lock(m_hostFileMutex);
    m_isSave = true;
    struct LowerFlag {
        bool& flag;
        ~LowerFlag() { flag = false; }
    } lowerFlag{m_isSave};

    std::string path = GetHostFilePath();
    // A crash must never leave the device without its link: the new text goes
    // to a side file first, reaches the disk, and then replaces the old file
    // in one rename.
    std::string temporary = path + ".bak";

    std::string host, uniqueId, hostKeyWord;
    bool useSsl, developerMode;
    {
        std::shared_lock<std::shared_mutex> valueLock(m_valueMutex);
        host = m_host;
        uniqueId = m_uniqueId;
        useSsl = m_isSsl;
        developerMode = m_isDeveloperMode;
        hostKeyWord = m_hostKeyWord;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    rapidjson::Document::AllocatorType& allocator = document.GetAllocator();
    document.AddMember("host", rapidjson::Value(host, allocator), allocator);
    document.AddMember("uniqueId", rapidjson::Value(uniqueId, allocator), allocator);
    document.AddMember("useSsl", useSsl, allocator);
    document.AddMember("origCallbackUrl", rapidjson::Value(WideToUtf8(GetOriginCallbackUrl()), allocator),
                       allocator);
    document.AddMember("destCallbackUrl",
                       rapidjson::Value(WideToUtf8(GetDestinationCallbackUrl()), allocator), allocator);
    std::string text = WriteJson(document, true);

    if (!developerMode) {
        CEncryption encryption;
        // Refused before anything is written: the file on disk keeps the link.
        if (!SetHostFileKey(encryption, hostKeyWord)) {
            LogHostFileError(path, std::string("host file cannot be encrypted without \"") +
                                       HOST_KEY_WORD_KEYWORD + "\" in " + TOLVAGENTCONFIG_FILE_NAME +
                                       ", not written");
            return false;
        }
        text = encryption.StringEncryptBase64(encryption.AESStringEncrypt(text, kZeroPadding));
    }

    if (!WriteDurably(temporary, text)) {
        LogHostFileError(path, "host file could not be written");
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        LogHostFileError(path, "host file could not be replaced");
        return false;
    }
    SyncFolderOf(path);
    return true;
}

void CTolvagentConfig::SetHost(const std::string& host)
{
    if (host.find("localhost") != std::string::npos || host.find("127.0.0.1") != std::string::npos)
        return;
    {
        std::unique_lock<std::shared_mutex> lock(m_valueMutex);
        if (host == m_host)
            return;
        m_host = host;
    }
    SaveHostConf();
}

void CTolvagentConfig::SetUniqueId(const std::string& uniqueId)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_valueMutex);
        if (uniqueId == m_uniqueId)
            return;
        m_uniqueId = uniqueId;
    }
    SaveHostConf();
}

bool CTolvagentConfig::ClearHostFile(bool clearHost)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_valueMutex);
        if (clearHost)
            m_host.clear();
        m_uniqueId.clear();
    }
    SetOriginCallbackUrl(std::wstring());
    SetDestinationCallbackUrl(std::wstring());
    return SaveHostConf();
}
