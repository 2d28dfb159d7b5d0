// "updateAgent": program files fetched over HTTPS from the test transfer
// server into the configuration folder (TOLVANE_CONFIG_DIR), checked against
// their SHA-256 digests, and a stub updater in that folder that records the
// arguments it was started with.
#include "agent/command/AgentUpdate.h"
#include "agent/command/UpdaterStart.h"

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ProcessRights.h"
#include "tests/support/RawHttp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TransferTestServer.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <set>
#include <thread>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;
using updatecommand::UpdateEnd;

const std::string kAgentBytes = std::string(300000, 'a') + "agent program";
const std::string kTrayBytes = std::string(1000, 't') + "tray program";

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string Entry(const std::string& name, const std::string& url, const std::string& checksum)
{
    return R"({"name":")" + name + R"(","url":")" + url + R"(","checksum":")" + checksum + R"("})";
}

class AgentUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        CTolvagentConfig::Instance()->ReadTolvagentConfigPath();
        folder = WideToUtf8(CTolvagentConfig::Instance()->GetTolvagentConfigPath());
        ASSERT_EQ(folder, std::getenv("TOLVANE_CONFIG_DIR"));
        WriteWholeFile(server.root().file("tolvagent.bin"), kAgentBytes);
        WriteWholeFile(server.root().file("tolvtray.bin"), kTrayBytes);
        WriteWholeFile(server.root().file("readme.txt"), "read me");
        InstallStub(updater(), 0755);
    }

    void TearDown() override
    {
        // The folder belongs to the whole test process: leave only the
        // agent's own configuration.
        boost::system::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() != "tolvagent.conf")
                fs::remove_all(it->path(), error);
        CTolvagentConfig::FreeInstance();
    }

    std::string updater() const { return folder + "/tolvagent"; }
    std::string record() const { return folder + "/updater-args"; }

    // A shell script that writes its argument vector, one word a line.
    void InstallStub(const std::string& path, mode_t mode) const
    {
        WriteWholeFile(path, "#!/bin/sh\nfor word in \"$0\" \"$@\"; do printf '%s\\n' \"$word\"; done > \"" +
                                 record() + ".part\" && mv \"" + record() + ".part\" \"" + record() + "\"\n");
        ::chmod(path.c_str(), mode);
    }

    std::string Https(const std::string& file) const { return server.NarrowUrl("/" + file, true); }
    std::string AgentEntry() const
    {
        return Entry("tolvagent.bin", Https("tolvagent.bin"), Sha256Hex(kAgentBytes));
    }
    std::string TrayEntry() const
    {
        return Entry("tolvtray.bin", Https("tolvtray.bin"), Sha256Hex(kTrayBytes));
    }

    UpdateEnd Run(const std::string& parameters, std::int32_t number = 417)
    {
        WDocument document;
        EXPECT_TRUE(ParseJson(document, Utf8ToWide(parameters))) << parameters;
        return updatecommand::CAgentUpdater::Instance()->Run(document, number);
    }

    // The names in the folder besides the configuration and the updater.
    std::set<std::string> Fetched() const
    {
        std::set<std::string> names;
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            const std::string name = it->path().filename().string();
            if (name != "tolvagent.conf" && name != "tolvagent" && name.rfind("updater", 0) != 0)
                names.insert(name);
        }
        return names;
    }

    std::vector<std::string> RecordedArguments() const
    {
        if (!WaitUntil([this] { return fs::exists(record()); }))
            return {};
        std::vector<std::string> words;
        std::string all = ReadWholeFile(record());
        for (std::string::size_type start = 0, end; (end = all.find('\n', start)) != std::string::npos;
             start = end + 1)
            words.push_back(all.substr(start, end - start));
        return words;
    }

    ScopedEnv trusted{"SSL_CERT_FILE", TestCa().caFile};
    TransferTestServer server;
    std::string folder;
};

