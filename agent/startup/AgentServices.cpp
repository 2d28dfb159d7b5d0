// The one place that lists the agent's services in their start and stop
// order. A service joins these tables when it is built; the order of the
// entries is the order in which they run.
#include "agent/startup/AgentServices.h"
#include "common/thread/ThreadName.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/command/ExecutorCommandRunner.h"
#include "agent/commandjob/CommandJobFactory.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/httpkit/MongooseSetting.h"
#include "agent/keystore/LocalKeyDBManager.h"
#include "agent/localserver/MongooseServer.h"
#include "agent/monitor/MonitorServices.h"
#include "agent/monitor/RetryTransferManagerThread.h"
#include "agent/pagejob/PageJobFactory.h"
#include "agent/relay/RelayNoticeServices.h"
#include "agent/relay/SendRelayFileSliceManager.h"
#include "agent/reportoutbox/MFTManager.h"
#include "agent/reportoutbox/MFTMonitoringOutbox.h"
#include "agent/startup/AgentGlobals.h"
#include "agent/startup/AgentProcess.h"
#include "agent/startup/AgentRoutes.h"
#include "agent/traylink/CloudTrayFrames.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/TrayProcess.h"
#include "agent/traylink/TrayTransferControl.h"
#include "agent/traylink/WebsocketTrayClient.h"
#include "agent/webpage/PageTransferActions.h"
#include "agent/webpage/WebsocketServer.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/relay/RelayFileListManagerThread.h"

#include "common/log/TolvLog.h"
#include "common/system/PeerSocketOwner.h"
#include "common/system/ProcessTable.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/http/OwnAddresses.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

bool StartLocalKeyStore(const AgentStartContext& context)
{
    std::shared_ptr<CLocalKeyDBManager> store = CLocalKeyDBManager::Instance();
    store->SetSqlitePath(context.sqliteDbPath);
    store->CreateLocalKeyTable();
    return true;
}

// The stores are created once; a store that cannot be opened answers its
// failure values until a later create succeeds, so the result is not used.
bool StartTransferStateDatabase(const AgentStartContext& context)
{
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    database->SetSqlitePath(context.sqliteDbPath);
    database->CreateTable();
    // Before any download can start: what the agent's runs that died held
    // under final names goes now.
    database->OpenHeldNameStore();
    ClearDiedRunLeftovers();
    return true;
}

// The jobs the dispatcher makes, installed before anything can push a start.
bool InstallTransferJobs(const AgentStartContext&)
{
    CommandJobEnvironment jobs;
    jobs.dispatcher = MakeProcessDispatcherLink();
    jobs.retryScheduler = std::make_shared<CRetrySchedulerLink>();
    jobs.schedules = MakeAgentScheduleServices();
    jobs.logUpload = MakeAgentTransferLogUpload();
    jobs.monitoring = MakeAgentMonitoringOutbox();
    jobs.relay = MakeAgentRelayNoticeServices();
    // The desktop through the tray manager.
    jobs.tray = std::make_shared<CTrayManagerTransferControl>();
    // The dispatcher's environment, made once from the same services: the
    // page jobs around the command jobs' factory.
    DispatcherEnvironment dispatcher;
    dispatcher.factory =
        std::make_shared<CPageJobFactory>(std::make_shared<CCommandJobFactory>(jobs), jobs.monitoring);
    dispatcher.retryScheduler = jobs.retryScheduler;
    dispatcher.tray = jobs.tray;
    dispatcher.logSender = MakeAgentTransferLogSender();
    dispatcher.storedRequests = MakeDatabaseStoredRequests();
    dispatcher.relayNotices = MakeAgentRelayCompletionNotices();
    InstallDispatcherEnvironment(dispatcher);
    // The page actions start and follow their transfers on the dispatcher.
    InstallPageTransferDispatcher(CActivateTransferManagerThread::Instance());
    return true;
}

