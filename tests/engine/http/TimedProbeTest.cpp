// The timed upload and download probes against the test transfer server.
#include "engine/http/SpeedCheck.h"

#include "tests/engine/http/HttpClientTestSupport.h"
#include "tests/engine/http/SpeedCheckTestSupport.h"
#include "tests/support/TransferTestServer.h"

#include <algorithm>

using tolv::test::RecordedRequest;
using tolv::test::SpeedSettings;
using tolv::test::SteppingSteadyClock;
using tolv::test::TransferTestServer;

namespace {

// GoogleTest builds a new fixture for each test, so the server and its list of requests start
// afresh each time. Tests that need a count per case start servers of their own inside the loop.
class TimedProbeTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no probe is timed against a
    // server that did not come up.
    void SetUp() override { ASSERT_TRUE(server.started()); }

    // Turns the recorded requests into labels, in the order the server holds them. Downloads are
    // GET requests without an "_action" form field, so they are labelled by their method instead.
    std::vector<std::string> Actions() const
    {
        std::vector<std::string> actions;
        for (const RecordedRequest& request : server.Records())
            actions.push_back(request.method == "GET" ? "GET" : request.Field("_action"));
        return actions;
    }

    // Finds the first request with the given action, or returns null when there is none. The
    // pointer leads into the member vector, which the next call overwrites, so finish with one
    // result, or copy what is needed from it, before asking for another.
    const RecordedRequest* First(const std::string& action)
    {
        // Kept in the member rather than in a local, because the returned pointer must still be
        // valid after this function ends.
        records = server.Records();
        for (const RecordedRequest& request : records)
            if (request.Field("_action") == action)
                return &request;
        return nullptr;
    }

    TransferTestServer server;
    std::vector<RecordedRequest> records;
};

// Walks through one whole upload probe and checks the form fields of each step. No file is opened
// here: the path sent is a fixed virtual one and the size is worked out from the arguments.
TEST_F(TimedProbeTest, UploadSequenceCarriesTheVirtualFile)
{
    auto settings = SpeedSettings();
    settings->SetTransferName("Speed Product");
    CSpeedCheck check(settings);
    // Three sessions of 1000 bytes each stand for a file of 3 * 1000 = 3000 bytes, which is the
    // "_filesize" expected in the later steps.
    const CUploadSpeedCheckResult result = check.UploadSpeedCheck(server.Url("/v2"), 3, 1000);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(result.GetErrorMessage().empty());
    EXPECT_GT(result.GetElapseGetServerInfoTime().count(), 0);
    EXPECT_GT(result.GetElapseAttachFileTime().count(), 0);
    // One attachFile is sent per session, between two single requests before and one after. The
    // sessions may overlap, but their labels are equal, so the comparison does not depend on which
    // one arrives first.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"getServerInfo", "getFileInfo", "attachFile", "attachFile",
                                                   "attachFile", "attachFileCompleted"}));

    const RecordedRequest* serverInfo = First("getServerInfo");
    EXPECT_EQ(serverInfo->PartNames(),
              (std::vector<std::string>{"_action", "_tolvane", "_product", "_transferId"}));
    EXPECT_EQ(serverInfo->Field("_tolvane"), "MultiSessionUpload");
    EXPECT_EQ(serverInfo->Field("_product"), "Speed Product");
    // Copied as a string because the next call of First replaces the records that serverInfo
    // points into. The later steps must repeat this same identifier.
    const std::string transferId = serverInfo->Field("_transferId");
    EXPECT_EQ(transferId.size(), 36u);

    const RecordedRequest* fileInfo = First("getFileInfo");
    EXPECT_EQ(fileInfo->Field("_filesize"), "3000");
    EXPECT_EQ(fileInfo->Field("_clientpath"), "/this/is/virtual/file/path/virtualFile");
    EXPECT_EQ(fileInfo->Field("_disableIO"), "1");
    EXPECT_EQ(fileInfo->Field("_transferId"), transferId);
    EXPECT_EQ(fileInfo->PartNames().size(), 16u);

    const RecordedRequest* attach = First("attachFile");
    EXPECT_EQ(attach->Field("_filesize"), "3000");
    // The end offset is inclusive: 1000 bytes starting at offset 0 end at 999, while "_filesize"
    // stays the total of all sessions.
    EXPECT_EQ(attach->Field("_end_offset"), "999");
    // The file content has to be the last part, after all the plain fields.
    EXPECT_EQ(attach->PartNames().back(), "_file");
    EXPECT_EQ(attach->Part("_file")->size, 1000u);
    EXPECT_EQ(attach->Part("_file")->filename, "/this/is/virtual/file/path/virtualFile");
    EXPECT_EQ(attach->PartNames().size(), 28u);

    const RecordedRequest* completed = First("attachFileCompleted");
    EXPECT_EQ(completed->Field("_sliceSize"), "1000");
    EXPECT_EQ(completed->Field("_filesize"), "3000");
    // The completion step sends the path in another form than "_clientpath": the leading slash is
    // gone and the other slashes have become backslashes.
    EXPECT_EQ(completed->Field("_filepath"), "this\\is\\virtual\\file\\path\\virtualFile");
    EXPECT_EQ(completed->Field("_transferId"), transferId);
    EXPECT_EQ(completed->PartNames().size(), 30u);
}

