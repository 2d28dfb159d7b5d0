// The slice stores of uploads and downloads: one row per slice of a
// transfer's files, written as the slices progress and read back so that a
// transfer resumes. Both kinds run on one store class; what they share runs
// for each kind from one table, what is a kind's own follows.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/database/SliceRowStore.h"
#include "engine/database/StoreTables.h"
#include "engine/database/TransferStoreRegistry.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// kKinds copies several of these strings during static initialisation, so they have to stay above
// it in this file.
const std::string kUploadId = "6a5b4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d";
const std::string kDownloadId = "8c7b6a59-4d3e-4f2a-b1c0-d9e8f7a6b5c4";
const std::string kEarlierSliceId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const std::string kUploadTable = "transferFileSlice_table";
const std::string kDownloadTable = "transferDownloadFileSlice_table";

// The first byte is the seed itself, so two different seeds give two different IVs. Sums wrap at
// 256: with seed 100, byte 10 is 100 + 170 = 270, stored as 14.
AesIv UploadIv(unsigned char seed)
{
    AesIv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<unsigned char>(seed + i * 17); // a zero and high bytes among them
    }
    return iv;
}

// The formula differs from UploadIv so that the two kinds do not share a pattern. Seed 100 starts
// with 700 modulo 256, which is 188. Because 7 is odd, different seeds still give different first
// bytes.
AesIv DownloadIv(unsigned char seed)
{
    AesIv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) {
        iv[i] = static_cast<unsigned char>(seed * 7 + i * 29);
    }
    return iv;
}

// The range is inclusive and end must not lie below start, as the subtraction is unsigned. For 100
// to 199 the total is 100 and the transferred count 50. The two counts differ on purpose, so a
// test notices when one is stored or summed in place of the other. The completed flag is
// independent of both.
void SetProgress(CFileSlice& slice, std::uint64_t start, std::uint64_t end, bool completed)
{
    slice.SetTransferStartOffset(start);
    slice.SetTransferEndOffset(end);
    slice.SetTotalTransferBytes(static_cast<std::int64_t>(end - start + 1));
    slice.SetTransferBytes(static_cast<std::int64_t>((end - start + 1) / 2));
    slice.SetTransferCompleted(completed);
}

// The record's class and its crypt flag are set together; the reload tests expect an encrypted
// slice object exactly when crypt is true.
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

// The encrypted offsets are shifted by different amounts so that they cannot be mistaken for the
// transfer offsets or for each other: 100 to 199 becomes 116 to 231. The IV seeds are the two
// offsets cut to one byte, which lets a test recompute the expected IVs from the offsets alone.
std::shared_ptr<CFileSlice> UploadSlice(bool crypt, std::uint64_t start, std::uint64_t end,
                                        bool completed = false)
{
    std::shared_ptr<CFileSlice> slice;
    if (crypt) {
        auto encrypted = std::make_shared<CEncryptFileSlice>();
        encrypted->SetEncryptStartOffset(start + 16);
        encrypted->SetEncryptEndOffset(end + 32);
        encrypted->SetBeginningEncryptIV(UploadIv(static_cast<unsigned char>(start)).data());
        encrypted->SetEncryptIV(UploadIv(static_cast<unsigned char>(end)).data());
        slice = encrypted;
    } else {
        slice = std::make_shared<CFileSlice>();
    }
    SetProgress(*slice, start, end, completed);
    return slice;
}

// The space and the apostrophe in the path check that text values reach the table unharmed. The
// unique id is part of the slice row's id, while the row id is what a later transfer uses to find
// this file's rows.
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

// The decrypted size is a quarter of the slice, so it differs from both progress counts: 0 to 1023
// gives 256, and 100 to 199 gives 25.
std::shared_ptr<CFileSlice> DownloadSlice(bool crypt, std::uint64_t start, std::uint64_t end,
                                          bool completed = false)
{
    std::shared_ptr<CDownloadFileSlice> slice;
    if (crypt) {
        auto decrypt = std::make_shared<CDecryptFileSlice>();
        decrypt->SetDecryptWriteSize((end - start + 1) / 4);
        decrypt->IsReadyDecrypt(true);
        decrypt->SetDecryptIV(DownloadIv(static_cast<unsigned char>(start)).data());
        decrypt->SetNextDecryptIV(DownloadIv(static_cast<unsigned char>(end)).data());
        slice = decrypt;
    } else {
        slice = std::make_shared<CDownloadFileSlice>();
    }
    SetProgress(*slice, start, end, completed);
    return slice;
}

using Manager = CTransferInfoDBManager;
using FilePtr = std::shared_ptr<CTransferFileInfo>;
using SlicePtr = std::shared_ptr<CFileSlice>;

// What a kind of slice store is to the shared cases.
struct SliceStoreKind {
    // It becomes the suffix of the test names, where GoogleTest accepts just letters, digits and
    // underscores.
    const char* name;
    std::string transferId;
    std::string table;
    // The name TransferFile needs to find the store on disk, so that a test can look at the rows
    // without going through the manager.
    const char* storeFile;
    // These functions take the manager as an argument because the table of kinds is built before a
    // fixture, and with it a manager, exists.
    std::function<bool(Manager&, const std::string&)> create;
    std::function<void(Manager&, const std::string&)> close;
    // The makers hide the upload and download classes behind the common bases, which lets one test
    // body serve both kinds.
    std::function<FilePtr(bool crypt, const std::string& uniqueId)> file;
    std::function<SlicePtr(bool crypt, std::uint64_t start, std::uint64_t end, bool completed)> slice;
    std::function<bool(Manager&, const std::string&, const FilePtr&, const SlicePtr&)> insert;
    // Stores the slices attached to the record. For a record without slices it removes the file's
    // rows instead.
    std::function<bool(Manager&, const std::string&, const FilePtr&)> insertAll;
    std::function<bool(Manager&, const std::string&, const FilePtr&)> loadAll;
    // Gives null both when no row starts at the offset and when the row is there but damaged.
    std::function<SlicePtr(Manager&, const std::string&, const FilePtr&, std::uint64_t)> loadAt;
    std::function<bool(Manager&, const std::string&, const FilePtr&)> removeFile;
    // The columns after the progress columns, as created, for a table that
    // refuses one slice.
    std::string stateColumns;
    // A column the store never writes (kept by a rewrite); empty when every
    // column is written.
    std::string unwrittenColumn;
    // Assignments that damage a stored number and a stored IV, and the log
    // words that name them.
    std::string damagedNumber;
    // The upload's assignment copies the stored IV of row u1_0 and appends a character, so u1_0
    // has to exist and be intact when it runs. The result is close to a real value and must still
    // be refused.
    std::string damagedIv;
    std::string numberInLog;
    std::string ivInLog;
};

