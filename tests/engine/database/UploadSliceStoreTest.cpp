// The upload slice store: one row per slice of an upload's files, written
// as the slices progress and read back so that an upload resumes.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <array>
#include <functional>

#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace tolv::test {
namespace {

const std::string kId = "6a5b4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d";
const std::string kTable = "transferFileSlice_table";

AesIv Iv(unsigned char seed)
{
    AesIv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<unsigned char>(seed + i * 17); // a zero and high bytes among them
    }
    return iv;
}

std::shared_ptr<CUploadFileInfo> UploadFile(bool crypt, const std::string& uniqueId = "u1")
{
    std::shared_ptr<CUploadFileInfo> file;
    if (crypt) {
        file = std::make_shared<CEncryptFileInfo>();
    } else {
        file = std::make_shared<CUploadFileInfo>();
    }
    file->SetUniqueId(uniqueId);
    file->SetCrypt(crypt);
    return file;
}

std::shared_ptr<CFileSlice> Slice(bool crypt, std::uint64_t start, std::uint64_t end, bool completed = false)
{
    std::shared_ptr<CFileSlice> slice;
    if (crypt) {
        auto encrypted = std::make_shared<CEncryptFileSlice>();
        encrypted->SetEncryptStartOffset(start + 16);
        encrypted->SetEncryptEndOffset(end + 32);
        encrypted->SetBeginningEncryptIV(Iv(static_cast<unsigned char>(start)).data());
        encrypted->SetEncryptIV(Iv(static_cast<unsigned char>(end)).data());
        slice = encrypted;
    } else {
        slice = std::make_shared<CFileSlice>();
    }
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTotalTransferBytes(static_cast<std::int64_t>(end - start + 1));
    slice->SetTransferBytes(static_cast<std::int64_t>((end - start + 1) / 2));
    slice->SetTransferCompleted(completed);
    return slice;
}

class UploadSliceStoreTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateUploadFileSliceTable(kId));
    }
    std::string Store() const { return TransferFile(kId, "transferUploadFileSlice"); }
    std::string Cell(const std::string& expression, const std::string& where = "1")
    {
        return QueryValue(Store(), "SELECT " + expression + " FROM " + kTable + " WHERE " + where + ";");
    }
    // Makes exactly the slice that starts at offset fail to store: the
    // table is dropped and made again with a check that refuses its row.
    void RefuseSliceAt(std::uint64_t offset)
    {
        ExecuteOnStore(Store(), "DROP TABLE " + kTable + ";");
        ExecuteOnStore(Store(),
                       "CREATE TABLE " + kTable +
                           " (fileSliceId TEXT PRIMARY KEY, transferId TEXT, uniqueId TEXT, "
                           "transferStartOffset TEXT CHECK (transferStartOffset <> '" +
                           std::to_string(offset) +
                           "'), transferEndOffset TEXT, totalTransferBytes TEXT, transferBytes TEXT, "
                           "isTransferCompleted INTEGER, startOffset TEXT, endOffset TEXT, beginning TEXT, "
                           "last TEXT, compressStartOffset TEXT, compressEndOffset TEXT, "
                           "compressFilePath TEXT);");
    }
};

// Every column of a stored slice and what a reload makes of it, for a plain
// and an encrypted file.
TEST_F(UploadSliceStoreTest, EveryColumnIsStoredAndReloaded)
{
    for (const bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted file" : "plain file");
        const auto file = UploadFile(crypt);
        ASSERT_TRUE(manager->InsertUploadFileSlice(kId, file, Slice(crypt, 100, 199, true)));
        const std::string beginning = CTransferInfoDBManager::EncryptArray("u1", Iv(100).data(), 16);
        const std::string last = CTransferInfoDBManager::EncryptArray("u1", Iv(199).data(), 16);
        const struct {
            const char* column;
            std::string stored;
        } columns[] = {
            {"fileSliceId", "u1_100"},
            {"transferId", kId},
            {"uniqueId", "u1"},
            {"transferStartOffset", "100"},
            {"transferEndOffset", "199"},
            {"totalTransferBytes", "100"},
            {"transferBytes", "50"},
            {"typeof(isTransferCompleted) || isTransferCompleted", "integer1"},
            {"quote(startOffset)", crypt ? "'116'" : "''"},
            {"quote(endOffset)", crypt ? "'231'" : "''"},
            {"quote(beginning)", "'" + (crypt ? beginning : "") + "'"},
            {"quote(last)", "'" + (crypt ? last : "") + "'"},
            {"quote(compressStartOffset) || quote(compressEndOffset) || quote(compressFilePath)",
             "NULLNULLNULL"},
        };
        for (const auto& column : columns) {
            EXPECT_EQ(Cell(column.column), column.stored) << column.column;
        }
        EXPECT_EQ(Cell("typeof(transferStartOffset)"), "text");

        const auto reloaded = manager->LoadUploadFileSlice(kId, file, 100);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_EQ(reloaded->GetTransferStartOffset(), 100u);
        EXPECT_EQ(reloaded->GetTransferEndOffset(), 199u);
        EXPECT_EQ(reloaded->GetTotalTransferBytes(), 100);
        EXPECT_EQ(reloaded->GetTransferBytes(), 50);
        EXPECT_TRUE(reloaded->IsTransferCompleted());
        EXPECT_TRUE(reloaded->IsEnableMerge());
        const auto* encrypted = dynamic_cast<const CEncryptFileSlice*>(reloaded.get());
        EXPECT_EQ(encrypted != nullptr, crypt);
        if (encrypted) {
            EXPECT_EQ(encrypted->GetEncryptStartOffset(), 116u);
            EXPECT_EQ(encrypted->GetEncryptEndOffset(), 231u);
            EXPECT_EQ(encrypted->GetBeginningEncryptIV(), Iv(100));
            EXPECT_EQ(encrypted->GetEncryptIV(), Iv(199));
        }
        EXPECT_EQ(manager->LoadUploadFileSlice(kId, file, 101), nullptr);
        ASSERT_TRUE(manager->RemoveUploadFileSlice(kId));
        EXPECT_EQ(Cell("count(*)"), "0");
    }
    EXPECT_EQ(ErrorLog(), "");
}

