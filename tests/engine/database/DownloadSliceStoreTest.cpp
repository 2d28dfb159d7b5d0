// The download slice store: one row per slice of a download's files with
// its decryption state, read back from the transfer's own file or, for a
// download that continues an earlier one, from that transfer's file.
#include "tests/engine/database/DatabaseTestSupport.h"

#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

const std::string kId = "8c7b6a59-4d3e-4f2a-b1c0-d9e8f7a6b5c4";
const std::string kEarlierId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const std::string kTable = "transferDownloadFileSlice_table";

AesIv Iv(unsigned char seed)
{
    AesIv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<unsigned char>(seed * 7 + i * 29);
    }
    return iv;
}

std::shared_ptr<CDownloadFileInfo> DownloadFile(bool crypt, const std::string& uniqueId = "u1",
                                                const std::string& rowId = "row-1")
{
    std::shared_ptr<CDownloadFileInfo> file;
    if (crypt) {
        file = std::make_shared<CDecryptFileInfo>();
    } else {
        file = std::make_shared<CDownloadFileInfo>();
    }
    file->SetUniqueId(uniqueId);
    file->SetRowId(rowId);
    file->SetCrypt(crypt);
    file->SetDownloadPath(L"/home/kim/It's mine");
    file->SetNewFileName(L"report.pdf");
    file->SetTolvaneFileName(L"report.pdf.tlv0");
    return file;
}

std::shared_ptr<CFileSlice> Slice(bool crypt, std::uint64_t start, std::uint64_t end, bool completed = false)
{
    std::shared_ptr<CDownloadFileSlice> slice;
    if (crypt) {
        auto decrypt = std::make_shared<CDecryptFileSlice>();
        decrypt->SetDecryptWriteSize((end - start + 1) / 4);
        decrypt->IsReadyDecrypt(true);
        decrypt->SetDecryptIV(Iv(static_cast<unsigned char>(start)).data());
        decrypt->SetNextDecryptIV(Iv(static_cast<unsigned char>(end)).data());
        slice = decrypt;
    } else {
        slice = std::make_shared<CDownloadFileSlice>();
    }
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTotalTransferBytes(static_cast<std::int64_t>(end - start + 1));
    slice->SetTransferBytes(static_cast<std::int64_t>((end - start + 1) / 2));
    slice->SetTransferCompleted(completed);
    return slice;
}

class DownloadSliceStoreTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateDownloadFileSliceTable(kId));
    }
    std::string Store(const std::string& id = kId) const
    {
        return TransferFile(id, "transferDownloadFileSlice");
    }
    std::string Cell(const std::string& expression, const std::string& where = "1")
    {
        return QueryValue(Store(), "SELECT " + expression + " FROM " + kTable + " WHERE " + where + ";");
    }
};

