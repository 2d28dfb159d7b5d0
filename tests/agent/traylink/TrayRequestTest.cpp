// The tray manager's requests: the exact message each sends, how it reads
// the tray's reply, and which of them run beside the request lock.

#include <gtest/gtest.h>

#include "agent/traylink/TolvtrayManager.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/config/TrayCertificateFile.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FakeConnection.h"
#include "tests/agent/traylink/PageRecorder.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolv::test;

namespace {

// A tray that records what it is sent and answers from a table.
class RecordingRequestTray : public CTrayChannel {
public:
    struct Sent {
        int port;
        std::wstring user; // posted commands only
        std::string command;
        bool posted;
    };

    int FindRunningTrayPort(const std::wstring&) override { return 0; }
    bool IsTrayRunning(const std::wstring&) override { return running; }
    // A launched tray announces launchPort at once (0: none launches).
    bool LaunchTray(const std::wstring& user) override
    {
        ++launches;
        if (launchPort == 0)
            return false;
        running = true;
        CTolvtrayManager::Instance()->SetTolvtrayPort(user, std::to_wstring(launchPort));
        return true;
    }
    bool SendCommand(int port, const std::string& command, std::string& reply) override
    {
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({port, L"", command, false});
            reply = nextReply;
            hold = onExchange;
        }
        if (hold)
            hold();
        return exchangeOk;
    }
    bool PostCommand(int port, const std::wstring& user, const std::string& command) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({port, user, command, true});
        return postOk;
    }
    std::vector<Sent> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Sent> taken;
        taken.swap(sent);
        return taken;
    }

    std::mutex mutex;
    std::vector<Sent> sent;
    std::string nextReply;
    bool exchangeOk = true;
    bool postOk = true;
    std::function<void()> onExchange;
    std::atomic<bool> running{true};
    std::atomic<int> launchPort{0};
    std::atomic<int> launches{0};
};

class TrayRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = CTolvtrayManager::Instance();
        manager->SetTrayChannel(tray);
        manager->SetTolvtrayPort(L"", L"51234");
    }
    void TearDown() override
    {
        // The stop's "terminate" reaches the recording tray, past the test's
        // own exchange hook.
        tray->onExchange = nullptr;
        manager.reset();
        CTolvtrayManager::FreeInstance();
    }

    // The one message the call sent, with the reply and exchange result given.
    std::string SentBy(const std::function<void()>& call, const std::string& reply = "true", bool ok = true)
    {
        tray->Take();
        tray->nextReply = reply;
        tray->exchangeOk = ok;
        call();
        const std::vector<RecordingRequestTray::Sent> sent = tray->Take();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent[0].command;
    }

    std::shared_ptr<RecordingRequestTray> tray = std::make_shared<RecordingRequestTray>();
    std::shared_ptr<CTolvtrayManager> manager;
};

