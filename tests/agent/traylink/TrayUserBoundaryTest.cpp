// A tray program serves only its own user: the agent runs as root, as on
// the machines it serves, with root's real tray on a desktop of the test's
// own, and a second local user ("nobody", through setpriv and a child that
// became that user) asks for what only the tray gives. Every tray request
// of that user gets its action's failure answer over both transports, and
// no window or answer of root's tray reaches it; its port announcement
// does not re-point root's tray link; "/info" names no tray for it; and its
// download asks no question on root's desktop. Root's own requests are
// served as before.
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/agent/support/TrayProgramAgent.h"
#include "tests/support/JsonQuote.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>

namespace tolv::test {
namespace {

class TrayProgramUserTest : public TrayProgramAgentTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the agent serves a second local user";
        TrayProgramAgentTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(agent.Start(), "");
        // Root's tray, which the agent started for itself, has announced its port.
        ASSERT_TRUE(WaitUntil([&] { return !RootsTrayVersion().empty(); }, std::chrono::minutes(1)))
            << agent.ErrorLog();
    }

    std::string Url(const std::string& route) const
    {
        return "http://127.0.0.1:" + std::to_string(agent.httpPort()) + route;
    }

    // A page action over "/webpage": the status and the body.
    std::pair<std::string, std::string> Webpage(bool asNobody, const std::string& action,
                                                const std::string& param)
    {
        const ProgramResult result =
            CurlAs(asNobody, {"--data-urlencode", "_action=" + action, "--data-urlencode", "_param=" + param,
                              Url("/webpage")});
        const std::string::size_type line = result.output.rfind('\n');
        if (line == std::string::npos)
            return {"", result.output};
        return {result.output.substr(line + 1), result.output.substr(0, line)};
    }

    std::string RootsTrayVersion()
    {
        return Webpage(false, "trayVersion", R"({"action":"trayVersion"})").second;
    }
};

struct TrayActionRow {
    const char* action;
    // The members of the request after "uuid" and "action"; may be empty.
    std::string members;
    // The answers the second user gets: over the page WebSocket, and the
    // status and body over "/webpage".
    std::string websocket;
    std::string status;
    std::string body;
};

void PrintTo(const TrayActionRow& row, std::ostream* out)
{
    *out << row.action;
}

std::string Refused(const std::string& action)
{
    return R"({"uuid":"u","action":")" + action + R"(","result":{"success":false}})";
}

class TrayProgramUserActionTest : public TrayProgramUserTest,
                                  public ::testing::WithParamInterface<TrayActionRow> {};

TEST_P(TrayProgramUserActionTest, AnotherUsersRequestGetsTheFailureAnswer)
{
    const TrayActionRow& row = GetParam();
    const std::string request =
        R"({"uuid":"u","action":")" + std::string(row.action) + "\"" + row.members + "}";
    EXPECT_EQ(AskAsNobody(agent.wsPort(), request), row.websocket);
    const auto overHttp = Webpage(true, row.action, request);
    EXPECT_EQ(overHttp.first, row.status);
    EXPECT_EQ(overHttp.second, row.body);
    // Nothing of root's tray came up for it.
    SaveScreenshot(std::string("tray-user-") + row.action);
    for (const char* title : {"^Open File$", "^Select a directory$", "^tolvtray drop zone$"})
        EXPECT_TRUE(OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", title}).empty())
            << title;
    // Root's own request is still served.
    EXPECT_NE(Webpage(false, "getDownloadPath", R"({"action":"getDownloadPath"})").second.find(R"("path":")"),
              std::string::npos);
}