// The initialisers go by position, and many neighbouring fields are strings, so two swapped
// entries would still compile. The fixtures further down pick the upload as entry 0 and the
// download as entry 1; a new kind belongs at the end.
const SliceStoreKind kKinds[] = {
    {"upload", kUploadId, kUploadTable, "transferUploadFileSlice",
     [](Manager& m, const std::string& id) { return m.CreateUploadFileSliceTable(id); },
     [](Manager& m, const std::string& id) { m.CloseUploadFileSliceTable(id); },
     [](bool crypt, const std::string& uniqueId) -> FilePtr { return UploadFile(crypt, uniqueId); },
     UploadSlice,
     [](Manager& m, const std::string& id, const FilePtr& f, const SlicePtr& s) {
         return m.InsertUploadFileSlice(id, f, s);
     },
     [](Manager& m, const std::string& id, const FilePtr& f) { return m.InsertUploadFileSlices(id, f); },
     [](Manager& m, const std::string& id, const FilePtr& f) { return m.LoadUploadFileSlice(id, f); },
     [](Manager& m, const std::string& id, const FilePtr& f, std::uint64_t start) {
         return m.LoadUploadFileSlice(id, f, start);
     },
     [](Manager& m, const std::string& id, const FilePtr& f) { return m.RemoveUploadFileSlice(id, f); },
     "startOffset TEXT, endOffset TEXT, beginning TEXT, last TEXT, compressStartOffset TEXT, "
     "compressEndOffset TEXT, compressFilePath TEXT",
     "compressFilePath", "transferEndOffset = 'end'",
     "beginning = (SELECT beginning FROM " + kUploadTable + " WHERE fileSliceId = 'u1_0') || 'x'",
     "transferEndOffset", "\"beginning\" does not open"},
    {"download", kDownloadId, kDownloadTable, "transferDownloadFileSlice",
     [](Manager& m, const std::string& id) { return m.CreateDownloadFileSliceTable(id); },
     [](Manager& m, const std::string& id) { m.CloseDownloadFileSliceTable(id); },
     [](bool crypt, const std::string& uniqueId) -> FilePtr { return DownloadFile(crypt, uniqueId); },
     DownloadSlice,
     [](Manager& m, const std::string& id, const FilePtr& f, const SlicePtr& s) {
         return m.InsertDownloadFileSlice(id, f, s);
     },
     [](Manager& m, const std::string& id, const FilePtr& f) { return m.InsertDownloadFileSlices(id, f); },
     [](Manager& m, const std::string& id, const FilePtr& f) { return m.LoadDownloadFileSlice(id, f); },
     [](Manager& m, const std::string& id, const FilePtr& f, std::uint64_t start) {
         return m.LoadDownloadFileSlice(id, f, start);
     },
     [](Manager& m, const std::string& id, const FilePtr& f) { return m.RemoveDownloadFileSlice(id, f); },
     "decryptWriteSize TEXT, isReadyDecrypt INTEGER, current TEXT, next TEXT", "",
     "transferStartOffset = '1e3'", "next = 'bm90IGFuIElW'", "transferStartOffset", "\"next\" does not open"},
};

// A store of one kind, opened for its transfer, and raw access to its file.
class SliceStoreTest : public DatabaseTest {
protected:
    // The fixture keeps a pointer, so the kind has to outlive the test. It is set before the table
    // is created. A failed ASSERT leaves only this function: when a test body calls Open, the body
    // carries on after the failure.
    void Open(const SliceStoreKind& kind)
    {
        store = &kind;
        ASSERT_TRUE(kind.create(*manager, kind.transferId));
    }
    // Taking the id separately lets a test look at the file of a transfer other than the kind's
    // own.
    std::string Store(const std::string& id) const { return TransferFile(id, store->storeFile); }
    std::string Store() const { return Store(store->transferId); }
    // Reads the file directly rather than through the manager, so a fault in the load cannot hide
    // a fault in the insert.
    std::string Cell(const std::string& expression, const std::string& where = "1")
    {
        return QueryValue(Store(),
                          "SELECT " + expression + " FROM " + store->table + " WHERE " + where + ";");
    }
    // Makes exactly the slice that starts at offset fail to store: the
    // table is dropped and made again with a check that refuses its row.
    void RefuseSliceAt(std::uint64_t offset)
    {
        // The download table has a few columns more, and the kind is recognised by its table name.
        // The column names have to match those the store writes; otherwise the insert would fail
        // for the wrong reason.
        const bool download = store->table == kDownloadTable;
        // Rows stored so far are lost here, so a test that still needs them has to store them
        // afterwards.
        ExecuteOnStore(Store(), "DROP TABLE " + store->table + ";");
        // The check compares text: for offset 100 it refuses '100' and lets '0', '200' and '1000'
        // through. That puts a single failure among rows that succeed.
        ExecuteOnStore(
            Store(),
            "CREATE TABLE " + store->table + " (fileSliceId TEXT PRIMARY KEY, " +
                (download ? "downloadFullPath TEXT, tolvaneFileName TEXT, tolvaneFilePath TEXT, " : "") +
                "transferId TEXT, uniqueId TEXT, " + (download ? "rowId TEXT, " : "") +
                "transferStartOffset TEXT CHECK (transferStartOffset <> '" + std::to_string(offset) +
                "'), transferEndOffset TEXT, totalTransferBytes TEXT, transferBytes TEXT, "
                "isTransferCompleted INTEGER, " +
                store->stateColumns + ");");
    }
    bool Insert(const FilePtr& file, const SlicePtr& slice)
    {
        return store->insert(*manager, store->transferId, file, slice);
    }
    FilePtr File(bool crypt, const std::string& uniqueId = "u1") const
    {
        return store->file(crypt, uniqueId);
    }
    SlicePtr Slice(bool crypt, std::uint64_t start, std::uint64_t end, bool completed = false) const
    {
        return store->slice(crypt, start, end, completed);
    }

    // It stays null until Open runs, and the helpers above follow it without a check, so a test on
    // the plain fixture has to call Open first.
    const SliceStoreKind* store = nullptr;
};

class EachSliceStore : public SliceStoreTest, public ::testing::WithParamInterface<SliceStoreKind> {
protected:
    void SetUp() override
    {
        SliceStoreTest::SetUp();
        Open(GetParam());
    }
};

