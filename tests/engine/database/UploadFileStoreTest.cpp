// The upload file store: rows written from file records and read back for a
// retried run and for the reports.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace tolv::test {
namespace {

const std::string kUploadStoreId = "7f3e2d1c-0b9a-4887-a6b5-c4d3e2f1a0b9";

std::shared_ptr<CUploadFileInfo> StoredUploadFile(const std::string& rowId, const std::wstring& path,
                                                  std::uint64_t size)
{
    auto file = std::make_shared<CUploadFileInfo>();
    file->SetRowId(rowId);
    file->SetFilePath(path);
    file->SetFileSize(size);
    file->SetFileName(path.substr(path.rfind(L'/') + 1));
    return file;
}

// A record as an earlier run left it: every value the refresh takes back set.
std::shared_ptr<CUploadFileInfo> EarlierRun()
{
    auto file = StoredUploadFile("row-1", L"/up/Übersicht.pdf", 4096);
    file->SetUniqueId("unique-earlier");
    file->SetControlId("control");
    file->SetURL(L"https://transfer.example/upload");
    file->SetNewFileName(L"server name.pdf");
    file->SetServerFilePath(L"/remote/dir");
    file->SetRootFolderName(L"up");
    file->SetUploadId(L"upload-77");
    file->SetDropId("it's a drop");
    file->SetServerHost(L"h'ost");
    file->SetSliceSize(1048576);
    file->SetTransferBytes(2048);
    file->SetSignalAttachFileCompleted(true);
    file->SetTransferCompleted(true);
    file->IsShouldTransferPass(true);
    file->SetSendMFTStartedFile(true);
    file->SetSendMFTCompletedFile(true);
    file->SetPostData(L"field", L"value");
    file->SetYelInfo(L"k", L"v");
    file->SetTotalTransferTime(boost::posix_time::microseconds(1500999));
    return file;
}

class UploadFileStoreTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateUploadFileInfoTable(kUploadStoreId));
    }
    std::string Store() const { return TransferFile(kUploadStoreId, "transferUploadFileInfo"); }
    std::string Cell(const std::string& column)
    {
        return QueryValue(Store(), "SELECT " + column + " FROM transferFileInfo_table LIMIT 1;");
    }
};

TEST_F(UploadFileStoreTest, StoredFormsOfARow)
{
    auto file = EarlierRun();
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run-1", file));
    const auto secret = [](const auto& value) {
        return CTransferInfoDBManager::EncryptText(kUploadStoreId, value);
    };
    EXPECT_EQ(Cell("uuid"), "row-1-" + secret(std::wstring(L"/up/Übersicht.pdf")) + "-4096");
    EXPECT_EQ(Cell("transferId"), kUploadStoreId);
    EXPECT_EQ(Cell("filePath"), secret(std::wstring(L"/up/Übersicht.pdf")));
    EXPECT_EQ(Cell("newFileName"), secret(std::wstring(L"server name.pdf")));
    EXPECT_EQ(Cell("url"), secret(std::wstring(L"https://transfer.example/upload")));
    EXPECT_EQ(Cell("postData"), secret(std::string("{\"field\":\"value\"}")));
    EXPECT_EQ(Cell("customValue"), secret(std::string("{}")));
    EXPECT_EQ(Cell("fileSize"), "4096");
    EXPECT_EQ(Cell("typeof(fileSize)"), "text");
    EXPECT_EQ(Cell("typeof(isTransferCompleted)") + Cell("isTransferCompleted"), "integer1");
    EXPECT_EQ(Cell("totalTransferTime"), "1500");
    EXPECT_EQ(Cell("fileTransferTime"), "0");
    EXPECT_EQ(Cell("encryptFileSize"), "0");
    EXPECT_EQ(Cell("dropId"), "it's a drop");
    EXPECT_EQ(Cell("serverHost"), "h'ost");
    EXPECT_EQ(Cell("insertId"), "run-1");
    EXPECT_EQ(Cell("quote(isCompress) || quote(crc32) || quote(fileModificationTime) || "
                   "quote(isFirstTransferCompleted)"),
              "NULLNULLNULLNULL");
    const std::string raw =
        QueryValue(Store(), "SELECT group_concat(fileName || filePath || newFileName || "
                            "serverFilePath || rootFolderName) FROM transferFileInfo_table;");
    EXPECT_EQ(raw.find("pdf"), std::string::npos);

    auto empty = StoredUploadFile("row-2", L"/up/empty", 0);
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run-1", empty));
    EXPECT_EQ(QueryValue(Store(), "SELECT postData FROM transferFileInfo_table WHERE rowId = 'row-2';"), "");
}

