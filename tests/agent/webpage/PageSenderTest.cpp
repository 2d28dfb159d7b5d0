// Page and command requests that name local paths act for the local user who
// sent them: without a known sender they are refused and queue nothing; a
// transfer's record carries its sender's user id; files are added to a
// running upload only by its own sender.
#include "agent/command/CommandHandlers.h"
#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/RequestSender.h"
#include "agent/traylink/TolvtrayManager.h"
#include "agent/traylink/WebsocketSession.h"
#include "agent/webpage/PageTransferActions.h"
#include "agent/webpage/TolvWebsocketModule.h"
#include "tests/agent/support/FakePageDispatcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tolv::test;

class SilentSession : public CWebsocketBaseSession {
public:
    SilentSession() : CWebsocketBaseSession("http://127.0.0.1", "", "127.0.0.1", 40000) {}
    void Write(const std::string&) override {}
    bool IsOpen() const override { return true; }
    void AddEndListener(std::function<void()>) override {}
};

class PageSenderTest : public ::testing::Test {
protected:
    void SetUp() override { InstallPageTransferDispatcher(dispatcher); }
    void TearDown() override
    {
        InstallPageTransferDispatcher(nullptr);
        CTolvtrayManager::FreeInstance();
    }

    std::string Run(const std::optional<LocalUser>& sender, const std::string& message)
    {
        return CTolvWebsocketModule("http://127.0.0.1", "", "127.0.0.1", 40000, sender).Run(message, session);
    }

    static LocalUser User(uid_t uid)
    {
        LocalUser user;
        user.uid = uid;
        user.gid = uid;
        return user;
    }

    std::shared_ptr<FakePageDispatcher> dispatcher = std::make_shared<FakePageDispatcher>();
    std::shared_ptr<SilentSession> session = std::make_shared<SilentSession>();
};

const char kDownload[] =
    R"({"uuid":"u","action":"download","transferID":"d","mode":"web","downloadPath":"/tmp/x","files":[]})";
const char kUpload[] = R"({"uuid":"u","action":"upload","transferID":"p","mode":"web","files":[]})";

TEST_F(PageSenderTest, WithoutAKnownSenderActionsNamingLocalPathsAreRefused)
{
    struct Case {
        const char* message;
        const char* refusal;
    } cases[] = {
        {kDownload, R"("success":false)"},
        {kUpload, R"("success":false)"},
        {R"({"uuid":"u","action":"immediateOpen","transferID":"i","mode":"web"})", R"("success":false)"},
        {R"({"uuid":"u","action":"existPath","path":"/"})", R"("success":false)"},
        {R"({"uuid":"u","action":"checkImageFile","path":"/"})", R"("success":false)"},
        {R"({"uuid":"u","action":"addUploadFiles","transferID":"t","files":[]})", R"("success":false)"},
    };
    dispatcher->SetUpload("t", FakePageDispatcher::Job{true, L"{}"});
    for (const Case& c : cases) {
        const std::string reply = Run(std::nullopt, c.message);
        EXPECT_NE(reply.find(c.refusal), std::string::npos) << c.message << "\n" << reply;
    }
    EXPECT_TRUE(dispatcher->TakeQueued().empty());
    EXPECT_TRUE(dispatcher->AddedFiles().empty());
    // A known sender's "/" exists.
    EXPECT_NE(Run(LookUpLocalUser(::getuid()), R"({"uuid":"u","action":"existPath","path":"/"})")
                  .find(R"("success":true)"),
              std::string::npos);
}

TEST_F(PageSenderTest, ATransferRecordCarriesItsSendersUserId)
{
    for (const uid_t uid : {static_cast<uid_t>(0), static_cast<uid_t>(65534)}) {
        Run(User(uid), kDownload);
        Run(User(uid), kUpload);
        const std::vector<FakePageDispatcher::Queued> queued = dispatcher->TakeQueued();
        ASSERT_EQ(queued.size(), 2u) << uid;
        for (const FakePageDispatcher::Queued& item : queued)
            EXPECT_EQ(item.record->GetRequesterUid(), static_cast<std::int64_t>(uid)) << item.item;
    }
}

TEST_F(PageSenderTest, FilesAreAddedToARunningUploadOnlyByItsOwnSender)
{
    dispatcher->SetUpload("t", FakePageDispatcher::Job{true, L"{}"});
    dispatcher->SetUploadRequester("t", 1000);
    const std::string add = R"({"uuid":"u","action":"addUploadFiles","transferID":"t","files":[]})";
    EXPECT_NE(Run(User(65534), add).find(R"("success":false)"), std::string::npos) << "another user's upload";
    EXPECT_TRUE(dispatcher->AddedFiles().empty());
    EXPECT_NE(Run(User(1000), add).find(R"("success":true)"), std::string::npos) << "its own sender";
    EXPECT_NE(Run(User(0), add).find(R"("success":true)"), std::string::npos) << "root keeps its rights";
    EXPECT_EQ(dispatcher->AddedFiles().size(), 2u);
}

TEST(RequestSenderTest, APeerThatIsNoLocalSocketHasNoSender)
{
    mg_request_info remote;
    remote.remoteIp = 0x0A000001; // 10.0.0.1
    remote.remotePort = 40000;
    remote.localIp = 0x7F000001;
    remote.localPort = 5000;
    EXPECT_FALSE(SenderOfRequest(remote));
    mg_request_info gone = remote;
    gone.remoteIp = 0x7F000001;
    gone.remotePort = 1; // no socket of this machine has this end
    EXPECT_FALSE(SenderOfRequest(gone));
    EXPECT_FALSE(SenderOfOwner(std::nullopt));
    ASSERT_TRUE(SenderOfOwner(::getuid()));
    EXPECT_EQ(SenderOfOwner(::getuid())->uid, ::getuid());
}

TEST(RequestSenderTest, AnHttpCommandWithoutAKnownSenderHasNoFileUser)
{
    CCommandCall http = CCommandCall::ForHttp(nullptr, L"copyFiles", L"{}", "", L"", L"");
    std::optional<LocalUser> user;
    EXPECT_FALSE(http.FileUser(user));
    EXPECT_FALSE(AsFileUser(http, [] { return true; })) << "the work never runs";
    http.SetRequester(LocalUser{65534, 65534, {}});
    ASSERT_TRUE(http.FileUser(user));
    EXPECT_EQ(user->uid, 65534u);
    CCommandCall socket = CCommandCall::ForSocket(nullptr, L"copyFiles", L"{}", L"", L"", nullptr);
    ASSERT_TRUE(socket.FileUser(user));
    EXPECT_FALSE(user) << "the socket's commands act with the agent's own rights";
}

} // namespace
