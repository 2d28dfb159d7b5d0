#pragma once

// The slice reporters of a download job, present only when the transfer asks
// for a report of every finished slice: the writer hands them each finished
// slice, and a reporter sends "downloadFileSliceCompleted" for it, so that
// neither the writer nor a session waits for the server's answer.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "engine/download/DownloadQueues.h"

namespace boost {
class thread;
}

class CDownloadFileInfo;
class CPropertyDataBase;
class CTransferManagerBaseThread;

class CDownloadActionThread {
public:
    CDownloadActionThread(CTransferManagerBaseThread* manager, std::shared_ptr<CPropertyDataBase> settings);
    virtual ~CDownloadActionThread();
    CDownloadActionThread(const CDownloadActionThread&) = delete;
    CDownloadActionThread& operator=(const CDownloadActionThread&) = delete;

    void Run(int n);
    int ThreadCount() const;
    void PushDownloadFileSliceCompleted(const std::shared_ptr<CDownloadFileInfo>& file, SliceOffsets offsets);
    void PushTerminate();
    bool IsTerminate() const;
    void join();

    // true on a 2xx reply.
    bool SendDownloadFileSliceCompleted(const std::shared_ptr<CDownloadFileInfo>& file, SliceOffsets offsets);

protected:
    virtual void Entry();

private:
    CTransferManagerBaseThread* m_manager;
    std::shared_ptr<CPropertyDataBase> m_propertyData;
    mutable std::shared_mutex m_terminateMutex;
    bool m_terminate = false;
    mutable std::mutex m_threadsMutex;
    std::vector<std::shared_ptr<boost::thread>> m_threads;
    CDownloadActionQueue m_queue;
};
