// File searches over the real command server: batches and final messages as
// the agent reads them, the batch intervals driven through the clock seam.

#include "tests/tray/TrayServerFixture.h"

#include "common/json/JsonParse.h"
#include "common/util/Clock.h"
#include "tests/support/TlsWebsocketClient.h"

#include <atomic>
#include <boost/filesystem.hpp>
#include <set>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

// Each reading of the clock is one second after the previous one, so every
// interval has passed at every look.
std::atomic<long> g_ticks{0};
CTolvClock::SteadyTime SteppingClock()
{
    return CTolvClock::SteadyTime(std::chrono::seconds(++g_ticks));
}

struct SearchMessage {
    bool final = false;
    rapidjson::Document result;
};

class SearchCommandsTest : public TrayServerTest {
protected:
    void SetUp() override
    {
        TrayServerTest::SetUp();
        root = folder.path();
        WriteWholeFile(root + "/a.TXT", "aaaa");
        WriteWholeFile(root + "/b.txt", "bb");
        WriteWholeFile(root + "/note.md", "n");
        fs::create_directories(root + "/sub/empty");
        WriteWholeFile(root + "/sub/deep.txt", "ddd");
        port = StartServer();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(client.Connect(port));
    }
    void TearDown() override
    {
        CTolvClock::SetSteadySource(nullptr);
        client.Close();
        TrayServerTest::TearDown();
    }

    // Sends the search and reads its messages up to the empty reply.
    std::vector<SearchMessage> Search(const std::string& fields)
    {
        EXPECT_TRUE(client.Send(R"({"uuid":"s1","uniqueId":"dev",)" + fields + "}"));
        std::vector<SearchMessage> messages;
        for (;;) {
            const WebsocketMessage message = client.Read();
            if (!message.ok || message.data.empty())
                break;
            SearchMessage parsed;
            const std::string continuePrefix = "s1#continue#";
            const std::string finishPrefix = "s1#finish#";
            parsed.final = message.data.rfind(finishPrefix, 0) == 0;
            EXPECT_TRUE(parsed.final || message.data.rfind(continuePrefix, 0) == 0) << message.data;
            rapidjson::Document envelope;
            EXPECT_TRUE(ParseJson(
                envelope, message.data.substr((parsed.final ? finishPrefix : continuePrefix).size())));
            EXPECT_EQ(std::string(envelope["uuid"].GetString()), "s1");
            EXPECT_EQ(std::string(envelope["deviceId"].GetString()), "dev");
            EXPECT_TRUE(ParseJson(parsed.result, envelope["result"].GetString()));
            messages.push_back(std::move(parsed));
        }
        return messages;
    }
    static std::set<std::string> Names(const rapidjson::Value& list)
    {
        std::set<std::string> names;
        for (const auto& entry : list.GetArray())
            names.insert(entry["name"].GetString());
        return names;
    }
    std::string Path(const std::string& path) const { return R"("path":")" + path + R"(")"; }

    TempDir folder;
    std::string root;
    int port = 0;
    TlsWebsocketClient client;
};

TEST_F(SearchCommandsTest, PatternsAreExpressionsOrElseWildcardMasks)
{
    struct Case {
        std::string pattern;
        bool caseInsensitive;
        std::set<std::string> names;
    } cases[] = {
        {"", false, {"a.TXT", "b.txt", "note.md", "sub"}},
        {"txt", false, {"b.txt"}},
        {"txt", true, {"a.TXT", "b.txt"}},
        {"*.txt", true, {"b.txt"}}, // masks keep their case
        {"*.txt;b*", false, {"b.txt"}},
        {"[", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto messages =
            Search(R"("action":"fileSearchV1","oneShot":true,"pattern":")" + c.pattern +
                   R"(","caseInsensitive":)" + (c.caseInsensitive ? "true," : "false,") + Path(root));
        ASSERT_EQ(messages.size(), 1u);
        const rapidjson::Value& result = messages[0].result;
        EXPECT_TRUE(result["finished"].GetBool());
        EXPECT_FALSE(result["cancel"].GetBool());
        EXPECT_TRUE(result["exist"].GetBool());
        EXPECT_GT(result["totalSize"].GetUint64(), 0u);
        EXPECT_EQ(Names(result["fileList"]), c.names);
        EXPECT_EQ(result["totalFileCount"].GetUint64(), c.names.size());
    }
    const auto folderOnly =
        Search(R"("action":"fileSearchV1","oneShot":true,"onlyFolder":true,)" + Path(root));
    EXPECT_EQ(Names(folderOnly.at(0).result["fileList"]), std::set<std::string>{"sub"});
    const auto onAFile =
        Search(R"("action":"fileSearchV1","oneShot":true,"onlyFolder":true,)" + Path(root + "/b.txt"));
    EXPECT_TRUE(onAFile.at(0).result["exist"].GetBool());
    EXPECT_TRUE(onAFile.at(0).result["fileList"].Empty());
    EXPECT_GT(onAFile.at(0).result["freeSize"].GetUint64(), 0u);
}

