#include "engine/records/TransferBaseInfo.h"

#include <algorithm>
#include <chrono>
#include <cwctype>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/records/RequestJson.h"
#include "engine/records/StoredValueText.h"

CTransferBaseInfo::CTransferBaseInfo() = default;

CTransferBaseInfo::CTransferBaseInfo(std::string transferId) : m_TransferId(std::move(transferId)) {}

CTransferBaseInfo::~CTransferBaseInfo() = default;

void CTransferBaseInfo::SetDuplicationFile(std::wstring word)
{
    if (word.empty()) {
        return;
    }
    if (!DuplicationFileFromWord(word, m_DuplicationFile)) {
        m_DuplicationFile = DUPLICATION_FILE_NUMBERING;
    }
}

void CTransferBaseInfo::SetMonitorServer(std::wstring server)
{
    std::wstring lower = server;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    const bool web = lower.compare(0, 7, L"http://") == 0 || lower.compare(0, 8, L"https://") == 0;
    m_MonitorServer = web ? std::move(server) : std::wstring();
}

void CTransferBaseInfo::SetRootPath(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    m_RootPath = std::move(path);
}

std::wstring CTransferBaseInfo::GetRequestParamse() const
{
    return Utf8ToWide(m_RequestParams);
}

void CTransferBaseInfo::SetRequestParams(std::wstring params)
{
    m_RequestParams = WideToUtf8(params);
}

void CTransferBaseInfo::SetCharset(std::string charset)
{
    if (!charset.empty()) {
        m_Charset = std::move(charset);
    }
}

bool CTransferBaseInfo::SetFirstTransferTime(const std::string& text)
{
    return text.empty() || ParseStoredTime(text, m_FirstTransferTime);
}

bool CTransferBaseInfo::SetLastTransferTime(const std::string& text)
{
    return text.empty() || ParseStoredTime(text, m_LastTransferTime);
}

void CTransferBaseInfo::SetRequester(const LocalUser& user)
{
    m_RequesterUid = static_cast<std::int64_t>(user.uid);
    m_RequesterFileMask = static_cast<std::int64_t>(user.fileMask);
}

void CTransferBaseInfo::CalculateNextTransferTime(std::int32_t seconds)
{
    m_NextTransferTime = m_LastTransferTime + boost::posix_time::seconds(seconds);
    m_NextTransferDue = CTolvClock::SteadyDue(m_NextTransferTime, CTolvClock::LocalNow(),
                                              std::chrono::seconds(std::max<std::int32_t>(seconds, 0)));
}

void CTransferBaseInfo::InitTransferTime()
{
    if (!m_FirstTransferTime.is_not_a_date_time()) {
        return;
    }
    m_FirstTransferTime = boost::posix_time::microsec_clock::universal_time();
    m_LastTransferTime = boost::posix_time::microsec_clock::universal_time();
}

void CTransferBaseInfo::SetNormalTransfer()
{
    m_IsHighSpeed = false;
    m_SessionCount = 1;
    m_IsOptimizationSession = false;
    m_SliceSize = 2097152;
    m_IsCrypt = false;
    m_IntegritySlice.clear();
    m_IntegrityFile.clear();
}

void CTransferBaseInfo::SetIntegrityType(const std::wstring& where, const std::wstring& algorithm)
{
    const bool known = algorithm == L"crc32" || algorithm == L"md5" || algorithm == L"sha1";
    const std::wstring digest = known ? algorithm : L"md5";
    if (where == L"block") {
        m_IntegritySlice = digest;
    } else if (where == L"file") {
        m_IntegrityFile = digest;
    } else if (where == L"both") {
        m_IntegritySlice = digest;
        m_IntegrityFile = digest;
    } else {
        m_IntegritySlice.clear();
        m_IntegrityFile.clear();
    }
}

void CTransferBaseInfo::SetIntegrityType(const WValue& value)
{
    if (value.IsObject()) {
        SetIntegrityType(RequestText(value, L"type"), RequestText(value, L"mode"));
    } else if (value.IsString()) {
        SetIntegrityType(std::wstring(value.GetString(), value.GetStringLength()), L"md5");
    }
}

void CTransferBaseInfo::CopyInto(WDocument& document, const WValue& value)
{
    CopyJsonValue(document, value, document.GetAllocator());
}

void CTransferBaseInfo::ParseInto(WDocument& document, const std::wstring& text)
{
    document.SetNull();
    if (!ParseJson(document, text)) {
        document.SetNull();
    }
}

std::wstring CTransferBaseInfo::ObjectToString(const WValue& value)
{
    return value.IsObject() ? WriteJson(value) : std::wstring();
}
