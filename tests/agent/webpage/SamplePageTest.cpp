// The sample page of docs/ in real Chromium against the agent as `make run`
// starts it, its tray on a desktop of the test's own, and the test transfer
// server. The page is served as it is written, with a driver script added
// that fills its fields and clicks its buttons as a person would: it shows
// the agent's version, downloads a file with its progress bar, pausing and
// resuming it, cancels a second download, picks a file with the tray's
// picker and uploads it, pausing and resuming, and shows the drop zone over
// its drop area and hides it again.
#include "tests/agent/support/AgentTestSupport.h"
#include "tests/agent/support/MakeRunAgent.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/MissingTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>

namespace tolv::test {
namespace {

// Clicks through the page; each step waits for what the page shows. Posts
// "/picker" before it opens the file picker, "/drop-zone" with the
// showDropZone message it sent (from the page's message log), waits for
// "/may-hide" to say "yes", and posts what it saw to "/result".
const char* const kDriver = R"JS(
(async () => {
  const results = {};
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (what, test) => {
    const bound = Date.now() + 180000;
    while (!test()) {
      if (Date.now() > bound) throw new Error('no ' + what + ' (state: ' + $('download-state').textContent +
                                              ' / ' + $('upload-state').textContent + ')');
      await sleep(50);
    }
  };
  const state = (kind) => $(kind + '-state').textContent;
  const progress = (kind) => $(kind + '-progress').value;
  const final = (kind) => /^(Complete|Cancel|Error|Refused)/.test(state(kind));
  const going = (kind) => state(kind) === 'Transferring' && progress(kind) > 0;
  const logged = (arrow, action) => [...$('log').children].map((line) => line.textContent)
      .filter((text) => text.startsWith(arrow + ' ')).map((text) => JSON.parse(text.slice(2)))
      .filter((message) => message.action === action);
  try {
    $('agent-url').value = 'WS_URL';
    $('connect').click();
    await until('version', () => $('version').textContent.startsWith('agent '));
    results.version = $('version').textContent;

    $('download-url').value = 'DOWNLOAD_URL';
    $('download-name').value = 'report.bin';
    $('download-path').value = 'DOWNLOAD_PATH';
    $('download-start').click();
    await until('download progress', () => going('download'));
    results.downloadShown = $('download-bytes') ? $('download-bytes').textContent : '';
    $('download-pause').click();
    await until('download pause', () => state('download') === 'Pause' || final('download'));
    results.downloadPaused = state('download');
    results.downloadPausedAt = progress('download');
    $('download-resume').click();
    await until('download end', () => final('download'));
    results.download = state('download');
    results.downloadProgress = progress('download');

    $('download-url').value = 'CANCEL_URL';
    $('download-name').value = 'cancelled.bin';
    $('download-start').click();
    await until('second download progress', () => going('download'));
    $('download-cancel').click();
    await until('second download end', () => final('download'));
    results.cancelled = state('download');

    $('transfer-server').value = 'SERVER_URL';
    await fetch('/picker', {method: 'POST'});
    $('pick-files').click();
    await until('picked file', () => $('upload-files').children.length > 0);
    results.picked = $('upload-files').textContent;
    $('upload-start').click();
    await until('upload progress', () => going('upload'));
    $('upload-pause').click();
    await until('upload pause', () => state('upload') === 'Pause' || final('upload'));
    results.uploadPaused = state('upload');
    $('upload-resume').click();
    await until('upload end', () => final('upload'));
    results.upload = state('upload');
    results.uploadProgress = progress('upload');

    $('drop-show').click();
    await until('showDropZone sent', () => logged('→', 'showDropZone').length > 0);
    results.dropZone = logged('→', 'showDropZone')[0];
    await fetch('/drop-zone', {method: 'POST', body: JSON.stringify(results.dropZone)});
    while ((await (await fetch('/may-hide')).text()) !== 'yes')
      await sleep(100);
    $('drop-hide').click();
    await until('hideDropZone answered', () => logged('←', 'hideDropZone').length > 0);
    results.hidden = logged('←', 'hideDropZone')[0].result.success;
    // Every message reads as one JSON document, whole within the log's width.
    const lines = [...$('log').children];
    results.escapedMessages = lines.filter((line) => line.textContent.includes('\\"')).length;
    results.messagesCut = lines.filter((line) => line.scrollWidth > line.clientWidth).length +
        ($('log').scrollWidth > $('log').clientWidth ? 1 : 0);
  } catch (error) {
    results.error = String(error);
  }
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
})();
)JS";

// Replaces each occurrence from left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text is not replaced again: "a" to "aa" turns "bab" into
// "baab" and stops. The searched text must not be empty, as an empty string is found at every
// position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::string::size_type at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Test content that shows a misplaced piece. The bytes repeat every 241 positions, and 1 MiB
// leaves a remainder of 226 when divided by 241, so neighbouring 1 MiB slices differ and a swapped
// pair fails the comparison. Two seeds give files that differ in every byte.
std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    // The sum wraps at 256 in the cast. With seed 'r' (114), byte 1 is 127, byte 18 is 114 + 234 =
    // 348, stored as 92, and byte 19 starts over at 114 + 6, since 247 % 241 is 6.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 13) % 241);
    return bytes;
}

