// The speed check probes against the test transfer server, read back from
// what the server recorded.
#include "engine/http/OneSpeedCheck.h"
#include "engine/http/SpeedCheck.h"

#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/http/HttpClientTestSupport.h"
#include "tests/engine/http/SpeedCheckTestSupport.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TransferTestServer.h"

#include <algorithm>

using tolv::test::RecordedRequest;
using tolv::test::ServerFile;
using tolv::test::SpeedSettings;
using tolv::test::TransferTestServer;

namespace {

// Each test gets its own server, so the recorded requests start empty. The probes run against it
// for real, and the tests judge them by the requests it recorded as well as by their return
// values.
class SpeedProbeTest : public tolv::test::CapturedLogTest {
protected:
    // The base set-up runs first so that the log is captured from the start. A failed ASSERT here
    // makes GoogleTest skip the test body, so no probe runs without a server.
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_TRUE(server.started());
    }

    // The match is on the start of the target, query included: "/s.bin" also finds "/s.bin?id=7".
    // Callers that need one exact request must pass a longer prefix or pick by position.
    std::vector<RecordedRequest> RecordsOf(const std::string& pathPrefix) const
    {
        std::vector<RecordedRequest> matching;
        for (const RecordedRequest& request : server.Records())
            if (request.target.rfind(pathPrefix, 0) == 0)
                matching.push_back(request);
        return matching;
    }

    // Position of the header in the request, or -1.
    static int HeaderPosition(const RecordedRequest& request, const std::string& name)
    {
        // Names are compared without regard to case, and the first of several equal headers
        // decides the position.
        for (std::size_t i = 0; i < request.headers.size(); ++i)
            if (tolv::testserver::EqualsNoCase(request.headers[i].first, name))
                return static_cast<int>(i);
        return -1;
    }

    TransferTestServer server;
};

TEST_F(SpeedProbeTest, PacketProbePostsTheSpeedCheckFormWithAStreamedPart)
{
    // The probe lasts 300 ms. The last constructor argument picks the kind of probe for the whole
    // check: true posts a form, false fetches the file.
    auto settings = SpeedSettings(300);
    settings->SetOrigin("http://page.example");
    settings->AddCustomHeader(std::string("X-Custom"), std::string("c"));
    CSpeedCheck check(settings, ServerFile(server.Url("/speed?throttle=4000000"), 0), true);
    EXPECT_TRUE(check.CheckSpeedFromPacket(0));
    EXPECT_EQ(check.GetSuccessCount(), 1);
    EXPECT_GT(check.GetTotalTransferByte(), 0u);

    // The client cuts this request short, so the server may still be recording it when the probe
    // returns; hence the wait. The vector must stay alive because the next line keeps a reference
    // into it.
    std::vector<RecordedRequest> requests = server.WaitForRecords(1);
    const RecordedRequest& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.PartNames().front(), "_action");
    EXPECT_EQ(request.Part("_action")->value, "speedCheck");
    const tolv::test::RecordedPart* file = request.Part("_file");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->hasFilename);
    // The content is the zeros that the upload callback writes. The budget compared below is 500 *
    // 1024 * 1024 = 524288000 bytes, and the form's boundaries and other parts make Content-Length
    // larger than that.
    EXPECT_EQ(file->value.substr(0, 16), std::string(16, '\0'));
    // The part declares the whole byte budget; the probe ends it at the time limit.
    EXPECT_GT(std::stoull(request.Header("Content-Length")), 524288000u);
    // An upload cut off by the time limit still counts as a success, as the success count of 1
    // above shows.
    EXPECT_FALSE(request.bodyComplete);
    // The three comparisons form a chain that fixes the order Origin, Accept, Cache-Control, then
    // the custom headers.
    EXPECT_LT(HeaderPosition(request, "Origin"), HeaderPosition(request, "Accept"));
    EXPECT_LT(HeaderPosition(request, "Accept"), HeaderPosition(request, "Cache-Control"));
    EXPECT_LT(HeaderPosition(request, "Cache-Control"), HeaderPosition(request, "X-Custom"));
}

