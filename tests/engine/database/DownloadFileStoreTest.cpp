// The download file store: a download's file rows, written as the files
// progress, counted and paged by run, read back in place and taken over
// from an earlier transfer.
#include "tests/engine/database/DatabaseTestSupport.h"

#include <functional>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/util/TextConversion.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

// The id does three jobs in these tests: it names the transfer's folder under the state folder, it
// fills the transferId column, and it is an input to EncryptText. Expected encrypted texts
// therefore have to be built with the same id as the row they are compared with.
const std::string kId = "4b1d9e2a-6c3f-4d8e-a1b2-c3d4e5f60718";
const std::string kEarlierId = "0a9b8c7d-6e5f-4a3b-2c1d-0e9f8a7b6c5d";
const std::string kTable = "transferDownloadFileInfo_table";

// CDecryptFileInfo converts to CDownloadFileInfo, so both kinds share one pointer type here. The
// reload test uses a dynamic_cast to tell which class came back.
std::shared_ptr<CDownloadFileInfo> NewRecord(bool crypt)
{
    if (crypt) {
        return std::make_shared<CDecryptFileInfo>();
    }
    return std::make_shared<CDownloadFileInfo>();
}

// A record with every stored field set, each to a value that tells it apart.
std::shared_ptr<CDownloadFileInfo> FullRecord(bool crypt)
{
    auto file = NewRecord(crypt);
    file->SetUniqueId("unique-1");
    file->SetControlId("control-1");
    file->SetRowId("row-7");
    file->SetURL(L"https://d.example/files/7");
    file->SetFileName(L"Übersicht's.pdf");
    file->SetFilePath(L"/server/side/Übersicht's.pdf");
    file->SetFileSize(4096);
    file->SetIntegrity(L"9f86d081");
    file->SetFolder(false);
    file->SetCrypt(crypt);
    file->SetPostData(L"field", L"value");
    // This name differs from the file name on purpose. The full download path ends in the new
    // name, while the row's key uses the original one, so mixing the two up makes a check fail.
    file->SetNewFileName(L"Übersicht (2).pdf");
    file->SetFolderName(L"sub dir");
    file->SetSliceSize(1048576);
    file->SetTransferBytes(2048);
    // The host is stored unencrypted, so its apostrophe reaches the database as it is. SQL text
    // built without escaping or binding would break on it.
    file->SetServerHost(L"h'ost.example");
    file->SetServerId(L"server-3");
    file->SetServerGroupId(L"group-4");
    file->SetServerLatitude(L"59.91");
    file->SetServerLongitude(L"10.75");
    file->SetTransferStart(true);
    file->SetTransferCompleted(false);
    file->SetTransferCancel(true);
    file->SetTransferError(false);
    file->SetSendMFTStartedFile(true);
    file->SetSendMFTCompletedFile(true);
    file->SetExecute(true);
    file->SetFirstSchedule(true);
    file->SetCreatedSliceSize(524288);
    file->SetDownloadPath(L"/home/kim/Downloads");
    file->SetTolvaneFileName(L"Übersicht (2).pdf.tlv0");
    file->SetYelInfo(L"k", L"v");
    // The overload with an argument is the setter; the one without reads the flag back.
    file->IsTempFileSize(true);
    file->SetTotalTransferTime(boost::posix_time::milliseconds(2500));
    file->SetCustomValue(L"{\"tag\":\"blue\"}");
    return file;
}

// The row id, file name, download path and size are the four inputs of the row's key. The first
// two derive from rowId, so different row ids give separate rows, and equal arguments give the
// same key again.
std::shared_ptr<CDownloadFileInfo> SmallFile(const std::string& rowId, std::uint64_t size = 1)
{
    auto file = std::make_shared<CDownloadFileInfo>();
    file->SetUniqueId("unique-" + rowId);
    file->SetRowId(rowId);
    file->SetFileName(L"f-" + Utf8ToWide(rowId));
    file->SetDownloadPath(L"/down");
    file->SetFileSize(size);
    return file;
}

// The tests compare stored cells with a fresh encryption of the same value, so EncryptText must
// return the same text each time for the same id and value.
std::string Secret(const std::string& transferId, const std::wstring& value)
{
    return CTransferInfoDBManager::EncryptText(transferId, value);
}