// The name function puts the kind into the test name, as in
// Kinds/EachSliceStore.MergeRulesFollowTheStore/upload, so a failure says which store it concerns.
INSTANTIATE_TEST_SUITE_P(Kinds, EachSliceStore, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SliceStoreKind>& info) {
                             return info.param.name;
                         });

// Storing again rewrites the row in place and keeps the columns the store
// never writes; a row of another transfer under the same id stays as it is.
TEST_P(EachSliceStore, StoringAgainRewritesOnlyTheTransfersOwnRow)
{
    const SliceStoreKind& kind = GetParam();
    const auto file = File(false);
    auto slice = Slice(false, 0, 99);
    ASSERT_TRUE(Insert(file, slice));
    // This second row takes the next rowid. If the store deleted and inserted the first row again
    // instead of updating it, that row would get a number above this one and the comparison below
    // would fail.
    ASSERT_TRUE(Insert(file, Slice(false, 100, 199)));
    // The download store writes all its columns, so its kind names none and this part runs for the
    // upload alone.
    if (!kind.unwrittenColumn.empty()) {
        ExecuteOnStore(Store(), "UPDATE " + kind.table + " SET " + kind.unwrittenColumn +
                                    " = 'kept' WHERE fileSliceId = 'u1_0';");
    }
    const std::string rowid = Cell("_rowid_", "fileSliceId = 'u1_0'");
    slice->SetTransferBytes(100);
    slice->SetTransferCompleted(true);
    ASSERT_TRUE(Insert(file, slice));
    EXPECT_EQ(Cell("count(*)"), "2");
    // Rowid, bytes and flag are joined into one text: with rowid 1, 100 bytes and completed it
    // reads 11001.
    EXPECT_EQ(Cell("_rowid_ || transferBytes || isTransferCompleted", "fileSliceId = 'u1_0'"),
              rowid + "1001");
    if (!kind.unwrittenColumn.empty()) {
        EXPECT_EQ(Cell(kind.unwrittenColumn, "fileSliceId = 'u1_0'"), "kept");
    }

    ExecuteOnStore(Store(),
                   "UPDATE " + kind.table + " SET transferId = 'other' WHERE fileSliceId = 'u1_100';");
    // The insert reports success although it changes nothing: the row now belongs to another
    // transfer, so its owner stays 'other' and its completed flag stays 0. The result therefore
    // does not prove that the row holds this slice's state.
    EXPECT_TRUE(Insert(file, Slice(false, 100, 199, true)));
    EXPECT_EQ(Cell("transferId || isTransferCompleted", "fileSliceId = 'u1_100'"), "other0");
}

// A merged slice is never stored; a completed one becomes mergeable only
// once its row is written.
TEST_P(EachSliceStore, MergeRulesFollowTheStore)
{
    const auto file = File(false);
    auto merged = Slice(false, 0, 99, true);
    merged->IsMergeSlice(true);
    // The answer is true because there is nothing to store, so a caller that stores a list does
    // not take a merged slice for a failure.
    EXPECT_TRUE(Insert(file, merged));
    EXPECT_EQ(Cell("count(*)"), "0");
    EXPECT_FALSE(merged->IsEnableMerge());

    auto open = Slice(false, 0, 99, false);
    ASSERT_TRUE(Insert(file, open));
    EXPECT_FALSE(open->IsEnableMerge());

    // The slice is completed, so the refused row is the one thing that keeps it from becoming
    // mergeable. Marking it before the write would let it merge although the store knows nothing
    // of it.
    RefuseSliceAt(100);
    auto refused = Slice(false, 100, 199, true);
    EXPECT_FALSE(Insert(file, refused));
    EXPECT_FALSE(refused->IsEnableMerge());
    EXPECT_NE(ErrorLog().find("CHECK constraint failed"), std::string::npos);
}

// With one of three slices refused, the other two are stored, the result is
// false and only the stored ones became mergeable. A file without slices has
// its rows removed; other files keep theirs.
TEST_P(EachSliceStore, EverySliceOfAFileIsStoredEvenWhenOneFails)
{
    const SliceStoreKind& kind = GetParam();
    const auto file = File(false);
    // The slices cover 0 to 49, 100 to 149 and 200 to 249; the gaps keep them apart in the record.
    for (std::uint64_t start : {0, 100, 200}) {
        file->InsertFileSlices(Slice(false, start, start + 49, true)); // not adjacent: nothing merges
    }
    // The refused slice is the middle one, so the test sees both that the row before it is kept
    // and that the loop goes on to the row after it.
    RefuseSliceAt(100);
    EXPECT_FALSE(kind.insertAll(*manager, kind.transferId, file));
    EXPECT_EQ(Cell("group_concat(fileSliceId, ' ')"), "u1_0 u1_200");
    EXPECT_TRUE(file->GetFileSliceFromStartOffset(0)->IsEnableMerge());
    EXPECT_FALSE(file->GetFileSliceFromStartOffset(100)->IsEnableMerge());
    EXPECT_TRUE(file->GetFileSliceFromStartOffset(200)->IsEnableMerge());
    EXPECT_NE(ErrorLog().find("CHECK constraint failed"), std::string::npos);

    ASSERT_TRUE(Insert(File(false, "u2"), Slice(false, 0, 9)));
    // The fresh record has unique id u1 and no slices, so u1's two rows go while u2_0 stays.
    // Calling this on a record whose slices were not loaded yet therefore wipes its stored
    // progress.
    EXPECT_TRUE(kind.insertAll(*manager, kind.transferId, File(false)));
    EXPECT_EQ(Cell("group_concat(fileSliceId, ' ')"), "u2_0");
}

// Damaged rows (a number that is none, an IV that does not open) are logged
// and left out; the others load.
TEST_P(EachSliceStore, DamagedRowsAreLoggedAndSkipped)
{
    const SliceStoreKind& kind = GetParam();
    const auto stored = File(true);
    for (std::uint64_t start : {0, 100, 200, 300}) {
        ASSERT_TRUE(Insert(stored, Slice(true, start, start + 49)));
    }
    // Just the column changes, not the row id u1_100. The damage sits in the second and third of
    // four rows, so the load has to get past both to reach the slice at 300.
    ExecuteOnStore(Store(),
                   "UPDATE " + kind.table + " SET " + kind.damagedNumber + " WHERE fileSliceId = 'u1_100';");
    ExecuteOnStore(Store(),
                   "UPDATE " + kind.table + " SET " + kind.damagedIv + " WHERE fileSliceId = 'u1_200';");
    auto file = File(true);
    ASSERT_TRUE(kind.loadAll(*manager, kind.transferId, file));
    EXPECT_EQ(file->GetFileSliceCount(), 2);
    EXPECT_NE(file->GetFileSliceFromStartOffset(0), nullptr);
    EXPECT_NE(file->GetFileSliceFromStartOffset(300), nullptr);
    // The two remaining slices add 50 bytes each. That is their total count; the separate
    // transferred count is 25 each and would give 50.
    EXPECT_EQ(file->GetTransferBytes(), 100u);
    // Loading a single damaged slice gives null as well, rather than a slice with some of its
    // fields filled in.
    EXPECT_EQ(kind.loadAt(*manager, kind.transferId, file, 100), nullptr);
    EXPECT_EQ(kind.loadAt(*manager, kind.transferId, file, 200), nullptr);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find(kind.numberInLog), std::string::npos);
    EXPECT_NE(log.find(kind.ivInLog), std::string::npos);
}

