// A page download whose file cannot be given its final name, through the
// agent program: the test transfer server holds the slice at 31% of the
// file, the row takes the rename away from the agent meanwhile, and the page
// polls until the state is final. The bytes are fetched once: only the
// rename is retried (by the job's retry count and delay), and when the
// retries are spent the file's entry reads "error" with the rename's code
// and the job ends in error. What the folder then held that could not be
// removed goes when the agent starts again with the folder given back. One
// row per way a rename fails: add rows, not tests.
#include "common/constants/ErrorCodes.h"
#include "tests/agent/support/AgentProgram.h"
#include "tests/agent/support/PageSocket.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace tolv::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t kFileSize = 1024 * 1024;
constexpr std::uint64_t kSliceSize = 64 * 1024;
constexpr std::uint64_t kHeldSliceStart = 5 * kSliceSize;
const char* const kName = "renamed.bin";
// The partial file's name, whatever its number.
const char* const kPartialName = "renamed.bin.tlvN";

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

struct RenameRow {
    const char* name;
    bool asNobody; // the page's user is "nobody", who owns the folder
    // Takes the rename away while the slice is held; false when it cannot.
    std::function<bool(const std::string& folder)> block;
    // Gives the test back what it removes at its end.
    std::function<void(const std::string& folder)> unblock;
    // What the folder holds at the end: each name with its size ("dir": a
    // folder).
    std::map<std::string, std::string> endsHolding;
    // What it holds once the agent started again, the folder given back.
    std::map<std::string, std::string> holdsAfterRestart;
};

void PrintTo(const RenameRow& row, std::ostream* out)
{
    *out << row.name;
}

const std::string kWhole = std::to_string(kFileSize);

const RenameRow kRenameRows[] = {
    // Nothing can leave a folder its user may no longer write to: the
    // empty file holding the name and the partial file stay.
    {"AFolderItsUserMayNoLongerWriteTo",
     true,
     [](const std::string& folder) { return ::chmod(folder.c_str(), 0555) == 0; },
     [](const std::string& folder) { ::chmod(folder.c_str(), 0755); },
     {{kName, "0"}, {kPartialName, kWhole}},
     {}},
    // Root is refused an immutable folder as well.
    {"AnImmutableFolder",
     false,
     [](const std::string& folder) { return Run("chattr +i '" + folder + "'"); },
     [](const std::string& folder) { Run("chattr -i '" + folder + "'"); },
     {{kName, "0"}, {kPartialName, kWhole}},
     {}},
    // The user's folder took the name: it stays as it is, and the partial
    // file goes (a later download has nothing to go on from in it).
    {"AFolderTakesTheFilesName",
     false,
     [](const std::string& folder) {
         const std::string taken = folder + "/" + kName;
         return fs::remove(taken) && fs::create_directory(taken) &&
                (WriteWholeFile(taken + "/own", "the user's"), true);
     },
     nullptr,
     {{kName, "dir"}},
     {{kName, "dir"}}},
};

std::map<std::string, std::string> FolderHolds(const std::string& folder)
{
    std::map<std::string, std::string> held;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (std::regex_match(name, std::regex(R"(renamed\.bin\.tlv\d+)")))
            name = kPartialName;
        held[name] = fs::is_directory(entry.status()) ? "dir" : std::to_string(fs::file_size(entry.path()));
    }
    return held;
}

std::string Describe(const std::map<std::string, std::string>& held)
{
    std::string text;
    for (const auto& [name, size] : held)
        text += name + " (" + size + ") ";
    return text;
}

class PageDownloadRenameTest : public ::testing::TestWithParam<RenameRow> {};

TEST_P(PageDownloadRenameTest, ARenameThatFailsIsRetriedWithoutFetchingTheBytesAgain)
{
    const RenameRow& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the rename is taken away as root";
    TransferTestServer server;
    ASSERT_TRUE(server.started());
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('n' + (i * 7) % 199);
    WriteWholeFile(server.root().file(kName), bytes);
    TempDir place;
    MakeReachableForOthers(place.path());
    const std::string folder = place.file("in");
    fs::create_directories(folder);
    if (row.asNobody) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    AgentProgram agent;
    MakeReachableForOthers(agent.folder().path());
    const std::string failure = agent.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    PageSocket page(agent.wsPort());
    ASSERT_TRUE(page.connected());
    const auto start = [&](const std::string& id) {
        return R"({"uuid":"go","action":"download","transferID":)" + JsonQuoted(id) +
               R"(,"mode":"NVD","resume":true,"resumeType":"relay","domain":"rename.test","downloadPath":)" +
               JsonQuoted(folder) + R"(,"sliceSize":)" + std::to_string(kSliceSize) +
               R"(,"sessionCount":1,"retryCount":3,"retryDelay":1,"files":[{"downloadUrl":)" +
               JsonQuoted(server.NarrowUrl("/" + std::string(kName) + "?slice.start=" +
                                           std::to_string(kHeldSliceStart) + "&slice.hold=mid")) +
               R"(,"printFileName":")" + kName + R"(","fileSize":)" + std::to_string(kFileSize) + "}]}";
    };
    const std::string started =
        row.asNobody ? AskAsNobody(agent.wsPort(), start("renamed")) : page.Ask(start("renamed"));
    ASSERT_EQ(started, R"({"uuid":"go","action":"download","result":{"success":true}})");
    ASSERT_TRUE(server.WaitForHold("mid"));
    const bool blocked = row.block(folder);
    server.Release("mid");
    ASSERT_TRUE(blocked);

    const std::string last = page.PollUntilFinal("download", "renamed");
    const std::map<std::string, std::string> held = FolderHolds(folder);
    if (row.unblock)
        row.unblock(folder);
    std::size_t gets = 0;
    for (const RecordedRequest& request : server.Records())
        gets += request.path == "/" + std::string(kName) && request.method == "GET" ? 1 : 0;
    // For the record of a run (--gtest_output=xml), not a check.
    RecordProperty("gets", static_cast<int>(gets));
    EXPECT_LE(gets, kFileSize / kSliceSize) << "the file's bytes were fetched more than once";
    EXPECT_EQ(PageSocket::TransferState(last), "Error") << last << agent.ErrorLog();
    rapidjson::Document end;
    end.Parse(last.c_str());
    ASSERT_TRUE(end.IsObject() && end.HasMember("files") && end["files"].IsArray() &&
                end["files"].Size() == 1)
        << last;
    const rapidjson::Value& file = end["files"][0];
    EXPECT_STREQ(file["fileState"].GetString(), "error") << last;
    ASSERT_TRUE(file.HasMember("errorCode") && file["errorCode"].IsString()) << last;
    EXPECT_EQ(file["errorCode"].GetString(), std::to_string(static_cast<int>(FileAccessCode::Rename)))
        << last;
    EXPECT_EQ(held, row.endsHolding) << Describe(held);

    // What could not be removed then goes at the agent's next start.
    agent.Stop();
    ASSERT_EQ(agent.Start(), "");
    const std::map<std::string, std::string> afterRestart = FolderHolds(folder);
    EXPECT_EQ(afterRestart, row.holdsAfterRestart) << Describe(afterRestart) << agent.ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(Rows, PageDownloadRenameTest, ::testing::ValuesIn(kRenameRows),
                         [](const ::testing::TestParamInfo<RenameRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolv::test
