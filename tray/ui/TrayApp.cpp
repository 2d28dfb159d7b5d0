#include "tray/ui/TrayApp.h"

#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"
#include "common/system/ProcessTable.h"
#include "common/util/TextConversion.h"
#include "tray/app/LaunchArguments.h"
#include "tray/app/TrayConstants.h"
#include "tray/app/TrayProcess.h"
#include "tray/app/TrayStores.h"
#include "tray/jobs/TrayDownloadJobs.h"
#include "tray/jobs/TrayUploadJobs.h"
#include "tray/server/TrayWebsocketServer.h"
#include "tray/transfer/TransferManager.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/SystemIcons.h"
#include "tray/ui/TrayTaskBar.h"

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>
#include <curl/curl.h>
#include <unistd.h>
#include <vector>

#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/utils.h>

wxIMPLEMENT_APP_NO_MAIN(CTrayApp);

namespace {

void LogStep(const std::wstring& text)
{
    LogErrorLine(text);
}

} // namespace

CTrayApp::~CTrayApp() = default;

bool CTrayApp::IsExistProcess()
{
    // Only this program run by this user is a second tray of the user.
    return IsOtherProcessRunning("/proc/self/exe", ::getuid());
}

bool CTrayApp::OnInit()
{
    CTrayProcess::ReadAgentConfiguration(); // its log folder holds the lines below
    LogStep(L"tolvtray start\t" + wxGetUserName().ToStdWstring());

    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i].ToStdWstring());
    TrayLaunchValues launch;
    if (!ParseTrayLaunchArguments(arguments, launch)) {
        LogStep(L"tolvtray command error");
        return false;
    }
    auto process = CTrayProcess::Instance();
    process->SetLaunchValues(launch);

    LogStep(L"tolvtray check single");
    m_singleInstanceChecker =
        std::make_unique<wxSingleInstanceChecker>(wxString(TRAYAPP_SINGLE_CHECKER_NAME));
    if (m_singleInstanceChecker->IsAnotherRunning() && IsExistProcess()) {
        LogStep(L"tolvtray single instance Check erorr");
        return false;
    }
    // The checker keeps its lock file open, without close-on-exec.
    MarkDescriptorsCloseOnExec();

    // Wide paths convert to and from the desktop's own narrow encoding.
    boost::filesystem::path::imbue(boost::locale::generator()(""));
    curl_global_init(CURL_GLOBAL_ALL);
    wxInitAllImageHandlers();

    m_modalDialogs.Register();

    LogStep(L"tolvtray create parentWindow");
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->ShowTopWindow(true);
    parent->ShowTopWindow(false);
    SetTopWindow(parent);

    const std::string databasePath = WideToUtf8(launch.databaseFolder);
    LogStep(L"tolvtray create db");
    // The jobs of the transfers the tray runs itself, by request kind.
    CTransferManager::SetJobFactory([](const std::shared_ptr<CTransferBaseInfo>& record,
                                       const std::wstring& agentPath, const std::wstring& sqlitePath) {
        if (std::shared_ptr<CTrayTransferJob> job = MakeTrayUploadJob(record, agentPath, sqlitePath))
            return job;
        return MakeTrayDownloadJob(record, agentPath, sqlitePath);
    });
    if (auto manager = CTransferManager::Instance())
        manager->CreateMftDB(databasePath);
    OpenTrayStores(databasePath);

    LogStep(L"tolvtray create tray");
    m_trayTaskBar = new CTrayTaskBar(this, launch.showMenu);
    if (launch.showIcon)
        m_trayTaskBar->ChangeIcon();
    process->SetTrayUi(m_trayTaskBar);
    InstallTrayDownloadQuestion();
    // "terminate", SIGINT and SIGTERM arrive on server threads; the main
    // loop ends on the GUI thread.
    m_exitTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndModalDialogsAndExit(); });
    process->SetExitRequest([this] { CallAfter([this] { BeginExit(); }); });

    LogStep(L"tolvtray start server");
    CTrayWebsocketServer::Instance()->Run(launch.agentFolder);

    LogStep(L"tolvtray finish");
    return true;
}

void CTrayApp::BeginExit()
{
    // Answered while the command server still runs: a shown drop zone and
    // the pickers run from threads of their own.
    if (m_trayTaskBar != nullptr) {
        m_trayTaskBar->CloseDropZone();
        m_trayTaskBar->CloseDialog();
    }
    EndModalDialogsAndExit();
}

void CTrayApp::EndModalDialogsAndExit()
{
    // A question or picker left open would hold the main loop: each ends as
    // cancelled and sends its cancel answer. The main loop is told to end
    // only from itself, once every modal loop has returned; told from inside
    // one, the toolkit would end that one.
    if (m_modalDialogs.EndInnermost() || wxEventLoopBase::GetActive() != GetMainLoop()) {
        // Looked at again once the modal loops have had their turn.
        m_exitTimer.StartOnce(20);
        return;
    }
    ExitMainLoop();
}

int CTrayApp::OnExit()
{
    auto process = CTrayProcess::Instance();
    process->IsTerminate(true);
    process->SetExitRequest(nullptr);
    process->RemoveTrayPortFile(process->GetTolvagentPath());
    CTrayWebsocketServer::FreeInstance();
    CTransferManager::FreeInstance();
    if (m_trayTaskBar != nullptr) {
        process->SetTrayUi(nullptr);
        m_trayTaskBar->CloseDropZone();
        m_trayTaskBar->CloseDialog();
        m_trayTaskBar->RemoveIcon();
        m_trayTaskBar->Destroy();
        m_trayTaskBar = nullptr;
    }
    CloseTrayStores();
    CSystemIcons::DestroySystemIcons(); // before the toolkit goes
    m_singleInstanceChecker.reset();
    curl_global_cleanup();
    return 0;
}
