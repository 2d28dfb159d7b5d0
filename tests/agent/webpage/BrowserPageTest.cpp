// A real Chromium page against the page servers of this process (fake tray
// and dispatcher behind them): a page of this machine uses ws, wss and
// "/webpage"; a page of a foreign name that resolves to 127.0.0.1 is refused
// everywhere and runs nothing. The page posts what it saw back to the test.
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/PageServerFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingTool.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace tolv::test;

namespace {

// Loads a generated page in a headless Chromium and judges the page servers by what that page
// managed to do. ServePage puts ports and a switch into the script and serves it, StartBrowser
// opens it, and the script runs its steps one after another until its POST to "/result" fills the
// string Result() waits for. ServePage has to come first, because the browser's URL needs the port
// of the server it creates. What the page cannot see, such as queued transfers and log lines, is
// checked on the fakes and the log afterwards.
const char* const kChromiumPath = "/usr/bin/chromium";

// The page's script: each step's outcome under its name, posted as JSON.
const char* const kBrowserPageScript = R"JS(
const results = {};
function open(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    socket.onopen = () => resolve(socket);
    socket.onerror = () => reject(new Error('refused'));
  });
}
function reader(socket) {
  const queue = [];
  let waiting = null;
  socket.onmessage = (event) => {
    if (waiting) { const w = waiting; waiting = null; w(event.data); } else { queue.push(event.data); }
  };
  return () => queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => { waiting = resolve; });
}
async function step(name, action) {
  try { results[name] = await action(); } catch (error) { results[name] = 'refused'; }
}
async function run() {
  for (const scheme of ['ws', 'wss']) {
    await step(scheme, async () => {
      const socket = await open(scheme + '://127.0.0.1:WS_PORT/');
      const read = reader(socket);
      socket.send('{"uuid":"v","action":"version"}');
      const reply = await read();
      socket.close();
      return reply;
    });
  }
  if (FULL) {
    await step('parked', async () => {
      const socket = await open('ws://127.0.0.1:WS_PORT/');
      const read = reader(socket);
      socket.send('{"uuid":"d","action":"openFileDialog"}');
      socket.send('{"uuid":"v2","action":"version"}');
      const first = await read();
      await fetch('/answer-now', {method: 'POST'});
      const second = await read();
      socket.send('{"uuid":"u","action":"upload","transferID":"t-page","mode":"NVU"}');
      const third = await read();
      return [first, second, third];
    });
  }
  const agent = 'http://127.0.0.1:HTTP_PORT/webpage';
  await step('multipart', async () => {
    const form = new FormData();
    form.append('_action', 'upload');
    form.append('_param', '{"action":"upload","transferID":"t-form","mode":"NVU"}');
    return await (await fetch(agent, {method: 'POST', body: form})).text();
  });
  await step('urlencoded', async () => {
    const body = new URLSearchParams({_action: 'existPath', _param: '{"action":"existPath","path":"/"}'});
    return await (await fetch(agent, {method: 'POST', body})).text();
  });
  await step('get', async () => {
    const query = '?_action=upload&_param=' + encodeURIComponent('{"action":"upload","transferID":"t-get","mode":"NVU"}');
    if (!FULL) {
      await fetch(agent + query, {mode: 'no-cors'});
      return 'sent';
    }
    return await (await fetch(agent + query)).text();
  });
  if (FULL) {
    const post = async (path, fields) => {
      const form = new FormData();
      for (const name in fields) form.append(name, fields[name]);
      return await fetch('http://127.0.0.1:HTTP_PORT' + path, {method: 'POST', body: form});
    };
    await step('speedcheck', async () => (await post('/speedcheck', {_action: 'uploadSpeedCheck',
      _param: '{"action":"uploadSpeedCheck","url":"http://127.0.0.1:1/up","speedCheckTime":300}'})).text());
    // The tray's and the engines' routes answer no page.
    await step('tray', async () => (await post('/trayTransferResult',
      {_action: 'getDownloadTransferIds', _transferId: 'x'})).status);
    await step('via', async () => (await post('/viatransfer', {_action: 'speedCheck'})).status);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
}
run();
)JS";

