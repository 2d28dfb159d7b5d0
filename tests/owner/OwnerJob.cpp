#include "tests/owner/OwnerJob.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/crypto/AesSizes.h"
#include "common/settings/PropertyDataBase.h"
#include "common/settings/TransferMode.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferInfo.h"

namespace tolv::testowner {

namespace {

const char* EndWordOf(int end)
{
    static const char* const words[] = {"none", "complete", "pause", "cancel", "error"};
    return words[end];
}

} // namespace

bool IsEncryptedRequest(const CTransferInfo& request)
{
    return request.GetIsCrypt() && request.GetCryptKey().size() == AES_KEY_LENGTH &&
           request.GetCryptIv().size() == AES_IV_LENGTH;
}

std::shared_ptr<CPropertyDataBase> CommonSettings(const CTransferInfo& request)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetTransferId(request.GetTransferId());
    settings->SetBasicLog(true);
    settings->SetHttpLog(true);
    settings->SetServerInfoUrl(request.GetServerInfoUrl());
    settings->IsHighSpeed(request.IsHighSpeed());
    settings->SetRetryTransferCount(request.GetRetryCount());
    settings->SetRetryTransferDelay(request.GetRetryDelay());
    settings->SetSocketTimeoutSecond(request.GetSocketTimeoutSecond());
    settings->UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings->SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    if (IsEncryptedRequest(request)) {
        settings->SetTransferMode(TRANSFER_MODE_ENCRYPT);
        settings->SetIsCrypt(true);
        settings->SetCryptKey(request.GetCryptKey());
        settings->SetCryptIV(request.GetCryptIv());
    }
    return settings;
}

void Say(const std::string& line)
{
    const std::string whole = line + "\n";
    // One write per line keeps lines of several threads apart.
    if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0)
        std::perror("tolv-test-owner: stdout");
}

bool WatchJob(CTransferManagerBaseThread& job, CSlotJobOwner& owner, const OwnerRun& run,
              const std::function<void()>& started)
{
    std::mutex mutex;
    std::condition_variable changed;
    int end = 0;
    // A stop after no slice comes as soon as the job runs.
    bool stopNow = run.stop.enabled && run.stop.afterSlices == 0;
    std::atomic<std::int64_t> slices{0};
    const auto finish = [&](int word) {
        std::lock_guard<std::mutex> lock(mutex);
        end = word;
        changed.notify_all();
    };
    owner.SetTransferCompletedCallback([&] { finish(1); });
    owner.SetTransferPauseCallback([&] { finish(2); });
    owner.SetTransferCancelCallback([&] { finish(3); });
    owner.SetTransferErrorCallback([&] { finish(4); });
    owner.SetFileSliceCompletedCallback(
        [&](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
            Say("slice " + file->GetUniqueId() + " " + std::to_string(slice->GetTransferStartOffset()));
            if (run.stop.enabled && ++slices == run.stop.afterSlices) {
                std::lock_guard<std::mutex> lock(mutex);
                stopNow = true;
                changed.notify_all();
            }
        });
    owner.SetFileTransferCompletedCallback([&](std::shared_ptr<CFileInfo> file) {
        Say("file " + file->GetUniqueId() + " " + WideToUtf8(file->GetFileName()));
    });
    owner.SetTransferErrorConfirmCallback([&](CTransferError& error) {
        const Answer answer = run.answers->Next();
        if (answer == Answer::Cancel)
            error.SetCancel(true);
        if (answer == Answer::Skip)
            error.IsSkip(true);
        Say("confirm " + WideToUtf8(error.GetErrorType()) + " " + std::to_string(error.GetStatusCode()) +
            " " + AnswerWord(answer) + " " + (error.IsCancel() ? "cancel" : "-"));
        job.SetRetryTransfer(answer == Answer::Retry || answer == Answer::Skip);
        return true;
    });

    if (!job.Run(run.resume, false)) {
        Say("failed the job did not start");
        return false;
    }
    if (started)
        started();
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return end != 0 || stopNow; });
        if (end == 0) {
            lock.unlock();
            job.Terminate(run.stop.pause);
        }
    }
    job.join();
    const CTransferError jobError = job.GetJobError();
    if (jobError.GetStatusCode() != 0)
        Say("joberror " + WideToUtf8(jobError.GetErrorType()) + " " +
            std::to_string(jobError.GetStatusCode()));
    std::lock_guard<std::mutex> lock(mutex);
    Say(std::string("end ") + EndWordOf(end));
    return true;
}

} // namespace tolv::testowner
