// Linking and unlinking the device and the reachability checks, in both
// forms, against real servers on 127.0.0.1 and a recording tray.
#include "tests/agent/command/CommandTestSupport.h"

#include "agent/monitor/DirectoryMonitorManager.h"
#include "common/system/SystemInfo.h"
#include "engine/monitor/FileDBManager.h"
#include "tests/support/MachineAddresses.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

using namespace tolv::test;

namespace {

class DeviceLinkCommandsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        CFileDBManager::Instance()->SetSqlitePath(agent.path());
        CDirectoryMonitorManager::Instance()->SetSqlitePath(agent.path());
        ASSERT_TRUE(CDirectoryMonitorManager::Instance()->CreateDirectoryMonitorTable());
    }
    void TearDown() override
    {
        CDirectoryMonitorManager::FreeInstance();
        CFileDBManager::FreeInstance();
        CommandTest::TearDown();
    }
    std::string Socket(const std::string& action, const std::string& deviceId, const std::string& param,
                       const std::string& extra = std::string())
    {
        const std::size_t before = cloud->Writes().size();
        EXPECT_TRUE(RunCommand(Command(action, deviceId, param, extra)));
        const std::vector<std::string> results = cloud->Results();
        if (cloud->Writes().size() == before)
            return "(none)";
        return results.empty() ? "(undecryptable)" : results.back();
    }
};

// An address of this machine that is not a loopback one (an interface's),
// or a loopback one where it has none.
std::string OwnAddress()
{
    const std::vector<std::string> addresses = InterfaceAddresses();
    return addresses.empty() ? std::string("127.0.0.3") : addresses.front();
}

// "{"connected":true,"date":n}" with n now (between the bounds).
void ExpectConnectedNow(const std::string& body, long long before)
{
    ASSERT_EQ(body.rfind(R"({"connected":true,"date":)", 0), 0u) << body;
    const long long date = std::stoll(body.substr(25));
    EXPECT_GE(date, before);
    // The system clock itself: time() reads a coarse copy that may still
    // show the second before the agent's reading.
    EXPECT_LE(date, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()));
}

TEST_F(DeviceLinkCommandsTest, RegisterStoresTheIdOnlyOnceTheAnswerIsOut)
{
    struct Case {
        const char* uniqueId;
        const char* platform; // "" for none
        bool delivered;
        const char* answer;
        const char* stored;
    };
    const Case cases[] = {
        {"U-1", "9.2.19.2808", true, R"({"value":true})", "U-1"},
        {"U-2", "", true, "true", "U-2"},
        {"U-3", "9.2.19.2808", false, R"({"value":true})", ""},
        {"", "9.2.19.2808", true, R"({"value":false,"errorMessage":"ERROR_REGISTER_NO_DEVICE_ID"})", ""},
        {"", "", true, "false", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uniqueId) + " " + c.platform);
        SetIds("", "");
        CTolvagentConfig::Instance()->SetTrayUrl(L"(unchanged)");
        cloud->connected = c.delivered;
        const std::string extra =
            *c.platform != '\0' ? R"("platformVersion":")" + std::string(c.platform) + "\"" : std::string();
        EXPECT_EQ(Socket("register", "any",
                         R"({"url":"http://tray.page/x","UniqueId":")" + std::string(c.uniqueId) + "\"}",
                         extra),
                  c.answer);
        EXPECT_EQ(CTolvagentConfig::Instance()->GetUniqueId(), c.stored);
        const bool trayUrlSet = *c.stored != '\0' && *c.platform != '\0';
        EXPECT_EQ(CTolvagentConfig::Instance()->GetTrayUrl(),
                  trayUrlSet ? L"http://tray.page/x" : L"(unchanged)");
    }
    // A registration with a platform version starts the registered frame:
    // the tray is asked to show it with the tray page URL.
    SetIds("", "");
    cloud->connected = true;
    EXPECT_EQ(Socket("register", "any", R"({"url":"http://tray.page/y","UniqueId":"U-4"})",
                     R"("platformVersion":"9.2.19.2808")"),
              R"({"value":true})");
    const std::string shown = R"({"action":"showRegistered","url":"http://tray.page/y","isShow":true})";
    EXPECT_TRUE(WaitUntil(
        [this, &shown] {
            const std::vector<std::string> commands = tray->Commands();
            return std::find(commands.begin(), commands.end(), shown) != commands.end();
        },
        std::chrono::seconds(60)));
}