TEST_F(SpeedProbeTest, FileProbeAsksForTheWholeFileByRangeOrStreamQuery)
{
    tolv::test::WriteWholeFile(server.root().file("f.bin"), std::string(100, 'f'));
    CSpeedCheck direct(SpeedSettings(200), ServerFile(server.Url("/f.bin"), 100), false);
    EXPECT_TRUE(direct.CheckSpeedFromFile(0));
    // The test does not fix how many requests fit into the time, so it asks for at least one and
    // examines the first.
    std::vector<RecordedRequest> requests = RecordsOf("/f.bin");
    ASSERT_FALSE(requests.empty());
    // The end of the range is the file size itself, 100, although the last byte has index 99. HTTP
    // lets a server shorten a range that runs past the end. The quick probe below uses size - 1
    // instead.
    EXPECT_EQ(requests.front().Header("Range"), "bytes=0-100");
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().Header("Accept"), "*/*"); // libcurl's own, not the form probes' list

    auto streamSettings = SpeedSettings(200);
    // The stream type moves the range out of the header and into the query. The two URLs cover
    // both ways of joining it: "?" when the URL has no query yet, "&" when it has one.
    streamSettings->SetDownloadType("stream");
    tolv::test::WriteWholeFile(server.root().file("s.bin"), std::string(5000, 's'));
    for (const std::string& url : {std::string("/s.bin"), std::string("/s.bin?id=7")}) {
        CSpeedCheck stream(streamSettings, ServerFile(server.Url(url), 5000), false);
        EXPECT_TRUE(stream.CheckSpeedFromFile(0)) << url;
    }
    EXPECT_EQ(RecordsOf("/s.bin?_").front().target, "/s.bin?_StartOffset=0&_EndOffset=5000&fileSize=5000");
    EXPECT_EQ(RecordsOf("/s.bin?id").front().target,
              "/s.bin?id=7&_StartOffset=0&_EndOffset=5000&fileSize=5000");
    EXPECT_FALSE(RecordsOf("/s.bin").front().HasHeader("Range"));

    // No file, a folder or an empty file: no request at all.
    auto folder = ServerFile(server.Url("/f.bin"), 100);
    folder->SetFolder(true);
    // The count taken beforehand is compared after the four refused probes, which shows that they
    // return false without contacting the server.
    const std::size_t before = server.Records().size();
    EXPECT_FALSE(CSpeedCheck(SpeedSettings(), folder, false).CheckSpeedFromFile(0));
    EXPECT_FALSE(
        CSpeedCheck(SpeedSettings(), ServerFile(server.Url("/f.bin"), 0), false).CheckSpeedFromFile(0));
    EXPECT_FALSE(CSpeedCheck(SpeedSettings(), nullptr, false).CheckSpeedFromFile(0));
    EXPECT_FALSE(CSpeedCheck(SpeedSettings(), nullptr, true).CheckSpeedFromPacket(0));
    EXPECT_EQ(server.Records().size(), before);
}

TEST_F(SpeedProbeTest, OnlyATwoHundredReplyCountsAsACompletedFileProbe)
{
    CSpeedCheck check(SpeedSettings(200), ServerFile(server.Url("/status/404"), 100), false);
    EXPECT_FALSE(check.CheckSpeedFromFile(0));
    EXPECT_EQ(check.GetSuccessCount(), 0);
    // Exactly one record also shows that a failed file probe is not repeated, though its 200 ms
    // are not used up.
    EXPECT_EQ(RecordsOf("/status/404").size(), 1u);
}

