// The modal runs the tray's exit ends, on the test display: a native file
// chooser opened inside a question of the toolkit's own drawing ends first,
// as cancelled, then the question, and nothing is left open.

#include "tray/ui/ModalDialogs.h"
#include "tests/support/MissingTool.h"
#include "tray/ui/ParentWindow.h"
#include "tray/ui/PickerDialogs.h"

#include "tests/tray/GuiToolkit.h"

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

namespace {

using namespace tolv::test;

bool ChooserShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = static_cast<GtkWidget*>(item->data);
        shown = shown || (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window));
    }
    g_list_free(windows);
    return shown;
}

// As the exit does: once the nested chooser is up, ends the innermost run at
// each tick until none is left.
class ExitTicks : public wxTimer {
public:
    explicit ExitTicks(CModalDialogs& dialogs) : m_dialogs(dialogs) {}
    void Notify() override
    {
        if (!m_started && !ChooserShown())
            return;
        m_started = true;
        if (!m_dialogs.EndInnermost())
            Stop();
    }

private:
    CModalDialogs& m_dialogs;
    bool m_started = false;
};

TEST(ModalDialogsTest, TheInnermostRunEndsFirstNativeChoosersIncluded)
{
    if (!StartGuiToolkit())
        TOLV_MISSING_TOOL("no display");
    CModalDialogs dialogs;
    dialogs.Register();
    std::vector<std::string> ended;
    int chooserResult = 0;

    CParentWindow* parent = PrepareDialogParent();
    wxDialog question(parent, wxID_ANY, wxT("question"));
    // The chooser opens from inside the question's modal run, as Save As
    // does from the ask-resume question.
    wxTheApp->CallAfter([&] {
        std::unique_ptr<wxDialog> chooser = NewOpenFileDialog(parent, L"nested chooser", L"/", L"", true);
        chooserResult = chooser->ShowModal();
        ended.push_back("chooser");
    });
    ExitTicks ticks(dialogs);
    ticks.Start(20);
    const int questionResult = question.ShowModal();
    ended.push_back("question");
    ticks.Stop();
    ReleaseDialogParent(parent, &question);

    EXPECT_EQ(chooserResult, wxID_CANCEL);
    EXPECT_EQ(questionResult, wxID_CANCEL);
    EXPECT_EQ(ended, (std::vector<std::string>{"chooser", "question"}));
    EXPECT_FALSE(dialogs.EndInnermost());
}

} // namespace