// Every column of a stored slice and what a reload makes of it, for a plain
// and an encrypted file.
TEST_F(DownloadSliceStoreTest, EveryColumnIsStoredAndReloaded)
{
    for (const bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted file" : "plain file");
        const auto file = DownloadFile(crypt);
        auto slice = Slice(crypt, 0, 1023, true);
        ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, file, slice));
        EXPECT_EQ(slice->IsEnableMerge(), !crypt);
        const std::string current = CTransferInfoDBManager::EncryptArray("u1", Iv(0).data(), 16);
        const std::string next = CTransferInfoDBManager::EncryptArray("u1", Iv(1023 % 256).data(), 16);
        const struct {
            const char* column;
            std::string stored;
        } columns[] = {
            {"fileSliceId", "u1_0"},
            {"downloadFullPath", "/home/kim/It's mine/report.pdf"},
            {"tolvaneFileName", "report.pdf.tlv0"},
            {"tolvaneFilePath", "/home/kim/It's mine/report.pdf.tlv0"},
            {"transferId", kId},
            {"uniqueId", "u1"},
            {"rowId", "row-1"},
            {"transferStartOffset", "0"},
            {"transferEndOffset", "1023"},
            {"totalTransferBytes", "1024"},
            {"transferBytes", "512"},
            {"typeof(isTransferCompleted) || isTransferCompleted", "integer1"},
            {"quote(decryptWriteSize)", crypt ? "'256'" : "''"},
            {"typeof(isReadyDecrypt) || isReadyDecrypt", crypt ? "integer1" : "integer0"},
            {"quote(current)", "'" + (crypt ? current : "") + "'"},
            {"quote(next)", "'" + (crypt ? next : "") + "'"},
        };
        for (const auto& column : columns) {
            EXPECT_EQ(Cell(column.column), column.stored) << column.column;
        }

        const auto reloaded = manager->LoadDownloadFileSlice(kId, file, 0);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<CDownloadFileSlice>(reloaded), nullptr);
        EXPECT_EQ(reloaded->GetTransferEndOffset(), 1023u);
        EXPECT_EQ(reloaded->GetTotalTransferBytes(), 1024);
        EXPECT_EQ(reloaded->GetTransferBytes(), 512);
        EXPECT_TRUE(reloaded->IsTransferCompleted());
        EXPECT_EQ(reloaded->IsEnableMerge(), !crypt);
        const auto decrypt = std::dynamic_pointer_cast<CDecryptFileSlice>(reloaded);
        EXPECT_EQ(decrypt != nullptr, crypt);
        if (decrypt) {
            EXPECT_EQ(decrypt->GetDecryptWriteSize(), 256u);
            EXPECT_TRUE(decrypt->IsReadyDecrypt());
            EXPECT_EQ(decrypt->GetDecryptIV(), Iv(0));
            EXPECT_EQ(decrypt->GetNextDecryptIV(), Iv(1023 % 256));
        }
        EXPECT_EQ(manager->LoadDownloadFileSlice(kId, file, 1), nullptr);
        ASSERT_TRUE(manager->RemoveDownloadFileSlice(kId, file));
        EXPECT_EQ(Cell("count(*)"), "0");
    }
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(DownloadSliceStoreTest, StoringAgainRewritesOnlyTheTransfersOwnRow)
{
    const auto file = DownloadFile(false);
    auto slice = Slice(false, 0, 99);
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, file, slice));
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, file, Slice(false, 100, 199)));
    const std::string rowid = Cell("_rowid_", "fileSliceId = 'u1_0'");
    slice->SetTransferBytes(100);
    slice->SetTransferCompleted(true);
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, file, slice));
    EXPECT_EQ(Cell("count(*)"), "2");
    EXPECT_EQ(Cell("_rowid_ || transferBytes || isTransferCompleted", "fileSliceId = 'u1_0'"),
              rowid + "1001");

    ExecuteOnStore(Store(), "UPDATE " + kTable + " SET transferId = 'other' WHERE fileSliceId = 'u1_100';");
    auto foreign = Slice(false, 100, 199, true);
    EXPECT_TRUE(manager->InsertDownloadFileSlice(kId, file, foreign));
    EXPECT_EQ(Cell("transferId || isTransferCompleted", "fileSliceId = 'u1_100'"), "other0");

    // Merged slices are never stored.
    auto merged = Slice(false, 200, 299, true);
    merged->IsMergeSlice(true);
    EXPECT_TRUE(manager->InsertDownloadFileSlice(kId, file, merged));
    EXPECT_EQ(Cell("count(*)"), "2");
}

// With one of three slices refused, the other two are stored, the result is
// false and only the stored ones became mergeable.
TEST_F(DownloadSliceStoreTest, EverySliceOfAFileIsStoredEvenWhenOneFails)
{
    const auto file = DownloadFile(false);
    for (std::uint64_t start : {0, 100, 200}) {
        file->InsertFileSlices(Slice(false, start, start + 49, true));
    }
    ExecuteOnStore(Store(), "DROP TABLE " + kTable + ";");
    ExecuteOnStore(Store(),
                   "CREATE TABLE " + kTable +
                       " (fileSliceId TEXT PRIMARY KEY, downloadFullPath TEXT, tolvaneFileName TEXT, "
                       "tolvaneFilePath TEXT, transferId TEXT, uniqueId TEXT, rowId TEXT, "
                       "transferStartOffset TEXT CHECK (transferStartOffset <> '100'), "
                       "transferEndOffset TEXT, totalTransferBytes TEXT, transferBytes TEXT, "
                       "isTransferCompleted INTEGER, decryptWriteSize TEXT, isReadyDecrypt INTEGER, "
                       "current TEXT, next TEXT);");
    EXPECT_FALSE(manager->InsertDownloadFileSlices(kId, file));
    EXPECT_EQ(Cell("group_concat(fileSliceId, ' ')"), "u1_0 u1_200");
    EXPECT_TRUE(file->GetFileSliceFromStartOffset(0)->IsEnableMerge());
    EXPECT_FALSE(file->GetFileSliceFromStartOffset(100)->IsEnableMerge());
    EXPECT_TRUE(file->GetFileSliceFromStartOffset(200)->IsEnableMerge());
    EXPECT_NE(ErrorLog().find("CHECK constraint failed"), std::string::npos);

    EXPECT_TRUE(manager->InsertDownloadFileSlices(kId, DownloadFile(false)));
    EXPECT_EQ(Cell("count(*)"), "0");
}

