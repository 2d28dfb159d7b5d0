#include "tray/ui/TrayTaskBar.h"

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/system/ExecuteFile.h"
#include "common/text/StringTable.h"
#include "common/util/LockedField.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "tray/app/TrayConstants.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/server/TrayWebsocketServer.h"
#include "tray/ui/AskResumeDlg.h"
#include "tray/ui/AskResumeTexts.h"
#include "tray/ui/DialogThread.h"
#include "tray/ui/DropZone.h"
#include "tray/ui/NotificationTexts.h"
#include "tray/ui/NumberFrame.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/TaskBarFrame.h"
#include "tray/ui/TaskBarMessage.h"
#include "tray/ui/TimedWait.h"
#include "tray/ui/TrayImages.h"

#include <algorithm>
#include <chrono>

#include <boost/filesystem.hpp>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/menu.h>

namespace {

constexpr TrayEventOffset BOUND_EVENTS[] = {
    TRAY_EVENT_OPENFILEDIALOG,
    TRAY_EVENT_DIRDIALOG,
    TRAY_EVENT_SHOWDROPZONE,
    TRAY_EVENT_HIDEDROPZONE,
    TRAY_EVENT_START_ANIMATE_TIMER,
    TRAY_EVENT_OPEN_ASKRESUMEDIALOG,
    TRAY_EVENT_DOWNLOADPATHDIALOG,
    TRAY_EVENT_TRAY_OPEN_ASKRESUMEDIALOG,
    TRAY_EVENT_SHOW_TASKBAR_MASSAGE,
    TRAY_EVENT_ADDLOCALFILES,
    TRAY_EVENT_SHOWNUMBERFRAME,
    TRAY_EVENT_HIDENUMBERFRAME,
    TRAY_EVENT_SHOWTASKBARFRAME,
    TRAY_EVENT_HIDETASKBARFRAME,
    TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT,
};

constexpr int ANIMATE_TIMER_ID = 1;
constexpr int CHECK_DRAG_ENTER_TIMER_ID = 11;
constexpr unsigned int DROP_ZONE_WAIT_MILLISECONDS = 3000;
constexpr int PELLWICK_MENU_ID = 10000;
constexpr int STATUS_MENU_ID = 10001;

LockedField<std::wstring>& AccountSite()
{
    static LockedField<std::wstring> site;
    return site;
}

constexpr long FRAME_STYLE = wxBORDER_NONE | wxSTAY_ON_TOP;
const wxSize MEASURING_FRAME_SIZE(350, 155);

} // namespace

wxEventType TrayEventType(TrayEventOffset offset)
{
    return wxEVT_USER_FIRST + static_cast<int>(offset);
}

void SetAccountSiteUrl(const std::wstring& url)
{
    AccountSite().Set(url);
}

std::wstring GetAccountSiteUrl()
{
    return AccountSite().Get();
}

bool OpenFolder(const std::wstring& path)
{
    const std::string folder = WideToUtf8(path);
    boost::system::error_code error;
    if (folder.empty() || !boost::filesystem::is_directory(boost::filesystem::path(folder), error))
        return false;
    return StartDesktopOpener(folder);
}

CTrayTaskBar::CTrayTaskBar(wxApp*, bool menu)
    : m_menu(menu), m_remembered([] { return CTrayProcess::Instance()->GetSqliteDbPath(); }),
      m_animateTimer(this, ANIMATE_TIMER_ID)
{
    for (TrayEventOffset offset : BOUND_EVENTS)
        Bind(wxEventTypeTag<wxCommandEvent>(TrayEventType(offset)), &CTrayTaskBar::OnTrayEvent, this);
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &CTrayTaskBar::OnTaskBarIconClick, this);
    Bind(wxEVT_MENU, &CTrayTaskBar::OnPellwickMenu, this, PELLWICK_MENU_ID);
    Bind(wxEVT_MENU, &CTrayTaskBar::OnStatusMenu, this, STATUS_MENU_ID);
    Bind(wxEVT_TIMER, &CTrayTaskBar::OnAnimateIconTimer, this, ANIMATE_TIMER_ID);
    Bind(wxEVT_TIMER, &CTrayTaskBar::OnCheckDragEnterTimer, this, CHECK_DRAG_ENTER_TIMER_ID);
}