// Reads a string member. A missing member or one of another type reads as "", so a result without
// "error" equals one with an empty error.
std::string Text(const rapidjson::Value& object, const char* name)
{
    // The order of the checks matters: rapidjson asserts when HasMember is called on a value that
    // is no object, or when a missing member is indexed.
    return object.IsObject() && object.HasMember(name) && object[name].IsString() ? object[name].GetString()
                                                                                  : std::string();
}

// Reads a whole number, or -1 when the member is missing or no int. A progress value with a
// fraction, such as 33.5, reads as -1 as well.
int Number(const rapidjson::Value& object, const char* name)
{
    return object.IsObject() && object.HasMember(name) && object[name].IsInt() ? object[name].GetInt() : -1;
}

// Runs the page and the test body side by side. The page reports by posting to the local server,
// whose handler stores what came in the fields below; the test body polls those fields with Seen
// and answers through mayHide, which the page polls in turn. Whatever goes wrong in the page's
// steps arrives as "error" in result, so waits for an earlier step also end when result is filled.
class SamplePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HeadlessChromium::Installed())
            TOLV_MISSING_TOOL("no Chromium");
        const std::string missing = TestDesktop::MissingTool();
        if (!missing.empty())
            TOLV_MISSING_TOOL("no " << missing);
        ASSERT_TRUE(server.started());
        // Start returns the reason it failed, or an empty string. A fatal failure here keeps the
        // test body from running.
        const std::string failure = desktop.Start();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The page as docs/ holds it, with the driver before its end.
    std::string SamplePage(const std::map<std::string, std::string>& values) const
    {
        std::string page = ReadWholeFile(std::string(TOLV_SOURCE_DIR) + "/docs/sample-page.html");
        std::string driver = kDriver;
        // Each placeholder is replaced in the whole driver, in the map's key order, so a value
        // must not contain the name of a later key. The values land inside single-quoted
        // JavaScript strings and so must hold no quote, backslash or line break.
        for (const auto& value : values)
            driver = Replace(driver, value.first, value.second);
        // The script runs as soon as the browser parses it, so it goes behind the elements it
        // looks up by id. A page without the closing tag gives an empty string, and then no driver
        // runs.
        const std::string::size_type end = page.rfind("</body>");
        if (end == std::string::npos)
            return std::string();
        return page.insert(end, "<script>" + driver + "</script>\n");
    }

    // Call it once the page's text is final: the handler keeps its own copy and serves that on
    // each load.
    void ServePage(const std::string& page)
    {
        pages = std::make_unique<LocalTestServer>([this, page](const LocalTestServer::Request& request) {
            LocalTestServer::Reply reply;
            std::lock_guard<std::mutex> lock(mutex);
            if (request.path == "/sample-page.html") {
                reply.body = page;
            } else if (request.path == "/picker") {
                pickerAsked = true;
            } else if (request.path == "/drop-zone") {
                dropZoneMessage = request.body;
            } else if (request.path == "/may-hide") {
                // The page asks again every 100 ms until it reads "yes", so the drop zone stays up
                // for as long as the test body needs it.
                reply.body = mayHide ? "yes" : "no";
            } else if (request.path == "/result") {
                // The driver posts a JSON object, at least "{}", so an empty result means that the
                // page is not done yet.
                result = request.body;
            } else {
                // A browser may ask for more than the page, such as an icon.
                reply.status = 404;
            }
            return reply;
        });
    }

    // Polls a condition on the fields the page's requests fill. The lock is taken anew for each
    // check, so requests get in between; the condition must not lock the mutex itself, nor may the
    // caller hold it, as it is not recursive. The default bound is longer than the 180 seconds the
    // driver gives a step, so that a stuck step can report its own error first.
    bool Seen(const std::function<bool()>& condition,
              std::chrono::milliseconds bound = std::chrono::minutes(4))
    {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return condition();
            },
            bound);
    }

    TransferTestServer server;
    TestDesktop desktop;
    TempDir files;
    std::unique_ptr<LocalTestServer> pages;
    // Guards the four fields below, shared by the server's handler and the test body.
    std::mutex mutex;
    bool pickerAsked = false;
    std::string dropZoneMessage;
    bool mayHide = false;
    std::string result;
};

