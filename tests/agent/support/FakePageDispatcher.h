#pragma once

// A transfer dispatcher without jobs: records the request records that page
// actions queue and serves page state documents from a table, each job to
// the actors that may act on its requester's transfers.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/dispatcher/PageTransferDispatcher.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

namespace tolv::test {

class FakePageDispatcher : public CPageTransferDispatcher {
public:
    struct Queued {
        std::string item; // "startUpload", "pauseDownload", ...
        std::shared_ptr<CTransferBaseInfo> record;
    };
    // A job of the table, or an id being created (no job, empty document).
    struct Job {
        bool exists = true;
        std::wstring document;
        std::int64_t requesterUid = -1;
    };

    void PushStartWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        Queue("startUpload", request);
    }
    void PushPauseWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        Queue("pauseUpload", request);
    }
    void PushTerminateWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        Queue("cancelUpload", request);
    }
    void PushStartWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        Queue("startDownload", request);
    }
    void PushPauseWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        Queue("pauseDownload", request);
    }
    void PushTerminateWebpageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        Queue("cancelDownload", request);
    }
    bool HasWebpageUploadTransferID(const std::string& id, const TransferActor& actor) override
    {
        return Find(uploads_, id, actor, true);
    }
    // The user id of the local user who started the upload of the table
    // (-1, the agent's own side, until set).
    void SetUploadRequester(const std::string& id, std::int64_t uid)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_[id].requesterUid = uid;
    }
    bool HasWebpageDownloadTransferID(const std::string& id, const TransferActor& actor) override
    {
        return Find(downloads_, id, actor, true);
    }
    bool GetWebpageUploadTransferState(const std::string& id, const TransferActor& actor,
                                       std::wstring& state) override
    {
        return State(uploads_, id, actor, state);
    }
    bool GetWebpageDownloadTransferState(const std::string& id, const TransferActor& actor,
                                         std::wstring& state) override
    {
        return State(downloads_, id, actor, state);
    }
    bool AddUploadFiles(const std::string& id, const TransferActor& actor,
                        const std::wstring& filesJson) override
    {
        if (!Find(uploads_, id, actor, true))
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        addedFiles_.push_back(filesJson);
        return acceptFiles_;
    }

    void SetUpload(const std::string& id, Job job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uploads_[id] = std::move(job);
    }
    void SetDownload(const std::string& id, Job job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        downloads_[id] = std::move(job);
    }
    void AcceptFiles(bool accept)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        acceptFiles_ = accept;
    }
    std::vector<Queued> TakeQueued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Queued> taken;
        taken.swap(queued_);
        return taken;
    }
    std::vector<std::wstring> AddedFiles()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return addedFiles_;
    }

private:
    void Queue(const char* item, std::shared_ptr<CTransferBaseInfo> record)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(Queued{item, std::move(record)});
    }
    bool Find(const std::map<std::string, Job>& table, const std::string& id, const TransferActor& actor,
              bool jobOnly)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = table.find(id);
        return found != table.end() && (!jobOnly || found->second.exists) &&
               actor.MayActOn(found->second.requesterUid);
    }
    bool State(const std::map<std::string, Job>& table, const std::string& id, const TransferActor& actor,
               std::wstring& state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = table.find(id);
        if (found == table.end() || !actor.MayActOn(found->second.requesterUid))
            return false;
        if (found->second.exists)
            state = found->second.document;
        return true;
    }

    std::mutex mutex_;
    std::map<std::string, Job> uploads_;
    std::map<std::string, Job> downloads_;
    std::vector<Queued> queued_;
    std::vector<std::wstring> addedFiles_;
    bool acceptFiles_ = true;
};

} // namespace tolv::test