TEST_F(TrayRequestTest, DesktopRequestsSendTheirMessagesAndReadTheirReplies)
{
    struct Case {
        const char* name;
        std::function<std::string()> call; // the result, as text
        std::string reply;
        bool exchangeOk;
        std::string message;
        std::string result;
    };
    std::wstring error = L"kept";
    const std::vector<Case> cases = {
        {"execute a file", [&] { return std::to_string(manager->SendExecuteFile(L"", L"/d/\u00e4 b.txt")); },
         "", true, "{\"action\":\"executeFile\",\"filePath\":\"/d/\xc3\xa4 b.txt\"}", "1"},
        {"open a folder", [&] { return std::to_string(manager->SendOpenFolder(L"", L"/d")); }, "true", true,
         "{\"action\":\"openFolder\",\"folderPath\":\"/d\"}", "1"},
        {"open a folder, reply read before a failed close",
         [&] { return std::to_string(manager->SendOpenFolder(L"", L"/d")); }, "true", false,
         "{\"action\":\"openFolder\",\"folderPath\":\"/d\"}", "1"},
        {"open a folder, capital letter", [&] { return std::to_string(manager->SendOpenFolder(L"", L"/d")); },
         "True", true, "{\"action\":\"openFolder\",\"folderPath\":\"/d\"}", "0"},
        {"open a folder, line end", [&] { return std::to_string(manager->SendOpenFolder(L"", L"/d")); },
         "true\n", true, "{\"action\":\"openFolder\",\"folderPath\":\"/d\"}", "0"},
        {"drop zone check", [&] { return std::to_string(manager->SendExistDropZone(L"", L"z\u00e4")); },
         "true", true, "{\"action\":\"existDropZone\",\"uuid\":\"z\xc3\xa4\"}", "1"},
        {"drop zone check, reply read before a failed close",
         [&] { return std::to_string(manager->SendExistDropZone(L"", L"z")); }, "true", false,
         "{\"action\":\"existDropZone\",\"uuid\":\"z\"}", "1"},
        {"drop zone check, blanks around",
         [&] { return std::to_string(manager->SendExistDropZone(L"", L"z")); }, " true ", true,
         "{\"action\":\"existDropZone\",\"uuid\":\"z\"}", "0"},
        {"number frame hidden",
         [&] { return std::to_string(manager->SendShowNumberFrame(L"", L"u", "C-1", false)); }, "true", true,
         "{\"action\":\"showNumberFrame\",\"url\":\"u\",\"uniqueCode\":\"C-1\",\"isShow\":\"false\"}", "1"},
        {"registered frame", [&] { return std::to_string(manager->SendShowRegistered(L"", L"u")); }, "true",
         true, "{\"action\":\"showRegistered\",\"url\":\"u\",\"isShow\":true}", "1"},
        {"disconnected frame", [&] { return std::to_string(manager->SendShowDisconnectServer(L"")); }, "true",
         true, "{\"action\":\"showDisconnectServer\"}", "1"},
        {"disconnected frame, failed close",
         [&] { return std::to_string(manager->SendShowDisconnectServer(L"")); }, "true", false,
         "{\"action\":\"showDisconnectServer\"}", "0"},
        {"verify key", [&] { return std::to_string(manager->GetVerifyKey(L"", "K\"1")); }, "true", true,
         "{\"action\":\"getVerifyKey\",\"verifyKey\":\"K\\\"1\"}", "1"},
        {"verify key wrapped in JSON", [&] { return std::to_string(manager->GetVerifyKey(L"", "K")); },
         "{\"value\":true}", true, "{\"action\":\"getVerifyKey\",\"verifyKey\":\"K\"}", "0"},
        {"version number", [&] { return WideToUtf8(manager->SendGetVersion(L"", error) + L"|" + error); },
         "{\"value\":5}", true, "{\"action\":\"version\"}", "5|kept"},
        {"version not JSON", [&] { return WideToUtf8(manager->SendGetVersion(L"", error) + L"|" + error); },
         "5.1.2", true, "{\"action\":\"version\"}", "|info parsing failed"},
        {"proxies",
         [&] {
             std::string joined;
             for (const std::wstring& proxy : manager->SendGetProxyUrlList(L"", L"https://h/x"))
                 joined += WideToUtf8(proxy) + ";";
             return joined;
         },
         "[\"http://p:3128\",\"\",5]", true, "{\"action\":\"getProxyUrlList\",\"url\":\"https://h/x\"}",
         "http://p:3128;5;"},
        {"proxies in an object",
         [&] { return std::to_string(manager->SendGetProxyUrlList(L"", L"u").size()); }, "{\"a\":1}", true,
         "{\"action\":\"getProxyUrlList\",\"url\":\"u\"}", "0"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(SentBy([&] { result = c.call(); }, c.reply, c.exchangeOk), c.message) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(TrayRequestTest, TransferRequestsSendTheirMessagesAndReadTheirReplies)
{
    eWebpageTransferState state = static_cast<eWebpageTransferState>(6);
    std::string stateText = "untouched";
    auto stateOf = [&](bool upload) {
        state = static_cast<eWebpageTransferState>(6);
        stateText = "untouched";
        const bool ok = upload ? manager->TrayUploadState(L"", "T1", state, stateText)
                               : manager->TrayDownloadState(L"", "T1", state, stateText);
        return std::to_string(ok) + "|" + std::to_string(static_cast<int>(state)) + "|" + stateText;
    };
    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string reply;
        std::string message;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"start",
         [&] {
             return std::to_string(manager->TrayTransferStart(L"", static_cast<eTransferInfoType>(4), "T1",
                                                              L"{\"a\":1}", "https://o", "https://r", false,
                                                              0, true));
         },
         "true",
         "{\"action\":\"transferStart\",\"transferType\":4,\"transferId\":\"T1\",\"param\":\"{\\\"a\\\":1}\","
         "\"retryTransfer\":false,\"retryTransferCount\":0,\"origin\":\"https://o\",\"referer\":\"https://"
         "r\","
         "\"execute\":true}",
         "1"},
        {"pause refused",
         [&] {
             return std::to_string(manager->TrayTransferPause(L"", static_cast<eTransferInfoType>(2), "T1"));
         },
         "TRUE", "{\"action\":\"transferPause\",\"transferType\":2,\"transferId\":\"T1\"}", "0"},
        {"cancel",
         [&] {
             return std::to_string(
                 manager->TrayTransferCancel(L"", static_cast<eTransferInfoType>(1), "T1", true, false));
         },
         "true",
         "{\"action\":\"transferCancel\",\"transferType\":1,\"transferId\":\"T1\",\"terminateByCommand\":"
         "true,"
         "\"stopRetryTransfer\":false}",
         "1"},
        {"upload state", [&] { return stateOf(true); },
         "{\"webpageTransferState\":2,\"transferStateString\":\"Complete\"}",
         "{\"action\":\"uploadState\",\"transferId\":\"T1\"}", "1|2|Complete"},
        {"download state empty", [&] { return stateOf(false); }, "{}",
         "{\"action\":\"downloadState\",\"transferId\":\"T1\"}", "1|6|"},
        {"state as digits", [&] { return stateOf(true); }, "{\"webpageTransferState\":\"4\"}",
         "{\"action\":\"uploadState\",\"transferId\":\"T1\"}", "1|4|"},
        {"state with a fraction", [&] { return stateOf(true); }, "{\"webpageTransferState\":2.5}",
         "{\"action\":\"uploadState\",\"transferId\":\"T1\"}", "1|6|"},
        {"state not an object", [&] { return stateOf(true); }, "true",
         "{\"action\":\"uploadState\",\"transferId\":\"T1\"}", "0|6|untouched"},
        {"make-files", [&] { return std::to_string(manager->AddMakeFilesInfo(L"", "T1", L"[1]")); }, "true",
         "{\"action\":\"addMakeFilesInfo\",\"transferId\":\"T1\",\"fileInfo\":\"[1]\"}", "1"},
        {"download files", [&] { return std::to_string(manager->AddDownloadFiles(L"", "T1", L"[2]")); },
         "false", "{\"action\":\"addDownloadFiles\",\"transferId\":\"T1\",\"param\":\"[2]\"}", "0"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(SentBy([&] { result = c.call(); }, c.reply), c.message) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }

    // Cancel-all goes to every tray with a known port only.
    manager->SetTolvtrayPort(L"bob", L"0");
    tray->Take();
    EXPECT_TRUE(manager->TrayTransferAllCancel(static_cast<eTransferInfoType>(3)));
    const std::vector<RecordingRequestTray::Sent> sent = tray->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].posted);
    EXPECT_EQ(sent[0].user, L"");
    EXPECT_EQ(sent[0].port, 51234);
    EXPECT_EQ(sent[0].command, "{\"action\":\"transferAllCancel\",\"transferType\":3}");
}