// A file's rows go with it; a store that is not open (never opened, or
// closed) answers false or empty to everything, a merged slice included, and
// logs nothing.
TEST_P(EachSliceStore, RemovalsAndAStoreThatIsNotOpen)
{
    const SliceStoreKind& kind = GetParam();
    ASSERT_TRUE(Insert(File(false), Slice(false, 0, 9)));
    ASSERT_TRUE(Insert(File(false), Slice(false, 100, 199)));
    ASSERT_TRUE(Insert(File(false, "u2"), Slice(false, 0, 9)));
    ASSERT_TRUE(kind.removeFile(*manager, kind.transferId, File(false, "u2")));
    EXPECT_EQ(Cell("group_concat(fileSliceId)"), "u1_0,u1_100");

    // No table was ever created for this id, which is the never opened case; closing the kind's
    // own store further down is the other one.
    const std::string closed = "5f4e3d2c-1b0a-4987-a6b5-c4d3e2f1a0b9";
    const auto file = File(false);
    // The record gets a slice so that the failed insertAll is due to the store and not to an empty
    // record.
    file->InsertFileSlices(Slice(false, 0, 9));
    EXPECT_FALSE(kind.insert(*manager, closed, file, Slice(false, 0, 9)));
    EXPECT_FALSE(kind.insertAll(*manager, closed, file));
    EXPECT_FALSE(kind.loadAll(*manager, closed, file));
    EXPECT_EQ(kind.loadAt(*manager, closed, file, 0), nullptr);
    EXPECT_FALSE(kind.removeFile(*manager, closed, file));
    kind.close(*manager, kind.transferId);
    EXPECT_FALSE(kind.loadAll(*manager, kind.transferId, file));
    auto merged = Slice(false, 0, 9);
    merged->IsMergeSlice(true);
    // In an open store a merged slice is answered with true, so the check for an open store has to
    // come before the one for a merged slice.
    EXPECT_FALSE(Insert(file, merged));
    EXPECT_EQ(ErrorLog(), "");
}

// ---- The upload's own ----

class UploadSliceStoreTest : public SliceStoreTest {
protected:
    void SetUp() override
    {
        SliceStoreTest::SetUp();
        Open(kKinds[0]);
    }
};

