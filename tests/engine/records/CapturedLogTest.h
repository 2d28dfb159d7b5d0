#pragma once

#include <string>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/log/TolvLog.h"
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

} // namespace tolv::test