// Builds the uuid independently of the store. For FullRecord under kId the inner text is "row-7-",
// the encrypted file name, "-", the encrypted download path and "-4096", and that whole text is
// encrypted once more. The name is the original one, not the new name, so a rename of the local
// copy leaves the key alone.
std::string ExpectedKey(const std::string& transferId, const std::string& rowId,
                        const CDownloadFileInfo& file)
{
    return CTransferInfoDBManager::EncryptText(transferId, rowId + "-" +
                                                               Secret(transferId, file.GetFileName()) + "-" +
                                                               Secret(transferId, file.GetDownloadPath()) +
                                                               "-" + std::to_string(file.GetFileSize()));
}

class DownloadFileStoreTest : public DatabaseTest {
protected:
    // The base class must run first, because it creates the manager and gives it the folder. A
    // failed ASSERT here keeps the test body from running. Just kId's table is made; a test that
    // needs another transfer's store creates it itself.
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_TRUE(manager->CreateDownloadFileInfoTable(kId));
    }
    std::string Store(const std::string& id = kId) const
    {
        return TransferFile(id, "transferDownloadFileInfo");
    }
    // Reads through a separate connection, so it sees what the manager has really written. The
    // default condition "1" matches every row, and just the first row's first column is returned.
    // A condition that matches no row is a test failure, so checks for a missing row ask for
    // count(*) instead.
    std::string Cell(const std::string& expression, const std::string& where = "1")
    {
        return QueryValue(Store(), "SELECT " + expression + " FROM " + kTable + " WHERE " + where + ";");
    }
    std::string RowCount() { return Cell("count(*)"); }
};

