// The tray upload job's stored progress: its file and slice rows in the
// transfer-state database, the stored request, and the monitoring reports
// handed to the tray's outbox. Without the request's database switch nothing
// is stored: inserts answer success, loads find nothing, counts are 0.

#include "tray/jobs/UploadThread.h"

#include "common/settings/PropertyDataBase.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/TransferInfo.h"
#include "tray/transfer/TransferManager.h"

#include <shared_mutex>

bool CUploadThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_transferInfo->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertUploadFileInfo(m_transferInfo->GetTransferId(), m_insertId,
                                                                   file);
}

bool CUploadThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_transferInfo->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertUploadFileSlices(m_transferInfo->GetTransferId(), file);
}

bool CUploadThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
{
    if (!m_transferInfo->UseDb())
        return true;
    const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (!record)
        return CTransferInfoDBManager::Instance()->InsertUploadFileSlice(m_transferInfo->GetTransferId(), file, slice);
    // Several slices of a file may be stored at once, never while the
    // file's slice map changes.
    std::shared_lock<std::shared_mutex> slices(record->GetFileSliceMutex());
    return CTransferInfoDBManager::Instance()->InsertUploadFileSlice(m_transferInfo->GetTransferId(), file, slice);
}

std::shared_ptr<CFileSlice> CUploadThread::LoadFromFileSlice(std::shared_ptr<CFileInfo> file, std::uint64_t offset)
{
    if (!m_transferInfo->UseDb())
        return nullptr;
    return CTransferInfoDBManager::Instance()->LoadUploadFileSlice(m_transferInfo->GetTransferId(), file, offset);
}

bool CUploadThread::InsertSendRelayFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
{
    if (!m_transferInfo->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertSendRelayFileSlice(m_transferInfo->GetTransferId(), file, slice,
                                                                       m_propertyData->GetIntegritySlice());
}

bool CUploadThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (IsRetryTransfer() && m_transferInfo->UseDb() &&
        CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_transferInfo->GetTransferId(), file))
        return true;
    InsertFileInfoDB(file);
    return false;
}

std::shared_ptr<CFileInfo> CUploadThread::LoadFileInfoByIndex(std::int32_t index)
{
    if (!m_transferInfo->UseDb())
        return nullptr;
    return CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_transferInfo->GetTransferId(), m_insertId, index);
}

std::vector<std::shared_ptr<CFileInfo>> CUploadThread::LoadFileInfoByIndex(std::int32_t offset, std::int32_t count)
{
    if (!m_transferInfo->UseDb() || count <= 0)
        return {};
    return CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_transferInfo->GetTransferId(), m_insertId, offset,
                                                                  count);
}

std::int32_t CUploadThread::GetUploadFileInfoCount()
{
    if (!m_transferInfo->UseDb())
        return 0;
    return CTransferInfoDBManager::Instance()->GetUploadFileInfoCount(m_transferInfo->GetTransferId(), m_insertId);
}

void CUploadThread::InsertTransferInfoDB()
{
    if (!m_transferInfo->UseDb())
        return;
    CTransferInfoDBManager::Instance()->InsertTransferInfo(m_transferInfo);
}

void CUploadThread::RemoveTransferInfoDB()
{
    if (!m_transferInfo->UseDb())
        return;
    const std::string transferId = m_transferInfo->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->RemoveUploadFileSlice(transferId);
    db->RemoveUploadFileInfo(transferId);
    db->RemoveTransferInfo(transferId);
}

bool CUploadThread::InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record)
{
    if (!m_transferInfo->UseDb())
        return true;
    const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager)
        return false;
    const std::string transferId = m_transferInfo->GetTransferId();
    if (!manager->ExistPropertyData(transferId))
        manager->InsertPropertyData(transferId, m_propertyData, false);
    return manager->PushMftTransferInfo(record);
}
