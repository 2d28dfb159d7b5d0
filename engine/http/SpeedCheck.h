#pragma once

// The network speed check against a transfer server: parallel probes that
// post filler bytes (packet mode, upload direction) or fetch a server file
// (file mode, download direction), a sampler of their throughput, the
// trimmed mean over it, a one-request response time, and the timed upload
// and download protocol probes. 1 MB = 1048576 bytes. Every time is read
// from the program's steady clock (CTolvClock).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/util/Clock.h"
#include "engine/http/TolvCURL.h"
#include "engine/network/Adapter.h"

class CFileInfo;
class CPropertyDataBase;
class CResponseData;
class CTolvLog;
class CSpeedCheck;

namespace boost {
class thread;
}

using SpeedCheckDuration = std::chrono::microseconds;

// The state of one timed probe call: its time budget, its byte budget per
// request and the bytes its download call-back accepted.
class CSpeedCheckTransferItem {
public:
    CSpeedCheckTransferItem(CSpeedCheck* owner, std::int32_t timeLimitMs, std::uint64_t byteBudget);

    void SetTransferByte(std::uint64_t bytes) { m_transferredBytes = bytes; }
    void AddTransferByte(std::uint64_t bytes) { m_transferredBytes += bytes; }
    std::uint64_t GetTransferByte() const { return m_transferredBytes; }
    void FirstStart(bool started) { m_started = started; }
    bool IsFirstStart() const { return m_started; }
    void EndStart(bool ended) { m_ended = ended; }
    bool IsEndtStart() const { return m_ended; }
    std::uint64_t GetUploadFileSliceSize() const { return m_uploadSliceSize; }
    void SetUploadFileSliceSize(std::uint64_t size) { m_uploadSliceSize = m_oneTimeSliceSize = size; }
    std::uint64_t& GetOneTimeSliceSize() { return m_oneTimeSliceSize; }
    void SetOneTimeSliceSize(std::uint64_t size) { m_oneTimeSliceSize = size; }
    void SubOneTimeSliceSize(std::uint64_t size) { m_oneTimeSliceSize -= size; }
    // A fresh budget for the next request.
    void InitOneTimeSliceSize() { m_oneTimeSliceSize = m_uploadSliceSize; }
    void StartTimer();
    // The whole milliseconds since StartTimer reach the limit; true when the
    // timer never started.
    bool IsOverTime() const;
    void CalculateTransferSpeed(std::uint64_t bytes);

private:
    std::uint64_t m_transferredBytes = 0;
    std::optional<CTolvClock::SteadyTime> m_startTime;
    bool m_started = false;
    bool m_ended = false;
    std::uint64_t m_uploadSliceSize;
    std::uint64_t m_oneTimeSliceSize;
    std::int32_t m_timeLimitMs;
    CSpeedCheck* m_owner;
};

// Outcome of the timed upload sequence; times only of the steps that ran.
class CUploadSpeedCheckResult {
public:
    void IsSuccess(bool success) { m_success = success; }
    bool IsSuccess() const { return m_success; }
    void SetElapseGetServerInfoTime(SpeedCheckDuration time) { m_getServerInfo = time; }
    SpeedCheckDuration GetElapseGetServerInfoTime() const { return m_getServerInfo; }
    void SetElapseGetFileInfoTime(SpeedCheckDuration time) { m_getFileInfo = time; }
    SpeedCheckDuration GetElapseGetFileInfoTime() const { return m_getFileInfo; }
    void SetElapseAttachFileTime(SpeedCheckDuration time) { m_attachFile = time; }
    SpeedCheckDuration GetElapseAttachFileTime() const { return m_attachFile; }
    void SetElapseAttachFileCompletedTime(SpeedCheckDuration time) { m_attachFileCompleted = time; }
    SpeedCheckDuration GetElapseAttachFileCompletedTime() const { return m_attachFileCompleted; }
    // Why the check did not run (arguments out of bounds); empty otherwise.
    void SetErrorMessage(const std::wstring& message) { m_errorMessage = message; }
    std::wstring GetErrorMessage() const { return m_errorMessage; }

private:
    bool m_success = false;
    SpeedCheckDuration m_getServerInfo{0};
    SpeedCheckDuration m_getFileInfo{0};
    SpeedCheckDuration m_attachFile{0};
    SpeedCheckDuration m_attachFileCompleted{0};
    std::wstring m_errorMessage;
};

