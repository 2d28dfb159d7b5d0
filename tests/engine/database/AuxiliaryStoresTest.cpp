// The domain, relay, last-folder and virtual-file stores.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/util/Clock.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace tolv::test {
namespace {

const std::string kAuxiliaryId = "2e8d4c6a-0f1b-4a3c-9e5d-7b6a5c4d3e2f";

class AuxiliaryStoresTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateTable());
    }
    void TearDown() override
    {
        CTolvClock::SetLocalSource(nullptr);
        DatabaseTest::TearDown();
    }
};

// ---- Domain store ----

TEST_F(AuxiliaryStoresTest, DomainSiteEncryptsTheRow)
{
    const struct {
        const char* domain;
        const char* site;
    } cases[] = {
        {"https://files.example:8443/app/upload", "files.example:8443"},
        {"http://bare.example", "bare.example"},
        {"bare.example", ""},
        {"ftp://files.example/a", ""},
        {"http:///only/a/path", "/only/a/path"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(manager->InsertDomainInfo(c.domain, "t", L"[\"f\"]", "resume", L"kim", true)) << c.domain;
        const std::string site =
            QueryValue(GlobalFile("domain"), std::string("SELECT site FROM domain_table WHERE "
                                                         "rowid = (SELECT max(rowid) FROM domain_table);"));
        EXPECT_EQ(site, CTransferInfoDBManager::EncryptText(c.site, std::string(c.site))) << c.domain;
        const std::string key =
            QueryValue(GlobalFile("domain"), "SELECT domain FROM domain_table WHERE rowid = "
                                             "(SELECT max(rowid) FROM domain_table);");
        EXPECT_EQ(CTransferInfoDBManager::DecryptTextToString(c.site, key),
                  std::string(c.domain) + "-kim-resume-1");
    }
}

TEST_F(AuxiliaryStoresTest, DomainRowsByKeyAndByResumeId)
{
    const std::string page = "https://page.example/transfer";
    ASSERT_TRUE(manager->InsertDomainInfo(page, "first", L"[1]", "", L"kim", true));
    ASSERT_TRUE(manager->InsertDomainInfo(page, "second", L"[2]", "", L"kim", false));
    EXPECT_EQ(QueryValue(GlobalFile("domain"), "SELECT count(*) FROM domain_table;"), "1");
    std::string transferId = "untouched";
    std::wstring files = L"untouched";
    EXPECT_FALSE(manager->GetDomainInfo(page, transferId, files, "", L"kim", true));
    EXPECT_EQ(transferId, "untouched");
    EXPECT_EQ(files, L"untouched");
    ASSERT_TRUE(manager->GetDomainInfo(page, transferId, files, "", L"kim", false));
    EXPECT_EQ(transferId, "second");
    EXPECT_EQ(files, L"[2]");

    // Two users of one page, each with a row of their own.
    ASSERT_TRUE(manager->InsertDomainInfo(page, "lee's", L"[3]", "", L"lee", false));
    ASSERT_TRUE(manager->GetDomainInfo(page, transferId, files, "", L"lee", false));
    EXPECT_EQ(transferId, "lee's");
    ASSERT_TRUE(manager->GetDomainInfo(page, transferId, files, "", L"kim", false));
    EXPECT_EQ(transferId, "second");

    // A resume id is part of the key: found only through it, per direction.
    ASSERT_TRUE(manager->InsertDomainInfo(page, "up", L"[4]", "r-1", L"kim", true));
    ASSERT_TRUE(manager->InsertDomainInfo(page, "down", L"[5]", "r-1", L"kim", false));
    EXPECT_FALSE(manager->GetDomainInfo(page, transferId, files, "", L"kim", true));
    ASSERT_TRUE(manager->GetDomainInfo(page, transferId, files, "r-1", L"kim", true));
    EXPECT_EQ(transferId, "up");
    ASSERT_TRUE(manager->GetDomainInfo(page, transferId, files, "r-1", L"kim", false));
    EXPECT_EQ(transferId, "down");

    EXPECT_TRUE(manager->RemoveDomainInfo(page, "r-1", L"kim", true));
    EXPECT_FALSE(manager->GetDomainInfo(page, transferId, files, "r-1", L"kim", true));
    EXPECT_TRUE(manager->RemoveDomainInfo(page, "r-1", L"nobody", true));
    EXPECT_TRUE(manager->RemoveDomainInfo(page, "", L"kim", false));
    EXPECT_FALSE(manager->GetDomainInfo(page, transferId, files, "", L"kim", false));

    EXPECT_FALSE(manager->InsertDomainInfo("", "t", L"[]", "", L"kim", true));
    EXPECT_FALSE(manager->GetDomainInfo("", transferId, files, "", L"kim", true));
    EXPECT_TRUE(manager->RemoveDomainInfo("", "", L"kim", true));
    const std::string raw =
        QueryValue(GlobalFile("domain"), "SELECT group_concat(domain || fileInfo || userName) "
                                         "FROM domain_table;");
    EXPECT_EQ(raw.find("page.example"), std::string::npos);
    EXPECT_EQ(raw.find("kim"), std::string::npos);
}

// ---- Relay store ----

boost::posix_time::ptime FixedLocalTime()
{
    return boost::posix_time::time_from_string("2026-03-07 14:05:09.250");
}

boost::posix_time::ptime WholeSecondLocalTime()
{
    return boost::posix_time::time_from_string("2026-11-30 08:00:01");
}

TEST_F(AuxiliaryStoresTest, RelayNoticesAreStoredAfreshAndRemoved)
{
    const std::string relay = GlobalFile("relay");
    CTolvClock::SetLocalSource(&FixedLocalTime);
    ASSERT_TRUE(
        manager->InsertRelayFileList(kAuxiliaryId, L"https://relay.example/done", L"[{\"name\":\"ä.txt\"}]"));
    ExecuteOnStore(relay, "UPDATE relayFileList_table SET retry = 3, lastTransferTime = 'then';");
    CTolvClock::SetLocalSource(&WholeSecondLocalTime);
    ASSERT_TRUE(
        manager->InsertRelayFileList(kAuxiliaryId, L"https://relay.example/done", L"[{\"name\":\"ä.txt\"}]"));
    const SqliteRows rows =
        QueryStore(relay, "SELECT url, fileInfo, firstTransferTime, lastTransferTime, retry "
                          "FROM relayFileList_table;");
    ASSERT_EQ(rows.rows.size(), 1u);
    const SqliteRows::Row& row = rows.rows[0];
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kAuxiliaryId, *row[0]), L"https://relay.example/done");
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kAuxiliaryId, *row[1]), L"[{\"name\":\"ä.txt\"}]");
    EXPECT_EQ(row[0]->find("relay"), std::string::npos);
    EXPECT_EQ(row[2], std::string("2026-Nov-30 08:00:01"));
    EXPECT_FALSE(row[3].has_value());
    EXPECT_EQ(row[4], std::string("0"));

    CTolvClock::SetLocalSource(&FixedLocalTime);
    ASSERT_TRUE(manager->InsertRelayFileList("other", L"u", L"f"));
    EXPECT_EQ(
        QueryValue(relay, "SELECT firstTransferTime FROM relayFileList_table WHERE transferId = 'other';"),
        "2026-Mar-07 14:05:09.250000");

    EXPECT_FALSE(manager->InsertRelayFileList("", L"u", L"f"));
    EXPECT_TRUE(manager->RemoveRelayFileList("never stored"));
    EXPECT_TRUE(manager->RemoveRelayFileList(kAuxiliaryId));
    EXPECT_TRUE(manager->DeleteRelayFileListTable());
    EXPECT_EQ(QueryValue(relay, "SELECT count(*) FROM relayFileList_table;"), "0");
    EXPECT_TRUE(manager->DropRelayFileListTable());
    EXPECT_FALSE(manager->InsertRelayFileList(kAuxiliaryId, L"u", L"f"));
    EXPECT_NE(ErrorLog().find("no such table"), std::string::npos);
    EXPECT_TRUE(manager->CreateRelayFileListTable());
    EXPECT_TRUE(manager->InsertRelayFileList(kAuxiliaryId, L"u", L"f"));
}

