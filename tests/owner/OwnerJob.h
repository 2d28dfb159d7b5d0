#pragma once

// What every test owner does with its job once built: answers the job's error
// confirmations from the script, reports what the job told it as lines on
// standard output, stops the job when the plan says so, and waits for its end:
//   slice <file id> <start offset>     a slice completed
//   file <file id> <name>              a file completed
//   confirm <type> <code> <answer> <cancel mark>   an error confirmation
//   joberror <type> <code>             the job's error record, when it has one
//   end <complete|pause|cancel|error>  the outcome

#include <functional>
#include <memory>
#include <string>

#include "tests/owner/OwnerScript.h"
#include "tests/support/SlotJobOwner.h"

class CPropertyDataBase;
class CTransferInfo;
class CTransferManagerBaseThread;

namespace tolv::testowner {

struct OwnerRun {
    std::string stateFolder;
    AnswerScript* answers = nullptr;
    StopPlan stop;
    // The job restores its files and slices from the stores instead of the
    // request's file list.
    bool resume = false;
};

// The request asks for encryption with a whole key and IV.
bool IsEncryptedRequest(const CTransferInfo& request);
// The settings every owner takes from its request: the transfer id, the
// logs, the server information URL, high speed, retries, the socket
// time-out, the completion report and, when encrypted, the file key and IV.
std::shared_ptr<CPropertyDataBase> CommonSettings(const CTransferInfo& request);

// Wires the notice and confirmation callbacks (the database callbacks are
// the caller's), runs the job to its end and reports it; `started` runs once
// the job runs. False when the job did not start.
bool WatchJob(CTransferManagerBaseThread& job, CSlotJobOwner& owner, const OwnerRun& run,
              const std::function<void()>& started = {});

// One line on standard output, whole, at once.
void Say(const std::string& line);

} // namespace tolv::testowner
