#pragma once

// Shared by the folder-watch tests: waiting for what the watch threads do
// (bounded against a hang only, never a timing check) and making files.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <boost/filesystem.hpp>

#include "common/util/Clock.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace tolv::test {

inline void MakeFile(const std::string& path, const std::string& content = "x")
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    WriteWholeFile(path, content);
}

// A local wall clock and a monotonic clock that stand still until a test
// moves them, together; given to CTolvClock::SetLocalSource and
// CTolvClock::SetSteadySource.
class FakeLocalClock {
public:
    static boost::posix_time::ptime Now()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Time();
    }
    static CTolvClock::SteadyTime Steady()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        const boost::posix_time::ptime epoch(boost::gregorian::date(2026, 1, 1));
        return CTolvClock::SteadyTime(std::chrono::microseconds((Time() - epoch).total_microseconds()));
    }
    static void Advance(boost::posix_time::time_duration step)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Time() += step;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static boost::posix_time::ptime& Time()
    {
        static boost::posix_time::ptime now = boost::posix_time::time_from_string("2026-03-01 10:00:00");
        return now;
    }
};

} // namespace tolv::test
