// The page actions over both transports, against the servers in this
// process with a fake tray: the replies and envelopes, what reaches the tray,
// the refusals of each transport and the file checks on real files.
#include "agent/traylink/TolvtrayManager.h"
#include "agent/webpage/PageResumeActions.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageServerFixture.h"
#include "tests/agent/support/RawFrames.h"
#include "tests/support/TlsWebsocketClient.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <rapidjson/document.h>

using namespace tolv::test;

namespace {

// Runs page actions through both transports and compares the page's reply with what the fake tray
// or dispatcher received. Most tests describe a request as an ActionCase and pass it to Check,
// which sends it over the open WebSocket and then as a "/webpage" POST. Replies and commands are
// compared as complete texts, so member order and defaults count. Tray answers have to be
// registered before the case that needs them, and the dispatcher's queue collects items until a
// test takes them. ResumeListTest adds a database of stored transfers to the same fixture.
const std::string kFailure500 = "500";

// One action over both transports. "%WS%" in a tray command stands for the
// transport's "isWebsocket"; an empty reply: none (WebSocket) or the 500
// reply ("/webpage").
struct ActionCase {
    // Shown through SCOPED_TRACE, so a failure inside Check names its case.
    const char* name;
    std::string message; // the WebSocket message; its uuid is "u"
    std::string wsReply; // the message the page gets, at once or later
    // Action and parameters are separate form fields, so a case can let them disagree:
    // "openFileDialog" outside with "directoryDialog" in the JSON gives a 500.
    std::string httpAction;
    std::string httpParam;
    std::string httpBody;    // kFailure500: the router's 500
    std::string wsCommand;   // what the tray got ("" nothing)
    std::string httpCommand; // "%SAME%": wsCommand with the transport's flag
};

class PageActionTest : public PageServerTest {
protected:
    void SetUp() override
    {
        PageServerTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only. Without this test the
        // code would go on to connect to servers that may not be running.
        if (HasFatalFailure())
            return;
        ws = std::make_unique<TlsWebsocketClient>(false);
        // The origin given here is the one the upload test later expects in the records of
        // WebSocket uploads.
        ASSERT_TRUE(ws->Connect(PeerWsPort(), "http://127.0.0.1:3000"));
    }
    void TearDown() override
    {
        // The client goes before the servers it is connected to. After a SetUp that ended early
        // the pointer is null, and reset() does nothing.
        ws.reset();
        PageServerTest::TearDown();
    }

    // The messages the page gets for its message: immediate replies, and
    // the later answer when one is expected, up to a "version" sentinel.
    std::vector<std::string> Exchange(const std::string& message, bool expectOne)
    {
        // Collects the replies in order of arrival, without the sentinel's own, so that the caller
        // can compare the complete list.
        std::vector<std::string> got;
        EXPECT_TRUE(ws->Send(message));
        // An action without a reply gives no sign that it is finished. The answer to this second
        // message shows that the first one has been handled, so an empty list is found without
        // waiting for a timeout.
        EXPECT_TRUE(ws->Send(R"({"uuid":"sentinel","action":"version"})"));
        bool sentinel = false;
        // A tray answer may arrive before or after the sentinel. If the sentinel comes first and a
        // reply is expected, "got" is still empty and reading goes on; if none is expected, the
        // sentinel ends the loop.
        while (!sentinel || (expectOne && got.empty())) {
            const WebsocketMessage reply = ws->Read();
            if (!reply.ok) {
                // Leaves the loop after a failed read, so a missing reply becomes a test failure
                // and not an endless wait.
                ADD_FAILURE() << "no reply";
                break;
            }
            // Recognized by its uuid in the text, so no case may use "sentinel" as its own uuid.
            if (reply.data.find(R"("uuid":"sentinel")") != std::string::npos)
                sentinel = true;
            else
                got.push_back(reply.data);
        }
        return got;
    }

    // The body of a "/webpage" answer, or "500".
    std::string Webpage(const std::string& action, const std::string& param)
    {
        const std::string answer = RawExchange(PeerHttpPort(), WebpagePost(action, param));
        // The first twelve characters are the protocol and the status code. A 500 also has to come
        // with an empty body, which is why the short text "500" can stand for the complete answer.
        if (answer.compare(0, 12, "HTTP/1.1 500") == 0) {
            EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
            return kFailure500;
        }
        // Not fatal, so the body is still returned and the caller's comparison shows what came
        // with the unexpected status.
        EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
        return AnswerBody(answer);
    }

    // Sends the case over the WebSocket, then over "/webpage", and checks reply and tray command
    // after each. Both halves reach the same tray and dispatcher, so an accepted transfer action
    // leaves two queued items, the WebSocket's first.
    void Check(const ActionCase& c)
    {
        SCOPED_TRACE(c.name);
        // Without this, LastCommand() could return a command of an earlier case, and a case that
        // expects none would fail.
        tray->ClearCommands();
        const std::vector<std::string> got = Exchange(c.message, !c.wsReply.empty());
        // The list is compared as a whole: a surplus reply that arrives before the sentinel fails
        // just like a missing one.
        EXPECT_EQ(got, c.wsReply.empty() ? std::vector<std::string>() : std::vector<std::string>{c.wsReply});
        EXPECT_EQ(tray->LastCommand(), Flagged(c.wsCommand, true)) << "over WebSocket";
        // The second half usually repeats the same uuid, so the answers of this half are finished
        // before it begins.
        tray->JoinAnswers();

        tray->ClearCommands();
        EXPECT_EQ(Webpage(c.httpAction, c.httpParam), c.httpBody);
        // "%SAME%" takes the WebSocket command with its flag set to false. Other text is compared
        // as it stands, so a "%WS%" written in httpCommand would not be replaced.
        const std::string httpCommand =
            c.httpCommand == "%SAME%" ? Flagged(c.wsCommand, false) : c.httpCommand;
        EXPECT_EQ(tray->LastCommand(), httpCommand) << "over /webpage";
        tray->JoinAnswers();
    }

    // A queued dispatcher item as a failure names it: its item, transfer
    // and origin (the page session's for the WebSocket, none for "/webpage").
    static std::string QueuedName(const FakePageDispatcher::Queued& queued)
    {
        return queued.item + " of " + queued.record->GetTransferId() + " from \"" +
               queued.record->GetOrigin() + "\"";
    }

    // Replaces the first "%WS%" in its own copy: "isWebsocket":%WS% becomes "isWebsocket":true for
    // the WebSocket. A command without the mark, including the empty one, comes back unchanged.
    static std::string Flagged(std::string command, bool websocket)
    {
        const std::string::size_type at = command.find("%WS%");
        if (at != std::string::npos)
            command.replace(at, 4, websocket ? "true" : "false");
        return command;
    }