CTrayTaskBar::~CTrayTaskBar()
{
    for (TrayEventOffset offset : BOUND_EVENTS)
        Unbind(wxEventTypeTag<wxCommandEvent>(TrayEventType(offset)), &CTrayTaskBar::OnTrayEvent, this);
    if (m_animateTimer.IsRunning())
        m_animateTimer.Stop();
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_taskBarFrame)
            m_taskBarFrame->Destroy();
    }
    m_dropZone.reset();
}

void CTrayTaskBar::ChangeIcon()
{
    m_iconState = 1;
    m_animateFrame = 0;
    SetIcon(wxBitmapBundle(LoginImage()), wxString::FromUTF8(SERVICE_NAME));
}

wxMenu* CTrayTaskBar::CreatePopupMenu()
{
    if (!m_menu)
        return nullptr;
    auto* menu = new wxMenu(); // the toolkit deletes it after use
    menu->Append(PELLWICK_MENU_ID, wxT("Pellwick"));
    menu->Append(STATUS_MENU_ID, wxT("Status"));
    return menu;
}

void CTrayTaskBar::PostShowStatusFrame()
{
    PostTrayEvent(TRAY_EVENT_SHOWTASKBARFRAME, nullptr, std::wstring());
}

void CTrayTaskBar::OnStatusMenu(wxCommandEvent&)
{
    PostShowStatusFrame();
}

void CTrayTaskBar::OnTaskBarIconClick(wxTaskBarIconEvent&)
{
    PostShowStatusFrame();
}

void CTrayTaskBar::OnPellwickMenu(wxCommandEvent&)
{
    OpenURL(GetAccountSiteUrl());
}

void CTrayTaskBar::OnStartTime(int milliseconds)
{
    if (m_animateTimer.IsRunning())
        m_animateTimer.Stop();
    m_animateTimer.Start(milliseconds, wxTIMER_CONTINUOUS);
}

void CTrayTaskBar::OnAnimateIconTimer(wxTimerEvent&)
{
    // Only the sign-in icon is loaded: the animated sets are empty, so a
    // tick in their states changes nothing.
}

void CTrayTaskBar::CloseDropZone()
{
    if (m_dropZone && m_dropZone->IsDragEnter())
        m_dropZone->OnDragLeave();
}

void CTrayTaskBar::OnCheckDragEnterTimer(wxTimerEvent&)
{
    if (m_dropZone && !m_dropZone->IsDragEnter())
        m_dropZone->OnDragLeave();
}

void CTrayTaskBar::ShowDropZone(const CShowDropZoneInfo& request)
{
    if (!m_dropZone)
        m_dropZone = std::make_unique<DropZone>(this);
    if (m_dropZone->IsShow()) {
        // The zone on screen serves an earlier request: it ends cancelled.
        m_dropZone->OnDragLeave();
        EraseDialogId(request.showDropZoneId);
    }
    PushDialogId(request.showDropZoneId);
    NotifyDropZone(request.showDropZoneId);
    DropZoneSettings settings;
    settings.commandId = request.showDropZoneId;
    settings.dropId = request.dropId;
    settings.x = request.x;
    settings.y = request.y;
    settings.width = request.width;
    settings.height = request.height;
    settings.debug = request.debug;
    settings.folder.addEmptyDirectory = request.addEmptyDirectory;
    settings.folder.addEmptyFile = request.addEmptyFile;
    settings.folder.largeModeCount = request.largeModeCount;
    settings.folder.getFolderSize = request.getFolderSize;
    settings.folder.maxFileSize = request.maxFileSize;
    settings.folder.useSignature = request.useSignature;
    settings.folder.websocket = request.websocket;
    m_dropZone->Show(settings);
}

