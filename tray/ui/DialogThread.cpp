#include "tray/ui/DialogThread.h"
#include "common/thread/ThreadName.h"

#include "common/log/TolvLog.h"
#include "tray/app/TrayProcess.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/PickerAnswers.h"
#include "tray/ui/PickerDialogs.h"
#include "tray/ui/RememberedFolders.h"
#include "tray/ui/TrayFileList.h"
#include "tray/ui/TrayTaskBar.h"

#include <system_error>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/thread.h>

namespace {

// Looked up at each use: the icon goes away when the tray ends.
CTrayTaskBar* TrayIcon()
{
    return dynamic_cast<CTrayTaskBar*>(CTrayProcess::Instance()->GetTrayUi());
}

std::wstring Remembered(RememberedFolder which)
{
    CTrayTaskBar* icon = TrayIcon();
    if (icon == nullptr)
        return UserDownloadsFolder();
    switch (which) {
    case RememberedFolder::Default:
        return icon->GetLastDefaultPath();
    case RememberedFolder::Download:
        return icon->GetLastDownloadPath();
    case RememberedFolder::LastOpen:
        return icon->GetLastOpenFolderPath();
    }
    return UserDownloadsFolder();
}

void Remember(RememberedFolder which, const std::wstring& path)
{
    CTrayTaskBar* icon = TrayIcon();
    if (icon == nullptr)
        return;
    switch (which) {
    case RememberedFolder::Default:
        icon->SetLastDefaultPath(path);
        break;
    case RememberedFolder::Download:
        icon->SetLastDownloadPath(path);
        break;
    case RememberedFolder::LastOpen:
        icon->SetLastOpenFolderPath(path);
        break;
    }
}

void SendAndForget(const std::wstring& id, const std::wstring& answer, bool websocket)
{
    CTrayTaskBar::SendFileInfo(id, answer, websocket);
    if (CTrayTaskBar* icon = TrayIcon())
        icon->EraseDialogId(id);
}

} // namespace

CDialogThreadBase::CDialogThreadBase(std::wstring id, std::wstring defaultPath, std::wstring resource,
                                     bool websocket)
    : m_id(std::move(id)), m_defaultPath(std::move(defaultPath)), m_resource(std::move(resource)),
      m_websocket(websocket)
{
}

CDialogThreadBase::~CDialogThreadBase()
{
    // The thread holds its picker until Entry returns, so a thread still
    // here is at its very end, or is the one letting go of the last share.
    if (m_thread && m_thread->joinable()) {
        if (m_thread->get_id() == std::this_thread::get_id())
            m_thread->detach();
        else
            m_thread->join();
    }
}

bool CDialogThreadBase::Run()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread)
        return true;
    try {
        std::shared_ptr<CDialogThreadBase> self = shared_from_this();
        m_thread = std::make_shared<std::thread>([self] {
            NameThisThread("dialog");
            self->Entry();
        });
    } catch (const std::bad_weak_ptr&) {
        LogErrorLine(L"dialog thread: picker not shared, not started");
        return false;
    } catch (const std::system_error&) {
        LogErrorLine(L"dialog thread: cannot start a thread");
        return false;
    }
    return true;
}

bool CDialogThreadBase::ShowDialog(const DialogMaker& make, std::vector<std::wstring>& chosen)
{
    std::uint64_t run = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        run = ++m_run;
        m_closed = false;
        m_finished = false;
        m_chosen.clear();
    }
    if (wxIsMainThread()) {
        RunOnGuiThread(make, run);
    } else {
        if (wxTheApp == nullptr) {
            LogErrorLine(L"dialog thread: no GUI thread to show the dialog");
            return false;
        }
        std::shared_ptr<CDialogThreadBase> self = shared_from_this();
        wxTheApp->CallAfter([self, make, run] { self->RunOnGuiThread(make, run); });
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finished || m_closed; });
    if (m_closed)
        return false;
    chosen = m_chosen;
    return true;
}

void CDialogThreadBase::RunOnGuiThread(const DialogMaker& make, std::uint64_t run)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (run != m_run || m_closed)
            return;
    }
    CParentWindow* parent = PrepareDialogParent();
    // Made with the hidden parent as its owner, the dialog is already one of
    // its children.
    std::unique_ptr<wxDialog> dialog = make(parent);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dialog = dialog.get();
    }
    const int result = dialog->ShowModal();
    ReleaseDialogParent(parent, dialog.get());
    std::vector<std::wstring> paths = ChosenPaths(*dialog, result);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dialog = nullptr;
        if (!m_closed) {
            m_chosen = std::move(paths);
            m_finished = true;
        }
    }
    m_changed.notify_all();
}

void CDialogThreadBase::CloseWithAnswer(const std::wstring& answer)
{
    std::uint64_t run = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dialog == nullptr || m_closed)
            return;
        m_closed = true;
        run = m_run;
    }
    m_changed.notify_all();
    CTrayTaskBar::SendFileInfo(m_id, answer, m_websocket);
    EndModalRun(run);
}

