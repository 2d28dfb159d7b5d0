/*
 * Resets the error record and turns its type and codes into short texts. Both text methods look at
 * the error type before the number, since the same number means different things under different
 * types. GetCauseText falls back on GetStatusCodeString when it has neither a libcurl error nor an
 * HTTP status to name.
 */
#include "engine/http/TransferError.h"

#include <cwchar>

#include <curl/curl.h>

#include "common/util/TextConversion.h"
#include "engine/http/TolvCURL.h"

CTransferError::CTransferError(std::int32_t retryCount, std::int32_t retryDelay)
    : m_retryCount(retryCount), m_retryDelay(retryDelay)
{
}

CTransferError::CTransferError(const std::wstring& title, std::int32_t statusCode,
                               const std::wstring& errorMessage, bool confirm, std::int32_t retryCount,
                               std::int32_t retryDelay)
    : m_title(title), m_statusCode(statusCode), m_errorMessage(errorMessage), m_confirm(confirm),
      m_retryCount(retryCount), m_retryDelay(retryDelay)
{
}

void CTransferError::Init()
{
    *this = CTransferError();
}

void CTransferError::Clear()
{
    // Saved first, because the assignment below replaces the whole record.
    const std::int32_t retryCount = m_retryCount;
    const std::int32_t retryDelay = m_retryDelay;
    *this = CTransferError(retryCount, retryDelay);
}

void CTransferError::SetUniqueId(const std::string& uniqueId)
{
    m_uniqueId = Utf8ToWide(uniqueId);
}

std::wstring CTransferError::GetStatusCodeString() const
{
    // The type wins over the size of the number: 28 gives "C28" for Curl and "A028" for Runtime,
    // while under other types 404 gives "404" and 28 gives "0028".
    const wchar_t* format = L"%04d";
    if (HasErrorType(ErrorType::Curl))
        format = L"C%d";
    else if (HasErrorType(ErrorType::Runtime))
        format = L"A%03d";
    else if (m_statusCode >= 100)
        format = L"%d";
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], format, m_statusCode);
    return text;
}

std::wstring CTransferError::GetCauseText() const
{
    if (HasErrorType(ErrorType::Curl))
        return L"libcurl error " + std::to_wstring(m_statusCode) + L": " +
               CTolvCURL::GetErrorMessage(static_cast<CURLcode>(m_statusCode));
    // Other types carry the reply's status as their code when it is one.
    std::int32_t http = m_httpStatus;
    // File-access and runtime codes are left out, as one between 100 and 599 would pass for a
    // reply's status. Under other types 503 becomes "HTTP 503", but 700 goes on to the type and
    // code below.
    if (http == 0 && !HasErrorType(ErrorType::FileAccess) && !HasErrorType(ErrorType::Runtime) &&
        m_statusCode >= 100 && m_statusCode < 600)
        http = m_statusCode;
    if (http != 0)
        return L"HTTP " + std::to_wstring(http);
    return (m_errorType.empty() ? std::wstring() : m_errorType + L" ") + GetStatusCodeString();
}