// The query tells the test server how to answer a named step, and the number of requests shows
// where the probe stopped. A full run with three sessions makes 1 + 1 + 3 + 1 = 6 requests, a
// refused getServerInfo leaves 1 and a refused getFileInfo leaves 2. A refused completion also
// shows 6, so there only the success flag tells the difference.
TEST_F(TimedProbeTest, ReplyCodesDecideEachStep)
{
    struct Case {
        const char* query;
        bool success;
        std::size_t requests;
    } cases[] = {
        // A non-empty custom code decides over file_code.
        {"?getServerInfo.code=5&getServerInfo.customcode=0", true, 6},
        {"?getServerInfo.code=3", false, 1},
        {"?getServerInfo.code=", false, 1},
        {"?getServerInfo.code=x", false, 1},
        {"?getServerInfo.status=500", false, 1},
        {"?getFileInfo.customcode=7", false, 2},
        {"?attachFileCompleted.code=2", false, 6},
    };
    for (const Case& c : cases) {
        // A server per case, so that the count holds the requests of this case alone.
        TransferTestServer fresh;
        CSpeedCheck check(SpeedSettings());
        const CUploadSpeedCheckResult result =
            check.UploadSpeedCheck(fresh.Url(std::string("/v2") + c.query), 3, 10);
        EXPECT_EQ(result.IsSuccess(), c.success) << c.query;
        EXPECT_EQ(fresh.Records().size(), c.requests) << c.query;
        // When the first step fails, neither that step nor the ones never reached may report a
        // time.
        if (c.requests == 1) {
            EXPECT_EQ(result.GetElapseGetServerInfoTime().count(), 0) << c.query;
            EXPECT_EQ(result.GetElapseAttachFileCompletedTime().count(), 0) << c.query;
        }
    }
}

// With three sessions and one failing, all three attach requests still go out, but the completion
// does not. The failed step reports zero while the time of the earlier getFileInfo step is kept.
TEST_F(TimedProbeTest, OneFailingAttachSessionStopsBeforeCompletion)
{
    CSpeedCheck check(SpeedSettings());
    const CUploadSpeedCheckResult result =
        check.UploadSpeedCheck(server.Url("/v2?attachFile.failAt=2"), 3, 100);
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.GetElapseAttachFileTime().count(), 0);
    EXPECT_GT(result.GetElapseGetFileInfoTime().count(), 0);
    const std::vector<std::string> actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "attachFile"), 3);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "attachFileCompleted"), 0);
}

// Sessions must lie between 1 and 64 and the slice must not be empty. The last case has a valid
// count, but 64 * (UINT64_MAX / 32) is nearly twice what 64 bits hold, so the total size has to be
// checked for overflow as well.
TEST_F(TimedProbeTest, BoundsAreCheckedBeforeAnythingIsSent)
{
    struct Case {
        std::int32_t sessions;
        std::uint64_t sliceSize;
    } cases[] = {{0, 1000}, {65, 1000}, {-1, 1000}, {3, 0}, {64, UINT64_MAX / 32}};
    for (const Case& c : cases) {
        CSpeedCheck upload(SpeedSettings());
        const CUploadSpeedCheckResult up =
            upload.UploadSpeedCheck(server.Url("/v2"), c.sessions, c.sliceSize);
        EXPECT_FALSE(up.IsSuccess());
        EXPECT_FALSE(up.GetErrorMessage().empty()) << c.sessions << " " << c.sliceSize;
        CSpeedCheck download(SpeedSettings());
        const CDownloadSpeedCheckResult down =
            download.DownloadSpeedCheck(server.Url("/dl"), c.sessions, c.sliceSize);
        EXPECT_FALSE(down.IsSuccess());
        EXPECT_FALSE(down.GetErrorMessage().empty());
    }
    // All the cases above shared this server, so an empty list proves that each was turned down
    // before any request was made.
    EXPECT_TRUE(server.Records().empty());
    CSpeedCheck edge(SpeedSettings());
    // The upper limit itself is allowed, with the smallest possible slice.
    EXPECT_TRUE(edge.UploadSpeedCheck(server.Url("/v2"), 64, 1).IsSuccess());
}

// Both probes end in failure, but only after a bounded number of requests: 6 for the chain and 3
// for the address that leads to itself. The second probe has its own server so that its count does
// not include the first six.
TEST_F(TimedProbeTest, RedirectsOfAStepAreFollowedWithinTheirLimits)
{
    CSpeedCheck chain(SpeedSettings());
    EXPECT_FALSE(chain.UploadSpeedCheck(server.Url("/chain/0"), 1, 10).IsSuccess());
    EXPECT_EQ(server.Records().size(), 6u);

    TransferTestServer other;
    CSpeedCheck self(SpeedSettings());
    EXPECT_FALSE(self.UploadSpeedCheck(other.Url("/self"), 1, 10).IsSuccess());
    EXPECT_EQ(other.Records().size(), 3u);
}

