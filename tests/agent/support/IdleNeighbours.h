#pragma once

// Neighbours of the dispatcher, the command jobs and the tray manager for
// tests that do not look at them: each does nothing and answers as the program's own does
// when there is nothing to do (no tray program runs, nothing is held,
// stored or watched). A test names them where it composes its dispatcher or
// its jobs, beside the doubles it does look at.

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/DispatcherServices.h"
#include "agent/traylink/TrayChannel.h"

#include <memory>

namespace tolv::test {

// The desktop without a tray program, as the tray manager reaches it: no
// running tray, none launches, no command is answered.
class NoTrayProgram : public CTrayChannel {
public:
    int FindRunningTrayPort(const std::wstring&) override { return 0; }
    bool LaunchTray(const std::wstring&) override { return false; }
    bool SendCommand(int, const std::string&, std::string&) override { return false; }
};

// The desktop without a tray program, as the jobs reach it: the interface's
// own "no tray" answers.
class NoTrayDesktop : public CTrayTransferControl {
public:
    void TrayTransferAllCancel(eTransferInfoType) override {}
};

class IdleRetryScheduler : public CRetryTransferScheduler {
public:
    void Push(std::shared_ptr<CTransferBaseInfo>) override {}
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring&) override { return nullptr; }
    void Remove(const std::wstring&) override {}
};

class IdleLogSender : public CTransferLogSender {
public:
    void NotifyWait() override {}
};

class NoRelayCompletionNotices : public CRelayCompletionNotices {
public:
    std::shared_ptr<CRelayCompletionNotice> GetRelayFileList(const std::string&) override { return nullptr; }
    void Push(std::shared_ptr<CRelayCompletionNotice>) override {}
};

// No schedule and no watch: every file is new, no table holds a path.
class NoScheduleTables : public CScheduleServices {
public:
    bool IsNewRealTimeFile(const std::string&, const std::wstring&, std::uint64_t) override { return true; }
    bool SelectFileSize(const std::string&, const std::wstring&, std::uint64_t&) override { return false; }
    void CreateFileTable(const std::string&) override {}
    void CloseFileTable(const std::string&) override {}
    void InsertFileData(const std::string&, const std::wstring&, const std::wstring&, std::uint64_t,
                        const std::wstring&) override
    {
    }
    bool ExistRealTimeThread(const std::string&) override { return false; }
    void InsertRealTimeFolderInfo(const std::string&, const std::wstring&, bool) override {}
    void RunRealTimeThread(const std::string&) override {}
    bool CopyLastFolderDb(const std::string&) override { return false; }
    void RunLastFolderMonitoring() override {}
};

// An outbox that keeps no report and starts no sender.
class IdleMonitoringOutbox : public CMonitoringOutbox {
public:
    bool InsertPropertyData(const std::string&, std::shared_ptr<CPropertyDataBase>) override { return false; }
    bool RunMftTransferThread(const std::string&) override { return false; }
    bool ExistMftTransferThread(const std::string&) override { return false; }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo>) override { return false; }
    void CanTerminateMftTransferThread(const std::string&) override {}
};

class IdleLogUpload : public CTransferLogUpload {
public:
    bool InsertLogInfo(const std::string&, const std::wstring&, const std::wstring&) override
    {
        return false;
    }
};

// A dispatcher of the factory's jobs, with the stored requests of the
// transfer-state database and idle neighbours for the rest.
inline DispatcherEnvironment IdleDispatcherEnvironment(std::shared_ptr<CTransferJobFactory> factory)
{
    return {std::move(factory),
            std::make_shared<IdleRetryScheduler>(),
            std::make_shared<NoTrayDesktop>(),
            std::make_shared<IdleLogSender>(),
            MakeDatabaseStoredRequests(),
            std::make_shared<NoRelayCompletionNotices>()};
}

} // namespace tolv::test
