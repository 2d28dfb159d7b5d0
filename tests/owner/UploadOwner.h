#pragma once

// The test owner of one upload job: builds the job (a merge upload when the
// request asks for one) from a stored transfer request, keeps the job's file
// and slice state in the real stores of its database folder (so a later run
// of the same transfer resumes), answers the job's error confirmations from
// its script, may stop the job, and reports what the job told it as lines on
// standard output:
//   slice <file id> <start offset>     a slice was sent
//   file <file id> <name>              a file completed
//   confirm <type> <code> <answer> <cancel mark>   an error confirmation
//   joberror <type> <code>             the job's error record, when it has one
//   end <complete|pause|cancel|error>  the outcome

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tests/owner/OwnerScript.h"

class CTransferInfo;
class CTransferInfoDBManager;

namespace tolv::testowner {

struct OwnerRun {
    std::string stateFolder;
    AnswerScript* answers = nullptr;
    StopPlan stop;
    // The job restores its files and slices from the stores instead of the
    // request's file list.
    bool resume = false;
};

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

// One line on standard output, whole, at once.
void Say(const std::string& line);

} // namespace tolv::testowner