bool StartCloudClientServices(const AgentStartContext&)
{
    InstallCloudClientServices();
    return true;
}

bool StartTransferStateCleanup(const AgentStartContext&)
{
    CTransferInfoDBManager::Instance()->RunRemoveTransferInfoDbFilesThread();
    return true;
}

// The page actions let go of the dispatcher before it goes.
void FreeTransferDispatcher(const AgentStartContext&)
{
    InstallPageTransferDispatcher(nullptr);
    CActivateTransferManagerThread::FreeInstance();
}

void FreeTransferStateDatabase(const AgentStartContext&)
{
    CTransferInfoDBManager::FreeInstance();
}

// Before the servers listen: no URL that a request hands the agent makes it
// send requests to its own servers or to another agent's on this machine,
// and no other agent's request is taken as its user's.
bool InstallOwnServerPortsStep(const AgentStartContext& context)
{
    CMongooseSetting settings;
    settings.ReadConfigFile(context.serverConfigPath);
    InstallOwnServerPorts(settings.OwnPorts());
    InstallSiblingProgram(ProgramNameAt("/proc/self/exe"));
    return true;
}

// Essential: an agent without its local server cannot be reached.
bool StartLocalHttpServer(const AgentStartContext& context)
{
    if (StartAgentLocalServer(context.serverConfigPath))
        return true;
    LogErrorLine(context.serverConfigPath + " - local HTTP server did not start");
    return false;
}

void FreeLocalHttpServer(const AgentStartContext&)
{
    FreeAgentLocalServer();
}

// Not essential: pages can still use "/webpage"; the server logs its own
// set-up failures.
bool StartPageWebsocketServer(const AgentStartContext& context)
{
    // Page messages and request bodies share one memory budget.
    if (std::shared_ptr<CMongooseServer> server = CMongooseServer::Current())
        CWebsocketServer::Instance()->SetBodyBudget(server->BodyBudget());
    CWebsocketServer::Instance()->Run(context.serverConfigPath);
    return true;
}

// Once the servers listen, the candidate ports another program took are not
// the agent's own (another agent's are refused as a sibling's): a URL of
// that program's, a page's own server on one of them, is fetched as any.
bool KeepOwnServerPortsHeldStep(const AgentStartContext& context)
{
    CMongooseSetting settings;
    settings.ReadConfigFile(context.serverConfigPath);
    InstallOwnServerPorts(settings.OwnPorts([](std::uint16_t port) {
        const std::optional<std::uint64_t> inode = ListeningSocketInode(port);
        return inode && HoldsSocket("/proc/self", *inode).value_or(true);
    }));
    return true;
}

bool WriteAgentPidFile(const AgentStartContext& context)
{
    if (!WritePidFile(context.pidFilePath, ::getpid())) {
        CTolvLog log;
        log.WriteLine(LOG_LEVEL_ERROR, context.pidFilePath + " - pid file could not be written");
    }
    return true;
}

bool StartMonitorStoresStep(const AgentStartContext& context)
{
    StartMonitorStores(context.sqliteDbPath);
    return true;
}

bool StartLogHousekeepingStep(const AgentStartContext& context)
{
    StartLogHousekeeping(CTolvLog::GetLogPath(), context.sqliteDbPath);
    return true;
}

// Reports that earlier runs left in the outbox are sent again.
bool StartMonitoringReportRetry(const AgentStartContext&)
{
    CMFTManager::Instance()->RetryAllMftTransfer();
    return true;
}

bool StartRetriesAndWatchesStep(const AgentStartContext& context)
{
    StartRetriesAndWatches(context.sqliteDbPath);
    return true;
}

// After the retry scheduler has loaded its transfers: the relay notices
// left by earlier runs are sent again.
bool StartRelayNotices(const AgentStartContext& context)
{
    if (std::shared_ptr<CRelayFileListManagerThread> notices = CRelayFileListManagerThread::Instance())
        notices->RunLoadRelayFileListDB();
    std::shared_ptr<CSendRelayFileSliceManager> slices = CSendRelayFileSliceManager::Instance();
    slices->CreateRelayFileSliceTable(context.sqliteDbPath);
    slices->LoadAllRelayFileSlice();
    return true;
}

