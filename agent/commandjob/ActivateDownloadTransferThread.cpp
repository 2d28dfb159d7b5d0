#include "agent/commandjob/ActivateDownloadTransferThread.h"

#include "agent/dispatcher/DispatcherServices.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "engine/job/EngineThread.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferDownloadInfo.h"

#include <boost/thread/thread.hpp>

#include <chrono>

namespace {

void LogDownload(const std::wstring& text)
{
    LogErrorLine(L"CActivateDownloadTransferThread\t" + text);
}

DownloadJobRules AgentDownloadRules()
{
    DownloadJobRules rules;
    rules.run = AgentJobRunRules();
    rules.resume.tempSizeStartsAgain = rules.relayRetryReloadsRows = rules.storedAdditionsFinished = true;
    return rules;
}

} // namespace

CActivateDownloadTransferThread::CActivateDownloadTransferThread(
    std::shared_ptr<CTransferDownloadInfo> request, CommandJobEnvironment environment)
    : CCommandJobBase(std::move(request), std::move(environment), AgentDownloadRules())
{
}

CActivateDownloadTransferThread::~CActivateDownloadTransferThread()
{
    m_environment.monitoring->CanTerminateMftTransferThread(m_request->GetTransferId());
    StopCheckExistTrayThread();
}

void CActivateDownloadTransferThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = LoadedCommandJobSettings();
    JobSettingRules rules = AgentJobSettingRules();
    rules.requestDownloadSteps = true;
    MergeDownloadRequest(*m_propertyData, *m_downloadRequest, rules);
}

void CActivateDownloadTransferThread::SendTermainteEvent()
{
    m_environment.dispatcher->PushTerminateDownload(m_downloadRequest, IsTerminateByCommand(), false);
}

void CActivateDownloadTransferThread::Init()
{
    CCommandJobBase::Init();
    std::lock_guard<std::mutex> lock(m_trayCheckMutex);
    m_stopTrayCheck = false;
}

bool CActivateDownloadTransferThread::AddDownloadFiles(const WValue& files, bool finish,
                                                       const std::wstring& text)
{
    if (IsUserPermission())
        return m_environment.tray->AddDownloadFiles(m_request->GetTrayUserName(), m_request->GetTransferId(),
                                                    text);
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return false;
    HandFilesToEngine(files, finish, engine);
    return true;
}

std::vector<std::wstring> CActivateDownloadTransferThread::GetProxyUrlList(const std::wstring& url)
{
    return m_environment.tray->SendGetProxyUrlList(m_request->GetTrayUserName(), url);
}

// ---- tray mode ----

void CActivateDownloadTransferThread::RunInTray()
{
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() && m_request->UseDb())
        m_environment.monitoring->RunMftTransferThread(transferId);
    const bool accepted = m_environment.tray->TrayTransferStart(
        m_request->GetTrayUserName(), m_request->GetTransferInfoType(), transferId,
        m_request->GetRequestParamse(), m_request->GetOrigin(), m_request->GetReferer(),
        m_request->IsRetryTransfer(), m_request->GetRetryTransferCount(), false);
    // A refusal leaves the job idle; the watch finds a vanished tray.
    if (!accepted)
        SetRunning(false);
    if (!RunCheckExistTrayThread())
        LogDownload(L"the tray watch of " + Utf8ToWide(transferId) + L" did not start");
}

void CActivateDownloadTransferThread::TerminateInTray(bool pause, bool terminateByCommand, bool stopRetry)
{
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() &&
        !m_environment.monitoring->ExistMftTransferThread(transferId))
        m_environment.monitoring->RunMftTransferThread(transferId);
    const std::wstring user = m_request->GetTrayUserName();
    if (pause)
        m_environment.tray->TrayTransferPause(user, m_request->GetTransferInfoType(), transferId);
    else
        m_environment.tray->TrayTransferCancel(user, m_request->GetTransferInfoType(), transferId,
                                               terminateByCommand, stopRetry);
}

bool CActivateDownloadTransferThread::RunCheckExistTrayThread()
{
    std::lock_guard<std::mutex> lock(m_trayCheckMutex);
    if (m_trayCheckThread)
        return true;
    m_trayCheckThread = StartEngineThread("tray-check", [this] { CheckExistTray(); });
    return m_trayCheckThread != nullptr;
}

void CActivateDownloadTransferThread::TerminateCheckExistTrayThread()
{
    std::lock_guard<std::mutex> lock(m_trayCheckMutex);
    m_stopTrayCheck = true;
    m_trayCheckSignal.notify_all();
}

void CActivateDownloadTransferThread::StopCheckExistTrayThread()
{
    TerminateCheckExistTrayThread();
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_trayCheckMutex);
        thread = m_trayCheckThread;
    }
    JoinEngineThread(thread);
}

void CActivateDownloadTransferThread::CheckExistTray()
{
    const std::wstring user = m_request->GetTrayUserName();
    std::unique_lock<std::mutex> lock(m_trayCheckMutex);
    while (!m_stopTrayCheck) {
        m_trayCheckSignal.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopTrayCheck; });
        if (m_stopTrayCheck)
            return;
        lock.unlock();
        const bool exists = m_environment.tray->IsExistProcess(user);
        lock.lock();
        if (m_stopTrayCheck)
            return;
        if (!exists) {
            lock.unlock();
            // The last touch of the job: its erase item may destroy it.
            NotExistTray();
            return;
        }
    }
}
