#pragma once

// The test owner of one download job: builds the job from a stored transfer
// request and keeps the job's file and slice state in the real stores of its
// database folder, so a later run of the same transfer restores the files and
// their slices from them; answers the duplicate-file question as told; the
// rest as OwnerJob.h.
//
// The request's download members (besides the common ones of the upload
// request: transferId, serverInfoUrl, sliceSize, sessionCount, retryCount,
// retryDelay, advanced.security/key/iv, transferCompletedEvent):
//   downloadPath        the download folder
//   downloadType        "direct" (default) or "stream"
//   presigned, via      the pre-signed and the relay road
//   integrity           "slice", "file" or "both"
//   useDownloadAction, useDownloadFileSliceCompleted
//   limitWriteBuffer    the write-buffer limit in bytes
//   files               [{"url","name","size","folder","isFolder","tempSize",
//                         "viaUrl","sliceTransfer"}]
//   fileListUrl         a paged file list read by the job's producer
//   downloadSliceInfoUrl, relayTransferId   the relay slice-info producer
//   newRelay, relayFiles   server file records handed to the running job

#include <memory>
#include <string>

#include "tests/owner/OwnerJob.h"

class CTransferInfo;
class CTransferInfoDBManager;

namespace tolv::testowner {

// The owner's answer to the duplicate-file question:
//   new (default of a first run), resume (default of --resume), skip, cancel,
//   rename=NAME (the file is saved under NAME).
struct DuplicateAnswer {
    std::string word;
    std::string newName;
};
bool ParseDuplicateAnswer(const std::string& text, DuplicateAnswer& answer);

class DownloadOwner {
public:
    DownloadOwner(std::shared_ptr<CTransferInfoDBManager> stores, std::shared_ptr<CTransferInfo> request,
                  const OwnerRun& run, DuplicateAnswer duplicate);
    // As UploadOwner::Run.
    int Run();

private:
    std::shared_ptr<CTransferInfoDBManager> stores_;
    std::shared_ptr<CTransferInfo> request_;
    OwnerRun run_;
    DuplicateAnswer duplicate_;
};

} // namespace tolv::testowner
