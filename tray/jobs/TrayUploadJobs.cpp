#include "tray/jobs/TrayUploadJobs.h"

#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoType.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tray/jobs/UploadThread.h"
#include "tray/jobs/WebpageUploadThread.h"

std::shared_ptr<CTrayTransferJob> MakeTrayUploadJob(const std::shared_ptr<CTransferBaseInfo>& record,
                                                    const std::wstring& agentPath,
                                                    const std::wstring& sqlitePath)
{
    if (!record)
        return nullptr;
    if (record->GetTransferInfoType() == TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD) {
        auto page = std::dynamic_pointer_cast<CWebpageTransferInfo>(record);
        if (!page)
            return nullptr;
        return std::make_shared<CWebpageUploadThread>(std::move(page), agentPath, sqlitePath);
    }
    if (record->GetTransferInfoType() != TRANSFER_INFO_TYPE_UPLOAD)
        return nullptr;
    auto request = std::dynamic_pointer_cast<CTransferInfo>(record);
    if (!request)
        return nullptr;
    return std::make_shared<CUploadThread>(std::move(request), agentPath, sqlitePath);
}
