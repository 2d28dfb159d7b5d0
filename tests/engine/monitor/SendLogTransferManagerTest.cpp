#include <gtest/gtest.h>

#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "tests/engine/database/DatabaseTestSupport.h"
#include "tests/engine/monitor/MonitorTestSupport.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TransferTestServer.h"

#include <algorithm>

namespace fs = boost::filesystem;

namespace {

using tolv::test::ExecuteOnStore;
using tolv::test::MakeFile;
using tolv::test::QueryValue;
using tolv::test::TempDir;
using tolv::test::TransferTestServer;
using tolv::test::WaitUntil;

class SendLogTransferManagerTest : public tolv::test::CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_TRUE(m_server.started());
        m_sender->SetSqlitePath(m_dir.path());
        ASSERT_TRUE(m_sender->CreateLogTable());
    }
    void TearDown() override
    {
        CSendLogTransferManager::FreeInstance();
        CapturedLogTest::TearDown();
    }
    // A per-transfer log folder with `files` files.
    std::wstring LogFolder(const std::string& transferId, int files)
    {
        const std::string folder = m_dir.file("logs/TOLVANE/" + transferId);
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i)
            MakeFile(folder + "/day" + std::to_string(i) + ".log", std::string(1000 + i, 'l'));
        return Utf8ToWide(folder);
    }
    std::string Count(const std::string& where = "1") const
    {
        return QueryValue(m_dir.file("transferInfo/log"),
                          "SELECT COUNT(*) FROM log_table WHERE " + where + ";");
    }
    long Verbs(const std::string& verb) const
    {
        const auto events = m_server.UploadEvents();
        return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.verb == verb; });
    }

    TempDir m_dir;
    TransferTestServer m_server;
    std::shared_ptr<CSendLogTransferManager> m_sender = CSendLogTransferManager::Instance();
};

TEST_F(SendLogTransferManagerTest, UploadsEachLogFolderAndDropsWhatCannotGo)
{
    const std::wstring logs = LogFolder("t1", 3);
    ASSERT_TRUE(m_sender->InsertLogInfo("t1", m_server.Url("/up/first"), logs));
    // A second failure of the transfer replaces the URL and keeps one row.
    ASSERT_TRUE(m_sender->InsertLogInfo("t1", m_server.Url("/up/logs"), logs));
    ASSERT_TRUE(m_sender->InsertLogInfo("noUrl", L"", LogFolder("noUrl", 1)));
    ASSERT_TRUE(
        m_sender->InsertLogInfo("missing", m_server.Url("/up/logs"), Utf8ToWide(m_dir.file("nothing"))));
    MakeFile(m_dir.file("secret/t9/key"), "k");
    ASSERT_TRUE(m_sender->InsertLogInfo("t9", m_server.Url("/up/logs"), Utf8ToWide(m_dir.file("secret/t9"))));
    EXPECT_EQ(Count(), "4");
    EXPECT_EQ(Count("path LIKE '%TOLVANE%' OR url LIKE '%/up/%'"), "0");

    m_sender->RunTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Count() == "0"; }));
    EXPECT_EQ(Verbs("attachFileCompleted"), 3);
    EXPECT_EQ(Verbs("attachFile"), 3);
    EXPECT_TRUE(fs::exists(WideToUtf8(logs) + "/day0.log"));
    EXPECT_NE(ErrorLog().find("t9"), std::string::npos);
    for (const auto& record : m_server.Records())
        EXPECT_EQ(record.path.find("/up/first"), std::string::npos);

    // Rows that another program stored are picked up when the thread is woken.
    const std::wstring later = LogFolder("t2", 1);
    ExecuteOnStore(m_dir.file("transferInfo/log"),
                   "INSERT INTO log_table (transferId, url, path) VALUES ('t2', '" +
                       CTransferInfoDBManager::EncryptText("t2", m_server.Url("/up/logs")) + "', '" +
                       CTransferInfoDBManager::EncryptText("t2", later) + "');");
    m_sender->NotifyWait();
    ASSERT_TRUE(WaitUntil([&] { return Count() == "0"; }));
    EXPECT_EQ(Verbs("attachFileCompleted"), 4);
}

TEST_F(SendLogTransferManagerTest, FailedUploadCountsAndStopsTheSender)
{
    ASSERT_TRUE(
        m_sender->InsertLogInfo("bad", m_server.Url("/up/logs?getFileInfo.code=1"), LogFolder("bad", 1)));
    m_sender->RunTransfer();
    ASSERT_TRUE(WaitUntil([&] { return Count("transferId = 'bad' AND count = 1") == "1"; }));
    ASSERT_TRUE(WaitUntil([&] { return m_sender->IsTerminate(); }));
    // Still stored for the next start, not sent in this run.
    ASSERT_TRUE(m_sender->InsertLogInfo("good", m_server.Url("/up/logs"), LogFolder("good", 1)));
    EXPECT_EQ(Count(), "2");
    EXPECT_EQ(Verbs("attachFileCompleted"), 0);
    // The next start takes the row with fewer failures first.
    std::string transferId;
    std::wstring url;
    std::wstring path;
    int count = -1;
    ASSERT_TRUE(m_sender->GetLogInfo(0, transferId, url, path, count));
    EXPECT_EQ(transferId, "good");
    EXPECT_EQ(count, 0);
}

TEST_F(SendLogTransferManagerTest, StopDuringAnUploadKeepsTheRow)
{
    ASSERT_TRUE(m_sender->InsertLogInfo("slow", m_server.Url("/up/logs?stall=4000"), LogFolder("slow", 1)));
    m_sender->RunTransfer();
    ASSERT_FALSE(m_server.WaitForRecords(1).empty());
    CSendLogTransferManager::FreeInstance();
    m_sender.reset();
    EXPECT_EQ(Count("transferId = 'slow' AND count = 0"), "1");
}

TEST(SendLogTransferPaths, OnlyTheTransfersOwnLogFolder)
{
    TempDir dir;
    fs::create_directories(dir.file("TOLVANE/t1"));
    fs::create_directories(dir.file("other/t1"));
    fs::create_symlink(dir.file("TOLVANE"), dir.file("link"));
    fs::create_directories(dir.file("x/TOLVANE"));
    fs::create_symlink(dir.file("other/t1"), dir.file("x/TOLVANE/t1"));
    struct Case {
        std::string id, path;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"t1", dir.file("TOLVANE/t1"), true},
        {"t2", dir.file("TOLVANE/t1"), false},
        {"t1", dir.file("other/t1"), false},
        {"t1", dir.file("link/../TOLVANE/t1"), false},
        {"t1", dir.file("x/TOLVANE/t1"), false},
        {"..", dir.file("TOLVANE/.."), false},
        {"t1", "TOLVANE/t1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSendLogTransferManager::IsTransferLogFolder(c.id, Utf8ToWide(c.path)), c.accepted)
            << c.path;
}

} // namespace
