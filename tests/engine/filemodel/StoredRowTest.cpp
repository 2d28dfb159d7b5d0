#include <gtest/gtest.h>

#include <sqlite3.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/constants/FileRecordNames.h"
#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/NasDownloadFileInfo.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/records/StoredValueError.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoStorage.h"
#include "tests/support/TempDir.h"

namespace {

using boost::posix_time::milliseconds;

// A real database file: a table is written with bound values and every row
// read back with all columns as text, as the transfer-state store does.
class StoredRows {
public:
    explicit StoredRows(const std::string& path)
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        m_db.reset(db);
    }

    void Write(const std::string& table, const StoredRow& row)
    {
        std::string columns;
        std::string marks;
        for (const StoredCell& cell : row) {
            columns += (columns.empty() ? "\"" : ",\"") + cell.name + "\"";
            marks += marks.empty() ? "?" : ",?";
        }
        Exec("CREATE TABLE IF NOT EXISTS " + table + " (" + columns + ")");
        sqlite3_stmt* raw = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db.get(), ("INSERT INTO " + table + " VALUES (" + marks + ")").c_str(),
                                     -1, &raw, nullptr),
                  SQLITE_OK);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            if (row[i].value) {
                sqlite3_bind_blob(raw, index, row[i].value->data(), static_cast<int>(row[i].value->size()),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(raw, index);
            }
        }
        ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE);
    }

    std::vector<StoredRow> Read(const std::string& table)
    {
        std::vector<StoredRow> rows;
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db.get(), ("SELECT * FROM " + table + " ORDER BY rowid").c_str(), -1,
                                     &raw, nullptr),
                  SQLITE_OK);
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
        while (sqlite3_step(raw) == SQLITE_ROW) {
            StoredRow row;
            for (int i = 0; i < sqlite3_column_count(raw); ++i) {
                StoredCell cell{sqlite3_column_name(raw, i), std::nullopt};
                if (sqlite3_column_type(raw, i) != SQLITE_NULL) {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, i));
                    cell.value = std::string(bytes, bytes + sqlite3_column_bytes(raw, i));
                }
                row.push_back(std::move(cell));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    void Exec(const std::string& sql)
    {
        ASSERT_EQ(sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> m_db{nullptr, sqlite3_close};
};

std::string Text(const AesIv& iv)
{
    return std::string(iv.begin(), iv.end());
}

std::string IVText(unsigned char fill)
{
    return std::string(16, static_cast<char>(fill));
}

TEST(StoredRow, DownloadFileRowRebuildsTheRecordByColumnName)
{
    tolv::test::TempDir dir;
    StoredRows store(dir.file("files.db"));
    // Column order differs from the record's; unknown and NULL cells are passed over.
    store.Write("download_file_table",
                {{"insertId", std::string("7")},
                 {TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, std::string("-5")},
                 {FILEINFO_FILESIZE_COLUMN_NAME, std::string("-1")},
                 {FILEINFO_UNIQUE_ID_COLUMN_NAME, std::string("ab-cd-ef")},
                 {FILEINFO_FILENAME_COLUMN_NAME, std::string("Bericht \xC3\xBC\xFF.pdf")},
                 {TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME, std::string("1500")},
                 {TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, std::string("4096")},
                 {TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, std::string("2")},
                 {TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, std::string("0")},
                 {TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME, std::string("1")},
                 {"errorMessage", std::string("lost")},
                 {DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, std::string("Bericht.pdf.tlv0")},
                 {DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME, std::string("-1")},
                 {DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME, std::string("/ignored")},
                 {DOWNLOADFILEINFO_NASDOWNLOADFILEPATH_COLUMN_NAME, std::string("/nas/share/Bericht.pdf")},
                 {FILEINFO_ROW_ID_COLUMN_NAME, std::nullopt}});
    const auto rows = store.Read("download_file_table");
    ASSERT_EQ(rows.size(), 1u);

    CNasDownloadFileInfo file;
    file.SetRowId("kept");
    ASSERT_TRUE(LoadFileInfoFromRow(file, rows[0]));
    EXPECT_EQ(file.GetSliceSize(), -5);
    EXPECT_EQ(file.GetFileSize(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(file.GetUniqueId(), "ab-cd-ef");
    EXPECT_EQ(file.GetUniqueFileName(), "abcdef.tlv0");
    EXPECT_EQ(file.GetFileName(), L"Bericht \u00FC.pdf"); // the invalid byte is dropped
    EXPECT_EQ(file.GetTotalTransferTime(), milliseconds(1500));
    EXPECT_EQ(file.GetTransferBytes(), 4096u);
    EXPECT_TRUE(file.IsTransferCompleted());
    EXPECT_FALSE(file.IsFirstTransferCompleted());
    EXPECT_FALSE(file.IsTransferPass());
    EXPECT_EQ(file.GetErrorMessage(), L"");
    EXPECT_EQ(file.GetTolvaneFileName(), L"Bericht.pdf.tlv0");
    EXPECT_TRUE(file.IsTempFileSize());
    EXPECT_EQ(file.GetDownloadPath(), L"");
    EXPECT_EQ(file.GetNasDownloadFilePath(), L"/nas/share/Bericht.pdf");
    EXPECT_EQ(file.GetRowId(), "kept");

    // A plain download record ignores the NAS column.
    CDownloadFileInfo plain;
    ASSERT_TRUE(LoadFileInfoFromRow(plain, rows[0]));
    EXPECT_EQ(plain.GetTolvaneFileName(), L"Bericht.pdf.tlv0");
}

TEST(StoredRow, RequestAndFileRowsShareOneRowTypeAndStore)
{
    tolv::test::TempDir dir;
    StoredRows store(dir.file("transfer.db"));
    CTransferInfo request;
    request.SetTransferId("req-1");
    request.SetRootPath(L"/srv/in");
    request.IsMergeTransfer(true);
    store.Write("base_table", MakeStoredBaseRow(request));
    store.Write("added_table", MakeStoredAddedRow(request));
    store.Write("upload_file_table", {{FILEINFO_FILEPATH_COLUMN_NAME, std::string("/srv/in/a.txt")}});

    const StoredRow added = store.Read("added_table").at(0);
    const auto restored =
        std::dynamic_pointer_cast<CTransferInfo>(RestoreTransferInfo(store.Read("base_table").at(0), &added));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetTransferId(), "req-1");
    EXPECT_EQ(restored->GetRootPath(), L"/srv/in");
    EXPECT_TRUE(restored->IsMergeTransfer());

    CUploadFileInfo file;
    ASSERT_TRUE(LoadFileInfoFromRow(file, store.Read("upload_file_table").at(0)));
    EXPECT_EQ(file.GetFilePath(), L"/srv/in/a.txt");
}

TEST(StoredRow, SameUploadRowFillsPlainAndEncryptedRecords)
{
    const StoredRow row = {{FILEINFO_FILEPATH_COLUMN_NAME, std::string("/home/u/a.txt")},
                           {UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, std::string("up-1")},
                           {UPLOADFILEINFO_DROPID_COLUMN_NAME, std::string("drop")},
                           {FILEINFO_IS_FOLDER_COLUMN_NAME, std::string("0")}};
    CUploadFileInfo plain;
    CEncryptFileInfo encrypted;
    ASSERT_TRUE(LoadFileInfoFromRow(plain, row));
    ASSERT_TRUE(LoadFileInfoFromRow(encrypted, row));
    for (const CUploadFileInfo* file :
         {static_cast<const CUploadFileInfo*>(&plain), static_cast<const CUploadFileInfo*>(&encrypted)}) {
        EXPECT_EQ(file->GetFilePath(), L"/home/u/a.txt");
        EXPECT_EQ(file->GetUploadId(), L"up-1");
        EXPECT_EQ(file->GetDropId(), "drop");
    }
    EXPECT_EQ(encrypted.GetEncryptFileSize(), 0u);
    ASSERT_TRUE(
        LoadFileInfoFromRow(encrypted, {{ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME, std::string("272")}}));
    EXPECT_EQ(encrypted.GetEncryptFileSize(), 272u);
}

TEST(StoredRow, JsonColumnsReplaceTheRecordsValues)
{
    CUploadFileInfo file;
    file.SetPostData(L"old", L"1");
    file.SetYelInfo(L"old", L"1");
    ASSERT_TRUE(LoadFileInfoFromRow(
        file, {{FILEINFO_POSTDATA_COLUMN_NAME, std::string("{}")},
               {FILEINFO_YELINFO_COLUMN_NAME, std::string("{\"a\":\"b\"}")},
               {FILEINFO_URL_COLUMN_NAME, std::string("[\"https://b\",\"https://a\"]")},
               {TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, std::string("{\"k\":\"v\"}")}}));
    EXPECT_EQ(file.GetPostDataSize(), 0);
    EXPECT_EQ(file.GetYelInfoToString(), "{\"a\":\"b\"}");
    EXPECT_EQ(file.GetURL(0), L"https://a");
    EXPECT_EQ(file.GetCustomValue(L"k"), L"v");
}

TEST(StoredRow, ConversionErrorsOfNumbersAndFlags)
{
    struct Case {
        const char* column;
        const char* text;
        bool converts;
    };
    const Case cases[] = {
        {FILEINFO_IS_FOLDER_COLUMN_NAME, "1", true},
        {FILEINFO_IS_FOLDER_COLUMN_NAME, "-1", true},
        {FILEINFO_IS_FOLDER_COLUMN_NAME, "", false},
        {FILEINFO_IS_FOLDER_COLUMN_NAME, "true", false},
        {FILEINFO_IS_FOLDER_COLUMN_NAME, " 1", false},
        {FILEINFO_FILESIZE_COLUMN_NAME, "18446744073709551615", true},
        {FILEINFO_FILESIZE_COLUMN_NAME, "18446744073709551616", false},
        {TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, "9223372036854775807", true},
        {TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, "9223372036854775808", false},
        {TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME, "12ms", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.text);
        CUploadFileInfo file;
        file.SetFileSize(7);
        file.SetSliceSize(7);
        if (c.converts) {
            EXPECT_NO_THROW(file.SetValue(c.column, c.text));
        } else {
            EXPECT_THROW(file.SetValue(c.column, c.text), CStoredValueConversionError);
            EXPECT_EQ(file.GetFileSize(), 7u); // the failing field keeps its value
            EXPECT_EQ(file.GetSliceSize(), 7);
        }
    }
}

TEST(StoredRow, DamagedRowIsSkippedAndTheOthersLoad)
{
    tolv::test::TempDir dir;
    StoredRows store(dir.file("files.db"));
    const char* damaged[] = {"12x", "", "99999999999999999999"};
    store.Write("upload_file_table", {{FILEINFO_UNIQUE_ID_COLUMN_NAME, std::string("first")},
                                      {FILEINFO_FILESIZE_COLUMN_NAME, std::string("10")}});
    for (const char* size : damaged) {
        store.Write("upload_file_table", {{FILEINFO_UNIQUE_ID_COLUMN_NAME, std::string("damaged")},
                                          {FILEINFO_FILESIZE_COLUMN_NAME, std::string(size)}});
    }
    store.Write("upload_file_table", {{FILEINFO_UNIQUE_ID_COLUMN_NAME, std::string("last")},
                                      {FILEINFO_FILESIZE_COLUMN_NAME, std::string("30")}});

    std::vector<std::shared_ptr<CUploadFileInfo>> loaded;
    for (const StoredRow& row : store.Read("upload_file_table")) {
        auto file = std::make_shared<CUploadFileInfo>();
        if (LoadFileInfoFromRow(*file, row)) {
            loaded.push_back(file);
        }
    }
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->GetUniqueId(), "first");
    EXPECT_EQ(loaded[1]->GetUniqueId(), "last");
    EXPECT_EQ(loaded[1]->GetFileSize(), 30u);

    CFileSlice slice;
    EXPECT_FALSE(
        LoadFileSliceFromRow(slice, {{FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, std::string("-")}}));
}

TEST(StoredRow, SliceRowsWithRawIVs)
{
    tolv::test::TempDir dir;
    StoredRows store(dir.file("slices.db"));
    std::string withZero = IVText(0x11);
    withZero[3] = '\0'; // raw IV bytes may hold zeros
    store.Write("slice_table", {{FILESLICE_ID_COLUMN_NAME, std::string("s1")},
                                {FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, std::string("100")},
                                {FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, std::string("199")},
                                {FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, std::string("100")},
                                {FILESLICE_TRANSFER_BYTES_COLUMN_NAME, std::string("40")},
                                {FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, std::string("1")},
                                {ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, std::string("100")},
                                {ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, std::string("199")},
                                {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, withZero},
                                {ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, IVText(0x22)},
                                {DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, std::string("32")},
                                {DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, std::string("1")},
                                {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, IVText(0x33)},
                                {DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, IVText(0x44)}});
    const StoredRow row = store.Read("slice_table").at(0);

    CEncryptFileSlice encrypted;
    ASSERT_TRUE(LoadFileSliceFromRow(encrypted, row));
    EXPECT_EQ(encrypted.GetTransferStartOffset(), 100u);
    EXPECT_EQ(encrypted.GetTransferEndOffset(), 199u);
    EXPECT_EQ(encrypted.GetTotalTransferBytes(), 100);
    EXPECT_EQ(encrypted.GetTransferBytes(), 40);
    EXPECT_TRUE(encrypted.IsTransferCompleted());
    EXPECT_EQ(encrypted.GetEncryptEndOffset(), 199u);
    EXPECT_EQ(Text(encrypted.GetBeginningEncryptIV()), withZero);
    EXPECT_EQ(Text(encrypted.GetEncryptIV()), IVText(0x22));

    CDecryptFileSlice decrypted;
    ASSERT_TRUE(LoadFileSliceFromRow(decrypted, row));
    EXPECT_EQ(decrypted.GetDecryptWriteSize(), 32u);
    EXPECT_TRUE(decrypted.IsReadyDecrypt());
    EXPECT_EQ(Text(decrypted.GetDecryptIV()), IVText(0x33));
    EXPECT_EQ(Text(decrypted.GetNextDecryptIV()), IVText(0x44));

    // The file record's "transferBytes" is the file's, the slice's is the slice's.
    CUploadFileInfo file;
    ASSERT_TRUE(
        LoadFileInfoFromRow(file, {{TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, std::string("40")}}));
    EXPECT_EQ(file.GetTransferBytes(), 40u);
}

} // namespace