// Storing again rewrites the row in place and keeps the columns the store
// never writes; a row of another transfer under the same id stays as it is.
TEST_F(UploadSliceStoreTest, StoringAgainRewritesOnlyTheTransfersOwnRow)
{
    const auto file = UploadFile(false);
    auto slice = Slice(false, 0, 99);
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, file, slice));
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, file, Slice(false, 100, 199)));
    ExecuteOnStore(Store(),
                   "UPDATE " + kTable + " SET compressFilePath = 'kept' WHERE fileSliceId = 'u1_0';");
    const std::string rowid = Cell("_rowid_", "fileSliceId = 'u1_0'");
    slice->SetTransferBytes(100);
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, file, slice));
    EXPECT_EQ(Cell("count(*)"), "2");
    EXPECT_EQ(Cell("_rowid_ || transferBytes || compressFilePath", "fileSliceId = 'u1_0'"),
              rowid + "100kept");

    ExecuteOnStore(Store(), "UPDATE " + kTable + " SET transferId = 'other' WHERE fileSliceId = 'u1_100';");
    EXPECT_TRUE(manager->InsertUploadFileSlice(kId, file, Slice(false, 100, 199, true)));
    EXPECT_EQ(Cell("transferId || isTransferCompleted", "fileSliceId = 'u1_100'"), "other0");
}

// A merged slice is never stored; a completed one becomes mergeable only
// once its row is written.
TEST_F(UploadSliceStoreTest, MergeRulesFollowTheStore)
{
    const auto file = UploadFile(false);
    auto merged = Slice(false, 0, 99, true);
    merged->IsMergeSlice(true);
    EXPECT_TRUE(manager->InsertUploadFileSlice(kId, file, merged));
    EXPECT_EQ(Cell("count(*)"), "0");
    EXPECT_FALSE(merged->IsEnableMerge());

    auto open = Slice(false, 0, 99, false);
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, file, open));
    EXPECT_FALSE(open->IsEnableMerge());

    RefuseSliceAt(100);
    auto refused = Slice(false, 100, 199, true);
    EXPECT_FALSE(manager->InsertUploadFileSlice(kId, file, refused));
    EXPECT_FALSE(refused->IsEnableMerge());
    EXPECT_NE(ErrorLog().find("CHECK constraint failed"), std::string::npos);
}

TEST_F(UploadSliceStoreTest, EverySliceOfAFileIsStoredEvenWhenOneFails)
{
    const auto file = UploadFile(false);
    for (std::uint64_t start : {0, 100, 200}) {
        file->InsertFileSlices(Slice(false, start, start + 49, true)); // not adjacent: nothing merges
    }
    RefuseSliceAt(100);
    EXPECT_FALSE(manager->InsertUploadFileSlices(kId, file));
    EXPECT_EQ(Cell("group_concat(fileSliceId, ' ')"), "u1_0 u1_200");
    EXPECT_TRUE(file->GetFileSliceFromStartOffset(0)->IsEnableMerge());
    EXPECT_FALSE(file->GetFileSliceFromStartOffset(100)->IsEnableMerge());
    EXPECT_TRUE(file->GetFileSliceFromStartOffset(200)->IsEnableMerge());

    // A file without slices has its rows removed; other files keep theirs.
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, UploadFile(false, "u2"), Slice(false, 0, 9)));
    EXPECT_TRUE(manager->InsertUploadFileSlices(kId, UploadFile(false)));
    EXPECT_EQ(Cell("group_concat(fileSliceId, ' ')"), "u2_0");
}