// ---- Last-folder store ----

TEST_F(AuxiliaryStoresTest, LastFolderKeepsOneRowPerEncryptedPath)
{
    EXPECT_FALSE(manager->InsertLastFolderInfo(kAuxiliaryId, L"/w/a.txt", L"a.txt", 1, L"/w",
                                               L"https://watch.example/"));
    EXPECT_FALSE(boost::filesystem::exists(TransferFile(kAuxiliaryId, "lastFolder")));
    ASSERT_TRUE(manager->CreateLastFolderTable(kAuxiliaryId));
    ASSERT_TRUE(manager->CreateLastFolderTable(kAuxiliaryId));
    ASSERT_TRUE(manager->CreateLastFolderTable("other"));
    ASSERT_TRUE(manager->InsertLastFolderInfo(kAuxiliaryId, L"/w/a.txt", L"a.txt", 0, L"/w",
                                              L"https://watch.example/"));
    ASSERT_TRUE(manager->InsertLastFolderInfo(kAuxiliaryId, L"/w/a.txt", L"a.txt", 42, L"/w",
                                              L"https://watch.example/2"));
    ASSERT_TRUE(manager->InsertLastFolderInfo(kAuxiliaryId, L"/w/sub/a.txt", L"a.txt", 0, L"/w",
                                              L"https://watch.example/"));
    ASSERT_TRUE(
        manager->InsertLastFolderInfo("other", L"/w/a.txt", L"a.txt", 0, L"/w", L"https://watch.example/"));

    const std::string file = TransferFile(kAuxiliaryId, "lastFolder");
    EXPECT_EQ(QueryValue(file, "SELECT count(*) FROM lastFolder_table;"), "2");
    const std::string path = CTransferInfoDBManager::EncryptText(kAuxiliaryId, std::wstring(L"/w/a.txt"));
    const SqliteRows rows =
        QueryStore(file, "SELECT fileName, typeof(fileSize), fileSize, MonitoringPath, "
                         "MonitoringUrl, transferId FROM lastFolder_table WHERE filePath = '" +
                             path + "';");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kAuxiliaryId, *rows.rows[0][0]), L"a.txt");
    EXPECT_EQ(rows.rows[0][1], std::string("integer"));
    EXPECT_EQ(rows.rows[0][2], std::string("42"));
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kAuxiliaryId, *rows.rows[0][3]), L"/w");
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kAuxiliaryId, *rows.rows[0][4]),
              L"https://watch.example/2");
    EXPECT_EQ(rows.rows[0][5], kAuxiliaryId);
    EXPECT_NE(QueryValue(TransferFile("other", "lastFolder"), "SELECT filePath FROM lastFolder_table;"),
              path);

    EXPECT_TRUE(manager->RemoveLastFolderInfo(kAuxiliaryId, L"/w/a.txt"));
    EXPECT_TRUE(manager->RemoveLastFolderInfo(kAuxiliaryId, L"/w/never"));
    EXPECT_EQ(QueryValue(file, "SELECT count(*) FROM lastFolder_table;"), "1");
    manager->CloseLastFoldeTable(kAuxiliaryId);
    EXPECT_FALSE(manager->RemoveLastFolderInfo(kAuxiliaryId, L"/w/sub/a.txt"));
}