    // One session for all cases of a test: a reply that arrives late would show up in the next
    // exchange and fail it.
    std::unique_ptr<TlsWebsocketClient> ws;
};

TEST_F(PageActionTest, DialogsReachTheTrayAndItsAnswersTheWaitingPage)
{
    // The answers are registered under the tray's action names, which can differ from the page's:
    // the page's "directoryDialog" reaches the tray as "dirDialog". Their form decides the
    // WebSocket reply: "true" and "false" only set "success", while other text is also passed on
    // as the value.
    tray->SetAutoAnswer("openFileDialog", R"({"value":[]})");
    tray->SetAutoAnswer("dirDialog", "true");
    tray->SetAutoAnswer("downloadPathDialog", R"({"value":"/d","result":true})");
    tray->SetAutoAnswer("addLocalFiles", "false");
    tray->SetAutoAnswer("getDownloadPath", "/home/p/Downloads");
    // The folder is registered in a second way too, because the transports ask differently: the
    // WebSocket's command carries the page's uuid, the one for "/webpage" has none.
    tray->SetExchangeReply("getDownloadPath", "/home/p/Downloads");
    // What the tray gets when the page gives no options: empty strings and false, except for
    // addEmptyFile, which starts as true.
    const std::string openDefaults =
        R"({"action":"openFileDialog","uuid":"u","path":"","resource":"","allowExtension":"","isAddOneFile":false,)"
        R"("addEmptyFile":true,"useSignature":false,"isWebsocket":%WS%})";
    // Several cases pin how loose page values are read. The string "true" and the number 1 count
    // as true and 0 as false; "12" becomes 12, "abc" becomes 0, and an array for allowExtension
    // becomes an empty string. Without a uuid nothing reaches the tray: the WebSocket replies with
    // an empty uuid and success false, and the dialogs give a 500 over "/webpage".
    const std::vector<ActionCase> cases = {
        {"picker with every option missing", R"({"uuid":"u","action":"openFileDialog"})",
         R"({"uuid":"u","action":"openFileDialog","result":{"success":true,"value":"{\"value\":[]}"}})",
         "openFileDialog", R"({"uuid":"u","action":"openFileDialog"})", R"({"value":[]})", openDefaults,
         "%SAME%"},
        {"picker without uuid", R"({"action":"openFileDialog"})",
         R"({"uuid":"","action":"openFileDialog","result":{"success":false}})", "openFileDialog",
         R"({"action":"openFileDialog"})", kFailure500, "", ""},
        {"picker whose inner action differs", R"({"uuid":"u","action":"openFileDialog"})",
         R"({"uuid":"u","action":"openFileDialog","result":{"success":true,"value":"{\"value\":[]}"}})",
         "openFileDialog", R"({"uuid":"u","action":"directoryDialog"})", kFailure500, openDefaults, ""},
        {"picker options passed on",
         R"({"uuid":"u","action":"openFileDialog","path":"/p","resource":"r","allowExtension":["x"],"isAddOneFile":"true","addEmptyFile":0,"useSignature":1})",
         R"({"uuid":"u","action":"openFileDialog","result":{"success":true,"value":"{\"value\":[]}"}})",
         "openFileDialog",
         R"({"uuid":"u","action":"openFileDialog","path":"/p","resource":"r","allowExtension":["x"],"isAddOneFile":"true","addEmptyFile":0,"useSignature":1})",
         R"({"value":[]})",
         R"({"action":"openFileDialog","uuid":"u","path":"/p","resource":"r","allowExtension":"","isAddOneFile":true,)"
         R"("addEmptyFile":false,"useSignature":true,"isWebsocket":%WS%})",
         "%SAME%"},
        {"folder picker",
         R"({"uuid":"u","action":"directoryDialog","path":"/f","largeModeCount":"12","maxFileSize":"abc"})",
         R"({"uuid":"u","action":"directoryDialog","result":{"success":true}})", "directoryDialog",
         R"({"uuid":"u","action":"directoryDialog","path":"/f","largeModeCount":"12","maxFileSize":"abc"})",
         "true",
         R"({"action":"dirDialog","uuid":"u","resource":"","defaultPath":"/f","addEmptyDirectory":true,"addEmptyFile":true,)"
         R"("useSignature":false,"largeModeCount":12,"isGetFolderSize":false,"maxFileSize":0,"isWebsocket":%WS%})",
         "%SAME%"},
        {"download folder picker", R"({"uuid":"u","action":"downloadPathDialog","defaultPath":"/dl"})",
         R"({"uuid":"u","action":"downloadPathDialog","result":{"success":true,"value":"{\"value\":\"/d\",\"result\":true}"}})",
         "downloadPathDialog", R"({"uuid":"u","action":"downloadPathDialog","defaultPath":"/dl"})",
         R"({"value":"/d","result":true})",
         R"({"action":"downloadPathDialog","uuid":"u","resource":"","defaultPath":"/dl","isWebsocket":%WS%})",
         "%SAME%"},
        {"download folder picker refused", R"({"action":"downloadPathDialog"})",
         R"({"uuid":"","action":"downloadPathDialog","result":{"success":false}})", "downloadPathDialog",
         R"({"action":"downloadPathDialog"})", kFailure500, "", ""},
        {"local files", R"({"uuid":"u","action":"addLocalFiles","filePath":"/x"})",
         R"({"uuid":"u","action":"addLocalFiles","result":{"success":false}})", "addLocalFiles",
         R"({"uuid":"u","action":"addLocalFiles","filePath":"/x"})", "false",
         R"({"action":"addLocalFiles","uuid":"u","filePath":"/x","useSignature":false,"isWebsocket":%WS%})",
         "%SAME%"},
        {"local files without a path", R"({"uuid":"u","action":"addLocalFiles"})",
         R"({"uuid":"u","action":"addLocalFiles","result":{"success":false}})", "addLocalFiles",
         R"({"uuid":"u","action":"addLocalFiles"})", kFailure500, "", ""},
        {"download folder", R"({"uuid":"u","action":"getDownloadPath"})",
         R"({"uuid":"u","action":"getDownloadPath","result":{"success":true,"value":{"path":"/home/p/Downloads"}}})",
         "getDownloadPath", R"({"action":"getDownloadPath"})", R"({"value":true,"path":"/home/p/Downloads"})",
         R"({"action":"getDownloadPath","uuid":"u"})", R"({"action":"getDownloadPath"})"},
        {"download folder refused", R"({"action":"getDownloadPath"})",
         R"({"uuid":"","action":"getDownloadPath","result":{"success":false}})", "getDownloadPath",
         R"({"action":"openFolder"})", R"({"value":false})", "", ""},
    };
    // The order of the cases does not matter: Check clears the recorded commands itself, and the
    // registered answers stay the same throughout.
    for (const ActionCase& c : cases)
        Check(c);
}

