#include "engine/commandjob/JobRows.h"

#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/TransferInfo.h"

#include <boost/filesystem.hpp>

#include <shared_mutex>

namespace fs = boost::filesystem;

namespace {

std::shared_ptr<CTransferInfoDBManager> RowStore()
{
    return CTransferInfoDBManager::Instance();
}

std::shared_ptr<CDownloadFileInfo> AsDownloadFile(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(file);
}

} // namespace

CJobRows::CJobRows(std::shared_ptr<CTransferInfo> request, std::string insertId)
    : m_request(std::move(request)), m_insertId(std::move(insertId))
{
}

bool CJobRows::UseDb() const
{
    return m_request->UseDb();
}

std::string CJobRows::TransferId() const
{
    return m_request->GetTransferId();
}

bool CJobRows::InsertSlice(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice)
{
    if (!UseDb())
        return true;
    const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (!record)
        return InsertOneSlice(file, slice);
    std::shared_lock<CSharedWordMutex> slices(record->GetFileSliceMutex());
    return InsertOneSlice(file, slice);
}

// ---- uploads ----

bool CUploadJobRows::InsertFile(const std::shared_ptr<CFileInfo>& file)
{
    return !UseDb() || RowStore()->InsertUploadFileInfo(TransferId(), m_insertId, file);
}

bool CUploadJobRows::InsertSlices(const std::shared_ptr<CFileInfo>& file)
{
    return !UseDb() || RowStore()->InsertUploadFileSlices(TransferId(), file);
}

bool CUploadJobRows::InsertOneSlice(const std::shared_ptr<CFileInfo>& file,
                                    const std::shared_ptr<CFileSlice>& slice)
{
    return RowStore()->InsertUploadFileSlice(TransferId(), file, slice);
}

std::shared_ptr<CFileSlice> CUploadJobRows::LoadSlice(const std::shared_ptr<CFileInfo>& file,
                                                      std::uint64_t offset)
{
    return UseDb() ? RowStore()->LoadUploadFileSlice(TransferId(), file, offset) : nullptr;
}

std::int32_t CUploadJobRows::Count()
{
    return UseDb() ? RowStore()->GetUploadFileInfoCount(TransferId(), m_insertId) : 0;
}

std::vector<std::shared_ptr<CFileInfo>> CUploadJobRows::Load(std::int32_t start, std::int32_t count)
{
    if (!UseDb() || count <= 0)
        return {};
    return RowStore()->LoadUploadFileInfo(TransferId(), m_insertId, start, count);
}

std::shared_ptr<CFileInfo> CUploadJobRows::LoadAt(std::int32_t index)
{
    return UseDb() ? RowStore()->LoadUploadFileInfo(TransferId(), m_insertId, index) : nullptr;
}

bool CUploadJobRows::LoadOrInsert(const std::shared_ptr<CFileInfo>& file, bool retry,
                                  const FileInsert& insert)
{
    if (UseDb() && retry && RowStore()->LoadUploadFileInfo(TransferId(), file)) {
        // This run's end tells of the file too.
        RowStore()->TakeUploadFileIntoRun(TransferId(), m_insertId, file);
        return true;
    }
    insert(file);
    return false;
}

bool CUploadJobRows::InsertSentRelaySlice(const std::shared_ptr<CFileInfo>& file,
                                          const std::shared_ptr<CFileSlice>& slice,
                                          const std::wstring& integrity)
{
    return !UseDb() || RowStore()->InsertSendRelayFileSlice(TransferId(), file, slice, integrity);
}

void CUploadJobRows::Close()
{
    const std::string transferId = TransferId();
    RowStore()->CloseUploadFileInfoTable(transferId);
    RowStore()->CloseUploadFileSliceTable(transferId);
    RowStore()->DeleteVirtualFileInfoFile(transferId);
}

// ---- downloads ----

bool CDownloadJobRows::InsertFile(const std::shared_ptr<CFileInfo>& file)
{
    if (!UseDb())
        return true;
    if (const auto record = AsDownloadFile(file)) {
        const std::wstring partialPath = record->GetTolvaneFilePath();
        if (!partialPath.empty())
            RowStore()->RemoveDownloadResumeFileInfo(partialPath, file->GetUniqueId());
    }
    return RowStore()->InsertDownloadFileInfo(TransferId(), m_insertId, file);
}

bool CDownloadJobRows::InsertSlices(const std::shared_ptr<CFileInfo>& file)
{
    return !UseDb() || RowStore()->InsertDownloadFileSlices(TransferId(), file);
}

bool CDownloadJobRows::InsertOneSlice(const std::shared_ptr<CFileInfo>& file,
                                      const std::shared_ptr<CFileSlice>& slice)
{
    return RowStore()->InsertDownloadFileSlice(TransferId(), file, slice);
}