TEST_F(TrayRequestTest, PathCheckAndScheduleRemovalReadTheValueRule)
{
    struct Case {
        const char* name;
        std::string reply;
        bool exchangeOk;
        std::string result; // result|free space|error message
    };
    const std::vector<Case> pathCases = {
        {"exists", "{\"value\":true,\"freeDiskSpace\":1048576}", true, "1|1048576|before"},
        {"exists without space", "{\"value\":true}", true, "1|0|before"},
        {"space as digits", "{\"value\":true,\"freeDiskSpace\":\"2048\"}", true, "1|2048|before"},
        {"negative space", "{\"value\":true,\"freeDiskSpace\":-1}", true, "1|0|before"},
        {"missing with a reason", "{\"value\":false,\"errorMessage\":\"E\"}", true, "0|0|E"},
        {"missing without a reason", "{\"value\":false}", true, "0|0|"},
        {"not an object", "true", true, "0|0|before"},
        {"no exchange", "", false, "0|0|before"},
    };
    for (const Case& c : pathCases) {
        std::uint64_t freeSpace = 77;
        std::wstring error = L"before";
        bool result = false;
        const std::string message = SentBy(
            [&] { result = manager->SendExistPath(L"", L"/m\u00fc", true, freeSpace, error, L"", L"pw"); },
            c.reply, c.exchangeOk);
        EXPECT_EQ(message,
                  "{\"action\":\"existFile\",\"filePath\":\"/m\xc3\xbc\",\"userId\":\"\",\"password\":\"pw\","
                  "\"isOrigin\":true}")
            << c.name;
        EXPECT_EQ(std::to_string(result) + "|" + std::to_string(freeSpace) + "|" + WideToUtf8(error),
                  c.result)
            << c.name;
    }

    const std::vector<Case> scheduleCases = {
        {"removed", "{\"value\":true}", true, "1"},
        {"value as text", "{\"value\":\"yes\"}", true, "1"},
        {"refused", "{\"value\":false}", true, "0"},
        {"empty object", "{}", true, "0"},
        {"bare true", "true", true, "0"},
        {"no exchange", "{\"value\":true}", false, "0"},
    };
    for (const Case& c : scheduleCases) {
        bool result = false;
        EXPECT_EQ(SentBy([&] { result = manager->RemoveRealTimeSchedule(L"", "s\xc3\xa9"); }, c.reply,
                         c.exchangeOk),
                  "{\"action\":\"removeRealTimeSchedule\",\"scheduleId\":\"s\xc3\xa9\"}")
            << c.name;
        EXPECT_EQ(std::to_string(result), c.result) << c.name;
    }
}