// The refresh takes back what the earlier run learned and keeps what the new
// run knows; a file without a row stays as it is and the refresh says so.
TEST_F(UploadFileStoreTest, RefreshTakesBackTheEarlierRunsState)
{
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run-1", EarlierRun()));
    auto fresh = StoredUploadFile("row-1", L"/up/Übersicht.pdf", 4096);
    fresh->SetUniqueId("unique-new");
    fresh->SetURL(L"https://transfer.example/new");
    fresh->IsFirstTransferCompleted(false);
    ASSERT_TRUE(manager->LoadUploadFileInfo(kUploadStoreId, fresh));
    EXPECT_EQ(fresh->GetUniqueId(), "unique-earlier");
    EXPECT_EQ(fresh->GetNewFileName(), L"server name.pdf");
    EXPECT_EQ(fresh->GetServerFilePath(), L"/remote/dir");
    EXPECT_EQ(fresh->GetUploadId(), L"upload-77");
    EXPECT_EQ(fresh->GetSliceSize(), 1048576);
    EXPECT_TRUE(fresh->IsSignalAttachFileCompleted());
    EXPECT_TRUE(fresh->IsTransferCompleted());
    EXPECT_TRUE(fresh->IsShouldTransferPass());
    EXPECT_TRUE(fresh->IsSendMFTStartedFile());
    EXPECT_TRUE(fresh->IsSendMFTCompletedFile());
    EXPECT_FALSE(fresh->IsFirstTransferCompleted()); // never stored: left as it was
    EXPECT_EQ(fresh->GetURL(0), L"https://transfer.example/new");
    EXPECT_EQ(fresh->GetTransferBytes(), 0u);
    EXPECT_EQ(fresh->GetRootFolderName(), L"");

    ASSERT_TRUE(manager->InsertUploadFirstTransferCompleted(kUploadStoreId, fresh, true));
    fresh->IsFirstTransferCompleted(false);
    ASSERT_TRUE(manager->LoadUploadFileInfo(kUploadStoreId, fresh));
    EXPECT_TRUE(fresh->IsFirstTransferCompleted());

    auto unknown = StoredUploadFile("row-1", L"/up/Übersicht.pdf", 4097);
    unknown->SetUniqueId("stays");
    EXPECT_FALSE(manager->LoadUploadFileInfo(kUploadStoreId, unknown));
    EXPECT_EQ(unknown->GetUniqueId(), "stays");
    EXPECT_EQ(QueryValue(Store(), "SELECT count(*) FROM transferFileInfo_table;"), "1");
}

TEST_F(UploadFileStoreTest, WritingAgainUpdatesTheRowAndMovesItToTheNewRun)
{
    auto file = EarlierRun();
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run-1", file));
    ASSERT_TRUE(manager->InsertUploadFirstTransferCompleted(kUploadStoreId, file, false));
    ASSERT_TRUE(
        manager->InsertUploadFileInfo(kUploadStoreId, "run-1", StoredUploadFile("row-9", L"/up/other", 1)));
    ExecuteOnStore(Store(), "UPDATE transferFileInfo_table SET transferId = 'first writer', crc32 = 'c';");
    file->SetTransferBytes(4096);
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run-2", file));
    EXPECT_EQ(QueryValue(Store(), "SELECT count(*) FROM transferFileInfo_table;"), "2");
    const auto cell = [&](const std::string& column) {
        return QueryValue(Store(),
                          "SELECT " + column + " FROM transferFileInfo_table WHERE rowId = 'row-1';");
    };
    EXPECT_EQ(cell("transferBytes"), "4096");
    EXPECT_EQ(cell("insertId"), "run-2");
    EXPECT_EQ(cell("transferId"), "first writer");
    EXPECT_EQ(cell("crc32"), "c");
    EXPECT_EQ(cell("isFirstTransferCompleted"), "0");
    EXPECT_EQ(manager->GetUploadFileInfoCount(kUploadStoreId, "run-1"), 1);
    EXPECT_EQ(manager->GetUploadFileInfoCount(kUploadStoreId, "run-2"), 1);

    // Another size of the same row id and path is another row.
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run-2",
                                              StoredUploadFile("row-1", L"/up/Übersicht.pdf", 1)));
    EXPECT_EQ(manager->GetUploadFileInfoCount(kUploadStoreId, "run-2"), 2);
    EXPECT_TRUE(manager->InsertUploadFirstTransferCompleted(kUploadStoreId,
                                                            StoredUploadFile("none", L"/x", 1), true));
}

