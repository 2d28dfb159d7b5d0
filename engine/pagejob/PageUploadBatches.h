#pragma once

// The batches of a page upload, in both programs: the request's own files
// and the batches the page adds while the job runs ("addUploadFiles"),
// taken one at a time by a make-files thread, listed into the job's list
// before its engine runs or handed to the running engine, or packed into
// one archive when the page asks for compression. The list mutex keeps the
// listings of the job thread and the make-files thread apart, and the
// engine's installation (ListMutex) from both.

#include "common/json/JsonValue.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/MakeFilesQueue.h"
#include "engine/pagejob/PageUploadEntries.h"
#include "engine/uploadjob/PageUploadArchive.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace boost {
class thread;
}

class CFileInfoList;
class CPropertyDataBase;
class CTransferManagerBaseThread;
class CWebpageTransferInfo;

// What the program running the job gives its batches.
struct PageUploadBatchHost {
    std::shared_ptr<CWebpageTransferInfo> request;
    std::function<std::shared_ptr<CPropertyDataBase>()> settings;
    // The job's list and queues, made here on the first batch.
    std::shared_ptr<CFileInfoList>* list = nullptr;
    std::shared_ptr<CAdditionFileInfoQueue>* additions = nullptr;
    std::shared_ptr<CAdditionFileInfoQueue>* ecmAdditions = nullptr;
    // A fresh list with the program's callbacks.
    std::function<std::shared_ptr<CFileInfoList>()> newList;
    // The engine that takes a batch listed now; empty: the job's own list.
    std::function<std::shared_ptr<CTransferManagerBaseThread>()> engineTakingBatches;
    std::function<bool()> stopped;
    std::function<void(const WValue& files, CFileInfoList& target)> listEntries;
    // The archive's path whenever it has one (the tray keeps it).
    std::function<void(const std::wstring&)> archiveNamed;
    std::function<void(const std::wstring&)> logError;
    // The tray's: a request without a transfer server lists nothing.
    bool needTransferServer = false;
    // The agent's: the archive reads the sources with the sender's rights.
    bool archiveAsSender = false;
};

class CPageUploadBatches {
public:
    CPageUploadBatches(PageUploadBatchHost host, std::string archiveFolderName);
    // Ends and joins the make-files thread; the archive stays for the job.
    ~CPageUploadBatches();
    CPageUploadBatches(const CPageUploadBatches&) = delete;
    CPageUploadBatches& operator=(const CPageUploadBatches&) = delete;

    // One batch into the list (or the archive). False when files is not an
    // array, or an archive cannot be built. The
    // request's own files are listed once per job: a resumed run's repeat
    // of them lists nothing.
    bool List(const WValue& files, bool lastFiles, bool requestFiles);

    // A batch of the page, queued for the make-files thread; never waits.
    void Add(const std::wstring& filesJson);
    // The make-files thread of a run; endAtOnce: the request was the last
    // batch.
    void StartThread(bool endAtOnce);
    void JoinThread();
    // Ends the thread's wait (a stop).
    void Stop();

    std::mutex& ListMutex() { return m_listMutex; }
    std::int32_t ListedCount() const { return m_listed.load(); }
    std::int32_t RequestedCount() const { return m_requested.load(); }
    // Of the listed entries, those refused (PageUploadEntries.h).
    std::int32_t RefusedCount() const { return m_refused.load(); }
    void ResetCounts();
    std::wstring ArchivePath() const { return m_archive.GetPath(); }
    void ResetArchive() { m_archive.Reset(); }
    std::atomic<std::int32_t>& Listed() { return m_listed; }
    // Whether the page's last batch was listed (its end marker queued).
    bool LastFilesListed() const { return m_lastFilesListed.load(); }
    // For a run that starts on the job's kept list: the list is open for more
    // files until the page's last batch is listed. A run stopped while its
    // producer waited on the files still to come left it marked as having
    // them all (a stopped queue is their end to the producer), and a run
    // started again would end as soon as it counted the files sent before.
    void ReopenKeptList(CFileInfoList& list) const;
    std::atomic<std::int32_t>& Refused() { return m_refused; }

private:
    void Loop();
    bool ArchiveBatch(const WValue& files, bool lastFiles, CPropertyDataBase& settings);
    void HandToEngine(CFileInfoList& batch, CTransferManagerBaseThread& engine);
    void PushEndMarker();

    const PageUploadBatchHost m_host;
    const std::string m_archiveFolderName;
    std::mutex m_listMutex;
    bool m_requestListed = false;
    CPageUploadArchive m_archive;
    std::atomic<std::int32_t> m_listed{0};
    std::atomic<std::int32_t> m_requested{0};
    std::atomic<std::int32_t> m_refused{0};
    std::atomic<bool> m_lastFilesListed{false};

    CMakeFilesQueue m_queue;
    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
};
