// The registration status frame: placement and sizing as pure functions, the
// frame itself on the test display (no notification area there), the events
// it posts to its owner and its one request to the agent.

#include "tray/ui/TaskBarFrame.h"
#include "tests/support/MissingTool.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/ui/TaskBarFrameLayout.h"
#include "tray/ui/TrayUi.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/tray/GuiToolkit.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <wx/display.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/generic/statbmpg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>

namespace {

using namespace tolv::test;

TEST(TaskBarFrameLayoutTest, TheFrameSitsBesideTheReservedSpace)
{
    struct Case {
        const char* name;
        FrameRect area;
        FrameRect geometry;
        FramePoint expected;
    } cases[] = {
        {"bottom panel", {0, 0, 1920, 1040}, {0, 0, 1920, 1080}, {1620, 920}},
        {"top panel", {0, 28, 1920, 1052}, {0, 0, 1920, 1080}, {1620, 28}},
        {"left panel", {64, 0, 1856, 1080}, {0, 0, 1920, 1080}, {64, 960}},
        {"right panel", {0, 0, 1856, 1080}, {0, 0, 1920, 1080}, {1556, 960}},
        {"no panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {1620, 960}},
        {"no display", {}, {}, {-300, -120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FramePoint at = TaskBarFramePosition(c.area, c.geometry, 300, 120);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
    }
}

TEST(TaskBarFrameLayoutTest, SizeFollowsTheTextsAndTheButton)
{
    EXPECT_EQ(TaskBarFrameWidth(200, 150), 234);
    EXPECT_EQ(TaskBarFrameWidth(90, 150), 184);
    EXPECT_EQ(TaskBarFrameHeight(false, 140, 80), 93);
    EXPECT_EQ(TaskBarFrameHeight(true, 140, 80), 153);
    ASSERT_EQ(g_topTextList.size(), 7u);
    ASSERT_EQ(g_bottomTextList.size(), 7u);
    EXPECT_EQ(g_topTextList[3], "This device is connected well");
    EXPECT_EQ(g_bottomTextList[5], "Please check the internet connection.");
}

// Records what the frame posts to its owner.
class RecordingTrayUi : public CTrayUi {
public:
    bool HaveDialogId(const std::wstring&) override { return false; }
    void WaitDropZone(const std::wstring&) override {}
    void PostTrayEvent(TrayEventOffset type, std::unique_ptr<CTrayPayload>, const std::wstring&) override
    {
        posted.push_back(type);
    }
    void CloseDropZoneAndDialogs() override {}
    bool InsertDirectoryMonitoringThread(const std::wstring&, const std::wstring&, const std::wstring&,
                                         bool) override
    {
        return true;
    }
    void RemoveDirectoryMonitoringThread(const std::wstring&) override {}
    void RemoveAllDirectoryMonitor() override {}

    std::vector<TrayEventOffset> posted;
};

constexpr long FRAME_STYLE = wxBORDER_NONE | wxSTAY_ON_TOP;

class TaskBarFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!StartGuiToolkit())
            TOLV_MISSING_TOOL("no display");
        if (wxTaskBarIcon::IsAvailable())
            GTEST_SKIP() << "the display has a notification area";
        CTrayProcess::Instance()->SetTrayUi(&owner);
    }
    void TearDown() override
    {
        for (CTaskBarFrame* frame : frames)
            delete frame;
        CTrayProcess::FreeInstance();
        SetDesktopOpenerProgram("/usr/bin/xdg-open");
    }

    // A typed frame sized as the tray icon object sizes it.
    CTaskBarFrame* TypedFrame(eTaskBarFrameType type)
    {
        CTaskBarFrame measuring(nullptr, wxSize(350, 155), FRAME_STYLE);
        const wxSize size = measuring.SetTaskBarFrameType(type);
        frames.push_back(new CTaskBarFrame(nullptr, type, size, FRAME_STYLE));
        return frames.back();
    }
    // The frame's images: the close cross first, then the Add button.
    static std::vector<wxGenericStaticBitmap*> Images(wxWindow* frame)
    {
        std::vector<wxGenericStaticBitmap*> images;
        for (wxWindow* child : frame->GetChildren())
            for (wxWindow* grandChild : child->GetChildren())
                if (auto* image = dynamic_cast<wxGenericStaticBitmap*>(grandChild))
                    images.push_back(image);
        return images;
    }
    static void Press(wxWindow* window)
    {
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(press);
    }
    static wxPoint ExpectedCorner(const wxSize& size)
    {
        const wxDisplay display(0u);
        const wxRect area = display.GetClientArea();
        const wxRect whole = display.GetGeometry();
        const FramePoint at = TaskBarFramePosition({area.x, area.y, area.width, area.height},
                                                   {whole.x, whole.y, whole.width, whole.height},
                                                   size.GetWidth(), size.GetHeight());
        return wxPoint(at.x, at.y);
    }

    RecordingTrayUi owner;
    std::vector<CTaskBarFrame*> frames;
};

TEST_F(TaskBarFrameTest, ATypedFrameIsSizedByItsMeasuredTexts)
{
    // The texts as the frame draws them, measured apart from it.
    wxFrame probe(nullptr, wxID_ANY, wxT("probe"));
    wxPanel panel(&probe);
    const auto measure = [&panel](const std::string& text) {
        wxStaticText label(&panel, wxID_ANY, wxString());
        label.SetFont(
            wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxT("Segoe UI")));
        label.SetLabelText(wxString::FromUTF8(text));
        return label.GetBestSize();
    };
    for (eTaskBarFrameType type :
         {TASKBAR_FRAME_CONNECTED, TASKBAR_FRAME_REMOVE_QUESTION, TASKBAR_FRAME_NOT_CONNECTED}) {
        SCOPED_TRACE(type);
        CTaskBarFrame measuring(nullptr, wxSize(350, 155), FRAME_STYLE);
        const wxSize size = measuring.SetTaskBarFrameType(type);
        EXPECT_EQ(size.GetWidth(), std::max(measure(g_topTextList[type]).GetWidth(),
                                            measure(g_bottomTextList[type]).GetWidth()) +
                                       34);
        EXPECT_FALSE(Images(&measuring)[1]->IsShown());
    }
    // The Add button shows for type 1 and makes the frame taller.
    CTaskBarFrame connected(nullptr, wxSize(350, 155), FRAME_STYLE);
    CTaskBarFrame notAdded(nullptr, wxSize(350, 155), FRAME_STYLE);
    const wxSize withoutButton = connected.SetTaskBarFrameType(TASKBAR_FRAME_CONNECTED);
    const wxSize withButton = notAdded.SetTaskBarFrameType(TASKBAR_FRAME_NOT_ADDED);
    EXPECT_TRUE(Images(&notAdded)[1]->IsShown());
    EXPECT_GT(withButton.GetHeight(), withoutButton.GetHeight() + 40);
    // The typed frame built with the measured size ends 13 pixels below its
    // lowest control.
    CTaskBarFrame* typed = TypedFrame(TASKBAR_FRAME_NOT_ADDED);
    wxGenericStaticBitmap* add = Images(typed)[1];
    EXPECT_EQ(add->GetPosition().y + add->GetSize().GetHeight() + 13, typed->GetClientSize().GetHeight());
    // Type 0 changes neither size nor button.
    CTaskBarFrame untyped(nullptr, wxSize(350, 155), FRAME_STYLE);
    const wxSize before = untyped.GetClientSize();
    EXPECT_EQ(untyped.SetTaskBarFrameType(TASKBAR_FRAME_NONE), before);
    EXPECT_EQ(untyped.GetClientSize(), before);
    EXPECT_TRUE(Images(&untyped)[1]->IsShown());
}