// Every column of a stored slice and what a reload makes of it, for a plain
// and an encrypted file.
TEST_F(UploadSliceStoreTest, EveryColumnIsStoredAndReloaded)
{
    // Both rounds use the same store and the same row id, u1_100. The row is removed at the end of
    // a round, which also lets Cell read the table without a condition.
    for (const bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted file" : "plain file");
        const auto file = UploadFile(crypt);
        ASSERT_TRUE(manager->InsertUploadFileSlice(kUploadId, file, UploadSlice(crypt, 100, 199, true)));
        // The IVs are stored encrypted under the file's unique id. The expected text is made with
        // the same call, so the store has to pass the same id and the full 16 bytes.
        const std::string beginning = CTransferInfoDBManager::EncryptArray("u1", UploadIv(100).data(), 16);
        const std::string last = CTransferInfoDBManager::EncryptArray("u1", UploadIv(199).data(), 16);
        // quote() keeps NULL, empty text and a value apart. A plain file writes empty text into
        // the encryption columns, whereas the compress columns are not written at all and stay
        // NULL. For the encrypted file the offsets are 100 + 16 = 116 and 199 + 32 = 231.
        const struct {
            const char* column;
            std::string stored;
        } columns[] = {
            {"fileSliceId", "u1_100"},
            {"transferId", kUploadId},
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
        // Offsets are kept as text, so a raw query has to compare them with quoted digits and
        // cannot rely on numeric order.
        EXPECT_EQ(Cell("typeof(transferStartOffset)"), "text");

        const auto reloaded = manager->LoadUploadFileSlice(kUploadId, file, 100);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_EQ(reloaded->GetTransferStartOffset(), 100u);
        EXPECT_EQ(reloaded->GetTransferEndOffset(), 199u);
        EXPECT_EQ(reloaded->GetTotalTransferBytes(), 100);
        EXPECT_EQ(reloaded->GetTransferBytes(), 50);
        EXPECT_TRUE(reloaded->IsTransferCompleted());
        // A reloaded completed slice may merge at once, since its row is already in the store.
        EXPECT_TRUE(reloaded->IsEnableMerge());
        // The class of the reloaded slice follows the file's crypt flag; a plain file must not
        // come back with an encrypted slice.
        const auto* encrypted = dynamic_cast<const CEncryptFileSlice*>(reloaded.get());
        EXPECT_EQ(encrypted != nullptr, crypt);
        if (encrypted) {
            EXPECT_EQ(encrypted->GetEncryptStartOffset(), 116u);
            EXPECT_EQ(encrypted->GetEncryptEndOffset(), 231u);
            EXPECT_EQ(encrypted->GetBeginningEncryptIV(), UploadIv(100));
            EXPECT_EQ(encrypted->GetEncryptIV(), UploadIv(199));
        }
        // The lookup wants the exact start offset: 101 lies inside the stored slice and still
        // finds nothing.
        EXPECT_EQ(manager->LoadUploadFileSlice(kUploadId, file, 101), nullptr);
        // Without a file argument this overload removes the rows of the whole transfer.
        ASSERT_TRUE(manager->RemoveUploadFileSlice(kUploadId));
        EXPECT_EQ(Cell("count(*)"), "0");
    }
    EXPECT_EQ(ErrorLog(), "");
}

// The load attaches every stored slice of the file, page after page, and
// adds their bytes to the file.
TEST_F(UploadSliceStoreTest, LoadAttachesEverySliceAcrossPages)
{
    // One row more than a round ten thousand, so that a load which stops at the end of a full page
    // loses the last slice and fails the count.
    constexpr std::uint64_t kSlices = 10001;
    const auto stored = UploadFile(true);
    for (std::uint64_t i = 0; i < kSlices; ++i) {
        ASSERT_TRUE(manager->InsertUploadFileSlice(kUploadId, stored, UploadSlice(true, i * 10, i * 10 + 9)));
    }
    // This row also starts at 0 but belongs to u2, so it must not turn up among the slices of u1.
    ASSERT_TRUE(manager->InsertUploadFileSlice(kUploadId, UploadFile(true, "u2"), UploadSlice(true, 0, 9)));
    auto file = UploadFile(true);
    // The 7 bytes already on the record show that the load adds to the count and does not
    // overwrite it: 7 + 10001 * 10 = 100017. Loading twice into one record would by the same rule
    // count the bytes twice.
    file->SetTransferBytes(7);
    ASSERT_TRUE(manager->LoadUploadFileSlice(kUploadId, file));
    EXPECT_EQ(file->GetFileSliceCount(), static_cast<std::int32_t>(kSlices));
    EXPECT_EQ(file->GetTransferBytes(), 7 + kSlices * 10);
    // The last slice runs from 100000 to 100009, so the seed of its IV is 100009 modulo 256, which
    // is 169.
    const auto last = std::dynamic_pointer_cast<CEncryptFileSlice>(file->GetFileSliceFromStartOffset(100000));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetEncryptIV(), UploadIv(static_cast<unsigned char>(100009)));

    // A file without rows loads successfully with no slices; false is left for a store that cannot
    // be used.
    auto none = UploadFile(false, "nothing stored");
    EXPECT_TRUE(manager->LoadUploadFileSlice(kUploadId, none));
    EXPECT_EQ(none->GetFileSliceCount(), 0);
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(UploadSliceStoreTest, EveryRowOfTheTransferGoesAtOnce)
{
    // Two files have rows here, so the removal is seen to go by transfer and not by unique id.
    ASSERT_TRUE(manager->InsertUploadFileSlice(kUploadId, UploadFile(false), UploadSlice(false, 0, 9)));
    ASSERT_TRUE(manager->InsertUploadFileSlice(kUploadId, UploadFile(false, "u2"), UploadSlice(false, 0, 9)));
    ASSERT_TRUE(manager->RemoveUploadFileSlice(kUploadId));
    EXPECT_EQ(Cell("count(*)"), "0");
    EXPECT_FALSE(manager->RemoveUploadFileSlice("5f4e3d2c-1b0a-4987-a6b5-c4d3e2f1a0b9"));
}

// ---- The download's own ----

class DownloadSliceStoreTest : public SliceStoreTest {
protected:
    void SetUp() override
    {
        SliceStoreTest::SetUp();
        Open(kKinds[1]);
    }
};

// Every column of a stored slice and what a reload makes of it, for a plain
// and an encrypted file.
TEST_F(DownloadSliceStoreTest, EveryColumnIsStoredAndReloaded)
{
    for (const bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted file" : "plain file");
        const auto file = DownloadFile(crypt);
        auto slice = DownloadSlice(crypt, 0, 1023, true);
        ASSERT_TRUE(manager->InsertDownloadFileSlice(kDownloadId, file, slice));
        // Storing a completed encrypted slice does not make it mergeable, unlike a plain one. The
        // upload store does not make this difference.
        EXPECT_EQ(slice->IsEnableMerge(), !crypt);
        const std::string current = CTransferInfoDBManager::EncryptArray("u1", DownloadIv(0).data(), 16);
        // The seed is the end offset cut to one byte: 1023 modulo 256 is 255, the same value
        // DownloadSlice gets from its cast.
        const std::string next =
            CTransferInfoDBManager::EncryptArray("u1", DownloadIv(1023 % 256).data(), 16);
        // The two path columns are put together from the record's download path and its two file
        // names. A plain file leaves the decryption size and IVs as empty text, but its ready flag
        // is an integer 0.
        const struct {
            const char* column;
            std::string stored;
        } columns[] = {
            {"fileSliceId", "u1_0"},
            {"downloadFullPath", "/home/kim/It's mine/report.pdf"},
            {"tolvaneFileName", "report.pdf.tlv0"},
            {"tolvaneFilePath", "/home/kim/It's mine/report.pdf.tlv0"},
            {"transferId", kDownloadId},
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

        const auto reloaded = manager->LoadDownloadFileSlice(kDownloadId, file, 0);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<CDownloadFileSlice>(reloaded), nullptr);
        EXPECT_EQ(reloaded->GetTransferEndOffset(), 1023u);
        EXPECT_EQ(reloaded->GetTotalTransferBytes(), 1024);
        EXPECT_EQ(reloaded->GetTransferBytes(), 512);
        EXPECT_TRUE(reloaded->IsTransferCompleted());
        // The rule for encrypted slices also holds after a reload, so a resumed download cannot
        // merge such a slice just because its row says completed.
        EXPECT_EQ(reloaded->IsEnableMerge(), !crypt);
        const auto decrypt = std::dynamic_pointer_cast<CDecryptFileSlice>(reloaded);
        EXPECT_EQ(decrypt != nullptr, crypt);
        if (decrypt) {
            EXPECT_EQ(decrypt->GetDecryptWriteSize(), 256u);
            EXPECT_TRUE(decrypt->IsReadyDecrypt());
            EXPECT_EQ(decrypt->GetDecryptIV(), DownloadIv(0));
            EXPECT_EQ(decrypt->GetNextDecryptIV(), DownloadIv(1023 % 256));
        }
        // Offset 1 lies inside the stored slice 0 to 1023, and the lookup goes by start offset
        // alone.
        EXPECT_EQ(manager->LoadDownloadFileSlice(kDownloadId, file, 1), nullptr);
        ASSERT_TRUE(manager->RemoveDownloadFileSlice(kDownloadId, file));
        EXPECT_EQ(Cell("count(*)"), "0");
    }
    EXPECT_EQ(ErrorLog(), "");
}

// The paged load: the rows of the record's partial file and unique id, page
// after page, with their bytes added to the record.
TEST_F(DownloadSliceStoreTest, PagedLoadAttachesEverySlice)
{
    constexpr std::uint64_t kSlices = 10001;
    const auto stored = DownloadFile(false);
    for (std::uint64_t i = 0; i < kSlices; ++i) {
        ASSERT_TRUE(
            manager->InsertDownloadFileSlice(kDownloadId, stored, DownloadSlice(false, i * 10, i * 10 + 9)));
    }
    // This record has the same unique id but another folder, so the load has to compare the path
    // as well. Its slice starts at 900000, beyond the last stored offset of 100009, because an
    // equal offset would give an equal row id and touch one of the rows above.
    auto elsewhere = DownloadFile(false);
    elsewhere->SetDownloadPath(L"/elsewhere");
    ASSERT_TRUE(
        manager->InsertDownloadFileSlice(kDownloadId, elsewhere, DownloadSlice(false, 900000, 900009)));
    ASSERT_TRUE(
        manager->InsertDownloadFileSlice(kDownloadId, DownloadFile(false, "u2"), DownloadSlice(false, 0, 9)));

    auto file = DownloadFile(false);
    ASSERT_TRUE(manager->LoadDownloadFileSlice(kDownloadId, file));
    EXPECT_EQ(file->GetFileSliceCount(), static_cast<std::int32_t>(kSlices));
    // 10001 slices of 10 bytes make 100010; the rows stored for the other path and for u2 would
    // raise this figure.
    EXPECT_EQ(file->GetTransferBytes(), kSlices * 10);

    auto none = DownloadFile(false, "nothing stored");
    EXPECT_TRUE(manager->LoadDownloadFileSlice(kDownloadId, none));
    EXPECT_EQ(none->GetFileSliceCount(), 0);
    EXPECT_EQ(none->GetTransferBytes(), 0u);
    EXPECT_EQ(ErrorLog(), "");
}

// A download that continues an earlier transfer's file reads that
// transfer's rows: the IVs come back as stored although the current record
// has another unique id, and the earlier file is only read.
TEST_F(DownloadSliceStoreTest, EarlierTransfersSlicesComeBackWithTheirIvs)
{
    ASSERT_TRUE(manager->CreateDownloadFileSliceTable(kEarlierSliceId));
    // The earlier record shares neither unique id nor row id with the current one. The row id
    // row-9 is what the loads below are given to find its rows.
    const auto earlier = DownloadFile(true, "earlier unique id", "row-9");
    for (std::uint64_t start : {0, 100, 200}) {
        ASSERT_TRUE(manager->InsertDownloadFileSlice(kEarlierSliceId, earlier,
                                                     DownloadSlice(true, start, start + 99, true)));
    }
    // Another file in the same earlier store, starting at the same offset 0. Its row must not come
    // along when row-9 is loaded.
    ASSERT_TRUE(manager->InsertDownloadFileSlice(kEarlierSliceId, DownloadFile(true, "other", "row-3"),
                                                 DownloadSlice(true, 0, 99)));
    // The earlier store is closed before the loads, so they have to reach its file without the
    // caller opening it. The bytes are taken after the close and compared again at the end to show
    // that reading wrote nothing.
    manager->CloseDownloadFileSliceTable(kEarlierSliceId);
    const std::string before = ReadWholeFile(Store(kEarlierSliceId));

    auto current = DownloadFile(true, "current unique id", "row-1");
    // The IVs were encrypted under the earlier unique id, so the load has to open them with the id
    // stored in the row and not with that of the record it is given.
    const auto single = std::dynamic_pointer_cast<CDecryptFileSlice>(
        manager->LoadDownloadFileSlice(kEarlierSliceId, "row-9", current, 100));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetDecryptIV(), DownloadIv(100));
    EXPECT_EQ(single->GetNextDecryptIV(), DownloadIv(199));
    EXPECT_EQ(single->GetDecryptWriteSize(), 25u);
    // Loading one slice only returns it; attaching it to the record is left to the caller.
    EXPECT_EQ(current->GetFileSliceCount(), 0);
    EXPECT_EQ(manager->LoadDownloadFileSlice(kEarlierSliceId, "row-9", current, 150), nullptr);

    ASSERT_TRUE(manager->LoadDownloadFileSliceByRowId(kEarlierSliceId, "row-9", current));
    ASSERT_EQ(current->GetFileSliceCount(), 3);
    // Three slices of 100 bytes each. The earlier single load added nothing, otherwise the sum
    // would be higher.
    EXPECT_EQ(current->GetTransferBytes(), 300u);
    for (std::uint64_t start : {0, 100, 200}) {
        const auto slice =
            std::dynamic_pointer_cast<CDecryptFileSlice>(current->GetFileSliceFromStartOffset(start));
        ASSERT_NE(slice, nullptr) << start;
        EXPECT_EQ(slice->GetDecryptIV(), DownloadIv(static_cast<unsigned char>(start))) << start;
        EXPECT_EQ(slice->GetNextDecryptIV(), DownloadIv(static_cast<unsigned char>(start + 99))) << start;
        // The rows say completed, but an encrypted download slice does not become mergeable by
        // being loaded.
        EXPECT_FALSE(slice->IsEnableMerge()) << start;
    }
    EXPECT_EQ(ReadWholeFile(Store(kEarlierSliceId)), before);
    EXPECT_EQ(ErrorLog(), "");

    // No earlier file, or an id that names no single folder: false or
    // empty, and nothing is opened or made.
    const std::string missing = "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3928";
    EXPECT_FALSE(manager->LoadDownloadFileSliceByRowId(missing, "row-9", current));
    EXPECT_EQ(manager->LoadDownloadFileSlice(missing, "row-9", current, 0), nullptr);
    // Asking for an unknown transfer must not leave a folder behind, or a later check for an
    // existing store could take it for a real one.
    EXPECT_FALSE(fs::exists(AppendPathToString(StateFolder(), missing)));
    // An id becomes part of a path, so one that climbs out of the state folder or names more than
    // one level has to be refused before a file is opened. The check below for folder a covers the
    // nested case.
    for (const std::string& refused : std::vector<std::string>{"../" + kEarlierSliceId, "a/b", "..", ""}) {
        EXPECT_FALSE(manager->LoadDownloadFileSliceByRowId(refused, "row-9", current)) << refused;
        EXPECT_EQ(manager->LoadDownloadFileSlice(refused, "row-9", current, 0), nullptr) << refused;
    }
    EXPECT_FALSE(fs::exists(AppendPathToString(StateFolder(), "a")));
    // The failed loads neither removed the three slices loaded before nor added to them.
    EXPECT_EQ(current->GetFileSliceCount(), 3);
}

