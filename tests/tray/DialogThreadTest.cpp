// Pickers run from threads of their own, on the test display: the GUI thread
// shows their dialogs, the chooser is answered through the toolkit's own
// response, and a close from another thread (as "terminate" does) answers
// the request as cancelled, ends the modal run and lets the picker go.

#include "tray/ui/DialogThread.h"
#include "common/util/TextConversion.h"
#include "tests/support/MissingTool.h"
#include "tray/app/TrayProcess.h"
#include "tray/server/TrayWebsocketServer.h"
#include "tray/ui/TrayTaskBar.h"

#include "tests/support/TlsWebsocketClient.h"
#include "tests/tray/GuiToolkit.h"
#include "tests/tray/TrayServerFixture.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/timer.h>

namespace {

using namespace tolv::test;

// The shown file chooser: the toolkit's native dialogs are GTK windows of
// their own, not among the wx top-level windows.
GtkWidget* ShownChooser()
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

// Acts on the shown chooser at each tick until its step says it is done.
class DialogDriver : public wxTimer {
public:
    explicit DialogDriver(std::function<bool(GtkWidget*)> step) : m_step(std::move(step)) {}
    void Notify() override
    {
        GtkWidget* chooser = ShownChooser();
        if (chooser == nullptr)
            return;
        title = gtk_window_get_title(GTK_WINDOW(chooser));
        shown = true;
        if (m_step(chooser))
            Stop();
    }
    std::atomic<bool> shown{false};
    std::string title;

private:
    std::function<bool(GtkWidget*)> m_step;
};

// Selects the file or folder, and accepts once the chooser has it selected
// (its folder is read in the background).
bool AcceptOnceSelected(GtkWidget* chooser, const std::string& file)
{
    gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool ready = selected != nullptr && file == selected;
    g_free(selected);
    if (!ready) {
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str());
        return false;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return true;
}

bool Cancel(GtkWidget* chooser)
{
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return true;
}

class DialogThreadTest : public TrayServerTest {
protected:
    void SetUp() override
    {
        if (!StartGuiToolkit())
            TOLV_MISSING_TOOL("no display");
        TrayServerTest::SetUp();
        // Each message registers its text as a uuid for a late answer.
        CTrayWebsocketServer::Instance()->SetMessageHandler(
            [](const std::string& message, const std::shared_ptr<CWebsocketSession>& session, bool&) {
                CTrayWebsocketServer::Instance()->PushCommand(Utf8ToWide(message), session);
                return std::string("registered ") + message;
            });
        const int port = StartServer();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.Connect(port));
        taskBar = std::make_unique<CTrayTaskBar>(nullptr, false);
        CTrayProcess::Instance()->SetTrayUi(taskBar.get());
        tree = home.path() + "/tree";
        boost::filesystem::create_directories(tree + "/D");
        WriteWholeFile(tree + "/D/x", "12");
        WriteWholeFile(tree + "/a.txt", "abc");
        for (const std::string& file : {tree + "/D/x", tree + "/a.txt"}) {
            const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
            utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        CTrayProcess::Instance()->SetTrayUi(nullptr);
        taskBar.reset();
        client.Close();
        TrayServerTest::TearDown();
    }

    void Register(const std::string& id)
    {
        ASSERT_TRUE(client.Send(id));
        ASSERT_EQ(client.Read().data, "registered " + id);
    }

    // Runs the GUI thread until the picker has let go of everything it held:
    // its thread ended and its dialog run on the GUI thread came back.
    bool PumpUntilGone(const std::weak_ptr<CDialogThreadBase>& picker)
    {
        return PumpUntil([&] { return picker.expired(); });
    }

    // Registers the picker under its id as its creator would, runs it and
    // drives its dialog; true once it is gone.
    bool RunPicker(std::shared_ptr<CDialogThreadBase> picker, DialogDriver& driver)
    {
        const std::wstring id = picker->GetId();
        taskBar->PushDialogId(id);
        taskBar->InsertDialogThread(id, picker);
        EXPECT_TRUE(picker->Run());
        EXPECT_TRUE(picker->Run()); // a second Run starts nothing
        std::weak_ptr<CDialogThreadBase> watched = picker;
        picker.reset();
        driver.Start(30);
        const bool gone = PumpUntilGone(watched);
        driver.Stop();
        EXPECT_FALSE(taskBar->HaveDialogId(id));
        EXPECT_EQ(ShownChooser(), nullptr);
        return gone;
    }