TEST_F(TrayRequestTest, RequestsThatStartTheTrayReplaceAStoppedTraysPort)
{
    // The known port 51234 belongs to a tray that no longer runs; a launched
    // one announces 40200.
    struct Case {
        const char* name;
        std::function<void()> call;
        bool startsTray;
    };
    std::wstring error;
    std::string reply;
    eWebpageTransferState state;
    std::string stateText;
    const std::vector<Case> cases = {
        {"open a folder", [&] { manager->SendOpenFolder(L"", L"/d"); }, true},
        {"execute a file", [&] { manager->SendExecuteFile(L"", L"/d/f"); }, true},
        {"version", [&] { manager->SendGetVersion(L"", error); }, true},
        {"proxies", [&] { manager->SendGetProxyUrlList(L"", L"u"); }, true},
        {"disconnected frame", [&] { manager->SendShowDisconnectServer(L""); }, true},
        {"path check",
         [&] {
             std::uint64_t freeSpace = 0;
             manager->SendExistPath(L"", L"/d", false, freeSpace, error, L"", L"");
         },
         true},
        {"download state", [&] { manager->TrayDownloadState(L"", "T", state, stateText); }, true},
        {"exchange without a tray start", [&] { manager->ExchangeTrayCommand(L"", "{}", false, reply); },
         false},
        {"post without a tray start", [&] { manager->PostTrayCommand(L"", "{}", false); }, false},
        {"pause", [&] { manager->TrayTransferPause(L"", static_cast<eTransferInfoType>(2), "T"); }, false},
    };
    tray->launchPort = 40200;
    for (const Case& c : cases) {
        manager->SetTolvtrayPort(L"", L"51234");
        tray->running = false;
        tray->launches = 0;
        tray->Take();
        c.call();
        const std::vector<RecordingRequestTray::Sent> sent = tray->Take();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].port, c.startsTray ? 40200 : 51234) << c.name;
        EXPECT_EQ(tray->launches.load(), c.startsTray ? 1 : 0) << c.name;
    }
}

TEST_F(TrayRequestTest, TemporaryFolderIsKeptForEveryUserAndTheTrayStillStarted)
{
    manager->SetTolvtrayPort(L"b", L"51300");
    struct Case {
        const char* name;
        std::wstring user;
        std::string reply;
        bool exchangeOk;
        bool trayStopped;
        std::wstring expected;
        size_t exchanges;
    };
    const std::vector<Case> cases = {
        {"empty answer, not kept", L"", "", true, false, L"", 1},
        {"answer read before a failed close", L"", "/tmp/\xc3\xa4", false, false, L"/tmp/\u00e4", 1},
        {"another user: the kept folder", L"b", "/other", true, false, L"/tmp/\u00e4", 0},
        {"a stopped tray is started first", L"", "/other", true, true, L"/tmp/\u00e4", 0},
    };
    tray->launchPort = 40200;
    for (const Case& c : cases) {
        tray->Take();
        tray->nextReply = c.reply;
        tray->exchangeOk = c.exchangeOk;
        tray->running = !c.trayStopped;
        tray->launches = 0;
        EXPECT_EQ(manager->SendGetTempDirectoryPath(c.user), c.expected) << c.name;
        const std::vector<RecordingRequestTray::Sent> sent = tray->Take();
        ASSERT_EQ(sent.size(), c.exchanges) << c.name;
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].command, "{\"action\":\"getTempDirectoryPath\"}") << c.name;
        }
        EXPECT_EQ(tray->launches.load(), c.trayStopped ? 1 : 0) << c.name;
    }
    // The started tray's port replaced the stopped one's.
    EXPECT_EQ(manager->GetTolvtrayPort(L"", true), 40200);
}

