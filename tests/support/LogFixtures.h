#pragma once

// Fixtures for tests that read what the process log writes.

#include <string>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/log/TolvLog.h"
#include "common/util/Clock.h"
#include "tests/support/TempDir.h"

namespace tolv::test {

// Log writes (e.g. of rejected requests) go to a folder of the test's own;
// the earlier log folder is put back afterwards.
class CapturedLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousLogPath = CTolvLog::GetLogPath();
        CTolvLog::SetLogPath(m_logs.path());
    }
    void TearDown() override { CTolvLog::SetLogPath(m_previousLogPath); }

    // Everything written to the error log so far.
    std::string ErrorLog() const
    {
        std::string all;
        namespace fs = boost::filesystem;
        for (fs::recursive_directory_iterator it(m_logs.path()), end; it != end; ++it) {
            if (fs::is_regular_file(it->path())) {
                all += ReadWholeFile(it->path().string());
            }
        }
        return all;
    }

    TempDir m_logs;
    std::string m_previousLogPath;
};

inline TolvLogTime LogTime(int year, int month, int day, int hour, int minute, int second = 0,
                           int microsecond = 0)
{
    TolvLogTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.microsecond = microsecond;
    return t;
}

// Points the process log at a fresh folder and the local clock at Now(), which
// starts at the given time and which a test may move. Both are put back
// afterwards.
class FixedClockLogTest : public ::testing::Test {
protected:
    explicit FixedClockLogTest(const TolvLogTime& start) : start_(start) {}

    void SetUp() override
    {
        previousRoot = CTolvLog::GetLogPath();
        Now() = start_;
        CTolvClock::SetLocalSource(&Clock);
        CTolvLog::SetLogPath(root.path());
    }
    void TearDown() override
    {
        CTolvClock::SetLocalSource(nullptr);
        CTolvLog::SetLogPath(previousRoot);
    }

    // What the log's clock reads.
    static TolvLogTime& Now()
    {
        static TolvLogTime now;
        return now;
    }

    TempDir root;
    std::string previousRoot;

private:
    static boost::posix_time::ptime Clock()
    {
        const TolvLogTime& now = Now();
        return boost::posix_time::ptime(
            boost::gregorian::date(now.year, now.month, now.day),
            boost::posix_time::hours(now.hour) + boost::posix_time::minutes(now.minute) +
                boost::posix_time::seconds(now.second) + boost::posix_time::microseconds(now.microsecond));
    }

    TolvLogTime start_;
};

} // namespace tolv::test