// Covers showing, hiding and querying the drop zone, first with a tray and at the end without one.
TEST_F(PageActionTest, DropZoneActions)
{
    tray->SetAutoAnswer("showDropZone", R"({"value":[{"filePath":"/dropped"}]})");
    // The same answer is registered as a later answer and as a direct reply, so the query finds it
    // whichever way it asks the tray.
    tray->SetAutoAnswer("existDropZone", "true");
    tray->SetExchangeReply("existDropZone", "true");
    // Missing window and mouse coordinates are sent as the smallest 32-bit integer, while x, y,
    // width and height become 0. The tray's "chrome" is filled from the page's "isChrome", so a
    // page key "chrome" leaves it false. The zoom passes through a float: 1.1 arrives as
    // 1.100000023841858. Without a uuid, hiding still reports success over the WebSocket but gives
    // a 500 over "/webpage", and the query answers false on both.
    const std::vector<ActionCase> cases = {
        {"drop zone with only its uuid", R"({"uuid":"u","action":"showDropZone","isChrome":true})",
         R"({"uuid":"u","action":"showDropZone","result":{"success":true,"value":"{\"value\":[{\"filePath\":\"/dropped\"}]}"}})",
         "showDropZone", R"({"uuid":"u","action":"showDropZone","isChrome":true})",
         R"({"value":[{"filePath":"/dropped"}]})",
         R"({"action":"showDropZone","uuid":"u","dropId":"","x":0,"y":0,"width":0,"height":0,)"
         R"("newLeft":-2147483648,"newTop":-2147483648,"newWidth":-2147483648,"newHeight":-2147483648,)"
         R"("availLeft":-2147483648,"availTop":-2147483648,"screenX":-2147483648,"screenY":-2147483648,)"
         R"("screenWidth":-2147483648,"screenHeight":-2147483648,"mouseClientX":-2147483648,"mouseClientY":-2147483648,)"
         R"("mouseScreenX":-2147483648,"mouseScreenY":-2147483648,"zoom":0.0,"chrome":true,"addEmptyDirectory":true,)"
         R"("addEmptyFile":true,"debug":false,"useSignature":false,"largeModeCount":-1,"isGetFolderSize":false,)"
         R"("maxFileSize":0,"isWebsocket":%WS%})",
         "%SAME%"},
        {"drop zone zoom as a float, a page key chrome ignored",
         R"({"uuid":"u","action":"showDropZone","zoom":1.1,"chrome":true,"x":3,"mouseScreenY":-7})",
         R"({"uuid":"u","action":"showDropZone","result":{"success":true,"value":"{\"value\":[{\"filePath\":\"/dropped\"}]}"}})",
         "showDropZone",
         R"({"uuid":"u","action":"showDropZone","zoom":1.1,"chrome":true,"x":3,"mouseScreenY":-7})",
         R"({"value":[{"filePath":"/dropped"}]})",
         R"({"action":"showDropZone","uuid":"u","dropId":"","x":3,"y":0,"width":0,"height":0,)"
         R"("newLeft":-2147483648,"newTop":-2147483648,"newWidth":-2147483648,"newHeight":-2147483648,)"
         R"("availLeft":-2147483648,"availTop":-2147483648,"screenX":-2147483648,"screenY":-2147483648,)"
         R"("screenWidth":-2147483648,"screenHeight":-2147483648,"mouseClientX":-2147483648,"mouseClientY":-2147483648,)"
         R"("mouseScreenX":-2147483648,"mouseScreenY":-7,"zoom":1.100000023841858,"chrome":false,"addEmptyDirectory":true,)"
         R"("addEmptyFile":true,"debug":false,"useSignature":false,"largeModeCount":-1,"isGetFolderSize":false,)"
         R"("maxFileSize":0,"isWebsocket":%WS%})",
         "%SAME%"},
        {"drop zone without uuid", R"({"action":"showDropZone"})",
         R"({"uuid":"","action":"showDropZone","result":{"success":false}})", "showDropZone",
         R"({"action":"showDropZone"})", kFailure500, "", ""},
        {"hide", R"({"uuid":"u","action":"hideDropZone"})",
         R"({"uuid":"u","action":"hideDropZone","result":{"success":true}})", "hideDropZone",
         R"({"uuid":"u","action":"hideDropZone"})", R"({"value":true})",
         R"({"action":"hideDropZone","uuid":"u"})", "%SAME%"},
        {"hide refused", R"({"action":"hideDropZone"})",
         R"({"uuid":"","action":"hideDropZone","result":{"success":true}})", "hideDropZone",
         R"({"action":"hideDropZone"})", kFailure500, "", ""},
        {"exists", R"({"uuid":"u","action":"existDropZone"})",
         R"({"uuid":"u","action":"existDropZone","result":{"success":true}})", "existDropZone",
         R"({"uuid":"u","action":"existDropZone"})", R"({"value":true})",
         R"({"action":"existDropZone","uuid":"u"})", "%SAME%"},
        {"exists refused", R"({"action":"existDropZone"})",
         R"({"uuid":"","action":"existDropZone","result":{"success":false}})", "existDropZone",
         R"({"action":"existDropZone"})", R"({"value":false})", "", ""},
    };
    // These cases need the tray to be reachable, so they run before its port is taken away below.
    for (const ActionCase& c : cases)
        Check(c);

    // Without a tray: hiding still succeeds over WebSocket, fails over HTTP.
    tray->runningPort = 0;
    CTolvtrayManager::Instance()->SetTolvtrayPort(L"", L"0");
    Check({"hide without a tray", R"({"uuid":"u","action":"hideDropZone"})",
           R"({"uuid":"u","action":"hideDropZone","result":{"success":true}})", "hideDropZone",
           R"({"uuid":"u","action":"hideDropZone"})", kFailure500, "", ""});
    // Unlike hiding, the query reports false on both transports, and over "/webpage" as a normal
    // 200 answer: without a tray there is no drop zone.
    Check({"exists without a tray", R"({"uuid":"u","action":"existDropZone"})",
           R"({"uuid":"u","action":"existDropZone","result":{"success":false}})", "existDropZone",
           R"({"uuid":"u","action":"existDropZone"})", R"({"value":false})", "", ""});
}

// Two requests share the uuid "z" on separate connections: one is held until the tray answers, the
// other hides the drop zone meanwhile.
TEST_F(PageActionTest, HidingTheDropZoneLeavesItsHeldRequestWaiting)
{
    // A raw connection, because this request has to stay open without an answer; Webpage() would
    // wait for one. No automatic answer is registered here, so the tray leaves it waiting.
    RawConnection page(PeerHttpPort());
    ASSERT_TRUE(page.Send(WebpagePost("showDropZone", R"({"uuid":"z","action":"showDropZone"})")));
    // The hide request travels on another connection and could overtake this one. It is sent only
    // once "z" is registered as waiting.
    ASSERT_TRUE(WaitUntil([] { return CTolvtrayManager::Instance()->IsExistCommand(L"z"); }));
    EXPECT_EQ(Webpage("hideDropZone", R"({"uuid":"z","action":"hideDropZone"})"), R"({"value":true})");
    // Only a page session's drop-zone request stops waiting: the held
    // "/webpage" request still gets the tray's answer, once.
    EXPECT_TRUE(CTolvtrayManager::Instance()->IsExistCommand(L"z"));
    // This answer comes after the hide request has been answered, so the body read below shows
    // that the held request was still there to receive it.
    tray->AnswerLater("z", R"({"value":[]})");
    EXPECT_EQ(AnswerBody(page.ReadAnswer(60000)), R"({"value":[]})");
}