TEST_F(TrayRequestTest, AskResumeQuestionCarriesAFreshUuidAndItsAnswerReachesTheSink)
{
    std::vector<std::pair<std::string, std::wstring>> answers;
    manager->SetAskResumeSink([&](const std::string& transferId, const std::wstring& answer) {
        answers.emplace_back(transferId, answer);
        return true;
    });
    std::vector<std::string> uuids;
    for (int question = 0; question < 2; ++question) {
        const std::string message = SentBy([&] {
            EXPECT_TRUE(manager->SendOpenAskResumeDialog(L"", "T1", L"/d/a.txt", L"/d/a (1).txt",
                                                         5000000000ULL, true, L"en", L"{}"));
        });
        const std::string::size_type start = message.find("\"uuid\":\"") + 8;
        const std::string uuid = message.substr(start, 36);
        uuids.push_back(uuid);
        EXPECT_EQ(
            message,
            "{\"action\":\"openAskResumeDialog\",\"uuid\":\"" + uuid +
                "\",\"transferId\":\"T1\",\"filePath\":\"/d/a.txt\",\"autoFileName\":\"/d/a (1).txt\","
                "\"fileSize\":5000000000,\"isResumeDownload\":true,\"language\":\"en\",\"resource\":\"{}\"}");
    }
    EXPECT_NE(uuids[0], uuids[1]);

    // The answer's transfer id ends at its first "#"; the rest is the answer.
    manager->OnTrayMessage(uuids[0] + "#T1#over#write");
    manager->OnTrayMessage(uuids[0] + "#T1#again"); // answered once only
    manager->OnTrayMessage(uuids[1] + "#T2");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(std::string("T1"), std::wstring(L"over#write")));
    EXPECT_EQ(answers[1], std::make_pair(std::string("T2"), std::wstring(L"T2")));
}

// A page's request that waits under its uuid is its sender's: another
// sender's request under the same uuid is not sent and leaves it waiting,
// another sender neither hides nor asks about its drop zone, and the
// tray's answer reaches it.
TEST_F(TrayRequestTest, ARequestWaitingUnderItsUuidIsItsSendersOwn)
{
    const RequestSender owner = uid_t{1000};
    const RequestSender other = uid_t{1001};
    auto ownersPage = std::make_shared<PageRecorder>();
    TrayPageWaiter waiter;
    waiter.session = ownersPage;
    waiter.action = "showDropZone";
    waiter.sender = owner;
    SentBy([&] {
        EXPECT_TRUE(manager->SendPageCommand(L"", waiter, L"z", R"({"action":"showDropZone"})", false));
    });

    auto othersPage = std::make_shared<PageRecorder>();
    TrayPageWaiter another = waiter;
    another.session = othersPage;
    for (const RequestSender& sender : {other, RequestSender()}) {
        another.sender = sender;
        tray->Take();
        EXPECT_FALSE(manager->SendPageCommand(L"", another, L"z", R"({"action":"openFileDialog"})", false));
        EXPECT_FALSE(manager->SendHideDropZone(L"", L"z", sender));
        EXPECT_FALSE(manager->SendExistDropZone(L"", L"z", sender));
        EXPECT_FALSE(manager->HoldWithoutSession(L"z", "getResumeListInfo", sender));
        manager->ResponseCommand(L"z", "not the tray's", sender);
        manager->RemoveCommand(L"z", sender);
        EXPECT_TRUE(tray->Take().empty()) << "sent to the tray for another sender";
    }
    EXPECT_TRUE(othersPage->Written().empty());
    EXPECT_TRUE(ownersPage->Written().empty());

    manager->OnTrayMessage("z#[]");
    EXPECT_EQ(ownersPage->Written(),
              std::vector<std::string>{
                  R"({"uuid":"z","action":"showDropZone","result":{"success":true,"value":"[]"}})"});
    EXPECT_FALSE(manager->IsExistCommand(L"z"));
}

