// Server faults met by whole downloads of the test owner: one row per fault
// of the slice fetch, with the error the owner is asked about, its scripted
// answer and how the job ends; escaping names; the integrity check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/engine/download/DownloadOwnerSupport.h"
#include "tests/engine/download/DownloadTestSupport.h"

namespace {

using namespace tolv::test;

constexpr std::size_t kFaultSlice = 65536;

struct FaultCase {
    const char* name;
    // The script of the slice fetches, in the file URL's query.
    const char* script;
    const char* answers;
    // The first confirmation, as "<type> <code>"; empty: the owner is not asked.
    const char* confirm;
    const char* end;
    // The file arrives whole.
    bool arrives;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.name;
}

class DownloadFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    TransferTestServer server;
    TempDir target;
    TestOwner owner;

    OwnerReport RunOne(const std::string& query, const std::vector<std::string>& options,
                       std::string& content, const std::function<void(DownloadRequest&)>& adjust = {},
                       std::size_t size = 3 * kFaultSlice + 100)
    {
        content = PatternContent(size, 3);
        WriteWholeFile(server.root().file("f.bin"), content);
        DownloadRequest request;
        request.transferId = std::string("fault-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(++runs_);
        for (char& c : request.transferId)
            if (c == '/')
                c = '-';
        request.serverInfoUrl = server.NarrowUrl("/info");
        request.downloadPath = target.path();
        request.sessionCount = 2;
        request.retryCount = 1;
        DownloadFileEntry file =
            FileAt(server.NarrowUrl("/f.bin" + (query.empty() ? std::string() : "?" + query)));
        file.name = "f.bin";
        file.size = content.size();
        request.files.push_back(file);
        if (adjust)
            adjust(request);
        return owner.Run(request.Json(), options);
    }

private:
    int runs_ = 0;
};

TEST_P(DownloadFaultTest, TheOwnerDecidesAndTheJobEndsAsAnswered)
{
    const FaultCase& c = GetParam();
    ASSERT_TRUE(server.started());
    std::string content;
    const OwnerReport report = RunOne(c.script, {"--answers", c.answers, "--otherwise", "no"}, content);
    EXPECT_EQ(report.end, c.end) << ::testing::PrintToString(report.lines);
    if (std::string(c.confirm).empty())
        EXPECT_TRUE(report.confirms.empty()) << ::testing::PrintToString(report.confirms);
    else if (report.confirms.empty())
        ADD_FAILURE() << "no confirmation, expected " << c.confirm;
    else
        EXPECT_EQ(report.confirms.front().rfind(c.confirm, 0), 0u) << report.confirms.front();
    if (c.arrives) {
        EXPECT_TRUE(ReadFileBytes(target.file("f.bin")) == content);
        EXPECT_FALSE(FileExists(target.file("f.bin.tlv0")));
    } else {
        EXPECT_FALSE(ReadFileBytes(target.file("f.bin")) == content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFaultTest,
    ::testing::Values(
        // Transport faults the session repeats by itself.
        FaultCase{"cutOff", "slice.at=1&slice.dropAfter=1000", "", "", "complete", true},
        FaultCase{"shortBodyWithoutLength", "slice.at=1&slice.nolength=1&slice.short=10", "", "", "complete",
                  true},
        FaultCase{"noLength", "slice.nolength=1", "", "", "complete", true},
        FaultCase{"chunked", "slice.chunked=1", "", "", "complete", true},
        // Faults the owner decides.
        FaultCase{"serverErrorRetried", "slice.at=1&slice.status=500", "retry", "GetFileSlice 500",
                  "complete", true},
        FaultCase{"serverErrorRefused", "slice.status=500", "no", "GetFileSlice 500", "error", false},
        FaultCase{"serverErrorSkipped", "slice.status=500", "skip", "GetFileSlice 500", "error", false},
        FaultCase{"serverErrorCancelled", "slice.status=500", "cancel", "GetFileSlice 500", "cancel", false},
        FaultCase{"wrongLength", "slice.at=1&slice.declare=5", "retry", "Curl", "complete", true},
        FaultCase{"extraBytes", "slice.at=1&slice.nolength=1&slice.extra=10", "retry", "Curl", "complete",
                  true},
        FaultCase{"rangeIgnored", "slice.at=1&slice.ignoreRange=1", "retry", "Curl", "complete", true},
        FaultCase{"customCode", "slice.at=1&slice.status=500&slice.code=0042", "retry", "Custom 42",
                  "complete", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The server's answer 403 "The slice does not exist" (or "... is not
// valid") puts the slice back first in line after a wait; such answers fail
// the file only after more than nine in a row with no byte of the job
// arriving in between.
struct MissingSliceCase {
    const char* name;
    std::string script;
    std::size_t size;
    // Answers 403 given before the slice came, when it came.
    std::size_t misses;
    const char* confirm;
    const char* end;
};

std::size_t CountMisses(const std::vector<UploadEvent>& events)
{
    std::size_t misses = 0;
    for (const UploadEvent& event : events)
        if (event.verb == "slice" && event.Value("status") == "403")
            ++misses;
    return misses;
}

class DownloadMissingSliceTest : public DownloadFaultTest {};

TEST_F(DownloadMissingSliceTest, MissesFailTheFileOnlyWhileTheJobStandsStill)
{
    ASSERT_TRUE(server.started());
    const std::string missing = "slice.status=403&slice.body=The%20slice%20does%20not%20exist";
    const std::string invalid = "slice.status=403&slice.body=The%20slice%20is%20not%20valid";
    // Bytes keep arriving while one slice is missed again and again: from
    // its first miss on, the server holds the last byte of another slice
    // until the next miss has been answered, so that however fast or
    // loaded the machine is, the others end one by one between the misses
    // and are not all in before the misses end. (A slice's bytes count once
    // it is whole; paced at a fixed rate instead, a loaded machine saw them
    // all in first.) The missed slice is the fifth: the job cuts slices
    // only a few ahead of those done, so it is first asked for once a reply
    // of the file has brought bytes. A missed first slice may be asked
    // while none has: one range of such a file is asked at a time, and
    // whether the others or the missed slice go next is up to the sessions'
    // threads; a loaded machine saw it missed eleven times in a row with
    // the others kept aside.
    const MissingSliceCase cases[] = {
        // The server counts the requests of each start offset over every
        // run: each row misses a slice of its own.
        {"missedOnce", "slice.start=65536&slice.at=1&" + missing, 3 * kFaultSlice + 100, 1, "", "complete"},
        {"missedWhileOthersArrive", "slice.start=262144&slice.at=1-12&slice.stepOthers=12&" + missing,
         24 * kFaultSlice, 12, "", "complete"},
        {"neverThere", missing, 3 * kFaultSlice + 100, 0, "FileAccess 20006", "error"},
        {"neverValid", invalid, 3 * kFaultSlice + 100, 0, "FileAccess 20006", "error"},
    };
    for (const MissingSliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content;
        const std::size_t misses = CountMisses(server.DownloadEvents());
        const OwnerReport report = RunOne(
            c.script, {"--answers", "no"}, content,
            [](DownloadRequest& request) {
                request.sessionCount = 2;
                request.more = "\"missingSliceWaitMs\":200";
            },
            c.size);
        EXPECT_EQ(report.end, c.end) << ::testing::PrintToString(report.lines);
        if (std::string(c.confirm).empty()) {
            EXPECT_TRUE(report.confirms.empty()) << ::testing::PrintToString(report.confirms);
            EXPECT_TRUE(ReadFileBytes(target.file("f.bin")) == content);
            EXPECT_EQ(CountMisses(server.DownloadEvents()) - misses, c.misses);
        } else {
            ASSERT_FALSE(report.confirms.empty());
            EXPECT_EQ(report.confirms.front().rfind(c.confirm, 0), 0u) << report.confirms.front();
        }
        ::unlink(target.file("f.bin").c_str());
        ::unlink(target.file("f.bin.tlv0").c_str());
    }
}

// A slice fetch follows a redirect chain of at most five steps, a redirect
// back to the same URL only twice; the redirect itself is no failure.
TEST_F(DownloadFaultTest, RedirectsOfASliceFetchAreFollowedWithinBounds)
{
    ASSERT_TRUE(server.started());
    struct RedirectCase {
        const char* name;
        std::string url;
        // Requests of the one fetch: the first and every redirect followed.
        std::size_t fetches;
        const char* end;
    };
    const RedirectCase cases[] = {
        {"toTheFile", "/f.bin?slice.at=1&slice.status=302&slice.location=/f.bin", 2, "complete"},
        {"toItself", "/f.bin?slice.status=302&slice.location=self", 3, "error"},
        {"endless", "/chain/0", 6, "error"},
    };
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content;
        const std::size_t before = server.Records().size();
        const OwnerReport report = RunOne(
            "", {"--answers", "no"}, content,
            [&](DownloadRequest& request) {
                request.sessionCount = 1;
                request.retryCount = 0;
                request.files[0].url = server.NarrowUrl(c.url);
            },
            1000);
        EXPECT_EQ(report.end, c.end) << ::testing::PrintToString(report.lines);
        if (std::string(c.end) == "complete") {
            EXPECT_TRUE(report.confirms.empty()) << ::testing::PrintToString(report.confirms);
            EXPECT_TRUE(ReadFileBytes(target.file("f.bin")) == content);
        } else {
            ASSERT_EQ(report.confirms.size(), 1u) << ::testing::PrintToString(report.confirms);
            EXPECT_EQ(report.confirms.front().rfind("GetFileSlice 302", 0), 0u) << report.confirms.front();
        }
        const std::vector<RecordedRequest> records = server.Records();
        std::size_t fetches = 0;
        for (std::size_t i = before; i < records.size(); ++i)
            if (records[i].method == "GET")
                ++fetches;
        EXPECT_EQ(fetches, c.fetches);
        ::unlink(target.file("f.bin").c_str());
        ::unlink(target.file("f.bin.tlv0").c_str());
    }
}

// A file listed with a provisional size whose transfer breaks off goes on
// from its first missing byte, also behind a pre-signed URL: the bytes that
// arrived are neither fetched nor written twice.
TEST_F(DownloadFaultTest, AProvisionalFileCutOffGoesOnFromItsFirstMissingByte)
{
    ASSERT_TRUE(server.started());
    struct CutCase {
        const char* name;
        bool presigned;
    };
    const CutCase cases[] = {{"direct", false}, {"presigned", true}};
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content;
        const std::size_t before = server.Records().size();
        const OwnerReport report = RunOne(
            "", {"--answers", "no"}, content,
            [&](DownloadRequest& request) {
                request.presigned = c.presigned;
                request.files[0].url = server.NarrowUrl(std::string(c.presigned ? "/presign" : "") +
                                                        "/f.bin?slice.at=1&slice.dropAfter=70000&store.at=1&"
                                                        "store.dropAfter=70000");
                request.files[0].tempSize = true;
                request.files[0].size = 1000;
            },
            3 * kFaultSlice + 100);
        EXPECT_EQ(report.end, "complete") << ::testing::PrintToString(report.lines);
        EXPECT_TRUE(report.confirms.empty()) << ::testing::PrintToString(report.confirms);
        EXPECT_TRUE(ReadFileBytes(target.file("f.bin")) == content);
        std::vector<std::string> ranges;
        const std::vector<RecordedRequest> records = server.Records();
        for (std::size_t i = before; i < records.size(); ++i)
            if (records[i].method == "GET" && records[i].path.find("/presign/") != 0)
                ranges.push_back(records[i].Header("Range"));
        EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=70000-"}));
        ::unlink(target.file("f.bin").c_str());
    }
}

struct IntegrityCase {
    const char* name;
    const char* script;
    bool passes;
};

class DownloadIntegrityTest : public DownloadFaultTest {};

// The server's digest of the whole file must equal the local one exactly:
// lower-case hex and nothing else; a failed query fails the file too.
TEST_F(DownloadIntegrityTest, TheFileCheckPassesOnlyOnTheExactDigest)
{
    ASSERT_TRUE(server.started());
    const IntegrityCase cases[] = {
        {"correct", "", true},
        {"upperCase", "integrity.form=upper", false},
        {"lineEnd", "integrity.form=newline", false},
        {"wrong", "integrity.form=wrong", false},
        {"missing", "integrity.status=404", false},
    };
    for (const IntegrityCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content;
        const OwnerReport report =
            RunOne(c.script, {"--answers", "no"}, content, [](DownloadRequest& request) {
                request.downloadType = "stream";
                request.integrity = "file";
            });
        EXPECT_EQ(report.end, c.passes ? "complete" : "error") << ::testing::PrintToString(report.lines);
        EXPECT_EQ(report.confirms.empty(), c.passes) << ::testing::PrintToString(report.confirms);
        const std::size_t queries = CountDownloadEvents(server.DownloadEvents(), "integrity");
        EXPECT_GT(queries, 0u);
        ::unlink(target.file("f.bin").c_str());
        ::unlink(target.file("f.bin.tlv0").c_str());
    }
}

} // namespace
