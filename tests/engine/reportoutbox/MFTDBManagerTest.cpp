// The monitoring-report outbox's two tables on real SQLite files.
#include "tests/engine/reportoutbox/OutboxTestSupport.h"

#include "common/settings/PropertyDataBase.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/reportoutbox/MFTDBManager.h"
#include "engine/reportoutbox/MFTInfo.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tolv::test {
namespace {

class MFTDBManagerTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_TRUE(store.CreateMftTable(folder.path()));
        ASSERT_TRUE(store.CreatePropertyDataTable(folder.path()));
    }
    std::string Reports() const { return OutboxFile(folder.path(), "mftInfo"); }
    std::string Properties() const { return OutboxFile(folder.path(), "propertyDataInfo"); }

    std::vector<std::int32_t> Indexes(const std::list<std::shared_ptr<CMFTInfo>>& records)
    {
        std::vector<std::int32_t> indexes;
        for (const auto& record : records)
            indexes.push_back(record->GetIndex());
        return indexes;
    }

    TempDir folder;
    CMFTDBManager store;
};

TEST_F(MFTDBManagerTest, TablesHaveTheirColumnsAndASecondCreateIsSilent)
{
    EXPECT_EQ(TableColumns(Reports(), "mft_main_table"),
              (std::vector<std::string>{"idx INTEGER key", "transferId TEXT", "action INTEGER",
                                        "contents TEXT", "fileId TEXT", "isEnableSend INTEGER",
                                        "fileList TEXT", "virtualFileList TEXT"}));
    EXPECT_EQ(TableColumns(Properties(), "mft_propertyData_table"),
              (std::vector<std::string>{"transferId TEXT key", "url TEXT", "browserInfo TEXT",
                                        "connectTimeout INTEGER", "socketTimeout INTEGER", "charset TEXT",
                                        "userAgent TEXT", "cookie TEXT", "session TEXT", "log INTEGER",
                                        "transferError INTEGER", "origin TEXT", "referer TEXT"}));
    EXPECT_TRUE(store.CreateMftTable(folder.path()));
    EXPECT_TRUE(store.CreatePropertyDataTable(folder.path()));
    CMFTDBManager second;
    EXPECT_TRUE(second.CreateMftTable(folder.path()));
    EXPECT_TRUE(second.CreatePropertyDataTable(folder.path()));
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(MFTDBManagerTest, OlderFilesGainTheLaterColumnsAndKeepTheirRows)
{
    TempDir old;
    boost::filesystem::create_directories(AppendPathToString(old.path(), std::string("mftInfo")));
    const std::string reports = OutboxFile(old.path(), "mftInfo");
    const std::string properties = OutboxFile(old.path(), "propertyDataInfo");
    const std::string contents = CTransferInfoDBManager::EncryptText("t1", std::string("{\"a\":1}"));
    ExecuteOnStore(reports, "CREATE TABLE mft_main_table (idx INTEGER NULL PRIMARY KEY AUTOINCREMENT, "
                            "transferId TEXT, action INTEGER, contents TEXT);"
                            "INSERT INTO mft_main_table (transferId, action, contents) VALUES ('t1', 4, '" +
                                contents + "');");
    ExecuteOnStore(
        properties,
        "CREATE TABLE mft_propertyData_table (transferId TEXT PRIMARY KEY, url TEXT, browserInfo TEXT, "
        "connectTimeout INTEGER, socketTimeout INTEGER, charset TEXT, userAgent TEXT, cookie TEXT, "
        "session TEXT, log INTEGER, transferError INTEGER);"
        "INSERT INTO mft_propertyData_table (transferId, url, charset) VALUES ('t1', '" +
            CTransferInfoDBManager::EncryptText("t1", std::string("http://m.example/r")) + "', 'EUC-KR');");

    CMFTDBManager upgraded;
    ASSERT_TRUE(upgraded.CreateMftTable(old.path()));
    ASSERT_TRUE(upgraded.CreatePropertyDataTable(old.path()));
    EXPECT_EQ(TableColumns(reports, "mft_main_table").size(), 8u);
    EXPECT_EQ(TableColumns(reports, "mft_main_table").back(), "virtualFileList TEXT");
    EXPECT_EQ(TableColumns(properties, "mft_propertyData_table").back(), "referer TEXT");

    std::list<std::shared_ptr<CMFTInfo>> rows = upgraded.GetMftInfo("t1", "", 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->GetContents(), L"{\"a\":1}");
    EXPECT_EQ(rows.front()->GetMftAction(), MFT_ACTION_TRANSFER_STATUS);
    EXPECT_EQ(rows.front()->GetFileId(), "");
    EXPECT_EQ(rows.front()->GetFileList(), L"");
    std::shared_ptr<CPropertyDataBase> settings = upgraded.GetPropertyData("t1");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetMFTServerUrl(), L"http://m.example/r");
    EXPECT_EQ(settings->GetCharset(), "EUC-KR");
    EXPECT_EQ(settings->GetOrigin(), "");
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(MFTDBManagerTest, ReportsAreStoredEncryptedAndReadInRowOrder)
{
    const std::string id = "it's-1";
    const std::wstring text = L"{\"name\":\"l'été\"}";
    auto file = std::make_shared<CTransferFileInfo>();
    file->SetUniqueId("file'7");
    auto server = std::make_shared<CMFTServerInfo>();
    server->SetTransferId(id);
    server->SetAction(MFT_ACTION_TRANSFER_SERVER_INFO);
    server->SetTransferFileInfo(file);

    ASSERT_TRUE(store.InsertMftInfo(Report(id, MFT_ACTION_START_TRANSFER, text)));       // idx 1
    ASSERT_TRUE(store.InsertMftInfo(Report(id, MFT_ACTION_TRANSFER_STATUS, L"{}")));     // idx 2
    ASSERT_TRUE(store.InsertMftInfo(Report(id, MFT_ACTION_TRANSFER_STATUS, L"{}")));     // idx 3
    ASSERT_TRUE(store.InsertMftInfo(server));                                            // idx 4
    ASSERT_TRUE(store.InsertMftInfo(Report("other", MFT_ACTION_START_TRANSFER, L"{}"))); // idx 5
    auto record = std::make_shared<CMFTInfo>();
    record->SetTransferId(id);
    record->SetMftAction(MFT_ACTION_TRANSFER_STATUS_COMPLETE);
    record->SetContents(L"{\"done\":true}");
    record->SetFileId("ignored");
    ASSERT_TRUE(store.InsertMftInfo(record)); // idx 6

    EXPECT_EQ(QueryValue(Reports(), "SELECT count(*) FROM mft_main_table WHERE contents LIKE '%name%';"),
              "0");
    EXPECT_EQ(QueryValue(Reports(), "SELECT fileId FROM mft_main_table WHERE idx = 1;"), "");
    EXPECT_EQ(QueryValue(Reports(), "SELECT fileId FROM mft_main_table WHERE idx = 4;"), "file'7");
    EXPECT_EQ(QueryValue(Reports(), "SELECT fileId FROM mft_main_table WHERE idx = 6;"), "NULL");
    EXPECT_EQ(QueryValue(Reports(), "SELECT group_concat(isEnableSend) FROM mft_main_table;"), "1,1,1,1,1,1");

    std::list<std::shared_ptr<CMFTInfo>> rows = store.GetMftInfo(id, "", 10);
    EXPECT_EQ(Indexes(rows), (std::vector<std::int32_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(rows.front()->GetContents(), text);
    EXPECT_EQ(rows.front()->GetTransferId(), id);
    EXPECT_EQ(rows.back()->GetMftAction(), MFT_ACTION_TRANSFER_STATUS_COMPLETE);
    EXPECT_EQ(rows.back()->GetFileId(), "");
    EXPECT_EQ(store.GetMftInfoCount(id, ""), 5);
    EXPECT_EQ(store.GetMftInfoCount(id, "'1','2','3','4','6'"), 0);
    EXPECT_FALSE(store.GetFirstMftInfo(id, "'1','2','3','4','6'"));
    EXPECT_EQ(store.GetFirstMftInfo(id, "'1','3'")->GetIndex(), 2);
    EXPECT_TRUE(store.ExistStartTransfer(id));
    EXPECT_FALSE(store.ExistStartTransfer("missing"));

    // The oldest status row only; rows of a file by its id, never NULL ones.
    EXPECT_TRUE(store.UpdateTransferStatus(id, false));
    EXPECT_TRUE(store.UpdateEnableSend(id, "", false));
    EXPECT_EQ(QueryValue(Reports(), "SELECT group_concat(isEnableSend) FROM mft_main_table;"), "0,0,0,1,1,1");

    ASSERT_TRUE(store.RemoveMftInfo(1));
    EXPECT_FALSE(store.ExistStartTransfer(id));
    EXPECT_TRUE(store.RemoveMftInfo(999));
    ASSERT_TRUE(store.RemoveMftInfo(id));
    EXPECT_EQ(store.GetMftInfoCount(id, ""), 0);
    EXPECT_EQ(store.GetMftInfoCount("other", ""), 1);
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(MFTDBManagerTest, ReadsLeaveOutTheExclusionListAndNeverReuseARowNumber)
{
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(store.InsertMftInfo(Report("t", MFT_ACTION_TRANSFER_STATUS, L"{}")));
    for (int idx = 1; idx <= 4; ++idx)
        ASSERT_TRUE(store.RemoveMftInfo(idx));
    // Rows 5 to 9 left; 5 is in flight.
    EXPECT_EQ(Indexes(store.GetMftInfo("t", "'5'", 3)), (std::vector<std::int32_t>{6, 7, 8}));
    EXPECT_EQ(Indexes(store.GetMftInfo("t", "'9','10','5'", 10)), (std::vector<std::int32_t>{6, 7, 8}));
    EXPECT_EQ(store.GetMftInfoCount("t", "'5'"), 4);
    for (int idx = 5; idx <= 9; ++idx)
        ASSERT_TRUE(store.RemoveMftInfo(idx));
    ASSERT_TRUE(store.InsertMftInfo(Report("t", MFT_ACTION_TRANSFER_STATUS, L"{}")));
    EXPECT_EQ(Indexes(store.GetMftInfo("t", "", 10)), (std::vector<std::int32_t>{10}));
}

TEST_F(MFTDBManagerTest, ARowThatDoesNotDecryptIsLoggedAndRemovedAndTheOthersGoOn)
{
    ASSERT_TRUE(store.InsertMftInfo(Report("t", MFT_ACTION_START_TRANSFER, L"{\"n\":1}")));
    ASSERT_TRUE(store.InsertMftInfo(Report("t", MFT_ACTION_TRANSFER_STATUS, L"{\"n\":2}")));
    ExecuteOnStore(Reports(), "UPDATE mft_main_table SET contents = 'bm90IGEgY2lwaGVy' WHERE idx = 1;");
    std::list<std::shared_ptr<CMFTInfo>> rows = store.GetMftInfo("t", "", 10);
    ASSERT_EQ(Indexes(rows), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(rows.front()->GetContents(), L"{\"n\":2}");
    EXPECT_EQ(store.GetMftInfoCount("t", ""), 1);
    EXPECT_NE(ErrorLog().find("does not decrypt"), std::string::npos);
}

TEST_F(MFTDBManagerTest, WithoutItsFolderEveryOperationFailsQuietly)
{
    TempDir blocked;
    WriteWholeFile(AppendPathToString(blocked.path(), std::string("mftInfo")), "a file, not a folder");
    CMFTDBManager closed;
    EXPECT_FALSE(closed.CreateMftTable(blocked.path()));
    EXPECT_FALSE(closed.CreatePropertyDataTable(blocked.path()));
    const std::string logBefore = ErrorLog();
    auto settings = std::make_shared<CPropertyDataBase>();
    EXPECT_FALSE(closed.InsertMftInfo(Report("t", MFT_ACTION_START_TRANSFER, L"{}")));
    EXPECT_FALSE(closed.InsertMftInfo("t", MFT_ACTION_START_TRANSFER, L"{}"));
    EXPECT_TRUE(closed.GetMftInfo("t", "", 10).empty());
    EXPECT_FALSE(closed.GetFirstMftInfo("t", ""));
    EXPECT_EQ(closed.GetMftInfoCount("t", ""), 0);
    EXPECT_FALSE(closed.RemoveMftInfo(1));
    EXPECT_FALSE(closed.ExistStartTransfer("t"));
    EXPECT_FALSE(closed.UpdateTransferStatus("t", true));
    EXPECT_FALSE(closed.DeleteMftTable());
    EXPECT_FALSE(closed.InsertPropertyData("t", settings, false));
    EXPECT_FALSE(closed.GetPropertyData("t"));
    EXPECT_FALSE(closed.InsertTransferError("t", true));
    EXPECT_FALSE(closed.RemovePropertyData("t"));
    EXPECT_TRUE(closed.GetTransferIdsQueue().empty());
    EXPECT_EQ(ErrorLog(), logBefore);
}

TEST_F(MFTDBManagerTest, PropertiesComeBackAsStoredWithTheirSecretsEncrypted)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetMFTServerUrl(L"HTTPS://Monitor.example/r?x='1'");
    settings->SetBrowserInfo("Chromium 120");
    settings->SetConnectTimeoutSecond(7);
    settings->SetSocketTimeoutSecond(70);
    settings->SetCharset("EUC-KR");
    settings->SetUserAgent("agent'1");
    settings->SetCookie("c=secret-cookie");
    settings->SetJSessionId("secret-session");
    settings->SetOrigin("https://page.example");
    settings->SetReferer("https://page.example/p");
    settings->SetMFTTransferLog(true);
    const std::string id = "it's";
    ASSERT_TRUE(store.InsertPropertyData(id, settings, true));
    settings->SetBrowserInfo("second");
    ASSERT_TRUE(store.InsertPropertyData(id, settings, false));

    EXPECT_EQ(QueryValue(Properties(), "SELECT count(*) FROM mft_propertyData_table;"), "1");
    EXPECT_EQ(QueryValue(Properties(), "SELECT transferError FROM mft_propertyData_table;"), "0");
    EXPECT_EQ(QueryValue(Properties(),
                         "SELECT count(*) FROM mft_propertyData_table WHERE url LIKE '%Monitor%' OR "
                         "cookie LIKE '%secret%' OR session LIKE '%secret%' OR origin LIKE '%page%';"),
              "0");
    std::shared_ptr<CPropertyDataBase> loaded = store.GetPropertyData(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetMFTServerUrl(), L"HTTPS://Monitor.example/r?x='1'");
    EXPECT_EQ(loaded->GetBrowserInfo(), "second");
    EXPECT_EQ(loaded->GetConnectTimeoutSecond(), 7);
    EXPECT_EQ(loaded->GetSocketTimeoutSecond(), 70);
    EXPECT_EQ(loaded->GetCharset(), "EUC-KR");
    EXPECT_EQ(loaded->GetUserAgent(), "agent'1");
    EXPECT_EQ(loaded->GetCookie(), "c=secret-cookie");
    EXPECT_EQ(loaded->GetJSessionId(), "secret-session");
    EXPECT_EQ(loaded->GetOrigin(), "https://page.example");
    EXPECT_EQ(loaded->GetReferer(), "https://page.example/p");
    EXPECT_TRUE(loaded->GetMFTTransferLog());
    EXPECT_FALSE(store.GetPropertyData("missing"));
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(MFTDBManagerTest, StoredValuesThatCannotBeUsedKeepTheDefaults)
{
    const CPropertyDataBase defaults;
    const struct {
        const char* url;
        const wchar_t* expected;
    } urls[] = {
        {"http://m.example", L"http://m.example"},
        {"Https://m.example", L"Https://m.example"},
        {"ftp://m.example", L""},
        {"", L""},
    };
    for (const auto& c : urls) {
        ExecuteOnStore(Properties(), "DELETE FROM mft_propertyData_table;");
        ExecuteOnStore(
            Properties(),
            "INSERT INTO mft_propertyData_table (transferId, url, connectTimeout, log) VALUES ('t', '" +
                CTransferInfoDBManager::EncryptText("t", std::string(c.url)) + "', 'soon', 'yes');");
        std::shared_ptr<CPropertyDataBase> loaded = store.GetPropertyData("t");
        ASSERT_TRUE(loaded) << c.url;
        EXPECT_EQ(loaded->GetMFTServerUrl(), c.expected) << c.url;
        EXPECT_EQ(loaded->GetConnectTimeoutSecond(), defaults.GetConnectTimeoutSecond()) << c.url;
        EXPECT_FALSE(loaded->GetMFTTransferLog()) << c.url;
    }
}

TEST_F(MFTDBManagerTest, TransferIdsAndTheTransferErrorMark)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    ASSERT_TRUE(store.InsertPropertyData("b", settings, false));
    ASSERT_TRUE(store.InsertPropertyData("a", settings, false));
    ASSERT_TRUE(store.InsertPropertyData("", settings, false));
    EXPECT_TRUE(store.IsTransferId("a"));
    ASSERT_TRUE(store.InsertTransferError("a", true));
    EXPECT_TRUE(store.InsertTransferError("missing", true));
    EXPECT_FALSE(store.IsTransferId("a"));
    EXPECT_FALSE(store.IsTransferId("missing"));
    EXPECT_EQ(store.GetTransferIds(), (std::set<std::string>{"a", "b"}));
    std::deque<std::string> queue = store.GetTransferIdsQueue();
    EXPECT_EQ(std::set<std::string>(queue.begin(), queue.end()), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(queue.size(), 2u);
    ASSERT_TRUE(store.RemovePropertyData("a"));
    EXPECT_TRUE(store.RemovePropertyData("missing"));
    EXPECT_EQ(store.GetTransferIds(), (std::set<std::string>{"b"}));
}

// The tray writes the same files while the agent does: both processes'
// rows arrive, in two row-number runs that never overlap.
TEST_F(MFTDBManagerTest, ASecondProcessWritesTheSameOutboxAtOnce)
{
    const int perProcess = 200;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CMFTDBManager tray;
        bool ok = tray.CreateMftTable(folder.path());
        for (int i = 0; i < perProcess && ok; ++i)
            ok = tray.InsertMftInfo(
                Report("tray", MFT_ACTION_TRANSFER_STATUS, L"{\"i\":" + std::to_wstring(i) + L"}"));
        ::_exit(ok ? 0 : 1);
    }
    int failures = 0;
    for (int i = 0; i < perProcess; ++i)
        failures += store.InsertMftInfo(Report("agent", MFT_ACTION_TRANSFER_STATUS, L"{}")) ? 0 : 1;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(store.GetMftInfoCount("agent", ""), perProcess);
    EXPECT_EQ(store.GetMftInfoCount("tray", ""), perProcess);
    std::list<std::shared_ptr<CMFTInfo>> trayRows = store.GetMftInfo("tray", "", perProcess);
    ASSERT_EQ(trayRows.size(), static_cast<std::size_t>(perProcess));
    EXPECT_EQ(trayRows.back()->GetContents(), L"{\"i\":" + std::to_wstring(perProcess - 1) + L"}");
}

TEST(MFTInfoTest, ColumnsByNameAndActionTexts)
{
    CMFTInfo record;
    record.SetValue("idx", "42");
    record.SetValue("action", "13");
    record.SetValue("transferId", "t");
    record.SetValue("contents", "{\"\xc3\xa9\":1}");
    record.SetValue("isEnableSend", "0");
    record.SetValue("IDX", "7");
    record.SetValue("idx", "not a number");
    EXPECT_EQ(record.GetIndex(), 42);
    EXPECT_EQ(record.GetMftAction(), MFT_ACTION_TRANSFER_STATUS_CANCEL);
    EXPECT_EQ(record.GetContents(), L"{\"\u00e9\":1}");
    const struct {
        int action;
        const wchar_t* text;
    } texts[] = {{0, L"StartTransfer"},
                 {4, L"TransferStatus"},
                 {5, L"TransferServerInfo"},
                 {7, L""},
                 {9, L""},
                 {10, L"UploadCompleteFileInfo"},
                 {11, L""},
                 {12, L"TransferStatus"},
                 {15, L"TransferStatus"},
                 {16, L""},
                 {-1, L""}};
    for (const auto& c : texts) {
        record.SetMftAction(static_cast<eMFTTRANSFER_ACTION>(c.action));
        EXPECT_EQ(record.GetMftActionToString(), c.text) << c.action;
    }
}

} // namespace
} // namespace tolv::test