TEST_F(SpeedProbeTest, QuickFileProbeAsksForTheFirstBytes)
{
    // The probe asks for at most 194 bytes and no more than the file holds: size 150 gives 0-149,
    // size 10000 gives 0-193, and a single byte gives 0-0.
    struct Case {
        std::uint64_t size;
        const char* range;
    } cases[] = {{150, "bytes=0-149"}, {10000, "bytes=0-193"}, {1, "bytes=0-0"}};
    for (const Case& c : cases) {
        const std::string name = "/q" + std::to_string(c.size);
        tolv::test::WriteWholeFile(server.root().file(name.substr(1)), std::string(c.size, 'q'));
        CSpeedCheck check(SpeedSettings(), ServerFile(server.Url(name), c.size), false);
        std::int32_t responseTime = -1;
        EXPECT_TRUE(check.CheckFastSpeedFromFile(responseTime)) << c.size;
        // A success reports at least 1, even for a very fast local reply, so 0 remains free to
        // mean failure.
        EXPECT_GE(responseTime, 1);
        // The prefix "/q1" also matches "/q150" and "/q10000" from the earlier rounds. Taking the
        // last record picks the request just made, whatever the order of the cases.
        EXPECT_EQ(RecordsOf(name).back().Header("Range"), c.range);
    }
    // An empty file has no first byte: no request.
    CSpeedCheck empty(SpeedSettings(), ServerFile(server.Url("/q0"), 0), false);
    // Starting from -1 shows that the refused probe itself writes the 0.
    std::int32_t responseTime = -1;
    EXPECT_FALSE(empty.CheckFastSpeedFromFile(responseTime));
    EXPECT_EQ(responseTime, 0);
    EXPECT_TRUE(RecordsOf("/q0").empty());
}

TEST_F(SpeedProbeTest, QuickPacketProbeNeedsAFileCodeOfZero)
{
    // The query sets the code that the server puts in its reply. The whole text must be the number
    // zero: an empty code fails, and so does "0x", which merely starts with a zero.
    struct Case {
        std::string query;
        bool success;
    } cases[] = {
        {"", true},
        {"?speedCheck.code=3", false},
        {"?speedCheck.code=x", false},
        {"?speedCheck.code=", false},
        {"?speedCheck.code=0x", false},
    };
    for (const Case& c : cases) {
        CSpeedCheck check(SpeedSettings(), ServerFile(server.Url("/quick" + c.query), 0), true);
        std::int32_t responseTime = -1;
        EXPECT_EQ(check.CheckFastSpeedFromPacket(responseTime), c.success) << c.query;
        EXPECT_EQ(responseTime >= 1, c.success) << c.query;
    }
    // Broken tagged replies: no tag, no closing tag, the tags the wrong way round.
    for (const std::string body : {"nothing", "%3Cfile_code%3E0", "%3C%2Ffile_code%3E0%3Cfile_code%3E"}) {
        // These replies arrive with status 200, so the status alone is not enough. Decoded, the
        // second body is an opening tag and 0 without a closing tag, and the third has the closing
        // tag first.
        CSpeedCheck broken(SpeedSettings(), ServerFile(server.Url("/status/200?body=" + body), 0), true);
        std::int32_t responseTime = -1;
        EXPECT_FALSE(broken.CheckFastSpeedFromPacket(responseTime)) << body;
        EXPECT_EQ(responseTime, 0) << body;
    }
    const tolv::test::RecordedRequest request = RecordsOf("/quick").front();
    EXPECT_EQ(request.Part("_action")->value, "speedCheck");
    // The quick probe sends the same action as the timed one but no file part, since it measures
    // the reply time and not the throughput.
    EXPECT_EQ(request.Part("_file"), nullptr);
}

