// A download owner killed with SIGKILL in the middle of a transfer and run
// again from its stores: the file arrives identical, and no slice the first
// run had completed is fetched again.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include "tests/engine/download/DownloadOwnerSupport.h"
#include "tests/engine/download/DownloadTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace tolv::test;

constexpr std::size_t kResumeSlice = 65536;
constexpr std::size_t kResumeSlices = 48;

struct ResumeCase {
    bool encrypt;
    int round;
};

std::ostream& operator<<(std::ostream& out, const ResumeCase& c)
{
    return out << (c.encrypt ? "Encrypted" : "Plain") << c.round;
}

class DownloadKillResumeTest : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(DownloadKillResumeTest, TheResumedRunFinishesTheSameFileWithoutFetchingDoneSlicesAgain)
{
    const ResumeCase& c = GetParam();
    const std::string key = PatternContent(32, 21);
    const std::string iv = PatternContent(16, 22);
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    const std::string content = PatternContent(kResumeSlices * kResumeSlice - 100, 5);
    WriteWholeFile(server.root().file("big.bin"), content);

    DownloadRequest request;
    request.transferId = "kill-" + ::testing::PrintToString(c);
    request.serverInfoUrl = server.NarrowUrl("/info");
    request.downloadPath = target.path();
    request.sessionCount = 4;
    request.sliceSize = kResumeSlice;
    request.encrypt = c.encrypt;
    request.key = key;
    request.iv = iv;
    // The kill lands in the middle however late this process reads the
    // run's lines: the first request of the seventh slice is held back for a
    // minute, so the first run cannot end by itself, and the kill waits until
    // the server has that request; the resumed run asks again and is served
    // at once.
    const std::string path = c.encrypt ? "/enc/big.bin?" + EncQuery(key, iv) + "&" : "/big.bin?";
    DownloadFileEntry file =
        FileAt(server.NarrowUrl(path + "throttle=1048576&slice.start=" + std::to_string(6 * kResumeSlice) +
                                "&slice.at=1&slice.delay=60000"));
    file.name = "big.bin";
    file.size = c.encrypt ? CipherSize(content.size()) : content.size();
    request.files.push_back(file);

    const std::string heldRange = "bytes=" + std::to_string(6 * kResumeSlice) + "-";
    const auto heldAsked = [&] {
        const std::vector<RecordedRequest> records = server.Records();
        return std::any_of(records.begin(), records.end(), [&](const RecordedRequest& r) {
            return r.Header("Range").rfind(heldRange, 0) == 0;
        });
    };

    TestOwner owner;
    std::set<std::string> done;
    {
        ChildProcess first(TestOwnerProgram(), owner.FirstRunArguments(request.Json()));
        std::string line;
        bool held = false;
        while (!(done.size() >= 6 && held) && first.ReadLine(line, 120000)) {
            ASSERT_NE(line.rfind("end ", 0), 0u) << "the first run ended before the kill";
            if (line.rfind("slice ", 0) == 0)
                done.insert(line.substr(line.rfind(' ') + 1));
            held = held || (done.size() >= 6 && heldAsked());
        }
        ASSERT_GE(done.size(), 6u);
        ASSERT_TRUE(held);
        ::kill(first.pid(), SIGKILL);
    }
    // The server writes a request's event once the reply went out or broke
    // off, which may be after the client already had the whole slice: the
    // resumed run's events are those after every request of the killed run
    // has its event (all but the held one, which waits out its delay).
    const std::string filePath = c.encrypt ? "/enc/big.bin" : "/big.bin";
    std::size_t before = 0;
    const auto killedRunAnswered = [&] {
        std::map<std::string, int> open;
        for (const RecordedRequest& r : server.Records()) {
            const std::string range = r.Header("Range");
            if (r.path == filePath && range.rfind(heldRange, 0) != 0)
                ++open[range];
        }
        const std::vector<UploadEvent> events = server.DownloadEvents();
        for (const UploadEvent& event : events) {
            if (event.verb == "slice")
                --open[event.Value("range")];
        }
        before = events.size();
        return std::all_of(open.begin(), open.end(), [](const auto& entry) { return entry.second <= 0; });
    };
    ASSERT_TRUE(WaitUntil(killedRunAnswered)) << "a request of the killed run never had its answer recorded";
    EXPECT_TRUE(FileExists(target.file("big.bin.tlv0")));
    // Made ahead of its writes, the partial file never reaches past the file.
    EXPECT_LE(ReadFileBytes(target.file("big.bin.tlv0")).size(), file.size);

    const OwnerReport second = owner.Resume(request.transferId);
    ASSERT_EQ(second.end, "complete") << ::testing::PrintToString(second.lines);
    const std::string got = ReadFileBytes(target.file("big.bin"));
    std::size_t differs = 0;
    while (differs < got.size() && differs < content.size() && got[differs] == content[differs])
        ++differs;
    EXPECT_TRUE(got == content) << got.size() << " bytes of " << content.size() << ", first difference at "
                                << differs;
    EXPECT_FALSE(FileExists(target.file("big.bin.tlv0")));

    const std::vector<UploadEvent> events = server.DownloadEvents();
    for (std::size_t i = before; i < events.size(); ++i) {
        if (events[i].verb != "slice")
            continue;
        EXPECT_EQ(done.count(events[i].Value("from")), 0u)
            << "slice at " << events[i].Value("from") << " was completed before the kill";
    }
}

// A file fetched as one slice is not stored until it is written: killed
// while that slice is in flight, the resumed run fetches it whole again and
// the file arrives identical, its partial file gone.
TEST(DownloadWholeFileKillTest, AWholeFileSliceInFlightAtTheKillIsFetchedAgain)
{
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    TempDir target;
    const std::string content = PatternContent(kResumeSlice / 4, 9);
    WriteWholeFile(server.root().file("small.bin"), content);

    DownloadRequest request;
    request.transferId = "kill-whole-file";
    request.serverInfoUrl = server.NarrowUrl("/info");
    request.downloadPath = target.path();
    request.sessionCount = 2;
    request.sliceSize = kResumeSlice;
    DownloadFileEntry file =
        FileAt(server.NarrowUrl("/small.bin?slice.start=0&slice.at=1&slice.delay=60000"));
    file.name = "small.bin";
    file.size = content.size();
    request.files.push_back(file);
    const auto heldAsked = [&] {
        const std::vector<RecordedRequest> records = server.Records();
        return std::any_of(records.begin(), records.end(), [](const RecordedRequest& r) {
            return r.Header("Range").rfind("bytes=0-", 0) == 0;
        });
    };

    TestOwner owner;
    {
        ChildProcess first(TestOwnerProgram(), owner.FirstRunArguments(request.Json()));
        ASSERT_TRUE(WaitUntil(heldAsked)) << "the first run never asked for the file";
        ::kill(first.pid(), SIGKILL);
    }
    EXPECT_TRUE(FileExists(target.file("small.bin.tlv0")));

    const OwnerReport second = owner.Resume(request.transferId);
    ASSERT_EQ(second.end, "complete") << ::testing::PrintToString(second.lines);
    EXPECT_TRUE(ReadFileBytes(target.file("small.bin")) == content);
    EXPECT_FALSE(FileExists(target.file("small.bin.tlv0")));
}

std::vector<ResumeCase> ResumeCases()
{
    std::vector<ResumeCase> cases;
    for (int round = 1; round <= 3; ++round) {
        cases.push_back({false, round});
        cases.push_back({true, round});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rounds, DownloadKillResumeTest, ::testing::ValuesIn(ResumeCases()),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                             return ::testing::PrintToString(info.param);
                         });

} // namespace
