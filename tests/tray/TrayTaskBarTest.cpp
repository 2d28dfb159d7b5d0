// The tray icon object on the test display: its registries, its text table,
// the desktop openers it starts and the tray download job's question.

#include "tray/ui/TrayTaskBar.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "tests/support/MissingTool.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/ui/NumberFrame.h"
#include "tray/ui/TaskBarMessage.h"

#include "tests/support/TempDir.h"
#include "tests/tray/GuiToolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// The generic dialog's header needs the common one before it.
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

namespace {

using namespace tolv::test;

// Exercises the tray icon object and its windows inside the test process, with the test's own
// thread as the GUI thread. What is posted to the task bar takes effect only when that thread runs
// events, through PumpUntil or ProcessPendingEvents, so a check must follow a pump. A modal dialog
// holds the thread in its own event loop; timers that fire there press its buttons or close it.
// Pages and folders are opened by a recording script in place of the desktop's opener, and its
// output file is polled.
class TrayTaskBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toolkit has to be running before the task bar object is built, since wxWidgets
        // objects need an initialised application.
        if (!StartGuiToolkit())
            TOLV_MISSING_TOOL("no display");
        taskBar = std::make_unique<CTrayTaskBar>(nullptr, false);
    }
    // The opener program is a setting of the whole process. Without the reset, a later test would
    // start this test's script.
    void TearDown() override { SetDesktopOpenerProgram("/usr/bin/xdg-open"); }

    // The opener becomes a script that writes each argument on a line.
    std::string RecordOpenerArguments()
    {
        const std::string script = folder.file("opener.sh");
        // The quoted "$@" keeps an argument with spaces in one piece, so "a b" gives one line and
        // not two. Appending lets several opener processes write to the same record.
        WriteWholeFile(script,
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + recorded() + "\n");
        ::chmod(script.c_str(), 0755);
        // The script is made executable before it is set, since it is run directly as a program.
        SetDesktopOpenerProgram(script);
        return recorded();
    }
    std::string recorded() const { return folder.file("recorded"); }
    static std::vector<std::string> SortedLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        // getline yields no extra entry for the final line break: "b\na\n" becomes {"a", "b"}.
        // Sorting keeps duplicates, so an argument recorded twice still shows as a difference.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string WaitForRecord(std::size_t lines)
    {
        std::string text;
        // Waits at most 2400 times 25 ms, about a minute. Line breaks are counted, so a line still
        // being written does not end the wait. When time runs out, the text so far is returned and
        // the caller's comparison fails with it.
        for (int i = 0; i < 2400; ++i) {
            text = ReadWholeFile(recorded());
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return text;
    }

    TempDir folder;
    std::unique_ptr<CTrayTaskBar> taskBar;
};

TEST_F(TrayTaskBarTest, RegistriesKeepTheirCounts)
{
    taskBar->PushDialogId(L"a");
    taskBar->PushDialogId(L"a");
    taskBar->PushDialogId(L"b");
    // Dialog ids are counted: "a" was pushed twice, so it is still held after one erase and gone
    // only after the second.
    taskBar->EraseDialogId(L"a");
    EXPECT_TRUE(taskBar->HaveDialogId(L"a"));
    taskBar->EraseDialogId(L"a");
    EXPECT_FALSE(taskBar->HaveDialogId(L"a"));
    // Erasing an id that was never pushed must leave the others alone, which "b" shows.
    taskBar->EraseDialogId(L"unknown");
    EXPECT_TRUE(taskBar->HaveDialogId(L"b"));
    taskBar->CloseDialog();
    EXPECT_FALSE(taskBar->HaveDialogId(L"b"));

    taskBar->PushTransferId(L"t1");
    // Unlike dialog ids, a transfer id counts once however often it is pushed: t1, t1 and t2 make
    // two, and a single erase removes t1 entirely.
    taskBar->PushTransferId(L"t1");
    taskBar->PushTransferId(L"t2");
    EXPECT_EQ(taskBar->TransferIdCount(), 2u);
    taskBar->EraseTransferId(L"t1");
    EXPECT_EQ(taskBar->TransferIdCount(), 1u);
    taskBar->ClearTransferId();
    EXPECT_EQ(taskBar->TransferIdCount(), 0u);
}