TEST_F(TaskBarFrameTest, ShowPlacesTheFrameAndArmsTheHideTimerByType)
{
    CTaskBarFrame* connected = TypedFrame(TASKBAR_FRAME_CONNECTED);
    const wxSize size = connected->GetClientSize();
    connected->Show(L"https://example.invalid/a", L"code", true);
    EXPECT_TRUE(connected->IsShown());
    EXPECT_TRUE(connected->IsShow());
    EXPECT_EQ(connected->GetPosition(), ExpectedCorner(size));
    EXPECT_TRUE(connected->GetHideTimer().IsRunning());
    EXPECT_EQ(connected->GetHideTimer().GetInterval(), 5000);
    EXPECT_TRUE(connected->GetHideTimer().IsOneShot());

    // Without a notification area a frame asked to stay hidden is shown
    // briefly and then hidden by its owner.
    CTaskBarFrame* notConnected = TypedFrame(TASKBAR_FRAME_NOT_CONNECTED);
    notConnected->Show(L"", L"", false);
    EXPECT_FALSE(notConnected->IsShow());
    EXPECT_TRUE(notConnected->IsShown());
    EXPECT_EQ(notConnected->GetHideTimer().GetInterval(), 10);
    notConnected->Show();
    EXPECT_TRUE(notConnected->IsShow());
    EXPECT_FALSE(notConnected->GetHideTimer().IsRunning()); // only type 3 hides itself

    // An untyped frame stops its timer and does nothing else.
    frames.push_back(new CTaskBarFrame(nullptr, wxSize(350, 155), FRAME_STYLE));
    CTaskBarFrame* untyped = frames.back();
    const wxPoint before = untyped->GetPosition();
    untyped->Show(L"u", L"c", true);
    EXPECT_FALSE(untyped->IsShown());
    EXPECT_FALSE(untyped->IsShow());
    EXPECT_EQ(untyped->GetPosition(), before);
}