// The file checks are decided in the agent itself, so their cases expect no tray command. Opening
// and executing are passed to the tray.
TEST_F(PageActionTest, DesktopAndFileChecks)
{
    TempDir files;
    // The name ends in .txt while the content begins like a PNG, and "empty.png" below is the
    // reverse. Together they show that the content decides, not the extension.
    const std::string png = files.file("picture.txt");
    // The length 12 is given because the text contains zero bytes: without it the string would end
    // at the first one, after eight bytes. The temporary stream closes the file at the end of the
    // statement, before any check reads it.
    std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
    std::ofstream(files.file("empty.png")).close();
    // The target "gone" is never created. The link itself exists, so the expected false shows that
    // existPath follows links.
    boost::filesystem::create_symlink(files.file("gone"), files.file("dangling"));
    // Registered as a direct reply, since the tray's "openFolder" command carries no uuid under
    // which an answer could come later.
    tray->SetExchangeReply("openFolder", "true");

    // One expected value serves both transports: as "success" over the WebSocket and as the bare
    // body over "/webpage".
    struct FileCase {
        const char* action;
        std::string path;
        bool expected;
    };
    // A folder counts as an existing path but not as an image. An empty path and a missing file
    // give false and not an error.
    const std::vector<FileCase> fileCases = {
        {"existPath", files.path(), true},
        {"existPath", png, true},
        {"existPath", files.file("dangling"), false},
        {"existPath", "", false},
        {"checkImageFile", png, true},
        {"checkImageFile", files.file("empty.png"), false},
        {"checkImageFile", files.path(), false},
        {"checkImageFile", files.file("missing.png"), false},
    };
    for (const FileCase& c : fileCases) {
        // The path goes into the JSON without escaping, so the temporary folder's name must not
        // contain a quote or a backslash.
        const std::string param =
            R"({"uuid":"u","action":")" + std::string(c.action) + R"(","path":")" + c.path + "\"}";
        const std::string result = c.expected ? "true" : "false";
        // The same JSON serves as WebSocket message and as "_param", which works because both read
        // the action and the path from it.
        Check({c.action, param,
               R"({"uuid":"u","action":")" + std::string(c.action) + R"(","result":{"success":)" + result +
                   "}}",
               c.action, param, result, "", ""});
    }
    // The tray gets the folder but not the uuid, so the command is the same for both transports.
    Check({"open folder", R"({"uuid":"u","action":"openFolder","folderPath":"/srv"})",
           R"({"uuid":"u","action":"openFolder","result":{"success":true}})", "openFolder",
           R"({"action":"openFolder","folderPath":"/srv"})", "true",
           R"({"action":"openFolder","folderPath":"/srv"})",
           R"({"action":"openFolder","folderPath":"/srv"})"});
    // "/" exists, so the WebSocket half succeeds. Over "/webpage" the inner action names another
    // check, and the answer is false although both checks know the path's syntax.
    Check({"file check whose inner action differs", R"({"uuid":"u","action":"existPath","path":"/"})",
           R"({"uuid":"u","action":"existPath","result":{"success":true}})", "existPath",
           R"({"action":"checkImageFile","path":"/"})", "false", "", ""});
    // The tray knows this action as "executeFile" and the path as "filePath"; the blank in the
    // path arrives unchanged.
    Check({"execute from this machine", R"({"uuid":"u","action":"execute","path":"/a b"})",
           R"({"uuid":"u","action":"execute","result":{"success":true}})", "execute",
           R"({"action":"execute","path":"/a b"})", "true", R"({"action":"executeFile","filePath":"/a b"})",
           R"({"action":"executeFile","filePath":"/a b"})"});

    // "execute" from another loopback address is no action at all.
    tray->ClearCommands();
    RawFrames other(wsPort, "127.0.0.2");
    ASSERT_EQ(other.Upgrade().compare(0, 12, "HTTP/1.1 101"), 0);
    // No reply is expected to this message. The version request behind it makes that visible: the
    // first frame to arrive has to belong to "v".
    other.SendText(R"({"uuid":"u","action":"execute","path":"/a"})");
    other.SendText(R"({"uuid":"v","action":"version"})");
    unsigned char first = 0;
    std::string payload;
    ASSERT_TRUE(other.ReadFrame(first, payload));
    EXPECT_NE(payload.find(R"("uuid":"v")"), std::string::npos) << payload;
    // The silence alone would not show that nothing was executed; the empty command list does.
    EXPECT_TRUE(tray->Commands().empty());
}

TEST_F(PageActionTest, VersionsRegisterCodeAndUnknownActions)
{
    // The tray's own action is "version" too, although the page asks for it as "trayVersion".
    tray->SetExchangeReply("version", R"({"value":"5.0.1"})");
    // A numeric uuid comes back as a string, 12 as "12". Action names are case-sensitive, so
    // "Version" is unknown. Unknown and missing actions get no WebSocket reply and a 500 over
    // "/webpage".
    const std::vector<ActionCase> cases = {
        {"version", R"({"uuid":12,"action":"version"})",
         R"({"uuid":"12","action":"version","result":{"success":true,"value":"2.3.4.544"}})", "version", "",
         R"({"value":"2.3.4.544"})", "", ""},
        {"tray version", R"({"uuid":"u","action":"trayVersion"})",
         R"({"uuid":"u","action":"trayVersion","result":{"success":true,"value":"5.0.1"}})", "trayVersion",
         "", R"({"value":"5.0.1"})", R"({"action":"version"})", R"({"action":"version"})"},
        {"unknown action", R"({"uuid":"u","action":"Version"})", "", "Version", "", kFailure500, "", ""},
        {"missing action", R"({"uuid":"u"})", "", "", "", kFailure500, "", ""},
    };
    for (const ActionCase& c : cases)
        Check(c);

    // Not an ActionCase, because the MAC address differs between machines: only the start and the
    // end of the reply can be compared.
    const std::vector<std::string> code = Exchange(R"({"uuid":"u","action":"getRegisterCode"})", true);
    // Fatal, because the lines below read the first element.
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].compare(0, 15, R"({"macAddress":")"), 0) << code[0];
    // No device code before the cloud service issued one.
    EXPECT_NE(code[0].find(R"("uniqueCode":""})"), std::string::npos) << code[0];
    // The code is given over the WebSocket only; the HTTP route treats the action as a failure.
    EXPECT_EQ(Webpage("getRegisterCode", ""), kFailure500);

    // Valid JSON that is not an object is treated like broken JSON. No uuid or action can be read
    // from it, so the reply carries neither.
    for (const char* malformed : {"{", "", "[1]", "\"text\"", "7"})
        EXPECT_EQ(Exchange(malformed, true), std::vector<std::string>{R"({"result":{"success":false}})"})
            << malformed;

    const std::string version = RawExchange(httpPort, WebpagePost("version", ""));
    EXPECT_NE(version.find("Content-Length: 21\r\n"), std::string::npos) << version;
}