TEST_F(TrayTaskBarTest, TheTextTableStartsEmptyAndTakesJsonOnly)
{
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"login"), L"");
    EXPECT_TRUE(taskBar->SetStringTable(L""));
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"login"), L"Login");
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"transfer_completed_restore"), L"복원을 완료하였습니다.");
    // The new text replaces the "Login" found before. A number is looked up as its digits, here
    // "3", while an array and a key the JSON lacks both give an empty text.
    EXPECT_TRUE(taskBar->SetStringTable(L"{\"login\":\"Anmelden\",\"count\":3,\"list\":[1]}"));
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"login"), L"Anmelden");
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"count"), L"3");
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"list"), L"");
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"logout"), L"");
    // A text that cannot be parsed is refused and also empties the table: "login" no longer gives
    // "Anmelden" afterwards.
    EXPECT_FALSE(taskBar->SetStringTable(L"not json"));
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"login"), L"");
    // An array is valid JSON and is therefore accepted, but it has no keys, so lookups find
    // nothing.
    EXPECT_TRUE(taskBar->SetStringTable(L"[\"an array\"]"));
    EXPECT_EQ(taskBar->GetStringFromStringTable(L"login"), L"");
    EXPECT_EQ(CTrayTaskBar::GetSystemLanguage(), L"en");
}

TEST_F(TrayTaskBarTest, OpenersGetOneArgumentAndOnlyWhatTheyMayOpen)
{
    RecordOpenerArguments();
    const std::pair<std::wstring, bool> urls[] = {
        {L"https://example.invalid/a b;c$(touch x)`id`", true},
        {L"http://example.invalid/", true},
        {L"ftp://example.invalid/", false},
        {L" https://example.invalid/", false},
        {L"HTTPS://example.invalid/", false},
        {L"file:///etc/passwd", false},
        {L"", false},
    };
    for (const auto& [url, opened] : urls)
        EXPECT_EQ(OpenURL(url), opened) << WideToUtf8(url);
    EXPECT_FALSE(OpenFolder(Utf8ToWide(recorded() + ".missing")));
    WriteWholeFile(folder.file("plain"), "x");
    // An existing path is not enough: a plain file is refused just as the missing path above,
    // since only a folder may be opened.
    EXPECT_FALSE(OpenFolder(Utf8ToWide(folder.file("plain"))));
    // A shell would split this name at the space and the semicolon and try to run $(x). It arrives
    // whole only if it is passed as a single argument.
    const std::string spaced = folder.file("a folder; $(x)");
    ASSERT_EQ(::mkdir(spaced.c_str(), 0755), 0);
    EXPECT_TRUE(OpenFolder(Utf8ToWide(spaced)));
    // Three lines are due: the two accepted addresses and the one folder. The refused calls start
    // no opener and add none.
    const std::string text = WaitForRecord(3);
    // The line break in the searched text makes sure that the argument ends there and was not cut
    // or continued.
    EXPECT_NE(text.find("https://example.invalid/a b;c$(touch x)`id`\n"), std::string::npos) << text;
    EXPECT_NE(text.find("http://example.invalid/\n"), std::string::npos) << text;
    EXPECT_NE(text.find(spaced + "\n"), std::string::npos) << text;
    EXPECT_FALSE(::access(folder.file("x").c_str(), F_OK) == 0);

    // An opener that cannot start is reported.
    SetDesktopOpenerProgram(folder.file("no-such-opener"));
    EXPECT_FALSE(OpenURL(L"https://example.invalid/"));
    EXPECT_FALSE(OpenFolder(Utf8ToWide(spaced)));
}