void CTrayTaskBar::HideDropZone(const std::wstring& id)
{
    if (!m_dropZone)
        return;
    m_dropZone->Hide(id);
    EraseDialogId(id);
}

void CTrayTaskBar::CloseDialog()
{
    std::map<std::wstring, std::shared_ptr<CDialogThreadBase>> closed;
    {
        std::lock_guard<std::mutex> lock(m_dialogMutex);
        for (const auto& entry : m_dialogThreads)
            entry.second->CloseDialog();
        closed.swap(m_dialogThreads);
        m_dialogIds.clear();
    }
    // The shares go outside the lock: a picker's last share may end its thread.
}

void CTrayTaskBar::InsertDialogThread(const std::wstring& id, std::shared_ptr<CDialogThreadBase> picker)
{
    std::shared_ptr<CDialogThreadBase> replaced;
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    std::shared_ptr<CDialogThreadBase>& kept = m_dialogThreads[id];
    replaced.swap(kept);
    kept = std::move(picker);
}

void CTrayTaskBar::CloseDropZoneAndDialogs()
{
    CloseDropZone();
    CloseDialog();
}

void CTrayTaskBar::PushDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    m_dialogIds.push_back(id);
}

void CTrayTaskBar::EraseDialogId(const std::wstring& id)
{
    std::shared_ptr<CDialogThreadBase> picker;
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    const auto thread = m_dialogThreads.find(id);
    if (thread != m_dialogThreads.end()) {
        picker = std::move(thread->second);
        m_dialogThreads.erase(thread);
    }
    const auto found = std::find(m_dialogIds.begin(), m_dialogIds.end(), id);
    if (found != m_dialogIds.end())
        m_dialogIds.erase(found);
}

bool CTrayTaskBar::HaveDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    return std::find(m_dialogIds.begin(), m_dialogIds.end(), id) != m_dialogIds.end();
}

void CTrayTaskBar::PushTransferId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    if (std::find(m_transferIds.begin(), m_transferIds.end(), id) == m_transferIds.end())
        m_transferIds.push_back(id);
}

void CTrayTaskBar::EraseTransferId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    const auto found = std::find(m_transferIds.begin(), m_transferIds.end(), id);
    if (found != m_transferIds.end())
        m_transferIds.erase(found);
}

std::size_t CTrayTaskBar::TransferIdCount()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    return m_transferIds.size();
}

void CTrayTaskBar::ClearTransferId()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    m_transferIds.clear();
}

bool CTrayTaskBar::SetStringTable(const std::wstring& json)
{
    std::unique_lock<std::shared_mutex> lock(m_stringTableMutex);
    m_stringTable.SetNull();
    if (ParseJson(m_stringTable, json.empty() ? std::wstring(BUILT_IN_NOTIFICATION_TEXTS) : json))
        return true;
    m_stringTable.SetNull();
    return false;
}

std::wstring CTrayTaskBar::GetStringFromStringTable(const std::wstring& key)
{
    std::shared_lock<std::shared_mutex> lock(m_stringTableMutex);
    if (!m_stringTable.IsObject())
        return std::wstring();
    for (const auto& member : m_stringTable.GetObject())
        if (key == std::wstring(member.name.GetString(), member.name.GetStringLength()))
            return JsonValueToWideString(member.value, std::wstring());
    return std::wstring();
}

std::wstring CTrayTaskBar::GetTempDirectoryPath()
{
    boost::system::error_code error;
    const boost::filesystem::path folder = boost::filesystem::temp_directory_path(error);
    return error ? std::wstring() : Utf8ToWide(folder.string());
}

bool CTrayTaskBar::ExecuteTempFile(const std::wstring& path)
{
    return ExecuteFile(path, true);
}