TEST_F(DeviceLinkCommandsTest, GetTempIdChecksTheDeviceCode)
{
    struct Case {
        const char* uniqueId;
        const char* code;
        const char* given;
        const char* answer;
        const char* tempId;
    };
    const Case cases[] = {
        {"", "A1B2", "A1B2", R"({"value":true})", "T-new"},
        {"", "A1B2", "A1B3", R"({"value":false,"errorMessage":"invalid uniqueCode"})", "T-old"},
        {"", "", "", R"({"value":false,"errorMessage":"not have uniqueCode"})", "T-old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        SetIds(c.uniqueId, "T-old");
        CTolvagentConfig::Instance()->SetUniqueCode(c.code);
        EXPECT_EQ(
            Socket("getTempId", "", R"({"tempId":"T-new","uniqueCode":")" + std::string(c.given) + "\"}"),
            c.answer);
        EXPECT_EQ(CTolvagentConfig::Instance()->GetTempId(), c.tempId);
    }
    // Linked: the gate never lets it through.
    SetIds("U-1", "T-old");
    EXPECT_EQ(Socket("getTempId", "U-1", R"({"tempId":"T-new","uniqueCode":"A1B2"})"), "(none)");
}

TEST_F(DeviceLinkCommandsTest, DisconnectNeedsThisMachinesAddressAndTheDevicesId)
{
    const std::string socketMac = WideToUtf8(GetLocalMAC(GetLocalIP()));
    const std::string httpMac = WideToUtf8(GetLocalMAC());
    std::string lowerMac = socketMac;
    for (char& c : lowerMac)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto param = [](const std::string& mac, const std::string& uuid, const std::string& action = "") {
        return R"({"Macaddress":")" + mac + R"(","uuid":")" + uuid + R"(","url":"http://tray.page")" +
               (action.empty() ? "" : R"(,"action":")" + action + "\"") + "}";
    };
    struct Case {
        bool socket;
        std::string param;
        const char* answer;
        bool cleared;
    };
    std::vector<Case> cases = {
        {true, param(socketMac, "U-2"), "false", false},
        {true, param(socketMac + "0", "U-1"), "false", false},
        {false, "not json", "false", false},
        {false, param(httpMac, "U-1"), "true", false}, // no "action": nothing done
        {false, param(httpMac, "U-2", "disconnect"), "true", false},
        {false, param(httpMac + "0", "U-1", "disconnect"), "false", false},
        {false, param(httpMac, "U-1", "disconnect"), "true", true},
        {true, param(socketMac, "U-1"), "true", true},
    };
    if (lowerMac != socketMac)
        cases.insert(cases.begin(), {true, param(lowerMac, "U-1"), "false", false});
    for (const Case& c : cases) {
        SCOPED_TRACE((c.socket ? "socket " : "http ") + c.param);
        SetIds("U-1", "");
        CTolvagentConfig::Instance()->SetOriginCallbackUrl(L"http://cb");
        ASSERT_TRUE(CTolvagentConfig::Instance()->SaveHostConf());
        ASSERT_EQ(CDirectoryMonitorManager::Instance()->InsertDirectoryMonitoringThread(L"m-1", dest.wpath(),
                                                                                        false, true),
                  L"");
        const std::size_t trayCommands = tray->Commands().size();
        EXPECT_EQ(c.socket ? Socket("disconnect", "U-1", c.param) : HttpCommand("disconnect", c.param),
                  c.answer);
        EXPECT_EQ(CTolvagentConfig::Instance()->GetUniqueId(), c.cleared ? "" : "U-1");
        EXPECT_EQ(CTolvagentConfig::Instance()->GetOriginCallbackUrl(), c.cleared ? L"" : L"http://cb");
        EXPECT_EQ(CDirectoryMonitorManager::Instance()->IsRunning(L"m-1"), !c.cleared);
        EXPECT_EQ(CDirectoryMonitorManager::Instance()->SelectAllDirectoryMonitorInfo().empty(), c.cleared);
        const bool told = c.cleared && c.socket;
        ASSERT_EQ(tray->Commands().size(), trayCommands + (told ? 1 : 0));
        if (told) {
            EXPECT_EQ(
                tray->Commands().back(),
                R"({"action":"showNumberFrame","url":"http://tray.page","uniqueCode":"","isShow":"false"})");
        }
    }
}

