// What the upload and the download file stores both promise, run against
// each: paging a run in the order its rows were first stored, leaving out
// (and logging) damaged rows, and the failure values of a store that is not
// open. What only one of them does is in UploadFileStoreTest and
// DownloadFileStoreTest.
#include "tests/engine/database/DatabaseTestSupport.h"

#include "common/util/TextConversion.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"

#include <boost/filesystem.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

// How a test reaches one store; the two differ only here.
struct UploadFiles {
    using Record = CUploadFileInfo;
    static constexpr const char* kName = "upload";
    static constexpr const char* kStoreFile = "transferUploadFileInfo";
    static constexpr const char* kTable = "transferFileInfo_table";
    // An encrypted text column, to damage.
    static constexpr const char* kSealedColumn = "fileName";

    static std::shared_ptr<CUploadFileInfo> File(const std::string& rowId)
    {
        auto file = std::make_shared<CUploadFileInfo>();
        file->SetRowId(rowId);
        file->SetFilePath(L"/up/f");
        file->SetFileSize(1);
        file->SetFileName(L"f");
        return file;
    }
    static bool Create(CTransferInfoDBManager& m, const std::string& id)
    {
        return m.CreateUploadFileInfoTable(id);
    }
    static bool Insert(CTransferInfoDBManager& m, const std::string& id, const std::string& run,
                       const std::shared_ptr<Record>& file)
    {
        return m.InsertUploadFileInfo(id, run, file);
    }
    static bool MarkFirstTransferCompleted(CTransferInfoDBManager& m, const std::string& id,
                                           const std::shared_ptr<Record>& file, bool completed)
    {
        return m.InsertUploadFirstTransferCompleted(id, file, completed);
    }
    static bool Refresh(CTransferInfoDBManager& m, const std::string& id, const std::shared_ptr<Record>& file)
    {
        return m.LoadUploadFileInfo(id, file);
    }
    static std::shared_ptr<CFileInfo> LoadAt(CTransferInfoDBManager& m, const std::string& id,
                                             const std::string& run, std::int32_t index)
    {
        return m.LoadUploadFileInfo(id, run, index);
    }
    static std::vector<std::shared_ptr<CFileInfo>> LoadPage(CTransferInfoDBManager& m, const std::string& id,
                                                            const std::string& run, std::int32_t offset,
                                                            std::int32_t limit)
    {
        return m.LoadUploadFileInfo(id, run, offset, limit);
    }
    static std::int32_t Count(CTransferInfoDBManager& m, const std::string& id, const std::string& run)
    {
        return m.GetUploadFileInfoCount(id, run);
    }
    // Rows written before the store had its run column: none kept here.
    static void AddOlderRows(const std::string&) {}
    static std::vector<std::string> OlderRowsOfTheRun() { return {}; }
};

struct DownloadFiles {
    using Record = CDownloadFileInfo;
    static constexpr const char* kName = "download";
    static constexpr const char* kStoreFile = "transferDownloadFileInfo";
    static constexpr const char* kTable = "transferDownloadFileInfo_table";
    static constexpr const char* kSealedColumn = "folderName";

