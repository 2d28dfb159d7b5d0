#include "engine/downloadjob/UnpackDownloadedArchive.h"

#include "common/constants/ErrorTypes.h"
#include "engine/downloadjob/Decompress.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/http/TransferError.h"

bool UnpackDownloadedArchive(const std::shared_ptr<CDownloadFileInfo>& file,
                             const std::optional<LocalUser>& user)
{
    const UnpackFailure failure = Decompress(file->GetDownloadFullPath(), file->GetDownloadPath(), user);
    if (failure == UnpackFailure::None)
        return true;
    CTransferError error;
    error.SetErrorType(ErrorType::FileAccess);
    error.SetStatusCode(static_cast<std::int32_t>(failure));
    file->SetErrorCode(error.GetStatusCodeString());
    file->SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    file->SetErrorTitle(FILE_ACCESS_ERROR_MESSAGE);
    // The error first: a state read in between never finds the file waiting.
    file->SetTransferError(true);
    file->SetTransferCompleted(false);
    return false;
}