// The paged load: the rows of the record's partial file and unique id, page
// after page, with their bytes added to the record.
TEST_F(DownloadSliceStoreTest, PagedLoadAttachesEverySlice)
{
    constexpr std::uint64_t kSlices = 10001;
    const auto stored = DownloadFile(false);
    for (std::uint64_t i = 0; i < kSlices; ++i) {
        ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, stored, Slice(false, i * 10, i * 10 + 9)));
    }
    auto elsewhere = DownloadFile(false);
    elsewhere->SetDownloadPath(L"/elsewhere");
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, elsewhere, Slice(false, 900000, 900009)));
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, DownloadFile(false, "u2"), Slice(false, 0, 9)));

    auto file = DownloadFile(false);
    ASSERT_TRUE(manager->LoadDownloadFileSlice(kId, file));
    EXPECT_EQ(file->GetFileSliceCount(), static_cast<std::int32_t>(kSlices));
    EXPECT_EQ(file->GetTransferBytes(), kSlices * 10);

    auto none = DownloadFile(false, "nothing stored");
    EXPECT_TRUE(manager->LoadDownloadFileSlice(kId, none));
    EXPECT_EQ(none->GetFileSliceCount(), 0);
    EXPECT_EQ(none->GetTransferBytes(), 0u);
    EXPECT_EQ(ErrorLog(), "");
}

// A download that continues an earlier transfer's file reads that
// transfer's rows: the IVs come back as stored although the current record
// has another unique id, and the earlier file is only read.
TEST_F(DownloadSliceStoreTest, EarlierTransfersSlicesComeBackWithTheirIvs)
{
    ASSERT_TRUE(manager->CreateDownloadFileSliceTable(kEarlierId));
    const auto earlier = DownloadFile(true, "earlier unique id", "row-9");
    for (std::uint64_t start : {0, 100, 200}) {
        ASSERT_TRUE(
            manager->InsertDownloadFileSlice(kEarlierId, earlier, Slice(true, start, start + 99, true)));
    }
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kEarlierId, DownloadFile(true, "other", "row-3"),
                                                 Slice(true, 0, 99)));
    manager->CloseDownloadFileSliceTable(kEarlierId);
    const std::string before = ReadWholeFile(Store(kEarlierId));

    auto current = DownloadFile(true, "current unique id", "row-1");
    const auto single = std::dynamic_pointer_cast<CDecryptFileSlice>(
        manager->LoadDownloadFileSlice(kEarlierId, "row-9", current, 100));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetDecryptIV(), Iv(100));
    EXPECT_EQ(single->GetNextDecryptIV(), Iv(199));
    EXPECT_EQ(single->GetDecryptWriteSize(), 25u);
    EXPECT_EQ(current->GetFileSliceCount(), 0);
    EXPECT_EQ(manager->LoadDownloadFileSlice(kEarlierId, "row-9", current, 150), nullptr);

    ASSERT_TRUE(manager->LoadDownloadFileSliceByRowId(kEarlierId, "row-9", current));
    ASSERT_EQ(current->GetFileSliceCount(), 3);
    EXPECT_EQ(current->GetTransferBytes(), 300u);
    for (std::uint64_t start : {0, 100, 200}) {
        const auto slice =
            std::dynamic_pointer_cast<CDecryptFileSlice>(current->GetFileSliceFromStartOffset(start));
        ASSERT_NE(slice, nullptr) << start;
        EXPECT_EQ(slice->GetDecryptIV(), Iv(static_cast<unsigned char>(start))) << start;
        EXPECT_EQ(slice->GetNextDecryptIV(), Iv(static_cast<unsigned char>(start + 99))) << start;
        EXPECT_FALSE(slice->IsEnableMerge()) << start;
    }
    EXPECT_EQ(ReadWholeFile(Store(kEarlierId)), before);
    EXPECT_EQ(ErrorLog(), "");

    // No earlier file, or an id that names no single folder: false or
    // empty, and nothing is opened or made.
    const std::string missing = "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3928";
    EXPECT_FALSE(manager->LoadDownloadFileSliceByRowId(missing, "row-9", current));
    EXPECT_EQ(manager->LoadDownloadFileSlice(missing, "row-9", current, 0), nullptr);
    EXPECT_FALSE(fs::exists(AppendPathToString(StateFolder(), missing)));
    for (const std::string& refused : std::vector<std::string>{"../" + kEarlierId, "a/b", "..", ""}) {
        EXPECT_FALSE(manager->LoadDownloadFileSliceByRowId(refused, "row-9", current)) << refused;
        EXPECT_EQ(manager->LoadDownloadFileSlice(refused, "row-9", current, 0), nullptr) << refused;
    }
    EXPECT_FALSE(fs::exists(AppendPathToString(StateFolder(), "a")));
    EXPECT_EQ(current->GetFileSliceCount(), 3);
}