// Every written column, how it is stored and what a full-row load makes of
// it, for a plain and an encrypted file.
TEST_F(DownloadFileStoreTest, EveryColumnIsStoredAndReloaded)
{
    using Check = std::function<bool(const CDownloadFileInfo&)>;
    // One line of the expectation table: how the column looks in the database and what a reloaded
    // record must answer. A new stored column needs a line here to be covered by both halves of
    // the test.
    struct Column {
        const char* name;
        bool encrypted;
        std::string plain; // the stored text, or the text encrypted
        Check reloaded;    // empty: the record takes nothing from it
    };
    for (const bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted file" : "plain file");
        const auto file = FullRecord(crypt);
        const std::string path = WideToUtf8(file->GetDownloadFullPath());
        // The path is checked against a literal before it serves as an expected value below.
        // Otherwise a wrong join of download path, folder name and new name would agree with
        // itself.
        ASSERT_EQ(path, "/home/kim/Downloads/sub dir/Übersicht (2).pdf");
        const std::vector<Column> columns = {
            {"downloadFullPath", true, path, {}},
            {"uniqueId", false, "unique-1", [](auto& f) { return f.GetUniqueId() == "unique-1"; }},
            {"transferId", false, kId, {}},
            {"controlId", false, "control-1", [](auto& f) { return f.GetControlId() == "control-1"; }},
            {"rowId", false, "row-7", [](auto& f) { return f.GetRowId() == "row-7"; }},
            {"url", true, "https://d.example/files/7",
             [](auto& f) { return f.GetURL(0) == L"https://d.example/files/7"; }},
            {"fileName", true, "Übersicht's.pdf",
             [](auto& f) { return f.GetFileName() == L"Übersicht's.pdf"; }},
            {"filePath", true, "/server/side/Übersicht's.pdf",
             [](auto& f) { return f.GetFilePath() == L"/server/side/Übersicht's.pdf"; }},
            {"fileSize", false, "4096", [](auto& f) { return f.GetFileSize() == 4096u; }},
            {"integrity", false, "9f86d081", [](auto& f) { return f.GetIntegrity() == L"9f86d081"; }},
            {"isFolder", false, "0", [](auto& f) { return !f.IsFolder(); }},
            {"isCrypt", false, crypt ? "1" : "0", [crypt](auto& f) { return f.IsCrypt() == crypt; }},
            {"postData", true, "{\"field\":\"value\"}",
             [](auto& f) { return f.GetPostData().at(L"field") == L"value"; }},
            {"newFileName", true, "Übersicht (2).pdf",
             [](auto& f) { return f.GetNewFileName() == L"Übersicht (2).pdf"; }},
            {"folderName", true, "sub dir", [](auto& f) { return f.GetFolderName() == L"sub dir"; }},
            {"sliceSize", false, "1048576", [](auto& f) { return f.GetSliceSize() == 1048576; }},
            {"transferBytes", false, "2048", [](auto& f) { return f.GetTransferBytes() == 2048u; }},
            {"serverHost", false, "h'ost.example",
             [](auto& f) { return f.GetServerHost() == L"h'ost.example"; }},
            {"serverId", false, "server-3", [](auto& f) { return f.GetServerId() == L"server-3"; }},
            {"serverGroupId", false, "group-4", [](auto& f) { return f.GetServerGroupId() == L"group-4"; }},
            {"serverLatitude", false, "59.91", [](auto& f) { return f.GetServerLatitude() == L"59.91"; }},
            {"serverLongitude", false, "10.75", [](auto& f) { return f.GetServerLongitude() == L"10.75"; }},
            {"isTransferStart", false, "1", [](auto& f) { return f.IsTransferStart(); }},
            {"isTransferCompleted", false, "0", [](auto& f) { return !f.IsTransferCompleted(); }},
            {"isTransferCancel", false, "1", [](auto& f) { return f.IsTransferCancel(); }},
            {"isTransferError", false, "0", [](auto& f) { return !f.IsTransferError(); }},
            {"isSendMFTStartedFile", false, "1", [](auto& f) { return f.IsSendMFTStartedFile(); }},
            {"isSendMFTCompletedFile", false, "1", [](auto& f) { return f.IsSendMFTCompletedFile(); }},
            {"execute", false, "1", {}},
            {"firstSchedule", false, "1", [](auto& f) { return f.GetFirstSchedule(); }},
            {"createdSliceSize", false, "524288", [](auto& f) { return f.GetCreatedSliceSize() == 524288u; }},
            {"downloadPath", true, "/home/kim/Downloads",
             [](auto& f) { return f.GetDownloadPath() == L"/home/kim/Downloads"; }},
            {"tolvaneFileName", true, "Übersicht (2).pdf.tlv0",
             [](auto& f) { return f.GetTolvaneFileName() == L"Übersicht (2).pdf.tlv0"; }},
            {"tolvaneFilePath", true, "/home/kim/Downloads/sub dir/Übersicht (2).pdf.tlv0", {}},
            {"yelInfo", true, "{\"k\":\"v\"}", [](auto& f) { return f.GetYelInfo().at(L"k") == L"v"; }},
            {"isTempSize", false, "1", [](auto& f) { return f.IsTempFileSize(); }},
            {"totalTransferTime", false, "2500",
             [](auto& f) { return f.GetTotalTransferTime() == boost::posix_time::milliseconds(2500); }},
            {"fileTransferTime", false, "0",
             [](auto& f) { return f.GetFileTransferTime() == boost::posix_time::milliseconds(0); }},
            {"customValue", true, "{\"tag\":\"blue\"}",
             [](auto& f) { return f.GetCustomValue(L"tag") == L"blue"; }},
            {"insertId", false, "run", {}},
        };
        ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run", file));
        const std::string where = "rowId = 'row-7'";
        // The key is not in the list above because it is computed from several fields rather than
        // copied from one.
        EXPECT_EQ(Cell("uuid", where), ExpectedKey(kId, "row-7", *file));
        int encrypted = 0;
        for (const Column& column : columns) {
            const std::string stored = Cell(column.name, where);
            if (column.encrypted) {
                ++encrypted;
                // Equality shows that the right text was encrypted with the right transfer id. The
                // two checks after it show that the readable text does not appear in the cell.
                EXPECT_EQ(stored, CTransferInfoDBManager::EncryptText(kId, column.plain)) << column.name;
                EXPECT_EQ(stored.find(column.plain), std::string::npos) << column.name;
                // This is the ASCII tail of "Übersicht", so it would be found even if the first
                // letter had been stored in another encoding.
                EXPECT_EQ(stored.find("bersicht"), std::string::npos) << column.name;
            } else {
                EXPECT_EQ(stored, column.plain) << column.name;
            }
        }
        // Counts the encrypted entries of the list: full path, url, file name, file path, post
        // data, new name, folder name, download path, temporary name and path, yelInfo and custom
        // value. Switching one of them to plain in the list therefore fails until this number is
        // changed as well.
        EXPECT_EQ(encrypted, 12);
        // Cell returns text whatever the storage class, so "4096" looks the same as text or as a
        // number. Asking for typeof pins the difference: the three sizes are text, the flag and
        // the duration are integers.
        EXPECT_EQ(Cell("typeof(fileSize) || typeof(sliceSize) || typeof(createdSliceSize)", where),
                  "texttexttext");
        EXPECT_EQ(Cell("typeof(isCrypt) || typeof(totalTransferTime)", where), "integerinteger");
        // quote() turns NULL into the word NULL. Joining the bare columns with || would give one
        // NULL for the whole expression, even if just one of them were NULL.
        EXPECT_EQ(Cell("quote(isCompress) || quote(isFirstTransferCompleted)", where), "NULLNULL");

        // With three arguments the load returns a single record of the run, here the one at
        // position 0. The overload with four arguments, used further down, returns a list.
        const auto reloaded = manager->LoadDownloadFileInfo(kId, "run", 0);
        ASSERT_NE(reloaded, nullptr);
        const auto* record = dynamic_cast<const CDownloadFileInfo*>(reloaded.get());
        ASSERT_NE(record, nullptr);
        // The stored isCrypt decides the class of the new record: 1 gives a CDecryptFileInfo, 0 a
        // plain CDownloadFileInfo.
        EXPECT_EQ(dynamic_cast<const CDecryptFileInfo*>(record) != nullptr, crypt);
        for (const Column& column : columns) {
            if (column.reloaded) {
                EXPECT_TRUE(column.reloaded(*record)) << column.name;
            }
        }
        // Never stored: the new record keeps its defaults.
        EXPECT_TRUE(record->IsFirstTransferCompleted());
        // The row does hold 1 for execute, as the list above checks, but the load does not hand it
        // to the record, so the new record still answers false.
        EXPECT_FALSE(record->IsExecute());
        // Both passes produce the same row id, name, path and size, hence the same key. Without
        // the delete, the second pass would update the first pass's row instead of inserting a new
        // one.
        ExecuteOnStore(Store(), "DELETE FROM " + kTable + ";");
    }
}

