#include "common/settings/PropertyDataBase.h"

#include "common/file/FolderHandle.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <unistd.h>

namespace {

std::wstring CurrentFolder()
{
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return std::wstring();
        }
        buffer.resize(buffer.size() * 2);
    }
    return Utf8ToWide(buffer); // up to the terminating NUL
}

std::int32_t ClampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::shared_ptr<unsigned char[]> CopiedBytes(const unsigned char* bytes, std::size_t size)
{
    std::shared_ptr<unsigned char[]> buffer(new unsigned char[size]);
    std::memcpy(buffer.get(), bytes, size);
    return buffer;
}

} // namespace

std::optional<LocalUser> CPropertyDataBase::FileUserFor(const std::wstring& path) const
{
    if (!m_fileUser)
        return std::nullopt;
    const std::string text = WideToUtf8(path);
    std::lock_guard<std::mutex> lock(m_ownFoldersMutex);
    for (const std::string& folder : m_ownFolders) {
        std::string ignored;
        if (CFolderHandle::RelativeName(folder, text, ignored))
            return std::nullopt;
    }
    return m_fileUser;
}

void CPropertyDataBase::AddOwnFileFolder(const std::wstring& folder)
{
    if (folder.empty())
        return;
    std::lock_guard<std::mutex> lock(m_ownFoldersMutex);
    m_ownFolders.insert(WideToUtf8(folder));
}

CPropertyDataBase::CPropertyDataBase()
    : m_resumeInfoPath(CurrentFolder()), m_transferStartTime(boost::posix_time::microsec_clock::local_time()),
      m_beforeThisRun(0, 0, 0), m_thisRunStart(CTolvClock::SteadyNow()),
      m_keldaECMUploadInfo(std::make_shared<CKeldaECMUploadInfo>())
{
    m_speedCheckData.SetSpeedCheckData(std::wstring(DEFAULT_SPEED_CHECK_DATA));
}

void CPropertyDataBase::SetTransferStartTime(const boost::posix_time::ptime& value)
{
    m_transferStartTime = value;
    m_thisRunStart = CTolvClock::SteadyNow();
    if (value.is_special()) {
        m_beforeThisRun = boost::posix_time::time_duration(boost::posix_time::not_a_date_time);
        return;
    }
    const boost::posix_time::time_duration before = CTolvClock::UniversalNow() - value;
    m_beforeThisRun = before.is_negative() ? boost::posix_time::time_duration(0, 0, 0) : before;
}

boost::posix_time::time_duration CPropertyDataBase::GetTransferElapsedTime() const
{
    if (m_beforeThisRun.is_special())
        return m_beforeThisRun;
    return m_beforeThisRun + CTolvClock::SteadySince(m_thisRunStart);
}

std::int32_t CPropertyDataBase::LimitRateDivideSessionCount(std::int32_t sessionCount)
{
    // 64-bit so that large limits do not wrap; a count below one (no session
    // thread yet) gives the whole limit to one session instead of dividing by zero.
    const std::int64_t sessions = std::max<std::int32_t>(sessionCount, 1);
    const std::int32_t rate = ClampToInt32(static_cast<std::int64_t>(m_limitRate) * 1024 / sessions);
    m_calculatedLimitRate.store(rate);
    return rate;
}

std::int32_t CPropertyDataBase::GetSocketTimeoutSecond(std::uint64_t bytes) const
{
    if (m_socketTimeoutSecondsPerBytes <= 0 || m_socketTimeoutBytes == 0) {
        return m_socketTimeoutSecond;
    }
    const std::uint64_t blocks = bytes / m_socketTimeoutBytes + (bytes % m_socketTimeoutBytes != 0 ? 1 : 0);
    const std::uint64_t perBlock = static_cast<std::uint64_t>(m_socketTimeoutSecondsPerBytes);
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const std::int32_t bySize = blocks > limit / perBlock ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(blocks * perBlock);
    return std::max(m_socketTimeoutSecond, bySize);
}

void CPropertyDataBase::SetNoProxyDomain(const std::string& domain)
{
    if (!domain.empty()) {
        m_noProxyDomain.insert(domain);
    }
}

std::wstring CPropertyDataBase::GetMFTExtraData(const std::wstring& name) const
{
    const auto found = m_mftExtraData.find(name);
    return found == m_mftExtraData.end() ? std::wstring() : found->second;
}

std::wstring CPropertyDataBase::GetServerInfoUrl(std::int32_t index) const
{
    if (m_serverInfoUrl.empty()) {
        return std::wstring();
    }
    const auto count = static_cast<std::int64_t>(m_serverInfoUrl.size());
    const std::int64_t position = ((index % count) + count) % count;
    return *std::next(m_serverInfoUrl.begin(), position);
}

void CPropertyDataBase::SetServerInfoUrl(const std::wstring& text)
{
    const auto add = [this](const std::wstring& url) {
        if (!url.empty()) {
            m_serverInfoUrl.insert(url);
        }
    };
    WDocument document;
    if (!ParseJson(document, text)) {
        add(text);
        return;
    }
    if (document.IsArray()) {
        for (const WValue& element : document.GetArray()) {
            add(JsonValueToWideString(element, std::wstring()));
        }
        return;
    }
    add(JsonValueToWideString(document, std::wstring()));
}

void CPropertyDataBase::AddCustomHeader(const std::wstring& name, const std::wstring& value)
{
    m_customHeader[WideToUtf8(name)] = WideToUtf8(value);
}

void CPropertyDataBase::SetCryptMetaIV(const unsigned char* iv)
{
    if (iv != nullptr) {
        m_cryptMetaIV = CopiedBytes(iv, AES_IV_LENGTH);
    }
}

void CPropertyDataBase::SetCryptMetaKey(const unsigned char* key)
{
    if (key != nullptr) {
        m_cryptMetaKey = CopiedBytes(key, AES_KEY_LENGTH);
    }
}

void CPropertyDataBase::SetCryptIV(const unsigned char* iv)
{
    if (iv != nullptr) {
        std::memcpy(m_cryptIV.data(), iv, AES_IV_LENGTH);
    }
}

void CPropertyDataBase::SetCryptIV(const std::string& iv)
{
    if (iv.size() == AES_IV_LENGTH) {
        std::memcpy(m_cryptIV.data(), iv.data(), AES_IV_LENGTH);
    }
}

void CPropertyDataBase::SetCryptKey(const unsigned char* key)
{
    if (key != nullptr) {
        std::memcpy(m_cryptKey.data(), key, AES_KEY_LENGTH);
    }
}

void CPropertyDataBase::SetCryptKey(const std::string& key)
{
    if (key.size() == AES_KEY_LENGTH) {
        std::memcpy(m_cryptKey.data(), key.data(), AES_KEY_LENGTH);
    }
}

void CPropertyDataBase::SetKeldaECMUploadInfo(const std::shared_ptr<CKeldaECMUploadInfo>& info)
{
    if (info) {
        m_keldaECMUploadInfo = info;
    }
}

void CPropertyDataBase::SetKeldaECMUploadInfo(const std::string& user, const std::wstring& regfolUrl,
                                              const std::wstring& docTitle, bool isMulti,
                                              bool isAvailableZipUpload)
{
    m_keldaECMUploadInfo->SetUser(user);
    m_keldaECMUploadInfo->SetRegfolUrl(regfolUrl);
    m_keldaECMUploadInfo->SetDocTitle(docTitle);
    m_keldaECMUploadInfo->IsMulti(isMulti);
    m_keldaECMUploadInfo->IsAvailableZipUpload(isAvailableZipUpload);
}
