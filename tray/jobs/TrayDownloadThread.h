#pragma once

// The tray's job for one download that the agent hands to the tray program:
// the download job core (engine/commandjob) run for the tray's transfer
// manager by the tray's rules, telling the agent of its errors and pauses.
// Files announced before the engine runs are kept until it does. A paused
// job stays in the manager's map, idle, until it is started again or
// cancelled.
//
// The job's thread holds a shared reference to the job until its body
// returns, so the manager may drop the job at the job's erase item.

#include "engine/commandjob/DownloadJobCore.h"
#include "tray/transfer/TrayTransferJob.h"

class CDownloadThread : public TransferJobOf<CTrayTransferJob, CDownloadJobCore>,
                        public std::enable_shared_from_this<CDownloadThread> {
public:
    CDownloadThread(std::shared_ptr<CTransferDownloadInfo> transferInfo, std::wstring agentPath,
                    std::wstring dataPath);

    std::shared_ptr<CTransferBaseInfo> GetTransferInfo() override;
    void SendEraseTransferThreadEvent() override;
    // The agent folder's "property.conf" over the built-in defaults (or the
    // previous run's values), then the request by the tray's rules.
    void MakePropertyData() override;
    // The request's headers, form values, monitoring data and no-proxy
    // domains, one kind at a time.
    void MakeCustomHeader();
    void MakePostData();
    void MakeMftExtraData();
    void MakeNoProxyDomain();
    // An added-files notice; one that arrives before the engine is kept
    // and handed to it when it starts.
    void AddDownloadFiles(const std::wstring& fileListJson) override { AddDownloadFilesNotice(fileListJson); }
    bool AddDownloadFilesNotice(const std::wstring& fileListJson);

protected:
    std::string JobName() const override { return "CDownloadThread"; }
    std::string EngineName() const override { return "CDownloadThread"; }
    void DeliverResult(eJobResult result) override;
    void RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry,
                   bool waitMonitoring = true) override;

    const std::wstring m_agentPath;
    const std::wstring m_dataPath;

private:
    std::shared_ptr<void> HoldJob() override { return weak_from_this().lock(); }

    std::mutex m_noticeMutex;
    std::vector<std::wstring> m_keptNotices; // until the engine runs
};