// A second store rewrites the row in place and keeps what it does not
// write; the first-transfer-completed mark is written only on its own.
TEST_F(DownloadFileStoreTest, StoringAgainOverwritesInPlaceAndKeepsUnwrittenColumns)
{
    auto file = FullRecord(false);
    // The file goes in between two others, so its row has neighbours on both sides and a change of
    // position would show.
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run-1", SmallFile("before")));
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run-1", file));
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run-1", SmallFile("after")));
    const std::string where = "rowId = 'row-7'";
    // Remembers SQLite's own row number to tell an update from a replacement. REPLACE deletes the
    // old row and inserts a new one: row 2 of 3 would come back as row 4 and lose the columns that
    // the statement does not name.
    const std::string rowid = Cell("_rowid_", where);
    ASSERT_TRUE(manager->InsertDownloadFirstTransferCompleted(kId, file, true));
    // InsertDownloadFileInfo does not write isCompress, so the test sets it with SQL of its own.
    // The value has to survive the next store.
    ExecuteOnStore(Store(), "UPDATE " + kTable + " SET isCompress = 1 WHERE " + where + ";");
    EXPECT_EQ(Cell("isFirstTransferCompleted", where), "1");

    // Neither the transferred bytes nor the completed flag is part of the key, so the store below
    // meets the existing row.
    file->SetTransferBytes(4096);
    file->SetTransferCompleted(true);
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run-2", file));
    EXPECT_EQ(RowCount(), "3");
    EXPECT_EQ(Cell("_rowid_", where), rowid);
    // The three cells read as one text: "4096", "1" and "run-2" make "40961run-2". The row now
    // belongs to the second run, which is why the first run's count falls from 3 to 2 below.
    EXPECT_EQ(Cell("transferBytes || isTransferCompleted || insertId", where), "40961run-2");
    EXPECT_EQ(Cell("isCompress || isFirstTransferCompleted", where), "11");
    EXPECT_EQ(manager->GetDownloadFileInfoCount(kId, "run-1"), 2);
    EXPECT_EQ(manager->GetDownloadFileInfoCount(kId, "run-2"), 1);

    ASSERT_TRUE(manager->InsertDownloadFirstTransferCompleted(kId, file, false));
    EXPECT_EQ(Cell("isFirstTransferCompleted", where), "0");
    // No row under that key: nothing changes, and that is no failure.
    EXPECT_TRUE(manager->InsertDownloadFirstTransferCompleted(kId, SmallFile("none"), true));
    // Still one marked row: the call for the unknown file neither created a row nor marked one of
    // the others.
    EXPECT_EQ(Cell("count(*)", "isFirstTransferCompleted IS NOT NULL"), "1");

    // An updated row keeps its place in the run's order.
    const auto rows = manager->LoadDownloadFileInfo(kId, "run-1", 0, 0);
    // Both trailing arguments of the load are 0 and two rows come back, so a zero there does not
    // ask for an empty page.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->GetRowId(), "before");
    EXPECT_EQ(rows[1]->GetRowId(), "after");

    // Another file's record under the same key takes the row over, its
    // unique id with it.
    auto other = FullRecord(false);
    // FullRecord repeats the same four key fields, so just the unique id tells this record from
    // the stored one. Its 2048 transferred bytes replace the 4096 written earlier, which gives
    // "another-file2048" below.
    other->SetUniqueId("another-file");
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run-2", other));
    EXPECT_EQ(RowCount(), "3");
    EXPECT_EQ(Cell("_rowid_", where), rowid);
    EXPECT_EQ(Cell("uniqueId || transferBytes", where), "another-file2048");
}

