// The desktop's choosers as the pickers make them, on the test display: an
// accept pressed before the chooser has anything to give leaves it open, and
// the choice made afterwards is the answer.

#include "common/util/TextConversion.h"
#include "tests/support/MissingTool.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/PickerDialogs.h"

#include "tests/support/TempDir.h"
#include "tests/tray/GuiToolkit.h"

#include <boost/filesystem.hpp>
#include <functional>

#include <wx/dialog.h>
#include <wx/timer.h>

namespace {

using namespace tolv::test;

GtkWidget* ShownFolderChooser()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = static_cast<GtkWidget*>(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// The accept of a user who presses it the moment the chooser shows, before
// its first folder has been read.
struct EarlyAccept {
    bool pressed = false;
    bool hadChoice = false;

    static void OnMap(GtkWidget* chooser, EarlyAccept* self)
    {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        self->hadChoice = names != nullptr;
        g_slist_free_full(names, g_free);
        self->pressed = true;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }
};

// Then selects the path on the still shown chooser and accepts once the
// chooser has it selected.
class ChooseLater : public wxTimer {
public:
    explicit ChooseLater(std::string path) : m_path(std::move(path)) {}
    void Notify() override
    {
        GtkWidget* chooser = ShownFolderChooser();
        if (chooser == nullptr)
            return;
        gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        const bool ready = selected != nullptr && m_path == selected;
        g_free(selected);
        if (!ready) {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), m_path.c_str());
            return;
        }
        Stop();
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }

private:
    const std::string m_path;
};

TEST(FolderChooserTest, AnAcceptBeforeTheChooserHasAFolderLeavesItOpenForTheChoice)
{
    if (!StartGuiToolkit())
        TOLV_MISSING_TOOL("no display");
    // A toolkit assertion fails the test at once instead of waiting for an
    // answer on the terminal.
    struct AssertsFail {
        wxAssertHandler_t previous = wxSetAssertHandler(
            [](const wxString& file, int line, const wxString&, const wxString& condition, const wxString&) {
                ADD_FAILURE() << "toolkit assertion " << condition << " at " << file << ":" << line;
            });
        ~AssertsFail() { wxSetAssertHandler(previous); }
    } assertsFail;
    TempDir home;
    boost::filesystem::create_directories(home.file("tree/D"));
    WriteWholeFile(home.file("tree/a.txt"), "abc");
    const std::wstring start = Utf8ToWide(home.file("tree"));
    const struct {
        const char* name;
        std::function<std::unique_ptr<wxDialog>(CParentWindow*)> make;
        std::string chosen;
    } cases[] = {
        {"folder", [&](CParentWindow* parent) { return NewFolderDialog(parent, L"early folder", start); },
         home.file("tree/D")},
        {"one file",
         [&](CParentWindow* parent) { return NewOpenFileDialog(parent, L"early file", start, L"", true); },
         home.file("tree/a.txt")},
        {"files",
         [&](CParentWindow* parent) { return NewOpenFileDialog(parent, L"early files", start, L"", false); },
         home.file("tree/a.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CParentWindow* parent = PrepareDialogParent();
        std::unique_ptr<wxDialog> dialog = c.make(parent);
        EarlyAccept early;
        g_signal_connect(dialog->GetHandle(), "map", G_CALLBACK(EarlyAccept::OnMap), &early);
        ChooseLater later(c.chosen);
        later.Start(50);
        const int result = dialog->ShowModal();
        later.Stop();
        ReleaseDialogParent(parent, dialog.get());
        EXPECT_TRUE(early.pressed);
        EXPECT_FALSE(early.hadChoice);
        EXPECT_EQ(result, wxID_OK);
        const std::vector<std::wstring> paths = ChosenPaths(*dialog, result);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(WideToUtf8(paths.front()), c.chosen);
    }
}

} // namespace