// Works on its own copy of the text and replaces each occurrence of a non-empty "from". An empty
// "from" would be found at each position, so the loop would never end.
std::string ReplaceInPage(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains "from" is not
    // replaced again. With "x:WS_PORT/" and "4711" the hit is at 2, the text becomes "x:4711/" and
    // the next search starts at 6.
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Adds a browser process and the server of its page to the agent's page servers. TearDown also
// runs after a SetUp that ended early, so stopping has to work when no browser was started.
class BrowserPageTest : public PageServerTest {
protected:
    void SetUp() override
    {
        // Checked before the base fixture starts its servers, which are of no use without the
        // browser.
        if (!boost::filesystem::exists(kChromiumPath))
            TOLV_MISSING_TOOL("no Chromium");
        PageServerTest::SetUp();
    }
    void TearDown() override
    {
        // The browser goes first: its page may still post to "/answer-now", whose handler uses the
        // tray of the base fixture.
        StopBrowser();
        PageServerTest::TearDown();
    }

    // Serves the page at "/page.html" and takes its results; full: the page
    // of this machine, which does every step.
    void ServePage(bool full)
    {
        // The placeholders are plain text, so "if (FULL)" becomes "if (true)" or "if (false)" and
        // "!FULL" becomes "!true" or "!false". A new word in the script that contains one of the
        // three placeholders would be changed as well.
        const std::string script =
            ReplaceInPage(ReplaceInPage(ReplaceInPage(kBrowserPageScript, "WS_PORT", std::to_string(wsPort)),
                                        "HTTP_PORT", std::to_string(httpPort)),
                          "FULL", full ? "true" : "false");
        // The script is captured by value because the handler outlives this call; tray and result
        // are reached through "this" on each request.
        pages = std::make_unique<LocalTestServer>([this, script](const LocalTestServer::Request& request) {
            LocalTestServer::Reply reply;
            if (request.path == "/page.html") {
                reply.body = "<!DOCTYPE html><html><body><script>" + script + "</script></body></html>";
            } else if (request.path == "/answer-now") {
                // Releases the file dialog with uuid "d". The page asks for this only after it has
                // read its first reply, so the dialog is still unanswered while "version"
                // overtakes it.
                tray->AnswerLater("d", "true");
            } else if (request.path == "/result") {
                // Result() polls the same string from the test body, so the write needs the lock.
                std::lock_guard<std::mutex> lock(resultMutex);
                result = request.body;
            } else {
                reply.status = 404;
            }
            return reply;
        });
    }

    // The SHA-256 of the page server certificate's public key, Base64.
    static std::string CertificateKeyHash()
    {
        // Extracts the public key, turns it into DER, hashes it and encodes the raw digest. "-A"
        // keeps the Base64 on one line without a newline, as it becomes part of a command-line
        // switch. The certificate path stands in single quotes and must not contain one itself.
        return RunProgram("/bin/sh", {"-c", "openssl x509 -in '" + TestCa().certFile +
                                                "' -pubkey -noout | openssl pkey -pubin -outform der | "
                                                "openssl dgst -sha256 -binary | openssl base64 -A"})
            .output;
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
            "--host-resolver-rules=MAP foreign.test 127.0.0.1, EXCLUDE 127.0.0.1, MAP * ~NOTFOUND",
            "--ignore-certificate-errors-spki-list=" + CertificateKeyHash(),
            url};
        // These actions run in the child: its stdout and stderr go to /dev/null and stay out of
        // the test output. They have to exist until the spawn call returns and are destroyed after
        // it.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        browser = SpawnProgram(kChromiumPath, arguments, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // A fatal assertion needs a function that returns void, which is why the pid goes into the
        // member and is not returned.
        ASSERT_GT(browser, 0);
    }

    // Asks the browser to end, waits up to ten seconds and then kills it. Either way the child is
    // reaped, so no zombie stays behind.
    void StopBrowser()
    {
        // Besides sparing a call without a browser, this keeps -1 away from kill(), which would
        // signal each process this user may signal.
        if (browser <= 0)
            return;
        ::kill(browser, SIGTERM);
        // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. The
        // successful poll has therefore already reaped it, and the blocking wait is needed only
        // after SIGKILL.
        if (!WaitUntil([&] { return ::waitpid(browser, nullptr, WNOHANG) == browser; },
                       std::chrono::seconds(10))) {
            ::kill(browser, SIGKILL);
            ::waitpid(browser, nullptr, 0);
        }
        // A reaped pid can be given to another process, so it must not be signalled again.
        browser = -1;
    }

    // Waits up to a minute for the page's report. On a timeout it records a failure and returns
    // the empty string; an arrived report is at least "{}" and so never empty.
    std::string Result()
    {
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The lock lasts for one poll only, so the handler can store the report between
                // two polls.
                std::lock_guard<std::mutex> lock(resultMutex);
                return !result.empty();
            },
            std::chrono::seconds(60)));
        std::lock_guard<std::mutex> lock(resultMutex);
        return result;
    }

    // Outlives TearDown, so the profile folder is still there while the browser shuts down.
    TempDir profile;
    std::unique_ptr<LocalTestServer> pages;
    // Zero or less means that there is no process to stop.
    pid_t browser = -1;
    std::mutex resultMutex;
    std::string result;
};