// A file's rows also go by its unique id alone, whatever its path; an id
// without rows is no failure.
TEST_F(DownloadSliceStoreTest, RowsGoByUniqueId)
{
    const auto file = DownloadFile(false);
    for (std::uint64_t start : {0, 100}) {
        ASSERT_TRUE(
            manager->InsertDownloadFileSlice(kDownloadId, file, DownloadSlice(false, start, start + 99)));
    }
    ASSERT_TRUE(
        manager->InsertDownloadFileSlice(kDownloadId, DownloadFile(false, "u2"), DownloadSlice(false, 0, 9)));
    // This overload is given no record, hence no path to compare, and takes both rows of u1.
    ASSERT_TRUE(manager->RemoveDownloadFileSlice(kDownloadId, std::string("u1")));
    EXPECT_EQ(Cell("group_concat(fileSliceId)"), "u2_0");
    EXPECT_TRUE(manager->RemoveDownloadFileSlice(kDownloadId, std::string("none")));
    // False means that the store is not open, while an open store with no matching row has just
    // answered true.
    EXPECT_FALSE(manager->RemoveDownloadFileSlice("3c2b1a09-8f7e-4d6c-a5b4-c3d2e1f0a9b8", std::string("u1")));
    EXPECT_EQ(ErrorLog(), "");
}

