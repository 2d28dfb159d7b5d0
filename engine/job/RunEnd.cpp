#include "engine/job/RunEnd.h"

#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"

std::optional<RunFailure> FirstFailedFileOf(const CFileInfoList& list)
{
    // Records looked at per hold of the list's lock.
    constexpr std::int32_t kRecordPage = 1000;
    const std::int32_t count = list.FileInfoListCount();
    for (std::int32_t start = 0; start < count; start += kRecordPage) {
        for (const std::shared_ptr<CFileInfo>& file : list.GetFileInfo(start, kRecordPage)) {
            const auto failed = std::dynamic_pointer_cast<CTransferFileInfo>(file);
            if (failed && failed->IsTransferError() && !failed->IsTransferCompleted())
                return RunFailure{failed->GetErrorCode(), failed->GetErrorMessage(), failed->GetErrorTitle()};
        }
    }
    return std::nullopt;
}
