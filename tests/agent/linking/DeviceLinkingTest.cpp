#include "agent/linking/DeviceLinking.h"
#include "engine/http/LocalAgentRequest.h"

#include "common/crypto/Encryption.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <rapidjson/document.h>

using tolv::test::AgentBinaryPath;
using tolv::test::LocalTestServer;
using tolv::test::MakeSelfSignedPem;
using tolv::test::MultipartField;
using tolv::test::ProgramResult;
using tolv::test::RunProgram;
using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(ConsolePromptTest, KeepsEveryByteUpToTheLineEnd)
{
    struct Case {
        std::string typed;
        bool hidden;
        bool completed;
        std::string line;
        std::string shown;
    } cases[] = {
        {"user@example.com\nrest", false, true, "user@example.com", ""},
        {"my pass\tword\r\n", true, true, "my pass\tword", "************"},
        {"p\xc3\xa4ss\n", true, true, "p\xc3\xa4ss", "*****"},
        {"no line end", false, true, "no line end", ""},
        {"", true, true, "", ""},
        {"ab\x03"
         "cd\n",
         false, false, "ab", ""},
        {"ab\x1a"
         "cd\n",
         true, false, "ab", "**"},
    };
    for (const Case& c : cases) {
        std::string input = c.typed;
        std::unique_ptr<std::FILE, FileCloser> in(input.empty() ? std::fopen("/dev/null", "r")
                                                                : fmemopen(&input[0], input.size(), "r"));
        char* shown = nullptr;
        size_t shownSize = 0;
        std::FILE* out = open_memstream(&shown, &shownSize);
        std::string line;
        bool completed = ReadConsoleLine(in.get(), out, c.hidden, line);
        std::fclose(out);
        EXPECT_EQ(completed, c.completed) << c.typed;
        EXPECT_EQ(line, c.line) << c.typed;
        EXPECT_EQ(std::string(shown, shownSize), c.shown) << c.typed;
        std::free(shown);
    }
}

TEST(AccountDocumentTest, OneCompactLineWithIdFirst)
{
    EXPECT_EQ(BuildAccountDocument("a@b.c", "0CC175B9C0F1B6A831C399E269772661"),
              R"({"id":"a@b.c","password":"0CC175B9C0F1B6A831C399E269772661"})");
    EXPECT_EQ(BuildAccountDocument("q\"uote", "H"), R"({"id":"q\"uote","password":"H"})");
}

TEST(AgentServerSettingsTest, PortsAndCertificateFromServerConf)
{
    TempDir agent;
    CMongooseSetting defaults = ReadAgentServerSettings(agent.path());
    EXPECT_EQ(defaults.GetPort(), "5033");
    EXPECT_EQ(defaults.GetSslPort(), "5543");
    EXPECT_EQ(defaults.GetCertificatePath(), agent.file("tolvagent.pem"));
    EXPECT_EQ(LocalAgentUrl(defaults, "code"), L"https://127.0.0.1:5543/code");

    WriteWholeFile(agent.file("server.conf"),
                   R"({"listening_ports": 6000, "ssl_port": "", "ssl_certificate": "c.pem"})");
    CMongooseSetting read = ReadAgentServerSettings(agent.path());
    EXPECT_EQ(read.GetPort(), "6000");
    EXPECT_EQ(read.GetSslPort(), "5543") << "an empty text keeps the default";
    EXPECT_EQ(read.GetCertificatePath(), agent.file("c.pem"));
}

TEST(LocalAgentRequestTest, GetAndMultipartPostOverHttp)
{
    LocalTestServer server([](const LocalTestServer::Request& request) {
        if (request.path == "/missing")
            return LocalTestServer::Reply{404, "nope"};
        if (request.method == "POST")
            return LocalTestServer::Reply{200, "got " + MultipartField(request.body, "_param")};
        return LocalTestServer::Reply{200, "caf\xc3\xa9"};
    });
    std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.port());

    LocalAgentReply get = SendLocalAgentRequest(base + L"/code", "");
    EXPECT_TRUE(get.answered);
    EXPECT_EQ(get.body, L"caf\u00e9");
    EXPECT_EQ(server.requests().back().method, "GET");

    LocalAgentReply post = SendLocalAgentRequest(base + L"/register", "", {{"_param", "a+b/c=="}});
    EXPECT_TRUE(post.answered);
    EXPECT_EQ(post.body, L"got a+b/c==");

    EXPECT_FALSE(SendLocalAgentRequest(base + L"/missing", "").answered);
}

class PinnedTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<TempDir>();
        ASSERT_TRUE(MakeSelfSignedPem(certificates->file("agent.pem")));
        ASSERT_TRUE(MakeSelfSignedPem(certificates->file("other.pem")));
    }
    static void TearDownTestSuite() { certificates.reset(); }

    static std::unique_ptr<TempDir> certificates;
};
std::unique_ptr<TempDir> PinnedTlsTest::certificates;

