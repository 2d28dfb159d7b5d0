// The send-relay slice queue ("sendRelayFileSlice"): for a relayed upload,
// the completed slices and the virtual files that the relay destination has
// still to be told about, handed out as the JSON list the relay notice
// sender posts and deleted by id once a notice went through. Names stay in
// plain text.
#include "engine/database/TransferInfoDBManager.h"

#include <map>

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/json/JsonWriter.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/SliceRowStore.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/StoredValueText.h"

namespace {

const std::string kSendRelayTable = SENDRELAYFILESLICE_TABLE_NAME;

// ASCII letters only, whatever the locale.
std::wstring LowerAscii(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

// One queued row as the list reads it; a NULL cell reads as empty, 0 or
// false.
struct RelayRow {
    std::string id;
    std::string fileId;
    std::string fileName;
    std::uint64_t fileSize = 0;
    std::string serverFileName;
    bool encryptFile = false;
    bool isFolder = false;
    std::string subFolder;
    std::uint64_t startOffset = 0;
    std::uint64_t sliceSize = 0;
    std::string integrityType;
    std::string integrityValue;
    bool virtualFile = false;
};

// False (and the column in damaged) for a number that is no unsigned
// decimal.
bool ReadRelayRow(const StoredRow& row, RelayRow& out, std::string& damaged)
{
    bool whole = true;
    for (const StoredCell& cell : row) {
        if (!cell.value) {
            continue;
        }
        const std::string& value = *cell.value;
        const auto number = [&](std::uint64_t& field) {
            if (!ParseStoredNumber(value, field)) {
                whole = false;
                damaged = cell.name;
            }
        };
        if (cell.name == SENDRELAYFILESLICE_ID_COLUMN_NAME) {
            out.id = value;
        } else if (cell.name == SENDRELAYFILESLICE_FILEID_COLUMN_NAME) {
            out.fileId = value;
        } else if (cell.name == SENDRELAYFILESLICE_FILENAME_COLUMN_NAME) {
            out.fileName = value;
        } else if (cell.name == SENDRELAYFILESLICE_FILESIZE_COLUMN_NAME) {
            number(out.fileSize);
        } else if (cell.name == SENDRELAYFILESLICE_SERVERFILENAME_COLUMN_NAME) {
            out.serverFileName = value;
        } else if (cell.name == SENDRELAYFILESLICE_ENCRYPTFILE_COLUMN_NAME) {
            out.encryptFile = value == "1";
        } else if (cell.name == SENDRELAYFILESLICE_ISFOLDER_COLUMN_NAME) {
            out.isFolder = value == "1";
        } else if (cell.name == SENDRELAYFILESLICE_SUBFOLDER_COLUMN_NAME) {
            out.subFolder = value;
        } else if (cell.name == SENDRELAYFILESLICE_STARTOFFSET_COLUMN_NAME) {
            number(out.startOffset);
        } else if (cell.name == SENDRELAYFILESLICE_SLICESIZE_COLUMN_NAME) {
            number(out.sliceSize);
        } else if (cell.name == SENDRELAYFILESLICE_INTEGRITYTYPE_COLUMN_NAME) {
            out.integrityType = value;
        } else if (cell.name == SENDRELAYFILESLICE_INTEGRITYVALUE_COLUMN_NAME) {
            out.integrityValue = value;
        } else if (cell.name == SENDRELAYFILESLICE_VIRTUAL_FILE_COLUMN_NAME) {
            out.virtualFile = value == "1";
        }
    }
    return whole;
}

// The list in the making: one element per file id, in the order the ids
// first occur; the file-level members come from the id's first row.
class RelayListBuilder {
public:
    RelayListBuilder() { m_list.SetArray(); }

    void Add(const RelayRow& row)
    {
        auto found = m_elements.find(row.fileId);
        if (found == m_elements.end()) {
            m_list.PushBack(Element(row), Allocator());
            found = m_elements.emplace(row.fileId, m_list.Size() - 1).first;
        }
        if (row.virtualFile) {
            return; // a virtual file has no slice to announce
        }
        rapidjson::Value& element = m_list[found->second];
        if (!element.HasMember("slice")) {
            // The element began as a virtual file: its slices still go out.
            element.AddMember("slice", rapidjson::Value(rapidjson::kArrayType), Allocator());
        }
        element["slice"].PushBack(Slice(row), Allocator());
    }

    std::string Text() const { return WriteJson(m_list); }

private:
    rapidjson::Document::AllocatorType& Allocator() { return m_list.GetAllocator(); }

    rapidjson::Value String(const std::string& text)
    {
        return rapidjson::Value(text.data(), text.size(), Allocator());
    }

    rapidjson::Value Element(const RelayRow& row)
    {
        rapidjson::Value element(rapidjson::kObjectType);
        element.AddMember("fileId", String(row.fileId), Allocator());
        element.AddMember("fileName", String(row.fileName), Allocator());
        element.AddMember("printFileName", String(row.fileName), Allocator());
        element.AddMember("fileSize", rapidjson::Value(static_cast<std::uint64_t>(row.fileSize)),
                          Allocator());
        element.AddMember("serverFileName", String(row.serverFileName), Allocator());
        element.AddMember("subFolder", String(row.subFolder), Allocator());
        element.AddMember("isFolder", rapidjson::Value(row.isFolder), Allocator());
        element.AddMember("encrypt", rapidjson::Value(row.encryptFile), Allocator());
        element.AddMember("isVirtualFile", rapidjson::Value(row.virtualFile), Allocator());
        return element;
    }

    rapidjson::Value Slice(const RelayRow& row)
    {
        rapidjson::Value slice(rapidjson::kObjectType);
        slice.AddMember("startOffset", rapidjson::Value(static_cast<std::uint64_t>(row.startOffset)),
                        Allocator());
        slice.AddMember("sliceSize", rapidjson::Value(static_cast<std::uint64_t>(row.sliceSize)),
                        Allocator());
        slice.AddMember("integrityType", String(row.integrityType), Allocator());
        slice.AddMember("integrityValue", String(row.integrityValue), Allocator());
        return slice;
    }

    rapidjson::Document m_list;
    std::map<std::string, rapidjson::SizeType> m_elements;
};

} // namespace

bool CTransferInfoDBManager::InsertSendRelayFileSlice(const std::string& transferId,
                                                      const std::shared_ptr<CFileInfo>& file,
                                                      const std::shared_ptr<CFileSlice>& slice,
                                                      const std::wstring& integrityType)
{
    std::unique_lock<std::shared_mutex> lock(m_sendRelaySlices.Mutex());
    SqliteConnection* db = m_sendRelaySlices.Find(transferId);
    const auto* transferFile = dynamic_cast<const CTransferFileInfo*>(file.get());
    if (!db || !transferFile || !slice) {
        return false;
    }
    const std::string uniqueId = file->GetUniqueId();
    const std::uint64_t start = slice->GetTransferStartOffset();
    const std::uint64_t plainSize = file->GetFileSize();
    const std::uint64_t sliceSize = plainSize == 0 ? 0 : slice->GetTransferEndOffset() - start + 1;
    std::uint64_t fileSize = plainSize;
    if (file->IsCrypt()) {
        const auto* encrypted = dynamic_cast<const CEncryptFileInfo*>(file.get());
        if (!encrypted) {
            LogStoreError("Send-relay slice row not written: the encrypted file has no encrypted size");
            return false;
        }
        fileSize = encrypted->GetEncryptFileSize();
    }
    static const std::string sql = [] {
        const std::vector<std::string> columns = {
            SENDRELAYFILESLICE_ID_COLUMN_NAME,
            SENDRELAYFILESLICE_FILEID_COLUMN_NAME,
            SENDRELAYFILESLICE_FILENAME_COLUMN_NAME,
            SENDRELAYFILESLICE_FILESIZE_COLUMN_NAME,
            SENDRELAYFILESLICE_SERVERFILENAME_COLUMN_NAME,
            SENDRELAYFILESLICE_ENCRYPTFILE_COLUMN_NAME,
            SENDRELAYFILESLICE_ISFOLDER_COLUMN_NAME,
            SENDRELAYFILESLICE_SUBFOLDER_COLUMN_NAME,
            SENDRELAYFILESLICE_STARTOFFSET_COLUMN_NAME,
            SENDRELAYFILESLICE_SLICESIZE_COLUMN_NAME,
            SENDRELAYFILESLICE_INTEGRITYTYPE_COLUMN_NAME,
            SENDRELAYFILESLICE_INTEGRITYVALUE_COLUMN_NAME,
        };
        return InsertSql(kSendRelayTable, columns, SENDRELAYFILESLICE_ID_COLUMN_NAME, columns);
    }();
    SqliteStatement upsert = db->Prepare(sql);
    upsert.BindText(1, SliceId(uniqueId, start))
        .BindText(2, uniqueId)
        .BindText(3, file->GetFileName())
        .BindInteger(4, static_cast<std::int64_t>(fileSize))
        .BindText(5, transferFile->GetNewFileName())
        .BindInteger(6, file->IsCrypt() ? 1 : 0)
        .BindInteger(7, file->IsFolder() ? 1 : 0)
        .BindText(8, transferFile->GetFolderName())
        .BindInteger(9, static_cast<std::int64_t>(start))
        .BindInteger(10, static_cast<std::int64_t>(sliceSize))
        .BindText(11, LowerAscii(integrityType))
        .BindText(12, slice->GetIntegrityValue());
    return RunLogged(upsert);
}

bool CTransferInfoDBManager::InsertSendRelayFileSlice(const std::string& transferId,
                                                      const std::string& fileId, const std::wstring& fileName,
                                                      std::uint64_t fileSize, bool isFolder,
                                                      bool isVirtualFile)
{
    std::unique_lock<std::shared_mutex> lock(m_sendRelaySlices.Mutex());
    SqliteConnection* db = m_sendRelaySlices.Find(transferId);
    if (!db) {
        return false;
    }
    static const std::string sql = [] {
        const std::vector<std::string> columns = {
            SENDRELAYFILESLICE_ID_COLUMN_NAME,       SENDRELAYFILESLICE_FILEID_COLUMN_NAME,
            SENDRELAYFILESLICE_FILENAME_COLUMN_NAME, SENDRELAYFILESLICE_FILESIZE_COLUMN_NAME,
            SENDRELAYFILESLICE_ISFOLDER_COLUMN_NAME, SENDRELAYFILESLICE_VIRTUAL_FILE_COLUMN_NAME,
        };
        return InsertSql(kSendRelayTable, columns, SENDRELAYFILESLICE_ID_COLUMN_NAME, columns);
    }();
    SqliteStatement upsert = db->Prepare(sql);
    // Keyed by the size, not an offset: the same id with another size is
    // another row.
    upsert.BindText(1, fileId + "_" + std::to_string(fileSize))
        .BindText(2, fileId)
        .BindText(3, fileName)
        .BindInteger(4, static_cast<std::int64_t>(fileSize))
        .BindInteger(5, isFolder ? 1 : 0)
        .BindInteger(6, isVirtualFile ? 1 : 0);
    return RunLogged(upsert);
}

std::vector<std::string> CTransferInfoDBManager::GetSendRelayFileSlice(const std::string& transferId,
                                                                       std::string& sendRelayFileSliceList)
{
    std::shared_lock<std::shared_mutex> lock(m_sendRelaySlices.Mutex());
    std::vector<std::string> ids;
    SqliteConnection* db = m_sendRelaySlices.Find(transferId);
    if (!db) {
        return ids;
    }
    static const std::string sql = "SELECT * FROM " + kSendRelayTable + " ORDER BY _rowid_;";
    SqliteStatement select = db->Prepare(sql);
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return ids;
    }
    RelayListBuilder list;
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        RelayRow row;
        std::string damaged;
        const bool whole = ReadRelayRow(ToStoredRow(rows, i), row, damaged);
        ids.push_back(row.id);
        // Such a row can never be announced; its id goes back all the same,
        // so that the sender deletes it instead of meeting it for ever.
        if (!whole) {
            LogStoreError("Send-relay row left out of the list: its \"" + damaged +
                          "\" is no unsigned number");
        } else if (row.fileId.empty()) {
            LogStoreError("Send-relay row left out of the list: it names no file id");
        } else {
            list.Add(row);
        }
    }
    sendRelayFileSliceList = list.Text();
    return ids;
}

bool CTransferInfoDBManager::ReadSendRelayFileSliceCount(const std::string& transferId, std::int32_t& count)
{
    std::shared_lock<std::shared_mutex> lock(m_sendRelaySlices.Mutex());
    SqliteConnection* db = m_sendRelaySlices.Find(transferId);
    if (!db)
        return false;
    SqliteStatement select = db->Prepare("SELECT count(*) FROM " + kSendRelayTable + ";");
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty() || rows.rows[0].empty() || !rows.rows[0][0])
        return false;
    return ParseStoredNumber(*rows.rows[0][0], count);
}

std::int32_t CTransferInfoDBManager::GetSendRelayFileSliceCount(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_sendRelaySlices.Mutex());
    SqliteConnection* db = m_sendRelaySlices.Find(transferId);
    if (!db) {
        return 0;
    }
    SqliteStatement count = db->Prepare("SELECT count(*) FROM " + kSendRelayTable + ";");
    if (!count.IsValid()) {
        return 0; // not even compiled: nothing to log but the answer
    }
    return ReadCount(count);
}