void CTrayTaskBar::SendFileInfo(const std::wstring& id, const std::wstring& answer, bool)
{
    // Once the tray is ending the command server is gone: nobody waits.
    if (CTrayProcess::Instance()->IsTerminate())
        return;
    CTrayWebsocketServer::Instance()->ResponseCommand(id, answer, true);
}

void CTrayTaskBar::WaitDropZone(const std::wstring& id)
{
    std::shared_ptr<CTimedWait> wait;
    {
        std::lock_guard<std::mutex> lock(m_dropZoneMutex);
        auto& slot = m_dropZoneWaits[id];
        if (slot)
            slot->NotifyAll(); // a newer wait for the id ends the older one
        wait = std::make_shared<CTimedWait>(DROP_ZONE_WAIT_MILLISECONDS);
        slot = wait;
    }
    wait->Wait();
    std::lock_guard<std::mutex> lock(m_dropZoneMutex);
    const auto found = m_dropZoneWaits.find(id);
    if (found != m_dropZoneWaits.end() && found->second == wait)
        m_dropZoneWaits.erase(found);
}

void CTrayTaskBar::NotifyDropZone(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_dropZoneMutex);
    const auto found = m_dropZoneWaits.find(id);
    if (found == m_dropZoneWaits.end())
        return;
    found->second->NotifyAll();
    m_dropZoneWaits.erase(found);
}

void CTrayTaskBar::PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
                                 const std::wstring& text)
{
    auto* event = new wxCommandEvent(TrayEventType(type));
    event->SetString(wxString(text));
    event->SetClientData(payload.release()); // the handler takes it over
    wxQueueEvent(this, event);
}

void CTrayTaskBar::PostTrayAskResumeDialog(CTrayAskResumeDialogInfo* request)
{
    auto* event = new wxCommandEvent(TrayEventType(TRAY_EVENT_TRAY_OPEN_ASKRESUMEDIALOG));
    event->SetClientData(request); // stays with the requester
    wxQueueEvent(this, event);
}

void CTrayTaskBar::OnTrayEvent(wxCommandEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == TrayEventType(TRAY_EVENT_TRAY_OPEN_ASKRESUMEDIALOG)) {
        if (auto* question = static_cast<CTrayAskResumeDialogInfo*>(event.GetClientData()))
            OnTrayOpenAskResumeDialog(*question);
        return;
    }
    std::unique_ptr<CTrayPayload> payload(static_cast<CTrayPayload*>(event.GetClientData()));
    event.SetClientData(nullptr);
    if (type == TrayEventType(TRAY_EVENT_OPEN_ASKRESUMEDIALOG)) {
        if (auto* question = dynamic_cast<CAskResumeDialogInfo*>(payload.get()))
            OnOpenAskResumeDialog(*question);
    } else if (type == TrayEventType(TRAY_EVENT_SHOWTASKBARFRAME)) {
        OnShowTaskBarFrame(dynamic_cast<CNumberFrameInfo*>(payload.get()));
    } else if (type == TrayEventType(TRAY_EVENT_HIDETASKBARFRAME)) {
        OnHideTaskBarFrame(false);
    } else if (type == TrayEventType(TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT)) {
        OnHideTaskBarFrame(true);
    } else if (type == TrayEventType(TRAY_EVENT_SHOW_TASKBAR_MASSAGE)) {
        if (auto* request = dynamic_cast<CTaskBarMessageInfo*>(payload.get()))
            OnShowTaskBarMessage(*request);
    } else if (type == TrayEventType(TRAY_EVENT_SHOWNUMBERFRAME)) {
        if (auto* request = dynamic_cast<CNumberFrameInfo*>(payload.get()))
            OnShowNumberFrame(request->GetUniqueCode());
    } else if (type == TrayEventType(TRAY_EVENT_HIDENUMBERFRAME)) {
        OnHideNumberFrame();
    } else if (type == TrayEventType(TRAY_EVENT_HIDEDROPZONE)) {
        HideDropZone(event.GetString().ToStdWstring());
    } else if (type == TrayEventType(TRAY_EVENT_SHOWDROPZONE)) {
        if (auto* request = dynamic_cast<CShowDropZoneInfo*>(payload.get()))
            ShowDropZone(*request);
    } else if (type == TrayEventType(TRAY_EVENT_START_ANIMATE_TIMER)) {
        OnStartTime(event.GetInt());
    } else if (auto* request = dynamic_cast<CDialogInfo*>(payload.get())) {
        if (type == TrayEventType(TRAY_EVENT_OPENFILEDIALOG))
            ExecuteOpenFileDialog(*request);
        else if (type == TrayEventType(TRAY_EVENT_DIRDIALOG))
            ExecuteDirDialog(*request);
        else if (type == TrayEventType(TRAY_EVENT_DOWNLOADPATHDIALOG))
            ExecuteDownloadPathDialog(*request);
        else if (type == TrayEventType(TRAY_EVENT_ADDLOCALFILES))
            ExecuteAddLocalFiles(request->id, request->defaultPath, request->useSignature,
                                 request->websocket);
    }
    // The payloads of windows this program does not show are only released.
}