// How the tray manager reaches the trays, before any request can ask it.
bool InstallTrayChannel(const AgentStartContext&)
{
    CTolvtrayManager::Instance()->SetTrayChannel(
        std::make_shared<CTrayProcessChannel>(AgentTrayLaunchSettings));
    return true;
}

// The default tray: a running one's port from its port file, otherwise it is
// started (its announcement reaches the local server, which runs by now).
bool StartTrayManager(const AgentStartContext&)
{
    CTolvtrayManager::Instance()->RunTray(std::wstring());
    return true;
}

bool StartStartupThread(const AgentStartContext&)
{
    g_sendFirstCommandThread = std::make_shared<std::thread>([] {
        NameThisThread("first-command");
        SendFirstCommand();
    });
    return true;
}

void JoinStartupThread(const AgentStartContext&)
{
    if (g_sendFirstCommandThread && g_sendFirstCommandThread->joinable())
        g_sendFirstCommandThread->join();
}

void RemoveAgentPidFile(const AgentStartContext& context)
{
    boost::system::error_code error;
    if (boost::filesystem::exists(context.pidFilePath, error))
        boost::filesystem::remove(context.pidFilePath, error);
}

} // namespace

const std::vector<AgentStartStep>& AgentStartSteps()
{
    static const std::vector<AgentStartStep> steps = {
        // Before anything makes the cloud client.
        {"cloud client services", StartCloudClientServices, false},
        {"local key store", StartLocalKeyStore, false},
        {"transfer-state database", StartTransferStateDatabase, false},
        {"transfer jobs", InstallTransferJobs, false},
        {"tray channel", InstallTrayChannel, false},
        {"folder monitor stores", StartMonitorStoresStep, false},
        {"own server ports", InstallOwnServerPortsStep, false},
        // Before any page or command can start a job: the outbox's
        // leftovers are those of earlier runs only.
        {"monitoring report retry", StartMonitoringReportRetry, false},
        {"local HTTP server", StartLocalHttpServer, true},
        {"page WebSocket server", StartPageWebsocketServer, false},
        {"own server ports held", KeepOwnServerPortsHeldStep, false},
        // The pid file is written once the local servers run.
        {"pid file", WriteAgentPidFile, false},
        {"log housekeeping", StartLogHousekeepingStep, false},
        {"retries and folder watches", StartRetriesAndWatchesStep, false},
        {"relay notices", StartRelayNotices, false},
        {"transfer-state cleanup", StartTransferStateCleanup, false},
        {"tray manager", StartTrayManager, false},
        {"start-up thread", StartStartupThread, false},
    };
    return steps;
}