// Closes every modal dialog as the window frame's close button would.
class ModalCloser : public wxTimer {
public:
    void Notify() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            // Close sends the dialog a close event, so its own handling decides the result, which
            // ending the modal loop directly would bypass. Frames and dialogs that are not modal
            // are left alone.
            if (dialog != nullptr && dialog->IsModal())
                dialog->Close();
        }
    }
};

TEST_F(TrayTaskBarTest, TheTrayDownloadJobsQuestionWakesItsWaitingRequester)
{
    // The question keeps shared ownership of the mutex and the condition, with which the GUI
    // thread wakes the thread waiting in WaitResult.
    auto mutex = std::make_shared<std::mutex>();
    auto condition = std::make_shared<std::condition_variable_any>();
    CTrayAskResumeDialogInfo question(L"t1", Utf8ToWide(folder.file("existing.bin")), L"existing (1).bin", 5,
                                      true, L"en", L"", mutex, condition);
    std::atomic<bool> answered{false};
    std::wstring answer;
    // The request needs a second thread: WaitResult blocks until the dialog is answered, and the
    // dialog can only be shown by the GUI thread. Called on the GUI thread, it would wait for
    // itself.
    std::thread requester([&] {
        taskBar->PostTrayAskResumeDialog(&question);
        answer = question.WaitResult();
        // Set only after answer has been written. The main thread reads answer after the join, so
        // the string needs no lock of its own.
        answered = true;
        // Wakes the event loop, which might otherwise sleep on and notice the changed flag late.
        wxWakeUpIdle();
    });
    ModalCloser closer;
    closer.Start(50);
    PumpUntil([&] { return answered.load(); });
    closer.Stop();
    if (!answered)
        question.SetResult(L"timed out"); // lets the requester end
    // The requester uses question and other locals by reference, so it has to end before they go
    // out of scope. Destroying a thread that was not joined would also terminate the program.
    requester.join();
    EXPECT_EQ(answer, L"{\"isCheckAll\":true,\"type\":5101}");
}

// Presses one button of the open question as a click would, after ticking
// its apply-to-all box when asked to; a disabled button is only reported.
class ButtonPresser : public wxTimer {
public:
    ButtonPresser(std::wstring label, bool checkAll) : m_label(std::move(label)), m_checkAll(checkAll) {}
    void Notify() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog == nullptr || !dialog->IsModal())
                continue;
            wxButton* button = nullptr;
            wxCheckBox* box = nullptr;
            Find(dialog, button, box);
            // A dialog without the wanted button or without a check box is not the question. The
            // timer keeps running and looks again at its next tick.
            if (button == nullptr || box == nullptr)
                continue;
            // Stopped before the click, so that no later tick presses a button again while the
            // dialog is closing.
            Stop();
            // A disabled button cannot give an answer, so the dialog is closed instead; otherwise
            // the requester would go on waiting. The flag tells the test which way was taken.
            if (!button->IsEnabled()) {
                disabled = true;
                dialog->Close();
                return;
            }
            // SetValue sends no check box event, so the dialog has to read the box when the button
            // is pressed.
            box->SetValue(m_checkAll);
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            // A command event travels from the button up to its parents, so a handler bound on the
            // dialog receives it as with a real click.
            button->GetEventHandler()->ProcessEvent(click);
            return;
        }
    }
    std::atomic<bool> disabled{false};

private:
    void Find(wxWindow* parent, wxButton*& button, wxCheckBox*& box)
    {
        // Searches the whole window tree depth first. Both results are references shared by the
        // recursion, and a later match replaces an earlier one; what is not found stays null.
        for (wxWindow* child : parent->GetChildren()) {
            if (auto* candidate = dynamic_cast<wxButton*>(child);
                candidate && candidate->GetLabel() == m_label)
                button = candidate;
            if (auto* candidate = dynamic_cast<wxCheckBox*>(child))
                box = candidate;
            Find(child, button, box);
        }
    }
    std::wstring m_label;
    bool m_checkAll;
};