TEST_F(PageActionTest, WebpageFieldsComeFromEveryFormKind)
{
    // An encoded "&" inside "_param" stays in its value.
    const std::string param = FormEncode(R"({"action":"existPath","path":"/tmp/a&b"})");
    // The encoded value names a path that is expected not to exist, so the machine running this
    // must have no /tmp/a&b.
    const std::string query =
        "GET /webpage?_action=existPath&_param=" + param + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    TempDir files;
    // With this folder in place "true" has one meaning: the whole name arrived. A value cut at the
    // "&" would leave broken JSON.
    boost::filesystem::create_directory(files.file("a&b"));
    const std::string inFiles = FormEncode(R"({"action":"existPath","path":")" + files.file("a&b") + "\"}");
    EXPECT_EQ(AnswerBody(RawExchange(PeerHttpPort(), "GET /webpage?_action=existPath&_param=" + inFiles +
                                                         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "true");
    // The same value as a POST built by WebpagePost has to give the same result as the query
    // above.
    EXPECT_EQ(Webpage("existPath", R"({"action":"existPath","path":")" + files.file("a&b") + "\"}"), "true");
    // The counterpart to the two checks above: the same kind of name without a folder behind it
    // gives "false", so "true" is no constant answer.
    EXPECT_EQ(AnswerBody(RawExchange(PeerHttpPort(), query)), "false");
    // Multipart fields come first.
    const std::string body = "--b0\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\nexistPath\r\n"
                             "--b0\r\nContent-Disposition: form-data; name=\"_param\"\r\n\r\n"
                             R"({"action":"existPath","path":")" +
                             files.file("a&b") + "\"}\r\n--b0--\r\n";
    // The query names "version" and the body "existPath". Had the query won, the answer would be
    // the version JSON and not "true". The boundary in the header has to match the "--b0" lines of
    // the body.
    EXPECT_EQ(AnswerBody(RawExchange(PeerHttpPort(),
                                     "POST /webpage?_action=version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body)),
              "true");
}

// Follows uploads from the start request through state, pause and cancel to added files. Each part
// takes the queued items before the next begins, so the counts concern that part alone.
TEST_F(PageActionTest, UploadsAreQueuedWithTheirModeAndFollowedByState)
{
    // Mode "NVU" keeps the page's session count, slice size and encryption flag; the same values
    // with mode "web" are overridden below.
    const std::string nvu =
        R"({"uuid":"u","action":"upload","transferID":"t1","mode":"NVU","sessionCount":4,"sliceSize":1048576,"useCrypt":true})";
    Check({"upload keeping the page's settings", nvu,
           R"({"uuid":"u","action":"upload","result":{"success":true}})", "upload", nvu, R"({"value":true})",
           "", ""});
    std::vector<FakePageDispatcher::Queued> queued = dispatcher->TakeQueued();
    // One item per transport. Fatal, because the entries are read by index below.
    ASSERT_EQ(queued.size(), 2u);
    for (const auto& q : queued) {
        SCOPED_TRACE(QueuedName(q));
        EXPECT_EQ(q.item, "startUpload");
        EXPECT_EQ(q.record->GetTransferId(), "t1");
        EXPECT_EQ(q.record->GetSessionCount(), 4);
        EXPECT_EQ(q.record->GetSliceSize(), 1048576);
        EXPECT_TRUE(q.record->GetIsCrypt());
        // The record keeps the request text as the page sent it, with members such as the uuid
        // that are no transfer settings.
        EXPECT_EQ(q.record->GetRequestParamse(), Utf8ToWide(nvu));
    }
    EXPECT_EQ(queued[0].record->GetOrigin(), "http://127.0.0.1:3000") << "the page session's origin";
    // The client sent an origin only, and the record reports the same text as its referer.
    EXPECT_EQ(queued[0].record->GetReferer(), "http://127.0.0.1:3000");

    // The settings equal those of the first upload, so the differences come from the mode:
    // sessions go from 4 to 1, the slice size from 1048576 to 2097152, and encryption is turned
    // off.
    const std::string normal =
        R"({"uuid":"u","action":"upload","transferID":"t2","mode":"web","sessionCount":4,"sliceSize":1048576,"useCrypt":true})";
    Check({"upload in normal mode", normal, R"({"uuid":"u","action":"upload","result":{"success":true}})",
           "upload", normal, R"({"value":true})", "", ""});
    // Taking the items here also empties the queue, so the count after the refused cases starts
    // from zero.
    for (const auto& q : dispatcher->TakeQueued()) {
        SCOPED_TRACE(QueuedName(q));
        EXPECT_EQ(q.record->GetSessionCount(), 1);
        EXPECT_EQ(q.record->GetSliceSize(), 2097152);
        EXPECT_FALSE(q.record->GetIsCrypt());
        EXPECT_FALSE(q.record->IsHighSpeed());
    }

    // An error code goes into "value" over the WebSocket and into "error" over "/webpage". Without
    // a mode both report 3, and unreadable parameters give 2. An inner action that is not "upload"
    // is answered with {"value":true}, yet nothing is queued for it.
    const std::vector<ActionCase> refused = {
        {"upload without mode", R"({"uuid":"u","action":"upload","transferID":"t3"})",
         R"({"uuid":"u","action":"upload","result":{"success":false,"value":3}})", "upload",
         R"({"action":"upload","transferID":"t3"})", R"({"value":false,"error":3})", "", ""},
        {"upload of unreadable parameters",
         R"({"uuid":"u","action":"upload","mode":"NVU","transferID":"t3"})",
         R"({"uuid":"u","action":"upload","result":{"success":true}})", "upload", "{bad",
         R"({"value":false,"error":2})", "", ""},
        {"upload naming another action", R"({"uuid":"u","action":"upload","mode":"NVU","transferID":"t3"})",
         R"({"uuid":"u","action":"upload","result":{"success":true}})", "upload",
         R"({"action":"download","mode":"NVU"})", R"({"value":true})", "", ""},
    };
    for (const ActionCase& c : refused)
        Check(c);
    // Three cases over two transports make six requests. The WebSocket messages of the last two
    // are complete uploads and are queued; the other four leave nothing.
    queued = dispatcher->TakeQueued();
    ASSERT_EQ(queued.size(), 2u) << "only the two WebSocket uploads that were well formed";

    // "creating" is an upload whose start is still queued and which has no job yet; "job" is a
    // running one with a state text of its own.
    dispatcher->SetUpload("creating", FakePageDispatcher::Job{false, L""});
    dispatcher->SetUpload("job", FakePageDispatcher::Job{true, L"{\"transferState\":\"Transferring\"}"});
    // A job's state text is passed on unparsed: as a string inside the WebSocket reply and as the
    // bare body over "/webpage". While the start is queued, the agent makes up "Ready" itself.
    // Pause and cancel succeed in both situations and tell them apart by hasTransferID, which is
    // the string "true" or "false". For an unknown id the state request gets no WebSocket reply
    // and a 500 over "/webpage".
    const std::vector<ActionCase> follow = {
        {"state while the start is queued", R"({"uuid":"u","action":"uploadState","transferID":"creating"})",
         R"({"uuid":"u","action":"uploadState","result":{"success":true,"value":{"transferState":"Ready"}}})",
         "uploadState", R"({"action":"uploadState","transferID":"creating"})",
         R"({"value":true,"transferState":"Ready"})", "", ""},
        {"state of a job", R"({"uuid":"u","action":"uploadState","transferID":"job"})",
         R"({"uuid":"u","action":"uploadState","result":{"success":true,"value":"{\"transferState\":\"Transferring\"}"}})",
         "uploadState", R"({"action":"uploadState","transferID":"job"})",
         R"({"transferState":"Transferring"})", "", ""},
        {"state of an unknown id", R"({"uuid":"u","action":"uploadState","transferID":"none"})", "",
         "uploadState", R"({"action":"uploadState","transferID":"none"})", kFailure500, "", ""},
        {"pause of a job", R"({"uuid":"u","action":"uploadPause","transferID":"job"})",
         R"({"uuid":"u","action":"uploadPause","result":{"success":true,"value":{"hasTransferID":"true"}}})",
         "uploadPause", R"({"action":"uploadPause","transferID":"job"})",
         R"({"value":true,"hasTransferID":"true"})", "", ""},
        {"cancel before the job exists", R"({"uuid":"u","action":"uploadCancel","transferID":"creating"})",
         R"({"uuid":"u","action":"uploadCancel","result":{"success":true,"value":{"hasTransferID":"false"}}})",
         "uploadCancel", R"({"action":"uploadCancel","transferID":"creating"})",
         R"({"value":true,"hasTransferID":"false"})", "", ""},
        {"cancel naming another action", R"({"uuid":"u","action":"uploadCancel","transferID":"job"})",
         R"({"uuid":"u","action":"uploadCancel","result":{"success":true,"value":{"hasTransferID":"true"}}})",
         "uploadCancel", R"({"action":"uploadPause","transferID":"job"})", kFailure500, "", ""},
        {"files for a running upload",
         R"({"uuid":"u","action":"addUploadFiles","transferID":"job","files":[]})",
         R"({"uuid":"u","action":"addUploadFiles","result":{"success":true}})", "addUploadFiles",
         R"({"action":"addUploadFiles","transferID":"job","lastFiles":true})", R"({"value":true})", "", ""},
        {"files without an upload", R"({"uuid":"u","action":"addUploadFiles","transferID":"creating"})",
         R"({"uuid":"u","action":"addUploadFiles","result":{"success":false}})", "addUploadFiles",
         R"({"action":"addUploadFiles","transferID":"creating"})", R"({"value":false})", "", ""},
    };
    for (const ActionCase& c : follow)
        Check(c);
    queued = dispatcher->TakeQueued();
    // The pause case adds two items, one per transport. The cancel of "job" adds one, because its
    // "/webpage" half names another action, and the cancel of "creating" adds none.
    ASSERT_EQ(queued.size(), 3u) << "nothing for an id without a job, nor for another inner action";
    EXPECT_EQ(queued[0].item, "pauseUpload");
    EXPECT_EQ(queued[0].record->GetTransferId(), "job");
    EXPECT_EQ(queued[1].item, "pauseUpload");
    EXPECT_EQ(queued[2].item, "cancelUpload");
    // The file lists reach the upload as the page wrote them, WebSocket first. The list for
    // "creating" is absent, since no job was there to take it.
    EXPECT_EQ(
        dispatcher->AddedFiles(),
        (std::vector<std::wstring>{LR"({"uuid":"u","action":"addUploadFiles","transferID":"job","files":[]})",
                                   LR"({"action":"addUploadFiles","transferID":"job","lastFiles":true})"}));
    // The refused list is written to the log with its complete text; this is the "/webpage"
    // variant, which has no uuid.
    EXPECT_NE(ErrorLog().find(R"({"action":"addUploadFiles","transferID":"creating"})"), std::string::npos);
}