void CTrayTaskBar::OnShowTaskBarFrame(const CNumberFrameInfo* request)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (request == nullptr) {
        if (!m_taskBarFrame)
            m_taskBarFrame = new CTaskBarFrame(parent, MEASURING_FRAME_SIZE, FRAME_STYLE);
        if (m_taskBarFrame->IsIconized() || !m_taskBarFrame->IsShown())
            m_taskBarFrame->Show();
        return;
    }
    const eTaskBarFrameType type = request->GetTaskBarFrameType();
    if (m_taskBarFrame) {
        if (m_taskBarFrame->GetTaskBarFrameType() == type && m_taskBarFrame->IsShow()) {
            m_taskBarFrame->SetUrl(request->GetUrl());
            m_taskBarFrame->SetUniqueCode(request->GetUniqueCode());
            return;
        }
        if (m_taskBarFrame->GetTaskBarFrameType() != type) {
            m_taskBarFrame->Destroy();
            m_taskBarFrame = nullptr;
        }
    }
    if (!m_taskBarFrame) {
        // Sized by an untyped frame measuring the type's texts.
        auto* measuring = new CTaskBarFrame(nullptr, MEASURING_FRAME_SIZE, FRAME_STYLE);
        const wxSize size = measuring->SetTaskBarFrameType(type);
        measuring->Destroy();
        m_taskBarFrame = new CTaskBarFrame(parent, type, size, FRAME_STYLE);
    }
    m_taskBarFrame->Show(request->GetUrl(), request->GetUniqueCode(), request->IsShow());
}

void CTrayTaskBar::OnHideTaskBarFrame(bool withEffect)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_taskBarFrame || !m_taskBarFrame->IsShown())
        return;
    if (!IsAvailable())
        m_taskBarFrame->Iconize(true);
    else if (withEffect)
        m_taskBarFrame->HideWithEffect(wxSHOW_EFFECT_SLIDE_TO_BOTTOM);
    else
        m_taskBarFrame->Hide();
}

void CTrayTaskBar::ShowTrayMessage(const std::wstring& title, const std::wstring& message,
                                   const std::wstring& url, const std::wstring& folderPath,
                                   const std::wstring& param, int, int timeout)
{
    auto request = std::make_unique<CTaskBarMessageInfo>(title, message);
    request->url = url;
    request->folderPath = folderPath;
    request->param = param;
    request->timeout = timeout;
    PostTrayEvent(TRAY_EVENT_SHOW_TASKBAR_MASSAGE, std::move(request));
}

