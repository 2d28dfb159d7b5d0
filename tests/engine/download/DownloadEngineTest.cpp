/*
 * Runs whole download jobs in this process against a local transfer server and compares the
 * outcome with the bytes served, the requests the server recorded and the job's own counters.
 * Bytes are written below the server's root, a record naming them goes into a CFileInfoList, and
 * settings and list together feed a CDownloadManagerThread. Results are read once the job has
 * ended. A list needs its end mark as well as its files: most tests set it before the job is
 * built, while the relayed test adds both through the running job.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/download/DownloadTestSupport.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/OpenSslCli.h"
#include "tests/support/SlotJobOwner.h"

namespace {

using namespace tolv::test;

struct PlainCase {
    // Serves as the test's suffix and as part of the string given to DownloadSettings; gtest
    // requires it to be unique and made of letters, digits or underscores.
    const char* name;
    std::size_t size;
    int sessions;
    // Must be above zero, because the expected number of fetches is found by dividing by it.
    std::int64_t sliceSize;
    const char* downloadType;
};

class PlainDownloadTest : public ::testing::TestWithParam<PlainCase> {};

// Right bytes alone are not enough here: a slice fetched twice would still give the right file, so
// the number of GET requests is checked as well.
TEST_P(PlainDownloadTest, TheFinalFileHoldsExactlyTheServedBytes)
{
    const PlainCase& c = GetParam();
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    const std::string content = PatternBytes(c.size);
    WriteWholeFile(server.root().file("served.bin"), content);

    auto settings = DownloadSettings(server, std::string("plain-") + c.name, c.sessions, c.sliceSize);
    settings->SetDownloadType(c.downloadType);
    auto list = std::make_shared<CFileInfoList>();
    list->SetDownloadPath(Utf8ToWide(target.path()));
    auto file = DownloadRecord(server, "served.bin", "got.bin", content.size(), target.path());
    ASSERT_TRUE(list->InsertFileInfo(file));
    list->IsFinishAdditionFile(true);

    CSlottedJob<CDownloadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
    const JobOutcome outcome = RunDownloadJob(job);
    // The log is read only when the check fails, since gtest evaluates what is streamed into an
    // assertion only then.
    EXPECT_EQ(outcome.completed, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_TRUE(file->IsTransferCompleted());
    EXPECT_EQ(ReadFileBytes(target.file("got.bin")), content);
    // Correct bytes under the final name would not reveal a leftover beside it, so the ".tlv0"
    // name is checked separately.
    EXPECT_FALSE(FileExists(target.file("got.bin.tlv0")));
    EXPECT_EQ(job.GetWriteBufferSize(), 0u);
    EXPECT_EQ(job.GetOpenFileCount(), 0);

    std::size_t ranges = 0;
    for (const RecordedRequest& request : server.Records()) {
        // Filtering on method and path keeps the job's other requests, such as the one for the
        // server information, out of the count.
        if (request.method == "GET" && request.path == "/served.bin")
            ++ranges;
    }
    // Rounds up, so a partial last slice counts as one: 5 * 65536 + 17 bytes give 6, exactly 3 *
    // 65536 give 3. An empty file must cause no GET at all.
    const std::size_t slices = c.size == 0 ? 0
                                           : (c.size + static_cast<std::size_t>(c.sliceSize) - 1) /
                                                 static_cast<std::size_t>(c.sliceSize);
    EXPECT_EQ(ranges, slices);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlainDownloadTest,
    ::testing::Values(PlainCase{"empty", 0, 2, 65536, "direct"},
                      PlainCase{"oneSlice", 1000, 1, 65536, "direct"},
                      PlainCase{"exactSlices", 3 * 65536, 3, 65536, "direct"},
                      PlainCase{"severalSlices", 5 * 65536 + 17, 4, 65536, "direct"},
                      PlainCase{"streamSeveral", 3 * 65536 + 5, 2, 65536, "stream"},
                      // Slices larger than the blocks received bytes are gathered in.
                      PlainCase{"wholeAndPartBlocks", 2 * 1048576 + 300001, 2, 1048576, "direct"},
                      PlainCase{"streamWholeAndPartBlocks", 1048576 + 262144 + 9, 2, 1048576, "stream"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// A fetch from a pre-signed URL of another origin carries none of the page's
// credentials (cookie, "Authorization"), which the same origin still gets;
// the logs name pre-signed URLs without their signature.
TEST(PresignedDownloadTest, CredentialsGoOnlyToTheFileUrlsOriginAndNoSignatureIsLogged)
{
    struct Case {
        const char* name;
        const char* presignQuery;
        // Has to agree with presignQuery: the query steers which origin the server signs for, this
        // flag only sets what is expected of the requests.
        bool sameOrigin;
    };
    const Case cases[] = {{"otherOrigin", "", false},
                          {"otherOriginNamedInJson", "?presign.form=json", false},
                          {"sameOrigin", "?presign.origin=same", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with no records, so requests of an earlier case cannot
        // satisfy the checks below.
        TransferTestServer server;
        ASSERT_TRUE(server.started());
        TempDir target;
        const std::string content = PatternBytes(2 * 65536 + 9, 13);
        WriteWholeFile(server.root().file("p.bin"), content);

        auto settings = DownloadSettings(server, std::string("presigned-") + c.name, 2, 65536);
        settings->IsPreSignedUrl(true);
        settings->SetCookie("sid=page-secret");
        settings->AddCustomHeader(std::string("Authorization"), std::string("Bearer page-token"));
        // The control: an ordinary header has to reach both origins, which shows that only the
        // credentials are held back and not every custom header.
        settings->AddCustomHeader(std::string("X-Page"), std::string("kept"));
        auto list = std::make_shared<CFileInfoList>();
        list->SetDownloadPath(Utf8ToWide(target.path()));
        auto file = DownloadRecord(server, std::string("presign/p.bin") + c.presignQuery, "got.bin",
                                   content.size(), target.path());
        ASSERT_TRUE(list->InsertFileInfo(file));
        list->IsFinishAdditionFile(true);

        CSlottedJob<CDownloadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
        const JobOutcome outcome = RunDownloadJob(job);
        ASSERT_EQ(outcome.completed, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
        EXPECT_EQ(ReadFileBytes(target.file("got.bin")), content);

        std::size_t objects = 0;
        std::size_t presigns = 0;
        for (const RecordedRequest& record : server.Records()) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (record.path.rfind("/store/", 0) == 0) {
                ++objects;
                // The two origins are two ports of the same server, so the port a request arrived
                // on tells which origin it went to.
                EXPECT_EQ(record.localPort, c.sameOrigin ? server.port() : server.port2());
                EXPECT_EQ(record.HasHeader("Cookie"), c.sameOrigin) << record.Header("Cookie");
                EXPECT_EQ(record.HasHeader("Authorization"), c.sameOrigin);
                EXPECT_EQ(record.Header("X-Page"), "kept");
            } else if (record.path.rfind("/presign/", 0) == 0) {
                ++presigns;
                EXPECT_NE(record.Header("Cookie").find("page-secret"), std::string::npos);
                EXPECT_EQ(record.Header("Authorization"), "Bearer page-token");
            }
        }
        // Without these minimums a run that recorded no such request would pass, as the checks in
        // the loop would never execute.
        EXPECT_GE(objects, 1u);
        EXPECT_GE(presigns, 1u);
        for (const char* kind : {"BASIC", "DEBUG", "HTTP", "TRANSFERERROR"}) {
            const std::string log = ReadJobLog(job.GetLogPath(), kind);
            const std::size_t at = log.find("sig=");
            // Shows up to 200 characters around the hit, starting 100 before it: a hit at 350
            // prints from 250. Below 100 the unsigned subtraction would wrap, hence the 0.
            EXPECT_EQ(at, std::string::npos) << kind << ": " << log.substr(at < 100 ? 0 : at - 100, 200);
        }
    }
}

} // namespace

namespace {

// A paused job started again in the same process goes on with its list: the
// files its first run wrote whole were let go of by then, and the later run
// still counts them, to the end it reaches when nothing is left to fetch.
TEST(DownloadLaterRunTest, ARunAfterEveryRecordWasLetGoOfCountsThemAndEndsComplete)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    // 70000 bytes take two slices of 65536 and the second file fits in one; different sizes and
    // seeds make a mix-up of the two visible.
    const std::string first = PatternBytes(70000, 3);
    const std::string second = PatternBytes(1000, 5);
    WriteWholeFile(server.root().file("a.bin"), first);
    WriteWholeFile(server.root().file("b.bin"), second);
    const std::uint64_t bytes = first.size() + second.size();

    auto settings = DownloadSettings(server, "later-run", 2, 65536);
    // Both jobs share this list, which carries what the first run finished over to the second.
    auto list = std::make_shared<CFileInfoList>();
    list->SetDownloadPath(Utf8ToWide(target.path()));
    ASSERT_TRUE(list->InsertFileInfo(DownloadRecord(server, "a.bin", "a.bin", first.size(), target.path())));
    ASSERT_TRUE(list->InsertFileInfo(DownloadRecord(server, "b.bin", "b.bin", second.size(), target.path())));
    list->IsFinishAdditionFile(true);
    {
        CSlottedJob<CDownloadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
        ASSERT_EQ(RunDownloadJob(job).completed, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
    }
    // The two counts differ on purpose: no record is left to fetch, yet the job's file count still
    // includes both files.
    EXPECT_EQ(list->FileInfoListCount(), 0);
    EXPECT_EQ(list->JobFileCount(), 2);

    CSlottedJob<CDownloadManagerThread> later(settings, list, CSpeedCheckData(), nullptr);
    const JobOutcome outcome = RunDownloadJob(later);
    EXPECT_EQ(outcome.completed, 1) << ReadJobLog(later.GetLogPath(), "BASIC");
    EXPECT_EQ(outcome.errors, 0);
    // A run counting only the records still in the list would report 0 files and 0 bytes here
    // instead of 2 and 71000.
    EXPECT_EQ(later.GetTotalFileCount(), 2);
    EXPECT_EQ(later.GetTransferCompletedCount(), 2);
    EXPECT_EQ(later.GetTotalBytes(), bytes);
    EXPECT_EQ(later.GetTransferTotalBytes(), bytes);
    // The later run must also leave the finished files as they were.
    EXPECT_EQ(ReadFileBytes(target.file("a.bin")), first);
    EXPECT_EQ(ReadFileBytes(target.file("b.bin")), second);
}

} // namespace

namespace {

// A relayed download takes its files while it runs: one announced as the job
// starts, with the end mark right behind it, is still fetched before the job
// ends complete.
TEST(RelayedDownloadTest, AFileAnnouncedAsTheJobStartsIsFetchedBeforeItEnds)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    const std::string content = PatternBytes(1000, 11);
    WriteWholeFile(server.root().file("early.bin"), content);
    // Parsed once and announced in every round. Its fileSize and its single slice must match the
    // 1000 bytes of content.
    WDocument record;
    ASSERT_TRUE(ParseJson(
        record, Utf8ToWide("{\"fileId\":\"e1\",\"printFileName\":\"early.bin\",\"downloadUrl\":" +
                           JsonQuoted(server.NarrowUrl("/early.bin")) +
                           ",\"fileSize\":1000,\"slice\":[{\"startOffset\":0,\"sliceSize\":1000}]}")));
    // The delay before the announcement grows from 0 to 975 microseconds in steps of 25 and starts
    // over every 40 rounds, so 200 rounds try each delay five times.
    for (int round = 0; round < 200; ++round) {
        TempDir target;
        auto settings = DownloadSettings(server, "relayed-" + std::to_string(round), 2, 65536);
        settings->IsNewRelayTransfer(true);
        auto list = std::make_shared<CFileInfoList>();
        list->SetDownloadPath(Utf8ToWide(target.path()));
        CSlottedJob<CDownloadManagerThread> job(settings, list, CSpeedCheckData(), nullptr);
        int completed = 0;
        // Set before Run, so that even a very early completion is counted.
        job.SetTransferCompletedCallback([&] { ++completed; });
        ASSERT_TRUE(job.Run(false, false));
        // The announcement lands at another moment of the job's start each round.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 40 * 25));
        ASSERT_TRUE(job.AddTransferFileInfo(record));
        // Comes after the announcement: with the mark first, the job could end with nothing to
        // fetch.
        job.IsFinishAdditionFile(true);
        // The counter and the file are looked at only after the join, when the job has ended.
        ASSERT_TRUE(job.join());
        ASSERT_EQ(completed, 1) << round;
        // Comparing inside ASSERT_TRUE keeps gtest from printing both byte strings on a mismatch.
        ASSERT_TRUE(ReadFileBytes(target.file("early.bin")) == content)
            << round << ReadJobLog(job.GetLogPath(), "BASIC");
    }
}

} // namespace