TEST_F(TrayTaskBarTest, EachButtonOfTheQuestionGivesItsAnswer)
{
    WriteWholeFile(folder.file("existing.bin"), "12345");
    const CStringTable table;
    // The answer joins the state of the box with the button's number: overwrite with the box
    // ticked gives {"isCheckAll":true,"type":101}. Cancel and the close box give the same text, so
    // the last field is needed to tell a disabled button from a pressed Cancel.
    const struct {
        const wchar_t* button;
        bool checkAll;
        bool resumeAllowed;
        std::wstring answer;
        bool disabled;
    } cases[] = {
        {L"ID_ASK_BTN_OVERWRITE", false, true, L"{\"isCheckAll\":false,\"type\":101}", false},
        {L"ID_ASK_BTN_OVERWRITE", true, true, L"{\"isCheckAll\":true,\"type\":101}", false},
        {L"ID_ASK_BTN_RESUME", true, true, L"{\"isCheckAll\":true,\"type\":102}", false},
        {L"ID_ASK_BTN_SAVEAUTO", false, true, L"{\"isCheckAll\":false,\"type\":104}", false},
        {L"ID_ASK_BTN_JUMP", true, true, L"{\"isCheckAll\":true,\"type\":105}", false},
        // Cancel applies to all, ticked or not.
        {L"ID_ASK_BTN_CANCEL", false, true, L"{\"isCheckAll\":true,\"type\":5101}", false},
        // No resume offered: the button cannot be pressed; the close box
        // answers as Cancel.
        {L"ID_ASK_BTN_RESUME", false, false, L"{\"isCheckAll\":true,\"type\":5101}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.button) + (c.checkAll ? " ticked" : ""));
        // A new mutex, condition and question for every case keep the answer of one round from
        // satisfying the wait of the next.
        auto mutex = std::make_shared<std::mutex>();
        auto condition = std::make_shared<std::condition_variable_any>();
        CTrayAskResumeDialogInfo question(L"t1", Utf8ToWide(folder.file("existing.bin")), L"existing (1).bin",
                                          5, c.resumeAllowed, L"en", L"", mutex, condition);
        std::atomic<bool> answered{false};
        std::wstring answer;
        std::thread requester([&] {
            taskBar->PostTrayAskResumeDialog(&question);
            answer = question.WaitResult();
            answered = true;
            wxWakeUpIdle();
        });
        // Buttons are found by their visible label, so the text id is first turned into that label
        // through a default string table.
        ButtonPresser presser(table.GetString(c.button), c.checkAll);
        presser.Start(50);
        PumpUntil([&] { return answered.load(); });
        presser.Stop();
        if (!answered)
            question.SetResult(L"timed out"); // lets the requester end
        requester.join();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(presser.disabled.load(), c.disabled);
    }
}

TEST_F(TrayTaskBarTest, ANotificationClickOpensWhatItNamesAndLeavesTheRegistry)
{
    RecordOpenerArguments();
    const std::string target = folder.file("target");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    // The notification service's click is driven here: the handler the
    // click event reaches.
    struct Case {
        const char* name;
        std::wstring url, folderPath;
        std::vector<std::string> boxes;
        std::string opened;
    };
    // The cases cover the page and the folder as independent steps: a refused address brings up
    // its error box but does not keep the folder from being opened.
    const Case cases[] = {
        {"nothing to do", L"", L"", {}, ""},
        {"page and folder",
         L"https://example.invalid/done",
         Utf8ToWide(target),
         {},
         "https://example.invalid/done\n" + target + "\n"},
        {"refused page, folder still opened",
         L"ftp://example.invalid/",
         Utf8ToWide(target),
         {"Error ! OpenURL Error"},
         target + "\n"},
        {"missing folder", L"", Utf8ToWide(target + "/gone"), {"Error ! Folder Open Error"}, ""},
    };
    // The record is deleted at the start of each round. The script appends, so lines of an earlier
    // case would otherwise be counted again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(recorded().c_str());
        auto message = std::make_shared<CTaskBarMessage>(L"title", L"text", nullptr, wxICON_INFORMATION);
        message->SetUUID("same");
        message->SetUrl(c.url);
        message->SetFolderPath(c.folderPath);
        message->UseTaskBarIcon(taskBar.get());
        taskBar->PushMessageMap(message);
        ASSERT_EQ(message->GetUUID(), "same");
        // A second notification under the same id gets a new one.
        auto other = std::make_shared<CTaskBarMessage>(L"t", L"m", nullptr, wxICON_INFORMATION);
        other->SetUUID("same");
        // The id "same" is already taken, so the newcomer is renamed while the registered message
        // keeps its id. Otherwise a click on one could remove the other.
        taskBar->PushMessageMap(other);
        EXPECT_NE(other->GetUUID(), "same");

        std::vector<std::string> boxes;
        class BoxCloser : public wxTimer {
        public:
            explicit BoxCloser(std::vector<std::string>& seen) : seen_(seen) {}
            void Notify() override
            {
                for (wxWindow* window : wxTopLevelWindows) {
                    auto* dialog = dynamic_cast<wxDialog*>(window);
                    if (dialog != nullptr && dialog->IsModal()) {
                        auto* box = dynamic_cast<wxGenericMessageDialog*>(dialog);
                        // Title and text are joined by a space into the string the case table
                        // expects. An unexpected kind of dialog is recorded too, so it shows up as
                        // a wrong entry in the comparison.
                        seen_.push_back(box != nullptr
                                            ? (box->GetTitle() + " " + box->GetMessage()).ToStdString()
                                            : std::string("another dialog"));
                        // The box holds up the click's handler until it ends, so without this
                        // ProcessEvent would not return. Its text is read first, while the dialog
                        // is certainly still there.
                        dialog->EndModal(wxID_OK);
                    }
                }
            }

        private:
            std::vector<std::string>& seen_;
        } closer(boxes);
        // Has to run before the click is sent, because an error box appears inside ProcessEvent
        // and this thread cannot do anything else until it is closed.
        closer.Start(50);
        wxCommandEvent click(wxEVT_NOTIFICATION_MESSAGE_CLICK);
        message->ProcessEvent(click);
        closer.Stop();
        // Handling one event may post another, so the queue is worked through several times before
        // the registry is checked.
        for (int i = 0; i < 5; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessPendingEvents();
        }
        // Only the clicked message has left. The other one is still found under its new id, can be
        // erased once, and a second erase reports false.
        EXPECT_EQ(taskBar->FindMessage("same"), nullptr);
        EXPECT_NE(taskBar->FindMessage(other->GetUUID()), nullptr);
        EXPECT_TRUE(taskBar->EraseMessageMap(other->GetUUID()));
        EXPECT_FALSE(taskBar->EraseMessageMap(other->GetUUID()));
        EXPECT_EQ(boxes, c.boxes);
        // Each expected argument ends with a line break, so the count gives the number of opener
        // runs to wait for: two for "page and folder", none for "nothing to do".
        const std::size_t lines =
            static_cast<std::size_t>(std::count(c.opened.begin(), c.opened.end(), '\n'));
        if (lines != 0) {
            // Each opener is a process of its own: they record in any order.
            EXPECT_EQ(SortedLines(WaitForRecord(lines)), SortedLines(c.opened));
        }
    }
}