TEST_F(SearchCommandsTest, OneLevelBatchesCarryEachEntryOnce)
{
    CTolvClock::SetSteadySource(&SteppingClock);
    const auto messages = Search(R"("action":"fileSearchV1",)" + Path(root));
    ASSERT_EQ(messages.size(), 5u); // a batch after each of the four entries, then the final message
    std::multiset<std::string> seen;
    for (const SearchMessage& message : messages) {
        EXPECT_EQ(message.final, &message == &messages.back());
        EXPECT_EQ(std::string(message.result.MemberBegin()->name.GetString()), "totalSize");
        for (const auto& entry : message.result["fileList"].GetArray())
            seen.insert(entry["name"].GetString());
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"a.TXT", "b.txt", "note.md", "sub"}));
    EXPECT_EQ(messages.back().result["totalFileCount"].GetUint64(), 4u);
    EXPECT_EQ(messages.back().result["totalFileSize"].GetUint64(), 7u);
}

TEST_F(SearchCommandsTest, TreeSearchListsFilesAndEmptyFoldersAtAnyDepth)
{
    CTolvClock::SetSteadySource(&SteppingClock);
    const auto messages = Search(R"("action":"fileSearchV2",)" + Path(root));
    ASSERT_GE(messages.size(), 2u);
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_FALSE(messages[i].result.HasMember("fileList"));
        EXPECT_FALSE(messages[i].result["finished"].GetBool());
    }
    const rapidjson::Value& final = messages.back().result;
    EXPECT_EQ(Names(final["fileList"]),
              (std::set<std::string>{"a.TXT", "b.txt", "note.md", "empty", "deep.txt"}));
    EXPECT_EQ(final["totalFileSize"].GetUint64(), 10u);

    const auto empty = Search(R"("action":"fileSearchV2","oneShot":true,)" + Path(root + "/sub/empty"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(Names(empty[0].result["fileList"]), std::set<std::string>{"."});
}

TEST_F(SearchCommandsTest, MissingPathsAndShutdownEndWithOneFinalMessage)
{
    const auto v1 = Search(R"("action":"fileSearchV1",)" + Path(root + "/missing"));
    ASSERT_EQ(v1.size(), 1u);
    EXPECT_FALSE(v1[0].result["exist"].GetBool());
    EXPECT_EQ(v1[0].result["totalSize"].GetUint64(), 0u);
    const auto v2 = Search(R"("action":"fileSearchV2",)" + Path(root + "/missing"));
    ASSERT_EQ(v2.size(), 1u);
    EXPECT_EQ(v2[0].result["totalFileCount"].GetUint64(), 0u);

    // A search cut short by the tray's end says so.
    CTrayProcess::Instance()->IsTerminate(true);
    for (const char* action : {"fileSearchV1", "fileSearchV2"}) {
        const auto cut = Search(std::string(R"("action":")") + action + R"(",)" + Path(root));
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_TRUE(cut[0].result["cancel"].GetBool());
        EXPECT_TRUE(cut[0].result["fileList"].Empty());
    }
}

} // namespace
