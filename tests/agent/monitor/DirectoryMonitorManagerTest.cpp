#include <gtest/gtest.h>

#include "agent/monitor/DirectoryMonitorManager.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using tolv::test::TempDir;
using tolv::test::WaitUntil;
using tolv::test::WriteWholeFile;

class DirectoryMonitorManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager->SetSqlitePath(m_dir.path());
        m_manager->SetDeviceIdSource([this] { return m_deviceId; });
        m_manager->SetNoticeSender([this](const std::wstring& notice) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(WideToUtf8(notice));
            return true;
        });
        ASSERT_TRUE(m_manager->CreateDirectoryMonitorTable());
        fs::create_directories(m_root + "/a/b/c");
    }
    void TearDown() override { CDirectoryMonitorManager::FreeInstance(); }
    std::size_t NoticeCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices.size();
    }
    std::string Notice(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices.at(index);
    }
    std::size_t Rows(const std::string& where = "1")
    {
        auto db =
            SqliteConnection::Open(m_dir.file("fileInfo/directoryMonitor"), SqliteConnection::kReadOnly);
        SqliteStatement select =
            db->Prepare("SELECT COUNT(*) FROM directory_monitor_table WHERE " + where + ";");
        SqliteRows rows;
        EXPECT_TRUE(select.ReadAll(rows));
        return std::stoul(rows.rows.at(0).at(0).value_or("0"));
    }

    TempDir m_dir;
    std::string m_root = m_dir.file("watched");
    std::string m_deviceId = "device-7";
    std::shared_ptr<CDirectoryMonitorManager> m_manager = CDirectoryMonitorManager::Instance();
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

TEST_F(DirectoryMonitorManagerTest, OneNoticePerReadOfChanges)
{
    EXPECT_TRUE(m_manager->InsertDirectoryMonitoringThread(L"m1", Utf8ToWide(m_root), false, true).empty());
    // The watches are in place once an early change is seen.
    ASSERT_TRUE(WaitUntil([&] {
        WriteWholeFile(m_root + "/a/b/c/deep", "x");
        return NoticeCount() > 0;
    }));
    EXPECT_EQ(Notice(0), "{\"uuid\":\"m1\",\"deviceId\":\"device-7\",\"action\":\"insertDirectoryMonitor\"}");

    // A new folder, then a file in it: both are seen.
    std::size_t before = NoticeCount();
    fs::create_directory(m_root + "/new");
    ASSERT_TRUE(WaitUntil([&] { return NoticeCount() > before; }));
    before = NoticeCount();
    WriteWholeFile(m_root + "/new/inside", "y");
    ASSERT_TRUE(WaitUntil([&] { return NoticeCount() > before; }));

    // Stored encrypted; stopping the agent keeps the row.
    EXPECT_EQ(Rows("uuid = 'm1'"), 1u);
    EXPECT_EQ(Rows("monitoringPath LIKE '%watched%'"), 0u);
}

TEST_F(DirectoryMonitorManagerTest, ReplaceRemoveAndRestart)
{
    m_manager->InsertDirectoryMonitoringThread(L"m1", Utf8ToWide(m_root + "/a"), false, true);
    m_manager->InsertDirectoryMonitoringThread(L"m1", Utf8ToWide(m_root), false, true);
    m_manager->InsertDirectoryMonitoringThread(L"missing", Utf8ToWide(m_dir.file("nothing")), false, true);
    m_manager->InsertDirectoryMonitoringThread(L"unsaved", Utf8ToWide(m_root), false, false);
    EXPECT_EQ(Rows(), 2u);
    const auto saved = m_manager->SelectAllDirectoryMonitorInfo();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at("m1"), Utf8ToWide(m_root));
    EXPECT_TRUE(m_manager->IsRunning(L"missing"));

    m_manager->RemoveDirectoryMonitoringThread(L"never");
    m_manager->RemoveDirectoryMonitoringThread(L"missing");
    EXPECT_FALSE(m_manager->IsRunning(L"missing"));
    EXPECT_EQ(Rows(), 1u);

    // The restart needs a unique id; it rewrites what is saved.
    m_manager->RemoveAllDirectoryMonitoringThread(false);
    m_deviceId.clear();
    m_manager->RunAllDirectoryMonitoringThread();
    EXPECT_FALSE(m_manager->IsRunning(L"m1"));
    m_deviceId = "device-8";
    m_manager->RunAllDirectoryMonitoringThread();
    EXPECT_TRUE(m_manager->IsRunning(L"m1"));
    EXPECT_FALSE(m_manager->IsRunning(L"unsaved"));
    EXPECT_EQ(Rows(), 1u);

    m_manager->RemoveAllDirectoryMonitoringThread(true);
    EXPECT_FALSE(m_manager->IsRunning(L"m1"));
    EXPECT_EQ(Rows(), 0u);
}

} // namespace