// A file whose key changes keeps one row: the row under the older key goes
// with the store of the new one.
TEST_F(DownloadFileStoreTest, ChangedKeyReplacesTheFilesOlderRow)
{
    auto file = FullRecord(false);
    // The key ends in the file size, so a row stored before the size is known gets a different key
    // from the one stored afterwards.
    file->SetFileSize(0); // provisional
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run", file));
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run", SmallFile("other")));
    // A row of the same unique id written by another transfer stays.
    ExecuteOnStore(Store(), "INSERT INTO " + kTable +
                                " (uuid, uniqueId, transferId, insertId) "
                                "VALUES ('foreign', 'unique-1', 'another transfer', 'run');");
    // Each entry alters one of the four key inputs. The changes add up on the same record: after
    // the last one it is row-8, renamed.pdf, /elsewhere and 4096, the values the resume below has
    // to use.
    const struct {
        const char* what;
        std::function<void(CDownloadFileInfo&)> change;
    } changes[] = {
        {"final size", [](CDownloadFileInfo& f) { f.SetFileSize(4096); }},
        {"new name", [](CDownloadFileInfo& f) { f.SetFileName(L"renamed.pdf"); }},
        {"new download path", [](CDownloadFileInfo& f) { f.SetDownloadPath(L"/elsewhere"); }},
        {"new row id", [](CDownloadFileInfo& f) { f.SetRowId("row-8"); }},
    };
    for (const auto& c : changes) {
        c.change(*file);
        ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run", file)) << c.what;
        // Looks the file up by unique id and transfer id, since its key has just changed. A result
        // of 2 would mean that the row under the former key had stayed behind.
        EXPECT_EQ(Cell("count(*)", "uniqueId = 'unique-1' AND transferId = '" + kId + "'"), "1") << c.what;
        EXPECT_EQ(Cell("uuid", "uniqueId = 'unique-1' AND transferId = '" + kId + "'"),
                  ExpectedKey(kId, file->GetRowId(), *file))
            << c.what;
        // The three rows are this file, "other" and the foreign one. The foreign row counts
        // although its transferId differs, because the count goes by run. A leftover row would
        // make it 4.
        EXPECT_EQ(manager->GetDownloadFileInfoCount(kId, "run"), 3) << c.what;
    }
    EXPECT_EQ(Cell("count(*)", "rowId = 'other'"), "1");
    EXPECT_EQ(Cell("count(*)", "uuid = 'foreign'"), "1");

    // The resume finds the file under its final key.
    auto restored = std::make_shared<CDownloadFileInfo>();
    // Sets just the four fields that form the key. The unique id is left out, so finding
    // "unique-1" afterwards shows that it came from the row.
    restored->SetRowId("row-8");
    restored->SetFileName(L"renamed.pdf");
    restored->SetDownloadPath(L"/elsewhere");
    restored->SetFileSize(4096);
    ASSERT_TRUE(manager->LoadDownloadFileInfoByTransferId(kId, restored));
    EXPECT_EQ(restored->GetUniqueId(), "unique-1");
}

