#pragma once

// One relay completion notice: a JSON text ("_param") that a transfer owes
// to a URL of its relay endpoint, with its delivery attempts and times. The
// relay store keeps it until it is delivered.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/util/Clock.h"

class CRelayFileList {
public:
    CRelayFileList() = default;
    CRelayFileList(const std::string& transferId, const std::wstring& url, const std::wstring& fileInfo,
                   std::uint32_t retryCount)
        : m_transferId(transferId), m_url(url), m_fileInfo(fileInfo), m_retryCount(retryCount)
    {
    }

    std::string GetTransferId() const { return m_transferId; }
    void SetTransferId(const std::string& transferId) { m_transferId = transferId; }
    std::wstring GetUrl() const { return m_url; }
    void SetUrl(const std::wstring& url) { m_url = url; }
    std::wstring GetFileInfo() const { return m_fileInfo; }
    void SetFileInfo(const std::wstring& fileInfo) { m_fileInfo = fileInfo; }
    std::uint32_t GetRetryCount() const { return m_retryCount; }
    void SetRetryCount(std::uint32_t count) { m_retryCount = count; }
    void IncRetryCount() { ++m_retryCount; }

    boost::posix_time::ptime GetFirstTransferTime() const { return m_firstTransferTime; }
    void SetFirstTransferTime(const boost::posix_time::ptime& time) { m_firstTransferTime = time; }
    // The stored text form; an empty or unreadable text leaves the time.
    void SetFirstTransferTime(const std::string& text);
    boost::posix_time::ptime GetLastTransferTime() const { return m_lastTransferTime; }
    void SetLastTransferTime(const boost::posix_time::ptime& time) { m_lastTransferTime = time; }
    void SetLastTransferTime(const std::string& text);
    boost::posix_time::ptime GetNextTime() const { return m_nextTime; }
    // When the next attempt is due on the monotonic clock, set with the next
    // time: what was left until it then, at most the delay.
    CTolvClock::SteadyTime GetNextDue() const { return m_nextDue; }
    // The last attempt's time (now when there was none) plus the delay.
    boost::posix_time::ptime CalculateNextTime(std::int32_t seconds);

    bool IsSending() const
    {
        std::shared_lock<std::shared_mutex> lock(m_sendingMutex);
        return m_sending;
    }
    void IsSending(bool sending)
    {
        std::unique_lock<std::shared_mutex> lock(m_sendingMutex);
        m_sending = sending;
    }

private:
    std::string m_transferId;
    std::wstring m_url;
    std::wstring m_fileInfo;
    std::uint32_t m_retryCount = 0;
    boost::posix_time::ptime m_firstTransferTime;
    boost::posix_time::ptime m_lastTransferTime;
    boost::posix_time::ptime m_nextTime;
    CTolvClock::SteadyTime m_nextDue{};
    mutable std::shared_mutex m_sendingMutex;
    bool m_sending = false;
};
