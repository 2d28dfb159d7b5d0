#pragma once

// The registry and controller of the transfers that the tray runs itself.
// Jobs sit in four maps by kind (command upload, command download, page
// upload, page download) and transfer id. Commands start, pause, cancel and
// poll them; a work thread of its own handles the erase items that ending
// jobs queue and the stop-all of the exit path. A page job leaves its map
// only after both its erase item and a poll that read its final state (the
// erase hand-shake), so the page sees that state once.
//
// Lock order: the map lock, then a job's own locks. Nobody waits for a job's
// thread while holding the map lock: a job's threads may call CancelTransfer
// until they end.

#include "common/util/Singleton.h"
#include "engine/job/ActivateTransferItem.h"
#include "engine/records/TransferInfoType.h"
#include "engine/reportoutbox/MFTDBManager.h"
#include "tray/transfer/TrayTransferJob.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace boost {
class thread;
}

class CMFTTransferInfo;
class CPropertyDataBase;
class CTransferBaseInfo;
class CTransferDownloadInfo;
class CTransferInfo;
class CWebpageDownloadTransferInfo;
class CWebpageTransferInfo;

// Makes the job of a record's kind from (record, agent folder, database
// folder); empty when the kind has no job.
using TrayJobFactory = std::function<std::shared_ptr<CTrayTransferJob>(
    const std::shared_ptr<CTransferBaseInfo>&, const std::wstring&, const std::wstring&)>;

class CTransferManager : public CSingleton<CTransferManager> {
public:
    // Starts the work thread; throws when it cannot.
    CTransferManager();
    ~CTransferManager();
    CTransferManager(const CTransferManager&) = delete;
    CTransferManager& operator=(const CTransferManager&) = delete;

    // Instance() answers empty while the work thread cannot be started.
    static std::shared_ptr<CTransferManager> MakeInstance();
    // Stops every job, ends the work thread and drops the manager.
    static void FreeInstance();

    // Where new jobs come from: the tray's start-up installs it (empty takes
    // it out again). A start without one says so once in the error log and
    // makes no job.
    static void SetJobFactory(TrayJobFactory factory);

    // ---- monitoring-report outbox ----
    // Report rows and per-transfer settings stored in the outbox files of
    // the database folder, which the agent's report sender reads (the tray
    // sends none itself).
    bool CreateMftDB(const std::string& databaseFolder);
    bool InsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                            bool transferError);
    bool ExistPropertyData(const std::string& transferId);
    bool PushMftTransferInfo(const std::shared_ptr<CMFTTransferInfo>& record);

    // ---- starts ----
    // True when a request record was built and its job runs, was resumed or
    // already existed; false for a kind outside 1..4, a param that is not
    // JSON, or a new job that could not be made or started.
    bool StartTransfer(std::int32_t type, const std::string& transferId, const std::wstring& param,
                       bool retryTransfer, std::int32_t retryTransferCount, const std::string& origin,
                       const std::string& referer, bool execute);
    static std::shared_ptr<CTransferBaseInfo>
    CreateTransferBaseInfo(std::int32_t type, const std::string& transferId, const std::wstring& param,
                           bool retryTransfer, std::int32_t retryTransferCount, const std::string& origin,
                           const std::string& referer, bool execute);

    // ---- commands ----
    bool CancelTransfer(std::int32_t type, const std::string& transferId, bool terminateByCommand,
                        bool stopRetryTransfer);
    bool PauseTransfer(std::int32_t type, const std::string& transferId);
    void CancelAllUploadThread();
    void CancelAllDownloadThread();
    void CancelAllWebpageUploadThread();
    void CancelAllWebpageDownloadThread();
    void CancelAllTransfer();
    // Page state polls; reply is left as it was when the id is not there.
    bool GetWebpageUploadTransferState(const std::string& transferId, std::string& reply);
    bool GetWebpageDownloadTransferState(const std::string& transferId, std::string& reply);
    bool AddDownloadFiles(const std::string& transferId, const std::wstring& fileListJson);
    bool AddMakeFilesInfo(const std::string& transferId, const std::wstring& fileInfoJson);

    // ---- work items ----
    void PushEraseTransfer(const std::shared_ptr<CTransferBaseInfo>& request);
    void PushAllTerminateTransfer(bool terminate);
    void join();

    // The job registered under a kind and id; empty when there is none.
    std::shared_ptr<CTrayTransferJob> FindJob(std::int32_t type, const std::string& transferId);

private:
    using JobMap = std::map<std::string, std::shared_ptr<CTrayTransferJob>>;

    void Entry();
    void EraseTransfer(const std::shared_ptr<CTransferBaseInfo>& request);
    bool StartJob(std::int32_t type, const std::shared_ptr<CTransferBaseInfo>& record);
    bool GetWebpageTransferState(std::int32_t type, const std::string& transferId, std::string& reply);
    // Stops and joins every job of the kinds. A user's cancel (clearPaused)
    // also clears what paused page jobs made; the manager's own stop keeps
    // it for their resume.
    void CancelMaps(const std::vector<std::int32_t>& types, bool clearPaused);
    // The map of a kind; null outside 1..4. Callers hold the map lock.
    JobMap* MapOf(std::int32_t type);
    std::shared_ptr<CTrayTransferJob> LockedFind(std::int32_t type, const std::string& transferId);

    std::mutex m_mapMutex;
    JobMap m_uploads;
    JobMap m_downloads;
    JobMap m_webpageUploads;
    JobMap m_webpageDownloads;
    // Jobs inside a stop of their map: their erase items change nothing, so
    // the agent hears of no erase for them.
    std::set<std::shared_ptr<CTrayTransferJob>> m_stopping;

    CActivateTransferQueue m_queue;
    std::atomic<bool> m_terminate{false}; // written before item 18 is queued, read after it is taken

    std::mutex m_outboxMutex;
    CMFTDBManager m_outbox;

    std::shared_ptr<boost::thread> m_thread;
};