// The load attaches every stored slice of the file, page after page, and
// adds their bytes to the file.
TEST_F(UploadSliceStoreTest, LoadAttachesEverySliceAcrossPages)
{
    constexpr std::uint64_t kSlices = 10001;
    const auto stored = UploadFile(true);
    for (std::uint64_t i = 0; i < kSlices; ++i) {
        ASSERT_TRUE(manager->InsertUploadFileSlice(kId, stored, Slice(true, i * 10, i * 10 + 9)));
    }
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, UploadFile(true, "u2"), Slice(true, 0, 9)));
    auto file = UploadFile(true);
    file->SetTransferBytes(7);
    ASSERT_TRUE(manager->LoadUploadFileSlice(kId, file));
    EXPECT_EQ(file->GetFileSliceCount(), static_cast<std::int32_t>(kSlices));
    EXPECT_EQ(file->GetTransferBytes(), 7 + kSlices * 10);
    const auto last = std::dynamic_pointer_cast<CEncryptFileSlice>(file->GetFileSliceFromStartOffset(100000));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetEncryptIV(), Iv(static_cast<unsigned char>(100009)));

    auto none = UploadFile(false, "nothing stored");
    EXPECT_TRUE(manager->LoadUploadFileSlice(kId, none));
    EXPECT_EQ(none->GetFileSliceCount(), 0);
    EXPECT_EQ(ErrorLog(), "");
}

// Damaged rows are logged and left out; the others load.
TEST_F(UploadSliceStoreTest, DamagedRowsAreLoggedAndSkipped)
{
    const auto stored = UploadFile(true);
    for (std::uint64_t start : {0, 100, 200, 300}) {
        ASSERT_TRUE(manager->InsertUploadFileSlice(kId, stored, Slice(true, start, start + 49)));
    }
    ExecuteOnStore(Store(),
                   "UPDATE " + kTable + " SET transferEndOffset = 'end' WHERE fileSliceId = 'u1_100';");
    ExecuteOnStore(Store(), "UPDATE " + kTable + " SET beginning = (SELECT beginning FROM " + kTable +
                                " WHERE fileSliceId = 'u1_0') || 'x' WHERE fileSliceId = 'u1_200';");
    auto file = UploadFile(true);
    ASSERT_TRUE(manager->LoadUploadFileSlice(kId, file));
    EXPECT_EQ(file->GetFileSliceCount(), 2);
    EXPECT_NE(file->GetFileSliceFromStartOffset(0), nullptr);
    EXPECT_NE(file->GetFileSliceFromStartOffset(300), nullptr);
    EXPECT_EQ(file->GetTransferBytes(), 100u);
    EXPECT_EQ(manager->LoadUploadFileSlice(kId, file, 100), nullptr);
    EXPECT_EQ(manager->LoadUploadFileSlice(kId, file, 200), nullptr);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("transferEndOffset"), std::string::npos);
    EXPECT_NE(log.find("\"beginning\" does not open"), std::string::npos);
}

TEST_F(UploadSliceStoreTest, RemovalsAndAStoreThatIsNotOpen)
{
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, UploadFile(false), Slice(false, 0, 9)));
    ASSERT_TRUE(manager->InsertUploadFileSlice(kId, UploadFile(false, "u2"), Slice(false, 0, 9)));
    ASSERT_TRUE(manager->RemoveUploadFileSlice(kId, UploadFile(false, "u2")));
    EXPECT_EQ(Cell("group_concat(fileSliceId)"), "u1_0");

    const std::string closed = "5f4e3d2c-1b0a-4987-a6b5-c4d3e2f1a0b9";
    const auto file = UploadFile(false);
    file->InsertFileSlices(Slice(false, 0, 9));
    EXPECT_FALSE(manager->InsertUploadFileSlice(closed, file, Slice(false, 0, 9)));
    EXPECT_FALSE(manager->InsertUploadFileSlices(closed, file));
    EXPECT_FALSE(manager->LoadUploadFileSlice(closed, file));
    EXPECT_EQ(manager->LoadUploadFileSlice(closed, file, 0), nullptr);
    EXPECT_FALSE(manager->RemoveUploadFileSlice(closed));
    EXPECT_FALSE(manager->RemoveUploadFileSlice(closed, file));
    manager->CloseUploadFileSliceTable(kId);
    EXPECT_FALSE(manager->LoadUploadFileSlice(kId, file));
    EXPECT_EQ(ErrorLog(), "");
}

} // namespace
} // namespace tolv::test