TEST_F(TaskBarFrameTest, ButtonsAndTheTimerAskTheOwner)
{
    TempDir folder;
    const std::string opened = folder.file("opened");
    const std::string opener = folder.file("opener.sh");
    WriteWholeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + opened + "\n");
    ::chmod(opener.c_str(), 0755);
    SetDesktopOpenerProgram(opener);

    CTaskBarFrame* notAdded = TypedFrame(TASKBAR_FRAME_NOT_ADDED);
    std::vector<wxGenericStaticBitmap*> images = Images(notAdded);
    ASSERT_EQ(images.size(), 2u);
    Press(images[1]); // no url: nothing happens
    EXPECT_TRUE(owner.posted.empty());
    notAdded->Show(L"https://example.invalid/add", L"c", true);
    Press(images[1]);
    EXPECT_EQ(owner.posted, std::vector<TrayEventOffset>{TRAY_EVENT_HIDETASKBARFRAME});
    Press(images[0]);
    EXPECT_EQ(owner.posted.back(), TRAY_EVENT_HIDETASKBARFRAME);

    CTaskBarFrame* registering = TypedFrame(TASKBAR_FRAME_REGISTERING);
    owner.posted.clear();
    EXPECT_TRUE(Images(registering)[1]->IsShown());
    Press(Images(registering)[1]);
    EXPECT_TRUE(owner.posted.empty());

    CTaskBarFrame* connected = TypedFrame(TASKBAR_FRAME_CONNECTED);
    connected->Show(L"https://example.invalid/connected", L"", true);
    wxTimerEvent tick(const_cast<wxTimer&>(connected->GetHideTimer()));
    connected->GetEventHandler()->ProcessEvent(tick);
    EXPECT_EQ(owner.posted, std::vector<TrayEventOffset>{TRAY_EVENT_HIDETASKBARFRAMEWITHEFFECT});
    EXPECT_TRUE(connected->IsShow());

    // The opener got the url once.
    for (int i = 0; i < 200 && ReadWholeFile(opened).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(ReadWholeFile(opened), "https://example.invalid/add\n");
}

TEST_F(TaskBarFrameTest, APressStartsADragThatAReleaseOrLostCaptureEnds)
{
    CTaskBarFrame* frame = TypedFrame(TASKBAR_FRAME_NOT_CONNECTED);
    frame->Show(L"", L"", true);
    wxWindow* panel = frame->GetChildren().front();
    Press(panel);
    EXPECT_TRUE(frame->HasCapture());
    Press(panel); // ignored while dragging
    wxMouseCaptureLostEvent lost(frame->GetId());
    lost.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(frame->HasCapture());
    Press(panel);
    EXPECT_TRUE(frame->HasCapture());
    wxMouseEvent release(wxEVT_LEFT_UP);
    release.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(release);
    EXPECT_FALSE(frame->HasCapture());
}

// The agent's answer to the frame's request: only the body "true" is yes.
TEST(StatusFrameRequestTest, OnlyTheExactAnswerTrueCountsAsDone)
{
    struct Case {
        const char* status;
        std::string body;
        bool expected;
    } cases[] = {
        {"200 OK", "true", true}, {"200 OK", "True", false},  {"200 OK", "true ", false},
        {"200 OK", "", false},    {"200 OK", "false", false}, {"500 Internal Server Error", "true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " '" + c.body + "'");
        std::string request;
        LoopbackServer agent([&](int fd) {
            char buffer[4096];
            std::string received;
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(got));
                const std::size_t headEnd = received.find("\r\n\r\n");
                const std::size_t lengthAt = received.find("Content-Length: ");
                if (headEnd != std::string::npos && lengthAt != std::string::npos &&
                    received.size() >= headEnd + 4 + std::stoul(received.substr(lengthAt + 16)))
                    break;
            }
            request = received;
            const std::string reply = std::string("HTTP/1.1 ") + c.status +
                                      "\r\nContent-Length: " + std::to_string(c.body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + c.body;
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        });
        TempDir folder;
        TrayLaunchValues launch;
        launch.agentFolder = folder.wpath();
        launch.httpPort = agent.port();
        CTrayProcess::Instance()->SetLaunchValues(launch);
        EXPECT_EQ(CTrayProcess::Instance()->SendStatusFrameAction("disconnectDevice"), c.expected);
        EXPECT_NE(request.find("POST /response "), std::string::npos);
        EXPECT_NE(request.find("name=\"_action\"\r\n\r\ndisconnectDevice\r\n"), std::string::npos);
        CTrayProcess::FreeInstance();
    }
}

} // namespace
