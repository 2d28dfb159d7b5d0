#pragma once

// What the speed check suites share: settings for short checks, a file record
// of server URLs, and a steady clock the test moves.

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "engine/filemodel/FileInfo.h"

namespace tolv::test {

// Settings whose timed probes last timeMs.
inline std::shared_ptr<CPropertyDataBase> SpeedSettings(std::int32_t timeMs = 400)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetSpeedCheckTime(timeMs);
    settings->SetSpeedCheckTimeoutSecond(10);
    return settings;
}

// A file record of the given size whose URLs are urls (one, or a JSON array).
inline std::shared_ptr<CFileInfo> ServerFile(const std::wstring& urls, std::uint64_t size)
{
    auto file = std::make_shared<CFileInfo>();
    file->SetUniqueId("speed-file");
    file->SetURL(urls);
    file->SetFileSize(size);
    return file;
}

// Replaces the program's steady clock while it lives. The clock stands still
// unless the test moves it, or, with an automatic step, moves by that step at
// every reading.
class SteppingSteadyClock {
public:
    explicit SteppingSteadyClock(std::chrono::microseconds stepPerReading = std::chrono::microseconds(0))
    {
        Now() = CTolvClock::SteadyTime(std::chrono::hours(1)).time_since_epoch().count();
        Step() = stepPerReading.count();
        CTolvClock::SetSteadySource(&Read);
    }
    ~SteppingSteadyClock() { CTolvClock::SetSteadySource(nullptr); }
    SteppingSteadyClock(const SteppingSteadyClock&) = delete;
    SteppingSteadyClock& operator=(const SteppingSteadyClock&) = delete;

    void Advance(std::chrono::milliseconds by)
    {
        Now() += std::chrono::duration_cast<CTolvClock::SteadyTime::duration>(by).count();
    }

private:
    static std::atomic<CTolvClock::SteadyTime::rep>& Now()
    {
        static std::atomic<CTolvClock::SteadyTime::rep> now{0};
        return now;
    }
    static std::atomic<std::int64_t>& Step()
    {
        static std::atomic<std::int64_t> step{0};
        return step;
    }
    static CTolvClock::SteadyTime Read()
    {
        const auto step = std::chrono::duration_cast<CTolvClock::SteadyTime::duration>(
                              std::chrono::microseconds(Step().load()))
                              .count();
        return CTolvClock::SteadyTime(CTolvClock::SteadyTime::duration(Now().fetch_add(step) + step));
    }
};

} // namespace tolv::test