TEST_F(SamplePageTest, ThePageDownloadsUploadsPicksAndShowsTheDropZone)
{
    MakeRunAgent agent;
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    // The URL the page needs, as `make run` printed it.
    const std::string wsUrl = "ws://127.0.0.1:" + std::to_string(agent.wsPort()) + "/";
    // The slash at the end closes the port, so that port 8000 is not found in a printed 80001.
    ASSERT_NE(agent.output().find(wsUrl), std::string::npos) << agent.output();

    // Slow enough to be paused and cancelled on the way: 4 sessions of
    // 256 KiB/s each, slices of 1 MiB.
    const std::string report = Pattern(6 * 1024 * 1024, 'r');
    // Six slices over four sessions take two rounds of about 4 seconds each, which leaves time for
    // the pause. The size also stands as "6.0 MiB" in the expected progress text below; change
    // both together.
    WriteWholeFile(server.root().file("report.bin"), report);
    // Four times the size of the first download, about 24 seconds at full speed, so that the
    // cancel comes well before its end.
    WriteWholeFile(server.root().file("big.bin"), Pattern(24 * 1024 * 1024, 'b'));
    const std::string upload = Pattern(16 * 1024 * 1024, 'u');
    const std::string picked = files.file("picked.bin");
    WriteWholeFile(picked, upload);
    const std::string downloads = files.file("downloads");
    boost::filesystem::create_directories(downloads);

    // The driver starts with the page, so the agent, the served files and the download folder have
    // to be there before the browser opens it.
    ServePage(SamplePage({{"WS_URL", wsUrl},
                          {"DOWNLOAD_URL", server.NarrowUrl("/report.bin?throttle=262144")},
                          {"CANCEL_URL", server.NarrowUrl("/big.bin?throttle=262144")},
                          {"DOWNLOAD_PATH", downloads},
                          {"SERVER_URL", server.NarrowUrl("/up/sample?throttle=262144")}}));
    HeadlessChromium browser;
    ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(pages->port()) + "/sample-page.html"));

    // The tray, launched by the agent for the page, shows its file picker.
    ASSERT_TRUE(Seen([&] { return pickerAsked || !result.empty(); }))
        << "the page never asked for the picker";
    ASSERT_TRUE(pickerAsked) << result;
    // The page posts "/picker" just before its click, so the flag alone does not show that a
    // window came up.
    const std::string picker = FindWindow("^Open File$");
    ASSERT_FALSE(picker.empty()) << "no picker shown\n" << agent.ErrorLog();
    SaveScreenshot("sample-page-open-file-picker");
    // Types the full path into the picker, with 20 ms between keys, and confirms it. Each step
    // runs only if the one before it succeeded.
    ASSERT_TRUE(PressKey(picker, "ctrl+l") && RunXdotool({"type", "--delay", "20", picked}) &&
                RunXdotool({"key", "Return"}));

    // The drop zone lies over the page's drop area, where the page placed it.
    ASSERT_TRUE(Seen([&] { return !dropZoneMessage.empty() || !result.empty(); }));
    std::string zoneWindow;
    rapidjson::Document zone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Parse copies the strings it keeps, so zone stays usable after the lock is released. An
        // empty message, left when the page failed earlier, gives no object, and the block below
        // is skipped; the page's error is then reported from result.
        zone.Parse(dropZoneMessage.c_str());
    }
    if (zone.IsObject()) {
        zoneWindow = FindWindow("^tolvtray drop zone$");
        EXPECT_FALSE(zoneWindow.empty()) << "no drop zone shown";
        SaveScreenshot("sample-page-drop-zone");
        const Geometry at = GeometryOf(zoneWindow);
        // A size above 0 rules out the -1 that stands for a missing member.
        EXPECT_GT(Number(zone, "width"), 0) << dropZoneMessage;
        EXPECT_GT(Number(zone, "height"), 0) << dropZoneMessage;
        EXPECT_EQ(at.x, Number(zone, "x")) << dropZoneMessage;
        EXPECT_EQ(at.y, Number(zone, "y")) << dropZoneMessage;
        EXPECT_EQ(at.width, Number(zone, "width")) << dropZoneMessage;
        EXPECT_EQ(at.height, Number(zone, "height")) << dropZoneMessage;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set only after the screenshot and the geometry checks, as the page hides the zone once
        // it reads "yes". The page's loop for this has no bound of its own: without this line it
        // would never post its result.
        mayHide = true;
    }

    ASSERT_TRUE(Seen([&] { return !result.empty(); })) << "the page never finished";
    rapidjson::Document seen;
    // Read without the lock: posting the result is the driver's last step, and it does so once.
    seen.Parse(result.c_str());
    ASSERT_TRUE(seen.IsObject()) << result;
    EXPECT_EQ(Text(seen, "error"), "") << result;
    EXPECT_EQ(Text(seen, "version"), "agent 2.3.4.544") << result;

    // The bar comes with the bytes so far, of all, and the speed.
    EXPECT_TRUE(
        std::regex_search(Text(seen, "downloadShown"),
                          std::regex(R"(^[0-9.]+ (bytes|KiB|MiB) of 6\.0 MiB, [0-9.]+ (bytes|KiB|MiB)/s$)")))
        << result;
    // Counts log lines with a backslash before a quote, the sign of JSON nested as a string inside
    // JSON.
    EXPECT_EQ(Number(seen, "escapedMessages"), 0) << result;
    EXPECT_EQ(Number(seen, "messagesCut"), 0) << result;
    // The driver's wait for the pause also ends on a final state, so a download that finished
    // first shows up here as "Complete" instead of running into the time bound.
    EXPECT_EQ(Text(seen, "downloadPaused"), "Pause") << result;
    EXPECT_LT(Number(seen, "downloadPausedAt"), 100) << result;
    EXPECT_EQ(Text(seen, "download"), "Complete") << result;
    EXPECT_EQ(Number(seen, "downloadProgress"), 100) << result;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(ReadWholeFile(downloads + "/report.bin") == report)
        << "the downloaded file differs from the served one";
    EXPECT_EQ(Text(seen, "cancelled"), "Cancel") << result;

    EXPECT_NE(Text(seen, "picked").find(picked), std::string::npos) << result;
    EXPECT_EQ(Text(seen, "uploadPaused"), "Pause") << result;
    EXPECT_EQ(Text(seen, "upload"), "Complete") << result;
    EXPECT_EQ(Number(seen, "uploadProgress"), 100) << result;
    std::string transferId;
    std::string fileId;
    // The ids under which the server keeps the upload are taken from its own record of the request
    // that named the file; the last match counts.
    for (const UploadEvent& event : server.UploadEvents())
        if (event.verb == "getFileInfo" && event.Value("name") == "picked.bin") {
            transferId = event.transferId;
            fileId = event.fileId;
        }
    EXPECT_TRUE(ReadWholeFile(server.UploadOutput(transferId, fileId)) == upload)
        << "the uploaded file differs from the picked one";
    EXPECT_TRUE(server.UploadViolations().empty());

    // Checked in this order because indexing a missing member asserts in rapidjson; "hidden" is
    // missing when the page failed before the answer came.
    ASSERT_TRUE(seen.HasMember("hidden") && seen["hidden"].IsBool() && seen["hidden"].GetBool()) << result;
    if (!zoneWindow.empty()) {
        // The answer to hideDropZone may come before the window is gone, so this polls for up to
        // 20 seconds until xdotool prints no visible window of that name.
        EXPECT_TRUE(WaitUntil(
            [] {
                return OutputOf("/usr/bin/xdotool",
                                {"search", "--onlyvisible", "--name", "^tolvtray drop zone$"})
                    .empty();
            },
            std::chrono::seconds(20)))
            << "the drop zone stayed after hideDropZone";
    }
}

} // namespace
} // namespace tolv::test
