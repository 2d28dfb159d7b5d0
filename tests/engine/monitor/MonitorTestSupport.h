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

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace tolv::test {

inline void MakeFile(const std::string& path, const std::string& content = "x")
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    WriteWholeFile(path, content);
}

// A local wall clock that stands still until a test moves it; given to
// CTolvClock::SetLocalSource.
class FakeLocalClock {
public:
    static boost::posix_time::ptime Now()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Time();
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
