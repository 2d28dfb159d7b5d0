#include "tray/ui/PickerDialogs.h"

#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "tray/ui/ParentWindow.h"

#include <sys/stat.h>

#include <gtk/gtk.h>
#include <wx/arrstr.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

namespace {

// The desktop's folder chooser. Accepted before it has any folder to give
// (pressed while its first folder still loads, or on a place without a local
// path), it would hand the toolkit an empty choice, which the toolkit reads
// past its end. Such a press leaves the chooser open for a real choice.
class CFolderChooser : public wxDirDialog {
public:
    CFolderChooser(CParentWindow* parent, const std::wstring& title, const std::wstring& start)
        : wxDirDialog(parent, wxString(title), wxString(start),
                      wxDD_DEFAULT_STYLE | wxRESIZE_BORDER | wxDD_DIR_MUST_EXIST, wxDefaultPosition,
                      wxDefaultSize, wxT("wxDirCtrl"))
    {
        GtkWidget* chooser = GetHandle();
        if (chooser == nullptr)
            return;
        // The toolkit's own answer handler goes (it is the one whose data is
        // this dialog); ours decides first and hands the rest back to it.
        // Should the toolkit's layout differ, its own handling stays.
        const guint response = g_signal_lookup("response", GTK_TYPE_DIALOG);
        const guint removed = g_signal_handlers_disconnect_matched(
            chooser, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), response, 0,
            nullptr, nullptr, static_cast<wxDirDialog*>(this));
        if (removed == 1)
            g_signal_connect(chooser, "response", G_CALLBACK(OnResponse), this);
    }

private:
    static void OnResponse(GtkWidget* chooser, gint response, CFolderChooser* dialog)
    {
        if (response != GTK_RESPONSE_ACCEPT) {
            dialog->GTKOnCancel();
            return;
        }
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        const bool chosen = names != nullptr;
        g_slist_free_full(names, g_free);
        if (chosen)
            dialog->GTKOnAccept();
    }
};

} // namespace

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
    return std::make_unique<CFolderChooser>(parent, title, start);
}

std::vector<std::wstring> ChosenPaths(wxDialog& dialog, int result)
{
    std::vector<std::wstring> paths;
    if (result == wxID_CANCEL)
        return paths;
    if (auto* files = dynamic_cast<wxFileDialog*>(&dialog)) {
        wxArrayString chosen;
        files->GetPaths(chosen);
        for (const wxString& path : chosen)
            paths.push_back(path.ToStdWstring());
    } else if (auto* folder = dynamic_cast<wxDirDialog*>(&dialog)) {
        const std::wstring path = folder->GetPath().ToStdWstring();
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}
