// The command thread: the device-id gate, the dispatch, the version rule, the
// log line, and a command whose creator drops it while it runs.
#include "tests/agent/command/CommandTestSupport.h"

#include "agent/command/CommandHandlers.h"

#include <condition_variable>
#include <regex>

using namespace tolv::test;

namespace {

// A table whose handlers answer "ran <action> <member x>".
struct RecordingTable {
    RecordingTable()
    {
        for (const wchar_t* name : {L"register", L"getTempId", L"existdir", L"existdirOrigin",
                                    L"existdirDestination", L"upload", L"fileSearchV2"}) {
            table.Add({name, true, HttpAnswer::TrueElse500, [](CCommandCall& call) {
                           return call.Answer(L"ran " + call.Action() + L" x=" + call.WideMember(L"x") +
                                              L" " + call.PlatformVersion());
                       }});
        }
    }
    CCommandTable table;
};

class ExecuteCommandThreadTest : public CommandTest {};

TEST_F(ExecuteCommandThreadTest, GateRunsOnlyWhatTheDeviceStateAllows)
{
    struct Case {
        const char* uniqueId;
        const char* tempId;
        const char* action;
        const char* deviceId;
        const char* param;
        const char* expected; // the result, "" for silence
    };
    const Case cases[] = {
        // Not linked: "register" and "getTempId" whatever the device id.
        {"", "", "register", "anything", R"("{\"x\":\"1\"}")", "ran register x=1 "},
        {"", "", "getTempId", "", R"("{}")", "ran getTempId x= "},
        {"", "", "existdir", "", R"("{}")", ""},
        {"", "", "upload", "", R"("{}")", ""},
        // Not linked, addressed to the temporary id: only the folder checks.
        {"", "T-9", "existdir", "T-9", R"("{}")", "ran existdir x= "},
        {"", "T-9", "existdirOrigin", "T-9", R"("{}")", "ran existdirOrigin x= "},
        {"", "T-9", "existdirDestination", "T-9", R"("{}")", "ran existdirDestination x= "},
        {"", "T-9", "upload", "T-9", R"("{}")", ""},
        {"", "T-9", "existdir", "t-9", R"("{}")", ""},
        // Linked: only commands addressed to the unique id, from the table.
        {"Dev-1", "", "upload", "Dev-1", R"("{\"x\":\"2\"}")", "ran upload x=2 "},
        {"Dev-1", "", "upload", "dev-1", R"("{}")", ""},
        {"Dev-1", "T-9", "upload", "T-9", R"("{}")", ""},
        {"Dev-1", "", "register", "Dev-1", R"("{}")", ""},
        {"Dev-1", "", "getTempId", "Dev-1", R"("{}")", ""},
        {"Dev-1", "", "Upload", "Dev-1", R"("{}")", ""},
        {"Dev-1", "", "uploadX", "Dev-1", R"("{}")", ""},
        // "param": missing, empty or broken runs nothing; an object, or a
        // root that is not an object, runs with no members found.
        {"Dev-1", "", "upload", "Dev-1", "null", ""},
        {"Dev-1", "", "upload", "Dev-1", R"("")", ""},
        {"Dev-1", "", "upload", "Dev-1", R"("{\"x\":")", ""},
        {"Dev-1", "", "upload", "Dev-1", R"("{} x")", ""},
        {"Dev-1", "", "upload", "Dev-1", R"({"x":"3"})", "ran upload x=3 "},
        {"Dev-1", "", "upload", "Dev-1", R"("5")", "ran upload x= "},
        {"Dev-1", "", "upload", "Dev-1", R"("[1]")", "ran upload x= "},
        {"Dev-1", "", "upload", "Dev-1", R"("\"s\"")", "ran upload x= "},
    };
    RecordingTable recording;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uniqueId) + "|" + c.tempId + "|" + c.action + "|" + c.deviceId + "|" +
                     c.param);
        SetIds(c.uniqueId, c.tempId);
        const std::size_t before = cloud->Writes().size();
        ASSERT_TRUE(RunCommand(Command(c.action, c.deviceId, c.param), true, &recording.table));
        const std::vector<std::string> results = cloud->Results();
        if (std::string(c.expected).empty()) {
            EXPECT_EQ(cloud->Writes().size(), before);
        } else {
            ASSERT_EQ(cloud->Writes().size(), before + 1);
            EXPECT_EQ(results.back(), c.expected);
        }
    }
}

TEST_F(ExecuteCommandThreadTest, PlatformVersionComparesFieldByFieldAsNumbers)
{
    struct Case {
        const wchar_t* version;
        bool passes;
    };
    const Case cases[] = {
        {L"9.2.19.2808", true},   {L"9.2.19.2900", true},    {L"9.9.99.9999", true},
        {L"10.2.19.2808", true},  {L"9.3.10.2808", true},    {L"10.20.30000", true},
        {L"9.x.19.2808", true},   {L"9.2.20.0001", true},    {L"9.2.19.2808.1", true},
        {L"9..2.19.2808", true},  {L"9.2.19.2807", false},   {L"9.2.18.9999", false},
        {L"8.99.99.9999", false}, {L"9.2.19", false},        {L"", false},
        {L"9.2", false},          {L"99999999999.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CExecuteCommandThread::CheckPlatformVersion(c.version, L"9.2.19.2808"), c.passes)
            << WideToUtf8(c.version);
    }
}

TEST_F(ExecuteCommandThreadTest, DefaultPathsAnswerJsonOnlyForANewEnoughPlatform)
{
    SetIds("Dev-1", "");
    const std::string send = orig.path();
    const std::string receive = dest.path();
    struct Case {
        const char* action;
        const char* platform; // nullptr: no "platformVersion"
        std::string expected;
    };
    const Case cases[] = {
        {"getDefaultPathOfStart", "9.2.19.2808", R"({"path":")" + send + R"(","fix":false})"},
        {"getDefaultPathOfStart", "10.2.19.2808", R"({"path":")" + send + R"(","fix":false})"},
        {"getDefaultPathOfTarget", "9.3.0.0", R"({"path":")" + receive + R"(","fix":false})"},
        {"getDefaultPathOfStart", "9.2.19.2807", send},
        {"getDefaultPathOfTarget", "", receive},
        {"getDefaultPathOfTarget", nullptr, receive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + (c.platform != nullptr ? c.platform : "(none)"));
        const std::string extra =
            c.platform != nullptr ? R"("platformVersion":")" + std::string(c.platform) + "\"" : std::string();
        ASSERT_TRUE(RunCommand(Command(c.action, "Dev-1", R"("{}")", extra)));
        ASSERT_FALSE(cloud->Results().empty());
        EXPECT_EQ(cloud->Results().back(), c.expected);
    }
}

TEST_F(ExecuteCommandThreadTest, EveryCommandLeavesOneLogLineOfTheIds)
{
    SetIds("", "T-9");
    RecordingTable recording;
    ASSERT_TRUE(RunCommand(Command("upload", "dev-x", R"("{broken")"), true, &recording.table));
    SetIds("Dev-1", "T-9");
    ASSERT_TRUE(RunCommand(Command("upload", "Dev-1", R"("{}")"), true, &recording.table));
    const std::string log = ErrorLog();
    EXPECT_TRUE(
        std::regex_search(log, std::regex("\\d\\d:\\d\\d:\\d\\d[^\\n]*executeCommand\t - T-9 - dev-x\r\n")))
        << log;
    EXPECT_NE(log.find("executeCommand\tDev-1 - T-9 - Dev-1\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("upload"), std::string::npos) << "neither action nor parameters are logged";
}

TEST_F(ExecuteCommandThreadTest, ACommandThatIsNoObjectDoesNothing)
{
    SetIds("Dev-1", "");
    for (const char* text : {"[1,2]", "not json", "\"text\""}) {
        auto erased = std::make_shared<std::atomic<bool>>(false);
        auto command = std::make_shared<CExecuteCommandThread>(L"tester", Utf8ToWide(text), true);
        command->SetEraseWebsocketCommandCallback([erased](const std::string&) { erased->store(true); });
        ASSERT_TRUE(command->Run());
        ASSERT_TRUE(command->join());
        EXPECT_FALSE(erased->load()) << text;
    }
    EXPECT_TRUE(cloud->Writes().empty());
    EXPECT_EQ(ErrorLog().find("executeCommand"), std::string::npos);
}

TEST_F(ExecuteCommandThreadTest, ACommandDroppedByItsCreatorWhileRunningStillAnswers)
{
    SetIds("Dev-1", "");
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    CCommandTable table;
    table.Add({L"upload", true, HttpAnswer::TrueElse500, [&](CCommandCall& call) {
                   std::unique_lock<std::mutex> lock(mutex);
                   started = true;
                   changed.notify_all();
                   changed.wait(lock, [&] { return release; });
                   return call.Answer(L"late answer");
               }});
    auto erasedUuid = std::make_shared<std::string>();
    auto erased = std::make_shared<std::atomic<bool>>(false);
    {
        auto command = std::make_shared<CExecuteCommandThread>(
            L"tester", Utf8ToWide(Command("upload", "Dev-1", R"("{}")")), true);
        command->SetCommandTable(&table);
        command->SetEraseWebsocketCommandCallback([erased, erasedUuid](const std::string& uuid) {
            *erasedUuid = uuid;
            erased->store(true);
        });
        ASSERT_TRUE(command->Run());
        EXPECT_TRUE(command->Run()) << "a second Run starts nothing";
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
    } // the creator's reference is gone
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return erased->load(); }));
    EXPECT_EQ(*erasedUuid, "u-1");
    ASSERT_EQ(cloud->Results().size(), 1u);
    EXPECT_EQ(cloud->Results()[0], "late answer");
}

TEST_F(ExecuteCommandThreadTest, TheWideEraseCallbackWinsOverTheSocketOne)
{
    SetIds("Dev-1", "");
    auto wide = std::make_shared<std::atomic<int>>(0);
    auto socket = std::make_shared<std::atomic<int>>(0);
    auto command = std::make_shared<CExecuteCommandThread>(
        L"tester", Utf8ToWide(Command("nothing", "Dev-1", R"("{}")")), true);
    command->SetEraseCommandCallback([wide](const std::wstring& uuid) {
        if (uuid == L"u-1")
            wide->fetch_add(1);
        return true;
    });
    command->SetEraseWebsocketCommandCallback([socket](const std::string&) { socket->fetch_add(1); });
    ASSERT_TRUE(command->Run());
    ASSERT_TRUE(WaitUntil([&] { return wide->load() == 1; }));
    ASSERT_TRUE(command->join());
    EXPECT_EQ(socket->load(), 0);
}

} // namespace