void CTrayTaskBar::OnShowTaskBarMessage(const CTaskBarMessageInfo& request)
{
    auto message =
        std::make_shared<CTaskBarMessage>(request.title, request.message, nullptr, wxICON_INFORMATION);
    message->SetUUID(CreateUUIDString());
    message->SetFolderPath(request.folderPath);
    message->SetUrl(request.url);
    message->SetParam(request.param);
    message->UseTaskBarIcon(this);
    message->Show(request.timeout);
    PushMessageMap(message);
}

void CTrayTaskBar::PushMessageMap(const std::shared_ptr<CTaskBarMessage>& message)
{
    while (m_messages.count(message->GetUUID()) != 0)
        message->SetUUID(CreateUUIDString());
    m_messages.emplace(message->GetUUID(), message);
}

bool CTrayTaskBar::EraseMessageMap(const std::string& uuid)
{
    return m_messages.erase(uuid) != 0;
}

std::shared_ptr<CTaskBarMessage> CTrayTaskBar::FindMessage(const std::string& uuid)
{
    const auto found = m_messages.find(uuid);
    return found == m_messages.end() ? nullptr : found->second;
}

void CTrayTaskBar::OnShowNumberFrame(const std::wstring& uniqueCode)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (!m_numberFrame)
        m_numberFrame = new CNumberFrame(parent, wxID_ANY, wxT("tolvtray"), wxDefaultPosition,
                                         wxSize(500, 160), wxSTAY_ON_TOP);
    m_numberFrame->Show(wxString(SpacedCode(uniqueCode)));
}

void CTrayTaskBar::OnHideNumberFrame()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_numberFrame)
        return;
    if (m_numberFrame->IsShown())
        m_numberFrame->Hide();
    m_numberFrame->Destroy();
    m_numberFrame = nullptr;
}

void CTrayTaskBar::OnOpenAskResumeDialog(const CAskResumeDialogInfo& question)
{
    const std::string answer = AskResume(question);
    CTrayWebsocketServer::Instance()->ResponseCommand(question.id, question.transferId, Utf8ToWide(answer));
}

void CTrayTaskBar::OnTrayOpenAskResumeDialog(CTrayAskResumeDialogInfo& question)
{
    question.SetResult(Utf8ToWide(AskResume(question)));
}

std::string CTrayTaskBar::AskResume(const CAskResumeDialogInfo& question)
{
    auto table = std::make_shared<CStringTable>();
    if (!question.resource.empty())
        table->SetStringTable(question.language, question.resource);
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (!parent->IsShownTopWindow())
        parent->ShowTopWindow(true);
    auto* dialog = new CAskResumeDlg(parent, table, question.resumeDownload, wxSize(460, 350));
    dialog->SetFilename(question.filePath, static_cast<std::int64_t>(question.fileSize),
                        question.autoFileName, 0, question.receivedBytes);
    // What the user is asked about, for a later look at what they answered.
    LogErrorLine(L"ask-resume question\t" + question.filePath + L"\t" + dialog->FileNameText() + L"\t" +
                 dialog->ExistingSizeText() + L"\t" + dialog->NewSizeText());
    const int type = dialog->ShowModal();
    parent->RemoveChildTopWindow(dialog);
    parent->ShowTopWindow(false);
    const std::string answer = AskResumeAnswer(type, dialog->GetCheck(), dialog->GetFilename());
    dialog->Destroy();
    return answer;
}

bool CTrayTaskBar::InsertDirectoryMonitoringThread(const std::wstring&, const std::wstring&,
                                                   const std::wstring&, bool)
{
    std::lock_guard<std::mutex> lock(m_monitorMutex);
    return true;
}

void CTrayTaskBar::RemoveDirectoryMonitoringThread(const std::wstring&)
{
    std::lock_guard<std::mutex> lock(m_monitorMutex);
}

void CTrayTaskBar::RemoveAllDirectoryMonitor()
{
    std::lock_guard<std::mutex> lock(m_monitorMutex);
}