class CDownloadSpeedCheckResult {
public:
    void IsSuccess(bool success) { m_success = success; }
    bool IsSuccess() const { return m_success; }
    void SetElapseDownloadTime(SpeedCheckDuration time) { m_download = time; }
    SpeedCheckDuration GetElapseDownloadTime() const { return m_download; }
    void SetErrorMessage(const std::wstring& message) { m_errorMessage = message; }
    std::wstring GetErrorMessage() const { return m_errorMessage; }

private:
    bool m_success = false;
    SpeedCheckDuration m_download{0};
    std::wstring m_errorMessage;
};

// The body of one attachFile request of the timed upload.
class CAttachFileUploadData {
public:
    CAttachFileUploadData(CSpeedCheck* owner, std::uint64_t sliceSize)
        : m_sliceSize(sliceSize), m_owner(owner)
    {
    }
    std::uint64_t GetSliceSize() const { return m_sliceSize; }
    void IncWrittenSize(std::uint64_t size) { m_writtenSize += size; }
    std::uint64_t GetWrittenSize() const { return m_writtenSize; }

private:
    std::uint64_t m_sliceSize;
    std::uint64_t m_writtenSize = 0;
    CSpeedCheck* m_owner;
};

class CSpeedCheck {
public:
    // Session bounds of the timed protocol probes.
    static constexpr std::int32_t kMaxTimedSessions = 64;

    CSpeedCheck(std::shared_ptr<CPropertyDataBase> settings, std::shared_ptr<CFileInfo> file,
                bool packetMode);
    // Packet mode, no file: for the one-session and the timed protocol probes.
    explicit CSpeedCheck(std::shared_ptr<CPropertyDataBase> settings);
    ~CSpeedCheck();
    CSpeedCheck(const CSpeedCheck&) = delete;
    CSpeedCheck& operator=(const CSpeedCheck&) = delete;

    void SetProxyUrlListCallback(ProxyUrlListCallback callback)
    {
        m_proxyUrlListCallback = std::move(callback);
    }
    // The local addresses the probe threads send from (with the settings'
    // multi-adapter switch on), instead of the machine's.
    void SetAdapters(const CAdapter& adapters) { m_adapters = adapters; }
    // Seam for the failure path: starting the thread of that index (from 0,
    // within one run) fails as when the system has no thread left.
    void SetFailingThreadStart(std::int32_t index) { m_failingThreadStart = index; }

    // ---- measurement ----
    // Counts bytes into the total and takes a throughput sample once more
    // than the sample interval has passed since the last one.
    void CalculateTransferSpeed(std::uint64_t bytes);
    void PushTransferSpeed(std::uint64_t bytesPerSecond) { m_samples.push_back(bytesPerSecond); }
    // Mean of the samples without the slowest exclude-percentage of them;
    // read after every probe thread has ended.
    std::uint64_t GetTransferSpeed();
    std::uint64_t GetTotalTransferByte();
    void IncSuccessCount();
    std::int32_t GetSuccessCount();
    // Once a session reports failure the flag stays down.
    void IsSuccessTransferFile(bool success);
    bool IsSuccessTransferFile();

    // ---- probes ----
    bool CheckSpeedFromPacket(std::int32_t index);
    bool CheckSpeedFromFile(std::int32_t index);
    bool CheckFastSpeedFromPacket(std::int32_t& responseTimeMs);
    bool CheckFastSpeedFromFile(std::int32_t& responseTimeMs);
    bool CheckOneSessionSpeedFromPacket(const std::wstring& url, std::int32_t timeLimitMs,
                                        std::int32_t& responseTimeMs, std::uint64_t& totalBytes,
                                        std::uint64_t& bytesPerSecond, std::wstring& errorText);
    static std::size_t SpeedCheckUpload(char* buffer, std::size_t size, std::size_t count, void* item);
    static std::size_t SpeedCheckDownload(char* data, std::size_t size, std::size_t count, void* item);