TEST_F(TrayTaskBarTest, AShownNotificationIsKeptUntilClicked)
{
    taskBar->ShowTrayMessage(L"Transfer", L"Done", L"https://example.invalid/", L"/tmp", L"{}", 0, 1000);
    for (int i = 0; i < 5; ++i)
        wxTheApp->ProcessPendingEvents();
    // The events have been worked through and nobody clicked, so the message must still be in the
    // registry.
    ASSERT_EQ(taskBar->MessageCount(), 1u);
}

TEST(NumberFrameCodeTest, CodesAreSpacedDigitByDigit)
{
    // One space goes between neighbouring characters, with none at the end. A space in the code is
    // a character like any other, so "ab c" has three spaces between b and c.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"123456", L"1 2 3 4 5 6"},
        {L"7", L"7"},
        {L"", L""},
        {L"ab c", L"a b   c"},
    };
    for (const auto& [code, shown] : cases)
        EXPECT_EQ(SpacedCode(code), shown);
}

TEST_F(TrayTaskBarTest, TheNumberFrameShowsItsCodeCentredAndGoesOnOk)
{
    // The process object gets a plain pointer to this fixture's task bar, which is why it is freed
    // at the end of the test, before the task bar is destroyed.
    CTrayProcess::Instance()->SetTrayUi(taskBar.get());
    const auto handle = [this] {
        for (int i = 0; i < 5; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessPendingEvents();
        }
    };
    taskBar->PostTrayEvent(TRAY_EVENT_SHOWNUMBERFRAME,
                           std::make_unique<CNumberFrameInfo>(TASKBAR_FRAME_NONE, L"", L"482913"));
    handle();
    CNumberFrame* frame = taskBar->GetNumberFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), wxT("tolvtray"));
    EXPECT_EQ(frame->CodeText()->GetLabel(), wxT("4 8 2 9 1 3"));
    // Code and button centred in the frame's width, the button below the code.
    for (int i = 0; i < 400 && frame->OkButton()->GetSize().GetHeight() == 0; ++i) {
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int width = frame->GetClientSize().GetWidth();
    const wxRect code = frame->CodeText()->GetRect(), ok = frame->OkButton()->GetRect();
    // One pixel of tolerance covers the integer halves. A text 101 wide in a frame of 300 starts
    // at 99, and 99 + 50 = 149 against a middle of 150.
    EXPECT_LE(std::abs(code.x + code.width / 2 - width / 2), 1)
        << code.x << " " << code.width << " " << width;
    EXPECT_LE(std::abs(ok.x + ok.width / 2 - width / 2), 1);
    EXPECT_EQ(code.y, 50);
    EXPECT_GE(ok.y, code.GetBottom() + 5);
    EXPECT_GE(ok.height, 35) << ok.x << "," << ok.y << " " << ok.width << "x" << ok.height << " code "
                             << code.x << "," << code.y << " " << code.width << "x" << code.height
                             << " client " << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    // GetBottom is the last row inside the rectangle, so 1 is added to get past it, then a margin
    // of 10. A button at y 100 with height 35 has its bottom at 134 and needs a client height of
    // 145.
    EXPECT_EQ(frame->GetClientSize().GetHeight(), ok.GetBottom() + 1 + 10);

    // A second code relabels the same frame.
    taskBar->PostTrayEvent(TRAY_EVENT_SHOWNUMBERFRAME,
                           std::make_unique<CNumberFrameInfo>(TASKBAR_FRAME_NONE, L"", L"7"));
    handle();
    // The pointer is the same as before, so the second code changed the existing window and did
    // not create another.
    EXPECT_EQ(taskBar->GetNumberFrame(), frame);
    EXPECT_EQ(frame->CodeText()->GetLabel(), wxT("7"));

    // The button is driven by a mouse press, not by a button command as in the question dialog.
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(frame->OkButton());
    frame->OkButton()->GetEventHandler()->ProcessEvent(press);
    handle();
    // The task bar has let go of the frame, so the local pointer frame must not be used from here
    // on.
    EXPECT_EQ(taskBar->GetNumberFrame(), nullptr);
    CTrayProcess::FreeInstance();
}

} // namespace
