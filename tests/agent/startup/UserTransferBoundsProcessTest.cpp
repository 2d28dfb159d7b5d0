// The built agent program as a daemon (root) and a second local user who
// sends many page downloads: the user's transfers take only that user's
// turns (the rest wait, in order, holding no thread), another user's
// transfer runs at once, and a download that ended holds no descriptor,
// whether or not a page read its end. Threads and descriptors are read from
// /proc of the agent.
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/FormRequests.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::size_t kServedSize = 100000;

std::size_t EntriesIn(const std::string& folder)
{
    std::size_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

class UserTransferBoundsProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the agent serves a second local user";
        ASSERT_TRUE(server.started());
        MakeReachableForOthers(agent.folder().path());
        MakeReachableForOthers(place.path());
        fs::create_directories(place.file("nobodys"));
        ASSERT_EQ(::chown(place.file("nobodys").c_str(), kNobody, kNobody), 0);
        fs::create_directories(place.file("roots"));
        WriteWholeFile(server.root().file("served.bin"), std::string(kServedSize, 's'));
        ASSERT_EQ(agent.Start(), "");
    }

    std::string ErrorLog() const { return agent.ErrorLog(); }

    // A page action over "/webpage": the reply body.
    std::string Webpage(bool asNobody, const std::string& action, const std::string& param)
    {
        const ProgramResult result =
            CurlAs(asNobody, {"--data", "_action=" + action + "&_param=" + FormPercentEncoded(param),
                              "http://127.0.0.1:" + std::to_string(agent.httpPort()) + "/webpage"});
        const std::string::size_type line = result.output.rfind('\n');
        return line == std::string::npos ? result.output : result.output.substr(0, line);
    }

    bool Download(bool asNobody, const std::string& id, const std::string& url)
    {
        const std::string folder = place.file(asNobody ? "nobodys" : "roots");
        const std::string param =
            R"({"action":"download","transferID":")" + id +
            R"(","mode":"web","resumeType":"overwrite","downloadPath":")" + folder +
            R"(","serverInfoUrl":")" + server.NarrowUrl("/info") +
            R"(","sessionCount":2,"retryCount":0,"browserCheckTime":0,"files":[{"downloadUrl":")" + url +
            R"(","printFileName":")" + id + R"(.bin","fileSize":)" + std::to_string(kServedSize) + "}]}";
        return Webpage(asNobody, "download", param) == R"({"value":true})";
    }

    // The state document as root reads it.
    std::string State(const std::string& id)
    {
        return Webpage(false, "downloadState", R"({"action":"downloadState","transferID":")" + id + R"("})");
    }
    static std::string TransferState(const std::string& document)
    {
        std::smatch match;
        return std::regex_search(document, match, std::regex(R"re("transferState":"(\w+)")re"))
                   ? match[1].str()
                   : "";
    }
    static bool Waits(const std::string& document)
    {
        return document.find(R"("resourceID":"transferWaiting")") != std::string::npos;
    }
    // Polls until a final state, which it returns.
    std::string FinalState(const std::string& id)
    {
        std::string state;
        WaitUntil([&] {
            state = TransferState(State(id));
            return state == "Complete" || state == "Error" || state == "Cancel";
        });
        return state;
    }

    // What the agent holds open, "fd -> target" a line.
    std::vector<std::string> Held() const
    {
        std::vector<std::string> targets;
        for (const int fd : OpenDescriptors(agent.pid()))
            targets.push_back(std::to_string(fd) + " -> " + DescriptorTarget(agent.pid(), fd));
        return targets;
    }
    std::size_t Threads() const { return EntriesIn("/proc/" + std::to_string(agent.pid()) + "/task"); }
    std::size_t Descriptors() const { return OpenDescriptors(agent.pid()).size(); }

    AgentProgram agent;
    TempDir place;
    TransferTestServer server;
};