// ---- Virtual-file store ----

TEST_F(AuxiliaryStoresTest, VirtualFilesUpsertByRowPathAndSize)
{
    ASSERT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, true));
    ASSERT_TRUE(manager->InsertVirutalFileInfo(kAuxiliaryId, "u1", "row", "c1", L"/v/it's ä.txt",
                                               L"it's ä.txt", 5, false, L"{\"k\":\"v\"}"));
    ASSERT_TRUE(manager->InsertVirutalFileInfo(kAuxiliaryId, "u2", "row", "c2", L"/v/it's ä.txt", L"renamed",
                                               5, true, L""));
    ASSERT_TRUE(manager->InsertVirutalFileInfo(kAuxiliaryId, "u3", "row", "c3", L"/v/it's ä.txt",
                                               L"it's ä.txt", 6, false, L""));
    EXPECT_EQ(manager->GetVirutalFileInfoCount(kAuxiliaryId), 2);
    auto first = manager->LoadVirtualFileInfo(kAuxiliaryId, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetUniqueId(), "u2");
    EXPECT_EQ(first->GetControlId(), "c2");
    EXPECT_EQ(first->GetFileName(), L"renamed");
    EXPECT_EQ(first->GetFilePath(), L"/v/it's ä.txt");
    EXPECT_TRUE(first->IsFolder());
    EXPECT_EQ(first->GetFileSize(), 5u);
    EXPECT_EQ(manager->LoadVirtualFileInfo(kAuxiliaryId, 2), nullptr);
    EXPECT_EQ(QueryValue(TransferFile(kAuxiliaryId, "virtualFileInfo"),
                         "SELECT uuid FROM virtualFileInfo_table LIMIT 1;"),
              "row-/v/it's ä.txt-5");
}

