/*
 * Sends the slice reports on threads of their own, so that a push returns without waiting for the
 * request. A push wraps the file and its offsets in a queue item; a reporter thread in Entry pops
 * it, builds the form fields and sends them through SendFileReport. Run must come before
 * PushTerminate, which passes the number of running threads to the queue, and join only waits for
 * threads that have been told to end.
 */
#include "engine/download/DownloadActionThread.h"

#include <boost/thread/thread.hpp>

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadRequests.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/job/TransferManagerBaseThread.h"

using namespace download_request;

CDownloadActionThread::CDownloadActionThread(CTransferManagerBaseThread* manager,
                                             std::shared_ptr<CPropertyDataBase> settings)
    : m_manager(manager), m_propertyData(std::move(settings))
{
}

CDownloadActionThread::~CDownloadActionThread()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (const auto& thread : m_threads)
        JoinAtOwnersEnd(thread, "a download's slice reports");
}

void CDownloadActionThread::Run(int n)
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (int i = 0; i < n; ++i) {
        std::shared_ptr<boost::thread> thread = StartEngineThread("dl-report", [this] { Entry(); });
        if (!thread) {
            // The reporters started before this one stay and share the queue; a caller tells a
            // partial start from a total failure by ThreadCount().
            LogErrorLine("RunDownloadActionThread\ta reporter did not start");
            return;
        }
        m_threads.push_back(std::move(thread));
    }
}

int CDownloadActionThread::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return static_cast<int>(m_threads.size());
}

void CDownloadActionThread::PushDownloadFileSliceCompleted(const std::shared_ptr<CDownloadFileInfo>& file,
                                                           SliceOffsets offsets)
{
    m_queue.Push(std::make_shared<CDownloadActionInfo>(DOWNLOAD_ACTION_TYPE_SLICE_COMPLETED, file, offsets));
}

void CDownloadActionThread::PushTerminate()
{
    // The flag goes up before the end items are queued, so a reporter that pops a slice after it
    // leaves with that report unsent. The thread count is that of the reporters that did start: 3
    // when the fourth failed.
    std::unique_lock<std::shared_mutex> lock(m_terminateMutex);
    m_terminate = true;
    m_queue.PushTerminate(ThreadCount(), std::make_shared<CDownloadActionInfo>());
}

bool CDownloadActionThread::IsTerminate() const
{
    std::shared_lock<std::shared_mutex> lock(m_terminateMutex);
    return m_terminate;
}

void CDownloadActionThread::join()
{
    std::vector<std::shared_ptr<boost::thread>> threads;
    {
        // Only the copy is made under the lock: ThreadCount() and PushTerminate() need it too and
        // would otherwise wait for the slowest report.
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        threads = m_threads;
    }
    for (const auto& thread : threads)
        JoinEngineThread(thread);
}

void CDownloadActionThread::Entry()
{
    for (;;) {
        const std::shared_ptr<CDownloadActionInfo> item = m_queue.Pop();
        if (!item || item->GetType() == DOWNLOAD_ACTION_TYPE_TERMINATE || IsTerminate())
            return;
        // An item without a file is skipped, and the result of the report is not looked at here.
        if (item->GetFileInfo())
            SendDownloadFileSliceCompleted(item->GetFileInfo(), item->GetOffsets());
    }
}

bool CDownloadActionThread::SendDownloadFileSliceCompleted(const std::shared_ptr<CDownloadFileInfo>& file,
                                                           SliceOffsets offsets)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring start = std::to_wstring(offsets.start);
    const std::wstring end = std::to_wstring(offsets.end);
    std::vector<std::pair<std::wstring, std::wstring>> fields = {
        {L"_fileName", file->GetFileName()}, {L"_fileSize", std::to_wstring(file->GetFileSize())},
        {L"_filePath", file->GetFilePath()}, {L"_transferId", Utf8ToWide(settings.GetTransferId())},
        {L"_start_offset", start},           {L"_end_offset", end}};
    // A slice transfer is named by two more ids: the relay transfer's from the settings and the
    // file's own.
    if (file->IsSliceTransfer()) {
        fields.emplace_back(L"_relayTransferId", Utf8ToWide(settings.GetRelayTransferId()));
        fields.emplace_back(L"_fileId", Utf8ToWide(file->GetUniqueId()));
    }
    return SendFileReport(*m_manager, *file, L"SendDownloadFileSliceCompleted", L"downloadFileSliceCompleted",
                          fields, L"\t" + start + L"\t" + end);
}
