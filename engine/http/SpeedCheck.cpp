// The measurement object of the speed check: counters, success flag, the
// throughput sampler and the trimmed mean, and what every probe shares.
#include "engine/http/SpeedCheck.h"

#include <algorithm>

#include <boost/thread/thread.hpp>

#include "common/constants/ProtocolNames.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/thread/ThreadName.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/job/EngineThread.h"

namespace {

std::int64_t WholeMillisecondsSince(CTolvClock::SteadyTime start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(CTolvClock::SteadyNow() - start).count();
}

// A thread with the library's default attributes; empty when it cannot start.
std::shared_ptr<boost::thread> StartDefaultThread(std::function<void()> body)
{
    // A failed start is logged and answered with null instead of an exception; RunThreads counts
    // it as a thread that did not start.
    try {
        return std::make_shared<boost::thread>([body = std::move(body)] {
            NameThisThread("speed-check");
            body();
        });
    } catch (const boost::thread_resource_error& error) {
        LogErrorLine(std::string("speed check session not started: ") + error.what());
    }
    return nullptr;
}

} // namespace

CSpeedCheckTransferItem::CSpeedCheckTransferItem(CSpeedCheck* owner, std::int32_t timeLimitMs,
                                                 std::uint64_t byteBudget)
    : m_uploadSliceSize(byteBudget), m_oneTimeSliceSize(byteBudget), m_timeLimitMs(timeLimitMs),
      m_owner(owner)
{
}

void CSpeedCheckTransferItem::StartTimer()
{
    m_startTime = CTolvClock::SteadyNow();
}

// A timer that was never started counts as run out, so StartTimer has to come before the first
// check.
bool CSpeedCheckTransferItem::IsOverTime() const
{
    return !m_startTime || WholeMillisecondsSince(*m_startTime) >= m_timeLimitMs;
}

void CSpeedCheckTransferItem::CalculateTransferSpeed(std::uint64_t bytes)
{
    m_owner->CalculateTransferSpeed(bytes);
}

// Members are initialised in the order of their declaration, so m_log, which is built from
// settings, has to be declared before m_settings, which moves it away. The body reads m_settings
// because the parameter is empty by then.
CSpeedCheck::CSpeedCheck(std::shared_ptr<CPropertyDataBase> settings, std::shared_ptr<CFileInfo> file,
                         bool packetMode)
    : m_packetMode(packetMode), m_log(std::make_shared<CTolvLog>(settings, false)),
      m_settings(std::move(settings)), m_file(std::move(file))
{
    if (m_settings->IsMultiAdapter())
        m_adapters.FindAdapterList();
}

CSpeedCheck::CSpeedCheck(std::shared_ptr<CPropertyDataBase> settings)
    : CSpeedCheck(std::move(settings), nullptr, true)
{
}

CSpeedCheck::~CSpeedCheck()
{
    // Every run joins its threads before it returns; this is the last guard.
    for (const auto& thread : m_threads)
        JoinEngineThread(thread);
}

// Adds a probe's bytes to the common total and, when more than the sample interval has passed,
// turns the bytes since the last sample into a rate per second: 1000000 bytes in 500 ms give
// 2000000. The first call has nothing to measure against, so it records 0 and sets the starting
// point; its bytes are not part of the next rate.
void CSpeedCheck::CalculateTransferSpeed(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_byteTotalMutex);
    m_byteTotal += bytes;
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
    const std::int64_t elapsed =
        m_lastSampleTime
            ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_lastSampleTime).count()
            : INT64_MAX;
    if (elapsed > m_sampleIntervalMs && elapsed > 0) {
        const std::uint64_t rate =
            m_lastSampleTime
                ? static_cast<std::uint64_t>(static_cast<double>(m_byteTotal - m_totalAtLastSample) *
                                             (1000.0 / static_cast<double>(elapsed)))
                : 0;
        m_lastSampleTime = now;
        m_totalAtLastSample = m_byteTotal;
        // Called with m_byteTotalMutex held, so PushTransferSpeed must not lock it again.
        PushTransferSpeed(rate);
        m_log->WriteLine(LOG_LEVEL_BASIC, L"CSpeedCheck\tTransfer Speed : " + std::to_wstring(rate));
    }
}

// Takes the mean without the slowest part of the samples: with 10 samples and 25 percent, 250 /
// 100 drops 2, and the other 8 are averaged. It sorts m_samples in place and takes no lock, so it
// belongs after the probes have ended.
std::uint64_t CSpeedCheck::GetTransferSpeed()
{
    const std::uint64_t count = m_samples.size();
    if (count == 0)
        return 0;
    const std::uint64_t percent = static_cast<std::uint64_t>(std::clamp(m_excludePercent, 0, 100));
    const std::uint64_t drop = percent * count / 100;
    // At 100 percent nothing is left to average; returning here also keeps the divisor below above
    // 0.
    if (drop >= count)
        return 0;
    std::sort(m_samples.begin(), m_samples.end());
    std::uint64_t sum = 0;
    for (std::size_t i = static_cast<std::size_t>(drop); i < m_samples.size(); ++i)
        sum += m_samples[i];
    return sum / (count - drop);
}

std::uint64_t CSpeedCheck::GetTotalTransferByte()
{
    std::lock_guard<std::mutex> lock(m_byteTotalMutex);
    return m_byteTotal;
}