    // ---- driver ----
    // One probe thread per session, then the quick probe; false when no
    // speed was measured, no probe completed a request or a thread did not
    // start.
    bool Execute(std::int32_t sessionCount, std::int32_t sampleIntervalMs, double& megabytesPerSecond,
                 double& megabitsPerSecond, std::int32_t& responseTimeMs, std::int32_t excludePercent,
                 std::int32_t discountPercent);
    bool ExecuteFastSpeedCheck(std::int32_t& responseTimeMs);

    // ---- timed protocol probes ----
    // sessionCount 1 to 64, sliceSize at least 1; otherwise nothing is sent
    // and the result names the error.
    CUploadSpeedCheckResult UploadSpeedCheck(const std::wstring& url, std::int32_t sessionCount,
                                             std::uint64_t sliceSize);
    CDownloadSpeedCheckResult DownloadSpeedCheck(const std::wstring& url, std::int32_t sessionCount,
                                                 std::uint64_t sliceSize);
    bool GetServerInfo(std::string transferId, std::wstring url, SpeedCheckDuration& elapsed);
    bool GetFileInfo(std::string transferId, std::wstring url, std::uint64_t fileSize,
                     SpeedCheckDuration& elapsed);
    bool AttachFile(std::string transferId, std::wstring url, std::uint64_t fileSize,
                    std::uint64_t sliceSize);
    bool AttachFileCompleted(std::string transferId, std::wstring url, std::uint64_t fileSize,
                             std::uint64_t sliceSize, SpeedCheckDuration& elapsed);
    bool GetFileSlice(std::wstring url, std::uint64_t sliceSize);
    static std::size_t SpeedCheckAttachFile(char* buffer, std::size_t size, std::size_t count, void* data);
    static std::size_t SpeedCheckGetFileSlice(char* data, std::size_t size, std::size_t count,
                                              void* response);

private:
    struct ProtocolStep;

    // A request with the settings' options, cookie included when credentials.
    std::unique_ptr<CTolvCURL> NewRequest(const std::wstring& url, bool plain, bool credentials,
                                          CResponseData& response) const;
    std::unique_ptr<CTolvCURL> NewProbeRequest(const std::wstring& url, CResponseData& response,
                                               bool packet) const;
    // One streamed post of the packet probes, logged.
    CURLcode SendPacketRequest(const std::wstring& url, const std::wstring& localAddress,
                               CSpeedCheckTransferItem& item, CResponseData& response,
                               std::unique_ptr<CTolvCURL>& client);
    static void StartTimerOnce(CSpeedCheckTransferItem& item);
    // A probe thread that completed a request counts once.
    bool CountCompletedProbe(std::int32_t completedRequests);
    std::wstring LocalAddressFor(std::int32_t index) const;
    void LogBasic(const std::wstring& text) const;
    void LogExchange(const CTolvCURL& client, const CResponseData& response) const;
    // Starts count threads running body(i); on a failed start joins those
    // already started and returns false.
    bool RunThreads(std::int32_t count, bool engineStack, const std::function<void(std::int32_t)>& body);
    // Follows a redirect target of the last reply when the rule allows it.
    static bool FollowRedirect(const CTolvCURL& client, std::wstring& currentUrl, std::int32_t& redirects);

    bool RunProtocolStep(const ProtocolStep& step, std::wstring url, SpeedCheckDuration* elapsed);
    bool MaySendCredentials(const std::wstring& url) const;

    bool m_packetMode;
    std::shared_ptr<CTolvLog> m_log;
    std::shared_ptr<CPropertyDataBase> m_settings;
    std::shared_ptr<CFileInfo> m_file;
    std::vector<std::shared_ptr<boost::thread>> m_threads;

    std::shared_mutex m_successFlagMutex;
    bool m_successFlag = true;

    std::mutex m_byteTotalMutex;
    std::uint64_t m_byteTotal = 0;
    std::optional<CTolvClock::SteadyTime> m_lastSampleTime;
    std::int32_t m_sampleIntervalMs = 200;
    std::uint64_t m_totalAtLastSample = 0;
    std::vector<std::uint64_t> m_samples;
    std::int32_t m_excludePercent = 0;

    std::mutex m_successCountMutex;
    std::int32_t m_successCount = 0;

    CAdapter m_adapters;
    ProxyUrlListCallback m_proxyUrlListCallback;
    std::int32_t m_failingThreadStart = -1;
};