TEST_F(AgentUpdateTest, VerifiedPairStartsTheUpdaterWithItsArguments)
{
    // The digest may come in either case; a third file is fetched and left.
    const std::string upperTray =
        Entry("tolvtray.bin", Https("tolvtray.bin"), boost::algorithm::to_upper_copy(Sha256Hex(kTrayBytes)));
    ASSERT_EQ(Run(R"({"info":[)" + AgentEntry() + "," + upperTray + "," +
                  Entry("readme.txt", Https("readme.txt"), "") + "]}"),
              UpdateEnd::Started);
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{updater(), "update", folder, "tolvagent.bin.417",
                                                             "tolvtray.bin.417"}));
    EXPECT_EQ(Fetched(), (std::set<std::string>{"tolvagent.bin.417", "tolvtray.bin.417", "readme.txt.417"}));
    EXPECT_EQ(ReadWholeFile(folder + "/tolvagent.bin.417"), kAgentBytes);
    EXPECT_EQ(ReadWholeFile(folder + "/tolvtray.bin.417"), kTrayBytes);
    for (const std::string& name : Fetched()) {
        struct stat status {};
        ASSERT_EQ(::stat((folder + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0111, 0u) << name << " may be executed";
    }
}

TEST_F(AgentUpdateTest, CommandsThatStartNoUpdater)
{
    const std::string agent = AgentEntry();
    const std::string tray = TrayEntry();
    const std::string wrongTray = Entry("tolvtray.bin", Https("tolvtray.bin"), Sha256Hex(kAgentBytes));
    const struct {
        std::string name, parameters;
        UpdateEnd end;
        std::set<std::string> left; // files in the folder afterwards
    } cases[] = {
        {"checksum does not match",
         R"({"info":[)" + agent + "," + wrongTray + "]}",
         UpdateEnd::NotStarted,
         {"tolvagent.bin.0", "tolvtray.bin.0"}},
        {"empty checksum",
         R"({"info":[)" + agent + "," + Entry("tolvtray.bin", Https("tolvtray.bin"), "") + "]}",
         UpdateEnd::NotStarted,
         {"tolvagent.bin.0", "tolvtray.bin.0"}},
        {"only the agent file", R"({"info":[)" + agent + "]}", UpdateEnd::NotStarted, {"tolvagent.bin.0"}},
        // The job over an empty list ends as an error.
        {"no info", R"({"action":"updateAgent"})", UpdateEnd::Error, {}},
        // A failed download takes the file completed before it along.
        {"404",
         R"({"info":[)" + agent + "," + Entry("tolvtray.bin", Https("missing.bin"), Sha256Hex(kTrayBytes)) +
             "]}",
         UpdateEnd::Error,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.parameters, 0), c.end);
        EXPECT_EQ(Fetched(), c.left);
        // Nothing was started, so nothing can still be on its way.
        EXPECT_FALSE(fs::exists(record()));
        TearDown();
        SetUp();
    }
}

TEST_F(AgentUpdateTest, PlainHttpIsRefusedBeforeAnyRequest)
{
    for (const std::string& url :
         {server.NarrowUrl("/tolvtray.bin"), std::string("ftp://127.0.0.1/tolvtray.bin"),
          std::string("HTTP://127.0.0.1:1/x")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Run(R"({"info":[)" + AgentEntry() + "," +
                      Entry("tolvtray.bin", url, Sha256Hex(kTrayBytes)) + "]}"),
                  UpdateEnd::Error);
    }
    EXPECT_TRUE(server.Records().empty());
    EXPECT_TRUE(Fetched().empty());
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(AgentUpdateTest, EntriesAreReadByName)
{
    // The later of two entries of one name wins; unusable entries are
    // skipped without a request.
    const std::string parameters =
        R"({"info":[)" + Entry("tolvagent.bin", Https("readme.txt"), "00") + "," + AgentEntry() + "," +
        TrayEntry() + R"(,"tolvagent.bin",7,null,{"url":")" + Https("readme.txt") +
        R"("},{"name":"x.bin"},)" + Entry("../escape.bin", Https("readme.txt"), "") + "," +
        Entry("a/b.bin", Https("readme.txt"), "") + "," + Entry("..", Https("readme.txt"), "") + "]}";
    ASSERT_EQ(Run(parameters, 5), UpdateEnd::Started);
    EXPECT_EQ(RecordedArguments(),
              (std::vector<std::string>{updater(), "update", folder, "tolvagent.bin.5", "tolvtray.bin.5"}));
    EXPECT_EQ(Fetched(), (std::set<std::string>{"tolvagent.bin.5", "tolvtray.bin.5"}));
    std::set<std::string> paths;
    for (const RecordedRequest& request : server.Records())
        paths.insert(request.path);
    EXPECT_EQ(paths, (std::set<std::string>{"/tolvagent.bin", "/tolvtray.bin"}));

    WDocument document;
    ASSERT_TRUE(ParseJson(document, Utf8ToWide(parameters)));
    const updatecommand::UpdateMap map = updatecommand::ReadUpdateMap(document, 0);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("tolvagent.bin").checksum, Sha256Hex(kAgentBytes));
    EXPECT_EQ(map.at("tolvagent.bin").downloadName, L"tolvagent.bin.0");
}

