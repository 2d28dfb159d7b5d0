// The domain and relay stores.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/util/Clock.h"

namespace tolv::test {
namespace {

const std::string kId = "2e8d4c6a-0f1b-4a3c-9e5d-7b6a5c4d3e2f";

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
        const std::string site = QueryValue(GlobalFile("domain"), std::string("SELECT site FROM domain_table WHERE "
                                                                               "rowid = (SELECT max(rowid) FROM domain_table);"));
        EXPECT_EQ(site, CTransferInfoDBManager::EncryptText(c.site, std::string(c.site))) << c.domain;
        const std::string key = QueryValue(GlobalFile("domain"), "SELECT domain FROM domain_table WHERE rowid = "
                                                                 "(SELECT max(rowid) FROM domain_table);");
        EXPECT_EQ(CTransferInfoDBManager::DecryptTextToString(c.site, key), std::string(c.domain) + "-kim-resume-1");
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
    const std::string raw = QueryValue(GlobalFile("domain"), "SELECT group_concat(domain || fileInfo || userName) "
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
    ASSERT_TRUE(manager->InsertRelayFileList(kId, L"https://relay.example/done", L"[{\"name\":\"ä.txt\"}]"));
    ExecuteOnStore(relay, "UPDATE relayFileList_table SET retry = 3, lastTransferTime = 'then';");
    CTolvClock::SetLocalSource(&WholeSecondLocalTime);
    ASSERT_TRUE(manager->InsertRelayFileList(kId, L"https://relay.example/done", L"[{\"name\":\"ä.txt\"}]"));
    const SqliteRows rows = QueryStore(relay, "SELECT url, fileInfo, firstTransferTime, lastTransferTime, retry "
                                              "FROM relayFileList_table;");
    ASSERT_EQ(rows.rows.size(), 1u);
    const SqliteRows::Row& row = rows.rows[0];
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kId, *row[0]), L"https://relay.example/done");
    EXPECT_EQ(CTransferInfoDBManager::DecryptText(kId, *row[1]), L"[{\"name\":\"ä.txt\"}]");
    EXPECT_EQ(row[0]->find("relay"), std::string::npos);
    EXPECT_EQ(row[2], std::string("2026-Nov-30 08:00:01"));
    EXPECT_FALSE(row[3].has_value());
    EXPECT_EQ(row[4], std::string("0"));

    CTolvClock::SetLocalSource(&FixedLocalTime);
    ASSERT_TRUE(manager->InsertRelayFileList("other", L"u", L"f"));
    EXPECT_EQ(QueryValue(relay, "SELECT firstTransferTime FROM relayFileList_table WHERE transferId = 'other';"),
              "2026-Mar-07 14:05:09.250000");

    EXPECT_FALSE(manager->InsertRelayFileList("", L"u", L"f"));
    EXPECT_TRUE(manager->RemoveRelayFileList("never stored"));
    EXPECT_TRUE(manager->RemoveRelayFileList(kId));
    EXPECT_TRUE(manager->DeleteRelayFileListTable());
    EXPECT_EQ(QueryValue(relay, "SELECT count(*) FROM relayFileList_table;"), "0");
    EXPECT_TRUE(manager->DropRelayFileListTable());
    EXPECT_FALSE(manager->InsertRelayFileList(kId, L"u", L"f"));
    EXPECT_NE(ErrorLog().find("no such table"), std::string::npos);
    EXPECT_TRUE(manager->CreateRelayFileListTable());
    EXPECT_TRUE(manager->InsertRelayFileList(kId, L"u", L"f"));
}

} // namespace
} // namespace tolv::test