const std::vector<AgentStopStep>& AgentShutdownSteps()
{
    // Threads that write logs or use libcurl are stopped and joined here,
    // before the daemon tears down libcurl and the log writer.
    static const std::vector<AgentStopStep> steps = {
        {"old-log removal", [](const AgentStartContext&) { StopOldLogRemoval(); }},
        {"start-up thread", JoinStartupThread},
        {"cloud dispatch client",
         [](const AgentStartContext&) { CWebsocketSailsClient::FreeInstance(true); }},
        {"directory monitors", [](const AgentStartContext&) { FreeDirectoryMonitors(); }},
        {"local HTTP server", FreeLocalHttpServer},
        // Closes the page sessions and joins its threads while the tray
        // manager and the dispatcher they call are still there.
        {"page WebSocket server", [](const AgentStartContext&) { CWebsocketServer::FreeInstance(); }},
        {"log upload", [](const AgentStartContext&) { FreeLogUpload(); }},
        {"retry scheduler", [](const AgentStartContext&) { FreeRetryScheduler(); }},
        {"relay completion notices",
         [](const AgentStartContext&) { CRelayFileListManagerThread::FreeInstance(); }},
        {"relay download notices",
         [](const AgentStartContext&) { CSendRelayFileSliceManager::FreeInstance(); }},
        {"last-folder watch", [](const AgentStartContext&) { FreeLastFolderWatch(); }},
        {"real-time schedules", [](const AgentStartContext&) { FreeRealTimeSchedules(); }},
        // Terminates and joins every job while the database and the tray
        // manager they use are still there.
        {"transfer dispatcher", FreeTransferDispatcher},
        {"transfer-state database", FreeTransferStateDatabase},
        {"tray manager", [](const AgentStartContext&) { CTolvtrayManager::FreeInstance(); }},
        // After the tray manager, whose stop still reaches the trays.
        {"tray client", [](const AgentStartContext&) { CWebsocketTrayClient::FreeInstance(true); }},
        // After every job that pushes reports has been joined.
        {"monitoring report outbox", [](const AgentStartContext&) { CMFTManager::FreeInstance(); }},
        {"monitored-file stores", [](const AgentStartContext&) { FreeMonitoredFileStores(); }},
        {"local key store", [](const AgentStartContext&) { CLocalKeyDBManager::FreeInstance(); }},
        {"configuration", [](const AgentStartContext&) { CTolvagentConfig::FreeInstance(); }},
        {"pid file", RemoveAgentPidFile},
    };
    return steps;
}

const std::vector<AgentStopStep>& AgentStartFailureSteps()
{
    static const std::vector<AgentStopStep> steps = {
        {"directory monitors", [](const AgentStartContext&) { FreeDirectoryMonitors(); }},
        {"local HTTP server", FreeLocalHttpServer},
        {"relay completion notices",
         [](const AgentStartContext&) { CRelayFileListManagerThread::FreeInstance(); }},
        {"transfer dispatcher", FreeTransferDispatcher},
        {"transfer-state database", FreeTransferStateDatabase},
        {"monitoring report outbox",
         [](const AgentStartContext&) {
             CMFTManager::Instance()->TerminateAllMftTransferThread();
             CMFTManager::FreeInstance();
         }},
        {"local key store", [](const AgentStartContext&) { CLocalKeyDBManager::FreeInstance(); }},
        {"configuration", [](const AgentStartContext&) { CTolvagentConfig::FreeInstance(); }},
    };
    return steps;
}

void InstallCloudClientServices()
{
    CWebsocketSailsClient::InstallParts(std::make_shared<CTrayManagerFrames>(),
                                        std::make_shared<CExecutorCommandRunner>());
}

StartupLinkHooks AgentStartupLinkHooks()
{
    StartupLinkHooks hooks;
    hooks.hasUniqueId = [] { return !CTolvagentConfig::Instance()->GetUniqueId().empty(); };
    hooks.hasHost = [] { return !CTolvagentConfig::Instance()->GetHost().empty(); };
    hooks.restartDirectoryMonitors = RestartDirectoryMonitors;
    hooks.getTrayPort = [] { return CTolvtrayManager::Instance()->GetTolvtrayPort(std::wstring(), false); };
    hooks.connectTrayClient = [] { CWebsocketTrayClient::Instance()->Run(std::wstring()); };
    hooks.connectCloud = [] { return CWebsocketSailsClient::Instance()->Run(); };
    hooks.sendFirstCommand = [] { return CWebsocketSailsClient::Instance()->SendFirstCommand(); };
    hooks.showDisconnectedFrame = [] {
        CWebsocketSailsClient::Instance()->RunSendTaskbarFrameThread(
            CWebsocketSailsClient::FRAME_DISCONNECTED);
    };
    // The agent's stop ends the pause at once.
    hooks.pause = [] { g_terminate.WaitFor(std::chrono::seconds(1)); };
    return hooks;
}