// Begins with refusals, then starts plain downloads and immediate opens, and ends with the
// requests about a running job.
TEST_F(PageActionTest, DownloadsAndImmediateOpen)
{
    // With both mode and folder missing the answer is 3, and with the mode given it is 2, so the
    // missing mode is reported first. An immediate open without a folder asks the tray for one; no
    // reply is registered yet, so it fails, and the second transport asks again.
    const std::vector<ActionCase> refused = {
        {"download without mode or folder", R"({"uuid":"u","action":"download","transferID":"d"})",
         R"({"uuid":"u","action":"download","result":{"success":false,"value":3}})", "download",
         R"({"action":"download","transferID":"d"})", R"({"value":false,"error":3})", "", ""},
        {"download without folder", R"({"uuid":"u","action":"download","transferID":"d","mode":"NVD"})",
         R"({"uuid":"u","action":"download","result":{"success":false,"value":2}})", "download",
         R"({"action":"download","transferID":"d","mode":"NVD"})", R"({"value":false,"error":2})", "", ""},
        {"immediate open without a temporary folder",
         R"({"uuid":"u","action":"immediateOpen","transferID":"i","mode":"NVD"})",
         R"({"uuid":"u","action":"immediateOpen","result":{"success":false}})", "immediateOpen",
         R"({"action":"immediateOpen","transferID":"i","mode":"NVD"})", R"({"value":false})",
         R"({"action":"getTempDirectoryPath"})", R"({"action":"getTempDirectoryPath"})"},
    };
    for (const ActionCase& c : refused)
        Check(c);
    // A refused request must leave nothing in the queue, whichever transport it came over.
    EXPECT_TRUE(dispatcher->TakeQueued().empty());

    // Mode "web" reduces the requested 3 sessions to 1, as for uploads, while the folder and the
    // execute flag are kept.
    const std::string download =
        R"({"uuid":"u","action":"download","transferID":"d","mode":"web","downloadPath":"/dl","useExecute":true,"sessionCount":3})";
    Check({"download", download, R"({"uuid":"u","action":"download","result":{"success":true}})", "download",
           download, R"({"value":true})", "", ""});
    for (const auto& q : dispatcher->TakeQueued()) {
        SCOPED_TRACE(QueuedName(q));
        // The queue hands out the common record type; folder and execute flags belong to the
        // download type. The cast gives null for another kind of record, and the assertion stops
        // the test before it is used.
        auto record = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(q.record);
        ASSERT_TRUE(record);
        EXPECT_EQ(q.item, "startDownload");
        EXPECT_EQ(record->GetDownloadPath(), L"/dl");
        EXPECT_TRUE(record->IsExecute());
        EXPECT_TRUE(record->IsRealExecuteFile());
        EXPECT_EQ(record->GetSessionCount(), 1);
    }

    // Registered only now, because the refused case above depends on the tray having no folder to
    // offer.
    tray->SetExchangeReply("getTempDirectoryPath", "/tmp/tray");
    const std::string open = R"({"uuid":"u","action":"immediateOpen","transferID":"i","mode":"NVD"})";
    // A folder named by the page makes the question to the tray unnecessary, so the check with
    // this request expects no command.
    const std::string ownFolder =
        R"({"uuid":"u","action":"immediateOpen","transferID":"j","mode":"NVD","downloadPath":"/mine"})";
    // The tray is asked once; its folder is kept.
    Check({"immediate open", open, R"({"uuid":"u","action":"immediateOpen","result":{"success":true}})",
           "immediateOpen", open, R"({"value":true})", R"({"action":"getTempDirectoryPath"})", ""});
    Check({"immediate open into the page's folder", ownFolder,
           R"({"uuid":"u","action":"immediateOpen","result":{"success":true}})", "immediateOpen", ownFolder,
           R"({"value":true})", "", ""});
    const std::vector<FakePageDispatcher::Queued> queued = dispatcher->TakeQueued();
    // Two requests over two transports: entries 0 and 1 went to the tray's folder, 2 and 3 to the
    // page's own.
    ASSERT_EQ(queued.size(), 4u);
    std::vector<std::wstring> folders;
    for (const auto& q : queued) {
        SCOPED_TRACE(QueuedName(q));
        auto record = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(q.record);
        ASSERT_TRUE(record);
        // The immediate opens did not ask for execution with useExecute, as the download above
        // did; the action itself sets both flags.
        EXPECT_TRUE(record->IsExecute());
        EXPECT_TRUE(record->IsRealExecuteFile());
        folders.push_back(record->GetDownloadPath());
    }
    // "/tmp/tray/" has 10 characters and a name of 36 follows, so each open gets a subfolder of
    // its own below the tray's folder.
    for (int i : {0, 1}) {
        EXPECT_EQ(folders[i].compare(0, 10, L"/tmp/tray/"), 0);
        EXPECT_EQ(folders[i].size(), 10u + 36u);
    }
    // Both opens used the transfer id "i", so the subfolder's name cannot depend on the id alone.
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_EQ(folders[2], L"/mine");
    EXPECT_EQ(folders[3], L"/mine");

    // Uploads and downloads are registered separately with the fake, so this "job" is independent
    // of the upload of that name in the other test.
    dispatcher->SetDownload("job", FakePageDispatcher::Job{true, L"{\"transferState\":\"Pause\"}"});
    Check(
        {"download state", R"({"uuid":"u","action":"downloadState","transferID":"job"})",
         R"({"uuid":"u","action":"downloadState","result":{"success":true,"value":"{\"transferState\":\"Pause\"}"}})",
         "downloadState", R"({"action":"downloadState","transferID":"job"})", R"({"transferState":"Pause"})",
         "", ""});
    Check(
        {"download cancel", R"({"uuid":"u","action":"downloadCancel","transferID":"job"})",
         R"({"uuid":"u","action":"downloadCancel","result":{"success":true,"value":{"hasTransferID":"true"}}})",
         "downloadCancel", R"({"action":"downloadCancel","transferID":"job"})",
         R"({"value":true,"hasTransferID":"true"})", "", ""});
    // The state request before it queues nothing, so the two items are the cancel over the
    // WebSocket and the one over "/webpage".
    const std::vector<FakePageDispatcher::Queued> cancels = dispatcher->TakeQueued();
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[1].item, "cancelDownload");

    // Over "/webpage" an immediate open is served to this machine only.
    EXPECT_NE(
        RawExchange(httpPort, WebpagePost("immediateOpen", open), "127.0.0.2").compare(0, 12, "HTTP/1.1 200"),
        0);
}

