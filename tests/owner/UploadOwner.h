#pragma once

// The test owner of one upload job: builds the job (a merge upload when the
// request asks for one) from a stored transfer request and keeps the job's
// file and slice state in the real stores of its database folder (so a later
// run of the same transfer resumes); the rest as OwnerJob.h.

#include <memory>

#include "tests/owner/OwnerJob.h"

class CTransferInfo;
class CTransferInfoDBManager;

namespace tolv::testowner {

class UploadOwner {
public:
    UploadOwner(std::shared_ptr<CTransferInfoDBManager> stores, std::shared_ptr<CTransferInfo> request,
                const OwnerRun& run);
    // Runs the job to its end; the process exit code (0 when the job ran,
    // whatever its outcome; 2 when it could not be built).
    int Run();

private:
    std::shared_ptr<CTransferInfoDBManager> stores_;
    std::shared_ptr<CTransferInfo> request_;
    OwnerRun run_;
};

} // namespace tolv::testowner