void CSpeedCheck::IncSuccessCount()
{
    std::lock_guard<std::mutex> lock(m_successCountMutex);
    ++m_successCount;
}

std::int32_t CSpeedCheck::GetSuccessCount()
{
    std::lock_guard<std::mutex> lock(m_successCountMutex);
    return m_successCount;
}

// One failure sticks: once the flag is false, a later success from another thread cannot set it
// again.
void CSpeedCheck::IsSuccessTransferFile(bool success)
{
    std::unique_lock<std::shared_mutex> lock(m_successFlagMutex);
    if (m_successFlag)
        m_successFlag = success;
}

bool CSpeedCheck::IsSuccessTransferFile()
{
    std::shared_lock<std::shared_mutex> lock(m_successFlagMutex);
    return m_successFlag;
}

// credentials governs only the cookie and the session id; the proxy user and password go in either
// way. The client gets the address of response, so the record has to live until the exchange is
// over.
std::unique_ptr<CTolvCURL> CSpeedCheck::NewRequest(const std::wstring& url, bool plain, bool credentials,
                                                   CResponseData& response) const
{
    const CPropertyDataBase& settings = *m_settings;
    auto client = std::make_unique<CTolvCURL>(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(),
                                              settings.GetSocketTimeoutSecond(), settings.GetUseProxy(),
                                              settings.GetProxyUserId(), settings.GetProxyPassword(), true);
    client->SetProxyUrlListCallback(m_proxyUrlListCallback);
    client->SetCharset(settings.GetCharset());
    client->SetURL(url, plain);
    client->SetOrigin(settings.GetOrigin());
    client->SetReferer(settings.GetReferer());
    client->SetUserAgent(settings.GetUserAgent());
    if (credentials)
        client->SetCookie(settings.GetCookie(), settings.GetJSessionId());
    client->SetNoProxyDomain(settings.GetNoProxyDomain());
    client->SetResponseHeaderPtr(&response);
    return client;
}

std::unique_ptr<CTolvCURL> CSpeedCheck::NewProbeRequest(const std::wstring& url, CResponseData& response,
                                                        bool packet) const
{
    const CPropertyDataBase& settings = *m_settings;
    std::unique_ptr<CTolvCURL> client = NewRequest(url, false, true, response);
    client->SetTimeOut(settings.GetSpeedCheckTimeoutSecond());
    if (packet)
        client->SetHeader(L"Accept", Utf8ToWide(TRANSFER_SERVER_ACCEPT));
    // A reply served from a cache on the way would not measure the server; no-cache makes caches
    // check with it before they answer.
    client->SetHeader(L"Cache-Control", L"no-cache");
    client->SetHeader(settings.GetCustomHader());
    return client;
}

std::wstring CSpeedCheck::LocalAddressFor(std::int32_t index) const
{
    return m_settings->IsMultiAdapter() ? m_adapters.GetAdapterList(index) : std::wstring();
}

void CSpeedCheck::LogBasic(const std::wstring& text) const
{
    m_log->Write(LOG_LEVEL_BASIC, text, LOG_FLAG_TIME);
}

// The texts are built, and an encrypted body decrypted once more, before WriteDump gets the level,
// so the cost is there whatever the log settings say.
void CSpeedCheck::LogExchange(const CTolvCURL& client, const CResponseData& response) const
{
    m_log->WriteDump(LOG_LEVEL_HTTP, L"SpeedCheck\r\n\r\n" + client.GetRequestMessage() + L"\r\n" +
                                         response.GetResponseMessage() + response.GetResponseData());
}

// Returns only after the threads it started have ended, so the body may use the caller's local
// state. The first failed start ends the loop but not the running threads: if index 2 of 4 fails,
// 0 and 1 run to their end, 3 is not tried and the result is false.
bool CSpeedCheck::RunThreads(std::int32_t count, bool engineStack,
                             const std::function<void(std::int32_t)>& body)
{
    bool allStarted = true;
    for (std::int32_t i = 0; i < count && allStarted; ++i) {
        std::shared_ptr<boost::thread> thread;
        // The index equal to m_failingThreadStart gets no thread and takes the path of a failed
        // start.
        if (i != m_failingThreadStart) {
            auto run = [body, i] { body(i); };
            thread = engineStack ? StartEngineThread("speed-check", run) : StartDefaultThread(run);
        }
        if (thread)
            m_threads.push_back(thread);
        else
            allStarted = false;
    }
    if (!allStarted)
        LogErrorLine("CSpeedCheck\ta probe thread did not start");
    for (const auto& thread : m_threads)
        JoinEngineThread(thread);
    // Joined threads are let go here, or the next run and the destructor would join them again.
    m_threads.clear();
    return allStarted;
}

bool CSpeedCheck::FollowRedirect(const CTolvCURL& client, std::wstring& currentUrl, std::int32_t& redirects)
{
    const std::wstring target = client.GetRedirectUrl();
    if (target.empty())
        return false;
    // Counting from 0, a redirect to the same URL passes twice and redirects to other URLs five
    // times; both kinds share the one counter. When the answer is false, the URL and the count are
    // unchanged.
    const bool allowed = target == currentUrl ? redirects <= 1 : redirects <= 4;
    if (!allowed)
        return false;
    ++redirects;
    currentUrl = target;
    return true;
}