    static std::shared_ptr<CDownloadFileInfo> File(const std::string& rowId)
    {
        auto file = std::make_shared<CDownloadFileInfo>();
        file->SetUniqueId("unique-" + rowId);
        file->SetRowId(rowId);
        file->SetFileName(L"f-" + Utf8ToWide(rowId));
        file->SetDownloadPath(L"/down");
        file->SetFileSize(1);
        return file;
    }
    static bool Create(CTransferInfoDBManager& m, const std::string& id)
    {
        return m.CreateDownloadFileInfoTable(id);
    }
    static bool Insert(CTransferInfoDBManager& m, const std::string& id, const std::string& run,
                       const std::shared_ptr<Record>& file)
    {
        return m.InsertDownloadFileInfo(id, run, file);
    }
    static bool MarkFirstTransferCompleted(CTransferInfoDBManager& m, const std::string& id,
                                           const std::shared_ptr<Record>& file, bool completed)
    {
        return m.InsertDownloadFirstTransferCompleted(id, file, completed);
    }
    static bool Refresh(CTransferInfoDBManager& m, const std::string& id, const std::shared_ptr<Record>& file)
    {
        return m.LoadDownloadFileInfoByTransferId(id, file);
    }
    static std::shared_ptr<CFileInfo> LoadAt(CTransferInfoDBManager& m, const std::string& id,
                                             const std::string& run, std::int32_t index)
    {
        return m.LoadDownloadFileInfo(id, run, index);
    }
    static std::vector<std::shared_ptr<CFileInfo>> LoadPage(CTransferInfoDBManager& m, const std::string& id,
                                                            const std::string& run, std::int32_t offset,
                                                            std::int32_t limit)
    {
        return m.LoadDownloadFileInfo(id, run, offset, limit);
    }
    static std::int32_t Count(CTransferInfoDBManager& m, const std::string& id, const std::string& run)
    {
        return m.GetDownloadFileInfoCount(id, run);
    }
    // Rows written before "customValue" and "insertId" existed: one of the
    // run, loaded as a plain record, and one of no run.
    static void AddOlderRows(const std::string& store)
    {
        ExecuteOnStore(store, std::string("INSERT INTO ") + kTable +
                                  " (uuid, rowId, insertId, customValue, isCrypt) "
                                  "VALUES ('old', 'old', 'run', NULL, NULL);");
        ExecuteOnStore(store,
                       std::string("INSERT INTO ") + kTable + " (uuid, rowId) VALUES ('older', 'older');");
    }
    static std::vector<std::string> OlderRowsOfTheRun() { return {"old"}; }
};

const std::string kFileRowsId = "5c2e8f1a-3b4d-4e6f-9a0b-1c2d3e4f5a6b";

template <typename Store> class FileRowStoresTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(Store::Create(*manager, kFileRowsId));
    }
    std::string StorePath() const { return TransferFile(kFileRowsId, Store::kStoreFile); }
};

struct StoreNames {
    template <typename Store> static std::string GetName(int) { return Store::kName; }
};

using Stores = ::testing::Types<UploadFiles, DownloadFiles>;
TYPED_TEST_SUITE(FileRowStoresTest, Stores, StoreNames);

