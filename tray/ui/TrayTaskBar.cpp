#include "tray/ui/TrayTaskBar.h"

#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "tray/app/TrayConstants.h"
#include "tray/server/TrayWebsocketServer.h"
#include "tray/ui/AskResumeDlg.h"
#include "tray/ui/AskResumeTexts.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/TaskBarFrame.h"
#include "tray/ui/TrayImages.h"

#include <chrono>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>

namespace {

constexpr TrayEventOffset BOUND_EVENTS[] = {
    TRAY_EVENT_OPENFILEDIALOG,        TRAY_EVENT_DIRDIALOG,           TRAY_EVENT_SHOWDROPZONE,
    TRAY_EVENT_HIDEDROPZONE,          TRAY_EVENT_START_ANIMATE_TIMER, TRAY_EVENT_OPEN_ASKRESUMEDIALOG,
    TRAY_EVENT_DOWNLOADPATHDIALOG,    TRAY_EVENT_TRAY_OPEN_ASKRESUMEDIALOG, TRAY_EVENT_SHOW_TASKBAR_MASSAGE,
    TRAY_EVENT_ADDLOCALFILES,         TRAY_EVENT_SHOWNUMBERFRAME,     TRAY_EVENT_HIDENUMBERFRAME,
    TRAY_EVENT_SHOWTASKBARFRAME,      TRAY_EVENT_HIDETASKBARFRAME,    TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT,
};

constexpr long FRAME_STYLE = wxBORDER_NONE | wxSTAY_ON_TOP;
const wxSize MEASURING_FRAME_SIZE(350, 155);

} // namespace

wxEventType TrayEventType(TrayEventOffset offset)
{
    return wxEVT_USER_FIRST + static_cast<int>(offset);
}

CTrayTaskBar::CTrayTaskBar(wxApp*, bool menu) : m_menu(menu)
{
    for (TrayEventOffset offset : BOUND_EVENTS)
        Bind(wxEventTypeTag<wxCommandEvent>(TrayEventType(offset)), &CTrayTaskBar::OnTrayEvent, this);
}

CTrayTaskBar::~CTrayTaskBar()
{
    for (TrayEventOffset offset : BOUND_EVENTS)
        Unbind(wxEventTypeTag<wxCommandEvent>(TrayEventType(offset)), &CTrayTaskBar::OnTrayEvent, this);
}

void CTrayTaskBar::ChangeIcon()
{
    SetIcon(wxBitmapBundle(LoginImage()), wxString::FromUTF8(SERVICE_NAME));
}

wxMenu* CTrayTaskBar::CreatePopupMenu()
{
    return nullptr;  // the icon offers no menu entries of its own
}

void CTrayTaskBar::CloseDropZone()
{
    // No drop zone window exists yet, so no drag can be in progress over it.
}

void CTrayTaskBar::CloseDialog()
{
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    m_dialogIds.clear();
}

void CTrayTaskBar::CloseDropZoneAndDialogs()
{
    CloseDropZone();
    CloseDialog();
}

void CTrayTaskBar::PushDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    m_dialogIds.insert(id);
}

void CTrayTaskBar::EraseDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    m_dialogIds.erase(id);
}

bool CTrayTaskBar::HaveDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(m_dialogMutex);
    return m_dialogIds.count(id) != 0;
}

void CTrayTaskBar::WaitDropZone(const std::wstring& id)
{
    std::unique_lock<std::mutex> lock(m_dropZoneMutex);
    auto& slot = m_dropZoneWaits[id];
    if (slot)
        slot->woken = true;  // a newer wait for the id ends the older one
    auto wait = std::make_shared<DropZoneWait>();
    slot = wait;
    m_dropZoneWake.notify_all();
    m_dropZoneWake.wait_for(lock, std::chrono::milliseconds(3000), [&wait] { return wait->woken; });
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
    found->second->woken = true;
    m_dropZoneWaits.erase(found);
    m_dropZoneWake.notify_all();
}

void CTrayTaskBar::PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload> payload,
                                 const std::wstring& text)
{
    auto* event = new wxCommandEvent(TrayEventType(type));
    event->SetString(wxString(text));
    event->SetClientData(payload.release());  // the handler takes it over
    wxQueueEvent(this, event);
}

void CTrayTaskBar::OnTrayEvent(wxCommandEvent& event)
{
    std::unique_ptr<CTrayPayload> payload(static_cast<CTrayPayload*>(event.GetClientData()));
    event.SetClientData(nullptr);
    const wxEventType type = event.GetEventType();
    if (type == TrayEventType(TRAY_EVENT_OPEN_ASKRESUMEDIALOG)) {
        if (auto* question = dynamic_cast<CAskResumeDialogInfo*>(payload.get()))
            OnOpenAskResumeDialog(*question);
    } else if (type == TrayEventType(TRAY_EVENT_SHOWTASKBARFRAME)) {
        OnShowTaskBarFrame(dynamic_cast<CNumberFrameInfo*>(payload.get()));
    } else if (type == TrayEventType(TRAY_EVENT_HIDETASKBARFRAME)) {
        OnHideTaskBarFrame(false);
    } else if (type == TrayEventType(TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT)) {
        OnHideTaskBarFrame(true);
    }
    // The other windows are not part of this program yet: their payloads are
    // only released.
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

void CTrayTaskBar::OnOpenAskResumeDialog(const CAskResumeDialogInfo& question)
{
    auto table = std::make_shared<CStringTable>();
    if (!question.resource.empty())
        table->SetStringTable(question.language, question.resource);
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (!parent->IsShownTopWindow())
        parent->ShowTopWindow(true);
    auto* dialog = new CAskResumeDlg(parent, table, question.resumeDownload, wxSize(460, 350));
    dialog->SetFilename(question.filePath, static_cast<std::int64_t>(question.fileSize), question.autoFileName, 0);
    const int type = dialog->ShowModal();
    parent->RemoveChildTopWindow(dialog);
    parent->ShowTopWindow(false);
    const std::string answer = AskResumeAnswer(type, dialog->GetCheck(), dialog->GetFilename());
    CTrayWebsocketServer::Instance()->ResponseCommand(question.id, question.transferId, Utf8ToWide(answer));
    dialog->Destroy();
}

bool CTrayTaskBar::InsertDirectoryMonitoringThread(const std::wstring&, const std::wstring&, const std::wstring&,
                                                   bool)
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
