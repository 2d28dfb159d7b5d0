#include "engine/http/TransferError.h"

#include <cwchar>

#include "common/constants/ErrorTypes.h"
#include "common/util/TextConversion.h"

CTransferError::CTransferError(std::int32_t retryCount, std::int32_t retryDelay)
    : m_retryCount(retryCount), m_retryDelay(retryDelay)
{
}

CTransferError::CTransferError(const std::wstring& title, std::int32_t statusCode, const std::wstring& errorMessage,
                               bool confirm, std::int32_t retryCount, std::int32_t retryDelay)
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
    const wchar_t* format = L"%04d";
    if (m_errorType == CURL_ERROR)
        format = L"C%d";
    else if (m_errorType == RUNTIME_ERROR)
        format = L"A%03d";
    else if (m_statusCode >= 100)
        format = L"%d";
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], format, m_statusCode);
    return text;
}