TEST_F(UploadFileStoreTest, EncryptedRowsComeBackAsEncryptedRecords)
{
    auto encrypted = std::make_shared<CEncryptFileInfo>();
    encrypted->SetRowId("secret");
    encrypted->SetFilePath(L"/up/secret.bin");
    encrypted->SetFileSize(100);
    encrypted->SetCrypt(true);
    encrypted->SetEncryptFileSize(112);
    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run", encrypted));
    ASSERT_TRUE(
        manager->InsertUploadFileInfo(kUploadStoreId, "run", StoredUploadFile("plain", L"/up/plain", 1)));
    EXPECT_EQ(
        QueryValue(Store(), "SELECT encryptFileSize FROM transferFileInfo_table WHERE rowId = 'secret';"),
        "112");
    auto rows = manager->LoadUploadFileInfo(kUploadStoreId, "run", 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    auto first = std::dynamic_pointer_cast<CEncryptFileInfo>(rows[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetEncryptFileSize(), 112u);
    EXPECT_EQ(first->GetFilePath(), L"/up/secret.bin");
    EXPECT_EQ(std::dynamic_pointer_cast<CEncryptFileInfo>(rows[1]), nullptr);
}

// The failure values of a store that is not open are FileRowStoresTest's;
// removing one is the upload store's own.
TEST_F(UploadFileStoreTest, RemovingAStoreThatIsNotOpenFailsAndARemovedStoreIsWrittenAgain)
{
    const std::string other = "never-created";
    auto file = EarlierRun();
    EXPECT_FALSE(manager->RemoveUploadFileInfo(other));
    EXPECT_FALSE(boost::filesystem::exists(StateFolder() + "/" + other));

    ASSERT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run", file));
    EXPECT_TRUE(manager->RemoveUploadFileInfo(kUploadStoreId));
    EXPECT_EQ(manager->GetUploadFileInfoCount(kUploadStoreId, "run"), 0);
    EXPECT_TRUE(manager->InsertUploadFileInfo(kUploadStoreId, "run", file));
    EXPECT_EQ(ErrorLog(), "");
}

// Files written before later columns existed gain them on their next open,
// with the columns' defaults in the old rows.
TEST_F(UploadFileStoreTest, OldPerTransferFilesGainTheirColumns)
{
    const std::string id = "old-transfer";
    boost::filesystem::create_directories(StateFolder() + "/" + id);
    std::string uploadColumns;
    for (const std::string& column : TableColumns(Store(), "transferFileInfo_table")) {
        const std::string name = column.substr(0, column.find(' '));
        if (name == "totalTransferTime") {
            break;
        }
        uploadColumns +=
            (uploadColumns.empty() ? "" : ", ") + name + (name == "uuid" ? " TEXT PRIMARY KEY" : "");
    }
    ExecuteOnStore(TransferFile(id, "transferUploadFileInfo"),
                   "CREATE TABLE transferFileInfo_table (" + uploadColumns +
                       ");"
                       "INSERT INTO transferFileInfo_table (uuid) VALUES ('old');");
    ExecuteOnStore(TransferFile(id, "transferDownloadFileInfo"),
                   "CREATE TABLE transferDownloadFileInfo_table (uuid TEXT PRIMARY KEY, uniqueId TEXT);"
                   "INSERT INTO transferDownloadFileInfo_table (uuid) VALUES ('old');");
    ExecuteOnStore(TransferFile(id, "sendRelayFileSlice"),
                   "CREATE TABLE sendRelayFileSlice_table (id TEXT PRIMARY KEY, fileId TEXT);"
                   "INSERT INTO sendRelayFileSlice_table (id) VALUES ('old');");
    ASSERT_TRUE(manager->CreateUploadFileInfoTable(id));
    ASSERT_TRUE(manager->CreateDownloadFileInfoTable(id));
    ASSERT_TRUE(manager->CreateSendRelayFileSliceTable(id));
    EXPECT_EQ(QueryValue(TransferFile(id, "transferUploadFileInfo"),
                         "SELECT totalTransferTime || fileTransferTime || encryptFileSize || quote(insertId) "
                         "FROM transferFileInfo_table;"),
              "000NULL");
    EXPECT_EQ(QueryValue(TransferFile(id, "transferDownloadFileInfo"),
                         "SELECT quote(customValue) || quote(insertId) FROM transferDownloadFileInfo_table;"),
              "NULLNULL");
    EXPECT_EQ(QueryValue(TransferFile(id, "sendRelayFileSlice"),
                         "SELECT virtualFile FROM sendRelayFileSlice_table;"),
              "0");
    EXPECT_EQ(ErrorLog(), "");
}

} // namespace
} // namespace tolv::test
