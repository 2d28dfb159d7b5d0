// The file, folder and download-folder pickers and the added local paths:
// each runs on the GUI thread, answers the request's uuid once and leaves
// the open-dialog list as it found it.

#include "tray/ui/TrayTaskBar.h"

#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/PickerAnswers.h"
#include "tray/ui/TrayFileList.h"

#include <sys/stat.h>

#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

namespace {

bool IsExistingFolder(const std::wstring& path)
{
    struct stat facts {};
    return !path.empty() && stat(WideToUtf8(path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::wstring DialogTitle(const std::wstring& resource, const wchar_t* titleId)
{
    CStringTable table;
    if (!resource.empty())
        table.SetStringTable(std::wstring(), resource);
    return table.GetString(titleId);
}

CParentWindow* PrepareParent()
{
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (!parent->IsShownTopWindow())
        parent->ShowTopWindow(true);
    return parent;
}

void ReleaseParent(CParentWindow* parent, wxWindowBase* dialog)
{
    parent->RemoveChildTopWindow(dialog);
    parent->ShowTopWindow(false);
}

// The folder dialog of both folder pickers; empty when cancelled.
std::wstring ChooseFolder(const std::wstring& title, const std::wstring& start)
{
    CParentWindow* parent = PrepareParent();
    wxDirDialog dialog(parent, wxString(title), wxString(start), wxDD_DEFAULT_STYLE | wxRESIZE_BORDER | wxDD_DIR_MUST_EXIST,
                       wxDefaultPosition, wxDefaultSize, wxT("wxDirCtrl"));
    const int result = dialog.ShowModal();
    ReleaseParent(parent, &dialog);
    return result == wxID_CANCEL ? std::wstring() : dialog.GetPath().ToStdWstring();
}

} // namespace

void CTrayTaskBar::ExecuteOpenFileDialog(const CDialogInfo& request)
{
    PushDialogId(request.id);
    CParentWindow* parent = PrepareParent();
    const std::wstring start =
        IsExistingFolder(request.defaultPath) ? request.defaultPath : GetLastOpenFolderPath();
    long style = wxFD_OPEN;
    if (!request.addOneFile)
        style |= wxFD_MULTIPLE;
    wxFileDialog dialog(parent, wxString(DialogTitle(request.resource, L"ID_OPEN_FILE_DIALOG_TITLE")),
                        wxString(start), wxEmptyString, wxString(AllowExtensionWildcard(request.allowedExtensions)),
                        style, wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    const int result = dialog.ShowModal();
    ReleaseParent(parent, &dialog);
    std::vector<std::wstring> paths;
    if (result != wxID_CANCEL) {
        wxArrayString chosen;
        dialog.GetPaths(chosen);
        for (const wxString& path : chosen)
            paths.push_back(path.ToStdWstring());
        if (!paths.empty())
            SetLastOpenFolderPath(RememberedOpenFolder(paths.front()));
    }
    SendFileInfo(request.id, OpenFileAnswer(paths, request.addEmptyFile, request.useSignature, request.websocket),
                 request.websocket);
    EraseDialogId(request.id);
}

void CTrayTaskBar::ExecuteDirDialog(const CDialogInfo& request)
{
    PushDialogId(request.id);
    const std::wstring start = IsExistingFolder(request.defaultPath) ? request.defaultPath : GetLastDefaultPath();
    const std::wstring chosen = ChooseFolder(DialogTitle(request.resource, L"ID_DIR_DIALOG_TITLE"), start);
    std::wstring answer;
    if (chosen.empty()) {
        answer = request.websocket ? L"[]" : L"{\"value\":[]}";
    } else {
        SetLastDefaultPath(chosen);
        TrayFolderOptions options;
        options.addEmptyDirectory = request.addEmptyDirectory;
        options.addEmptyFile = request.addEmptyFile;
        options.largeModeCount = request.largeModeCount;
        options.getFolderSize = request.getFolderSize;
        options.maxFileSize = request.maxFileSize;
        options.useSignature = request.useSignature;
        options.websocket = request.websocket;
        answer = GetJsonDirPath(chosen, options);
    }
    SendFileInfo(request.id, answer, request.websocket);
    EraseDialogId(request.id);
}

void CTrayTaskBar::ExecuteDownloadPathDialog(const CDialogInfo& request)
{
    PushDialogId(request.id);
    const std::wstring start =
        IsExistingFolder(request.defaultPath) ? request.defaultPath : GetLastDownloadPath();
    const std::wstring chosen = ChooseFolder(DialogTitle(request.resource, L"ID_DOWNLOAD_PATH_DIALOG"), start);
    std::wstring answer;
    if (chosen.empty()) {
        answer = DownloadPathAnswer(request.defaultPath.empty() ? start : request.defaultPath, false);
    } else {
        SetLastDownloadPath(chosen);
        answer = DownloadPathAnswer(chosen, true);
    }
    SendFileInfo(request.id, answer, request.websocket);
    EraseDialogId(request.id);
}

void CTrayTaskBar::ExecuteAddLocalFiles(const std::wstring& id, const std::wstring& pathsText, bool useSignature,
                                        bool websocket)
{
    PushDialogId(id);
    SendFileInfo(id, AddLocalFilesAnswer(pathsText, useSignature, websocket), websocket);
    EraseDialogId(id);
}
