#pragma once

// The engine's error record: what failed (type, status, title, message) and
// where (file, URL, step, server reply), the owner's decisions (confirm,
// cancel, skip, stop retrying) and the retry budget. A plain value.
// Its types and codes are those of common/constants/ErrorCodes.h.

#include <cstdint>
#include <string>

#include "common/constants/ErrorCodes.h"

class CTransferError {
public:
    CTransferError() = default;
    CTransferError(std::int32_t retryCount, std::int32_t retryDelay);
    CTransferError(const std::wstring& title, std::int32_t statusCode, const std::wstring& errorMessage,
                   bool confirm, std::int32_t retryCount, std::int32_t retryDelay);

    // Everything back to the defaults, the error type included.
    void Init();
    // As Init, but the retry count and delay stay.
    void Clear();
    void InitRetryCount() { m_retryCount = kDefaultRetryCount; }

    void SetTitle(const std::wstring& title) { m_title = title; }
    std::wstring GetTitle() const { return m_title; }
    void SetFilename(const std::wstring& fileName) { m_fileName = fileName; }
    std::wstring GetFileName() const { return m_fileName; }
    // UTF-8 up to its first NUL; invalid sequences are dropped.
    void SetUniqueId(const std::string& uniqueId);
    std::wstring GetUniqueId() const { return m_uniqueId; }
    void SetStatusCode(std::int32_t statusCode) { m_statusCode = statusCode; }
    std::int32_t GetStatusCode() const { return m_statusCode; }
    void SetErrorMessage(const std::wstring& message) { m_errorMessage = message; }
    std::wstring GetErrorMessage() const { return m_errorMessage; }
    void SetErrorType(ErrorType type) { m_errorType = ErrorTypeName(type); }
    // A type as another record carries it, by name.
    void SetErrorType(const std::wstring& type) { m_errorType = type; }
    std::wstring GetErrorType() const { return m_errorType; }
    bool HasErrorType(ErrorType type) const { return m_errorType == ErrorTypeName(type); }
    // One of the agent's own failures: its type, status and message.
    void SetAgentFailure(AgentFailure code)
    {
        SetErrorType(AgentFailureEntry(code).type);
        m_statusCode = StatusCode(code);
        m_errorMessage = AgentFailureMessage(code);
    }
    void SetConfirm(bool confirm) { m_confirm = confirm; }
    bool IsConfirm() const { return m_confirm; }
    void SetCancel(bool cancel) { m_cancel = cancel; }
    bool IsCancel() const { return m_cancel; }
    void IsSkip(bool skip) { m_skip = skip; }
    bool IsSkip() const { return m_skip; }
    void IsStopRetryTransfer(bool stop) { m_stopRetryTransfer = stop; }
    bool IsStopRetryTransfer() const { return m_stopRetryTransfer; }
    void SetRetryCount(std::int32_t count) { m_retryCount = count; }
    std::int32_t GetRetryCount() const { return m_retryCount; }
    void SetRetryDelay(std::int32_t delay) { m_retryDelay = delay; }
    std::int32_t GetRetryDelay() const { return m_retryDelay; }
    // The seconds the failed reply asked to wait before the next attempt
    // (its Retry-After); negative when it asked nothing.
    void SetRetryAfter(std::int64_t seconds) { m_retryAfter = seconds; }
    std::int64_t GetRetryAfter() const { return m_retryAfter; }
    void SetUrl(const std::wstring& url) { m_url = url; }
    std::wstring GetUrl() const { return m_url; }
    void SetErrorFunction(const std::wstring& function) { m_errorFunction = function; }
    std::wstring GetErrorFunction() const { return m_errorFunction; }
    void SetFilePath(const std::wstring& path) { m_filePath = path; }
    std::wstring GetFilePath() const { return m_filePath; }
    void SetResponse(const std::wstring& response) { m_response = response; }
    std::wstring GetResponse() const { return m_response; }
    // The HTTP status of the reply that failed (0: none, or not known).
    void SetHttpStatus(std::int32_t status) { m_httpStatus = status; }
    std::int32_t GetHttpStatus() const { return m_httpStatus; }
    // The system's text for the local failure (strerror), when there was one.
    void SetSystemError(const std::wstring& text) { m_systemError = text; }
    std::wstring GetSystemError() const { return m_systemError; }
    // What failed, as a log line names it: "HTTP <status>", "libcurl error
    // <code>: <libcurl's text>", or the error type and status code.
    std::wstring GetCauseText() const;

    // The short code stored with a failed file: "C<n>" for a libcurl code,
    // "A<nnn>" for a local failure, the status itself from 100 up, else four
    // zero-padded digits.
    std::wstring GetStatusCodeString() const;

private:
    static constexpr std::int32_t kDefaultRetryCount = 10;
    static constexpr std::int32_t kDefaultRetryDelay = 5;

    std::wstring m_title;
    std::wstring m_fileName;
    std::wstring m_uniqueId;
    std::int32_t m_statusCode = 0;
    std::wstring m_errorMessage;
    std::wstring m_errorType;
    bool m_confirm = true;
    bool m_cancel = false;
    bool m_skip = false;
    bool m_stopRetryTransfer = false;
    std::int32_t m_retryCount = kDefaultRetryCount;
    std::int32_t m_retryDelay = kDefaultRetryDelay;
    std::int64_t m_retryAfter = -1;
    std::wstring m_url;
    std::wstring m_errorFunction;
    std::wstring m_filePath;
    std::wstring m_response;
    std::int32_t m_httpStatus = 0;
    std::wstring m_systemError;
};