TEST_F(SpeedProbeTest, RedirectsAreFollowedFiveTimesAndASelfRedirectTwice)
{
    std::int32_t responseTime = 0;
    auto settings = SpeedSettings();
    // The basic log is switched on before the probes because the last check of this test looks for
    // the failure line in the error log.
    settings->SetBasicLog(true);
    CSpeedCheck chain(settings, ServerFile(server.Url("/chain/0"), 0), true);
    EXPECT_FALSE(chain.CheckFastSpeedFromPacket(responseTime));
    // The first request and five redirects make six records, from /chain/0 to /chain/5. The last
    // of them is requested once, and its redirect is not followed.
    EXPECT_EQ(RecordsOf("/chain/").size(), 6u);
    EXPECT_EQ(RecordsOf("/chain/5").size(), 1u);

    CSpeedCheck self(settings, ServerFile(server.Url("/self"), 0), true);
    EXPECT_FALSE(self.CheckFastSpeedFromPacket(responseTime));
    // A URL that redirects to itself stops earlier: one request and two repeats, three in all. The
    // status logged is that of the last reply, 302.
    EXPECT_EQ(RecordsOf("/self").size(), 3u);
    EXPECT_NE(ErrorLog().find("checkSpeedFromPacket\t FAILED\t(302)"), std::string::npos);
}

TEST_F(SpeedProbeTest, A413LoopEndsWithTheTimeBudget)
{
    CSpeedCheck check(SpeedSettings(300), ServerFile(server.Url("/status/413?early=1"), 0), true);
    // Whether the request that the time limit interrupts counts is a race
    // with the refusal; the loop itself ends with the budget.
    const bool measured = check.CheckSpeedFromPacket(0);
    // The return value and the success count must agree, whichever side wins the race.
    EXPECT_EQ(check.GetSuccessCount(), measured ? 1 : 0);
    // At least two requests within the 300 ms show that a 413 leads to another attempt and does
    // not end the probe.
    EXPECT_GE(RecordsOf("/status/413").size(), 2u);
}

TEST_F(SpeedProbeTest, OneSessionProbeReportsTheStatusAndBodyOrTheSpeed)
{
    CSpeedCheck refused(SpeedSettings());
    std::int32_t responseTime = 0;
    std::uint64_t total = 0, perSecond = 0;
    std::wstring error;
    EXPECT_FALSE(refused.CheckOneSessionSpeedFromPacket(server.Url("/status/500?body=busy&early=1"), 1500,
                                                        responseTime, total, perSecond, error));
    // The error text is the status, a hyphen and the reply's body. When the redirects run out, a
    // fixed text takes the place of the body, as the next check shows.
    EXPECT_EQ(error, L"500-busy");

    CSpeedCheck looping(SpeedSettings());
    error.clear();
    EXPECT_FALSE(looping.CheckOneSessionSpeedFromPacket(server.Url("/self?early=1"), 1500, responseTime,
                                                        total, perSecond, error));
    EXPECT_EQ(error, L"302-redirect error");

    CSpeedCheck timed(SpeedSettings());
    // The earlier error text must be cleared here, or the check for an empty string after the good
    // probe would see the old one. The response time is reset for the same reason.
    error.clear();
    responseTime = 0;
    EXPECT_TRUE(timed.CheckOneSessionSpeedFromPacket(server.Url("/speed?throttle=2000000"), 300, responseTime,
                                                     total, perSecond, error));
    EXPECT_TRUE(error.empty());
    EXPECT_GE(responseTime, 1);
    EXPECT_EQ(total, timed.GetTotalTransferByte());
    // The time is in milliseconds and the result is cut to a whole number: 500000 bytes in 250 ms
    // would give 500000 / 0.25 = 2000000 per second.
    EXPECT_EQ(perSecond, static_cast<std::uint64_t>(static_cast<double>(total) / (responseTime / 1000.0)));
}