// The in-place load takes back exactly its twelve columns; the record keeps
// its class and every other field.
TEST_F(DownloadFileStoreTest, LoadByTransferIdFillsTheRecordInPlace)
{
    auto stored = FullRecord(false);
    stored->SetTransferCompleted(true);
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kId, "run", stored));

    // The stored row is a plain file and this record is a CDecryptFileInfo. Because the load fills
    // the given object, its class stays, unlike in the run load, which picks the class from the
    // row.
    auto restored = std::make_shared<CDecryptFileInfo>();
    restored->SetRowId("row-7");
    restored->SetFileName(L"Übersicht's.pdf");
    restored->SetDownloadPath(L"/home/kim/Downloads");
    restored->SetFileSize(4096);
    // The row holds 2048 bytes and another host. These two values differ from it, so a load that
    // took more than its columns would be noticed.
    restored->SetTransferBytes(1);
    restored->SetServerHost(L"kept");
    // A new record starts with true here, so false shows that a NULL cell leaves the field alone
    // rather than resetting it to the default.
    restored->IsFirstTransferCompleted(false);
    ASSERT_TRUE(manager->LoadDownloadFileInfoByTransferId(kId, restored));
    EXPECT_EQ(restored->GetUniqueId(), "unique-1");
    EXPECT_EQ(restored->GetNewFileName(), L"Übersicht (2).pdf");
    EXPECT_EQ(restored->GetFolderName(), L"sub dir");
    EXPECT_EQ(restored->GetSliceSize(), 1048576);
    EXPECT_EQ(restored->GetCreatedSliceSize(), 524288u);
    EXPECT_EQ(restored->GetTolvaneFileName(), L"Übersicht (2).pdf.tlv0");
    EXPECT_TRUE(restored->IsTransferCompleted());
    EXPECT_TRUE(restored->GetFirstSchedule());
    EXPECT_TRUE(restored->IsSendMFTStartedFile());
    EXPECT_TRUE(restored->IsSendMFTCompletedFile());
    EXPECT_FALSE(restored->IsFirstTransferCompleted()); // NULL in the row: left as it was
    EXPECT_EQ(restored->GetTransferBytes(), 1u);
    EXPECT_EQ(restored->GetServerHost(), L"kept");

    // The restored record has the stored one's four key fields, so the mark lands in the same row.
    // The column is no longer NULL, and the next load takes it over.
    ASSERT_TRUE(manager->InsertDownloadFirstTransferCompleted(kId, restored, true));
    ASSERT_TRUE(manager->LoadDownloadFileInfoByTransferId(kId, restored));
    EXPECT_TRUE(restored->IsFirstTransferCompleted());

    // A miss returns false and must leave the record as it was, so that the caller can go on with
    // its own values.
    auto unknown = SmallFile("unknown");
    unknown->SetNewFileName(L"stays");
    EXPECT_FALSE(manager->LoadDownloadFileInfoByTransferId(kId, unknown));
    EXPECT_EQ(unknown->GetNewFileName(), L"stays");
    EXPECT_EQ(unknown->GetUniqueId(), "unique-unknown");
    EXPECT_EQ(ErrorLog(), "");
}

