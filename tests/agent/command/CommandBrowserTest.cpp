// A real Chromium page against "/command": a page of this machine drives a
// command, a page of a foreign name that resolves to 127.0.0.1 is refused
// and runs nothing.
#include "tests/agent/command/CommandTestSupport.h"

#include "agent/localserver/MongooseServer.h"
#include "tests/agent/support/LocalServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TestCertificates.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace tolv::test;

namespace {

const char* const kChromium = "/usr/bin/chromium";

const char* const kPageScript = R"JS(
async function run() {
  const results = {};
  const form = new FormData();
  form.append('_action', 'uploadPause');
  form.append('_param', '{"action":"uploadPause","transferID":"up-1"}');
  try {
    const reply = await fetch('http://127.0.0.1:HTTP_PORT/command', {method: 'POST', body: form});
    results.pause = reply.status + ' ' + await reply.text();
  } catch (error) {
    results.pause = 'refused';
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
}
run();
)JS";

class CommandBrowserTest : public LocalServerTest {
protected:
    std::string ExtraAgentConf() const override { return R"(, "use_commandUrl": true)"; }

    void SetUp() override
    {
        if (!boost::filesystem::exists(kChromium))
            TOLV_MISSING_TOOL("no Chromium");
        LocalServerTest::SetUp();
        CTolvagentConfig::Instance()->SetUniqueId("U-1");
        InstallTransferSteering(steering);
        std::string script = kPageScript;
        script.replace(script.find("HTTP_PORT"), 9, std::to_string(httpPort));
        pages = std::make_unique<LocalTestServer>([this, script](const LocalTestServer::Request& request) {
            LocalTestServer::Reply reply;
            if (request.path == "/page.html") {
                reply.body = "<!DOCTYPE html><html><body><script>" + script + "</script></body></html>";
            } else if (request.path == "/result") {
                std::lock_guard<std::mutex> lock(resultMutex);
                result = request.body;
            } else {
                reply.status = 404;
            }
            return reply;
        });
    }
    void TearDown() override
    {
        if (browser > 0) {
            ::kill(browser, SIGTERM);
            if (!WaitUntil([&] { return ::waitpid(browser, nullptr, WNOHANG) == browser; },
                           std::chrono::seconds(10))) {
                ::kill(browser, SIGKILL);
                ::waitpid(browser, nullptr, 0);
            }
        }
        InstallTransferSteering(nullptr);
        LocalServerTest::TearDown();
    }

    std::string VisitPage(const std::string& hostName)
    {
        const std::vector<std::string> arguments = {
            "--headless",
            "--no-sandbox",
            "--user-data-dir=" + profile.path(),
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--disable-extensions",
            "--no-first-run",
            "--no-default-browser-check",
            "--metrics-recording-only",
            "--no-proxy-server",
            "--host-resolver-rules=MAP foreign.test 127.0.0.1, EXCLUDE 127.0.0.1, MAP * ~NOTFOUND",
            "http://" + hostName + ":" + std::to_string(pages->port()) + "/page.html"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        browser = SpawnProgram(kChromium, arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_GT(browser, 0);
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(resultMutex);
                return !result.empty();
            },
            std::chrono::seconds(60)));
        std::lock_guard<std::mutex> lock(resultMutex);
        return result;
    }

    std::shared_ptr<CommandSteering> steering = std::make_shared<CommandSteering>();
    TempDir profile;
    std::unique_ptr<LocalTestServer> pages;
    pid_t browser = -1;
    std::mutex resultMutex;
    std::string result;
};

TEST_F(CommandBrowserTest, APageOfThisMachineDrivesACommand)
{
    EXPECT_EQ(VisitPage("127.0.0.1"), R"({"pause":"200 true"})");
    EXPECT_EQ(steering->Take(), std::vector<std::string>{"pause-up up-1"});
}

TEST_F(CommandBrowserTest, APageOfAForeignNameRunsNothing)
{
    EXPECT_EQ(VisitPage("foreign.test"), R"({"pause":"refused"})");
    EXPECT_TRUE(steering->Take().empty());
    EXPECT_NE(
        ErrorLog().find("local request POST /command refused: page origin not allowed: http://foreign.test"),
        std::string::npos)
        << ErrorLog();
}

} // namespace