TEST_F(TimedProbeTest, CookieAndCustomHeadersGoOnlyToTheSettingsServer)
{
    for (bool sameServer : {true, false}) {
        TransferTestServer fresh;
        auto settings = SpeedSettings();
        settings->SetCookie("SID=secret");
        settings->AddCustomHeader(std::string("X-Custom"), std::string("c"));
        // The path "/any/where" differs from both probe paths, so a match must rest on the server
        // and not on the whole address. The other value names a different host, which must keep
        // the cookie and the header from being sent.
        settings->SetServerInfoUrl(sameServer ? fresh.Url("/any/where") : L"https://transfer.example/server");
        CSpeedCheck check(settings);
        EXPECT_TRUE(check.UploadSpeedCheck(fresh.Url("/v2"), 1, 10).IsSuccess());
        EXPECT_TRUE(check.DownloadSpeedCheck(fresh.Url("/dl"), 1, 10).IsSuccess());
        for (const RecordedRequest& request : fresh.Records()) {
            EXPECT_EQ(request.Header("Cookie"), sameServer ? "SID=secret" : "") << request.target;
            EXPECT_EQ(request.Header("X-Custom"), sameServer ? "c" : "") << request.target;
            // The attach step repeats the cookie as a form field, so the same rule has to hold in
            // the body and not just in the headers.
            if (request.Field("_action") == "attachFile") {
                EXPECT_EQ(request.Field("_cookie"), sameServer ? "SID=secret" : "");
            }
        }
    }
}

// Each session asks for the same inclusive range, 0 to 999 for 1000 bytes. The range is joined
// with "?" when the address has no query, with "&" when it has one, and with nothing when it
// already ends in "?".
TEST_F(TimedProbeTest, DownloadFetchesTheRangeOnEverySession)
{
    struct Case {
        const char* url;
        const char* target;
    } cases[] = {
        {"/dl", "/dl?_StartOffset=0&_EndOffset=999&_IsDisableIO=true"},
        {"/dl?id=4", "/dl?id=4&_StartOffset=0&_EndOffset=999&_IsDisableIO=true"},
        {"/dl?", "/dl?_StartOffset=0&_EndOffset=999&_IsDisableIO=true"},
    };
    for (const Case& c : cases) {
        TransferTestServer fresh;
        CSpeedCheck check(SpeedSettings());
        const CDownloadSpeedCheckResult result = check.DownloadSpeedCheck(fresh.Url(c.url), 2, 1000);
        EXPECT_TRUE(result.IsSuccess()) << c.url;
        EXPECT_GT(result.GetElapseDownloadTime().count(), 0);
        std::vector<RecordedRequest> requests = fresh.Records();
        ASSERT_EQ(requests.size(), 2u) << c.url;
        for (const RecordedRequest& request : requests) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.target, c.target);
        }
    }
    // An error status fails the download, and the elapsed time stays zero instead of showing how
    // long the failure took.
    CSpeedCheck missing(SpeedSettings());
    const CDownloadSpeedCheckResult failed = missing.DownloadSpeedCheck(server.Url("/status/404"), 2, 1000);
    EXPECT_FALSE(failed.IsSuccess());
    EXPECT_EQ(failed.GetElapseDownloadTime().count(), 0);
}

// The attach step also takes just 1 ms although two sessions run in it. Its time is therefore read
// once before and once after the whole group; a clock reading inside a session would make the
// result larger.
TEST_F(TimedProbeTest, StepTimesComeFromTheSteadyClock)
{
    // Every reading moves the clock by 1 ms: a step's time is its two readings apart.
    SteppingSteadyClock clock(std::chrono::milliseconds(1));
    CSpeedCheck check(SpeedSettings());
    const CUploadSpeedCheckResult result = check.UploadSpeedCheck(server.Url("/v2"), 2, 10);
    // Failed steps report zero, so the times are compared only after a successful run.
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.GetElapseGetServerInfoTime(), std::chrono::milliseconds(1));
    EXPECT_EQ(result.GetElapseGetFileInfoTime(), std::chrono::milliseconds(1));
    EXPECT_EQ(result.GetElapseAttachFileCompletedTime(), std::chrono::milliseconds(1));
    EXPECT_EQ(result.GetElapseAttachFileTime(), std::chrono::milliseconds(1));
}

// The index of the failing start counts from zero. With index 1 of three sessions, only session 0
// sends its attachFile: the session after the failed one is not started, and the completion is
// left out.
TEST_F(TimedProbeTest, ASessionThatDoesNotStartFailsTheCheck)
{
    CSpeedCheck upload(SpeedSettings());
    upload.SetFailingThreadStart(1);
    EXPECT_FALSE(upload.UploadSpeedCheck(server.Url("/v2"), 3, 10).IsSuccess());
    const std::vector<std::string> actions = Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "attachFile"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "attachFileCompleted"), 0);

    CSpeedCheck download(SpeedSettings());
    // Index 0 makes the very first session fail to start.
    download.SetFailingThreadStart(0);
    EXPECT_FALSE(download.DownloadSpeedCheck(server.Url("/dl"), 2, 10).IsSuccess());
}

} // namespace