// Damaged rows (a number that is none, an IV that does not open) are
// logged and left out; the others load.
TEST_F(DownloadSliceStoreTest, DamagedRowsAreLoggedAndSkipped)
{
    const auto stored = DownloadFile(true);
    for (std::uint64_t start : {0, 100, 200, 300}) {
        ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, stored, Slice(true, start, start + 49)));
    }
    ExecuteOnStore(Store(),
                   "UPDATE " + kTable + " SET transferStartOffset = '1e3' WHERE fileSliceId = 'u1_100';");
    ExecuteOnStore(Store(), "UPDATE " + kTable + " SET next = 'bm90IGFuIElW' WHERE fileSliceId = 'u1_200';");
    auto file = DownloadFile(true);
    ASSERT_TRUE(manager->LoadDownloadFileSlice(kId, file));
    EXPECT_EQ(file->GetFileSliceCount(), 2);
    EXPECT_NE(file->GetFileSliceFromStartOffset(0), nullptr);
    EXPECT_NE(file->GetFileSliceFromStartOffset(300), nullptr);
    EXPECT_EQ(file->GetTransferBytes(), 100u);
    EXPECT_EQ(manager->LoadDownloadFileSlice(kId, file, 200), nullptr);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("transferStartOffset"), std::string::npos);
    EXPECT_NE(log.find("\"next\" does not open"), std::string::npos);
}

TEST_F(DownloadSliceStoreTest, RemovalsAndAStoreThatIsNotOpen)
{
    const auto file = DownloadFile(false);
    for (std::uint64_t start : {0, 100}) {
        ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, file, Slice(false, start, start + 99)));
    }
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kId, DownloadFile(false, "u2"), Slice(false, 0, 9)));
    ASSERT_TRUE(manager->RemoveDownloadFileSlice(kId, std::string("u1")));
    EXPECT_EQ(Cell("group_concat(fileSliceId)"), "u2_0");
    EXPECT_TRUE(manager->RemoveDownloadFileSlice(kId, std::string("none")));

    const std::string closed = "3c2b1a09-8f7e-4d6c-a5b4-c3d2e1f0a9b8";
    file->InsertFileSlices(Slice(false, 0, 9));
    EXPECT_FALSE(manager->InsertDownloadFileSlice(closed, file, Slice(false, 0, 9)));
    EXPECT_FALSE(manager->InsertDownloadFileSlices(closed, file));
    EXPECT_FALSE(manager->LoadDownloadFileSlice(closed, file));
    EXPECT_EQ(manager->LoadDownloadFileSlice(closed, file, 0), nullptr);
    EXPECT_FALSE(manager->RemoveDownloadFileSlice(closed, file));
    EXPECT_FALSE(manager->RemoveDownloadFileSlice(closed, std::string("u1")));
    manager->CloseDownloadFileSliceTable(kId);
    auto merged = Slice(false, 0, 9);
    merged->IsMergeSlice(true);
    EXPECT_FALSE(manager->InsertDownloadFileSlice(kId, file, merged));
    EXPECT_EQ(ErrorLog(), "");
}

} // namespace
} // namespace tolv::test
