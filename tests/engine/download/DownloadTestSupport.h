#pragma once

// Download jobs against the test transfer server: files put into the
// server's folder, records pointed at them, the job run to its end with the
// owner's callbacks counted.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/settings/PropertyDataBase.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/support/SlotJobOwner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

namespace tolv::test {

// Bytes that differ at every position of a slice (no run repeats early).
std::string PatternBytes(std::size_t size, unsigned seed = 7);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Settings of a download job of the server: logs on, its server
// information route, sessions and slice size as given.
std::shared_ptr<CPropertyDataBase> DownloadSettings(const TransferTestServer& server,
                                                    const std::string& transferId, int sessions,
                                                    std::int64_t sliceSize);

// A plain (or, with key and iv, encrypted) record for the server file
// `served` saved as `name` in the folder.
std::shared_ptr<CDownloadFileInfo> DownloadRecord(const TransferTestServer& server, const std::string& served,
                                                  const std::string& name, std::uint64_t size,
                                                  const std::string& folder,
                                                  const unsigned char* key = nullptr,
                                                  const unsigned char* iv = nullptr);

struct JobOutcome {
    int completed = 0;
    int errors = 0;
    int cancels = 0;
    int pauses = 0;
    int confirmations = 0;
    std::vector<std::wstring> errorFunctions;
    std::vector<std::int32_t> errorCodes;
};

// Runs the job to its end. answer decides each error confirmation (true:
// retry or skip as the record says); by default every failure stops.
JobOutcome RunDownloadJob(CDownloadManagerThread& job, CSlotJobOwner& owner,
                          std::function<bool(CTransferError&)> answer);
template <typename Job>
JobOutcome RunDownloadJob(
    CSlottedJob<Job>& job,
    std::function<bool(CTransferError&)> answer = [](CTransferError&) { return false; })
{
    return RunDownloadJob(job, job, std::move(answer));
}

} // namespace tolv::test