TEST_F(SpeedProbeTest, ProbeThreadsTakeUrlsAndLocalAddressesInTurn)
{
    tolv::test::WriteWholeFile(server.root().file("a.bin"), std::string(1000, 'a'));
    tolv::test::WriteWholeFile(server.root().file("b.bin"), std::string(1000, 'b'));
    for (bool multiAdapter : {true, false}) {
        // The server keeps its records across both rounds, so each round marks its URLs with its
        // own query and later filters by it.
        const std::string run = multiAdapter ? "?multi" : "?single";
        const std::wstring urls =
            L"[\"" + server.Url("/a.bin" + run) + L"\",\"" + server.Url("/b.bin" + run) + L"\"]";
        auto settings = SpeedSettings(200);
        settings->IsMultiAdapter(multiAdapter);
        CSpeedCheck check(settings, ServerFile(urls, 1000), false);
        // Both adapters are loopback addresses, so the server can tell by the peer address which
        // one a thread was bound to.
        check.SetAdapters(CAdapter({L"127.0.0.1", L"127.0.0.2"}));
        double megabytes = 0, megabits = 0;
        std::int32_t responseTime = 0;
        // Three threads share two URLs and two addresses, so thread 2 has to wrap round to index
        // 0.
        EXPECT_TRUE(check.Execute(3, 100, megabytes, megabits, responseTime, 0, 0));
        EXPECT_EQ(check.GetSuccessCount(), 3);
        std::set<std::string> peersOfA, peersOfB;
        for (const RecordedRequest& request : RecordsOf("/a.bin" + run))
            peersOfA.insert(request.peer);
        for (const RecordedRequest& request : RecordsOf("/b.bin" + run))
            peersOfB.insert(request.peer);
        // Threads 0 and 2 fetch URL 0 from address 0, thread 1 URL 1 from address 1.
        EXPECT_EQ(peersOfA, std::set<std::string>{"127.0.0.1"});
        // Without the multi-adapter setting the URLs still take turns, but every thread uses the
        // first address. The sets merge repeated requests, so a second peer address would show up
        // as an extra entry.
        EXPECT_EQ(peersOfB, std::set<std::string>{multiAdapter ? "127.0.0.2" : "127.0.0.1"});
    }
}

TEST_F(SpeedProbeTest, AThreadThatDoesNotStartEndsTheCheckAfterTheOthersAreJoined)
{
    CSpeedCheck check(SpeedSettings(200), ServerFile(server.Url("/speed"), 0), true);
    // The start of thread index 2 is made to fail: of the four threads asked for, 0 and 1 run and
    // the check gives up there.
    check.SetFailingThreadStart(2);
    double megabytes = -1, megabits = -1;
    std::int32_t responseTime = -1;
    EXPECT_FALSE(check.Execute(4, 100, megabytes, megabits, responseTime, 0, 0));
    // The two threads started ran to their end; no result was written.
    EXPECT_EQ(check.GetSuccessCount(), 2);
    // The outputs still hold the caller's -1, so a caller must look at the return value before
    // using them.
    EXPECT_EQ(megabytes, -1);
    EXPECT_EQ(responseTime, -1);
}

TEST_F(SpeedProbeTest, AThrottledServerMeasuresSlowerThanAnUnthrottledOne)
{
    for (bool packet : {true, false}) {
        tolv::test::WriteWholeFile(server.root().file("big.bin"), std::string(8 * 1024 * 1024, 'b'));
        // Each measurement builds a new check, so samples, byte totals and success counts of the
        // throttled run can't leak into the next one.
        auto measure = [&](const std::string& query) {
            const std::wstring url = server.Url((packet ? "/speed" : "/big.bin") + query);
            CSpeedCheck check(SpeedSettings(600), ServerFile(url, 8 * 1024 * 1024), packet);
            double megabytes = 0, megabits = 0;
            std::int32_t responseTime = 0;
            EXPECT_TRUE(check.Execute(2, 100, megabytes, megabits, responseTime, 0, 0)) << packet << query;
            EXPECT_GE(responseTime, 0);
            return megabytes;
        };
        // The two speeds are compared with each other and not with fixed figures, because absolute
        // values depend on the machine. The unthrottled result is the yardstick for the throttled
        // one.
        const double throttled = measure("?throttle=1000000");
        const double unthrottled = measure("");
        EXPECT_LT(throttled, unthrottled) << (packet ? "packet" : "file");
    }
}

