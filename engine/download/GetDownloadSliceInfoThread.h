#pragma once

// The relay slice-info producer of a download job: asks the transfer's
// slice-info URL, again and again, which files exist and which of their
// slices the relay server holds now, until the server answers "finish". Each
// reply is an array of server file records (ServerFileRecords.h); the slices
// go to the server-sliced schedule thread. The schedule thread may ask for the
// slices of a file again (InsertRetryFileId); the manager then starts an
// ended producer anew.

#include <cstdint>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "engine/job/WorkerThreadBases.h"

class CDownloadManagerThread;

class CGetDownloadSliceInfoThread : public CCreateFileInfoBaseThread {
public:
    CGetDownloadSliceInfoThread(CDownloadManagerThread* job, std::shared_ptr<CPropertyDataBase> settings);
    ~CGetDownloadSliceInfoThread() override;

    void InsertRetryFileId(const std::string& uniqueId) override;

protected:
    void Entry() override;

private:
    enum class Reply { Usable, Finished, Failed, Stopped };
    // One request cycle's request and the reading of its reply.
    Reply AskOnce(const std::shared_ptr<CTolvCURL>& curl, bool& firstRequest, bool& retryMode);
    // Reads the records of a usable reply; Stopped when the job stopped meanwhile.
    Reply ReadRecords(const std::wstring& body, bool retryMode);

    CDownloadManagerThread* m_manager;
    // Request cycles in a row without a usable reply; kept across runs.
    std::uint32_t m_failureCount = 0;
    std::shared_mutex m_retryIdMutex;
    std::set<std::string> m_retryIds;
};