TEST_F(UserTransferBoundsProcessTest, OneUsersDownloadsWaitTheirTurnsInOrderAndHoldNoThreadWhileTheyWait)
{
    const std::size_t turns = CActivateTransferManagerThread::kTransfersPerUser;
    constexpr std::size_t kWaiting = 4;
    const std::string held = server.NarrowUrl("/served.bin?slice.hold=turns");
    const auto id = [](std::size_t index) { return "t" + std::to_string(index); };

    // The first one's reply is let go on its own.
    ASSERT_TRUE(Download(true, id(0), server.NarrowUrl("/served.bin?slice.hold=first"))) << ErrorLog();
    for (std::size_t i = 1; i < turns; ++i)
        ASSERT_TRUE(Download(true, id(i), held)) << ErrorLog();
    ASSERT_TRUE(WaitUntil([&] {
        for (std::size_t i = 0; i < turns; ++i)
            if (TransferState(State(id(i))) != "Transferring")
                return false;
        return true;
    })) << ErrorLog();
    ASSERT_TRUE(server.WaitForHold("first"));
    ASSERT_TRUE(server.WaitForHold("turns"));
    const std::size_t threadsAtTheBound = Threads();

    for (std::size_t i = turns; i < turns + kWaiting; ++i)
        ASSERT_TRUE(Download(true, id(i), held)) << ErrorLog();
    for (std::size_t i = turns; i < turns + kWaiting; ++i) {
        std::string document;
        EXPECT_TRUE(WaitUntil([&] { return Waits(document = State(id(i))); }))
            << id(i) << " does not wait: " << document;
        EXPECT_EQ(TransferState(document), "Ready") << document;
    }
    // A few threads come and go on their own (the local server's workers).
    EXPECT_LE(Threads(), threadsAtTheBound + 4) << "the waiting downloads took threads";

    // Another user's download has turns of its own.
    ASSERT_TRUE(Download(false, "root", server.NarrowUrl("/served.bin")));
    EXPECT_EQ(FinalState("root"), "Complete") << ErrorLog();
    EXPECT_TRUE(Waits(State(id(turns))));

    // The turn an ended download gives back goes to the first in line.
    server.Release("first");
    EXPECT_EQ(FinalState("t0"), "Complete");
    EXPECT_TRUE(WaitUntil([&] { return !Waits(State(id(turns))); })) << ErrorLog();
    EXPECT_TRUE(Waits(State(id(turns + 1))));

    // A waiting download that is cancelled is forgotten at once, and never runs.
    const std::string last = id(turns + kWaiting - 1);
    Webpage(true, "downloadCancel", R"({"action":"downloadCancel","transferID":")" + last + R"("})");
    EXPECT_TRUE(WaitUntil([&] { return TransferState(State(last)).empty(); }));

    // Once the server lets the replies go, every other download runs in its turn.
    server.Release("turns");
    for (std::size_t i = 1; i < turns + kWaiting - 1; ++i)
        EXPECT_EQ(FinalState(id(i)), "Complete") << id(i) << "\n" << ErrorLog();
    EXPECT_FALSE(fs::exists(place.file("nobodys/" + last + ".bin")));
}

TEST_F(UserTransferBoundsProcessTest, AnEndedDownloadHoldsNoDescriptorWhetherOrNotItsEndIsRead)
{
    constexpr int kUnread = 20;
    // Downloads of the prefix whose ends no page reads; true once every
    // file is in place.
    const auto unreadRound = [&](const std::string& prefix) {
        for (int i = 0; i < kUnread; ++i)
            if (!Download(true, prefix + std::to_string(i), server.NarrowUrl("/served.bin")))
                return false;
        return WaitUntil([&] {
            for (int i = 0; i < kUnread; ++i) {
                boost::system::error_code error;
                const std::string landed = place.file("nobodys/" + prefix + std::to_string(i) + ".bin");
                if (fs::file_size(landed, error) != kServedSize || fs::exists(landed + ".tlv0"))
                    return false;
            }
            return true;
        });
    };
    // The first round opens the stores and logs the agent keeps open for
    // every later download; the second holds nothing more once it ended.
    ASSERT_TRUE(unreadRound("u")) << ErrorLog();
    const std::size_t before = Descriptors();
    const std::vector<std::string> heldBefore = Held();
    ASSERT_TRUE(unreadRound("v")) << ErrorLog();
    std::size_t now = 0;
    EXPECT_TRUE(WaitUntil([&] { return (now = Descriptors()) <= before + 2; }))
        << now << " descriptors, " << before << " after the first " << kUnread << ":\n"
        << JoinLines(heldBefore) << "\nnow:\n"
        << JoinLines(Held());
    // The ends are still there to be read.
    EXPECT_EQ(FinalState("u0"), "Complete");
    EXPECT_EQ(FinalState("v0"), "Complete");
}

} // namespace
} // namespace tolv::test