// Index and page loads of one run, in the order the rows were first stored,
// whatever order an index of the table would hand them out in.
TYPED_TEST(FileRowStoresTest, RunsAreCountedAndPagedInInsertionOrder)
{
    using Store = TypeParam;
    CTransferInfoDBManager& manager = *this->manager;
    constexpr int kRows = 2500;
    for (int i = 0; i < kRows; ++i) {
        ASSERT_TRUE(Store::Insert(manager, kFileRowsId, "run", Store::File(std::to_string(i))));
    }
    ASSERT_TRUE(Store::Insert(manager, kFileRowsId, "other run", Store::File("x")));
    EXPECT_EQ(Store::Count(manager, kFileRowsId, "run"), kRows);
    ExecuteOnStore(this->StorePath(),
                   std::string("CREATE INDEX backwards ON ") + Store::kTable + " (insertId, rowId DESC);");
    std::vector<std::string> rowIds;
    for (int offset = 0; offset < kRows; offset += 1000) {
        const auto page = Store::LoadPage(manager, kFileRowsId, "run", offset, 1000);
        EXPECT_EQ(page.size(), offset == 2000 ? 500u : 1000u);
        for (const auto& record : page) {
            EXPECT_NE(std::dynamic_pointer_cast<typename Store::Record>(record), nullptr);
            rowIds.push_back(record->GetRowId());
        }
    }
    ASSERT_EQ(rowIds.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
        ASSERT_EQ(rowIds[i], std::to_string(i));
    }
    EXPECT_EQ(Store::LoadPage(manager, kFileRowsId, "run", 0, 0).size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(Store::LoadPage(manager, kFileRowsId, "run", 2450, 0).size(), 50u);
    for (const int index : {0, -1, -100}) {
        const auto first = Store::LoadAt(manager, kFileRowsId, "run", index);
        ASSERT_NE(first, nullptr) << index;
        EXPECT_EQ(first->GetRowId(), "0") << index;
    }
    EXPECT_EQ(Store::LoadAt(manager, kFileRowsId, "run", 7)->GetRowId(), "7");
    EXPECT_EQ(Store::LoadAt(manager, kFileRowsId, "run", kRows), nullptr);
    EXPECT_TRUE(Store::LoadPage(manager, kFileRowsId, "no such run", 0, 10).empty());
    EXPECT_EQ(Store::Count(manager, kFileRowsId, "no such run"), 0);
    EXPECT_EQ(Store::Count(manager, "", "run"), 0);
    EXPECT_EQ(this->ErrorLog(), "");
}

// A damaged row is logged and left out while the others load; rows older
// than the store's later columns load as the store reads them.
TYPED_TEST(FileRowStoresTest, DamagedRowsAreLoggedAndLeftOut)
{
    using Store = TypeParam;
    CTransferInfoDBManager& manager = *this->manager;
    for (const char* rowId : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(Store::Insert(manager, kFileRowsId, "run", Store::File(rowId)));
    }
    ExecuteOnStore(this->StorePath(),
                   std::string("UPDATE ") + Store::kTable + " SET sliceSize = 'huge' WHERE rowId = 'b';");
    ExecuteOnStore(this->StorePath(), std::string("UPDATE ") + Store::kTable + " SET " +
                                          Store::kSealedColumn + " = 'bm90IGEgY2lwaGVy' WHERE rowId = 'c';");
    Store::AddOlderRows(this->StorePath());
    const auto rows = Store::LoadPage(manager, kFileRowsId, "run", 0, 10);
    std::vector<std::string> rowIds;
    for (const auto& row : rows) {
        rowIds.push_back(row->GetRowId());
    }
    std::vector<std::string> expected = {"a", "d"};
    for (const std::string& older : Store::OlderRowsOfTheRun())
        expected.push_back(older);
    ASSERT_EQ(rowIds, expected);
    for (std::size_t i = 2; i < rows.size(); ++i)
        EXPECT_EQ(dynamic_cast<CDecryptFileInfo*>(rows[i].get()), nullptr) << rowIds[i];
    EXPECT_EQ(Store::Count(manager, kFileRowsId, "run"),
              static_cast<std::int32_t>(4 + Store::OlderRowsOfTheRun().size()));
    const std::string log = this->ErrorLog();
    EXPECT_NE(log.find("sliceSize"), std::string::npos);
    EXPECT_NE(log.find(std::string("\"") + Store::kSealedColumn + "\" does not open"), std::string::npos);

    // The in-place load of a damaged row fails and leaves the record as it
    // was.
    auto damaged = Store::File("b");
    damaged->SetUniqueId("mine");
    EXPECT_FALSE(Store::Refresh(manager, kFileRowsId, damaged));
    EXPECT_EQ(damaged->GetUniqueId(), "mine");
}

TYPED_TEST(FileRowStoresTest, StoreThatIsNotOpenAnswersItsFailureValues)
{
    using Store = TypeParam;
    CTransferInfoDBManager& manager = *this->manager;
    const std::string other = "never-created";
    auto file = Store::File("x");
    EXPECT_FALSE(Store::Insert(manager, other, "run", file));
    EXPECT_FALSE(Store::MarkFirstTransferCompleted(manager, other, file, true));
    EXPECT_FALSE(Store::Refresh(manager, other, file));
    EXPECT_EQ(Store::LoadAt(manager, other, "run", 0), nullptr);
    EXPECT_TRUE(Store::LoadPage(manager, other, "run", 0, 10).empty());
    EXPECT_EQ(Store::Count(manager, other, "run"), 0);
    EXPECT_FALSE(boost::filesystem::exists(this->StateFolder() + "/" + other));
    EXPECT_EQ(this->ErrorLog(), "");
}

} // namespace
} // namespace tolv::test
