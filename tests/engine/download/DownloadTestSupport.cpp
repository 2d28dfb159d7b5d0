/*
 * Supplies the pieces for running a download job inside the test process: repeatable file content,
 * file checks, settings and file records that point at the test server, and a runner. A test
 * builds the settings and records, sets up the job and its owner, and hands both to
 * RunDownloadJob, which counts the owner's callbacks until the job has been joined.
 */
#include "tests/engine/download/DownloadTestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/TransferError.h"
#include "tests/engine/job/JobTestSupport.h"

namespace tolv::test {

// The same size and seed give the same bytes, and a longer run starts with the shorter one.
// Unsigned arithmetic wraps by definition, and bits 16 to 23 of each value are kept: seed 1 steps
// to 1103527590, whose byte is 0xC6.
std::string PatternBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (std::size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

// A file that cannot be opened gives an empty string, just like an empty file; use FileExists to
// tell them apart.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path)
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::shared_ptr<CPropertyDataBase> DownloadSettings(const TransferTestServer& server,
                                                    const std::string& transferId, int sessions,
                                                    std::int64_t sliceSize)
{
    auto settings = JobSettings(transferId);
    settings->SetServerInfoUrl(server.Url("/info"));
    settings->IsHighSpeed(true);
    settings->SetDownloadSessionCount(sessions);
    settings->SetDownloadSliceSize(sliceSize);
    return settings;
}

std::shared_ptr<CDownloadFileInfo> DownloadRecord(const TransferTestServer& server, const std::string& served,
                                                  const std::string& name, std::uint64_t size,
                                                  const std::string& folder, const unsigned char* key,
                                                  const unsigned char* iv)
{
    std::shared_ptr<CDownloadFileInfo> file;
    // Both pointers are needed for a decrypting record; with either one null the record is a plain
    // one.
    if (key && iv) {
        auto crypt = std::make_shared<CDecryptFileInfo>();
        crypt->SetDecryptKey(key);
        crypt->SetDecryptIV(iv);
        crypt->SetCrypt(true);
        file = crypt;
    } else {
        file = std::make_shared<CDownloadFileInfo>();
    }
    file->SetUniqueId(CreateUUIDString());
    // The slash is added here, so served comes without a leading one.
    file->SetURL(server.Url("/" + served));
    file->SetFileName(Utf8ToWide(name));
    file->SetNewFileName(Utf8ToWide(name));
    file->SetFileSize(size);
    file->SetDownloadPath(Utf8ToWide(folder));
    return file;
}

JobOutcome RunDownloadJob(CDownloadManagerThread& job, CSlotJobOwner& owner,
                          std::function<bool(CTransferError&)> answer)
{
    // Shared with the callbacks, which stay set on the owner after this function returns and so
    // must not refer to its locals.
    auto outcome = std::make_shared<JobOutcome>();
    auto mutex = std::make_shared<std::mutex>();
    owner.SetTransferCompletedCallback([outcome, mutex] {
        std::lock_guard<std::mutex> lock(*mutex);
        ++outcome->completed;
    });
    owner.SetTransferErrorCallback([outcome, mutex] {
        std::lock_guard<std::mutex> lock(*mutex);
        ++outcome->errors;
    });
    owner.SetTransferCancelCallback([outcome, mutex] {
        std::lock_guard<std::mutex> lock(*mutex);
        ++outcome->cancels;
    });
    owner.SetTransferPauseCallback([outcome, mutex] {
        std::lock_guard<std::mutex> lock(*mutex);
        ++outcome->pauses;
    });
    owner.SetTransferErrorConfirmCallback([&job, outcome, mutex, answer](CTransferError& error) {
        {
            std::lock_guard<std::mutex> lock(*mutex);
            ++outcome->confirmations;
            outcome->errorFunctions.push_back(error.GetErrorFunction());
            outcome->errorCodes.push_back(error.GetStatusCode());
        }
        // Called after the lock is released, so a slow answer does not hold up the other
        // callbacks. An empty answer would throw here.
        job.SetRetryTransfer(answer(error));
        return true;
    });
    // If the job does not start or join, a blank outcome is returned and the counts so far are
    // dropped.
    if (!job.Run(false, false) || !job.join())
        return JobOutcome{};
    std::lock_guard<std::mutex> lock(*mutex);
    return *outcome;
}

} // namespace tolv::test