    TempDir home;
    TlsWebsocketClient client;
    std::unique_ptr<CTrayTaskBar> taskBar;
    std::string tree;
};

TEST_F(DialogThreadTest, EachPickerAnswersItsChoiceFromItsOwnThread)
{
    const std::string folderItem =
        "{\"basePath\":\"" + tree + "\",\"filePath\":\"" + tree +
        "/D/x\",\"fileSize\":2,\"modificationTime\":1700000000000,\"rootName\":\"D\","
        "\"isFile\":true}";
    const std::string fileItem = "{\"basePath\":\"" + tree + "\",\"filePath\":\"" + tree +
                                 "/a.txt\",\"fileSize\":3,\"modificationTime\":1700000000000,\"exist\":true}";
    struct Case {
        const char* name;
        std::shared_ptr<CDialogThreadBase> picker;
        std::function<bool(GtkWidget*)> step;
        std::string title;
        std::string answer;
        std::string rememberedFile, remembered;
    };
    Case cases[] = {
        {"folder chosen",
         std::make_shared<CDirDialogThread>(L"d1", Utf8ToWide(tree), L"", false, true, true, 10, false, 0,
                                            false),
         [&](GtkWidget* chooser) { return AcceptOnceSelected(chooser, tree + "/D"); }, "Select a directory",
         "d1#{\"value\":[[" + folderItem + "]]}", "DefaultPath.dat", tree + "/D"},
        {"folder cancelled, websocket form",
         std::make_shared<CDirDialogThread>(L"d2", L"", L"", true, true, true, 10, false, 0, false), Cancel,
         "Select a directory", "d2#[]", "", ""},
        {"file chosen under the page's title",
         std::make_shared<COpenFileDialogThread>(L"f1", Utf8ToWide(tree),
                                                 L"{\"ID_OPEN_FILE_DIALOG_TITLE\":\"Pick\"}", false, true,
                                                 true, L"", false),
         [&](GtkWidget* chooser) { return AcceptOnceSelected(chooser, tree + "/a.txt"); }, "Pick",
         "f1#{\"value\":[" + fileItem + "]}", "LastOpenFolderPath.dat", tree + "/"},
        {"download folder cancelled: the requested folder",
         std::make_shared<CDownloadPathDialogThread>(L"p1", L"/no/such/folder", L"", false), Cancel,
         "Select a directory", R"(p1#{"value":"/no/such/folder","result":false})", "", ""},
        {"download folder chosen",
         std::make_shared<CDownloadPathDialogThread>(L"p2", Utf8ToWide(tree), L"", false),
         [&](GtkWidget* chooser) { return AcceptOnceSelected(chooser, tree + "/D"); }, "Select a directory",
         "p2#{\"value\":\"" + tree + "/D\",\"result\":true}", "DownloadPath.dat", tree + "/D"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Register(WideToUtf8(c.picker->GetId()));
        DialogDriver driver(c.step);
        ASSERT_TRUE(RunPicker(std::move(c.picker), driver));
        EXPECT_EQ(driver.title, c.title);
        EXPECT_EQ(client.Read(std::chrono::seconds(60)).data, c.answer);
        if (!c.rememberedFile.empty()) {
            EXPECT_EQ(ReadWholeFile(agent.file(c.rememberedFile)), c.remembered);
        }
    }
}

TEST_F(DialogThreadTest, ClosingFromAnotherThreadAnswersCancelledAndEndsTheDialog)
{
    struct Case {
        const char* name;
        std::shared_ptr<CDialogThreadBase> picker;
        std::string answer;
    };
    // The close answer keeps the object form whatever the websocket flag says.
    Case cases[] = {
        {"open file",
         std::make_shared<COpenFileDialogThread>(L"c1", Utf8ToWide(tree), L"", true, false, true, L"", false),
         "c1#{\"value\":[]}"},
        {"folder", std::make_shared<CDirDialogThread>(L"c2", L"", L"", true, true, true, 10, false, 0, false),
         "c2#{\"value\":[]}"},
        {"download folder", std::make_shared<CDownloadPathDialogThread>(L"c3", L"/asked/folder", L"", true),
         R"(c3#{"value":"/asked/folder","result":false})"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = WideToUtf8(c.picker->GetId());
        Register(id);
        // Closed before it ran: nothing is shown, so nothing is answered.
        c.picker->CloseDialog();
        DialogDriver driver([](GtkWidget*) { return false; });
        std::thread closer([&] {
            WaitUntil([&] { return driver.shown.load(); });
            // As the command server's "terminate" does, on a thread of its own.
            taskBar->CloseDialog();
        });
        const bool gone = RunPicker(std::move(c.picker), driver);
        closer.join();
        ASSERT_TRUE(gone);
        EXPECT_TRUE(driver.shown);
        EXPECT_EQ(client.Read(std::chrono::seconds(60)).data, c.answer);
        // The uuid is forgotten: a later registration's reply comes next.
        Register("after-" + id);
    }
}

} // namespace