// The writer's batch: each file's row once and every slice's row, each
// store in one transaction, the completed slices mergeable only after it;
// a batch with a row that cannot be stored leaves none of its slice rows.
TEST_F(DownloadSliceStoreTest, ABatchIsStoredWholeOrNotAtAll)
{
    // The batch also writes the file rows, so the file table has to be open besides the slice
    // table that SetUp opened.
    ASSERT_TRUE(manager->CreateDownloadFileInfoTable(kDownloadId));
    const auto first = DownloadFile(false, "u1", "row-1");
    const auto second = DownloadFile(false, "u2", "row-2");
    // The first file appears twice with different slices, yet the file count below is 2: its row
    // is written once per batch and not once per slice.
    const CTransferManagerBaseThread::SliceRowBatch batch = {
        {first, DownloadSlice(false, 0, 99, true)},
        {first, DownloadSlice(false, 100, 199, true)},
        {second, DownloadSlice(false, 0, 9, false)},
    };
    ASSERT_TRUE(manager->InsertDownloadSliceBatch(kDownloadId, kDownloadId, batch));
    EXPECT_EQ(Cell("group_concat(fileSliceId)"), "u1_0,u1_100,u2_0");
    EXPECT_EQ(manager->GetDownloadFileInfoCount(kDownloadId, kDownloadId), 2);
    EXPECT_TRUE(batch[0].second->IsEnableMerge());
    EXPECT_TRUE(batch[1].second->IsEnableMerge());
    EXPECT_FALSE(batch[2].second->IsEnableMerge()) << "an unfinished slice never merges";

    // The slice that can be stored comes first, so a row has already been written when the second
    // is refused. That the row u2_10 is missing afterwards shows the rollback.
    const CTransferManagerBaseThread::SliceRowBatch refused = {
        {second, DownloadSlice(false, 10, 19, true)},
        // An encrypted file's slice without its decryption state: refused.
        {DownloadFile(true, "u3", "row-3"), std::make_shared<CDownloadFileSlice>()},
    };
    EXPECT_FALSE(manager->InsertDownloadSliceBatch(kDownloadId, kDownloadId, refused));
    EXPECT_EQ(Cell("group_concat(fileSliceId)"), "u1_0,u1_100,u2_0")
        << "the batch's first row was taken back";
    // The slice is completed and its row was written for a moment. Marking it during the loop
    // instead of after the commit would leave it mergeable without a row.
    EXPECT_FALSE(refused[0].second->IsEnableMerge());
    manager->CloseDownloadFileInfoTable(kDownloadId);
}

// The writer completes a slice without waiting for the store, so another
// thread's row of that slice may go out just before: that row still says
// open. The slice must not become mergeable on such a row: merged into its
// neighbour it is never stored again, and a resumed run fetches it again.
// The store here is the download store's own shape with a step after each
// row's last column that completes the slice, as the writer would.
struct CompletedMeanwhileCase {
    // It serves as the test name's suffix, so it has to be made of letters, digits and
    // underscores.
    const char* name;
    bool batch;
};

// GoogleTest prints parameters through this operator; without it, a failure message would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CompletedMeanwhileCase& c)
{
    return out << c.name;
}

class SliceCompletedWhileItsRowGoesOut : public DatabaseTest,
                                         public ::testing::WithParamInterface<CompletedMeanwhileCase> {};

TEST_P(SliceCompletedWhileItsRowGoesOut, BecomesMergeableOnlyOnARowThatSaysCompleted)
{
    // The test builds its own registry because it has to put a changed row shape on top of it,
    // which the manager offers no way to pass in.
    TransferStoreRegistry registry(
        "transferDownloadFileSlice", SqliteConnection::kReadWriteCreateFullMutex,
        [](SqliteConnection& db) { return CreateStoreTable(db, DownloadSliceTable()); });
    {
        // The exclusive lock covers just the opening. It ends with this block because
        // std::shared_mutex is not recursive: a store call that takes the same mutex on this
        // thread would otherwise hang.
        std::unique_lock<std::shared_mutex> lock(registry.Mutex());
        ASSERT_TRUE(registry.Open(StateFolder(), kDownloadId));
    }
    // The column function below captures this by reference, so it is declared before the store and
    // outlives it.
    std::function<void()> afterRow;
    SliceRowShape shape = DownloadSliceRowShape();
    SliceColumn& last = shape.columns.back();
    // The original function is copied into the capture before the member is replaced; calling
    // last.value from inside would call this lambda again without end.
    last.value = [value = last.value, &afterRow](const std::string& transferId, const CFileInfo& file,
                                                 const CFileSlice& slice) {
        // The column's value is taken before the hook runs, so the row keeps the state from before
        // the completion. The exchange empties the hook first, so it fires for one row and the
        // second write goes through undisturbed.
        StoredColumnValue stored = value(transferId, file, slice);
        if (afterRow)
            std::exchange(afterRow, nullptr)();
        return stored;
    };
    SliceRowStore store(registry, shape);
    // Both ways of storing go through the same steps, the batch with a single entry, because each
    // has to keep the rule on its own.
    const auto write = [&](const FilePtr& file, const SlicePtr& slice) {
        return GetParam().batch ? store.InsertMany(kDownloadId, {{file, slice}})
                                : store.Insert(kDownloadId, file, slice);
    };
    // Looks the flag up in the file itself, since the slice object in memory already says
    // completed by then.
    const auto completed = [&] {
        return QueryValue(TransferFile(kDownloadId, "transferDownloadFileSlice"),
                          "SELECT isTransferCompleted FROM " + kDownloadTable +
                              " WHERE fileSliceId = 'u1_0';");
    };

    const auto file = DownloadFile(false);
    const SlicePtr slice = std::make_shared<CDownloadFileSlice>();
    slice->SetTransferStartOffset(0);
    slice->SetTransferEndOffset(99);
    // This stands in for the writer thread: all 100 bytes of 0 to 99 arrive and the slice
    // completes while its row is being put together. Doing it in a hook makes the moment certain,
    // which a real second thread would not.
    afterRow = [&] {
        slice->IncTotalTransferBytes(100);
        slice->SetTransferCompleted(true);
    };
    ASSERT_TRUE(write(file, slice));
    // After the first write the row says 0 while the slice in memory says completed. The store
    // therefore has to decide by the flag it wrote, not by asking the slice again after the write.
    EXPECT_EQ(completed(), "0");
    EXPECT_FALSE(slice->IsEnableMerge()) << "marked mergeable on a row that says open";

    // The writer's own row of the completed slice follows and is safe.
    ASSERT_TRUE(write(file, slice));
    // The hook is spent, so this row was built from the completed slice, and now row and slice
    // agree.
    EXPECT_EQ(completed(), "1");
    EXPECT_TRUE(slice->IsEnableMerge());
    // Closing changes the registry just as opening does, so it takes the exclusive lock as well.
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    registry.Close(kDownloadId);
}

