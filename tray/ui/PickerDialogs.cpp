#include "tray/ui/PickerDialogs.h"

#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "tray/ui/ParentWindow.h"

#include <sys/stat.h>

#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

bool IsExistingFolder(const std::wstring& path)
{
    struct stat facts {};
    return !path.empty() && stat(WideToUtf8(path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::wstring PickerTitle(const std::wstring& resource, const wchar_t* titleId)
{
    CStringTable table;
    if (!resource.empty())
        table.SetStringTable(std::wstring(), resource);
    return table.GetString(titleId);
}

CParentWindow* PrepareDialogParent()
{
    CParentWindow* parent = CParentWindow::GetInstance();
    parent->TopWindow();
    if (!parent->IsShownTopWindow())
        parent->ShowTopWindow(true);
    return parent;
}

void ReleaseDialogParent(CParentWindow* parent, wxWindowBase* dialog)
{
    parent->RemoveChildTopWindow(dialog);
    parent->ShowTopWindow(false);
}

std::unique_ptr<wxDialog> NewOpenFileDialog(CParentWindow* parent, const std::wstring& title,
                                            const std::wstring& start, const std::wstring& wildcard,
                                            bool addOneFile)
{
    long style = wxFD_OPEN;
    if (!addOneFile)
        style |= wxFD_MULTIPLE;
    return std::make_unique<wxFileDialog>(parent, wxString(title), wxString(start), wxEmptyString,
                                          wxString(wildcard), style, wxDefaultPosition, wxDefaultSize,
                                          wxT("filedlg"));
}

std::unique_ptr<wxDialog> NewFolderDialog(CParentWindow* parent, const std::wstring& title,
                                          const std::wstring& start)
{
    return std::make_unique<wxDirDialog>(parent, wxString(title), wxString(start),
                                         wxDD_DEFAULT_STYLE | wxRESIZE_BORDER | wxDD_DIR_MUST_EXIST,
                                         wxDefaultPosition, wxDefaultSize, wxT("wxDirCtrl"));
}

std::vector<std::wstring> ChosenPaths(wxDialog& dialog, int result)
{
    std::vector<std::wstring> paths;
    if (result == wxID_CANCEL)
        return paths;
    if (auto* files = wxDynamicCast(&dialog, wxFileDialog)) {
        wxArrayString chosen;
        files->GetPaths(chosen);
        for (const wxString& path : chosen)
            paths.push_back(path.ToStdWstring());
    } else if (auto* folder = wxDynamicCast(&dialog, wxDirDialog)) {
        const std::wstring path = folder->GetPath().ToStdWstring();
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}