TEST_F(PinnedTlsTest, OnlyTheAgentsOwnCertificateIsTrusted)
{
    LocalTestServer server(
        [](const LocalTestServer::Request&) {
            return LocalTestServer::Reply{200, "CODE42"};
        },
        certificates->file("agent.pem"));
    std::wstring url = L"https://127.0.0.1:" + std::to_wstring(server.port()) + L"/code";

    LocalAgentReply pinned = SendLocalAgentRequest(url, certificates->file("agent.pem"));
    EXPECT_TRUE(pinned.answered);
    EXPECT_EQ(pinned.body, L"CODE42");

    EXPECT_FALSE(SendLocalAgentRequest(url, certificates->file("other.pem")).answered);
    EXPECT_FALSE(SendLocalAgentRequest(url, certificates->file("missing.pem")).answered);
    EXPECT_EQ(server.requests().size(), 1u);
}

// The linking commands of the built program against a stand-in for the
// running agent's HTTPS server.
class LinkingCommandTest : public PinnedTlsTest {
protected:
    TempDir folder;
    ScopedEnv configDir{"TOLVANE_CONFIG_DIR", folder.path()};
    std::string program = AgentBinaryPath();

    void SetUp() override
    {
        if (program.empty())
            GTEST_SKIP() << "the agent program cannot be located";
        ASSERT_TRUE(boost::filesystem::exists(program)) << program;
        WriteWholeFile(folder.file("tolvagent.conf"), R"({"tolvagent_path": ")" + folder.path() + R"("})");
        boost::filesystem::copy_file(certificates->file("agent.pem"), folder.file("tolvagent.pem"));
    }

    void PointAt(const LocalTestServer& server)
    {
        WriteWholeFile(folder.file("server.conf"),
                       R"({"listening_ports": "1", "ssl_port": ")" + std::to_string(server.port()) + R"("})");
    }
};

TEST_F(LinkingCommandTest, CodePrintsTheDeviceCode)
{
    std::string code = "A1B2C3";
    LocalTestServer server(
        [&](const LocalTestServer::Request& request) {
            return LocalTestServer::Reply{request.path == "/code" ? 200 : 404, code};
        },
        certificates->file("agent.pem"));
    PointAt(server);

    ProgramResult shown = RunProgram(program, {"code"});
    EXPECT_EQ(shown.output, "A1B2C3\n");
    EXPECT_EQ(shown.exitCode, 0);

    code.clear();
    ProgramResult none = RunProgram(program, {"code"});
    EXPECT_EQ(none.output, "Check tolvagent\n");
    EXPECT_NE(none.exitCode, 0);
}

TEST_F(LinkingCommandTest, CodeWithoutAgentOrConfiguration)
{
    LocalTestServer other(
        [](const LocalTestServer::Request&) {
            return LocalTestServer::Reply{200, "X"};
        },
        certificates->file("other.pem"));
    PointAt(other);
    ProgramResult impostor = RunProgram(program, {"code"});
    EXPECT_EQ(impostor.output, "Check tolvagent\n") << "a server with another certificate was trusted";

    boost::filesystem::remove(folder.file("tolvagent.conf"));
    ProgramResult unparsed = RunProgram(program, {"code"});
    EXPECT_EQ(unparsed.output, "tolvagent.conf parse error\n");
    EXPECT_NE(unparsed.exitCode, 0);
}

TEST_F(LinkingCommandTest, AddSendsTheEncryptedAccountToTheAgent)
{
    CEncryption encryption;
    CryptoPP::InvertibleRSAFunction privateKey;
    CryptoPP::RSAFunction publicKey;
    ASSERT_TRUE(encryption.CreateRSAKey(privateKey, publicKey));
    std::string publicKeyText = encryption.RSAPublicKeyToString(publicKey);
    std::mutex mutex;
    std::string received;

    LocalTestServer server(
        [&](const LocalTestServer::Request& request) {
            if (request.path != "/register")
                return LocalTestServer::Reply{404, ""};
            if (request.method == "GET")
                return LocalTestServer::Reply{200, publicKeyText};
            bool failed = false;
            std::string plain = encryption.RSAStringDecrypt(
                encryption.StringDecryptBase64(MultipartField(request.body, "_param")), privateKey, false,
                failed);
            std::lock_guard<std::mutex> lock(mutex);
            received = failed ? std::string() : plain;
            return LocalTestServer::Reply{200, "true"};
        },
        certificates->file("agent.pem"));
    PointAt(server);

    ProgramResult added = RunProgram(program, {"add"}, "user@example.com\nmy pass word\n");
    EXPECT_EQ(added.output, "Pellwick account\nYour email : Password : ************\nAdding device\ntrue\n");
    EXPECT_EQ(added.exitCode, 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received,
              R"({"id":"user@example.com","password":")" + encryption.MD5String("my pass word") + R"("})");
}

TEST_F(LinkingCommandTest, AddFailures)
{
    std::string keyText; // the agent's cloud client has not sent its first command yet
    LocalTestServer server(
        [&](const LocalTestServer::Request&) {
            return LocalTestServer::Reply{200, keyText};
        },
        certificates->file("agent.pem"));
    PointAt(server);

    struct Case {
        const char* input;
        const char* lastLine;
        int exitCode;
    } cases[] = {
        {"user@example.com\nsecret\n", "Error encrypt key\n", 1},
        {"\nsecret\n", "empty id\n", 1},
        {"user@example.com\n", "empty password\n", 1},
        {"", "empty id\n", 1},
        {"user\x03", "", 255},
    };
    for (const Case& c : cases) {
        ProgramResult result = RunProgram(program, {"add"}, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.input;
        std::string out = result.output;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::strlen(c.lastLine))), c.lastLine) << out;
    }
}

} // namespace