// Runs the case once through Insert and once through InsertMany.
INSTANTIATE_TEST_SUITE_P(EachWrite, SliceCompletedWhileItsRowGoesOut,
                         ::testing::Values(CompletedMeanwhileCase{"OneRow", false},
                                           CompletedMeanwhileCase{"Batch", true}),
                         [](const ::testing::TestParamInfo<CompletedMeanwhileCase>& info) {
                             return std::string(info.param.name);
                         });

// Several files' upload slice rows go in one transaction; the other files
// keep theirs, and a list naming no record removes nothing.
TEST_F(SliceStoreTest, SeveralFilesLoseTheirUploadSliceRowsTogether)
{
    Open(kKinds[0]);
    const auto first = File(false, "u1");
    const auto second = File(false, "u2");
    const auto third = File(false, "u3");
    for (const auto& file : {first, second, third}) {
        ASSERT_TRUE(Insert(file, Slice(false, 0, 99)));
        ASSERT_TRUE(Insert(file, Slice(false, 100, 199)));
    }
    // One null record refuses the whole list. All 6 rows, two for each of three files, are still
    // there, so the valid first entry was not acted on either.
    EXPECT_FALSE(manager->RemoveUploadFileSlices(kUploadId, {first, nullptr}));
    EXPECT_EQ(Cell("count(*)"), "6");
    ASSERT_TRUE(manager->RemoveUploadFileSlices(kUploadId, {first, third}));
    // The file left out of the list stands between the two that were removed, and it keeps both of
    // its slices.
    EXPECT_EQ(Cell("group_concat(DISTINCT uniqueId)"), "u2");
    EXPECT_EQ(Cell("count(*)"), "2");
    EXPECT_FALSE(manager->RemoveUploadFileSlices("5f4e3d2c-1b0a-4987-a6b5-c4d3e2f1a0b9", {second}));
}

// Whether a transfer's slice store holds rows; a store that cannot be read
// counts as holding some.
TEST_F(SliceStoreTest, AStoreSaysWhetherItHoldsUploadSliceRows)
{
    Open(kKinds[0]);
    EXPECT_FALSE(manager->HoldsUploadSliceRows(kUploadId));
    const auto file = File(false, "u1");
    ASSERT_TRUE(Insert(file, Slice(false, 0, 99)));
    EXPECT_TRUE(manager->HoldsUploadSliceRows(kUploadId));
    ASSERT_TRUE(manager->RemoveUploadFileSlice(kUploadId, file));
    EXPECT_FALSE(manager->HoldsUploadSliceRows(kUploadId));
    // This store was never opened. The other calls answer false in that case, but here the answer
    // is true, so only false can be relied on to mean that no rows are left.
    EXPECT_TRUE(manager->HoldsUploadSliceRows("5f4e3d2c-1b0a-4987-a6b5-c4d3e2f1a0b9"));
}

// Several upload slices' rows in one transaction, all or none.
TEST_F(SliceStoreTest, SeveralUploadSliceRowsAreStoredTogether)
{
    Open(kKinds[0]);
    const auto first = File(false, "u1");
    const auto second = File(false, "u2");
    // The null slice comes second, behind a valid pair. The count of 0 shows that the valid row
    // was not kept.
    EXPECT_FALSE(
        manager->InsertUploadSliceRows(kUploadId, {{first, Slice(false, 0, 99)}, {second, nullptr}}));
    EXPECT_EQ(Cell("count(*)"), "0");
    ASSERT_TRUE(manager->InsertUploadSliceRows(
        kUploadId, {{first, Slice(false, 0, 99)}, {second, Slice(false, 0, 99, true)}}));
    // Both slices start at 0, and the unique ids keep their rows apart. The digit after the colon
    // is the completed flag, which is set for the second slice alone.
    EXPECT_EQ(Cell("group_concat(fileSliceId || ':' || isTransferCompleted, ' ')"), "u1_0:0 u2_0:1");
}

// A transfer store without a checkpointer beside it has its log copied back
// (and synced under the store's lock) at SQLite's 1,000 pages, as every store
// does, so that its log never holds more than a few MiB.
TEST_F(DatabaseTest, ATransferStoreCopiesItsLogBackAtAThousandPages)
{
    TransferStoreRegistry registry(
        "transferDownloadFileSlice", SqliteConnection::kReadWriteCreateFullMutex,
        [](SqliteConnection& db) { return CreateStoreTable(db, DownloadSliceTable()); });
    // The lock is held to the end because the test works with the connection that the registry
    // owns.
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    ASSERT_TRUE(registry.Open(StateFolder(), kDownloadId));
    SqliteConnection* db = registry.Find(kDownloadId);
    ASSERT_NE(db, nullptr);
    // In SQLite this setting belongs to the connection and is not stored in the file. It has to be
    // asked on the registry's own connection; a second one opened by the test would report its own
    // value.
    SqliteStatement pages = db->Prepare("PRAGMA wal_autocheckpoint;");
    ASSERT_EQ(pages.Step(), SqliteStatement::StepResult::Row);
    EXPECT_EQ(pages.Integer(0), 1000);
    // Assigning an empty statement lets go of the prepared one before the store closes, as SQLite
    // cannot fully close a connection that still has a live statement.
    pages = SqliteStatement();
    registry.Close(kDownloadId);
}

} // namespace
} // namespace tolv::test
