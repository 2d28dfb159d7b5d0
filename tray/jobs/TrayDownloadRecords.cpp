// The tray download job's stored progress: the request, its file and slice
// rows, the download-resume records and the monitoring reports.

#include "tray/jobs/TrayDownloadThread.h"

#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/records/TransferDownloadInfo.h"
#include "tray/transfer/TransferManager.h"

#include <boost/filesystem.hpp>

#include <shared_mutex>

namespace fs = boost::filesystem;

namespace {

std::shared_ptr<CDownloadFileInfo> AsDownload(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(file);
}

} // namespace

void CDownloadThread::InsertTransferInfoDB()
{
    if (!m_transferInfo->UseDb())
        return;
    CTransferInfoDBManager::Instance()->InsertTransferInfo(m_transferInfo);
}

void CDownloadThread::RemoveTransferInfoDB()
{
    if (!m_transferInfo->UseDb())
        return;
    const std::string transferId = GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->DeleteDownloadFileInfoFile(transferId);
    db->DeleteDownloadFileSliceFile(transferId);
    db->RemoveTransferInfo(transferId);
}

bool CDownloadThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_transferInfo->UseDb())
        return true;
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (const auto record = AsDownload(file)) {
        // A partial file has one owner.
        const std::wstring partialPath = record->GetTolvaneFilePath();
        if (!partialPath.empty())
            db->RemoveDownloadResumeFileInfo(partialPath, file->GetUniqueId());
    }
    return db->InsertDownloadFileInfo(GetTransferId(), m_insertId, file);
}

bool CDownloadThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_transferInfo->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadFileSlices(GetTransferId(), file);
}

bool CDownloadThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
{
    if (!m_transferInfo->UseDb())
        return true;
    const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (!record)
        return CTransferInfoDBManager::Instance()->InsertDownloadFileSlice(GetTransferId(), file, slice);
    std::shared_lock<std::shared_mutex> slices(record->GetFileSliceMutex());
    return CTransferInfoDBManager::Instance()->InsertDownloadFileSlice(GetTransferId(), file, slice);
}

std::shared_ptr<CFileSlice> CDownloadThread::LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                               std::uint64_t startOffset)
{
    if (!m_transferInfo->UseDb())
        return nullptr;
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const auto record = AsDownload(file);
    if (record && !record->GetResumeTransferId().empty() && !record->GetResumeRowId().empty())
        return db->LoadDownloadFileSlice(record->GetResumeTransferId(), record->GetResumeRowId(), file, startOffset);
    return db->LoadDownloadFileSlice(GetTransferId(), file, startOffset);
}

bool CDownloadThread::DeleteFileSlice(const std::string& uniqueId)
{
    if (!m_transferInfo->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->RemoveDownloadFileSlice(GetTransferId(), uniqueId);
}

void CDownloadThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    InsertFileInfoDB(file);
    if (const auto record = AsDownload(file)) {
        // Whatever the database switch says: the partial file is gone.
        const std::wstring partialPath = record->GetTolvaneFilePath();
        CTransferInfoDBManager::Instance()->RemoveDownloadResumeFileInfo(partialPath, "");
        ReleasePartialName(partialPath);
    }
}

bool CDownloadThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    const auto record = AsDownload(file);
    const bool retry = IsRetryTransfer() || (record && record->IsRetryTransfer());
    if (!retry || !m_transferInfo->UseDb() || !record) {
        InsertFileInfoDB(file);
        return false;
    }
    const std::string transferId = GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (!db->LoadDownloadFileInfoByTransferId(transferId, file)) {
        InsertFileInfoDB(file);
        return false;
    }
    if (record->IsTransferCompleted())
        return true;
    const std::wstring partialPath = record->GetTolvaneFilePath();
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(WideToUtf8(partialPath), error);
    if (!error && fs::exists(status))
        return true;
    if (!error || error == boost::system::errc::no_such_file_or_directory) {
        // The partial file is gone: the file starts again from 0.
        record->SetNewFileName(L"");
        record->SetFirstSchedule(false);
        record->SetCreatedSliceSize(0);
        record->SetTransferBytes(0);
        record->SetTolvaneFileName(L"");
        db->RemoveDownloadFileSlice(transferId, file);
        db->RemoveDownloadResumeFileInfo(partialPath, "");
    }
    InsertFileInfoDB(file);
    return false;
}

bool CDownloadThread::InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record)
{
    if (!m_transferInfo->UseDb())
        return true;
    const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager)
        return false;
    const std::string transferId = GetTransferId();
    if (!manager->ExistPropertyData(transferId))
        manager->InsertPropertyData(transferId, m_propertyData, false);
    return manager->PushMftTransferInfo(record);
}

std::int32_t CDownloadThread::GetDownloadFileInfoCount()
{
    if (!m_transferInfo->UseDb())
        return 0;
    return CTransferInfoDBManager::Instance()->GetDownloadFileInfoCount(GetTransferId(), m_insertId);
}

std::vector<std::shared_ptr<CFileInfo>> CDownloadThread::LoadFileInfoByIndex(std::int32_t offset, std::int32_t count)
{
    if (!m_transferInfo->UseDb() || count <= 0)
        return {};
    return CTransferInfoDBManager::Instance()->LoadDownloadFileInfo(GetTransferId(), m_insertId, offset, count);
}
