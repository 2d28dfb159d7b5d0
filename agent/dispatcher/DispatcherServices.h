#pragma once

// The dispatcher's neighbours, each behind a small interface so that tests
// can record what it asked: the job factory (one job class per request
// kind), the retry scheduler, the tray's cancel-all, the transfer-error log
// sender, the stored requests of the transfer-state database and the relay
// completion notices. The agent's start-up
// composes the process's dispatcher with all of them
// (InstallDispatcherEnvironment); a dispatcher composed without one reports
// it and does not run.

#include "engine/records/TransferInfoType.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class CTransferBaseInfo;
class CTransferInfo;
class CTransferDownloadInfo;
class CWebpageTransferInfo;
class CWebpageDownloadTransferInfo;
class CCommandTransferJob;
class CPageTransferJob;
class CActivateTransferManagerThread;

class CTransferJobFactory {
public:
    virtual ~CTransferJobFactory() = default;
    // Empty when no job of the kind can be made.
    virtual std::shared_ptr<CCommandTransferJob>
    MakeCommandUpload(std::shared_ptr<CTransferInfo> request) = 0;
    virtual std::shared_ptr<CCommandTransferJob>
    MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) = 0;
    virtual std::shared_ptr<CPageTransferJob>
    MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) = 0;
    virtual std::shared_ptr<CPageTransferJob>
    MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) = 0;
    // The dispatcher that will own the jobs, told once as it is made: jobs
    // append their items to it and reach the tray through it. It outlives
    // every job it owns.
    virtual void AttachDispatcher(CActivateTransferManagerThread* dispatcher) { (void)dispatcher; }
};

// Failed transfers waiting to be started again.
class CRetryTransferScheduler {
public:
    virtual ~CRetryTransferScheduler() = default;
    virtual void Push(std::shared_ptr<CTransferBaseInfo> request) = 0;
    // The request held for the id; empty when none.
    virtual std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& transferId) = 0;
    // Forgets the transfer and deletes its stored progress.
    virtual void Remove(const std::wstring& transferId) = 0;
};

// The user's tray program as the jobs reach it.
class CTrayTransferControl {
public:
    virtual ~CTrayTransferControl() = default;
    // Cancels that kind of transfer in every tray.
    virtual void TrayTransferAllCancel(eTransferInfoType type) = 0;
    // The duplicate-name question ("openAskResumeDialog") of a page
    // download; receivedBytes, when the question is about an unfinished
    // download rather than a file, the bytes it has received. The answer
    // comes back through SetAskResumeResult. False when it could not be
    // sent.
    virtual bool SendOpenAskResumeDialog(const std::wstring& userName, const std::string& transferId,
                                         const std::wstring& filePath, const std::wstring& autoFileName,
                                         std::uint64_t fileSize, bool resumable, const std::wstring& language,
                                         const std::wstring& resource,
                                         std::optional<std::uint64_t> receivedBytes)
    {
        (void)userName, (void)transferId, (void)filePath, (void)autoFileName, (void)fileSize, (void)resumable,
            (void)language, (void)resource, (void)receivedBytes;
        return false;
    }
    // Whether a tray program of the user runs.
    virtual bool IsExistProcess(const std::wstring& userName)
    {
        (void)userName;
        return false;
    }
    // Hands a download to the user's tray program, which runs it; true only
    // when the tray took it.
    virtual bool TrayTransferStart(const std::wstring& userName, eTransferInfoType type,
                                   const std::string& transferId, const std::wstring& requestParams,
                                   const std::string& origin, const std::string& referer, bool retry,
                                   std::int32_t retryCount, bool execute)
    {
        (void)userName, (void)type, (void)transferId, (void)requestParams, (void)origin, (void)referer,
            (void)retry, (void)retryCount, (void)execute;
        return false;
    }
    virtual void TrayTransferPause(const std::wstring& userName, eTransferInfoType type,
                                   const std::string& transferId)
    {
        (void)userName, (void)type, (void)transferId;
    }
    virtual void TrayTransferCancel(const std::wstring& userName, eTransferInfoType type,
                                    const std::string& transferId, bool terminateByCommand, bool stopRetry)
    {
        (void)userName, (void)type, (void)transferId, (void)terminateByCommand, (void)stopRetry;
    }
    // Files added to a download the tray runs; true only when the tray took
    // them.
    virtual bool AddDownloadFiles(const std::wstring& userName, const std::string& transferId,
                                  const std::wstring& requestText)
    {
        (void)userName, (void)transferId, (void)requestText;
        return false;
    }
    // A file batch ("addMakeFilesInfo") for a page upload the tray runs;
    // true only when the tray took it.
    virtual bool AddMakeFilesInfo(const std::wstring& userName, const std::string& transferId,
                                  const std::wstring& filesJson)
    {
        (void)userName, (void)transferId, (void)filesJson;
        return false;
    }
    // The proxies the user's desktop uses for the URL.
    virtual std::vector<std::wstring> SendGetProxyUrlList(const std::wstring& userName,
                                                          const std::wstring& url)
    {
        (void)userName, (void)url;
        return {};
    }
    // Opens a folder, or a downloaded file with the desktop's application,
    // for the user; false when the tray was not reached.
    virtual bool SendOpenFolder(const std::wstring& userName, const std::wstring& folderPath)
    {
        (void)userName, (void)folderPath;
        return false;
    }
    virtual bool SendExecuteFile(const std::wstring& userName, const std::wstring& filePath)
    {
        (void)userName, (void)filePath;
        return false;
    }
    // Whether the user's tray takes requests for that local user, who is
    // neither root nor the agent's own: only a tray of that user's own that
    // runs already does.
    virtual bool ServesUser(const std::wstring& userName, uid_t uid)
    {
        (void)userName, (void)uid;
        return false;
    }
};

