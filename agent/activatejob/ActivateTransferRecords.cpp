// The command upload job's stored progress (the request, file and slice rows
// of the transfer-state database) and its monitoring reports. Without the
// request's database switch nothing is stored: inserts answer success and
// loads find nothing.

#include "agent/activatejob/ActivateTransferThread.h"

#include "common/settings/PropertyDataBase.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/records/TransferInfo.h"

#include <shared_mutex>

namespace {

constexpr std::int32_t kRowPage = 1000;

} // namespace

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

void CActivateTransferThread::WalkFiles(const std::shared_ptr<CFileInfoList>& fileList,
                                        const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    std::int32_t count = GetUploadFileInfoCount();
    if (count == 0 && fileList)
        count = fileList->FileInfoListCount();
    for (std::int32_t start = 0; start < count;) {
        const std::int32_t n = std::min(kRowPage, count - start);
        std::vector<std::shared_ptr<CFileInfo>> page = LoadFileInfoByIndex(start, n);
        if (page.empty() && fileList)
            page = fileList->GetFileInfo(start, n);
        if (page.empty())
            break;
        for (const std::shared_ptr<CFileInfo>& file : page)
            if (file)
                visit(file);
        start += static_cast<std::int32_t>(page.size());
    }
}

void CActivateTransferThread::InsertTransferInfoDB()
{
    if (!m_request->UseDb())
        return;
    CTransferInfoDBManager::Instance()->InsertTransferInfo(m_request);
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

bool CActivateTransferThread::InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record)
{
    const std::string transferId = m_request->GetTransferId();
    CMonitoringOutbox& outbox = *m_environment.monitoring;
    if (!m_request->GetMonitorServer().empty() && !outbox.ExistMftTransferThread(transferId) && m_request->UseDb()) {
        outbox.InsertPropertyData(transferId, m_settings);
        outbox.RunMftTransferThread(transferId);
    }
    if (!m_request->UseDb())
        return true;
    return outbox.PushMftTransferInfo(std::move(record));
}

void CActivateTransferThread::WaitMftCompleted()
{
    // The outbox sends on its own; nothing to wait for.
}

void CActivateTransferThread::PushYelCancel()
{
    auto record = std::make_shared<CMFTTransferStatusInfo>(true, m_settings->IsYelVersion2());
    record->SetAction(MFT_ACTION_TRANSFER_STATUS_CANCEL);
    record->SetTransferStatus(TRANSFER_STATE_CANCEL);
    // The request's id: a job made only to file this report never ran, so
    // its settings do not carry the id yet.
    record->SetTransferId(m_request->GetTransferId());
    record->CreateString();
    InsertMftInfoDB(record);
}
