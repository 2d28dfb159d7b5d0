// A real Chromium page uploads through the agent's page WebSocket: "upload",
// then "addUploadFiles" up to its last batch, then "uploadState" polled to
// the end, reaching a real dispatcher with the page jobs, which uploads to
// the test transfer server.
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/pagejob/PageJobFactory.h"
#include "agent/webpage/PageTransferActions.h"
#include "engine/database/TransferInfoDBManager.h"
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/agent/support/PageServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TransferTestServer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <mutex>

using namespace tolv::test;

namespace {

const char* const kChromiumBinary = "/usr/bin/chromium";

// The page: starts the upload with its first file, adds the second as the
// last batch once the job takes batches, polls the state until it is final
// and posts the replies it got.
const char* const kUploadPageScript = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function open(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.onopen = () => resolve(socket);
    socket.onerror = () => reject(new Error('refused'));
  });
}
async function run() {
  const results = {};
  try {
    const socket = await open('ws://127.0.0.1:WS_PORT/');
    const queue = [];
    let waiting = null;
    socket.onmessage = (event) => {
      if (waiting) { const w = waiting; waiting = null; w(event.data); } else { queue.push(event.data); }
    };
    const read = () => queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => { waiting = resolve; });
    const ask = async (message) => { socket.send(JSON.stringify(message)); return await read(); };
    const id = 'browser-up';
    results.start = await ask({uuid: 'u', action: 'upload', mode: 'NVU', transferID: id, sessionCount: 2,
                               sliceSize: 65536, lastFiles: false, transferServer: 'SERVER_URL',
                               files: [{filePath: 'FIRST_FILE'}]});
    const bound = Date.now() + 60000;
    for (;;) {
      results.added = await ask({uuid: 'f', action: 'addUploadFiles', transferID: id, lastFiles: true,
                                 files: [{filePath: 'SECOND_FILE'}]});
      if (results.added.includes('"success":true') || Date.now() > bound)
        break;
      await sleep(20);
    }
    for (;;) {
      const reply = await ask({uuid: 's', action: 'uploadState', transferID: id});
      if (!reply.includes('"success":true'))
        break;
      results.final = reply;
      if (/transferState\\+":\\+"(Complete|Cancel|Error)/.test(reply) || Date.now() > bound + 60000)
        break;
      await sleep(20);
    }
    socket.close();
  } catch (error) {
    results.error = String(error);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
}
run();
)JS";

std::string ReplaceText(std::string text, const std::string& from, const std::string& to)
{
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PageUploadBrowserTest : public PageServerTest {
protected:
    void SetUp() override
    {
        if (!boost::filesystem::exists(kChromiumBinary))
            TOLV_MISSING_TOOL("no Chromium");
        PageServerTest::SetUp();
        if (HasFatalFailure())
            return;
        std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
        database->SetSqlitePath(databaseFolder.path());
        ASSERT_TRUE(database->CreateTable());
        pageJobs = std::make_shared<CActivateTransferManagerThread>(
            IdleDispatcherEnvironment(std::make_shared<CPageJobFactory>(
                CPageJobFactory::NoCommandJobs{}, std::make_shared<IdleMonitoringOutbox>())));
        InstallPageTransferDispatcher(pageJobs);
    }
    void TearDown() override
    {
        StopBrowser();
        PageServerTest::TearDown();
        pageJobs.reset();
        CTransferInfoDBManager::FreeInstance();
    }

    std::string Source(const std::string& name, std::size_t size, char seed)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(seed + (i * 11) % 239);
        const std::string path = sources.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    void ServePage(const std::string& script)
    {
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

    void StartBrowser(const std::string& url)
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
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            url};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        browser = SpawnProgram(kChromiumBinary, arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(browser, 0);
    }

    void StopBrowser()
    {
        if (browser <= 0)
            return;
        ::kill(browser, SIGTERM);
        if (!WaitUntil([&] { return ::waitpid(browser, nullptr, WNOHANG) == browser; },
                       std::chrono::seconds(10))) {
            ::kill(browser, SIGKILL);
            ::waitpid(browser, nullptr, 0);
        }
        browser = -1;
    }

    std::string Result()
    {
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(resultMutex);
                return !result.empty();
            },
            std::chrono::seconds(180)));
        std::lock_guard<std::mutex> lock(resultMutex);
        return result;
    }

    TempDir databaseFolder;
    TempDir sources;
    TempDir profile;
    TransferTestServer server;
    std::shared_ptr<CActivateTransferManagerThread> pageJobs;
    std::unique_ptr<LocalTestServer> pages;
    pid_t browser = -1;
    std::mutex resultMutex;
    std::string result;
};

TEST_F(PageUploadBrowserTest, APageUploadsItsFilesInBatchesAndReadsTheEnd)
{
    const std::string first = Source("first.bin", 200000, 'f');
    const std::string second = Source("second.bin", 70000, 's');
    ServePage(
        ReplaceText(ReplaceText(ReplaceText(ReplaceText(kUploadPageScript, "WS_PORT", std::to_string(wsPort)),
                                            "SERVER_URL", server.NarrowUrl("/up/files")),
                                "FIRST_FILE", first),
                    "SECOND_FILE", second));
    StartBrowser("http://127.0.0.1:" + std::to_string(pages->port()) + "/page.html");
    const std::string seen = Result();
    EXPECT_NE(seen.find(R"("start":"{\"uuid\":\"u\",\"action\":\"upload\",\"result\":{\"success\":true}}")"),
              std::string::npos)
        << seen;
    EXPECT_NE(
        seen.find(
            R"("added":"{\"uuid\":\"f\",\"action\":\"addUploadFiles\",\"result\":{\"success\":true}}")"),
        std::string::npos)
        << seen;
    ASSERT_NE(seen.find(R"(transferState\\\":\\\"Complete\\\")"), std::string::npos) << seen;

    std::map<std::string, std::string> names;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "browser-up" && event.verb == "getFileInfo")
            names[event.fileId] = event.Value("name");
    std::map<std::string, std::string> arrived;
    for (const auto& file : names)
        arrived[file.second] = ReadWhole(server.UploadOutput("browser-up", file.first));
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived["first.bin"], ReadWhole(first));
    EXPECT_EQ(arrived["second.bin"], ReadWhole(second));
    EXPECT_TRUE(server.UploadViolations().empty());
    // The page read the end: the job leaves.
    EXPECT_TRUE(WaitUntil([&] { return !pageJobs->HasWebpageUploadTransferID("browser-up"); }));
}

} // namespace
