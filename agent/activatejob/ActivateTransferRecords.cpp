// The command upload job's stored progress (file and slice rows of the
// transfer-state database). Without the
// request's database switch nothing is stored: inserts answer success and
// loads find nothing.

#include "agent/activatejob/ActivateTransferThread.h"

#include "common/settings/PropertyDataBase.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/records/TransferInfo.h"

#include <shared_mutex>

bool CActivateTransferThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_request->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertUploadFileInfo(m_request->GetTransferId(), m_insertId, file);
}

bool CActivateTransferThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_request->UseDb())
        return true;
    return CTransferInfoDBManager::Instance()->InsertUploadFileSlices(m_request->GetTransferId(), file);
}

bool CActivateTransferThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
{
    if (!m_request->UseDb())
        return true;
    const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (!record)
        return CTransferInfoDBManager::Instance()->InsertUploadFileSlice(m_request->GetTransferId(), file, slice);
    // Several slices of a file may be stored at once, never while the
    // file's slice map is being changed.
    std::shared_lock<std::shared_mutex> slices(record->GetFileSliceMutex());
    return CTransferInfoDBManager::Instance()->InsertUploadFileSlice(m_request->GetTransferId(), file, slice);
}

std::shared_ptr<CFileSlice> CActivateTransferThread::LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                                       std::uint64_t startOffset)
{
    if (!m_request->UseDb())
        return nullptr;
    return CTransferInfoDBManager::Instance()->LoadUploadFileSlice(m_request->GetTransferId(), file, startOffset);
}

bool CActivateTransferThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (m_request->UseDb() && IsRetryTransfer() &&
        CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_request->GetTransferId(), file))
        return true;
    InsertFileInfoDB(file);
    return false;
}

std::int32_t CActivateTransferThread::GetUploadFileInfoCount()
{
    if (!m_request->UseDb())
        return 0;
    return CTransferInfoDBManager::Instance()->GetUploadFileInfoCount(m_request->GetTransferId(), m_insertId);
}

std::vector<std::shared_ptr<CFileInfo>> CActivateTransferThread::LoadFileInfoByIndex(std::int32_t start,
                                                                                     std::int32_t count)
{
    if (!m_request->UseDb() || count <= 0)
        return {};
    return CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_request->GetTransferId(), m_insertId, start,
                                                                  count);
}

void CActivateTransferThread::RemoveTransferInfoDB()
{
    if (!m_request->UseDb())
        return;
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->DeleteUploadFileInfoFile(transferId);
    db->DeleteUploadFileSliceFile(transferId);
    db->RemoveTransferInfo(transferId);
}