// Extends the action fixture with a transfer database in a folder of its own, so records of one
// test cannot reach another.
class ResumeListTest : public PageActionTest {
protected:
    void SetUp() override
    {
        PageActionTest::SetUp();
        // An early return in the parent's SetUp does not end this one, so a failed connection has
        // to be noticed here as well.
        if (HasFatalFailure())
            return;
        std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
        // The folder has to be set before CreateTable(), so that the tables are made in the test's
        // folder.
        database->SetSqlitePath(databaseFolder.path());
        ASSERT_TRUE(database->CreateTable());
    }
    void TearDown() override
    {
        // Frees the process-wide database while its folder still exists: the fixture's members,
        // the folder among them, are destroyed after TearDown.
        CTransferInfoDBManager::FreeInstance();
        PageActionTest::TearDown();
    }
    // Builds a request with the fixed uuid "r". "members" is added as it stands and must be empty
    // or begin with a comma: ,"domain":"d" gives {"uuid":"r","action":"...","domain":"d"}.
    static std::string Request(const std::string& action, const std::string& members)
    {
        return R"({"uuid":"r","action":")" + action + "\"" + members + "}";
    }

    TempDir databaseFolder;
    // Holds the real files that the stored upload list names; the paths in the expected data come
    // from here.
    TempDir files;
};