TEST_F(AuxiliaryStoresTest, VirtualFilesPageInInsertionOrder)
{
    ASSERT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, false));
    for (int i = 0; i < 2500; ++i) {
        const std::wstring path = L"/v/" + std::to_wstring(i);
        ASSERT_TRUE(manager->InsertVirutalFileInfo(kAuxiliaryId, "u" + std::to_string(i), "r", "", path, path,
                                                   1, false, L""));
    }
    // An update keeps the row in its place.
    ASSERT_TRUE(
        manager->InsertVirutalFileInfo(kAuxiliaryId, "again", "r", "", L"/v/0", L"/v/0", 1, false, L""));
    EXPECT_EQ(manager->GetVirutalFileInfoCount(kAuxiliaryId), 2500);
    // An index that would hand the rows out in another order.
    ExecuteOnStore(TransferFile(kAuxiliaryId, "virtualFileInfo"),
                   "CREATE INDEX backwards ON virtualFileInfo_table (transferId, uniqueId DESC);");

    std::vector<std::string> ids;
    for (int offset : {0, 1000, 2000}) {
        auto page = manager->LoadVirtualFileInfo(kAuxiliaryId, offset, 1000);
        EXPECT_EQ(page.size(), offset == 2000 ? 500u : 1000u);
        for (const auto& record : page) {
            ids.push_back(record->GetUniqueId());
        }
    }
    ASSERT_EQ(ids.size(), 2500u);
    EXPECT_EQ(ids[0], "again");
    for (int i = 1; i < 2500; ++i) {
        ASSERT_EQ(ids[i], "u" + std::to_string(i));
    }
    // An offset without a limit reads every row from it on.
    EXPECT_EQ(manager->LoadVirtualFileInfo(kAuxiliaryId, 2400, 0).size(), 100u);
    EXPECT_EQ(manager->LoadVirtualFileInfo(kAuxiliaryId, 0, -1).size(), 2500u);
}

TEST_F(AuxiliaryStoresTest, VirtualFileStoreStartsEmptyOnlyWhenAsked)
{
    EXPECT_FALSE(manager->InsertVirutalFileInfo(kAuxiliaryId, "u", "r", "", L"/p", L"p", 1, false, L""));
    EXPECT_EQ(manager->GetVirutalFileInfoCount(kAuxiliaryId), 0);
    EXPECT_EQ(manager->LoadVirtualFileInfo(kAuxiliaryId, 0), nullptr);
    EXPECT_TRUE(manager->LoadVirtualFileInfo(kAuxiliaryId, 0, 10).empty());
    EXPECT_FALSE(boost::filesystem::exists(StateFolder() + "/" + kAuxiliaryId));

    ASSERT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, false));
    ASSERT_TRUE(manager->InsertVirutalFileInfo(kAuxiliaryId, "u", "r", "", L"/p", L"p", 1, false, L""));
    EXPECT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, true)); // registered: the rows stay
    EXPECT_EQ(manager->GetVirutalFileInfoCount(kAuxiliaryId), 1);
    manager->CloseVirtualFileInfoTable(kAuxiliaryId);
    ASSERT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, false));
    EXPECT_EQ(manager->GetVirutalFileInfoCount(kAuxiliaryId), 1);
    manager->CloseVirtualFileInfoTable(kAuxiliaryId);
    ASSERT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, true));
    EXPECT_EQ(manager->GetVirutalFileInfoCount(kAuxiliaryId), 0);
    EXPECT_EQ(manager->GetVirutalFileInfoCount(""), 0);
}

TEST_F(AuxiliaryStoresTest, DamagedVirtualRowIsLoggedAndSkipped)
{
    ASSERT_TRUE(manager->CreateVirtualFileInfoTable(kAuxiliaryId, false));
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_TRUE(manager->InsertVirutalFileInfo(kAuxiliaryId, id, id, "", L"/p", L"p", 1, false, L""));
    }
    ExecuteOnStore(TransferFile(kAuxiliaryId, "virtualFileInfo"),
                   "UPDATE virtualFileInfo_table SET fileSize = 'big' "
                   "WHERE uniqueId = 'b';");
    auto page = manager->LoadVirtualFileInfo(kAuxiliaryId, 0, 10);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]->GetUniqueId(), "a");
    EXPECT_EQ(page[1]->GetUniqueId(), "c");
    EXPECT_NE(ErrorLog().find("fileSize"), std::string::npos);
}

} // namespace
} // namespace tolv::test