const TrayActionRow kTrayActionRows[] = {
    {"getDownloadPath", "", Refused("getDownloadPath"), "200", R"({"value":false})"},
    {"openFileDialog", "", Refused("openFileDialog"), "500", ""},
    {"directoryDialog", "", Refused("directoryDialog"), "500", ""},
    {"downloadPathDialog", "", Refused("downloadPathDialog"), "500", ""},
    {"addLocalFiles", R"(,"filePath":"/tmp")", Refused("addLocalFiles"), "500", ""},
    {"showDropZone", R"(,"dropId":"area","width":100,"height":100)", Refused("showDropZone"), "500", ""},
    {"existDropZone", "", Refused("existDropZone"), "200", R"({"value":false})"},
    {"openFolder", R"(,"folderPath":"/tmp")", Refused("openFolder"), "200", "false"},
    {"execute", R"(,"path":"/tmp")", Refused("execute"), "200", "false"},
    {"trayVersion", "", R"({"uuid":"u","action":"trayVersion","result":{"success":false,"value":""}})", "200",
     R"({"value":""})"},
    {"immediateOpen",
     R"(,"mode":"NVD","transferID":"io","files":[{"downloadUrl":"http://127.0.0.1:9/f","printFileName":"f","fileSize":1}])",
     Refused("immediateOpen"), "200", R"({"value":false})"},
};

INSTANTIATE_TEST_SUITE_P(TrayProgramRows, TrayProgramUserActionTest, ::testing::ValuesIn(kTrayActionRows),
                         [](const ::testing::TestParamInfo<TrayActionRow>& info) {
                             return std::string(info.param.action);
                         });

TEST_F(TrayProgramUserTest, AnotherUsersPortAnnouncementLeavesTheTrayLinkAsItWas)
{
    const std::string version = RootsTrayVersion();
    // As the tray announces itself: its account's full name and the launch's
    // (empty) user name.
    const ProgramResult announced = CurlAs(true, {"-F", "_action=port", "-F", "_userName=root", "-F",
                                                  "_inputUserName=", "-F", "_port=9", Url("/response")});
    EXPECT_EQ(announced.output, "\n200");
    EXPECT_EQ(RootsTrayVersion(), version) << agent.ErrorLog();

    // "/info" names root's tray to root only.
    const std::string forRoot = CurlAs(false, {Url("/info")}).output;
    EXPECT_NE(forRoot.find(R"("tolvtray_connection": "Succeeded")"), std::string::npos) << forRoot;
    const std::string forNobody = CurlAs(true, {Url("/info")}).output;
    EXPECT_NE(forNobody.find(R"("tolvtray_port": "0")"), std::string::npos) << forNobody;
    EXPECT_NE(forNobody.find(R"("tolvtray_connection": "Failed")"), std::string::npos) << forNobody;
}

// The second user's download of a name that is taken in its own folder:
// nobody asks root on root's desktop; the file takes its numbered name.
TEST_F(TrayProgramUserTest, AnotherUsersDownloadAsksNoQuestionOnTheTraysDesktop)
{
    TempDir place;
    MakeReachableForOthers(place.path());
    const std::string folder = place.file("nobodys");
    boost::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    WriteWholeFile(folder + "/x.bin", "mine");
    const std::string bytes(300000, 'x');
    WriteWholeFile(server.root().file("x.bin"), bytes);
    const std::string start =
        R"({"uuid":"go","action":"download","transferID":"nobodys","mode":"NVD","resumeType":"confirm",)"
        R"("downloadPath":)" +
        JsonQuoted(folder) + R"(,"files":[{"downloadUrl":)" + JsonQuoted(server.NarrowUrl("/x.bin")) +
        R"(,"printFileName":"x.bin","fileSize":300000}]})";
    EXPECT_EQ(AskAsNobody(agent.wsPort(), start),
              R"({"uuid":"go","action":"download","result":{"success":true}})");

    // States are asked by root: asking for one names no file.
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    bool asked = false;
    // The final state is read once: the job goes with that reading.
    std::string last;
    WaitUntil(
        [&] {
            asked =
                !OutputOf("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", kQuestionTitle}).empty();
            last = page.State("download", "nobodys");
            const std::string state = PageSocket::TransferState(last);
            return asked || state == "Complete" || state == "Error" || state == "Cancel";
        },
        std::chrono::minutes(2));
    SaveScreenshot("tray-user-download");
    EXPECT_FALSE(asked) << "root's desktop asked about another user's download";
    EXPECT_EQ(PageSocket::TransferState(last), "Complete") << last << "\n" << agent.ErrorLog();
    EXPECT_EQ(ReadWholeFile(folder + "/x.bin"), "mine");
    EXPECT_TRUE(ReadWholeFile(folder + "/x(1).bin") == bytes);
}

} // namespace
} // namespace tolv::test