TEST_F(ResumeListTest, StoredTransfersAreListedWithTheirChangedFilesAndRemoved)
{
    const std::string domain = "https://pages.example:8443/app/index.html";
    // Without a resume id a location keeps one record, whatever its direction.
    const std::string downloadDomain = "https://pages.example:8443/app/download.html";
    // This file has the 5 bytes that its list entry records. "resized.bin" has 3 bytes against a
    // recorded 5, and "gone.bin" is listed but never created.
    std::ofstream(files.file("same.bin"), std::ios::binary) << "12345";
    std::ofstream(files.file("resized.bin"), std::ios::binary) << "123";
    boost::filesystem::create_directory(files.file("folder"));
    // Four entries, one per situation the listing has to tell apart. The extra rowID on the second
    // shows whether unknown members survive.
    const std::string uploadList = "[{\"filePath\":\"" + files.file("gone.bin") +
                                   "\",\"fileSize\":4},"
                                   "{\"filePath\":\"" +
                                   files.file("same.bin") +
                                   "\",\"fileSize\":5,\"rowID\":2},"
                                   "{\"filePath\":\"" +
                                   files.file("resized.bin") +
                                   "\",\"fileSize\":5},"
                                   "{\"filePath\":\"" +
                                   files.file("folder") + "\",\"fileSize\":99}]";
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    // Stored without a resume id, so the location alone identifies this record.
    ASSERT_TRUE(database->InsertDomainInfo(domain, "up-1", Utf8ToWide(uploadList), "", L"", true));
    ASSERT_TRUE(
        database->InsertDomainInfo(downloadDomain, "down-1", L"[{\"fileName\":\"a\"}]", "", L"", false));
    // Has the same location as "up-1" but the key "page-key", so both records exist side by side.
    // Its list is an object and not an array, which the listing has to cope with.
    ASSERT_TRUE(database->InsertDomainInfo(domain, "up-2", L"{\"not\":\"a list\"}", "page-key", L"", true));

    const std::string upload =
        Request("getResumeListInfo", R"(,"domain":")" + domain + R"(","isUpload":true)");
    const std::vector<std::string> listed = Exchange(upload, true);
    // Fatal, because the only reply is parsed next.
    ASSERT_EQ(listed.size(), 1u);
    // The reply carries the answer as a string, whose "files" is a string again.
    rapidjson::Document reply;
    // Parsed and not compared as text, because the file paths differ with each run's temporary
    // folder.
    ASSERT_FALSE(reply.Parse(listed[0].c_str()).HasParseError());
    EXPECT_STREQ(reply["uuid"].GetString(), "r");
    // Has to hold before the next step, which reads "value" and its "param"; a refusal has no such
    // members.
    ASSERT_TRUE(reply["result"]["success"].GetBool()) << listed[0];
    rapidjson::Document answer;
    ASSERT_FALSE(answer.Parse(reply["result"]["value"]["param"].GetString()).HasParseError());
    EXPECT_STREQ(answer["transferId"].GetString(), "up-1");
    // The record was stored without a key, so the member is left out and not sent empty.
    EXPECT_FALSE(answer.HasMember("resumeId"));
    // One changed entry is enough to set the flag for the whole list.
    EXPECT_TRUE(answer["isChangeFile"].GetBool());
    rapidjson::Document listedFiles;
    ASSERT_FALSE(listedFiles.Parse(answer["files"].GetString()).HasParseError());
    // Guards the loop below, which reads four entries by index.
    ASSERT_EQ(listedFiles.Size(), 4u);
    // A file is marked when it is missing or its size differs from the recorded one: 3 bytes
    // against 5 is marked, 5 against 5 is not. The folder stays unmarked although 99 was recorded
    // for it.
    const bool expectedRemoved[] = {true, false, true, false}; // gone, same, resized, now a folder
    for (rapidjson::SizeType i = 0; i < 4; ++i)
        EXPECT_EQ(listedFiles[i]["isRemove"].GetBool(), expectedRemoved[i]) << i;
    EXPECT_EQ(listedFiles[1]["rowID"].GetInt(), 2) << "other members pass through";

    // Without "isUpload" the request concerns a download. Its list is passed on as stored, with no
    // isRemove marks and no isChangeFile.
    const std::string downloadParam = Request("getResumeListInfo", R"(,"domain":")" + downloadDomain + "\"");
    Check(
        {"a download record", downloadParam,
         R"({"uuid":"r","action":"getResumeListInfo","result":{"success":true,"value":{"param":"{\"transferId\":\"down-1\",\"files\":\"[{\\\"fileName\\\":\\\"a\\\"}]\"}"}}})",
         "getResumeListInfo", downloadParam,
         R"({"value":true,"param":"{\"transferId\":\"down-1\",\"files\":\"[{\\\"fileName\\\":\\\"a\\\"}]\"}"})",
         "", ""});
    // The resume id selects "up-2" although "up-1" has the same location and direction.
    const std::string byKey = Request("getResumeListInfo", R"(,"domain":")" + domain +
                                                               R"(","resumeId":"page-key","isUpload":true)");
    // A stored list that is no array is left out of the answer and counts as unchanged; the
    // request still succeeds, so the page gets the transfer id.
    Check(
        {"an upload list that is no list, by the page's key", byKey,
         R"({"uuid":"r","action":"getResumeListInfo","result":{"success":true,"value":{"param":"{\"transferId\":\"up-2\",\"resumeId\":\"page-key\",\"isChangeFile\":false}"}}})",
         "getResumeListInfo", byKey,
         R"({"value":true,"param":"{\"transferId\":\"up-2\",\"resumeId\":\"page-key\",\"isChangeFile\":false}"})",
         "", ""});
    // The lookups that must fail come before the removal. "remove" deletes the upload record
    // through its WebSocket half, while the "/webpage" half names a location without a record and
    // still reports success. In "another inner action" the text asks for a removal inside a
    // listing request, which is answered with false.
    const std::vector<ActionCase> failures = {
        {"no record", Request("getResumeListInfo", R"(,"domain":"https://other.example/")"),
         R"({"uuid":"r","action":"getResumeListInfo","result":{"success":false}})", "getResumeListInfo",
         Request("getResumeListInfo", R"(,"domain":"https://other.example/")"), R"({"value":false})", "", ""},
        {"no uuid", R"({"action":"getResumeListInfo","domain":")" + domain + "\"}",
         R"({"uuid":"","action":"getResumeListInfo","result":{"success":false}})", "getResumeListInfo",
         R"({"action":"getResumeListInfo","domain":")" + domain + "\"}", R"({"value":false})", "", ""},
        {"another inner action", Request("getResumeListInfo", R"(,"domain":"x")"),
         R"({"uuid":"r","action":"getResumeListInfo","result":{"success":false}})", "getResumeListInfo",
         Request("removeResumeListInfo", R"(,"domain":")" + domain + "\""), R"({"value":false})", "", ""},
        {"remove", Request("removeResumeListInfo", R"(,"domain":")" + domain + R"(","isUpload":true)"),
         R"({"uuid":"r","action":"removeResumeListInfo","result":{"success":true}})", "removeResumeListInfo",
         Request("removeResumeListInfo", R"(,"domain":"https://nothing.example/")"), R"({"value":true})", "",
         ""},
    };
    for (const ActionCase& c : failures)
        Check(c);
    // Repeats the request that listed "up-1" at the start, so the changed answer is the effect of
    // the removal.
    EXPECT_EQ(
        Exchange(upload, true),
        std::vector<std::string>{R"({"uuid":"r","action":"getResumeListInfo","result":{"success":false}})"})
        << "the removed upload record";
    // Each request used the uuid "r"; none of them may leave an entry waiting under it.
    EXPECT_FALSE(CTolvtrayManager::Instance()->IsExistCommand(L"r"));
}

// Two requests on separate connections share the uuid "r", and each has to get exactly one answer
// on its own connection.
TEST_F(ResumeListTest, ATakenOverRequestGetsOneReplyEach)
{
    // A request that waits under the uuid loses its place to a later one.
    RawConnection first(PeerHttpPort());
    // No answer is registered for the drop zone here, so this request keeps waiting and holds the
    // uuid.
    ASSERT_TRUE(first.Send(WebpagePost("showDropZone", R"({"uuid":"r","action":"showDropZone"})")));
    // The second request may be sent only when the first is registered; otherwise there would be
    // nothing to take over.
    ASSERT_TRUE(WaitUntil([] { return CTolvtrayManager::Instance()->IsExistConnectionCommand(L"r"); }));
    RawConnection second(PeerHttpPort());
    ASSERT_TRUE(
        second.Send(WebpagePost("getResumeListInfo", Request("getResumeListInfo", R"(,"domain":"x")"))));
    // The displaced request is answered with false at once and is not left open.
    EXPECT_EQ(AnswerBody(first.ReadAnswer()), R"({"value":false})");
    // The second waits for the work it took over, which never ends here;
    // it is answered when it leaves the registry.
    ASSERT_TRUE(WaitUntil([] { return CTolvtrayManager::Instance()->IsExistConnectionCommand(L"r"); }));
    // Stands in for the end of the work, which does not come in this test, and so releases the
    // second connection.
    CTolvtrayManager::Instance()->RemoveCommand(L"r");
    EXPECT_EQ(AnswerBody(second.ReadAnswer()), R"({"value":false})");
}

} // namespace
