// "server.conf" as the agent's and the base readers read it, and the
// listening list the agent's server asks the kit for.
#include "agent/httpkit/MongooseSetting.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <set>

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

std::vector<std::pair<std::string, std::string>> Options(CMongooseSetting& settings)
{
    const char* slots[CMongooseSettingBase::OPTION_SLOTS] = {};
    settings.GetMongooseSetting(slots);
    std::vector<std::pair<std::string, std::string>> options;
    for (int i = 0; slots[i] != nullptr; i += 2)
        options.emplace_back(slots[i], slots[i + 1]);
    return options;
}

TEST(MongooseSettingTest, FileValues)
{
    struct Case {
        const char* file; // null: no file at all
        const char* threads;
        const char* port;
        const char* sslPort;
        int trayPort;
        int websocketPort;
        const char* certificate;
        std::vector<std::string> origins;
    } cases[] = {
        {nullptr, "50", "5033", "5543", 0, 31124, "tolvagent.pem", {}},
        {"not json", "50", "5033", "5543", 0, 31124, "tolvagent.pem", {}},
        {"[1, 2]", "50", "5033", "5543", 0, 31124, "tolvagent.pem", {}},
        {R"({"listening_ports": 6000, "ssl_port": "", "num_threads": "8"})",
         "8",
         "6000",
         "5543",
         0,
         31124,
         "tolvagent.pem",
         {}},
        {R"({"tolvtray_port": "7001", "websocket_server_port": 40000})",
         "50",
         "5033",
         "5543",
         7001,
         40000,
         "tolvagent.pem",
         {}},
        {R"({"tolvtray_port": "x", "ssl_certificate": "/etc/c.pem", "num_threads": true})",
         "true",
         "5033",
         "5543",
         0,
         31124,
         "/etc/c.pem",
         {}},
        {R"({"ssl_certificate": "sub/c.pem", "listening_ports": null, "allowed_origins": ["https://a.example", "", 3, "*"]})",
         "50",
         "5033",
         "5543",
         0,
         31124,
         "sub/c.pem",
         {"https://a.example", "3", "*"}},
    };
    for (const Case& c : cases) {
        TempDir folder;
        if (c.file != nullptr)
            WriteWholeFile(folder.file("server.conf"), c.file);
        CMongooseSetting agent;
        agent.ReadConfigFile(folder.file("server.conf"));
        CMongooseSettingBase base;
        base.ReadConfigFile(folder.file("server.conf"));
        const std::string label = c.file == nullptr ? "(none)" : c.file;
        EXPECT_EQ(agent.GetThreadCount(), c.threads) << label;
        EXPECT_EQ(agent.GetPort(), c.port) << label;
        EXPECT_EQ(agent.GetSslPort(), c.sslPort) << label;
        EXPECT_EQ(agent.GetTolvtrayPort(), c.trayPort) << label;
        EXPECT_EQ(base.GetWebsocketServerPort(), c.websocketPort) << label;
        const std::string certificate = c.certificate[0] == '/' ? c.certificate : folder.file(c.certificate);
        EXPECT_EQ(agent.GetCertificatePath(), certificate) << label;
        EXPECT_EQ(agent.GetAllowedOrigins(), c.origins) << label;
    }
    CMongooseSettingBase base;
    EXPECT_EQ(base.GetPort(), "38080");
    EXPECT_EQ(base.GetSslPort(), "");
}

TEST(MongooseSettingTest, ListeningLists)
{
    struct Case {
        const char* file;
        std::set<std::string> busy;
        const char* list;
    } cases[] = {
        {"{}", {}, "5033, 5055, 5056, 5057, 36033, 5543s, 5624s, 5625s, 5626s, 36543s"},
        {"{}", {"5056"}, "5033, 5055, 5057, 36033, 5543s, 5624s, 5625s, 5626s, 36543s"},
        {"{}",
         {"5033", "5543", "5055", "5056", "5057", "36033", "5624", "5625", "5626", "36543"},
         "5033, 5543s"},
        {R"({"listening_ports": 6000})",
         {},
         "6000, 5033, 5055, 5056, 5057, 36033, 5543s, 5624s, 5625s, 5626s, 36543s"},
        {R"({"listening_ports": "6000", "ssl_port": "6443"})",
         {"5624", "36033"},
         "6000, 5033, 5055, 5056, 5057, 6443s, 5543s, 5625s, 5626s, 36543s"},
    };
    for (const Case& c : cases) {
        TempDir folder;
        WriteWholeFile(folder.file("server.conf"), c.file);
        CMongooseSetting settings;
        settings.ReadConfigFile(folder.file("server.conf"));
        std::set<std::string> busy = c.busy;
        settings.SetPortCheck([busy](const std::string& port) { return busy.count(port) == 0; });
        const auto options = Options(settings);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"num_threads", "50"},
            {"listening_ports", c.list},
            {"enable_keep_alive", "yes"},
            {"ssl_certificate", folder.file("tolvagent.pem")}};
        EXPECT_EQ(options, expected) << c.file;
    }

    CMongooseSettingBase base;
    base.SetThreadCount("");
    base.SetMongoosePort("38081");
    const char* slots[CMongooseSettingBase::OPTION_SLOTS] = {};
    base.GetMongooseSetting(slots);
    EXPECT_STREQ(slots[0], "listening_ports");
    EXPECT_STREQ(slots[1], "38081");
    EXPECT_STREQ(slots[2], "enable_keep_alive");
    EXPECT_EQ(slots[4], nullptr);
}

} // namespace