class CTransferLogSender {
public:
    virtual ~CTransferLogSender() = default;
    virtual void NotifyWait() = 0;
};

class CStoredTransferRequests {
public:
    virtual ~CStoredTransferRequests() = default;
    // The stored request of the id, empty when none loads.
    virtual std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::string& transferId) = 0;
    // The requester the id's stored upload (or download) files name; none
    // without such stores, or when they name none (stored by an earlier
    // version).
    virtual std::optional<std::int64_t> StoredRequester(bool upload, const std::string& transferId)
    {
        (void)upload, (void)transferId;
        return std::nullopt;
    }
};

// A relay completion notice stored for later delivery.
struct CRelayCompletionNotice {
    std::string transferId;
    std::wstring relayUrl;
    std::wstring fileInfo; // JSON text
    std::string firstTransferTime;
    std::string lastTransferTime;
    std::int32_t retryCount = 0;
};

// The stored relay completion notices and their sender.
class CRelayCompletionNotices {
public:
    virtual ~CRelayCompletionNotices() = default;
    // The stored pending notice of the transfer; empty when there is none.
    virtual std::shared_ptr<CRelayCompletionNotice> GetRelayFileList(const std::string& transferId) = 0;
    // Hands the notice to the sender, which posts it on its own thread.
    virtual void Push(std::shared_ptr<CRelayCompletionNotice> notice) = 0;
};

struct DispatcherEnvironment {
    std::shared_ptr<CTransferJobFactory> factory;
    std::shared_ptr<CRetryTransferScheduler> retryScheduler;
    std::shared_ptr<CTrayTransferControl> tray;
    std::shared_ptr<CTransferLogSender> logSender;
    std::shared_ptr<CStoredTransferRequests> storedRequests;
    std::shared_ptr<CRelayCompletionNotices> relayNotices;
};

// False, with each neighbour left out reported, unless all are there.
bool EnvironmentComplete(const DispatcherEnvironment& environment);

// The stored requests of the transfer-state database.
std::shared_ptr<CStoredTransferRequests> MakeDatabaseStoredRequests();
// What the process-wide dispatcher is made with (start-up installs it
// before anything makes the dispatcher); empty when nothing is installed,
// which is reported.
DispatcherEnvironment InstalledDispatcherEnvironment();
// An empty environment takes the installed one out again.
void InstallDispatcherEnvironment(DispatcherEnvironment environment);