TEST_F(SpeedProbeTest, ProbeThreadsSpeakHttpsOnTheirSmallStacks)
{
    // The object is a named local so that it lasts through both rounds; a temporary would be gone
    // before the first probe.
    tolv::test::TrustTestCa trust;
    tolv::test::WriteWholeFile(server.root().file("tls.bin"), std::string(256 * 1024, 't'));
    for (bool packet : {true, false}) {
        CSpeedCheck check(SpeedSettings(300),
                          ServerFile(server.Url(packet ? "/speed" : "/tls.bin", true), 256 * 1024), packet);
        double megabytes = 0, megabits = 0;
        std::int32_t responseTime = 0;
        EXPECT_TRUE(check.Execute(2, 100, megabytes, megabits, responseTime, 0, 0)) << packet;
        // A speed above 0 shows that data moved over the encrypted connection, beyond the
        // handshake itself.
        EXPECT_GT(megabytes, 0) << packet;
    }
    // This covers the records of both kinds of probe, so a request sent over plain http by either
    // would fail here.
    for (const RecordedRequest& request : server.Records())
        EXPECT_EQ(request.scheme, "https");
}

TEST_F(SpeedProbeTest, OneSpeedCheckTurnsTheSpeedIntoSessionsAndSliceSize)
{
    tolv::test::WriteWholeFile(server.root().file("one.bin"), std::string(64 * 1024, 'o'));
    auto settings = SpeedSettings(200);
    auto list = std::make_shared<CFileInfoList>();
    auto file = ServerFile(server.Url("/one.bin"), 64 * 1024);
    // The record must be in the list before the check runs: with an empty list Execute fails, as
    // the second half shows.
    ASSERT_TRUE(list->InsertFileInfo(file));
    CSpeedCheckData bands;
    // Each table has a single band, so the expected result does not hang on the speed measured on
    // this machine. The slice value counts MiB: 3 becomes 3 * 1048576 = 3145728 bytes, while the
    // session value 6 is used as it is.
    bands.SetSpeedCheckData(
        std::wstring(LR"({"speedCheckSessionInfo":[{"minMBytePerSecond":0,"maxMBytePerSecond":0,"value":6}],
        "speedCheckSliceInfo":[{"minMBytePerSecond":0,"maxMBytePerSecond":0,"value":3}]})"));
    COneSpeedCheck one(settings, list, bands, false);
    std::vector<std::wstring> asked;
    // The callback notes each URL it is asked about, so an empty list afterwards proves that it
    // was not called.
    one.SetProxyUrlListCallback([&asked](const std::wstring& url) {
        asked.push_back(url);
        return std::vector<std::wstring>();
    });
    std::int32_t sessions = 0;
    std::int64_t sliceSize = 0;
    EXPECT_TRUE(one.Execute(2, 100, sessions, sliceSize));
    EXPECT_EQ(sessions, 6);
    EXPECT_EQ(sliceSize, 3 * 1048576);
    EXPECT_GE(one.GetResponseSpeed(), 0); // the quick time shared among the completed probes
    // Settings without the proxy switch never ask; the call-back is handed on all the same.
    EXPECT_TRUE(asked.empty());

    COneSpeedCheck broken(settings, std::make_shared<CFileInfoList>(), bands, false);
    // Both outputs are set to 99, a value unlike the earlier results of 6 sessions and 3 MiB, to
    // show that a failed run leaves them untouched.
    sessions = 99;
    sliceSize = 99;
    EXPECT_FALSE(broken.Execute(2, 100, sessions, sliceSize));
    EXPECT_EQ(sessions, 99);
    EXPECT_EQ(sliceSize, 99);
}

} // namespace