// Taking over a file from an earlier transfer: its own read-only
// connection, five fields, and nothing made when that transfer left no file.
TEST_F(DownloadFileStoreTest, EarlierTransfersStateIsTakenOver)
{
    ASSERT_TRUE(manager->CreateDownloadFileInfoTable(kEarlierId));
    ASSERT_TRUE(manager->InsertDownloadFileInfo(kEarlierId, "earlier run", FullRecord(true)));
    // Closing first means that the takeover cannot lean on a connection the manager still holds.
    // The copy of the file's bytes is also taken after the close, so nothing written while closing
    // can look like a change made by the load.
    manager->CloseDownloadFileInfoTable(kEarlierId);
    const std::string before = ReadWholeFile(Store(kEarlierId));

    // The unique id and row id are new, but name, download path and size equal the earlier file's.
    // The key is formed from those three, the earlier row id passed as an argument, and the
    // earlier transfer's id.
    auto current = std::make_shared<CDownloadFileInfo>();
    current->SetUniqueId("new unique id");
    current->SetRowId("new row id");
    current->SetFileName(L"Übersicht's.pdf");
    current->SetDownloadPath(L"/home/kim/Downloads");
    current->SetFileSize(4096);
    current->SetTransferBytes(5);
    ASSERT_TRUE(manager->LoadDownloadFileInfoByRowId(kEarlierId, "row-7", current));
    EXPECT_EQ(current->GetNewFileName(), L"Übersicht (2).pdf");
    EXPECT_EQ(current->GetFolderName(), L"sub dir");
    EXPECT_EQ(current->GetSliceSize(), 1048576);
    EXPECT_EQ(current->GetCreatedSliceSize(), 524288u);
    EXPECT_EQ(current->GetTolvaneFileName(), L"Übersicht (2).pdf.tlv0");
    // The row's own ids belong to the earlier transfer. Taking them over would tie the current
    // file to the wrong transfer, so both must stay as set above.
    EXPECT_EQ(current->GetUniqueId(), "new unique id");
    EXPECT_EQ(current->GetRowId(), "new row id");
    EXPECT_EQ(current->GetTransferBytes(), 5u);
    // The earlier row has isCrypt 1, yet the flag is not among the five fields taken over.
    EXPECT_FALSE(current->IsCrypt());

    // Another size or row id is another file; the earlier file stays as it was.
    current->SetFileSize(1);
    EXPECT_FALSE(manager->LoadDownloadFileInfoByRowId(kEarlierId, "row-7", current));
    EXPECT_FALSE(manager->LoadDownloadFileInfoByRowId(kEarlierId, "row-8", current));
    EXPECT_EQ(ReadWholeFile(Store(kEarlierId)), before);
    EXPECT_EQ(ErrorLog(), "");

    // No earlier file, or an id that names no single folder: nothing is
    // opened or made.
    const std::string missing = "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b";
    EXPECT_FALSE(manager->LoadDownloadFileInfoByRowId(missing, "row-7", current));
    EXPECT_FALSE(fs::exists(AppendPathToString(StateFolder(), missing)));
    // Each of these would lead somewhere other than a single folder directly below the state
    // folder. "a/b" would create a folder "a" on the way if it were opened, which is what the
    // check after the loop looks for.
    for (const std::string& refused : std::vector<std::string>{"../" + kEarlierId, "a/b", "..", ""}) {
        EXPECT_FALSE(manager->LoadDownloadFileInfoByRowId(refused, "row-7", current)) << refused;
    }
    EXPECT_FALSE(fs::exists(AppendPathToString(StateFolder(), "a")));
    EXPECT_NE(ErrorLog().find("no plain folder name"), std::string::npos);
}

// The failure values of a store that is not open are FileRowStoresTest's;
// closing one is the download store's own.
TEST_F(DownloadFileStoreTest, ClosedStoreRefusesWrites)
{
    manager->CloseDownloadFileInfoTable(kId);
    EXPECT_FALSE(manager->InsertDownloadFileInfo(kId, "run", SmallFile("x")));
    EXPECT_EQ(ErrorLog(), "");
}

// A failing statement is logged with its text and the database's message.
TEST_F(DownloadFileStoreTest, FailedStatementsAreLogged)
{
    // The table is dropped through a second connection while the manager still has the store open,
    // so its next statements fail inside the database rather than at the check for an open store.
    ExecuteOnStore(Store(), "DROP TABLE " + kTable + ";");
    EXPECT_FALSE(manager->InsertDownloadFileInfo(kId, "run", SmallFile("x")));
    EXPECT_FALSE(manager->LoadDownloadFileInfoByTransferId(kId, SmallFile("x")));
    // The list load and the count answer a failure just as they answer a run without rows. A
    // caller cannot tell the two apart from the result; the log is where the failure shows.
    EXPECT_TRUE(manager->LoadDownloadFileInfo(kId, "run", 0, 10).empty());
    EXPECT_EQ(manager->GetDownloadFileInfoCount(kId, "run"), 0);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("no such table"), std::string::npos);
    // Of the four calls just the insert writes, so this text comes from its removal of the file's
    // row under an older key.
    EXPECT_NE(log.find("DELETE FROM " + kTable + " WHERE transferId"), std::string::npos);
    EXPECT_NE(log.find("SELECT uniqueId, isFolder"), std::string::npos);
}

} // namespace
} // namespace tolv::test
