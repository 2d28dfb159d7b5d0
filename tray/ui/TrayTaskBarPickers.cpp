// The file, folder and download-folder pickers and the added local paths:
// each runs on the GUI thread, answers the request's uuid once and leaves
// the open-dialog list as it found it.

#include "tray/ui/TrayTaskBar.h"

#include "tray/ui/ParentWindow.h"
#include "tray/ui/PickerAnswers.h"
#include "tray/ui/PickerDialogs.h"
#include "tray/ui/TrayFileList.h"

#include <wx/dialog.h>

namespace {

// Runs the dialog modally under the hidden parent; the chosen paths, empty
// when cancelled.
std::vector<std::wstring> RunPicker(CParentWindow* parent, wxDialog& dialog)
{
    const int result = dialog.ShowModal();
    ReleaseDialogParent(parent, &dialog);
    return ChosenPaths(dialog, result);
}

std::wstring ChooseFolder(const std::wstring& title, const std::wstring& start)
{
    CParentWindow* parent = PrepareDialogParent();
    std::unique_ptr<wxDialog> dialog = NewFolderDialog(parent, title, start);
    const std::vector<std::wstring> chosen = RunPicker(parent, *dialog);
    return chosen.empty() ? std::wstring() : chosen.front();
}

TrayFolderOptions FolderOptionsOf(const CDialogInfo& request)
{
    TrayFolderOptions options;
    options.addEmptyDirectory = request.addEmptyDirectory;
    options.addEmptyFile = request.addEmptyFile;
    options.largeModeCount = request.largeModeCount;
    options.getFolderSize = request.getFolderSize;
    options.maxFileSize = request.maxFileSize;
    options.useSignature = request.useSignature;
    options.websocket = request.websocket;
    return options;
}

} // namespace

void CTrayTaskBar::ExecuteOpenFileDialog(const CDialogInfo& request)
{
    PushDialogId(request.id);
    CParentWindow* parent = PrepareDialogParent();
    const std::wstring start =
        IsExistingFolder(request.defaultPath) ? request.defaultPath : GetLastOpenFolderPath();
    std::unique_ptr<wxDialog> dialog =
        NewOpenFileDialog(parent, PickerTitle(request.resource, L"ID_OPEN_FILE_DIALOG_TITLE"), start,
                          AllowExtensionWildcard(request.allowedExtensions), request.addOneFile);
    const std::vector<std::wstring> paths = RunPicker(parent, *dialog);
    if (!paths.empty())
        SetLastOpenFolderPath(RememberedOpenFolder(paths.front()));
    SendFileInfo(request.id,
                 OpenFileAnswer(paths, request.addEmptyFile, request.useSignature, request.websocket),
                 request.websocket);
    EraseDialogId(request.id);
}

void CTrayTaskBar::ExecuteDirDialog(const CDialogInfo& request)
{
    PushDialogId(request.id);
    const std::wstring start =
        IsExistingFolder(request.defaultPath) ? request.defaultPath : GetLastDefaultPath();
    const std::wstring chosen = ChooseFolder(PickerTitle(request.resource, L"ID_DIR_DIALOG_TITLE"), start);
    if (!chosen.empty())
        SetLastDefaultPath(chosen);
    SendFileInfo(request.id, FolderPickerAnswer(chosen, FolderOptionsOf(request)), request.websocket);
    EraseDialogId(request.id);
}

void CTrayTaskBar::ExecuteDownloadPathDialog(const CDialogInfo& request)
{
    PushDialogId(request.id);
    const std::wstring start =
        IsExistingFolder(request.defaultPath) ? request.defaultPath : GetLastDownloadPath();
    const std::wstring chosen =
        ChooseFolder(PickerTitle(request.resource, L"ID_DOWNLOAD_PATH_DIALOG"), start);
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

void CTrayTaskBar::ExecuteAddLocalFiles(const std::wstring& id, const std::wstring& pathsText,
                                        bool useSignature, bool websocket)
{
    PushDialogId(id);
    SendFileInfo(id, AddLocalFilesAnswer(pathsText, useSignature, websocket), websocket);
    EraseDialogId(id);
}