TEST_F(TrayRequestTest, VerifyKeyAndTransferRequestsRunBesideTheRequestLock)
{
    // A version request holds the request lock while its exchange waits.
    std::mutex gate;
    std::condition_variable opened;
    bool inside = false, release = false;
    tray->onExchange = [&] {
        std::unique_lock<std::mutex> lock(gate);
        if (inside)
            return; // only the first exchange waits
        inside = true;
        opened.notify_all();
        opened.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    };
    tray->nextReply = "true";
    std::wstring error;
    std::thread holder([&] { manager->SendGetVersion(L"", error); });
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
    }
    auto beside = std::async(std::launch::async, [&] {
        std::string dropZone;
        return manager->GetVerifyKey(L"", "K") &&
               manager->TrayTransferPause(L"", static_cast<eTransferInfoType>(2), "T") &&
               manager->ExchangeTrayCommand(L"", "{\"action\":\"existDropZone\",\"uuid\":\"z\"}", false,
                                            dropZone) &&
               manager->SendExistDropZone(L"", L"z") &&
               manager->SendPageCommand(L"", TrayPageWaiter(), L"z", "{\"action\":\"existDropZone\"}", false);
    });
    const bool finished = beside.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    opened.notify_all();
    holder.join();
    ASSERT_TRUE(finished) << "waited for the request lock";
    EXPECT_TRUE(beside.get());
}

TEST(TrayCertificateTest, ConfiguredFileOrTheTraysDefaultInTheAgentFolder)
{
    struct Case {
        const char* name;
        std::string configuration;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no configuration", "", "/opt/a/tolvtray.pem"},
        {"not configured", "{\"userName\":\"u\"}", "/opt/a/tolvtray.pem"},
        {"empty", "{\"trayCertificate\":\"\"}", "/opt/a/tolvtray.pem"},
        {"not JSON", "trayCertificate", "/opt/a/tolvtray.pem"},
        {"absolute", "{\"trayCertificate\":\"/etc/t.pem\"}", "/etc/t.pem"},
        {"relative to the agent folder", "{\"trayCertificate\":\"certs/t.pem\"}", "/opt/a/certs/t.pem"},
        {"home folder", "{\"trayCertificate\":\"~/t.pem\"}", GetHomeDir() + "/t.pem"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayCertificateFile(c.configuration, "/opt/a"), c.expected) << c.name;
}

TEST_F(TrayRequestTest, PicturesAreWrittenWithTheirHeaderOrOneFailure)
{
    const std::string cors =
        "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
        "Access-Control-Allow-Methods: GET\r\nAccess-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,"
        "Keep-Alive,User-Agent,X-Requested-With,If-Modified-Since,Cache-Control,Content-Type\r\n";
    const std::string failure = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n" + cors +
                                "Content-Length: 0\r\n\r\n";
    auto head = [&](const std::string& type, size_t length) {
        return "HTTP/1.1 200 OK\r\n" + cors +
               "Accept-Range: bytes\r\nConnection: close\r\nCache-Control: no-cache, private\r\nPragma: "
               "no-cache\r\n"
               "Content-Type: " +
               type + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    const std::string png("\x89PNG\r\n\x1a\n\0z", 10);
    struct Case {
        const char* name;
        bool preview;
        bool trayPort;
        std::string reply;
        bool exchangeOk;
        std::string written;
        bool result;
    };
    const std::vector<Case> cases = {
        {"image", false, true, png, true, head("image/png", 10) + png, true},
        {"image of 0 bytes", false, true, "", true, head("image/png", 0), true},
        {"preview", true, true, "jpg", true, head("image/png", 3) + "jpg", true},
        {"exchange failed", false, true, "", false, failure, false},
        {"failed close after the bytes", true, true, png, false, failure, false},
        {"no tray port", false, false, png, true, failure, false},
    };
    for (const Case& c : cases) {
        manager->SetTolvtrayPort(L"", c.trayPort ? L"51234" : L"0");
        tray->running = c.trayPort;
        tray->Take();
        tray->nextReply = c.reply;
        tray->exchangeOk = c.exchangeOk;
        FakeConnection connection("GET", c.preview ? "/preview" : "/image");
        const bool result = c.preview ? manager->SendPreview(L"", &connection, "i+d", "image/png")
                                      : manager->SendImage(L"", &connection, "i+d", "image/png");
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(connection.written(), c.written) << c.name;
        const std::vector<RecordingRequestTray::Sent> sent = tray->Take();
        ASSERT_EQ(sent.size(), c.trayPort ? 1u : 0u) << c.name;
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].command, std::string("{\"action\":\"") +
                                           (c.preview ? "sendPreview" : "sendImage") + "\",\"id\":\"i+d\"}")
                << c.name;
        }
    }
}

} // namespace