TEST_F(DeviceLinkCommandsTest, ConnectLinksAnUnlinkedDeviceAndFollowsItsPage)
{
    struct Case {
        const char* uniqueIdBefore;
        std::string param;
        std::string referer;
        const char* uniqueIdAfter;
        const char* hostAfter;
    };
    const Case cases[] = {
        {"", R"({"action":"connect","UniqueId":"U-1"})", "http://portal.example:8080/app/p.html", "U-1",
         "http://portal.example:8080"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "https://other.example/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-9"})", "https://third.example/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://localhost:9000/x", "U-1",
         "https://other.example"},
        // Every other spelling of this machine is no service either.
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://LOCALHOST:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://[::1]:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://[::ffff:127.0.0.1]:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://127.0.0.2:09000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://127.1:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://0x7f000001:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://2130706433:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://0177.0.0.1:9000/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "https://0.0.0.0/x", "U-1",
         "https://other.example"},
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "http://" + OwnAddress() + ":9000/x", "U-1",
         "https://other.example"},
        // A request that names no page (or one not taken) links to none.
        {"U-1", R"({"action":"connect","UniqueId":"U-1"})", "", "U-1", "https://other.example"},
        {"U-1", R"({"action":"connect"})", "https://fourth.example/x", "U-1", "https://other.example"},
    };
    CTolvagentConfig::Instance()->SetHost("https://start.example");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param + " " + c.referer);
        SetIds(c.uniqueIdBefore, "");
        const long long before = std::time(nullptr);
        ExpectConnectedNow(HttpCommand("connect", c.param, c.referer), before);
        EXPECT_EQ(CTolvagentConfig::Instance()->GetUniqueId(), c.uniqueIdAfter);
        EXPECT_EQ(CTolvagentConfig::Instance()->GetHost(), c.hostAfter);
    }
    EXPECT_EQ(HttpCommand("connect", R"({"action":"other","UniqueId":"U-5"})"), "");
    EXPECT_EQ(HttpCommand("connect", "not json"), "false");
    EXPECT_EQ(CTolvagentConfig::Instance()->GetUniqueId(), "U-1");
}

TEST_F(DeviceLinkCommandsTest, CheckConnectProbesTheServer)
{
    SetIds("U-1", "");
    struct Server {
        int status;
        std::string body;
    } script;
    LocalTestServer server([&script](const LocalTestServer::Request&) {
        LocalTestServer::Reply reply;
        reply.status = script.status;
        reply.body = script.body;
        return reply;
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    struct Case {
        Server reply;
        std::string url;
        const char* uniqueId;
        const char* socketAnswer;
        const char* httpAnswer;
    };
    const Case cases[] = {
        {{200, "U-1"}, url, "U-1", "true", "true"},      {{200, "U-2"}, url, "U-1", "false", "false"},
        {{500, "oops"}, url, "U-1", "true", "false"},    {{404, "nothing"}, url, "", "true", "true"},
        {{200, "U-1"}, closed, "U-1", "false", "false"}, {{200, "U-1"}, "", "U-1", "false", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.url + " " + c.uniqueId);
        script = c.reply;
        const std::string fields = R"("url":")" + c.url + R"(","UniqueId":")" + c.uniqueId + "\"";
        const std::size_t before = server.requests().size();
        EXPECT_EQ(Socket("checkConnect", "U-1", "{" + fields + "}"), c.socketAnswer);
        EXPECT_EQ(HttpCommand("checkConnect", R"({"action":"checkConnect",)" + fields + "}"), c.httpAnswer);
        const std::vector<LocalTestServer::Request> requests = server.requests();
        if (c.url == url) {
            ASSERT_EQ(requests.size(), before + 2);
            EXPECT_EQ(requests[before].method, "POST");
            EXPECT_EQ(requests[before].path, "/");
            EXPECT_EQ(MultipartField(requests[before].body, "_action"), "deviceId");
            EXPECT_EQ(requests[before + 1].method, "GET");
            EXPECT_EQ(requests[before + 1].path, "/deviceId");
        }
    }
    EXPECT_EQ(HttpCommand("checkConnect", R"({"url":")" + url + R"(","UniqueId":""})"), "false")
        << "no action";
}

TEST_F(DeviceLinkCommandsTest, CheckConnectWithAPathReportsItsFreeSpace)
{
    SetIds("U-1", "");
    WriteWholeFile(dest.file("file.txt"), "x");
    const auto space = [](const std::string& folder) { return boost::filesystem::space(folder).capacity; };
    struct Case {
        std::string path;
        const char* error; // "" when the path is fine
    };
    const Case cases[] = {
        {dest.path(), ""},
        {dest.file("file.txt"), ""},
        {dest.file("missing"), "ERROR_EXISTSDIR_NOT_EXISTS"},
        {dest.file("file.txt/below"), "ERROR_EXISTSDIR_NOT_EXISTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        rapidjson::Document answer;
        ASSERT_TRUE(ParseJson(answer, Socket("checkConnect", "U-1", R"({"path":")" + c.path + "\"}")));
        EXPECT_STREQ(answer.MemberBegin()->name.GetString(), "checkConnect");
        EXPECT_FALSE(answer["checkConnect"].GetBool()) << "no url, no probe";
        if (*c.error == '\0') {
            EXPECT_TRUE(answer["existPath"].GetBool());
            ASSERT_TRUE(answer["freeDiskSpace"].IsInt64());
            EXPECT_GT(answer["freeDiskSpace"].GetInt64(), 0);
            EXPECT_LE(static_cast<std::uintmax_t>(answer["freeDiskSpace"].GetInt64()), space(dest.path()));
        } else {
            EXPECT_FALSE(answer["existPath"].GetBool());
            EXPECT_STREQ(answer["errorMessage"].GetString(), c.error);
        }
    }
    EXPECT_TRUE(tray->Commands().empty()) << "the agent could look itself";
}

TEST_F(DeviceLinkCommandsTest, CheckRelayServerAnswersOncePerServer)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    SetIds("U-1", "");
    EXPECT_EQ(Socket("checkRelayServer", "U-1", R"({"info":[]})"), "(none)");
    EXPECT_EQ(Socket("checkRelayServer", "U-1", R"({"info":{"id":"r"}})"), "(none)");
    const std::size_t before = cloud->Writes().size();
    EXPECT_TRUE(RunCommand(Command("checkRelayServer", "U-1",
                                   R"({"info":[{"id":"r1","url":")" + server.NarrowUrl("/speed") +
                                       R"("},{"id":"r2","url":")" +
                                       server.NarrowUrl("/status/500?body=busy&early=1") + R"("}]})")));
    const std::vector<std::string> results = cloud->Results();
    ASSERT_EQ(cloud->Writes().size(), before + 2);
    rapidjson::Document first;
    rapidjson::Document second;
    ASSERT_TRUE(ParseJson(first, results[results.size() - 2]));
    ASSERT_TRUE(ParseJson(second, results.back()));
    EXPECT_TRUE(first["value"].GetBool()) << results[results.size() - 2];
    EXPECT_STREQ(first["id"].GetString(), "r1");
    EXPECT_TRUE(first["responseTime"].IsInt());
    EXPECT_GT(first["transferBytes"].GetInt64(), 0);
    EXPECT_TRUE(first.HasMember("transferSpeed"));
    EXPECT_FALSE(second["value"].GetBool());
    EXPECT_STREQ(second["id"].GetString(), "r2");
    EXPECT_STREQ(second["errorMessage"].GetString(), "500-busy");
}