TEST_F(AgentUpdateTest, UpdaterThatOthersCouldHaveChangedIsNotStarted)
{
    const std::string elsewhere = folder + "/updater-real";
    const struct {
        std::string name;
        std::function<void()> arrange;
        bool needsRoot = false;
    } cases[] = {
        {"link",
         [&] {
             fs::remove(updater());
             InstallStub(elsewhere, 0755);
             fs::create_symlink(elsewhere, updater());
         }},
        {"group-writable", [&] { ::chmod(updater().c_str(), 0775); }},
        {"writable by others", [&] { ::chmod(updater().c_str(), 0757); }},
        {"missing", [&] { fs::remove(updater()); }},
        {"folder",
         [&] {
             fs::remove(updater());
             fs::create_directory(updater());
         }},
        {"not executable", [&] { ::chmod(updater().c_str(), 0644); }},
        {"owned by another user", [&] { ASSERT_EQ(::chown(updater().c_str(), 65534, 65534), 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !RunningAsRoot("the updater is given to another user"))
            continue;
        c.arrange();
        EXPECT_EQ(Run(R"({"info":[)" + AgentEntry() + "," + TrayEntry() + "]}"), UpdateEnd::NotStarted);
        EXPECT_FALSE(fs::exists(record()));
        TearDown();
        SetUp();
    }
}

TEST_F(AgentUpdateTest, OneUpdateAtATime)
{
    // The first update waits for a server that holds its reply back.
    auto holding = std::make_unique<TransferTestServer>();
    ASSERT_TRUE(holding->started());
    WriteWholeFile(holding->root().file("tolvagent.bin"), kAgentBytes);
    UpdateEnd firstEnd = UpdateEnd::Started;
    std::thread first([&] {
        firstEnd = Run(R"({"info":[)" +
                       Entry("tolvagent.bin", holding->NarrowUrl("/tolvagent.bin?stall=600000", true),
                             Sha256Hex(kAgentBytes)) +
                       "," + TrayEntry() + "]}");
    });
    const bool holdingRequest = WaitUntil([&] { return !holding->Records().empty(); });
    EXPECT_TRUE(holdingRequest);
    if (holdingRequest) {
        EXPECT_EQ(Run(R"({"info":[)" + AgentEntry() + "," + TrayEntry() + "]}", 9), UpdateEnd::Error);
        EXPECT_TRUE(server.Records().empty());
    }
    // The held request fails when its server goes; the first update ends.
    holding.reset();
    first.join();
    EXPECT_EQ(firstEnd, UpdateEnd::Error);
    EXPECT_TRUE(Fetched().empty());
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(AgentUpdateTest, FormsAnswer)
{
    WDocument document;
    ASSERT_TRUE(ParseJson(document, Utf8ToWide(R"({"info":[)" + AgentEntry() + "," + TrayEntry() + "]}")));
    EXPECT_EQ(updatecommand::SocketUpdateAgent(document), R"({"value":true})");
    ASSERT_EQ(RecordedArguments().size(), 5u);
    TearDown();
    SetUp();

    ASSERT_TRUE(ParseJson(document, Utf8ToWide(R"({"info":[)" + AgentEntry() + "]}")));
    EXPECT_EQ(updatecommand::SocketUpdateAgent(document), R"({"value":false,"errorMessage":"update error"})");

    const struct {
        std::string parameters, body;
    } cases[] = {
        {"{", "false"},
        {"", "false"},
        {R"({"action":"download","info":[)" + AgentEntry() + "," + TrayEntry() + "]}", "true"},
        {R"([1])", "true"},
        {R"({"action":"updateAgent"})", "false"},
        {R"({"action":"updateAgent","info":[)" + AgentEntry() + "," + TrayEntry() + "]}", "true"},
    };
    std::size_t requestsBefore = server.Records().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        EXPECT_EQ(updatecommand::HttpUpdateAgent(Utf8ToWide(c.parameters)), c.body);
        if (c.body == "true" && c.parameters.find("updateAgent") == std::string::npos) {
            EXPECT_EQ(server.Records().size(), requestsBefore) << "downloaded for another action";
        }
    }
    EXPECT_EQ(RecordedArguments().size(), 5u);
}

// The update's files in the agent's folder: the final names, each held by
// an empty file while it comes, and their partial files.
std::set<std::string> UpdateFilesIn(const std::string& folder)
{
    std::set<std::string> names;
    const std::regex updateFile(R"(tolv(agent|tray)\.bin\.\d+(\.tlv\d+)?)");
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (std::regex_match(name, updateFile))
            names.insert(std::regex_replace(name, std::regex(R"(\.bin\.\d+)"), ".bin.N"));
    }
    return names;
}

// An update download that the agent's death cut off leaves neither the
// empty file holding a final name nor a partial file once the agent has
// started again: the update records the names it holds like every other
// download of the agent.
TEST(AgentUpdateProcessTest, TheNextStartClearsWhatADiedUpdateDownloadLeft)
{
    ScopedEnv trusted{"SSL_CERT_FILE", TestCa().caFile};
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    WriteWholeFile(server.root().file("tolvagent.bin"), kAgentBytes);
    WriteWholeFile(server.root().file("tolvtray.bin"), kTrayBytes);
    // Commands are taken over "/command".
    AgentProgram agent{AgentProgram::Settings{"4", "", R"("use_commandUrl": true)"}};
    ASSERT_EQ(agent.Start(), "");
    // The files' bytes wait until the test lets them go.
    const auto entry = [&](const std::string& name, const std::string& bytes) {
        return Entry(name, server.NarrowUrl("/" + name + "?slice.hold=update", true), Sha256Hex(bytes));
    };
    const std::string param = R"({"action":"updateAgent","info":[)" + entry("tolvagent.bin", kAgentBytes) +
                              "," + entry("tolvtray.bin", kTrayBytes) + "]}";
    std::thread command([&] {
        RawPost(agent.httpPort(), "/command", {{"_action", "updateAgent"}, {"_param", param}});
    });
    ASSERT_TRUE(server.WaitForHold("update"));
    const std::string folder = agent.folder().path();
    EXPECT_TRUE(WaitUntil([&] { return UpdateFilesIn(folder).count("tolvagent.bin.N.tlv0") != 0; }))
        << ::testing::PrintToString(UpdateFilesIn(folder));
    agent.Kill();
    command.join();
    const std::set<std::string> left = UpdateFilesIn(folder);
    ASSERT_TRUE(left.count("tolvagent.bin.N") && left.count("tolvagent.bin.N.tlv0"))
        << "the died update left other names: " << ::testing::PrintToString(left);

    ASSERT_EQ(agent.Start(), "");
    EXPECT_EQ(UpdateFilesIn(folder), std::set<std::string>{});
    server.Release("update");
}

} // namespace
} // namespace tolv::test