std::shared_ptr<CFileSlice> CDownloadJobRows::LoadSlice(const std::shared_ptr<CFileInfo>& file,
                                                        std::uint64_t offset)
{
    if (!UseDb())
        return nullptr;
    const auto record = AsDownloadFile(file);
    if (record && !record->GetResumeTransferId().empty() && !record->GetResumeRowId().empty())
        return RowStore()->LoadDownloadFileSlice(record->GetResumeTransferId(), record->GetResumeRowId(),
                                                 file, offset);
    return RowStore()->LoadDownloadFileSlice(TransferId(), file, offset);
}

std::int32_t CDownloadJobRows::Count()
{
    return UseDb() ? RowStore()->GetDownloadFileInfoCount(TransferId(), m_insertId) : 0;
}

std::vector<std::shared_ptr<CFileInfo>> CDownloadJobRows::Load(std::int32_t start, std::int32_t count)
{
    if (!UseDb() || count <= 0)
        return {};
    return RowStore()->LoadDownloadFileInfo(TransferId(), m_insertId, start, count);
}

bool CDownloadJobRows::DeleteSlice(const std::string& sliceKey)
{
    return !UseDb() || RowStore()->RemoveDownloadFileSlice(TransferId(), sliceKey);
}

CDownloadJobRows::CDownloadJobRows(std::shared_ptr<CTransferInfo> request, std::string insertId)
    : CJobRows(request, std::move(insertId)), m_earlierRuns(request->GetTransferId(), false)
{
}

void CDownloadJobRows::ReadEarlierRuns()
{
    if (UseDb())
        m_earlierRuns.LoadOnce();
}

bool CDownloadJobRows::LoadOrInsert(const std::shared_ptr<CFileInfo>& file, bool retry,
                                    const DownloadResumeRules& rules,
                                    const std::optional<LocalUser>& fileUser, const FileInsert& insert)
{
    const auto record = AsDownloadFile(file);
    const std::string transferId = TransferId();
    const bool taken =
        UseDb() && record && (!rules.onlyOnRetry || retry || record->IsRetryTransfer()) &&
        !(rules.tempSizeStartsAgain && record->IsTempFileSize()) &&
        (RowStore()->LoadDownloadFileInfoByTransferId(transferId, file) ||
         (m_earlierRuns.Adopt(*file) && RowStore()->LoadDownloadFileInfoByTransferId(transferId, file)));
    if (taken) {
        // This run's end tells of the file too.
        RowStore()->TakeDownloadFileIntoRun(transferId, m_insertId, file);
        if (record->IsTransferCompleted())
            return true;
        const std::wstring partialPath = record->GetTolvaneFilePath();
        const StoredPartial found = FindStoredPartial(*record, fileUser);
        if (found == StoredPartial::InPlace) {
            // The run that died had put the file in place: it is complete.
            TakeFileInPlace(*record);
            insert(file);
            RowStore()->RemoveDownloadResumeFileInfo(partialPath, "");
            return true;
        }
        if (found == StoredPartial::GoesOn) {
            record->SetNewTransfer(false);
            return true;
        }
        boost::system::error_code error;
        fs::file_status status;
        if (found == StoredPartial::NotRecorded) {
            CScopedFileUser asUser(fileUser);
            status = rules.linkCountsAsPartial ? fs::symlink_status(WideToUtf8(partialPath), error)
                                               : fs::status(WideToUtf8(partialPath), error);
        }
        if (found == StoredPartial::NotRecorded && !partialPath.empty() && !error && fs::exists(status)) {
            // The engine takes the stored slices only of a file that goes on.
            record->SetNewTransfer(false);
            return true;
        }
        if (found == StoredPartial::StartsOver ||
            (found == StoredPartial::NotRecorded &&
             (!error || error == boost::system::errc::no_such_file_or_directory))) {
            // The partial file is gone: the file starts again from 0.
            record->SetNewFileName(L"");
            record->SetTolvaneFileName(L"");
            record->SetFirstSchedule(false);
            record->SetCreatedSliceSize(0);
            record->SetTransferBytes(0);
            RowStore()->RemoveDownloadFileSlice(transferId, file);
            RowStore()->RemoveDownloadResumeFileInfo(partialPath, "");
        }
    }
    insert(file);
    return false;
}

std::wstring CDownloadJobRows::ForgetPartial(const std::shared_ptr<CFileInfo>& file)
{
    const auto record = AsDownloadFile(file);
    if (!record)
        return std::wstring();
    const std::wstring partialPath = record->GetTolvaneFilePath();
    RowStore()->RemoveDownloadResumeFileInfo(partialPath, "");
    return partialPath;
}

void CDownloadJobRows::RemoveAll()
{
    if (!UseDb())
        return;
    const std::string transferId = TransferId();
    RowStore()->DeleteVirtualFileInfoFile(transferId);
    RowStore()->DeleteDownloadFileInfoFile(transferId);
    RowStore()->DeleteDownloadFileSliceFile(transferId);
    RowStore()->RemoveTransferInfo(transferId);
}

void CDownloadJobRows::Close()
{
    RowStore()->CloseDownloadFileInfoTable(TransferId());
    RowStore()->CloseDownloadFileSliceTable(TransferId());
}