TEST_F(DeviceLinkCommandsTest, CheckConnectAsksTheTrayForAPathTheAgentCannotQuery)
{
    SetIds("U-1", "");
    // A link loop: asking for it fails with another error than a missing path.
    boost::filesystem::create_symlink(dest.file("loop"), dest.file("loop"));
    struct Case {
        const char* trayReply;
        bool trayAnswers;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"value":true,"freeDiskSpace":777})", true,
         R"({"checkConnect":false,"existPath":true,"freeDiskSpace":777})"},
        {R"({"value":false,"errorMessage":"tray says no"})", true,
         R"({"checkConnect":false,"existPath":false,"errorMessage":"tray says no"})"},
        {"", false,
         R"({"checkConnect":false,"existPath":false,"errorMessage":"ERROR_EXISTSDIR_INVALID_PATH"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trayReply);
        tray->reply = c.trayReply;
        tray->answers = c.trayAnswers;
        EXPECT_EQ(Socket("checkConnect", "U-1",
                         R"({"path":")" + dest.file("loop/x") + R"(","nId":"user-7","nPass":"secret"})"),
                  c.expected);
        ASSERT_FALSE(tray->Commands().empty());
        EXPECT_EQ(tray->Commands().back(), R"({"action":"existFile","filePath":")" + dest.file("loop/x") +
                                               R"(","userId":"user-7","password":"secret","isOrigin":true})");
    }
}

class FixedPathCommandsTest : public DeviceLinkCommandsTest {
protected:
    std::string ExtraAgentConf() const override { return R"(, "fix_path": true)"; }
};

TEST_F(FixedPathCommandsTest, OnlyTheSendFolderPassesTheCheck)
{
    SetIds("U-1", "");
    const auto check = [this](const std::string& path) {
        rapidjson::Document answer;
        EXPECT_TRUE(ParseJson(answer, Socket("checkConnect", "U-1", R"({"path":")" + path + "\"}")));
        return answer.HasMember("errorMessage") ? std::string(answer["errorMessage"].GetString()) : "ok";
    };
    EXPECT_EQ(check(orig.path()), "ok");
    EXPECT_EQ(check(dest.path()), "ERROR_EXISTSDIR_PERMISSION_DENIED");
}

} // namespace
