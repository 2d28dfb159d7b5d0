#include "tray/jobs/TrayUploadJobs.h"

#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoType.h"
#include "tray/jobs/UploadThread.h"

std::shared_ptr<CTrayTransferJob> MakeTrayUploadJob(const std::shared_ptr<CTransferBaseInfo>& record,
                                                    const std::wstring& agentPath, const std::wstring& sqlitePath)
{
    if (!record || record->GetTransferInfoType() != TRANSFER_INFO_TYPE_UPLOAD)
        return nullptr;
    auto request = std::dynamic_pointer_cast<CTransferInfo>(record);
    if (!request)
        return nullptr;
    return std::make_shared<CUploadThread>(std::move(request), agentPath, sqlitePath);
}