void CDialogThreadBase::EndModalRun(std::uint64_t run)
{
    std::shared_ptr<CDialogThreadBase> self = shared_from_this();
    auto end = [self, run] {
        wxDialog* dialog = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (run == self->m_run)
                dialog = self->m_dialog;
        }
        // Only the GUI thread clears the pointer, so the dialog lives on
        // while this runs there.
        if (dialog == nullptr)
            return;
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        else if (wxTheApp != nullptr)
            wxTheApp->CallAfter([self, run] { self->EndModalRun(run); }); // not yet modal: again later
    };
    if (wxIsMainThread())
        end();
    else if (wxTheApp != nullptr)
        wxTheApp->CallAfter(end);
}

COpenFileDialogThread::COpenFileDialogThread(std::wstring id, std::wstring defaultPath, std::wstring resource,
                                             bool websocket, bool addOneFile, bool addEmptyFile,
                                             std::wstring allowExtension, bool useSignature)
    : CDialogThreadBase(std::move(id), std::move(defaultPath), std::move(resource), websocket),
      m_addOneFile(addOneFile), m_addEmptyFile(addEmptyFile), m_allowExtension(std::move(allowExtension)),
      m_useSignature(useSignature)
{
}

void COpenFileDialogThread::CloseDialog()
{
    CloseWithAnswer(L"{\"value\":[]}");
}

void COpenFileDialogThread::Entry()
{
    const std::wstring start =
        IsExistingFolder(m_defaultPath) ? m_defaultPath : Remembered(RememberedFolder::LastOpen);
    const std::wstring title = PickerTitle(m_resource, L"ID_OPEN_FILE_DIALOG_TITLE");
    const std::wstring wildcard = AllowExtensionWildcard(m_allowExtension);
    const bool addOneFile = m_addOneFile;
    std::vector<std::wstring> paths;
    if (!ShowDialog(
            [title, start, wildcard, addOneFile](CParentWindow* parent) {
                return NewOpenFileDialog(parent, title, start, wildcard, addOneFile);
            },
            paths))
        return;
    if (!paths.empty())
        Remember(RememberedFolder::LastOpen, RememberedOpenFolder(paths.front()));
    SendAndForget(m_id, OpenFileAnswer(paths, m_addEmptyFile, m_useSignature, m_websocket), m_websocket);
}

CDirDialogThread::CDirDialogThread(std::wstring id, std::wstring defaultPath, std::wstring resource,
                                   bool websocket, bool addEmptyDirectory, bool addEmptyFile,
                                   std::int32_t largeModeCount, bool isGetFolderSize,
                                   std::uint64_t maxFileSize, bool useSignature)
    : CDialogThreadBase(std::move(id), std::move(defaultPath), std::move(resource), websocket),
      m_addEmptyDirectory(addEmptyDirectory), m_addEmptyFile(addEmptyFile), m_largeModeCount(largeModeCount),
      m_isGetFolderSize(isGetFolderSize), m_maxFileSize(maxFileSize), m_useSignature(useSignature)
{
}

void CDirDialogThread::CloseDialog()
{
    CloseWithAnswer(L"{\"value\":[]}");
}

void CDirDialogThread::Entry()
{
    const std::wstring start =
        IsExistingFolder(m_defaultPath) ? m_defaultPath : Remembered(RememberedFolder::Default);
    const std::wstring title = PickerTitle(m_resource, L"ID_DIR_DIALOG_TITLE");
    std::vector<std::wstring> chosen;
    if (!ShowDialog([title, start](CParentWindow* parent) { return NewFolderDialog(parent, title, start); },
                    chosen))
        return;
    const std::wstring folder = chosen.empty() ? std::wstring() : chosen.front();
    if (!folder.empty())
        Remember(RememberedFolder::Default, folder);
    TrayFolderOptions options;
    options.addEmptyDirectory = m_addEmptyDirectory;
    options.addEmptyFile = m_addEmptyFile;
    options.largeModeCount = m_largeModeCount;
    options.getFolderSize = m_isGetFolderSize;
    options.maxFileSize = m_maxFileSize;
    options.useSignature = m_useSignature;
    options.websocket = m_websocket;
    SendAndForget(m_id, FolderPickerAnswer(folder, options), m_websocket);
}

CDownloadPathDialogThread::CDownloadPathDialogThread(std::wstring id, std::wstring defaultPath,
                                                     std::wstring resource, bool websocket)
    : CDialogThreadBase(std::move(id), std::move(defaultPath), std::move(resource), websocket)
{
}

void CDownloadPathDialogThread::CloseDialog()
{
    CloseWithAnswer(DownloadPathAnswer(m_defaultPath, false));
}

void CDownloadPathDialogThread::Entry()
{
    const std::wstring start =
        IsExistingFolder(m_defaultPath) ? m_defaultPath : Remembered(RememberedFolder::Download);
    const std::wstring title = PickerTitle(m_resource, L"ID_DOWNLOAD_PATH_DIALOG");
    std::vector<std::wstring> chosen;
    if (!ShowDialog([title, start](CParentWindow* parent) { return NewFolderDialog(parent, title, start); },
                    chosen))
        return;
    std::wstring answer;
    if (chosen.empty()) {
        answer = DownloadPathAnswer(m_defaultPath.empty() ? start : m_defaultPath, false);
    } else {
        Remember(RememberedFolder::Download, chosen.front());
        answer = DownloadPathAnswer(chosen.front(), true);
    }
    SendAndForget(m_id, answer, m_websocket);
}