TEST_F(BrowserPageTest, APageOfThisMachineUsesEveryWay)
{
    // "true" adds the steps that only a page of this machine is expected to complete: the parked
    // dialog, the speed check and the two closed routes.
    ServePage(true);
    StartBrowser("http://127.0.0.1:" + std::to_string(pages->port()) + "/page.html");
    const std::string seen = Result();
    // The page stores each reply as a string and then serializes the whole, so the quotes inside a
    // reply arrive as \" and the raw string spells out the backslashes.
    const std::string version =
        R"({\"uuid\":\"v\",\"action\":\"version\",\"result\":{\"success\":true,\"value\":\"2.3.4.544\"}})";
    EXPECT_NE(seen.find(R"("ws":")" + version), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("wss":")" + version), std::string::npos) << seen;
    // The dialog was sent first, yet the first entry is the answer to "v2": a waiting dialog does
    // not hold up later messages of its socket.
    EXPECT_NE(seen.find(R"("parked":["{\"uuid\":\"v2\",\"action\":\"version\")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"({\"uuid\":\"d\",\"action\":\"openFileDialog\",\"result\":{\"success\":true}})"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find(R"({\"uuid\":\"u\",\"action\":\"upload\",\"result\":{\"success\":true}})"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find(R"("multipart":"{\"value\":true}")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("urlencoded":"true")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("get":"{\"value\":true}")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("speedcheck":"{\"value\":false,\"error\":10}")"), std::string::npos) << seen;
    // A number shows that the server answered. fetch() does not reject on a 500, while a blocked
    // request would have left "refused" here.
    EXPECT_NE(seen.find(R"("tray":500)"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"("via":500)"), std::string::npos) << seen;
    // The steps wait for one another, so the queue holds the three uploads in script order:
    // WebSocket, multipart form, then GET query.
    std::vector<std::string> started;
    for (const auto& queued : dispatcher->TakeQueued())
        started.push_back(queued.record->GetTransferId());
    EXPECT_EQ(started, (std::vector<std::string>{"t-page", "t-form", "t-get"}));
}

TEST_F(BrowserPageTest, APageOfAForeignNameIsRefusedEverywhere)
{
    ServePage(false);
    StartBrowser("http://foreign.test:" + std::to_string(pages->port()) + "/page.html");
    const std::string seen = Result();
    // The complete text can be compared because JSON.stringify keeps the order in which the steps
    // were stored. "get" says "sent" because a no-cors fetch resolves with an opaque response even
    // when the server refuses, so this step proves nothing by itself.
    EXPECT_EQ(
        seen,
        R"({"ws":"refused","wss":"refused","multipart":"refused","urlencoded":"refused","get":"sent"})");
    // The page may read "refused" merely because it is denied the answer. Empty queues show that
    // the requests had no effect either.
    EXPECT_TRUE(dispatcher->TakeQueued().empty());
    EXPECT_TRUE(tray->Commands().empty());
    const std::string log = ErrorLog();
    // The text stops before the port, which differs from run to run.
    EXPECT_NE(log.find("page WebSocket upgrade refused: page origin not allowed: http://foreign.test"),
              std::string::npos)
        << log;
    // This line is the evidence for the GET step, whose outcome the page could not see.
    EXPECT_NE(log.find("local request GET /webpage refused: page origin not allowed"), std::string::npos)
        << log;
}

} // namespace
