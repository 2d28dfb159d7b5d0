// A multi-file upload whose owner is killed (SIGKILL) mid-transfer, once or
// several times, and then run again from its stores: the last run ends
// "complete" with every file equal to its source, no slice that the server
// held whole is sent again and every file is completed once.
#include <gtest/gtest.h>

#include "tests/engine/upload/UploadOwnerSupport.h"

namespace {

using namespace tolv::test;

constexpr std::size_t kKillResumeSlice = 65536;

struct KillCase {
    const char* name;
    bool encrypt;
    // The form of the server's resume description: "record" or "parts".
    const char* resumeForm;
    // Each run is killed once this many slices were reported in it.
    std::vector<std::size_t> killAfter;
    // Small files after the five of every case: enough of them and the run
    // again readies its records on helper threads.
    std::size_t smallFiles = 0;
};

std::ostream& operator<<(std::ostream& out, const KillCase& c)
{
    return out << c.name;
}

const KillCase kCases[] = {
    {"PlainRecordKilledOnce", false, "record", {3}},
    {"PlainPartsKilledTwice", false, "parts", {2, 4}},
    {"PlainRecordKilledAtFirstSlice", false, "record", {1}},
    {"EncryptedRecordKilledTwice", true, "record", {3, 5}},
    {"EncryptedPartsKilledOnce", true, "parts", {4}},
    {"PlainRecordManyFilesKilledOnce", false, "record", {60}, 200},
};

class UploadKillResumeTest : public ::testing::TestWithParam<KillCase> {
protected:
    TransferTestServer server;
    TempDir source;
    TestOwner owner;
};

TEST_P(UploadKillResumeTest, LastRunCompletesWithoutResendingHeldSlices)
{
    const KillCase& c = GetParam();
    ASSERT_TRUE(server.started());
    // Each slice reply waits a little, so a kill lands while slices are on
    // the way.
    const std::string query = std::string("?getFileInfo.resume=") + c.resumeForm + "&attachFile.delay=40";
    OwnerRequest request;
    request.transferId = std::string("kill-") + c.name;
    request.serverInfoUrl = server.NarrowUrl("/up/info" + query);
    request.transferServer = server.NarrowUrl("/up/files" + query);
    request.completedUrl = server.NarrowUrl("/up/done" + query);
    request.sessionCount = 2;
    if (c.encrypt) {
        request.encrypt = true;
        request.key = PatternContent(32, 21);
        request.iv = PatternContent(16, 22);
    }
    std::vector<std::size_t> sizes = {4 * kKillResumeSlice + 10, kKillResumeSlice - 1, 6 * kKillResumeSlice,
                                      0, 3 * kKillResumeSlice};
    for (std::size_t i = 0; i < c.smallFiles; ++i)
        sizes.push_back(100 + i);
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "k" + std::to_string(i) + ".bin";
        contents.push_back(PatternContent(sizes[i], static_cast<unsigned>(i + 40)));
        WriteWholeFile(source.file(name), contents.back());
        request.paths.push_back(source.file(name));
    }

    ASSERT_TRUE(owner.RunAndKill(owner.FirstRunArguments(request), c.killAfter.front()))
        << "the first run ended before its kill";
    for (std::size_t i = 1; i < c.killAfter.size(); ++i)
        ASSERT_TRUE(owner.RunAndKill(owner.ResumeArguments(request.transferId), c.killAfter[i]))
            << "run " << i + 1 << " ended before its kill";
    const OwnerReport report = owner.Resume(request.transferId);

    std::string lines;
    for (const std::string& line : report.lines)
        lines += line + "\n";
    const ServerVerdict verdict = JudgeServer(server, request.transferId);
    std::string events;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == request.transferId)
            events += tolv::testserver::FormatEvent(event) + "\n";
    const std::string context = lines + Describe(verdict) + events;
    EXPECT_EQ(report.end, "complete") << context;
    EXPECT_TRUE(verdict.violations.empty()) << context;
    EXPECT_EQ(verdict.resentCompleteSlices, 0) << context;
    EXPECT_EQ(verdict.endWords, std::vector<std::string>{"complete"}) << context;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "k" + std::to_string(i) + ".bin";
        SCOPED_TRACE(name);
        const auto id = verdict.fileIdsByName.find(name);
        ASSERT_NE(id, verdict.fileIdsByName.end()) << context;
        EXPECT_EQ(verdict.completions.count(id->second) ? verdict.completions.at(id->second) : 0, 1)
            << context;
        EXPECT_TRUE(ReadWholeFile(server.UploadOutput(request.transferId, id->second)) == contents[i])
            << context;
    }
}

INSTANTIATE_TEST_SUITE_P(Owner, UploadKillResumeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
